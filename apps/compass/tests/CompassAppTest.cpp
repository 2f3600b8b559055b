// The compass in process, driven by the runner's driver on the virtual clock: the display
// link drives the pages frame by frame, against motion and location timelines.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "apps/compass/pages/CompassDefaults.h"
#include "apps/compass/shell/CompassController.h"
#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/apps/RHVOpenedURLs.h"
#include "platform/base/UserDefaults.h"
#include "platform/location/CLLocationManager.h"
#include "platform/motion/CMMotionManager.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/Extras.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/testing/Driver.h"

#include <condition_variable>
#include <mutex>

namespace compass {
namespace {

using namespace platform::ui;
namespace pm = platform::motion;
namespace pl = platform::location;

// One display frame of virtual time. Sixty of them make a second, which is how the frame counts in
// the timelines line up with the times the tests give in seconds.
constexpr double kFrame = 1.0 / 60;

// A test that needs timelines or defaults writes them before launch(), then advances the clock and
// reads the labels. controller_ is a plain pointer into the running app: it stays null until
// launch() has succeeded, and labelsOver() must not be called before that.
class CompassAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The motion and location clocks belong to the process, not to the driver, so a test that ran
    // earlier would otherwise leave its timeline part way through. TearDown resets them again for
    // tests outside this fixture.
    pm::CMMotionManager::resetMotionTime();
    pl::resetLocationTime();
    // The impact record is static too: impacts left by an earlier test would be added to the
    // counts made here.
    UIFeedbackRecord::clear();
    CompassAppDelegate::registerClasses();
    // The elevation row is decided once a process, when the page class is first used.
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kDisplayAltitudeKey, platform::Value(true), kCompassDefaultsDomain).ok());
    authorise(pl::kCLAuthorizationStatusAuthorizedWhenInUse);
  }
  void TearDown() override {
    pm::CMMotionManager::resetMotionTime();
    pl::resetLocationTime();
  }
  // A failed ASSERT in a helper returns from the helper alone: the test is marked as failed but
  // its body runs on.
  void write(const char* domain, const char* key, platform::Value v) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(v), domain).ok());
  }
  std::string file(const std::string& name, const std::string& text) {
    const auto path = driver_.deviceRoot() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anyone is handed the path.
    std::ofstream(path) << text;
    return path.string();
  }
  // The setting holds the path of the timeline, not its text, so the JSON goes to a file under the
  // device root first. A second call in one test overwrites the same file.
  void motion(const std::string& json) { write(pm::kCMSettingsDomain, pm::kCMTimelineKey, platform::Value(file("motion.json", json))); }
  void location(const std::string& json) { write(pl::kCLSettingsDomain, pl::kCLTimelineKey, platform::Value(file("location.json", json))); }
  void authorise(int status) { ASSERT_TRUE(pl::CLLocationManager::setApplicationAuthorizationStatus(status, kCompassBundleIdentifier).ok()); }
  // Transitions are finished before the delegate is asked for its controller, so a test starts on
  // a page at rest. If the delegate has another type, the ASSERT leaves controller_ null.
  void launch() {
    driver_.launch("UIApplication", kCompassAppDelegateClass);
    driver_.finishTransitions();
    auto delegate = std::dynamic_pointer_cast<CompassAppDelegate>(driver_.application().delegate());
    ASSERT_TRUE(delegate);
    controller_ = delegate->compassController();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) driver_.advance(kFrame);
  }
  // Gives the texts in the order they appeared, with runs of the same text folded into one. A text
  // that comes back after another is listed again, so comparing the whole list also shows that the
  // label never flickered between two values.
  std::vector<std::string> labelsOver(int n) {
    std::vector<std::string> seen;
    for (int i = 0; i < n; ++i) {
      frames(1);
      const std::string text = controller_->compassPage()->centeredDegreesLabel()->text() + " " +
                               controller_->compassPage()->lowDirectionLabel()->text();
      if (seen.empty() || seen.back() != text) seen.push_back(text);
    }
    return seen;
  }
  int impacts(UIImpactFeedbackStyle style) const {
    int n = 0;
    // The comparison adds 1 or 0. Impacts are matched on style alone, whatever their usage.
    for (const auto& i : UIFeedbackRecord::impacts()) n += i.style == style;
    return n;
  }
  platform::ui::testing::AppDriver driver_;
  CompassController* controller_ = nullptr;
};

