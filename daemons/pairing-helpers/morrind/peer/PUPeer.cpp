#include "daemons/pairing-helpers/morrind/peer/PUPeer.h"

#include "daemons/pairing-helpers/morrind/PUDaemonLog.h"
#include "daemons/pairing-helpers/morrind/peer/Base64.h"
#include "daemons/pairing-helpers/morrind/state/PUActiveDevice.h"
#include "daemons/pairing-helpers/morrind/state/PUPasscodeState.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Random.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/notify/Notify.h"
#include "platform/pairedunlock/PUConnection.h"
#include "platform/registry-client/ZRVersions.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace morrind {

namespace msg = platform::messaging;
using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;
using platform::device::ProfileConnection;
using platform::device::UnlockManager;

namespace {

const char* yesNo(bool flag) { return flag ? "YES" : "NO"; }

std::optional<Data> archiveError(const Error& error) {
  Dictionary root{{"error", error.toValue()}};
  auto archived = platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(std::move(root)));
  if (!archived) return std::nullopt;
  return *archived;
}

ErrorOrNone unarchiveError(const Data& data) {
  auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(data);
  if (!root || !root->asDictionary()) return std::nullopt;
  return Error::fromValue(root->asDictionary()->get("error"));
}

// Every passcode-state answer carries the unlock-only flag; writing it each time put a
// flushed file write between the answer and the next request. The store is brought up to
// date first, so a value another process wrote is never taken for ours.
void setDefault(const char* key, bool value) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kPUDefaultsDomain);
  bool present = false;
  if (defaults.getAppBooleanValue(key, kPUDefaultsDomain, &present) == value && present) return;
  (void)defaults.setAppValue(key, Value(value), kPUDefaultsDomain);
  (void)defaults.synchronize(kPUDefaultsDomain);
}

}  // namespace

Error PUPeer::error(std::int64_t code, std::string description) {
  return Error::withDescription(pu::kPUErrorDomain, code, std::move(description));
}

ErrorOrNone PUPeer::checkPasscode(const std::string& passcode) {
  if (journal_->isWipePending() || journal_->isPermanentlyBlocked() || journal_->isTemporarilyBlocked()) {
    return error(pu::kPUErrorBlocked, "Too many wrong passcodes: the passcode cannot be tried now");
  }
  journal_->notePasscodeEntryBegan();
  if (!ProfileConnection::sharedConnection().unlockDeviceWithPasscode(passcode)) {
    journal_->notePasscodeUnlockFailed();
    return error(pu::kPUErrorWrongPasscode, "The passcode is not this device's passcode");
  }
  journal_->notePasscodeUnlockSucceeded();
  return std::nullopt;
}

std::shared_ptr<PUPeer> PUPeer::create(std::weak_ptr<PUPeerDelegate> delegate, ActivePairedDevice activePairedDevice) {
  auto peer = std::make_shared<PUPeer>(Private{}, std::move(delegate));
  peer->activePairedDevice_ = std::move(activePairedDevice);
  peer->start();
  return peer;
}

PUPeer::PUPeer(Private, std::weak_ptr<PUPeerDelegate> delegate)
    : delegate_(std::move(delegate)),
      // On the link connection's queue, where the link's messages and reports arrive: each
      // is handed to the peer without waking another thread.
      queue_(platform::dispatch::Queue::serial("com.orvek.morrin.ids", platform::dispatch::QoS::Default,
                                               msg::LinkConnection::current()->queue())) {}

PUPeer::~PUPeer() {
  if (service_) service_->removeDelegate(this);
}

std::shared_ptr<PUPeer::PeerEndpoint> PUPeer::makeEndpoint(std::weak_ptr<PUPeer> peer,
                                                           std::shared_ptr<platform::dispatch::Queue> queue) {
  namespace peerns = platform::messaging::peer;
  auto endpoint = std::make_shared<PeerEndpoint>(peerns::Side::Phone, std::move(queue));
  endpoint->on(P::kRequestCompleted, peerns::weakly(peer, &PUPeer::didCompleteRequest));
  endpoint->on(P::kGetPasscodeState, peerns::weakly(peer, &PUPeer::getPasscodeState));
  endpoint->on(P::kPasscodeState, peerns::weakly(peer, &PUPeer::didGetPasscodeState));
  endpoint->on(P::kDidUnlock, peerns::weakly(peer, &PUPeer::didUnlock));
  endpoint->on(P::kStartRemoteAction, peerns::weakly(peer, &PUPeer::startRemoteAction));
  endpoint->on(P::kRequestDisableOnlyRemoteUnlock, peerns::weakly(peer, &PUPeer::disableOnlyRemoteUnlock));
  endpoint->on(P::kRemoveLockout, peerns::weakly(peer, &PUPeer::removeLockout));
  endpoint->on(P::kSetShouldNotifyNextUnlock, peerns::weakly(peer, &PUPeer::setShouldNotifyNextUnlock));
  endpoint->onAnswer(P::kGetPasscodeState, [peer](const peerns::Envelope& answer, auto state) {
    if (auto self = peer.lock()) self->didGetUnawaitedState(answer, std::move(state));
  });
  endpoint->onAnswer(P::kStartRemoteAction, [peer](const peerns::Envelope& answer, auto result) {
    if (auto self = peer.lock()) self->didGetUnawaitedResult(answer, std::move(result));
  });
  // A request that asks for a result is answered with a failure when it does not decode;
  // the other requests are only logged (the endpoint does).
  auto refuse = [peer](const char* what) {
    return [peer, what](const auto& unreadable) {
      PUDaemonLog().error("Dropping a %{public}s that does not decode", what);
      if (auto self = peer.lock()) {
        self->sendResultOfMessage(unreadable, unreadable.envelope().type, false,
                                  error(pu::kPUErrorFailed, std::string("The ") + what + " does not decode"));
      }
    };
  };
  endpoint->onUndecodable(P::kStartRemoteAction, refuse("remote action request"));
  endpoint->onUndecodable(P::kRemoveLockout, refuse("lockout removal request"));
  return endpoint;
}

