/*
 * Runs a caller's block when a registry reports ready or a timer expires, and builds and carries
 * out the home-screen quick actions. The dispatcher either queues the block at once or arms a
 * status observer and a timer together; the first to come shuts off the other and goes through
 * fire(), where done_ guards against a second run. The shortcut controller picks its items by
 * install type, watch support and pairing rules, and later recognises the chosen one by its type
 * string.
 */
#include "apps/Vazuda/shell/TRVRegistryDispatcher.h"

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace vazuda {

using namespace platform::ui;

std::shared_ptr<TRVRegistryDispatcher> TRVRegistryDispatcher::initWithBecameReadyCompletion(
    Block block, double timeout, const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  // The constructor is private, so std::make_shared cannot be used here.
  auto dispatcher = std::shared_ptr<TRVRegistryDispatcher>(new TRVRegistryDispatcher());
  dispatcher->clientBlock_ = std::move(block);
  // Called after the shared_ptr exists and not from the constructor, because weak_from_this()
  // gives an empty pointer until the object is owned.
  dispatcher->start(timeout, registry);
  return dispatcher;
}

TRVRegistryDispatcher::~TRVRegistryDispatcher() {
  stopObserving();
  if (timer_) timer_->cancel();
}

void TRVRegistryDispatcher::start(double timeout, const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  // The handlers hold the dispatcher weakly, so the caller must keep the returned pointer: once it
  // is released, the block never runs.
  std::weak_ptr<TRVRegistryDispatcher> weak = weak_from_this();
  const auto status = registry ? registry->status() : std::int64_t{0};
  if (status == ZRRegistryStatusReady) {
    // Queued although the answer is known, so that a caller on the main queue holds its dispatcher
    // before the block runs.
    platform::dispatch::Queue::main()->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      mgb_vazuda_log().log("(TRVRegistryBecameActiveDispatcher) ZR is ready. Firing inline!");
      self->fire(false);
    });
    return;
  }
  mgb_vazuda_log().log("(TRVRegistryBecameActiveDispatcher) ZR is not ready (State was %d). Waiting for ZR...", status);
  statusToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryStatusDidChange, nullptr, [weak](const NSNotification& n) {
        auto self = weak.lock();
        if (!self) return;
        const auto value = n.userInfo.get(ZRPairedDeviceRegistryStatusKey).int64Value();
        mgb_vazuda_log().log("(TRVRegistryBecameActiveDispatcher) ZR Status Changed to %d", value);
        if (value != ZRRegistryStatusReady) return;
        self->stopObserving();
        if (self->timer_) self->timer_->cancel(), self->timer_.reset();
        self->fire(false);
        mgb_vazuda_log().log("(TRVRegistryBecameActiveDispatcher) ZR became ready. Firing!");
      });
  timer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  timer_->setEventHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    mgb_vazuda_log().log("(TRVRegistryBecameActiveDispatcher) ZR Timed Out!");
    // A registry that becomes ready later must not run the caller's block a second time.
    self->stopObserving();
    self->fire(true);
  });
  timer_->setCancelHandler([] { mgb_vazuda_log().log("(TRVRegistryBecameActiveDispatcher) Cancel ZR Timer!"); });
  timer_->scheduleOnce(timeout, timeout / 10);
  timer_->start();
}

void TRVRegistryDispatcher::fire(bool timedOut) {
  if (done_ || !clientBlock_) return;
  // Set before the call, so a block that leads back into this object cannot be started twice.
  done_ = true;
  clientBlock_(timedOut);
}

void TRVRegistryDispatcher::stopObserving() {
  if (statusToken_) NSNotificationCenter::defaultCenter().removeObserver(statusToken_), statusToken_ = 0;
}

void TRVRegistryDispatcher::invalidate() {
  if (timer_) timer_->cancel(), timer_.reset();
  stopObserving();
  // This also stops a block that start() has queued but that has not run yet: fire() sees done_
  // and returns.
  done_ = true;
  mgb_vazuda_log().log("(TRVRegistryBecameActiveDispatcher) Invalidated!");
}

TRVShortcutController& TRVShortcutController::sharedController() {
  static TRVShortcutController controller;
  return controller;
}

std::vector<UIApplicationShortcutItem> TRVShortcutController::shortcutItems(
    const std::shared_ptr<ZRAppRegistryInterface>& registry) const {
  std::vector<UIApplicationShortcutItem> items;
  if (MGBIsInternalInstall() && TRVActiveDeviceSupportsInternalPing(registry)) {
    items.push_back({kInternalPingShortcut, "Ping Orvek Watch [Internal-Only]", std::nullopt, "Haptic_up", {}});
  }
  std::optional<platform::Error> why;
  if (TRVFlitoverPairingAllowed(registry, &why)) {
    items.push_back({kPairWatchShortcut, TRVLocalizedString("PAIR_A_WATCH"), std::nullopt, "UITabBarMyWatch", {}});
  } else {
    mgb_vazuda_log().log("Not offering pairing shortcut: %@", why ? why->description() : std::string());
  }
  if (MGBIsInternalInstall()) {
    // The item offered is the opposite of the stored setting: with the value true the list holds
    // the disable action, otherwise the enable action.
    const bool standalone = platform::UserDefaults::shared().getAppBooleanValue(kMGBStandAloneKey, kMGBSupportDomain);
    items.push_back({standalone ? kDisableStandaloneShortcut : kEnableStandaloneShortcut,
                     TRVLocalizedString(standalone ? "Disable Standalone [Internal-Only]" : "Enable Standalone [Internal-Only]"),
                     std::nullopt, "UITabBarMyWatch", {}});
  }
  return items;
}

// The result is true for pairing and for an internal ping, whether or not a service was there to
// take them, and false for the standalone switch even though its value has been written. Internal
// types are checked against the install again, so on an ordinary install they end in the
// unsupported log.
bool TRVShortcutController::issueActionForShortcut(const UIApplicationShortcutItem& item, const TRVAppServices& services) const {
  if (item.type == kPairWatchShortcut) {
    if (services.setupFlow) services.setupFlow->presentNewPairingFlowIfPossible();
    return true;
  }
  if (MGBIsInternalInstall() && item.type == kInternalPingShortcut) {
    if (services.shell) services.shell->pingWatch();
    return true;
  }
  if (MGBIsInternalInstall() && (item.type == kEnableStandaloneShortcut || item.type == kDisableStandaloneShortcut)) {
    (void)platform::UserDefaults::shared().setAppValue(kMGBStandAloneKey, platform::Value(item.type == kEnableStandaloneShortcut),
                                                       kMGBSupportDomain);
    (void)platform::UserDefaults::shared().synchronize(kMGBSupportDomain);
    return false;
  }
  mgb_vazuda_log().log("Unsupported Shortcut action! %@", item.type);
  return false;
}

}  // namespace vazuda
