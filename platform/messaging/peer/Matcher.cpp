/*
 * Pairs each sent request with the one answer, failure or timeout that ends it, keyed by the
 * identifier the send returns. expect records a request in a mutex-guarded map and, when a store
 * is present, saves its context there. settle, fail and the timer handler all end a request
 * through take, so whichever removes the entry first runs the completion and the others find
 * nothing. failAll empties the map in one go, and restore refills it from the store.
 */
#include "platform/messaging/peer/Matcher.h"

#include <utility>

namespace platform::messaging::peer {

Error peerError(PeerError code, std::string description) {
  return Error::withDescription(kPeerErrorDomain, static_cast<std::int64_t>(code), std::move(description));
}

bool isPeerError(const Error& error, PeerError code) {
  return error.domain() == kPeerErrorDomain && error.code() == static_cast<std::int64_t>(code);
}

Matcher::Matcher(std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<ContextStore> store)
    : queue_(std::move(queue)), shared_(std::make_shared<Shared>()) {
  shared_->store = std::move(store);
}

// Runs no completion for requests still pending; call failAll first if their callers must hear of
// the end.
Matcher::~Matcher() = default;

std::optional<Matcher::Pending> Matcher::Shared::take(const std::string& identifier,
                                                      std::optional<std::uint16_t> type,
                                                      std::optional<std::uint64_t> serial) {
  std::optional<Pending> taken;
  {
    std::lock_guard lock(mutex);
    auto it = pending.find(identifier);
    if (it == pending.end()) return std::nullopt;
    // A mismatch leaves the entry pending: a request of type 3 offered an answer of type 4 keeps
    // waiting for its own.
    if (type && it->second.type != *type) return std::nullopt;
    // Identifiers can recur, serials tell the uses apart. If "a" was answered as serial 0 and is
    // pending again as serial 5, a late timer for serial 0 stops here.
    if (serial && it->second.serial != *serial) return std::nullopt;
    taken = std::move(it->second);
    pending.erase(it);
  }
  if (store) store->erase(identifier);
  return taken;
}

Result<std::string> Matcher::expect(std::uint16_t type, const Send& send, double timeoutSeconds,
                                    Completion completion, Dictionary context) {
  std::string identifier;
  std::uint64_t serial = 0;
  {
    // The lock is held across send so that an answer arriving on another thread waits in take
    // until the entry exists. send must therefore not block on anything that needs this lock.
    std::lock_guard lock(shared_->mutex);
    auto sent = send();
    if (!sent.ok()) return sent.error();
    identifier = *sent;
    if (identifier.empty()) return peerError(PeerError::NotSent, "the send gave no identifier");
    serial = shared_->nextSerial++;
    if (shared_->store) {
      // A request whose context could not be kept is still answered while this process lives.
      (void)shared_->store->save({identifier, type, context});
    }
    shared_->pending[identifier] = Pending{type, serial, std::move(completion), std::move(context), nullptr};
  }
  // With a zero or negative timeout, or no queue, the request waits until settle, fail or failAll
  // ends it.
  if (timeoutSeconds > 0 && queue_) {
    // The entry will own the timer, so a strong reference in its handler would form a cycle and
    // keep the shared state alive.
    std::weak_ptr<Shared> weak = shared_;
    auto timer = dispatch::TimerSource::create(queue_);
    timer->setEventHandler([weak, identifier, serial, timeoutSeconds] {
      auto shared = weak.lock();
      if (!shared) return;
      if (auto ended = shared->take(identifier, std::nullopt, serial)) {
        ended->completion(peerError(PeerError::TimedOut, "no answer within " + std::to_string(timeoutSeconds) + " s"),
                          ended->context);
      }
    });
    timer->scheduleOnce(timeoutSeconds);
    timer->start();
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->pending.find(identifier);
    // One that ended already (its answer beat this) drops the timer here, which cancels it.
    if (it != shared_->pending.end() && it->second.serial == serial) it->second.timer = std::move(timer);
  }
  return identifier;
}

bool Matcher::settle(const std::string& identifier, std::uint16_t type, Data payload) {
  auto ended = shared_->take(identifier, type, std::nullopt);
  if (!ended) return false;
  // Runs after take has released the lock, so a completion may call back into the Matcher.
  ended->completion(std::move(payload), ended->context);
  return true;
}

bool Matcher::fail(const std::string& identifier, const Error& error) {
  auto ended = shared_->take(identifier, std::nullopt, std::nullopt);
  if (!ended) return false;
  ended->completion(error, ended->context);
  return true;
}

std::size_t Matcher::failAll(const Error& error) {
  std::map<std::string, Pending> ended;
  {
    std::lock_guard lock(shared_->mutex);
    // Requests that completions add during the loop land in the emptied map and are not failed by
    // this call.
    ended.swap(shared_->pending);
  }
  for (auto& [identifier, pending] : ended) {
    if (shared_->store) shared_->store->erase(identifier);
    pending.completion(error, pending.context);
  }
  return ended.size();
}

bool Matcher::isPending(const std::string& identifier) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pending.count(identifier) > 0;
}

std::size_t Matcher::pendingCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pending.size();
}

Status Matcher::restore(const std::function<Completion(const ContextStore::Entry&)>& completionFor) {
  if (!shared_->store) return ok();
  auto entries = shared_->store->load();
  if (!entries.ok()) return entries.error();
  for (const auto& entry : *entries) {
    Completion completion = completionFor(entry);
    std::lock_guard lock(shared_->mutex);
    // A request already pending under this identifier wins over the stored one, though
    // completionFor has been called by then. Restored entries get a fresh serial and no timer, so
    // they do not time out.
    if (shared_->pending.count(entry.identifier)) continue;
    shared_->pending[entry.identifier] =
        Pending{entry.type, shared_->nextSerial++, std::move(completion), entry.context, nullptr};
  }
  return ok();
}

}  // namespace platform::messaging::peer
