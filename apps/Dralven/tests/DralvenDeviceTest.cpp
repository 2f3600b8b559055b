// The device facts on the virtual clock, with the system notifications in process: the
// first load, airplane mode and the ringer switch announced once per change on the main
// queue, the text-telephone transport with and without the hearing service, and a read
// from the device's own queue.
#include <gtest/gtest.h>

#include "apps/Dralven/common/PHDevice.h"
#include "apps/Dralven/recents/DVRecentsHeaders.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/CaptureSink.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/TUCallService.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;
namespace notify = platform::notify;

namespace {

class DralvenDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { center = notify::useInProcess(); }
  void TearDown() override {
    for (auto token : observers) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
    notify::setCenter(nullptr);
  }
  // The notices of the device, each with whether it came on the main thread.
  void observe(const std::shared_ptr<PHDevice>& device) {
    for (const char* name : {kPHDeviceCellularRadioEnabledDidChangeNotification, kPHDeviceRingerSwitchDidChangeNotification}) {
      observers.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(name, device.get(), [this](const ui::NSNotification& n) {
        posted.push_back(n.name);
        onMain.push_back(platform::dispatch::Queue::main()->isCurrent());
      }));
    }
  }
  void setRinger(std::uint64_t state) {
    const auto r = notify::registerCheck(kPHRingerStateNotification);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(notify::setState(r.token, state), notify::StatusCode::Ok);
    ASSERT_EQ(notify::post(kPHRingerStateNotification), notify::StatusCode::Ok);
    (void)notify::cancel(r.token);
  }

  ui::testing::AppDriver d;
  std::shared_ptr<notify::InProcessCenter> center;
  std::vector<ui::NSNotificationCenter::Token> observers;
  std::vector<std::string> posted;
  std::vector<bool> onMain;
};

}  // namespace

TEST_F(DralvenDeviceTest, AirplaneModeAndTheRingerPostOncePerChangeOnTheMainQueue) {
  // The setting telephonyd reads is the one the radio settings write.
  EXPECT_STREQ(platform::telephony::kRadiosAirplaneModeKey, platform::telephony::kTUAirplaneModeKey);
  ASSERT_TRUE(platform::telephony::RadiosPreferences::setAirplaneMode(false).ok());
  setRinger(1);
  auto device = PHDevice::create();
  observe(device);
  // The first read waits for the load, which announces nothing though both values moved
  // from their initial no.
  EXPECT_TRUE(device->isCellularRadioEnabled());
  EXPECT_TRUE(device->isRingerSwitchEnabled());
  d.runUntilIdle();
  EXPECT_TRUE(posted.empty());

  ASSERT_TRUE(platform::telephony::RadiosPreferences::setAirplaneMode(true).ok());
  d.runUntilIdle();
  EXPECT_FALSE(device->isCellularRadioEnabled());
  EXPECT_EQ(posted, std::vector<std::string>{kPHDeviceCellularRadioEnabledDidChangeNotification});
  // The same value again, and a ringer delivery that matches the cached state: nothing.
  ASSERT_TRUE(platform::telephony::RadiosPreferences::setAirplaneMode(true).ok());
  setRinger(1);
  d.runUntilIdle();
  EXPECT_EQ(posted.size(), 1u);
  setRinger(0);
  d.runUntilIdle();
  EXPECT_FALSE(device->isRingerSwitchEnabled());
  EXPECT_EQ(posted, (std::vector<std::string>{kPHDeviceCellularRadioEnabledDidChangeNotification, kPHDeviceRingerSwitchDidChangeNotification}));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));

  // Unregistering twice leaves the ringer alone and the token at -1.
  device->unregisterForRingerStateNotifications();
  EXPECT_EQ(device->ringerStateNotifyToken(), -1);
  device->unregisterForRingerStateNotifications();
  setRinger(1);
  d.runUntilIdle();
  EXPECT_FALSE(device->isRingerSwitchEnabled());
  ASSERT_TRUE(platform::telephony::RadiosPreferences::setAirplaneMode(false).ok());
}

TEST_F(DralvenDeviceTest, AReadFromTheDevicesOwnQueueIsAnAssertionNotAHang) {
  auto device = PHDevice::create();
  platform::log::CaptureSink capture;
  bool radio = false;
  device->dispatchQueue()->sync([&] { radio = device->isCellularRadioEnabled(); });
  EXPECT_TRUE(radio);
  EXPECT_TRUE(capture.containsFormat("** TUAssertion failure: %{public}@"));
}

TEST_F(DralvenDeviceTest, TheTextTelephoneTransportFollowsTheHearingService) {
  auto& defaults = platform::UserDefaults::shared();
  {
    // No hearing service: no transport, nothing to observe.
    platform::log::CaptureSink capture;
    auto device = PHDevice::create();
    EXPECT_EQ(device->ttyTransportMethod(), 0u);
    EXPECT_FALSE(device->isTTYAvailable());
    EXPECT_TRUE(capture.containsFormat("The TTY utilities class is missing"));
    ASSERT_TRUE(defaults.setAppValue(kPHTTYPreferredTransportMethodKey, platform::Value(std::int64_t{2}), kPHHearingSettingsDomain).ok());
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kAXTTYPreferredTransportMethodChangedNotification);
    d.runUntilIdle();
    EXPECT_EQ(device->ttyTransportMethod(), 0u);
  }
  auto device = PHDevice::create();
  EXPECT_EQ(device->ttyTransportMethod(), 2u);
  for (std::int64_t method : {0, 1, 2, 3}) {
    ASSERT_TRUE(defaults.setAppValue(kPHTTYPreferredTransportMethodKey, platform::Value(method), kPHHearingSettingsDomain).ok());
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kAXTTYPreferredTransportMethodChangedNotification);
    d.runUntilIdle();
    EXPECT_EQ(device->ttyTransportMethod(), static_cast<std::uint64_t>(method));
    EXPECT_EQ(device->isTTYAvailable(), method == 1 || method == 2) << method;
  }
  posted.clear();
  observe(device);
  d.runUntilIdle();
  EXPECT_TRUE(posted.empty());  // a transport change is stored only
}

TEST_F(DralvenDeviceTest, TheReceiverGlyphFollowsTheModel) {
  auto device = PHDevice::create();
  const std::string saved = ui::UIDevice::currentDevice().model;
  for (const auto& [model, glyph] : {std::pair{"Slatek", "audio-route-receiver-tablet"}, std::pair{"Tunvo", "audio-route-receiver-music-player"},
                                     std::pair{"Phone", "audio-route-receiver-phone"}}) {
    ui::UIDevice::currentDevice().model = model;
    EXPECT_EQ(device->audioRouteGlyphName(), glyph);
  }
  ui::UIDevice::currentDevice().model = saved;
}
