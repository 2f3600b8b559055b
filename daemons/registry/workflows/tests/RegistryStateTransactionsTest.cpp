#include <gtest/gtest.h>

#include "TransactionFixture.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/workflows/KXRegistryStateTransactions.h"

namespace quellind::workflows {
namespace {

using testing::boolOperand;
using testing::TransactionTest;
using testing::uuidOperand;

const platform::Uuid kBluetoothID = *platform::Uuid::parse("3A4B5C6D-7E8F-4091-A2B3-C4D5E6F70812");
const platform::Uuid kPairingID = *platform::Uuid::parse("91A2B3C4-D5E6-47F8-8901-A2B3C4D5E6F7");

// The daemon's side of the registry-state transactions.
class FakeDaemon final : public KXPhoneMigrationCommitter,
                         public KXPuppetStateMachine,
                         public ZRUnpairTrigger,
                         public ZRSyncAdvisor,
                         public KXSystemAppController {
 public:
  void phoneMigrationCommitted() override { calls.push_back("committed"); }

  void setPuppetState(const std::string& name, std::weak_ptr<KXPuppetDelegate> delegate) override {
    puppet = delegate;
    if (name != state) calls.push_back("enter:" + name);
    state = name;
  }
  std::string currentStateName() const override { return state; }
  bool hasPuppetDelegate() const override { return !puppet.expired(); }
  void exitPuppetModeWithEvent(const std::string& event) override {
    puppet.reset();
    calls.push_back("exit:" + event);
  }

  // A write the file system refuses leaves the file as it was.
  ZRUnpairTriggerFileState check() override {
    return triggerFile ? ZRUnpairTriggerFileState::Present : ZRUnpairTriggerFileState::Missing;
  }
  bool unpairTriggerFileDoesNotExist() override { return !triggerFile; }
  void createUnpairTriggerFile(bool create) override {
    calls.push_back(create ? "createTrigger" : "removeTrigger");
    if (!refuseWrites) triggerFile = create;
  }

  void setActiveDeviceID(const std::optional<platform::Uuid>& id) override {
    calls.push_back("active:" + (id ? id->string() : std::string("none")));
  }
  void forceRefreshPairedSyncStatus() override { calls.push_back("refresh"); }
  void setObserver(std::weak_ptr<ZRSyncAdvisorObserver>) override {}
  std::optional<bool> isInitialNonMigrationSyncNeeded() const override { return std::nullopt; }
  std::optional<platform::Uuid> activeDeviceID() const override { return std::nullopt; }
  void setIsFirstUnlockComplete(bool) override {}
  void refreshPairedSyncStatus() override { calls.push_back("refreshIfNeeded"); }
  void adviseSyncIfNeeded() override { calls.push_back("advise"); }
  void setIsConnected(bool) override {}
  void setCompatibilityState(std::uint16_t) override {}

  void switchSystemApp(bool shutdown, KXQueuePtr queue, std::function<void()> done) override {
    calls.push_back(shutdown ? "switch:shutdown" : "switch:start");
    if (answers) queue->async(std::move(done));
  }

  std::string state = "idle";
  std::weak_ptr<KXPuppetDelegate> puppet;
  bool triggerFile = false;
  bool refuseWrites = false;
  bool answers = true;
  std::vector<std::string> calls;
};

// The recovery manager of the migrated pairing, with no steps of its own.
class RecordingRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  explicit RecordingRecoveryManager(std::vector<std::string>& calls) : calls_(calls) {}
  void migrateRecoveryManagerQSWithBTUUID(const platform::Uuid& bluetoothUUID) override {
    calls_.push_back("migrate:" + bluetoothUUID.string());
  }
  bool writeRecoveryDatabase() override {
    calls_.push_back("save");
    return saves;
  }
  bool saves = true;

