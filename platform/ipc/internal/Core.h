// The loop-side machinery behind Connection and Listener. Everything here except
// ConnectionShared and ReplyState's flag is touched only under the EventLoop's bus lock:
// on the loop thread, or by a thread sending (perform()) or reading its reply (receive()).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/base/Result.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Descriptor.h"
#include "platform/log/Log.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/internal/EventLoop.h"
#include "platform/ipc/internal/PeerIdentifications.h"

namespace platform::ipc::internal {

inline constexpr const char* kObjectPath = "/";
// Requests and replies of the exported objects.
inline constexpr const char* kObjectInterface = "platform.ipc.Object";
// The service side telling a client that the service ended the connection.
inline constexpr const char* kControlInterface = "platform.ipc.Control";
inline constexpr const char* kInvalidateMember = "Invalidate";
// A client asking the service for a socket of their own, past the bus; answered with one
// end of a socket pair (or an error, and the client stays on the bus).
inline constexpr const char* kOpenDirectMember = "OpenDirect";

const log::Logger& logger();
// Errors of the service go to the unified log; names and reasons only, never values.
template <typename... Args>
void logError(std::string_view format, const Args&... args) {
  logger().error(format, args...);
}

std::string errorName(ErrorCode code);
// A D-Bus error reply as one of our errors.
Error errorFromBus(const sd_bus_error* error);

// Objects that hold sd-bus state are destroyed on the loop thread, whoever drops them last.
template <typename T, typename... Args>
std::shared_ptr<T> makeLoopOwned(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...),
                            [](T* p) { EventLoop::shared().post([p] { delete p; }); });
}

// What a Connection and its loop side share: configuration and the way to the queue.
struct ConnectionShared {
  mutable std::mutex mutex;
  Queue queue;
  // Shared, not copied, by each request that checks against them.
  std::shared_ptr<const Interface> exportedInterface = std::make_shared<Interface>();
  std::shared_ptr<const Interface> remoteInterface;  // null until set
  // Service side: what the manifest grants the peer (empty on a client connection).
  Dictionary peerEntitlements;
  std::shared_ptr<ExportedObject> object;
  std::function<void()> interruptionHandler;
  std::function<void()> invalidationHandler;
  bool invalidated = false;
  // Client side: ask the service for a direct socket when the connection is resumed.
  bool prefersDirectPeer = false;
  // Requests read on the loop thread run there when the queue is idle (Connection.h).
  bool handlesRequestsOnLoop = false;
  // The same for the replies to this connection's asynchronous requests.
  bool handlesRepliesOnLoop = false;

  Queue deliveryQueue();
  void deliver(std::function<void()> block);
  // An incoming request's block: as deliver(), or run at once on the loop thread as a
  // block of the queue when the connection opted in and the queue is idle.
  void deliverRequest(std::function<void()> block);
  // A reply's block: as deliver(), or run at once on the loop thread, outside any other
  // block, as a block of the queue when the connection opted in and the queue is idle.
  void deliverReply(std::function<void()> block);
  // Both: `block` on the loop thread when `optedIn` is set and the queue is idle (and, with
  // `outsideBlocksOnly`, the thread runs no block), else queued.
  void deliverOnLoopWhenIdle(bool ConnectionShared::*optedIn, bool outsideBlocksOnly, std::function<void()> block);
  void reportInterruption();
  // Runs the invalidation handler once; later calls do nothing.
  void reportInvalidation();
  bool isInvalidated() const {
    std::lock_guard lock(mutex);
    return invalidated;
  }
};

class Endpoint;

struct ReplyState {
  ReplyState(std::weak_ptr<Endpoint> e, sd_bus_message* m, std::string name)
      : endpoint(std::move(e)), call(m), method(std::move(name)) {}
  ~ReplyState();
  // Under the bus lock: sends the values (or the error) once, unless the connection is
  // closed. Answers the bus it was sent on while that bus is open, or null.
  sd_bus* sendOnLoop(const Array* values, const Error* error);
  // Loop thread: the connection ended; nothing will be sent.
  void drop();
  // Whether a thread other than the loop may send the answer now: the connection is open
  // and holds its bus, so that nothing it releases frees a bus off the loop.
  bool canSendOffLoop() const;

  std::weak_ptr<Endpoint> endpoint;
  sd_bus_message* call;  // a reference; loop thread only; null once dropped
  const std::string method;
  std::atomic<bool> sent{false};
};

// Answers with an error instead of values, unless the reply was already used.
void replyWithError(const std::shared_ptr<ReplyState>& state, const Error& error);

using CallCompletion = std::function<void(Result<Array>)>;

