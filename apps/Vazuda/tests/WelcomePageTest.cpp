// The welcome page while no watch is paired: its greeting following the clock, the title
// following the registry's readiness, a start without the network held back behind the
// get-connected alert, the problem-report button of internal installs and the picture
// sequence.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVBluetoothPowerMonitor.h"
#include "apps/Vazuda/shell/TRVGetStartedView.h"
#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"
#include "apps/Vazuda/shell/TRVSetupController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/Clock.h"
#include "platform/settings/BPSDevice.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIButton.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Value;

TEST(WelcomeGreetingTest, EachHourGreetsWithItsPartOfTheDay) {
  struct Case {
    int hour;
    unsigned timeOfDay;
    const char* key;
  };
  for (const Case& c : {Case{0, 2, "WELCOME_NIGHT"}, Case{1, 2, "WELCOME_NIGHT"}, Case{2, 0, "WELCOME_MORNING"},
                        Case{11, 0, "WELCOME_MORNING"}, Case{12, 1, "WELCOME_DAY"}, Case{16, 1, "WELCOME_DAY"},
                        Case{17, 2, "WELCOME_NIGHT"}, Case{23, 2, "WELCOME_NIGHT"}}) {
    SCOPED_TRACE(c.hour);
    const TRVWelcomeGreeting greeting = TRVWelcomeGreetingForHour(c.hour);
    EXPECT_EQ(greeting.timeOfDay, c.timeOfDay);
    EXPECT_STREQ(greeting.key, c.key);
  }
}

TEST(WelcomeGreetingTest, AZoomedDisplayTakesTheSmallPicturesWhateverTheScreen) {
  struct Case {
    int screenType;
    bool zoomed;
    const char* suffix;
  };
  for (const Case& c : {Case{1, false, "-568h"}, Case{2, false, "-667h"}, Case{3, false, "-736h"}, Case{4, false, "-736h"},
                        Case{2, true, "-568h"}, Case{4, true, "-568h"}, Case{5, false, ""}, Case{0, false, ""}}) {
    SCOPED_TRACE(::testing::Message() << c.screenType << (c.zoomed ? " zoomed" : ""));
    EXPECT_EQ(TRVWelcomePictureSuffix(c.screenType, c.zoomed), c.suffix);
  }
}

// Records what the welcome page hands the app object.
class RecordingDelegate : public TRVGetStartedViewControllerDelegate {
 public:
  void tappedStart() override { said.push_back("start"); }
  void tappedStartInternal() override { said.push_back("internal"); }
  void tappedSubmitTrakle() override { said.push_back("trakle"); }
  std::vector<std::string> said;
};

class WelcomePageTest : public ::vazuda::testing::VazudaAppTest {
 protected:
  void TearDown() override {
    if (!previousResources_.empty()) UIImage::setMainBundleResourcePath(previousResources_);
    VazudaAppTest::TearDown();
  }

  // The local wall clock at `hour`:`minute` of a fixed day, moving on with the virtual clock.
  void setLocalTime(int hour, int minute, int second = 0) {
    std::tm local{};
    local.tm_year = 2027 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 12;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const double base = static_cast<double>(std::mktime(&local));
    const std::int64_t from = platform::dispatch::nowNanoseconds();
    platform::Date::setNowSource(
        [base, from] { return base + static_cast<double>(platform::dispatch::nowNanoseconds() - from) / 1e9; });
  }

  // A page of its own, shown as the window's root, with the registry ready.
  std::shared_ptr<TRVGetStartedViewController> showPage() {
    auto page = std::make_shared<TRVGetStartedViewController>(screenServices());
    page->setGetStartedDelegate(delegate_);
    driver_->showRootViewController(page);
    driver_->finishTransitions();
    page->veskRegistryStatusChanged({ZRPairedDeviceRegistryStatusDidChange, nullptr,
                                     {{ZRPairedDeviceRegistryStatusKey, Value(std::int64_t{ZRRegistryStatusReady})}}});
    return page;
  }

  std::string text(const char* identifier) {
    auto* label = dynamic_cast<UILabel*>(driver_->find(std::string("id:") + identifier));
    return label ? label->text() : "<none>";
  }

