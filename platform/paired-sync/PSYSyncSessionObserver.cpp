/*
 * Bridges the coordinator's progress service to a weakly held delegate over one IPC connection.
 * The connection delivers on a private serial queue, and start and stop also hop onto it, so the
 * observing flag and the last known session need no lock. A start checks in first and then asks
 * for the running session. Incoming messages go through one handler, which drops them unless
 * observing and uses the remembered session to supply the "before" half of an update or to name a
 * session that ended.
 */
#include "platform/paired-sync/PSYSyncSessionObserver.h"

#include <chrono>

#include "platform/log/Log.h"

namespace platform::pairedsync {

namespace {
// Passed to heard as an int, because the header cannot name a type from this unnamed namespace.
enum Kind { kWillStart, kUpdate, kInvalidate };

auto& observerLog() { return log::Logger::get("com.orvek.pairedsync", "observer"); }

// An absent dictionary and one that PSYSyncSession::fromValue rejects both come out as no session.
std::optional<PSYSyncSession> sessionOf(const std::optional<Dictionary>& dictionary) {
  return dictionary ? PSYSyncSession::fromValue(Value(*dictionary)) : std::nullopt;
}
}  // namespace

PSYSyncSessionObserver::PSYSyncSessionObserver(Private, std::weak_ptr<PSYSyncSessionObserverDelegate> delegate)
    : delegate_(std::move(delegate)), queue_(dispatch::Queue::serial("com.orvek.pairedsync.syncsessionobserver")) {}

std::shared_ptr<PSYSyncSessionObserver> PSYSyncSessionObserver::create(
    std::weak_ptr<PSYSyncSessionObserverDelegate> delegate, std::string serviceName) {
  auto observer = std::make_shared<PSYSyncSessionObserver>(Private{}, std::move(delegate));
  // Connecting has to wait until make_shared has returned: inside the constructor weak_from_this
  // would still be empty, and no handler could ever reach the observer.
  observer->connect(serviceName.empty() ? std::string(PSYSyncSessionProgressMachServiceName) : serviceName);
  return observer;
}

PSYSyncSessionObserver::~PSYSyncSessionObserver() {
  if (connection_) connection_->invalidate();
}

void PSYSyncSessionObserver::connect(const std::string& serviceName) {
  // The observer owns the connection and the connection holds these handlers, so a strong capture
  // would form a cycle and the destructor would never run.
  std::weak_ptr<PSYSyncSessionObserver> weak = weak_from_this();
  connection_ = ipc::Connection::create(serviceName);
  connection_->setQueue(queue_);
  auto feed = std::make_shared<ipc::Service<PSYSyncSessionObserverHLN>>();
  feed->on(PSYSyncSessionObserverHLN::kSyncSessionWillStart, [weak](Dictionary session) {
    if (auto self = weak.lock()) self->heard(kWillStart, session);
  });
  feed->on(PSYSyncSessionObserverHLN::kUpdateSyncSession, [weak](std::optional<Dictionary> session) {
    if (auto self = weak.lock()) self->heard(kUpdate, session);
  });
  feed->on(PSYSyncSessionObserverHLN::kInvalidateSyncSession, [weak](std::optional<Dictionary> session) {
    if (auto self = weak.lock()) self->heard(kInvalidate, session);
  });
  ipc::Service<PSYSyncSessionObserverHLN>::exportOn(*connection_, feed);
  provider_ = ipc::Client<PSYSyncSessionProviderHLN>::weak(connection_, std::chrono::seconds(20));
  connection_->setInterruptionHandler([weak] {
    auto self = weak.lock();
    // A new coordinator process knows nothing of this client: it feeds only those that
    // checked in with it.
    if (self && self->observing_) self->checkin(nullptr);
  });
  // Resumed last, once the queue, the exported feed and the interruption handler are in place.
  connection_->resume();
}

void PSYSyncSessionObserver::startObservingSyncSessionsWithCompletion(StartCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)]() mutable {
    // Set before the check-in, so that a message arriving ahead of its reply is not dropped by
    // heard.
    self->observing_ = true;
    self->checkin(std::move(completion));
  });
}

void PSYSyncSessionObserver::stopObservingSyncSessions() {
  auto self = shared_from_this();
  queue_->async([self] {
    self->observing_ = false;
    // Forgotten so that the first update after a later start is not paired with a session from
    // before the stop.
    self->last_.reset();
  });
}

void PSYSyncSessionObserver::checkin(StartCompletion completion) {
  std::weak_ptr<PSYSyncSessionObserver> weak = weak_from_this();
  provider_.call(PSYSyncSessionProviderHLN::kCheckin, [weak, completion = std::move(completion)](Result<bool> entitled) {
    auto self = weak.lock();
    if (!self) return;
    // Two failures meet here. A call that failed leaves observing_ set, so an interruption can
    // still check in again; an answer of false is a refusal and clears it.
    if (!entitled || !*entitled) {
      // A refused caller is fed nothing: it stops listening until it starts again.
      if (entitled) self->observing_ = false;
      if (!completion) return;
      completion(std::nullopt, entitled ? PSYErrorForCode(PSYErrorMissingEntitlement) : entitled.error());
      return;
    }
    // The check-in after an interruption passes no completion and ends here, without asking for
    // the running session.
    if (!completion) return;
    self->provider_.call(
        PSYSyncSessionProviderHLN::kRequestActiveSyncSession,
        [weak, completion](Result<std::tuple<std::optional<Dictionary>, std::optional<std::vector<std::string>>,
                                             std::optional<Error>>> answer) {
          auto self = weak.lock();
          if (!self) return;
          if (!answer) return completion(std::nullopt, answer.error());
          auto& [dictionary, synced, error] = *answer;
          (void)synced;
          if (error) return completion(std::nullopt, error);
          auto session = sessionOf(dictionary);
          // Remembered so that the next update can carry this session as its original.
          if (session) self->last_ = session;
          completion(session, std::nullopt);
        });
  });
}

void PSYSyncSessionObserver::heard(int kind, const std::optional<Dictionary>& dictionary) {
  if (!observing_) {
    // A coordinator that feeds a client it refused, or one that stopped, is not followed.
    observerLog().info("Not observing: the coordinator's word on a sync session is dropped");
    return;
  }
  auto delegate = delegate_.lock();
  auto session = sessionOf(dictionary);
  switch (kind) {
    case kWillStart:
      if (!session) return;
      last_ = session;
      if (delegate) delegate->syncSessionObserverReceivedSyncSession(*session);
      return;
    case kUpdate:
      if (!session) {
        // The coordinator has no session any more: the one this client knew has ended.
        if (!last_) return;
        // Moving from an optional leaves it engaged, so the reset below is what really marks the
        // session as gone.
        auto ended = std::move(last_);
        last_.reset();
        if (delegate) delegate->syncSessionObserverDidInvalidateSyncSession(ended);
        return;
      }
      {
        // Built before last_ is overwritten, since it needs the previous session; the braces keep
        // its initialisation out of reach of the later case labels.
        PSYSyncSessionUpdate update{last_, *session};
        last_ = session;
        if (delegate) delegate->syncSessionObserverDidReceiveUpdate(update);
      }
      return;
    case kInvalidate:
      // When the message names no session the last known one stands in; if that is missing too,
      // the delegate gets none.
      if (!session) session = last_;
      last_.reset();
      if (delegate) delegate->syncSessionObserverDidInvalidateSyncSession(session);
      return;
    default:
      return;
  }
}

}  // namespace platform::pairedsync