TEST_F(CompassAppTest, TheHeadingTurnsFrom28To31WithOneLightTickAndThroughNorthWithOneHeavy) {
  motion(R"({"steps": [{"heading": 28.4, "frames": 90}, {"turn": [28.4, 31.4], "frames": 60}, {"heading": 31.4, "frames": 60},
                       {"turn": [31.4, 20], "frames": 30}, {"heading": 20, "frames": 30},
                       {"turn": [20, -10], "frames": 60}, {"heading": 350}]})");
  launch();
  // The first step lasts 90 frames, so this lets the dial settle on 28.4 without reaching the
  // turn. The 130 frames that follow make 210 in all, which is the hold, the turn to 31.4 and the
  // hold after it (90 + 60 + 60).
  frames(80);
  // Settling from the launch position may pass marks of its own. Those impacts are dropped so that
  // the count below covers the turn alone.
  UIFeedbackRecord::clear();
  const auto labels = labelsOver(130);
  EXPECT_EQ(labels.front(), "28° NE");
  EXPECT_EQ(labels.back(), "31° NE");
  EXPECT_EQ(labels, (std::vector<std::string>{"28° NE", "29° NE", "30° NE", "31° NE"}));
  EXPECT_EQ(impacts(UIImpactFeedbackStyle::Light), 1);
  // Covers the turn back to 20 and its hold (30 + 30 frames). That turn passes 30 again, so its
  // impact has to be cleared before the turn through north is counted.
  frames(60);
  UIFeedbackRecord::clear();
  // The two start at the wrong ends, so each has to be moved by a real angle. Readings below 180
  // feed lowest and the others feed highest, which keeps the jump from 0 to 360 from mixing them.
  double lowest = 360, highest = 0;
  for (int i = 0; i < 150; ++i) {
    frames(1);
    const double a = controller_->compassPage()->currentCompassAngle();
    if (a < 180) lowest = std::min(lowest, a);
    else highest = std::max(highest, a);
  }
  EXPECT_EQ(impacts(UIImpactFeedbackStyle::Heavy), 1) << "once through north";
  // Going up from 20 instead of down through north would pass 30 and leave a light impact here.
  EXPECT_EQ(impacts(UIImpactFeedbackStyle::Light), 0);
  // Turning the long way, from 20 up to 350, would leave lowest near 20. Only a dial that comes
  // down to north gets below 1.
  EXPECT_LT(lowest, 1);
  EXPECT_GT(highest, 349) << "it never swings the long way round";
  // Smoothing stops once the dial is within 0.1 of the heading, so the angle need not reach 350
  // exactly.
  EXPECT_NEAR(controller_->compassPage()->currentCompassAngle(), 350, 0.1);
}

TEST_F(CompassAppTest, ATapLocksTheBearingWithTheWedgeAndASecondReleasesIt) {
  motion(R"({"steps": [{"heading": 123.9, "frames": 120}, {"heading": 140}]})");
  launch();
  frames(100);
  CompassView* dial = controller_->compassPage()->compassView();
  ASSERT_TRUE(driver_.tap("id:compass-dial"));
  // The bearing takes the whole degrees of the heading: 123.9 locks 123, not 124.
  EXPECT_EQ(dial->bearingView()->bearing(), 123);
  EXPECT_EQ(dial->labelsView()->bearingLabel()->text(), "123");
  // 100 + 60 frames go past the 120-frame step, which leaves about 40 for the dial to settle on
  // 140.
  frames(60);
  EXPECT_TRUE(dial->bearingView()->showsWedge());
  const double span = dial->bearingView()->endAngle() - dial->bearingView()->startAngle();
  // The span runs from the heading to the locked bearing: 123 − 140 = −17. Measured from the
  // unrounded 123.9 it would be −16.1 and fall outside the tolerance.
  EXPECT_NEAR(span * 180 / 3.14159265358979323846, -17, 0.2) << "from the bearing back to the heading";
  // The number fades in, so its alpha is read after the animation has ended. On release the
  // bearing and wedge go at once, while the number is given 0.21 s to fade.
  driver_.finishTransitions();
  EXPECT_EQ(dial->labelsView()->bearingLabel()->alpha(), 1);
  ASSERT_TRUE(driver_.tap("id:compass-dial"));
  EXPECT_FALSE(dial->hasBearing());
  EXPECT_FALSE(dial->bearingView()->showsWedge());
  driver_.advance(0.21);
  EXPECT_EQ(dial->labelsView()->bearingLabel()->alpha(), 0);
  // The heading on the bearing: no wedge; never more than half a turn either way.
  CompassBearingView wedge({0, 0, 320, 320}, CompassRadii::forWidth(320));
  wedge.setBearing(90);
  wedge.setCompassHeading(90);
  EXPECT_FALSE(wedge.showsWedge());
  // The headings sit close to the two places where the span could go wrong. 89 and 91 are on
  // either side of the bearing, while 269 and 271 are on either side of its opposite, 270: 271 is
  // 181° away one way, so the wedge has to take the 179° the other way.
  for (double heading : {0.0, 89.0, 91.0, 269.0, 271.0, 359.0}) {
    wedge.setCompassHeading(heading);
    EXPECT_LE(std::abs(wedge.endAngle() - wedge.startAngle()), 3.14159265358979323846 + 1e-9) << heading;
  }
}