void PUPeer::start() {
  auto& log = PUDaemonLog();
  journal_ = PUUserAuthenticationJournal::create();
  journal_->setDelegate(wipe_);
  service_ = std::make_shared<msg::RVXService>(kPUMessagingService);
  service_->addDelegate(weak_from_this(), queue_);
  std::string version;
  for (const auto& device : service_->devices()) {
    if (device->isDefaultPairedDevice()) {
      version = device->productVersion();
      break;
    }
  }
  pairedDeviceVersion_ = platform::registry::ZRRawVersionFromString(version);
  log.log("paired device version = %{public}@, %{public}@", version, std::to_string(pairedDeviceVersion_));

  endpoint_ = makeEndpoint(weak_from_this(), queue_);
  platform::messaging::peer::attach(*service_, endpoint_);
  std::weak_ptr<PUPeer> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->reconcileOnlyRemoteUnlock();
  });
}

// ---- transport ----

platform::Result<std::string> PUPeer::logSent(std::uint16_t type, platform::Result<std::string> sent, Chatter chatter) {
  if (sent) {
    PUDaemonLog().log(chatter == Chatter::Quiet ? platform::log::Level::Debug : platform::log::Level::Default,
                      "Sent protobuf SUCCEEDED: <%{public}@> with ID: %{public}@", std::to_string(type), *sent);
  } else {
    PUDaemonLog().error("Send protobuf FAILED with error %{public}@", sent.error().description());
  }
  return sent;
}

template <class Received>
void PUPeer::sendResultOfMessage(const Received& request, std::uint16_t type, bool success, const ErrorOrNone& error) {
  PUProtoRequestCompleted result;
  result.passcodeState = PUPasscodeState::toProtobuf();
  result.messageID = type;
  result.success = success;
  if (error) result.errorData = archiveError(*error);
  if (!request.envelope().identifier.empty()) {
    PUDaemonLog().log("Sending result of message %i (%{public}@) as RESPONSE", static_cast<int>(type), yesNo(success));
    (void)logSent(kPUTypeRequestCompleted, request.respond(result));
  } else {
    PUDaemonLog().log("Sending result of message %i (%{public}@) as REQUEST", static_cast<int>(type), yesNo(success));
    (void)logSent(kPUTypeRequestCompleted, endpoint_->send(P::kRequestCompleted, result));
  }
}

Error PUPeer::unanswered(const Error& failure, const char* record, const char* answer) {
  if (!platform::messaging::peer::isPeerError(failure, platform::messaging::peer::PeerError::Undecodable)) {
    return failure;
  }
  PUDaemonLog().error("Dropping a %{public}s that does not decode", record);
  return error(pu::kPUErrorFailed, std::string("The paired device's ") + answer + " does not decode");
}

PUPeer::ResultCompletion PUPeer::resultHandler(std::uint16_t type, StateCompletion completion) {
  std::weak_ptr<PUPeer> weak = weak_from_this();
  return [weak, type, completion = std::move(completion)](
             platform::Result<std::shared_ptr<PUProtoRequestCompleted>> answer) {
    auto self = weak.lock();
    if (!self) return;
    if (!answer.ok()) {
      if (completion) completion(std::nullopt, unanswered(answer.error(), "request result", "answer"));
      return;
    }
    const PUProtoRequestCompleted& record = **answer;
    PUDaemonLog().log("Received protobuf: <%{public}@> with identifier: %{public}@",
                      std::to_string(kPUTypeRequestCompleted), std::string());
    if (record.messageID != type) {
      // The messaging service holds the request as answered, so it ends here.
      PUDaemonLog().log("Missing handler for message of type %i!", static_cast<int>(record.messageID));
      if (completion) completion(std::nullopt, error(pu::kPUErrorFailed, "The paired device's answer names another request"));
      return;
    }
    ErrorOrNone failure;
    if (record.errorData) failure = unarchiveError(*record.errorData);
    if (!record.success && !failure) failure = error(pu::kPUErrorFailed, "The paired device reported a failure");
    PUDaemonLog().log("Calling response handler for message of type %i", static_cast<int>(record.messageID));
    pu::StateOrNone state;
    if (record.passcodeState) state = self->convert(*record.passcodeState);
    if (completion) completion(state, failure);
  };
}

void PUPeer::noteUnlockOnly(const pu::PURemoteDeviceState& state) {
  if (recordedUnlockOnly_ == state.unlockOnly) return;
  setDefault(kPUIsUnlockOnlyKey, state.unlockOnly);
  recordedUnlockOnly_ = state.unlockOnly;
}

