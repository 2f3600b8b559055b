// The repeating alerts: when an alert is due, what an answer counts, what survives a
// restart, and what each button does.
#include <gtest/gtest.h>

#include "daemons/registry/core/dialogs/tests/DialogFakes.h"
#include "daemons/registry/migrator/ZRRepeatingAlertEngine.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind {
namespace {

using testing::FakeLauncher;
using testing::FakePresenter;

// What the launcher was asked to open, one line per request.
std::vector<std::string> openedBy(const FakeLauncher& launcher) {
  // Flattens each request to one string, such as the bundle identifier, a space and the URL, with
  // " sensitive" added if that flag was set, so a whole list compares in one expectation.
  std::vector<std::string> lines;
  for (const auto& open : launcher.opened) {
    lines.push_back(open.bundleIdentifier + " " + open.url + (open.sensitive ? " sensitive" : ""));
  }
  return lines;
}

class AlertEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps notifications inside the process, so the test can post the unlock notification itself.
    // It is switched on before the first engine is built.
    platform::notify::useInProcess();
    restart();
  }

  // A new daemon process: a new engine over what the preferences hold.
  void restart() {
    // The presenter and the launcher are shared by the old and new engines, so the list of shown
    // alerts goes on growing across a restart. State that is to survive must come from the
    // preferences.
    defaults_ = std::make_unique<platform::UserDefaults>();
    ZRRepeatingAlertEngineEnvironment env;
    env.presenter = presenter_;
    env.launcher = launcher_;
    env.defaults = defaults_.get();
    env.localize = [](const std::string& key) { return key == "MIGRATION_FAILED_HEADER" ? "Moving failed" : ""; };
    env.retryMigration = [this] { ++retries_; };
    engine_ = ZRRepeatingAlertEngine::create(std::move(env));
  }
  void raise(const std::string& name) {
    // The reset comes first because it wipes earlier acknowledgements, which could otherwise keep
    // the alert from being due. With that done, enabling and one pass are enough to show it.
    engine_->resetState(name);
    engine_->setEnabled(true, name);
    engine_->presentDueAlerts();
    clock_.runUntilIdle();
  }
  void answer(std::size_t i, std::uint64_t flags) {
    // at() throws if no such alert was shown, instead of calling a handler that is not there. The
    // queue is then drained so that the effects of the answer can be checked.
    presenter_->shown.at(i).handler(flags);
    clock_.runUntilIdle();
  }
  ZRRepeatingAlertEngine::ItemState state(const std::string& name) {
    ZRRepeatingAlertEngine::ItemState out;
    // The state is read on the engine's own queue, in turn with its other work. Capturing by
    // reference works because the queue is drained before this method returns. The name must be a
    // known alert, as the result is dereferenced unchecked.
    engine_->queue()->async([&] { out = *engine_->stateOf(name); });
    clock_.runUntilIdle();
    return out;
  }
  void pass() {
    engine_->presentDueAlerts();
    clock_.runUntilIdle();
  }
  platform::Value stored() {
    // A fresh reader shows what was written to the preferences, not what the engine's own object
    // holds.
    platform::UserDefaults reader;
    return reader.copyAppValue(kZRAlertStatusKey, kZRAlertStatusDomain);
  }

  platform::testing::TemporaryDeviceRoot root_{"alerts"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<FakePresenter> presenter_ = std::make_shared<FakePresenter>();
  std::shared_ptr<FakeLauncher> launcher_ = std::make_shared<FakeLauncher>();
  // Declared before the engine, which has just a raw pointer to it, so that at the end of a test
  // the engine is destroyed first.
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<ZRRepeatingAlertEngine> engine_;
  int retries_ = 0;
};

