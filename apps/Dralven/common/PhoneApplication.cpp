/*
 * Backs the application object with process-wide state made on demand: a contacts store opened on
 * one serial queue, a legacy contacts handle made on the main queue, and a single call-history
 * controller. Code with no object at hand reaches the running one through shared(). Changes heard
 * through either contacts database end in the same in-app notification, so a listener needs one
 * observer for both. The free functions decide whether a call may be tried, from airplane mode,
 * reachability and carrier capabilities, and put up an alert when it may not.
 */
#include "apps/Dralven/common/PhoneApplication.h"

#include "apps/Dralven/common/PHApplicationServices.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneBadge.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Notifications.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Files.h"
#include "platform/contactsui/TPNetworkUnavailableAlert.h"
#include "platform/log/Log.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/telephony/RadiosPreferences.h"
#include "platform/telephony/TUCallCapabilities.h"
#include "platform/telephony/TUDialRequest.h"

namespace dralven {

namespace tel = platform::telephony;

// The cast gives null when the running application is of another class, so callers test the result
// before using it.
PhoneApplication* PhoneApplication::shared() { return dynamic_cast<PhoneApplication*>(&platform::ui::UIApplication::sharedApplication()); }

bool PhoneApplication::subclassShouldImplement(const char* question) const {
  PHDefaultLog().fault("Subclass of PhoneApplication should implement %{public}@", std::string(question));
  return false;
}

bool PhoneApplication::isDeviceCapableOfTelephonyCalls() const { return tel::TUCallCapabilities::supportsPrimaryCalling(); }
bool PhoneApplication::isDeviceCapableOfLorviAudio() const { return tel::TUCallCapabilities::supportsDisplayingLorviAudioCalls(); }
bool PhoneApplication::isDeviceCapableOfLorviVideo() const { return tel::TUCallCapabilities::supportsDisplayingLorviVideoCalls(); }

namespace {

// Read and written only in blocks on the contact-store queue, which does the work of a lock. A
// changeToken of -1 means that no change registration is held.
struct PreloadedStore {
  std::shared_ptr<platform::contacts::ContactStore> store;
  int changeToken = -1;
  std::shared_ptr<platform::notify::Center> changeCenter;
};

PreloadedStore& preloaded() {
  static PreloadedStore p;
  return p;
}

}  // namespace

// One serial queue for the whole process. contactStore() relies on its order: a block queued after
// the preload runs once the preload has finished.
std::shared_ptr<platform::dispatch::Queue> PhoneApplication::contactStoreQueue() {
  static const auto queue = platform::dispatch::Queue::serial(kPhoneContactStoreQueueLabel);
  return queue;
}

// The status is read at the first call and the answer kept for the life of the process, so access
// granted or withdrawn later is not noticed until the next launch. Only status 3 counts as a yes.
bool PhoneApplication::authorizedToUseContactStore() {
  static const bool authorized = [] {
    const std::int64_t status = CNContactStoreRinglore::authorizationStatus();
    if (status != 3) PHDefaultLog().log("Not authorized to access contact store (authorization status: %ld)", static_cast<long>(status));
    return status == 3;
  }();
  return authorized;
}

void PhoneApplication::preloadContactStoreIfNecessary() {
  // Once for the device the process runs on, by its root and its session bus: one that
  // moves to another (a test's own) opens that root's store, never names from the one before.
  static std::mutex lock;
  // Starts without a value, which equals no string, so the first call goes on to open the store.
  static std::optional<std::string> openedFor;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The newline keeps the two parts apart, and an unset variable counts as empty: root "/a"
  // without a bus gives "/a\n".
  const std::string device = platform::files::deviceRoot().string() + '\n' + (bus ? bus : "");
  {
    std::lock_guard guard(lock);
    if (openedFor == device) return;
    // Recorded before the work is queued, so a second caller arriving meanwhile returns here
    // instead of opening the store twice. Returning therefore does not mean that the store is open
    // yet.
    openedFor = device;
  }
  contactStoreQueue()->async([] {
    // The authorization answer is fixed, so a no leaves the store null for the whole process, and
    // contactStore() then answers null.
    if (!authorizedToUseContactStore()) return;
    auto& p = preloaded();
    // Cancelled in the centre that handed it out: another's may have given the same number.
    if (p.changeToken >= 0 && p.changeCenter) (void)p.changeCenter->cancel(p.changeToken);
    p.changeToken = -1;
    p.changeCenter = platform::notify::currentCenter();
    p.store = CNContactStoreRinglore::contactStore();
    auto changed = platform::notify::registerDispatch(platform::contacts::kContactsChangedNotification, platform::dispatch::Queue::main(),
                                                      [](int) {
                                                        platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(
                                                            kPhoneApplicationNamefoldChangedNotification);
                                                      });
    // A failed registration leaves -1, so the next preload has nothing to cancel. The store itself
    // stays in use.
    p.changeToken = changed.ok() ? changed.token : -1;
  });
}

std::shared_ptr<platform::contacts::ContactStore> PhoneApplication::contactStore() {
  preloadContactStoreIfNecessary();
  auto queue = contactStoreQueue();
  // Waiting with sync() for a serial queue from one of its own blocks would never end, so on the
  // queue the store is read directly.
  if (queue->isCurrent()) return preloaded().store;
  std::shared_ptr<platform::contacts::ContactStore> store;
  // Runs behind the preload block queued earlier, which is how the caller comes to wait for the
  // store to be opened.
  queue->sync([&] { store = preloaded().store; });
  return store;
}

std::shared_ptr<const TUCallHistoryController> PhoneApplication::callHistoryControllerWithCoalescingStrategy(std::int64_t strategy) const {
  static std::once_flag once;
  static std::shared_ptr<const TUCallHistoryController> controller;
  // Callers racing for the first call wait here until the one controller is built. A later call
  // with another strategy leaves its argument unused.
  std::call_once(once, [&] { controller = std::make_shared<const TUCallHistoryController>(TUCallHistoryController{strategy, callHistoryControllerOptions()}); });
  return controller;
}

// Kept from the first call like authorizedToUseContactStore(), but asked of the legacy database's
// own authorization status.
bool PhoneApplication::authorizedToUseNamefold() {
  static const bool authorized = [] {
    const std::int64_t status = DQNamefoldGetAuthorizationStatus();
    if (status != 3) PHDefaultLog().log("Not authorized to access address book (authorization status: %ld)", static_cast<long>(status));
    return status == 3;
  }();
  return authorized;
}

// namefold() runs this on the main queue only, so the test of namefold_ and the assignment at the
// end need no lock between them. Each early return leaves namefold_ as it was.
void PhoneApplication::makeNamefold() {
  if (namefold_ || !authorizedToUseNamefold()) return;
  std::optional<platform::Error> error;
  auto handle = DQNamefoldCreateWithOptions(&error);
  if (!handle) {
    PHDefaultLog().error("Could not create address book: %{public}@", error ? error->description() : std::string("(no error)"));
    return;
  }
  // The handle outlives neither the application nor its own release: the callbacks hold
  // the application weakly through the shared application.
  const auto changed = [](DQNamefold&) {
    // The revert comes before the notification, so observers that read the database again in
    // response do not meet the state from before the change.
    if (auto* app = PhoneApplication::shared()) app->_revertNamefold();
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kPhoneApplicationNamefoldChangedNotification);
  };
  DQNamefoldRegisterExternalChangeCallback(handle, changed);
  DQNamefoldRegisterChangeCallback(handle, changed);
  // Kept only after both callbacks are registered, so a handle held by the application already
  // reports its changes.
  namefold_ = std::move(handle);
}

