/*
 * Holds named fragments of a power assertion while the device is connected, while a sync with the
 * active device is unfinished, and from the first unlock until a sync ends. Pairing changes, retry
 * hints and completion notices are moved to queue_, where the sync state is asked for again or the
 * sync fragment is dropped. Callbacks capture weak pointers, so pending work doesn't keep the
 * object alive.
 */
#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"

#include <utility>

#include "platform/base/KeyBag.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

namespace reg = platform::registry;

std::shared_ptr<ZRSyncPowerAssertion> ZRSyncPowerAssertion::create(
    std::shared_ptr<reg::ZRMutableDeviceCollection> deviceCollection, std::shared_ptr<platform::dispatch::Queue> queue,
    std::shared_ptr<ZRInitialSyncStateSource> syncState, std::shared_ptr<ZRPowerAssertion> assertion) {
  auto self = std::make_shared<ZRSyncPowerAssertion>(Private{}, std::move(deviceCollection), std::move(queue),
                                                     std::move(syncState), std::move(assertion));
  // Kept out of the constructor because weak_from_this() yields an empty pointer until a
  // shared_ptr owns the object, and the observer would then never fire its check.
  self->start();
  return self;
}

ZRSyncPowerAssertion::ZRSyncPowerAssertion(Private, std::shared_ptr<reg::ZRMutableDeviceCollection> deviceCollection,
                                           std::shared_ptr<platform::dispatch::Queue> queue,
                                           std::shared_ptr<ZRInitialSyncStateSource> syncState,
                                           std::shared_ptr<ZRPowerAssertion> assertion)
    : deviceCollection_(std::move(deviceCollection)),
      queue_(std::move(queue)),
      syncState_(std::move(syncState)),
      assertion_(std::move(assertion)) {}

void ZRSyncPowerAssertion::start() {
  // The names are registered before checkIfFirstUnlocked() can create the first fragment.
  assertion_->addFragmentSetWithNames({kConnectedFragment, kSyncActiveFragment, kFirstUnlockedFragment},
                                      std::set<std::string>{kConnectedFragment, kFirstUnlockedFragment});
  checkIfFirstUnlocked();
  std::weak_ptr<ZRSyncPowerAssertion> weak = weak_from_this();
  deviceCollection_->addObserverQueue(nullptr, [weak](const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
    auto self = weak.lock();
    if (!self || !diff) return;
    for (const char* key : {reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyIsActive}) {
      bool changed = false;
      reg::ZRMutableDeviceCollection::parseDiff(
          *diff, key, [&changed](const platform::Uuid&, const std::optional<platform::Value>&) { changed = true; });
      if (changed) {
        // A diff touching both properties queues two checks; the repeat does no harm, since
        // holdIfSyncIsActive() ignores a state it already has.
        self->queue_->async([weak] {
          if (auto live = weak.lock()) live->checkIfSyncComplete();
        });
      }
    }
  });
  // Covers a device that was already paired before the observer was added, for which no diff need
  // arrive.
  checkIfSyncComplete();
}

void ZRSyncPowerAssertion::setIsConnected(bool connected) {
  if (!connected) {
    // Dropping the pointer gives up this object's hold on the fragment; repeated reports of the
    // same state change nothing.
    connected_.reset();
  } else if (!connected_) {
    connected_ = ZRPowerAssertionFragment::fragmentWithName(kConnectedFragment, assertion_);
  }
}

void ZRSyncPowerAssertion::lockStatusDidChange() {
  if (platform::keybag::hasUnlockedSinceBoot()) checkIfFirstUnlocked();
}

void ZRSyncPowerAssertion::checkIfFirstUnlocked() {
  // Taken once per process: after the first sync has ended it is not taken again.
  if (firstUnlockTaken_ || firstUnlocked_ || !platform::keybag::hasUnlockedSinceBoot()) return;
  firstUnlocked_ = ZRPowerAssertionFragment::fragmentWithName(kFirstUnlockedFragment, assertion_);
  firstUnlockTaken_ = true;
}

void ZRSyncPowerAssertion::checkIfSyncComplete() {
  // With nothing paired there is no sync to wait for, so the hold ends at once. An active device
  // that is missing, or not both active and paired, instead leaves the current hold as it is.
  if (!deviceCollection_->paired()) return holdIfSyncIsActive(false);
  auto active = deviceCollection_->activeDevice();
  const auto pairingID = deviceCollection_->activeDeviceID();
  if (!active || !pairingID || !active->isActive() || !active->isPaired() || !syncState_) return;
  std::weak_ptr<ZRSyncPowerAssertion> weak = weak_from_this();
  syncState_->requestSyncStateForPairingIdentifier(
      *pairingID, [weak](bool syncCompleted, const std::optional<platform::Error>& error) {
        // Only a clear "not completed" answer takes the hold: (false, no error) gives true, while
        // any error gives false, so a failed request can't keep the power fragment. A later retry
        // hint asks again.
        if (auto self = weak.lock()) self->holdSyncPowerAssertionFragmentIfSyncIsActive(!error && !syncCompleted);
      });
}

void ZRSyncPowerAssertion::holdSyncPowerAssertionFragmentIfSyncIsActive(bool active) {
  std::weak_ptr<ZRSyncPowerAssertion> weak = weak_from_this();
  queue_->async([weak, active] {
    if (auto self = weak.lock()) self->holdIfSyncIsActive(active);
  });
}

void ZRSyncPowerAssertion::holdIfSyncIsActive(bool active) {
  if (active) {
    if (!syncActive_) syncActive_ = ZRPowerAssertionFragment::fragmentWithName(kSyncActiveFragment, assertion_);
  } else if (syncActive_) {
    // The first-unlock fragment ends together with a sync that was really held; a false report
    // with no sync fragment leaves it in place.
    syncActive_.reset();
    firstUnlocked_.reset();
  }
}

void ZRSyncPowerAssertion::initialSyncStateClientCanRetryFailedRequests() {
  std::weak_ptr<ZRSyncPowerAssertion> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->checkIfSyncComplete();
  });
}

void ZRSyncPowerAssertion::syncDidCompleteForPairingIdentifier(const platform::Uuid& pairingID) {
  std::weak_ptr<ZRSyncPowerAssertion> weak = weak_from_this();
  queue_->async([weak, pairingID] {
    auto self = weak.lock();
    // Compared when the queued work runs, so a notice for a device that is no longer the active
    // one is ignored.
    if (self && self->deviceCollection_->activeDeviceID() == pairingID) self->holdIfSyncIsActive(false);
  });
}

}  // namespace quellind
