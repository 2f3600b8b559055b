/*
 * Keeps the daemon's side of one application: it takes calls from the application over its
 * connection, hands them to a delegate, and sends back session state, content notices and message
 * results. Session state goes out once the counterpart and privilege setters have been called and
 * initial set-up is complete, and pending content is dequeued after it. Interactive messages hold
 * a slot until a result, a deadline or a cancellation frees it. Their results and responses gather
 * in an outbox, which is flushed before other calls to the application so that order is kept. The
 * application's pairing ID is also kept on disk for clients that cannot follow a device switch.
 */
#include "daemons/app-connectivity/daemon/ZelmodClient.h"

#include <algorithm>
#include <sstream>

#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/prognel/PGComplicationBudget.h"
#include "platform/log/Log.h"

namespace zelmod {
namespace {

namespace tx = platform::connectivity;
using platform::Dictionary;
using platform::Value;
using Protocol = tx::TXHLNManagerDaemonProtocol;

auto& clientLog() { return platform::log::Logger::get("com.orvek.zelmod", "client"); }

}  // namespace

// The set-up happens here and not in the constructor because setConnection and the service
// handlers use weak_from_this, which needs a shared_ptr that already owns the object. The
// entitlements are read once, from the connection given here; a later setConnection does not read
// them again.
std::shared_ptr<ZelmodClient> ZelmodClient::create(std::string communicationID,
                                                   std::shared_ptr<platform::ipc::Connection> connection,
                                                   std::shared_ptr<ZelmodSystemMonitor> monitor,
                                                   std::filesystem::path clientsFolder) {
  auto client = std::make_shared<ZelmodClient>(Private{}, std::move(communicationID), std::move(monitor),
                                               std::move(clientsFolder));
  if (connection) {
    client->increasedPriorityTraffic_ = connection->hasEntitlement(tx::TXServiceIncreasedPriorityTrafficEntitlement);
    client->alwaysReachable_ = connection->hasEntitlement(tx::TXServiceAlwaysReachableEntitlement);
  }
  client->setConnection(std::move(connection));
  if (client->monitor_) {
    client->monitor_->addObserver(client);
    client->monitor_->startMonitoringBundleID(client->bundleID());
  }
  // Restores the pairing ID stored by an earlier run, so the switch check in
  // terminateApplicationDueToSwitchIfEligible has something to compare before the application
  // calls sessionReady.
  client->loadPersistedClientState();
  return client;
}

ZelmodClient::ZelmodClient(Private, std::string communicationID, std::shared_ptr<ZelmodSystemMonitor> monitor,
                           std::filesystem::path clientsFolder)
    : communicationID_(std::move(communicationID)), monitor_(std::move(monitor)), clientsFolder_(std::move(clientsFolder)) {}

// An orderly end removes the stored record, so a record outlives the client only when the process
// ends without running this. The observer is removed by raw pointer because weak references to
// this object have already expired. For the same reason the invalidation handler finds no client
// to act on, and entries still in the outbox are dropped.
ZelmodClient::~ZelmodClient() {
  clearPersistedClientState();
  if (monitor_) {
    monitor_->stopMonitoringBundleID(bundleID());
    monitor_->removeObserver(this);
  }
  if (connection_) connection_->invalidate();
}

// Replaces the connection, or drops it when given null. Passing the current connection changes
// nothing. Outstanding sends are not cleared, so they still count towards the maximum under the
// new connection.
void ZelmodClient::setConnection(std::shared_ptr<platform::ipc::Connection> connection) {
  if (connection == connection_) return;
  flushInteractive();  // what is due belongs to the connection it was meant for
  if (connection_) connection_->invalidate();
  allowMessageSending_ = true;
  connection_ = std::move(connection);
  // With an empty callback object queueInteractive discards new entries, so nothing piles up while
  // no application is connected.
  app_ = Callbacks();
  if (!connection_) return;
  // Calls from the application arrive on the main queue, where the outbox flush and the deadline
  // timer also run. No lock guards the members, so code that touches them from elsewhere must hop
  // to this queue first.
  connection_->setQueue(platform::dispatch::Queue::main());
  Service::exportOn(*connection_, makeService());
  app_ = Callbacks::weak(connection_);
  std::weak_ptr<ZelmodClient> weak = weak_from_this();
  std::weak_ptr<platform::ipc::Connection> weakConnection = connection_;
  // An interruption is turned into an invalidation, so both kinds of loss are cleaned up in one
  // place. The handler holds the connection weakly because the connection holds the handler, and a
  // strong reference would keep it alive for good.
  connection_->setInterruptionHandler([weakConnection] {
    if (auto c = weakConnection.lock()) c->invalidate();
  });
  connection_->setInvalidationHandler([weak, weakConnection] {
    platform::dispatch::Queue::main()->async([weak, weakConnection] {
      auto self = weak.lock();
      auto gone = weakConnection.lock();
      // Invalidation is handled later, on the main queue, and by then another connection may be in
      // place. If B has replaced A, the late notice for A finds that A is not connection_ and must
      // not tear down B.
      if (!self || !gone || gone != self->connection_) return;
      self->setConnection(nullptr);
      // The delegate is told after connection_ has become null, so it sees the client already
      // disconnected.
      if (auto delegate = self->delegate_.lock()) delegate->clientHLNConnectionDidDisconnect(*self);
    });
  });
  // Resumed last, so no call can arrive before the service and both handlers are in place.
  connection_->resume();
}

// Builds the table of calls the application may make. The handlers hold the client weakly, since
// the client owns the connection that the service is exported on. Where a call expects an answer,
// a missing client still gives a refusal or an error, so the caller is not left waiting.
std::shared_ptr<ZelmodClient::Service> ZelmodClient::makeService() {
  auto service = std::make_shared<Service>();
  std::weak_ptr<ZelmodClient> weak = weak_from_this();
  service->on(Protocol::kSessionReady, [weak](platform::ipc::RequestFor<Protocol::kSessionReady> request,
                                              std::optional<std::string> pairingID, bool supportsSwitch) {
    // Acknowledged before the work is done: the outcome reaches the application through the
    // session state or switch calls, not through this reply.
    request.reply();
    if (auto self = weak.lock()) self->sessionReady(pairingID, supportsSwitch);
  });
  service->on(Protocol::kSendMessage, [weak](platform::ipc::RequestFor<Protocol::kSendMessage> request,
                                             Dictionary message, std::optional<std::string> pairingID) {
    auto self = weak.lock();
    if (!self) return request.reply(false, false);
    self->sendMessage(message, pairingID, [request](bool accepted, bool more) { request.reply(accepted, more); });
  });
  service->on(Protocol::kEnqueueMessage, [weak](Dictionary message, std::optional<std::string> pairingID) {
    auto self = weak.lock();
    if (!self) return;
    self->enqueueMessage(message, pairingID);
  });
  service->on(Protocol::kEnqueueMessageWithBytes, [weak](Dictionary message, platform::ipc::FileDescriptor file,
                                                         std::uint64_t length, std::optional<std::string> pairingID) {
    auto self = weak.lock();
    if (!self) return;
    self->enqueueMessageWithBytes(std::move(message), file, length, pairingID);
  });
  // Both forms of a context update answer alike.
  auto updateContext = [weak](const platform::ipc::RequestFor<Protocol::kUpdateApplicationContext>& request,
                              platform::Data context, const std::optional<std::string>& pairingID) {
    auto self = weak.lock();
    auto delegate = self ? self->delegate_.lock() : nullptr;
    if (!delegate) return request.fail(tx::txErrorWithCode(tx::TXErrorGeneric));
    // The context is wrapped in a versioned record before it goes to the delegate, so what the
    // delegate receives is the serialized record and not the application's bare bytes.
    ZelmodProtoApplicationContext record;
    record.version.set(1);
    record.clientData = std::move(context);
    delegate->updateApplicationContext(record.data(), self->communicationID_, pairingID,
                                       [request](const std::optional<platform::Error>& error) {
                                         request.replyError(error);
                                       });
  };
  service->on(Protocol::kUpdateApplicationContext,
              [updateContext](platform::ipc::RequestFor<Protocol::kUpdateApplicationContext> request,
                              platform::Data context, std::optional<std::string> pairingID) {
                updateContext(request, std::move(context), pairingID);
              });
  service->on(Protocol::kUpdateApplicationContextWithBytes,
              [weak, updateContext](platform::ipc::RequestFor<Protocol::kUpdateApplicationContextWithBytes> request,
                                    platform::ipc::FileDescriptor file, std::uint64_t length,
                                    std::optional<std::string> pairingID) {
                // The length is the application's claim, so the read is bounded by the largest
                // size allowed for data sent beside the bus. A failure is answered with the reason
                // in the error's description.
                auto context = platform::ipc::readSealedBytes(file, length, tx::kTXMaxBytesBesideTheBus);
                if (!context) {
                  if (auto self = weak.lock()) {
                    clientLog().error("%{public}@: a context that cannot be read: %{public}@", self->communicationID_,
                                      context.error().localizedDescription());
                  }
                  return request.fail(tx::txErrorWithCode(
                      tx::TXErrorGeneric,
                      {{platform::kLocalizedDescriptionKey, Value(context.error().localizedDescription())}}));
                }
                // The shared handler takes the request type of the plain call. Building one from
                // this request's method and answer makes the handler's reply go to the call that
                // is really waiting.
                updateContext(platform::ipc::RequestFor<Protocol::kUpdateApplicationContext>(request.method(),
                                                                                              request.answer()),
                              std::move(*context), pairingID);
              });
  service->on(Protocol::kTransferFile, [weak](platform::ipc::RequestFor<Protocol::kTransferFile> request,
                                              Dictionary transfer, std::string token,
                                              std::optional<std::string> pairingID) {
    auto self = weak.lock();
    if (!self) return request.fail(tx::txErrorWithCode(tx::TXErrorGeneric));
    self->transferFile(transfer, token, pairingID,
                       [request](const std::optional<platform::Error>& error) { request.replyError(error); });
  });
  service->on(Protocol::kTransferUserInfo, [weak](platform::ipc::RequestFor<Protocol::kTransferUserInfo> request,
                                                  Dictionary transfer, std::string path, std::string token,
                                                  std::optional<std::string> pairingID) {
    auto self = weak.lock();
    if (!self) return request.fail(tx::txErrorWithCode(tx::TXErrorGeneric));
    self->transferUserInfo(transfer, path, token, pairingID,
                           [request](const std::optional<platform::Error>& error) { request.replyError(error); });
  });
  // Only passes the wish on. The message's slot stays taken until the send's result or its
  // deadline removes it, unlike in cancelAllOutstandingMessages.
  service->on(Protocol::kCancelSend, [weak](std::string identifier) {
    auto self = weak.lock();
    auto delegate = self ? self->delegate_.lock() : nullptr;
    if (delegate) delegate->cancelSendWithIdentifier(identifier);
  });
  service->on(Protocol::kCancelAllOutstandingMessages, [weak] {
    if (auto self = weak.lock()) self->cancelAllOutstandingMessages();
  });
  // Registers one handler per kind of content. The outer lambda may capture by reference because
  // it runs only within this method, but the inner one outlives it and keeps the kind pointer, so
  // the kind must be a string literal or something else that lives as long as the service.
  auto acknowledge = [&](const auto& method, const char* kind) {
    service->on(method, [weak, kind](std::string identifier, std::optional<std::string> pairingID) {
      auto self = weak.lock();
      auto delegate = self ? self->delegate_.lock() : nullptr;
      if (delegate) delegate->acknowledgeContent(self->communicationID_, kind, pairingID, identifier);
    });
  };
  acknowledge(Protocol::kAcknowledgeFileIndex, "file");
  acknowledge(Protocol::kAcknowledgeFileResultIndex, "file_results");
  acknowledge(Protocol::kAcknowledgeUserInfoIndex, "user_info");
  acknowledge(Protocol::kAcknowledgeUserInfoResultIndex, "user_info_results");
  return service;
}

// ---- Session ----

void ZelmodClient::sessionReady(const std::optional<std::string>& pairingID, bool supportsSwitch) {
  // Allows one new round of dequeuing for this session; updateClientWithSessionState uses it up.
  pendingContentDequeued_ = false;
  // Must be set before setClientCurrentPairingID, because persistClientState reads it to decide
  // whether a record is written at all.
  clientSupportsActiveDeviceSwitch_ = supportsSwitch;
  const auto& system = monitor_->pairingID();
  clientLog().log("%{public}@: client supports switch: %s, client pairingID: %{public}@, system pairingID: %{public}@",
                  communicationID_, supportsSwitch, pairingID, system);
  // An application that names pairing A gets one of three outcomes. With no system pairing and
  // set-up complete, it has been unpaired and receives fresh state. With system pairing A, it is
  // activated. With system pairing B, it still belongs to the earlier device, so the switch is
  // announced and no session state is sent from here.
  if (pairingID) {
    setClientCurrentPairingID(pairingID);
    if (!system && monitor_->initialSetUpComplete()) {
      clientLog().log("%{public}@: unpair occurred", communicationID_);
      updateClientWithSessionState();
    } else if (pairingID == system) {
      clientLog().log("%{public}@: pairingIDs match. activating for currently active counterpart", communicationID_);
      updateClientWithSessionState();
    } else {
      clientLog().log("%{public}@: switch had started", communicationID_);
      handleActiveDeviceSwitchStarted();
    }
  } else if (!monitor_->initialSetUpComplete()) {
    clientLog().log("%{public}@: activating for currently active counterpart; awaiting initial set up complete",
                    communicationID_);
    // No pairing is known yet. systemObserverInitialSetUpComplete fills it in later and sends the
    // state that is held back here.
    setClientCurrentPairingID(std::nullopt);
  } else {
    clientLog().log("%{public}@: activating for currently active counterpart", communicationID_);
    setClientCurrentPairingID(system);
    updateClientWithSessionState();
  }
}

// The first call sends state even if the value is unchanged, since being called at all is one of
// the conditions for sending. When the first call also changes the value, the update in the first
// block returns early because the called flag is still false, and the second block does the
// sending. One call therefore sends state at most once.
void ZelmodClient::setCounterpartCanEstablishHLNConnection(bool value) {
  if (value != counterpartCanEstablishHLNConnection_) {
    counterpartCanEstablishHLNConnection_ = value;
    updateClientWithSessionState();
  }
  if (!counterpartCanEstablishHLNConnectionCalled_) {
    counterpartCanEstablishHLNConnectionCalled_ = true;
    updateClientWithSessionState();
  }
}

// Only the fact of the first call matters: it opens one of the gates in
// updateClientWithSessionState. The argument is not used and later calls do nothing.
void ZelmodClient::setPrivileged(bool) {
  if (privilegedCalled_) return;
  privilegedCalled_ = true;
  updateClientWithSessionState();
}

// Not a plain getter: it remembers the last answer and tells the delegate when the new one
// differs. The always-reachable entitlement overrides the other conditions; without it, the
// counterpart must be able to connect, a device must be paired and the active device must be
// connected.
bool ZelmodClient::reachable() {
  const std::string& id = communicationID_;
  (void)id;
  bool value = alwaysReachable_ ||
               (counterpartCanEstablishHLNConnection_ && monitor_->isPaired() && monitor_->activeDeviceConnected());
  if (value != previousReachable_) {
    previousReachable_ = value;
    if (auto delegate = delegate_.lock()) delegate->clientReachabilityDidChange(*this);
  }
  return value;
}

void ZelmodClient::updateClientWithSessionState() {
  // An update asked for too early is dropped, not queued. Nothing is lost, because whatever meets
  // the last condition calls this method again and the state is built afresh from the monitor.
  if (!counterpartCanEstablishHLNConnectionCalled_ || !privilegedCalled_ || !monitor_->initialSetUpComplete()) return;
  tx::TXSessionState state;
  state.reachable = reachable();
  state.paired = monitor_->isPaired();
  state.activePairingID = monitor_->pairingID();
  state.pairedDevicesPairingIDs = monitor_->pairedDevicesPairingIDs();
  state.appInstalled = monitor_->tavrixApplicationsWithWatchAppInstalled().count(communicationID_) > 0;
  state.appInstallationID = monitor_->appInstallationIDForBundleID(communicationID_);
  state.complicationEnabled = monitor_->tavrixApplicationsContainingActiveComplications().count(communicationID_) > 0;
  // Without a budget the field keeps its default value, so the application receives the state
  // either way.
  if (auto budget = monitor_->prognelComplications()) {
    state.remainingComplicationUserInfoTransfers = budget->remainingComplicationPushes(communicationID_);
  }
  flushInteractive();
  app_.send(tx::TXHLNManagerClientProtocol::kHandleSessionStateChanged, state.toDictionary());
  // Comes after the state has been sent, so the application hears which pairing is active before
  // it is told of content for that pairing.
  dequeuePendingContent();
}

// Runs once per session or switch. The flag is set before the pairing checks, so an attempt that
// fails them is used up too; sessionReady and handleActiveDeviceSwitchStarted clear it again.
void ZelmodClient::dequeuePendingContent() {
  if (pendingContentDequeued_) return;
  pendingContentDequeued_ = true;
  const auto& system = monitor_->pairingID();
  if (!clientCurrentPairingID_) {
    clientLog().log("%{public}@ not dequeueing content for client as it has no pairingID", communicationID_);
    return;
  }
  if (clientCurrentPairingID_ != system) {
    clientLog().log("%{public}@ not dequeueing content for client as pairingIDs don't match (%{public}@ vs %{public}@)",
                    communicationID_, clientCurrentPairingID_, system);
    return;
  }
  clientLog().log("%{public}@ causing client to check to see if there is any pending content awaiting", communicationID_);
  if (auto delegate = delegate_.lock()) delegate->dequeueContentForClient(*this);
  const std::string pairing = *clientCurrentPairingID_;
  // These calls carry only the pairing ID, not content: each prompts the application to look for
  // what is waiting under that pairing.
  handleApplicationContextWithPairingID(pairing);
  handleUserInfoResultWithPairingID(pairing);
  handleIncomingUserInfoWithPairingID(pairing);
  handleFileResultWithPairingID(pairing);
  handleIncomingFileWithPairingID(pairing);
}

void ZelmodClient::handleActiveDeviceSwitchStarted() {
  // Reset directly rather than through reachable(), so the delegate is not told of a loss here. If
  // the client turns out reachable after the switch, that counts as a change and is reported.
  previousReachable_ = false;
  pendingContentDequeued_ = false;
  flushInteractive();
  app_.send(tx::TXHLNManagerClientProtocol::kHandleActiveDeviceSwitchStarted);
  terminateApplicationDueToSwitchIfEligible();
}

void ZelmodClient::systemObserverAppDidSuspendForBundleID(const std::string& bundleID) {
  // Cleaning up is left to the invalidation handler installed in setConnection, so a suspended
  // application goes through the same steps as a lost one.
  if (bundleID == communicationID_ && connection_) connection_->invalidate();
}

void ZelmodClient::systemObserverProcessStateChangedForBundleID(const std::string& bundleID) {
  if (bundleID == communicationID_) terminateApplicationDueToSwitchIfEligible();
}

// Applies only to a client that has a pairing, cannot follow a switch and is in application state
// 2 or 4. It also needs a pairing that differs from the system's: a client on A is ended when the
// system is on B, but not when both are on A. A true result means that termination was requested,
// not that it succeeded.
bool ZelmodClient::terminateApplicationDueToSwitchIfEligible() {
  if (!clientCurrentPairingID_ || clientSupportsActiveDeviceSwitch_ || !monitor_) return false;
  const std::int64_t state = monitor_->applicationStateForBundleID(communicationID_);
  if (state != 2 && state != 4) return false;
  if (clientCurrentPairingID_ == monitor_->pairingID()) return false;
  clientLog().log("%{public}@: being terminated as active device switch has occurred", communicationID_);
  // Ending a process waits for it to end: never on the main queue.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async([id = communicationID_] {
    auto ended = platform::apps::RHVSystemService::sharedService()->terminateApplication(id);
    if (!ended) clientLog().error("%{public}@ could not be terminated: %{public}@", id, ended.error());
  });
  return true;
}

