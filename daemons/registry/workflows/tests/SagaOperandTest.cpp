/*
 * Tests how operands describe themselves, resolve and survive archiving, on slips that are never
 * started. A slip has a producing and a consuming entry; a dynamic operand of the consumer names
 * an entry and a key, and is looked up through the slip that holds it. Reads through the entry
 * therefore follow later changes to the producer, and a decoded slip must answer from its own
 * entries. Where a lookup leads nowhere, the answer is none and not an error.
 */
#include <gtest/gtest.h>

#include "SlipFixture.h"
#include "daemons/registry/workflows/KXSagaOperand.h"
#include "platform/log/CaptureSink.h"

namespace quellind::workflows {
namespace {

using testing::entry;

// The parse result is dereferenced without a check, so the literal must stay a well-formed UUID.
const platform::Uuid kDevice = *platform::Uuid::parse("6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8");

// Gives the slip neither queue, delegate nor progress, which is enough here because operands are
// read without running a step.
KXRoutingSlipPtr slipWith(KXRoutingSlipEntry::Operands producer, KXRoutingSlipEntry::Operands consumer) {
  return KXRoutingSlip::create({entry("produce", testing::FakeStep::kClassName, std::move(producer)),
                                entry("consume", testing::FakeStep::kClassName, std::move(consumer))},
                               testing::fakeClasses());
}

TEST(SagaOperand, ConstantsDescribeThemselvesWithTheirClassName) {
  struct Case {
    KXSagaOperandPtr operand;
    std::string description;
  };
  const Case cases[] = {
      {std::make_shared<KXSagaOperandString>("dest-7"), "KXSagaOperandString: dest-7"},
      {std::make_shared<KXSagaOperandUUID>(kDevice), "KXSagaOperandUUID: 6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8"},
      {std::make_shared<KXSagaOperandNumber>(42), "KXSagaOperandNumber: 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.operand->description(), c.description);
}

TEST(SagaOperand, DynamicOperandResolvesLateAndSeesRemoval) {
  auto slip = slipWith({}, {{"quorbitID", std::make_shared<KXSagaOperandDynamic>("produce", "newlyPairedQuorbitID")}});
  auto consume = (*slip)["consume"];
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*consume)["quorbitID"]));
  // The description shows the entry, the key and the value at this moment, which is why it ends in
  // (null) before the producer has set anything.
  EXPECT_EQ(consume->operands().at("quorbitID")->description(),
            "KXSagaOperandDynamic: produce[newlyPairedQuorbitID] = (null)");

  (*slip)["produce"]->setOperand("newlyPairedQuorbitID", std::make_shared<KXSagaOperandUUID>(kDevice));
  EXPECT_EQ(consume->uuidOperand("quorbitID"), kDevice);

  (*slip)["produce"]->setOperand("newlyPairedQuorbitID", nullptr);
  EXPECT_FALSE(consume->uuidOperand("quorbitID").has_value());

  // An entry that does not exist reads as none too.
  auto stray = std::make_shared<KXSagaOperandDynamic>("nowhere", "x");
  consume->setOperand("stray", stray);
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*consume)["stray"]));
}

TEST(SagaOperand, ArchivedOperandsResolveAgainstTheDecodedSlip) {
  auto diff = std::make_shared<const platform::registry::ZRDeviceCollectionDiff>();
  auto slip = slipWith({{"id", std::make_shared<KXSagaOperandUUID>(kDevice)},
                        {"flag", std::make_shared<KXSagaOperandNumber>(true)},
                        {"diff", std::make_shared<KXSagaOperandDiff>(diff)}},
                       {{"alias", std::make_shared<KXSagaOperandDynamic>("produce", "id")}});
  auto data = slip->archivedData();
  ASSERT_TRUE(data.ok()) << data.error().description();
  auto decoded = KXRoutingSlip::fromArchive(data.value(), testing::fakeClasses());
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  auto copy = decoded.value();

  EXPECT_EQ((*copy)["consume"]->uuidOperand("alias"), kDevice);
  // If the decoded operand still pointed at the original slip, the removal of "id" below would
  // turn the alias into none.
  EXPECT_EQ((*copy)["consume"]->operands().at("alias")->routingSlip(), copy);
  EXPECT_TRUE((*copy)["produce"]->boolOperand("flag"));
  // A key that is not there reads as false, so boolOperand alone cannot tell it from a stored
  // false.
  EXPECT_FALSE((*copy)["produce"]->boolOperand("absent"));
  ASSERT_NE((*copy)["produce"]->diffOperand("diff"), nullptr);
  // A change to the original is not seen by the copy.
  (*slip)["produce"]->setOperand("id", nullptr);
  EXPECT_EQ((*copy)["consume"]->uuidOperand("alias"), kDevice);
}

// consume[y] asks produce[x], which asks consume[y] again. Only the depth limit ends this, and the
// lookup then logs and answers none instead of recursing until the stack is used up.
TEST(SagaOperand, CycleOfDynamicOperandsEndsInNone) {
  platform::log::CaptureSink capture;
  auto slip = slipWith({{"x", std::make_shared<KXSagaOperandDynamic>("consume", "y")}},
                       {{"y", std::make_shared<KXSagaOperandDynamic>("produce", "x")}});
  // The same from an archive, as a damaged state file would hold it.
  auto copy = KXRoutingSlip::fromArchive(slip->archivedData().value(), testing::fakeClasses()).value();
  for (const auto& s : {slip, copy}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>((*(*s)["consume"])["y"]));
  }
  // Compares the format string with its placeholders, not the text with the names filled in.
  EXPECT_TRUE(capture.containsFormat(
      "KXSagaOperandDynamic: lookup of %{public}@[%{public}@] deeper than %d, answering none"));
}

}  // namespace
}  // namespace quellind::workflows