std::size_t PUPeer::openRequestCount() const { return endpoint_ ? endpoint_->matcher().pendingCount() : 0; }

void PUPeer::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                        const std::shared_ptr<msg::RVXAccount>&,
                                                        const std::string& identifier, bool success,
                                                        const std::optional<Error>& error) {
  if (success && !error) return;
  const Error failure = error.value_or(PUPeer::error(pu::kPUErrorFailed, "The message could not be delivered"));
  PUDaemonLog().error("Send of message with id:%{public}@ FAILED with error: %{public}@", identifier, failure.description());
  (void)endpoint_->fail(identifier, failure);
}

void PUPeer::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<msg::RVXService>&,
                                                        const std::shared_ptr<msg::RVXAccount>&,
                                                        const std::string& identifier, const Error& failure) {
  PUDaemonLog().error("No answer to message with id:%{public}@: %{public}@", identifier, failure.description());
  (void)endpoint_->fail(identifier, failure);
}

void PUPeer::serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<msg::RVXService>&,
                                                     const std::shared_ptr<msg::RVXAccount>&, const std::shared_ptr<msg::RVXProtobuf>& protobuf,
                                                     const std::string&, const msg::RVXMessageContext&) {
  PUDaemonLog().log("Incoming unhandled protobuf: <%{public}@>", std::to_string(protobuf->type()));
}

void PUPeer::serviceConnectedDevicesChanged(const std::shared_ptr<msg::RVXService>&, const msg::RVXDeviceList& devices) {
  bool connected = false;
  for (const auto& device : devices) connected = connected || (device->isDefaultPairedDevice() && device->isConnected());
  PUDaemonLog().log("Connected devices changed, connected = %{public}@, devices = %{public}@", yesNo(connected),
                    std::to_string(devices.size()));
}

void PUPeer::logProtobuf(const platform::messaging::peer::Envelope& message, Chatter chatter) {
  PUDaemonLog().log(chatter == Chatter::Quiet ? platform::log::Level::Debug : platform::log::Level::Default,
                    "Received protobuf: <%{public}@> with identifier: %{public}@", std::to_string(message.type),
                    message.isResponse ? std::string() : message.identifier);
}

bool PUPeer::fromActivePairedDevice(const platform::messaging::peer::Envelope& message) const {
  auto device = service_ ? service_->deviceForFromID(message.fromID) : nullptr;
  if (device && device->isDefaultPairedDevice()) return true;
  PUDaemonLog().error("Refusing message %{public}@ from %{public}@: not the active paired device",
                      std::to_string(message.type), message.fromID);
  return false;
}

pu::PURemoteDeviceState PUPeer::convert(const PUProtoPasscodeState& record) const {
  pu::PURemoteDeviceState state;
  state.version = pairedDeviceVersion_;
  state.passcodeSet = record.hasPasscode;
  state.passcodeLocked = record.isLocked;
  state.unlockOnly = record.isUnlockOnly;
  if (record.isWristDetectionEnabled.has()) {
    state.wristDetectEnabled = record.isWristDetectionEnabled.value();
  } else if (platform::registry::ZRVersionIsGreaterThanOrEqual(pairedDeviceVersion_, 0x40000)) {
    PUDaemonLog().error("Wrist detect setting wasn't returned from remote device");
  } else {
    // An older wrist device does not send the setting: its synced preferences hold it.
    auto device = activePairedDevice_ ? activePairedDevice_() : nullptr;
    auto synced = device ? platform::settings::ZPSDomainAccessor::forDevice(kPUWristDetectionDomain, *device) : nullptr;
    if (synced) {
      state.wristDetectEnabled = !synced->boolForKey(kPUDisableWristDetectionKey);
    } else {
      PUDaemonLog().error("No synced preferences of the paired device to read wrist detection from");
    }
  }
  return state;
}

// ---- incoming ----

void PUPeer::didCompleteRequest(Request<P::kRequestCompleted> request, const PUProtoRequestCompleted& record) {
  // A result sent as a request answers nothing this side waits for.
  logProtobuf(request.envelope());
  PUDaemonLog().log("Missing handler for message of type %i!", static_cast<int>(record.messageID));
}

void PUPeer::didGetUnawaitedResult(const platform::messaging::peer::Envelope& answer,
                                   platform::Result<std::shared_ptr<PUProtoRequestCompleted>> result) {
  logProtobuf(answer);
  if (!result.ok()) {
    PUDaemonLog().error("Dropping a request result that does not decode");
    if (!answer.inReplyTo.empty()) {
      (void)endpoint_->fail(answer.inReplyTo, error(pu::kPUErrorFailed, "The paired device's answer does not decode"));
    }
    return;
  }
  PUDaemonLog().log("Missing handler for message of type %i!", static_cast<int>((*result)->messageID));
  // An answer to an open request of another kind is no answer to it; the messaging service
  // holds the request as answered, so it is closed here.
  if (!answer.inReplyTo.empty()) {
    (void)endpoint_->fail(answer.inReplyTo, error(pu::kPUErrorFailed, "The paired device's answer names another request"));
  }
}

