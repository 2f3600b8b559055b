/*
 * Runs numbered, acknowledged sync sessions with a peer, one at a time for each service, and keeps
 * state on disk so that a cut session can go on. A sender passes through start, accept, batches
 * with acks, end and ended; a receiver applies batches strictly in number order. Session work runs
 * on the service's queue: requests, timers and late completions hop there, and session delegates
 * are called from it on their target queue. setDelegate must come before resume, and no session of
 * this side starts until resume's queued block has run. Sessions that became current end in
 * finish, which clears their buffer and queues the next start.
 */
#include "platform/companion-sync/SYService.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/base/PropertyList.h"
#include "platform/companion-sync/SYDevice.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace platform::companionsync {
namespace {

namespace fs = std::filesystem;

auto& syncLog() {
  static auto& logger = log::Logger::get("com.orvek.companionsync", "session");
  return logger;
}

// Message kinds and keys between the two sides.
constexpr const char* kKind = "t";
constexpr const char* kStart = SYPeerProtocol::kStart.name;
constexpr const char* kAccept = SYPeerProtocol::kAccept.name;
constexpr const char* kBatch = SYPeerProtocol::kBatch.name;
constexpr const char* kAck = SYPeerProtocol::kAck.name;
constexpr const char* kEnd = SYPeerProtocol::kEnd.name;
constexpr const char* kEnded = SYPeerProtocol::kEnded.name;
constexpr const char* kCancel = SYPeerProtocol::kCancel.name;
constexpr const char* kData = SYPeerProtocol::kData.name;
constexpr const char* kDataAnswer = SYPeerProtocol::kDataAnswer.name;

// A lost collision or a busy peer: the next start waits this long, doubling up to the cap.
constexpr double kFirstRetryDelay = 0.5;
// The delays run 0.5, 1, 2, 4, 8 and 16 s; the next doubling would be 32 and is cut to 30.
constexpr double kMaxRetryDelay = 30.0;
// An unanswered start goes again this often until the per-message time-out: it carries no
// records, and a peer whose process ended before it answered hears of the session only so.
constexpr double kStartResendInterval = 5.0;
// Received messages further ahead than this are dropped; the sender sends them again.
constexpr std::int64_t kMaxHeldAhead = 64;
// A message with more records than this is no message of a sound peer.
constexpr std::size_t kMaxChangesPerReceivedMessage = 10 * kSYChangesPerMessage;
// The most messages a restarted session takes from the disk buffer.
constexpr std::int64_t kMaxBufferedMessages = 1'000'000;

std::string sid(const Dictionary& m) { return m.get("sid").stringValue(); }

Dictionary wireChange(const SYChange& change, Data data) {
  // Set one by one: a list of entries would copy the record's bytes once more.
  Dictionary wire;
  wire.set("id", Value(change.objectIdentifier()));
  wire.set("seq", Value(change.sequencer()));
  wire.set("type", Value(static_cast<std::int64_t>(change.changeType())));
  wire.set("data", Value(std::move(data)));
  return wire;
}

// A completion called on the service's queue goes on at once (the change and its note in
// the disk buffer stay together); one called elsewhere hops.
void runOn(const std::shared_ptr<dispatch::Queue>& queue, std::function<void()> block) {
  if (queue->isCurrent()) {
    block();
  } else {
    queue->async(std::move(block));
  }
}

// With no "err" in the message the result is empty, and callers supply their own default through
// value_or.
std::optional<Error> errorIn(const Dictionary& m) {
  if (const Value* e = m.find("err")) return Error::fromValue(*e);
  return std::nullopt;
}

}  // namespace

// Classes 1 and 2 both map to Complete and 4 to None. Any other number, 3 included, falls to the
// default, so an unknown class still yields a protected file.
files::DataProtection SYProtectionForClass(std::int64_t protectionClass) {
  switch (protectionClass) {
    case 1:
    case 2:
      return files::DataProtection::Complete;
    case 4:
      return files::DataProtection::None;
    default:
      return files::DataProtection::CompleteUntilFirstUserAuthentication;
  }
}

// ---- session -------------------------------------------------------------------------

SYSession::SYSession(Private, std::weak_ptr<SYService> service, std::shared_ptr<dispatch::Queue> queue,
                     std::string identifier, bool sending, bool reset)
    : service_(std::move(service)), queue_(std::move(queue)), identifier_(std::move(identifier)), sending_(sending),
      reset_(reset) {}

// The test is a negation so that NaN is turned away along with zero and negative values. A session
// still in Prepared has no timer yet; one is armed with this value once the delegate has agreed to
// the session. For a session under way the timer is armed anew, so 600 s set 100 s into it ends it
// at about 700 s.
void SYSession::setFullSessionTimeout(double seconds) {
  if (!(seconds > 0)) return;
  fullSessionTimeout_ = seconds;
  auto service = service_.lock();
  if (!service) return;
  queue_->async([service, self = shared_from_this()] {
    if (self->phase_ != Phase::Prepared && !self->ended_) service->armSessionTimeout(self);
  });
}

void SYSession::setPerMessageTimeout(double seconds) {
  if (seconds > 0) perMessageTimeout_ = seconds;
}

// pump sends nothing unless the count in flight is below this limit, so a limit of 0 would hold
// the session still; it becomes 1.
void SYSession::setMaxConcurrentMessages(std::size_t count) { maxConcurrentMessages_ = std::max<std::size_t>(1, count); }

// Does not wait for the end: finish runs on the service's queue, where it ignores a session that
// has already ended. Once the service is gone the call does nothing.
void SYSession::cancel() {
  auto service = service_.lock();
  if (!service) return;
  queue_->async([service, self = shared_from_this()] {
    service->finish(self, SYError(SYErrorCancelled, "The session was cancelled"), true);
  });
}

// ---- service -------------------------------------------------------------------------

std::shared_ptr<SYService> SYService::initWithService(std::string serviceName, std::int64_t priority,
                                                      bool asMasterStore, Dictionary options,
                                                      std::shared_ptr<SYTransport> transport) {
  // The service uses shared_from_this and weak_from_this, which need a shared_ptr as owner, so it
  // is built through make_shared. The caller still has to call setDelegate and then resume.
  return std::make_shared<SYService>(Private{}, std::move(serviceName), priority, asMasterStore, std::move(options),
                                     std::move(transport));
}

SYService::SYService(Private, std::string serviceName, std::int64_t priority, bool asMasterStore, Dictionary options,
                     std::shared_ptr<SYTransport> transport)
    : name_(std::move(serviceName)), priority_(priority), master_(asMasterStore),
      build_(options.get(SYServiceOptionSystemBuildVersion).stringValue()), transport_(std::move(transport)) {
  if (auto p = options.get(SYServiceOptionDiskBufferProtectionClass).asInt64()) protection_ = SYProtectionForClass(*p);
  // A version outside 1 to kSYProtocolVersion is ignored and the member keeps its default, so the
  // option cannot raise the version past what this code knows.
  if (auto v = options.get(SYServiceOptionProtocolVersion).asInt64(); v && *v >= 1 && *v <= kSYProtocolVersion) {
    protocolVersion_ = *v;
  }
  if (const std::string* path = options.get(SYServiceOptionDiskBufferPath).asString(); path && !path->empty()) {
    bufferPath_ = *path;
  } else {
    // The default folder is named after the service, so a second service of the same name needs a
    // path option to keep its buffer apart.
    bufferPath_ = files::devicePath("/var/mobile/Library/CompanionSync") / name_;
  }
}

// The transport is shared and may outlive the service, so its handlers are emptied here. Those set
// by resume also hold the service weakly, which covers a call already on its way.
SYService::~SYService() {
  if (transport_) {
    transport_->setReceiver({});
    transport_->setPairingSwitchHandler({});
    transport_->setRefusalHandler({});
  }
}

void SYService::setOptions(Dictionary sendOptions) { sendOptions_ = std::move(sendOptions); }

// With no queue given, the service makes a serial one of its own. This has to come before resume,
// which fails without queue_, and before setNeedsResetSync and setHasChangesAvailable, which drop
// the request silently while there is none. The delegate is held weakly, so somebody else must
// keep it alive.
void SYService::setDelegate(std::weak_ptr<SYServiceDelegate> delegate, std::shared_ptr<dispatch::Queue> queue) {
  delegate_ = std::move(delegate);
  queue_ = queue ? std::move(queue) : dispatch::Queue::serial("com.orvek.companionsync." + name_);
}

