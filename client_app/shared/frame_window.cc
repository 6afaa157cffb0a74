#include "client_app/shared/frame_window.h"

#include <map>

#include "client_app/shared/dialogs.h"

namespace zelt::app {

namespace {
std::map<std::wstring, ControlFactory>& Registry() {
  static std::map<std::wstring, ControlFactory> registry;
  return registry;
}
}  // namespace

void RegisterControlClass(const std::wstring& name, ControlFactory factory) {
  Registry()[name] = std::move(factory);
}

CControlUI* CreateProgramControl(LPCTSTR name) {
  if (!name) return nullptr;
  if (CControlUI* c = CDialogBuilder::CreateCustomControl(name)) return c;
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second();
}

CControlUI* BuildSkin(const wchar_t* skin, CPaintManagerUI* manager, CControlUI* parent) {
  struct Callback : IDialogBuilderCallback {
    CControlUI* CreateControl(LPCTSTR cls) override { return CreateProgramControl(cls); }
  } callback;
  CDialogBuilder builder;
  return builder.Create(skin, nullptr, &callback, manager, parent);
}

LPVOID CCloudListLayoutUI::GetInterface(LPCTSTR name) {
  if (name && std::wstring(name) == L"CloudListLayout") return this;
  return CListExUI::GetInterface(name);
}

UINT ShowModalWindow(WindowImplBase& window, HWND owner, const std::wstring& title, DWORD style,
                     const std::function<void(CPaintManagerUI&)>& prepare) {
  if (!window.Create(owner, title.c_str(), style & ~WS_VISIBLE, 0)) return 0;
  if (prepare) prepare(window.GetPaintManager());
  window.CenterWindow();
  return window.ShowModal();
}

void OnTrayIcon(WindowImplBase& window, LPARAM mouse, User* session) {
  if (mouse == WM_LBUTTONUP)
    BringToFront(window);
  else if (mouse == WM_RBUTTONUP)
    OpenTrayMenu(window.GetPaintManager(), window.IsWindowVisible(), session);
}

bool HandleSharedMenuCommand(WindowImplBase& window, const std::wstring& item, User* session,
                             const wchar_t* about_id) {
  if (item == L"menu.tray.log") {
    OpenFolder(LogFolder());
  } else if (item == L"menu.tray.about") {
    ShowAboutBox(window.GetHWND(), CPaintManagerUI::GetString(about_id));
  } else if (item == L"menu.tray.setting") {
    OpenSettingBox(window.GetHWND(), session);
  } else if (item == L"menu.tray.mainwnd") {
    if (window.IsWindowVisible())
      window.ShowWindow(false);
    else
      BringToFront(window);
  } else {
    return false;
  }
  return true;
}

FrameWindow::FrameWindow(const wchar_t* shadow_image) {
  if (shadow_image) shadow_ = std::make_unique<CWndShadow>(shadow_image);
}

FrameWindow::~FrameWindow() = default;

CControlUI* FrameWindow::CreateControl(LPCTSTR pstrClass) {
  return CreateProgramControl(pstrClass);
}

void FrameWindow::InitWindow() {
  if (shadow_) shadow_->Attach(this);
}

}  // namespace zelt::app
