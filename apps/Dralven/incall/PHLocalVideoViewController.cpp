/*
 * Shows the front camera's preview full size, fading it in at the first frame or after a short
 * delay, and covers it while the camera is taken away. The camera belongs to a shared video device
 * controller, so this controller only lends it a layer, picks the front device and starts or stops
 * the preview. Application notifications, view appearance and the home screen's display layout
 * drive those starts and stops. Callbacks that arrive later hold the controller weakly and do
 * nothing once it is gone. Instances come from create(), which registers the observers after
 * construction.
 */
#include "apps/Dralven/incall/PHLocalVideoViewController.h"

#include <cairo.h>

#include <numbers>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneApplication.h"
#include "apps/Dralven/incall/PHInCallUIUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUVideoDeviceController.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIBackdropView.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

constexpr unsigned kFlexibleSize = ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight;  // 18
constexpr double kForcedFadeInDelay = 0.5;
// The half turn as the single-precision constant the layout has always used.
constexpr double kHalfTurn = 3.141592025756836;

// The four upright and sideways orientations; unknown, face up and face down fall outside.
bool validOrientation(std::int64_t o) { return o >= 1 && o <= 4; }

std::int64_t deviceOrientation() { return static_cast<std::int64_t>(ui::UIDevice::currentDevice().orientation()); }

tel::TUVideoDeviceController& videoController() { return tel::TUVideoDeviceController::shared(); }

}  // namespace

// Not opaque, so the video shows through the fade, and without user interaction, so touches reach
// what lies beneath.
PHStatusBarGradientView::PHStatusBarGradientView(ui::CGRect frame) : ui::UIView(frame) {
  setOpaque(false);
  setUserInteractionEnabled(false);
  setBackgroundColor(ui::UIColor::clearColor());
}

void PHStatusBarGradientView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  cairo_t* cr = ctx.cairo();
  const ui::CGRect b = bounds();
  cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, 0, b.height());
  // Black at 40 percent at the top thins to nothing at the bottom; in a 40 point high view, the
  // middle at 20 has 20 percent.
  cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 0.4);
  cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0);
  cairo_pattern_set_extend(fade, CAIRO_EXTEND_NONE);
  cairo_rectangle(cr, 0, 0, b.width(), b.height());
  cairo_set_source(cr, fade);
  cairo_fill(cr);
  // cairo_set_source took its own reference, so this releases only the one obtained at creation.
  // Leaving it out would leak a pattern at every draw.
  cairo_pattern_destroy(fade);
}

PHLocalVideoDisabledOverlayView::PHLocalVideoDisabledOverlayView(ui::CGRect frame) : ui::UIView(frame) {
  // The backdrop starts at the overlay's bounds and its mask makes it follow later size changes,
  // so the cover leaves no uncovered border.
  auto backdrop = std::make_shared<ui::UIBackdropView>(ui::UIBackdropView::kStyleDarkTranslucent, bounds());
  backdrop->setAutoresizingMask(kFlexibleSize);
  addSubview(backdrop);
}

std::shared_ptr<PHLocalVideoViewController> PHLocalVideoViewController::create(DVAppServices services) {
  auto controller = std::make_shared<PHLocalVideoViewController>(Private{}, std::move(services));
  // Observers are added here and not in the constructor, because weak_from_this() is still empty
  // until a shared_ptr owns the object.
  controller->observe();
  return controller;
}

PHLocalVideoViewController::PHLocalVideoViewController(Private, DVAppServices services) : services_(std::move(services)) {
  const bool tablet = ui::UIDevice::currentDevice().userInterfaceIdiom == ui::UIUserInterfaceIdiom::Pad;
  // On a tablet the video group follows the screen rather than its parent view, and the status bar
  // gradient is shown; elsewhere both are off.
  alwaysMatchesScreen_ = tablet;
  showsGradient_ = tablet;
  auto* app = services_.application();
  autoRotation_ = app && app->contentViewCanRotate();
  const std::int64_t current = deviceOrientation();
  // Without a usable device orientation, a rotating application starts at 0, meaning none known
  // yet, and a fixed one at portrait. The 0 leaves the camera's orientation untouched and is laid
  // out as portrait.
  lastKnownOrientation_ = validOrientation(current) ? current : (autoRotation_ ? 0 : 1);
  displayLayoutMonitor_ = platform::homescreen::DMSDisplayLayoutMonitor::sharedMonitorForDisplayType(0);
}

