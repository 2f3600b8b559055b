// The requests of one end that wait for their answers: what the peer engines of the daemons
// (their message centres, request tables and pending syncs) are faces of.
//
// Contract:
// - expect() sends and registers under one lock, so an answer that beats the send's return
//   still finds its request; a send that fails registers nothing.
// - Each request ends once: with its answer (settle), its failure (fail: a failed send
//   report, the messaging service's time-out, a replaced request) or the matcher's own
//   time-out, whichever comes first; what comes later for it finds nothing and is dropped.
// - An answer is matched by its request's identifier and its message type; one of another
//   type does not end the request.
// - Completions run outside the lock, on the thread that ended the request (time-outs on the
//   matcher's queue); they may call the matcher again.
// - With a context store, a request's context (a dictionary its owner gives) is stored
//   before expect() returns and erased when the request ends; restore() hands back those a
//   previous process left, so that their answers, arriving after a restart, are still known.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace platform::messaging::peer {

inline constexpr const char* kPeerErrorDomain = "platform.messaging.peer";
enum class PeerError : std::int64_t {
  TimedOut = 1,
  Undecodable = 2,
  Cancelled = 3,
  NotSent = 4,
};
Error peerError(PeerError code, std::string description);
bool isPeerError(const Error& error, PeerError code);

// Where the contexts of waiting requests outlive the process.
class ContextStore {
 public:
  struct Entry {
    std::string identifier;
    std::uint16_t type = 0;
    Dictionary context;
  };
  virtual ~ContextStore() = default;
  virtual Status save(const Entry& entry) = 0;
  virtual void erase(const std::string& identifier) = 0;
  // What is stored; an error when the store cannot be read (never taken as empty).
  virtual Result<std::vector<Entry>> load() = 0;
};

class Matcher {
 public:
  // The answer's payload, or why there is none.
  using Completion = std::function<void(Result<Data> answer, const Dictionary& context)>;
  using Send = std::function<Result<std::string>()>;

  explicit Matcher(std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<ContextStore> store = nullptr);
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // timeoutSeconds <= 0: only the answer or fail() ends the request.
  Result<std::string> expect(std::uint16_t type, const Send& send, double timeoutSeconds, Completion completion,
                             Dictionary context = {});
  // False when no request of this identifier and type waits.
  bool settle(const std::string& identifier, std::uint16_t type, Data payload);
  bool fail(const std::string& identifier, const Error& error);
  // Ends every waiting request with this failure (an owner that goes away); how many.
  std::size_t failAll(const Error& error);
  bool isPending(const std::string& identifier) const;
  std::size_t pendingCount() const;

  // The requests a previous process left waiting: each is registered again with the
  // completion made for it (no time-out), and answered as any other.
  Status restore(const std::function<Completion(const ContextStore::Entry&)>& completionFor);

 private:
  struct Pending {
    std::uint16_t type = 0;
    std::uint64_t serial = 0;
    Completion completion;
    Dictionary context;
    // Its time-out, cancelled as the request ends (dropped with it): a request that ended
    // leaves no timer behind for the rest of its time-out.
    std::shared_ptr<dispatch::TimerSource> timer;
  };
  // What the time-outs reach, held weakly by them: a matcher gone ends nothing.
  struct Shared {
    std::shared_ptr<ContextStore> store;
    std::mutex mutex;
    std::map<std::string, Pending> pending;
    std::uint64_t nextSerial = 1;
    std::optional<Pending> take(const std::string& identifier, std::optional<std::uint16_t> type,
                                std::optional<std::uint64_t> serial);
  };
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::messaging::peer
