// Guardane's controller against a recording health store: the transaction's begin and end,
// whose statuses are written, and what the host hears.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "platform/ui/testing/Driver.h"
#include "platform/ui/UISwitch.h"
#include "services/Guardane/QMGuardaneViewController.h"
#include "services/Guardane/client/SMGuardaneService.h"

namespace guardane {
namespace {

using platform::Error;
using platform::Uuid;
namespace hui = platform::healthui;

// The verified identity the fixture gives the controller. Writes are expected under this bundle,
// and a source or prompt session naming another one must be refused.
constexpr const char* kHost = "com.example.steps-diary";

// Test double that separates the two halves of the store. Writes are recorded and succeed at once,
// while begin only keeps its callbacks, so each test decides when, and whether, the source or an
// error arrives.
class RecordingStore : public hui::SMAuthorizationStore {
 public:
  // The callbacks stay callable after the transaction has ended, which lets a test deliver an
  // answer too late.
  struct Begun {
    Uuid session;
    std::function<void(hui::SMSource, std::vector<std::pair<Uuid, std::string>>)> source;
    std::function<void(Error)> error;
  };
  std::vector<Begun> begun;
  std::vector<std::pair<Uuid, std::optional<Error>>> ended;
  std::vector<std::pair<std::string, std::map<std::string, std::int64_t>>> typeWrites;
  std::vector<std::pair<std::string, std::map<Uuid, std::int64_t>>> objectWrites;

  void setAuthorizationStatuses(const std::map<std::string, std::int64_t>& statuses, const std::string& bundle,
                                Done completion) override {
    typeWrites.emplace_back(bundle, statuses);
    // Completes inside the call, so the write's outcome is known to the controller before the
    // store returns.
    completion(std::nullopt);
  }
  void beginAuthorizationDelegateTransaction(const Uuid& session,
                                             std::function<void(hui::SMSource, std::vector<std::pair<Uuid, std::string>>)> source,
                                             std::function<void(Error)> error) override {
    begun.push_back({session, std::move(source), std::move(error)});
  }
  void endAuthorizationDelegateTransaction(const Uuid& session, const std::optional<Error>& error) override {
    ended.emplace_back(session, error);
  }
  void setObjectAuthorizationStatuses(const std::map<Uuid, std::int64_t>& statuses, const std::string& bundle,
                                      std::function<void(bool, std::optional<Error>)> completion) override {
    objectWrites.emplace_back(bundle, statuses);
    completion(true, std::nullopt);
  }
};

// Puts the controller on screen before a request is set, and plays both of its partners: the store
// through the kept callbacks, the host through reports and monitor.
class GuardaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<RecordingStore>();
    QMGuardaneHost host;
    host.bundleIdentifier = kHost;
    host.didFinishWithError = [this](const std::optional<Error>& e) { reports.push_back(e); };
    // Stays empty until the controller asks to watch its host, so a test must check it before
    // calling it.
    host.monitorApplicationState = [this](std::function<void(std::int64_t)> h) { monitor = std::move(h); };
    controller = std::make_shared<QMGuardaneViewController>(store, host);
    driver.showRootViewController(controller);
  }
  // Answers the most recently begun transaction. A failed assertion here leaves only this helper,
  // not the calling test.
  void sendSource(const std::string& bundle, std::vector<std::pair<Uuid, std::string>> documents = {}) {
    ASSERT_FALSE(store->begun.empty());
    store->begun.back().source({bundle, bundle}, std::move(documents));
    driver.runUntilIdle();
  }
  // Calls the controller's disappearance hook directly in place of a real dismissal, then drains
  // queued work so that an end of the transaction is visible to the next assertion.
  void disappear() {
    controller->viewDidDisappear(false);
    driver.runUntilIdle();
  }

  platform::ui::testing::AppDriver driver;
  std::shared_ptr<RecordingStore> store;
  std::shared_ptr<QMGuardaneViewController> controller;
  std::vector<std::optional<Error>> reports;
  std::function<void(std::int64_t)> monitor;
  Uuid session = Uuid::random();
};