// Prepares the disk buffer, the message handlers and the transport on the caller's thread, then
// leaves the look at earlier sessions to a block on the service's queue. True therefore means that
// the transport started, not that a session has. A failure is logged, stored in error when one is
// given, and returns before that block is queued.
bool SYService::resume(std::optional<Error>* error) {
  auto fail = [&](Error e) {
    syncLog().error("Cannot resume %{public}@: %@", name_, e);
    if (error) *error = std::move(e);
    return false;
  };
  if (!queue_ || delegate_.expired()) return fail(SYError(SYErrorNotResumed, "The service has no delegate"));
  if (!transport_) transport_ = makeRVXTransport(name_, sendOptions_);
  std::error_code ec;
  fs::create_directories(bufferPath_ / "outgoing", ec);
  if (ec) return fail(SYError(SYErrorNotResumed, "Cannot make the disk buffer " + bufferPath_.string()));
  files::removeAtomicWriteTemporaries(bufferPath_);
  std::weak_ptr<SYService> weak = weak_from_this();
  auto queue = queue_;
  // The endpoint has to exist before the receiver is installed, because onMessage treats every
  // message as unknown while peer_ is null. A second resume keeps the endpoint it has.
  if (!peer_) peer_ = makeEndpoint(weak, messaging::peer::Side::Phone);
  // Delivered on the service's queue, by the transport itself when it can.
  transport_->setReceiverOnQueue(
      [weak](Dictionary message) {
        if (auto self = weak.lock()) self->onMessage(std::move(message));
      },
      queue);
  // This handler and the next hop to the service's queue, so session state is touched there
  // whichever thread the transport calls from.
  transport_->setPairingSwitchHandler([weak, queue](const std::string& from, const std::string& to) {
    queue->async([weak, from, to] {
      if (auto self = weak.lock()) self->onPairingSwitch(from, to);
    });
  });
  transport_->setRefusalHandler([weak, queue](const Error& error) {
    queue->async([weak, error] {
      if (auto self = weak.lock()) self->onRefusal(error);
    });
  });
  auto started = transport_->start();
  if (!started.ok()) return fail(started.error());

  // resumed_ makes a second resume skip this block, since by then outgoing.plist may belong to a
  // live session and not to one that was cut short.
  queue_->async([self = shared_from_this()] {
    if (self->resumed_) return;
    self->resumed_ = true;
    // What an earlier process left in the middle.
    if (auto state = self->readBufferFile(self->bufferPath_ / "outgoing.plist")) {
      std::int64_t count = state->get("count").int64Value();
      std::int64_t acked = state->get("acked").int64Value();
      // A damaged state file must not make the restart build a session of any size.
      bool complete = state->get("canRestart").boolValue() && state->get("allEnqueued").boolValue() &&
                      acked >= 0 && acked <= count && count <= kMaxBufferedMessages;
      // Messages before acked need no file, because the peer has them. With acked 2 and count 5,
      // the files 2.plist, 3.plist and 4.plist must exist; one missing rules out the restart, as
      // the peer could not get past that number.
      for (std::int64_t n = acked; complete && n < count; ++n) {
        complete = fs::exists(self->bufferPath_ / "outgoing" / (std::to_string(n) + ".plist"));
      }
      if (complete) {
        syncLog().log("Session %{public}@ of %{public}@ was cut short; restarting it at message %lld", sid(*state),
                      self->name_, static_cast<long long>(acked));
        self->restartPending_ = true;
      } else {
        // The cut session cannot be rebuilt, so the delegate chooses between a full reset and a
        // delta that goes on from it; with no delegate left the answer is a reset. The last
        // argument tells it whether the peer had acknowledged anything.
        auto delegate = self->delegate_.lock();
        const bool reset = !delegate || delegate->serviceShouldResetAfterInterruptedSession(
                                            self, state->get("reset").boolValue(), acked > 0);
        syncLog().log("Session %{public}@ of %{public}@ was cut short and cannot restart; asking for a %{public}s",
                      sid(*state), self->name_, reset ? "reset" : "delta that goes on from it");
        self->clearBuffer(true);
        (reset ? self->wantsReset_ : self->wantsDelta_) = true;
        self->continuePending_ = !reset;
      }
    }
    // Kept until the peer speaks: a resumed start or a batch of the same session picks it up, and
    // accepting any incoming session empties it.
    if (auto incoming = self->readIncomingState()) self->incomingBuffer_ = incoming;
    self->startNextIfIdle();
  });
  return true;
}

void SYService::setNeedsResetSync() {
  if (!queue_) return;
  queue_->async([self = shared_from_this()] {
    self->wantsReset_ = true;
    self->startNextIfIdle();
  });
}

void SYService::setHasChangesAvailable() {
  if (!queue_) return;
  queue_->async([self = shared_from_this()] {
    self->wantsDelta_ = true;
    self->startNextIfIdle();
  });
}

// On the queue itself a sync would wait for itself, so there the member is read directly. From
// another thread the call blocks until the queue gets to it.
std::shared_ptr<SYSession> SYService::currentSession() const {
  if (!queue_) return nullptr;
  if (queue_->isCurrent()) return current_;
  std::shared_ptr<SYSession> session;
  queue_->sync([&] { session = current_; });
  return session;
}

std::shared_ptr<SYSessionDelegate> SYService::sessionDelegate(const std::shared_ptr<SYSession>& session) const {
  return session ? session->delegate() : nullptr;
}

// Runs the call on the session's target queue and waits for it, or inline when there is no target
// or it is already current. The wait matters to pump, whose lambda writes result and error through
// references that are read right after.
void SYService::onTarget(const std::shared_ptr<SYSession>& session, const std::function<void()>& call) {
  const auto& target = session->target_;
  if (!target || target == queue_ || target->isCurrent()) {
    call();
  } else {
    target->sync(call);
  }
}

// While a session is current its per-message time-out also applies to messages outside it, such as
// a data answer; with none current it is 60 s.
void SYService::sendToPeer(Dictionary message) {
  double timeout = current_ ? current_->perMessageTimeout_ : 60.0;
  transport_->sendOwned(std::move(message), timeout);
}

// Picks the next work in a fixed order: a start of the peer's that was held during a collision, a
// buffered session, a reset, then a delta. It does nothing while a session is current, so it may
// be called after any change of the flags. The retry delay holds back this side's sessions, not
// the held start.
void SYService::startNextIfIdle() {
  if (!resumed_ || current_) return;
  if (heldStart_) {
    // The start is moved to a local because onStart takes a reference and the member is emptied
    // before the call. With current_ null, the peer's start is now weighed as if it had just
    // arrived.
    Dictionary start = std::move(*heldStart_);
    heldStart_.reset();
    onStart(start);
    if (current_) return;
  }
  if (!wantsReset_ && !wantsDelta_ && !restartPending_) return;
  if (retryAt_ > dispatch::nowNanoseconds()) {
    // One timer is enough: without this flag each request made during the wait would set another.
    if (retryScheduled_) return;
    retryScheduled_ = true;
    double wait = static_cast<double>(retryAt_ - dispatch::nowNanoseconds()) / 1e9;
    std::weak_ptr<SYService> weak = weak_from_this();
    queue_->after(wait, [weak] {
      if (auto self = weak.lock()) {
        self->retryScheduled_ = false;
        self->startNextIfIdle();
      }
    });
    return;
  }
  if (restartPending_) {
    restartPending_ = false;
    // If the delegate refuses the restart, current_ stays null and wantsReset_ is set, so the same
    // call falls through to the reset below.
    restartBufferedSession();
    if (current_) return;
  }
  if (wantsReset_) {
    wantsReset_ = false;
    wantsDelta_ = false;  // a reset carries every change
    beginSending(true);
  } else if (wantsDelta_) {
    wantsDelta_ = false;
    beginSending(false);
  }
}

// The handlers hold the service weakly because the service owns the endpoint through peer_; a
// strong reference would keep both alive for good. The message itself names the member function to
// run, and a message that arrives after the service is gone is dropped.
std::shared_ptr<SYService::PeerEndpoint> SYService::makeEndpoint(std::weak_ptr<SYService> service,
                                                                messaging::peer::Side side) {
  using P = SYPeerProtocol;
  using Change = messaging::peer::Request<P::Note>;
  auto endpoint = std::make_shared<PeerEndpoint>(side, nullptr);
  auto bind = [&](const P::Note& message, void (SYService::*handler)(const Dictionary&)) {
    endpoint->on(message, [service, handler](Change, const SYWireMessage& m) {
      if (auto self = service.lock()) ((*self).*handler)(m.values);
    });
  };
  bind(P::kStart, &SYService::onStart);
  bind(P::kAccept, &SYService::onAccept);
  bind(P::kAck, &SYService::onAck);
  bind(P::kEnd, &SYService::onEnd);
  bind(P::kEnded, &SYService::onEnded);
  bind(P::kCancel, &SYService::onCancel);
  bind(P::kData, &SYService::onData);
  bind(P::kDataAnswer, &SYService::onDataAnswer);
  // A batch is kept until its turn: its changes are moved, not copied.
  endpoint->on(P::kBatch, [service](Change, const SYWireMessage& m) {
    if (auto self = service.lock()) self->onBatch(std::move(m.values));
  });
  return endpoint;
}