void PHLocalVideoViewController::observe() {
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // The notification centre keeps these closures, so a strong pointer in them would keep the
  // controller alive and its destructor, which removes them, would never run.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto self = [weak]() { return std::static_pointer_cast<PHLocalVideoViewController>(weak.lock()); };
  observers_.push_back(center.addObserverForName(tel::kTUVideoDeviceControllerReceivedFirstPreviewFrameNotification, nullptr,
                                                 [self](const ui::NSNotification&) {
                                                   if (auto s = self()) s->localVideoFirstFrameArrived();
                                                 }));
  observers_.push_back(center.addObserverForName(ui::UIApplicationDidBecomeActiveNotification, nullptr, [self](const ui::NSNotification&) {
    auto s = self();
    if (!s) return;
    // The device may have been turned while the application was inactive, so the orientation is
    // brought up to date before the preview starts again. Without a loaded view, only the
    // orientation is handled.
    s->applyCurrentOrientation();
    if (s->isViewLoaded()) {
      s->startPreview();
      s->updateGradient();
    }
  }));
  observers_.push_back(center.addObserverForName(ui::UIApplicationWillResignActiveNotification, nullptr, [self](const ui::NSNotification&) {
    // The matching restart is in the observer for becoming active.
    if (auto s = self()) s->stopPreview();
  }));
  observers_.push_back(center.addObserverForName(tel::kTUVideoDeviceControllerDeviceDidReceiveErrorNotification, nullptr,
                                                 [self](const ui::NSNotification& n) {
                                                   if (auto s = self()) s->cameraError(n.userInfo);
                                                 }));
  observers_.push_back(center.addObserverForName(tel::kTUVideoDeviceControllerDeviceBecameAvailableNotification, nullptr,
                                                 [self](const ui::NSNotification&) {
                                                   PHDefaultLog().log("Local camera pre-emption ended and the camera became available");
                                                   if (auto s = self()) s->removeDisabledOverlay();
                                                 }));
  observers_.push_back(center.addObserverForName(tel::kTUVideoDeviceControllerDidStartPreviewNotification, nullptr,
                                                 [self](const ui::NSNotification&) {
                                                   PHDefaultLog().log("Local preview did start notification, we'll remove the disabled overlay view if it exists");
                                                   if (auto s = self()) s->removeDisabledOverlay();
                                                 }));
}

PHLocalVideoViewController::~PHLocalVideoViewController() {
  // Pending work and observers go first, so none of them can act on the controller while the rest
  // is taken down.
  cancelDelayedFadeIn();
  stopObservingDisplayLayout();
  auto& center = ui::NSNotificationCenter::defaultCenter();
  for (auto token : observers_) center.removeObserver(token);
  stopPreview();
  if (localVideoView_) {
    // The front layer is shared state and another controller may have put its own there since.
    // Only our own layer is cleared: leaving it set would keep a pointer to a layer about to be
    // destroyed, and clearing another's would blank that preview.
    if (videoController().localFrontLayer() == &localVideoView_->layer()) {
      videoController().setLocalFrontLayer(nullptr);
    } else {
      PHDefaultLog().log("[WARN] Not clearing the local front video layer because this isn't the current displayController's layer");
    }
  }
}

void PHLocalVideoViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  videoGroupView_ = std::make_shared<ui::UIControl>(root->bounds());
  videoGroupView_->layer().name = "PHLocalVideoControllerGroupView";
  // matchScreen sets the frame itself on a tablet, so automatic resizing must not change it as
  // well.
  videoGroupView_->setAutoresizingMask(alwaysMatchesScreen_ ? ui::UIViewAutoresizingNone : kFlexibleSize);
  localVideoView_ = std::make_shared<ui::UIView>(videoGroupView_->bounds());
  localVideoView_->layer().name = "PHLocalVideoControllerLocalVideoView";
  localVideoView_->layer().contentsGravity = "resizeAspectFill";
  localVideoView_->setClipsToBounds(true);
  // Hidden until there is something to show. The alpha of 0 together with waitingForFirstFrame_ is
  // the state that the first frame, or the delayed fade, ends.
  localVideoView_->setAlpha(0);
  waitingForFirstFrame_ = true;
  videoGroupView_->addSubview(localVideoView_);
  root->addSubview(videoGroupView_);
  gradient_ = std::make_shared<PHStatusBarGradientView>(ui::CGRect{{0, 0}, {root->bounds().size.width, 40}});
  gradient_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleBottomMargin);  // 34
  // Added after the video group, so the gradient is drawn over the video.
  root->addSubview(gradient_);
  // The view must be set before matchScreen, which reads it through view(). The layer is then
  // handed over and the orientation applied before the preview starts, so the first frame already
  // has a place and a direction.
  setView(root);
  matchScreen();
  videoController().setLocalFrontLayer(&localVideoView_->layer());
  applyCurrentOrientation();
  startPreview();
  updateGradient();
}

