// Skin files and language tables.
//
// Skin format (UTF-8 XML, one control per element):
//
//   <Window size="530,420" caption="0,0,0,40" roundcorner="6,6" mininfo="400,300">
//     <Font id="0" name="微软雅黑" size="12" bold="false" default="true" />
//     <Default name="Button" value="cursor=&quot;hand&quot; textcolor=&quot;#FF333333&quot;" />
//     <VerticalLayout bkcolor="#FFFFFFFF" inset="10,10,10,10" childpadding="6">
//       <Label name="label.tip" text="%{ID_TEXT_TIP}" textcolor="#FFFF1616" height="22" />
//       <Button name="button.ok" text="OK" width="80" height="30" padding="0,4,0,0"
//               normalimage="file='png\btn_normal.png' corner='4,4,4,4'" tooltip="确定" />
//       <Control />                                  <!-- flexible spacer -->
//     </VerticalLayout>
//   </Window>
//
// - The element name is the class: Control, Container, VerticalLayout, HorizontalLayout,
//   TabLayout, TileLayout, Label, Text, Button, Option, CheckBox, Edit, Combo, List, ListHeader,
//   ListHeaderItem, ListContainerElement, ListLabelElement, ListTextElement, Progress, Slider;
//   any other name goes to the window's factory (custom classes such as "AniButton", "SliderEx",
//   "Menu", "MenuElement").
// - Common attributes: name, text, tooltip, userdata, tag, visible, enabled, mouse, menu
//   (raises "menu" on a right click), cursor ("hand"), width, height, min/max width/height,
//   padding (l,t,r,b margins inside the parent's layout), float="true" with pos="l,t,r,b"
//   (relative to the parent), bkcolor, bordercolor, bordersize, borderround, bkimage.
//   Containers: inset, childpadding, vscrollbar, mousechild. A size of 0 shares the free space.
// - Colours are ARGB as written in the programs: "#FFRRGGBB" (or "0xFFRRGGBB").
// - Images are file names relative to the skin's folder or "<resource>/res/" ('\' allowed),
//   optionally with attributes: "file='png\x.png' source='0,0,20,20' dest='2,2,22,22'
//   corner='4,4,4,4' fade='128'".
// - Text attributes (text, tooltip, prompttext) may name a string of the language table:
//   text="%{ID_TEXT_PRODUCTMSG}".
// - Label/Button: font (a Font id), textcolor, disabledtextcolor, hottextcolor,
//   pushedtextcolor, align ("left,middle", "center", ...), endellipsis, wordbreak,
//   textpadding; Button: normalimage, hotimage, pushedimage, focusedimage, disabledimage,
//   foreimage; Option: group, selected, selectedimage, selectedhotimage, selectedtextcolor;
//   Edit: password, maxchar, readonly, prompttext; Combo: items are ListLabelElement children
//   whose userdata is the value; TileLayout: itemsize, columns; TabLayout: selectedid;
//   List: header="hidden", itemselectedbkcolor, itemhotbkcolor, itemtextcolor, itemfont,
//   itemalign, itemtextpadding; Slider/Progress: min, max, value, foreimage, thumbimage,
//   thumbsize, hor. Custom: animimage (AniButton); progressimage, fgpadding, pgpadding,
//   thumbpadding, showpgvalue (SliderEx).
//
// Language tables: "<resource>/res/lang/<lang>.xml" ("zh_cn", "en"):
//   <Language lang="en"><String id="ID_TEXT_PRODUCTMSG" text="..." /></Language>

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include "toolkit/custom_controls.h"
#include "toolkit/ui_internal.h"

