/*
 * Runs the application's life cycle, and its windows' touch and drawing passes, around one shared
 * application object kept in a static slot. Windows add themselves to that object when built and
 * leave it when destroyed, so building the first window creates a plain application if none
 * exists. UIApplicationMain then installs the principal object, which takes over the windows, the
 * key window and the layout direction before launch. State changes reach the delegate before the
 * notification's observers. A launch URL and the expiry of background tasks wait on the main queue
 * and look the shared application up again when they run.
 */
#include "platform/ui/Application.h"

#include <map>
#include <mutex>

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/InteractionIgnoring.h"
#include "platform/ui/Notifications.h"

namespace platform::ui {

namespace {
const platform::log::Logger& appLog() {
  static auto& log = platform::log::Logger::get("platform.ui", "application");
  return log;
}
std::shared_ptr<UIApplication>& sharedSlot() {
  // An application still alive at process exit leaves the notification centre as it goes
  // (its observers are removed in its destructor): the centre is made before the slot, so
  // that it is destroyed after it.
  static NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
  (void)center;
  static std::shared_ptr<UIApplication> app;
  return app;
}
}  // namespace

// ---- screen and device

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

// A scale of zero or less is taken as 1, and a missing native scale follows the corrected scale:
// configure(size, 0) leaves both at 1.
void UIScreen::configure(CGSize size, double scale, std::optional<double> nativeScale) {
  bounds_ = {0, 0, size.width, size.height};
  scale_ = scale > 0 ? scale : 1;
  nativeScale_ = nativeScale.value_or(scale_);
  setCurrentScreenScale(scale_);
}

UIDevice& UIDevice::currentDevice() {
  static UIDevice device;
  return device;
}

void UIDevice::setProximityMonitoringEnabled(bool enabled) { proximityMonitoring_ = enabled; }

void UIDevice::setProximityState(bool covered) {
  if (covered_ == covered) return;
  // The state is recorded even while monitoring is off, so proximityState() reads it as soon as
  // monitoring is turned on; that switch itself posts nothing.
  covered_ = covered;
  if (proximityMonitoring_) NSNotificationCenter::defaultCenter().postNotificationName(UIDeviceProximityStateDidChangeNotification, this);
}

// ---- windows

UIWindow::UIWindow(CGRect frame) : UIView(frame.isEmpty() ? UIScreen::mainScreen().bounds() : frame) {
  // The application keeps a plain pointer and does not own the window, so the destructor has to
  // take it out again.
  UIApplication::sharedApplication().registerWindow(this);
}

// Dropping the surface gives up only the window's own reference; another holder keeps the pixels.
// The slot is read directly because sharedApplication() would create a new application when the
// slot is empty.
UIWindow::~UIWindow() {
  if (frameSurface_) cairo_surface_destroy(frameSurface_);
  // The application may already be gone at process exit.
  if (sharedSlot()) sharedSlot()->unregisterWindow(this);
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> vc) {
  if (root_ == vc) return;
  // Read once, before anything changes. A root set on a window that is not key, or is hidden,
  // hears no appearance calls here.
  bool shown = isKeyWindow() && !isHidden();
  if (root_) {
    if (shown) root_->beginAppearanceTransition(false, false);
    // An old root whose view was never loaded is not asked for it just to have it removed.
    if (root_->isViewLoaded()) root_->view()->removeFromSuperview();
    if (shown) root_->endAppearanceTransition();
  }
  root_ = std::move(vc);
  if (!root_) return;
  auto& v = root_->view();
  v->setFrame(bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // Index 0 puts the root's view ahead of subviews already added to the window directly.
  insertSubviewAtIndex(v, 0);
  if (shown) {
    root_->beginAppearanceTransition(true, false);
    // Layout falls between begin and end, so the view has its size before the appearance is
    // complete.
    layoutIfNeeded();
    root_->endAppearanceTransition();
  }
}

void UIWindow::makeKeyWindow() { UIApplication::sharedApplication().setKeyWindow(this); }

void UIWindow::makeKeyAndVisible() {
  setHidden(false);
  // Taken before makeKeyWindow(), after which it would be true in every case and the root would
  // never hear that it appears. Calling this again on the key window sends no second appearance.
  bool wasKey = isKeyWindow();
  makeKeyWindow();
  if (root_ && !wasKey) {
    root_->beginAppearanceTransition(true, false);
    layoutIfNeeded();
    root_->endAppearanceTransition();
  }
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication().keyWindow() == this; }

UIEdgeInsets UIWindow::windowSafeAreaInsets() const {
  // Insets that were set win over the computed ones. Otherwise the first inset is 20 with the
  // status bar shown and 0 without, matching the height in statusBarFrame().
  if (safeArea_) return *safeArea_;
  return {UIApplication::sharedApplication().statusBarHidden ? 0.0 : 20.0, 0, 0, 0};
}

UITraitCollection UIWindow::traitCollection() const {
  UITraitCollection t;
  t.userInterfaceIdiom = UIDevice::currentDevice().userInterfaceIdiom;
  // A forced class wins; otherwise a pad, or a window at least 768 points wide, is regular. A
  // phone window of 375 by 667 is compact in width and regular in height; turned to 667 by 375 it
  // is compact in both. A square one stays regular in height, since the comparison is strict.
  t.horizontalSizeClass = horizontalOverride_.value_or(
      t.userInterfaceIdiom == UIUserInterfaceIdiom::Pad || bounds().width() >= 768 ? UIUserInterfaceSizeClass::Regular
                                                                                  : UIUserInterfaceSizeClass::Compact);
  // A phone held sideways is compact in height.
  t.verticalSizeClass = t.userInterfaceIdiom == UIUserInterfaceIdiom::Phone && bounds().height() < bounds().width()
                            ? UIUserInterfaceSizeClass::Compact
                            : UIUserInterfaceSizeClass::Regular;
  t.preferredContentSizeCategory = currentContentSizeCategory();
  t.layoutDirection = UIApplication::sharedApplication().userInterfaceLayoutDirection();
  t.displayScale = UIScreen::mainScreen().scale();
  return t;
}

void UIWindow::setTraitOverride(std::optional<UIUserInterfaceSizeClass> h) {
  // The old traits must be taken before the override changes, because traitCollection() computes
  // them afresh on each call. An empty override returns the window to its computed class.
  UITraitCollection before = traitCollection();
  horizontalOverride_ = h;
  traitsDidChange(before);
}

void UIWindow::traitsDidChange(const UITraitCollection& previous) {
  // The lambda refers to itself to recurse, which needs a named std::function. A view hears the
  // change first, then its controller, then the subviews.
  std::function<void(UIView&)> walk = [&](UIView& v) {
    v.traitCollectionDidChange(previous);
    if (auto* vc = v.viewController()) vc->traitCollectionDidChange(previous);
    v.setNeedsLayout();
    // Copied, so that a callback which adds or removes subviews does not disturb the loop.
    auto subs = v.subviews();
    for (auto& s : subs) walk(*s);
  };
  walk(*this);
}

// The whole sequence is settled in one call: the recognisers judge it first, and only then does
// the hit view get its touches, so the view already learns at the end whether they were cancelled.
UIView* UIWindow::sendTouchSequence(std::vector<UITouch> touches) {
  if (touches.empty() || isIgnoringInteractionEvents()) return nullptr;
  layoutIfNeeded();
  UIView* hit = hitTest(touches.front().locationInWindow);
  if (!hit) return nullptr;
  // Holds the view through the recognisers' actions, which may take it out of the tree. Locking
  // the weak pointer gives null, not an exception, for a view that no shared pointer owns.
  auto keep = hit->weak_from_this().lock();
  for (auto& t : touches) t.view = hit;
  bool cancel = false;
  // Collected from the hit view outwards, so an inner recogniser is asked before an outer one; the
  // stable partition below keeps that order within each of its two groups. The shared pointers
  // keep the recognisers alive while their actions run.
  std::vector<std::shared_ptr<UIGestureRecognizer>> candidates;
  for (UIView* v = hit; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers()) {
      if (g->enabled) candidates.push_back(g);
    }
  }
  // A drag from the screen's edge is the edge's before it is a list's or a pager's.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](const auto& g) { return dynamic_cast<UIScreenEdgePanGestureRecognizer*>(g.get()) != nullptr; });
  // Touches that go on from fingers left down are the holding recogniser's alone.
  if (touches.front().phase != UITouchPhase::Began) {
    std::vector<std::shared_ptr<UIGestureRecognizer>> holding;
    for (auto& g : candidates)
      if (g->holdsTouches()) holding.push_back(g);
    // When none of them holds touches, the full list stays in use.
    if (!holding.empty()) candidates = std::move(holding);
  }
  // The first recogniser to accept ends the search, and its cancelsTouchesInView alone decides
  // between ended and cancelled.
  for (auto& g : candidates) {
    if (g->recognize(touches)) {
      cancel = g->cancelsTouchesInView;
      break;
    }
  }
  hit->touchesBegan(touches.front());
  // The first and last touches are left out: of four touches, 0 goes to began, 1 and 2 to moved, 3
  // to ended or cancelled. A single touch serves as both began and the end.
  for (std::size_t i = 1; i + 1 < touches.size(); ++i) hit->touchesMoved(touches[i]);
  if (cancel) hit->touchesCancelled(touches.back());
  else hit->touchesEnded(touches.back());
  return hit;
}

std::shared_ptr<UIImage> UIWindow::snapshot() {
  layoutIfNeeded();
  double scale = UIScreen::mainScreen().scale();
  // The small subtraction absorbs floating-point error: a product of 1125.0000000001 would
  // otherwise round up to 1126 pixels instead of 1125. Real fractions still round up, 301.5 to
  // 302, and a negative size becomes 0.
  int w = std::max(0, static_cast<int>(std::ceil(bounds().width() * scale - 1e-9)));
  int h = std::max(0, static_cast<int>(std::ceil(bounds().height() * scale - 1e-9)));
  // The image of the last frame is drawn over when nothing holds it any more: a screen at
  // 3x is megabytes, and taking fresh pages for it every frame costs more than drawing.
  if (frameSurface_ && (cairo_surface_get_reference_count(frameSurface_) != 1 ||
                        cairo_image_surface_get_width(frameSurface_) != w ||
                        cairo_image_surface_get_height(frameSurface_) != h)) {
    // Only the window's reference goes. An earlier image that still holds the surface keeps its
    // pixels, and this frame is drawn on a new one.
    cairo_surface_destroy(frameSurface_);
    frameSurface_ = nullptr;
  }
  if (!frameSurface_) frameSurface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  detail::beginImageContextOnSurface(frameSurface_, scale);
  CGContext* ctx = UIGraphicsGetCurrentContext();
  {
    detail::GraphicsTimer timer;
    // The format has no alpha, so the window is drawn over opaque white. The fill also wipes the
    // previous frame from a reused surface.
    cairo_set_source_rgb(ctx->cairo(), 1, 1, 1);
    cairo_paint(ctx->cairo());
  }
  // The window's own frame origin is the screen's; draw it at the origin.
  ctx->saveGState();
  ctx->translate(-frame().minX(), -frame().minY());
  renderTree(*ctx);
  ctx->restoreGState();
  UIGraphicsEndImageContext();
  // Cairo may hold drawing back; the flush completes it before the pixels are read directly.
  cairo_surface_flush(frameSurface_);
  // While the image holds a reference to the surface, the count is above 1 and the next snapshot
  // leaves these pixels alone.
  return std::make_shared<UIImage>(frameSurface_, scale);
}

bool UIWindow::writePNG(const std::string& path) {
  auto img = snapshot();
  return img && img->writePNG(path);
}

// The order matters: the root hears of the new size while the window still has the old one, the
// deferred animations run once the new frame is set, and the coordinator ends after layout.
void UIWindow::transitionToSize(CGSize size) {
  UIViewControllerTransitionCoordinator coordinator(false, UIModalPresentationStyle::None, root_.get(), root_.get());
  coordinator.deferAnimations();
  if (root_) root_->viewWillTransitionToSize(size, coordinator);
  setFrame({frame().minX(), frame().minY(), size.width, size.height});
  coordinator.runAnimations();
  layoutIfNeeded();
  coordinator.end();
}

UIViewController* UIWindow::topmostViewController() const {
  UIViewController* top = root_.get();
  while (top && top->presentedViewController()) top = top->presentedViewController().get();
  return top;
}

// ---- application

UIApplication& UIApplication::sharedApplication() {
  auto& slot = sharedSlot();
  // Created on demand, so callers never get a missing application, even after the slot was
  // emptied.
  if (!slot) slot = std::make_shared<UIApplication>();
  return *slot;
}

// Windows built inside the new application's constructor also come across: the slot does not hold
// the new object yet, so they registered with the one being replaced. Passing null empties the
// slot.
void UIApplication::setSharedApplication(std::shared_ptr<UIApplication> app) {
  auto& slot = sharedSlot();
  // Windows made and the layout direction chosen before the principal application
  // object existed stay with it.
  if (slot && app) {
    app->windows_ = slot->windows_;
    app->keyWindow_ = slot->keyWindow_;
    app->layoutDirection_ = slot->layoutDirection_;
  }
  // The old application may be destroyed here, so whatever is to be kept has to be copied before
  // this line.
  slot = std::move(app);
}

UIApplication::UIApplication() = default;
UIApplication::~UIApplication() {
  // The hold on the screen ends with the application.
  if (idleTimerDisabled_) setIdleTimerDisabled(false);
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  // A strong delegate wins over a weak one. Locking the weak one gives the caller a reference that
  // lasts through its call, or null once the delegate is gone.
  if (delegate_) return delegate_;
  return weakDelegate_.lock();
}

void UIApplication::post(const char* name) { NSNotificationCenter::defaultCenter().postNotificationName(name, this); }

// What the two delegate calls return does not affect the launch. The delegate is fetched once, so
// the same object hears both.
void UIApplication::finishLaunching(const Dictionary& options) {
  auto d = delegate();
  if (d) d->applicationWillFinishLaunchingWithOptions(*this, options);
  if (d) d->applicationDidFinishLaunchingWithOptions(*this, options);
  post(UIApplicationDidFinishLaunchingNotification);
  if (const Value* url = options.find(UIApplicationLaunchOptionsURLKey); url && url->isString()) {
    // The launch URL comes through openURL after launch, as a separate event.
    Dictionary urlOptions;
    if (const Value* src = options.find(UIApplicationLaunchOptionsSourceApplicationKey)) {
      urlOptions.set(UIApplicationOpenURLOptionsSourceApplicationKey, *src);
    }
    std::string u = *url->asString();
    // Queued before becomeActive() but run from the main queue later. The block copies the URL and
    // its options because the caller's dictionary may be gone by then.
    dispatch::Queue::main()->async([u, urlOptions] { UIApplication::sharedApplication().deliverURL(u, urlOptions); });
  }
  becomeActive();
}

void UIApplication::becomeActive() {
  if (state_ == UIApplicationState::Active) return;
  // Set before the delegate is told, so applicationState() already reads Active inside the
  // callback. resignActive() does the reverse: its listeners still see Active.
  state_ = UIApplicationState::Active;
  if (auto d = delegate()) d->applicationDidBecomeActive(*this);
  post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::resignActive() {
  if (state_ != UIApplicationState::Active) return;
  if (auto d = delegate()) d->applicationWillResignActive(*this);
  post(UIApplicationWillResignActiveNotification);
  state_ = UIApplicationState::Inactive;
}

void UIApplication::enterBackground() {
  if (state_ == UIApplicationState::Background) return;
  // From Active this sends the will-resign messages first; from Inactive it returns at once.
  resignActive();
  state_ = UIApplicationState::Background;
  if (auto d = delegate()) d->applicationDidEnterBackground(*this);
  post(UIApplicationDidEnterBackgroundNotification);
  updateDefaultImageAtSuspension();
  post(UIApplicationDidFinishSuspensionSnapshotNotification);
  // The number ties the timer to this stay in the background. The first stay gets 1, coming back
  // makes it 2, a second stay gets 3; the first timer then finds 3 instead of 1 and does nothing.
  // The state check alone would let it cut the second stay's time short.
  std::uint64_t epoch = ++backgroundEpoch_;
  dispatch::Queue::main()->after(backgroundTime_, [epoch] {
    auto& app = UIApplication::sharedApplication();
    if (app.backgroundEpoch_ == epoch && app.state_ == UIApplicationState::Background) app.expireTasks();
  });
}

void UIApplication::suspendReturningToLastApp(bool returnToLastApp) {
  // Counted before enterBackground(), so a request made while already in the background counts
  // too.
  ++suspendRequests_;
  appLog().log("The application asks to be suspended%{public}@", std::string(returnToLastApp ? ", back to the last application" : ""));
  enterBackground();
}

void UIApplication::enterForeground() {
  if (state_ != UIApplicationState::Background) return;
  // Outdates the pending expiry timer before any callback runs.
  ++backgroundEpoch_;
  if (auto d = delegate()) d->applicationWillEnterForeground(*this);
  post(UIApplicationWillEnterForegroundNotification);
  // becomeActive() does the last step; until here the delegate and observers still read
  // Background.
  state_ = UIApplicationState::Inactive;
  becomeActive();
}

void UIApplication::terminate() {
  if (auto d = delegate()) d->applicationWillTerminate(*this);
  post(UIApplicationWillTerminateNotification);
  // With a manual clock UIApplicationMain does not run the main queue, so there is no loop to
  // stop.
  if (!dispatch::testing::ManualClock::isActive()) dispatch::stopMain();
}

// applicationState() is left as it was; the two flags alone record this condition. Suspending
// tells only the delegate, while resuming also posts a notification.
void UIApplication::suspendForEventsOnly(bool underLock) {
  eventsOnly_ = true;
  locked_ = underLock;
  if (auto d = delegate()) d->applicationWillSuspendForEventsOnly(*this);
}

void UIApplication::resumeForEventsOnly() {
  if (!eventsOnly_) return;
  eventsOnly_ = false;
  locked_ = false;
  if (auto d = delegate()) d->applicationDidResumeForEventsOnly(*this);
  post(UIApplicationResumedNotification);
}

void UIApplication::significantTimeChange() {
  if (auto d = delegate()) d->applicationSignificantTimeChange(*this);
  post(UIApplicationSignificantTimeChangeNotification);
}

void UIApplication::receiveMemoryWarning() {
  if (auto d = delegate(); d && receivesMemoryWarnings_) d->applicationDidReceiveMemoryWarning(*this);
  // Posted whether or not the delegate was told.
  post(UIApplicationDidReceiveMemoryWarningNotification);
}

bool UIApplication::deliverURL(const std::string& url, const Dictionary& options) {
  auto d = delegate();
  return d && d->applicationOpenURL(*this, url, options);
}

// Only the continue call decides the result; the answer to the will-continue call is ignored. The
// handler given to the delegate does nothing with the responders it receives.
bool UIApplication::deliverUserActivity(const NSUserActivity& activity) {
  auto d = delegate();
  if (!d) return false;
  d->applicationWillContinueUserActivityWithType(*this, activity.activityType);
  bool ok = d->applicationContinueUserActivity(*this, activity, [](const std::vector<std::shared_ptr<UIResponder>>&) {});
  if (!ok) {
    d->applicationDidFailToContinueUserActivityWithType(
        *this, activity.activityType, Error::withDescription("NSCocoaErrorDomain", 4608, "The activity was not continued"));
  }
  return ok;
}

// Without a delegate the completion is answered false before this returns. Otherwise it is handed
// over, and the delegate has to call it.
void UIApplication::deliverShortcutItem(const UIApplicationShortcutItem& item, std::function<void(bool)> completion) {
  auto d = delegate();
  if (!d) {
    if (completion) completion(false);
    return;
  }
  d->applicationPerformActionForShortcutItem(*this, item, std::move(completion));
}

namespace {
// Missing optional fields get no key, so they read back as missing and not as empty strings. The
// keys must match those in shortcutItemFromValue().
Value shortcutItemValue(const UIApplicationShortcutItem& item) {
  Dictionary d;
  d.set("type", Value(item.type));
  d.set("title", Value(item.localizedTitle));
  if (item.localizedSubtitle) d.set("subtitle", Value(*item.localizedSubtitle));
  if (item.iconTemplateImageName) d.set("icon", Value(*item.iconTemplateImageName));
  d.set("userInfo", Value(item.userInfo));
  return Value(std::move(d));
}

// Type and title are required, and an entry without either is refused. A subtitle, icon or user
// info of the wrong kind is merely left out.
std::optional<UIApplicationShortcutItem> shortcutItemFromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  const std::string* type = d->get("type").asString();
  const std::string* title = d->get("title").asString();
  if (!type || !title) return std::nullopt;
  UIApplicationShortcutItem item;
  item.type = *type;
  item.localizedTitle = *title;
  if (const std::string* subtitle = d->get("subtitle").asString()) item.localizedSubtitle = *subtitle;
  if (const std::string* icon = d->get("icon").asString()) item.iconTemplateImageName = *icon;
  if (const Dictionary* info = d->get("userInfo").asDictionary()) item.userInfo = *info;
  return item;
}
}  // namespace

std::filesystem::path UIApplication::shortcutItemsPath(std::string_view applicationIdentifier) {
  // The name becomes part of a file name, so a refused one gives an empty path, which callers must
  // test for.
  if (!UserDefaults::isValidDomainName(applicationIdentifier)) return {};
  return files::devicePath("/var/mobile/Library/HomeScreen/ShortcutItems-" + std::string(applicationIdentifier) + ".plist");
}

std::filesystem::path UIApplication::defaultImagePath(std::string_view applicationIdentifier, std::string_view imageName) {
  // Both names become path components, so both are checked. Identifier "a.b" with image "Main"
  // ends in Snapshots/a.b/Main.png.
  if (!UserDefaults::isValidDomainName(applicationIdentifier) || !UserDefaults::isValidDomainName(imageName)) return {};
  return files::devicePath("/var/mobile/Library/Caches/Snapshots/" + std::string(applicationIdentifier) + "/" +
                           std::string(imageName) + ".png");
}

void UIApplication::updateDefaultImageAtSuspension() {
  const std::string name = nameOfDefaultImageToUpdateAtSuspension();
  if (name.empty() || applicationIdentifier_.empty() || !keyWindow_) return;
  const auto path = defaultImagePath(applicationIdentifier_, name);
  if (path.empty()) {
    appLog().error("No suspension image is kept under the name %{public}@", name);
    return;
  }
  // Comes before the drawing, so what the application changes in this hook shows in the image.
  prepareForDefaultImageSnapshotForScreen(UIScreen::mainScreen());
  auto image = keyWindow_->snapshot();
  const std::string png = image ? image->pngData() : std::string();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // An image that could not be drawn becomes an error of the same type as a failed write, so one
  // log line covers both. The directory's error code is not looked at, as a missing directory
  // makes the write fail.
  auto written = png.empty() ? Status(Error::withDescription(files::kErrorDomain, files::kErrorIO, "the window could not be drawn"))
                             : files::writeAtomically(path, Data(png.begin(), png.end()), files::DataProtection::None);
  if (!written) appLog().error("The suspension image was not written: %{public}@", written.error().description());
}

void UIApplication::setApplicationIdentifier(std::string identifier) {
  // Stored before the check, so a refused name stays set and setShortcutItems() then answers with
  // an invalid-path error.
  applicationIdentifier_ = std::move(identifier);
  const auto path = shortcutItemsPath(applicationIdentifier_);
  if (path.empty()) {
    appLog().error("No quick actions are kept for an application named %{public}@", applicationIdentifier_);
    return;
  }
  std::error_code ec;
  // No record is the normal case for a first launch; shortcutItems keeps what it had.
  if (!std::filesystem::exists(path, ec)) return;
  auto bytes = files::readFile(path);
  // A read error is carried into the decoded result, so reading and decoding failures take the
  // same path below.
  auto decoded = bytes ? plist::decode(*bytes) : Result<Value>(bytes.error());
  const Array* array = decoded ? decoded->asArray() : nullptr;
  std::vector<UIApplicationShortcutItem> items;
  // The record is taken whole or not at all. If the second of three entries has no title, the loop
  // stops there and not even the first is used.
  bool whole = array != nullptr;
  if (array) {
    for (const Value& v : *array) {
      auto item = shortcutItemFromValue(v);
      if (!item) {
        whole = false;
        break;
      }
      items.push_back(std::move(*item));
    }
  }
  if (!whole) {
    // The application publishes its quick actions again when it next can; the damaged
    // record is kept aside rather than overwritten.
    auto aside = files::setAsideDamagedFile(path);
    appLog().error("The quick actions of %{public}@ could not be read; set aside: %{public}@", applicationIdentifier_,
                   aside ? aside->string() : aside.error().description());
    return;
  }
  shortcutItems = std::move(items);
}

Status UIApplication::setShortcutItems(std::vector<UIApplicationShortcutItem> items) {
  // Memory is updated first, so the new items hold in this process even if the write fails; the
  // returned status speaks only of the stored record.
  shortcutItems = std::move(items);
  if (applicationIdentifier_.empty()) return platform::ok();
  const auto path = shortcutItemsPath(applicationIdentifier_);
  if (path.empty()) return Error::withDescription(files::kErrorDomain, files::kErrorInvalidPath, "no record for this name");
  Array array;
  for (const auto& item : shortcutItems) array.push_back(shortcutItemValue(item));
  auto data = plist::encode(Value(std::move(array)), plist::Format::Binary);
  if (!data) return data.error();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto written = files::writeAtomically(path, *data, files::DataProtection::None);
  if (!written) appLog().error("The quick actions of %{public}@ were not kept: %{public}@", applicationIdentifier_,
                               written.error().description());
  return written;
}

bool UIApplication::canOpenURL(const std::string& url) const {
  // Looks only at the form of the URL and asks no handler: "tel:5" passes, while ":5" and "abc" do
  // not.
  auto colon = url.find(':');
  return colon != std::string::npos && colon > 0;
}

namespace {
// The handler map may be touched only while this lock is held.
std::mutex& schemeHandlersLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, UIApplication::URLSchemeHandler>& schemeHandlers() {
  static std::map<std::string, UIApplication::URLSchemeHandler> handlers;
  return handlers;
}
}  // namespace

void UIApplication::registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) {
  std::lock_guard guard(schemeHandlersLock());
  schemeHandlers()[scheme] = std::move(handler);
}

