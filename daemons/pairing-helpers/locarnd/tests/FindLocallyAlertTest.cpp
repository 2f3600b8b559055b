// The find-locally alert's sound and torch on the virtual clock, and which requests of the
// wrist device are fresh enough to play.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daemons/pairing-helpers/locarnd/ZSKRemoteFindLocally.h"
#include "daemons/pairing-helpers/locarnd/alert/ZSKFindLocallyAlert.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/media/Media.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCallCenter.h"

namespace find_locally_alert_test {
namespace {

namespace media = platform::media;
using locarnd::ZSKFindLocallyAlert;
using locarnd::ZSKRequestWindow;

// Drives the alert on virtual time: the tests act through run(), move clock_ forward by hand, then
// read what the sound and torch did from the media timeline. The members depend on their order:
// root_ comes first, so the temporary device root exists before the other members are built and
// outlives them when they are destroyed in reverse.
class FindLocallyAlertTest : public ::testing::Test {
 protected:
  // The timeline is shared by the whole process, so it is cleared here. The phone starts out idle,
  // locked with no app in front, which is the state in which the torch may flash. The sound lasts
  // 1.0 s, a length the timings in the tests rely on.
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    media::clearTimeline();
    sound_ = platform::files::devicePath("/ping.aiff");
    ASSERT_TRUE(platform::files::writeAtomically(sound_, platform::Data{1, 2, 3}, platform::files::DataProtection::None)
                    .ok());
    platform::homescreen::setScreenLocked(true);
    platform::homescreen::setFrontmostApplication("");
    setMedia("SoundLength", platform::Value(1.0));
    start_ = platform::dispatch::nowNanoseconds();
    alert_ = ZSKFindLocallyAlert::create(queue_, sound_, {});
  }
  static void setMedia(const char* key, platform::Value value) {
    (void)platform::UserDefaults::shared().setAppValue(key, std::move(value), media::kMediaSettingsDomain);
  }
  // The torch's changes as "time:on|off", in tenths of a second since the start.
  std::vector<std::string> torch() const {
    std::vector<std::string> out;
    for (const auto& event : media::timeline()) {
      if (event.event.rfind("torch ", 0) != 0) continue;
      // Times are rounded to the nearest tenth, so an event "torch on" 1.2 s after start_ becomes
      // 1.2e9 / 1e8 = 12 and is listed as "12:on".
      const long tenths = std::lround(static_cast<double>(event.nanoseconds - start_) / 1e8);
      out.push_back(std::to_string(tenths) + ":" + event.event.substr(6));
    }
    return out;
  }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind with position 0 matches only at the beginning of the text, and the comparison adds 1
    // or 0. The prefix "torch" therefore counts both on and off, "torch on" only the former.
    for (const auto& event : media::timeline()) n += event.event.rfind(prefix, 0) == 0;
    return n;
  }
  // Runs the body on the alert's own queue and returns once the queue is idle. The tests may
  // therefore capture locals by reference and read them on the next line.
  void run(std::function<void()> body) {
    queue_->async(std::move(body));
    clock_.runUntilIdle();
  }

