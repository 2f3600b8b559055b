/*
 * Checks the requests by which a client edits, describes and triggers the pending recovery steps.
 * Each request goes through the service table to the control object, which works on whatever
 * manager sits in the context's active slot; the tests then read the steps from that manager or
 * from a second one loaded from the same file. Answers are expected inside the call, so no test
 * runs the clock. Every request must be answered exactly once, also when it changes nothing.
 */
#include <gtest/gtest.h>

#include "daemons/registry/core/recovery/ZRRecoveryStepControl.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/core/recovery/tests/RecoveryFakes.h"

namespace quellind::testing::recovery_step_control {
namespace {

using platform::Array;
using platform::Value;
namespace steps = ZRRecoverySteps;

// The manager is a real one with a fake runner, so steps are stored and written to the state file
// as usual while a triggered recovery runs nothing.
class RecoveryStepControlTest : public RecoveryTest {
 protected:
  // The same manager object is put into the active slot and kept in manager_, so the tests see
  // each change made by a request directly.
  void SetUp() override {
    delegate_->setActiveManager(manager_);
    control_->registerRequests(table_);
  }

  // Every request is answered once; the answer is returned.
  Array serve(const std::string& method, Array arguments) {
    // Counts the answers, so that both a request that stays silent and one that answers twice fail
    // here, with the method's name in the message.
    int answers = 0;
    Array answer;
    table_.serve(method, arguments, [&](Array values) {
      ++answers;
      answer = std::move(values);
    });
    EXPECT_EQ(answers, 1) << method;
    return answer;
  }

