#include "client_app/shared/screenshots/driver.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <thread>

#include "client_app/shared/dialogs.h"
#include "client_app/shared/login_frame.h"
#include "client_app/shared/program_main.h"
#include "common/text.h"
#include "session/user.h"

namespace zelt::screenshots {

void SetUpProgram(const std::wstring& title, const std::wstring& folder,
                  void (*register_controls)()) {
  register_controls();
  zelt::app::SetUpToolkit(QCoreApplication::applicationDirPath().toStdWString(), folder);
  zelt::app::ProgramState& program = zelt::app::Program();
  program.login_title = program.main_title = title;
  program.executable = QCoreApplication::applicationFilePath().toStdWString();
  zelt::app::SetStartProgramHook([](const std::vector<std::string>&) {});
  zelt::app::SetOpenFolderHook([](const std::wstring&) {});
  CWindowWnd::SetModalHook(&UnexpectedModal);
}

bool ShowMain(zelt::app::MainFrameBase* frame, User& session) {
  frame->Create(nullptr, zelt::app::Program().main_title.c_str(), zelt::app::kStyleMain,
                zelt::app::kExStyleMain, 0, 0, 800, 600);
  frame->CenterWindow();
  frame->ShowWindow(true, true);
  HWND hwnd = frame->GetHWND();
  bool up = hwnd && PumpUntil([&] { return session.getMainHwnd() == hwnd; });
  Note(up, "main window");
  return up;
}

Places& Where() {
  static Places places;
  return places;
}

int& Failures() {
  static int failures = 0;
  return failures;
}

void Note(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "screenshots: %s did not happen in time\n", what);
  ++Failures();
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

void ShotWidget(QWidget* host, const std::string& name) {
  std::string path = Where().out + "/" + name + "." + Where().lang + ".png";
  if (!host || !host->grab().save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    ++Failures();
    return;
  }
  std::printf("wrote %s\n", path.c_str());
}

void Shot(CWindowWnd& window, const std::string& name) {
  if (auto* impl = dynamic_cast<WindowImplBase*>(&window)) impl->GetPaintManager().UpdateLayout();
  Pump(150);
  ShotWidget(window.GetHostWidget(), name);
}

CPaintManagerUI& PmOf(CWindowWnd& window) {
  return dynamic_cast<WindowImplBase&>(window).GetPaintManager();
}

CControlUI* Need(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  if (!c) {
    std::fprintf(stderr, "screenshots: no control %ls\n", name);
    ++Failures();
  }
  return c;
}

void Click(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = Need(pm, name);
  if (!c) return;
  pm.UpdateLayout();
  QApplication::processEvents();
  SimulateClick(c);
  Pump(50);
}

void SetText(CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text) {
  if (CControlUI* c = Need(pm, name)) c->SetText(text.c_str());
}

void ClickAt(CControlUI* control, int x, int y) {
  QWidget* w = control ? control->GetWidget() : nullptr;
  if (!w) return;
  QPointF pt(x, y);
  QMouseEvent press(QEvent::MouseButtonPress, pt, w->mapToGlobal(pt), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, pt, w->mapToGlobal(pt), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
  Pump(50);
}

void UnexpectedModal(CWindowWnd& window) {
  std::fprintf(stderr, "screenshots: an unexpected box opened (see unexpected-box)\n");
  ++Failures();
  Shot(window, "unexpected-box");
  window.Close(IDCANCEL);
}

void OnNextModal(std::function<void(CWindowWnd&)> drive) {
  CWindowWnd::SetModalHook([drive](CWindowWnd& w) {
    CWindowWnd::SetModalHook(&UnexpectedModal);
    Pump(200);
    drive(w);
  });
}

void MenuShot(CPaintManagerUI& pm, CControlUI* opener, bool right, const std::string& name) {
  if (!opener) {
    Note(false, name.c_str());
    return;
  }
  pm.UpdateLayout();
  QApplication::processEvents();
  SimulateClick(opener, right);
  bool open = PumpUntil([] { return CMenuWnd::GetActiveMenu() != nullptr; }, 3000);
  Note(open, name.c_str());
  if (!open) return;
  CMenuWnd* menu = CMenuWnd::GetActiveMenu();
  Shot(*menu, name);
  menu->Close(IDCANCEL);
  PumpUntil([] { return CMenuWnd::GetActiveMenu() == nullptr; }, 3000);
}

void DiagnosisShots(HWND owner, User& session, const std::string& before,
                    const std::string& after) {
  OnNextModal([before, after](CWindowWnd& w) {
    CPaintManagerUI& pm = PmOf(w);
    if (!before.empty()) Shot(w, before);
    Click(pm, L"button.start.check");
    CControlUI* first = Need(pm, L"label.show.check.status1");
    CControlUI* second = Need(pm, L"label.show.check.status2");
    Note(PumpUntil([&] { return first && second && first->IsVisible() && second->IsVisible(); },
                   30000),
         "network checks");
    Shot(w, after);
    w.Close(IDCANCEL);
  });
  zelt::app::OpenNetworkDiagnosisBox(owner, &session);
}

void ShotNextModal(const std::string& name, UINT code) {
  OnNextModal([name, code](CWindowWnd& w) {
    Shot(w, name);
    w.Close(code);
  });
}

bool DrawSampleIcon(const std::string& path, const QColor& top, const QColor& bottom,
                    const char* glyph) {
  QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
  QFont f("WenQuanYi Micro Hei");
  f.setPixelSize(32);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, QString::fromUtf8(glyph));
  p.end();
  return img.save(QString::fromStdString(path), "PNG");
}

void LoginShots(User& session, BrookNestTunnel& tunnel, const std::wstring& group,
                const std::wstring& user, const std::wstring& password,
                const wchar_t* message_label,
                const std::function<void(CPaintManagerUI&)>& before_login) {
  zelt::app::LoginFrame login(false, -1, &session, &tunnel);
  login.Create(nullptr, zelt::app::Program().login_title.c_str(), zelt::app::kStyleLogin, 0);
  login.CenterWindow();
  CPaintManagerUI& pm = login.GetPaintManager();
  Note(PumpUntil([&] { return session.getHwnd() == login.GetHWND(); }), "login window");
  SetText(pm, L"edit.login.group", group);
  SetText(pm, L"edit.login.username", user);
  Shot(login, "01-login-form");
  MenuShot(pm, Need(pm, L"button.setting"), false, "01-login-menu");

  SetText(pm, L"edit.login.password", L"not-the-password");
  Click(pm, L"button.login");
  CControlUI* message = Need(pm, message_label);
  Note(PumpUntil([&] { return message && !message->GetText().empty(); }, 30000), "login error");
  Shot(login, "02-login-error");

  SetText(pm, L"edit.login.password", password);
  if (before_login) before_login(pm);
  // The waiting page, pictured before the engine's answer is handled.
  if (CControlUI* c = Need(pm, L"button.login")) {
    pm.UpdateLayout();
    SimulateClick(c);
  }
  pm.UpdateLayout();
  ShotWidget(login.GetHostWidget(), "03-login-waiting");
  Note(PumpUntil([&] { return login.GetHWND() == nullptr; }, 30000), "login");
}

}  // namespace zelt::screenshots