namespace DuiLib {

namespace {

struct Node {
  CDuiString name;
  std::vector<std::pair<CDuiString, CDuiString>> attrs;
  std::vector<Node> children;
};

bool ParseFile(const CDuiString& path, Node& root, CDuiString& error) {
  QFile f(Q(path));
  if (!f.open(QIODevice::ReadOnly)) {
    error = L"cannot open " + path;
    return false;
  }
  QXmlStreamReader xml(&f);
  std::vector<Node*> stack;
  bool haveRoot = false;
  while (!xml.atEnd()) {
    auto t = xml.readNext();
    if (t == QXmlStreamReader::StartElement) {
      Node n;
      n.name = W(xml.name().toString());
      for (const auto& a : xml.attributes())
        n.attrs.emplace_back(W(a.name().toString()), W(a.value().toString()));
      if (stack.empty()) {
        if (haveRoot) break;
        root = std::move(n);
        haveRoot = true;
        stack.push_back(&root);
      } else {
        stack.back()->children.push_back(std::move(n));
        stack.push_back(&stack.back()->children.back());
      }
    } else if (t == QXmlStreamReader::EndElement) {
      if (!stack.empty()) stack.pop_back();
    }
  }
  if (xml.hasError()) {
    error = W(QStringLiteral("%1: line %2: %3")
                  .arg(Q(path))
                  .arg(xml.lineNumber())
                  .arg(xml.errorString()));
    return false;
  }
  if (!haveRoot) error = L"empty skin " + path;
  return haveRoot;
}

CDuiString Attr(const Node& n, LPCTSTR name) {
  for (auto& [k, v] : n.attrs)
    if (k == name) return v;
  return {};
}

// "%{ID}" names a string of the language table.
CDuiString Localize(const CDuiString& v) {
  if (v.size() > 3 && v.compare(0, 2, L"%{") == 0 && v.back() == L'}')
    return CPaintManagerUI::GetString(v.substr(2, v.size() - 3).c_str());
  return v;
}

class Builder {
 public:
  Builder(IDialogBuilderCallback* cb, CPaintManagerUI* pm, CDuiString& error)
      : cb_(cb), pm_(pm), error_(error) {}

  CControlUI* Make(const Node& n) {
    CControlUI* c = CDialogBuilder::CreateBuiltinControl(n.name.c_str());
    if (!c && cb_) c = cb_->CreateControl(n.name.c_str());
    if (!c) c = CDialogBuilder::CreateCustomControl(n.name.c_str());
    if (!c) {
      error_ = L"unknown control class " + n.name;
      qWarning("toolkit: unknown control class %s", qPrintable(Q(n.name)));
      return nullptr;
    }
    if (pm_) {
      CDuiString defaults = pm_->GetDefaultAttributeList(n.name.c_str());
      if (!defaults.empty()) c->ApplyAttributeList(defaults.c_str());
    }
    for (auto& [k, v] : n.attrs) {
      if (k == L"text" || k == L"tooltip" || k == L"prompttext")
        c->SetAttribute(k.c_str(), Localize(v).c_str());
      else
        c->SetAttribute(k.c_str(), v.c_str());
    }
    auto* container = static_cast<IContainerUI*>(c->GetInterface(L"IContainer"));
    for (const Node& child : n.children) {
      CControlUI* cc = Make(child);
      if (!cc) continue;
      if (container)
        container->Add(cc);
      else
        delete cc;
    }
    return c;
  }

