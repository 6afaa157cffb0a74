// The demo's Remote Desktop host: the ini edits that point xrdp's copies at this run's ports and
// logs (xrdp.ini has "port" in several sections and commented examples of it).
#include <gtest/gtest.h>

#include "tools/zelt-demo-rdphost/ini_text.h"

namespace zelt::test {
namespace {

using zelt::demo::GetIniValue;
using zelt::demo::SetIniValue;

TEST(RdpHostIni, SetsTheKeyOfOneSectionOnly) {
  const std::string xrdp =
      "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\nport=-1\n[Logging]\nLogFile=x.log";
  struct Case {
    const char *section, *key, *value, *expected;
  } cases[] = {
      {"Globals", "port", "tcp://127.0.0.1:5",
       "[Globals]\n; port=3389\nfork=true\nport=tcp://127.0.0.1:5\n\n[Xorg]\nport=-1\n[Logging]\n"
       "LogFile=x.log"},
      {"Xorg", "port", "7",
       "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\nport=7\n[Logging]\nLogFile=x.log"},
      {"Logging", "LogFile", "/tmp/a.log",
       "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\nport=-1\n[Logging]\n"
       "LogFile=/tmp/a.log"},
      {"Xorg", "code", "20",
       "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\ncode=20\nport=-1\n[Logging]\n"
       "LogFile=x.log"},
      {"SessionVariables", "PATH", "/a",
       "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\nport=-1\n[Logging]\n"
       "LogFile=x.log\n[SessionVariables]\nPATH=/a\n"},
  };
  for (const auto& c : cases) {
    const std::string out = SetIniValue(xrdp, c.section, c.key, c.value);
    EXPECT_EQ(out, c.expected) << c.section << "." << c.key;
    EXPECT_EQ(GetIniValue(out, c.section, c.key), c.value);
  }
  EXPECT_EQ(GetIniValue(xrdp, "Globals", "port"), "3389");
  EXPECT_EQ(GetIniValue(xrdp, "Globals", "missing"), "");
}

}  // namespace
}  // namespace zelt::test
