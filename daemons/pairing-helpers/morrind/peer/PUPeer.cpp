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

std::shared_ptr<PUPeer> PUPeer::create(std::weak_ptr<PUPeerDelegate> delegate) {
  auto peer = std::make_shared<PUPeer>(Private{}, std::move(delegate));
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

  std::weak_ptr<PUPeer> weak = weak_from_this();
  auto route = [weak](void (PUPeer::*receiver)(const Protobuf&)) {
    return [weak, receiver](const Protobuf& message) {
      if (auto self = weak.lock()) ((*self).*receiver)(message);
    };
  };
  service_->setProtobufActionForIncomingRequestsOfType(route(&PUPeer::didCompleteRequest), kPUTypeRequestCompleted);
  service_->setProtobufActionForIncomingResponsesOfType(route(&PUPeer::didCompleteRequest), kPUTypeRequestCompleted);
  service_->setProtobufActionForIncomingRequestsOfType(route(&PUPeer::getPasscodeState), kPUTypeGetPasscodeState);
  service_->setProtobufActionForIncomingRequestsOfType(route(&PUPeer::didGetPasscodeState), kPUTypePasscodeState);
  service_->setProtobufActionForIncomingResponsesOfType(route(&PUPeer::didGetPasscodeState), kPUTypePasscodeState);
  service_->setProtobufActionForIncomingRequestsOfType(route(&PUPeer::didUnlock), kPUTypeDidUnlock);
  service_->setProtobufActionForIncomingRequestsOfType(route(&PUPeer::startRemoteAction), kPUTypeStartRemoteAction);
  service_->setProtobufActionForIncomingRequestsOfType(route(&PUPeer::disableOnlyRemoteUnlock),
                                                       kPUTypeRequestDisableOnlyRemoteUnlock);
  service_->setProtobufActionForIncomingRequestsOfType(route(&PUPeer::removeLockout), kPUTypeRemoveLockout);
  service_->setProtobufActionForIncomingRequestsOfType(route(&PUPeer::setShouldNotifyNextUnlock),
                                                       kPUTypeSetShouldNotifyNextUnlock);
  queue_->async([weak] {
    if (auto self = weak.lock()) self->reconcileOnlyRemoteUnlock();
  });
}

// ---- transport ----

