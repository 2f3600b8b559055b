/*
 * Drives the card stack from the application's life-cycle calls. Launching puts the stack off
 * screen and reads the saved pass; the first activation, or a URL that gets there sooner, brings
 * it on screen. Three flags (active, foreground, entering) decide in updateForegroundActive
 * whether the foreground resources are held and when queued work runs. URLs and user activities
 * pass through that queue and then wait for current passes before they reach the stack. Going to
 * the background writes the saved state and gives the resources back.
 */
#include "apps/Ovari/shell/OVRAppDelegate.h"

#include <mutex>

#include "apps/Ovari/shell/OVRURLRoute.h"
#include "platform/base/Files.h"
#include "platform/device/DeviceProperties.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace ovari {

namespace ui = platform::ui;
namespace pp = platform::passes;

namespace {

const platform::log::Logger& defaultLog() { return platform::log::Logger::get("com.orvek.Ovari", "default"); }
const platform::log::Logger& passLog() { return platform::log::Logger::get("com.orvek.passes", "General"); }

std::mutex transcriptMutex;
// A function-local static is built on first use, so the listener can be set whatever the order of
// static initialization.
std::function<void(const std::string&)>& transcript() {
  static std::function<void(const std::string&)> listener;
  return listener;
}
// The lock is held while the listener runs. A listener must therefore not call say or
// OVRSetTranscript itself, as the mutex is not recursive.
void say(const std::string& line) {
  std::lock_guard lock(transcriptMutex);
  if (transcript()) transcript()(line);
}

}  // namespace

// Since say calls the listener under the same lock, the old listener is no longer running once
// this returns.
void OVRSetTranscript(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(transcriptMutex);
  transcript() = std::move(listener);
}

bool OVRAppDelegate::applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  cards_ = std::make_shared<pp::ZQBCardStackViewController>();
  cards_->setWelcomeStateEnabled(true);
  window_->setRootViewController(cards_);
  cards_->presentOffscreenAnimated(false);
  needsOnScreenPresentation_ = true;
  needsRegionSupportUpdate_ = true;
  blocksQueuedForForegroundExecution_.clear();
  // This only remembers the pass ID. The stack is still off screen here, and
  // presentOnScreenIfNeeded uses the ID later.
  restoreState();
  window_->makeKeyAndVisible();
  return true;
}

bool OVRAppDelegate::applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  namespace loc = platform::location;
  // The request goes out only while the permission is undecided, and the manager kept in
  // requestManager_ stops a second one in the same process.
  if (!requestManager_ &&
      loc::CLLocationManager::authorizationStatusForBundleIdentifier(kOVRPassCoreBundleIdentifier) == loc::kCLAuthorizationStatusNotDetermined) {
    requestManager_ = std::make_shared<loc::CLLocationManager>(kOVRPassCoreBundleIdentifier);
    requestManager_->requestWhenInUseAuthorization();
    say("asks for location when in use for " + std::string(kOVRPassCoreBundleIdentifier));
  }
  return true;
}

// foreground_ stays true here, but without active_ the resources are no longer wanted. A short
// interruption thus releases them, and the next activation takes them again.
void OVRAppDelegate::applicationWillResignActive(ui::UIApplication&) {
  active_ = false;
  updateForegroundActive();
}

void OVRAppDelegate::applicationWillEnterForeground(ui::UIApplication&) {
  enteringForeground_ = true;
  updateForegroundActive();
}

void OVRAppDelegate::applicationDidBecomeActive(ui::UIApplication&) {
  // The flags change before updateForegroundActive runs the queue. A queued block that asks for
  // the foreground again then runs at once instead of being queued anew.
  enteringForeground_ = false;
  foreground_ = true;
  active_ = true;
  if (!wasActiveOnce_) wasActiveOnce_ = true;
  updateForegroundActive();
  std::weak_ptr<OVRAppDelegate> weak = weak_from_this();
  auto presentIfNeeded = [weak] {
    if (auto self = weak.lock()) self->presentOnScreenIfNeeded();
  };
  if (cards_->passesAreOutdated()) {
    // Outdated passes are reloaded after 0.35 seconds and the stack is presented when the reload
    // completes, whatever its result. The closures hold the delegate weakly because they run
    // later.
    platform::dispatch::Queue::main()->after(kOVRReloadDelay, [weak, presentIfNeeded] {
      auto self = weak.lock();
      if (!self) return;
      self->cards_->reloadPassesWithCompletion([presentIfNeeded](pp::ZQBCardStackReload) { presentIfNeeded(); });
    });
  } else {
    presentIfNeeded();
  }
  // Set at launch and on each move to the background, so coming back from mere inactivity does not
  // repeat the region check.
  if (needsRegionSupportUpdate_) {
    needsRegionSupportUpdate_ = false;
    cards_->updateRegionSupportIfNecessary();
  }
}

