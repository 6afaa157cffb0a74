// The paint manager: one per window, owning that window's control tree, fonts, defaults,
// timers and notification routing, plus the process-wide settings (resource folder, instance).
// GUI thread only.
#pragma once

#include "toolkit/ui_controls.h"

namespace DuiLib {

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Process-wide. SetInstance creates the QApplication when there is none yet.
  static void SetInstance(void* hInst = nullptr);
  static void SetLang(LPCTSTR lang);  // "zh_cn" or "en"
  static CDuiString GetLang();
  static void SetResourcePath(LPCTSTR pStrPath);
  static CDuiString GetResourcePath();
  static CDuiString GetInstancePath();  // the executable's folder, ending with '/'
  // Text of an id in the current language (res/lang/<lang>.xml); the id itself when unknown.
  static CDuiString GetString(LPCTSTR id);
  static void AddString(LPCTSTR lang, LPCTSTR id, LPCTSTR text);
  // Runs the GUI event loop (which also handles window messages) until WM_QUIT. A WM_QUIT
  // taken while no such loop runs makes the next call return its code at once.
  static int MessageLoop();
  static void Term();
  // Full path of a skin-relative file name ('\' becomes '/'); empty when not found. Looks in
  // the skin's folder, "<resource path>/res/", the resource path, then the added search paths.
  static CDuiString FindResourceFile(LPCTSTR name, LPCTSTR skinDir = nullptr);
  static void AddSearchPath(LPCTSTR dir);

  void Init(HWND hWnd, QWidget* host);
  HWND GetPaintWindow() const { return m_hWndPaint; }
  QWidget* GetHostWidget() const { return m_host; }
  bool AttachDialog(CControlUI* pControl);
  CControlUI* GetRoot() const { return m_pRoot; }
  CControlUI* FindControl(LPCTSTR pstrName) const;
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const;
  CControlUI* FindSubControlByClass(CControlUI* pParent, LPCTSTR pstrClass, int iIndex = 0);
  std::vector<CControlUI*> FindSubControlsByClass(CControlUI* pParent, LPCTSTR pstrClass);

  bool AddNotifier(INotifyUI* pControl);
  bool RemoveNotifier(INotifyUI* pControl);
  bool AddMessageFilter(IMessageFilterUI* pFilter);
  bool RemoveMessageFilter(IMessageFilterUI* pFilter);
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  void SendNotify(TNotifyUI& Msg, bool bAsync = false);
  void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool bAsync = false);

  // Control timers: each tick reaches the control's DoEvent as UIEVENT_TIMER; the plain
  // control turns it into a "timer" notification with the id in wParam.
  bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
  bool KillTimer(CControlUI* pControl, UINT nTimerID);
  void KillTimer(CControlUI* pControl);
  bool HasTimer(CControlUI* pControl, UINT nTimerID) const;

  void SetFocus(CControlUI* pControl);
  CControlUI* GetFocus() const { return m_pFocus; }

  SIZE GetInitSize() const { return m_szInitWindowSize; }
  void SetInitSize(int cx, int cy);
  SIZE GetRoundCorner() const { return m_szRoundCorner; }
  void SetRoundCorner(int cx, int cy) { m_szRoundCorner = {cx, cy}; }
  RECT GetCaptionRect() const { return m_rcCaption; }
  void SetCaptionRect(RECT rc) { m_rcCaption = rc; }
  SIZE GetMinInfo() const { return m_szMinWindow; }
  void SetMinInfo(int cx, int cy) { m_szMinWindow = {cx, cy}; }
  RECT GetSizeBox() const { return m_rcSizeBox; }
  void SetSizeBox(RECT rc) { m_rcSizeBox = rc; }
  // The folder of the skin this window was built from ('/'-terminated), for its images.
  CDuiString GetSkinDir() const { return m_sSkinDir; }
  void SetSkinDir(LPCTSTR dir) { m_sSkinDir = dir; }

  // Fonts declared by the skin (id -> family, pixel size, bold, underline, italic).
  void AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic,
               bool isDefault);
  struct FontInfo {
    CDuiString name;
    int size = 12;
    bool bold = false, underline = false, italic = false;
  };
  FontInfo GetFontInfo(int id) const;
  // Per-class default attribute lists from the skin's Default elements.
  void AddDefaultAttributeList(LPCTSTR pStrControlName, LPCTSTR pStrControlAttrList);
  CDuiString GetDefaultAttributeList(LPCTSTR pStrControlName) const;

  // Relayouts the whole tree now (normally done on the next event-loop turn).
  void UpdateLayout();
  void NeedUpdate();
  // Controls report their destruction so no timer or focus refers to them.
  void ReapObjects(CControlUI* pControl);
  // Detaches the tree from this manager and deletes it on the next event-loop turn.
  void DetachAndReleaseRoot();

 private:
  struct TimerEntry;
  HWND m_hWndPaint = nullptr;
  QWidget* m_host = nullptr;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  std::vector<INotifyUI*> m_aNotifiers;
  std::vector<IMessageFilterUI*> m_aMessageFilters;
  std::vector<std::unique_ptr<TimerEntry>> m_aTimers;
  SIZE m_szInitWindowSize, m_szRoundCorner, m_szMinWindow;
  RECT m_rcCaption, m_rcSizeBox;
  std::map<int, FontInfo> m_fonts;
  int m_iDefaultFont = -1;
  std::map<CDuiString, CDuiString> m_defaultAttrs;
  CDuiString m_sSkinDir;
  bool m_bUpdatePending = false;
  std::shared_ptr<bool> m_alive;
};

}  // namespace DuiLib