  // Pictures for every screen in a resource folder of the test's own.
  void givePictures(unsigned count) {
    previousResources_ = UIImage::mainBundleResourcePath();
    const auto dir = driver_->deviceRoot() / "welcome-resources";
    std::filesystem::create_directories(dir / "DeviceAssets");
    const UIColor colors[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    for (unsigned k = 0; k < count; ++k) {
      for (const char* suffix : {"-568h", "-667h", "-736h"}) {
        ASSERT_TRUE(TRVOnePixelImageWithColor(colors[k])->writePNG(dir / "DeviceAssets" /
                                                                    ("openingWatch" + std::to_string(k) + suffix + ".png")));
      }
    }
    UIImage::setMainBundleResourcePath(dir);
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::filesystem::path previousResources_;
};

// The greeting changes at the first refresh after the part of the day changed: the minute
// timer, or at once on a time-change notice.
TEST_F(WelcomePageTest, TheGreetingFollowsTheClockAtTheNextTickOrTimeChange) {
  setLocalTime(11, 59, 0);
  launch();
  ASSERT_FALSE(HasFatalFailure());
  driver_->finishTransitions();
  ASSERT_EQ(app_->myWatchViewController(), app_->getStartedViewController());
  EXPECT_EQ(text("getStarted.welcome"), "Good Morning");
  driver_->advance(30);
  EXPECT_EQ(text("getStarted.welcome"), "Good Morning");
  EXPECT_EQ(app_->getStartedViewController()->getStartedView().timeOfDay(), 0u);
  driver_->advance(kTRVWelcomeTextRefreshInterval + 1);
  EXPECT_EQ(text("getStarted.welcome"), "Good Afternoon");
  EXPECT_EQ(app_->getStartedViewController()->getStartedView().timeOfDay(), 1u);

  setLocalTime(17, 0, 5);
  driver_->application().significantTimeChange();
  driver_->runUntilIdle();
  EXPECT_EQ(text("getStarted.welcome"), "Good Evening");
}

// Switching and migrating hold the title on waiting; ready clears it; unpairing, pairing,
// an invalid status or none leave it as it was.
TEST_F(WelcomePageTest, TheTitleWaitsOnlyWhileTheRegistrySwitchesOrMigrates) {
  auto page = showPage();
  EXPECT_FALSE(page->isWaitingForPairingInfrastructure());
  EXPECT_EQ(text("getStarted.title"), TRVLocalizedString("READY_TO_START"));
  struct Step {
    std::optional<std::int64_t> status;
    bool waiting;
  };
  for (const Step& step : {Step{ZRRegistryStatusSwitching, true}, Step{ZRRegistryStatusUnpairing, true}, Step{std::nullopt, true},
                           Step{ZRRegistryStatusReady, false}, Step{ZRRegistryStatusMigrating, true},
                           Step{ZRRegistryStatusReady, false}, Step{ZRRegistryStatusPairing, false},
                           Step{ZRRegistryStatusInvalid, false}}) {
    SCOPED_TRACE(step.status ? std::to_string(*step.status) : "no status");
    platform::Dictionary info;
    if (step.status) info.set(ZRPairedDeviceRegistryStatusKey, Value(*step.status));
    page->veskRegistryStatusChanged({ZRPairedDeviceRegistryStatusDidChange, nullptr, info});
    EXPECT_EQ(page->isWaitingForPairingInfrastructure(), step.waiting);
    EXPECT_EQ(text("getStarted.title"), TRVLocalizedString(step.waiting ? "WAITING_FOR_ZR" : "READY_TO_START"));
  }
}

// Without the network the start opens nothing and says why; once the network is back the
// same button starts pairing.
TEST_F(WelcomePageTest, WithoutTheNetworkTheStartShowsTheGetConnectedAlertInsteadOfStarting) {
  auto page = showPage();
  auto& monitor = TRVReachabilityMonitor::sharedMonitor();
  monitor._reachabilityChanged(false, 0);
  EXPECT_EQ(page->getStartedView().radioState(), kTRVRadioStateNoNetwork);
  ASSERT_TRUE(driver_->tap("id:getStarted.start")) << driver_->dumpTree();
  driver_->finishTransitions();
  auto alerts = driver_->alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts.back().title, TRVLocalizedString("PAIRING_GET_CONNECTED_ALERT_TITLE"));
  EXPECT_EQ(alerts.back().message, TRVLocalizedString("PAIRING_GET_CONNECTED_ALERT_DETAIL_WIFI"));
  ASSERT_EQ(alerts.back().actions.size(), 1u);
  EXPECT_EQ(alerts.back().actions[0].second, UIAlertActionStyle::Cancel);
  EXPECT_TRUE(delegate_->said.empty());
  ASSERT_TRUE(driver_->pickAlertAction(TRVLocalizedString("OK")));
  driver_->finishTransitions();
  EXPECT_TRUE(driver_->alerts().empty());

  monitor._reachabilityChanged(true, platform::reachability::kSCNetworkReachabilityFlagsReachable);
  EXPECT_EQ(page->getStartedView().radioState(), 0u);
  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  driver_->finishTransitions();
  EXPECT_TRUE(driver_->alerts().empty());
  EXPECT_EQ(delegate_->said, (std::vector<std::string>{"start"}));
}

// The phone's radio turned off while the page is on screen: the system-wide signal makes
// the page read the radio's word again, and the start then says why instead of starting; turned
// back on, the same button starts pairing.
TEST_F(WelcomePageTest, BluetoothTurnedOffOnThePhoneHoldsTheStartBehindTheGetConnectedAlert) {
  auto page = showPage();
  // The network is there whatever this machine's own is, so only the radio decides.
  TRVReachabilityMonitor::sharedMonitor()._reachabilityChanged(true, platform::reachability::kSCNetworkReachabilityFlagsReachable);
  auto& view = page->getStartedView();
  ASSERT_EQ(view.radioState(), 0u);
  auto radio = platform::bluetooth::InProcessRadio::create();
  auto phone = platform::bluetooth::Host::create(radio, "welcome-phone");
  auto monitor = TRVBluetoothPowerMonitor::start(platform::dispatch::Queue::main(), phone);

  phone->setPowered(false);
  ASSERT_TRUE(driver_->runUntil([&] { return view.radioState() == kTRVRadioStateBluetoothOff; }))
      << "the power signal did not reach the page; radio state " << view.radioState();
  EXPECT_TRUE(TRVPhoneBluetoothIsOff());
  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().back().title, TRVLocalizedString("PAIRING_GET_CONNECTED_ALERT_TITLE"));
  EXPECT_TRUE(delegate_->said.empty());
  ASSERT_TRUE(driver_->pickAlertAction(TRVLocalizedString("OK")));
  driver_->finishTransitions();