void UIApplication::openURL(const std::string& url, const Dictionary&, std::function<void(bool)> completion) {
  opened_.push_back(url);
  appLog().info("Opening URL %@", url);
  // The handler is copied out under the lock and called after its release, so it can register a
  // scheme or open another URL without deadlock.
  URLSchemeHandler handler;
  if (auto colon = url.find(':'); colon != std::string::npos) {
    std::lock_guard guard(schemeHandlersLock());
    auto found = schemeHandlers().find(url.substr(0, colon));
    if (found != schemeHandlers().end()) handler = found->second;
  }
  // The handler takes over the completion and has to answer it. The code below serves URLs whose
  // scheme has no handler.
  if (handler) return handler(url, std::move(completion));
  bool ok = canOpenURL(url);
  if (completion) dispatch::Queue::main()->async([completion, ok] { completion(ok); });
}

void UIApplication::openSensitiveURL(const std::string& url) { openURL(url); }

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithName(const std::string& name, std::function<void()> exp) {
  if (tasksUnavailable_) {
    appLog().error("No background task could be taken for %{public}@", name);
    return UIBackgroundTaskInvalid;
  }
  // Identifiers start at 1 and count up, so they do not collide with UIBackgroundTaskInvalid,
  // which is 0.
  UIBackgroundTaskIdentifier id = nextTask_++;
  tasks_[id] = {name, std::move(exp)};
  return id;
}