void SYService::onMessage(Dictionary m) {
  // The kind is copied out first, as m is moved into the wire message below. A kind that is not in
  // the table is reported to the delegate but gets no answer and leaves the current session alone.
  const std::string kind = m.get(kKind).stringValue();
  if (auto number = SYMessageNumberOf(kind); number && peer_) {
    messaging::peer::Envelope envelope;
    envelope.type = *number;
    (void)peer_->deliver(envelope, std::make_shared<const SYWireMessage>(SYWireMessage{std::move(m)}));
    return;
  }
  syncLog().error("Ignoring a message of unknown kind \"%{public}@\" on %{public}@", kind, name_);
  reportError(SYError(SYErrorProtocol, "A message of unknown kind"), Dictionary{{"kind", kind}});
}

void SYService::reportError(const Error& error, Dictionary context) {
  if (auto d = delegate_.lock()) d->serviceEncounteredError(shared_from_this(), error, context);
}

// The completion is called once, by onDataAnswer or by the timer, whichever takes the entry out of
// pendingData_ first. With no queue yet it is called at once on the caller's thread; on a service
// that is not running it is called on the queue, in both cases with SYErrorNotResumed.
void SYService::sendData(const Data& data, const Dictionary& options, DataCompletion completion) {
  if (!queue_) {
    if (completion) completion(false, SYError(SYErrorNotResumed, "The service has no delegate queue"));
    return;
  }
  double timeout = options.get(SYSendOptionTimeout).asDouble().value_or(60.0);
  // Zero, negative and NaN time-outs fall back to 60 s.
  if (!(timeout > 0)) timeout = 60.0;
  queue_->async([self = shared_from_this(), data, timeout, completion = std::move(completion)] {
    if (!self->resumed_) {
      if (completion) completion(false, SYError(SYErrorNotResumed, "The service is not running"));
      return;
    }
    std::string id = Uuid::random().string();
    // An empty completion is replaced by one that does nothing, so whoever takes the entry can
    // call it without a test.
    self->pendingData_[id] = completion ? completion : DataCompletion([](bool, const std::optional<Error>&) {});
    self->transport_->send(Dictionary{{kKind, kData}, {"id", id}, {"data", data}}, timeout);
    std::weak_ptr<SYService> weak = self;
    self->queue_->after(timeout, [weak, id] {
      auto s = weak.lock();
      if (!s) return;
      auto it = s->pendingData_.find(id);
      if (it == s->pendingData_.end()) return;
      // The entry is erased before the call, so a late answer for this id finds nothing and
      // onDataAnswer drops it.
      auto done = std::move(it->second);
      s->pendingData_.erase(it);
      done(false, SYError(SYErrorMessageTimedOut, "The peer did not answer the data in time"));
    });
  });
}

// A message without an id or data gets no answer, and the sender's own timer ends it. The answer
// block may be kept and called later from any thread: the atomic lets the first call through,
// runOn brings it to the service's queue, and the weak reference makes it do nothing once the
// service is gone.
void SYService::onData(const Dictionary& m) {
  const std::string id = m.get("id").stringValue();
  const Data* data = m.get("data").asData();
  if (id.empty() || !data) return;
  auto answer = [weak = weak_from_this(), queue = queue_, id, once = std::make_shared<std::atomic<bool>>(false)](
                    bool ok, const std::optional<Error>& error) {
    if (once->exchange(true)) return;
    runOn(queue, [weak, id, ok, error] {
      auto self = weak.lock();
      if (!self) return;
      Dictionary reply{{kKind, kDataAnswer}, {"id", id}, {"ok", ok}};
      if (error) reply.set("err", error->toValue());
      self->sendToPeer(std::move(reply));
    });
  };
  auto delegate = delegate_.lock();
  if (!delegate) return answer(false, SYError(SYErrorNotHandled, "Nobody takes out-of-band data here"));
  delegate->serviceIncomingData(shared_from_this(), *data, answer);
}

void SYService::onDataAnswer(const Dictionary& m) {
  auto it = pendingData_.find(m.get("id").stringValue());
  if (it == pendingData_.end()) return;
  auto done = std::move(it->second);
  pendingData_.erase(it);
  bool ok = m.get("ok").boolValue();
  if (ok) return done(true, std::nullopt);
  done(false, errorIn(m).value_or(SYError(SYErrorNotHandled, "The peer did not take the data")));
}

// The running session ends first and without a message, since its peer is no longer the paired
// device. Then both halves of the buffer, the last finished identifier and the retry delay go, so
// nothing of the old device is matched against the new one. Requests in wantsReset_ and
// wantsDelta_ stay, and the start that finish queued comes after all this.
void SYService::onPairingSwitch(const std::string& from, const std::string& to) {
  syncLog().log("The paired device of %{public}@ changed", name_);
  heldStart_.reset();
  if (current_) finish(current_, SYError(SYErrorPairingSwitched, "The paired device changed"), false);
  // What the buffer holds belongs to the other device.
  clearBuffer(true);
  clearBuffer(false);
  incomingBuffer_.reset();
  restartPending_ = false;
  lastIncomingDone_.clear();
  retryAt_ = 0;
  retryDelay_ = 0;
  if (auto d = delegate_.lock()) {
    d->serviceDidSwitchFromPairingID(shared_from_this(), from, to);
    if (from.empty() && !to.empty()) d->serviceDidPairDevice(shared_from_this());
  }
}

// Each call raises the token, which turns the session's earlier timers into no-ops, so arming
// again replaces the time-out and does not add a second one. The weak references let service and
// session go while a long timer is still waiting.
void SYService::armSessionTimeout(const std::shared_ptr<SYSession>& session) {
  std::uint64_t token = ++session->timeoutToken_;
  std::weak_ptr<SYService> weak = weak_from_this();
  std::weak_ptr<SYSession> weakSession = session;
  queue_->after(session->fullSessionTimeout_, [weak, weakSession, token] {
    auto self = weak.lock();
    auto s = weakSession.lock();
    if (!self || !s || s->ended_ || s->timeoutToken_ != token) return;
    syncLog().error("Session %{public}@ timed out after %.0f s", s->identifier_, s->fullSessionTimeout_);
    self->finish(s, SYError(SYErrorSessionTimedOut, "The session did not finish within its time-out"), true);
  });
}

// The common way out for sending and receiving sessions. A null or already ended session returns
// at once, so a time-out, a cancel and an answer that meet here end it once. The session is taken
// by value because callers pass current_, which is cleared below. No error means success.
void SYService::finish(std::shared_ptr<SYSession> session, std::optional<Error> error, bool tellPeer) {
  if (!session || session->ended_) return;
  session->ended_ = true;
  session->phase_ = SYSession::Phase::Ended;
  syncLog().log("Session %{public}@ (%{public}s, %{public}s) ended: %{public}@", session->identifier_,
                session->sending_ ? "sending" : "receiving", session->reset_ ? "reset" : "delta",
                error ? error->description() : std::string("success"));
  // Sent while current_ is still set, so the cancel goes out with the session's own per-message
  // time-out.
  if (tellPeer) {
    Dictionary cancel{{kKind, kCancel}, {"sid", session->identifier_}};
    if (error) cancel.set("err", error->toValue());
    sendToPeer(std::move(cancel));
  }
  if (current_ == session) current_ = nullptr;
  // Clears the half of the buffer for this session's direction. When a receiver succeeds its
  // identifier is remembered, so a repeated batch, end or resumed start can still be answered as
  // done although the state is gone.
  clearBuffer(session->sending_);
  if (!session->sending_ && !error) lastIncomingDone_ = session->identifier_;
  // Both a lost collision and a refusing device would meet the same answer at once.
  if (error && (error->is(SYErrorDomain, SYErrorCollisionLost) || error->is(SYErrorDomain, SYErrorPeerRefused))) {
    // The first loss waits kFirstRetryDelay and each further one doubles it. Other errors leave
    // the delay as it stands, and a success sets it back to 0, so the next loss begins at 0.5 s
    // again.
    retryDelay_ = retryDelay_ > 0 ? std::min(retryDelay_ * 2, kMaxRetryDelay) : kFirstRetryDelay;
    retryAt_ = dispatch::nowNanoseconds() + dispatch::secondsToNanoseconds(retryDelay_);
  } else if (!error) {
    retryDelay_ = 0;
  }
  // The peer holds part of what this session sent: only a reset brings it back in step.
  if (error && session->sending_ && session->canRollback_ && session->peerAppliedSome_ &&
      !error->is(SYErrorDomain, SYErrorCollisionLost)) {
    syncLog().log("Rolling back: the next session of %{public}@ is a reset", name_);
    wantsReset_ = true;
  }
  // The session's delegate hears of the end before the service's. By then current_ no longer holds
  // the session and its buffer has been cleared.
  if (auto d = sessionDelegate(session)) onTarget(session, [&] { d->syncSessionDidEndWithError(session, error); });
  if (auto d = delegate_.lock()) d->serviceSessionEnded(shared_from_this(), session, error);
  std::weak_ptr<SYService> weak = weak_from_this();
  // Queued, not called: onStart calls finish on the old session and then goes on to install the
  // peer's. Starting a session right here would take current_ before it could.
  queue_->async([weak] {
    if (auto self = weak.lock()) self->startNextIfIdle();
  });
}

