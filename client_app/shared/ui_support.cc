#include "client_app/shared/ui_support.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include "client_app/shared/msg_box.h"
#include "common/settings.h"
#include "session/user.h"

namespace zelt::app {

namespace {
std::function<void(const std::vector<std::string>&)> g_start_hook;
std::function<void(const std::wstring&)> g_open_folder_hook;
}  // namespace

std::wstring Tr(const std::wstring& text) {
  if (CPaintManagerUI::GetLang() == L"zh_cn") return text;
  return CPaintManagerUI::GetString(text.c_str());
}

void SetVisible(CControlUI* control, bool visible) {
  if (control) control->SetVisible(visible);
}

void KeepDigits(CEditUI* edit, bool dots) {
  if (!edit) return;
  std::wstring text = edit->GetText(), kept;
  for (wchar_t c : text)
    if ((c >= L'0' && c <= L'9') || (dots && c == L'.')) kept += c;
  if (kept == text) return;
  edit->SetText(kept.c_str());
  edit->SetSel(static_cast<long>(kept.size()), static_cast<long>(kept.size()));
}

void ShowText(CControlUI* control, const std::wstring& text, DWORD color) {
  if (!control) return;
  control->SetText(text.c_str());
  if (color != 0) {
    if (auto* label = dynamic_cast<CLabelUI*>(control)) label->SetTextColor(color);
  }
  control->SetVisible(true);
}

ProgramState& Program() {
  static ProgramState state;
  return state;
}

void StartProgramAgain(const std::vector<std::string>& args) {
  if (g_start_hook) {
    g_start_hook(args);
    return;
  }
  QStringList list;
  for (const std::string& a : args) list << QString::fromStdString(a);
  QString exe =
      Program().executable.empty() ? QString() : QString::fromStdWString(Program().executable);
  if (!exe.isEmpty()) QProcess::startDetached(exe, list);
}

void SetStartProgramHook(std::function<void(const std::vector<std::string>&)> hook) {
  g_start_hook = std::move(hook);
}

void OpenFolder(const std::wstring& path) {
  if (g_open_folder_hook) {
    g_open_folder_hook(path);
    return;
  }
  QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdWString(path)});
}

void SetOpenFolderHook(std::function<void(const std::wstring&)> hook) {
  g_open_folder_hook = std::move(hook);
}

void BringToFront(CWindowWnd& window) { window.BringToForeground(); }

namespace {
// A message box shows the opener's text in "Text.Msg"; its title stays empty.
UINT ShowBox(WindowImplBase& box, HWND owner, const std::wstring& text) {
  return ShowModalWindow(box, owner, L"", kStyleMessageBox, [&](CPaintManagerUI& pm) {
    if (CControlUI* label = pm.FindControl(L"Text.Msg")) label->SetText(text.c_str());
  });
}
}  // namespace

UINT ShowMessageBox(HWND owner, const std::wstring& text, int mode, int value) {
  MsgBox box(mode);
  box.SetValue(value);
  return ShowBox(box, owner, text);
}

UINT ShowErrorBox(HWND owner, const std::wstring& text, int value) {
  MsgBox2 box;
  box.SetValue(value);
  return ShowBox(box, owner, text);
}

UINT ShowAboutBox(HWND owner, const std::wstring& text) {
  MsgBoxAbout box;
  return ShowBox(box, owner, text);
}

void OpenTrayMenu(CPaintManagerUI& pm, bool window_visible, User* session) {
  MenuOptions options;
  options.main_window_visible = window_visible;
  options.is_update = session ? session->getIsUpdate() : 0;
  CMenuWnd::Show(pm.GetRoot(), L"TrayMenu.xml", GetCursorPoint(), 0, options);
}

std::wstring TakeMenuCommand(WPARAM wparam, LPARAM lparam) {
  auto* name = reinterpret_cast<wchar_t*>(wparam);
  if (!name) return {};
  std::wstring out = lparam ? std::wstring(name) : std::wstring();
  delete[] name;
  return out;
}

std::wstring LogFolder() { return zelt::common::ProgramDataFolder() + L"/Log"; }

}  // namespace zelt::app
