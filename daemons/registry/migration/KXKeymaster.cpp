/*
 * Decides when the migration key can be used by following the phone's lock state.
 * KXUnlockAssertionManager listens for lock changes and holds a key bag assertion while the phone
 * is unlocked. KXKeymaster takes assertions from it, finds or creates the key when it exports one,
 * and derives its own availability from both. In each class update() works out the availability
 * afresh from the current state, so it can be called repeatedly. Notifications arrive on the
 * managers' queue, where the first update also runs.
 */
#include "daemons/registry/migration/KXKeymaster.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/migration/KXKeychain.h"
#include "platform/keychain/Keychain.h"

namespace quellind::migration {

using platform::Error;

// ---- unlock assertions ----

std::shared_ptr<KXUnlockAssertionManager> KXUnlockAssertionManager::initWithQueue(
    std::shared_ptr<platform::dispatch::Queue> queue) {
  auto manager = std::make_shared<KXUnlockAssertionManager>(queue);
  std::weak_ptr<KXUnlockAssertionManager> weak = manager;
  // The first update is queued and not run at once, so the caller has the manager in hand before
  // any availability changes. The weak pointer keeps the queued block from prolonging the
  // manager's life.
  queue->async([weak] {
    if (auto strong = weak.lock()) strong->update();
  });
  return manager;
}

std::shared_ptr<KXUnlockAssertion> KXUnlockAssertionManager::newUnlockAssertionWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  // The cast holds because makeResource below creates nothing but KXUnlockAssertion objects.
  return std::static_pointer_cast<KXUnlockAssertion>(newResourceWithDelegate(std::move(owner)));
}

std::shared_ptr<KXResource> KXUnlockAssertionManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXUnlockAssertion>(shared_from_this(), std::move(owner));
}

// Registers for lock changes and then calls update() itself: a notification reports only later
// changes, so the present state has to be read once.
void KXUnlockAssertionManager::createResource() {
  KXResourceManager::createResource();
  std::weak_ptr<KXUnlockAssertionManager> weak = std::static_pointer_cast<KXUnlockAssertionManager>(shared_from_this());
  auto registration =
      platform::notify::registerDispatch(platform::keybag::kLockStatusNotification, queue(), [weak](platform::notify::Token) {
        ZRClientLog().log("KXUnlockAssertionManager: lock status notification received");
        if (auto strong = weak.lock()) strong->update();
      });
  if (registration.ok()) {
    notifyToken_ = registration.token;
    registrationError_.reset();
  } else {
    // The token stays invalid here, and update() would take that for "not created yet". Keeping
    // the error lets it report that the resource will not become available.
    registrationError_ = Error::withDescription(kKXUnlockAssertionErrorDomain, 1,
                                                "Registering the notify block for the key bag's lock status failed");
    setAvailability(kKXWillNotBecomeAvailable, registrationError_);
  }
  update();
}

// Undoes createResource. The registration error is cleared too, so the closing update() reports
// kKXBecomingAvailable and a later creation starts afresh.
void KXUnlockAssertionManager::destroyResource() {
  KXResourceManager::destroyResource();
  assertionError_.reset();
  registrationError_.reset();
  assertion_.reset();
  if (notifyToken_ != platform::notify::kInvalidToken) platform::notify::cancel(notifyToken_);
  notifyToken_ = platform::notify::kInvalidToken;
  update();
}

void KXUnlockAssertionManager::update() {
  // A valid token is the sign that the resource exists. Without one no assertion may be held, and
  // the answer depends only on whether registering failed.
  if (notifyToken_ == platform::notify::kInvalidToken) {
    assertion_.reset();
    assertionError_.reset();
    if (registrationError_) {
      setAvailability(kKXWillNotBecomeAvailable, registrationError_);
    } else {
      setAvailability(kKXBecomingAvailable, std::nullopt);
    }
    return;
  }
  auto lockState = platform::keybag::state().lockState;
  if (lockState == platform::keybag::LockState::Locked) {
    // The assertion is given up as soon as the phone is locked; the unlock notification leads back
    // here and a new one is made.
    assertion_.reset();
    assertionError_.reset();
    setAvailability(kKXBecomingAvailable, std::nullopt);
    return;
  }
  noPasscode_ = lockState == platform::keybag::LockState::NoPasscode;
  // An assertion already held is kept, so repeated notifications do not pile up new ones. Without
  // a passcode there is no lock to hold off, and the manager becomes available with no assertion
  // at all.
  if (lockState == platform::keybag::LockState::Unlocked && !assertion_) {
    auto made = platform::keybag::createDeviceLockAssertion(kKXUnlockAssertionKind, kKXUnlockAssertionTimeout);
    if (!made.ok()) {
      // Nothing is kept but the error, so the next update() on an unlocked phone tries again.
      assertionError_ = made.error();
      setAvailability(kKXWillNotBecomeAvailable, assertionError_);
      return;
    }
    assertionError_.reset();
    assertion_ = std::move(made).value();
  }
  setAvailability(kKXAvailable, std::nullopt);
}