// A device that refuses the service's messages never answers the session: waiting out
// its time-out (hours) with resends would hold the coordinator's activity all along.
void SYService::onRefusal(const Error& error) {
  // The peer is not told, as it refuses messages anyway. SYErrorPeerRefused makes finish lengthen
  // the retry delay, and the transport's own error travels inside it under kUnderlyingErrorKey.
  auto session = current_;
  if (!session || session->ended_) return;
  syncLog().error("The wrist device refused a message of %{public}@ for good: %@", name_, error);
  Error refused = SYError(SYErrorPeerRefused, "The wrist device refused the session's messages");
  refused.userInfo().set(kUnderlyingErrorKey, error.toValue());
  finish(session, refused, false);
}

// ---- sending side ---------------------------------------------------------------------

void SYService::beginSending(bool reset) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // The delegate is asked before anything becomes current, so a refusal leaves nothing on disk and
  // nothing at the peer. The delegate also uses this call to set up the session, which is why its
  // settings are read only afterwards.
  auto session = std::make_shared<SYSession>(SYSession::Private{}, weak_from_this(), queue_, Uuid::random().string(),
                                             true, reset);
  session->priority_ = priority_;
  // A reset carries everything: nothing is left to go on from.
  session->continues_ = continuePending_ && !reset;
  // Used up by this session whichever kind it is, so a later delta does not claim to go on from
  // the one that was cut short.
  continuePending_ = false;
  std::optional<Error> error;
  if (!delegate->serviceStartSession(shared_from_this(), session, &error)) {
    syncLog().log("The delegate of %{public}@ refused the %{public}s session: %@", name_, reset ? "reset" : "delta",
                  error ? error->description() : std::string("(no error)"));
    return;
  }
  // The delegate may have set a serializer of its own; the simple one fills the gap, as pump uses
  // it without a test.
  if (!session->serializer_) session->serializer_ = std::make_shared<SYSimpleChangeSerializer>();
  current_ = session;
  session->phase_ = SYSession::Phase::Starting;
  saveOutgoingState(session);
  armSessionTimeout(session);
  sendStart(session);
}

// Rebuilds the session described by outgoing.plist under its old identifier, by which the peer
// recognises it. The delegate is asked as for a new session; if it refuses, the buffer is dropped
// and a reset is wanted in its place.
void SYService::restartBufferedSession() {
  auto state = readBufferFile(bufferPath_ / "outgoing.plist");
  auto delegate = delegate_.lock();
  if (!state || !delegate) return;
  auto session = std::make_shared<SYSession>(SYSession::Private{}, weak_from_this(), queue_, sid(*state), true,
                                             state->get("reset").boolValue());
  session->restarted_ = true;
  session->canRestart_ = true;
  session->canRollback_ = state->get("canRollback").boolValue();
  if (const Dictionary* meta = state->get("meta").asDictionary()) session->metadata_ = *meta;
  std::optional<Error> error;
  if (!delegate->serviceStartSession(shared_from_this(), session, &error)) {
    syncLog().log("The delegate of %{public}@ refused the restarted session; asking for a reset", name_);
    clearBuffer(true);
    wantsReset_ = true;
    return;
  }
  if (!session->serializer_) session->serializer_ = std::make_shared<SYSimpleChangeSerializer>();
  // Set again after the delegate's call, so the session counts as restartable whatever the
  // delegate did to the flag.
  session->canRestart_ = true;
  std::int64_t count = state->get("count").int64Value();
  std::int64_t acked = state->get("acked").int64Value();
  // There is one entry for each number from 0, acknowledged ones included, because onAck and the
  // timer in sendBatch use a message's number as its index. The entries carry wire data but no
  // SYChange objects, which did not survive the process.
  for (std::int64_t n = 0; n < count; ++n) {
    SYSession::Outgoing out;
    out.number = n;
    if (n < acked) {
      out.acknowledged = true;
    } else if (auto saved = readBufferFile(bufferPath_ / "outgoing" / (std::to_string(n) + ".plist"))) {
      if (const Array* wire = saved->get("changes").asArray()) out.wire = *wire;
    }
    session->outgoing_.push_back(std::move(out));
  }
  session->nextNumber_ = count;
  // With this set, pump sends the rebuilt messages and does not ask the delegate for more changes.
  session->allEnqueued_ = true;
  session->peerAppliedSome_ = acked > 0;
  // The restarted session carries what was asked for before: a reset, or changes.
  if (session->reset_) wantsReset_ = false;
  wantsDelta_ = false;
  current_ = session;
  session->phase_ = SYSession::Phase::Starting;
  armSessionTimeout(session);
  sendStart(session);
}

// Sends the start and sets the timer that repeats it. The generation ties the timer to this
// attempt: a repeated start or the end message raises the number, and the older timer then does
// nothing.
void SYService::sendStart(const std::shared_ptr<SYSession>& session) {
  std::uint64_t generation = ++session->generation_;
  ++session->startAttempt_;
  Dictionary start{{kKind, kStart},
                   {"sid", session->identifier_},
                   {"reset", session->reset_},
                   {"pv", protocolVersion_},
                   {"meta", session->metadata_},
                   {"build", build_},
                   {"resume", session->restarted_},
                   {"restart", session->canRestart_},
                   {"rollback", session->canRollback_}};
  sendToPeer(std::move(start));
  // A session that cannot restart still sends its start again (the peer takes a start it
  // knows as a lost answer), but ends once the per-message time-out has passed unanswered.
  const double wait = session->canRestart_ ? session->perMessageTimeout_
                                           : std::min(session->perMessageTimeout_ - session->startWaited_, kStartResendInterval);
  std::weak_ptr<SYService> weak = weak_from_this();
  std::weak_ptr<SYSession> weakSession = session;
  queue_->after(wait, [weak, weakSession, generation, wait] {
    auto self = weak.lock();
    auto s = weakSession.lock();
    if (!self || !s || s->ended_ || s->phase_ != SYSession::Phase::Starting || s->generation_ != generation) return;
    s->startWaited_ += wait;
    // A session that cannot restart gives up when its waits add up to the time-out: with 12 s, and
    // startWaited_ at 0, the waits are 5, 5 and 2 s and the third timer finishes it. One that can
    // restart repeats its start until the full session time-out ends it.
    if (s->canRestart_ || s->startWaited_ < s->perMessageTimeout_) {
      syncLog().log("No answer to the start of %{public}@; sending it again", s->identifier_);
      self->sendStart(s);
    } else {
      self->finish(s, SYError(SYErrorMessageTimedOut, "The peer did not answer the session's start"), true);
    }
  });
}