TEST(CompassRadiiTest, RadiiFollowTheWidth) {
  // The values for 375 match those for 320 scaled by 375/320 and rounded to a whole number. For
  // the letters, 73 × 375 / 320 = 85.5, which gives 86.
  const CompassRadii narrow = CompassRadii::forWidth(320), wide = CompassRadii::forWidth(375);
  EXPECT_EQ(narrow.tic, 100);
  EXPECT_EQ(narrow.letters, 73);
  EXPECT_EQ(narrow.bearingNumber, 140);
  EXPECT_EQ(narrow.marker, 118);
  EXPECT_EQ(narrow.wedgeInner, 63);
  EXPECT_EQ(narrow.wedgeOuter, 92);
  EXPECT_EQ(wide.tic, 117);
  EXPECT_EQ(wide.letters, 86);
  EXPECT_EQ(wide.bearingNumber, 164);
  EXPECT_EQ(wide.marker, 138);
  EXPECT_EQ(wide.wedgeInner, 74);
  EXPECT_EQ(wide.wedgeOuter, 108);
}

TEST_F(CompassAppTest, CoordinatesElevationAndTheMapsLinkInTheCLocale) {
  location(R"({"steps": [{"at": 0, "latitude": 41.40872, "longitude": -136.87519, "altitude": 1234, "verticalAccuracy": 4},
                         {"at": 1, "latitude": 41.40872, "longitude": -136.87519, "altitude": 1235, "verticalAccuracy": 0}]})");
  launch();
  // Stays inside the first second, while the fix with a valid vertical accuracy is the current
  // one. The 61 frames further down go past the fix at 1 s.
  frames(10);
  CompassPageViewController* page = controller_->compassPage();
  // Seconds are rounded, not cut: 0.87519° is 52.5114 minutes, and 0.5114 minutes is 30.68
  // seconds, shown as 31. The sign turns into the letter, so −136 reads as W.
  EXPECT_EQ(page->coordinatesLabel()->text(), "41°24′31″ N  136°52′31″ W");
  EXPECT_FALSE(page->coordinatesLabel()->isHidden());
  EXPECT_EQ(page->altitudeLabel()->text(), "1230 m Elevation");
  // No maps server here: the look-up fails and the place stays empty, the rest shows.
  EXPECT_TRUE(page->primaryPlaceLabel()->text().empty());
  frames(61);
  EXPECT_EQ(page->altitudeLabel()->text(), "") << "no vertical accuracy: no elevation";
  // The row is emptied but not hidden, unlike after a denial, where the label itself is hidden.
  EXPECT_FALSE(page->altitudeLabel()->isHidden());
  // A long press offers Copy, which copies exactly the shown text.
  ASSERT_TRUE(driver_.longPress("id:coordinates"));
  ASSERT_TRUE(UIMenuController::sharedMenuController().performItem("Copy"));
  EXPECT_EQ(UIPasteboard::generalPasteboard().string(), page->coordinatesLabel()->text());
  // A German locale writes a decimal comma, and C formatting functions follow the process locale.
  // The tap builds the link while this locale is set, and the link must still have points.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  ASSERT_TRUE(driver_.tap("id:coordinates"));
  // The locale belongs to the whole process, so it is put back before anything else is formatted.
  std::setlocale(LC_ALL, "C");
  ASSERT_FALSE(platform::apps::RHVOpenedURLs::openedURLs().empty());
  EXPECT_EQ(platform::apps::RHVOpenedURLs::openedURLs().back(), "maps:ll=41.408720,-136.875190&trackingMode=2");
  // The opened link is kept in two places, the record shared by the platform and the list of this
  // application, and both must hold the same text.
  EXPECT_EQ(driver_.application().openedURLs().back(), "maps:ll=41.408720,-136.875190&trackingMode=2");
  // While location runs, the compass is on the record of those using it.
  EXPECT_EQ(platform::apps::RHVLocationInUseAssertion::applicationsWithLocationInUse(), std::vector<std::string>{kCompassBundleIdentifier});
}

