// Waiting for the registry, and the quick actions.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/shell/TRVRegistryDispatcher.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {
namespace {

using namespace platform::ui;

class DispatcherTest : public testing::VazudaAppTest {
 public:
  void postStatus(std::int64_t status) {
    NSNotificationCenter::defaultCenter().postNotificationName(ZRPairedDeviceRegistryStatusDidChange, nullptr,
                                                               {{ZRPairedDeviceRegistryStatusKey, platform::Value(status)}});
  }
  std::vector<bool> calls_;
  TRVRegistryDispatcher::Block record() {
    return [this](bool timedOut) { calls_.push_back(timedOut); };
  }
};

TEST_F(DispatcherTest, AReadyRegistryRunsTheBlockOnTheNextTurnWithNo) {
  launch();
  ASSERT_EQ(app_->registry()->status(), ZRRegistryStatusReady);
  auto dispatcher = TRVRegistryDispatcher::initWithBecameReadyCompletion(record(), 25, app_->registry());
  EXPECT_TRUE(calls_.empty());
  driver_->runUntilIdle();
  driver_->advance(30);
  EXPECT_EQ(calls_, std::vector<bool>{false});
}

TEST_F(DispatcherTest, TheBlockRunsOnceWhateverComesFirst) {
  launch();
  // Without an answer the registry is not ready, so the dispatcher waits for its status.
  registry().setReachable(false);
  app_->registry()->refresh();
  ASSERT_NE(app_->registry()->status(), ZRRegistryStatusReady);
  struct Case {
    const char* name;
    std::function<void()> after;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"ready in time", [this] { postStatus(ZRRegistryStatusReady); }, {false}},
      {"time-out, then ready", [this] { driver_->advance(25); postStatus(ZRRegistryStatusReady); }, {true}},
      {"another status", [this] { postStatus(ZRRegistryStatusUnpairing); }, {true}},
  };
  for (const auto& c : cases) {
    calls_.clear();
    auto dispatcher = TRVRegistryDispatcher::initWithBecameReadyCompletion(record(), 25, app_->registry());
    driver_->runUntilIdle();
    EXPECT_TRUE(calls_.empty()) << c.name;
    c.after();
    driver_->advance(30);
    EXPECT_EQ(calls_, c.expected) << c.name;
  }
}

TEST_F(DispatcherTest, InvalidatedBeforeTheTimeOutNeverRuns) {
  launch();
  registry().setReachable(false);
  app_->registry()->refresh();
  auto dispatcher = TRVRegistryDispatcher::initWithBecameReadyCompletion(record(), 25, app_->registry());
  dispatcher->invalidate();
  driver_->advance(30);
  postStatus(ZRRegistryStatusReady);
  driver_->runUntilIdle();
  EXPECT_TRUE(calls_.empty());
}

TEST_F(DispatcherTest, QuickActionsByInstallKind) {
  launch();
  auto types = [this] {
    std::vector<std::string> out;
    for (auto& item : TRVShortcutController::sharedController().shortcutItems(app_->registry())) out.push_back(item.type);
    return out;
  };
  EXPECT_EQ(types(), std::vector<std::string>{kPairWatchShortcut});
  EXPECT_FALSE(TRVShortcutController::sharedController().issueActionForShortcut({kEnableStandaloneShortcut, "", {}, {}, {}}, TRVAppServices{}));
  setInternal(true);
  EXPECT_EQ(types(), (std::vector<std::string>{kPairWatchShortcut, kEnableStandaloneShortcut}));
  // The standalone actions change the switch but answer NO.
  EXPECT_FALSE(TRVShortcutController::sharedController().issueActionForShortcut({kEnableStandaloneShortcut, "", {}, {}, {}}, TRVAppServices{}));
  EXPECT_EQ(types(), (std::vector<std::string>{kPairWatchShortcut, kDisableStandaloneShortcut}));
  // The pairing action opens the flow.
  bool answered = false;
  app_->deliverShortcutItem({kPairWatchShortcut, "", {}, {}, {}}, [&](bool handled) { answered = handled; });
  driver_->finishTransitions();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(app_->isInSetupFlow());
}

// The ping action follows the active watch's capability on internal installs; the pairing
// action follows whether one more watch may join the paired one.
TEST_F(DispatcherTest, QuickActionsFollowTheActiveWatchsCapabilities) {
  namespace reg = platform::registry;
  const platform::Uuid watch = platform::Uuid::random();
  launchWithActiveWatch(watch, "Kestrel");
  ASSERT_FALSE(HasFatalFailure());
  auto types = [this] {
    std::vector<std::string> out;
    for (auto& item : TRVShortcutController::sharedController().shortcutItems(app_->registry())) out.push_back(item.type);
    return out;
  };
  auto setCapabilities = [&](std::vector<const char*> capabilities) {
    platform::Array list;
    for (const char* c : capabilities) list.push_back(platform::Value(c));
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(platform::Value(std::move(list)));
    update(watch, std::move(properties));
  };
  struct Case {
    const char* name;
    bool internal;
    std::vector<const char*> capabilities;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a watch that takes no company", false, {}, {}},
      {"a watch that takes company", false, {kTRVFlitoverPairingCapability}, {kPairWatchShortcut}},
      {"ping, customer install", false, {kTRVInternalPingCapability, kTRVFlitoverPairingCapability}, {kPairWatchShortcut}},
      {"ping, internal install", true, {kTRVInternalPingCapability, kTRVFlitoverPairingCapability},
       {kInternalPingShortcut, kPairWatchShortcut, kEnableStandaloneShortcut}},
      {"no ping, internal install", true, {kTRVFlitoverPairingCapability}, {kPairWatchShortcut, kEnableStandaloneShortcut}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setInternal(c.internal);
    setCapabilities(c.capabilities);
    EXPECT_EQ(types(), c.expected);
  }
  EXPECT_TRUE(TRVShortcutController::sharedController().issueActionForShortcut({kInternalPingShortcut, "", {}, {}, {}}, TRVAppServices{}));
  setInternal(false);
  EXPECT_FALSE(TRVShortcutController::sharedController().issueActionForShortcut({kInternalPingShortcut, "", {}, {}, {}}, TRVAppServices{}));
}

}  // namespace
}  // namespace vazuda