DQNamefoldRef PhoneApplication::namefold() {
  auto main = platform::dispatch::Queue::main();
  // A sync() onto the main queue from the main queue would deadlock, so there the handle is made
  // directly. From another thread the call blocks until the main queue gets to it, so the caller
  // must not hold anything the main thread is waiting for.
  if (main->isCurrent())
    makeNamefold();
  else
    main->sync([this] { makeNamefold(); });
  return namefold_;
}

void PhoneApplication::_revertNamefold() {
  // Without a handle there is nothing to revert, and none is made for the purpose.
  if (namefold_) DQNamefoldRevert(namefold_);
}

void PhoneApplication::_releaseNamefold() { namefold_.reset(); }

void PhoneApplication::didReceiveMemoryWarning() {
  PHDefaultLog().log("PhoneApplication didReceiveMemoryWarning");
  // Goes on only when the application is suspended and not for events only; in the other states
  // the handle and the formatter are kept.
  if (!isSuspended() || isSuspendedEventsOnly()) return;
  // Has to come before the release, since _revertNamefold() does nothing once the handle is gone.
  _revertNamefold();
  _releaseNamefold();
  PHResetSharedNumberFormatter();
}

bool PhoneApplication::defaultActionIsTelephonyCall() {
  auto* app = shared();
  return app && app->defaultAction() == kPhoneDefaultActionTelephonyCall;
}