TEST_F(CompassAppTest, ThePlaceIsLookedUpAgainAfter1000MetresFromTheLastLookUpOr60Seconds) {
  // Fix i comes at i / 2 seconds and lies i × 0.00018° north of the start, about 20 m for each
  // step. The fiftieth, at 25 s, is therefore the first to be 1000 m away, and the hundredth, at
  // 50 s, completes the second 1000 m.
  std::string steps = R"({"at": 0, "latitude": 41.0, "longitude": -136.0})";
  // A hundred steps 20 m apart, a second apart: 2 km in all.
  for (int i = 1; i <= 100; ++i)
    steps += R"(, {"at": )" + std::to_string(i * 0.5) + R"(, "latitude": )" + std::to_string(41.0 + i * 0.00018) + R"(, "longitude": -136.0})";
  // This is where the hundredth fix already was (100 × 0.00018 = 0.018), so distance can't cause
  // the look-up at 200 s: only the elapsed time can.
  steps += R"(, {"at": 200, "latitude": 41.018, "longitude": -136.0})";
  location("{\"steps\": [" + steps + "]}");
  launch();
  frames(2);
  CompassPageViewController* page = controller_->compassPage();
  EXPECT_EQ(page->placeLookups(), 1u);
  driver_.advance(2);
  EXPECT_EQ(page->placeLookups(), 1u) << "steps of a few metres, seconds apart";
  // Brings the clock to about 24.9 s, just short of the fix at 25 s. The next 0.2 s crosses it, so
  // the two checks close in on the limit from both sides.
  driver_.advance(22.9);
  EXPECT_EQ(page->placeLookups(), 1u) << "not yet 1000 m in all";
  driver_.advance(0.2);
  EXPECT_EQ(page->placeLookups(), 2u) << "1000 m from where the last look-up was asked";
  // Passes the hundredth fix at 50 s. Distance counts from the place of the second look-up, not
  // from the start.
  driver_.advance(26);
  EXPECT_EQ(page->placeLookups(), 3u) << "another 1000 m";
  driver_.advance(150);
  EXPECT_EQ(page->placeLookups(), 4u) << "60 s later, though it has hardly moved";
}