void PHLocalVideoViewController::matchScreen() {
  if (!alwaysMatchesScreen_ || !videoGroupView_) return;
  ui::CGRect frame = ui::UIScreen::mainScreen().bounds();
  // Moves the group back by the window's offset so that it covers the screen and not the window: a
  // window at (100, 50) gives the group the origin (-100, -50). During loadView the new view is in
  // no window yet, and the screen's own origin is used.
  if (auto* window = view()->window()) {
    frame.origin.x = -window->frame().origin.x;
    frame.origin.y = -window->frame().origin.y;
  }
  videoGroupView_->setFrame(frame);
}

void PHLocalVideoViewController::updateGradient() {
  // Does nothing until loadView has made the gradient, so callers need not check for it.
  if (gradient_) gradient_->setAlpha(showsGradient_ ? 1 : 0);
}

void PHLocalVideoViewController::startPreview() {
  auto& controller = videoController();
  const auto& current = controller.currentInputDevice();
  // A missing current device is treated like one that is not front-facing. The search takes the
  // first front camera; when there is none, the current device stays selected and the preview is
  // still started.
  if (!current || current->position() != platform::camera::DevicePosition::Front) {
    PHDefaultLog().log("Resetting camera on TUVideoDeviceController to be front-facing");
    for (const auto& device : controller.inputDevices()) {
      if (device && device->position() == platform::camera::DevicePosition::Front) {
        controller.setCurrentInputDevice(device);
        break;
      }
    }
  }
  PHDefaultLog().log("VideoDeviceController startPreview");
  // The cover goes before the start, so that an error reported while starting can put a new one up
  // without it being removed here.
  removeDisabledOverlay();
  controller.startPreview();
}

void PHLocalVideoViewController::stopPreview() {
  PHDefaultLog().log("VideoDeviceController stopPreview");
  videoController().stopPreview();
}

void PHLocalVideoViewController::fadeInAnimated(bool animated) {
  // The animation holds the root view itself, not the controller, so it can finish even if the
  // controller is released meanwhile.
  auto root = view();
  if (animated) {
    ui::UIView::animateWithDuration(0.4, [root] { root->setAlpha(1); });
  } else {
    root->setAlpha(1);
  }
}

// Fades the whole root view, and leaves the local video view's own alpha and the preview as they
// are.
void PHLocalVideoViewController::fadeOutAnimated(bool animated) {
  auto root = view();
  if (animated) {
    ui::UIView::animateWithDuration(0.4, [root] { root->setAlpha(0); });
  } else {
    root->setAlpha(0);
  }
}

void PHLocalVideoViewController::fadeInLocalVideo() {
  // Cleared even when there is nothing to fade, so a frame arriving afterwards does not start a
  // second fade. Both the first frame and the delayed fallback end here.
  waitingForFirstFrame_ = false;
  if (!localVideoView_ || localVideoView_->alpha() == 1) return;
  auto video = localVideoView_;
  ui::UIView::animateWithDuration(0.3, [video] { video->setAlpha(1); });
}

void PHLocalVideoViewController::viewWillAppear(bool animated) {
  ui::UIViewController::viewWillAppear(animated);
  applyCurrentOrientation();
  const auto& app = ui::UIApplication::sharedApplication();
  // The view can be about to appear while the application is suspended, also under the lock
  // screen; the camera is then left off until the observer for becoming active starts it.
  if (isViewLoaded() && !app.isSuspended() && !app.isSuspendedUnderLock()) startPreview();
  updateGradient();
  startObservingDisplayLayout();
}

void PHLocalVideoViewController::viewDidAppear(bool animated) {
  ui::UIViewController::viewDidAppear(animated);
  if (localVideoView_ && localVideoView_->alpha() == 0) {
    // No frame yet: the preview shows anyway a little later, so it never stays hidden.
    const std::uint64_t generation = ++fadeInGeneration_;
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    platform::dispatch::Queue::main()->after(kForcedFadeInDelay, [weak, generation] {
      auto self = std::static_pointer_cast<PHLocalVideoViewController>(weak.lock());
      if (self && self->fadeInGeneration_ == generation) self->fadeInLocalVideo();
    });
  } else {
    // The video is already at least partly visible, so there is no first frame left to wait for.
    waitingForFirstFrame_ = false;
  }
}