// Both the activation and an opened URL call this, and whichever comes first does the work. The
// flag is set only at launch, so the stack is brought on screen once per launch.
void OVRAppDelegate::presentOnScreenIfNeeded() {
  if (!needsOnScreenPresentation_) return;
  needsOnScreenPresentation_ = false;
  cards_->presentInitialState();
  // A pass the last session left in front comes back in front.
  if (restoredFrontPass_ && cards_->presentPassWithUniqueID(*restoredFrontPass_, false))
    say("restored the pass " + *restoredFrontPass_ + " in front");
  // The ID is dropped even when the pass could not be presented, so there is no second try.
  restoredFrontPass_.reset();
  say("shows " + std::to_string(cards_->entries().size()) + " passes");
}

void OVRAppDelegate::applicationDidEnterBackground(ui::UIApplication&) {
  // The state is saved before any dismissal, so the archive names the pass that was in front when
  // the user left.
  saveState();
  // A payment set-up keeps its place; every other screen over the stack goes.
  const auto& shown = cards_->presentation();
  if (shown && shown->kind != "payment-setup") cards_->dismissPresentation();
  needsRegionSupportUpdate_ = true;
  foreground_ = false;
  enteringForeground_ = false;
  updateForegroundActive();
}

void OVRAppDelegate::applicationWillTerminate(ui::UIApplication&) {
  active_ = false;
  foreground_ = false;
  enteringForeground_ = false;
  // Called directly and not through updateForegroundActive, which would do nothing if the
  // resources were already gone. This way the sequence number still moves on, and a pre-arm answer
  // under way is given back.
  destroyForegroundActiveResources();
}

// Wanted means active in the foreground, or on the way there. After willEnterForeground the
// entering flag alone is enough; after willResignActive foreground_ is true but active_ is false,
// so the resources go. Queued blocks stay queued while the resources are not wanted.
void OVRAppDelegate::updateForegroundActive() {
  const bool wanted = (foreground_ && active_) || enteringForeground_;
  if (wanted != foregroundActiveResourcesCreated_) {
    if (!wanted) return destroyForegroundActiveResources();
    createForegroundActiveResources();
  }
  if (!wanted) return;
  // The queue is moved out before it runs, so a block that queues another does not change the
  // vector being walked. A moved-from vector has unspecified contents, hence the clear.
  auto blocks = std::move(blocksQueuedForForegroundExecution_);
  blocksQueuedForForegroundExecution_.clear();
  for (auto& block : blocks) block();
}

