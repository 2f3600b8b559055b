// Movie playback on the virtual clock.
#include <gtest/gtest.h>

#include <cairo.h>

#include <fstream>

#include "platform/ui/Media.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// Writes only the sidecar, named by appending ".duration" to the full movie name, so "a.mov" gets
// "a.mov.duration". No movie file is created, and an empty duration leaves the sidecar out
// altogether.
std::shared_ptr<AVAsset> movie(const AppDriver& d, const std::string& name, const std::string& duration) {
  auto path = d.deviceRoot() / name;
  if (!duration.empty()) std::ofstream(path.string() + ".duration") << duration;
  return AVAsset::assetWithURL(path);
}

// Loading completes only while the driver runs, so the empty callback is enough and the idle run
// does the waiting. The same asset is handed back so that calls can be nested.
std::shared_ptr<AVAsset> loaded(AppDriver& d, std::shared_ptr<AVAsset> a) {
  a->loadValuesAsynchronouslyForKeys({"duration"}, [] {});
  d.runUntilIdle();
  return a;
}

TEST(MediaTest, DurationLoadsFromTheSidecarOrFails) {
  struct Case {
    const char* sidecar;
    AVKeyValueStatus status;
    double duration;
  };
  // The empty string stands for a missing sidecar. "-1" and "inf" read as numbers but still have
  // to fail, just as "soon" does, and a failed load reports a duration of 0.
  for (const Case& c : {Case{"2.5", AVKeyValueStatus::Loaded, 2.5}, Case{"", AVKeyValueStatus::Failed, 0},
                        Case{"soon", AVKeyValueStatus::Failed, 0}, Case{"-1", AVKeyValueStatus::Failed, 0},
                        Case{"inf", AVKeyValueStatus::Failed, 0}}) {
    SCOPED_TRACE(c.sidecar);
    AppDriver d;
    auto a = movie(d, "intro.mov", c.sidecar);
    bool called = false;
    a->loadValuesAsynchronouslyForKeys({"duration"}, [&] { called = true; });
    // The status must already be Loading before the loop has run.
    EXPECT_EQ(a->statusOfValueForKey("duration"), AVKeyValueStatus::Loading);
    d.runUntilIdle();
    EXPECT_TRUE(called);
    std::optional<Error> error;
    EXPECT_EQ(a->statusOfValueForKey("duration", &error), c.status);
    EXPECT_EQ(error.has_value(), c.status == AVKeyValueStatus::Failed);
    EXPECT_EQ(a->duration(), c.duration);
  }
  AppDriver d;
  auto a = movie(d, "outro.mov", "3");
  bool called = false;
  a->loadValuesAsynchronouslyForKeys({"duration"}, [&] { called = true; });
  // Cancelling before the loop runs must still deliver the callback. Only the requested key
  // becomes Cancelled; "tracks" was never asked for and stays Unknown.
  a->cancelLoading();
  d.runUntilIdle();
  EXPECT_TRUE(called);
  EXPECT_EQ(a->statusOfValueForKey("duration"), AVKeyValueStatus::Cancelled);
  EXPECT_EQ(a->statusOfValueForKey("tracks"), AVKeyValueStatus::Unknown);
}