void ZelmodClient::systemObserverInitialSetUpComplete() {
  // A pairing the client already has is kept, even if the system's differs, so that a mismatch can
  // still be noticed.
  if (!clientCurrentPairingID_) setClientCurrentPairingID(monitor_->pairingID());
  updateClientWithSessionState();
}

void ZelmodClient::systemObserverActiveDeviceSwitchStarted() {
  counterpartCanEstablishHLNConnection_ = false;
  // Clearing this holds session state back until setCounterpartCanEstablishHLNConnection is called
  // again. That call then sends state even if its value is false, the same as the one set here.
  counterpartCanEstablishHLNConnectionCalled_ = false;
  handleActiveDeviceSwitchStarted();
}

// ---- Into the application ----

void ZelmodClient::handleRequest(const tx::TXMessageRequest& request) {
  // Requests do not wait in the outbox, so whatever was queued earlier is sent first to keep the
  // order in which things came due.
  flushInteractive();
  // Data within these bounds, both ends included, travels in a sealed file, and the dictionary
  // carries an empty data field in its place. Sizes outside the bounds, and data for which no file
  // could be made, go inside the dictionary by the plain call below.
  if (request.data.size() >= tx::kTXBytesBesideTheBus && request.data.size() <= tx::kTXMaxBytesBesideTheBus) {
    if (auto file = platform::ipc::sealedBytes(request.data)) {
      tx::TXMessageRequest emptied = request;
      emptied.data.clear();
      return app_.send(tx::TXHLNManagerClientProtocol::kHandleRequestWithBytes, tx::TXMessageToDictionary(emptied),
                       std::move(*file), std::uint64_t{request.data.size()});
    }
  }
  app_.send(tx::TXHLNManagerClientProtocol::kHandleRequest, tx::TXMessageToDictionary(request));
}
void ZelmodClient::handleResponse(const tx::TXMessageResponse& response) {
  // Unlike a request, a response goes through the outbox, where it can share one call with send
  // results that come due at about the same time.
  queueInteractive({Interactive::Response, {}, std::nullopt, tx::TXMessageToDictionary(response)});
}
void ZelmodClient::handleApplicationContextWithPairingID(const std::string& pairingID) {
  flushInteractive();
  app_.send(tx::TXHLNManagerClientProtocol::kHandleApplicationContext, pairingID);
}
void ZelmodClient::handleIncomingFileWithPairingID(const std::string& pairingID) {
  flushInteractive();
  app_.send(tx::TXHLNManagerClientProtocol::kHandleIncomingFile, pairingID);
}
void ZelmodClient::handleFileResultWithPairingID(const std::string& pairingID) {
  flushInteractive();
  app_.send(tx::TXHLNManagerClientProtocol::kHandleFileResult, pairingID);
}
void ZelmodClient::handleIncomingUserInfoWithPairingID(const std::string& pairingID) {
  flushInteractive();
  app_.send(tx::TXHLNManagerClientProtocol::kHandleIncomingUserInfo, pairingID);
}
void ZelmodClient::handleUserInfoResultWithPairingID(const std::string& pairingID) {
  flushInteractive();
  app_.send(tx::TXHLNManagerClientProtocol::kHandleUserInfoResult, pairingID);
}