platform::Result<std::string> PUPeer::sendProtobuf(const msg::RVXProtobuf& protobuf, bool reliably,
                                                   bool expectsResponse, const std::string& responseIdentifier,
                                                   const std::optional<platform::Uuid>& identifier, Chatter chatter,
                                                   Report report) {
  Dictionary options;
  if (!responseIdentifier.empty()) options.set(msg::RVXSendMessageOptionPeerResponseIdentifierKey, Value(responseIdentifier));
  if (identifier) {
    const auto& bytes = identifier->bytes();
    options.set(msg::RVXSendMessageOptionMessageIdentifierKey, Value(Data(bytes.begin(), bytes.end())));
  }
  if (expectsResponse) options.set(msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  if (!reliably) {
    options.set(msg::RVXSendMessageOptionTimeoutKey, Value(std::int64_t{15}));
    options.set(msg::RVXSendMessageOptionLocalDeliveryKey, Value(true));
  }
  if (report == Report::OnHandover) options.set(msg::RVXSendMessageOptionFireAndForgetKey, Value(true));
  auto sent = service_->sendProtobuf(protobuf, {msg::RVXDefaultPairedDevice}, 200, options);
  if (sent) {
    PUDaemonLog().log(chatter == Chatter::Quiet ? platform::log::Level::Debug : platform::log::Level::Default,
                      "Sent protobuf SUCCEEDED: <%{public}@> with ID: %{public}@", std::to_string(protobuf.type()),
                      *sent);
  } else {
    PUDaemonLog().error("Send protobuf FAILED with error %{public}@", sent.error().description());
  }
  return sent;
}

platform::Result<std::string> PUPeer::sendRequest(std::uint16_t type, const pb::Codable& record, bool reliably,
                                                  bool expectResponse, StateCompletion handler, Chatter chatter,
                                                  Report report) {
  std::optional<platform::Uuid> identifier;
  std::string key;
  if (handler) {
    identifier = platform::Uuid::random();
    key = identifier->string();
    std::lock_guard lock(mutex_);
    openRequests_[key] = OpenRequest{type, std::move(handler)};
  }
  auto sent = sendProtobuf(msg::RVXProtobuf(record.data(), type, false), reliably, expectResponse, {}, identifier,
                           chatter, report);
  if (!sent && identifier) {
    // The caller answers its own failure.
    std::lock_guard lock(mutex_);
    openRequests_.erase(key);
  }
  return sent;
}

void PUPeer::sendResponse(std::uint16_t type, const std::string& requestID, const pb::Codable& record) {
  (void)sendProtobuf(msg::RVXProtobuf(record.data(), type, true), false, false, requestID);
}

void PUPeer::sendResultOfMessage(std::uint16_t type, const std::string& requestID, bool success,
                                 const ErrorOrNone& error) {
  PUProtoRequestCompleted result;
  result.passcodeState = PUPasscodeState::toProtobuf();
  result.messageID = type;
  result.success = success;
  if (error) result.errorData = archiveError(*error);
  if (!requestID.empty()) {
    PUDaemonLog().log("Sending result of message %i (%{public}@) as RESPONSE", static_cast<int>(type), yesNo(success));
    sendResponse(kPUTypeRequestCompleted, requestID, result);
  } else {
    PUDaemonLog().log("Sending result of message %i (%{public}@) as REQUEST", static_cast<int>(type), yesNo(success));
    (void)sendRequest(kPUTypeRequestCompleted, result, false, false, nullptr);
  }
}

PUPeer::StateCompletion PUPeer::takeOpenRequest(const std::string& identifier, std::uint16_t type) {
  std::lock_guard lock(mutex_);
  auto it = openRequests_.find(identifier);
  if (it == openRequests_.end() || it->second.type != type) return nullptr;
  auto handler = std::move(it->second.handler);
  openRequests_.erase(it);
  return handler;
}

void PUPeer::closeOpenRequest(const std::string& identifier, const Error& failure) {
  StateCompletion handler;
  {
    std::lock_guard lock(mutex_);
    auto it = openRequests_.find(identifier);
    if (it == openRequests_.end()) return;
    handler = std::move(it->second.handler);
    openRequests_.erase(it);
  }
  if (handler) handler(std::nullopt, failure);
}

std::size_t PUPeer::openRequestCount() const {
  std::lock_guard lock(mutex_);
  return openRequests_.size();
}

void PUPeer::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                        const std::shared_ptr<msg::RVXAccount>&,
                                                        const std::string& identifier, bool success,
                                                        const std::optional<Error>& error) {
  ErrorCompletion errorHandler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = errorHandlers_.find(identifier); it != errorHandlers_.end()) {
      errorHandler = std::move(it->second);
      errorHandlers_.erase(it);
    }
  }
  if (success && !error) return;
  const Error failure = error.value_or(PUPeer::error(pu::kPUErrorFailed, "The message could not be delivered"));
  PUDaemonLog().error("Send of message with id:%{public}@ FAILED with error: %{public}@", identifier, failure.description());
  if (errorHandler) errorHandler(failure);
  closeOpenRequest(identifier, failure);
}

void PUPeer::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<msg::RVXService>&,
                                                        const std::shared_ptr<msg::RVXAccount>&,
                                                        const std::string& identifier, const Error& failure) {
  PUDaemonLog().error("No answer to message with id:%{public}@: %{public}@", identifier, failure.description());
  closeOpenRequest(identifier, failure);
}

void PUPeer::serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<msg::RVXService>&,
                                                     const std::shared_ptr<msg::RVXAccount>&, const Protobuf& protobuf,
                                                     const std::string&, const msg::RVXMessageContext&) {
  PUDaemonLog().log("Incoming unhandled protobuf: <%{public}@>", std::to_string(protobuf->type()));
}

void PUPeer::serviceConnectedDevicesChanged(const std::shared_ptr<msg::RVXService>&, const msg::RVXDeviceList& devices) {
  bool connected = false;
  for (const auto& device : devices) connected = connected || (device->isDefaultPairedDevice() && device->isConnected());
  PUDaemonLog().log("Connected devices changed, connected = %{public}@, devices = %{public}@", yesNo(connected),
                    std::to_string(devices.size()));
}

void PUPeer::logProtobuf(const Protobuf& message, Chatter chatter) {
  PUDaemonLog().log(chatter == Chatter::Quiet ? platform::log::Level::Debug : platform::log::Level::Default,
                    "Received protobuf: <%{public}@> with identifier: %{public}@", std::to_string(message->type()),
                    message->context().outgoingResponseIdentifier);
}

