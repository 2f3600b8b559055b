// A recovery run: its order, its limits, its time-outs, what it keeps when a step fails
// and how it picks up after a restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/registry/recovery/ZRRecoveryStepTasks.h"
#include "daemons/registry/recovery/tests/RecoveryTestFakes.h"

namespace quellind::testing::recovery_run {
namespace {

namespace steps = ZRRecoverySteps;
using platform::Value;
using platform::dispatch::testing::ManualClock;

class RecordingDelegate final : public ZRRecoveryManagerDelegate {
 public:
  explicit RecordingDelegate(CallLog& log) : log_(log) {}
  void recoveryManagerActiveStateDidChange(ZRActiveRecoveryManager&, bool active) override {
    events.push_back(active ? "active" : "inactive");
  }
  void recoveryManagerDidBeginRecovery(ZRActiveRecoveryManager& manager) override {
    events.push_back("begin");
    callsAtBegin = log_.names().size();
    if (onBegin) onBegin(manager);
  }
  void recoveryManagerDidEndRecovery(ZRActiveRecoveryManager& manager) override {
    events.push_back("end");
    stepsLeftAtEnd = manager.containsSteps();
  }
  void recoveryManagerPairedWatchDidNotReset(ZRActiveRecoveryManager&) override { events.push_back("did not reset"); }

  std::vector<std::string> events;
  std::size_t callsAtBegin = 0;
  std::optional<bool> stepsLeftAtEnd;
  std::function<void(ZRActiveRecoveryManager&)> onBegin;

 private:
  CallLog& log_;
};

// Every current kind, as a pairing leaves them, oldest first.
std::vector<std::shared_ptr<ZRRecoveryStep>> everyKind() {
  return {steps::obliterate("/state"),
          steps::unpairBluetooth(kBluetoothID),
          steps::rvxUnpair(kBluetoothID),
          steps::rvxUnpairStartQS(kBluetoothID),
          steps::rvxFinalizeQS(kBluetoothID),
          steps::remoteUnpair(std::string("Orlem wrist"), kBluetoothID),
          steps::deletePairingStore(kPairingID),
          steps::deleteAccounts(),
          steps::backup(kPairingID),
          steps::disableDaemons(),
          steps::nimbraDeletePaymentCards(),
          std::make_shared<ZRRecoveryStep>(steps::kTriggerHealthSync, platform::Dictionary{}),
          steps::resetNVRAM(),
          steps::marnisReset()};
}

class RecoveryRunTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "recoveryManager.plist"; }
  std::shared_ptr<ZRRecoveryManager> makeManager(const std::vector<std::shared_ptr<ZRRecoveryStep>>& pending) {
    auto manager = ZRRecoveryManager::getManagerWithStatePath(file(), fakes_.services());
    manager->setDeviceID(kPairingID);
    for (const auto& step : pending) manager->addRecoveryStep(step);
    manager->setDelegate(delegate_, delegateQueue_);
    return manager;
  }
  std::shared_ptr<ZRRecoveryManager> reload() {
    auto manager = ZRRecoveryManager::getManagerWithStatePath(file(), fakes_.services());
    manager->setDelegate(delegate_, delegateQueue_);
    return manager;
  }
  // Answers every service call at once, and has the wrist device answer the unpair.
  void everythingAnswers() {
    for (const char* name : {"rvx.unpairStart", "rvx.classifiers", "rvx.delete", "rvx.stop", "rvx.unpair", "root.disable",
                             "root.delete", "bt.unpair", "backup", "health", "payment"}) {
      fakes_.log.answer(name);
    }
    fakes_.link->autoRespond = true;
  }
  std::size_t indexOf(const std::string& name, std::size_t nth = 0) const {
    auto names = fakes_.log.names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name && nth-- == 0) return i;
    }
    ADD_FAILURE() << name << " was not called";
    return names.size();
  }

  ManualClock clock_;
  TempDirectory dir_;
  FakeServices fakes_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>(fakes_.log);
  std::shared_ptr<platform::dispatch::Queue> delegateQueue_ = platform::dispatch::Queue::serial("test.registry");
};

