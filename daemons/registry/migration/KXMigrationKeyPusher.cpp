#include "daemons/registry/migration/KXMigrationKeyPusher.h"

#include "daemons/registry/bluetooth/KXMassUnpairer.h"
#include "daemons/registry/bluetooth/KXPeripheralObserver.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/links/ZRRemoteObjectClassA.h"
#include "daemons/registry/migration/KXKeychain.h"
#include "platform/keychain/Circle.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::migration {

using platform::Data;
using platform::Uuid;
namespace reg = platform::registry;

namespace {
void tagWithPeripheralProcessor(const std::vector<Uuid>& identifiers, std::function<void()> done) {
  KXPeripheralProcessor::initWithDeviceIDs(
      identifiers,
      [](const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) {
        ZRClientLog().log("Tagging peripheral (%@) as Orvek Watch", peripheral->identifier());
        peripheral->tag(kKXWristDeviceTag);
      },
      std::move(done));
}
}  // namespace

// ---- the class-A channel ----

bool ZRClassAKeyChannel::defaultPairedDeviceIsConnected() const {
  auto device = link_ ? link_->defaultPairedDevice() : nullptr;
  return device && device->isConnected();
}

void ZRClassAKeyChannel::sendSetKey(const Uuid& bluetoothID, const Data& key, std::int32_t revision,
                                    std::function<void(bool)> done) {
  link_->sendMigrationSetKeyRequestToBTUUID(
      bluetoothID, key, revision,
      [done](const std::optional<platform::Error>& error, std::int32_t code) { done(!error && code == 0); });
}

// ---- the pusher ----

KXMigrationKeyPusher::KXMigrationKeyPusher(Private, std::shared_ptr<reg::ZRMutableDeviceCollection> collection,
                                           std::shared_ptr<KXKeymaster> keymaster,
                                           std::shared_ptr<ZRKeychainSyncStatusManager> manager,
                                           std::shared_ptr<platform::dispatch::Queue> queue, Hooks hooks)
    : collection_(std::move(collection)),
      keymaster_(std::move(keymaster)),
      keychainSyncStatusManager_(std::move(manager)),
      queue_(std::move(queue)),
      hooks_(std::move(hooks)) {
  if (!hooks_.tagger) hooks_.tagger = tagWithPeripheralProcessor;
  if (!hooks_.backup) hooks_.backup = [] { return platform::keychain::runSecureBackup(); };
}

std::shared_ptr<KXMigrationKeyPusher> KXMigrationKeyPusher::initWithDeviceCollection(
    std::shared_ptr<reg::ZRMutableDeviceCollection> collection, std::shared_ptr<KXKeymaster> keymaster,
    std::shared_ptr<ZRKeychainSyncStatusManager> keychainSyncStatusManager, std::shared_ptr<platform::dispatch::Queue> queue,
    Hooks hooks) {
  ZRClientLog().log("KXMigrationKeyPusher: Init");
  auto pusher = std::make_shared<KXMigrationKeyPusher>(Private{}, collection, std::move(keymaster),
                                                       keychainSyncStatusManager, queue, std::move(hooks));
  if (keychainSyncStatusManager) keychainSyncStatusManager->addObserver(pusher);
  std::weak_ptr<KXMigrationKeyPusher> weak = pusher;
  collection->addObserverQueue(queue, [weak](const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
    auto self = weak.lock();
    if (self && diff) self->collectionDidChange(*diff);
  });
  queue->async([weak] {
    if (auto self = weak.lock()) self->update();
  });
  return pusher;
}

KXMigrationKeyPusher::~KXMigrationKeyPusher() { unregisterForNotifications(); }

void KXMigrationKeyPusher::setKeyChannel(std::shared_ptr<KXMigrationKeyChannel> channel) {
  keyChannel_ = std::move(channel);
  update();
}

