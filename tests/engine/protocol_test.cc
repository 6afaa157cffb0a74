// Frame parsing, presence lists, SCRAM, configuration parsing, log escaping and event texts: the
// pure units shared by engine and service.
#include <gtest/gtest.h>

#include "engine/protocol/config.h"
#include "engine/protocol/event_text.h"
#include "engine/protocol/frame.h"
#include "engine/protocol/log_text.h"
#include "engine/protocol/port_policy.h"
#include "engine/protocol/presence.h"
#include "engine/protocol/scram.h"
#include "tests/engine/frame_bytes.h"

namespace zelt::engine {
namespace {

using test::RawFrameHeader;

TEST(FrameParser, RoundTripsMessagesFedByteByByte) {
  Message a(MsgType::kOpenRequest);
  a.SetU64(Field::kRequestId, 42).Set(Field::kPeer, "_DEV_u@g").Set(Field::kTarget, "127.0.0.1:22");
  Message b(MsgType::kPing);
  std::string bytes = Encode(a) + Encode(b);
  FrameParser p;
  std::vector<Message> got;
  for (char c : bytes) {
    p.Feed(&c, 1);
    Message m;
    ParseStatus s;
    while ((s = p.Next(&m)) == ParseStatus::kOk) got.push_back(m);
    ASSERT_EQ(s, ParseStatus::kNeedMore);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, MsgType::kOpenRequest);
  EXPECT_EQ(got[0].U64Or(Field::kRequestId, 0), 42u);
  EXPECT_EQ(got[0].Str(Field::kTarget), "127.0.0.1:22");
  EXPECT_EQ(got[1].type, MsgType::kPing);
  EXPECT_FALSE(p.HasPartial());
}

TEST(FrameParser, HandsOverBytesAfterTheLastFrame) {
  std::string bytes = Encode(Message(MsgType::kAttach).Set(Field::kTicket, "t")) + "raw bytes";
  FrameParser p;
  p.Feed(bytes.data(), bytes.size());
  Message m;
  ASSERT_EQ(p.Next(&m), ParseStatus::kOk);
  EXPECT_EQ(p.TakeRest(), "raw bytes");
}

struct BadFrame {
  const char* name;
  std::string bytes;
  ParseStatus expected;
};

TEST(FrameParser, RefusesBadFrames) {
  const BadFrame cases[] = {
      {"length over the limit", RawFrameHeader(1, kMaxPayload + 1), ParseStatus::kTooLong},
      {"huge length", RawFrameHeader(1, 0xFFFFFFFF), ParseStatus::kTooLong},
      {"type zero", RawFrameHeader(0, 0), ParseStatus::kUnknownType},
      {"type past the last", RawFrameHeader(kMaxMsgType + 1, 0), ParseStatus::kUnknownType},
      {"unknown type before its length arrives", std::string(1, '\x7f'), ParseStatus::kUnknownType},
      {"field header cut", RawFrameHeader(1, 2) + std::string("\x01\x00", 2),
       ParseStatus::kMalformed},
      {"field longer than the payload", RawFrameHeader(1, 4) + std::string("\x01\x00\x05x", 4),
       ParseStatus::kMalformed},
      {"field id zero", RawFrameHeader(1, 3) + std::string("\x00\x00\x00", 3),
       ParseStatus::kMalformed},
      {"incomplete frame", RawFrameHeader(1, 10) + "abc", ParseStatus::kNeedMore},
  };
  for (const auto& c : cases) {
    FrameParser p;
    p.Feed(c.bytes.data(), c.bytes.size());
    Message m;
    EXPECT_EQ(p.Next(&m), c.expected) << c.name;
  }
}

TEST(Message, NumbersParseStrictly) {
  Message m;
  m.Set(Field::kErrcode, "-13").Set(Field::kRequestId, "12x").Set(Field::kMode, "7");
  EXPECT_EQ(m.I64Or(Field::kErrcode, 0), -13);
  EXPECT_EQ(m.U64Or(Field::kRequestId, 99), 99u);
  EXPECT_EQ(m.U64Or(Field::kMode, 0), 7u);
  EXPECT_EQ(m.U64Or(Field::kPeer, 5), 5u);
}

TEST(Scram, ProofVerifiesOnlyWithTheRightPasswordAndMessage) {
  std::string salt = scram::RandomBytes(16);
  auto keys = scram::DeriveKeys("pencil", salt, 4096);
  std::string auth = scram::AuthMessage("_DEV_u@g", "cnonce", "cnonce-snonce", salt, 4096);
  auto good = scram::ClientFinal("pencil", salt, 4096, auth);
  EXPECT_TRUE(scram::VerifyProof(keys, auth, good.proof));
  EXPECT_EQ(good.server_signature, scram::ServerSignature(keys, auth));
  auto bad = scram::ClientFinal("pencil2", salt, 4096, auth);
  EXPECT_FALSE(scram::VerifyProof(keys, auth, bad.proof));
  std::string other = scram::AuthMessage("_DEV_u@g", "cnonce", "cnonce-other", salt, 4096);
  EXPECT_FALSE(scram::VerifyProof(keys, other, good.proof));  // no replay on a new nonce
  // The stored keys are not the password and not what a client sends.
  EXPECT_EQ(keys.stored_key.find("pencil"), std::string::npos);
  EXPECT_NE(keys.stored_key, good.proof);
}

TEST(EngineConfig, ReadsTheWrappersLayout) {
  std::string text =
      "(AccountPass){\n\t(User){_DEV_alice@grp}\n\t(Pass){p}a}ss(}\n\t(Comment){ZELT_RDS client "
      "for windows}\n}\n(Base){\n\t(SvrAddr){10.1.2.3:2000}\n\t(Direct){0}\n\t(AllowTarget){"
      "192.168.1.5, 10.0.0.1:80}\n}\n(ClientOnly){1}\n(ForwardSpeed){1048576}\n(Proxy){(Addr){"
      "proxy:3128}(User){pu}(Pass){pp}}\n(Home){/tmp/log dir}";
  EngineConfig c;
  std::string error;
  ASSERT_TRUE(LoadEngineConfig(text, &c, &error)) << error;
  EXPECT_EQ(c.user, "_DEV_alice@grp");
  EXPECT_EQ(c.pass, "p}a}ss(");
  EXPECT_EQ(c.comment, "ZELT_RDS client for windows");
  EXPECT_EQ(c.service.host, "10.1.2.3");
  EXPECT_EQ(c.service.port, 2000);
  EXPECT_FALSE(c.direct);
  EXPECT_EQ(c.allow_targets, (std::vector<std::string>{"192.168.1.5", "10.0.0.1:80"}));
  EXPECT_TRUE(c.client_only);
  EXPECT_EQ(c.forward_speed, 1048576u);
  EXPECT_EQ(c.proxy.host, "proxy");
  EXPECT_EQ(c.proxy.port, 3128);
  EXPECT_EQ(c.proxy_user, "pu");
  EXPECT_EQ(c.proxy_pass, "pp");
  EXPECT_EQ(c.home, "/tmp/log dir");
}

TEST(EngineConfig, DefaultsWhenBaseIsBare) {
  EngineConfig c;
  std::string error;
  ASSERT_TRUE(LoadEngineConfig("(Base){}(AccountPass){(User){_DEV_u@g}(Pass){x}}", &c, &error));
  EXPECT_EQ(c.service.host, "127.0.0.1");
  EXPECT_EQ(c.service.port, kDefaultServicePort);
  EXPECT_TRUE(c.direct);
  EXPECT_FALSE(c.client_only);
  EXPECT_EQ(c.forward_speed, 0u);
  EXPECT_TRUE(c.proxy.host.empty());
}

TEST(EngineConfig, ReadsTheProxySectionTheClientLibraryWrites) {
  const struct {
    const char* section;
    const char* host;  // empty: no proxy
  } cases[] = {
      {"(Proxy){\n\t(Enable){1}\n\t(Host){proxy:3128}\n\t(User){pu}\n\t(Pass){pp}\n}", "proxy"},
      {"(Proxy){\n\t(Enable){0}\n\t(Host){proxy:3128}\n\t(User){pu}\n\t(Pass){pp}\n}", ""},
      {"(Proxy){\n\t(Enable){1}\n\t(Host){}\n\t(User){}\n\t(Pass){}\n}", ""},
  };
  for (const auto& c : cases) {
    EngineConfig config;
    std::string error;
    std::string text =
        std::string("(AccountPass){(User){_DEV_u@g}(Pass){x}}(Base){}\n") + c.section;
    ASSERT_TRUE(LoadEngineConfig(text, &config, &error)) << c.section << ": " << error;
    EXPECT_EQ(config.proxy.host, c.host) << c.section;
    if (*c.host) {
      EXPECT_EQ(config.proxy.port, 3128);
      EXPECT_EQ(config.proxy_user, "pu");
      EXPECT_EQ(config.proxy_pass, "pp");
    }
  }
}

TEST(EngineConfig, RefusesMalformedTexts) {
  const char* account = "(AccountPass){(User){_DEV_u@g}(Pass){x}}";
  const std::string cases[] = {
      "",
      "garbage",
      std::string(account),                                 // no (Base)
      "(Base){(SvrAddr){h:1}}",                             // no account
      std::string(account) + "(Base){(SvrAddr){h:99999}}",  // port out of range
      std::string(account) + "(Base){(SvrAddr){h:x}}",
      std::string(account) + "(Base){(Direct){2}}",
      std::string(account) + "(Base){",
      std::string(account) + "(Base){}}",
      std::string(account) + "(Base){}(ClientOnly){yes}",
      std::string(account) + "(Base){}(ForwardSpeed){-1}",
      std::string(account) + "(Base){}(Proxy){(Addr){nohostport}}",
      std::string(account) + "(Base){}(Bad Name){1}",
      std::string(account) + "(Base){(AllowPort){3389,x}}",
      std::string(account) + "(Base){(AllowPort){0}}",
      std::string(account) + "(Base){(AllowPort){70000}}",
  };
  for (const auto& text : cases) {
    EngineConfig c;
    std::string error;
    EXPECT_FALSE(LoadEngineConfig(text, &c, &error)) << text;
  }
}

TEST(EngineConfig, AllowedPortsAreAbsentUnlessListed) {
  const struct {
    const char* base;
    bool restrict_ports;
    std::vector<uint16_t> ports;
  } cases[] = {
      {"(Base){}", false, {}},
      {"(Base){(AllowPort){3389,22, 1433\t3306}}", true, {3389, 22, 1433, 3306}},
      {"(Base){(AllowPort){}}", true, {}},  // listed as empty: no inbound port at all
  };
  for (const auto& c : cases) {
    EngineConfig config;
    std::string error;
    ASSERT_TRUE(
        LoadEngineConfig(std::string("(AccountPass){(User){_DEV_u@g}}") + c.base, &config, &error))
        << c.base << ": " << error;
    EXPECT_EQ(config.restrict_ports, c.restrict_ports) << c.base;
    EXPECT_EQ(config.allow_ports, c.ports) << c.base;
  }
}

TEST(PresenceList, RoundTripsAndRefusesDamagedRecords) {
  std::vector<PresenceChange> changes = {
      {true, 1, "_DEV_a@g"}, {false, 0, "_DEV_b@g"}, {true, 0xFFFFFFFF, std::string(127, 'x')}};
  std::string packed;
  for (const auto& c : changes) ASSERT_TRUE(AppendPresenceChange(&packed, c));
  EXPECT_FALSE(AppendPresenceChange(&packed, {true, 1, ""}));
  EXPECT_FALSE(AppendPresenceChange(&packed, {true, 1, std::string(128, 'x')}));
  std::vector<PresenceChange> back;
  ASSERT_TRUE(ParsePresenceList(packed, &back));
  EXPECT_EQ(back, changes);
  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"cut head", std::string("\x01\x00\x00", 3)},
      {"cut id", std::string("\x01\x00\x00\x00\x01\x05"
                             "abc",
                             9)},
      {"flag 2", std::string("\x02\x00\x00\x00\x01\x01x", 7)},
      {"empty id", std::string("\x01\x00\x00\x00\x01\x00", 6)},
      {"id too long", std::string("\x01\x00\x00\x00\x01\x80", 6) + std::string(128, 'x')},
  };
  for (const auto& c : bad) {
    std::vector<PresenceChange> out;
    EXPECT_FALSE(ParsePresenceList(c.bytes, &out)) << c.name;
  }
}