// An identifier that is unknown or already ended is ignored.
void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier id) { tasks_.erase(id); }

std::vector<std::string> UIApplication::runningBackgroundTaskNames() const {
  std::vector<std::string> out;
  for (auto& [id, t] : tasks_) out.push_back(t.name);
  return out;
}

void UIApplication::expireTasks() {
  // Handlers usually end their own task, which erases it from tasks_. The copy keeps both the loop
  // and the running function valid, and the count check skips tasks ended meanwhile: if task 1's
  // handler also ends task 2, the second handler is not called.
  auto snapshot = tasks_;
  for (auto& [id, t] : snapshot) {
    if (tasks_.count(id) && t.expiration) t.expiration();
  }
}

void UIApplication::setStatusBarStyle(UIStatusBarStyle s, bool) { statusBarStyle_ = s; }

CGRect UIApplication::statusBarFrame() const {
  if (statusBarHidden) return {};
  return {0, 0, UIScreen::mainScreen().bounds().width(), 20};
}

UIStatusBarStyle UIApplication::preferredStatusBarStyleOfTopController() const {
  UIWindow* w = keyWindow_;
  UIViewController* vc = w ? w->topmostViewController() : nullptr;
  // The limit of 32 steps ends the walk if controllers name each other in a circle. The style set
  // on the application is used only when there is no controller at all.
  for (int guard = 0; vc && guard < 32; ++guard) {
    UIViewController* child = vc->childViewControllerForStatusBarStyle();
    if (!child) break;
    vc = child;
  }
  return vc ? vc->preferredStatusBarStyle() : statusBarStyle_;
}

