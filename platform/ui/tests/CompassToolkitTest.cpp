// The toolkit's display link, haptic record, idle-timer hold, and layers placed by
// transform and composited by exclusive or.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/Application.h"
#include "platform/ui/CAShapeLayer.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/UIFeedbackGenerator.h"

namespace platform::ui {
namespace {

TEST(DisplayLinkTest, CallsItsTargetOnceAFrameUntilInvalidated) {
  dispatch::testing::ManualClock clock(1'800'000'000);
  int frames = 0;
  auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
    ++frames;
    // The link ends itself at frame 90 from inside its own callback, so the count can stop there
    // while the clock still has time to run.
    if (frames == 90) l.invalidate();
  });
  clock.advance(1);
  EXPECT_EQ(frames, 0) << "nothing before it joins the run loop";
  link->addToRunLoop();
  // One second brings the 60 expected frames; the extra microsecond still takes in a last frame
  // whose summed time rounds to just past the second.
  clock.advance(1.0 + 1e-6);
  EXPECT_EQ(frames, 60);
  link->paused = true;
  clock.advance(1);
  EXPECT_EQ(frames, 60);
  link->paused = false;
  // Two seconds at this rate would bring 120 more frames, but the callback invalidates the link
  // after 30 of them, at 60 + 30 = 90.
  clock.advance(2);
  EXPECT_EQ(frames, 90) << "invalidated from inside its target";
  EXPECT_FALSE(link->isValid());
}

TEST(FeedbackTest, ImpactsAreRecordedWithStyleIntensityUsageAndTime) {
  dispatch::testing::ManualClock clock(1'800'000'000);
  // The record is reached through static functions, so it outlives a single generator. Clearing it
  // first lets the sizes below count from zero.
  UIFeedbackRecord::clear();
  auto light = std::make_shared<UIImpactFeedbackGenerator>(UIImpactFeedbackStyle::Light);
  light->impactOccurred();
  // Unlike the generator above, which records straight after construction, this configured one
  // records nothing until an activation has completed.
  auto detent = std::make_shared<UIImpactFeedbackGenerator>(
      UIImpactFeedbackGeneratorConfiguration::defaultConfiguration().tweakedCopyForUsage("levelDetent"), std::weak_ptr<UIView>());
  detent->impactOccurredWithIntensity(1.0);
  EXPECT_EQ(UIFeedbackRecord::impacts().size(), 1u) << "not before it is activated";
  detent->activateWithCompletion([&] { detent->impactOccurredWithIntensity(1.0); });
  // The clock has not run since the activation, so its completion is still pending and can be
  // dropped here.
  detent->deactivate();
  clock.runUntilIdle();
  EXPECT_EQ(UIFeedbackRecord::impacts().size(), 1u) << "an activation dropped by deactivate never completes";
  clock.advance(0.5);
  // An intensity of 2.0 is asked for and 1.0 is recorded, the top of the range.
  detent->activateWithCompletion([&] { detent->impactOccurredWithIntensity(2.0); });
  clock.runUntilIdle();
  ASSERT_EQ(UIFeedbackRecord::impacts().size(), 2u);
  const auto& last = UIFeedbackRecord::impacts().back();
  EXPECT_EQ(last.usage, "levelDetent");
  EXPECT_EQ(last.intensity, 1.0);
  EXPECT_NEAR(last.time - UIFeedbackRecord::impacts().front().time, 0.5, 1e-9);
  EXPECT_EQ(UIFeedbackRecord::impacts().front().style, UIImpactFeedbackStyle::Light);
}

TEST(IdleTimerTest, AHoldIsOnTheDeviceRecordAndEndsWithItsProcess) {
  platform::testing::TemporaryDeviceRoot root;
  {
    UIApplication app;
    app.setIdleTimerDisabled(true);
    EXPECT_EQ(UIApplication::idleTimerHolders(), std::vector<int>{::getpid()});
    app.setIdleTimerDisabled(false);
    EXPECT_TRUE(UIApplication::idleTimerHolders().empty());
    // This hold is left on when the block ends, so it is the destructor of the application that
    // has to release it.
    app.setIdleTimerDisabled(true);
  }
  EXPECT_TRUE(UIApplication::idleTimerHolders().empty()) << "the application's end lets the screen sleep";
  // A process killed while it held the screen: its record holds nothing.
  const pid_t child = ::fork();
  // The child leaves through _exit, so its copies of the application and of the device root are
  // not destroyed. The parent goes on using that root.
  if (child == 0) {
    UIApplication app;
    app.setIdleTimerDisabled(true);
    ::_exit(0);  // no destructors: as if killed
  }
  // The wait reaps the child before the holders are read, so its process id no longer names a
  // process, not even a zombie.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(UIApplication::idleTimerHolders().empty());
}

// The colour of one pixel of a surface, 0..255 per channel.
std::array<int, 3> pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  // An RGB24 pixel is a 32-bit word with red in the higher bits, so on a little-endian machine the
  // bytes run blue, green, red. Rows are stepped by the stride, which may exceed width times 4.
  const unsigned char* p = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
  return {p[2], p[1], p[0]};
}

TEST(LayerTest, ExclusiveOrInvertsWhatLiesBelowAndTransformsTurnAboutTheAnchor) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // A black ground whose top edge sits on the centre line, turned by 90° about that point:
  // it then covers the left half.
  CATransformedLayer ground;
  // The anchor is the middle of the top edge, (150, 0) in the layer, and it lands on (50, 50). A
  // quarter turn sends the layer's downward axis to the left, so the ground covers x from -250 to
  // 50 and y from -100 to 200: x = 20 is black and x = 80 stays white.
  ground.bounds = {0, 0, 300, 300};
  ground.anchorPoint = {0.5, 0};
  ground.position = {50, 50};
  ground.backgroundColor = UIColor::blackColor();
  ground.transform = CGAffineTransform::makeRotation(3.14159265358979323846 / 2);
  ground.drawInContext(cr);
  EXPECT_EQ(pixel(surface, 20, 50)[0], 0);
  EXPECT_EQ(pixel(surface, 80, 50)[0], 255);
  // A black ring by exclusive or: black over white, white over black.
  CAShapeLayer ring;
  ring.bounds = {0, 0, 100, 100};
  ring.position = {50, 50};
  // The sampled points (20, 50) and (80, 50) both lie 30 from the centre, inside the oval's radius
  // of 50, so both are painted over.
  ring.path = UIBezierPath::bezierPathWithOvalInRect({0, 0, 100, 100});
  ring.compositingFilter = kCAFilterXor;
  ring.drawInContext(cr);
  EXPECT_EQ(pixel(surface, 80, 50)[0], 0) << "over white";
  EXPECT_EQ(pixel(surface, 20, 50)[0], 255) << "over black";
  // A green ink shows green over white.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The surface was made white again first. A green of 0.8 is 204 of 255, hence the bound of 195,
  // and red should be close to 0.
  ring.fillColor = UIColor::colorWithRGBA(0, 0.8, 0.2, 1);
  ring.drawInContext(cr);
  auto green = pixel(surface, 50, 50);
  EXPECT_LT(green[0], 5);
  EXPECT_GT(green[1], 195);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace platform::ui
