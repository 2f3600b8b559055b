/*
 * Gives an application its end of a session with a daemon, reached over an ipc connection. Live
 * messages go straight through the connection and are counted in a window of outstanding
 * identifiers, which is emptied by results coming back through callbacks. Files and user infos go
 * by way of folders in the container, one per transfer, and what arrives is picked up by the take
 * methods, which read an index, hand each item out and acknowledge it. activate() comes first, and
 * transfers and takes also need a state callback that has named an active pairing. mutex_ guards
 * the state, the window and the set of taken items, and is released before a handler runs.
 */
#include "platform/connectivity/TXSession.h"

#include "platform/base/Files.h"
#include "platform/ipc/Service.h"
#include "platform/log/Log.h"

namespace platform::connectivity {
namespace fs = std::filesystem;

namespace {
auto& sessionLog() { return log::Logger::get("com.orvek.tethrix", "session"); }
using Callbacks = TXHLNManagerClientProtocol;
// The daemon lists an item before it writes the item's record, so an item it was stopped
// in the middle of is listed without a record; it stays listed until the record is there.
bool stillBeingWritten(const Result<Dictionary>& record) {
  // Only a missing record means the item is unfinished. Any other read error gives false here, so
  // the take methods go on to acknowledge that item instead of meeting it again on each call.
  return !record && record.error().is(files::kErrorDomain, files::kErrorNotFound);
}
}  // namespace

// The session has to be owned by a shared_ptr: activate() hands weak_from_this() to its callbacks,
// and without an owner that pointer would be empty and the callbacks would do nothing. A null
// queue is replaced by a serial one of the session's own.
std::shared_ptr<TXSession> TXSession::create(fs::path container, std::shared_ptr<dispatch::Queue> queue) {
  return std::make_shared<TXSession>(Private{}, std::move(container),
                                     queue ? std::move(queue) : dispatch::Queue::serial("com.orvek.tethrix.session"));
}

TXSession::TXSession(Private, fs::path container, std::shared_ptr<dispatch::Queue> queue)
    : container_(std::move(container)), queue_(std::move(queue)) {}

TXSession::~TXSession() {
  // The callbacks hold only weak pointers, which no longer lock once destruction has begun, so an
  // invalidation handler that runs from here on does not touch the session.
  if (connection_) connection_->invalidate();
}

// Sets up the callbacks, the loss handlers and the client before resume(), so that nothing can
// arrive while there is no one to take it. The status returned is that of the kSessionReady call;
// the session state itself arrives later, through kHandleSessionStateChanged.
Status TXSession::activate(std::optional<std::string> pairingID, bool supportsActiveDeviceSwitch) {
  connection_ = ipc::Connection::create(kTXServiceName);
  connection_->setQueue(queue_);
  // Interactive messages and their results: past the bus daemon, straight to zelmod.
  connection_->setPrefersDirectPeer(true);
  ipc::Service<Callbacks>::exportOn(*connection_, makeCallbacksService());
  // A daemon that ended (or restarted) keeps no record of the messages it had: their
  // results will never come, so they fail here instead of holding the window.
  std::weak_ptr<TXSession> weak = weak_from_this();
  // Shared by interruption and invalidation. If both run, the second finds only what was sent in
  // between, because finishSend() has removed the rest.
  auto lost = [weak] {
    if (auto s = weak.lock()) {
      s->failAllOutstanding(
          txErrorWithCode(TXErrorGeneric, {{kLocalizedDescriptionKey, Value("the connection to the daemon ended")}}));
    }
  };
  connection_->setInterruptionHandler(lost);
  // invalidated_ is set before the outstanding messages are failed, so no send can reserve a place
  // after the list to fail has been copied and then wait for a result that never comes. An
  // interruption leaves the flag alone, and sending may go on afterwards.
  connection_->setInvalidationHandler([weak, lost] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex_);
      s->invalidated_ = true;
    }
    lost();
  });
  daemon_ = ipc::Client<TXHLNManagerDaemonProtocol>(connection_);
  connection_->resume();
  return daemon_.call(TXHLNManagerDaemonProtocol::kSessionReady, std::move(pairingID), supportsActiveDeviceSwitch);
}