void PUPeer::getPasscodeState(Request<P::kGetPasscodeState> request, const PUProtoGetPasscodeState&) {
  logProtobuf(request.envelope());
  auto state = PUPasscodeState::toProtobuf();
  pu::PUConnection::syncPasscodeState();
  PUDaemonLog().log("Sending repsonse protobuf: <%{public}@>", state->description());
  (void)logSent(kPUTypePasscodeState, request.respond(*state));
}

void PUPeer::didGetPasscodeState(Request<P::kPasscodeState> request, const PUProtoPasscodeState& record) {
  // A state the wrist device sends of its own accord is logged; the answers to the state
  // query are quiet like the query.
  logProtobuf(request.envelope());
  const pu::PURemoteDeviceState state = convert(record);
  if (auto delegate = delegate_.lock()) delegate->peerDidNotifyRemoteState(state, std::nullopt);
  noteUnlockOnly(state);
}

void PUPeer::didGetUnawaitedState(const platform::messaging::peer::Envelope& answer,
                                  platform::Result<std::shared_ptr<PUProtoPasscodeState>> record) {
  logProtobuf(answer, Chatter::Quiet);
  if (!record.ok()) {
    PUDaemonLog().error("Dropping a passcode state that does not decode");
    return;
  }
  const pu::PURemoteDeviceState state = convert(**record);
  if (!answer.inReplyTo.empty()) {
    PUDaemonLog().log("Missing handler for message of type %i!", static_cast<int>(kPUTypeGetPasscodeState));
  } else if (auto delegate = delegate_.lock()) {
    delegate->peerDidNotifyRemoteState(state, std::nullopt);
  }
  noteUnlockOnly(state);
}

void PUPeer::setShouldNotifyNextUnlock(Request<P::kSetShouldNotifyNextUnlock> request,
                                       const PUProtoSetShouldNotifyNextUnlock& record) {
  logProtobuf(request.envelope());
  if (auto delegate = delegate_.lock()) delegate->peerWantsNotificationOfNextUnlock(record.shouldNotify);
}

void PUPeer::didUnlock(Request<P::kDidUnlock> request, const PUProtoDidUnlock&) {
  logProtobuf(request.envelope());
  if (auto delegate = delegate_.lock()) delegate->peerRemoteDeviceDidUnlock();
}

void PUPeer::disableOnlyRemoteUnlock(Request<P::kRequestDisableOnlyRemoteUnlock> request,
                                     const PUProtoRequestDisableOnlyRemoteUnlock&) {
  logProtobuf(request.envelope());
  if (!fromActivePairedDevice(request.envelope())) return;
  if (PUPasscodeState::isLocked()) {
    PUDaemonLog().log("Got request to disable only remote unlock; currently locked, so waiting until next unlock to do so");
    setDefault(kPUShouldDisableOnlyRemoteUnlockKey, true);
    return;
  }
  PUDaemonLog().log("Got request to disable only remote unlock; currently unlocked, so starting that now");
  runDeferredDisableOnlyRemoteUnlock();
}

void PUPeer::runDeferredDisableOnlyRemoteUnlock() {
  disableOnlyRemoteUnlockWithCompletionHandler([](bool, const ErrorOrNone& failure) {
    if (failure) {
      PUDaemonLog().error("FAILED to disable unly remote unlock: %{public}@", failure->description());
    } else {
      PUDaemonLog().log("Disabled only remote unlock");
    }
  });
}

void PUPeer::removeLockout(Request<P::kRemoveLockout> request, const PUProtoRemoveLockout&) {
  logProtobuf(request.envelope());
  if (!fromActivePairedDevice(request.envelope())) {
    sendResultOfMessage(request, kPUTypeRemoveLockout, false,
                        error(pu::kPUErrorFailed, "Only the active paired device may remove the lockout"));
    return;
  }
  auto cleared = journal_->clearBlockedState();
  ErrorOrNone failure = cleared ? std::nullopt : ErrorOrNone(cleared.error());
  if (!failure) platform::notify::post(pu::kPUDidRemoveLockoutNotification);
  sendResultOfMessage(request, kPUTypeRemoveLockout, !failure, failure);
}