// ---- Interactive messages and flow control ----

void ZelmodClient::sendMessage(const Dictionary& message, const std::optional<std::string>& clientPairingID,
                               std::function<void(bool, bool)> reply) {
  if (outstandingMessagesToSend_.size() >= kMaxOutstandingMessages) {
    // Recording the stop is what lets resumeSendingIfBelowThreshold tell the application later
    // that it may send again.
    allowMessageSending_ = false;
    clientLog().log("%{public}@ outstanding messages at maximum", communicationID_);
    return reply(false, false);
  }
  auto delegate = delegate_.lock();
  platform::Data record;
  std::string identifier;
  bool isResponse = false;
  // A dictionary that parses as neither a request nor a response leaves the identifier empty and
  // is refused by the check below.
  if (auto request = tx::TXMessageRequestFromDictionary(message)) {
    ZelmodProtoMessageRequest proto;
    proto.version.set(1);
    proto.clientData = request->data;
    proto.expectsResponse.set(request->expectsResponse);
    proto.dictionaryMessage.set(request->isDictionaryMessage);
    proto.isInUse.set(isInUse_);
    record = proto.data();
    identifier = request->identifier;
  } else if (auto response = tx::TXMessageResponseFromDictionary(message)) {
    ZelmodProtoMessageResponse proto;
    proto.version.set(1);
    proto.clientData = response->data;
    if (response->error) proto.errorCode.set(static_cast<std::uint32_t>(response->error->code()));
    proto.dictionaryMessage.set(response->isDictionaryMessage);
    record = proto.data();
    identifier = response->identifier;
    isResponse = true;
  }
  // The identifier names the send on the link: a UUID, not one already waiting.
  const bool known = isOutstanding(identifier);
  if (!delegate || identifier.empty() || !tx::TXIsValidContentIdentifier(identifier) || known) {
    clientLog().error("%{public}@: a message that cannot be sent", communicationID_);
    // A message refused for its own faults does not alter the allowance, so the second flag
    // repeats the current one.
    return reply(false, allowMessageSending_);
  }
  // Recorded before the delegate is called, so that a result delivered during that call finds its
  // identifier. Added afterwards, the identifier would stay behind and hold its slot until the
  // deadline.
  outstandingMessagesToSend_.push_back(identifier);
  std::weak_ptr<ZelmodClient> weak = weak_from_this();
  auto finished = [weak, identifier](const std::optional<platform::Error>& error) {
    auto self = weak.lock();
    if (!self || !self->removeOutstanding(identifier)) return;  // already ended by its deadline
    self->queueInteractive({Interactive::Sent, identifier, error, {}});
    self->resumeSendingIfBelowThreshold();
  };
  // The same timeout is added for each message, so appending keeps the earliest deadline at the
  // front, which the timer relies on.
  deadlines_.push_back({identifier, platform::dispatch::nowNanoseconds() +
                                        platform::dispatch::secondsToNanoseconds(kOutstandingDeadlineSeconds)});
  armDeadlineTimer();
  delegate->sendMessage(record, identifier, isResponse, communicationID_, clientPairingID, finished);
  // Worked out after this message has been counted. The message that takes the last free slot is
  // thus accepted with the answer true, false: taken, but send no more for now.
  allowMessageSending_ = outstandingMessagesToSend_.size() < kMaxOutstandingMessages;
  reply(true, allowMessageSending_);
}