  // Bluetooth off and no network: both bits.
  TRVReachabilityMonitor::sharedMonitor()._reachabilityChanged(false, 0);
  EXPECT_EQ(view.radioState(), kTRVRadioStateBluetoothOff | kTRVRadioStateNoNetwork);
  TRVReachabilityMonitor::sharedMonitor()._reachabilityChanged(true, platform::reachability::kSCNetworkReachabilityFlagsReachable);

  phone->setPowered(true);
  ASSERT_TRUE(driver_->runUntil([&] { return view.radioState() == 0u; }));
  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  driver_->finishTransitions();
  EXPECT_TRUE(driver_->alerts().empty());
  EXPECT_EQ(delegate_->said, (std::vector<std::string>{"start"}));
}

TEST(BluetoothPowerTest, OnlyARadioThatIsOffOrNotAllowedCountsAsOff) {
  using State = platform::bluetooth::SJManagerState;
  for (auto [state, off] : {std::pair{State::Unknown, false}, std::pair{State::Resetting, false}, std::pair{State::PoweredOn, false},
                            std::pair{State::PoweredOff, true}, std::pair{State::Unsupported, true},
                            std::pair{State::Unauthorized, true}}) {
    SCOPED_TRACE(static_cast<int>(state));
    EXPECT_EQ(TRVBluetoothCountsAsOff(state), off);
  }
}