void PUPeer::startRemoteAction(Request<P::kStartRemoteAction> request, const PUProtoStartRemoteAction& record) {
  logProtobuf(request.envelope());
  if (!fromActivePairedDevice(request.envelope())) {
    sendResultOfMessage(request, kPUTypeStartRemoteAction, false,
                        error(pu::kPUErrorFailed, "Only the active paired device may ask for a remote action"));
    return;
  }
  if (PUPasscodeState::isLocked()) {
    sendResultOfMessage(request, kPUTypeStartRemoteAction, false, error(pu::kPUErrorLocked, "This device is locked"));
    return;
  }
  const std::int64_t action = record.actionID;
  const std::int64_t passcodeType = record.passcodeType.has() ? record.passcodeType.value() : 0;
  std::weak_ptr<PUPeer> weak = weak_from_this();
  auto reply = [weak, request, action](const ErrorOrNone& failure) {
    auto self = weak.lock();
    if (!self) return;
    if (failure) {
      PUDaemonLog().error("remote action %{public}@ complete, error = %{public}@", std::to_string(action), failure->description());
    } else {
      PUDaemonLog().info("remote action %{public}@ complete", std::to_string(action));
    }
    self->sendResultOfMessage(request, kPUTypeStartRemoteAction, !failure, failure);
  };
  // Runs on the peer's queue whatever queue the passcode screen answers on.
  PUPeerDelegate::ActionCompletion actionCompletion = [weak, reply, action](const pu::StateOrNone&,
                                                                            const ErrorOrNone& failure) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([reply, action, failure] {
      if (failure || PUPasscodeState::hasSEP() || action != kPUActionDisableWristDetection) {
        reply(failure);
        return;
      }
      PUPasscodeState::setWristDetectionDisabled(true, reply);
    });
  };

  auto delegate = delegate_.lock();
  switch (action) {
    case kPUActionEnableUnlockPairing: {
      PUDaemonLog().info("unlock pairing requested %{public}@", record.description());
      PUDaemonLog().log("wrist detection prepared, putting up passcode screen for unlock pairing");
      if (!delegate) {
        actionCompletion(std::nullopt, error(pu::kPUErrorFailed, "No passcode screen is available"));
        return;
      }
      delegate->peerRemoteDeviceRequestsRemoteAction(
          action, passcodeType, std::nullopt, [actionCompletion](const pu::StateOrNone& state, const ErrorOrNone& failure) {
            if (failure) {
              actionCompletion(state, failure);
              return;
            }
            auto enabled = PUPasscodeState::setOffWristEnabled(false);
            PUDaemonLog().log("enabled wrist detection, error %{public}@", enabled ? enabled->description() : "(null)");
            actionCompletion(state, enabled);
          });
      return;
    }
    case kPUActionDisableWristDetection:
      if (PUPasscodeState::hasSEP()) {
        PUDaemonLog().log("on new hardware, not putting up passcode screen for disabling the wrist detect");
        PUPasscodeState::setWristDetectionDisabled(true, [actionCompletion](const ErrorOrNone& failure) {
          PUDaemonLog().log("wrist detection disabled");
          actionCompletion(std::nullopt, failure);
        });
        return;
      }
      break;
    case kPUActionEnableWristDetection:
      PUPasscodeState::setWristDetectionDisabled(false, [actionCompletion](const ErrorOrNone& failure) {
        PUDaemonLog().log("wrist detection enabled");
        actionCompletion(std::nullopt, failure);
      });
      return;
    default:
      break;
  }

  std::optional<std::string> existing;
  if (PUPasscodeState::isUnlockOnly()) {
    if (!ProfileConnection::sharedConnection().isPasscodeModificationAllowed()) {
      actionCompletion(std::nullopt, error(pu::kPUErrorPasscodeChangeNotAllowed, "Passcode changes are not allowed"));
      return;
    }
    if (action == kPUActionChangePasscode) {
      existing = retrieveUnlockOnlyPasscode();
    } else if (action == kPUActionPasscodeOff) {
      // Goes on in the completion: the queue is never held while the mode is left.
      disableOnlyRemoteUnlockWithCompletionHandler([actionCompletion](bool, const ErrorOrNone& failure) {
        if (failure) PUDaemonLog().error("Failed to remove existing passcode: %{public}@", failure->description());
        actionCompletion(std::nullopt, failure);
      });
      return;
    }
  }
  PUDaemonLog().log("putting up passcode screen");
  if (!delegate) {
    actionCompletion(std::nullopt, error(pu::kPUErrorFailed, "No passcode screen is available"));
    return;
  }
  delegate->peerRemoteDeviceRequestsRemoteAction(action, passcodeType, existing, actionCompletion);
}

// ---- outgoing operations ----

void PUPeer::notifyPairResult(bool success, const ErrorOrNone& failure, const Completion& completion) {
  if (success) {
    PUDaemonLog().log("successfully paired for unlocking");
  } else {
    PUDaemonLog().error("failed to pair for unlocking: %{public}@", failure ? failure->description() : "(null)");
  }
  if (auto delegate = delegate_.lock()) delegate->peerDidPairForUnlock(success, failure);
  if (completion) completion(success, failure);
}

void PUPeer::pairForUnlockWithPasscode(const std::string& passcode, Completion completion) {
  if (PUPasscodeState::isLocked()) {
    PUDaemonLog().error("Attempted to pair while passcode locked");
    notifyPairResult(false, error(pu::kPUErrorLocked, "This device is locked"), completion);
    return;
  }
  if (auto refused = checkPasscode(passcode)) {
    PUDaemonLog().error("Attempted to pair with incorrect passcode");
    notifyPairResult(false, refused, completion);
    return;
  }
  PUDaemonLog().log("Starting unlock pair");
  std::weak_ptr<PUPeer> weak = weak_from_this();
  UnlockManager::sharedInstance().enableUnlockWithDevice(
      defaultPairedDeviceID(), passcode, [weak, completion](bool success, const ErrorOrNone& failure) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([self, success, failure, completion] { self->notifyPairResult(success, failure, completion); });
      });
}

void PUPeer::unpairForUnlockWithCompletionHandler(const Completion& completion) {
  UnlockManager::sharedInstance().disableUnlockWithDevice();
  if (completion) completion(true, std::nullopt);
}

