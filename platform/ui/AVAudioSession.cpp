/*
 * Keeps category, activation and output port under one mutex and tells observers of changes
 * through the notification centre. Changes made under the lock are announced only after it is
 * released, because an observer may call back into the session and the mutex is not recursive. The
 * setters consult the device settings before they touch any state, so a refused call leaves the
 * session as it was.
 */
#include "platform/ui/AVAudioSession.h"

#include "platform/base/UserDefaults.h"
#include "platform/ui/Notifications.h"

namespace platform::ui {

namespace {

// Synchronizes on each call, so a setting changed while the process runs takes effect at the next
// setCategory or setActive.
std::string setting(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize("com.orvek.Telephony");
  return defaults.copyAppValue(key, "com.orvek.Telephony").stringValue();
}

}  // namespace

AVAudioSession& AVAudioSession::sharedInstance() {
  // Never deleted, so the reference stays valid even while static objects are being destroyed at
  // exit.
  static AVAudioSession* session = new AVAudioSession();  // for the life of the process
  return *session;
}

std::string AVAudioSession::category() const {
  std::lock_guard guard(lock_);
  return category_;
}

Status AVAudioSession::setCategory(const std::string& category) {
  if (setting("AudioSessionCategory") == "fails")
    return Error::withDescription(kAVAudioSessionErrorDomain, kAVAudioSessionErrorCodeCannotStart, "The audio category cannot be set");
  std::string before;
  {
    std::lock_guard guard(lock_);
    before = category_;
    category_ = category;
  }
  // Setting the category it already has succeeds without a notice. `before` was copied under the
  // lock, so the comparison needs no second one.
  if (before != category)
    NSNotificationCenter::defaultCenter().postNotificationName(
        AVAudioSessionRouteChangeNotification, this,
        Dictionary{{AVAudioSessionRouteChangeReasonKey, Value(static_cast<std::int64_t>(AVAudioSessionRouteChangeReasonCategoryChange))}});
  return ok();
}

bool AVAudioSession::isActive() const {
  std::lock_guard guard(lock_);
  return active_;
}

Status AVAudioSession::setActive(bool active, std::int64_t) {
  const std::string mode = setting("AudioSessionActivation");
  // Each refusal applies to one direction: "fails" still lets the session be deactivated, and
  // "busy" still lets it be activated.
  if (active && mode == "fails")
    return Error::withDescription(kAVAudioSessionErrorDomain, kAVAudioSessionErrorCodeCannotStart, "The audio session cannot be activated");
  if (!active && mode == "busy")
    return Error::withDescription(kAVAudioSessionErrorDomain, kAVAudioSessionErrorCodeIsBusy, "The audio session is still in use");
  std::lock_guard guard(lock_);
  active_ = active;
  return ok();
}

std::vector<std::string> AVAudioSession::currentRouteOutputs() const {
  std::lock_guard guard(lock_);
  return {port_};
}

void AVAudioSession::setRoute(const std::string& port, AVAudioSessionRouteChangeReason reason) {
  {
    std::lock_guard guard(lock_);
    // Choosing the current port again posts nothing, whatever the reason given.
    if (port_ == port) return;
    port_ = port;
  }
  NSNotificationCenter::defaultCenter().postNotificationName(
      AVAudioSessionRouteChangeNotification, this, Dictionary{{AVAudioSessionRouteChangeReasonKey, Value(static_cast<std::int64_t>(reason))}});
}

void AVAudioSession::interrupt(bool began, bool shouldResume) {
  // Only the beginning changes the state. The end does not activate the session again; that takes
  // a setActive(true).
  if (began) {
    std::lock_guard guard(lock_);
    active_ = false;
  }
  Dictionary info{{AVAudioSessionInterruptionTypeKey, Value(static_cast<std::int64_t>(began ? 1 : 0))}};
  // The option goes only with an end, so `shouldResume` is ignored when an interruption begins.
  if (!began) info.set(AVAudioSessionInterruptionOptionKey, Value(static_cast<std::int64_t>(shouldResume ? 1 : 0)));
  NSNotificationCenter::defaultCenter().postNotificationName(AVAudioSessionInterruptionNotification, this, std::move(info));
}

void AVAudioSession::loseMediaServices() {
  {
    std::lock_guard guard(lock_);
    active_ = false;
  }
  NSNotificationCenter::defaultCenter().postNotificationName(AVAudioSessionMediaServicesWereLostNotification, this);
}

void AVAudioSession::resetMediaServices() {
  {
    std::lock_guard guard(lock_);
    active_ = false;
    // Unlike a loss, a reset also discards the category, so a client has to set it again; the
    // route's port is kept.
    category_ = AVAudioSessionCategoryAmbient;
  }
  NSNotificationCenter::defaultCenter().postNotificationName(AVAudioSessionMediaServicesWereResetNotification, this);
}

// Posts no notice, and restores the port too, unlike resetMediaServices.
void AVAudioSession::reset() {
  std::lock_guard guard(lock_);
  category_ = AVAudioSessionCategoryAmbient;
  active_ = false;
  port_ = AVAudioSessionPortBuiltInReceiver;
}

}  // namespace platform::ui