// Two look-ups in flight: the first one's answer comes last and is dropped, and the newer
// place, which has no region, clears the old region.
TEST_F(CompassAppTest, AnOlderLookUpsAnswerNeverOverwritesANewerPlace) {
  using platform::testing::HttpsServer;
  // The certificate is issued for the loopback address and signed by itself, so configureClient
  // also has to install it as a trust anchor before the app can connect.
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server(certificate);
  // These hold the older reply back until the newer request has been handled. The two handlers
  // have to run at the same time for this to work, so the flag they share is guarded by the mutex.
  std::mutex mutex;
  std::condition_variable newerServed;
  bool served = false;
  server.route("/geocode/reverse", [&](const HttpsServer::Request& request) {
    // The request carries the latitude with six decimals, which tells the look-up for the first
    // fix from the one for 41.05.
    if (request.query.find("lat=41.000000") != std::string::npos) {
      std::unique_lock lock(mutex);
      // The predicate covers the case where the newer request was served before this wait began,
      // when the notification has already gone by. The time limit lets the test end if the newer
      // request never comes.
      newerServed.wait_for(lock, std::chrono::seconds(30), [&] { return served; });
      return HttpsServer::Response{200, {}, R"({"placemarks": [{"locality": "Oldtown", "administrativeArea": "Eastmarch"}]})"};
    }
    // There is no administrativeArea in this answer, which is what should leave the second line
    // empty.
    HttpsServer::Response r{200, {}, R"({"placemarks": [{"locality": "Newtown"}]})"};
    {
      std::lock_guard lock(mutex);
      served = true;
    }
    newerServed.notify_all();
    return r;
  });
  ASSERT_TRUE(platform::testing::configureClient(certificate, server.url(""), "/var/anchors/maps.pem", pl::kMapsSettingsDomain,
                                                 pl::kMapsServerURLKey, pl::kMapsTrustAnchorsKey).ok());
  location(R"({"steps": [{"at": 0, "latitude": 41.0, "longitude": -136.0}, {"at": 1, "latitude": 41.05, "longitude": -136.0}]})");
  launch();
  CompassPageViewController* page = controller_->compassPage();
  // A region is put in by hand, so that an empty label at the end proves it was cleared rather
  // than never filled.
  page->secondaryPlaceLabel()->setText("Stale region");
  // Reaches the fix at 1 s. It lies 0.05° further north, about 5.5 km, well past the 1000 m that
  // call for a new look-up.
  driver_.advance(1);
  ASSERT_EQ(page->placeLookups(), 2u);
  // placeAnswers() counts the dropped answer as well. Waiting for both means the labels are read
  // after the older answer has had its chance to overwrite them.
  ASSERT_TRUE(driver_.runUntil([&] { return page->placeAnswers() == 2; }, 30));
  EXPECT_EQ(page->primaryPlaceLabel()->text(), "Newtown");
  EXPECT_EQ(page->secondaryPlaceLabel()->text(), "") << "a new place clears what it lacks";
}

TEST_F(CompassAppTest, DeniedMidRunClearsTheLocationAndTheAppServesOn) {
  location(R"({"steps": [{"at": 0, "latitude": 41.0, "longitude": -136.0, "altitude": 5, "verticalAccuracy": 3}]})");
  motion(R"({"steps": [{"heading": 45.4}]})");
  launch();
  frames(30);
  CompassPageViewController* page = controller_->compassPage();
  // Without this check the test would also pass if the coordinates had never been shown.
  ASSERT_FALSE(page->coordinatesLabel()->isHidden());
  authorise(pl::kCLAuthorizationStatusDenied);
  driver_.advance(1.5);
  EXPECT_TRUE(page->coordinatesLabel()->isHidden());
  EXPECT_TRUE(page->altitudeLabel()->isHidden());
  EXPECT_TRUE(page->primaryPlaceLabel()->text().empty());
  EXPECT_TRUE(platform::apps::RHVLocationInUseAssertion::applicationsWithLocationInUse().empty());
  // The heading comes from motion, so it goes on showing after location has been denied.
  EXPECT_EQ(page->centeredDegreesLabel()->text(), "45°");
}

