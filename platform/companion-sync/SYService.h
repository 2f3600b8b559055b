// The companion sync framework: moves change records between a phone daemon and its
// peer on the wrist device in sessions.
//
//   auto service = SYService::initWithService("com.orvek.private.velmet.calendrosync", 0, true,
//       {{SYServiceOptionDiskBufferProtectionClass, 3}});
//   service->setDelegate(delegate, queue);
//   service->resume();              // false (and the error) when it cannot start
//   service->setNeedsResetSync();   // or setHasChangesAvailable(); the session starts later
//
// Sessions. The side that asks for a session sends: setNeedsResetSync asks for a reset
// session (the peer drops all it holds first), setHasChangesAvailable for a delta session
// (a reset asked for at the same time wins). When nothing runs, the service prepares a
// sending session and offers it to service:startSession:error:; YES starts it. A session
// the peer starts arrives the same way as a receiving session. The delegate sets the
// session's delegate, serializer, time-outs and metadata in that call.
//
// Negotiation. The sending side's session metadata reaches the receiving side's
// startSession; the metadata that the receiving side leaves on its session comes back,
// and the sending side's sessionMetadata() holds it from the first enqueue on. The
// "encoding" key: the sender offers an array, the receiver sets the chosen string.
//
// Sending. The session delegate's syncSession:enqueueChanges: is called with a block that
// takes one record and says whether it took it (NO once the message being filled is full;
// offer that record again next call); its result: More, AllEnqueued or Stop (the session
// fails with the delegate's error or SYErrorEnqueueStopped). Records go in messages of at
// most kSYChangesPerMessage; at most maxConcurrentMessages are unanswered at once. Each
// record the peer applied is reported in successfullySynced. A sending session succeeds
// only once the peer has applied every message and confirmed the end.
//
// Receiving. A reset session first resets the data store (the completion form when the
// delegate has it). Each message's records go to syncSession:applyChanges:completion:,
// one message at a time, in order; the peer hears of the completion's answer. A record
// that does not decode fails the message: nothing of it is applied and the session ends
// with SYErrorDecodeFailed.
//
// Ending. Every session ends exactly once: syncSession:didEndWithError: and then
// service:sessionEnded:error:, no error on success. Notices of a session that is not the
// current one (an end or an answer left from an earlier session) are ignored.
//
// Time-outs (virtual clock in tests): an unanswered message is sent again after the
// per-message time-out while the session can restart, and fails the session with
// SYErrorMessageTimedOut when it cannot; the full-session time-out fails it with
// SYErrorSessionTimedOut. cancel() ends it with SYErrorCancelled on both sides.
//
// Restart and rollback (the disk buffer). Each side keeps the state of its running
// session in its disk buffer directory, files written with the buffer's protection class.
// A sending session with setCanRestart(YES) also keeps its messages there: when the
// process ends in the middle and every record was enqueued, the next resume() restarts
// the session where the peer stopped, without enqueueing again. An unfinished session
// that cannot be restarted asks for a reset session instead (unless the delegate's
// serviceShouldResetAfterInterruptedSession answers NO: then a delta session follows,
// marked continuesInterruptedSession, for a delegate that keeps its own record of what
// the peer applied), as does a failed sending
// session with setCanRollback(YES) after the peer applied part of it. A receiving side
// that was restarted takes the session up again when its messages keep coming.
//
// A side runs one session at a time: a start from the peer while the peer's earlier
// session is still open here ends that one with SYErrorCancelled (the peer gave it up).
//
// Collisions. When both sides start a session at once, the master store's side decides:
// its delegate's service:willPreferSession:overSession: names the one to run (by default
// its own). The losing session ends with SYErrorCollisionLost on the side that started
// it, whose delegate asks for the same kind of session again.
//
// setOptions takes effect at resume(), when the messaging transport opens.
//
// Threads. Every delegate call arrives on the queue given to setDelegate:queue:, which
// is also where the service keeps its state (a session's delegate: on its target queue,
// by default the same); call the service and its sessions there or from any thread
// (calls hop). Completion blocks may be called from any thread; a second call is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Files.h"
#include "platform/base/Value.h"
#include "platform/companion-sync/SYTransport.h"
#include "platform/companion-sync/SYTypes.h"
#include "platform/dispatch/Queue.h"
#include "platform/companion-sync/SYPeerProtocol.h"
#include "platform/messaging/peer/Endpoint.h"