void KXMigrationKeyPusher::collectionDidChange(const reg::ZRDeviceCollectionDiff& diff) {
  auto active = collection_->activeDeviceID();
  if (active) {
    if (auto change = diff[*active]) {
      bool pairedNow = false;
      bool capabilitiesChanged = false;
      bool revisionChanged = false;
      if (const auto& deviceDiff = change->diff()) {
        if (auto paired = (*deviceDiff)[reg::ZRDevicePropertyIsPaired]) {
          auto value = paired->newValue();
          pairedNow = value && value->asBool().value_or(false);
        }
        capabilitiesChanged = (*deviceDiff)[reg::ZRDevicePropertyCapabilities] != nullptr;
        revisionChanged = (*deviceDiff)[reg::ZRDevicePropertyMigrationKeyRevision] != nullptr;
      }
      if (pairedNow || capabilitiesChanged) {
        ZRClientLog().log(
            "KXMigrationKeyPusher: Looks like the device registry has updated the pairing state- going to check if we need to push the key");
        flagsUpdatedForcePush_ = true;
        update();
      } else if (active != lastActiveDeviceID_) {
        // A switch to a device paired earlier changes that device's record too; without
        // this the pusher would stay dormant, deaf even to unlocks, and never send it the key.
        ZRClientLog().log(
            "KXMigrationKeyPusher: Looks like the device registry has updated the active state- going to check if we need to push the key");
        flagsUpdatedForcePush_ = true;
        update();
      } else if (revisionChanged) {
        // Once the device holds the key the pusher lets go of everything at once, rather
        // than keep the daemon alive until the next unlock.
        update();
      }
      lastActiveDeviceID_ = active;
      return;
    }
    if (active != lastActiveDeviceID_) {
      lastActiveDeviceID_ = active;
      ZRClientLog().log(
          "KXMigrationKeyPusher: Looks like the device registry has updated the active state- going to check if we need to push the key");
      flagsUpdatedForcePush_ = true;
      update();
      return;
    }
  }
  bool capabilities = false;
  reg::ZRMutableDeviceCollection::parseDiff(diff, reg::ZRDevicePropertyCapabilities,
                                            [&](const Uuid&, const std::optional<platform::Value>&) { capabilities = true; });
  if (capabilities) {
    ZRClientLog().log(
        "KXMigrationKeyPusher: Looks like the device registry has updated the capabilities- going to check if we need to push the key");
    flagsUpdatedForcePush_ = true;
    update();
  }
}

bool KXMigrationKeyPusher::isUIUnlocked() const { return lockStates_.isUIUnlocked(); }

void KXMigrationKeyPusher::registerForNotifications() {
  std::weak_ptr<KXMigrationKeyPusher> weak = weak_from_this();
  lockStates_.registerAll(queue_, [weak] {
    ZRClientLog().log("KXMigrationKeyPusher: lock state notification received");
    if (auto self = weak.lock()) self->update();
  });
}

void KXMigrationKeyPusher::unregisterForNotifications() { lockStates_.unregisterAll(); }

void KXMigrationKeyPusher::update() {
  updates_.run([this] { updateOnce(); });
}

void KXMigrationKeyPusher::updateOnce() {
  const auto [uiUnlocked, becameUIUnlocked, lockState, becameUnlocked] = lockStates_.readEdges();

  auto device = collection_->activeDevice();
  const bool paired = device && device->isPaired();
  const bool supports = device && device->supportsCapability(*Uuid::parse(kKXMigrationKeyCapability));
  const std::int64_t revision =
      device ? (*device)[reg::ZRDevicePropertyMigrationKeyRevision].valueOrNull().asInt64().value_or(0) : 0;
  const bool syncOn = keychainSyncStatusManager_ && keychainSyncStatusManager_->enabled();
  if (revision == kKXPushedMigrationKeyRevision || !paired || !supports || !syncOn) {
    flagsUpdatedForcePush_ = false;
    transaction_.reset();
    key_.reset();
    sendingTheKey_ = false;
    unregisterForNotifications();
    return;
  }
  registerForNotifications();
  if (!transaction_) transaction_ = ZROSTransaction::transactionWithName("migrationKeyPusher");

  const char* reason = nullptr;
  if (flagsUpdatedForcePush_) {
    flagsUpdatedForcePush_ = false;
    reason = "KXMigrationKeyPusher: Pushing migration key because something changed in the registry";
  } else if (lockState == kKXLockStateNoPasscode && becameUIUnlocked) {
    reason = "KXMigrationKeyPusher: Pushing migration key because there is no passcode and we've become UI Unlocked";
  } else if (lockState != kKXLockStateNoPasscode && becameUnlocked) {
    reason = "KXMigrationKeyPusher: Pushing migration key because the phone has become unlocked";
  }
  if (reason) {
    ZRClientLog().log("%{public}@", reason);
    ZRClientLog().log("KXMigrationKeyPusher: Trying to grab the key");
    if (!key_ && keymaster_) key_ = keymaster_->newResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>(shared_from_this()));
  }
  const auto availability = key_ ? key_->availability() : kKXBecomingAvailable;
  if (availability == kKXAvailable) {
    auto bluetoothID = (*device)[reg::ZRDevicePropertyBluetoothIdentifier].valueOrNull().asUuid();
    if (!bluetoothID) {
      key_.reset();
    } else if (!sendingTheKey_) {
      sendingTheKey_ = true;
      ZRClientLog().log("KXMigrationKeyPusher: Sending the key");
      std::weak_ptr<KXMigrationKeyPusher> weak = shared_from_this();
      sendMessageToWatch(*bluetoothID, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->key_.reset();
        self->sendingTheKey_ = false;
      });
    }
  } else if (availability == kKXWillNotBecomeAvailable) {
    key_.reset();
  } else {
    ZRClientLog().log("KXMigrationKeyPusher: Haven't gotten the unlock assertion yet");
  }
}