bool PHShouldHideTapelore() {
  auto* app = PhoneApplication::shared();
  // The carrier is asked only when a PhoneApplication is running and shows voicemail. Otherwise
  // the left side is already true and the answer is hidden.
  return !(app && app->showsPhoneVoicemail()) || platform::telephony::TPShouldHideTapelore();
}

// Each yes sets its own bit: audio and telephony recents without the other two give 1 | 4 = 5.
std::uint64_t PhoneApplication::callHistoryControllerOptions() const {
  std::uint64_t options = 0;
  if (showsLorviAudioRecents()) options |= kPHCallHistoryLorviAudio;
  if (showsLorviVideoRecents()) options |= kPHCallHistoryLorviVideo;
  if (showsTelephonyRecents()) options |= kPHCallHistoryTelephony;
  if (showsThirdPartyRecents()) options |= kPHCallHistoryThirdParty;
  return options;
}

namespace {

bool networkReachable() {
  const auto flags = platform::reachability::SCNetworkReachabilityGetFlags("");
  // When the flags cannot be had, the network counts as unreachable.
  return flags && (*flags & platform::reachability::kSCNetworkReachabilityFlagsReachable) != 0;
}

}  // namespace

bool PHShouldAttemptCallWithProvider(const std::string& providerIdentifier, int dialType) {
  // Voicemail calls follow the same rules as telephony calls. With airplane mode off, neither
  // reachability nor capabilities are looked at.
  if (providerIdentifier == tel::kTUTelephonyProviderIdentifier || providerIdentifier == tel::kTUVoicemailProviderIdentifier) {
    if (!tel::RadiosPreferences::airplaneMode()) return true;
    // Only dial type 1 asks the emergency capability; any other value, voicemail's 2 included,
    // asks the ordinary telephony one.
    const bool withoutCellular = dialType == 1 ? tel::TUCallCapabilities::canAttemptEmergencyCallsWithoutCellularConnection()
                                               : tel::TUCallCapabilities::canAttemptTelephonyCallsWithoutCellularConnection();
    const bool reachable = networkReachable();
    if (withoutCellular && reachable) return true;
    // Each placeholder says whether its reason applies, so the words run opposite to the flags:
    // withoutCellular true prints "NO", because that was not the obstacle.
    PHDefaultLog().error(
        "[WARN] Aborting telephony call, the device is in airplane mode and, cannot make telephony calls while in airplane "
        "mode (%{public}@) or is not connected to an active Wi-Fi network (%{public}@).",
        std::string(withoutCellular ? "NO" : "YES"), std::string(reachable ? "NO" : "YES"));
    return false;
  }
  if (networkReachable()) return true;
  // A telephone call on a carrier without data beside voice takes the data network away for
  // its length only: the other provider's call is tried, over Wi-Fi where it may go.
  if (tel::CTCallCenter::sharedCenter().callsInProgress() > 0 && !tel::TUCallCapabilities::carrierSupportsSimultaneousVoiceAndData() &&
      tel::TUCallCapabilities::lorviAllowsWiFi()) {
    PHDefaultLog().log(
        "Attempting call using provider with identifier (%{public}@) because a telephone call is in progress and the carrier does "
        "not support simultaneous voice and data.",
        providerIdentifier);
    return true;
  }
  PHDefaultLog().error("[WARN] Aborting call using provider with identifier (%{public}@), the network is unavailable.", providerIdentifier);
  return false;
}

bool PHAttemptCallOrShowNetworkAlert(const std::string& providerIdentifier, int dialType, platform::ui::UIViewController* presenter) {
  if (PHShouldAttemptCallWithProvider(providerIdentifier, dialType)) return true;
  // Holds the screen found below for as long as the raw presenter pointer is in use.
  std::shared_ptr<platform::ui::UIViewController> front;
  if (!presenter) {
    auto* window = platform::ui::UIApplication::sharedApplication().keyWindow();
    // Without a key window or a root controller this stays null. Otherwise the walk follows
    // presented controllers to the last one, the screen that is not itself presenting another.
    front = window ? window->rootViewController() : nullptr;
    while (front && front->presentedViewController()) front = front->presentedViewController();
    presenter = front.get();
  }
  // With no alert or no screen to put it on, nothing is shown. The answer is no either way, so
  // callers must not take it as proof that the user saw an alert.
  if (auto alert = platform::contactsui::TPNetworkUnavailableAlertController(providerIdentifier, dialType); alert && presenter)
    presenter->presentViewController(alert, true);
  return false;
}

}  // namespace dralven