// The location assertion is taken on every device. The button observer and the pre-arm suppression
// follow only where the device reports a face-recognition camera.
void OVRAppDelegate::createForegroundActiveResources() {
  if (foregroundActiveResourcesCreated_) return;
  foregroundActiveResourcesCreated_ = true;
  inUseAssertion_ = platform::apps::RHVLocationInUseAssertion::create(kOVRPassCoreBundleIdentifier, "Ovari is Active");
  if (!platform::device::TBGetBoolAnswer(platform::device::kPropertyFaceRecognitionCamera)) return;
  lockButtonObserver_ = platform::homescreen::HSBeginConsumingPressesOfButtonKind(
      platform::homescreen::HSHardwareButtonKindSide, std::weak_ptr<OVRAppDelegate>(weak_from_this()), 0);
  auto service = platform::biometrics::BKSystemService::create();
  std::weak_ptr<OVRAppDelegate> weak = weak_from_this();
  // The number is captured at the time of the request. If it is 0 now and the application resigns
  // before the answer, destroyForegroundActiveResources makes it 1, and the late assertion no
  // longer matches.
  const std::uint64_t sequence = sequence_;
  // The callback holds the service, which keeps it alive until the answer is there; it is
  // invalidated then.
  service->requestPreArmSuppressionAssertion(
      kOVRPassServiceBundleIdentifier,
      [service, weak, sequence](std::shared_ptr<platform::biometrics::BKPreArmSuppressionAssertion> assertion,
                                std::optional<platform::Error> error) {
        service->invalidate();
        // The comparison and the store into lockButtonAssertion_ are moved to the main queue,
        // because the answer may arrive elsewhere and the members have no lock.
        platform::dispatch::Queue::main()->async([weak, sequence, assertion, error] {
          if (!assertion) {
            defaultLog().error("No pre-arm suppression: %@", error);
            return;
          }
          auto self = weak.lock();
          // One that comes after the foreground ended, or beside one held, is given back.
          if (!self || self->sequence_ != sequence || self->lockButtonAssertion_) {
            assertion->invalidate();
            if (self) say("gave back a pre-arm suppression that came too late");
            return;
          }
          self->lockButtonAssertion_ = assertion;
          say("holds the wallet pre-arm suppression");
        });
      });
}

// May be called repeatedly: each resource is checked before it is invalidated, and the number
// rises every time, which outdates requests still open.
void OVRAppDelegate::destroyForegroundActiveResources() {
  foregroundActiveResourcesCreated_ = false;
  ++sequence_;
  if (inUseAssertion_) {
    inUseAssertion_->invalidate();
    inUseAssertion_.reset();
  }
  if (lockButtonObserver_) lockButtonObserver_->invalidate();
  lockButtonObserver_.reset();
  if (lockButtonAssertion_) lockButtonAssertion_->invalidate();
  lockButtonAssertion_.reset();
}

// Once the application has been active, a block waits only between willEnterForeground and
// didBecomeActive; at other times it runs before this returns.
void OVRAppDelegate::executeWhenApplicationHasEnteredForeground(std::function<void()> block) {
  // Before the first activation the application is on its way to the foreground too.
  if (enteringForeground_ || !wasActiveOnce_) {
    blocksQueuedForForegroundExecution_.push_back(std::move(block));
    return;
  }
  block();
}

// True means only that the URL was taken. Routing happens later, after the foreground and the pass
// update, and its result shows in the transcript. The delegate is locked again at each stage
// because it may be gone by then.
bool OVRAppDelegate::applicationOpenURL(ui::UIApplication&, const std::string& url, const platform::Dictionary&) {
  std::weak_ptr<OVRAppDelegate> weak = weak_from_this();
  executeWhenApplicationHasEnteredForeground([weak, url] {
    auto self = weak.lock();
    if (!self) return;
    self->cards_->updatePassesIfNecessaryWithCompletion([weak, url] {
      auto self = weak.lock();
      if (!self) return;
      // The stack goes on screen first, so that it does not cover what the URL opens.
      self->presentOnScreenIfNeeded();
      self->routeURL(url);
    });
  });
  return true;
}

bool OVRAppDelegate::routeURL(const std::string& url) {
  auto route = OVRRouteForURL(url);
  // Starts true for a route that was understood. The transaction, value-added and payment set-up
  // calls give no result and leave it so; the others replace it with what the stack answers.
  bool done = route.has_value();
  if (route) {
    switch (route->kind) {
      case OVRRouteKind::PassUpdate: done = cards_->presentPassForUpdateNotificationIdentifier(route->subject); break;
      case OVRRouteKind::ViewPass: done = cards_->presentPassWithUniqueID(route->subject, true); break;
      case OVRRouteKind::ViewPassAction:
        done = cards_->presentActionControllerForPass(route->subject, route->actionType);
        break;
      case OVRRouteKind::ViewPassPersistentEmulation:
        done = cards_->presentPassWithUniqueID(route->subject, true, true);
        break;
      case OVRRouteKind::ViewPassDetails: done = cards_->presentPassDetailsForUniqueID(route->subject); break;
      case OVRRouteKind::TransactionByIdentifier:
        cards_->presentTransactionDetailsForTransactionIdentifier(route->subject);
        break;
      case OVRRouteKind::TransactionByServiceIdentifier:
        cards_->presentTransactionDetailsForServiceIdentifier(route->subject);
        break;
      case OVRRouteKind::AutomaticPresentation:
        done = cards_->presentAutomaticPresentationControllerForPass(route->subject);
        break;
      case OVRRouteKind::AddValueAddedServicePass: cards_->addValueAddedServicePassWithIdentifier(route->subject); break;
      case OVRRouteKind::PaymentSetup: cards_->presentPaymentSetupInMode(0, std::nullopt); break;
      case OVRRouteKind::PaymentSetupCardOnFile: cards_->presentPaymentSetupInMode(2, route->referrer); break;
    }
  }
  if (!route) {
    defaultLog().fault("didn't understand URL %{public}@", url);
    passLog().log("didn't understand URL %{public}@", url);
    say("didn't understand URL " + url);
    return false;
  }
  // Read after the switch, so it is what the route has just put up. The line says "no such pass"
  // both when the stack refused and when nothing is presented. A false return likewise covers an
  // unknown URL and a pass that was not found.
  const auto& shown = cards_->presentation();
  say("opened " + url + " -> " + (done && shown ? shown->kind + " " + shown->subject : "no such pass"));
  return done;
}

