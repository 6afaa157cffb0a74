#include "client_app/shared/frame_window.h"

#include <map>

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