// ---- keymaster ----

KXKeymaster::KXKeymaster(Private, std::string name, bool shouldExport,
                         std::shared_ptr<KXUnlockAssertionManager> unlockManager,
                         OkayToCreateKeyBlock okayToCreateKeyBlock, std::shared_ptr<platform::dispatch::Queue> queue)
    : KXResourceManager(std::move(queue)),
      name_(std::move(name)),
      shouldExportKey_(shouldExport),
      unlockManager_(std::move(unlockManager)),
      okayToCreateKeyBlock_(std::move(okayToCreateKeyBlock)) {}

std::shared_ptr<KXKeymaster> KXKeymaster::initWithKeyName(std::string name, bool shouldExport,
                                                          std::shared_ptr<KXUnlockAssertionManager> unlockManager,
                                                          OkayToCreateKeyBlock okayToCreateKeyBlock,
                                                          std::shared_ptr<platform::dispatch::Queue> queue) {
  auto keymaster = std::make_shared<KXKeymaster>(Private{}, std::move(name), shouldExport, std::move(unlockManager),
                                                 std::move(okayToCreateKeyBlock), queue);
  std::weak_ptr<KXKeymaster> weak = keymaster;
  // Queued for the same reason as in KXUnlockAssertionManager::initWithQueue, with a weak pointer
  // so that a keymaster dropped early is simply skipped.
  queue->async([weak] {
    if (auto strong = weak.lock()) strong->update();
  });
  return keymaster;
}

std::shared_ptr<KXResource> KXKeymaster::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXKeyResource>(shared_from_this(), std::move(owner), name_);
}

// The keymaster becomes the assertion's delegate. It is passed on as a weak pointer, so an
// assertion it owns does not keep it alive in turn.
std::shared_ptr<KXUnlockAssertion> KXKeymaster::newAssertion() {
  std::shared_ptr<KXResourceOwnerDelegate> self = std::static_pointer_cast<KXKeymaster>(shared_from_this());
  return unlockManager_->newUnlockAssertionWithDelegate(self);
}

// Takes one assertion for the clients' use of the key and, when exporting, a second that lasts
// only while the key is looked for or made. Without exporting the key question counts as settled,
// and availability follows the client assertion alone.
void KXKeymaster::createResource() {
  KXResourceManager::createResource();
  clientUnlockAssertion_ = newAssertion();
  if (shouldExportKey_) {
    triedToCreateKey_ = false;
    if (!keyDistributionUnlockAssertion_) keyDistributionUnlockAssertion_ = newAssertion();
  } else {
    triedToCreateKey_ = true;
  }
  update();
}

// Gives back only the clients' assertion. A search for the key that has begun goes on
// independently of them.
void KXKeymaster::destroyResource() {
  KXResourceManager::destroyResource();
  clientUnlockAssertion_.reset();
}

void KXKeymaster::registerForKeychainNotifications() {
  // Makes repeated calls harmless: update() calls this at each lookup, and a second registration
  // would lose the first token.
  if (keychainNotifyToken_ != platform::notify::kInvalidToken) return;
  std::weak_ptr<KXKeymaster> weak = std::static_pointer_cast<KXKeymaster>(shared_from_this());
  auto registration = platform::notify::registerDispatch(
      platform::keychain::kKeychainChangedNotification, queue(), [weak](platform::notify::Token) {
        auto self = weak.lock();
        if (!self) return;
        // update() gives its assertion back after each lookup, so a keychain change has to take a
        // new one before the key can be looked for again.
        if (!self->keyDistributionUnlockAssertion_) self->keyDistributionUnlockAssertion_ = self->newAssertion();
        self->update();
      });
  if (!registration.ok()) {
    ZRClientLog().error("KXMigrationAutoTrigger: notify_registery_dispatch keychain notification ***FAILED*** and returned %ld",
                        static_cast<long>(registration.status));
    return;
  }
  keychainNotifyToken_ = registration.token;
}