 private:
  std::vector<std::string>& calls_;
};

class RegistryState : public TransactionTest {
 protected:
  void SetUp() override {
    registry->addService<KXVeskRegistryStatusCodeElection>(election, kKXServiceStatusCodeElection);
    registry->addService<KXPhoneMigrationCommitter>(daemon, kKXServicePhoneMigrator);
    registry->addService<KXPuppetStateMachine>(daemon, kKXServiceStateMachine);
    registry->addService<ZRUnpairTrigger>(daemon, kKXServiceUnpairTriggerFile);
    registry->addService<ZRActiveRecoveryManager>(recovery, kKXServiceRecoveryManager);
    registry->addService<ZRSyncAdvisor>(daemon, kKXServicePairedSyncAdvisor);
    registry->addService<KXSystemAppController>(daemon, kKXServiceWendrilController);
    KXSagaTransactionWendrilController::setMainQueueForTesting(mainQueue);
  }
  void TearDown() override {
    KXSagaTransactionWendrilController::setMainQueueForTesting(nullptr);
    TransactionTest::TearDown();
  }
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
  std::shared_ptr<RecordingRecoveryManager> recovery = std::make_shared<RecordingRecoveryManager>(daemon->calls);
  std::shared_ptr<KXVeskRegistryStatusCodeElection> election =
      KXVeskRegistryStatusCodeElection::create(platform::dispatch::Queue::serial("test.election"), {});
  KXQueuePtr mainQueue = platform::dispatch::Queue::serial("test.main");
};

TEST_F(RegistryState, BusyCheckCommitsOnlyWhenTheRegistryIsReady) {
  for (std::uint64_t status = ZRPairedDeviceRegistryStatusCodeInvalid; status <= ZRPairedDeviceRegistryStatusCodeUnpairing;
       ++status) {
    SCOPED_TRACE(status);
    prepare();
    daemon->calls.clear();
    // The election alone says what the registry is doing: one vote for the code.
    auto vote = election->newStatusCodeVote(status);
    delegate->completions = 0;
    forward(make(KXSagaTransactionCheckIfVeskRegistryIsBusy::kClassName));
    EXPECT_EQ(completions(), 1);
    bool ready = status == ZRPairedDeviceRegistryStatusCodeReady;
    EXPECT_EQ(daemon->calls, ready ? std::vector<std::string>{"committed"} : std::vector<std::string>{});
    EXPECT_EQ(hasError(kKXCheckIfBusyErrorDomain, 0), !ready);
    EXPECT_EQ(step->errors().size(), ready ? 0u : 1u);
    vote->invalidate();
  }
}

TEST_F(RegistryState, BusyCheckWithoutAnElectionCountsAsBusy) {
  registry = std::make_shared<KXStaticServiceRegistry>();
  prepare();
  forward(make(KXSagaTransactionCheckIfVeskRegistryIsBusy::kClassName));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(hasError(kKXCheckIfBusyErrorDomain, 0));
}

TEST_F(RegistryState, CheckStateHoldsAndReleasesTheMachineInBothDirections) {
  // "switchToCheckState": forward enters the puppet state, rollback releases it.
  prepare({{kKXOperandShouldSwitchToCheckState, boolOperand(true)}});
  auto hold = make(KXSagaTransactionSwitchToCheckState::kClassName);
  forward(hold);
  EXPECT_EQ(daemon->state, kKXMigrationCheckState);
  EXPECT_TRUE(daemon->hasPuppetDelegate());
  rollback(hold);
  EXPECT_EQ(daemon->calls,
            (std::vector<std::string>{"enter:migrationCheckState", "exit:migrationJumpToCompatibilityUpdateState"}));
  EXPECT_EQ(completions(), 2);

  // "switchToConfigureState" on a machine that is in neither puppet mode nor the check
  // state sends no event; its rollback puts the machine back as a puppet.
  daemon->calls.clear();
  daemon->state = "idle";
  prepare({{kKXOperandShouldSwitchToCheckState, boolOperand(false)}});
  auto release = make(KXSagaTransactionSwitchToCheckState::kClassName);
  forward(release);
  EXPECT_TRUE(daemon->calls.empty());
  rollback(release);
  EXPECT_EQ(daemon->calls, (std::vector<std::string>{"enter:migrationCheckState"}));
  EXPECT_TRUE(step->errors().empty());
}

TEST_F(RegistryState, CheckStateOnAMachineAlreadyThereOnlyTakesThePuppet) {
  daemon->state = kKXMigrationCheckState;
  prepare({{kKXOperandShouldSwitchToCheckState, boolOperand(true)}});
  auto hold = make(KXSagaTransactionSwitchToCheckState::kClassName);
  forward(hold);
  EXPECT_TRUE(daemon->calls.empty());
  EXPECT_TRUE(daemon->hasPuppetDelegate());
}

TEST_F(RegistryState, TriggerFileRollbackRestoresWhatWasThere) {
  struct Case {
    bool presentBefore;
    std::int64_t memo;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, 1, {"createTrigger", "createTrigger"}},
      {false, 0, {"createTrigger", "removeTrigger"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.presentBefore);
    daemon->calls.clear();
    daemon->triggerFile = c.presentBefore;
    prepare({{kKXOperandShouldCreateUnpairTriggerFile, boolOperand(true)}});
    forward(make(KXSagaTransactionCreateUnpairTriggerFile::kClassName));
    ASSERT_TRUE(number(kKXOperandOldUnpairTriggerFileState));
    EXPECT_EQ(number(kKXOperandOldUnpairTriggerFileState)->int64Value(), c.memo);
    EXPECT_TRUE(daemon->triggerFile);
    // The rollback runs on a fresh object, as after a restart: the memo alone decides.
    rollback(make(KXSagaTransactionCreateUnpairTriggerFile::kClassName));
    EXPECT_EQ(daemon->calls, c.calls);
    EXPECT_EQ(daemon->triggerFile, c.presentBefore);
    EXPECT_TRUE(step->errors().empty());
  }
}

TEST_F(RegistryState, TriggerFileRollbackWithoutMemoTouchesNothing) {
  prepare({{kKXOperandShouldCreateUnpairTriggerFile, boolOperand(true)}});
  rollback(make(KXSagaTransactionCreateUnpairTriggerFile::kClassName));
  EXPECT_TRUE(daemon->calls.empty());
  EXPECT_EQ(completions(), 1);
}

TEST_F(RegistryState, RefusedTriggerFileWriteFailsTheStep) {
  daemon->refuseWrites = true;
  prepare({{kKXOperandShouldCreateUnpairTriggerFile, boolOperand(true)}});
  forward(make(KXSagaTransactionCreateUnpairTriggerFile::kClassName));
  EXPECT_EQ(completions(), 1);
  ASSERT_EQ(step->errors().size(), 1u);
  EXPECT_TRUE(hasError(kKXCreateUnpairTriggerFileErrorDomain, 1));
  // It was archived with the error.
  ASSERT_TRUE(h.owner->stateFile);
  EXPECT_GE(h.owner->archiveRequests, 1);
}

TEST_F(RegistryState, RecoveryStepsMoveToTheNewBluetoothIdentity) {
  prepare({{kKXOperandSindralID, uuidOperand(kBluetoothID)}});
  auto transaction = make(KXSagaTransactionMigrateRecoveryManager::kClassName);
  forward(transaction);
  rollback(transaction);
  // Moved and saved once; the rollback leaves the steps with the new identity.
  EXPECT_EQ(daemon->calls, (std::vector<std::string>{"migrate:" + kBluetoothID.string(), "save"}));
  EXPECT_TRUE(step->errors().empty());
  EXPECT_EQ(completions(), 2);

  // A save that fails is logged, not the migration's failure: the manager keeps its steps.
  daemon->calls.clear();
  recovery->saves = false;
  prepare({{kKXOperandSindralID, uuidOperand(kBluetoothID)}});
  forward(make(KXSagaTransactionMigrateRecoveryManager::kClassName));
  EXPECT_EQ(daemon->calls, (std::vector<std::string>{"migrate:" + kBluetoothID.string(), "save"}));
  EXPECT_TRUE(step->errors().empty());

  // Without an identity the steps are left alone.
  daemon->calls.clear();
  prepare();
  forward(make(KXSagaTransactionMigrateRecoveryManager::kClassName));
  EXPECT_TRUE(daemon->calls.empty());
}

TEST_F(RegistryState, PairedSyncFollowsTheDeviceAndCannotRollBack) {
  prepare({{kKXOperandZRDeviceIdentifier, uuidOperand(kPairingID)}});
  auto transaction = make(KXSagaTransactionUpdatePairedsync::kClassName);
  forward(transaction);
  EXPECT_EQ(daemon->calls, (std::vector<std::string>{"active:" + kPairingID.string(), "refresh"}));
  EXPECT_TRUE(step->errors().empty());
  rollback(transaction);
  ASSERT_EQ(step->errors().size(), 1u);
  EXPECT_TRUE(hasError(kKXUpdatePairedsyncErrorDomain, 0));
  EXPECT_EQ(completions(), 2);
}

TEST_F(RegistryState, SystemAppSwitchStartsFromTheMainQueueAndNegatesOnRollback) {
  prepare({{kKXOperandShutdownWendril, boolOperand(true)}});
  auto transaction = make(KXSagaTransactionWendrilController::kClassName);
  forward(transaction);
  rollback(transaction);
  EXPECT_EQ(daemon->calls, (std::vector<std::string>{"switch:shutdown", "switch:start"}));
  EXPECT_EQ(completions(), 2);
  EXPECT_TRUE(step->errors().empty());
  // The time-outs of both runs pass without a second completion.
  h.clock.advance(kKXSystemAppSwitchTimeout + 1);
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 2);
  EXPECT_TRUE(step->errors().empty());
}

TEST_F(RegistryState, SystemAppSwitchThatNeverAnswersTimesOut) {
  daemon->answers = false;
  prepare({{kKXOperandShutdownWendril, boolOperand(true)}});
  forward(make(KXSagaTransactionWendrilController::kClassName));
  EXPECT_EQ(completions(), 0);
  h.clock.advance(kKXSystemAppSwitchTimeout + 1);
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(hasError(kKXWendrilControllerErrorDomain, 1));
}

TEST_F(RegistryState, SystemAppSwitchWithoutAControllerFailsAtOnce) {
  registry = std::make_shared<KXStaticServiceRegistry>();
  prepare();
  forward(make(KXSagaTransactionWendrilController::kClassName));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(hasError(kKXWendrilControllerErrorDomain, 0));
}

}  // namespace
}  // namespace quellind::workflows