// Hostile records: each shows "--°" or keeps its last values; nothing shows a NaN.
TEST(CompassHostileInputTest, HostileMotionNeverPutsANaNOnTheScreen) {
  // Each step follows 60 frames of a good 45.4, so "45°" after a bad record means that the last
  // value was kept. Missing calibration is the case that blanks the number. JSON has no NaN, so
  // null stands for it in the timelines.
  struct Case {
    const char* name;
    const char* step;
    const char* degrees;
  } cases[] = {
      {"NaN gravity and field", R"({"gravity": [null, 0, -1], "field": [null, null, 0]})", "45°"},
      {"a zero field", R"({"field": [0, 0, 0]})", "45°"},
      {"a matrix entry past 1", R"({"heading": 45.4, "matrix": [1,0,0, 0,1,0, 0,0,1.5]})", "45°"},
      {"no calibration", R"({"heading": 45.4, "accuracy": 0})", "--°"},
      {"no record at all", R"({"none": true})", "45°"},
  };
  // This test has no fixture, because each case needs a driver of its own. It therefore does the
  // registration and the resets itself.
  CompassAppDelegate::registerClasses();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pm::CMMotionManager::resetMotionTime();
    platform::ui::testing::AppDriver driver;
    const auto path = driver.deviceRoot() / "motion.json";
    std::ofstream(path) << std::string(R"({"steps": [{"heading": 45.4, "frames": 60}, )") + c.step + "]}";
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(pm::kCMTimelineKey, platform::Value(path.string()), pm::kCMSettingsDomain).ok());
    driver.launch("UIApplication", kCompassAppDelegateClass);
    driver.finishTransitions();
    auto* compass = std::dynamic_pointer_cast<CompassAppDelegate>(driver.application().delegate())->compassController();
    // Twice the length of the good step: 60 frames settle the dial and 60 more run on the hostile
    // record.
    for (int i = 0; i < 120; ++i) driver.advance(kFrame);
    CompassPageViewController* page = compass->compassPage();
    EXPECT_EQ(page->centeredDegreesLabel()->text(), c.degrees);
    const std::string degrees = page->centeredDegreesLabel()->text();
    // The level page reads the same timeline, so the last record, still in force, is now tried on
    // its angles too.
    compass->selectPage(1);
    driver.finishTransitions();
    for (int i = 0; i < 30; ++i) driver.advance(kFrame);
    const std::string level = compass->levelPage()->degreesLabel()->text();
    // The C and C++ formatting functions print a NaN as "nan" or "-nan", and this search finds
    // both.
    for (const std::string& text : {degrees, page->lowDirectionLabel()->text(), level})
      EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_FALSE(std::isnan(page->currentCompassAngle()));
    EXPECT_FALSE(std::isnan(compass->levelPage()->deviation()));
  }
  pm::CMMotionManager::resetMotionTime();
}

TEST_F(CompassAppTest, TheDialRedrawsOnlyWhenSomethingMovedAndALocaleChangeRebuildsItsNumbers) {
  motion(R"({"steps": [{"heading": 200.4}]})");
  launch();
  // Four seconds let the dial settle to within 0.1 of the heading. Until then frames redraw it
  // with good reason, and the count taken below would not stand still.
  frames(240);
  CompassView* dial = controller_->compassPage()->compassView();
  const auto drawn = dial->backgroundView()->displayCount();
  frames(30);
  EXPECT_EQ(dial->backgroundView()->displayCount(), drawn) << "a still heading and an unmoved crosshair draw nothing";
  // Setting the offset it already has must not mark the dial for drawing; the next call, with
  // another value, must.
  dial->setCrosshairOffset(dial->backgroundView()->crosshairOffset());
  EXPECT_FALSE(dial->needsDisplay());
  dial->setCrosshairOffset({0.5, 0.25});
  EXPECT_TRUE(dial->needsDisplay());
  const auto atlases = dial->backgroundView()->atlasCount();
  NSNotificationCenter::defaultCenter().postNotificationName("NSCurrentLocaleDidChangeNotification");
  // One notification builds one new atlas: more would repeat the work, and none would leave the
  // old numerals on the dial.
  EXPECT_EQ(dial->backgroundView()->atlasCount(), atlases + 1);
  EXPECT_EQ(controller_->compassPage()->centeredDegreesLabel()->text(), "200°");
}

TEST_F(CompassAppTest, AHeadingFilterOf5InTheDefaultsStillTurnsTheDial) {
  write(kCompassDefaultsDomain, kCompassHeadingFilterKey, platform::Value(5.0));
  motion(R"({"steps": [{"heading": 90}]})");
  launch();
  frames(600);
  // The filter is the share of the old angle kept in each frame, so 5 is limited to 0.99 and the
  // dial still covers 1% of the remaining way. After 600 frames about 0.2% of the way is left
  // (0.99 to the power of 600), hence the loose bound of 80.
  EXPECT_EQ(controller_->compassPage()->headingFilter(), 0.99);
  EXPECT_GT(controller_->compassPage()->currentCompassAngle(), 80);
}