  platform::testing::TemporaryDeviceRoot root_{"find-locally-alert"};
  decltype(platform::notify::useInProcess()) center_;
  platform::dispatch::testing::ManualClock clock_{1'800'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.main");
  std::filesystem::path sound_;
  std::int64_t start_ = 0;
  std::shared_ptr<ZSKFindLocallyAlert> alert_;
};

TEST_F(FindLocallyAlertTest, OneRequestFlashesFiveTimesAndASecondOneLengthensTheSequence) {
  bool played = false;
  run([&] { played = alert_->playSoundAndFlash(); });
  EXPECT_TRUE(played);
  clock_.advance(5.0);
  // Five flashes are ten changes 0.2 s apart, from on at 0.2 s to off at 2.0 s. One more off
  // follows at 2.2 s, which closes the sequence and makes eleven entries.
  EXPECT_EQ(torch(), (std::vector<std::string>{"2:on", "4:off", "6:on", "8:off", "10:on", "12:off", "14:on", "16:off",
                                               "18:on", "20:off", "22:off"}));
  EXPECT_FALSE(alert_->isFlashing());
  EXPECT_EQ(count("sound start ping.aiff client=LocatePhone priority=10"), 1u);
  EXPECT_EQ(count("sound end"), 1u);

  // Both the timeline and start_ are reset, so that the second part counts its tenths from its own
  // first request.
  media::clearTimeline();
  start_ = platform::dispatch::nowNanoseconds();
  run([&] { alert_->playSoundAndFlash(); });
  clock_.advance(1.0);
  run([&] { alert_->playSoundAndFlash(); });
  clock_.advance(5.0);
  const auto changes = torch();
  ASSERT_FALSE(changes.empty());
  // The request at 1.0 s adds five flashes to those under way: twenty changes up to 4.0 s and the
  // closing off at 4.2 s, 21 in all. A sequence begun anew at 1.0 s would have ended at 3.2 s
  // instead.
  EXPECT_EQ(changes.back(), "42:off") << ::testing::PrintToString(changes);
  EXPECT_EQ(changes.size(), 21u) << ::testing::PrintToString(changes);
}

TEST_F(FindLocallyAlertTest, NoFlashWhenThePhoneIsInUseAndARunningSequenceStops) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
  };
  // Each case changes one condition of the idle phone, so each is shown to be enough by itself to
  // stop the flashing.
  const Case cases[] = {
      {"unlocked", [] { platform::homescreen::setScreenLocked(false); }},
      {"camera in front", [] { platform::homescreen::setFrontmostApplication("com.orvek.camera"); }},
      {"video call in front", [] { platform::homescreen::setFrontmostApplication("com.orvek.lorvi"); }},
      {"video call", [] { platform::telephony::CTCallCenter::setVideoCallsInProgress(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves its condition set, so all three are put back before the first
    // request, which has to flash.
    platform::homescreen::setScreenLocked(true);
    platform::homescreen::setFrontmostApplication("");
    platform::telephony::CTCallCenter::setVideoCallsInProgress(0);
    run([&] { alert_->playSoundAndFlash(); });
    // 0.3 s lies between the first on at 0.2 s and the first off at 0.4 s.
    clock_.advance(0.3);  // the torch is on
    ASSERT_TRUE(media::CaptureDevice::defaultVideoDevice().torchOn());
    c.setUp();
    // Cleared after the first request has lit the torch, so the count at the end of the loop sees
    // only what the second request causes.
    media::clearTimeline();
    bool played = false;
    run([&] { played = alert_->playSoundAndFlash(); });
    // The answer tells of the sound alone: it is true although the torch was refused.
    EXPECT_TRUE(played);
    EXPECT_FALSE(alert_->isFlashing());
    EXPECT_FALSE(media::CaptureDevice::defaultVideoDevice().torchOn());
    clock_.advance(3.0);
    EXPECT_EQ(count("torch on"), 0u);
  }
  // In a video call the sound yields to the call.
  media::clearTimeline();
  // This relies on the last case of the table, which left one video call in progress. The priority
  // is then 9 rather than the 10 seen with no call, so that case has to stay last.
  run([&] { alert_->playFindLocallySound(); });
  EXPECT_EQ(count("sound start ping.aiff client=LocatePhone priority=9"), 1u);
}

TEST_F(FindLocallyAlertTest, StoppingEverythingSilencesTheSoundAndTurnsTheTorchOffAtOnce) {
  run([&] { alert_->playSoundAndFlash(); });
  clock_.advance(0.3);
  ASSERT_TRUE(media::CaptureDevice::defaultVideoDevice().torchOn());
  run([&] { alert_->cancelAllAlerts(); });
  EXPECT_FALSE(media::CaptureDevice::defaultVideoDevice().torchOn());
  EXPECT_FALSE(alert_->isPlaying());
  EXPECT_FALSE(alert_->isFlashing());
  EXPECT_EQ(count("sound stop"), 1u);
  clock_.advance(3.0);
  // A stopped sound logs "sound stop" and no "sound end", even once its 1.0 s is over. The single
  // "torch on" below is the flash from before the cancel; the four still to come are dropped.
  EXPECT_EQ(count("sound end"), 0u);
  EXPECT_EQ(count("torch on"), 1u);
}

TEST_F(FindLocallyAlertTest, ASecondSoundStartsAfreshAndFailuresGiveTheRightAnswer) {
  run([&] { alert_->playFindLocallySound(); });
  clock_.advance(0.5);
  run([&] { alert_->playFindLocallySound(); });
  // The clock is at 1.2 s. The first sound would have ended at 1.0 s, while the second, begun at
  // 0.5 s, runs until 1.5 s. At 1.7 s there is one end in the timeline, since the replaced sound
  // logs none.
  clock_.advance(0.7);  // the first would have ended by now; the second plays on
  EXPECT_TRUE(alert_->isPlaying());
  EXPECT_EQ(count("sound start"), 2u);
  EXPECT_EQ(count("sound end"), 0u);
  clock_.advance(0.5);
  EXPECT_EQ(count("sound end"), 1u);

  // Without a torch the sound still plays and the answer is true; the torch stays untouched.
  setMedia("NoTorch", platform::Value(true));
  media::clearTimeline();
  bool played = false;
  run([&] { played = alert_->playSoundAndFlash(); });
  clock_.advance(3.0);
  EXPECT_TRUE(played);
  EXPECT_EQ(count("torch"), 0u);
  setMedia("NoTorch", platform::Value(false));

  // A refused audio session, or no sound file: false, and the torch still flashes.
  setMedia("CategoryFails", platform::Value(true));
  media::clearTimeline();
  run([&] { played = alert_->playSoundAndFlash(); });
  clock_.advance(3.0);
  EXPECT_FALSE(played);
  EXPECT_EQ(count("torch on"), 5u);
  setMedia("CategoryFails", platform::Value(false));
  // The alert was created while the file was still there, so this shows that a file missing at the
  // time of playing is noticed then.
  ASSERT_TRUE(platform::files::removeItem(sound_).ok());
  run([&] { played = alert_->playFindLocallySound(); });
  EXPECT_FALSE(played);
}

TEST(ZSKRequestWindowTest, OnlyFreshStampsPlayAndEachOnlyOnce) {
  const double now = 1'800'000'000.0;
  struct Case {
    double stamp;
    ZSKRequestWindow::Verdict verdict;
  };
  using V = ZSKRequestWindow::Verdict;
  const Case cases[] = {
      {now - 29.9, V::Fresh},
      {now - 30.0, V::TooOld},
      {now - 3600, V::TooOld},
      {std::numeric_limits<double>::quiet_NaN(), V::TooOld},
      {now + 1.0, V::Fresh},        // clocks a little apart
      {now + 60.0, V::Future},
      {now - 29.9, V::Replay},      // the first request again
      {now - 5.0, V::Fresh},
  };
  // One window takes all the stamps in order, because its memory is under test: the Replay case
  // needs the first case to have been admitted before it. An age of exactly 30 s is already too
  // old. The last check asks about a stamp 45 s old that was admitted earlier, and age decides
  // over replay.
  ZSKRequestWindow window;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp - now);
    EXPECT_EQ(window.admit(c.stamp, now), c.verdict);
  }
  // Once a stamp is too old to pass anyway, it is forgotten; it still does not play.
  EXPECT_EQ(window.admit(now - 5.0, now + 40.0), V::TooOld);
}

}  // namespace

}  // namespace find_locally_alert_test
