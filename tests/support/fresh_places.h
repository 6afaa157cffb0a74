// Test fixture: every case gets its own application-data and registry folders, and the
// environment variables a case may change are put back afterwards, so cases stay independent
// whether ctest runs them one per process or an executable runs them all.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace zelt::test {

class FreshPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZELT_APPDATA", "ZELT_REGISTRY", "ZELT_REGISTRY_HKLM_READONLY", "TZ",
                             "ZELT_ANSI_CODEPAGE"}) {
      const char* v = getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    appdata_ = MakeTempDir("appdata");
    SetEnv("ZELT_APPDATA", appdata_.c_str());
    SetEnv("ZELT_REGISTRY", MakeTempDir("registry").c_str());
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) SetEnv(name, value ? value->c_str() : nullptr);
    tzset();
  }

  std::string appdata_;  // this case's application-data folder

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zelt::test
