// The router without a network: exact paths, a prefix route with its value, the methods each
// kind of route takes, and paths that only look alike.

#include "services/cloudd/router.h"

#include "gtest/gtest.h"

namespace zelt::cloudd {
namespace {

TEST(Router, MethodAndPathNameOneRoute) {
  Router r;
  r.Add("/a/list", false, 1);
  r.Add("/a/save", true, 2);
  r.AddPrefix("/a/list/", false, 3);
  struct Case {
    const char* method;
    const char* path;
    int id;
  } const cases[] = {
      {"GET", "/a/list", 1},   {"HEAD", "/a/list", 1},   {"POST", "/a/list", -1},
      {"POST", "/a/save", 2},  {"GET", "/a/save", -1},   {"PUT", "/a/save", -1},
      {"GET", "/a/list/g", 3}, {"GET", "/a/list/", 3},   {"POST", "/a/list/g", -1},
      {"GET", "/a/lists", -1}, {"GET", "/a/save/x", -1}, {"GET", "/A/list", -1},
      {"get", "/a/list", -1},  {"GET", "", -1},          {"DELETE", "/a/list/g", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(r.Find(c.method, c.path), c.id);
  }
}

}  // namespace
}  // namespace zelt::cloudd
