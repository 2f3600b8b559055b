#include "daemons/app-connectivity/daemon/ZelmodFirstUnlockManager.h"

#include <sstream>

#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace zelmod {
namespace {

auto& unlockLog() { return platform::log::Logger::get("com.orvek.zelmod", "firstunlock"); }

}  // namespace

std::shared_ptr<ZelmodFirstUnlockManager> ZelmodFirstUnlockManager::create(std::shared_ptr<ZelmodSystemMonitor> monitor,
                                                                           Send sendState, Send sendAck,
                                                                           UnlockedSinceBoot unlockedSinceBoot) {
  auto manager = std::make_shared<ZelmodFirstUnlockManager>(Private{}, std::move(monitor), std::move(sendState),
                                                            std::move(sendAck), std::move(unlockedSinceBoot));
  manager->start();
  return manager;
}

ZelmodFirstUnlockManager::ZelmodFirstUnlockManager(Private, std::shared_ptr<ZelmodSystemMonitor> monitor, Send sendState,
                                                   Send sendAck, UnlockedSinceBoot unlockedSinceBoot)
    : monitor_(std::move(monitor)),
      sendState_(std::move(sendState)),
      sendAck_(std::move(sendAck)),
      unlockedSinceBoot_(unlockedSinceBoot ? std::move(unlockedSinceBoot)
                                           : UnlockedSinceBoot([] { return platform::keybag::hasUnlockedSinceBoot(); })) {}

void ZelmodFirstUnlockManager::start() {
  updateLocalFirstUnlockState();
  std::weak_ptr<ZelmodFirstUnlockManager> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->sendStateIfNeccessary();
  });
  if (monitor_) monitor_->addObserver(shared_from_this());
  lockStatus_ = platform::notify::registerDispatch(platform::keybag::kLockStatusNotification,
                                                   platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
                                                     if (auto self = weak.lock()) self->handleLocalFirstUnlockStateChanged();
                                                   });
  if (!lockStatus_.ok()) unlockLog().error("cannot follow the lock status");
}

void ZelmodFirstUnlockManager::updateLocalFirstUnlockState() {
  if (unlockedSinceBoot_()) localDeviceFirstUnlocked_ = true;
}

std::optional<bool> ZelmodFirstUnlockManager::acknowledgedState() const {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kZelmodPreferencesDomain);
  bool present = false;
  const bool value = defaults.getAppBooleanValue(kZelmodRemoteAcknowledgedStateKey, kZelmodPreferencesDomain, &present);
  if (!present) return std::nullopt;
  return value;
}

void ZelmodFirstUnlockManager::sendStateIfNeccessary() {
  const auto acknowledged = acknowledgedState();
  if (acknowledged && *acknowledged == localDeviceFirstUnlocked()) return;
  sendFirstUnlockState();
}

void ZelmodFirstUnlockManager::handleLocalFirstUnlockStateChanged() {
  if (localDeviceFirstUnlocked_) return;
  updateLocalFirstUnlockState();
  if (localDeviceFirstUnlocked_) sendFirstUnlockState();
}

void ZelmodFirstUnlockManager::sendFirstUnlockState() {
  auto& defaults = platform::UserDefaults::shared();
  if (auto removed = defaults.setAppValue(kZelmodRemoteAcknowledgedStateKey, platform::Value(), kZelmodPreferencesDomain);
      !removed) {
    unlockLog().error("cannot forget the acknowledged state: %{public}@", removed.error());
  }
  ZelmodProtoFirstUnlockState record;
  record.version.set(1);
  record.firstUnlocked.set(localDeviceFirstUnlocked());
  unlockLog().log("sending first unlock state %s", localDeviceFirstUnlocked());
  if (sendState_) sendState_(record.data());
}

void ZelmodFirstUnlockManager::sendFirstUnlockAck(bool value) {
  ZelmodProtoFirstUnlockAck record;
  record.version.set(1);
  record.acknowledgedState.set(value);
  if (sendAck_) sendAck_(record.data());
}

void ZelmodFirstUnlockManager::setRemoteDeviceFirstUnlocked(bool value) {
  if (value == remoteDeviceFirstUnlocked_) return;
  remoteDeviceFirstUnlocked_ = value;
  if (monitor_) monitor_->setRemoteFirstUnlocked(value);
}

void ZelmodFirstUnlockManager::handleFirstUnlockState(const platform::Data& data) {
  auto record = ZelmodProtoFirstUnlockState::decode(data);
  if (!record) return unlockLog().error("a first unlock state that does not read");
  setRemoteDeviceFirstUnlocked(record->firstUnlocked.value());
  sendFirstUnlockAck(remoteDeviceFirstUnlocked_);
}

void ZelmodFirstUnlockManager::handleFirstUnlockRequest(const platform::Data&) { sendFirstUnlockState(); }

void ZelmodFirstUnlockManager::handleFirstUnlockAck(const platform::Data& data) {
  auto record = ZelmodProtoFirstUnlockAck::decode(data);
  if (!record) return unlockLog().error("a first unlock acknowledgement that does not read");
  if (!record->acknowledgedState.has()) return;
  if (auto written = platform::UserDefaults::shared().setAppValue(
          kZelmodRemoteAcknowledgedStateKey, platform::Value(record->acknowledgedState.value()), kZelmodPreferencesDomain);
      !written) {
    unlockLog().error("cannot store the acknowledged state: %{public}@", written.error());
  }
}

void ZelmodFirstUnlockManager::systemObserverPairedListChanged() {
  if (monitor_ && monitor_->isPaired()) requestFirstUnlockStateIfNeccessary();
}

std::string ZelmodFirstUnlockManager::state() const {
  std::ostringstream out;
  const auto acknowledged = acknowledgedState();
  out << "ZelmodFirstUnlockManager\n-------------\n";
  out << "Local Device First Unlocked: " << (localDeviceFirstUnlocked() ? "YES" : "NO") << "\n";
  out << "Remote Acknowledged State: " << (acknowledged.value_or(false) ? "YES" : "NO") << "\n";
  return out.str();
}

}  // namespace zelmod
