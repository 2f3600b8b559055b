// Discovery of nearby advertising wrist devices on an in-process radio under the virtual
// clock: the signal limit, the pairing service, one post per device per discovery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bluetooth/tests/RadioFixture.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/ui/Notifications.h"

namespace platform::proximity {
namespace {

using namespace platform::bluetooth;
using platform::bluetooth::testing::kOtherServiceUuid;
using platform::bluetooth::testing::kServiceUuid;

// Records each notification as "name@rssi" in posts, with the device identifier at the same moment
// in identifiers. The tests can then compare whole posts as strings, such as "Merlin@-55".
class PPDiscoveryManagerTest : public platform::bluetooth::testing::RadioTest {
 protected:
  void SetUp() override {
    RadioTest::SetUp();
    token_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        PPDeviceWasDiscoveredNotification, nullptr, [this](const ui::NSNotification& n) {
          posts.push_back(n.userInfo.get(PPDiscoveredDeviceNameKey).stringValue() + "@" +
                          std::to_string(n.userInfo.get(PPDiscoveredDeviceRSSIKey).int64Value()));
          identifiers.push_back(n.userInfo.get(PPDiscoveredDeviceIdentifierKey).stringValue());
        });
    // The maker runs at each begin(), so each discovery gets a fresh host on the fixture's radio
    // instead of the process default one.
    manager = PPDiscoveryManager::create([this] { return Host::create(radio, "phone-proximity"); });
  }
  void TearDown() override {
    // The observer goes first because its lambda captures this and writes to the fixture's
    // vectors.
    ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
    if (manager) manager->end();
    manager.reset();
    // end() hands the central and host to a block on the main queue, so the queues get a turn here
    // while the base fixture is still up.
    run();
    RadioTest::TearDown();
  }
  // Replaces any earlier advertiser on the wrist host. The run() between creation and
  // startAdvertising lets the new peripheral manager settle first, and the one after it lets the
  // advertising take effect.
  void advertise(const std::string& name, const Uuid& service) {
    wristPeripheral = SJPeripheralManager::create(wristRecorder, queue, wrist);
    run();
    wristPeripheral->startAdvertising({{kSJAdvertisementDataLocalNameKey, Value(name)},
                                       {kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(service)})}});
    run();
  }
  // Lets a few advertising intervals pass.
  void listen() {
    for (int i = 0; i < 4; ++i) advance(1.0);
    run();
  }

  std::shared_ptr<PPDiscoveryManager> manager;
  std::vector<std::string> posts, identifiers;
  ui::NSNotificationCenter::Token token_ = 0;
};

// Each row is a full discovery on the same manager, so the table also checks that end() leaves
// nothing behind that would silence the next row. The limit is inclusive: at -60, a device at -60
// is posted and one at -61 is not. The last row is far above the limit at -30, so only the service
// filter can keep it out.
TEST_F(PPDiscoveryManagerTest, OnlyADeviceAdvertisingForPairingAtLeastAsStrongAsTheLimitIsPosted) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> limitOverride;
    std::int64_t rssi;
    bool pairingService;
    bool posted;
  } cases[] = {
      {"the default limit is for a device next to the phone", std::nullopt, -50, true, false},
      {"at the default limit", std::nullopt, PPDiscoveryLimitDefault, true, true},
      {"the app's limit reaches further", PPDiscoveryLimitVazuda, -50, true, true},
      {"exactly at the app's limit", PPDiscoveryLimitVazuda, PPDiscoveryLimitVazuda, true, true},
      {"one below the app's limit", PPDiscoveryLimitVazuda, PPDiscoveryLimitVazuda - 1, true, false},
      {"near, but advertising something else", PPDiscoveryLimitVazuda, -30, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posts.clear();
    // Releases the previous row's advertiser, and lets that run through, before the wrist changes
    // its strength and service.
    wristPeripheral.reset();
    run();
    wrist->setSignalStrength(c.rssi);
    advertise("Merlin", c.pairingService ? kServiceUuid : kOtherServiceUuid);
    manager->setSignalLimitOverride(c.limitOverride);
    EXPECT_EQ(manager->signalLimit(), c.limitOverride.value_or(PPDiscoveryLimitDefault));
    manager->begin();
    listen();
    // Checked for the silent rows as well: without it, a scan that never started would pass as a
    // device correctly left out.
    EXPECT_TRUE(manager->isScanning());
    if (c.posted) {
      // A failed ASSERT leaves the test with the discovery still running; TearDown() ends it.
      ASSERT_EQ(posts.size(), 1u) << "once, however many advertisements came";
      EXPECT_EQ(posts[0], "Merlin@" + std::to_string(c.rssi));
      EXPECT_EQ(identifiers[0], wrist->identifier().string());
    } else {
      // The streamed text is evaluated only when the expectation fails, so posts[0] is not read
      // from an empty vector.
      EXPECT_TRUE(posts.empty()) << posts[0];
    }
    manager->end();
    run();
  }
}

// Walks one device through -70, then -55, against a limit of -60. The first strength must not use
// up the device's single post, and the second must produce exactly one.
TEST_F(PPDiscoveryManagerTest, EachDiscoveryPostsADeviceOnceAndNothingComesAfterTheEnd) {
  wrist->setSignalStrength(-70);
  advertise("Merlin", kServiceUuid);
  manager->end();  // none runs: nothing happens
  EXPECT_FALSE(manager->isDiscovering());
  manager->setSignalLimitOverride(PPDiscoveryLimitVazuda);
  manager->begin();
  manager->begin();  // the running one goes on
  EXPECT_EQ(manager->discoveriesBegun(), 1u);
  listen();
  EXPECT_TRUE(posts.empty()) << "too far away";
  // The device comes closer during the discovery: it is posted when it is near.
  wrist->setSignalStrength(-55);
  run();
  listen();
  ASSERT_EQ(posts, std::vector<std::string>{"Merlin@-55"});
  // More advertisements arrive at the same strength; the set of posted identifiers has to hold
  // them back.
  listen();
  EXPECT_EQ(posts.size(), 1u);

  manager->end();
  EXPECT_FALSE(manager->isDiscovering());
  EXPECT_FALSE(manager->isScanning());
  listen();
  EXPECT_EQ(posts.size(), 1u) << "nothing after the end";

  // A new discovery hears the same device again.
  manager->begin();
  listen();
  // The count goes from 1 to 2 because begin() and end() both clear the set of posted identifiers.
  EXPECT_EQ(posts.size(), 2u);
  EXPECT_EQ(manager->discoveriesBegun(), 2u);
}

// The standard manager is fetched first so that the last comparison can show it survived the
// override as the same object, not as a new one made after the reset.
TEST_F(PPDiscoveryManagerTest, TheSharedManagerIsTheOneATestGivesUntilItIsReset) {
  auto standard = PPDiscoveryManager::sharedDiscoveryManager();
  ASSERT_TRUE(standard);
  EXPECT_EQ(PPDiscoveryManager::sharedDiscoveryManager(), standard);
  PPDiscoveryManager::setSharedDiscoveryManagerForTesting(manager);
  EXPECT_EQ(PPDiscoveryManager::sharedDiscoveryManager(), manager);
  // Must be undone before the test ends, since the testing slot is process-wide and would hand
  // this fixture's manager to later tests.
  PPDiscoveryManager::setSharedDiscoveryManagerForTesting(nullptr);
  EXPECT_EQ(PPDiscoveryManager::sharedDiscoveryManager(), standard);
  EXPECT_FALSE(standard->isDiscovering()) << "an idle manager holds no radio device";
}

}  // namespace
}  // namespace platform::proximity
