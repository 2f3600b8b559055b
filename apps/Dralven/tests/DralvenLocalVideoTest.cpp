// The camera's preview behind the shell: a phone application that always shows its local
// video gets it on the front camera, fading in at the first frame (or a little later
// without one), covered while another client holds the camera and stopped while the
// application is not active; the telephone application never starts the camera.
#include <gtest/gtest.h>

#include <cairo.h>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/incall/PHLocalVideoViewController.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/homescreen/DMSDisplayLayoutMonitor.h"
#include "platform/log/CaptureSink.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/TUVideoDeviceController.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;
namespace cam = platform::camera;

namespace {

constexpr const char* kPreviewingApplicationClass = "PreviewingApplication";

// A phone application like Dralven that keeps its camera's preview behind the content.
class PreviewingApplication : public DralvenApplication {
 public:
  bool alwaysShowLocalVideo() const override { return true; }
};

std::shared_ptr<cam::CaptureDevice> camera(cam::DevicePosition position, std::uint64_t frames) {
  return std::make_shared<cam::CaptureDevice>(
      position, std::make_shared<cam::GeneratedFrameSource>([frames](std::uint64_t index) -> std::shared_ptr<cam::PixelBuffer> {
        return index < frames ? cam::PixelBuffer::create(16, 16) : nullptr;
      }));
}

std::size_t overlays(const ui::UIView& view) {
  std::size_t n = 0;
  for (const auto& sub : view.subviews()) n += dynamic_cast<PHLocalVideoDisabledOverlayView*>(sub.get()) != nullptr;
  return n;
}

class DralvenLocalVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center = platform::notify::useInProcess();
    tel::TUVideoDeviceController::shared().reset();
    back = camera(cam::DevicePosition::Back, 1000);
    front = camera(cam::DevicePosition::Front, 1000);
    tel::TUVideoDeviceController::shared().setInputDevices({back, front});
    tel::TUVideoDeviceController::shared().setCurrentInputDevice(back);
  }
  void TearDown() override {
    tel::TUVideoDeviceController::shared().reset();
    platform::notify::setCenter(nullptr);
  }
  PhoneRootViewController& launch(const char* className) {
    DralvenApplication::registerClass();
    ui::UIClassRegistry::registerApplicationClass(kPreviewingApplicationClass, [] {
      auto app = std::make_shared<PreviewingApplication>();
      app->setWeakDelegate(app);
      return app;
    });
    d.launch(className, className);
    d.runUntilIdle();
    return *std::dynamic_pointer_cast<PhoneRootViewController>(d.window()->rootViewController());
  }
  static void post(const char* name) { ui::NSNotificationCenter::defaultCenter().postNotificationName(name); }

  ui::testing::AppDriver d;
  std::shared_ptr<platform::notify::InProcessCenter> center;
  std::shared_ptr<cam::CaptureDevice> back, front;
};

TEST_F(DralvenLocalVideoTest, TheTelephoneApplicationNeverStartsTheCamera) {
  auto& root = launch(kDralvenApplicationClass);
  d.advance(1);
  EXPECT_EQ(root.localVideoViewController(), nullptr);
  EXPECT_FALSE(tel::TUVideoDeviceController::shared().isPreviewRunning());
  EXPECT_EQ(tel::TUVideoDeviceController::shared().currentInputDevice(), back);
}

