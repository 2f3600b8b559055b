#include <gtest/gtest.h>

#include "TransactionFixture.h"
#include "WorkflowFakes.h"
#include "daemons/registry/workflows/KXLinkTransactions.h"

namespace quellind::workflows {
namespace {

using platform::Error;
using platform::Uuid;
using testing::FakeMessaging;
using testing::kWrist;
using testing::TransactionTest;
using testing::uuidOperand;

const Uuid kStranger = *Uuid::parse("F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F");


const std::vector<std::string> kForward{"disconnect", "stop", "clearFlags", "add", "connect", "reconnect"};
const std::vector<std::string> kUnpairSequence{"unpairStart", "delete", "stop", "unpair", "reconnect"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Links : public TransactionTest {
 protected:
  void SetUp() override {
    registry->addService<KXRVXLocalPairing>(messaging, kKXServiceRVXLocalPairing);
    registry->addService<KXRVXAccountPlusDeviceNotifier>(messaging, kKXServiceRVXAccountPlusDeviceNotifier);
    registry->addService<KXServiceDisconnection>(messaging, kKXServiceSetServiceDisconnection);
    registry->addService<KXBluetoothUnpairer>(messaging, kKXServiceBluetoothUnpairer);
    prepare({{kKXOperandSindralID, uuidOperand(kWrist)}});
  }
  void startPairing() {
    pairing = make(KXSagaTransactionPairRVXDevice::kClassName);
    forward(pairing);
  }
  std::shared_ptr<FakeMessaging> messaging = std::make_shared<FakeMessaging>();
  KXTransactionPtr pairing;
  const Error messagingError = Error::withDescription("test.messaging", 4, "no local link");
};

TEST_F(Links, PairingSucceedsOnceAccountAndDeviceArrive) {
  startPairing();
  EXPECT_EQ(messaging->calls, kForward);
  EXPECT_EQ(completions(), 0);
  messaging->supply(kWrist);
  h.clock.runUntilIdle();
  EXPECT_EQ(messaging->calls, concat(kForward, {"setupCompleted"}));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(step->errors().empty());
  // The limit was disarmed.
  h.clock.advance(kKXRVXMigrationPairingTimeout + 1);
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 1);
}

TEST_F(Links, AccountAndDeviceAlreadyThereCompleteRightAfterTheConnect) {
  messaging->suppliedFor = kWrist;
  startPairing();
  EXPECT_EQ(messaging->calls, concat(kForward, {"setupCompleted"}));
  EXPECT_EQ(completions(), 1);
}

TEST_F(Links, AnotherDeviceIsIgnoredAndThePairingTimesOut) {
  startPairing();
  messaging->supply(kStranger);
  h.clock.runUntilIdle();
  EXPECT_EQ(completions(), 0);
  h.clock.advance(kKXRVXMigrationPairingTimeout - 1);
  EXPECT_EQ(completions(), 0);
  h.clock.advance(2);
  h.clock.runUntilIdle();
  EXPECT_EQ(messaging->calls, concat(kForward, kUnpairSequence));
  EXPECT_EQ(completions(), 1);
  ASSERT_EQ(step->errors().size(), 1u);
  EXPECT_TRUE(hasError(kKXPairRVXDeviceErrorDomain, 2));
}

TEST_F(Links, FailedAddOrConnectUnpairsAndReconnects) {
  struct Case {
    const char* failing;
    std::int64_t code;
    std::vector<std::string> before;
  };
  const Case cases[] = {
      {"add", 0, {"disconnect", "stop", "clearFlags", "add"}},
      {"connect", 1, {"disconnect", "stop", "clearFlags", "add", "connect"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    messaging->calls.clear();
    messaging->failures = {{c.failing, messagingError}};
    delegate->completions = 0;
    prepare({{kKXOperandSindralID, uuidOperand(kWrist)}});
    startPairing();
    // The messaging links come back whatever failed: the rollback reconnects them.
    EXPECT_EQ(messaging->calls, concat(c.before, kUnpairSequence));
    EXPECT_EQ(completions(), 1);
    ASSERT_EQ(step->errors().size(), 1u);
    EXPECT_EQ(step->errors()[0], Error::withDescription(kKXPairRVXDeviceErrorDomain, c.code, "no local link"));
  }
}

TEST_F(Links, FailedSetupCompletedFailsThePairing) {
  messaging->failures = {{"setupCompleted", messagingError}};
  messaging->suppliedFor = kWrist;
  startPairing();
  EXPECT_EQ(messaging->calls, concat(concat(kForward, {"setupCompleted"}), kUnpairSequence));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(hasError(kKXPairRVXDeviceErrorDomain, 3));
}

TEST_F(Links, LateConnectAfterTheTimeOutChangesNothing) {
  for (bool lateFailure : {false, true}) {
    SCOPED_TRACE(lateFailure);
    messaging->calls.clear();
    messaging->hold = "connect";
    messaging->failures.clear();
    if (lateFailure) messaging->failures = {{"connect", messagingError}};
    delegate->completions = 0;
    prepare({{kKXOperandSindralID, uuidOperand(kWrist)}});
    startPairing();
    h.clock.advance(kKXRVXMigrationPairingTimeout + 1);
    h.clock.runUntilIdle();
    EXPECT_EQ(completions(), 1);
    messaging->release();
    h.clock.runUntilIdle();
    // One completion, one error, and no setup or second rollback after the late answer.
    EXPECT_EQ(completions(), 1);
    EXPECT_EQ(step->errors().size(), 1u);
    EXPECT_TRUE(hasError(kKXPairRVXDeviceErrorDomain, 2));
    EXPECT_EQ(messaging->calls,
              concat({"disconnect", "stop", "clearFlags", "add", "connect"}, kUnpairSequence));
  }
}

TEST_F(Links, RollbackOnAFreshObjectUnpairsAndReconnects) {
  rollback(make(KXSagaTransactionPairRVXDevice::kClassName));
  EXPECT_EQ(messaging->calls, kUnpairSequence);
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(step->errors().empty());
}

TEST_F(Links, ForgetAndBluetoothUnpair) {
  struct Case {
    const char* className;
    bool works;
    std::vector<std::string> calls;
    const char* domain;
  };
  const Case cases[] = {
      {KXSagaTransactionDeleteRVXDevice::kClassName, true, {"forget"}, kKXDeleteRVXDeviceErrorDomain},
      {KXSagaTransactionDeleteRVXDevice::kClassName, false, {"forget"}, kKXDeleteRVXDeviceErrorDomain},
      {KXSagaTransactionUnpairBluetoothDevice::kClassName, true, {"btUnpair"}, kKXUnpairBluetoothDeviceErrorDomain},
      {KXSagaTransactionUnpairBluetoothDevice::kClassName, false, {"btUnpair"}, kKXUnpairBluetoothDeviceErrorDomain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.className) + (c.works ? " works" : " fails"));
    messaging->calls.clear();
    messaging->failures.clear();
    if (!c.works) messaging->failures = {{"forget", messagingError}};
    messaging->bluetoothUnpairWorks = c.works;
    delegate->completions = 0;
    prepare({{kKXOperandSindralID, uuidOperand(kWrist)}});
    auto transaction = make(c.className);
    forward(transaction);
    EXPECT_EQ(messaging->calls, c.calls);
    EXPECT_EQ(step->errors().size(), c.works ? 0u : 1u);
    EXPECT_EQ(hasError(c.domain, 1), !c.works);
    // Neither can be undone.
    rollback(transaction);
    EXPECT_TRUE(hasError(c.domain, 0));
    EXPECT_EQ(completions(), 2);
  }
}

TEST_F(Links, BluetoothUnpairWithoutADeviceCompletesAtOnce) {
  prepare();
  forward(make(KXSagaTransactionUnpairBluetoothDevice::kClassName));
  EXPECT_TRUE(messaging->calls.empty());
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(step->errors().empty());
}

}  // namespace
}  // namespace quellind::workflows
