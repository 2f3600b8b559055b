#include "daemons/registry/recovery/ZRRecoveryStepTasks.h"

#include <atomic>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/protocol/ZRPBDeviceWillUnpair.h"
#include "daemons/registry/recovery/ZRRecoveryStepKinds.h"

namespace quellind {

using platform::Error;
using platform::Uuid;
namespace dispatch = platform::dispatch;
namespace steps = ZRRecoverySteps;
namespace kinds = ZRRecoveryStepKinds;
using registry::protocol::ZRPBDeviceWillUnpairRequest;
using registry::protocol::ZRPBDeviceWillUnpairResponse;

namespace {

void logError(const char* what, const std::optional<Error>& error) {
  if (error) ZRDaemonLog().error("ZRRecovery: %{public}@ failed: %{public}@", std::string(what), *error);
}

ZRStepStart missing(const char* what) {
  ZRDaemonLog().error("ZRRecovery: %{public}@ is not available here", std::string(what));
  return ZRStepStart{0, ZRRecoveryError(kZRRecoveryErrorDependencyFailed, std::string(what) + " is not available")};
}

}  // namespace

ZRStepStart ZRLoggedStepTask::start(std::shared_ptr<ZRRecoveryStepReporter>) {
  if (line_) ZRDaemonLog().log("%@", *line_);
  return ZRStepStart{0, std::nullopt};
}

ZRStepStart ZRBackupStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  std::shared_ptr<ZRRecoveryBackup> backup;
  {
    std::lock_guard lock(mutex_);
    backup = backup_;
  }
  if (!backup) {
    ZRDaemonLog().log("ZRRecovery: %{public}@ Soft link failure", std::string(steps::kBackup));
    return ZRStepStart{0, std::nullopt};
  }
  backup->createBackupForPairingID(pairingID_, [reporter](const std::optional<Error>& error) {
    if (error) ZRDaemonLog().error("ZRRecovery: %{public}@ Backup error: (%{public}@)", std::string(steps::kBackup), *error);
    reporter->stepFinished(std::nullopt);
  });
  return ZRStepStart{10, std::nullopt};
}

void ZRBackupStepTask::invalidate() {
  std::lock_guard lock(mutex_);
  backup_.reset();
}

ZRStepStart ZRHealthSyncStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  if (!health_) {
    ZRDaemonLog().log("ZRRecovery: no health-data store to sync with the wrist device");
    return ZRStepStart{0, std::nullopt};
  }
  health_->forceSyncWithPairedDevice([reporter](const std::optional<Error>& error) {
    logError("Health-data sync", error);
    reporter->stepFinished(std::nullopt);
  });
  return ZRStepStart{20, std::nullopt};
}

ZRStepStart ZRPaymentCardsStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  if (!agent_) {
    ZRDaemonLog().log("ZRRecovery: the payment-pass agent connection could not be linked");
    return ZRStepStart{0, std::nullopt};
  }
  const auto answer = agent_->handlePendingUnpairing(pairingID_, [reporter] {
    ZRDaemonLog().log("ZRRecovery: Nimbra card deletion complete");
    reporter->stepFinished(std::nullopt);
  });
  if (answer == ZRPaymentAgentAnswer::NothingToDo) {
    ZRDaemonLog().log("ZRRecovery: no payment cards kept for the pairing; the payment-pass agent is not asked");
    return ZRStepStart{0, std::nullopt};
  }
  if (answer == ZRPaymentAgentAnswer::Unreachable) {
    ZRDaemonLog().log("ZRRecovery: the payment-pass agent connection could not be created");
    return ZRStepStart{0, std::nullopt};
  }
  return ZRStepStart{20, std::nullopt};
}

ZRStepStart ZRDisableDaemonsStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  if (!root_) return missing("The root helper");
  root_->enableVeskDaemons(false, [reporter](const std::optional<Error>& error) {
    logError("Disabling the companion daemons", error);
    reporter->stepFinished(error);
  });
  return ZRStepStart{10, std::nullopt};
}

ZRStepStart ZRDeletePairingStoreStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  if (!root_) return missing("The root helper");
  root_->deletePairedStore(pairingID_, [reporter](const std::optional<Error>& error) {
    if (error) ZRDaemonLog().error("ZRRecovery: VeskRegistry root daemon call to delete pairing store failed: %@", *error);
    reporter->stepFinished(error);
  });
  return ZRStepStart{60, std::nullopt};
}

ZRStepStart ZRUnpairBluetoothStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  if (!bonds_) return missing("Bluetooth");
  bonds_->removeBond(bluetoothID_, [reporter](const std::optional<Error>& error) {
    logError("Removing the Bluetooth bond", error);
    reporter->stepFinished(error);
  });
  return ZRStepStart{60, std::nullopt};
}

void ZRUnpairBluetoothStepTask::invalidate() {
  if (bonds_) bonds_->cancel(bluetoothID_);
}

ZRStepStart ZRRVXUnpairStartStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  if (!pairing_) return missing("The messaging service");
  ZRDaemonLog().log("ZRRecovery: Calling RVXLocalPairingUnpairStartForDevice...");
  pairing_->unpairStart(bluetoothID_, [reporter](const std::optional<Error>& error) {
    ZRDaemonLog().log("ZRRecovery: Error %{public}@", error ? error->description() : std::string("(null)"));
    // Only a notice to the service: the unpair itself is the later steps' work.
    reporter->stepFinished(std::nullopt);
  });
  return ZRStepStart{20, std::nullopt};
}

ZRStepStart ZRRVXUnpairStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  if (!pairing_) return missing("The messaging service");
  queue_ = dispatch::Queue::serial("com.orvek.veskregistry.recoverymanager.ZRRecoveryStepRVXUnpair.unpair");
  if (!deleteFirst_) {
    stopAndUnpair(reporter);
    return ZRStepStart{100, std::nullopt};
  }
  ZRDaemonLog().log("ZRRecovery: %{public}@: Calling RVXLocalPairingDeletePairedDevice(%{public}@)...",
                    std::string(steps::kRVXUnpair), bluetoothID_.string());
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto self = shared_from_this();
  auto next = [self, reporter, once] {
    if (!once->exchange(true)) self->stopAndUnpair(reporter);
  };
  pairing_->deletePairedDevice(bluetoothID_, [queue = queue_, next](const std::optional<Error>& error) {
    if (error) ZRDaemonLog().error("Error %{public}@", *error);
    queue->async(next);
  });
  // A delete that never answers does not keep the link from being stopped and unpaired.
  queue_->after(kDeleteWaitSeconds, next);
  return ZRStepStart{120, std::nullopt};
}

void ZRRVXUnpairStepTask::stopAndUnpair(const std::shared_ptr<ZRRecoveryStepReporter>& reporter) {
  const char* className = deleteFirst_ ? steps::kRVXUnpair : steps::kRVXFinalizeQS;
  ZRDaemonLog().log("ZRRecovery: %{public}@: Calling RVXLocalPairingStopForDevice(%{public}@)...", std::string(className),
                    bluetoothID_.string());
  auto pairing = pairing_;
  Uuid id = bluetoothID_;
  pairing->stop(id, [pairing, id, reporter, className](const std::optional<Error>& error) {
    if (error) ZRDaemonLog().error("Error %{public}@", *error);
    ZRDaemonLog().log("ZRRecovery: %{public}@: Calling RVXLocalPairingUnpairForDevice(%{public}@)...",
                      std::string(className), id.string());
    pairing->unpair(id, [reporter](const std::optional<Error>& error) {
      if (error) ZRDaemonLog().error("Error %{public}@", *error);
      reporter->stepFinished(error);
    });
  });
}

// ---- The remote unpair ------------------------------------------------------------------------

