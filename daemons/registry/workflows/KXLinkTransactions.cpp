#include "daemons/registry/workflows/KXLinkTransactions.h"

#include <vector>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind::workflows {

using platform::Error;
using platform::Uuid;

namespace {
using LocalPairingCall = void (KXRVXLocalPairing::*)(const Uuid&, KXQueuePtr, KXErrorCompletion);

struct NamedCall {
  const char* name;
  LocalPairingCall call;
};

void logCompletion(const char* name, const Uuid& device, const std::optional<Error>& error) {
  if (error) {
    ZRClientLog().log("%@ %@ failed with %@", name, device.string(), *error);
  } else {
    ZRClientLog().log("%@ %@ completed", name, device.string());
  }
}

// Makes one local-pairing call, logged before and after.
void callLogged(KXRVXLocalPairing& pairing, const NamedCall& call, const Uuid& device, const KXQueuePtr& queue,
                KXErrorCompletion done) {
  ZRClientLog().log("Calling %@ %@", call.name, device.string());
  (pairing.*call.call)(device, queue, [name = call.name, device, done = std::move(done)](const std::optional<Error>& error) {
    logCompletion(name, device, error);
    done(error);
  });
}

// Runs the calls one after the other, whatever each one answers, then `last`.
void callInTurn(std::shared_ptr<KXRVXLocalPairing> pairing, std::shared_ptr<const std::vector<NamedCall>> calls,
                std::size_t index, Uuid device, KXQueuePtr queue, std::function<void()> last) {
  if (!pairing || index >= calls->size()) {
    last();
    return;
  }
  auto& call = (*calls)[index];
  callLogged(*pairing, call, device, queue, [pairing, calls, index, device, queue, last](const std::optional<Error>&) {
    callInTurn(pairing, calls, index + 1, device, queue, last);
  });
}

const NamedCall kStop{"RVXLocalPairingStopForDevice", &KXRVXLocalPairing::stopForDevice};
const NamedCall kAdd{"RVXLocalPairingAddPairedDevice", &KXRVXLocalPairing::addPairedDevice};
const NamedCall kConnect{"RVXLocalPairingConnectPairedDevice", &KXRVXLocalPairing::connectPairedDevice};
const NamedCall kSetupCompleted{"RVXLocalPairingSetupCompletedForPairedDevice",
                                &KXRVXLocalPairing::setupCompletedForPairedDevice};
const NamedCall kForget{"RVXLocalPairingForgetPairedDevice", &KXRVXLocalPairing::forgetPairedDevice};
}  // namespace

// ---- pair with the messaging service ----

