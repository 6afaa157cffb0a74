// A private X display for tests: a real Xvfb on a display number it picks itself (-displayfd),
// stopped by process id when the object goes. Start() points DISPLAY of this process at it for
// the rest of the test case, so programs the code under test starts inherit it.
#pragma once

#include <cctype>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::test {

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // False (with the server's output in *why) when Xvfb did not come up within 20 seconds.
  bool Start(std::string* why = nullptr) {
    if (!server_.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24",
                        "-noreset"})) {
      if (why) *why = "Xvfb could not be started";
      return false;
    }
    // The display number arrives as a line of digits on the descriptor named; it is written
    // once the server accepts connections.
    bool up = WaitUntil([&] { return !(name_ = DisplayName(server_.Output())).empty(); },
                        std::chrono::seconds(20));
    if (!up) {
      if (why) *why = server_.Output();
      return false;
    }
    SetEnv("DISPLAY", name_.c_str());
    return true;
  }

  const std::string& name() const { return name_; }
  int pid() const { return server_.pid(); }

  // Stops the server (by its process id); later window lookups find no display.
  void Stop() { server_.Stop(); }

 private:
  static std::string DisplayName(const std::string& output) {
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) return "";  // the line is not complete yet
      std::string line = output.substr(start, end - start);
      bool digits = !line.empty();
      for (char c : line) digits = digits && std::isdigit(static_cast<unsigned char>(c));
      if (digits) return ":" + line;
      start = end + 1;
    }
    return "";
  }

  ChildProcess server_;
  std::string name_;
};

}  // namespace zelt::test
