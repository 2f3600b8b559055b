// One app's install record: the unique install identifier follows the status, clients see
// the exported state, and the stored form reads back without making or dropping an
// identifier.
#include <gtest/gtest.h>

#include <regex>

#include "daemons/app-install/Companion/Daemon/BXLKivraAppState.h"

namespace braxil {
namespace {

using platform::Dictionary;
using platform::Value;

TEST(KivraAppStateTest, TheUniqueInstallIDIsMadeOnEnteringAnInstallKeptAlongAndDroppedAtNotInstalled) {
  BXLKivraAppState record("com.example.A.wrist", "com.example.A");
  EXPECT_EQ(record.installStatus(), 0u);
  EXPECT_FALSE(record.uniqueInstallID());

  record.setInstallStatus(1);
  ASSERT_TRUE(record.uniqueInstallID());
  EXPECT_TRUE(std::regex_match(*record.uniqueInstallID(), std::regex("[0-9a-f]{32}")));
  std::string first = *record.uniqueInstallID();
  for (std::uint64_t kept : {2u, 4u, 7u, 2u, 3u, 1u}) {
    record.setInstallStatus(kept);
    EXPECT_EQ(record.uniqueInstallID(), first) << kept;
  }
  record.setInstallStatus(5);
  EXPECT_FALSE(record.uniqueInstallID());
  record.setInstallStatus(5);
  EXPECT_FALSE(record.uniqueInstallID());
  record.setInstallStatus(1);
  ASSERT_TRUE(record.uniqueInstallID());
  EXPECT_NE(*record.uniqueInstallID(), first);

  // From a status without identifier that is neither 1 nor 2, entering one makes one.
  BXLKivraAppState always("com.example.B.wrist", std::nullopt);
  always.setInstallStatus(3);
  EXPECT_FALSE(always.uniqueInstallID());
  always.regenerateUniqueInstallID();
  EXPECT_FALSE(always.uniqueInstallID());
  always.setInstallStatus(1);
  ASSERT_TRUE(always.uniqueInstallID());
  std::string before = *always.uniqueInstallID();
  always.regenerateUniqueInstallID();
  ASSERT_TRUE(always.uniqueInstallID());
  EXPECT_NE(*always.uniqueInstallID(), before);
}

TEST(KivraAppStateTest, ClientsSeeTheExportedStateOfEachStatus) {
  const std::pair<std::uint64_t, std::int64_t> cases[] = {{0, 5}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
                                                          {5, 5}, {6, 6}, {7, 0}, {8, 0}, {1000, 0}};
  for (const auto& [status, exported] : cases) EXPECT_EQ(BXLExportedAppStateForStatus(status), exported) << status;
  for (std::uint64_t status = 0; status < 9; ++status) {
    EXPECT_EQ(BXLInstallStatusIsPending(status), status == 1 || status == 4) << status;
  }
}

TEST(KivraAppStateTest, TheStoredFormHoldsOnlyWhatIsPresentAndReadsBackUnchanged) {
  BXLKivraAppState bare("com.example.A.wrist", std::nullopt);
  bare.setInstallStatus(5);
  Dictionary stored = bare.toStored();
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored["watchAppBundleID"].stringValue(), "com.example.A.wrist");
  EXPECT_EQ(stored["installStatus"].uint64Value(), 5u);
  auto back = BXLKivraAppState::fromStored(Value(stored));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bare);

  BXLKivraAppState full("com.example.B.wrist", "com.example.B");
  full.setInstallStatus(2);
  back = BXLKivraAppState::fromStored(Value(full.toStored()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  BXLKivraAppState other("com.example.B.wrist", "com.example.B");
  other.setInstallStatus(2);
  EXPECT_NE(other, full) << "records that differ only in their identifier";

  // Reading never makes an identifier, and wrong types count as absent.
  back = BXLKivraAppState::fromStored(Value(Dictionary{{"watchAppBundleID", Value("com.example.C.wrist")},
                                                       {"installStatus", Value(1)},
                                                       {"companionAppBundleID", Value(7)}}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->installStatus(), 1u);
  EXPECT_FALSE(back->uniqueInstallID());
  EXPECT_FALSE(back->companionAppBundleID());
  EXPECT_FALSE(BXLKivraAppState::fromStored(Value(Dictionary{{"installStatus", Value(1)}})));
  EXPECT_FALSE(BXLKivraAppState::fromStored(
      Value(Dictionary{{"watchAppBundleID", Value("com.example.C.wrist")}, {"installStatus", Value("one")}})));
}

}  // namespace
}  // namespace braxil