TEST(MediaTest, PlayingReachesTheEndOnTheClockAndHonoursTheEndAction) {
  AppDriver d;
  auto first = AVPlayerItem::playerItemWithAsset(loaded(d, movie(d, "a.mov", "2")));
  auto second = AVPlayerItem::playerItemWithAsset(loaded(d, movie(d, "b.mov", "1")));
  auto player = std::make_shared<AVQueuePlayer>();
  player->muted = true;
  player->actionAtItemEnd = AVPlayerActionAtItemEnd::None;
  // Holds bare addresses for identity checks; first and second keep the items alive throughout.
  std::vector<const void*> ended;
  auto token = NSNotificationCenter::defaultCenter().addObserverForName(
      kAVPlayerItemDidPlayToEndTimeNotification, nullptr, [&](const NSNotification& n) { ended.push_back(n.object); });
  player->insertItem(first, nullptr);
  player->insertItem(second, first.get());
  player->insertItem(first, nullptr);  // already queued
  EXPECT_EQ(player->items().size(), 2u);
  player->play();
  d.advance(1.5);
  EXPECT_DOUBLE_EQ(player->currentTime(), 1.5);
  player->pause();
  // Counting paused time would give 1.5 + 5 = 6.5 s, well past the 2 s end, so an empty list shows
  // that the pause held.
  d.advance(5);
  EXPECT_TRUE(ended.empty());
  player->play();
  d.advance(0.5);
  EXPECT_EQ(ended, (std::vector<const void*>{first.get()}));
  // "Do nothing" stays on the item at its end.
  EXPECT_EQ(player->currentItem(), first);
  EXPECT_DOUBLE_EQ(player->currentTime(), 2);
  // An item held at its end must not announce it again as time goes on.
  d.advance(5);
  EXPECT_EQ(ended.size(), 1u);

  // Seeking just before the end plays the last frame again.
  player->seekToTime(2 - 1.0 / 60);
  // Playback resumes from the seek without another play(), and the remaining sixtieth of a second
  // reaches 2 s again for a second notification.
  d.advance(1.0 / 60);
  EXPECT_EQ(ended.size(), 2u);

  // Set before the second item runs, so that reaching its end at 1 s empties the queue and leaves
  // no current item.
  player->actionAtItemEnd = AVPlayerActionAtItemEnd::Advance;
  player->advanceToNextItem();
  EXPECT_EQ(player->currentItem(), second);
  EXPECT_DOUBLE_EQ(player->currentTime(), 0);
  d.advance(1);
  EXPECT_EQ(ended.back(), second.get());
  EXPECT_EQ(player->currentItem(), nullptr);
  // The block captures the local vector by reference, so it must be unregistered before the test
  // returns.
  NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST(MediaTest, ThePlayerViewShowsTheFirstStillThenTheLast) {
  AppDriver d;
  auto asset = movie(d, "c.mov", "1");
  auto still = [](double grey) {
    UIGraphicsBeginImageContextWithOptions({4, 4}, true, 1);
    auto* ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(UIColor::colorWithWhite(grey));
    ctx->fillRect({0, 0, 4, 4});
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return img;
  };
  ASSERT_TRUE(still(0)->writePNG(d.deviceRoot() / "c.mov.first.png"));
  ASSERT_TRUE(still(1)->writePNG(d.deviceRoot() / "c.mov.last.png"));
  loaded(d, asset);
  auto player = std::make_shared<AVQueuePlayer>();
  player->actionAtItemEnd = AVPlayerActionAtItemEnd::None;
  player->insertItem(AVPlayerItem::playerItemWithAsset(asset), nullptr);
  AVPlayerView view({0, 0, 4, 4});
  EXPECT_EQ(view.currentStill(), nullptr);
  view.setPlayer(player);
  // Cairo requires a flush before the pixel memory is read directly. The stills are grey, with
  // equal colour channels, so one colour byte is enough: 0 for the black first still, 255 for the
  // white last one.
  auto pixel = [](const std::shared_ptr<UIImage>& img) {
    cairo_surface_flush(img->surface());
    return cairo_image_surface_get_data(img->surface())[0];
  };
  ASSERT_NE(view.currentStill(), nullptr);
  EXPECT_EQ(pixel(view.currentStill()), 0);
  player->play();
  d.advance(1);
  EXPECT_EQ(pixel(view.currentStill()), 255);
  // Held on its last frame it still shows how it ends; half way it shows how it began.
  for (const auto& [at, grey] : {std::pair{1 - 1.0 / 60, 255}, std::pair{0.5, 0}, std::pair{1 - 1.0 / 30, 0}}) {
    // The still must follow the seek without the clock advancing. One sixtieth before the end
    // counts as the last frame, while two sixtieths before it already shows the first still.
    player->seekToTime(at);
    EXPECT_EQ(pixel(view.currentStill()), grey) << "at " << at << " s";
  }
}

}  // namespace
}  // namespace platform::ui
