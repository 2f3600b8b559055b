/*
 * Reads and writes a watch's sound and haptic settings through a synced preferences domain, and
 * tells a delegate what changed. Getters keep nothing: each builds a fresh Snapshot with read().
 * Setters go through write(), which stores and sends one key and then queues announce(); while
 * observing, the domain's notification leads to the same announce(). It compares a new Snapshot
 * with told_, the last one taken as reported, so told_ and token_ are the state that mutex_
 * guards.
 */
#include "platform/media/ZACVolumeController.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace platform::media {

namespace {

// Stands in for a volume the domain does not hold, and for the volume while there is no active
// watch.
constexpr float kDefaultVolume = 0.5f;
constexpr float kDefaultHaptic = 0.5f;

auto& volumeLog() { return log::Logger::get("com.orvek.mediaremote", "volume"); }

// The float's shortest decimal form as a double: 0.3f is stored as 0.3, not as the
// double nearest the float.
double decimal(float value) {
  // The shortest form of a float takes at most 15 characters (sign, nine digits, point, exponent),
  // so the conversion fits and its error code can go unread.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::strtod(std::string(text, end).c_str(), nullptr);
}

}  // namespace

std::shared_ptr<ZACVolumeController> ZACVolumeController::create(std::string category,
                                                                  std::weak_ptr<ZACVolumeControllerDelegate> delegate) {
  auto controller = std::make_shared<ZACVolumeController>(Private{}, std::move(category), std::move(delegate));
  // Without this first snapshot, a set made before observing would report all five values instead
  // of the one it changed.
  controller->told_ = controller->read();
  return controller;
}

ZACVolumeController::ZACVolumeController(Private, std::string category, std::weak_ptr<ZACVolumeControllerDelegate> delegate)
    : category_(std::move(category)),
      delegate_(std::move(delegate)),
      queue_(dispatch::Queue::serial("com.orvek.mediaremote.volume")) {}

ZACVolumeController::~ZACVolumeController() { endObservingVolume(); }

void ZACVolumeController::beginObservingVolume() {
  std::lock_guard lock(mutex_);
  if (token_ != notify::kInvalidToken) return;
  std::weak_ptr<ZACVolumeController> weak = weak_from_this();
  auto registration = notify::registerDispatch(kZACVolumeDomainChangedNotification, queue_, [weak](notify::Token) {
    if (auto self = weak.lock()) self->announce();
  });
  if (registration.ok()) {
    token_ = registration.token;
  } else {
    volumeLog().error("Cannot observe the watch's volume: %{public}@", notify::statusCodeName(registration.status));
  }
  // Emptying told_ makes the announce queued below report all five values, even when the
  // registration failed.
  told_.reset();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->announce();
  });
}

// An announce that is already queued still runs after this, so the delegate can hear once more.
void ZACVolumeController::endObservingVolume() {
  std::lock_guard lock(mutex_);
  if (token_ == notify::kInvalidToken) return;
  (void)notify::cancel(token_);
  token_ = notify::kInvalidToken;
}

bool ZACVolumeController::isObserving() const {
  std::lock_guard lock(mutex_);
  return token_ != notify::kInvalidToken;
}

ZACVolumeController::Snapshot ZACVolumeController::read() const {
  settings::ZPSDomainAccessor domain(kZACVolumeDomain);
  Snapshot s;
  s.available = domain.device().has_value();
  if (!s.available) {
    s.volume = kDefaultVolume;
    s.haptic = kDefaultHaptic;
    return s;
  }
  (void)domain.synchronize();
  // A stored 1.4 reads as 1.0, and a missing key as the fallback.
  const auto number = [&](const char* key, float fallback) {
    const Value value = domain.objectForKey(key);
    return value.isNull() ? fallback : std::clamp(static_cast<float>(value.doubleValue(fallback)), 0.0f, 1.0f);
  };
  s.volume = number(kZACAlertVolumeKey, kDefaultVolume);
  s.haptic = number(kZACHapticIntensityKey, kDefaultHaptic);
  s.muted = domain.boolForKey(kZACSystemMutedKey);
  s.prominent = domain.boolForKey(kZACProminentHapticKey);
  return s;
}

bool ZACVolumeController::volumeControlAvailable() const { return read().available; }
float ZACVolumeController::volumeValue() const { return read().volume; }
bool ZACVolumeController::isMuted() const { return read().muted; }
float ZACVolumeController::hapticIntensity() const { return read().haptic; }
bool ZACVolumeController::prominentHapticEnabled() const { return read().prominent; }

// A flag, when given, wins over number, which is why the two switch setters can pass 0. If storing
// or synchronizing fails, nothing is sent to the watch and no announce is queued.
bool ZACVolumeController::write(const char* key, double number, std::optional<bool> flag) {
  settings::ZPSDomainAccessor domain(kZACVolumeDomain);
  if (!domain.device()) {
    volumeLog().info("No paired watch: %{public}@ left as it is", key);
    return false;
  }
  const Value value = flag ? Value(*flag) : Value(std::clamp(number, 0.0, 1.0));
  if (!domain.setObject(key, value).ok() || !domain.synchronize().ok()) {
    volumeLog().error("Could not store %{public}@ for the watch", key);
    return false;
  }
  settings::ZPSManager().synchronizeVeskDomain(kZACVolumeDomain, {key});
  std::weak_ptr<ZACVolumeController> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->announce();
  });
  return true;
}

// Widening 0.4f directly would store about 0.4000000059604645; decimal() makes it 0.4.
bool ZACVolumeController::setVolumeValue(float value) { return write(kZACAlertVolumeKey, decimal(value), std::nullopt); }
bool ZACVolumeController::setMuted(bool muted) { return write(kZACSystemMutedKey, 0, muted); }
bool ZACVolumeController::setHapticIntensity(float value) { return write(kZACHapticIntensityKey, decimal(value), std::nullopt); }
bool ZACVolumeController::setProminentHapticEnabled(bool enabled) { return write(kZACProminentHapticKey, 0, enabled); }

void ZACVolumeController::announce() {
  const Snapshot now = read();
  std::optional<Snapshot> before;
  {
    // The lock covers just the swap. Held any longer, it would deadlock a delegate method that
    // calls isObserving() or endObservingVolume(), since the mutex is not recursive.
    std::lock_guard lock(mutex_);
    before = told_;
    told_ = now;
  }
  auto delegate = delegate_.lock();
  // An empty before never equals a snapshot, so the first announce after observing begins goes on
  // to the calls below.
  if (!delegate || now == before) return;
  // Nothing told yet: every value is news.
  const auto differs = [&](auto field) { return !before || now.*field != (*before).*field; };
  // Losing a watch whose volume was 0.8 reports availability false first and then volume 0.5, the
  // default.
  if (differs(&Snapshot::available)) delegate->volumeControlAvailabilityDidChange(now.available);
  if (differs(&Snapshot::volume)) delegate->volumeValueDidChange(now.volume);
  if (differs(&Snapshot::haptic)) delegate->hapticIntensityDidChange(now.haptic);
  if (differs(&Snapshot::muted)) delegate->systemMutedStateDidChange(now.muted);
  if (differs(&Snapshot::prominent)) delegate->prominentHapticStateDidChange(now.prominent);
}

}  // namespace platform::media