TEST_F(CompassAppTest, TheLevelTurnsGreenWithOneDetentAfter30FramesAndHoldsAReference) {
  // Flat, tilted by 0.3°; then on an edge at 10°, turned to 13°.
  motion(R"({"steps": [{"tilt": 0.3, "frames": 150}, {"pitch": 90, "spin": -10, "frames": 120}, {"pitch": 90, "spin": -13}]})");
  write(kCompassDefaultsDomain, kCompassPageKey, platform::Value(1));
  launch();
  ASSERT_EQ(controller_->currentPage(), 1);
  LevelPageViewController* level = controller_->levelPage();
  frames(1);
  // Launching may already have run some level frames, so the count is followed up to 29 rather
  // than assumed to start at zero.
  const auto start = level->framesLevel();
  while (level->framesLevel() < 29) frames(1);
  EXPECT_FALSE(level->isLevel());
  EXPECT_EQ(std::count_if(UIFeedbackRecord::impacts().begin(), UIFeedbackRecord::impacts().end(),
                          [](const auto& i) { return i.usage == "levelDetent"; }), 0);
  // The thirtieth frame is the one that turns the page green and plays the detent; at 29 neither
  // has happened.
  frames(1);
  EXPECT_TRUE(level->isLevel());
  EXPECT_EQ(level->framesLevel() - start, 30 - start);
  // The tilt of 0.3° is inside the default zero range of 0.5°, so it is shown as 0.
  EXPECT_EQ(level->degreesLabel()->text(), "0°");
  EXPECT_EQ(level->orientation(), 5);
  EXPECT_FALSE(level->ticksShown());
  // Staying level must not play the detent again.
  frames(30);
  EXPECT_EQ(std::count_if(UIFeedbackRecord::impacts().begin(), UIFeedbackRecord::impacts().end(),
                          [](const auto& i) { return i.usage == "levelDetent"; }), 1);
  // A flat hold re-zeroes the rings: still level, relative to the held attitude.
  ASSERT_TRUE(driver_.tap("id:level"));
  EXPECT_TRUE(level->isHeld());
  frames(5);
  EXPECT_NEAR(level->deviation(), 0, 1e-6);
  ASSERT_TRUE(driver_.tap("id:level"));
  // On an edge at 10°: hold, then turned to 13° it reads −3°.
  while (driver_.clock().runUntilIdle(), level->orientation() != 1) frames(1);
  // The orientation changes as soon as the edge is recognised; these frames let the shown angle
  // settle before it is read and held.
  frames(60);
  EXPECT_EQ(level->degreesLabel()->text(), "10°");
  EXPECT_TRUE(level->ticksShown());
  ASSERT_TRUE(driver_.tap("id:level"));
  // With the 60 frames above this passes the 120-frame step, so the device is now at 13°. Against
  // the held 10° that reads 10 − 13 = −3, written with U+2212 and not with a hyphen.
  frames(130);
  EXPECT_EQ(level->degreesLabel()->text(), "\u22123°");
  EXPECT_FALSE(level->ringsShown());
}

TEST_F(CompassAppTest, MotionRunsOnlyForThePageOnScreenAndTheQuickActionOpensTheLevel) {
  launch();
  EXPECT_TRUE(controller_->compassPage()->motionManager().isDeviceMotionActive());
  bool handled = false;
  driver_.application().deliverShortcutItem({kCompassLevelShortcutType, "Level", std::nullopt, std::nullopt, {}},
                                            [&](bool ok) { handled = ok; });
  driver_.finishTransitions();
  EXPECT_TRUE(handled);
  EXPECT_EQ(controller_->currentPage(), 1);
  // The page is saved when it is selected, not when the app ends.
  EXPECT_EQ(CompassDefaults::integerForKey(kCompassPageKey), 1);
  EXPECT_FALSE(controller_->compassPage()->motionManager().isDeviceMotionActive());
  EXPECT_TRUE(controller_->levelPage()->motionManager().isDeviceMotionActive());
  // A shortcut of another type leads to the compass page. It is sent with an empty completion
  // handler, which has to be accepted.
  driver_.application().deliverShortcutItem({"com.orvek.compass.other", "", std::nullopt, std::nullopt, {}}, {});
  driver_.finishTransitions();
  EXPECT_EQ(controller_->currentPage(), 0);
  EXPECT_FALSE(controller_->levelPage()->motionManager().isDeviceMotionActive());
  // A saved page out of range is ignored.
  controller_->selectPage(2);
  // 2 and −1 are the first values outside the two pages, 0 and 1, one at each end.
  controller_->selectPage(-1);
  EXPECT_EQ(controller_->currentPage(), 0);
  // In the background no frames come.
  driver_.application().enterBackground();
  // The display link is dropped in the background and made again on return.
  EXPECT_FALSE(controller_->displayLink());
  driver_.application().enterForeground();
  EXPECT_TRUE(controller_->displayLink());
}