// Takes the peer's word on the session that is starting here. A second accept, sent in reply to a
// repeated start, finds the phase already past Starting and is ignored, so the answer takes effect
// once.
void SYService::onAccept(const Dictionary& m) {
  auto session = current_;
  if (!session || !session->sending_ || session->identifier_ != sid(m) ||
      session->phase_ != SYSession::Phase::Starting) {
    syncLog().info("Ignoring an answer to session %{public}@ that is not starting here", sid(m));
    return;
  }
  SYDevice::noteSystemBuildVersion(m.get("build").stringValue());
  if (!m.get("ok").boolValue()) {
    auto error = errorIn(m).value_or(SYError(SYErrorSessionRefused, "The peer refused the session"));
    finish(session, error, false);
    return;
  }
  if (const Dictionary* meta = m.get("meta").asDictionary()) session->metadata_ = *meta;
  // Both sides settle on the lower version: with 2 here and 1 at the peer the session speaks 1,
  // and pump encodes through encodeSYChangeForBackwardCompatibility. A peer that names no version
  // is taken to speak ours.
  session->protocolVersion_ = std::min(protocolVersion_, m.get("pv").int64Value(protocolVersion_));
  if (session->restarted_) {
    // "next" is the first number the peer still lacks. With messages 0 to 4 and next 3, numbers 0
    // to 2 are marked and pump sends 3 and 4. A peer that had already finished the session answers
    // 1 << 40, above any number a restart can hold, so all are marked and pump goes straight to
    // the end.
    std::int64_t next = m.get("next").int64Value();
    for (auto& out : session->outgoing_) {
      if (out.number < next && !out.acknowledged) {
        out.acknowledged = true;
        out.wire.clear();
      }
    }
    session->peerAppliedSome_ = session->peerAppliedSome_ || next > 0;
  }
  session->phase_ = SYSession::Phase::Running;
  pump(session);
}

// Moves a running session on as far as the limit allows: restored messages first, then new ones
// from the delegate, then the end once nothing is left. It is called after the accept, after each
// good ack and by the stall timer below, and does nothing in any other phase.
void SYService::pump(const std::shared_ptr<SYSession>& session) {
  if (session->ended_ || session->phase_ != SYSession::Phase::Running) return;
  // Restarted messages first, in order.
  std::size_t inFlight = 0;
  // Counts what is in flight and fills free places in number order. With a limit of 2 and restored
  // messages 3, 4 and 5 it sends 3 and 4; the ack of 3 brings the next pump, which counts 4 and
  // sends 5.
  for (auto& out : session->outgoing_) {
    if (out.acknowledged) continue;
    if (out.attempt == 0 && inFlight < session->maxConcurrentMessages_) sendBatch(session, out);
    if (out.attempt > 0) ++inFlight;
  }
  auto delegate = sessionDelegate(session);
  bool stalled = false;
  while (!session->allEnqueued_ && inFlight < session->maxConcurrentMessages_) {
    if (!delegate) {
      finish(session, SYError(SYErrorEnqueueStopped, "The sending session has no delegate"), true);
      return;
    }
    SYSession::Outgoing out;
    out.number = session->nextNumber_;
    out.wire.reserve(kSYChangesPerMessage);
    out.changes.reserve(kSYChangesPerMessage);
    bool serializeFailed = false;
    const std::int64_t version = session->protocolVersion_;
    // False means that the change was not taken, so the delegate has to keep it for a later call.
    // That happens for a null change, for a full message and after a serialization failure. The
    // block refers to locals of this loop, so it must not be kept beyond the call.
    SYSessionDelegate::EnqueueBlock block = [&](const std::shared_ptr<SYChange>& change) {
      if (!change || serializeFailed || out.changes.size() >= kSYChangesPerMessage) return false;
      auto data = version == protocolVersion_ ? session->serializer_->dataFromChange(*change)
                                                : session->serializer_->encodeSYChangeForBackwardCompatibility(*change, version);
      if (!data) {
        serializeFailed = true;
        return false;
      }
      out.wire.push_back(Value(wireChange(*change, std::move(*data))));
      out.changes.push_back(change);
      return true;
    };
    // Fill one message; a call that takes nothing and promises more ends the filling.
    for (int calls = 0; calls < 1000 && !session->allEnqueued_ && out.changes.size() < kSYChangesPerMessage; ++calls) {
      std::size_t before = out.changes.size();
      std::optional<Error> error;
      auto result = SYChangeEnqueueResult::Stop;
      onTarget(session, [&] { result = delegate->syncSessionEnqueueChanges(session, block, &error); });
      if (session->ended_) return;  // the delegate cancelled
      // One change that cannot be serialized ends the session, since going on without it would
      // leave the peer short of it with no sign.
      if (serializeFailed) {
        finish(session, SYError(SYErrorSerializeFailed, "A change could not be serialized"), true);
        return;
      }
      if (result == SYChangeEnqueueResult::Stop) {
        finish(session, error.value_or(SYError(SYErrorEnqueueStopped, "The delegate stopped the session")), true);
        return;
      }
      if (result == SYChangeEnqueueResult::AllEnqueued) session->allEnqueued_ = true;
      // Nothing was taken but more is promised. Asking on would only hold up the queue, so what
      // has been gathered is sent as it is and the next ack asks again.
      if (out.changes.size() == before && !session->allEnqueued_) {
        stalled = true;
        break;
      }
    }
    // An empty message takes no number. If the delegate answers AllEnqueued at once, no batch goes
    // out, and the end message carries count 0, which matches a receiver still expecting 0.
    if (out.changes.empty()) break;
    // The number rises together with the push, which keeps each message at the index equal to its
    // number.
    ++session->nextNumber_;
    session->outgoing_.push_back(std::move(out));
    auto& added = session->outgoing_.back();
    // Saved before it is sent and before saveOutgoingState counts it; the other order could leave
    // a state file that counts a message without a file.
    if (session->canRestart_) saveOutgoingMessage(session, added);
    sendBatch(session, added);
    ++inFlight;
    if (stalled) break;
  }
  saveOutgoingState(session);
  if (stalled && inFlight == 0) {
    // Nothing in flight to wake the session: ask the delegate again shortly.
    std::weak_ptr<SYService> weak = weak_from_this();
    std::weak_ptr<SYSession> weakSession = session;
    queue_->after(0.05, [weak, weakSession] {
      auto self = weak.lock();
      auto s = weakSession.lock();
      if (self && s) self->pump(s);
    });
    return;
  }
  // The end waits for the last ack as well as for the delegate. sendEnd changes the phase, so a
  // later pump returns at its first line and the end is not sent from here twice.
  if (session->allEnqueued_ &&
      std::all_of(session->outgoing_.begin(), session->outgoing_.end(), [](auto& o) { return o.acknowledged; })) {
    sendEnd(session);
  }
}

// Sends one message and watches for its ack. The timer carries the attempt it belongs to, so after
// a resend the older timer sees another attempt and stops. It looks the message up by number, as
// outgoing_ may have changed while it waited.
void SYService::sendBatch(const std::shared_ptr<SYSession>& session, SYSession::Outgoing& out) {
  int attempt = ++out.attempt;
  std::int64_t number = out.number;
  Dictionary batch;
  batch.set(kKind, Value(kBatch));
  batch.set("sid", Value(session->identifier_));
  batch.set("n", Value(number));
  // Only a session that can restart sends a message again (or saves it): any other gives
  // its records to the one message.
  batch.set("changes", session->canRestart_ ? Value(out.wire) : Value(std::move(out.wire)));
  // A moved-from array has no promised content, so it is emptied outright. The SYChange objects
  // stay in out.changes, from which onAck reports them to the delegate.
  if (!session->canRestart_) out.wire.clear();
  sendToPeer(std::move(batch));
  std::weak_ptr<SYService> weak = weak_from_this();
  std::weak_ptr<SYSession> weakSession = session;
  queue_->after(session->perMessageTimeout_, [weak, weakSession, number, attempt] {
    auto self = weak.lock();
    auto s = weakSession.lock();
    if (!self || !s || s->ended_ || s->phase_ != SYSession::Phase::Running) return;
    if (number < 0 || number >= static_cast<std::int64_t>(s->outgoing_.size())) return;
    auto& o = s->outgoing_[static_cast<std::size_t>(number)];
    if (o.acknowledged || o.attempt != attempt) return;
    // A receiver that has already applied the message answers with a plain ack, so sending it
    // again does not apply its changes twice.
    if (s->canRestart_) {
      syncLog().log("Message %lld of session %{public}@ unanswered; sending it again", static_cast<long long>(number),
                    s->identifier_);
      self->sendBatch(s, o);
    } else {
      self->finish(s, SYError(SYErrorMessageTimedOut, "The peer did not answer a message in time"), true);
    }
  });
}