// Each callback holds the session weakly and locks it for the length of the call. A strong pointer
// would form a cycle, session to connection to service and back, and the destructor would not run.
std::shared_ptr<ipc::Service<TXHLNManagerClientProtocol>> TXSession::makeCallbacksService() {
  auto service = std::make_shared<ipc::Service<Callbacks>>();
  std::weak_ptr<TXSession> weak = weak_from_this();
  service->on(Callbacks::kHandleSessionStateChanged, [weak](const Dictionary& d) {
    auto s = weak.lock();
    if (!s) return;
    auto state = TXSessionState::fromDictionary(d);
    {
      std::lock_guard lock(s->mutex_);
      s->state_ = state;
    }
    // The state is stored first, so a handler that calls sessionState() or pairingID() from here
    // already sees the new one.
    if (s->handlers.sessionState) s->handlers.sessionState(state);
  });
  service->on(Callbacks::kHandleActiveDeviceSwitchStarted, [weak] {
    auto s = weak.lock();
    if (s && s->handlers.activeDeviceSwitchStarted) s->handlers.activeDeviceSwitchStarted();
  });
  service->on(Callbacks::kHandleMessageSendingAllowed, [weak] {
    if (auto s = weak.lock()) s->sendingAllowedByDaemon();
  });
  service->on(Callbacks::kHandleRequest, [weak](const Dictionary& d) {
    auto s = weak.lock();
    if (!s) return;
    auto request = TXMessageRequestFromDictionary(d);
    if (!request) return sessionLog().error("a request that does not read");
    if (s->handlers.request) s->handlers.request(*request);
  });
  service->on(Callbacks::kHandleRequestWithBytes, [weak](const Dictionary& d, const ipc::FileDescriptor& file,
                                                          std::uint64_t length) {
    auto s = weak.lock();
    if (!s) return;
    auto request = TXMessageRequestFromDictionary(d);
    // The bytes travel in the file, so a dictionary that carries data as well is refused: there
    // would be two contents for one message.
    if (!request || !request->data.empty()) return sessionLog().error("a request that does not read");
    // The cap is the same one sendMessage() applies to what it puts in a file.
    auto data = ipc::readSealedBytes(file, length, kTXMaxBytesBesideTheBus);
    if (!data) return sessionLog().error("a request whose data does not read: %{public}@", data.error().localizedDescription());
    request->data = std::move(*data);
    if (s->handlers.request) s->handlers.request(*request);
  });
  service->on(Callbacks::kHandleResponse, [weak](const Dictionary& d) {
    auto s = weak.lock();
    if (!s) return;
    auto response = TXMessageResponseFromDictionary(d);
    if (!response) return sessionLog().error("a response that does not read");
    if (s->handlers.response) s->handlers.response(*response);
  });
  service->on(Callbacks::kHandleSentMessage, [weak](const std::string& identifier, const std::optional<Error>& error) {
    if (auto s = weak.lock()) s->finishSend(identifier, error);
  });
  // Entries are handled in the order they come, so results listed ahead of an "allowed" entry have
  // already freed their places when sendingAllowedByDaemon() checks the count. An entry that does
  // not read is logged and the ones after it are still handled.
  service->on(Callbacks::kHandleInteractiveBatch, [weak](const std::vector<Dictionary>& batch) {
    auto s = weak.lock();
    if (!s) return;
    for (const Dictionary& entry : batch) {
      if (const std::string* identifier = entry.get("sent").asString()) {
        std::optional<Error> error;
        if (entry.contains("error")) {
          error = Error::fromValue(entry.get("error"));
          // A result that names an error it cannot tell is still a failure.
          if (!error) error = txErrorWithCode(TXErrorGeneric);
        }
        s->finishSend(*identifier, error);
      } else if (const Dictionary* d = entry.get("response").asDictionary()) {
        auto response = TXMessageResponseFromDictionary(*d);
        if (!response) {
          sessionLog().error("a response that does not read");
        } else if (s->handlers.response) {
          s->handlers.response(*response);
        }
      } else if (entry.get("allowed").boolValue(false)) {
        s->sendingAllowedByDaemon();
      } else {
        sessionLog().error("an interactive call of no known kind");
      }
    }
  });
  // The handler is looked up through the member pointer when the call arrives, not when the
  // service is built, so one that is set or replaced later is the one that runs.
  auto content = [&](const auto& method, std::function<void(const std::string&)> TXSessionHandlers::*member) {
    service->on(method, [weak, member](const std::string& pairing) {
      auto s = weak.lock();
      if (s && s->handlers.*member) (s->handlers.*member)(pairing);
    });
  };
  content(Callbacks::kHandleApplicationContext, &TXSessionHandlers::applicationContext);
  content(Callbacks::kHandleUserInfoResult, &TXSessionHandlers::userInfoResult);
  content(Callbacks::kHandleIncomingUserInfo, &TXSessionHandlers::incomingUserInfo);
  content(Callbacks::kHandleFileResult, &TXSessionHandlers::fileResult);
  content(Callbacks::kHandleIncomingFile, &TXSessionHandlers::incomingFile);
  return service;
}