TEST_F(CompassAppTest, TheScreenMaySleepAfterAMinuteOfASteadyHeading) {
  motion(R"({"steps": [{"heading": 10, "frames": 60}, {"heading": 40, "frames": 60}, {"heading": 40.5}]})");
  launch();
  frames(90);
  EXPECT_TRUE(driver_.application().isIdleTimerDisabled()) << "the heading moves";
  // Leaving out the launch, this is 60.5 s into the run and 59.5 s after the jump to 40, so the
  // minute is not yet up. Two seconds more make it longer than a minute even from the small step
  // to 40.5 at 2 s.
  driver_.advance(59);
  EXPECT_TRUE(driver_.application().isIdleTimerDisabled());
  driver_.advance(2);
  EXPECT_FALSE(driver_.application().isIdleTimerDisabled());
}

}  // namespace
}  // namespace compass

namespace compass {
namespace {

// The two arrangements of the compass page: normal up to a body size of 21 points, large
// above, and the elevation row kept or dropped by the page's shape.
TEST(CompassLayoutTest, TextSizeAndThePagesShapeChooseTheArrangement) {
  struct Case {
    const char* name;
    double height;
    UIContentSizeCategory category;
    bool large;
    // The last two are distances in points from the foot of the page to the bottom of the label;
    // −1 means that the case doesn't check that label.
    double altitudeAlpha, altitudeBottomFromFoot, coordinatesBottomFromFoot;
  } cases[] = {
      {"375 x 667, body 21", 667, UIContentSizeCategory::ExtraExtraLarge, false, 1, 40, -1},
      {"375 x 667, body 23", 667, UIContentSizeCategory::ExtraExtraExtraLarge, true, 0, -1, 40},
      {"375 x 812, body 23", 812, UIContentSizeCategory::ExtraExtraExtraLarge, true, 1, 75, -1},
  };
  CompassAppDelegate::registerClasses();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pm::CMMotionManager::resetMotionTime();
    platform::ui::testing::AppDriver::Options options;
    options.screen = {375, c.height};
    platform::ui::testing::AppDriver driver(options);
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kDisplayAltitudeKey, platform::Value(true), kCompassDefaultsDomain).ok());
    driver.launch("UIApplication", kCompassAppDelegateClass);
    driver.finishTransitions();
    // The size is changed after launch, so the page has to switch its arrangement while it is
    // running.
    driver.application().setPreferredContentSizeCategory(c.category);
    driver.runUntilIdle();
    auto* page = std::dynamic_pointer_cast<CompassAppDelegate>(driver.application().delegate())->compassController()->compassPage();
    page->view()->layoutIfNeeded();
    page->viewDidLayoutSubviews();
    const double foot = page->view()->bounds().maxY();
    EXPECT_EQ(page->usesLargeTextLayout(), c.large);
    ASSERT_TRUE(page->altitudeLabel());
    // A dropped row is made transparent rather than removed: the label exists in all three cases.
    EXPECT_EQ(page->altitudeLabel()->alpha(), c.altitudeAlpha);
    if (c.altitudeBottomFromFoot >= 0) {
      EXPECT_NEAR(foot - page->altitudeLabel()->frame().maxY(), c.altitudeBottomFromFoot, 1e-9);
    }
    if (c.coordinatesBottomFromFoot >= 0) {
      EXPECT_NEAR(foot - page->coordinatesLabel()->frame().maxY(), c.coordinatesBottomFromFoot, 1e-9);
    }
    // Whatever the arrangement, the coordinates stay clear of the foot; the lowest position
    // expected above is 40 points from it.
    EXPECT_LT(page->coordinatesLabel()->frame().maxY(), foot - 39);
  }
  pm::CMMotionManager::resetMotionTime();
}

}  // namespace
}  // namespace compass
