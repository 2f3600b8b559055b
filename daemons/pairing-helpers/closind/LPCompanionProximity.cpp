/*
 * Turns leash breaks and restores into a sound and an alert. Callbacks decide under mutex_ whether
 * to warn, then hand the alert to a detached thread that creates it, waits for the answer and
 * cleans up. Each warning carries a generation number; a restore moves the number on, so a thread
 * that comes late sees that its warning is stale and cancels it. teardown marks the object,
 * cancels what is shown and waits until no alert thread is left.
 */
#include "daemons/pairing-helpers/closind/LPCompanionProximity.h"

#include "platform/bluetooth/Radio.h"

#include <thread>

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/media/Media.h"

namespace closind {

namespace alerts = platform::alerts;
namespace zsk = platform::pairingsupport;

namespace {
auto& proximityLog() { return platform::log::Logger::get("com.orvek.pairingsupport", "closind"); }
}  // namespace

LPCompanionProximity::Environment LPCompanionProximity::Environment::production() {
  return {platform::dispatch::Queue::main(),
          platform::bluetooth::Host::create(platform::bluetooth::Radio::processDefault(), "phone-leash")};
}

std::shared_ptr<LPCompanionProximity> LPCompanionProximity::create(Environment environment) {
  auto daemon =
      std::make_shared<LPCompanionProximity>(Private{}, std::move(environment.queue), std::move(environment.host));
  // Kept out of the constructor: weak_from_this() is empty until a shared_ptr owns the object, and
  // start hands it out as the delegate.
  daemon->start();
  return daemon;
}

LPCompanionProximity::LPCompanionProximity(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                           std::shared_ptr<platform::bluetooth::Host> host)
    : queue_(std::move(queue)), host_(std::move(host)) {}

LPCompanionProximity::~LPCompanionProximity() = default;

void LPCompanionProximity::start() {
  leashManager_ = zsk::ZSKLeashManager::create(queue_, host_);
  leashPipeManager_ = platform::bluetooth::SJScalablePipeManager::create(weak_from_this(), queue_, host_);
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kUserStudyDomain);
  userStudy_ = defaults.getAppBooleanValue(kUserStudyKey, kUserStudyDomain);
  if (userStudy_) {
    leashManager_->setLeashMode(3);
    leashPipeManager_->registerEndpoint(zsk::kZSKFindKivraIdentifier, 0, 2);
  }
  // Copied into the handler, which so needs no reference to this object.
  const bool quiet = userStudy_;
  leashManager_->setProximityChangeHandler([quiet](double rssi) {
    if (!quiet) proximityLog().log("RSSI: %f", rssi);
  });
  leashManager_->setDelegate(weak_from_this());
  // Comes last, so that the handler and the delegate are in place before the first event.
  leashManager_->beginMonitoringLeash();
}

void LPCompanionProximity::scalablePipeManagerDidUpdateState(platform::bluetooth::SJScalablePipeManager& manager) {
  const auto state = manager.state();
  proximityLog().log("%d %{public}@ -- %ld", __LINE__, std::string("scalablePipeManagerDidUpdateState:"),
                     static_cast<long>(state));
  // Runs at each report of PoweredOn, so the endpoint is registered again after the radio was off;
  // other states are only logged.
  if (state == platform::bluetooth::SJManagerState::PoweredOn) manager.registerEndpoint(zsk::kZSKUnlockIdentifier, 0, 2);
}

void LPCompanionProximity::leashBroke() {
  auto& log = proximityLog();
  log.log("%d %{public}@", __LINE__, std::string("leashBroke"));
  log.log("Showed disconnection warning.");
  // Study questions bypass the warning state, so none suppresses another; their generation of 0 is
  // never compared.
  if (userStudy_) {
    playAlertSound();
    showAlert(true, 0);
    return;
  }
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (warningActive_ || tornDown_) return;
    // Set before the alert exists, so a second break during its creation is already quiet.
    warningActive_ = true;
    // Break, restore, break gives 1, 2, 3: the thread holding 1 no longer matches and withdraws
    // its alert.
    generation = ++warningGeneration_;
  }
  playAlertSound();
  showAlert(false, generation);
}