namespace platform::companionsync {

// Service options.
// An integer protection class of the disk buffer's files: 1 complete, 2 complete unless
// open, 3 complete until first user authentication (the default), 4 none.
inline constexpr const char* SYServiceOptionDiskBufferProtectionClass = "SYServiceOptionDiskBufferProtectionClass";
// The folder of the disk buffer (a string); default <device root>/var/mobile/Library/CompanionSync/<service>.
inline constexpr const char* SYServiceOptionDiskBufferPath = "SYServiceOptionDiskBufferPath";
// The protocol version this side speaks (an integer, at most kSYProtocolVersion); a side
// that speaks an older one stands for an older peer.
inline constexpr const char* SYServiceOptionProtocolVersion = "SYServiceOptionProtocolVersion";
// The build this side reports to its peer (a string); the peer's build is SYDevice's.
inline constexpr const char* SYServiceOptionSystemBuildVersion = "SYServiceOptionSystemBuildVersion";

inline constexpr const char* SYSessionMetadataEncodingKey = "encoding";
// Seconds (a number) for sendData; the messaging service's time-out key, so send options serve.
inline constexpr const char* SYSendOptionTimeout = "RVXSendMessageOptionTimeout";
inline constexpr std::int64_t kSYProtocolVersion = 2;
inline constexpr std::size_t kSYChangesPerMessage = 100;

files::DataProtection SYProtectionForClass(std::int64_t protectionClass);

class SYService;
class SYSession;

class SYSessionDelegate {
 public:
  virtual ~SYSessionDelegate() = default;
  using EnqueueBlock = std::function<bool(const std::shared_ptr<SYChange>& change)>;
  using ApplyCompletion = std::function<void(bool success, const std::optional<Error>& error)>;
  using ResetCompletion = std::function<void(bool success, const std::optional<Error>& error)>;

  virtual SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<SYSession>& session,
                                                          const EnqueueBlock& enqueue, std::optional<Error>* error) {
    (void)session, (void)enqueue, (void)error;
    return SYChangeEnqueueResult::AllEnqueued;
  }
  virtual void syncSessionApplyChanges(const std::shared_ptr<SYSession>& session,
                                       const std::vector<std::shared_ptr<SYChange>>& changes,
                                       ApplyCompletion completion) {
    (void)session, (void)changes;
    completion(true, std::nullopt);
  }
  virtual bool syncSessionResetDataStoreWithError(const std::shared_ptr<SYSession>& session,
                                                  std::optional<Error>* error) {
    (void)session, (void)error;
    return true;
  }
  // The completion form; by default it answers with the plain form.
  virtual void resetDataStoreForSyncSession(const std::shared_ptr<SYSession>& session, ResetCompletion completion) {
    std::optional<Error> error;
    bool ok = syncSessionResetDataStoreWithError(session, &error);
    completion(ok, error);
  }
  virtual void syncSessionSuccessfullySynced(const std::shared_ptr<SYSession>& session,
                                             const std::vector<std::shared_ptr<SYChange>>& changes) {
    (void)session, (void)changes;
  }
  virtual void syncSessionDidEndWithError(const std::shared_ptr<SYSession>& session,
                                          const std::optional<Error>& error) {
    (void)session, (void)error;
  }
};