TEST(LogText, EscapesWhatCouldForgeOrHideALine) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"_DEV_bob@team", "_DEV_bob@team"},
      {"a\nlogin _DEV_x@g", "a\\x0alogin _DEV_x@g"},
      {"\r\x1b[2J\x7f", "\\x0d\\x1b[2J\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"\xe5\xbc\xa0\xe4\xb8\x89", "\xe5\xbc\xa0\xe4\xb8\x89"},  // a Chinese name stays
      {"\xe2\x80\xa8x", "\\xe2\\x80\\xa8x"},                     // U+2028 breaks lines
      {"\xe2\x80\xaex", "\\xe2\\x80\\xaex"},                     // right-to-left override
      {"\xc2\x85", "\\xc2\\x85"},                                // NEL
      {"\xff\xc3", "\\xff\\xc3"},                                // not UTF-8
      {std::string(70, 'a'),
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...(70 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogText(c.in), c.out) << c.in;
}

TEST(Scram, UnknownAccountsGetStableKeysOfTheRightShape) {
  std::string secret = scram::RandomBytes(32);
  auto a = scram::FakeKeys(secret, "_DEV_nobody@g");
  EXPECT_EQ(a.salt, scram::FakeKeys(secret, "_DEV_nobody@g").salt);
  EXPECT_NE(a.salt, scram::FakeKeys(secret, "_DEV_other@g").salt);
  EXPECT_NE(a.salt, scram::FakeKeys(scram::RandomBytes(32), "_DEV_nobody@g").salt);
  EXPECT_EQ(a.salt.size(), scram::kSaltSize);
  EXPECT_EQ(a.iterations, scram::kDefaultIterations);
  std::string auth = scram::AuthMessage("_DEV_nobody@g", "c", "cs", a.salt, a.iterations);
  EXPECT_FALSE(
      scram::VerifyProof(a, auth, scram::ClientFinal("guess", a.salt, a.iterations, auth).proof));
}

TEST(PeerId, SplitsUserAndGroup) {
  std::string user, group;
  EXPECT_TRUE(SplitPeerId("_DEV_bob@team", &user, &group));
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(group, "team");
  EXPECT_TRUE(SplitPeerId("_DEV_a@b@c", &user, &group));
  EXPECT_EQ(user, "a@b");
  EXPECT_EQ(group, "c");
  for (const char* bad : {"bob@team", "_DEV_@team", "_DEV_bob@", "_DEV_bob"}) {
    EXPECT_FALSE(SplitPeerId(bad, &user, &group)) << bad;
  }
}

// [[],[],...,1]: many members, shallow.
std::string WideArray(int members) {
  std::string s = "[";
  for (int i = 0; i < members; ++i) s += "[],";
  return s + "1]";
}

TEST(EventText, LimitsRefuseDeepLongAndUnclosedDocuments) {
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {"flat", "{\"errcode\":0}", true},
      {"at_the_depth", std::string(8, '[') + std::string(8, ']'), true},
      {"one_deeper", std::string(9, '[') + std::string(9, ']'), false},
      {"nested_1001", std::string(1001, '[') + std::string(1001, ']'), false},
      {"open_1001_never_closed", std::string(1001, '{'), false},
      {"brackets_in_strings", "{\"a\":\"[[[[[[[[[[[[\\\"]]]\"}", true},
      {"too_long", "{\"a\":\"" + std::string(kMaxEventText, 'x') + "\"}", false},
      {"wide", WideArray(2000), true},
      {"unclosed_string", "{\"a\":\"b}", false},
      {"crossed", "{[}]", false},
      {"stray_close", "{}}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonWithinLimits(c.text), c.within) << c.name;
}

TEST(EventText, QuotesWhatTheNetworkSentIntoOneFlatDocument) {
  EXPECT_EQ(JsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
  EXPECT_EQ(JsonQuote("\xe4\xb8\xad"), "\"\xe4\xb8\xad\"");           // UTF-8 stays
  EXPECT_EQ(JsonQuote("\xff\xc0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // invalid bytes do not
  EXPECT_EQ(LoginEventText(20), "{\"errcode\":20}");
  std::string hostile = "x\"}],{[\\" + std::string(100, '[');
  std::string text = TokenEventText(hostile, 1700000000, "user");
  EXPECT_TRUE(JsonWithinLimits(text, kMaxEventText, 1)) << text;
  EXPECT_EQ(TokenEventText(std::string(4097, 'a'), 1, "user"), "");
  EXPECT_EQ(TokenEventText("", 1, "user"), "");
}

TEST(PortPolicy, MatchesPortsToPeersAndRoles) {
  std::string error;
  auto policy = PortPolicy::Parse(
      "3389 peer:_DEV_alice@team\r\n3389 peer:_DEV_b o b@team\n\n22 role:server\n80 *", &error);
  ASSERT_TRUE(policy) << error;
  struct Case {
    uint16_t port;
    const char* peer;
    const char* role;
    bool allowed;
  };
  const Case cases[] = {
      {3389, "_DEV_alice@team", "user", true},    {3389, "_DEV_b o b@team", "", true},
      {3389, "_DEV_carol@team", "server", false}, {22, "_DEV_alice@team", "user", false},
      {22, "_DEV_carol@team", "server", true},    {22, "role:server", "", false},
      {80, "_DEV_anyone@team", "", true},         {443, "_DEV_alice@team", "server", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy->Allows(c.port, c.peer, c.role), c.allowed) << c.port << " " << c.peer;
  }
  auto none = PortPolicy::Parse("", &error);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Allows(3389, "_DEV_alice@team", "server"));
}

TEST(PortPolicy, RefusesMalformedTextNamingTheLine) {
  struct Case {
    std::string text;
    const char* says;
  };
  const Case cases[] = {
      {"22", "line 1: no PORT WHO"},
      {"3389 *\n0 *", "line 2: port out of range"},
      {"65536 *", "port out of range"},
      {"22a *", "not a number"},
      {"22 everyone", "WHO is not"},
      {"22 peer:", "WHO is not"},
      {"22 role:admin", "WHO is not"},
      {"22 peer:_DEV_a\x01@g", "control character"},
      {" 22 *", "no PORT WHO"},
      {std::string(PortPolicy::kMaxText + 1, '\n'), "longer than"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(PortPolicy::Parse(c.text, &error)) << c.text.substr(0, 40);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::string many;
  for (size_t i = 0; i <= PortPolicy::kMaxRules; ++i) many += "22 *\n";
  std::string error;
  EXPECT_FALSE(PortPolicy::Parse(many, &error));
  EXPECT_NE(error.find("too many rules"), std::string::npos) << error;
}

}  // namespace
}  // namespace zelt::engine
