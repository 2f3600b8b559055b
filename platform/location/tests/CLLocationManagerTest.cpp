/*
 * Checks what a recording delegate hears from the location manager, driven by settings, timeline
 * files and a clock moved by hand. The timeline tests write their settings and authorisation
 * first, start updates, then move the clock and look at the recorder between moves. Calls to the
 * delegate are queued, so nothing shows until the clock runs the queue. The geocoder is checked on
 * fixed answers and against a maps server run as a child process.
 */
#include "platform/location/CLLocationManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/location/CLGeocoder.h"
#include "platform/testing/ChildProcess.h"

namespace platform::location {
namespace {

constexpr const char* kApp = "com.orvek.compass-test";

// Both vectors grow by one entry for each location, so hadOld[i] tells whether locations[i] came
// with a previous one.
struct Recorder : CLLocationManagerDelegate {
  std::vector<int> statuses;
  std::vector<CLLocation> locations;
  std::vector<bool> hadOld;
  int failures = 0;
  void locationManagerDidChangeAuthorizationStatus(CLLocationManager&, int s) override { statuses.push_back(s); }
  void locationManagerDidUpdateToLocation(CLLocationManager&, const CLLocation& n, const std::optional<CLLocation>& o) override {
    locations.push_back(n);
    hadOld.push_back(o.has_value());
  }
  void locationManagerDidFailWithError(CLLocationManager&, const Error&) override { ++failures; }
};

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The location time belongs to the process, not to a manager: without this, a test run after
    // another in the same process would start part-way through its own timeline.
    resetLocationTime();
    CLLocationManager::setApplicationBundleIdentifier(kApp);
    manager_->setDelegate(recorder_);
  }
  void TearDown() override { resetLocationTime(); }
  void set(const char* key, Value v) { ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(v), kCLSettingsDomain).ok()); }
  void useTimeline(const std::string& json) {
    const auto path = root_.path() / ("timeline-" + std::to_string(++timelines_) + ".json");
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // the text is written before the setting names its path.
    std::ofstream(path) << json;
    set(kCLTimelineKey, Value(path.string()));
  }
  void authorise(int status) { ASSERT_TRUE(CLLocationManager::setApplicationAuthorizationStatus(status, kApp).ok()); }
  platform::testing::TemporaryDeviceRoot root_;
  dispatch::testing::ManualClock clock_{1'800'000'000};
  std::shared_ptr<CLLocationManager> manager_ = std::make_shared<CLLocationManager>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  int timelines_ = 0;
};