// One side of a connection on the loop: a client (own bus, talks to a service name) or a
// peer of a listener (the listener's bus, talks to a unique name).
class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  Endpoint(std::string destination, bool autoStart, std::shared_ptr<ConnectionShared> shared)
      : destination_(std::move(destination)), autoStart_(autoStart), shared_(std::move(shared)) {}
  virtual ~Endpoint();

  virtual void resume() = 0;
  // invalidate() from the owner of the connection (either side).
  virtual void invalidateByOwner() = 0;
  // The owner dropped the connection without invalidating it.
  virtual void abandon();

  // Starts a request. `id` names it for cancel(); one-way requests have no completion.
  // Answers the bus it was sent on (null when it was not sent now).
  // The descriptors go after the values, in the order their arguments name them.
  sd_bus* startCall(std::uint64_t id, const std::string& method, Data body, std::vector<FileDescriptor> descriptors,
                    bool oneWay, CallCompletion completion);
  void cancel(std::uint64_t id, const Error& error);

  void sendReply(ReplyState& state, const Array& values);
  // Null once the connection no longer holds a bus.
  sd_bus* currentBus() const { return bus(); }
  void sendError(sd_bus_message* call, const Error& error);
  bool isClosed() const { return closed_; }

  // Under the bus lock: the descriptor a caller waiting for a reply on this connection may
  // watch, or -1 when the connection's bus cannot be read off the loop.
  int receiveFd() const;
  // Under the bus lock, off the loop: dispatches what arrived on this connection's bus
  // until `done` holds or nothing more has arrived. `readable` turns false once the bus
  // is no longer to be read off the loop. Answers the bus it read, or null.
  sd_bus* receiveUntil(const std::function<bool()>& done, bool& readable);

 protected:
  virtual sd_bus* bus() const = 0;
  // Where requests of this side go: the bus and the destination on it, or the direct
  // socket to the peer (no destination).
  virtual sd_bus* requestBus() const { return bus(); }
  virtual const char* requestDestination() const { return destination_.c_str(); }
  // Whether the bus serves this connection alone, so that what arrives on it may be
  // dispatched by a thread waiting for one of its replies.
  virtual bool ownsBus() const { return false; }
  // Decodes, checks and delivers one incoming request (the sender has been checked).
  void deliverRequest(sd_bus_message* m);
  // Ends the requests waiting for their replies with the error.
  void failPendingCalls(const Error& error);
  // Fails pending calls, drops pending replies, and reports the invalidation.
  void close(const Error& pendingError, bool report);
  // Calls that came before the bus was ready.
  std::vector<std::function<void()>> deferred_;
  bool ready_ = false;

  const std::string destination_;
  const bool autoStart_;
  std::shared_ptr<ConnectionShared> shared_;
  bool closed_ = false;

 private:
  struct PendingCall {
    Endpoint* owner;
    std::uint64_t id;
    sd_bus_slot* slot = nullptr;
    CallCompletion completion;
  };
  static int onCallReply(sd_bus_message* m, void* userdata, sd_bus_error* error);
  void finishCall(std::uint64_t id, sd_bus_message* reply);

 protected:
  // Called with every reply, for the client to learn who owns the service.
  virtual void replyFrom(const char* /*sender*/) {}
  // The client invalidates itself when the service says the connection is over.
  virtual void callFailed(const Error& /*error*/) {}
  virtual void didSend() {}
  // Before a request is sent (under the bus lock, ready_ set): a side may hold it back by
  // clearing ready_, and send it later with the deferred ones.
  virtual void beforeRequest() {}

 private:
  std::map<std::uint64_t, std::unique_ptr<PendingCall>> calls_;
  std::vector<std::weak_ptr<ReplyState>> replies_;
};

// Opens a bus client connection to the session bus and attaches it to the loop, for the
// named service (a client's destination or a listener's own name); the attempt is kept in
// the process's record of bus use (Connection.h) whether it succeeds or not.
Result<sd_bus*> openSessionBus(const std::string& forService);

class PeerEndpoint;

class ListenerCore {
 public:
  ListenerCore(std::string name, std::weak_ptr<Listener> owner) : name_(std::move(name)), owner_(std::move(owner)) {}
  ~ListenerCore();

  // Configuration, from any thread.
  void setDelegate(std::weak_ptr<ListenerDelegate> delegate);
  void setQueue(Queue queue);

  // Loop thread.
  // `settled` runs once the bus has answered the name request, or at once on failure,
  // with why the name is not this process's (empty when it is).
  void open(std::shared_ptr<ListenerCore> self, std::function<void(const std::string&)> settled);
  void stopAccepting();
  void ownerGone();
  sd_bus* bus() const { return bus_; }
  const std::string& name() const { return name_; }
  void peerDecided(const std::string& peer, bool accepted);
  void peerIdentified(const std::string& peer, pid_t pid);
  void removePeer(const std::string& peer);
  // Drops the connection object of an invalidated peer; its tombstone answers later
  // requests until the peer's name goes away.
  void releaseConnection(const std::string& peer);

 private:
  struct Entry {
    std::shared_ptr<PeerEndpoint> endpoint;
    std::shared_ptr<Connection> connection;
  };
  static int onMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onFilter(sd_bus_message* m, void* userdata, sd_bus_error* error);
  void newPeer(const std::string& peer, sd_bus_message* first);
  void maybeRelease();
  // Why an entitled peer's process is not to be taken for its program, or nothing.
  std::optional<std::string> notItsOwnConnections(pid_t pid);
  // The name of the bus's own end of this listener's connection, which every accepted
  // connection of the bus carries; empty when it cannot be found.
  const std::string& busSocketName();
  // How many connections of the bus have this process's credentials.
  std::optional<int> connectionsOfProcess(pid_t pid);
  Queue queue();

  const std::string name_;
  std::weak_ptr<Listener> owner_;
  bool ownerGone_ = false;
  std::shared_ptr<ListenerCore> self_;  // keeps the bus while the listener or peers live
  sd_bus* bus_ = nullptr;
  std::string busSocketName_;
  sd_bus_slot* objectSlot_ = nullptr;
  sd_bus_slot* filterSlot_ = nullptr;
  sd_bus_slot* nameSlot_ = nullptr;
  std::function<void(const std::string&)> settled_;
  bool accepting_ = false;
  std::map<std::string, Entry> peers_;

  std::mutex mutex_;
  std::weak_ptr<ListenerDelegate> delegate_;
  Queue queue_;
};

}  // namespace platform::ipc::internal