void KXMigrationKeyPusher::sendMessageToWatch(const Uuid& bluetoothID, std::function<void()> completion) {
  auto resource = std::dynamic_pointer_cast<KXKeyResource>(key_);
  auto keyBytes = resource ? resource->key().key() : std::nullopt;
  const bool connected = keyChannel_ && keyChannel_->defaultPairedDeviceIsConnected();
  if (!keyBytes || !connected) {
    ZRClientLog().log("KXMigrationKeyPusher: Can't send the key- hasKey=%s hasChannel=%s channelConnected=%s",
                      keyBytes ? "YES" : "NO", keyChannel_ && keyChannel_->hasLink() ? "YES" : "NO",
                      connected ? "YES" : "NO");
    completion();
    return;
  }
  ZRClientLog().log("KXMigrationKeyPusher: sendKeyWithRemoteObject sending key data digest %@", KXKeychain::keyDigest(*keyBytes));
  std::weak_ptr<KXMigrationKeyPusher> weak = shared_from_this();
  auto queue = queue_;
  // Answered or not, the device is tagged and the backup forced; the recorded revision
  // decides whether another push follows.
  keyChannel_->sendSetKey(bluetoothID, *keyBytes, kKXPushedMigrationKeyRevision,
                          [weak, queue, bluetoothID, completion = std::move(completion)](bool accepted) {
                            queue->async([weak, bluetoothID, completion, accepted] {
                              auto self = weak.lock();
                              if (!self) return;
                              if (accepted) self->recordPushedRevision(bluetoothID);
                              self->tagInBluetoothWatches({bluetoothID}, completion);
                            });
                          });
}

// Nothing else records that the device holds the key (its properties may not set the
// revision): without this every unlock would send the key again, for ever, and the device
// would never count as one that can follow the user to a new phone.
void KXMigrationKeyPusher::recordPushedRevision(const Uuid& bluetoothID) {
  for (const Uuid& pairingID : *collection_) {
    auto device = (*collection_)[pairingID];
    if (!device || !device->isPaired() ||
        (*device)[reg::ZRDevicePropertyBluetoothIdentifier].valueOrNull().asUuid() != bluetoothID) {
      continue;
    }
    ZRClientLog().log("KXMigrationKeyPusher: The device accepted the key; recording revision %d", kKXPushedMigrationKeyRevision);
    collection_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{pairingID, reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyMigrationKeyRevision,
                                                  reg::ZRDevicePropertyDiffType::set(platform::Value(
                                                      static_cast<std::int64_t>(kKXPushedMigrationKeyRevision)))}})}}));
    return;
  }
}

void KXMigrationKeyPusher::tagInBluetoothWatches(const std::vector<Uuid>& identifiers, std::function<void()> completion) {
  if (identifiers.empty()) {
    completion();
    return;
  }
  if (!transactionForBackup_) transactionForBackup_ = ZROSTransaction::transactionWithName("secureBackupTransaction");
  std::weak_ptr<KXMigrationKeyPusher> weak = shared_from_this();
  auto queue = queue_;
  hooks_.tagger(identifiers, [weak, queue, completion = std::move(completion)] {
    queue->async([weak, queue, completion] {
      queue->after(kKXSecureBackupDelay, [weak] {
        if (auto self = weak.lock()) self->forceSecureBackup();
      });
      completion();
    });
  });
}

void KXMigrationKeyPusher::forceSecureBackup() {
  if (backupRunning_) {
    ZRClientLog().error("Secure backup already running!");
    return;
  }
  ZRClientLog().log("Forcing secure backup");
  backupRunning_ = true;
  std::weak_ptr<KXMigrationKeyPusher> weak = shared_from_this();
  auto queue = queue_;
  platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async([weak, queue, backup = hooks_.backup] {
    auto status = backup();
    if (status.ok()) {
      ZRClientLog().log("Secure backup successfully forced");
    } else {
      ZRClientLog().error("Error %@ forcing secure backup", status.error());
    }
    queue->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->backupRunning_ = false;
      self->transactionForBackup_.reset();
    });
  });
}

}  // namespace quellind::migration
