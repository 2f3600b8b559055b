#include <gtest/gtest.h>

#include "TransactionFixture.h"
#include "WorkflowFakes.h"
#include "daemons/registry/workflows/KXRootHelperTransactions.h"

namespace quellind::workflows {
namespace {

using platform::Error;
using testing::boolOperand;
using testing::FakeClassD;
using testing::FakeRootHelper;
using testing::TransactionTest;
using testing::uuidOperand;

const platform::Uuid kStore = *platform::Uuid::parse("5C6D7E8F-9011-4A2B-B3C4-D5E6F7081920");



class RootHelper : public TransactionTest {
 protected:
  void SetUp() override {
    registry->addService<KXRootHelperClient>(helper, kKXServiceRootCommander);
    registry->addService<KXMigrationCompletionSender>(classD, kKXServiceRemoteObjectClassD);
  }
  std::shared_ptr<FakeRootHelper> helper = std::make_shared<FakeRootHelper>();
  std::shared_ptr<FakeClassD> classD = std::make_shared<FakeClassD>();
  const Error refused = Error::withDescription("test.roothelper", 13, "refused");
};

TEST_F(RootHelper, WhicheverDirectionTurnsTheDaemonsOnAsksForRedelivery) {
  struct Case {
    bool operand;
    std::vector<std::string> calls;
    int forwardRedeliveries;
    int rollbackRedeliveries;
  };
  const Case cases[] = {
      {false, {"daemons:off", "daemons:on"}, 0, 1},  // "disableDaemons"
      {true, {"daemons:on", "daemons:off"}, 1, 0},   // "enableDaemons"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operand);
    helper->calls.clear();
    classD->redeliveries = 0;
    prepare({{kKXOperandSetDaemonsEnabled, boolOperand(c.operand)}});
    auto transaction = make(KXSagaTransactionSetDaemonsEnabled::kClassName);
    forward(transaction);
    EXPECT_EQ(classD->redeliveries, c.forwardRedeliveries);
    rollback(transaction);
    EXPECT_EQ(classD->redeliveries, c.forwardRedeliveries + c.rollbackRedeliveries);
    EXPECT_EQ(helper->calls, c.calls);
    EXPECT_TRUE(step->errors().empty());
  }
  EXPECT_EQ(completions(), 4);
}

TEST_F(RootHelper, DaemonSwitchWithoutClassDLinkStillCompletes) {
  registry->addService<KXMigrationCompletionSender>(nullptr, kKXServiceRemoteObjectClassD);
  prepare({{kKXOperandSetDaemonsEnabled, boolOperand(true)}});
  forward(make(KXSagaTransactionSetDaemonsEnabled::kClassName));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(step->errors().empty());
}

TEST_F(RootHelper, RefusedDaemonSwitchFailsTheStepWithoutRedelivery) {
  helper->switchError = refused;
  prepare({{kKXOperandSetDaemonsEnabled, boolOperand(true)}});
  auto transaction = make(KXSagaTransactionSetDaemonsEnabled::kClassName);
  forward(transaction);
  EXPECT_EQ(completions(), 1);
  ASSERT_EQ(step->errors().size(), 1u);
  EXPECT_EQ(step->errors()[0], refused);
  EXPECT_EQ(classD->redeliveries, 0);
  // A refused switch during the rollback is recorded and the rollback still ends.
  rollback(transaction);
  EXPECT_EQ(completions(), 2);
  EXPECT_EQ(step->errors().size(), 2u);
}

TEST_F(RootHelper, DaemonSwitchWithoutClientFailsInsteadOfWaiting) {
  registry = std::make_shared<KXStaticServiceRegistry>();
  prepare({{kKXOperandSetDaemonsEnabled, boolOperand(false)}});
  forward(make(KXSagaTransactionSetDaemonsEnabled::kClassName));
  EXPECT_EQ(completions(), 1);
  EXPECT_TRUE(hasError(kKXRootHelperUnavailableErrorDomain, 5));
}

TEST_F(RootHelper, RefusedQuarantineIsRecordedAndPutBackBeforeTheOneCompletion) {
  struct Case {
    std::optional<Error> unquarantineError;
    std::size_t errors;
  };
  const Case cases[] = {{std::nullopt, 1u}, {Error::withDescription("test.roothelper", 14, "gone"), 2u}};
  for (const auto& c : cases) {
    helper->calls.clear();
    helper->quarantineError = refused;
    helper->unquarantineError = c.unquarantineError;
    delegate->completions = 0;
    prepare({{kKXOperandZRDeviceIdentifier, uuidOperand(kStore)}});
    forward(make(KXSagaTransactionQuarantineFiles::kClassName));
    EXPECT_EQ(helper->calls, (std::vector<std::string>{"quarantine:" + kStore.string(), "unquarantine:" + kStore.string()}));
    EXPECT_EQ(completions(), 1);
    ASSERT_EQ(step->errors().size(), c.errors);
    EXPECT_EQ(step->errors()[0], refused);
  }
}

TEST_F(RootHelper, QuarantineRollbackPutsBackAndRecordsAFailure) {
  prepare({{kKXOperandZRDeviceIdentifier, uuidOperand(kStore)}});
  auto transaction = make(KXSagaTransactionQuarantineFiles::kClassName);
  forward(transaction);
  EXPECT_TRUE(step->errors().empty());
  helper->unquarantineError = refused;
  rollback(transaction);
  EXPECT_EQ(helper->calls, (std::vector<std::string>{"quarantine:" + kStore.string(), "unquarantine:" + kStore.string()}));
  EXPECT_EQ(completions(), 2);
  ASSERT_EQ(step->errors().size(), 1u);
  EXPECT_EQ(step->errors()[0], refused);
}

TEST_F(RootHelper, FailedDeletionFailsTheStepAndItsRollbackCannotUndo) {
  helper->deleteError = refused;
  prepare({{kKXOperandZRDeviceIdentifier, uuidOperand(kStore)}});
  auto transaction = make(KXSagaTransactionDeleteQuarantinedFiles::kClassName);
  forward(transaction);
  EXPECT_EQ(helper->calls, (std::vector<std::string>{"delete:" + kStore.string()}));
  ASSERT_EQ(step->errors().size(), 1u);
  EXPECT_EQ(step->errors()[0], refused);
  rollback(transaction);
  EXPECT_EQ(step->errors().size(), 2u);
  EXPECT_TRUE(hasError(kKXDeleteQuarantinedFilesErrorDomain, 0));
  EXPECT_EQ(completions(), 2);

  helper->deleteError.reset();
  prepare({{kKXOperandZRDeviceIdentifier, uuidOperand(kStore)}});
  forward(make(KXSagaTransactionDeleteQuarantinedFiles::kClassName));
  EXPECT_TRUE(step->errors().empty());
}

}  // namespace
}  // namespace quellind::workflows
