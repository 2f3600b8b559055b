// A named service: owns the well-known bus name and turns each new peer (a unique bus
// name that sends its first request) into a Connection that it offers to its delegate.
//
// Contract:
// - The delegate is held weakly and asked on the listener's queue; it sees the peer's
//   credentials and entitlements already filled in, configures the connection (queue,
//   exported interface and object, handlers), calls resume() and answers true. Until the
//   connection is resumed its requests wait. An answer of false, or no delegate, refuses
//   the peer: its requests are answered ConnectionRefused and its client connection ends.
//   A peer whose process is traced or held stopped when it is first seen is refused the
//   same way without asking the delegate (platform/ipc/Connection.h, peer identity).
// - Requests of a peer that arrive while the delegate decides are kept and delivered in
//   order once the connection is resumed.
// - invalidate() gives up the name and accepts no new peer; connections already accepted
//   keep working until they are invalidated themselves.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/ipc/Connection.h"

namespace platform::ipc {

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  virtual bool shouldAcceptNewConnection(Listener& listener, const std::shared_ptr<Connection>& connection) = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  static std::shared_ptr<Listener> create(std::string serviceName);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::string& serviceName() const { return serviceName_; }
  void setDelegate(std::weak_ptr<ListenerDelegate> delegate);
  void setQueue(Queue queue);
  // Connects to the session bus and asks for the name; a name already owned by another
  // process is logged and the listener stays without it.
  void resume();
  // The same for a daemon, which must not run on beside the process that has its name:
  // answers once the bus has, with a BusFailure error when the name is not this
  // process's (owned by another, or no bus). Called off the bus thread, which it waits for.
  [[nodiscard]] Status resumeOwningName();
  void invalidate();

 private:
  friend class internal::ListenerCore;
  struct Private {};
  Status open();

 public:
  Listener(Private, std::string serviceName);

 private:
  const std::string serviceName_;
  std::shared_ptr<internal::ListenerCore> core_;
};

bool isValidBusName(std::string_view name);

}  // namespace platform::ipc
