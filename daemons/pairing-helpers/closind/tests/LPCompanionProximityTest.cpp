// closind's warnings as the leash breaks and holds again: what sounds and what is on the
// screen.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemons/pairing-helpers/closind/LPCompanionProximity.h"
#include "platform/alerts/SystemAlert.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bluetooth/Radio.h"
#include "platform/media/Media.h"
#include "platform/base/testing/WaitUntil.h"

namespace lp_companion_proximity_test {
namespace {

namespace alerts = platform::alerts;
namespace media = platform::media;

// Alerts come and go on threads of their own, so the screen has to be polled; the limit only
// matters when a test fails.
bool eventually(const std::function<bool()>& condition, double seconds = 20.0) {
  return platform::testing::waitUntil(condition, seconds);
}

// The first entry of an alert on the screen is its header, which tells warnings from study
// questions.
std::size_t onScreen(const std::string& header) {
  std::size_t n = 0;
  for (const auto& alert : alerts::alertsOnScreen()) n += !alert.empty() && alert[0] == header;
  return n;
}

// The timeline keeps past events, so this is the total since SetUp and never goes down within a
// test.
std::size_t sounds() {
  std::size_t n = 0;
  for (const auto& event : media::timeline()) n += event.event == "system-sound 1000";
  return n;
}

class LPCompanionProximityTest : public ::testing::Test {
 protected:
  // The timeline is shared by the process; sounds of an earlier test would spoil the counts.
  void SetUp() override { media::clearTimeline(); }
  void TearDown() override {
    if (daemon_) {
      // On the queue, as teardown requires. A test that tears down itself resets daemon_, so it is
      // not done twice.
      queue_->sync([&] { daemon_->teardown(); });
      daemon_.reset();
    }
    host_.reset();
  }
  // The flag has to be stored before the daemon is created, because the mode is read only at
  // start.
  void start(bool userStudy) {
    (void)platform::UserDefaults::shared().setAppValue(closind::kUserStudyKey, platform::Value(userStudy),
                                                       closind::kUserStudyDomain);
    (void)platform::UserDefaults::shared().synchronize(closind::kUserStudyDomain);
    queue_->sync([&] { daemon_ = closind::LPCompanionProximity::create({queue_, host_}); });
    ASSERT_EQ(daemon_->userStudyMode(), userStudy);
  }
  // Returns after the callback has run. A sound can therefore be counted at once, while the alert
  // may still be on its way.
  void broke() { queue_->sync([&] { daemon_->leashBroke(); }); }
  void held() { queue_->sync([&] { daemon_->leashed(); }); }

  platform::testing::TemporaryDeviceRoot root_{"closind"};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.closind");
  std::shared_ptr<platform::bluetooth::Host> host_ =
      platform::bluetooth::Host::create(platform::bluetooth::InProcessRadio::create(), "phone");
  std::shared_ptr<closind::LPCompanionProximity> daemon_;
};

TEST_F(LPCompanionProximityTest, ABreakWarnsOnceAndTheRestoredLeashTakesTheWarningAway) {
  start(false);
  broke();
  ASSERT_TRUE(eventually([] { return onScreen("Warning!") == 1; })) << alerts::alertsOnScreen().size();
  const auto warning = alerts::alertsOnScreen().front();
  EXPECT_EQ(warning, (std::vector<std::string>{
                         "Warning!", "Leash signal is weak. Please be sure you are not leaving your device behind.",
                         "Okay"}));
  EXPECT_EQ(sounds(), 1u);

  broke();  // still on the screen: nothing more
  EXPECT_EQ(sounds(), 1u);
  held();
  ASSERT_TRUE(eventually([] { return onScreen("Warning!") == 0; }));

  // The next break warns again, and a restore at once (before the warning may be on the
  // screen) leaves nothing behind either.
  broke();
  held();
  // The sound is played in the callback itself, so it counts even if the restore withdraws the
  // warning before it shows.
  EXPECT_EQ(sounds(), 2u);
  ASSERT_TRUE(eventually([] { return onScreen("Warning!") == 0; }));
  broke();
  ASSERT_TRUE(eventually([] { return onScreen("Warning!") == 1; }));

  // A leash that flickers: whichever warnings were on their way when it held again, none is
  // left behind once it holds.
  for (int i = 0; i < 20; ++i) {
    // The first round takes away the warning shown above; each later one makes the previous
    // round's warning stale, at whatever point its thread is.
    held();
    broke();
  }
  held();
  ASSERT_TRUE(eventually([] { return onScreen("Warning!") == 0; })) << alerts::alertsOnScreen().size();
}

TEST_F(LPCompanionProximityTest, AnAnsweredWarningLetsTheNextBreakWarnAgain) {
  (void)platform::UserDefaults::shared().setAppValue("ScriptedAnswer", platform::Value("default"),
                                                     alerts::kAlertSettingsDomain);
  (void)platform::UserDefaults::shared().synchronize(alerts::kAlertSettingsDomain);
  start(false);
  broke();
  // The sound count is needed too: an empty screen alone would also be true before the warning
  // appeared.
  ASSERT_TRUE(eventually([] { return sounds() == 1 && onScreen("Warning!") == 0; }));
  // The warning's thread forgets it once answered; until then a break stays quiet.
  ASSERT_TRUE(eventually([&] {
    // One break adds at most one sound and the count is checked right after it, so the poll cannot
    // step over 2.
    broke();
    return sounds() == 2;
  }));
}

TEST_F(LPCompanionProximityTest, InUserStudyModeEveryBreakAsksAndTheQuestionsStay) {
  start(true);
  broke();
  broke();
  // Both questions stand side by side, where a second warning would have been suppressed.
  ASSERT_TRUE(eventually([] { return onScreen("Leash Break?") == 2; }));
  EXPECT_EQ(sounds(), 2u);
  EXPECT_EQ(alerts::alertsOnScreen().front(),
            (std::vector<std::string>{"Leash Break?", "Was this a real leash break?", "Dismiss", "Yes", "No"}));
  held();
  // Checked without polling: a restore cancels only the warning, and questions are kept apart from
  // it.
  EXPECT_EQ(onScreen("Leash Break?"), 2u);
  EXPECT_EQ(onScreen("Warning!"), 0u);
  // Teardown takes them away: no one is left to answer.
  queue_->sync([&] { daemon_->teardown(); });
  // Keeps TearDown from tearing the daemon down a second time.
  daemon_.reset();
  // No polling needed, since teardown returns only after every alert thread has finished.
  EXPECT_EQ(alerts::alertsOnScreen().size(), 0u);
}

TEST_F(LPCompanionProximityTest, AnAlertThatCannotBeShownStillSoundsAndTheNextBreakTriesAgain) {
  (void)platform::UserDefaults::shared().setAppValue("CreateFails", platform::Value(true), alerts::kAlertSettingsDomain);
  (void)platform::UserDefaults::shared().synchronize(alerts::kAlertSettingsDomain);
  start(false);
  broke();
  // The sound comes before the attempt to show the alert, so the failure does not silence it.
  EXPECT_EQ(sounds(), 1u);
  // The failed thread clears the warning flag some time later; breaks before that are quiet, so
  // the break is repeated until one sounds.
  ASSERT_TRUE(eventually([&] {
    broke();
    return sounds() >= 2;
  }));
  EXPECT_EQ(alerts::alertsOnScreen().size(), 0u);
}

}  // namespace

}  // namespace lp_companion_proximity_test
