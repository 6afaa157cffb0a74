// Windows: CWindowWnd over a Qt top-level widget and WindowImplBase, the base of every window
// of both programs. A window owns its paint manager and so its control tree. GUI thread only;
// other threads reach a window through its HWND (platform/window_message.h).
#pragma once

#include "toolkit/ui_paint_manager.h"
#include "toolkit/ui_skin_builder.h"

namespace DuiLib {

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  QWidget* GetHostWidget() const { return m_host; }

  // Creates the top-level window (frameless; its look comes from the skin). WS_VISIBLE shows it.
  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = 0,
              int y = 0, int cx = 0, int cy = 0);
  HWND CreateDuiWindow(HWND hwndParent, LPCTSTR pstrWindowName, DWORD dwStyle = 0,
                       DWORD dwExStyle = 0);
  void SetIcon(UINT nRes);
  void CenterWindow();
  // Runs a nested loop (window messages included) until the window is destroyed; returns the
  // wParam of the WM_CLOSE that closed it (the code given to Close), or 0 when a WM_QUIT ended
  // the loop first.
  UINT ShowModal();
  void Close(UINT nRet = IDOK);
  void ShowWindow(bool bShow = true, bool bTakeFocus = true);
  bool IsWindowVisible() const;
  bool IsMinimized() const;
  bool IsMaximized() const;
  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  void ResizeClient(int cx = -1, int cy = -1);
  void SetWindowText(LPCTSTR title);
  CDuiString GetWindowText() const { return m_sTitle; }
  RECT GetWindowRect() const;  // screen coordinates
  void MoveWindow(int x, int y, int cx, int cy);
  void ClientToScreen(POINT& pt) const;
  // Clips the window to a rounded rectangle (window coordinates); an empty rect removes it.
  void SetWindowRoundRegion(RECT rc, int cx, int cy);
  HWND GetOwnerHWND() const { return m_hWndOwner; }
  // Brings the window to the foreground and gives it the focus.
  void BringToForeground();

  // Test seams for modal windows: answers queued here close the next ShowModal calls at once
  // (after "windowinit") with that code; a hook, when set, runs inside each modal loop instead
  // and may drive the window (it must close it).
  static void PushModalAnswer(UINT code);
  static void ClearModalAnswers();
  static void SetModalHook(std::function<void(CWindowWnd&)> hook);
  // The window object registered for a handle on this thread, or nullptr.
  static CWindowWnd* FromHandle(HWND hWnd);
  // True when a press at this client point should move the window (caption area).
  virtual bool IsCaptionPoint(POINT) const { return false; }

 protected:
  virtual LPCTSTR GetWindowClassName() const = 0;
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void OnFinalMessage(HWND hWnd);
  // Default handling: WM_CLOSE destroys the window, WM_SYSCOMMAND moves between states.
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void OnHostEvent(int /*qtEventType*/) {}
  // Runs once, on the event-loop turn after the window was first shown.
  virtual void OnFirstShow() {}
  void DestroyHost();

  HWND m_hWnd = nullptr;
  HWND m_hWndOwner = nullptr;
  QWidget* m_host = nullptr;
  CDuiString m_sTitle;
  DWORD m_dwStyle = 0, m_dwExStyle = 0;
  bool m_bFirstShowDone = false;

 private:
  friend class WindowHostWidget;
  friend struct WindowProcBridge;
  LRESULT RawProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  UINT* m_pModalResult = nullptr;
  QEventLoop* m_pModalLoop = nullptr;
  bool m_bDestroying = false;
  std::shared_ptr<bool> m_alive;
};

// The base of every window of both programs: loads its skin, delivers notifications and
// dispatches messages to the overridable handlers.
class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override = default;

  virtual void InitWindow() {}
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(LPCTSTR pstrClass) override;
  static void Cleanup();

  CPaintManagerUI& GetPaintManager() { return m_PaintManager; }

 protected:
  virtual CDuiString GetSkinFolder() { return L"res/"; }
  virtual CDuiString GetSkinFile() = 0;
  LPCTSTR GetWindowClassName() const override { return L"VESKGUIFoundation"; }

  // Dispatch targets of Notify; OnClick also handles the title-bar buttons "closebtn",
  // "minbtn", "maxbtn" and "restorebtn".
  virtual void OnClick(TNotifyUI& msg);
  virtual void OnSelectChanged(TNotifyUI&) {}
  virtual void OnItemClick(TNotifyUI&) {}
  virtual void OnItemSelect(TNotifyUI&) {}
  virtual void OnTextChanged(TNotifyUI&) {}
  virtual void OnReturn(TNotifyUI&) {}
  virtual void OnTimer(TNotifyUI&) {}
  virtual void OnMenu(TNotifyUI&) {}
  virtual void OnValueChanged(TNotifyUI&) {}

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  // Every message the toolkit does not handle itself, WM_USER range included.
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  // Applies the dialog frame: a rounded region (11,11)-(w-10,h-10) when the skin has a
  // round corner and the window is not minimised.
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  // SC_CLOSE becomes WM_CLOSE (wParam 0); a change of the maximised state swaps "maxbtn" and
  // "restorebtn".
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  void OnFirstShow() override;

 public:
  bool IsCaptionPoint(POINT pt) const override;

 protected:
  CPaintManagerUI m_PaintManager;
};

// Screen position of the mouse cursor.
POINT GetCursorPoint();

}  // namespace DuiLib
