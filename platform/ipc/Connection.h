// A connection between two processes over the session bus: a client's connection to a
// named service, or, on the service's side, the connection of one accepted peer (one
// unique bus name) as handed to the listener's delegate (platform/ipc/Listener.h).
//
// Contract:
// - Configure (queue, interfaces, exported object, handlers) before resume(); nothing is
//   sent or delivered before it. Requests made on a connection that is not resumed yet
//   wait for resume().
// - Everything the connection delivers runs on its queue, serially and in arrival order:
//   incoming requests to the exported object, replies and error handlers of asynchronous
//   proxies, the interruption and invalidation handlers. Without setQueue() a connection
//   gets a serial queue of its own.
// - An incoming request whose method is not in the exported interface, or whose values do
//   not fit its argument types, is answered with an error and never delivered.
// - Interruption: the peer went away but may come back. For a client, the service's
//   process ended (or restarted); the connection stays usable and the next request goes
//   to the service's new owner, started by bus activation when it has a .service file.
//   Requests that were waiting get ConnectionInterrupted.
// - Invalidation is the end: invalidate() on either side, the service turned out unknown,
//   the listener refused the connection, the peer's unique name vanished (service side)
//   or the bus went away. The invalidation handler runs once; every pending request gets
//   ConnectionInvalid and every later one fails the same way.
// - Peer identity (service side): the process identifier of the peer comes from the bus's
//   credentials for the peer's unique name, read when the peer is first seen, with the
//   file identity of the executable image the process runs then; its entitlements are
//   the manifest's for that very file (platform/ipc/Entitlements.h). Nothing the client
//   sends takes part. A peer being traced (or held stopped) is refused. A peer whose image
//   the manifest grants anything is refused too when it was started with loader variables
//   that add code (LD_PRELOAD and the like), or when the bus credits its process with a
//   connection the process does not hold itself, opened by its present image (the bus
//   takes a connection's process from the socket as it was connected, so a process can
//   connect one, run an entitled executable and leave the socket to another process).
//   Before a request is delivered the image is looked at again (the file, the process's
//   start time and the memory layout each exec makes anew), once for the requests read
//   together, after the last of them was read: a process that has since run
//   another executable, or is traced now, loses the connection (the request and every
//   later one are answered ConnectionRefused, and the connection is invalidated). A peer
//   whose process has ended by the time those looks fail went away: what it sent is
//   answered ConnectionInterrupted and its connection ends, rather than being refused as
//   a changed image. On a client connection the identity and entitlements are empty.
// - The privileged option is recorded for the service's sake; on the session bus it
//   changes nothing else.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/Reply.h"

namespace platform::ipc {

using Queue = std::shared_ptr<dispatch::Queue>;
using ErrorHandler = std::function<void(const Error& error)>;
using ReplyHandler = std::function<void(const Array& values)>;

enum class ConnectionOptions : unsigned { None = 0, Privileged = 1 };

// The object whose methods the other side may call. It runs on the connection's queue.
// Services are written as typed definitions (platform/ipc/Service.h), whose Service is
// the exported object; this is the untyped form under it.
class ExportedObject {
 public:
  virtual ~ExportedObject() = default;
  // False when the object has no such method: the client gets UnknownMethod.
  virtual bool handleRequest(const std::string& method, const Array& arguments, Reply reply) = 0;
  // The same for a method the exported interface gives a slot (platform/ipc/Service.h):
  // the object that made the interface goes straight to the method's handler.
  virtual bool handleRequestInSlot(std::size_t slot, const std::string& method, const Array& arguments,
                                   Reply reply) {
    (void)slot;
    return handleRequest(method, arguments, std::move(reply));
  }
};

class Connection;

// Sends requests to the other side's exported object.
//
// Asynchronous proxy: call() returns at once; the reply handler or the error handler runs
// later, once, on the connection's queue. The error handler runs when the request cannot
// be delivered, its values do not fit the remote interface, or the connection is
// interrupted or invalidated before the reply.
//
// Synchronous proxy: call() waits for the answer, at most the proxy's time limit, and runs
// the reply handler (or the error handler, TimedOut after the limit) on the calling thread
// before it returns. The answer does not pass through the connection's queue, so the call
// may be made from it; it blocks that queue meanwhile.
//
// send() is one way: no reply, and no error handling beyond the local checks.
class RemoteObjectProxy {
 public:
  RemoteObjectProxy() = default;

  void call(const std::string& method, Array arguments, ReplyHandler reply);
  void send(const std::string& method, Array arguments);

  bool isSynchronous() const { return synchronous_; }

