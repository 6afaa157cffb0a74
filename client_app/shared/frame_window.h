// The base of every window of both programs: the toolkit window with the programs' custom
// control classes and, when given an image, the drop shadow behind it. Also the registry of the
// control classes the programs add (each program registers its own at start-up), the skin
// builder that knows them, and the list view class both programs' list skins name.
// Window thread only; a FrameWindow is owned by whoever created it unless it says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client_app/shared/ui_support.h"

namespace zelt::app {

// Makes a control of a class the programs add ("ShowNasLayout", "CloudTunnelLayout", ...).
using ControlFactory = std::function<CControlUI*()>;
void RegisterControlClass(const std::wstring& name, ControlFactory factory);
// The toolkit's shared custom classes, then the registered ones; nullptr for unknown names.
CControlUI* CreateProgramControl(LPCTSTR name);
// Builds a skin file's controls with those classes, added to `parent` when given; the root
// control, or nullptr when the skin cannot be built.
CControlUI* BuildSkin(const wchar_t* skin, CPaintManagerUI* manager, CControlUI* parent = nullptr);

// The list view of both programs' list skins ("CloudListLayout"): the toolkit's list with
// smooth wheel scrolling. Each program registers it with its own list controls.
class CCloudListLayoutUI : public CListExUI {
 public:
  LPCTSTR GetClass() const override { return L"CloudListLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
};

// Creates `window` owned by `owner` with a title and style (not yet visible), lets `prepare`
// fill it, centres it and shows it modally; the code it closed with (0 when it could not be
// created).
UINT ShowModalWindow(WindowImplBase& window, HWND owner, const std::wstring& title, DWORD style,
                     const std::function<void(CPaintManagerUI&)>& prepare = {});

// What the login and main windows of both programs do with a click on the tray icon (message
// 3025 with the mouse message): the left button shows the window, the right one opens the tray
// menu.
void OnTrayIcon(WindowImplBase& window, LPARAM mouse, User* session);

// The tray-menu commands the login and main windows share: the log folder, the about box with
// the text of `about_id`, the settings window and showing or hiding the window. False for any
// other command.
bool HandleSharedMenuCommand(WindowImplBase& window, const std::wstring& item, User* session,
                             const wchar_t* about_id);

class FrameWindow : public WindowImplBase {
 public:
  // shadow_image: the shadow's image description, or nullptr for none.
  explicit FrameWindow(const wchar_t* shadow_image = nullptr);
  ~FrameWindow() override;

  CControlUI* CreateControl(LPCTSTR pstrClass) override;
  CPaintManagerUI& pm() { return m_PaintManager; }
  CWndShadow* shadow() const { return shadow_.get(); }

 protected:
  void InitWindow() override;

  std::unique_ptr<CWndShadow> shadow_;
};

}  // namespace zelt::app