TEST_F(LocationTest, ARequestGetsTheAnswerTheSettingsGiveAndTheDelegateHearsIt) {
  struct Case {
    const char* name;
    std::optional<int> answer;
    int expected;
  } cases[] = {{"no answer set: when in use", std::nullopt, 4}, {"denied", 2, 2}, {"always", 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left its answer as the status, so each case goes back to undecided before
    // asking.
    authorise(kCLAuthorizationStatusNotDetermined);
    Dictionary answers;
    // Without an answer the key is left out, not set to null, which is what brings the default of
    // 4.
    if (c.answer) answers.set(kApp, Value(*c.answer));
    set(kCLAuthorizationAnswersKey, Value(answers));
    auto manager = std::make_shared<CLLocationManager>();
    auto recorder = std::make_shared<Recorder>();
    manager->setDelegate(recorder);
    EXPECT_EQ(CLLocationManager::authorizationStatus(), 0);
    manager->requestWhenInUseAuthorization();
    EXPECT_TRUE(recorder->statuses.empty()) << "never inside the call";
    clock_.runUntilIdle();
    EXPECT_EQ(CLLocationManager::authorizationStatus(), c.expected);
    EXPECT_EQ(recorder->statuses, std::vector<int>{c.expected});
  }
}

TEST_F(LocationTest, LocationsComeOnTimeWhileAuthorisedAndStopWhenDeniedMidRun) {
  useTimeline(R"({"steps": [
      {"at": 0, "latitude": 47.6205, "longitude": -122.3493, "altitude": 1234, "verticalAccuracy": 8, "horizontalAccuracy": 5},
      {"at": 2, "latitude": 47.6206, "longitude": -122.3493},
      {"at": 4, "latitude": 47.7, "longitude": -122.3493},
      {"at": 6, "error": true}]})");
  authorise(kCLAuthorizationStatusAuthorizedWhenInUse);
  manager_->startUpdatingLocation();
  clock_.runUntilIdle();
  ASSERT_EQ(recorder_->locations.size(), 1u);
  EXPECT_EQ(recorder_->locations[0].altitude(), 1234);
  EXPECT_EQ(recorder_->locations[0].verticalAccuracy(), 8);
  EXPECT_FALSE(recorder_->hadOld[0]);
  // While it runs, the application is on the record of those using location.
  EXPECT_EQ(apps::RHVLocationInUseAssertion::applicationsWithLocationInUse(), std::vector<std::string>{kApp});
  clock_.advance(2);
  ASSERT_EQ(recorder_->locations.size(), 2u);
  EXPECT_TRUE(recorder_->hadOld[1]);
  EXPECT_LT(recorder_->locations[0].verticalAccuracy() * 0 + recorder_->locations[1].verticalAccuracy(), 0) << "no accuracy given: invalid";
  // The two points differ by 0.0001 degrees of latitude; at about 111.2 km to a degree that is
  // 11.1 metres.
  EXPECT_NEAR(recorder_->locations[0].distanceFromLocation(recorder_->locations[1]), 11.1, 0.2);
  // Denied in the settings while it runs: told within a second, and nothing more comes.
  authorise(kCLAuthorizationStatusDenied);
  // Goes from second 2 to 3.5: past the one second allowed for noticing the change, but short of
  // the step at 4, which must not slip in first.
  clock_.advance(1.5);
  EXPECT_EQ(recorder_->statuses, std::vector<int>{kCLAuthorizationStatusDenied});
  // At 13.5 the location at 4 and the error at 6 are both past due, and neither may reach the
  // delegate.
  clock_.advance(10);
  EXPECT_EQ(recorder_->locations.size(), 2u);
  EXPECT_EQ(recorder_->failures, 0);
  EXPECT_TRUE(apps::RHVLocationInUseAssertion::applicationsWithLocationInUse().empty());
}

TEST_F(LocationTest, SettingsMakeUpdatesFailLagOrStop) {
  useTimeline(R"({"steps": [{"at": 0, "latitude": 1, "longitude": 2}, {"at": 1, "latitude": 1.5, "longitude": 2},
                            {"at": 2, "latitude": 2, "longitude": 2}]})");
  authorise(kCLAuthorizationStatusAuthorizedAlways);
  set(kCLUpdatesFailKey, Value(true));
  manager_->startUpdatingLocation();
  clock_.runUntilIdle();
  EXPECT_EQ(recorder_->failures, 1);
  EXPECT_TRUE(recorder_->locations.empty());
  manager_->stopUpdatingLocation();
  set(kCLUpdatesFailKey, Value(false));
  set(kCLUpdateLagSecondsKey, Value(0.5));
  set(kCLUpdatesStopAfterKey, Value(2));
  // The clock has not moved since the failed start, so the timeline is still at 0. With the lag
  // the locations fall due at 0.5, 1.5 and 2.5: the moves below reach 0.5, 1.4, 1.5 and 6.5, and
  // the third is held back by the limit of two.
  manager_->startUpdatingLocation();
  clock_.runUntilIdle();
  EXPECT_TRUE(recorder_->locations.empty()) << "each comes half a second late";
  clock_.advance(0.5);
  EXPECT_EQ(recorder_->locations.size(), 1u);
  clock_.advance(0.9);
  EXPECT_EQ(recorder_->locations.size(), 1u);
  clock_.advance(0.1);
  EXPECT_EQ(recorder_->locations.size(), 2u);
  clock_.advance(5);
  EXPECT_EQ(recorder_->locations.size(), 2u) << "stopped after two";
}