TEST_F(AlertEngineTest, AnAcknowledgedAlertComesBackAfterItsIntervalUntilItsMaximum) {
  raise("PairedWatchIsIncompatible");
  ASSERT_EQ(presenter_->shown.size(), 1u);
  pass();  // shown already: not shown twice
  EXPECT_EQ(presenter_->shown.size(), 1u);
  // The interval is 691200 seconds, or 8 days. In the first round the count stays at 1 one second
  // before it ends and becomes 2 at the end; after the fifth answer it stays at 5.
  for (std::size_t ack = 0; ack < 5; ++ack) {
    answer(presenter_->shown.size() - 1, ZRDialogResponseAlternate);
    clock_.advance(691200.0 - 1);
    pass();
    EXPECT_EQ(presenter_->shown.size(), ack + 1) << "due again too early";
    clock_.advance(1);
    pass();
  }
  // The fifth acknowledgement was the last: never due again until reset.
  EXPECT_EQ(presenter_->shown.size(), 5u);
  EXPECT_EQ(state("PairedWatchIsIncompatible").acknowledgementCount, 5);
  // Reaching the maximum does not disable the alert; the acknowledgement count alone keeps it from
  // being due.
  EXPECT_TRUE(state("PairedWatchIsIncompatible").enabled);
}

TEST_F(AlertEngineTest, OnlyTheTwoButtonsCountAndAnswersToATakenAwayAlertAreIgnored) {
  raise("MigrationFailed");
  // These answers are neither of the two buttons: the alert goes away without being counted, and
  // the next pass shows it again. One raise and two repeats give the 3 expected below.
  for (std::uint64_t other : {2u, 3u}) {
    answer(presenter_->shown.size() - 1, other);
    EXPECT_EQ(state("MigrationFailed").acknowledgementCount, 0);
    EXPECT_FALSE(state("MigrationFailed").shown);
    pass();  // still due
  }
  ASSERT_EQ(presenter_->shown.size(), 3u);

  // Disabled while shown: taken away, its entry removed, a late answer counts nothing.
  engine_->setEnabled(false, "MigrationFailed");
  clock_.runUntilIdle();
  EXPECT_TRUE(presenter_->shown.back().dialog->cancelled);
  // Index 2 is the alert just taken away. Its default button would normally retry the migration,
  // so the unchanged retry count shows that the late answer was dropped.
  answer(2, ZRDialogResponseDefault);
  EXPECT_EQ(state("MigrationFailed").acknowledgementCount, 0);
  EXPECT_EQ(retries_, 0);
  ASSERT_NE(stored().asDictionary(), nullptr);
  EXPECT_FALSE(stored().asDictionary()->contains("MigrationFailed"));
}

TEST_F(AlertEngineTest, StateSurvivesARestartInItsStoredForm) {
  raise("SamePhone");
  // Moves the clock between showing and answering, so the stored date must come from the answer
  // and not from the showing.
  clock_.advance(100);
  answer(0, ZRDialogResponseAlternate);
  auto entry = stored().asDictionary()->get("SamePhone");
  ASSERT_NE(entry.asDictionary(), nullptr);
  EXPECT_EQ(entry.asDictionary()->get("acknowledgementCount").int64Value(), 1);
  EXPECT_DOUBLE_EQ(entry.asDictionary()->get("lastAcknowledgedDate").doubleValue(),
                   platform::Date::now().secondsSinceReferenceDate );

  // An entry written by an earlier run with count 0 and date 0 is due at the first pass.
  platform::UserDefaults writer;
  ASSERT_TRUE(writer
                  .setAppValue(kZRAlertStatusKey,
                               platform::Value(platform::Dictionary{
                                   {"StandAloneMode", platform::Value(platform::Dictionary{
                                                          {"acknowledgementCount", platform::Value(0)},
                                                          {"lastAcknowledgedDate", platform::Value(0.0)}})},
                                   {"SamePhone", entry}}),
                               kZRAlertStatusDomain)
                  .ok());
  restart();
  EXPECT_EQ(state("SamePhone").acknowledgementCount, 1);
  engine_->resume();
  clock_.runUntilIdle();
  // Entry 0 is SamePhone from before the restart and entry 1 is StandAloneMode. SamePhone is not
  // shown again, because it was acknowledged just now and its interval has not passed.
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_EQ(presenter_->shown.back().request.header, "STAND_ALONE_MODE_ALERT_HEADER");
  EXPECT_FALSE(presenter_->shown.back().request.alternateButton.has_value());  // three strings
  // Each home-screen unlock runs a pass.
  answer(1, ZRDialogResponseDefault);
  engine_->resetState("StandAloneMode");
  engine_->setEnabled(true, "StandAloneMode");
  clock_.runUntilIdle();
  // The test runs no pass itself after enabling the alert, so it relies on this notification to
  // bring up the third one.
  platform::notify::post(kZRHomeScreenUnlockedNotification);
  clock_.runUntilIdle();
  EXPECT_EQ(presenter_->shown.size(), 3u);
}