void TXSession::invalidate() {
  if (connection_) connection_->invalidate();
}

std::optional<TXSessionState> TXSession::sessionState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Empty both before the first state has arrived and when the state names no active pairing.
// Callers that build a folder path from it have to check it first.
std::optional<std::string> TXSession::pairingID() const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->activePairingID : std::nullopt;
}

std::size_t TXSession::outstandingMessageCount() const {
  std::lock_guard lock(mutex_);
  return outstanding_.size();
}

// Takes a place in the window for the identifier, and returns false if the window is full or the
// connection was invalidated. allowMore tells whether another send would fit after this one: with
// one place left, the send gets it and returns true, while allowMore becomes false.
bool TXSession::reserveSend(const std::string& identifier, bool* allowMore) {
  std::lock_guard lock(mutex_);
  if (invalidated_) {
    if (allowMore) *allowMore = false;
    return false;
  }
  const bool room = outstanding_.size() < kMaxOutstandingMessages;
  if (room) outstanding_.insert(identifier);
  const bool more = outstanding_.size() < kMaxOutstandingMessages;
  // Remembers that the application was told to stop. Without this, neither finishSend() nor
  // sendingAllowedByDaemon() would tell it to start again.
  if (!more) waitingForRoom_ = true;
  if (allowMore) *allowMore = more;
  return room;
}

// Ends one message: reports its result, frees its place and, if the application was held back, may
// let it send again. The lock is dropped around both handlers, so they can call back into the
// session, which takes the same mutex.
void TXSession::finishSend(const std::string& identifier, const std::optional<Error>& error) {
  {
    std::lock_guard lock(mutex_);
    if (!outstanding_.count(identifier)) return;  // not ours, or its result came already
  }
  // The handler hears of the result before the place is free, so that nobody counting
  // sends against results ever sees more than the window.
  if (handlers.sentMessage) handlers.sentMessage(identifier, error);
  bool resumed = false;
  {
    std::lock_guard lock(mutex_);
    outstanding_.erase(identifier);
    // Waits until the count has come down to kResumeOutstandingMessages, not merely until one
    // place is free. The flag is cleared under the lock, so one hold gives one
    // messageSendingAllowed, whether it ends here or on the daemon's word.
    if (waitingForRoom_ && outstanding_.size() <= kResumeOutstandingMessages) {
      waitingForRoom_ = false;
      resumed = true;
    }
  }
  if (resumed && handlers.messageSendingAllowed) handlers.messageSendingAllowed();
}

void TXSession::failAllOutstanding(const Error& error) {
  std::set<std::string> lost;
  {
    std::lock_guard lock(mutex_);
    // A copy is needed because finishSend() takes the lock itself and erases from outstanding_,
    // which would break a loop running over the set.
    lost = outstanding_;
  }
  for (const auto& identifier : lost) finishSend(identifier, error);
}

void TXSession::sendingAllowedByDaemon() {
  // The daemon's word matters only while the session holds the application back; the
  // session's own count has come down with the results that came before it.
  bool resumed = false;
  {
    std::lock_guard lock(mutex_);
    // Any free place is enough here, unlike in finishSend(), which waits for the lower mark.
    if (waitingForRoom_ && outstanding_.size() < kMaxOutstandingMessages) {
      waitingForRoom_ = false;
      resumed = true;
    }
  }
  if (resumed && handlers.messageSendingAllowed) handlers.messageSendingAllowed();
}

