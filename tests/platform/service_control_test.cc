// The recorded service manager: services described in the hive, started detached, their state
// seen from /proc, dependencies, and the Windows error codes of each refusal.
#include "platform/service_control.h"

#include <gtest/gtest.h>

#include "tests/server/host_fixture.h"

namespace zelt::test {
namespace {

using namespace zelt::platform;

class RecordedServices : public HostTest {
 protected:
  DWORD State(const std::wstring& name) {
    ServiceStatus status;
    return sc_->Query(name, &status) == 0 ? status.current_state : 0;
  }
  bool WaitState(const std::wstring& name, DWORD state) {
    return WaitUntil([&] { return State(name) == state; }, std::chrono::seconds(20));
  }
  std::unique_ptr<ServiceControl> sc_ = MakeRecordedServiceControl();
};

TEST_F(RecordedServices, RunsThroughStartAndStop) {
  ASSERT_TRUE(DescribeService(L"Sleeper", L"sleep 60"));
  ServiceStatus status;
  EXPECT_EQ(sc_->Query(L"Missing", &status), kErrorServiceDoesNotExist);
  EXPECT_EQ(State(L"Sleeper"), SERVICE_STOPPED);
  EXPECT_EQ(sc_->Stop(L"Sleeper", &status), kErrorServiceNotActive);

  ASSERT_EQ(sc_->Start(L"Sleeper"), 0u);
  ASSERT_EQ(sc_->Query(L"Sleeper", &status), 0u);
  EXPECT_EQ(status.current_state, SERVICE_START_PENDING);
  EXPECT_GT(status.wait_hint_ms, 0u);
  EXPECT_EQ(sc_->Start(L"Sleeper"), kErrorServiceAlreadyRunning);
  EXPECT_EQ(sc_->Stop(L"sleeper", &status), kErrorServiceCannotAcceptCtrl);  // still starting
  ASSERT_TRUE(WaitState(L"Sleeper", SERVICE_RUNNING));
  EXPECT_EQ(sc_->Start(L"Sleeper"), kErrorServiceAlreadyRunning);

  ASSERT_EQ(sc_->Stop(L"SLEEPER", &status), 0u);  // names compare without case
  EXPECT_TRUE(status.current_state == SERVICE_STOP_PENDING ||
              status.current_state == SERVICE_STOPPED);
  ASSERT_TRUE(WaitState(L"Sleeper", SERVICE_STOPPED));
  // Stopped services start again.
  EXPECT_EQ(sc_->Start(L"Sleeper"), 0u);
}

TEST_F(RecordedServices, ServiceThatEndsAtOnceReadsAsStopped) {
  ASSERT_TRUE(DescribeService(L"Quitter", L"sh -c \"exit 3\""));
  EXPECT_EQ(sc_->Start(L"Quitter"), 0u);  // the start itself worked, as on Windows
  EXPECT_TRUE(WaitState(L"Quitter", SERVICE_STOPPED));
}

TEST_F(RecordedServices, RefusesWhatCannotStart) {
  ASSERT_TRUE(DescribeService(L"NoProgram", L"/nonexistent/zelt-service"));
  ASSERT_TRUE(DescribeService(L"Disabled", L"sleep 60"));
  ASSERT_TRUE(Hive::SetDword(std::wstring(kServicesKey) + L"\\Disabled", L"Start", 4));
  ASSERT_TRUE(Hive::CreateKey(std::wstring(kServicesKey) + L"\\NoImage"));
  ASSERT_TRUE(DescribeService(L"Loop1", L"sleep 60", {L"Loop2"}));
  ASSERT_TRUE(DescribeService(L"Loop2", L"sleep 60", {L"Loop1"}));
  ASSERT_TRUE(DescribeService(L"NeedsMissing", L"sleep 60", {L"NoProgram"}));
  const struct {
    const wchar_t* name;
    DWORD error;
  } cases[] = {
      {L"NoProgram", kErrorFileNotFound},
      {L"Disabled", kErrorServiceDisabled},
      {L"NoImage", kErrorFileNotFound},
      {L"Loop1", kErrorCircularDependency},
      {L"NeedsMissing", kErrorServiceDependencyFail},
      {L"Nope", kErrorServiceDoesNotExist},
      {L"..\\Control", kErrorServiceDoesNotExist},
  };
  for (const auto& c : cases) EXPECT_EQ(sc_->Start(c.name), c.error) << c.name;
  EXPECT_EQ(State(L"Loop1"), SERVICE_STOPPED);
  EXPECT_EQ(State(L"Loop2"), SERVICE_STOPPED);
}

TEST_F(RecordedServices, ExpandsEnvironmentInExpandableCommands) {
  SetEnv("ZELT_TEST_SLEEP_SECONDS", "60");
  const std::wstring key = std::wstring(kServicesKey) + L"\\Expanded";
  ASSERT_TRUE(Hive::SetText(key, L"ImagePath", L"sleep %ZELT_TEST_SLEEP_SECONDS%", REG_EXPAND_SZ));
  ASSERT_EQ(sc_->Start(L"Expanded"), 0u);
  EXPECT_TRUE(WaitState(L"Expanded", SERVICE_RUNNING));
}

TEST_F(RecordedServices, DependenciesStartFirstAndDependentsStopFirst) {
  ASSERT_TRUE(DescribeService(L"Base", L"sleep 60"));
  ASSERT_TRUE(DescribeService(L"Middle", L"sleep 60", {L"Base"}));
  ASSERT_TRUE(DescribeService(L"Top", L"sleep 60", {L"middle"}));
  ASSERT_TRUE(DescribeService(L"Idle", L"sleep 60", {L"Base"}));
  ASSERT_EQ(sc_->Start(L"Top"), 0u);
  EXPECT_EQ(State(L"Base"), SERVICE_RUNNING);  // waited for before Middle started
  EXPECT_EQ(State(L"Middle"), SERVICE_RUNNING);
  ASSERT_TRUE(WaitState(L"Top", SERVICE_RUNNING));

  std::vector<std::wstring> dependents;
  ASSERT_EQ(sc_->EnumActiveDependents(L"Base", &dependents), 0u);
  EXPECT_EQ(dependents, (std::vector<std::wstring>{L"Top", L"Middle"}));  // Idle is stopped
  ServiceStatus status;
  EXPECT_EQ(sc_->Stop(L"Base", &status), kErrorDependentServicesRunning);
  EXPECT_EQ(sc_->EnumActiveDependents(L"Nope", &dependents), kErrorServiceDoesNotExist);
}

TEST_F(RecordedServices, StateIsSharedWithOtherProcesses) {
  ASSERT_TRUE(DescribeService(L"Shared", L"sleep 60"));
  ASSERT_EQ(sc_->Start(L"Shared"), 0u);
  ASSERT_TRUE(WaitState(L"Shared", SERVICE_RUNNING));
  // Another object sees it, and a killed service is seen as stopped without being told.
  auto other = MakeRecordedServiceControl();
  ServiceStatus status;
  ASSERT_EQ(other->Query(L"Shared", &status), 0u);
  EXPECT_EQ(status.current_state, SERVICE_RUNNING);
  KillRecordedServices();
  EXPECT_TRUE(WaitState(L"Shared", SERVICE_STOPPED));
}

TEST_F(RecordedServices, ReadOnlyHiveRefusesChanges) {
  ASSERT_TRUE(DescribeService(L"Guarded", L"sleep 60"));
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  EXPECT_EQ(sc_->Start(L"Guarded"), kErrorAccessDenied);
  EXPECT_EQ(State(L"Guarded"), SERVICE_STOPPED);
}

TEST(ServiceStates, FollowSystemdAnswers) {
  EXPECT_EQ(StateFromSystemdActive("active"), SERVICE_RUNNING);
  EXPECT_EQ(StateFromSystemdActive("activating"), SERVICE_START_PENDING);
  EXPECT_EQ(StateFromSystemdActive("deactivating"), SERVICE_STOP_PENDING);
  EXPECT_EQ(StateFromSystemdActive("failed"), SERVICE_STOPPED);
  EXPECT_EQ(StateFromSystemdActive("unknown"), 0u);
}

}  // namespace
}  // namespace zelt::test