bool PUPeer::fromActivePairedDevice(const Protobuf& message) const {
  auto device = service_->deviceForFromID(message->context().fromID);
  if (device && device->isDefaultPairedDevice()) return true;
  PUDaemonLog().error("Refusing message %{public}@ from %{public}@: not the active paired device", std::to_string(message->type()),
                      message->context().fromID);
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
    auto device = PUActivePairedDevice();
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

void PUPeer::didCompleteRequest(const Protobuf& message) {
  logProtobuf(message);
  const std::string& answered = message->context().incomingResponseIdentifier;
  auto record = pb::Codable::initWithData<PUProtoRequestCompleted>(message->data());
  if (!record) {
    PUDaemonLog().error("Dropping a request result that does not decode");
    if (!answered.empty()) closeOpenRequest(answered, error(pu::kPUErrorFailed, "The paired device's answer does not decode"));
    return;
  }
  ErrorOrNone failure;
  if (record->errorData) failure = unarchiveError(*record->errorData);
  if (!record->success && !failure) failure = error(pu::kPUErrorFailed, "The paired device reported a failure");
  auto handler = answered.empty() ? nullptr : takeOpenRequest(answered, static_cast<std::uint16_t>(record->messageID));
  if (!handler) {
    PUDaemonLog().log("Missing handler for message of type %i!", static_cast<int>(record->messageID));
    // An answer to an open request that names another type is no answer to it; the
    // messaging service holds the request as answered, so it is closed here.
    if (!answered.empty()) {
      closeOpenRequest(answered, error(pu::kPUErrorFailed, "The paired device's answer names another request"));
    }
    return;
  }
  PUDaemonLog().log("Calling response handler for message of type %i", static_cast<int>(record->messageID));
  pu::StateOrNone state;
  if (record->passcodeState) state = convert(*record->passcodeState);
  handler(state, failure);
}

void PUPeer::getPasscodeState(const Protobuf& message) {
  logProtobuf(message);
  auto state = PUPasscodeState::toProtobuf();
  pu::PUConnection::syncPasscodeState();
  PUDaemonLog().log("Sending repsonse protobuf: <%{public}@>", state->description());
  sendResponse(kPUTypePasscodeState, message->context().outgoingResponseIdentifier, *state);
}

void PUPeer::didGetPasscodeState(const Protobuf& message) {
  // An answer to the state query is quiet like the query; a state the wrist device sends
  // of its own accord is logged.
  logProtobuf(message, message->isResponse() ? Chatter::Quiet : Chatter::Logged);
  auto record = pb::Codable::initWithData<PUProtoPasscodeState>(message->data());
  if (!record) {
    PUDaemonLog().error("Dropping a passcode state that does not decode");
    const std::string& answered = message->context().incomingResponseIdentifier;
    if (!answered.empty()) closeOpenRequest(answered, error(pu::kPUErrorFailed, "The paired device's state does not decode"));
    return;
  }
  const pu::PURemoteDeviceState state = convert(*record);
  const std::string& answered = message->context().incomingResponseIdentifier;
  if (!answered.empty()) {
    if (auto handler = takeOpenRequest(answered, kPUTypeGetPasscodeState)) {
      handler(state, std::nullopt);
    } else {
      PUDaemonLog().log("Missing handler for message of type %i!", static_cast<int>(kPUTypeGetPasscodeState));
    }
  } else if (auto delegate = delegate_.lock()) {
    delegate->peerDidNotifyRemoteState(state, std::nullopt);
  }
  if (recordedUnlockOnly_ != state.unlockOnly) {
    setDefault(kPUIsUnlockOnlyKey, state.unlockOnly);
    recordedUnlockOnly_ = state.unlockOnly;
  }
}

void PUPeer::setShouldNotifyNextUnlock(const Protobuf& message) {
  logProtobuf(message);
  auto record = pb::Codable::initWithData<PUProtoSetShouldNotifyNextUnlock>(message->data());
  if (!record) {
    PUDaemonLog().error("Dropping a notification request that does not decode");
    return;
  }
  if (auto delegate = delegate_.lock()) delegate->peerWantsNotificationOfNextUnlock(record->shouldNotify);
}

void PUPeer::didUnlock(const Protobuf& message) {
  logProtobuf(message);
  if (auto delegate = delegate_.lock()) delegate->peerRemoteDeviceDidUnlock();
}

void PUPeer::disableOnlyRemoteUnlock(const Protobuf& message) {
  logProtobuf(message);
  if (!fromActivePairedDevice(message)) return;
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

void PUPeer::removeLockout(const Protobuf& message) {
  logProtobuf(message);
  const std::string requestID = message->context().outgoingResponseIdentifier;
  if (!fromActivePairedDevice(message)) {
    sendResultOfMessage(kPUTypeRemoveLockout, requestID, false,
                        error(pu::kPUErrorFailed, "Only the active paired device may remove the lockout"));
    return;
  }
  auto cleared = journal_->clearBlockedState();
  ErrorOrNone failure = cleared ? std::nullopt : ErrorOrNone(cleared.error());
  if (!failure) platform::notify::post(pu::kPUDidRemoveLockoutNotification);
  sendResultOfMessage(kPUTypeRemoveLockout, requestID, !failure, failure);
}

void PUPeer::startRemoteAction(const Protobuf& message) {
  logProtobuf(message);
  const std::string requestID = message->context().outgoingResponseIdentifier;
  if (!fromActivePairedDevice(message)) {
    sendResultOfMessage(kPUTypeStartRemoteAction, requestID, false,
                        error(pu::kPUErrorFailed, "Only the active paired device may ask for a remote action"));
    return;
  }
  if (PUPasscodeState::isLocked()) {
    sendResultOfMessage(kPUTypeStartRemoteAction, requestID, false, error(pu::kPUErrorLocked, "This device is locked"));
    return;
  }
  auto record = pb::Codable::initWithData<PUProtoStartRemoteAction>(message->data());
  if (!record) {
    sendResultOfMessage(kPUTypeStartRemoteAction, requestID, false,
                        error(pu::kPUErrorFailed, "The remote action request does not decode"));
    return;
  }
  const std::int64_t action = record->actionID;
  const std::int64_t passcodeType = record->passcodeType.has() ? record->passcodeType.value() : 0;
  std::weak_ptr<PUPeer> weak = weak_from_this();
  auto reply = [weak, requestID, action](const ErrorOrNone& failure) {
    auto self = weak.lock();
    if (!self) return;
    if (failure) {
      PUDaemonLog().error("remote action %{public}@ complete, error = %{public}@", std::to_string(action), failure->description());
    } else {
      PUDaemonLog().info("remote action %{public}@ complete", std::to_string(action));
    }
    self->sendResultOfMessage(kPUTypeStartRemoteAction, requestID, !failure, failure);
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
      PUDaemonLog().info("unlock pairing requested %{public}@", record->description());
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
                  peer->notifyCurrentStateReliably(true);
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
    notifyCurrentStateReliably(true);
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
  notifyCurrentStateReliably(true);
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
  auto sent = sendRequest(kPUTypeStartRemoteAction, record, false, true, completion);
  if (!sent && completion) completion(std::nullopt, sent.error());
}

void PUPeer::requestRemoteDeviceUnlockNotification() {
  PUProtoSetShouldNotifyNextUnlock record;
  record.shouldNotify = true;
  auto sent = sendRequest(kPUTypeSetShouldNotifyNextUnlock, record, true, false, nullptr);
  PUDaemonLog().log("%{public}@ notification of next unlock%{public}@", sent ? "Requested" : "FAILED to request",
                    sent ? std::string() : " (" + sent.error().description() + ")");
}

void PUPeer::notifyThisDeviceDidUnlock() { (void)sendRequest(kPUTypeDidUnlock, PUProtoDidUnlock(), false, false, nullptr); }

void PUPeer::requestRemoteDeviceDisableOnlyRemoteUnlock() {
  auto sent = sendRequest(kPUTypeRequestDisableOnlyRemoteUnlock, PUProtoRequestDisableOnlyRemoteUnlock(), true, false,
                          nullptr);
  PUDaemonLog().log("%{public}@ disabling only remote unlock%{public}@", sent ? "Requested" : "FAILED to request",
                    sent ? std::string() : " (" + sent.error().description() + ")");
}

void PUPeer::requestRemoteDeviceRemoveLockout(Completion completion) {
  auto sent = sendRequest(kPUTypeRemoveLockout, PUProtoRemoveLockout(), true, true,
                          [completion](const pu::StateOrNone&, const ErrorOrNone& failure) {
                            if (completion) completion(!failure, failure);
                          });
  if (!sent && completion) completion(false, sent.error());
}

void PUPeer::queryRemoteDeviceState(StateCompletion completion) {
  // The answer (or its time-out) closes the query; the device's delivery acknowledgement
  // would tell nothing more, and waiting for it puts one more message through the link
  // before the answer.
  auto sent = sendRequest(kPUTypeGetPasscodeState, PUProtoGetPasscodeState(), false, true, completion, Chatter::Quiet,
                          Report::OnHandover);
  if (!sent && completion) completion(std::nullopt, sent.error());
}

void PUPeer::notifyCurrentStateReliably(bool reliably) {
  auto state = PUPasscodeState::toProtobuf();
  auto sent = sendRequest(kPUTypePasscodeState, *state, reliably, false, nullptr);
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