  // Declared above manager_, whose initializer takes it.
  std::shared_ptr<FakeStepRunner> runner_ = std::make_shared<FakeStepRunner>();
  std::shared_ptr<ZRStepRecoveryManager> manager_ =
      ZRStepRecoveryManager::getManagerWithStatePath(stateFile("recoveryState.bin"), runner_);
  std::shared_ptr<FakeRecoveryDelegate> delegate_ = std::make_shared<FakeRecoveryDelegate>();
  std::shared_ptr<ZRRecoveryStepControl> control_ = ZRRecoveryStepControl::create(delegate_->context, delegate_->stateDirectory);
  ZRServiceTable table_;
};

// One table drives every add and remove request through the same round: add, add again, compare,
// remove. The manager is empty again at the end of each pass, which the size check of the next
// pass relies on.
TEST_F(RecoveryStepControlTest, EachStepRequestAddsAndRemovesItsOwnStep) {
  const Value id(kWatchA);
  const Value statePath("/var/mobile/Library/DeviceRegistry.state");
  struct Case {
    const char* method;
    Array arguments;  // after the remove flag
    std::shared_ptr<ZRRecoveryStep> expected;
  };
  const std::vector<Case> cases = {
      {"hlnAddRemoveRecoveryStepDisableDaemonsBlock", {}, steps::disableDaemons()},
      {"hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock", {id}, steps::backup(kWatchA)},
      {"hlnAddRemoveRecoveryStepDeleteAccountsBlock", {}, steps::deleteAccounts()},
      {"hlnAddRemoveRecoveryStepRVXUnpairStartBlock", {}, steps::rvxUnpairStart()},
      {"hlnAddRemoveRecoveryStepRVXUnpairStartQSWithPairedBTDeviceIDBlock", {id}, steps::rvxUnpairStartQS(kWatchA)},
      {"hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock",
       {Value("Watch"), id},
       steps::remoteUnpair(std::string("Watch"), kWatchA)},
      {"hlnAddRemoveRecoveryStepDeletePairingStoreWithPairingDeviceIDBlock", {id}, steps::deletePairingStore(kWatchA)},
      {"hlnAddRemoveRecoveryStepUnpairBluetoothWithPairingDeviceIDBlock", {id}, steps::unpairBluetooth(kWatchA)},
      {"hlnAddRemoveRecoveryStepRVXUnpairWithPairingDeviceIDBlock", {id}, steps::rvxUnpair(kWatchA)},
      {"hlnAddRemoveRecoveryStepMarnisResetBlock", {}, steps::marnisReset()},
      {"hlnAddRemoveRecoveryStepNimbraDeletePaymentCardsBlock", {}, steps::nimbraDeletePaymentCards()},
      {"hlnAddRemoveRecoveryStepResetNVRAMBlock", {}, steps::resetNVRAM()},
      {"hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {statePath},
       steps::obliterate(*statePath.asString())},
      {"hlnAddRemoveRecoveryStepRVXFinalizeBlock", {}, steps::rvxFinalize()},
      {"hlnAddRemoveRecoveryStepRVXFinalizeQSWithPairedBTDeviceIDBlock", {id}, steps::rvxFinalizeQS(kWatchA)},
  };
  // Guards the table itself, so that a case dropped by mistake does not go unnoticed.
  ASSERT_EQ(cases.size(), 15u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Puts the remove flag in front of the case's own arguments: a backup removal becomes {true,
    // kWatchA}.
    auto with = [&](bool remove) {
      Array arguments{Value(remove)};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      return arguments;
    };
    EXPECT_EQ(serve(c.method, with(false)), Array{});
    serve(c.method, with(false));  // a second add keeps one copy
    ASSERT_EQ(manager_->steps().size(), 1u);
    // Compared by value with a step built directly from the same arguments, so a device ID or name
    // lost on the way through the request would show.
    EXPECT_EQ(*manager_->steps()[0], *c.expected);
    // The removal sends the same arguments as the add, not a reference to the stored step, so the
    // pending step has to be found from what they describe.
    EXPECT_EQ(serve(c.method, with(true)), Array{});
    EXPECT_FALSE(manager_->containsSteps());
  }
}

// The reset step added first is the witness: it has to remain the only step, unchanged, through
// all the requests that should have no effect.
TEST_F(RecoveryStepControlTest, RequestsThatGiveNoStepOrFindNothingStillAnswer) {
  manager_->addRecoveryStep(steps::resetNVRAM());
  // A missing device ID makes no step.
  serve("hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock", {Value(false), Value::null()});
  // A name alone is not enough for a remote unpair; without the device ID no step is made.
  serve("hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock",
        {Value(false), Value("Watch"), Value::null()});
  // A removal for a class with nothing pending.
  serve("hlnAddRemoveRecoveryStepDeleteAccountsBlock", {Value(true)});
  // A removal for a device that has no pending backup finds nothing and must not take the reset
  // step instead.
  serve("hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock", {Value(true), Value(kWatchB)});
  ASSERT_EQ(manager_->steps().size(), 1u);
  EXPECT_EQ(*manager_->steps()[0], *steps::resetNVRAM());

  // After a recovery has been requested nothing changes, and everything still answers.
  manager_->setRecoveryRequested(true);
  serve("hlnAddRemoveRecoveryStepDeleteAccountsBlock", {Value(false)});
  serve("hlnAddRemoveRecoveryStepResetNVRAMBlock", {Value(true)});
  EXPECT_EQ(manager_->steps().size(), 1u);

  // Without an active manager every request is answered all the same.
  delegate_->setActiveManager(nullptr);
  // serve() checks for exactly one answer on each call, so these lines test that a request doesn't
  // stay silent when there is no manager to work on.
  serve("hlnAddRemoveRecoveryStepDeleteAccountsBlock", {Value(false)});
  serve("hlnTriggerRecovery", {});
  serve("hlnSetObliterationEnabledBlock", {Value(true)});
  serve("hlnQSRecoveryMigrationBlock", {Value(kWatchB)});
  // Null stands for no manager. A manager without steps gives a string instead, so a client can
  // tell the two apart.
  EXPECT_EQ(serve("hlnRecoveryDescription", {}), Array{Value::null()});
}

TEST_F(RecoveryStepControlTest, ObliterateStepOnlyForTheDaemonsOwnStatePath) {
  // A trailing slash and a "." component are both resolved before the comparison, so these two
  // requests end in one step, and that step holds the plain form of the path.
  for (const Value& path : {Value("/var/mobile/Library/DeviceRegistry.state/"),
                            Value("/var/mobile/Library/./DeviceRegistry.state")}) {
    serve("hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {Value(false), path});
  }
  ASSERT_EQ(manager_->steps().size(), 1u) << "spellings of the same path make the same step";
  EXPECT_EQ(*manager_->steps()[0], *steps::obliterate(std::string("/var/mobile/Library/DeviceRegistry.state")));

  // Refused are another directory, the root, a path whose ".." climbs to the parent of the state
  // directory, and no path at all. The third begins with the right directory, so comparing
  // prefixes would not be enough.
  for (const Value& path : {Value("/var/mobile/Media"), Value("/"), Value("/var/mobile/Library/DeviceRegistry.state/.."),
                            Value::null()}) {
    SCOPED_TRACE(path.description());
    serve("hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {Value(false), path});
    // The step from the loop above remains the only one after each refused request.
    EXPECT_EQ(manager_->steps().size(), 1u);
  }
}

TEST_F(RecoveryStepControlTest, ObliterationSwitchesThePendingRemoteUnpairAndIsPersisted) {
  // Without a remote-unpair step nothing changes, but the file is rewritten.
  manager_->addRecoveryStep(steps::backup(kWatchA));
  // With the file removed first, its return proves that the request writes the state even when no
  // step was changed.
  std::filesystem::remove(manager_->recoveryStepsPath());
  serve("hlnSetObliterationEnabledBlock", {Value(true)});
  EXPECT_TRUE(std::filesystem::exists(manager_->recoveryStepsPath()));

  manager_->addRecoveryStep(steps::remoteUnpair(std::string("Watch"), kWatchA));
  // Reads the option from the pending remote unpair and needs that step to be there, so it is used
  // only after the step has been added.
  auto option = [](const std::shared_ptr<ZRStepRecoveryManager>& m) {
    return m->stepOfClass(steps::kRemoteUnpair)->options()[steps::kShouldObliterateOption];
  };
  serve("hlnSetObliterationEnabledBlock", {Value(true)});
  EXPECT_EQ(option(manager_), Value(true));
  // A freshly loaded manager shows what is in the file, while the check before it covers only the
  // object in memory.
  EXPECT_EQ(option(ZRStepRecoveryManager::getManagerWithStatePath(manager_->recoveryStepsPath())), Value(true));
  serve("hlnSetObliterationEnabledBlock", {Value(false)});
  // Switched off, the option is stored as an explicit false and not dropped from the step.
  EXPECT_EQ(option(ZRStepRecoveryManager::getManagerWithStatePath(manager_->recoveryStepsPath())), Value(false));
  // The switched step is still the one a fresh step from the same arguments removes.
  serve("hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock",
        {Value(true), Value("Watch"), Value(kWatchA)});
  EXPECT_EQ(manager_->stepOfClass(steps::kRemoteUnpair), nullptr);
}

TEST_F(RecoveryStepControlTest, DescriptionTriggerAndQuickSwitchMigrationReachTheManager) {
  auto description = serve("hlnRecoveryDescription", {});
  ASSERT_EQ(description.size(), 1u);
  ASSERT_TRUE(description[0].isString()) << "a manager without steps still describes itself";
  // The answer is the manager's own description, passed on unchanged.
  EXPECT_EQ(*description[0].asString(), manager_->description());

  manager_->addRecoveryStep(steps::rvxUnpairStartQS(kWatchA));
  // The pending quick-switch step is rewritten in place: it was made for kWatchA and now equals a
  // fresh step for kWatchB.
  serve("hlnQSRecoveryMigrationBlock", {Value(kWatchB)});
  EXPECT_EQ(*manager_->steps()[0], *steps::rvxUnpairStartQS(kWatchB));
  // A null device ID is answered but ignored, so the step still names kWatchB.
  serve("hlnQSRecoveryMigrationBlock", {Value::null()});
  EXPECT_EQ(*manager_->steps()[0], *steps::rvxUnpairStartQS(kWatchB));

  serve("hlnTriggerRecovery", {});
  ASSERT_EQ(runner_->runs.size(), 1u);
  // The recovery is still active because the fake runner has taken the steps and holds on to the
  // completion.
  EXPECT_TRUE(manager_->isRecoveryActive());
}

}  // namespace
}  // namespace quellind::testing::recovery_step_control
