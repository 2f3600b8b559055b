/*
 * Checks that purgeUrgency() reads back what purgeInformation() writes and yields nothing for
 * text, null, an empty dictionary or an array in place of the operations.
 */
#include <gtest/gtest.h>

#include "platform/purge/Purvane.h"

namespace {

using namespace platform;
using purge::purgeUrgency;

TEST(PurvaneTest, OnlyANumberAtThePurgeOperationIsAnUrgency) {
  // Builds the nested layout by hand, so that values purgeInformation() cannot produce, such as
  // text, can be placed at the urgency key.
  const auto at = [](Value urgency) {
    Dictionary operation{{purge::kPurvaneUrgencyKey, std::move(urgency)}};
    Dictionary operations{{purge::kPurvanePurgeOperation, Value(std::move(operation))}};
    return Dictionary{{purge::kPurvaneOperationsKey, Value(std::move(operations))}};
  };
  EXPECT_EQ(purgeUrgency(purge::purgeInformation(3)), 3);
  EXPECT_EQ(purgeUrgency(at(Value(std::int64_t{2}))), 2);
  EXPECT_EQ(purgeUrgency(at(Value("3"))), std::nullopt) << "text is no urgency";
  EXPECT_EQ(purgeUrgency(at(Value())), std::nullopt);
  EXPECT_EQ(purgeUrgency(Dictionary{}), std::nullopt);
  EXPECT_EQ(purgeUrgency(Dictionary{{purge::kPurvaneOperationsKey, Value(Array{})}}), std::nullopt);
}

}  // namespace