void ZelmodClient::enqueueMessage(const Dictionary& message, const std::optional<std::string>& clientPairingID) {
  // Nobody waits for an answer: a refusal is the message's result. One that names no
  // identifier cannot be told of, and is only logged.
  std::string identifier;
  // The dictionary is parsed here as well because the reply from sendMessage carries only flags,
  // and a refusal has to name the message it concerns.
  if (auto request = tx::TXMessageRequestFromDictionary(message)) {
    identifier = request->identifier;
  } else if (auto response = tx::TXMessageResponseFromDictionary(message)) {
    identifier = response->identifier;
  }
  std::weak_ptr<ZelmodClient> weak = weak_from_this();
  sendMessage(message, clientPairingID, [weak, identifier](bool accepted, bool) {
    auto self = weak.lock();
    if (accepted || !self) return;
    if (identifier.empty()) return clientLog().error("%{public}@: a message without an identifier", self->communicationID_);
    self->queueInteractive({Interactive::Sent, identifier,
                            tx::txErrorWithCode(tx::TXErrorGeneric, {{platform::kLocalizedDescriptionKey,
                                                                      Value("the message was refused")}}),
                            {}});
  });
}

void ZelmodClient::enqueueMessageWithBytes(Dictionary message, const platform::ipc::FileDescriptor& file,
                                           std::uint64_t length, const std::optional<std::string>& clientPairingID) {
  // The data comes from the file alone: a message that also carries some is not taken.
  const platform::Value* carried = message.find("data");
  auto data = platform::ipc::readSealedBytes(file, length, tx::kTXMaxBytesBesideTheBus);
  if (!data || !carried || !carried->isData() || !carried->asData()->empty()) {
    const std::string why = data ? "the message carries data of its own" : data.error().localizedDescription();
    clientLog().error("%{public}@: a message whose data cannot be read: %{public}@", communicationID_, why);
    const platform::Value* identifier = message.find("identifier");
    // Without a usable identifier there is no message to report a result for, so the log entry is
    // all that remains.
    if (!identifier || !identifier->isString()) return;
    queueInteractive({Interactive::Sent, identifier->stringValue(),
                      tx::txErrorWithCode(tx::TXErrorGeneric,
                                          {{platform::kLocalizedDescriptionKey, Value("the message was refused")}}),
                      {}});
    return;
  }
  // From here the message looks as if its data had come inline, and it goes through the same
  // checks as any other.
  message.set("data", Value(std::move(*data)));
  enqueueMessage(message, clientPairingID);
}