ZRPBDeviceWillUnpairRequest ZRRemoteUnpairStepTask::requestRecord(const ZRRecoveryStep& step) {
  const auto& options = step.options();
  ZRPBDeviceWillUnpairRequest request;
  if (const std::string* name = step.arguments()[steps::kAdvertisedNameKey].asString()) request.setAdvertisedName(*name);
  request.setShouldObliterate(options[steps::kShouldObliterateOption].boolValue());
  std::int64_t code = options[kinds::kPairingErrorCodeOption].asInt64().value_or(-1);
  if (code != -1) request.setPairingFailureCode(static_cast<std::int32_t>(code));
  if (const std::string* reason = options[kinds::kAbortReasonOption].asString()) request.setAbortReason(*reason);
  request.setShouldBrick(options[steps::kShouldBrickOption].boolValue());
  request.setShouldPreserveESim(options[steps::kShouldPreserveESimOption].boolValue());
  return request;
}

ZRStepStart ZRRemoteUnpairStepTask::start(std::shared_ptr<ZRRecoveryStepReporter> reporter) {
  if (!services_.makeWillUnpairLink) return missing("The messaging service");
  queue_ = dispatch::Queue::serial("com.orvek.veskregistry.recoverymanager.remoteunpair.ids");
  queue_->async([self = shared_from_this(), reporter] {
    self->reporter_ = reporter;
    const auto& request = self->step_->options()[steps::kRemoteUnpairRequestIDOption];
    if (auto id = request.asUuid()) {
      self->requestID_ = id->string();
    } else if (const std::string* text = request.asString()) {
      self->requestID_ = *text;
    }
    self->link_ = self->services_.makeWillUnpairLink();
    std::weak_ptr<ZRRemoteUnpairStepTask> weak = self;
    ZRWillUnpairLink::Events events;
    events.accountsOrDevicesChanged = [weak] {
      if (auto task = weak.lock()) task->setUp();
    };
    events.connectedDevicesChanged = [weak](bool connected) {
      if (auto task = weak.lock()) task->linkChanged(connected);
    };
    events.sendReport = [weak](const std::string& identifier, const std::optional<Error>& error) {
      if (auto task = weak.lock()) task->deliveryReport(identifier, error);
    };
    events.willUnpairResponse = [weak](const std::string& inReplyTo) {
      auto task = weak.lock();
      if (!task || inReplyTo != task->sentMessageID_) return;
      ZRDaemonLog().log("ZRRecovery: Unpair message response received");
      task->finish(std::nullopt);
    };
    self->link_->open(std::move(events), self->queue_);
    self->setUp();
  });
  return ZRStepStart{kTimeoutSeconds, std::nullopt};
}

void ZRRemoteUnpairStepTask::setUp() {
  if (alreadySentMessage_ || finished_) return;
  auto device = link_->defaultPairedDevice();
  if (!device) {
    ZRDaemonLog().log("ZRRecovery: No RVX default paired device found.");
    failedToGetUnpairAcknowledgement();
    return;
  }
  if (!link_->hasAccount()) {
    ZRDaemonLog().log("ZRRecovery: No RVX account found.");
    failedToGetUnpairAcknowledgement();
    return;
  }
  finishedInit_ = true;
  auto wanted = step_->arguments()[steps::kPairedBluetoothDeviceIDKey].asUuid();
  if (!*device || *device != wanted) {
    ZRDaemonLog().error(
        "ZRRecovery: Current RVXDevice.nsuuid %{public}@ does not match unpairing device ID %{public}@, not sending "
        "unpair message",
        *device ? (*device)->string() : std::string("(null)"), wanted ? wanted->string() : std::string("(null)"));
    failedToGetUnpairAcknowledgement();
    finish(ZRRecoveryError(kZRRecoveryErrorWrongDevice, "The messaging service's paired device is another one"));
    return;
  }
  alreadySentMessage_ = true;
  send(**device);
}