class SYServiceDelegate {
 public:
  virtual ~SYServiceDelegate() = default;
  // YES starts the prepared session; NO refuses it (the error, if set, goes to the peer).
  virtual bool serviceStartSession(const std::shared_ptr<SYService>& service, const std::shared_ptr<SYSession>& session,
                                   std::optional<Error>* error) = 0;
  virtual void serviceSessionEnded(const std::shared_ptr<SYService>& service, const std::shared_ptr<SYSession>& session,
                                   const std::optional<Error>& error) {
    (void)service, (void)session, (void)error;
  }
  // Which of two colliding sessions runs; asked on the master store's side only.
  virtual std::shared_ptr<SYSession> serviceWillPreferSessionOverSession(const std::shared_ptr<SYService>& service,
                                                                          const std::shared_ptr<SYSession>& incoming,
                                                                          const std::shared_ptr<SYSession>& current) {
    (void)service, (void)incoming;
    return current;
  }
  virtual void serviceDidPairDevice(const std::shared_ptr<SYService>& service) { (void)service; }
  // Out-of-band data from the peer's sendData; the completion's answer goes back to it.
  // Without an override the data is refused (SYErrorNotHandled).
  virtual void serviceIncomingData(const std::shared_ptr<SYService>& service, const Data& data,
                                   std::function<void(bool success, const std::optional<Error>& error)> completion) {
    (void)service, (void)data;
    completion(false, SYError(SYErrorNotHandled, "Nobody takes out-of-band data here"));
  }
  // Something went wrong outside a session's own end: a damaged message, a disk buffer
  // that could not be written. `context` says where.
  virtual void serviceEncounteredError(const std::shared_ptr<SYService>& service, const Error& error,
                                       const Dictionary& context) {
    (void)service, (void)error, (void)context;
  }
  // A sending session of an earlier process ended in the middle and cannot restart.
  // `peerAppliedSome`: the peer answered at least one of its messages. YES asks for a
  // reset session; NO for a delta session that goes on from what the delegate knows the
  // peer holds. Asked on the delegate queue, at resume(), before any session starts.
  virtual bool serviceShouldResetAfterInterruptedSession(const std::shared_ptr<SYService>& service, bool wasReset,
                                                         bool peerAppliedSome) {
    (void)service, (void)wasReset, (void)peerAppliedSome;
    return true;
  }
  // The active paired device changed: the session running with the old one ended with
  // SYErrorPairingSwitched and its disk buffer was dropped.
  virtual void serviceDidSwitchFromPairingID(const std::shared_ptr<SYService>& service, const std::string& from,
                                             const std::string& to) {
    (void)service, (void)from, (void)to;
  }
};

// Where a receiving session's state can be kept in place of the disk buffer's file: the
// store the records go to, so that a message's records and the state that says they
// arrived are one commit. A delegate that gives one writes the session's
// incomingStateAfterApply() in the transaction of the records it applies.
class SYIncomingStateStore {
 public:
  virtual ~SYIncomingStateStore() = default;
  // The state kept last, nothing when none is.
  virtual std::optional<Data> loadIncomingState() = 0;
  // Keeps the state durably (nothing: none is kept). False when it could not be written.
  virtual bool keepIncomingState(const std::optional<Data>& state) = 0;
};

class SYSession : public std::enable_shared_from_this<SYSession> {
 public:
  bool isSending() const { return sending_; }
  bool isResetSync() const { return reset_; }
  const std::string& identifier() const { return identifier_; }
  // The protocol version both sides speak in this session.
  std::int64_t protocolVersion() const { return protocolVersion_; }
  // Where the session's delegate is called: the service's queue unless set (in
  // startSession) to another, which the service then waits on for each call.
  const std::shared_ptr<dispatch::Queue>& targetQueue() const { return target_ ? target_ : queue_; }
  void setTargetQueue(std::shared_ptr<dispatch::Queue> queue) { target_ = std::move(queue); }
  std::shared_ptr<SYService> service() const { return service_.lock(); }

  double fullSessionTimeout() const { return fullSessionTimeout_; }
  void setFullSessionTimeout(double seconds);
  double perMessageTimeout() const { return perMessageTimeout_; }
  void setPerMessageTimeout(double seconds);
  std::size_t maxConcurrentMessages() const { return maxConcurrentMessages_; }
  void setMaxConcurrentMessages(std::size_t count);
  std::int64_t priority() const { return priority_; }
  void setPriority(std::int64_t priority) { priority_ = priority; }
  const Dictionary& sessionMetadata() const { return metadata_; }
  void setSessionMetadata(Dictionary metadata) { metadata_ = std::move(metadata); }
  std::shared_ptr<SYSessionDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<SYSessionDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<SYChangeSerializer>& serializer() const { return serializer_; }
  void setSerializer(std::shared_ptr<SYChangeSerializer> serializer) { serializer_ = std::move(serializer); }
  bool canRestart() const { return canRestart_; }
  void setCanRestart(bool value) { canRestart_ = value; }
  bool canRollback() const { return canRollback_; }
  void setCanRollback(bool value) { canRollback_ = value; }
  // A session taken up again after its process ended in the middle.
  bool isRestarted() const { return restarted_; }
  // A delta session asked for in place of a reset after an interrupted one (see
  // serviceShouldResetAfterInterruptedSession).
  bool continuesInterruptedSession() const { return continues_; }
  bool hasEnded() const { return ended_; }
  // While syncSessionApplyChanges runs for a service with an incoming state store: the
  // state the session has once the changes are applied, to be written with them.
  const std::optional<Data>& incomingStateAfterApply() const { return stateAfterApply_; }

