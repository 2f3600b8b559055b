/*
 * Checks that a watch counts as holding locally stored value only when the shared setting lists
 * its UUID. The setting is written straight into the defaults under a temporary device root, and
 * the same connection object sees each change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"

namespace platform::passes {
namespace {

TEST(ZQBCompanionAgentConnectionTest, OnlyListedWatchesHoldLocallyStoredValue) {
  platform::testing::TemporaryDeviceRoot root;
  const Uuid listed = Uuid::random(), other = Uuid::random();
  ZQBCompanionAgentConnection agent;
  EXPECT_FALSE(agent.hasLocallyStoredValuePassesOnDevice(listed)) << "no setting: none";

  std::string lower = listed.string();
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The entry that is no UUID comes first, so the check also shows that it does not stop the
  // search before the valid one, written in small letters.
  ASSERT_TRUE(UserDefaults::shared()
                  .setAppValue(kZQBLocallyStoredValueDevicesKey, Value(Array{Value("not a uuid"), Value(lower)}), kZQBSettingsDomain)
                  .ok());
  EXPECT_TRUE(agent.hasLocallyStoredValuePassesOnDevice(listed));
  EXPECT_FALSE(agent.hasLocallyStoredValuePassesOnDevice(other));

  ASSERT_TRUE(UserDefaults::shared().setAppValue(kZQBLocallyStoredValueDevicesKey, Value("wrong type"), kZQBSettingsDomain).ok());
  EXPECT_FALSE(agent.hasLocallyStoredValuePassesOnDevice(listed)) << "a setting of the wrong type lists nothing";
}

}  // namespace
}  // namespace platform::passes
