// The nearby-watch notifier on the process's in-process radio under the virtual clock, with
// no bus: every discovery's completion runs exactly once, with what ended it, and a device
// that Nearbell could not be told of is reported, never taken as told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/tests/Recorders.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/pairingsupport/ZSKNearbyWatchNotifier.h"

namespace platform::pairingsupport {
namespace {

using namespace platform::bluetooth;

const Uuid kPairingService = *Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196");

class ZSKNearbyWatchNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  void TearDown() override {
    notifier->cancelDiscovery();
    clock.runUntilIdle();
    wristPeripheral.reset();
    wrist.reset();
    clock.runUntilIdle();
  }

  ZSKNearbyWatchNotifier::Completion record(std::string name) {
    return [this, name = std::move(name)](std::optional<Error> error) {
      ended.push_back(name + (error ? " " + std::to_string(error->code()) : " ok"));
    };
  }
  // The scan's answer and the failed hand-over to Nearbell come from other threads: the clock
  // runs what they queue as it comes, without moving the discovery's own time on; the
  // callers look at what ended.
  void awaitEnded(std::size_t count) {
    (void)clock.runUntil([&] { return ended.size() >= count; }, 10);
  }
  void setFault(const char* key, Value value) {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), kZSKPairingSupportSettingsDomain));
  }
  void advertise(std::int64_t rssi) {
    wrist = Host::create(Radio::processDefault(), "wrist-nearby");
    wrist->setSignalStrength(rssi);
    wristPeripheral = SJPeripheralManager::create(recorder, dispatch::Queue::serial("wrist"), wrist);
    clock.runUntilIdle();
    wristPeripheral->startAdvertising({{kSJAdvertisementDataLocalNameKey, Value("Kestrel")},
                                       {kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(kPairingService)})}});
    clock.runUntilIdle();
  }

  platform::testing::TemporaryDeviceRoot root{"nearby-watch-test"};
  dispatch::testing::ManualClock clock;
  std::shared_ptr<ZSKNearbyWatchNotifier> notifier = ZSKNearbyWatchNotifier::sharedNotifier();
  std::shared_ptr<bluetooth::testing::PeripheralRecorder> recorder = std::make_shared<bluetooth::testing::PeripheralRecorder>();
  std::shared_ptr<Host> wrist;
  std::shared_ptr<SJPeripheralManager> wristPeripheral;
  std::vector<std::string> ended;
};

TEST_F(ZSKNearbyWatchNotifierTest, EachDiscoveryEndsOnceWithWhatEndedIt) {
  // Nobody near: the time runs out, once, and later time changes nothing.
  notifier->discover(10, -55, record("alone"));
  EXPECT_TRUE(ended.empty()) << "never inside the call";
  clock.advance(9.5);
  EXPECT_TRUE(ended.empty());
  clock.advance(1);
  clock.advance(30);
  // Another discovery ends the first; a cancel ends the second; a cancel with none running
  // does nothing.
  notifier->discover(10, -55, record("first"));
  clock.runUntilIdle();
  notifier->discover(10, -55, record("second"));
  clock.runUntilIdle();
  notifier->cancelDiscovery();
  clock.runUntilIdle();
  notifier->cancelDiscovery();
  clock.advance(30);
  // A failing radio fails at once; a lagging one starts late and still ends once.
  setFault("NearbyWatchNotifier.Fails", Value("radio busy"));
  notifier->discover(10, -55, record("failing"));
  clock.runUntilIdle();
  setFault("NearbyWatchNotifier.Fails", Value());
  setFault("NearbyWatchNotifier.LagSeconds", Value(4.0));
  notifier->discover(10, -55, record("lagging"));
  clock.advance(13);
  EXPECT_EQ(ended.size(), 4u) << "the lag comes before the ten seconds";
  clock.advance(2);
  EXPECT_EQ(ended, (std::vector<std::string>{"alone 1", "first 2", "second 2", "failing 3", "lagging 1"}));
}

TEST_F(ZSKNearbyWatchNotifierTest, ADeviceNearEnoughEndsTheDiscoveryAndAnUntoldNearbellIsReported) {
  // Too weak for the limit: not near enough.
  advertise(-70);
  notifier->discover(10, -55, record("weak"));
  clock.advance(11);
  ASSERT_EQ(ended, (std::vector<std::string>{"weak 1"}));

  // Near enough: found at once; with no bus, Nearbell cannot be told, and the completion says so.
  wrist->setSignalStrength(-50);
  clock.runUntilIdle();
  notifier->discover(10, -55, record("near"));
  clock.advance(2);
  awaitEnded(2);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_NE(ended[1], "near ok");
  EXPECT_NE(ended[1], "near 1") << "found, not timed out";
  clock.advance(20);
  EXPECT_EQ(ended.size(), 2u) << "the time-out of a discovery that found its device never runs";

  // Silent: the device is found but nobody is told, and the discovery reads as finding none.
  setFault("NearbyWatchNotifier.Silent", Value(true));
  notifier->discover(10, -55, record("silent"));
  clock.advance(2);
  awaitEnded(3);
  EXPECT_EQ(ended.back(), "silent 1");
}

TEST_F(ZSKNearbyWatchNotifierTest, ScanningIsWorthItExactlyWhileTheCatalogueLacksTheCompanionApp) {
  platform::notify::useInProcess();
  EXPECT_TRUE(notifier->isWatchAppRemoved());
  EXPECT_TRUE(notifier->shouldScan());
  const auto bundle = root.path() / "staging" / "Vazuda.app";
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                          "<key>CFBundleIdentifier</key><string>com.orvek.Vazuda</string></dict></plist>\n";
  ASSERT_TRUE(appcatalog::LSApplicationCatalog::registerBundle(bundle, appcatalog::kLSSystemApplicationType));
  EXPECT_FALSE(notifier->isWatchAppRemoved());
  EXPECT_FALSE(notifier->shouldScan());
  ASSERT_TRUE(appcatalog::LSApplicationCatalog::unregister(kZSKCompanionAppIdentifier));
  EXPECT_TRUE(notifier->shouldScan());
  platform::notify::setCenter(nullptr);
}

}  // namespace
}  // namespace platform::pairingsupport