void UIApplication::setPreferredContentSizeCategory(UIContentSizeCategory c) {
  if (c == currentContentSizeCategory()) return;
  std::vector<std::pair<UIWindow*, UITraitCollection>> before;
  // Each window computes its traits from the global category, so the old ones must be collected
  // before it changes.
  for (auto* w : windows_) before.push_back({w, w->traitCollection()});
  setCurrentContentSizeCategory(c);
  for (auto& [w, t] : before) w->traitsDidChange(t);
  // Posted after the windows' trees were told, so observers find the views already informed.
  post(UIContentSizeCategoryDidChangeNotification);
}

void UIApplication::setUserInterfaceLayoutDirection(UIUserInterfaceLayoutDirection d) {
  if (d == layoutDirection_) return;
  std::vector<std::pair<UIWindow*, UITraitCollection>> before;
  // As with the content size, the old traits are taken before the direction changes; here no
  // notification follows.
  for (auto* w : windows_) before.push_back({w, w->traitCollection()});
  layoutDirection_ = d;
  for (auto& [w, t] : before) w->traitsDidChange(t);
}

void UIApplication::setDarkerSystemColorsEnabled(bool d) {
  if (d == darker_) return;
  darker_ = d;
  post(UIAccessibilityDarkerSystemColorsStatusDidChangeNotification);
}