void ZelmodClient::armDeadlineTimer() {
  // One timer for the oldest message still waiting, rather than one per message: a burst
  // would otherwise leave thousands armed, each taking the scheduler's lock twice.
  while (!deadlines_.empty() && !isOutstanding(deadlines_.front().identifier)) deadlines_.pop_front();
  // An armed timer is left alone even if the message it was set for has ended. It then fires with
  // nothing to expire, and expireOutstanding arms it for the next one.
  if (deadlineTimerArmed_ || deadlines_.empty()) return;
  deadlineTimerArmed_ = true;
  // A deadline already past gives a delay of 0 instead of a negative one. Otherwise the
  // nanoseconds become seconds: 2,500,000,000 left gives 2.5.
  const std::int64_t delay = std::max<std::int64_t>(deadlines_.front().at - platform::dispatch::nowNanoseconds(), 0);
  std::weak_ptr<ZelmodClient> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(static_cast<double>(delay) / 1e9, [weak] {
    if (auto self = weak.lock()) self->expireOutstanding();
  });
}

void ZelmodClient::expireOutstanding() {
  // Cleared first, or the call to armDeadlineTimer at the end would take the timer as still armed
  // and set no new one.
  deadlineTimerArmed_ = false;
  // A microsecond of slack: the delay went through seconds as a double on its way.
  const std::int64_t now = platform::dispatch::nowNanoseconds() + 1000;
  // With the slack, a deadline at 5,000,000 is treated as due when the clock reads 4,999,500,
  // since 5,000,500 is compared. Without it, a timer firing slightly early would find nothing due
  // and have to be armed again.
  while (!deadlines_.empty() && deadlines_.front().at <= now) {
    const std::string identifier = deadlines_.front().identifier;
    deadlines_.pop_front();
    if (!removeOutstanding(identifier)) continue;  // its result came
    clientLog().error("%{public}@: no send result for %{public}@ in time", communicationID_, identifier);
    // The slot has been freed and the timeout is reported below, so the delegate is told to forget
    // the send. Should a result still arrive, its handler finds the identifier gone and reports
    // nothing more.
    if (auto d = delegate_.lock()) d->forgetSendWithIdentifier(identifier);
    queueInteractive({Interactive::Sent, identifier, tx::txErrorWithCode(tx::TXErrorMessageTimedOut), {}});
    resumeSendingIfBelowThreshold();
  }
  armDeadlineTimer();
}

