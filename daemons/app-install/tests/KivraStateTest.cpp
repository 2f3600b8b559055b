// The per-device install state: kept in the device's synced domain, read back by a new
// state, with stored values of the wrong type counted as absent; a change is announced
// once, and a status set again to what it is announces nothing.
#include <gtest/gtest.h>

#include "daemons/app-install/Companion/Daemon/BXLKivraState.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/Notify.h"

namespace braxil {
namespace {

using platform::Dictionary;
using platform::Value;

TEST(KivraStateTest, StatusesPersistInTheSyncedDomainAndDamagedRecordsCountAsAbsent) {
  platform::testing::TemporaryDeviceRoot root;
  platform::notify::useInProcess();
  const std::string pairing = "6D7C5F0E-3F9B-4C55-9E0A-2B1C7E8D9A10";
  auto store = root.path() / "pairing";
  std::vector<Dictionary> announced;
  auto state = BXLKivraState::create(pairing, store, [&](const Dictionary& changed) { announced.push_back(changed); });
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(state->setStatus("com.example.A.wrist", "com.example.A", 1));
  ASSERT_TRUE(state->setStatus("com.example.A.wrist", "com.example.A", 2));
  ASSERT_TRUE(state->setStatus("com.example.A.wrist", "com.example.A", 2));
  EXPECT_EQ(announced.size(), 2u);

  // Records another writer damaged: a status that is text, one out of range, no companion.
  auto domain = platform::SyncedDomainAccessor::make(kBXLKivraStateDomain, pairing, store);
  ASSERT_TRUE(domain.has_value());
  Value stored = domain->copyValue("installStates");
  Dictionary records = *stored.asDictionary();
  records.set("com.example.B.wrist", Value(Dictionary{{"companion", Value("com.example.B")}, {"status", Value("two")}}));
  records.set("com.example.C.wrist", Value(Dictionary{{"companion", Value("com.example.C")}, {"status", Value(42)}}));
  records.set("com.example.D.wrist", Value(Dictionary{{"status", Value(2)}}));
  ASSERT_TRUE(domain->setValue("installStates", Value(records)).ok());

  auto reread = BXLKivraState::create(pairing, store, nullptr);
  ASSERT_NE(reread, nullptr);
  auto apps = reread->apps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps.begin()->second.status, 2u);
  EXPECT_EQ(apps.begin()->second.companionAppBundleID, "com.example.A");
}

}  // namespace
}  // namespace braxil