void KXKeymaster::unregisterForKeychainNotifications() {
  if (keychainNotifyToken_ != platform::notify::kInvalidToken) platform::notify::cancel(keychainNotifyToken_);
  keychainNotifyToken_ = platform::notify::kInvalidToken;
}

// Works in three stages: settle whether there is a key, report a failed creation, and otherwise
// mirror the clients' unlock assertion. While the first is undecided, availability is left as it
// was.
void KXKeymaster::update() {
  if (triedToCreateKey_) {
    keyDistributionUnlockAssertion_.reset();
  } else if (keyDistributionUnlockAssertion_ && keyDistributionUnlockAssertion_->availability() == kKXAvailable &&
             platform::keybag::isLocked()) {
    // Locked before the unlock assertions have heard of it: the keychain would answer
    // "no key" and a new one could not be stored, which would fail the keymaster for
    // good. The assertion's next change (the lock, then the unlock) looks again.
    ZRClientLog().log("KXKeyMaster: the phone is locked; key %@ is looked up once it is unlocked", name_);
  } else if (keyDistributionUnlockAssertion_ && keyDistributionUnlockAssertion_->availability() == kKXAvailable) {
    // Registering comes before the lookup, so a key that arrives from another phone just after it
    // still triggers a new look.
    registerForKeychainNotifications();
    // An existing key is always taken over, never replaced: newKeyWithName would remove it, and
    // data sealed with it on other phones could no longer be opened.
    if (KXKeychain::retrieveKeyWithName(name_)) {
      unregisterForKeychainNotifications();
      // No block means permission to create. The block is asked only after the lookup has found
      // nothing.
      triedToCreateKey_ = true;
    } else if (!okayToCreateKeyBlock_ || okayToCreateKeyBlock_()) {
      if (!KXKeychain::newKeyWithName(name_)) {
        ZRClientLog().error("KXKeyMaster: failed to create key %@", name_);
        // No method here clears this flag, so each later update() ends in
        // kKXWillNotBecomeAvailable.
        noKey_ = true;
      }
      triedToCreateKey_ = true;
      unregisterForKeychainNotifications();
    } else {
      // triedToCreateKey_ stays false and the registration stays in place, so the next keychain
      // change looks again and asks for permission once more.
      ZRClientLog().log("KXKeyMaster: Not allowed to create key %@", name_);
    }
    // Given back whatever the outcome, so the phone is not kept from locking while the keymaster
    // waits for a key.
    keyDistributionUnlockAssertion_.reset();
  }
  if (noKey_) {
    setAvailability(kKXWillNotBecomeAvailable,
                    Error::withDescription(kKXKeymasterErrorDomain, kKXKeymasterCannotCreateKey, "Can't create key"));
    clientUnlockAssertion_.reset();
    return;
  }
  // Either the lookup still waits for an unlocked phone or a key is neither found nor allowed yet.
  // Clients must not be told that the key is available in either case, even with their own
  // assertion ready.
  if (keyDistributionUnlockAssertion_ || !triedToCreateKey_) return;
  if (!clientUnlockAssertion_) {
    setAvailability(kKXBecomingAvailable, std::nullopt);
  } else if (clientUnlockAssertion_->availability() == kKXAvailable) {
    setAvailability(kKXAvailable, std::nullopt);
  } else if (clientUnlockAssertion_->availability() == kKXWillNotBecomeAvailable) {
    // Passes on the assertion's own error, so clients learn that unlocking was the obstacle and
    // not the key.
    setAvailability(kKXWillNotBecomeAvailable, clientUnlockAssertion_->error());
  } else {
    setAvailability(kKXBecomingAvailable, std::nullopt);
  }
}

}  // namespace quellind::migration
