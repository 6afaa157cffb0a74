// Pieces shared by the toolkit's own sources: the Qt widget behind every control, the window
// host widget, text and attribute helpers. Not for use outside toolkit/. GUI thread only.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "toolkit/ui_lib.h"

namespace DuiLib {

inline QString Q(const std::wstring& s) { return QString::fromStdWString(s); }
inline QString Q(LPCTSTR s) { return s ? QString::fromWCharArray(s) : QString(); }
inline CDuiString W(const QString& s) { return CDuiString(s.toStdWString()); }
inline bool Eq(LPCTSTR a, LPCTSTR b) { return a && b && std::wcscmp(a, b) == 0; }

QRect ToQRect(const RECT& rc);
RECT ToRect(const QRect& rc);
// "l,t,r,b" / "cx,cy" / "true"
RECT ParseRect(LPCTSTR value);
SIZE ParseSize(LPCTSTR value);
bool ParseBool(LPCTSTR value);
int ParseInt(LPCTSTR value);
QColor ToQColor(DWORD argb);
// The skin font for an id of the window (the default font for -1).
QFont FontFor(CPaintManagerUI* pm, int id);
// name='value' pairs of an image or attribute description, in order.
std::vector<std::pair<CDuiString, CDuiString>> ParseQuotedPairs(const CDuiString& text);
// An image file, loaded once and kept for the life of the process.
QPixmap LoadPixmap(const CDuiString& path);
// A text style with the alignment words of a skin attribute ("left", "vcenter", ...) applied.
UINT ParseAlign(UINT style, const CDuiString& v);

// The widget of a control: paints through the control and turns Qt input into TEventUI.
class ControlWidget : public QWidget {
 public:
  ControlWidget(CControlUI* owner) : owner_(owner) {
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(false);
  }
  CControlUI* owner() const { return owner_; }
  void Orphan() { owner_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Dispatch(int type, QPointF pos, WPARAM wparam = 0);
  CControlUI* owner_;
};

// Where an event for a control really goes: containers that keep their children's mouse
// input, and controls that ignore the mouse, pass it up.
CControlUI* EventTarget(CControlUI* control);

}  // namespace DuiLib