// Returns once the message is handed over, not when it is delivered: the identifier returned is
// the one the sentMessage handler later gets with the result. On an error no place is held and
// that handler is not called.
Result<std::string> TXSession::sendMessage(const Data& data, bool expectsResponse, bool* allowMore) {
  TXMessageRequest request{pairingID().value_or(""), Uuid::random().string(), data, false, expectsResponse};
  if (!connection_) {
    if (allowMore) *allowMore = false;
    return txErrorWithCode(TXErrorGeneric, {{kLocalizedDescriptionKey, Value("the session is not active")}});
  }
  if (!reserveSend(request.identifier, allowMore)) {
    return txErrorWithCode(TXErrorGeneric, {{kLocalizedDescriptionKey, Value("too many messages outstanding")}});
  }
  // Not answered: a refusal comes back as the message's result.
  if (data.size() >= kTXBytesBesideTheBus && data.size() <= kTXMaxBytesBesideTheBus) {
    if (auto file = ipc::sealedBytes(data)) {
      // The bytes are in the file now, so the dictionary goes without them. The length is still
      // right, because it is read from the caller's data and not from this copy.
      request.data.clear();
      daemon_.send(TXHLNManagerDaemonProtocol::kEnqueueMessageWithBytes, TXMessageToDictionary(request),
                   std::move(*file), std::uint64_t{data.size()}, pairingID());
      return request.identifier;
    }
  }
  daemon_.send(TXHLNManagerDaemonProtocol::kEnqueueMessage, TXMessageToDictionary(request), pairingID());
  return request.identifier;
}

// Waits for the daemon's answer, unlike sendMessage(). An accepted response keeps its place under
// the request's identifier until its result comes back through finishSend().
Status TXSession::sendResponse(const TXMessageRequest& request, const Data& data) {
  // A response takes a place in the window as a message does, and has its result too.
  if (!reserveSend(request.identifier, nullptr)) {
    return txErrorWithCode(TXErrorGeneric, {{kLocalizedDescriptionKey, Value("too many messages outstanding")}});
  }
  TXMessageResponse response{request.pairingID, request.identifier, data, false, std::nullopt};
  auto answer = daemon_.call(TXHLNManagerDaemonProtocol::kSendMessage, TXMessageToDictionary(response), pairingID());
  const bool accepted = answer && std::get<0>(*answer);
  // Covers a call that failed as well as one answered with a refusal. The place is given back
  // directly, without the sentMessage handler, because the caller learns of the failure from the
  // return value.
  if (!accepted) {
    std::lock_guard lock(mutex_);
    outstanding_.erase(request.identifier);
  }
  if (!answer) return answer.error();
  if (!accepted) return txErrorWithCode(TXErrorGeneric);
  return ok();
}

// Chooses between file and bus by the same size limits as sendMessage(), but waits for the daemon
// and returns its status. It takes no place in the window.
Status TXSession::updateApplicationContext(const Data& context) {
  if (context.size() >= kTXBytesBesideTheBus && context.size() <= kTXMaxBytesBesideTheBus) {
    if (auto file = ipc::sealedBytes(context)) {
      return daemon_.call(TXHLNManagerDaemonProtocol::kUpdateApplicationContextWithBytes, std::move(*file),
                          std::uint64_t{context.size()}, pairingID());
    }
  }
  return daemon_.call(TXHLNManagerDaemonProtocol::kUpdateApplicationContext, context, pairingID());
}

// Makes a folder named after a new identifier, writes the transfer's record there, and only then
// tells the daemon. takeFileResults() later looks for the result under the same identifier in the
// same parent folder. Needs an active pairing, which is part of the path.
Result<std::string> TXSession::transferFile(const fs::path& file, std::optional<Dictionary> userInfo) {
  auto pairing = pairingID();
  if (!pairing) return txErrorWithCode(TXErrorGeneric);
  auto token = TXIssueSandboxToken(file);
  if (!token) return txErrorWithCode(TXErrorFileAccessDenied);
  const std::string identifier = Uuid::random().string();
  const fs::path folder = TXFileTransfersURLInContainer(container_, *pairing) / identifier;
  if (auto made = files::createDirectory(folder, files::Intermediates::Create); !made) return made.error();
  Dictionary transfer;
  transfer.set("identifier", Value(identifier));
  std::error_code ec;
  // canonical() makes the path absolute, resolves symbolic links and fails if the file does not
  // exist. The error_code form reports that instead of throwing.
  const fs::path resolvedFile = fs::canonical(file, ec);
  if (ec) return txErrorWithCode(TXErrorFileAccessDenied);
  transfer.set("path", Value(resolvedFile.string()));
  if (userInfo) transfer.set("userInfo", Value(*userInfo));
  // The record marks the transfer as one of this application's, for its delivery result.
  if (auto written = TXWriteRecord(folder / TXFileTransferDataFileName, transfer); !written) return written.error();
  // The record is on disk before this call, so a result can't come back for a transfer that has
  // none. If the call fails, the folder is removed, since no result will come for it.
  auto sent = daemon_.call(TXHLNManagerDaemonProtocol::kTransferFile, transfer, *token, pairing);
  if (!sent) {
    (void)files::removeItem(folder);
    return sent.error();
  }
  return identifier;
}