TEST_F(AlertEngineTest, ButtonsDoWhatTheirAlertSays) {
  struct Case {
    const char* alert;
    std::uint64_t button;
    std::vector<std::string> opened;
    int retries;
  };
  const Case cases[] = {
      {"PairedWatchIsIncompatible", ZRDialogResponseDefault, {"com.orvek.Vazuda vazuda://launchedBy=quellind sensitive"}, 0},
      {"SamePhone", ZRDialogResponseAlternate, {}, 0},
      {"PairedWatchWasUpdatedCheckoutFaceGallery", ZRDialogResponseDefault,
       {"com.orvek.Vazuda facegallery://launchedBy=quellind sensitive"}, 0},
      {"MigrationFailed", ZRDialogResponseDefault, {}, 1},
      {"MigrationFailed", ZRDialogResponseAlternate, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alert) + " " + std::to_string(c.button));
    // The launcher and the retry counter are shared by the rows, so both are cleared for each
    // case. An alert that occurs in two rows can be shown again because raise() resets it.
    launcher_->opened.clear();
    retries_ = 0;
    raise(c.alert);
    ASSERT_FALSE(presenter_->shown.empty());
    answer(presenter_->shown.size() - 1, c.button);
    EXPECT_EQ(openedBy(*launcher_), c.opened);
    EXPECT_EQ(retries_, c.retries);
  }
  // The gallery alert's other button leaves a note for the companion app instead.
  raise("PairedWatchWasUpdatedCheckoutFaceGallery");
  answer(presenter_->shown.size() - 1, ZRDialogResponseAlternate);
  platform::UserDefaults reader;
  EXPECT_TRUE(reader.getAppBooleanValue(kZRShouldJumpToFaceGalleryKey, kZRVazudaBundleIdentifier));
  // Texts come from the table; a key it lacks shows as itself.
  raise("MigrationFailed");
  // The localize function given to the engine knows just this one key and returns an empty string
  // for the others, so the next two texts fall back to their keys.
  EXPECT_EQ(presenter_->shown.back().request.header, "Moving failed");
  EXPECT_EQ(presenter_->shown.back().request.message, "MIGRATION_FAILED_MESSAGE");
  EXPECT_EQ(presenter_->shown.back().request.alternateButton, "MIGRATION_FAILED_OK_BUTTON");
}

TEST_F(AlertEngineTest, AnAlertThatCannotBeShownStaysEnabledAndIsTriedAgain) {
  presenter_->failWith = 5;
  raise("RepeatingAlertPairedWatchDidNotReset");
  EXPECT_TRUE(presenter_->shown.empty());
  EXPECT_TRUE(state("RepeatingAlertPairedWatchDidNotReset").enabled);
  presenter_->failWith = 0;
  // The failed attempt was not counted as an acknowledgement, so the alert is due at once, without
  // waiting for an interval.
  pass();
  EXPECT_EQ(presenter_->shown.size(), 1u);
  // Unknown names are ignored: neither call crashes or adds an alert to the one already shown.
  engine_->setEnabled(true, "NoSuchAlert");
  engine_->resetState("NoSuchAlert");
  clock_.runUntilIdle();
  EXPECT_EQ(presenter_->shown.size(), 1u);
}

}  // namespace
}  // namespace quellind
