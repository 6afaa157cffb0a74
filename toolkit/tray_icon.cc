// CTrayIcon: the notification-area icon of a window, reporting clicks to its owner as the
// window message it was given. GUI thread only.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "toolkit/ui_internal.h"

namespace DuiLib {

CTrayIcon::CTrayIcon() = default;
CTrayIcon::~CTrayIcon() { Remove(); }

bool CTrayIcon::Add(HWND owner, UINT message, LPCTSTR tip, LPCTSTR iconFile) {
  Remove();
  CPaintManagerUI::SetInstance();
  m_hOwner = owner;
  m_uMessage = message;
  m_tray = new QSystemTrayIcon();
  CDuiString icon = CPaintManagerUI::FindResourceFile(iconFile ? iconFile : L"app_icon.png");
  if (!icon.empty()) {
    m_tray->setIcon(QIcon(Q(icon)));
  } else {
    QPixmap pm(16, 16);
    pm.fill(QColor(0x30, 0x8C, 0xF0));
    m_tray->setIcon(QIcon(pm));
  }
  m_tray->setToolTip(Q(tip));
  QObject::connect(m_tray, &QSystemTrayIcon::activated, m_tray,
                   [this](QSystemTrayIcon::ActivationReason r) {
                     if (r == QSystemTrayIcon::Trigger)
                       OnActivated(true);
                     else if (r == QSystemTrayIcon::Context)
                       OnActivated(false);
                   });
  if (QSystemTrayIcon::isSystemTrayAvailable()) m_tray->show();
  return true;
}

void CTrayIcon::Remove() {
  if (!m_tray) return;
  m_tray->hide();
  m_tray->deleteLater();
  m_tray = nullptr;
}

void CTrayIcon::SetToolTip(LPCTSTR tip) {
  if (m_tray) m_tray->setToolTip(Q(tip));
}

void CTrayIcon::OnActivated(bool left) {
  if (m_hOwner) ::PostMessageW(m_hOwner, m_uMessage, 0, left ? WM_LBUTTONUP : WM_RBUTTONUP);
}

}  // namespace DuiLib