Result<std::string> TXSession::transferUserInfo(const Dictionary& userInfo) {
  return startUserInfoTransfer(userInfo, false);
}

Result<std::string> TXSession::transferCurrentComplicationUserInfo(const Dictionary& userInfo) {
  return startUserInfoTransfer(userInfo, true);
}

// Writes the user info to a payload file and sends the daemon its path and token; the dictionary
// sent along holds the identifier and, for a complication, two more keys. The conversion to wire
// data comes first, so a dictionary that cannot be converted leaves no folder behind.
Result<std::string> TXSession::startUserInfoTransfer(const Dictionary& userInfo, bool currentComplication) {
  auto pairing = pairingID();
  if (!pairing) return txErrorWithCode(TXErrorGeneric);
  auto wire = TXSessionUserInfoTransfer::wireData(userInfo);
  if (!wire) return wire.error();
  const std::string identifier = Uuid::random().string();
  const fs::path folder = TXUserInfoTransfersInContainer(container_, *pairing) / identifier;
  if (auto made = files::createDirectory(folder, files::Intermediates::Create); !made) return made.error();
  const fs::path payload = folder / TXUserInfoTransferObjectFileName;
  // This protection class keeps the file readable after the first unlock since start-up, even when
  // the device is locked again.
  if (auto written = files::writeAtomically(payload, *wire, files::DataProtection::CompleteUntilFirstUserAuthentication);
      !written) {
    return written.error();
  }
  auto token = TXIssueSandboxToken(payload);
  if (!token) return txErrorWithCode(TXErrorFileAccessDenied);
  std::error_code ec;
  // Has to come after the write, because canonical() fails on a path that does not exist.
  const std::string path = fs::canonical(payload, ec).string();
  if (ec) return txErrorWithCode(TXErrorFileAccessDenied);
  Dictionary transfer;
  transfer.set("transferIdentifier", Value(identifier));
  if (currentComplication) {
    transfer.set(TXUserInfoIsCurrentComplicationInfoKey, Value(true));
    transfer.set(TXUserInfoComplicationTransferIdentifierKey, Value(TXComplicationIdentifierFromTransferIdentifier(identifier)));
  }
  auto sent = daemon_.call(TXHLNManagerDaemonProtocol::kTransferUserInfo, transfer, path, *token, pairing);
  if (!sent) {
    (void)files::removeItem(folder);
    return sent.error();
  }
  return identifier;
}

// Leaves outstanding_ as it is: places are freed by the results, as for any other message.
void TXSession::cancelAllOutstandingMessages() { daemon_.send(TXHLNManagerDaemonProtocol::kCancelAllOutstandingMessages); }

// Reads the file anew on each call and acknowledges nothing, so the same context can be read
// again. No pairing, no file and a failed read all give an empty result.
std::optional<Data> TXSession::receivedApplicationContext() const {
  auto pairing = pairingID();
  if (!pairing) return std::nullopt;
  auto bytes = files::readFile(TXInboxAppContextFolderURLInContainer(container_, *pairing) / TXApplicationContextFileName);
  if (!bytes) return std::nullopt;
  return *bytes;
}

// Tests and marks in one step under the lock, so of two takes running at once only one gets the
// item. The folder is part of the key, so the same identifier in two different folders counts as
// two items.
bool TXSession::alreadyTaken(const fs::path& folder, const std::string& identifier) {
  // The daemon drops an item from its index once it has the acknowledgement, which may be
  // after the next take: an item is handed out once per session all the same.
  std::lock_guard lock(mutex_);
  return !taken_.insert(folder.string() + "/" + identifier).second;
}