void KXSagaTransactionPairRVXDevice::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                      const KXServiceRegistryPtr& registry) {
  auto queue = entry->queue();
  if (!queue) return;
  transaction_ = true;
  rvxIsPaired_ = false;
  rvxSPISHaveAllBeenCalled_ = false;
  transactionHasCompleted_ = false;
  settingUp_ = false;
  routingSlipEntry_ = entry;
  serviceRegistry_ = registry;
  auto self = std::static_pointer_cast<KXSagaTransactionPairRVXDevice>(shared_from_this());
  std::weak_ptr<KXSagaTransactionPairRVXDevice> weak = self;

  rvxTimer_ = platform::dispatch::PersistentTimer::create(kKXRVXMigrationPairingTimeout, kKXRVXMigrationTimerIdentifier,
                                                          [weak] {
                                                            if (auto strong = weak.lock()) strong->timedOut();
                                                          });
  rvxTimer_->setMinimumEarlyFireProportion(1.0);
  rvxTimer_->schedule(queue);

  notifier_ = KXServiceOf<KXRVXAccountPlusDeviceNotifier>(registry, kKXServiceRVXAccountPlusDeviceNotifier);
  disconnector_ = KXServiceOf<KXServiceDisconnection>(registry, kKXServiceSetServiceDisconnection);
  localPairing_ = KXServiceOf<KXRVXLocalPairing>(registry, kKXServiceRVXLocalPairing);
  auto device = entry->uuidOperand(kKXOperandSindralID);
  if (!device || !localPairing_) {
    queue->async([self] {
      self->failForward(Error::withDescription(kKXPairRVXDeviceErrorDomain, 0, "Messaging local pairing unavailable"));
    });
    return;
  }
  rvxDeviceIdentifier_ = *device;
  if (disconnector_) disconnector_->setServiceDisconnectionWithBool(true);

  callLogged(*localPairing_, kStop, *device, queue, [self, queue](const std::optional<Error>&) {
    if (!self->forwardRunIsLive()) return;
    if (self->notifier_) self->notifier_->clearPairingFlags();
    callLogged(*self->localPairing_, kAdd, self->rvxDeviceIdentifier_, queue,
               [self, queue](const std::optional<Error>& addError) {
                 if (!self->forwardRunIsLive()) return;
                 if (addError) {
                   self->failForward(
                       Error::withDescription(kKXPairRVXDeviceErrorDomain, 0, addError->localizedDescription()));
                   return;
                 }
                 callLogged(*self->localPairing_, kConnect, self->rvxDeviceIdentifier_, queue,
                            [self, queue](const std::optional<Error>& connectError) {
                              if (!self->forwardRunIsLive()) return;
                              if (connectError) {
                                self->failForward(Error::withDescription(kKXPairRVXDeviceErrorDomain, 1,
                                                                         connectError->localizedDescription()));
                                return;
                              }
                              if (self->disconnector_) self->disconnector_->setServiceDisconnectionWithBool(false);
                              self->rvxSPISHaveAllBeenCalled_ = true;
                              std::weak_ptr<KXSagaTransactionPairRVXDevice> weakSelf = self;
                              auto block = std::make_shared<std::function<void(const Uuid&)>>();
                              *block = [weakSelf, queue](const Uuid& uuid) {
                                auto strong = weakSelf.lock();
                                if (!strong || uuid != strong->rvxDeviceIdentifier_) return;
                                queue->async([strong] {
                                  strong->removeBlock();
                                  strong->rvxIsPaired_ = true;
                                  strong->update();
                                });
                              };
                              self->block_ = block;
                              if (self->notifier_) self->notifier_->notifyWhenRVXSuppliesAccountPlusDevice(block);
                              queue->async([self] { self->update(); });
                            });
               });
  });
}

void KXSagaTransactionPairRVXDevice::timedOut() {
  ZRClientLog().log("rvxTimerTimedOut");
  rvxTimer_.reset();
  update();
}

void KXSagaTransactionPairRVXDevice::update() {
  if (!forwardRunIsLive() || settingUp_) return;
  if (rvxIsPaired_ && rvxSPISHaveAllBeenCalled_) {
    auto self = std::static_pointer_cast<KXSagaTransactionPairRVXDevice>(shared_from_this());
    auto queue = routingSlipEntry_->queue();
    settingUp_ = true;
    callLogged(*localPairing_, kSetupCompleted, rvxDeviceIdentifier_, queue, [self](const std::optional<Error>& error) {
      if (!self->forwardRunIsLive()) return;
      // Without setup completed the messaging service never treats the device as set up;
      // reporting the pairing as done would leave a half-paired device behind.
      if (error) {
        self->failForward(Error::withDescription(kKXPairRVXDeviceErrorDomain, 3, error->localizedDescription()));
        return;
      }
      self->transactionHasCompleted_ = true;
      self->invalidateTimer();
      self->complete();
    });
    return;
  }
  if (rvxTimer_) return;
  ZRClientLog().error("RVX migration pairing to %@ timed out, rolling back", rvxDeviceIdentifier_.string());
  failForward(Error::withDescription(kKXPairRVXDeviceErrorDomain, 2, "RVX migration pairing timed out"));
}

void KXSagaTransactionPairRVXDevice::failForward(const Error& error) {
  transactionHasCompleted_ = true;
  removeBlock();
  KXRecordError(routingSlipEntry_, error, true);
  auto self = std::static_pointer_cast<KXSagaTransactionPairRVXDevice>(shared_from_this());
  auto entry = routingSlipEntry_;
  auto registry = serviceRegistry_;
  entry->queue()->async([self, entry, registry] { self->beginRollback(entry, registry); });
}

void KXSagaTransactionPairRVXDevice::removeBlock() {
  if (block_ && notifier_) notifier_->removeNotifyWhenRVXSuppliesAccountPlusDevice(block_);
  block_.reset();
}

void KXSagaTransactionPairRVXDevice::invalidateTimer() {
  if (rvxTimer_) rvxTimer_->invalidate();
  rvxTimer_.reset();
}

