// The base of every window of both programs: the toolkit window with the programs' custom
// control classes and, when given an image, the drop shadow behind it. Also the registry of the
// control classes the programs add (each program registers its own at start-up).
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