bool OVRAppDelegate::applicationContinueUserActivity(
    ui::UIApplication&, const ui::NSUserActivity& activity,
    std::function<void(const std::vector<std::shared_ptr<ui::UIResponder>>&)>) {
  std::weak_ptr<OVRAppDelegate> weak = weak_from_this();
  // The activity is captured by value, since the block can run after the caller's object is gone.
  executeWhenApplicationHasEnteredForeground([weak, activity] {
    auto self = weak.lock();
    if (!self) return;
    self->cards_->updatePassesIfNecessaryWithCompletion([weak, activity] {
      auto self = weak.lock();
      if (!self) return;
      if (activity.activityType == kOVRActivityViewPass) {
        // A missing ID, or one that is not a string, leaves the stack as it is.
        if (const auto* id = activity.userInfo.find(kOVRPassUniqueIDKey); id && id->isString())
          self->cards_->presentPassWithUniqueID(id->stringValue(), true);
      } else if (activity.activityType == kOVRActivityPassList) {
        self->cards_->presentInitialState();
      }
    });
  });
  return true;
}

// Shortcuts act at once, without the queue that URLs use. The last-transaction shortcut opens the
// pass just as open-pass does, and the completion is answered with true in each case.
void OVRAppDelegate::applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                                             std::function<void(bool)> completion) {
  if (item.type == kOVRShortcutAddCard) {
    if (cards_) cards_->presentPaymentSetupInMode(0, std::nullopt);
  } else if (item.type == kOVRShortcutOpenPass || item.type == kOVRShortcutLastTransaction) {
    if (const auto* id = item.userInfo.find(kOVRPassUniqueIDKey); id && id->isString())
      cards_->presentPassWithUniqueID(id->stringValue(), true);
  }
  if (completion) completion(true);
}

void OVRAppDelegate::applicationPerformFetchWithCompletionHandler(
    ui::UIApplication& application, std::function<void(ui::UIBackgroundFetchResult)> completion) {
  // Outside the background nothing is reloaded, but the completion is still called with NoData.
  if (!cards_ || application.applicationState() != ui::UIApplicationState::Background) {
    return completion(ui::UIBackgroundFetchResult::NoData);
  }
  std::weak_ptr<OVRAppDelegate> weak = weak_from_this();
  // The completion is held by value and the delegate weakly, so the caller gets its answer even if
  // the delegate is gone.
  cards_->reloadPassesWithCompletion([weak, completion](pp::ZQBCardStackReload reload) {
    auto self = weak.lock();
    // If the application is still not in the foreground, the stack is marked outdated, and the
    // next activation reloads it.
    if (self && !self->foreground_) self->cards_->setPassesAreOutdated();
    // The system learns what the fetch found: a reload that changed nothing says so.
    const auto result = reload == pp::ZQBCardStackReload::Changed     ? ui::UIBackgroundFetchResult::NewData
                        : reload == pp::ZQBCardStackReload::Unchanged ? ui::UIBackgroundFetchResult::NoData
                                                                      : ui::UIBackgroundFetchResult::Failed;
    say(std::string("background fetch: ") + ui::backgroundFetchResultName(result));
    completion(result);
  });
}

