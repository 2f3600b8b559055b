// Runs one saga transaction by hand on an entry of a slip (for its queue and its
// archiving) and counts the completions it makes, so that tests can drive the forward run
// and the rollback separately, on the same object or on a fresh one after a "restart".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SlipFixture.h"
#include "daemons/registry/workflows/KXSagaTransactions.h"

namespace quellind::workflows::testing {

class CountingDelegate final : public KXTransactionDelegate {
 public:
  void transactionDidComplete(const KXTransactionPtr&) override {
    ++completions;
    if (inBegin) ++completionsInsideBegin;
  }
  int completions = 0;
  int completionsInsideBegin = 0;
  bool inBegin = false;
};

class TransactionTest : public ::testing::Test {
 protected:
  void prepare(KXRoutingSlipEntry::Operands operands = {}) {
    h.adopt(KXRoutingSlip::create({entry("step", FakeStep::kClassName, std::move(operands))}, fakeClasses()));
    step = (*h.slip)["step"];
  }
  KXTransactionPtr make(std::string_view className) {
    auto* found = KXBuiltInTransactionClasses().find(className);
    EXPECT_NE(found, nullptr) << className;
    auto transaction = found->make();
    transaction->setDelegate(delegate);
    return transaction;
  }
  void forward(const KXTransactionPtr& transaction) { run(transaction, true); }
  void rollback(const KXTransactionPtr& transaction) { run(transaction, false); }
  void run(const KXTransactionPtr& transaction, bool forward) {
    h.queue->async([this, transaction, forward] {
      delegate->inBegin = true;
      if (forward) {
        transaction->beginTransaction(step, registry);
      } else {
        transaction->beginRollback(step, registry);
      }
      delegate->inBegin = false;
    });
    h.clock.runUntilIdle();
  }
  // The operand as a number, or nothing.
  std::optional<platform::Value> number(std::string_view name) const {
    auto value = (*step)[name];
    if (auto* number = std::get_if<platform::Value>(&value)) return *number;
    return std::nullopt;
  }
  bool hasError(std::string_view domain, std::int64_t code) const {
    for (const auto& error : step->errors()) {
      if (error.is(domain, code)) return true;
    }
    return false;
  }
  int completions() const { return delegate->completions; }
  void TearDown() override { EXPECT_EQ(delegate->completionsInsideBegin, 0) << "completed inside its begin call"; }

  SlipHarness h;
  KXRoutingSlipEntryPtr step;
  std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
  std::shared_ptr<KXStaticServiceRegistry> registry = std::make_shared<KXStaticServiceRegistry>();
};

inline KXSagaOperandPtr boolOperand(bool value) { return std::make_shared<KXSagaOperandNumber>(platform::Value(value)); }
inline KXSagaOperandPtr uuidOperand(const platform::Uuid& uuid) { return std::make_shared<KXSagaOperandUUID>(uuid); }

}  // namespace quellind::workflows::testing
