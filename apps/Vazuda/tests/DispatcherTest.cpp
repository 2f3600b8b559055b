// Waiting for the registry, and the quick actions.
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVRegistryDispatcher.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"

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
  ASSERT_EQ(ZRAppRegistry::sharedInstance()->status(), ZRRegistryStatusReady);
  auto dispatcher = TRVRegistryDispatcher::initWithBecameReadyCompletion(record(), 25);
  EXPECT_TRUE(calls_.empty());
  driver_->runUntilIdle();
  driver_->advance(30);
  EXPECT_EQ(calls_, std::vector<bool>{false});
}

TEST_F(DispatcherTest, TheBlockRunsOnceWhateverComesFirst) {
  launch();
  // Without an answer the registry is not ready, so the dispatcher waits for its status.
  registry().setReachable(false);
  ZRAppRegistry::resetSharedInstance();
  ASSERT_NE(ZRAppRegistry::sharedInstance()->status(), ZRRegistryStatusReady);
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
    auto dispatcher = TRVRegistryDispatcher::initWithBecameReadyCompletion(record(), 25);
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
  ZRAppRegistry::resetSharedInstance();
  auto dispatcher = TRVRegistryDispatcher::initWithBecameReadyCompletion(record(), 25);
  dispatcher->invalidate();
  driver_->advance(30);
  postStatus(ZRRegistryStatusReady);
  driver_->runUntilIdle();
  EXPECT_TRUE(calls_.empty());
}

TEST_F(DispatcherTest, QuickActionsByInstallKind) {
  launch();
  auto types = [] {
    std::vector<std::string> out;
    for (auto& item : TRVShortcutController::sharedController().shortcutItems()) out.push_back(item.type);
    return out;
  };
  EXPECT_EQ(types(), std::vector<std::string>{kPairWatchShortcut});
  EXPECT_FALSE(TRVShortcutController::sharedController().issueActionForShortcut({kEnableStandaloneShortcut, "", {}, {}, {}}));
  setInternal(true);
  EXPECT_EQ(types(), (std::vector<std::string>{kPairWatchShortcut, kEnableStandaloneShortcut}));
  // The standalone actions change the switch but answer NO.
  EXPECT_FALSE(TRVShortcutController::sharedController().issueActionForShortcut({kEnableStandaloneShortcut, "", {}, {}, {}}));
  EXPECT_EQ(types(), (std::vector<std::string>{kPairWatchShortcut, kDisableStandaloneShortcut}));
  // The pairing action opens the flow.
  bool answered = false;
  app_->deliverShortcutItem({kPairWatchShortcut, "", {}, {}, {}}, [&](bool handled) { answered = handled; });
  driver_->finishTransitions();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(app_->isInSetupFlow());
}

}  // namespace
}  // namespace vazuda
