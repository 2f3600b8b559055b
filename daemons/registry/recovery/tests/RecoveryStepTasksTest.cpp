// The step kinds on their own: what they send, when they are over, and what keeps them.
#include <gtest/gtest.h>

#include "daemons/registry/protocol/ZRPBDeviceWillUnpair.h"
#include "daemons/registry/recovery/ZRRecoveryStepTasks.h"
#include "daemons/registry/recovery/tests/RecoveryTestFakes.h"

namespace quellind::testing::recovery_step_tasks {
namespace {

namespace steps = ZRRecoverySteps;
namespace kinds = ZRRecoveryStepKinds;
using platform::Value;
using platform::dispatch::testing::ManualClock;
using registry::protocol::ZRPBDeviceWillUnpairRequest;

class RecordingReporter final : public ZRRecoveryStepReporter {
 public:
  void stepFinished(const std::optional<Error>& error) override {
    std::lock_guard lock(mutex_);
    reports.push_back(error);
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return reports.size();
  }
  std::vector<std::optional<Error>> reports;

 private:
  std::mutex mutex_;
};

class RecoveryStepTasksTest : public ::testing::Test {
 protected:
  ZRStepStart start(const std::shared_ptr<ZRRecoveryStep>& step) {
    task_ = kinds::makeTask(step, services_);
    EXPECT_TRUE(task_);
    auto result = task_->start(reporter_);
    clock_.runUntilIdle();
    return result;
  }
  std::shared_ptr<ZRRecoveryStep> remote() { return steps::remoteUnpair(std::string("Orlem wrist"), kBluetoothID); }
  void post(std::function<void(ZRWillUnpairLink::Events&)> event) {
    fakes_.link->post(std::move(event));
    clock_.runUntilIdle();
  }