void UIApplication::setReduceMotionEnabled(bool r) {
  if (r == reduceMotion_) return;
  reduceMotion_ = r;
  post(UIAccessibilityReduceMotionStatusDidChangeNotification);
}

void UIApplication::setReduceTransparencyEnabled(bool r) {
  if (r == reduceTransparency_) return;
  reduceTransparency_ = r;
  post(UIAccessibilityReduceTransparencyStatusDidChangeNotification);
}

void UIApplication::registerWindow(UIWindow* w) {
  // A window is listed once, in order of registration, however often it registers.
  if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) windows_.push_back(w);
}

void UIApplication::unregisterWindow(UIWindow* w) {
  std::erase(windows_, w);
  // Clears the plain pointer, which would otherwise outlive the window.
  if (keyWindow_ == w) keyWindow_ = nullptr;
}

bool UIApplication::runTest(const std::string& name, const Dictionary&) {
  appLog().info("No performance test named %{public}@", name);
  return false;
}

// ---- classes by name

namespace {
// Built on first use, so a class registered during static initialisation finds the map ready
// whatever the order of initialisation.
std::map<std::string, UIClassRegistry::ApplicationFactory>& appClasses() {
  static std::map<std::string, UIClassRegistry::ApplicationFactory> m;
  return m;
}
std::map<std::string, UIClassRegistry::DelegateFactory>& delegateClasses() {
  static std::map<std::string, UIClassRegistry::DelegateFactory> m;
  return m;
}
}  // namespace