TEST_F(DralvenLocalVideoTest, PreviewShowsTheFrontCameraBehindTheContent) {
  platform::log::CaptureSink capture;
  auto& root = launch(kPreviewingApplicationClass);
  auto preview = root.localVideoViewController();
  ASSERT_NE(preview, nullptr);
  auto& video = tel::TUVideoDeviceController::shared();
  // Behind everything else, the root's size, on the front camera.
  EXPECT_EQ(root.view()->subviews().front(), preview->view());
  EXPECT_EQ(preview->view()->frame(), root.view()->bounds());
  EXPECT_EQ(video.currentInputDevice(), front);
  EXPECT_TRUE(capture.containsMessage("Resetting camera on TUVideoDeviceController to be front-facing"));
  EXPECT_EQ(video.localFrontLayer(), &preview->localVideoView()->layer());
  EXPECT_EQ(preview->videoGroupView()->layer().name, "PHLocalVideoControllerGroupView");
  EXPECT_EQ(preview->localVideoView()->layer().name, "PHLocalVideoControllerLocalVideoView");
  // The phone's status-bar gradient stays transparent.
  EXPECT_EQ(preview->localVideoStatusBarGradientView()->alpha(), 0);

  d.advance(0.2);
  d.finishTransitions();
  EXPECT_TRUE(video.isPreviewRunning());
  EXPECT_GT(video.previewFrames(), 0u);
  EXPECT_TRUE(capture.containsMessage("First frame arrived: fading in local video"));
  EXPECT_FALSE(preview->waitingForLocalVideoFirstFrame());
  EXPECT_EQ(preview->localVideoView()->alpha(), 1);

  // Resigning active stops the camera; becoming active again starts it.
  post(ui::UIApplicationWillResignActiveNotification);
  EXPECT_FALSE(video.isPreviewRunning());
  post(ui::UIApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(video.isPreviewRunning());
}

TEST_F(DralvenLocalVideoTest, PreemptedCameraIsCoveredOnceUntilItComesBack) {
  platform::log::CaptureSink capture;
  auto& root = launch(kPreviewingApplicationClass);
  auto preview = root.localVideoViewController();
  ASSERT_NE(preview, nullptr);
  auto& video = tel::TUVideoDeviceController::shared();
  const auto& view = *preview->view();

  video.deviceDidReceiveError(1);
  d.runUntilIdle();
  EXPECT_EQ(overlays(view), 0u);

  video.deviceDidReceiveError(tel::kTUVideoDeviceErrorPreempted);
  video.deviceDidReceiveError(tel::kTUVideoDeviceErrorPreempted);
  d.runUntilIdle();
  EXPECT_EQ(overlays(view), 1u);
  EXPECT_NE(preview->disabledOverlayView(), nullptr);
  EXPECT_TRUE(capture.containsMessage("[WARN] Local camera was pre-empted from Lorvi local preview"));

  video.deviceBecameAvailable();
  d.runUntilIdle();
  EXPECT_EQ(overlays(view), 0u);
  EXPECT_EQ(preview->disabledOverlayView(), nullptr);

  // Starting the preview again also takes the cover away.
  video.deviceDidReceiveError(tel::kTUVideoDeviceErrorPreempted);
  d.runUntilIdle();
  ASSERT_EQ(overlays(view), 1u);
  preview->stopPreview();
  preview->startPreview();
  d.runUntilIdle();
  EXPECT_EQ(overlays(view), 0u);
}

TEST_F(DralvenLocalVideoTest, APreviewWithoutFramesStillFadesInOnce) {
  // A front camera that never delivers a frame until the preview had shown anyway.
  auto silent = camera(cam::DevicePosition::Front, 0);
  tel::TUVideoDeviceController::shared().setInputDevices({back, silent});
  platform::log::CaptureSink capture;
  auto& root = launch(kPreviewingApplicationClass);
  auto preview = root.localVideoViewController();
  ASSERT_NE(preview, nullptr);
  preview->viewDidAppear(false);
  d.advance(0.4);
  EXPECT_EQ(preview->localVideoView()->alpha(), 0);
  d.advance(0.2);
  d.finishTransitions();
  EXPECT_EQ(preview->localVideoView()->alpha(), 1);
  EXPECT_FALSE(preview->waitingForLocalVideoFirstFrame());

  // A first frame after the forced fade-in animates nothing more.
  ui::NSNotificationCenter::defaultCenter().postNotificationName(tel::kTUVideoDeviceControllerReceivedFirstPreviewFrameNotification);
  EXPECT_FALSE(capture.containsMessage("First frame arrived: fading in local video"));
}

// The in-call screen in front stops the preview unless a video call is up; anything else in
// front starts it again, and the preview hears nothing once it is gone.
TEST_F(DralvenLocalVideoTest, PreviewFollowsTheDisplayLayoutAroundTheInCallScreen) {
  platform::log::CaptureSink capture;
  auto& root = launch(kPreviewingApplicationClass);
  auto preview = root.localVideoViewController();
  ASSERT_NE(preview, nullptr);
  auto& video = tel::TUVideoDeviceController::shared();
  ASSERT_TRUE(preview->observesDisplayLayout());
  ASSERT_NE(preview->displayLayoutMonitor(), nullptr);
  EXPECT_EQ(preview->displayLayoutMonitor()->displayType(), platform::homescreen::kDMSDisplayTypeMain);
  bool videoCall = true;
  int asked = 0;
  preview->setCurrentVideoCallQuery([&](std::function<void(bool)> answer) {
    ++asked;
    answer(videoCall);
  });
  auto front = [&](const std::string& app, int expectedAsks, bool running) {
    platform::homescreen::DMSOpenApplicationAndPost(app);
    for (int i = 0; i < 200 && (asked != expectedAsks || video.isPreviewRunning() != running); ++i) {
      d.advance(0.01);
      d.runUntilIdle();
    }
    EXPECT_EQ(asked, expectedAsks) << app;
    EXPECT_EQ(video.isPreviewRunning(), running) << app;
  };
  d.application().becomeActive();
  d.runUntilIdle();
  ASSERT_TRUE(video.isPreviewRunning());
  front(kPHInCallServiceApplicationIdentifier, 1, true);  // a video call keeps the camera
  videoCall = false;
  front(kPHInCallServiceApplicationIdentifier, 2, false);
  EXPECT_TRUE(capture.containsMessage("stopPreview in Lorvi app"));
  front("com.example.Cindervale", 2, true);
  EXPECT_TRUE(capture.containsMessage("startPreview in Lorvi app"));
  // Gone: a later layout reaches nobody.
  preview->viewDidDisappear(false);
  EXPECT_FALSE(preview->observesDisplayLayout());
  video.startPreview();
  front(kPHInCallServiceApplicationIdentifier, 2, true);
  for (int i = 0; i < 20; ++i) {
    d.advance(0.01);
    d.runUntilIdle();
  }
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(video.isPreviewRunning());
}

}  // namespace

// The status bar's fade is drawn to the view's own height: 0.4 black at the top, nothing at
// the bottom, whatever size the view was made at.
TEST(DralvenStatusBarGradientTest, TheStatusBarGradientFadesFromItsTopToItsBottomEdge) {
  PHStatusBarGradientView view({{0, 0}, {10, 10}});
  EXPECT_FALSE(view.isUserInteractionEnabled());
  view.setFrame({{0, 0}, {12, 40}});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 12, 40);
  cairo_t* cr = cairo_create(surface);
  ui::CGContext ctx(cr);
  view.drawRect(ctx, view.bounds());
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto alphaAt = [&](int row) { return static_cast<int>(data[row * stride + 5 * 4 + 3]); };
  EXPECT_NEAR(alphaAt(0), 0.4 * 255, 4);
  EXPECT_NEAR(alphaAt(20), 0.2 * 255, 4);
  EXPECT_LE(alphaAt(39), 4);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