void ZRRemoteUnpairStepTask::send(const Uuid& bluetoothID) {
  auto self = shared_from_this();
  auto pairing = services_.localPairing;
  if (requestID_) {
    ZRDaemonLog().log("Sending message response from setupRVXAndSendMessageWithAccounts");
    sent(link_->answerWillUnpair(*requestID_));
    return;
  }
  ZRDaemonLog().log("Sending message from setupRVXAndSendMessageWithAccounts with pairingErrorCode: %lld\tand pairing "
                    "abort reason: %{public}@",
                    step_->options()[kinds::kPairingErrorCodeOption].asInt64().value_or(-1),
                    step_->options()[kinds::kAbortReasonOption].asString()
                        ? *step_->options()[kinds::kAbortReasonOption].asString()
                        : std::string("(null)"));
  auto record = requestRecord(*step_);
  auto sendNow = [self, record] {
    if (self->finished_ || !self->link_) return;
    self->sent(self->link_->sendWillUnpair(record));
  };
  if (!pairing) {
    sendNow();
    return;
  }
  pairing->allowOnlyCheckTraffic(bluetoothID, [](const std::optional<Error>& error) {
    if (error) ZRDaemonLog().error("ZRRecovery: RVXLocalPairingSetAllowedTrafficClassifiersForDevice failed %{public}@", *error);
  });
  pairing->unpairStart(bluetoothID, [queue = queue_, sendNow](const std::optional<Error>& error) {
    if (error) ZRDaemonLog().error("ZRRecovery: RVXLocalPairingUnpairStartForDevice failed %{public}@", *error);
    queue->async(sendNow);
  });
}

void ZRRemoteUnpairStepTask::sent(const platform::Result<std::string>& identifier) {
  const bool response = requestID_.has_value();
  if (!identifier.ok()) {
    ZRDaemonLog().error(response ? "ZRRecovery: Unpair message response send RVX error: %{public}@"
                                 : "ZRRecovery: Unpair message send RVX error: %{public}@",
                        identifier.error());
    if (!response) failedToGetUnpairAcknowledgement();
    finish(identifier.error());
    return;
  }
  sentMessageID_ = *identifier;
  ZRDaemonLog().log(response ? "ZRRecovery: Unpair message response sent: %@" : "ZRRecovery: Unpair message sent: %@",
                    *identifier);
}

void ZRRemoteUnpairStepTask::deliveryReport(const std::string& identifier, const std::optional<Error>& error) {
  if (!sentMessageID_ || identifier != *sentMessageID_) return;
  if (error) {
    ZRDaemonLog().error("ZRRecovery: Unpair message send RVX error: %{public}@", *error);
    finish(error);
    return;
  }
  delivered_ = true;
  if (!requestID_) return;  // the wrist device's own answer ends the step
  ZRDaemonLog().log("ZRRecovery: Unpair message send acknowledgement received for unpair request response");
  std::weak_ptr<ZRRemoteUnpairStepTask> weak = shared_from_this();
  queue_->after(kResponseDeliveredGraceSeconds, [weak] {
    if (auto task = weak.lock()) task->finish(std::nullopt);
  });
}

void ZRRemoteUnpairStepTask::linkChanged(bool connected) {
  if (connected || !finishedInit_) return;
  // Gone after it took the message: it is resetting. Gone before: nobody told it.
  if (delivered_) {
    finish(std::nullopt);
  } else {
    finish(ZRRecoveryError(kZRRecoveryErrorNotAcknowledged, "The wrist device left the link before it took the unpair"));
  }
}

void ZRRemoteUnpairStepTask::finish(const std::optional<Error>& error) {
  if (finished_) return;
  finished_ = true;
  if (reporter_) reporter_->stepFinished(error);
}

bool ZRRemoteUnpairStepTask::quiet() const {
  const auto& options = step_->options();
  return options[kinds::kWasNotPairedOption].boolValue() || options[kinds::kSilentUnpairOption].boolValue();
}

void ZRRemoteUnpairStepTask::failedToGetUnpairAcknowledgement() {
  if (quiet() || !services_.alertPairedWatchDidNotReset) return;
  services_.alertPairedWatchDidNotReset();
}

void ZRRemoteUnpairStepTask::timeoutHandler() {
  if (!queue_) return;
  queue_->async([self = shared_from_this()] { self->failedToGetUnpairAcknowledgement(); });
}

void ZRRemoteUnpairStepTask::invalidate() {
  if (!queue_) return;
  queue_->async([self = shared_from_this()] {
    self->finished_ = true;
    if (self->link_) self->link_->close();
    self->link_.reset();
    self->reporter_.reset();
  });
}

}  // namespace quellind