void PHLocalVideoViewController::viewDidDisappear(bool animated) {
  ui::UIViewController::viewDidDisappear(animated);
  // Back to the state loadView leaves: hidden and waiting, so the next appearance fades in on a
  // fresh frame instead of showing the last one.
  if (localVideoView_) localVideoView_->setAlpha(0);
  waitingForFirstFrame_ = true;
  stopPreview();
  stopObservingDisplayLayout();
  cancelDelayedFadeIn();
}

void PHLocalVideoViewController::startObservingDisplayLayout() {
  // viewWillAppear can come more than once without a disappearance between, and the flag keeps the
  // controller from being added twice.
  if (observingLayout_ || !displayLayoutMonitor_) return;
  auto self = std::static_pointer_cast<PHLocalVideoViewController>(shared_from_this());
  // This pointer shares ownership with the controller's own shared_ptr while pointing at its
  // observer part, so no second owner is created.
  displayLayoutMonitor_->addObserver(std::shared_ptr<platform::homescreen::DMSDisplayLayoutObserver>(self, self.get()));
  observingLayout_ = true;
}

void PHLocalVideoViewController::stopObservingDisplayLayout() {
  // May be called without a matching start: the destructor calls it even if viewDidDisappear has
  // already done the work.
  if (!observingLayout_ || !displayLayoutMonitor_) return;
  displayLayoutMonitor_->removeObserver(this);
  observingLayout_ = false;
}

void PHLocalVideoViewController::layoutMonitorDidUpdateDisplayLayout(platform::homescreen::DMSDisplayLayoutMonitor& monitor,
                                                                     const platform::homescreen::DMSDisplayLayout& layout,
                                                                     const platform::homescreen::DMSDisplayLayoutTransitionContext& context) {
  // Told on the monitor's queue: only the answer travels, the controller is touched on main.
  const bool shows = layout.containsElement(kPHInCallServiceApplicationIdentifier);
  PHDefaultLog().log("display %@'s monitor updated display layout %@ with context %@; in-call screen shown: %@",
                     std::to_string(monitor.displayType()), layout.description(),
                     std::to_string(context.sequence), std::string(shows ? "YES" : "NO"));
  // Taken weakly, since the controller may be gone by the time the main queue runs the block.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, shows] {
    if (auto self = std::static_pointer_cast<PHLocalVideoViewController>(weak.lock())) self->displayLayoutShowsInCallScreen(shows);
  });
}

void PHLocalVideoViewController::displayLayoutShowsInCallScreen(bool shows) {
  if (!shows) {
    // The in-call screen has left the display; the preview resumes only if this application is the
    // active one, so the camera is not started from the background.
    if (ui::UIApplication::sharedApplication().applicationState() != ui::UIApplicationState::Active) return;
    PHDefaultLog().log("startPreview in Lorvi app");
    startPreview();
    return;
  }
  // With the in-call screen showing, whether to stop depends on the kind of call, and that answer
  // comes asynchronously. A query set in videoCallQuery_ replaces the default one, which captures
  // a copy of the services so that it does not depend on the controller's lifetime.
  auto query = videoCallQuery_ ? videoCallQuery_ : VideoCallQuery([services = services_](std::function<void(bool)> answer) {
    auto center = services.callCenter();
    // No call centre means no video call, so the preview will be stopped.
    if (!center) return answer(false);
    center->currentCallRecords([answer](platform::Result<std::vector<tel::TUCall>> calls) {
      // A failed request leaves this false and therefore stops the preview too. Disconnected calls
      // do not count, even when they were video calls.
      bool video = false;
      if (calls.ok()) {
        for (const auto& call : *calls)
          video = video || (call.provider == tel::kTUVideoCallProviderIdentifier && call.status != tel::TUCallStatus::Disconnected);
      }
      answer(video);
    });
  });
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  query([weak](bool videoCall) {
    // The answer may come on another queue, so the controller is touched only after a hop to the
    // main one.
    platform::dispatch::Queue::main()->async([weak, videoCall] {
      auto self = std::static_pointer_cast<PHLocalVideoViewController>(weak.lock());
      // During a video call the preview is left running; for any other call it is stopped.
      if (!self || videoCall) return;
      PHDefaultLog().log("stopPreview in Lorvi app");
      self->stopPreview();
    });
  });
}

