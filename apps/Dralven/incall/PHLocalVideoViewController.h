// The live full-screen preview of the front camera behind the root's content, as a
// video-call application shows while no call is up; only when the application answers yes
// to alwaysShowLocalVideo (Dralven answers no).
//
// Contract:
// - The preview is the call service's video device controller's (TUVideoDeviceController):
//   starting it first makes a front-facing device current when the current one is missing
//   or not front-facing.
// - The video view starts transparent and fades in at its first frame, or 0.5 s after the
//   view appeared when no frame came; a first frame after that forced fade-in animates
//   nothing more.
// - A camera error with code 32023 (another client took the camera) covers the view with one
//   disabled overlay; the camera becoming available again, or the preview starting, removes
//   it. Other errors show nothing.
// - Becoming active starts the preview, resigning active and disappearing stop it.
// - While shown it follows the main display's layout: the in-call screen's application in
//   front with no video call up stops the preview; a layout without it, while the
//   application is active, starts it. The decision is taken on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "apps/Dralven/common/DVAppServices.h"
#include "platform/homescreen/DMSDisplayLayoutMonitor.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/View.h"

namespace dralven {

// The darkening band behind the status bar.
class PHStatusBarGradientView : public platform::ui::UIView {
 public:
  explicit PHStatusBarGradientView(platform::ui::CGRect frame = {});
  std::string className() const override { return "PHStatusBarGradientView"; }
  // Black at 0.4 along the top edge, fading to nothing at the bottom, whatever the view's size.
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
};

// A blurred cover over a preview whose camera another client took.
class PHLocalVideoDisabledOverlayView : public platform::ui::UIView {
 public:
  explicit PHLocalVideoDisabledOverlayView(platform::ui::CGRect frame = {});
  std::string className() const override { return "PHLocalVideoDisabledOverlayView"; }
};

// The application that shows the call screens of calls in progress.
inline constexpr const char* kPHInCallServiceApplicationIdentifier = "com.orvek.InCallService";

class PHLocalVideoViewController : public platform::ui::UIViewController, public platform::homescreen::DMSDisplayLayoutObserver {
 public:
  static std::shared_ptr<PHLocalVideoViewController> create(DVAppServices services);
  ~PHLocalVideoViewController() override;
  std::string className() const override { return "PHLocalVideoViewController"; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void startPreview();
  void stopPreview();
  // The whole preview in or out, over 0.4 s when animated.
  void fadeInAnimated(bool animated);
  void fadeOutAnimated(bool animated);
  // Applies an interface orientation (1 to 4) to the video's layout and the camera.
  void updateViewControllerForOrientation(std::int64_t interfaceOrientation);
  void layoutMonitorDidUpdateDisplayLayout(platform::homescreen::DMSDisplayLayoutMonitor& monitor,
                                           const platform::homescreen::DMSDisplayLayout& layout, const platform::homescreen::DMSDisplayLayoutTransitionContext& context) override;
  // Whether a video call is up, answered on any queue; telephonyd's current calls unless
  // replaced (a test's).
  using VideoCallQuery = std::function<void(std::function<void(bool)>)>;
  void setCurrentVideoCallQuery(VideoCallQuery query) { videoCallQuery_ = std::move(query); }
  const std::shared_ptr<platform::homescreen::DMSDisplayLayoutMonitor>& displayLayoutMonitor() const { return displayLayoutMonitor_; }
  bool observesDisplayLayout() const { return observingLayout_; }

  const std::shared_ptr<platform::ui::UIView>& videoGroupView() const { return videoGroupView_; }
  const std::shared_ptr<platform::ui::UIView>& localVideoView() const { return localVideoView_; }
  const std::shared_ptr<PHStatusBarGradientView>& localVideoStatusBarGradientView() const { return gradient_; }
  const std::shared_ptr<PHLocalVideoDisabledOverlayView>& disabledOverlayView() const { return overlay_; }
  bool localVideoAlwaysMatchesScreen() const { return alwaysMatchesScreen_; }
  bool supportsAutoRotation() const { return autoRotation_; }
  bool showsLocalPreviewStatusBarGradient() const { return showsGradient_; }
  bool waitingForLocalVideoFirstFrame() const { return waitingForFirstFrame_; }
  std::int64_t lastKnownOrientation() const { return lastKnownOrientation_; }

  struct Private {};
  PHLocalVideoViewController(Private, DVAppServices services);

 private:
  void observe();
  void matchScreen();
  void updateGradient();
  void applyCurrentOrientation();
  void localVideoFirstFrameArrived();
  void fadeInLocalVideo();
  void cameraError(const platform::Dictionary& userInfo);
  void removeDisabledOverlay();
  void cancelDelayedFadeIn() { ++fadeInGeneration_; }
  void startObservingDisplayLayout();
  void stopObservingDisplayLayout();
  void displayLayoutShowsInCallScreen(bool shows);

  DVAppServices services_;
  std::shared_ptr<platform::ui::UIView> videoGroupView_;
  std::shared_ptr<platform::ui::UIView> localVideoView_;
  std::shared_ptr<PHStatusBarGradientView> gradient_;
  std::shared_ptr<PHLocalVideoDisabledOverlayView> overlay_;
  bool alwaysMatchesScreen_ = false;
  bool autoRotation_ = false;
  bool showsGradient_ = false;
  bool waitingForFirstFrame_ = false;
  std::int64_t lastKnownOrientation_ = 1;
  std::uint64_t fadeInGeneration_ = 0;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
  std::shared_ptr<platform::homescreen::DMSDisplayLayoutMonitor> displayLayoutMonitor_;
  bool observingLayout_ = false;
  VideoCallQuery videoCallQuery_;
};

}  // namespace dralven