// The version is encoded in any case, but without a front pass the result is false and saveState
// writes nothing.
bool OVRAppDelegate::shouldSaveApplicationState(ui::UIStateRestorationCoder& coder) const {
  coder.encodeObject(kOVRArchiveVersionKey, platform::Value(static_cast<long long>(kOVRArchiveVersion)));
  const auto front = cards_ ? cards_->frontPassUniqueID() : std::nullopt;
  if (front) coder.encodeObject(kOVRFrontPassKey, platform::Value(*front));
  return front.has_value();
}

bool OVRAppDelegate::shouldRestoreApplicationState(const ui::UIStateRestorationCoder& coder) {
  const platform::Value& version = coder.decodeObject(kOVRArchiveVersionKey);
  // The type is checked before the number, so a missing version or the text "2" is refused.
  return version.isInteger() && version.int64Value() == static_cast<std::int64_t>(kOVRArchiveVersion);
}

void OVRAppDelegate::saveState() {
  const auto path = platform::files::devicePath(kOVRSavedStatePath);
  ui::UIStateRestorationCoder coder;
  if (!shouldSaveApplicationState(coder)) {
    // With an error code, remove does not throw, and a file that is already absent is no error.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return;
  }
  if (auto written = coder.write(path); !written) {
    defaultLog().error("The interface state was not saved: %{public}@", written.error().description());
    return;
  }
  say("saved the pass " + coder.decodeObject(kOVRFrontPassKey).stringValue() + " in front (archive version 2)");
}

void OVRAppDelegate::restoreState() {
  auto coder = ui::UIStateRestorationCoder::read(platform::files::devicePath(kOVRSavedStatePath));
  if (!coder.ok()) {
    // No file is the ordinary case after a first launch or after leaving with no pass in front, so
    // only other read errors are reported.
    if (coder.error().code() != platform::files::kErrorNotFound) {
      defaultLog().error("The saved interface state is not restored: %{public}@", coder.error().description());
      say("the saved state does not read: restored nothing");
    }
    return;
  }
  if (!shouldRestoreApplicationState(*coder)) {
    const platform::Value& version = coder->decodeObject(kOVRArchiveVersionKey);
    say("the saved state is of archive version " + (version.isInteger() ? std::to_string(version.int64Value()) : "none") +
        ": restored nothing");
    return;
  }
  const platform::Value& front = coder->decodeObject(kOVRFrontPassKey);
  // An archive of the right version without a text under this key restores nothing.
  if (front.isString()) restoredFrontPass_ = front.stringValue();
}

void OVRAppDelegate::consumeDoublePressUp() {
  // The press counts only over the bare stack; with a screen or a pass already in front it changes
  // nothing.
  if (cards_->presentation() || cards_->frontPassUniqueID()) return;
  if (cards_->presentDefaultPaymentPass()) say("side button: shows the default payment pass " + cards_->frontPassUniqueID().value_or(""));
}

// The kind is ignored because the side button is the one kind this delegate registers for.
void OVRAppDelegate::consumeDoublePressUpForButtonKind(long) { consumeDoublePressUp(); }

void OVRAppDelegate::gotoBaseTestState() {
  if (cards_->stackView()) cards_->stackView()->gotoBaseTestState();
}

void OVRAppDelegate::presentEditPassesWithCompletion(
    std::function<void(std::shared_ptr<ui::UIViewController>)> completion) {
  auto edit = std::make_shared<ui::UINavigationController>(std::make_shared<ui::UIViewController>());
  // The closure handed over with the controller holds it weakly, so it does not keep the
  // controller alive. The completion is called only if the controller still exists.
  std::weak_ptr<ui::UINavigationController> weak = edit;
  cards_->presentViewController(edit, true, [weak, completion] {
    if (auto presented = weak.lock()) completion(presented);
  });
}

// The class is found by its name, so this has to run before UIApplicationMain is given that name;
// main calls it first.
void OVRAppDelegate::registerClasses() {
  ui::UIClassRegistry::registerDelegateClass(kOVRAppDelegateClass, [] { return std::make_shared<OVRAppDelegate>(); });
}

}  // namespace ovari