TEST_F(RecoveryRunTest, FirstWaveIsTheFiveKindsThatWaitForNothing) {
  auto manager = makeManager(everyKind());
  manager->recover();
  clock_.runUntilIdle();

  // Unpair start, backup and payment cards are at work; the two resets finished in start.
  auto names = fakes_.log.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"backup", "payment", "rvx.unpairStart"}));
  EXPECT_EQ(classNames(*manager).size(), 12u);
  EXPECT_EQ(delegate_->callsAtBegin, 0u) << "no step may start before the owner heard of the beginning";

  // The account deletion and the health sync follow the unpair start, nothing else yet.
  ASSERT_TRUE(fakes_.log.complete("rvx.unpairStart"));
  clock_.runUntilIdle();
  EXPECT_EQ(fakes_.log.count("health"), 1u);
  EXPECT_TRUE(fakes_.link->sent.empty()) << "the remote unpair waits for the health sync";
  EXPECT_EQ(fakes_.log.count("root.disable"), 0u) << "disabling the daemons waits for backup, health and payment";
}

TEST_F(RecoveryRunTest, StepsRunInDependencyOrderAndACleanRunEmptiesTheFile) {
  everythingAnswers();
  delegate_->onBegin = [](ZRActiveRecoveryManager& manager) {
    // What the owner sets here reaches the wrist device.
    manager.stepOfClass(steps::kRemoteUnpair)->setOption(ZRRecoveryStepKinds::kPairingErrorCodeOption,
                                                         Value(std::int64_t{12}));
  };
  auto manager = makeManager(everyKind());
  manager->recover();
  clock_.runUntilIdle();

  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"active", "begin", "end"}));
  EXPECT_EQ(delegate_->stepsLeftAtEnd, false);
  EXPECT_FALSE(manager->containsSteps());
  EXPECT_FALSE(platform::files::fileExists(file()));
  EXPECT_FALSE(manager->lastRunLeftSteps());

  ASSERT_EQ(fakes_.link->sent.size(), 1u);
  EXPECT_EQ(fakes_.link->sent[0].record,
            ZRRemoteUnpairStepTask::requestRecord(*[] {
              auto step = steps::remoteUnpair(std::string("Orlem wrist"), kBluetoothID);
              step->setOption(ZRRecoveryStepKinds::kPairingErrorCodeOption, Value(std::int64_t{12}));
              return step;
            }())
                .data());
  // The remote unpair's own unpair-start notice is the second one.
  EXPECT_LT(indexOf("health"), indexOf("rvx.unpairStart", 1));
  EXPECT_LT(indexOf("rvx.unpairStart", 1), indexOf("rvx.delete")) << "messaging unpair after the remote unpair";
  EXPECT_LT(indexOf("root.disable"), indexOf("root.delete"));
  EXPECT_LT(indexOf("rvx.unpair"), indexOf("bt.unpair")) << "the bond goes after the messaging unpair ended";
  EXPECT_LT(indexOf("rvx.unpair"), indexOf("rvx.stop", 1)) << "finalize after the messaging unpair";
  EXPECT_EQ(fakes_.log.count("rvx.unpair"), 2u);

  manager->recover();  // a manager runs once
  clock_.runUntilIdle();
  EXPECT_EQ(delegate_->events.size(), 3u);
}