 private:
  friend class Connection;
  RemoteObjectProxy(std::shared_ptr<Connection> connection, ErrorHandler errorHandler, bool synchronous,
                    std::chrono::milliseconds timeout)
      : connection_(std::move(connection)),
        errorHandler_(std::move(errorHandler)),
        synchronous_(synchronous),
        timeout_(timeout) {}

  std::shared_ptr<Connection> connection_;
  ErrorHandler errorHandler_;
  bool synchronous_ = false;
  std::chrono::milliseconds timeout_{0};
};

namespace internal {
class Endpoint;
struct ConnectionShared;
class ListenerCore;
}  // namespace internal

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static constexpr std::chrono::milliseconds kDefaultSynchronousTimeout{30000};

  // A client connection to the named service (a D-Bus well-known name). The session bus
  // is the one named by DBUS_SESSION_BUS_ADDRESS; without it the connection fails at
  // resume() and is invalidated.
  static std::shared_ptr<Connection> create(std::string serviceName,
                                            ConnectionOptions options = ConnectionOptions::None);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& serviceName() const { return serviceName_; }
  ConnectionOptions options() const { return options_; }
  bool isPrivileged() const { return options_ == ConnectionOptions::Privileged; }

  void setQueue(Queue queue);
  Queue queue() const;
  void setExportedInterface(Interface interface);
  void setExportedObject(std::shared_ptr<ExportedObject> object);
  std::shared_ptr<ExportedObject> exportedObject() const;
  // When set, requests are checked against it before they are sent, and replies after.
  void setRemoteObjectInterface(Interface interface);
  void setInterruptionHandler(std::function<void()> handler);
  void setInvalidationHandler(std::function<void()> handler);
  // Client side, before resume(): once the bus has found the service, ask its process for
  // a socket of this connection's own and send the requests there, past the bus daemon.
  // The service takes them for the peer the bus showed it (the same identity checks, each
  // request checked as on the bus), and its calls back come the same way. Requests made
  // meanwhile wait, so their order holds. When the service does not hand one over, or the
  // socket breaks, requests go on the bus again.
  void setPrefersDirectPeer(bool prefers);
  // For a service whose handlers are short and never wait: a request read by the IPC
  // thread runs right there, as a block of the connection's queue (current inside it, and
  // what is queued meanwhile runs after it), when that queue is idle at that moment, and
  // what it answers or sends goes out at once; otherwise it is queued as usual. Order holds
  // either way. A handler that waits for anything (a synchronous request, a slow lock)
  // must not be run so: it would hold up every connection of the process meanwhile. Never
  // on the main queue, whose blocks stay the main thread's.
  void setHandlesRequestsOnLoopWhenIdle(bool handles);
  // The same for the replies (and errors) of this connection's asynchronous requests, for
  // a client whose reply handlers are short and never wait: a reply read by the IPC thread
  // runs there as a block of the queue while the queue is idle and the thread is in no
  // other block, else it is queued. A reply keeps its place among the requests the other
  // side sent this connection either way.
  void setHandlesRepliesOnLoopWhenIdle(bool handles);

  void resume();
  void invalidate();
  bool isInvalidated() const;

  RemoteObjectProxy remoteObjectProxyWithErrorHandler(ErrorHandler handler);
  RemoteObjectProxy synchronousRemoteObjectProxyWithErrorHandler(
      ErrorHandler handler, std::chrono::milliseconds timeout = kDefaultSynchronousTimeout);

  // The peer (service side; empty on a client connection).
  const std::string& peerName() const { return peerName_; }
  pid_t processIdentifier() const { return pid_; }
  // Empty when it could not be read.
  const std::string& executablePath() const { return executablePath_; }
  // The entitlement's value, or null when the peer is not granted it.
  Value valueForEntitlement(std::string_view key) const;
  // Whether the entitlement is granted (platform/ipc/Entitlements.h, isGranted).
  bool hasEntitlement(std::string_view key) const;
  const Dictionary& entitlements() const { return entitlements_; }

 private:
  friend class RemoteObjectProxy;
  friend class internal::ListenerCore;
  struct Private {};

 public:
  Connection(Private, std::string serviceName, ConnectionOptions options);

 private:
  void sendRequest(const std::string& method, Array arguments, bool oneWay, ReplyHandler reply,
                   ErrorHandler errorHandler, bool synchronous, std::chrono::milliseconds timeout);

  const std::string serviceName_;
  const ConnectionOptions options_;
  std::shared_ptr<internal::ConnectionShared> shared_;
  std::shared_ptr<internal::Endpoint> endpoint_;
  // Service side only; set once before the delegate sees the connection.
  std::string peerName_;
  pid_t pid_ = 0;
  std::string executablePath_;
  Dictionary entitlements_;
};

}  // namespace platform::ipc