// Acks may come in any order, and each good one frees a place and calls pump. A missing or
// out-of-range number and a second ack for the same message are ignored. A negative ack ends the
// session without a cancel, because the peer either has no such session or ends it with that same
// answer.
void SYService::onAck(const Dictionary& m) {
  auto session = current_;
  if (!session || !session->sending_ || session->identifier_ != sid(m) ||
      session->phase_ != SYSession::Phase::Running) {
    syncLog().info("Ignoring an acknowledgement for session %{public}@", sid(m));
    return;
  }
  std::int64_t n = m.get("n").int64Value(-1);
  if (n < 0 || n >= static_cast<std::int64_t>(session->outgoing_.size())) return;
  auto& out = session->outgoing_[static_cast<std::size_t>(n)];
  if (out.acknowledged) return;
  if (!m.get("ok").boolValue()) {
    finish(session, errorIn(m).value_or(SYError(SYErrorApplyFailed, "The peer could not apply the changes")), false);
    return;
  }
  out.acknowledged = true;
  session->peerAppliedSome_ = true;
  std::vector<std::shared_ptr<SYChange>> synced = std::move(out.changes);
  if (synced.empty()) {
    // A restarted message: only its bytes survived.
    for (const Value& v : out.wire) {
      const Dictionary* d = v.asDictionary();
      const Data* data = d ? d->get("data").asData() : nullptr;
      if (!data) continue;
      auto type = static_cast<SYChangeType>(d->get("type").int64Value(2));
      if (auto change = session->serializer_->changeFromData(*data, type)) synced.push_back(change);
    }
  }
  out.wire.clear();
  out.changes.clear();
  if (auto d = sessionDelegate(session)) onTarget(session, [&] { d->syncSessionSuccessfullySynced(session, synced); });
  if (session->ended_) return;
  pump(session);
}

// The count lets the receiver tell whether batches are still on their way. The phase leaves
// Running here, so pump and late acks have no effect from now on.
void SYService::sendEnd(const std::shared_ptr<SYSession>& session) {
  session->phase_ = SYSession::Phase::Ending;
  std::uint64_t generation = ++session->generation_;
  sendToPeer(Dictionary{{kKind, kEnd}, {"sid", session->identifier_}, {"count", session->nextNumber_}});
  std::weak_ptr<SYService> weak = weak_from_this();
  std::weak_ptr<SYSession> weakSession = session;
  queue_->after(session->perMessageTimeout_, [weak, weakSession, generation] {
    auto self = weak.lock();
    auto s = weakSession.lock();
    if (!self || !s || s->ended_ || s->phase_ != SYSession::Phase::Ending || s->generation_ != generation) return;
    // A receiver that has finished answers a repeated end from lastIncomingDone_, so sending the
    // end again is enough to recover a lost notice.
    if (s->canRestart_) {
      self->sendEnd(s);
    } else {
      self->finish(s, SYError(SYErrorMessageTimedOut, "The peer did not confirm the session's end"), true);
    }
  });
}

void SYService::onEnded(const Dictionary& m) {
  auto session = current_;
  // Only the end of the session that is ending here completes it.
  if (!session || !session->sending_ || session->identifier_ != sid(m) ||
      session->phase_ != SYSession::Phase::Ending) {
    syncLog().info("Ignoring an end notice for session %{public}@", sid(m));
    return;
  }
  if (m.get("ok").boolValue()) {
    finish(session, std::nullopt, false);
  } else {
    finish(session, errorIn(m).value_or(SYError(SYErrorProtocol, "The peer did not take the session's end")), false);
  }
}

// ---- receiving side ---------------------------------------------------------------------

void SYService::onStart(const Dictionary& m) {
  // A start may repeat the current session, replace one the peer has given up, collide with one
  // sent from here, or find the service idle. What gets past these checks goes on to
  // acceptIncoming.
  const std::string id = sid(m);
  auto refuse = [&](const Error& error) {
    sendToPeer(Dictionary{{kKind, kAccept}, {"sid", id}, {"ok", false}, {"err", error.toValue()}, {"build", build_}});
  };
  if (id.empty()) return;
  if (current_ && current_->identifier_ == id) {
    // The peer sent its start again: our answer was lost.
    if (!current_->sending_ && current_->phase_ == SYSession::Phase::Running) {
      sendToPeer(Dictionary{{kKind, kAccept},        {"sid", id},
                            {"ok", true},            {"meta", current_->metadata_},
                            {"pv", current_->protocolVersion_}, {"next", current_->expected_},
                            {"build", build_}});
    }
    // A repeat that comes while the data store is still being reset gets no answer here; accept
    // sends one when the reset is done.
    return;
  }
  if (current_ && !current_->sending_) {
    // The peer runs one session at a time: a new start means it gave up the one it was
    // sending here (its process ended, or it timed out first).
    finish(current_, SYError(SYErrorCancelled, "The peer started another session"), false);
  }
  if (current_) {
    // The side that is not the master puts the peer's start aside while its own is unanswered. If
    // the master refuses ours, finish queues startNextIfIdle, which takes up the held start. If
    // the master gives up its own session instead, its cancel clears the held start in onCancel.
    if (!master_ && current_->sending_ && current_->phase_ == SYSession::Phase::Starting) {
      // Both started: the master store's side decides, and its answer to ours comes first.
      heldStart_ = m;
      return;
    }
    if (!master_) {
      refuse(SYError(SYErrorCollisionLost, "Another session is running"));
      return;
    }
    auto delegate = delegate_.lock();
    // This object serves the delegate's comparison alone; acceptIncoming builds the session that
    // runs. With no delegate, or with any answer other than incoming, the current session goes on.
    auto incoming = std::make_shared<SYSession>(SYSession::Private{}, weak_from_this(), queue_, id, false,
                                                m.get("reset").boolValue());
    if (const Dictionary* meta = m.get("meta").asDictionary()) incoming->metadata_ = *meta;
    auto preferred = delegate ? delegate->serviceWillPreferSessionOverSession(shared_from_this(), incoming, current_)
                              : current_;
    if (preferred != incoming) {
      syncLog().log("Session %{public}@ collides with %{public}@, which goes on", id, current_->identifier_);
      refuse(SYError(SYErrorCollisionLost, "Another session is running"));
      return;
    }
    syncLog().log("Session %{public}@ takes the place of %{public}@", id, current_->identifier_);
    // The cancel names our session, which the peer ends in onCancel if it is current there or
    // drops if it was held. The code then goes on to accept the peer's session before the start
    // that finish queued gets its turn.
    finish(current_, SYError(SYErrorCollisionLost, "The peer's session was preferred"), true);
  }
  const bool resume = m.get("resume").boolValue();
  std::int64_t expected = 0;
  // A resumed start needs some memory of the session here: either it finished, or incomingBuffer_
  // still holds the next number wanted. Otherwise it is refused, because counting from 0 would
  // wait for messages the sender regards as delivered.
  if (resume) {
    if (lastIncomingDone_ == id) {
      // Everything arrived before; the peer only missed our end notice.
      sendToPeer(Dictionary{{kKind, kAccept}, {"sid", id}, {"ok", true}, {"next", std::int64_t{1} << 40}, {"build", build_}});
      return;
    }
    if (!incomingBuffer_ || sid(*incomingBuffer_) != id) {
      refuse(SYError(SYErrorUnknownSession, "The session is not known here"));
      return;
    }
    expected = incomingBuffer_->get("expected").int64Value();
  }
  std::optional<Error> error;
  auto session = acceptIncoming(m, resume, expected, &error);
  if (!session) refuse(error.value_or(SYError(SYErrorSessionRefused, "The session was refused")));
}