TEST_F(RecoveryRunTest, AtMostFiveStepsRunAtOnce) {
  // Seven steps that wait for nothing, none of which answers.
  std::vector<std::shared_ptr<ZRRecoveryStep>> pending;
  for (const auto& id : {kBluetoothID, kOtherBluetoothID, kPairingID}) pending.push_back(steps::rvxUnpairStartQS(id));
  for (const auto& id : {kBluetoothID, kOtherBluetoothID}) pending.push_back(steps::rvxFinalizeQS(id));
  pending.push_back(steps::backup(kPairingID));
  pending.push_back(steps::nimbraDeletePaymentCards());
  auto manager = makeManager(pending);
  manager->recover();
  clock_.runUntilIdle();
  EXPECT_EQ(fakes_.log.names().size(), 5u);
  ASSERT_TRUE(fakes_.log.complete("backup"));
  clock_.runUntilIdle();
  EXPECT_EQ(fakes_.log.names().size(), 6u);
}

TEST_F(RecoveryRunTest, FailedStepIsKeptWithWhatWaitsForItAndTheRunIsNotClean) {
  everythingAnswers();
  fakes_.link->refuseSends = true;  // the wrist device's link refuses the unpair
  auto manager = makeManager(everyKind());
  manager->recover();
  clock_.runUntilIdle();

  const std::vector<std::string> kept = {steps::kObliterate, steps::kUnpairBluetooth, steps::kRVXUnpair,
                                         steps::kRVXFinalizeQS, steps::kRemoteUnpair};
  EXPECT_EQ(classNames(*manager), kept);
  EXPECT_EQ(delegate_->stepsLeftAtEnd, true);
  EXPECT_TRUE(manager->lastRunLeftSteps());
  EXPECT_EQ(fakes_.log.count("bt.unpair"), 0u) << "the bond stays while the wrist device still thinks it is paired";
  EXPECT_EQ(fakes_.log.count("rvx.delete"), 0u);
  EXPECT_EQ(fakes_.log.count("root.delete"), 1u) << "what does not wait for the failed step still runs";
  EXPECT_EQ(fakes_.alerts, 1);

  auto reloaded = reload();
  EXPECT_EQ(classNames(*reloaded), kept);
  EXPECT_TRUE(reloaded->isRecoveryRequested());
}