void PHLocalVideoViewController::localVideoFirstFrameArrived() {
  // Only the first frame after loading or disappearing counts; repeated notices, and those after
  // the delayed fade has run, end here.
  if (!waitingForFirstFrame_) return;
  PHDefaultLog().log("First frame arrived: fading in local video");
  waitingForFirstFrame_ = false;
  // The delayed fade is no longer needed once a real frame is there.
  cancelDelayedFadeIn();
  fadeInLocalVideo();
}

void PHLocalVideoViewController::cameraError(const platform::Dictionary& userInfo) {
  // Of the device errors, only pre-emption puts up the cover; the others are ignored here.
  if (userInfo.get("code").int64Value() != tel::kTUVideoDeviceErrorPreempted) return;
  PHDefaultLog().log("[WARN] Local camera was pre-empted from Lorvi local preview");
  // At most one cover exists, so repeated errors do not stack them. An unloaded view is left
  // alone, as there is no preview on show to cover.
  if (overlay_ || !isViewLoaded()) return;
  overlay_ = std::make_shared<PHLocalVideoDisabledOverlayView>(view()->bounds());
  overlay_->setAutoresizingMask(kFlexibleSize);
  view()->addSubview(overlay_);
}

void PHLocalVideoViewController::removeDisabledOverlay() {
  // Reached from both camera notices and from each start of the preview, often with no cover up,
  // so a missing one is the normal case.
  if (!overlay_) return;
  overlay_->removeFromSuperview();
  overlay_.reset();
}

void PHLocalVideoViewController::applyCurrentOrientation() {
  const std::int64_t device = deviceOrientation();
  if (validOrientation(device)) lastKnownOrientation_ = device;
  // A phone laid flat keeps the layout it had: with 3 as the last known orientation and the device
  // now at 5, 3 is used again. If nothing is known, 0 is passed on and the mapping turns it into
  // portrait.
  const std::int64_t orientation = validOrientation(device) ? device : lastKnownOrientation_;
  updateViewControllerForOrientation(PHInCallUIUtilities::interfaceOrientationForDeviceOrientation(orientation));
}

void PHLocalVideoViewController::updateViewControllerForOrientation(std::int64_t interfaceOrientation) {
  const std::int64_t device = deviceOrientation();
  const std::int64_t forCamera = validOrientation(device) ? device : lastKnownOrientation_;
  // The camera counts from 0 where the device counts from 1: 1 becomes 0, 2 becomes 1, 3 becomes 2
  // and 4 becomes 3. This runs before the test for views, so the camera gets its direction even
  // before the view is loaded.
  if (validOrientation(forCamera)) videoController().setCurrentVideoOrientation(forCamera >= 2 ? forCamera - 1 : 0);
  if (!videoGroupView_ || !localVideoView_) return;
  if (autoRotation_) {
    ui::CGRect bounds = videoGroupView_->bounds();
    const ui::CGSize size = bounds.size;
    switch (interfaceOrientation) {
      case 1: videoGroupView_->setTransform(ui::CGAffineTransform::identity()); break;
      case 2: videoGroupView_->setTransform(ui::CGAffineTransform::makeRotation(kHalfTurn)); break;
      case 3:
        videoGroupView_->setTransform(ui::CGAffineTransform::makeRotation(-std::numbers::pi / 2));
        bounds.size = {size.height, size.width};
        break;
      case 4:
        videoGroupView_->setTransform(ui::CGAffineTransform::makeRotation(std::numbers::pi / 2));
        bounds.size = {size.height, size.width};
        break;
      default: break;
    }
    videoGroupView_->setBounds(bounds);
  }
  // The video view lies inside the group, so it takes the middle of the group's bounds.
  const ui::CGRect groupBounds = videoGroupView_->bounds();
  // Size and place are set through bounds and centre because a view's frame is not dependable once
  // it has a rotation. For group bounds of 320 by 480 at the origin, the centre is (160, 240).
  localVideoView_->setBounds(groupBounds);
  localVideoView_->setCenter({groupBounds.origin.x + groupBounds.size.width / 2, groupBounds.origin.y + groupBounds.size.height / 2});
  localVideoView_->setTransform(videoGroupView_->transform());
}

}  // namespace dralven
