// The tunnel import's reading of a text file: good lines become tunnels as the add window saves
// them, every other line names the add window's reason, and the limits hold.
#include "client_app/tunnel_import.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace zelt::test {
namespace {

using zelt::app::ImportedTunnel;
using zelt::app::ImportProblem;
using zelt::app::ParseTunnelImport;

// Holds both output vectors of one ParseTunnelImport call, so each case checks tunnels and
// problems side by side.
struct Parsed {
  std::vector<ImportedTunnel> tunnels;
  std::vector<ImportProblem> problems;
};

// Each call starts from an empty Parsed, so nothing from an earlier case can show up in a later
// one.
Parsed Parse(const std::string& text) {
  Parsed p;
  ParseTunnelImport(text, &p.tunnels, &p.problems);
  return p;
}

// Together the cases show that spaces and a trailing \r are trimmed and space-separated ports come
// out as "[80,443]". Type and encrypt may be left off and then read as 0. A proxy (type 1, given
// as "http" or as a bare seventh field "1") keeps no server ports.
TEST(TunnelImportTest, GoodLinesBecomeTunnels) {
  struct Case {
    const char* line;
    ImportedTunnel want;
  } cases[] = {
      {"db,srv1,192.168.1.10,5432,127.0.0.1,15432",
       {1, L"db", L"srv1", L"192.168.1.10", L"[5432]", L"127.0.0.1", L"[15432]", 0, 0}},
      {"  web , srv1 , 10.0.0.2 , 80 443 , 127.0.0.1 , 8080 8443 , tcp , 1 \r",
       {1, L"web", L"srv1", L"10.0.0.2", L"[80,443]", L"127.0.0.1", L"[8080,8443]", 0, 1}},
      // A proxy tunnel has no server side, whatever the line says there.
      {"proxy,srv2,,,127.0.0.1,3128,http,0",
       {1, L"proxy", L"srv2", L"", L"[]", L"127.0.0.1", L"[3128]", 1, 0}},
      {"proxy2,srv2,1.2.3.4,99,127.0.0.1,3129 3130,1",
       {1, L"proxy2", L"srv2", L"1.2.3.4", L"[]", L"127.0.0.1", L"[3129,3130]", 1, 0}},
      {"\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93,\xE6\x9C\x8D\xE5\x8A\xA1,10.0.0.1,1,127.0.0.1,65535",
       {1, L"数据库", L"服务", L"10.0.0.1", L"[1]", L"127.0.0.1", L"[65535]", 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = Parse(c.line);
    // ASSERT rather than EXPECT, so the reference to p.tunnels[0] below always has an element.
    ASSERT_EQ(p.tunnels.size(), 1u);
    // The streamed reason is only evaluated when the expectation fails, that is when problems is
    // non-empty, so front() has an element to read.
    EXPECT_TRUE(p.problems.empty()) << ws2s(p.problems.front().reason);
    const ImportedTunnel& t = p.tunnels[0];
    EXPECT_EQ(t.line, c.want.line);
    EXPECT_EQ(t.name, c.want.name);
    EXPECT_EQ(t.server_id, c.want.server_id);
    EXPECT_EQ(t.server_addr, c.want.server_addr);
    EXPECT_EQ(t.server_ports, c.want.server_ports);
    EXPECT_EQ(t.client_addr, c.want.client_addr);
    EXPECT_EQ(t.client_ports, c.want.client_ports);
    EXPECT_EQ(t.type, c.want.type);
    EXPECT_EQ(t.encrypt, c.want.encrypt);
  }
}

TEST(TunnelImportTest, BadLinesNameTheirReason) {
  // The loop puts 1001 to 1016 into sixteen and 1017 into seventeen, and the next line prepends
  // sixteen. That leaves 16 and 17 port numbers, each followed by a space.
  std::string sixteen, seventeen;
  for (int i = 1; i <= 17; ++i) (i <= 16 ? sixteen : seventeen) += std::to_string(1000 + i) + " ";
  seventeen = sixteen + seventeen;
  struct Case {
    std::string line;
    const wchar_t* reason;  // null: the line is good
  } cases[] = {
      {"a,b,1.2.3.4,80", L"导入行的字段数不对"},
      {"a,b,1.2.3.4,80,127.0.0.1,81,tcp,0,extra", L"导入行的字段数不对"},
      {",b,1.2.3.4,80,127.0.0.1,81", L"请输入应用名称"},
      {"a,,1.2.3.4,80,127.0.0.1,81", L"请输入服务端ID"},
      {"a,b,,80,127.0.0.1,81", L"请输入服务端地址"},
      {"a,b,1.2.3,80,127.0.0.1,81", L"请输入有效的服务端地址"},
      {"a,b,1.2.3.4,,127.0.0.1,81", L"请输入服务端端口号"},
      {"a,b,1.2.3.4,65536,127.0.0.1,81", L"请输入服务端端口号"},
      {"a,b,1.2.3.4,080,127.0.0.1,81", L"请输入服务端端口号"},
      {"a,b,1.2.3.4,80,,81", L"请输入客户端地址"},
      {"a,b,1.2.3.4,80,localhost,81", L"请输入有效的客户端地址"},
      {"a,b,1.2.3.4,80,127.0.0.1,", L"请输入客户端端口号"},
      {"a,b,1.2.3.4,80,127.0.0.1,0", L"请输入客户端端口号"},
      {"a,b,1.2.3.4,80,127.0.0.1,8x", L"请输入客户端端口号"},
      {"a,b,1.2.3.4,80 90,127.0.0.1,81", L"服务端与客户端端口数量不一致"},
      {"a,b,1.2.3.4,80,127.0.0.1,81,udp", L"无效的连接类型"},
      {"a,b,1.2.3.4,80,127.0.0.1,81,tcp,2", L"无效的加密选项"},
      {"a,b,,," + std::string("127.0.0.1,") + sixteen + ",http", nullptr},
      {"a,b,,," + std::string("127.0.0.1,") + seventeen + ",http", L"端口对不能超过16个"},
  };
  // A null reason marks the line that sits exactly at the port-pair limit. Its acceptance shows
  // the refusal one pair later comes from the count alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = Parse(c.line);
    if (!c.reason) {
      EXPECT_EQ(p.tunnels.size(), 1u);
      EXPECT_TRUE(p.problems.empty());
      continue;
    }
    // A refused line adds no tunnel and exactly one problem, numbered 1 because it is the text's
    // only line.
    EXPECT_TRUE(p.tunnels.empty());
    ASSERT_EQ(p.problems.size(), 1u);
    EXPECT_EQ(p.problems[0].line, 1);
    EXPECT_EQ(p.problems[0].reason, c.reason);
  }
}

// Lines are numbered as they stand in the text, counting the BOM-prefixed comment as 1, the blank
// line as 3 and the indented comment as 5. The last line needs no newline.
TEST(TunnelImportTest, LinesKeepTheirNumbersAcrossCommentsAndBlanks) {
  Parsed p = Parse(
      "\xEF\xBB\xBF# name, server ID, ...\r\n"
      "a,b,1.2.3.4,80,127.0.0.1,81\r\n"
      "\r\n"
      "broken\n"
      "   # indented comment\n"
      "c,b,1.2.3.4,82,127.0.0.1,83");
  ASSERT_EQ(p.tunnels.size(), 2u);
  EXPECT_EQ(p.tunnels[0].line, 2);
  EXPECT_EQ(p.tunnels[0].name, L"a");
  EXPECT_EQ(p.tunnels[1].line, 6);
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].line, 4);
}

// Five lines more than the limit produce one problem at the first line past it. The remaining four
// lines are not reported on their own.
TEST(TunnelImportTest, AFileTakesAtMostTheLineLimit) {
  std::string text;
  for (int i = 0; i < zelt::app::kImportLineLimit + 5; ++i)
    text += "t" + std::to_string(i) + ",b,1.2.3.4,80,127.0.0.1,81\n";
  Parsed p = Parse(text);
  EXPECT_EQ(p.tunnels.size(), static_cast<size_t>(zelt::app::kImportLineLimit));
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].line, zelt::app::kImportLineLimit + 1);
  EXPECT_EQ(p.problems[0].reason, L"导入行数超过上限");
}

}  // namespace
}  // namespace zelt::test
