// What the demo's two window drivers share: running the Qt loop until something happens, a
// click on a control by its skin name as the mouse would give it, the pictures and the pace of
// the walk-through, and the login window filled in and sent. Header only: each driver compiles it
// against its own program's windows and library. The GUI thread only.
#pragma once

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "client_app/shared/login_frame.h"
#include "client_app/shared/program_main.h"
#include "client_app/shared/ui_support.h"
#include "common/text.h"

namespace zelt::demo {

inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline bool Click(DuiLib::CPaintManagerUI& pm, const std::wstring& name) {
  DuiLib::CControlUI* control = pm.FindControl(name.c_str());
  if (!control) return false;
  pm.UpdateLayout();
  QApplication::processEvents();
  return DuiLib::SimulateClick(control);
}

inline bool Visible(DuiLib::CPaintManagerUI& pm, const wchar_t* name) {
  DuiLib::CControlUI* c = pm.FindControl(name);
  return c && c->IsVisible();
}

struct GuiOptions {
  std::string shots;  // folder of the pictures, "" for none
  int pace_ms = 0;    // pause after each step

  // Takes "--shots DIR" and "--pace MS"; false for any other option.
  bool Parse(const std::string& option, const std::string& value) {
    if (option == "--shots") {
      shots = value;
    } else if (option == "--pace") {
      pace_ms = std::atoi(value.c_str());
    } else {
      return false;
    }
    return true;
  }

  void Pace() const {
    PumpUntil([] { return false; }, std::chrono::milliseconds(std::max(100, pace_ms)));
  }

  // Saves what the window shows as shots/NAME and reports it through `say`.
  void Shot(DuiLib::CWindowWnd& window, DuiLib::CPaintManagerUI& pm, const std::string& name,
            void (*say)(const std::string&)) const {
    if (shots.empty()) return;
    pm.UpdateLayout();
    PumpUntil([] { return false; }, std::chrono::milliseconds(150));
    const std::string path = shots + "/" + name;
    QWidget* host = window.GetHostWidget();
    say(host && host->grab().save(QString::fromStdString(path), "PNG") ? "screenshot " + path
                                                                       : "could not save " + path);
  }
};

// The login window of the program: the form filled in (a picture of it as `shot`), the login
// button clicked; true once the window closed after the engine's login, else false with the
// window's message in *why.
inline bool LogInThroughWindow(User* session, BrookNestTunnel* tunnel, const std::wstring& group,
                               const std::wstring& user, const std::wstring& password,
                               const GuiOptions& gui, const std::string& shot,
                               void (*say)(const std::string&), std::string* why) {
  zelt::app::LoginFrame login(false, -1, session, tunnel);
  if (!login.Create(nullptr, zelt::app::Program().login_title.c_str(), zelt::app::kStyleLogin, 0)) {
    *why = "no login window";
    return false;
  }
  login.CenterWindow();
  login.ShowWindow(true, true);
  DuiLib::CPaintManagerUI& pm = login.GetPaintManager();
  if (!PumpUntil([&] { return pm.FindControl(L"edit.login.group") != nullptr; },
                 std::chrono::seconds(20))) {
    *why = "the login window has no form";
    return false;
  }
  pm.FindControl(L"edit.login.group")->SetText(group.c_str());
  pm.FindControl(L"edit.login.username")->SetText(user.c_str());
  pm.FindControl(L"edit.login.password")->SetText(password.c_str());
  say("login window: group " + ws2s(group) + ", user " + ws2s(user));
  gui.Shot(login, pm, shot, say);
  gui.Pace();
  Click(pm, L"button.login");
  if (!PumpUntil([&] { return login.GetHWND() == nullptr; }, std::chrono::seconds(60))) {
    DuiLib::CControlUI* tip = pm.FindControl(L"label.tip");
    *why = "login: " + (tip ? ws2s(std::wstring(tip->GetText())) : std::string("no answer"));
    return false;
  }
  return true;
}

}  // namespace zelt::demo
