#include <gtest/gtest.h>

#include <optional>

#include "daemons/registry/foundation/preferences/ZRPreferences.h"
#include "daemons/registry/foundation/tests/Fixture.h"
#include "platform/base/UserDefaults.h"

namespace quellind {
namespace {

using platform::Value;

constexpr const char* kVolatileDomain = "com.orvek.VeskRegistry.ZRRootCommander.volatile";

class PreferencesTest : public testing::FoundationTest {};

TEST_F(PreferencesTest, ReadsSeeEarlierQueuedChanges) {
  platform::UserDefaults store;
  auto reader = ZRPreferences::initWithDomain("com.orvek.veskregistry", store);
  EXPECT_EQ(reader->domain(), std::optional<std::string>("com.orvek.veskregistry"));
  EXPECT_TRUE(reader->objectForKeyedSubscript("testDeviceUDID").isNull());

  reader->setObjectForKeyedSubscript("00008030-0001", "testDeviceUDID");
  EXPECT_EQ(reader->objectForKeyedSubscript("testDeviceUDID"), Value("00008030-0001"));
  reader->synchronize();
  platform::UserDefaults otherProcess;
  EXPECT_EQ(otherProcess.copyAppValue("testDeviceUDID", "com.orvek.veskregistry"), Value("00008030-0001"));

  reader->setObjectForKeyedSubscript(Value(), "testDeviceUDID");
  EXPECT_TRUE(reader->objectForKeyedSubscript("testDeviceUDID").isNull());

  auto unset = ZRPreferences::init(store);
  EXPECT_EQ(unset->domain(), std::nullopt);
  EXPECT_TRUE(unset->objectForKeyedSubscript("testDeviceUDID").isNull());
}

TEST_F(PreferencesTest, WriteQueuedBeforeTheLastReferenceGoesIsKept) {
  platform::UserDefaults store;
  ZRPreferences::initWithDomain("com.orvek.quellind", store)->setObjectForKeyedSubscript(12.5, "lastAdvertisingNotificationDate.X");
  clock_.runUntilIdle();
  EXPECT_EQ(store.copyAppValue("lastAdvertisingNotificationDate.X", "com.orvek.quellind"), Value(12.5));
}

// Each reader stands for a process start: a fresh store, and the boot time it reads.
TEST_F(PreferencesTest, VolatileDomainIsEmptiedOnceAfterEachBoot) {
  {
    platform::UserDefaults earlierBoot;
    ASSERT_TRUE(earlierBoot.setAppValue("daemonsEnabled", 2, kVolatileDomain).ok());
  }
  struct Start {
    std::optional<ZRBootTime> boot;
    bool keepsValues;
    double stamp;
  };
  const Start starts[] = {
      {ZRBootTime{1000, 500000}, false, 1000.5},  // first start after a boot
      {ZRBootTime{1000, 500000}, true, 1000.5},   // the same boot
      {std::nullopt, false, -1},                  // boot time unreadable
      {std::nullopt, true, -1},                   // still unreadable: emptied only once
      {ZRBootTime{0, 7}, true, -1},               // zero seconds count as unreadable
      {ZRBootTime{2000, 0}, false, 2000},         // a later boot with a real time
  };
  int index = 0;
  for (const auto& start : starts) {
    SCOPED_TRACE(index++);
    platform::UserDefaults store;
    auto reader = ZRVolatilePreferences::initWithDomain(kVolatileDomain, store, [&] { return start.boot; });
    EXPECT_EQ(reader->objectForKeyedSubscript("daemonsEnabled").isNull(), !start.keepsValues);
    EXPECT_EQ(reader->objectForKeyedSubscript("__BOOTTIME"), Value(start.stamp));
    reader->setObjectForKeyedSubscript(2, "daemonsEnabled");
    reader->synchronize();
    clock_.runUntilIdle();
  }
}

TEST_F(PreferencesTest, BootTimeStamp) {
  EXPECT_EQ(ZRVolatilePreferences::bootTimeStamp(ZRBootTime{1700000000, 250000}), 1700000000.25);
  EXPECT_EQ(ZRVolatilePreferences::bootTimeStamp(std::nullopt), -1);
  auto system = ZRVolatilePreferences::systemBootTime();
  ASSERT_TRUE(system.has_value());
  EXPECT_GT(system->seconds, 0);
  EXPECT_EQ(system, ZRVolatilePreferences::systemBootTime()) << "the boot time does not move within a boot";
}

}  // namespace
}  // namespace quellind