// Each picture's step eases its layer's filter bias off while it grows back to its place;
// the smallest screens leave the picture as it is.
TEST_F(WelcomePageTest, ThePictureGrowsBackWithTheMoireFilterExceptOnTheSmallestScreen) {
  givePictures(2);
  for (double height : {667.0, 568.0}) {
    SCOPED_TRACE(height);
    platform::settings::BPSSetMainScreen(375, height);
    auto page = showPage();
    auto& view = page->getStartedView();
    view.setNeedsLayout();
    view.layoutIfNeeded();
    auto* picture = driver_->find("id:getStarted.picture");
    ASSERT_NE(picture, nullptr);
    page->stopAnimating();
    driver_->advance(2 * kTRVPictureFadeDuration + kTRVPictureHoldDuration + 0.01);
    const CGRect natural = picture->frame();
    page->startAnimating();
    auto animation = std::dynamic_pointer_cast<CAKeyframeAnimation>(picture->layer().animationForKey(kTRVMoireAnimationKey));
    if (height <= 568) {
      EXPECT_EQ(animation, nullptr);
      EXPECT_EQ(picture->frame(), natural);
      continue;
    }
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->keyPath, "minificationFilterBias");
    EXPECT_EQ(animation->values, (std::vector<double>{0.65, 0.55, 0.4, 0.2, 0.15, 0.09}));
    EXPECT_EQ(animation->keyTimes, (std::vector<double>{0, 0.6, 0.85, 0.95, 0.99, 1}));
    EXPECT_DOUBLE_EQ(animation->duration, 2 * kTRVPictureFadeDuration + kTRVPictureHoldDuration);
    EXPECT_EQ(picture->layer().minificationFilter, "trilinear");
    EXPECT_EQ(picture->frame(), natural) << "the picture grows back to where it was";
  }
  platform::settings::BPSSetMainScreen(375, 667);
}

TEST_F(WelcomePageTest, OnlyAnInternalInstallOffersTheProblemReportAndItReachesTheApp) {
  for (bool internal : {false, true}) {
    SCOPED_TRACE(internal);
    setInternal(internal);
    delegate_->said.clear();
    auto page = showPage();
    auto* report = driver_->find("id:getStarted.submitTrakle");
    ASSERT_EQ(report != nullptr, internal) << driver_->dumpTree();
    if (!internal) continue;
    ASSERT_TRUE(driver_->tap("id:getStarted.submitTrakle"));
    EXPECT_EQ(delegate_->said, (std::vector<std::string>{"trakle"}));
  }
}

// Each step shows the next picture and moves it to the back; starting twice is one
// sequence; stopping lets the picture on screen finish; starting again during that step
// goes on when it ends.
TEST_F(WelcomePageTest, ThePicturesTakeTurnsOneSequenceAtATimeAndAStopEndsAfterThePictureOnScreen) {
  {
    auto bare = showPage();
    EXPECT_EQ(bare->getStartedView().pictureCount(), 0u);
    EXPECT_FALSE(bare->isAnimating()) << "no pictures: no sequence";
  }
  givePictures(3);
  auto page = showPage();
  auto& view = page->getStartedView();
  ASSERT_EQ(view.pictureCount(), 3u) << "the fourth picture is missing and left out";
  ASSERT_TRUE(page->isAnimating()) << "it starts when the page appears";
  page->startAnimating();
  const double step = 2 * kTRVPictureFadeDuration + kTRVPictureHoldDuration + 0.01;
  std::vector<const UIImage*> shown{view.shownPicture()};
  for (int i = 0; i < 3; ++i) {
    driver_->advance(step);
    shown.push_back(view.shownPicture());
  }
  ASSERT_TRUE(shown[0] && shown[1] && shown[2]);
  EXPECT_NE(shown[0], shown[1]);
  EXPECT_NE(shown[1], shown[2]);
  EXPECT_NE(shown[0], shown[2]);
  EXPECT_EQ(shown[3], shown[0]) << "the front picture went to the back";

  page->stopAnimating();
  EXPECT_TRUE(view.isFadeAnimationInFlight());
  driver_->advance(step);
  EXPECT_FALSE(view.isFadeAnimationInFlight());
  EXPECT_EQ(view.shownPicture(), shown[0]) << "no step after a stop";

  page->startAnimating();
  const UIImage* resumed = view.shownPicture();
  EXPECT_EQ(resumed, shown[1]);
  driver_->advance(1);
  page->stopAnimating();
  page->startAnimating();
  driver_->advance(step);
  EXPECT_EQ(view.shownPicture(), shown[2]) << "the step in flight ended and the sequence went on";
}

}  // namespace
}  // namespace vazuda