void LPCompanionProximity::leashed() {
  proximityLog().log("%d %{public}@", __LINE__, std::string("leashed"));
  std::shared_ptr<alerts::SystemAlert> warning;
  {
    std::lock_guard lock(mutex_);
    warningActive_ = false;
    // A warning still on its way to the screen belongs to this break: it must not show.
    ++warningGeneration_;
    // Moving empties warning_ under the lock, so no other path cancels the same alert. The cancel
    // itself happens after the lock is released.
    warning = std::move(warning_);
  }
  if (warning) warning->cancel();
}

void LPCompanionProximity::playAlertSound() {
  // Without the audio category there is no sound, but the caller shows the alert all the same.
  if (platform::media::AudioSession::sharedInstance().setCategory(platform::media::kAudioCategoryPlayAndRecord).ok()) {
    platform::media::playSystemSound(1000);
  }
}

void LPCompanionProximity::showAlert(bool question, std::uint64_t generation) {
  alerts::SystemAlertRequest request;
  if (question) {
    request.header = "Leash Break?";
    request.message = "Was this a real leash break?";
    request.defaultButton = "Dismiss";
    request.alternateButton = "Yes";
    request.otherButton = "No";
  } else {
    request.header = "Warning!";
    request.message = "Leash signal is weak. Please be sure you are not leaving your device behind.";
    request.defaultButton = "Okay";
  }
  request.options = kAlertOptions;
  request.topMost = true;
  {
    std::lock_guard lock(mutex_);
    if (tornDown_) return;
    // Counted under the same lock as the check of tornDown_: teardown either stops this thread
    // from starting or waits for it.
    ++waiting_;
  }
  // The wait for the user's answer has no end of its own: it gets a thread of its own.
  std::thread([self = shared_from_this(), request, question, generation] {
    // Created without the lock, so leash callbacks are not held up meanwhile. self keeps the
    // object alive for the thread.
    auto created = alerts::SystemAlert::create(request);
    std::shared_ptr<alerts::SystemAlert> alert;
    {
      std::lock_guard lock(self->mutex_);
      if (!created.ok()) {
        proximityLog().error("The alert could not be shown: %{public}@", created.error().description());
        // No answer will come to reset the flag, so it is reset here, or later breaks would stay
        // quiet. With a newer generation the flag belongs to another warning and is left alone.
        if (!question && generation == self->warningGeneration_) self->warningActive_ = false;
      } else {
        alert = *created;
        if (self->tornDown_ || (!question && generation != self->warningGeneration_)) {
          // Torn down, or the leash held again before the warning reached the screen.
          alert->cancel();
        } else if (question) {
          self->questions_.push_back(alert);
        } else {
          self->warning_ = alert;
        }
      }
    }
    if (alert) (void)alert->waitForResponse();
    std::lock_guard lock(self->mutex_);
    // True only if this alert is still the current warning. After a restore warning_ is empty or a
    // newer one, whose flag must stay set.
    if (alert && self->warning_ == alert) {
      self->warning_.reset();
      self->warningActive_ = false;
    }
    if (alert) std::erase(self->questions_, alert);
    --self->waiting_;
    self->idle_.notify_all();
  }).detach();
}

void LPCompanionProximity::teardown() {
  std::vector<std::shared_ptr<alerts::SystemAlert>> shown;
  {
    std::lock_guard lock(mutex_);
    // Set first: a thread still creating its alert sees this and cancels it itself.
    tornDown_ = true;
    warningActive_ = false;
    if (warning_) shown.push_back(std::move(warning_));
    // Questions wait for the tester; at teardown there is no one left to answer them.
    for (auto& question : questions_) shown.push_back(question);
  }
  for (auto& alert : shown) alert->cancel();
  if (leashManager_) leashManager_->stopMonitoringLeash();
  if (leashPipeManager_) leashPipeManager_->unregisterEndpoint(zsk::kZSKUnlockIdentifier);
  std::unique_lock lock(mutex_);
  // The wait releases mutex_, which the threads need to finish. It has no time limit and relies on
  // the cancels above to end their waits.
  idle_.wait(lock, [&] { return waiting_ == 0; });
}

}  // namespace closind
