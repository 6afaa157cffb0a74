// What the screenshot drivers of both programs (zelt-client-screenshots,
// zelt-server-screenshots) share: pumping the GUI loop with a bound, clicking and filling
// controls by name as a user would, answering the next modal window with a picture, writing a
// window's picture as OUT/NAME.LANG.png, the sample application icons, and the login window's
// three pictures. Each driver compiles this file against its own library. Window thread only;
// problems are counted, not fatal, so one run shows every window it can.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <string>

#include "client_app/shared/main_frame_base.h"
#include "client_app/shared/ui_support.h"

class User;
class BrookNestTunnel;

namespace zelt::screenshots {

using namespace DuiLib;

// The program's windows ready for pictures: its control classes, skins and titles; nothing is
// restarted and no folder opened; a modal window nobody expects is pictured and closed.
void SetUpProgram(const std::wstring& title, const std::wstring& folder,
                  void (*register_controls)());
// Creates and shows a main window made with new for `session`, centred; true once it is up.
bool ShowMain(zelt::app::MainFrameBase* frame, User& session);

// Where the pictures go and the language in their names.
struct Places {
  std::string out;
  std::string lang = "zh_cn";
};
Places& Where();
// Problems so far (a window that did not come, a control that is missing, a picture not
// written).
int& Failures();
void Note(bool ok, const char* what);

bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 20000);
void Pump(int ms = 150);

// OUT/NAME.LANG.png of a widget as it is now; of a window after its layout settled.
void ShotWidget(QWidget* host, const std::string& name);
void Shot(CWindowWnd& window, const std::string& name);

CPaintManagerUI& PmOf(CWindowWnd& window);
// The control, or nullptr counted as a problem.
CControlUI* Need(CPaintManagerUI& pm, const wchar_t* name);
void Click(CPaintManagerUI& pm, const wchar_t* name);
void SetText(CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text);
// A left click at a point of a control (relative to its top-left corner).
void ClickAt(CControlUI* control, int x, int y);

// A modal window nobody asked for (a box of a failure): its picture "unexpected-box", then
// closed. The modal hook between the expected ones.
void UnexpectedModal(CWindowWnd& window);
// Runs `drive` inside the next modal window's loop; `drive` must close the window.
void OnNextModal(std::function<void(CWindowWnd&)> drive);
// Pictures the next modal window as `name` and closes it with `code`.
void ShotNextModal(const std::string& name, UINT code = IDOK);

// Opens a menu with a click on `opener` (a right click when `right`), pictures it as `name` and
// closes it again.
void MenuShot(CPaintManagerUI& pm, CControlUI* opener, bool right, const std::string& name);

// The network diagnosis window of `owner`: `before` as it opens (none when empty), then `after`
// once both checks have answered.
void DiagnosisShots(HWND owner, User& session, const std::string& before, const std::string& after);

// Writes a 64 x 64 sample application icon: a rounded square shaded from `top` to `bottom`
// with a white glyph.
bool DrawSampleIcon(const std::string& path, const QColor& top, const QColor& bottom,
                    const char* glyph);

// The login window's pictures: the filled form "01-login-form", its tray menu "01-login-menu"
// (from the menu button), a wrong password's error "02-login-error" (in `message_label`), and
// "03-login-waiting" while the engine logs in with the right password; returns when the login
// window has closed after the login. `before_login` may change the form before the last click.
void LoginShots(User& session, BrookNestTunnel& tunnel, const std::wstring& group,
                const std::wstring& user, const std::wstring& password,
                const wchar_t* message_label,
                const std::function<void(CPaintManagerUI&)>& before_login = {});

}  // namespace zelt::screenshots