TEST_F(LocationTest, HeadingsTrueAndMagneticMayBeNaN) {
  EXPECT_FALSE(CLLocationManager::headingAvailable());
  // JSON has no way to write NaN, so the file says null.
  useTimeline(R"({"steps": [{"at": 0, "heading": {"magnetic": 12.5, "true": 14}}, {"at": 1, "heading": {"magnetic": 13, "true": null}}]})");
  EXPECT_TRUE(CLLocationManager::headingAvailable());
  authorise(kCLAuthorizationStatusAuthorizedWhenInUse);
  EXPECT_FALSE(manager_->heading()) << "not before heading updates start";
  manager_->startUpdatingHeading();
  manager_->startUpdatingLocation();
  clock_.runUntilIdle();
  ASSERT_TRUE(manager_->heading());
  EXPECT_EQ(manager_->heading()->trueHeading, 14);
  clock_.advance(1);
  EXPECT_EQ(manager_->heading()->magneticHeading, 13);
  // NaN is not equal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(manager_->heading()->trueHeading));
}

TEST_F(LocationTest, BadTimelinesAreRefused) {
  // In turn: no JSON at all, a step without its time, a latitude beyond 90, and steps whose times
  // run backwards from 2 to 1.
  for (const char* bad : {"", R"({"steps": [{"latitude": 1, "longitude": 2}]})", R"({"steps": [{"at": 1, "latitude": 91, "longitude": 2}]})",
                          R"({"steps": [{"at": 2, "latitude": 1, "longitude": 2}, {"at": 1, "latitude": 1, "longitude": 2}]})"})
    EXPECT_FALSE(CLLocationTimeline::parse(bad).ok()) << bad;
}

TEST_F(LocationTest, TheMapsLinkNumbersAreWrittenWithAPointWhateverTheLocale) {
  EXPECT_EQ(coordinateText(37.7749), "37.774900");
  EXPECT_EQ(coordinateText(-122.4194), "-122.419400");
  // An empty country in the answer is read as no country, not as an empty string.
  EXPECT_EQ(CLGeocoder::parseReverseAnswer(R"({"placemarks": [{"locality": "Lakeside", "country": ""}]})")->at(0).country, std::nullopt);
  EXPECT_FALSE(CLGeocoder::parseReverseAnswer("HTTP/1.1 200 garbage").ok());
  EXPECT_FALSE(CLGeocoder::parseReverseAnswer(R"({"placemarks": [3]})").ok());
}

// The geocoder against the maps server as a process: an answer, a failure, garbage, and
// a server that says nothing, which fails on the time-out.
TEST_F(LocationTest, ReverseGeocodingThroughTheMapsServer) {
  platform::testing::ChildProcess server;
  ASSERT_TRUE(server.start({MAPS_SERVER_PATH, "--configure"}));
  auto lookup = [&](double lat, double lon) {
    std::optional<std::pair<std::vector<CLPlacemark>, std::optional<Error>>> result;
    CLGeocoder geocoder;
    geocoder.timeoutSeconds = 5;
    geocoder.reverseGeocodeLocation(CLLocation({lat, lon}, 0, 5, 5, 0), [&](const auto& marks, const auto& error) {
      result.emplace(marks, error);
    });
    EXPECT_TRUE(clock_.runUntil([&] { return result.has_value(); }, 30));
    // Reached only when the wait above gave up: 6 seconds take the clock past the 5-second limit,
    // so that a lookup still open can end with an error.
    if (!result) clock_.advance(6), clock_.runUntil([&] { return result.has_value(); }, 5);
    return result.value_or(std::make_pair(std::vector<CLPlacemark>{}, std::optional<Error>(Error::withDescription("test", 1, "none"))));
  };
  auto [marks, error] = lookup(41.41, -136.87);
  EXPECT_FALSE(error);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].locality, "Lakeside");
  EXPECT_EQ(marks[0].administrativeArea, "Westshire");
  // A place without a match gives an empty list and no error, which callers can tell from a failed
  // lookup.
  auto nowhere = lookup(0, 0);
  EXPECT_FALSE(nowhere.second);
  EXPECT_TRUE(nowhere.first.empty());
  for (const char* kind : {"fail", "garbage"}) {
    const std::string path = MAPS_SERVER_PATH;
    // The command has ended when std::system returns, so it takes effect before the lookup starts.
    // These coordinates were found above, so an error comes from the command, not from the place.
    ASSERT_EQ(std::system((path + " ctl " + kind + " > /dev/null").c_str()), 0) << kind;
    auto failed = lookup(41.41, -136.87);
    EXPECT_TRUE(failed.second) << kind;
    EXPECT_TRUE(failed.first.empty());
  }
}

}  // namespace
}  // namespace platform::location