TEST_F(GuardaneTest, AllowWritesTheSwitchedTypesForTheHostAndTheSheetGoingAwayEndsTheTransaction) {
  controller->setRequestRecord({{"HeartRate", "StepCount"}, {"StepCount"}, session}, "Shows your steps", "Saves walks");
  driver.runUntilIdle();
  ASSERT_EQ(store->begun.size(), 1u);
  EXPECT_EQ(store->begun[0].session, session);
  ASSERT_TRUE(controller->navigationController());
  EXPECT_EQ(controller->navigationController()->viewControllers().front().get(), controller->authorizationSettingsController());
  // The source has to arrive before Allow is tapped, since without one Allow writes nothing.
  sendSource(kHost);
  ASSERT_TRUE(driver.toggleSwitch("id:read-HeartRate"));
  ASSERT_TRUE(driver.toggleSwitch("id:share-StepCount"));
  ASSERT_TRUE(driver.tap("text:Allow"));
  ASSERT_EQ(store->typeWrites.size(), 1u);
  EXPECT_EQ(store->typeWrites[0].first, kHost);
  // One status per type covers both directions. HeartRate was requested for reading only and
  // switched on, giving 103; StepCount was requested for both but only its share switch was turned
  // on, giving 102.
  EXPECT_EQ(store->typeWrites[0].second, (std::map<std::string, std::int64_t>{{"HeartRate", 103}, {"StepCount", 102}}));
  ASSERT_EQ(reports.size(), 1u);
  // An empty optional is the success report; a refusal or failure carries an error.
  EXPECT_FALSE(reports[0]);
  EXPECT_TRUE(store->ended.empty()) << "reported, but the transaction ends with the sheet";
  disappear();
  ASSERT_EQ(store->ended.size(), 1u);
  EXPECT_EQ(store->ended[0].first, session);
  EXPECT_FALSE(store->ended[0].second);
}

TEST_F(GuardaneTest, ARequestWithoutSessionShowsTheSheetAndBeginsNothing) {
  controller->setRequestRecord({{"HeartRate"}, {}, std::nullopt}, "", "");
  driver.runUntilIdle();
  EXPECT_TRUE(store->begun.empty());
  // The type by its name, never its identifier.
  EXPECT_TRUE(driver.find("text:Heart Rate"));
  EXPECT_FALSE(driver.find("text:HeartRate"));
  // With nobody known from the store, Allow has nobody to write for.
  ASSERT_TRUE(driver.tap("text:Allow"));
  EXPECT_TRUE(store->typeWrites.empty());
  ASSERT_EQ(reports.size(), 1u);
  // The tap still produces a report, and it carries an error, so the host isn't left waiting or
  // told that the statuses were saved.
  ASSERT_TRUE(reports[0]);
  disappear();
  EXPECT_TRUE(store->ended.empty());
}

// Here the mismatch shows only when the store names its source, so the transaction has already
// begun and must still be ended, with the refusal as its error.
TEST_F(GuardaneTest, ARequestOfAnotherAppIsRefusedAndNothingIsWritten) {
  controller->setRequestRecord({{"HeartRate"}, {"HeartRate"}, session}, "", "");
  driver.runUntilIdle();
  sendSource("com.example.other-app");
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0]);
  EXPECT_EQ(reports[0]->domain(), kSMGuardaneErrorDomain);
  EXPECT_EQ(reports[0]->code(), kSMGuardaneErrorWrongHost);
  // The sheet stays usable after the refusal. Switching and allowing must therefore neither write
  // nor send a second report.
  ASSERT_TRUE(driver.toggleSwitch("id:read-HeartRate"));
  ASSERT_TRUE(driver.tap("text:Allow"));
  EXPECT_TRUE(store->typeWrites.empty());
  EXPECT_EQ(reports.size(), 1u) << "the host is told once per sheet";
  disappear();
  ASSERT_EQ(store->ended.size(), 1u);
  ASSERT_TRUE(store->ended[0].second);
  EXPECT_EQ(store->ended[0].second->code(), kSMGuardaneErrorWrongHost);
}