  // Ends the session with SYErrorCancelled here and on the peer.
  void cancel();

  struct Private {};
  SYSession(Private, std::weak_ptr<SYService> service, std::shared_ptr<dispatch::Queue> queue, std::string identifier,
            bool sending, bool reset);

 private:
  friend class SYService;
  struct Outgoing {
    std::int64_t number = 0;
    Array wire;  // the records as sent
    std::vector<std::shared_ptr<SYChange>> changes;
    bool acknowledged = false;
    int attempt = 0;
  };

  std::weak_ptr<SYService> service_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<dispatch::Queue> target_;
  std::string identifier_;
  bool sending_;
  bool reset_;
  std::int64_t protocolVersion_ = kSYProtocolVersion;
  double fullSessionTimeout_ = 600;
  double perMessageTimeout_ = 60;
  std::size_t maxConcurrentMessages_ = 4;
  std::int64_t priority_ = 0;
  Dictionary metadata_;
  std::weak_ptr<SYSessionDelegate> delegate_;
  std::shared_ptr<SYChangeSerializer> serializer_;
  bool canRestart_ = false;
  bool canRollback_ = false;
  bool restarted_ = false;
  bool continues_ = false;

  // State kept by the service, on the queue.
  enum class Phase { Prepared, Starting, Running, Ending, Ended };
  Phase phase_ = Phase::Prepared;
  bool ended_ = false;
  std::uint64_t generation_ = 0;  // bumps on every (re)send of the start or the end
  std::uint64_t timeoutToken_ = 0;  // the armed full-session time-out
  int startAttempt_ = 0;
  double startWaited_ = 0;  // seconds the start has gone unanswered
  // Sending
  std::vector<Outgoing> outgoing_;
  std::int64_t nextNumber_ = 0;
  bool allEnqueued_ = false;
  bool peerAppliedSome_ = false;
  // What the disk buffer's state last said of a session that cannot restart: a later
  // process reads no more of it than whether the peer took any message.
  std::optional<bool> savedAckedSome_;
  // Receiving
  std::int64_t expected_ = 0;
  bool applying_ = false;
  std::map<std::int64_t, Dictionary> pending_;
  std::optional<std::int64_t> endCount_;
  std::optional<Data> stateAfterApply_;
};

class SYService : public std::enable_shared_from_this<SYService> {
 public:
  // `transport`: none means the messaging service under `serviceName`.
  static std::shared_ptr<SYService> initWithService(std::string serviceName, std::int64_t priority, bool asMasterStore,
                                                    Dictionary options, std::shared_ptr<SYTransport> transport = nullptr);
  ~SYService();

  const std::string& serviceName() const { return name_; }
  bool isMasterStore() const { return master_; }
  // The messaging service's send options for every message.
  void setOptions(Dictionary sendOptions);
  void setEngineType(std::int64_t type) { engineType_ = type; }
  std::int64_t engineType() const { return engineType_; }
  void setDelegate(std::weak_ptr<SYServiceDelegate> delegate, std::shared_ptr<dispatch::Queue> queue);
  // Opens the transport and reads the disk buffer. False, with the error, when the
  // transport cannot start or no delegate was set.
  bool resume(std::optional<Error>* error);
  // Before resume(): the receiving session's state goes to `store` rather than to the disk
  // buffer's file; a file an earlier process left is moved into it on resume.
  void setIncomingStateStore(std::shared_ptr<SYIncomingStateStore> store) { incomingStore_ = std::move(store); }
  void setNeedsResetSync();
  void setHasChangesAvailable();
  std::shared_ptr<SYSession> currentSession() const;
  // Out-of-band data for the peer's serviceIncomingData, outside any session. The
  // completion (on the delegate's queue, once) tells whether the peer took it; without an
  // answer within the options' SYSendOptionTimeout (default 60 s) it fails with
  // SYErrorMessageTimedOut.
  using DataCompletion = std::function<void(bool success, const std::optional<Error>& error)>;
  void sendData(const Data& data, const Dictionary& options, DataCompletion completion);
  const std::filesystem::path& diskBufferPath() const { return bufferPath_; }
  files::DataProtection diskBufferProtection() const { return protection_; }