// Registering a name again replaces its factory.
void UIClassRegistry::registerApplicationClass(const std::string& n, ApplicationFactory f) { appClasses()[n] = std::move(f); }
void UIClassRegistry::registerDelegateClass(const std::string& n, DelegateFactory f) { delegateClasses()[n] = std::move(f); }
UIClassRegistry::ApplicationFactory UIClassRegistry::applicationClass(const std::string& n) {
  auto it = appClasses().find(n);
  // An unknown name gives an empty function, which the caller tests before calling.
  return it == appClasses().end() ? nullptr : it->second;
}
UIClassRegistry::DelegateFactory UIClassRegistry::delegateClass(const std::string& n) {
  auto it = delegateClasses().find(n);
  return it == delegateClasses().end() ? nullptr : it->second;
}

int UIApplicationMain(int, char**, const std::string& principal, const std::string& delegateName,
                      const Dictionary& launchOptions) {
  auto appFactory = UIClassRegistry::applicationClass(principal);
  std::shared_ptr<UIApplication> app = appFactory ? appFactory() : std::make_shared<UIApplication>();
  // An empty name or "UIApplication" asks for the plain object, so neither is logged as missing.
  if (!appFactory && !principal.empty() && principal != "UIApplication") {
    appLog().error("No application class named %{public}@; using the plain application", principal);
  }
  // Must come before the delegate is made, so that a delegate's factory asking for the shared
  // application gets the principal one.
  UIApplication::setSharedApplication(app);
  if (!delegateName.empty()) {
    // If the object does not also implement the delegate interface, the cast gives null and it
    // launches without a delegate.
    if (delegateName == principal) {
      // The application is its own delegate: held weakly, or it would own itself.
      if (auto self = std::dynamic_pointer_cast<UIApplicationDelegate>(app)) app->setWeakDelegate(self);
    } else if (auto f = UIClassRegistry::delegateClass(delegateName)) {
      app->setDelegate(f());
    } else {
      appLog().error("No delegate class named %{public}@", delegateName);
    }
  }
  app->finishLaunching(launchOptions);
  // A test that drives the clock runs the queue itself, so blocking here would keep it from going
  // on.
  if (dispatch::testing::ManualClock::isActive()) return 0;
  dispatch::runMain();
  return 0;
}

}  // namespace platform::ui