std::optional<std::string> PUPeer::createAndStoreNewPasscodeWithCurrentPasscode(const std::string& current) {
  auto& log = PUDaemonLog();
  auto bytes = platform::crypto::randomBytes(10);
  if (!bytes) {
    log.error("FAILED to generate random passcode");
    return std::nullopt;
  }
  const std::string passcode = base64Encode(*bytes);
  log.log("Generated random passcode.");
  // Stored before it becomes the passcode: a process that dies in between leaves a stored
  // passcode that is not in force (dropped at the next start), never a passcode in force
  // that nobody knows.
  if (!keyStore_.storePasscodeBlob(*bytes, kPUPasscodeLabel)) {
    log.error("FAILED to store new passcode! Bailing back to old one");
    return std::nullopt;
  }
  log.log("Successfully stored random passcode");
  auto& profile = ProfileConnection::sharedConnection();
  if (!profile.changePasscodeFrom(current, passcode)) {
    log.error("FAILED to change passcode");
    keyStore_.deletePasscodeBlobWithLabel(kPUPasscodeLabel);
    return std::nullopt;
  }
  log.log("Successfully changed to random passcode; storing");
  platform::files::testing::killPoint("morrind.passcode.changed");
  return passcode;
}

void PUPeer::reconcileOnlyRemoteUnlock() {
  if (entering_ || PUPasscodeState::isLocked()) return;
  auto stored = retrieveUnlockOnlyPasscode();
  if (!stored) return;
  auto& profile = ProfileConnection::sharedConnection();
  if (!profile.unlockDeviceWithPasscode(*stored)) {
    PUDaemonLog().log("The stored only-remote-unlock passcode is not in force; dropping it");
    keyStore_.deletePasscodeBlobWithLabel(kPUPasscodeLabel);
    setUnlockOnlyScreen(false);
    return;
  }
  std::weak_ptr<PUPeer> weak = weak_from_this();
  const std::string device = defaultPairedDeviceID();
  UnlockManager::sharedInstance().isUnlockingEnabledWithDevice(
      device, [weak, stored = *stored, device](bool enabled, const ErrorOrNone& failure) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([self, stored, device, enabled, failure] {
          if (failure) {
            PUDaemonLog().error("Could not tell whether unlock is enabled: %{public}@", failure->description());
            return;
          }
          if (enabled && platform::UserDefaults::shared().getAppBooleanValue(kPUReconciledKey, kPUDefaultsDomain)) {
            self->setUnlockOnlyScreen(true);
            return;
          }
          // Entering the mode was cut short after the passcode changed: unlock pairing and
          // the peer are brought to the passcode in force.
          PUDaemonLog().log("Finishing only-remote-unlock mode begun before a restart");
          std::weak_ptr<PUPeer> again = self;
          UnlockManager::sharedInstance().enableUnlockWithDevice(
              device, stored, [again](bool success, const ErrorOrNone& why) {
                auto peer = again.lock();
                if (!peer) return;
                peer->queue_->async([peer, success, why] {
                  if (!success) {
                    PUDaemonLog().error("Could not finish only-remote-unlock mode: %{public}@",
                                        why ? why->description() : "(null)");
                    return;
                  }
                  peer->setUnlockOnlyScreen(true);
                  setDefault(kPUReconciledKey, true);
                  peer->notifyCurrentStateReliably();
                });
              });
        });
      });
}

std::string PUPeer::defaultPairedDeviceID() const {
  for (const auto& device : service_->devices()) {
    if (device->isDefaultPairedDevice() && device->nsuuid()) return device->nsuuid()->string();
  }
  return {};
}

void PUPeer::setUnlockOnlyScreen(bool unlockOnly) {
  auto set = ProfileConnection::sharedConnection().setUnlockScreenType(unlockOnly ? 2 : 0);
  if (!set) PUDaemonLog().error("Could not set the unlock screen: %{public}@", set.error().description());
}

std::optional<std::string> PUPeer::retrieveUnlockOnlyPasscode() {
  auto blob = keyStore_.getPasscodeBlobWithLabel(kPUPasscodeLabel);
  if (!blob) return std::nullopt;
  return base64Encode(*blob);
}

void PUPeer::enableOnlyRemoteUnlockWithPasscode(const std::string& passcode, Completion given) {
  auto& profile = ProfileConnection::sharedConnection();
  // While the mode is being entered, the restart repair leaves it alone.
  entering_ = true;
  std::weak_ptr<PUPeer> weakSelf = weak_from_this();
  Completion completion = [weakSelf, given](bool success, const ErrorOrNone& failure) {
    if (auto self = weakSelf.lock()) self->entering_ = false;
    if (given) given(success, failure);
  };
  if (PUPasscodeState::isLocked()) {
    if (completion) completion(false, error(pu::kPUErrorLocked, "This device is locked"));
    return;
  }
  if (!profile.isPasscodeModificationAllowed()) {
    if (completion) completion(false, error(pu::kPUErrorPasscodeChangeNotAllowed, "Passcode changes are not allowed"));
    return;
  }
  if (auto refused = checkPasscode(passcode)) {
    if (completion) completion(false, refused);
    return;
  }
  if (PUPasscodeState::isWristDetectionDisabled()) {
    std::weak_ptr<PUPeer> weak = weak_from_this();
    PUPasscodeState::setWristDetectionDisabled(false, [weak, passcode, completion](const ErrorOrNone& failure) {
      auto self = weak.lock();
      if (!self) return;
      if (failure) {
        PUDaemonLog().error("could not enable wrist detection %{public}@", failure->description());
        if (completion) completion(false, failure);
        return;
      }
      PUDaemonLog().log("wrist detection enabled by user");
      self->completeEnableOnlyRemoteUnlock(passcode, completion);
    });
    return;
  }
  PUDaemonLog().log("wrist detection already enabled");
  completeEnableOnlyRemoteUnlock(passcode, std::move(completion));
}