  using PeerEndpoint = messaging::peer::Endpoint<SYPeerProtocol>;
  // The framework's messages from the peer, bound by kind to the service's handlers.
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<SYService> service, messaging::peer::Side side);

  struct Private {};
  SYService(Private, std::string serviceName, std::int64_t priority, bool asMasterStore, Dictionary options,
            std::shared_ptr<SYTransport> transport);

 private:
  friend class SYSession;
  // Taken by value: a batch is kept until its turn without a copy.
  void onMessage(Dictionary message);
  void startNextIfIdle();
  void sendToPeer(Dictionary message);
  std::shared_ptr<SYSessionDelegate> sessionDelegate(const std::shared_ptr<SYSession>& session) const;
  // Runs a call of the session's delegate on the session's target queue.
  void onTarget(const std::shared_ptr<SYSession>& session, const std::function<void()>& call);

  // Sending side
  void beginSending(bool reset);
  void restartBufferedSession();
  void sendStart(const std::shared_ptr<SYSession>& session);
  void onAccept(const Dictionary& message);
  void pump(const std::shared_ptr<SYSession>& session);
  void sendBatch(const std::shared_ptr<SYSession>& session, SYSession::Outgoing& out);
  void onAck(const Dictionary& message);
  void sendEnd(const std::shared_ptr<SYSession>& session);
  void onEnded(const Dictionary& message);

  // Receiving side
  void onStart(const Dictionary& message);
  std::shared_ptr<SYSession> acceptIncoming(const Dictionary& message, bool resumed, std::int64_t expected,
                                            std::optional<Error>* error);
  void onBatch(Dictionary message);
  void applyNext(const std::shared_ptr<SYSession>& session);
  void onEnd(const Dictionary& message);
  void onCancel(const Dictionary& message);
  void onData(const Dictionary& message);
  void onDataAnswer(const Dictionary& message);
  void onPairingSwitch(const std::string& from, const std::string& to);
  void onRefusal(const Error& error);
  void reportError(const Error& error, Dictionary context);

  void armSessionTimeout(const std::shared_ptr<SYSession>& session);
  // Made when the service resumes; on the queue.
  std::shared_ptr<PeerEndpoint> peer_;
  void finish(std::shared_ptr<SYSession> session, std::optional<Error> error, bool tellPeer);

  // Disk buffer
  void saveOutgoingState(const std::shared_ptr<SYSession>& session);
  void saveOutgoingMessage(const std::shared_ptr<SYSession>& session, const SYSession::Outgoing& out);
  void saveIncomingState(const std::shared_ptr<SYSession>& session);
  std::optional<Data> encodeIncomingState(const std::shared_ptr<SYSession>& session) const;
  std::optional<Dictionary> readIncomingState();
  void clearBuffer(bool sending);
  std::optional<Dictionary> readBufferFile(const std::filesystem::path& path) const;

  const std::string name_;
  const std::int64_t priority_;
  const bool master_;
  const std::string build_;
  std::int64_t protocolVersion_ = kSYProtocolVersion;
  std::filesystem::path bufferPath_;
  files::DataProtection protection_ = files::DataProtection::CompleteUntilFirstUserAuthentication;
  std::shared_ptr<SYTransport> transport_;
  std::shared_ptr<SYIncomingStateStore> incomingStore_;
  Dictionary sendOptions_;
  std::int64_t engineType_ = 0;
  std::weak_ptr<SYServiceDelegate> delegate_;
  std::shared_ptr<dispatch::Queue> queue_;
  bool resumed_ = false;

  // On the queue.
  std::shared_ptr<SYSession> current_;
  bool wantsReset_ = false;
  bool wantsDelta_ = false;
  bool restartPending_ = false;
  bool continuePending_ = false;  // the next delta session continues an interrupted one
  std::optional<Dictionary> heldStart_;  // a start the peer sent while ours was unanswered
  std::optional<Dictionary> incomingBuffer_;  // the receiving session a restart found
  std::string lastIncomingDone_;               // the last receiving session that ended well
  std::int64_t retryAt_ = 0;                   // no start before (dispatch clock), after a lost collision
  double retryDelay_ = 0;
  bool retryScheduled_ = false;
  std::map<std::string, DataCompletion> pendingData_;
};

}  // namespace platform::companionsync