  ManualClock clock_;
  FakeServices fakes_;
  ZRRecoveryServices services_ = fakes_.services();
  std::shared_ptr<RecordingReporter> reporter_ = std::make_shared<RecordingReporter>();
  std::shared_ptr<ZRRecoveryStepTask> task_;
};

TEST_F(RecoveryStepTasksTest, RequestRecordCarriesTheOptionsThatAreSet) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> code;
    std::optional<std::string> reason;
    bool obliterate, brick, eSim;
  };
  const std::vector<Case> cases = {
      {"nothing set", std::nullopt, std::nullopt, false, false, false},
      {"no code (-1)", -1, std::nullopt, true, false, false},
      {"code 12 and a reason", 12, std::string("user left"), false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto step = remote();
    if (c.code) step->setOption(kinds::kPairingErrorCodeOption, Value(*c.code));
    if (c.reason) step->setOption(kinds::kAbortReasonOption, Value(*c.reason));
    if (c.obliterate) step->setOption(steps::kShouldObliterateOption, Value(true));
    if (c.brick) step->setOption(steps::kShouldBrickOption, Value(true));
    if (c.eSim) step->setOption(steps::kShouldPreserveESimOption, Value(true));

    auto bytes = ZRRemoteUnpairStepTask::requestRecord(*step).data();
    ZRPBDeviceWillUnpairRequest request;
    platform::protobuf::DataReader reader(bytes);
    ASSERT_TRUE(request.readFrom(reader));
    EXPECT_EQ(request.advertisedName(), "Orlem wrist");
    EXPECT_TRUE(request.hasShouldObliterate() && request.hasShouldBrick() && request.hasShouldPreserveESim());
    EXPECT_EQ(request.shouldObliterate(), c.obliterate);
    EXPECT_EQ(request.shouldBrick(), c.brick);
    EXPECT_EQ(request.shouldPreserveESim(), c.eSim);
    EXPECT_EQ(request.hasPairingFailureCode(), c.code && *c.code != -1);
    if (request.hasPairingFailureCode()) {
      EXPECT_EQ(request.pairingFailureCode(), 12);
    }
    EXPECT_EQ(request.abortReason(), c.reason);
  }
}

TEST_F(RecoveryStepTasksTest, PhoneInitiatedUnpairEndsOnTheMatchingAnswerOnly) {
  fakes_.log.answer("rvx.classifiers");
  fakes_.log.answer("rvx.unpairStart");
  EXPECT_EQ(start(remote()).timeout, 130);
  ASSERT_EQ(fakes_.link->sent.size(), 1u);
  EXPECT_FALSE(fakes_.link->sent[0].isResponse);
  EXPECT_EQ(fakes_.log.count("rvx.classifiers"), 1u);

  post([](auto& events) { events.sendReport("message-1", std::nullopt); });  // delivered: not an answer
  post([](auto& events) { events.willUnpairResponse("message-0"); });        // answers something else
  post([](auto& events) { events.accountsOrDevicesChanged(); });             // no second message
  EXPECT_EQ(reporter_->count(), 0u);
  EXPECT_EQ(fakes_.link->sent.size(), 1u);

  post([](auto& events) { events.willUnpairResponse("message-1"); });
  ASSERT_EQ(reporter_->count(), 1u);
  EXPECT_FALSE(reporter_->reports[0]);
  EXPECT_EQ(fakes_.alerts, 0);
}

TEST_F(RecoveryStepTasksTest, WatchInitiatedUnpairIsAnsweredAndEndsFiveSecondsAfterDelivery) {
  auto step = remote();
  step->setOption(steps::kRemoteUnpairRequestIDOption, Value(kOtherBluetoothID));
  start(step);
  ASSERT_EQ(fakes_.link->sent.size(), 1u);
  EXPECT_TRUE(fakes_.link->sent[0].isResponse);
  EXPECT_EQ(fakes_.link->sent[0].peerResponseID, kOtherBluetoothID.string());

  post([](auto& events) { events.sendReport("message-1", std::nullopt); });
  clock_.advance(ZRRemoteUnpairStepTask::kResponseDeliveredGraceSeconds - 0.1);
  EXPECT_EQ(reporter_->count(), 0u);
  clock_.advance(0.1);
  ASSERT_EQ(reporter_->count(), 1u);
  EXPECT_FALSE(reporter_->reports[0]);
}

TEST_F(RecoveryStepTasksTest, RemoteUnpairThatCannotReachTheWatchFailsAndAlertsUnlessQuiet) {
  struct Case {
    const char* name;
    std::function<void(FakeWillUnpairLink&)> arrange;
    bool ends;  // with an error; otherwise it waits for a change of the link
  };
  const std::vector<Case> cases = {
      {"no default paired device", [](FakeWillUnpairLink& l) { l.device.reset(); }, false},
      {"no account", [](FakeWillUnpairLink& l) { l.account = false; }, false},
      {"another watch", [](FakeWillUnpairLink& l) { l.device = std::optional<Uuid>(kOtherBluetoothID); }, true},
      {"send refused", [](FakeWillUnpairLink& l) { l.refuseSends = true; }, true},
  };
  for (bool quiet : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", was not paired" : ""));
      FakeServices fakes;
      fakes.log.answer("rvx.classifiers");
      fakes.log.answer("rvx.unpairStart");
      c.arrange(*fakes.link);
      auto step = remote();
      if (quiet) step->setOption(kinds::kWasNotPairedOption, Value(true));
      auto reporter = std::make_shared<RecordingReporter>();
      auto task = kinds::makeTask(step, fakes.services());
      task->start(reporter);
      clock_.runUntilIdle();
      EXPECT_EQ(fakes.alerts, quiet ? 0 : 1);
      ASSERT_EQ(reporter->count(), c.ends ? 1u : 0u);
      if (c.ends) {
        EXPECT_TRUE(reporter->reports[0]);
      }
      task->invalidate();
      clock_.runUntilIdle();
    }
  }
}