 private:
  IDialogBuilderCallback* cb_;
  CPaintManagerUI* pm_;
  CDuiString& error_;
};

void ApplyWindowAttributes(const Node& w, CPaintManagerUI* pm) {
  for (auto& [k, v] : w.attrs) {
    if (k == L"size") {
      SIZE s = ParseSize(v.c_str());
      pm->SetInitSize(s.cx, s.cy);
    } else if (k == L"caption") {
      pm->SetCaptionRect(ParseRect(v.c_str()));
    } else if (k == L"roundcorner") {
      SIZE s = ParseSize(v.c_str());
      pm->SetRoundCorner(s.cx, s.cy);
    } else if (k == L"mininfo") {
      SIZE s = ParseSize(v.c_str());
      pm->SetMinInfo(s.cx, s.cy);
    } else if (k == L"sizebox") {
      pm->SetSizeBox(ParseRect(v.c_str()));
    }
  }
}

}  // namespace

CControlUI* CDialogBuilder::CreateCustomControl(LPCTSTR cls) {
  CDuiString n(cls);
  if (n == L"AniButton") return new CAniButtonUI();
  if (n == L"SliderEx") return new CSliderExUI();
  if (n == L"ListEx") return new CListExUI();
  if (n == L"TileLayoutEx") return new CTileLayoutExUI();
  if (n == L"Menu") return new CMenuUI();
  if (n == L"MenuElement") return new CMenuElementUI();
  return nullptr;
}

CControlUI* CDialogBuilder::CreateBuiltinControl(LPCTSTR cls) {
  CDuiString n(cls);
  if (n == L"Control") return new CControlUI();
  if (n == L"Container") return new CContainerUI();
  if (n == L"VerticalLayout") return new CVerticalLayoutUI();
  if (n == L"HorizontalLayout") return new CHorizontalLayoutUI();
  if (n == L"TabLayout") return new CTabLayoutUI();
  if (n == L"TileLayout") return new CTileLayoutUI();
  if (n == L"Label" || n == L"Text") return new CLabelUI();
  if (n == L"Button") return new CButtonUI();
  if (n == L"Option" || n == L"CheckBox") return new COptionUI();
  if (n == L"Edit") return new CEditUI();
  if (n == L"Combo") return new CComboUI();
  if (n == L"List") return new CListUI();
  if (n == L"ListHeader") return new CListHeaderUI();
  if (n == L"ListHeaderItem") return new CListHeaderItemUI();
  if (n == L"ListContainerElement") return new CListContainerElementUI();
  if (n == L"ListLabelElement") return new CListLabelElementUI();
  if (n == L"ListTextElement") return new CListTextElementUI();
  if (n == L"Progress") return new CProgressUI();
  if (n == L"Slider") return new CSliderUI();
  return nullptr;
}

CControlUI* CDialogBuilder::Create(LPCTSTR xml, LPCTSTR, IDialogBuilderCallback* cb,
                                   CPaintManagerUI* pm, CControlUI* parent) {
  m_sError.clear();
  CDuiString name(xml ? xml : L"");
  std::replace(name.begin(), name.end(), L'\\', L'/');
  CDuiString path = (!name.empty() && name[0] == L'/') ? name : CDuiString();
  if (path.empty()) {
    path = CPaintManagerUI::FindResourceFile(name.c_str(), pm ? pm->GetSkinDir().c_str() : nullptr);
  }
  if (path.empty() || !QFileInfo(Q(path)).isFile()) {
    m_sError = L"skin not found: " + name;
    return nullptr;
  }
  Node root;
  if (!ParseFile(path, root, m_sError)) return nullptr;
  if (pm && pm->GetSkinDir().empty()) {
    CDuiString dir = W(QFileInfo(Q(path)).absolutePath());
    if (!dir.empty() && dir.back() != L'/') dir += L'/';
    pm->SetSkinDir(dir.c_str());
  }
  Builder builder(cb, pm, m_sError);
  std::vector<const Node*> controls;
  if (root.name == L"Window") {
    if (pm) ApplyWindowAttributes(root, pm);
    for (const Node& child : root.children) {
      if (child.name == L"Font") {
        if (pm)
          pm->AddFont(ParseInt(Attr(child, L"id").c_str()), Attr(child, L"name").c_str(),
                      ParseInt(Attr(child, L"size").c_str()),
                      ParseBool(Attr(child, L"bold").c_str()),
                      ParseBool(Attr(child, L"underline").c_str()),
                      ParseBool(Attr(child, L"italic").c_str()),
                      ParseBool(Attr(child, L"default").c_str()));
      } else if (child.name == L"Default") {
        if (pm)
          pm->AddDefaultAttributeList(Attr(child, L"name").c_str(), Attr(child, L"value").c_str());
      } else {
        controls.push_back(&child);
      }
    }
  } else {
    controls.push_back(&root);
  }
  CControlUI* first = nullptr;
  for (const Node* n : controls) {
    CControlUI* c = builder.Make(*n);
    if (!c) continue;
    if (parent) {
      auto* container = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
      if (container) container->Add(c);
    }
    if (!first)
      first = c;
    else if (!parent)
      delete c;  // a skin has one root
  }
  if (first) m_sError.clear();
  return first;
}

void LoadLanguageTable(const CDuiString& lang, std::map<CDuiString, CDuiString>& table) {
  CDuiString path = CPaintManagerUI::FindResourceFile((L"lang/" + lang + L".xml").c_str());
  if (path.empty()) return;
  Node root;
  CDuiString error;
  if (!ParseFile(path, root, error)) {
    qWarning("toolkit: %s", qPrintable(Q(error)));
    return;
  }
  for (const Node& s : root.children) {
    if (s.name != L"String") continue;
    CDuiString id = Attr(s, L"id");
    if (!id.empty()) table[id] = Attr(s, L"text");
  }
}

}  // namespace DuiLib