void PUPeer::completeEnableOnlyRemoteUnlock(const std::string& passcode, Completion completion) {
  std::optional<std::string> replacement;
  if (passcode.empty()) {
    PUDaemonLog().log("replacing empty passcode");
    replacement = createAndStoreNewPasscodeWithCurrentPasscode(passcode);
    if (!replacement) {
      if (completion) completion(false, error(pu::kPUErrorFailed, "No random passcode could be made or stored"));
      return;
    }
  }
  const bool replaced = replacement.has_value();
  const std::string inUse = replaced ? *replacement : passcode;
  std::weak_ptr<PUPeer> weak = weak_from_this();
  UnlockManager::sharedInstance().enableUnlockWithDevice(
      defaultPairedDeviceID(), inUse, [weak, passcode, replacement, replaced, completion](bool success, const ErrorOrNone& failure) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([self, success, failure, passcode, replacement, replaced, completion] {
          PUDaemonLog().log("enableUnlockWithDevice returned success %{public}@ %{public}@ in state %{public}@", yesNo(success),
                            failure ? failure->description() : "(null)", yesNo(replaced));
          if (success && !replaced) {
            auto random = self->createAndStoreNewPasscodeWithCurrentPasscode(passcode);
            if (!random) {
              if (completion) completion(false, error(pu::kPUErrorFailed, "No random passcode could be made or stored"));
              return;
            }
            UnlockManager::sharedInstance().enableUnlockWithDevice(
                self->defaultPairedDeviceID(), *random, [weak = std::weak_ptr<PUPeer>(self), passcode, random, completion](bool again,
                                                                                          const ErrorOrNone& why) {
                  auto peer = weak.lock();
                  if (!peer) return;
                  peer->queue_->async([peer, again, why, passcode, random, completion] {
                    PUDaemonLog().log("Resetting passcode state = %{public}@", yesNo(true));
                    peer->finishEnableOnlyRemoteUnlock(again, why, passcode, random, completion);
                  });
                });
            return;
          }
          if (!success) PUDaemonLog().log("Resetting passcode state = %{public}@", yesNo(replaced));
          self->finishEnableOnlyRemoteUnlock(success, failure, passcode, replacement, completion);
        });
      });
}

void PUPeer::finishEnableOnlyRemoteUnlock(bool success, const ErrorOrNone& failure, const std::string& userPasscode,
                                          const std::optional<std::string>& newPasscode, const Completion& completion) {
  auto& log = PUDaemonLog();
  if (success) {
    log.log("Unlock pairing succeeded; notifying other device of new state");
    setUnlockOnlyScreen(true);
    setDefault(kPUReconciledKey, true);
    notifyCurrentStateReliably();
    if (completion) completion(true, std::nullopt);
    return;
  }
  log.error("Unlock pairing with new passcode FAILED (%{public}@), bailing back to the old one",
            failure ? failure->description() : "(null)");
  if (newPasscode) {
    if (ProfileConnection::sharedConnection().changePasscodeFrom(*newPasscode, userPasscode)) {
      keyStore_.deletePasscodeBlobWithLabel(kPUPasscodeLabel);
      log.log("Successfully changed passcode back. You are now at least no worse off than you were.");
    } else {
      log.error("FAILED to change passcode back! SOMETHING IS EVEN MORE HORRIBLY WRONG.");
    }
  }
  if (completion) completion(false, failure ? failure : error(pu::kPUErrorFailed, "Unlock pairing failed"));
}

void PUPeer::disableOnlyRemoteUnlockWithCompletionHandler(Completion completion) {
  auto& profile = ProfileConnection::sharedConnection();
  if (PUPasscodeState::isLocked()) {
    if (completion) completion(false, error(pu::kPUErrorLocked, "This device is locked"));
    return;
  }
  if (!profile.isPasscodeModificationAllowed()) {
    if (completion) completion(false, error(pu::kPUErrorPasscodeChangeNotAllowed, "Passcode changes are not allowed"));
    return;
  }
  auto stored = retrieveUnlockOnlyPasscode();
  if (!stored) {
    PUDaemonLog().error("FAILED to find passcode entry in keychain!");
    if (completion) completion(false, error(pu::kPUErrorFailed, "The only-remote-unlock passcode is missing"));
    return;
  }
  auto changed = profile.changePasscodeFrom(*stored, "");
  if (!changed) {
    PUDaemonLog().error("FAILED to change passcode back!");
    if (completion) completion(false, changed.error());
    return;
  }
  keyStore_.deletePasscodeBlobWithLabel(kPUPasscodeLabel);
  setUnlockOnlyScreen(false);
  setDefault(kPUReconciledKey, false);
  UnlockManager::sharedInstance().disableUnlockWithDevice();
  notifyCurrentStateReliably();
  if (completion) completion(true, std::nullopt);
}