void KXSagaTransactionPairRVXDevice::beginRollback(const KXRoutingSlipEntryPtr& entry,
                                                   const KXServiceRegistryPtr& registry) {
  auto queue = entry->queue();
  if (!queue) return;
  transaction_ = false;
  invalidateTimer();
  removeBlock();
  auto pairing = localPairing_ ? localPairing_ : KXServiceOf<KXRVXLocalPairing>(registry, kKXServiceRVXLocalPairing);
  // A rollback after a restart holds no disconnector of its own, yet the services may
  // still be disconnected from the interrupted run: it takes the daemon's.
  auto disconnector =
      disconnector_ ? disconnector_ : KXServiceOf<KXServiceDisconnection>(registry, kKXServiceSetServiceDisconnection);
  auto self = std::static_pointer_cast<KXSagaTransactionPairRVXDevice>(shared_from_this());
  auto last = [self, queue, disconnector] {
    queue->async([self, disconnector] {
      if (disconnector) disconnector->setServiceDisconnectionWithBool(false);
      self->complete();
    });
  };
  auto device = entry->uuidOperand(kKXOperandSindralID);
  if (!device) {
    last();
    return;
  }
  static const auto calls = std::make_shared<const std::vector<NamedCall>>(std::vector<NamedCall>{
      {"RVXLocalPairingUnpairStartForDevice", &KXRVXLocalPairing::unpairStartForDevice},
      {"RVXLocalPairingDeletePairedDevice", &KXRVXLocalPairing::deletePairedDevice},
      kStop,
      {"RVXLocalPairingUnpairForDevice", &KXRVXLocalPairing::unpairForDevice},
  });
  callInTurn(pairing, calls, 0, *device, queue, last);
}

// ---- forget ----

void KXSagaTransactionDeleteRVXDevice::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                        const KXServiceRegistryPtr& registry) {
  auto queue = entry->queue();
  if (!queue) return;
  queue->assertCurrent();
  auto self = shared_from_this();
  auto finish = [self, entry, queue](const std::optional<Error>& error) {
    queue->async([self, entry, error] {
      // A device the service still knows would come back paired; the step must say so.
      if (error) {
        KXRecordError(entry, Error::withDescription(kKXDeleteRVXDeviceErrorDomain, 1, error->localizedDescription()),
                      true);
      }
      std::static_pointer_cast<KXSagaTransactionDeleteRVXDevice>(self)->complete();
    });
  };
  auto pairing = KXServiceOf<KXRVXLocalPairing>(registry, kKXServiceRVXLocalPairing);
  auto device = entry->uuidOperand(kKXOperandSindralID);
  if (!pairing || !device) {
    finish(Error::withDescription(kKXDeleteRVXDeviceErrorDomain, 1, "Messaging local pairing unavailable"));
    return;
  }
  callLogged(*pairing, kForget, *device, queue, finish);
}

// ---- Bluetooth bond ----

void KXSagaTransactionUnpairBluetoothDevice::beginTransaction(const KXRoutingSlipEntryPtr& entry,
                                                              const KXServiceRegistryPtr& registry) {
  auto queue = entry->queue();
  if (!queue) return;
  auto self = shared_from_this();
  auto finish = [self, entry, queue](std::optional<Error> error) {
    queue->async([self, entry, error] {
      if (error) KXRecordError(entry, *error, true);
      std::static_pointer_cast<KXSagaTransactionUnpairBluetoothDevice>(self)->complete();
    });
  };
  auto device = entry->uuidOperand(kKXOperandSindralID);
  if (!device) {
    finish(std::nullopt);
    return;
  }
  auto unpairer = KXServiceOf<KXBluetoothUnpairer>(registry, kKXServiceBluetoothUnpairer);
  if (!unpairer) {
    finish(Error::withDescription(kKXUnpairBluetoothDeviceErrorDomain, 1, "Bluetooth unpair failed"));
    return;
  }
  unpairer->unpairDevices({*device}, [finish, device](const std::set<Uuid>& unpaired) {
    // The unpairer gives up after its own time limit; a bond it did not see go is still
    // there, and the step says so.
    if (unpaired.count(*device)) {
      finish(std::nullopt);
    } else {
      finish(Error::withDescription(kKXUnpairBluetoothDeviceErrorDomain, 1, "Bluetooth unpair failed"));
    }
  });
}

}  // namespace quellind::workflows
