// The skin builder: turns a skin file into a control tree. The tree it returns belongs to the
// caller until a window attaches it. GUI thread only.
#pragma once

#include "toolkit/ui_base.h"

namespace DuiLib {

// Builds a control tree from a skin file (see the format notes in skin_loader.cc).
class CDialogBuilder {
 public:
  // xml: a file name relative to "<resource path>/res/" (or the folder of the previous skin), or
  // an absolute path. Returns the root control, owned by the caller (or attached by the
  // window). pManager receives the Window attributes, fonts and defaults when given.
  CControlUI* Create(LPCTSTR xml, LPCTSTR type = nullptr,
                     IDialogBuilderCallback* pCallback = nullptr,
                     CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
  // Makes a control of a built-in class name ("Button", "VerticalLayout", ...), or nullptr.
  static CControlUI* CreateBuiltinControl(LPCTSTR pstrClass);
  // Makes one of the programs' shared custom classes ("AniButton", "SliderEx", "ListEx",
  // "TileLayoutEx", "Menu", "MenuElement"), or nullptr; a window factory may call it.
  static CControlUI* CreateCustomControl(LPCTSTR pstrClass);
  const CDuiString& GetLastError() const { return m_sError; }

 private:
  CDuiString m_sError;
};

}  // namespace DuiLib