TEST_F(RecoveryRunTest, ErrorsOfTheUndoCallsKeepTheirStep) {
  struct Case {
    const char* failing;
    std::shared_ptr<ZRRecoveryStep> step;
  };
  const std::vector<Case> cases = {
      {"root.delete", steps::deletePairingStore(kPairingID)},
      {"root.disable", steps::disableDaemons()},
      {"bt.unpair", steps::unpairBluetooth(kBluetoothID)},
      {"rvx.unpair", steps::rvxFinalizeQS(kBluetoothID)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    TempDirectory dir;
    FakeServices fakes;
    for (const char* name : {"rvx.stop", "rvx.unpair", "root.disable", "root.delete", "bt.unpair"}) {
      fakes.log.answer(name, name == std::string(c.failing) ? std::optional<Error>(failure("no")) : std::nullopt);
    }
    auto manager = ZRRecoveryManager::getManagerWithStatePath(dir.path() / "r.plist", fakes.services());
    manager->addRecoveryStep(c.step);
    manager->addRecoveryStep(steps::resetNVRAM());
    manager->recover();
    clock_.runUntilIdle();
    EXPECT_EQ(classNames(*manager), std::vector<std::string>{c.step->className()});
  }
}

TEST_F(RecoveryRunTest, SilentStepTimesOutExactlyAndALateReportStillCounts) {
  // The wrist device takes the request and never answers.
  fakes_.log.answer("rvx.unpairStart");
  fakes_.log.answer("rvx.classifiers");
  auto manager = makeManager({steps::rvxUnpair(kBluetoothID), steps::remoteUnpair(std::string("W"), kBluetoothID)});
  manager->recover();
  clock_.runUntilIdle();
  ASSERT_EQ(fakes_.link->sent.size(), 1u);

  clock_.advance(ZRRemoteUnpairStepTask::kTimeoutSeconds - 0.5);
  EXPECT_EQ(delegate_->events.size(), 2u) << "still waiting";
  clock_.advance(0.5);
  EXPECT_EQ(delegate_->events.back(), "end");
  EXPECT_EQ(fakes_.alerts, 1) << "the time-out tells the user the wrist device did not reset";
  EXPECT_EQ(fakes_.log.count("rvx.delete"), 0u) << "what waits for a timed-out step does not start";
  EXPECT_EQ(classNames(*manager), (std::vector<std::string>{steps::kRVXUnpair, steps::kRemoteUnpair}));

  // The answer arrives after all: the step is done, not lost.
  fakes_.link->post([](ZRWillUnpairLink::Events& events) { events.willUnpairResponse("message-1"); });
  clock_.runUntilIdle();
  EXPECT_EQ(classNames(*manager), std::vector<std::string>{steps::kRVXUnpair});
  EXPECT_EQ(classNames(*reload()), std::vector<std::string>{steps::kRVXUnpair});
}

TEST_F(RecoveryRunTest, LateSuccessDuringTheRunLetsTheWaitingStepsGoOn) {
  for (const char* name : {"rvx.delete", "rvx.stop", "rvx.unpair"}) fakes_.log.answer(name);
  // The store deletion (60 s, unanswered) keeps the run going.
  auto manager = makeManager(
      {steps::rvxUnpairStartQS(kBluetoothID), steps::rvxUnpair(kBluetoothID), steps::deletePairingStore(kPairingID)});
  manager->recover();
  clock_.runUntilIdle();
  clock_.advance(20);  // the unpair start's time-out
  EXPECT_EQ(fakes_.log.count("rvx.delete"), 0u);
  EXPECT_EQ(delegate_->events.size(), 2u) << "the run goes on";

  ASSERT_TRUE(fakes_.log.complete("rvx.unpairStart"));
  clock_.runUntilIdle();
  EXPECT_EQ(fakes_.log.count("rvx.delete"), 1u);
  EXPECT_EQ(classNames(*manager), std::vector<std::string>{steps::kDeletePairingStore});
}

TEST_F(RecoveryRunTest, RestartedRunDoesOnlyWhatIsLeft) {
  for (const char* name : {"rvx.unpairStart", "rvx.classifiers", "root.disable", "backup", "health", "payment"}) {
    fakes_.log.answer(name);
  }
  fakes_.link->autoRespond = true;
  {
    auto manager = makeManager(everyKind());
    manager->recover();
    clock_.runUntilIdle();
    EXPECT_EQ(fakes_.log.count("rvx.delete"), 1u);  // unanswered: the daemon stops here
  }
  auto manager = reload();
  EXPECT_TRUE(manager->isRecoveryRequested());
  EXPECT_FALSE(manager->isRecoveryActive());
  EXPECT_EQ(classNames(*manager), (std::vector<std::string>{steps::kUnpairBluetooth, steps::kRVXUnpair,
                                                            steps::kRVXFinalizeQS, steps::kDeletePairingStore}));

  everythingAnswers();
  auto callsBefore = fakes_.log.names().size();
  manager->recover();
  clock_.runUntilIdle();
  auto names = fakes_.log.names();
  std::vector<std::string> second(names.begin() + static_cast<std::ptrdiff_t>(callsBefore), names.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, (std::vector<std::string>{"bt.unpair", "root.delete", "rvx.delete", "rvx.stop", "rvx.stop",
                                              "rvx.unpair", "rvx.unpair"}));
  EXPECT_FALSE(manager->containsSteps());
}

TEST_F(RecoveryRunTest, EmptyRunBeginsAndEnds) {
  auto manager = makeManager({});
  manager->recover();
  clock_.runUntilIdle();
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"active", "begin", "end"}));
  EXPECT_TRUE(manager->isRecoveryActive());
  EXPECT_TRUE(fakes_.log.names().empty());
}

}  // namespace
}  // namespace quellind::testing::recovery_run