bool ZelmodClient::isOutstanding(const std::string& identifier) const {
  return std::find(outstandingMessagesToSend_.begin(), outstandingMessagesToSend_.end(), identifier) !=
         outstandingMessagesToSend_.end();
}

// The return value decides who reports the end of a send. The result and the deadline both call
// this, and only the one that still finds the identifier goes on, so the application is not told
// twice.
bool ZelmodClient::removeOutstanding(const std::string& identifier) {
  auto it = std::find(outstandingMessagesToSend_.begin(), outstandingMessagesToSend_.end(), identifier);
  if (it == outstandingMessagesToSend_.end()) return false;
  outstandingMessagesToSend_.erase(it);
  return true;
}

// Sending stops at kMaxOutstandingMessages and is announced again at kResumeOutstandingMessages,
// so the application is not stopped and restarted for each slot that comes free. Nothing is queued
// unless sending had been stopped.
void ZelmodClient::resumeSendingIfBelowThreshold() {
  // After the send's result, so the application hears of the result before it sends again.
  if (!allowMessageSending_ && outstandingMessagesToSend_.size() <= kResumeOutstandingMessages) {
    allowMessageSending_ = true;
    queueInteractive({Interactive::Allowed, {}, std::nullopt, {}});
  }
}

void ZelmodClient::queueInteractive(Interactive entry) {
  if (!app_) return;
  interactiveOutbox_.push_back(std::move(entry));
  if (interactiveFlushQueued_) return;
  // Sent at the end of what the main queue has in hand: results and responses that came
  // due meanwhile go with it as one call, so the application's side wakes once for them.
  interactiveFlushQueued_ = true;
  std::weak_ptr<ZelmodClient> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->flushInteractive();
  });
}