// Makes the session for a start, or for the saved state of one, and puts it in current_ if the
// delegate agrees. Null means refused, with the reason in error if there is one, and the caller
// answers the peer. A returned session may still be waiting for its data store to be reset.
std::shared_ptr<SYSession> SYService::acceptIncoming(const Dictionary& m, bool resumed, std::int64_t expected,
                                                     std::optional<Error>* error) {
  auto delegate = delegate_.lock();
  if (!delegate) {
    *error = SYError(SYErrorSessionRefused, "The service has no delegate");
    return nullptr;
  }
  SYDevice::noteSystemBuildVersion(m.get("build").stringValue());
  auto session = std::make_shared<SYSession>(SYSession::Private{}, weak_from_this(), queue_, sid(m), false,
                                             m.get("reset").boolValue());
  session->protocolVersion_ = std::min(protocolVersion_, m.get("pv").int64Value(protocolVersion_));
  if (const Dictionary* meta = m.get("meta").asDictionary()) session->metadata_ = *meta;
  session->canRestart_ = m.get("restart").boolValue();
  session->canRollback_ = m.get("rollback").boolValue();
  session->restarted_ = resumed;
  session->expected_ = expected;
  if (!delegate->serviceStartSession(shared_from_this(), session, error)) return nullptr;
  if (!session->serializer_) session->serializer_ = std::make_shared<SYSimpleChangeSerializer>();
  current_ = session;
  session->phase_ = SYSession::Phase::Starting;
  // The state in memory has done its work, as the caller read expected from it before this call.
  // The saved copy stays until accept writes it anew.
  incomingBuffer_.reset();
  armSessionTimeout(session);

  // The state is saved before the answer goes out, so a receiver that dies right afterwards can
  // find the session again. applyNext then takes up batches that arrived while the phase was still
  // Starting.
  auto accept = [this, session] {
    if (session->ended_) return;
    session->phase_ = SYSession::Phase::Running;
    saveIncomingState(session);
    sendToPeer(Dictionary{{kKind, kAccept},
                          {"sid", session->identifier_},
                          {"ok", true},
                          {"meta", session->metadata_},
                          {"pv", session->protocolVersion_},
                          {"next", session->expected_},
                          {"build", build_}});
    applyNext(session);
  };
  // A resumed reset session does not reset the store again: that would wipe the records applied so
  // far, which the sender will not send a second time.
  if (!session->reset_ || resumed) {
    accept();
    return session;
  }
  auto sd = sessionDelegate(session);
  if (!sd) {
    accept();
    return session;
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<SYService> weak = weak_from_this();
  auto queue = queue_;
  // Calls after the first are dropped. Until the first one comes the phase stays Starting and
  // batches wait in pending_. If the reset fails, the peer gets a refusal in place of an accept,
  // which ends its session without a separate cancel.
  SYSessionDelegate::ResetCompletion resetDone = [weak, queue, session, once, accept](bool ok, const std::optional<Error>& e) {
    if (once->exchange(true)) return;
    runOn(queue, [weak, session, ok, e, accept] {
      auto self = weak.lock();
      if (!self || session->ended_) return;
      if (!ok) {
        auto error = e.value_or(SYError(SYErrorApplyFailed, "The data store could not be reset"));
        self->sendToPeer(Dictionary{{kKind, kAccept}, {"sid", session->identifier_}, {"ok", false}, {"err", error.toValue()}});
        self->finish(session, error, false);
        return;
      }
      accept();
    });
  };
  onTarget(session, [&] { sd->resetDataStoreForSyncSession(session, resetDone); });
  return session;
}

// Files a batch under its number and leaves it to applyNext to take it in turn. The message is
// taken by value so that its changes can be moved into pending_. A missing or negative number gets
// no answer.
void SYService::onBatch(Dictionary m) {
  const std::string id = sid(m);
  const std::int64_t n = m.get("n").int64Value(-1);
  auto answer = [&](bool ok, const std::optional<Error>& error) {
    Dictionary ack{{kKind, kAck}, {"sid", id}, {"n", n}, {"ok", ok}};
    if (error) ack.set("err", error->toValue());
    sendToPeer(std::move(ack));
  };
  if (n < 0) return;
  if (!current_ && incomingBuffer_ && sid(*incomingBuffer_) == id) {
    // This process was restarted in the middle of the session: take it up again.
    Dictionary start = *incomingBuffer_;
    std::optional<Error> error;
    // acceptIncoming empties incomingBuffer_, which is why the start is a copy and expected is
    // passed as a number. The accept it sends is ignored by a sender that is already running, and
    // the batch at hand goes on below.
    if (!acceptIncoming(start, true, incomingBuffer_->get("expected").int64Value(), &error)) {
      answer(false, error.value_or(SYError(SYErrorUnknownSession, "The session was refused")));
      return;
    }
  }
  auto session = current_;
  if (!session || session->identifier_ != id || session->sending_) {
    if (lastIncomingDone_ == id) return answer(true, std::nullopt);
    answer(false, SYError(SYErrorUnknownSession, "The session is not known here"));
    return;
  }
  if (n < session->expected_) {
    answer(true, std::nullopt);  // applied before; our answer was lost
    return;
  }
  // The window reaches 64 past the expected number: with expected_ at 10, message 74 is kept and
  // 75 is dropped without an answer, which leaves it to the sender's timer.
  if (n > session->expected_ + kMaxHeldAhead) return;
  session->pending_[n] = std::move(m);
  applyNext(session);
}

// Applies one message at a time, in number order. If 4 and 5 arrive while 3 is expected they wait
// in pending_; when 3 comes it is applied, and its completion calls back here for 4 and then 5.
// applying_ keeps a batch that arrives meanwhile from starting a second apply.
void SYService::applyNext(const std::shared_ptr<SYSession>& session) {
  if (session->ended_ || session->applying_ || session->phase_ != SYSession::Phase::Running) return;
  auto it = session->pending_.find(session->expected_);
  if (it == session->pending_.end()) {
    // The session is complete when the number it waits for equals the count from the end message.
    // This also holds when the end overtook the last batches, since each applied message comes
    // back to this test.
    if (session->endCount_ && *session->endCount_ == session->expected_) {
      sendToPeer(Dictionary{{kKind, kEnded}, {"sid", session->identifier_}, {"ok", true}});
      finish(session, std::nullopt, false);
    }
    return;
  }
  Dictionary m = std::move(it->second);
  session->pending_.erase(it);
  const std::int64_t n = session->expected_;
  // No cancel is needed after a failure, as the negative ack ends the sender's session in onAck.
  auto fail = [&](const Error& error) {
    sendToPeer(Dictionary{{kKind, kAck}, {"sid", session->identifier_}, {"n", n}, {"ok", false}, {"err", error.toValue()}});
    finish(session, error, false);
  };
  // Every record of the message decodes, or none is applied.
  std::vector<std::shared_ptr<SYChange>> changes;
  const Array* wire = m.get("changes").asArray();
  if (!wire) return fail(SYError(SYErrorProtocol, "A message without changes"));
  if (wire->size() > kMaxChangesPerReceivedMessage) return fail(SYError(SYErrorProtocol, "A message with too many changes"));
  for (const Value& v : *wire) {
    const Dictionary* d = v.asDictionary();
    const Data* data = d ? d->get("data").asData() : nullptr;
    std::int64_t type = d ? d->get("type").int64Value(0) : 0;
    std::shared_ptr<SYChange> change;
    // Types outside 1 to 3 are turned down before the cast and fail the message in the same way as
    // bytes that do not decode.
    if (data && type >= 1 && type <= 3) {
      change = session->protocolVersion_ == protocolVersion_
                   ? session->serializer_->changeFromData(*data, static_cast<SYChangeType>(type))
                   : session->serializer_->decodeChangeData(*data, session->protocolVersion_,
                                                            static_cast<SYChangeType>(type));
    }
    if (!change) return fail(SYError(SYErrorDecodeFailed, "A received change could not be decoded"));
    changes.push_back(std::move(change));
  }
  auto sd = sessionDelegate(session);
  if (!sd) return fail(SYError(SYErrorApplyFailed, "The receiving session has no delegate"));
  session->applying_ = true;
  if (incomingStore_) {
    // The number is raised for the encoding alone, so stateAfterApply_ describes the session as it
    // will be once n is applied, and the delegate can write it along with the records. It goes
    // back at once because n is not applied yet, and a failure must leave the session as it was.
    session->expected_ = n + 1;
    session->stateAfterApply_ = encodeIncomingState(session);
    session->expected_ = n;
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<SYService> weak = weak_from_this();
  auto queue = queue_;
  SYSessionDelegate::ApplyCompletion applied = [weak, queue, session, once, n](bool ok, const std::optional<Error>& e) {
    if (once->exchange(true)) return;
    runOn(queue, [weak, session, ok, e, n] {
      auto self = weak.lock();
      if (!self) return;
      session->applying_ = false;
      if (session->ended_) return;
      if (!ok) {
        auto error = e.value_or(SYError(SYErrorApplyFailed, "The changes could not be applied"));
        self->sendToPeer(Dictionary{{kKind, kAck}, {"sid", session->identifier_}, {"n", n}, {"ok", false}, {"err", error.toValue()}});
        self->finish(session, error, false);
        return;
      }
      // The order is number, saved state, ack. The sender drops its copy of the message on the
      // ack, so an ack ahead of the saved state could leave a restarted receiver waiting for a
      // message that is gone.
      session->expected_ = n + 1;
      session->stateAfterApply_.reset();
      // With a state store the delegate wrote the state with the records.
      if (!self->incomingStore_) self->saveIncomingState(session);
      self->sendToPeer(Dictionary{{kKind, kAck}, {"sid", session->identifier_}, {"n", n}, {"ok", true}});
      self->applyNext(session);
    });
  };
  onTarget(session, [&] { sd->syncSessionApplyChanges(session, changes, applied); });
}

void SYService::onEnd(const Dictionary& m) {
  const std::string id = sid(m);
  auto session = current_;
  if (!session || session->sending_ || session->identifier_ != id) {
    // Our notice was lost after the session ended well: say so again. Any other end
    // names no session of ours and completes nothing.
    bool done = lastIncomingDone_ == id && !id.empty();
    Dictionary ended{{kKind, kEnded}, {"sid", id}, {"ok", done}};
    if (!done) ended.set("err", SYError(SYErrorUnknownSession, "The session is not known here").toValue());
    sendToPeer(std::move(ended));
    return;
  }
  // A missing count becomes -1, below any expected number, and so ends as a protocol error. A
  // count of 3 while 2 is expected is in order: it is kept, and applyNext completes the session
  // after message 2.
  std::int64_t count = m.get("count").int64Value(-1);
  if (count < session->expected_) {
    finish(session, SYError(SYErrorProtocol, "The session ended with fewer messages than arrived"), true);
    return;
  }
  session->endCount_ = count;
  applyNext(session);
}

void SYService::onCancel(const Dictionary& m) {
  const std::string id = sid(m);
  if (heldStart_ && sid(*heldStart_) == id) heldStart_.reset();
  auto session = current_;
  if (!session || session->identifier_ != id) return;
  // An error from the sync domain is passed on as it is, so finish can tell a lost collision from
  // a plain cancel and set the retry delay. Any other error is reported as SYErrorCancelled.
  auto peerError = errorIn(m);
  Error error = SYError(SYErrorCancelled, "The peer cancelled the session");
  if (peerError && peerError->domain() == SYErrorDomain) {
    error = *peerError;
    // The peer's own cancel is a cancel here too.
  }
  finish(session, error, false);
}

// ---- disk buffer ------------------------------------------------------------------------

std::optional<Dictionary> SYService::readBufferFile(const fs::path& path) const {
  // Missing, unreadable and damaged files all give an empty result, so callers treat them alike;
  // the damaged one is also logged.
  if (!fs::exists(path)) return std::nullopt;
  auto data = files::readFile(path);
  if (!data.ok()) return std::nullopt;
  auto value = plist::decode(data.value());
  if (!value.ok() || !value.value().asDictionary()) {
    syncLog().error("Ignoring the damaged buffer file %{public}@", path.string());
    return std::nullopt;
  }
  return *value.value().asDictionary();
}

void SYService::saveOutgoingState(const std::shared_ptr<SYSession>& session) {
  // Counts the unbroken run of acknowledged messages from 0, because a restart goes on from a
  // single number. With 0, 1 and 3 acknowledged, acked is 2, and messages 2 and 3 stay open until
  // the peer's "next" settles them.
  std::int64_t acked = 0;
  while (acked < static_cast<std::int64_t>(session->outgoing_.size()) &&
         session->outgoing_[static_cast<std::size_t>(acked)].acknowledged) {
    ++acked;
  }
  // A session that cannot restart is judged after a cut by whether the peer took any
  // message: the file is written again only when that changes.
  if (!session->canRestart_) {
    if (session->savedAckedSome_ == (acked > 0)) return;
    session->savedAckedSome_ = acked > 0;
  }
  Dictionary state{{"sid", session->identifier_},         {"reset", session->reset_},
                   {"meta", session->metadata_},          {"canRestart", session->canRestart_},
                   {"canRollback", session->canRollback_}, {"allEnqueued", session->allEnqueued_},
                   {"count", session->nextNumber_},       {"acked", acked}};
  auto bytes = plist::encode(Value(std::move(state)), plist::Format::Binary);
  if (!bytes.ok()) return;
  auto written = files::writeAtomically(bufferPath_ / "outgoing.plist", bytes.value(), protection_);
  if (!written.ok()) {
    syncLog().error("Cannot save the session state of %{public}@: %{public}@", name_, written.error().description());
    reportError(written.error(), Dictionary{{"diskBuffer", "outgoing"}});
  }
}

// The file is named after the message's number, which is how resume and restartBufferedSession
// look for it. A failed write is reported and the session goes on; if the process is then cut
// short, resume finds the file missing and does not restart the session.
void SYService::saveOutgoingMessage(const std::shared_ptr<SYSession>&, const SYSession::Outgoing& out) {
  auto bytes = plist::encode(Value(Dictionary{{"changes", out.wire}}), plist::Format::Binary);
  if (!bytes.ok()) return;
  auto written = files::writeAtomically(bufferPath_ / "outgoing" / (std::to_string(out.number) + ".plist"),
                                        bytes.value(), protection_);
  if (!written.ok()) {
    syncLog().error("Cannot buffer a message of %{public}@: %{public}@", name_, written.error().description());
    reportError(written.error(), Dictionary{{"diskBuffer", "message"}});
  }
}

// The keys match those of a start message, so onBatch can hand the saved state to acceptIncoming
// as if it were the start. "expected" is added to them as the number to go on from.
std::optional<Data> SYService::encodeIncomingState(const std::shared_ptr<SYSession>& session) const {
  Dictionary state{{"sid", session->identifier_},
                   {"reset", session->reset_},
                   {"pv", session->protocolVersion_},
                   {"meta", session->metadata_},
                   {"restart", session->canRestart_},
                   {"rollback", session->canRollback_},
                   {"expected", session->expected_}};
  auto bytes = plist::encode(Value(std::move(state)), plist::Format::Binary);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes.value());
}

// The state goes to the store when there is one and to incoming.plist otherwise. A failed write is
// reported to the delegate but does not stop the session.
void SYService::saveIncomingState(const std::shared_ptr<SYSession>& session) {
  auto bytes = encodeIncomingState(session);
  if (!bytes) return;
  if (incomingStore_) {
    if (!incomingStore_->keepIncomingState(bytes)) {
      syncLog().error("Cannot keep the session state of %{public}@ in its store", name_);
      reportError(SYError(SYErrorApplyFailed, "The session state could not be kept"), Dictionary{{"diskBuffer", "incoming"}});
    }
    return;
  }
  auto written = files::writeAtomically(bufferPath_ / "incoming.plist", *bytes, protection_);
  if (!written.ok()) {
    syncLog().error("Cannot save the session state of %{public}@: %{public}@", name_, written.error().description());
    reportError(written.error(), Dictionary{{"diskBuffer", "incoming"}});
  }
}

std::optional<Dictionary> SYService::readIncomingState() {
  const fs::path file = bufferPath_ / "incoming.plist";
  if (!incomingStore_) return readBufferFile(file);
  auto decode = [&](const Data& bytes) -> std::optional<Dictionary> {
    auto value = plist::decode(bytes);
    if (!value.ok() || !value.value().asDictionary()) {
      syncLog().error("Ignoring the damaged session state of %{public}@", name_);
      return std::nullopt;
    }
    return *value.value().asDictionary();
  };
  // What the store holds wins over the file, even when it turns out not to decode.
  if (auto kept = incomingStore_->loadIncomingState()) {
    std::error_code ec;
    fs::remove(file, ec);  // older than what the store holds
    return decode(*kept);
  }
  // A buffer an earlier build kept in its file: moved into the store once, the file going
  // only after the store holds it.
  if (!fs::exists(file)) return std::nullopt;
  auto bytes = files::readFile(file);
  if (!bytes.ok()) return std::nullopt;
  auto state = decode(bytes.value());
  // If the store does not take the state, the file stays for a later attempt and the state is
  // still used now. A damaged file is not put into the store and is removed below.
  if (state && !incomingStore_->keepIncomingState(bytes.value())) {
    syncLog().error("Cannot move the session state of %{public}@ into its store", name_);
    return state;
  }
  std::error_code ec;
  fs::remove(file, ec);
  return state;
}

// The state file goes before the message files: if the process is cut short in between, leftover
// messages without outgoing.plist do not look like a session to restart. File errors are ignored,
// as a file that is already missing is the wanted result.
void SYService::clearBuffer(bool sending) {
  std::error_code ec;
  if (sending) {
    fs::remove(bufferPath_ / "outgoing.plist", ec);
    for (const auto& entry : fs::directory_iterator(bufferPath_ / "outgoing", ec)) fs::remove(entry.path(), ec);
  } else if (incomingStore_) {
    if (!incomingStore_->keepIncomingState(std::nullopt)) {
      syncLog().error("Cannot clear the session state of %{public}@ in its store", name_);
    }
  } else {
    fs::remove(bufferPath_ / "incoming.plist", ec);
  }
}

}  // namespace platform::companionsync