void PUPeer::requestRemoteDeviceRemoteAction(std::int64_t action, std::int64_t passcodeType, StateCompletion completion) {
  PUProtoStartRemoteAction record;
  if (action < 0 || action > 0xFFFFFFFFll || passcodeType < 0 || passcodeType > 0xFFFFFFFFll) {
    if (completion) completion(std::nullopt, error(pu::kPUErrorFailed, "The action or passcode type is out of range"));
    return;
  }
  record.actionID = static_cast<std::uint32_t>(action);
  record.passcodeType.set(static_cast<std::uint32_t>(passcodeType));
  auto sent = logSent(kPUTypeStartRemoteAction,
                      endpoint_->request(P::kStartRemoteAction, record, resultHandler(kPUTypeStartRemoteAction, completion)));
  if (!sent && completion) completion(std::nullopt, sent.error());
}

void PUPeer::requestRemoteDeviceUnlockNotification() {
  PUProtoSetShouldNotifyNextUnlock record;
  record.shouldNotify = true;
  auto sent = logSent(kPUTypeSetShouldNotifyNextUnlock, endpoint_->send(P::kSetShouldNotifyNextUnlock, record));
  PUDaemonLog().log("%{public}@ notification of next unlock%{public}@", sent ? "Requested" : "FAILED to request",
                    sent ? std::string() : " (" + sent.error().description() + ")");
}

void PUPeer::notifyThisDeviceDidUnlock() {
  (void)logSent(kPUTypeDidUnlock, endpoint_->send(P::kDidUnlock, PUProtoDidUnlock()));
}

void PUPeer::requestRemoteDeviceDisableOnlyRemoteUnlock() {
  auto sent = logSent(kPUTypeRequestDisableOnlyRemoteUnlock,
                      endpoint_->send(P::kRequestDisableOnlyRemoteUnlock, PUProtoRequestDisableOnlyRemoteUnlock()));
  PUDaemonLog().log("%{public}@ disabling only remote unlock%{public}@", sent ? "Requested" : "FAILED to request",
                    sent ? std::string() : " (" + sent.error().description() + ")");
}

void PUPeer::requestRemoteDeviceRemoveLockout(Completion completion) {
  auto handler = resultHandler(kPUTypeRemoveLockout, [completion](const pu::StateOrNone&, const ErrorOrNone& failure) {
    if (completion) completion(!failure, failure);
  });
  auto sent = logSent(kPUTypeRemoveLockout, endpoint_->request(P::kRemoveLockout, PUProtoRemoveLockout(), handler));
  if (!sent && completion) completion(false, sent.error());
}

void PUPeer::queryRemoteDeviceState(StateCompletion completion) {
  // The answer (or its time-out) closes the query; the device's delivery acknowledgement
  // would tell nothing more (the query is reported once handed over).
  std::weak_ptr<PUPeer> weak = weak_from_this();
  auto answered = [weak, completion](platform::Result<std::shared_ptr<PUProtoPasscodeState>> answer) {
    auto self = weak.lock();
    if (!self) return;
    if (!answer.ok()) {
      if (completion) completion(std::nullopt, unanswered(answer.error(), "passcode state", "state"));
      return;
    }
    PUDaemonLog().debug("Received protobuf: <%{public}@> with identifier: %{public}@",
                        std::to_string(kPUTypePasscodeState), std::string());
    const pu::PURemoteDeviceState state = self->convert(**answer);
    if (completion) completion(state, std::nullopt);
    self->noteUnlockOnly(state);
  };
  auto sent = logSent(kPUTypeGetPasscodeState,
                      endpoint_->request(P::kGetPasscodeState, PUProtoGetPasscodeState(), answered), Chatter::Quiet);
  if (!sent && completion) completion(std::nullopt, sent.error());
}

void PUPeer::notifyCurrentStateReliably() {
  auto state = PUPasscodeState::toProtobuf();
  auto sent = logSent(kPUTypePasscodeState, endpoint_->send(P::kPasscodeState, *state));
  if (!sent) PUDaemonLog().error("ERROR notifying paired device of the passcode state: %{public}@", sent.error().description());
}

void PUPeer::requestDeviceSetWristDetectionDisabled(bool disabled, ErrorCompletion completion) {
  PUPasscodeState::setWristDetectionDisabled(disabled, [disabled, completion](const ErrorOrNone& failure) {
    PUDaemonLog().info("peer requestDeviceSetWristDetectionDisabled:%{public}@, error: %{public}@", yesNo(disabled),
                       failure ? failure->description() : "(null)");
    if (completion) completion(failure);
  });
}

void PUPeer::resetDeviceWristDetectionSetting(ErrorCompletion completion) {
  const bool preference = PUPasscodeState::wristDetectDisabledPreference();
  if (preference != PUPasscodeState::isWristDetectionDisabled()) {
    PUDaemonLog().log("wristDetectDisabled preference has changed to = %{public}@", yesNo(preference));
    PUPasscodeState::setWristDetectionDisabled(preference, completion);
    return;
  }
  PUDaemonLog().log("wristDetectDisabled preference has not changed = %{public}@", yesNo(preference));
  if (completion) completion(std::nullopt);
}

}  // namespace morrind