void ZelmodClient::flushInteractive() {
  // Cleared even when the flush was asked for directly and the posted one is still to come. The
  // posted one then sends whatever has gathered since, or returns at once if the outbox is empty.
  interactiveFlushQueued_ = false;
  if (interactiveOutbox_.empty()) return;
  std::vector<Interactive> due;
  // The entries are taken out before anything is sent, so one queued during the sending lands in
  // the emptied outbox and waits for the next flush.
  due.swap(interactiveOutbox_);
  using Client = tx::TXHLNManagerClientProtocol;
  // A lone entry uses the call made for its kind. Two or more go as a list in the order they were
  // queued: a sent A followed by a failed B becomes one dictionary with sent A and a second with
  // sent B and an error.
  if (due.size() == 1) {
    const Interactive& only = due.front();
    switch (only.kind) {
      case Interactive::Sent: return app_.send(Client::kHandleSentMessage, only.identifier, only.error);
      case Interactive::Response: return app_.send(Client::kHandleResponse, only.response);
      case Interactive::Allowed: return app_.send(Client::kHandleMessageSendingAllowed);
    }
  }
  std::vector<Dictionary> batch;
  batch.reserve(due.size());
  for (const Interactive& entry : due) {
    Dictionary d;
    switch (entry.kind) {
      case Interactive::Sent:
        d.set("sent", Value(entry.identifier));
        if (entry.error) d.set("error", entry.error->toValue());
        break;
      case Interactive::Response: d.set("response", Value(entry.response)); break;
      case Interactive::Allowed: d.set("allowed", Value(true)); break;
    }
    batch.push_back(std::move(d));
  }
  app_.send(Client::kHandleInteractiveBatch, batch);
}

void ZelmodClient::cancelAllOutstandingMessages() {
  auto delegate = delegate_.lock();
  for (const auto& identifier : outstandingMessagesToSend_) {
    if (delegate) delegate->cancelSendWithIdentifier(identifier);
  }
  // Once the list is empty, late results and deadlines for these messages find nothing in
  // removeOutstanding, so the application gets no result for what it cancelled.
  outstandingMessagesToSend_.clear();
}

// ---- Transfers ----

std::optional<std::filesystem::path> ZelmodClient::container() const {
  return monitor_->dataContainerURLForBundleID(communicationID_);
}

void ZelmodClient::transferFile(const Dictionary& transfer, const std::string& token,
                                const std::optional<std::string>& pairingID, ErrorHandler reply) {
  auto delegate = delegate_.lock();
  auto file = tx::TXSessionFile::fromDictionary(transfer);
  auto root = container();
  // These checks come before the token is consumed, so returning here leaves no sandbox extension
  // to release.
  if (!delegate || !file || !tx::TXIsValidContentIdentifier(file->identifier) || !root || !connection_) {
    return reply(tx::txErrorWithCode(tx::TXErrorInvalidArgument));
  }
  const std::int64_t handle =
      tx::TXCheckFileAndConsumeSandboxTokenForProcessID(file->path, token, connection_->processIdentifier(), *root);
  // A handle of 1 or more means that access was granted; anything lower is a refusal and needs no
  // release.
  if (handle < 1) {
    clientLog().error("%{public}@: refused file %{public}@", communicationID_, file->path);
    return reply(tx::txErrorWithCode(tx::TXErrorFileAccessDenied));
  }
  Dictionary metadata;
  metadata.set(kZelmodResourceTypeKey, Value(kZelmodResourceTypeFile));
  if (file->userInfo) metadata.set(kZelmodResourceUserInfoKey, Value(*file->userInfo));
  (void)pairingID;
  delegate->transferFile(file->path, metadata, file->identifier, *this,
                         [handle, reply](const std::optional<platform::Error>& error) {
                           // The extension is held until the transfer ends, because the file must
                           // stay readable until then. The delegate therefore has to call this
                           // handler once on success and on failure alike, or the handle is never
                           // released.
                           tx::TXReleaseSandboxExtension(handle);
                           reply(error);
                         });
}