TEST_F(RecoveryStepTasksTest, WatchLeavingTheLinkEndsTheStepDoneOnlyIfItTookTheMessage) {
  fakes_.log.answer("rvx.classifiers");
  fakes_.log.answer("rvx.unpairStart");
  start(remote());
  post([](auto& events) { events.connectedDevicesChanged(false); });
  ASSERT_EQ(reporter_->count(), 1u);
  EXPECT_TRUE(reporter_->reports[0]) << "gone before it took the unpair";

  auto reporter = std::make_shared<RecordingReporter>();
  FakeServices fakes;
  fakes.log.answer("rvx.classifiers");
  fakes.log.answer("rvx.unpairStart");
  auto task = kinds::makeTask(remote(), fakes.services());
  task->start(reporter);
  clock_.runUntilIdle();
  fakes.link->post([](auto& events) { events.sendReport("message-1", std::nullopt); });
  fakes.link->post([](auto& events) { events.connectedDevicesChanged(false); });
  clock_.runUntilIdle();
  ASSERT_EQ(reporter->count(), 1u);
  EXPECT_FALSE(reporter->reports[0]);
}

TEST_F(RecoveryStepTasksTest, MessagingUnpairStopsAfterAnUnansweredDeleteOnlyAtItsWaitsEnd) {
  fakes_.log.answer("rvx.stop");
  fakes_.log.answer("rvx.unpair");
  EXPECT_EQ(start(steps::rvxUnpair(kBluetoothID)).timeout, 120);
  EXPECT_EQ(fakes_.log.names(), std::vector<std::string>{"rvx.delete"});
  clock_.advance(ZRRVXUnpairStepTask::kDeleteWaitSeconds - 0.5);
  EXPECT_EQ(fakes_.log.count("rvx.stop"), 0u);
  clock_.advance(0.5);
  EXPECT_EQ(fakes_.log.names(), (std::vector<std::string>{"rvx.delete", "rvx.stop", "rvx.unpair"}));
  ASSERT_EQ(reporter_->count(), 1u);

  // The delete answering late starts nothing twice.
  ASSERT_TRUE(fakes_.log.complete("rvx.delete"));
  clock_.runUntilIdle();
  EXPECT_EQ(fakes_.log.count("rvx.stop"), 1u);
}

// health-service refuses the pull (no sync with the watch exists): the step waits for that
// answer, then lets the unpair go on, since a pull that can never happen must not hold it.
TEST_F(RecoveryStepTasksTest, HealthSyncWaitsForTheStoresAnswerAndARefusalDoesNotHoldTheUnpair) {
  auto result = start(std::make_shared<ZRRecoveryStep>(steps::kTriggerHealthSync, platform::Dictionary{}));
  EXPECT_EQ(result.timeout, 20);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(fakes_.log.count("health"), 1u);
  EXPECT_EQ(reporter_->count(), 0u) << "nothing reported before health-service answers";
  ASSERT_TRUE(fakes_.log.complete("health", Error::withDescription("com.orvek.healthd", 7, "No sync")));
  ASSERT_EQ(reporter_->count(), 1u);
  EXPECT_FALSE(reporter_->reports[0]);
}

TEST_F(RecoveryStepTasksTest, StepsWithoutTheirFacilityFinishInStart) {
  ZRRecoveryServices none;
  const std::vector<std::shared_ptr<ZRRecoveryStep>> favours = {
      steps::backup(kPairingID), steps::nimbraDeletePaymentCards(),
      std::make_shared<ZRRecoveryStep>(steps::kTriggerHealthSync, platform::Dictionary{}), steps::resetNVRAM(),
      steps::obliterate("/state"), steps::deleteAccounts()};
  for (const auto& step : favours) {
    SCOPED_TRACE(step->className());
    auto result = kinds::makeTask(step, none)->start(reporter_);
    EXPECT_EQ(result.timeout, 0);
    EXPECT_FALSE(result.error) << "done: nothing here to undo";
  }
  // Undo work that cannot be done here is not done.
  auto result = kinds::makeTask(steps::deletePairingStore(kPairingID), none)->start(reporter_);
  EXPECT_EQ(result.timeout, 0);
  EXPECT_TRUE(result.error);
}

}  // namespace
}  // namespace quellind::testing::recovery_step_tasks
