// The maps pane as the host loads it: its rows, and the one key each change writes and sends.
#include <gtest/gtest.h>

#include "platform/settings/testing/PaneTestHost.h"
#include "platform/ui/Notifications.h"

namespace maps_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Value;

TEST(MapsPaneTest, TurnAlertsStartOnAndAChangeWritesAndSendsOnlyItsKey) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Cartella");
  ASSERT_TRUE(pane);
  auto turn = pane->specifierForID("turnAlerts");
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->name(), "Turn Alerts");
  EXPECT_EQ(turn->performGetter(), Value(true));
  EXPECT_TRUE(host.writes().empty());

  turn->performSetter(Value(false));
  EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.VeskMaps:turnAlertsEnabled"}));
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.VeskMaps:turnAlertsEnabled"}));
  EXPECT_EQ(host.stored("com.orvek.VeskMaps", "turnAlertsEnabled"), Value(false));
  EXPECT_EQ(turn->performGetter(), Value(false));

  // Something that is not a boolean reads as on.
  ps::ZPSDomainAccessor accessor("com.orvek.VeskMaps");
  ASSERT_TRUE(accessor.setObject("turnAlertsEnabled", Value("sometimes")).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  EXPECT_EQ(turn->performGetter(), Value(true));
}

TEST(MapsPaneTest, AfterAnUnpairTheNextReadOpensTheNewWatchsCopy) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Cartella");
  ASSERT_TRUE(pane);
  auto turn = pane->specifierForID("turnAlerts");
  turn->performSetter(Value(false));
  ASSERT_EQ(turn->performGetter(), Value(false));
  // Another watch becomes the active one; until the unpair is told, the old copy is read.
  host.pairingID = platform::Uuid::random();
  std::filesystem::create_directories(platform::files::deviceRoot() / "pairings" / host.pairingID.string());
  host.paired = false;
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(ps::BPSDeviceDidUnpairNotification);
  host.paired = true;
  EXPECT_EQ(turn->performGetter(), Value(true));
}

}  // namespace

}  // namespace maps_pane_test