std::vector<TXSessionUserInfoTransfer> TXSession::takeReceivedUserInfos() {
  std::vector<TXSessionUserInfoTransfer> out;
  auto pairing = pairingID();
  if (!pairing) return out;
  TXContentIndex index(TXTransferredUserInfoInboxURLInContainer(container_, *pairing));
  for (const auto& id : index.identifiers()) {
    // The identifier becomes part of a path below, so it is checked before it is used. One that
    // fails is skipped without an acknowledgement.
    if (!TXIsValidContentIdentifier(id)) continue;
    auto record = TXReadRecord(index.folder() / id / TXUserInfoTransferObjectFileName);
    // The order matters: alreadyTaken() marks the item as it asks. Asked first, it would mark an
    // item whose record is still to come, and later takes in this session would pass over it.
    if (stillBeingWritten(record) || alreadyTaken(index.folder(), id)) continue;
    if (record) {
      if (auto transfer = TXSessionUserInfoTransfer::fromDictionary(*record)) out.push_back(*transfer);
    }
    // Sent for each item newly marked as taken, including one whose record could not be turned
    // into a transfer, so that such an item does not stay in the index.
    daemon_.send(TXHLNManagerDaemonProtocol::kAcknowledgeUserInfoIndex, id, pairing);
  }
  return out;
}

std::vector<TXSessionFile> TXSession::takeReceivedFiles() {
  std::vector<TXSessionFile> out;
  auto pairing = pairingID();
  if (!pairing) return out;
  TXContentIndex index(TXSessionFilesURLInContainer(container_, *pairing));
  for (const auto& id : index.identifiers()) {
    if (!TXIsValidContentIdentifier(id)) continue;
    auto record = TXReadRecord(index.folder() / id / TXSessionFilePersistentFileName);
    // As with user infos, the missing record has to be ruled out before the item is marked as
    // taken.
    if (stillBeingWritten(record) || alreadyTaken(index.folder(), id)) continue;
    if (record) {
      if (auto file = TXSessionFile::fromDictionary(*record)) out.push_back(*file);
    }
    daemon_.send(TXHLNManagerDaemonProtocol::kAcknowledgeFileIndex, id, pairing);
  }
  return out;
}

// Shared by file and user info results, which differ only in the folder and in the acknowledgement
// sent. The folder is the one the transfers were started in, so each id returned is the identifier
// transferFile() or a user info transfer gave its caller.
std::vector<TXTransferResult> TXSession::takeResults(
    const fs::path& folder, const ipc::Method<ipc::OneWay, std::string, std::optional<std::string>>& ack) {
  std::vector<TXTransferResult> out;
  auto pairing = pairingID();
  if (!pairing) return out;
  TXContentIndex index(folder);
  for (const auto& id : index.identifiers()) {
    if (!TXIsValidContentIdentifier(id)) continue;
    auto record = TXReadRecord(folder / id / TXFileTransferResultsFileName);
    if (stillBeingWritten(record) || alreadyTaken(index.folder(), id)) continue;
    if (record) {
      TXTransferResult result{id, std::nullopt};
      if (record->contains(TXFileTransferResultErrorKey)) result.error = Error::fromValue(record->get(TXFileTransferResultErrorKey));
      out.push_back(std::move(result));
    }
    daemon_.send(ack, id, pairing);
  }
  return out;
}

std::vector<TXTransferResult> TXSession::takeFileResults() {
  auto pairing = pairingID();
  // Checked here as well as in takeResults(), because the folder path is built from the pairing
  // before that call.
  if (!pairing) return {};
  return takeResults(TXFileTransfersURLInContainer(container_, *pairing), TXHLNManagerDaemonProtocol::kAcknowledgeFileResultIndex);
}

std::vector<TXTransferResult> TXSession::takeUserInfoResults() {
  auto pairing = pairingID();
  if (!pairing) return {};
  return takeResults(TXUserInfoTransfersInContainer(container_, *pairing),
                     TXHLNManagerDaemonProtocol::kAcknowledgeUserInfoResultIndex);
}

}  // namespace platform::connectivity
