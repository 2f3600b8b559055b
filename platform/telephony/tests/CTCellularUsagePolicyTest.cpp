/*
 * Stores one dictionary of policies by bundle ID in the telephony settings, then checks for
 * several IDs both whether a policy is found and whether it allows cellular data.
 */
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/CTCellularUsagePolicy.h"

namespace platform::telephony {
namespace {

TEST(CTCellularUsagePolicyTest, OnlyAnAlwaysAllowEntryAllowsCellularData) {
  platform::testing::TemporaryDeviceRoot root;
  auto& defaults = UserDefaults::shared();
  ASSERT_TRUE(defaults
                  .setAppValue(kCTCellularUsagePoliciesKey,
                               Value(Dictionary{{"com.example.tally", Value(kCTCellularDataUsagePolicyAlwaysAllow)},
                                                {"com.example.notes", Value(kCTCellularDataUsagePolicyDeny)},
                                                {"com.example.odd", Value(std::int64_t{1})}}),
                               kCTSettingsDomain)
                  .ok());
  struct Case {
    std::string bundleID;
    bool hasPolicy, allowed;
  };
  // The two answers differ for a deny entry: it is a policy, yet allows nothing. The integer 1
  // stored for com.example.odd reads as no policy at all, the same as an absent or empty bundle
  // ID, so a malformed entry never grants data.
  for (const Case& c : {Case{"com.example.tally", true, true}, Case{"com.example.notes", true, false},
                        Case{"com.example.odd", false, false}, Case{"com.example.absent", false, false},
                        Case{"", false, false}}) {
    EXPECT_EQ(CTCopyCellularUsagePolicy("com.orvek.zelmod", c.bundleID).has_value(), c.hasPolicy) << c.bundleID;
    EXPECT_EQ(CTCellularDataAlwaysAllowed("com.orvek.zelmod", c.bundleID), c.allowed) << c.bundleID;
  }
}

}  // namespace
}  // namespace platform::telephony