void ZelmodClient::transferUserInfo(const Dictionary& transfer, const std::string& path, const std::string& token,
                                    const std::optional<std::string>& pairingID, ErrorHandler reply) {
  auto delegate = delegate_.lock();
  const std::string identifier = transfer.get("transferIdentifier").stringValue();
  auto root = container();
  if (!delegate || !tx::TXIsValidContentIdentifier(identifier) || !root || !connection_) {
    return reply(tx::txErrorWithCode(tx::TXErrorInvalidArgument));
  }
  // The payload is checked as a file is: the application may hand over only its own.
  const std::int64_t handle =
      tx::TXCheckFileAndConsumeSandboxTokenForProcessID(path, token, connection_->processIdentifier(), *root);
  if (handle < 1) {
    clientLog().error("%{public}@: refused user info payload %{public}@", communicationID_, path);
    return reply(tx::txErrorWithCode(tx::TXErrorFileAccessDenied));
  }
  // A complication payload is pushed in addition to the ordinary transfer below, which goes ahead
  // whether the push is taken, refused or cannot be read. The application's reply depends on the
  // ordinary transfer alone.
  if (transfer.get(tx::TXUserInfoIsCurrentComplicationInfoKey).boolValue(false)) {
    // Only the payload the check let through is read; the push's identifier is derived
    // here from the transfer's, never taken from the application.
    auto bytes = platform::files::readFile(path);
    if (bytes) {
      ZelmodProtoUserInfoTransfer record;
      record.version.set(1);
      record.clientData = *bytes;
      record.transferIdentifier = identifier;
      const std::string clientID = communicationID_;
      const bool pushed = delegate->sendComplicationUserInfo(
          record.data(), clientID, pairingID, tx::TXComplicationIdentifierFromTransferIdentifier(identifier),
          [clientID](const std::optional<platform::Error>& error) {
            if (error) clientLog().error("%{public}@: complication user info not sent: %{public}@", clientID, *error);
          });
      // An accepted push can change the number of remaining complication transfers, which is part
      // of the session state, so the application is sent a new count.
      if (pushed) updateClientWithSessionState();
    } else {
      clientLog().error("%{public}@: complication payload unreadable: %{public}@", communicationID_, bytes.error());
    }
  }
  Dictionary metadata;
  metadata.set(kZelmodResourceTypeKey, Value(kZelmodResourceTypeUserInfo));
  delegate->transferUserInfo(path, metadata, identifier, communicationID_, pairingID,
                             [handle, reply](const std::optional<platform::Error>& error) {
                               tx::TXReleaseSandboxExtension(handle);
                               reply(error);
                             });
}

// ---- Persistence ----

std::filesystem::path ZelmodClient::recordPath() const { return clientsFolder_ / (communicationID_ + ".plist"); }

void ZelmodClient::setClientCurrentPairingID(const std::optional<std::string>& pairingID) {
  // An unchanged pairing is not written again. An empty one does go on even if none was set, so
  // that a record left on disk is removed.
  if (pairingID && pairingID == clientCurrentPairingID_) return;
  clientCurrentPairingID_ = pairingID;
  if (pairingID) {
    persistClientState();
  } else {
    clearPersistedClientState();
  }
}

void ZelmodClient::persistClientState() {
  // A client that can follow a switch is never terminated for one, so it needs no record. An empty
  // folder path turns persistence off, here as in the clear and load methods.
  if (!clientCurrentPairingID_ || clientSupportsActiveDeviceSwitch_ || clientsFolder_.empty()) return;
  if (auto made = platform::files::createDirectory(clientsFolder_, platform::files::Intermediates::Create); !made) {
    clientLog().error("failed to create path %{public}@", clientsFolder_.string());
    return;
  }
  Dictionary record;
  record.set("pairingID", Value(*clientCurrentPairingID_));
  record.set("supportsActiveDeviceSwitch", Value(clientSupportsActiveDeviceSwitch_));
  if (auto written = tx::TXWriteRecord(recordPath(), record); !written) {
    clientLog().error("%{public}@: failed with error: %{public}@", communicationID_, written.error());
  }
}

void ZelmodClient::clearPersistedClientState() {
  if (clientsFolder_.empty()) return;
  auto removed = platform::files::removeItem(recordPath());
  // A record that is not there is the normal case for many clients, so only other failures are
  // logged.
  if (!removed && !removed.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
    clientLog().error("%{public}@: failed with error: %{public}@", communicationID_, removed.error());
  }
}

void ZelmodClient::loadPersistedClientState() {
  if (clientsFolder_.empty()) return;
  auto record = tx::TXReadRecord(recordPath());
  if (!record) {
    if (!record.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
      clientLog().error("%{public}@: failed with error: %{public}@", communicationID_, record.error());
    }
    return;
  }
  const bool supports = record->get("supportsActiveDeviceSwitch").boolValue(false);
  // Set before the pairing because setClientCurrentPairingID may write the record, and
  // persistClientState checks this flag first.
  clientSupportsActiveDeviceSwitch_ = supports;
  auto* pairing = record->get("pairingID").asString();
  // A record without a pairing string ends up as no pairing, which also deletes the file. One with
  // a pairing is written back with the same pairing, provided the client does not support
  // switching.
  setClientCurrentPairingID(pairing ? std::optional<std::string>(*pairing) : std::nullopt);
}

// Builds a plain text summary for diagnosis. It changes nothing, and a missing pairing is shown as
// (null).
std::string ZelmodClient::state() const {
  std::ostringstream out;
  out << "ZelmodClient\n";
  out << "    Communication ID: " << communicationID_ << "\n";
  out << "    Bundle ID: " << communicationID_ << "\n";
  out << "    Client Current Pairing ID: " << clientCurrentPairingID_.value_or("(null)") << "\n";
  out << "    Client Supports Active Device Switch: " << (clientSupportsActiveDeviceSwitch_ ? "YES" : "NO") << "\n";
  out << "    Outstanding Messages To Send Count: " << outstandingMessagesToSend_.size() << "\n";
  return out.str();
}

}  // namespace zelmod