// Tries a state on either side of the limit: 4 leaves the transaction running, 1 ends it at once
// without waiting for the sheet to disappear. Later events for the same session must add neither
// an end nor a report.
TEST_F(GuardaneTest, TheHostGoingAwayEndsTheTransactionOnceWithCodeFive) {
  controller->setRequestRecord({{"HeartRate"}, {}, session}, "", "");
  driver.runUntilIdle();
  ASSERT_TRUE(monitor);
  monitor(4);  // running in the background: nothing happens
  driver.runUntilIdle();
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(store->ended.empty());
  monitor(1);
  driver.runUntilIdle();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0]);
  EXPECT_EQ(reports[0]->domain(), kQMHealthErrorDomain);
  EXPECT_EQ(reports[0]->code(), 5);
  ASSERT_EQ(store->ended.size(), 1u);
  EXPECT_EQ(store->ended[0].second->code(), 5);
  disappear();
  EXPECT_EQ(store->ended.size(), 1u) << "the sheet going away ends nothing more";
  // The begin's error handler of the ended session arrives late: it is not this one's.
  store->begun[0].error(Error::withDescription("com.orvek.healthd", 2, "late"));
  driver.runUntilIdle();
  EXPECT_EQ(reports.size(), 1u);
}

// When begin itself fails there is no transaction left to end, so the disappearing sheet must not
// call end. A refused source differs: its transaction did begin and is ended with the error.
TEST_F(GuardaneTest, TheTransactionsErrorReachesTheHostAndEndsNothing) {
  controller->setRequestRecord({{"HeartRate"}, {}, session}, "", "");
  driver.runUntilIdle();
  store->begun[0].error(Error::withDescription("com.orvek.healthd", 2, "No authorization request has this session"));
  driver.runUntilIdle();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]->code(), 2);
  disappear();
  EXPECT_TRUE(store->ended.empty());
}

// Every listed sample gets a status, not just the switched ones. With a, b and c listed,
// document-1 is the second row, so b gets 2 while a and c get an explicit 1.
TEST_F(GuardaneTest, ThePickerWritesOneForEverySampleAndTwoForTheEnabledOnes) {
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  controller->setPromptSession({session, {a, b, c}, kHost});
  driver.runUntilIdle();
  ASSERT_EQ(store->begun.size(), 1u);
  sendSource(kHost, {{a, "Visit summary"}, {b, "Lab results"}, {c, "Discharge note"}});
  EXPECT_TRUE(driver.find("text:Lab results"));
  ASSERT_TRUE(driver.toggleSwitch("id:document-1"));
  ASSERT_TRUE(driver.tap("text:Done"));
  ASSERT_EQ(store->objectWrites.size(), 1u);
  EXPECT_EQ(store->objectWrites[0].first, kHost);
  // Maps compare by sorted key, so the random order of the identifiers doesn't matter.
  EXPECT_EQ(store->objectWrites[0].second, (std::map<Uuid, std::int64_t>{{a, 1}, {b, 2}, {c, 1}}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0]);
}

// The prompt session names its bundle itself, so the mismatch is found in the setter: the host
// hears the refusal and no transaction is begun, unlike a request record, which has to wait for
// the source.
TEST_F(GuardaneTest, APromptSessionNamingAnotherBundleWritesNothing) {
  const Uuid a = Uuid::random();
  controller->setPromptSession({session, {a}, "com.example.other-app"});
  driver.runUntilIdle();
  EXPECT_TRUE(store->begun.empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]->code(), kSMGuardaneErrorWrongHost);
  // The row exists although no source or title ever arrived, so the picker can be operated and
  // Done must still write nothing.
  ASSERT_TRUE(driver.toggleSwitch("id:document-0"));
  ASSERT_TRUE(driver.tap("text:Done"));
  EXPECT_TRUE(store->objectWrites.empty());
}

}  // namespace
}  // namespace guardane
