#include "platform/ipc/Connection.h"

#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>

#include "platform/ipc/Entitlements.h"
#include "platform/ipc/ValueCoding.h"
#include "platform/ipc/internal/Core.h"

namespace platform::ipc {

namespace internal {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

std::string nameOwnerRule(const std::string& name) {
  return "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
         "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
         name + "'";
}

}  // namespace

// A client's side: its own bus connection (so that the service sees one unique name per
// client connection), the service's well-known name as destination with activation on.
class ClientEndpoint : public Endpoint {
 public:
  ClientEndpoint(std::string service, std::shared_ptr<ConnectionShared> shared)
      : Endpoint(std::move(service), /*autoStart=*/true, std::move(shared)) {}

  ~ClientEndpoint() override { closeBus(); }

  void resume() override {
    if (resumed_ || closed_) return;
    resumed_ = true;
    if (!isValidBusName(destination_)) {
      fail(makeError(ErrorCode::ConnectionInvalid, "\"" + destination_ + "\" is not a service name"));
      return;
    }
    auto opened = openSessionBus(destination_);
    if (!opened) {
      fail(opened.error());
      return;
    }
    bus_ = *opened;
    int r = sd_bus_add_fallback(bus_, &objectSlot_, kObjectPath, &ClientEndpoint::onMessage, this);
    if (r >= 0) r = sd_bus_add_filter(bus_, &filterSlot_, &ClientEndpoint::onFilter, this);
    if (r >= 0) {
      r = sd_bus_add_match_async(bus_, &ownerSlot_, nameOwnerRule(destination_).c_str(),
                                 &ClientEndpoint::onNameOwnerChanged, nullptr, this);
    }
    // The owner at this moment; changes after it arrive as NameOwnerChanged, in order.
    if (r >= 0) {
      r = sd_bus_call_method_async(bus_, &getOwnerSlot_, kBusName, kBusPath, kBusName, "GetNameOwner",
                                   &ClientEndpoint::onGetNameOwner, this, "s", destination_.c_str());
    }
    if (r < 0) {
      fail(makeError(ErrorCode::BusFailure, std::string("cannot set up the connection: ") + std::strerror(-r)));
      return;
    }
    bool direct;
    {
      std::lock_guard lock(shared_->mutex);
      direct = shared_->prefersDirectPeer;
    }
    // Requests wait for the answer (they are deferred while not ready), so none can pass
    // another by taking the other way.
    if (direct && sd_bus_call_method_async(bus_, &directSlot_, destination_.c_str(), kObjectPath, kControlInterface,
                                           kOpenDirectMember, &ClientEndpoint::onDirectAnswer, this, "") >= 0) {
      return;
    }
    becomeReady();
  }

  void invalidateByOwner() override {
    close(makeError(ErrorCode::ConnectionInvalid, "the connection was invalidated"), /*report=*/true);
    closeBus();
  }

  void abandon() override {
    close(makeError(ErrorCode::ConnectionInvalid, "the connection was released"), /*report=*/false);
    closeBus();
  }

 protected:
  sd_bus* bus() const override { return bus_; }
  // A socket found closed (the service's process ended) before its end was dispatched is
  // not used any more.
  bool directOpen() const { return directUsable_ && sd_bus_is_open(direct_) > 0; }
  sd_bus* requestBus() const override { return directOpen() ? direct_ : bus_; }
  const char* requestDestination() const override { return directOpen() ? nullptr : destination_.c_str(); }
  bool ownsBus() const override { return true; }

  void didSend() override { everSent_ = true; }

  void beforeRequest() override {
    if (directUsable_ && sd_bus_is_open(direct_) <= 0) directBroke();
  }

  void replyFrom(const char* sender) override {
    if (sender && owner_.empty()) owner_ = sender;
  }

  void callFailed(const Error& error) override {
    // The service is unknown (no owner, nothing to activate), refused us, or ended the
    // connection: that is the end of this connection.
    if (isError(error, ErrorCode::ConnectionInvalid) || isError(error, ErrorCode::ConnectionRefused)) {
      fail(error);
    }
  }

 private:
  void fail(const Error& error) {
    logError("connection to %{public}s invalidated: %{public}s", destination_.c_str(), error.localizedDescription().c_str());
    close(error, /*report=*/true);
    auto& loop = EventLoop::shared();
    if (loop.onLoopThread()) {
      closeBus();
      return;
    }
    // A caller reading its reply off the loop saw the end: the bus is detached and freed
    // on the loop, which alone may touch its sources.
    loop.post([weak = weak_from_this()] {
      if (auto self = weak.lock()) static_cast<ClientEndpoint&>(*self).closeBus();
    });
  }

  void becomeReady() {
    if (ready_ || closed_) return;
    ready_ = true;
    auto deferred = std::move(deferred_);
    deferred_.clear();
    for (auto& work : deferred) work();
  }

  static int onDirectAnswer(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClientEndpoint*>(userdata);
    self->directSlot_ = sd_bus_slot_unref(self->directSlot_);
    if (self->closed_) return 0;
    if (sd_bus_message_is_method_error(m, nullptr)) {
      // No socket (an unknown service, a refused peer, one that cannot make it): the
      // requests take the bus and meet there the answer they would have met anyway.
      self->becomeReady();
      return 0;
    }
    self->replyFrom(sd_bus_message_get_sender(m));
    int fd = -1;
    if (sd_bus_message_read(m, "h", &fd) < 0 || fd < 0 || (fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) {
      self->becomeReady();
      return 0;
    }
    auto& loop = EventLoop::shared();
    if (loop.onLoopThread()) {
      self->openDirect(fd);
      self->becomeReady();
      return 0;
    }
    // Read by a caller waiting off the loop: the socket is attached on the loop, which
    // alone may touch its sources; requests keep waiting until then.
    loop.post([weak = self->weak_from_this(), fd] {
      auto locked = weak.lock();
      if (!locked) {
        ::close(fd);
        return;
      }
      auto& endpoint = static_cast<ClientEndpoint&>(*locked);
      if (endpoint.closed_) {
        ::close(fd);
        return;
      }
      endpoint.openDirect(fd);
      endpoint.becomeReady();
    });
    return 0;
  }

  // Takes the descriptor; on failure the connection stays on the bus.
  void openDirect(int fd) {
    sd_bus* d = nullptr;
    int r = sd_bus_new(&d);
    if (r >= 0) r = sd_bus_set_fd(d, fd, fd);
    if (r < 0) {
      ::close(fd);
      sd_bus_unref(d);
      return;
    }
    if (r >= 0) r = sd_bus_set_anonymous(d, 1);
    if (r >= 0) r = sd_bus_start(d);
    if (r >= 0) r = sd_bus_add_fallback(d, &directObjectSlot_, kObjectPath, &ClientEndpoint::onDirectMessage, this);
    if (r >= 0) r = sd_bus_add_filter(d, &directFilterSlot_, &ClientEndpoint::onDirectFilter, this);
    if (r >= 0) r = sd_bus_attach_event(d, EventLoop::shared().event(), SD_EVENT_PRIORITY_NORMAL);
    direct_ = d;
    if (r < 0) {
      logError("no direct socket to %{public}s: %{public}s", destination_.c_str(), std::strerror(-r));
      closeDirect();
      return;
    }
    directUsable_ = true;
  }

  // The socket ended, most often with the service's process, which the bus may not have
  // seen go yet: a request sent there now would reach the old owner and be lost with it.
  // A ping of that owner over the bus is answered only after the bus has dealt with it, so
  // requests wait for the answer.
  void directBroke() {
    if (!directUsable_) return;
    directUsable_ = false;
    if (owner_.empty() || closed_ || !ready_) return;
    if (sd_bus_call_method_async(bus_, &pingSlot_, owner_.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                 &ClientEndpoint::onPingAnswer, this, "") >= 0) {
      ready_ = false;
    }
  }

  static int onPingAnswer(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClientEndpoint*>(userdata);
    self->pingSlot_ = sd_bus_slot_unref(self->pingSlot_);
    self->becomeReady();
    return 0;
  }

  void closeDirect() {
    directUsable_ = false;
    directObjectSlot_ = sd_bus_slot_unref(directObjectSlot_);
    directFilterSlot_ = sd_bus_slot_unref(directFilterSlot_);
    if (direct_) direct_ = sd_bus_flush_close_unref(direct_);
  }

  // A call known to come from the service: its invalidation of the connection, or a
  // request to the object this client exports.
  int takeServiceCall(sd_bus_message* m) {
    if (sd_bus_message_is_method_call(m, kControlInterface, kInvalidateMember)) {
      fail(makeError(ErrorCode::ConnectionInvalid, "the service invalidated the connection"));
      return 1;
    }
    if (!sd_bus_message_is_method_call(m, kObjectInterface, nullptr)) return 0;
    deliverRequest(m);
    return 1;
  }

  // Calls from the service on its direct socket: nobody else holds the other end.
  static int onDirectMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClientEndpoint*>(userdata);
    if (self->closed_ || !sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    return self->takeServiceCall(m);
  }

  // The direct socket broke (its requests have had their errors): later ones take the bus.
  static int onDirectFilter(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClientEndpoint*>(userdata);
    if (!sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", "Disconnected")) return 0;
    self->directBroke();
    auto& loop = EventLoop::shared();
    loop.post([weak = self->weak_from_this()] {
      if (auto locked = weak.lock()) static_cast<ClientEndpoint&>(*locked).closeDirect();
    });
    return 0;
  }

  void closeBus() {
    directSlot_ = sd_bus_slot_unref(directSlot_);
    pingSlot_ = sd_bus_slot_unref(pingSlot_);
    closeDirect();
    objectSlot_ = sd_bus_slot_unref(objectSlot_);
    filterSlot_ = sd_bus_slot_unref(filterSlot_);
    ownerSlot_ = sd_bus_slot_unref(ownerSlot_);
    getOwnerSlot_ = sd_bus_slot_unref(getOwnerSlot_);
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  }

  static int onMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClientEndpoint*>(userdata);
    if (self->closed_ || !sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    // Only the service we are connected to may call us back.
    if (!sender || self->owner_.empty() || self->owner_ != sender) {
      sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "not the service of this connection");
      return 1;
    }
    return self->takeServiceCall(m);
  }

  static int onFilter(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClientEndpoint*>(userdata);
    if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", "Disconnected")) {
      // Requests on the bus have had their interruption from it; those waiting on the
      // direct socket end the same way.
      self->failPendingCalls(makeError(ErrorCode::ConnectionInterrupted, "the bus went away"));
      self->fail(makeError(ErrorCode::ConnectionInvalid, "the bus went away"));
    }
    return 0;
  }

  static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClientEndpoint*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    self->sawOwnerChange_ = true;
    if (*oldOwner && self->owner_ == oldOwner) {
      self->owner_.clear();
      // The socket went with that process; the next owner is reached on the bus.
      self->directUsable_ = false;
      if (self->everSent_) self->shared_->reportInterruption();
    }
    if (*newOwner) self->owner_ = newOwner;
    return 0;
  }

  static int onGetNameOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<ClientEndpoint*>(userdata);
    self->getOwnerSlot_ = sd_bus_slot_unref(self->getOwnerSlot_);
    const char* owner = nullptr;
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &owner) >= 0 &&
        !self->sawOwnerChange_ && self->owner_.empty()) {
      self->owner_ = owner;
    }
    return 0;
  }

 private:
  sd_bus* bus_ = nullptr;
  sd_bus_slot* objectSlot_ = nullptr;
  sd_bus_slot* filterSlot_ = nullptr;
  sd_bus_slot* ownerSlot_ = nullptr;
  sd_bus_slot* getOwnerSlot_ = nullptr;
  sd_bus_slot* directSlot_ = nullptr;
  sd_bus_slot* pingSlot_ = nullptr;
  // The socket the service handed over, and whether requests go there.
  sd_bus* direct_ = nullptr;
  sd_bus_slot* directObjectSlot_ = nullptr;
  sd_bus_slot* directFilterSlot_ = nullptr;
  bool directUsable_ = false;
  bool resumed_ = false;
  bool everSent_ = false;
  bool sawOwnerChange_ = false;
  std::string owner_;  // unique name of the service's current owner, when known
};

std::shared_ptr<Endpoint> makeClientEndpoint(std::string service, std::shared_ptr<ConnectionShared> shared) {
  return makeLoopOwned<ClientEndpoint>(std::move(service), std::move(shared));
}

}  // namespace internal

// ---- Connection -----------------------------------------------------------------------------

std::shared_ptr<Connection> Connection::create(std::string serviceName, ConnectionOptions options) {
  auto connection = std::make_shared<Connection>(Private{}, std::move(serviceName), options);
  connection->endpoint_ = internal::makeClientEndpoint(connection->serviceName_, connection->shared_);
  return connection;
}

Connection::Connection(Private, std::string serviceName, ConnectionOptions options)
    : serviceName_(std::move(serviceName)), options_(options), shared_(std::make_shared<internal::ConnectionShared>()) {}

Connection::~Connection() {
  if (endpoint_) {
    internal::EventLoop::shared().post([endpoint = endpoint_] { endpoint->abandon(); });
  }
}

void Connection::setQueue(Queue queue) {
  std::lock_guard lock(shared_->mutex);
  shared_->queue = std::move(queue);
}

Queue Connection::queue() const { return shared_->deliveryQueue(); }

void Connection::setExportedInterface(Interface interface) {
  std::lock_guard lock(shared_->mutex);
  shared_->exportedInterface = std::make_shared<const Interface>(std::move(interface));
}

void Connection::setExportedObject(std::shared_ptr<ExportedObject> object) {
  std::lock_guard lock(shared_->mutex);
  shared_->object = std::move(object);
}

std::shared_ptr<ExportedObject> Connection::exportedObject() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->object;
}

void Connection::setRemoteObjectInterface(Interface interface) {
  std::lock_guard lock(shared_->mutex);
  shared_->remoteInterface = std::make_shared<const Interface>(std::move(interface));
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->invalidated) shared_->interruptionHandler = std::move(handler);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->invalidated) shared_->invalidationHandler = std::move(handler);
}

void Connection::setPrefersDirectPeer(bool prefers) {
  std::lock_guard lock(shared_->mutex);
  shared_->prefersDirectPeer = prefers;
}

void Connection::setHandlesRequestsOnLoopWhenIdle(bool handles) {
  std::lock_guard lock(shared_->mutex);
  shared_->handlesRequestsOnLoop = handles;
}

void Connection::setHandlesRepliesOnLoopWhenIdle(bool handles) {
  std::lock_guard lock(shared_->mutex);
  shared_->handlesRepliesOnLoop = handles;
}

void Connection::resume() {
  internal::EventLoop::shared().post([endpoint = endpoint_] { endpoint->resume(); });
}

void Connection::invalidate() {
  internal::EventLoop::shared().post([endpoint = endpoint_] { endpoint->invalidateByOwner(); });
}

bool Connection::isInvalidated() const { return shared_->isInvalidated(); }

Value Connection::valueForEntitlement(std::string_view key) const { return entitlements_.get(key); }

bool Connection::hasEntitlement(std::string_view key) const { return isGranted(entitlements_.get(key)); }

RemoteObjectProxy Connection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
  return RemoteObjectProxy(shared_from_this(), std::move(handler), false, std::chrono::milliseconds(0));
}

RemoteObjectProxy Connection::synchronousRemoteObjectProxyWithErrorHandler(ErrorHandler handler,
                                                                           std::chrono::milliseconds timeout) {
  return RemoteObjectProxy(shared_from_this(), std::move(handler), true, timeout);
}

namespace {

std::uint64_t nextCallId() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// A synchronous caller's wait. The caller sleeps on `wakeFd` together with the bus of the
// connection (`busFd`), so that it can read its reply itself; without an eventfd it
// waits for the loop on the condition variable.
struct SyncWaiter {
  SyncWaiter() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SyncWaiter() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  SyncWaiter(const SyncWaiter&) = delete;
  SyncWaiter& operator=(const SyncWaiter&) = delete;

  void complete(Result<Array> answer) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result = std::move(answer);
    }
    done.notify_all();
    if (wakeFd >= 0) {
      std::uint64_t one = 1;
      ssize_t n;
      do {
        n = write(wakeFd, &one, sizeof one);
      } while (n < 0 && errno == EINTR);
    }
  }
  bool answered() {
    std::lock_guard lock(mutex);
    return result.has_value();
  }

  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<Array>> result;
  const int wakeFd;
  std::atomic<int> busFd{-1};
};

// Waits for the answer until `deadline`, reading the connection's bus when it can.
void waitForAnswer(SyncWaiter& waiter, internal::Endpoint& endpoint, std::chrono::steady_clock::time_point deadline) {
  auto& loop = internal::EventLoop::shared();
  bool readable = waiter.wakeFd >= 0;
  for (;;) {
    if (waiter.answered()) return;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    if (waiter.wakeFd < 0) break;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    timespec limit{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    int busFd = readable ? waiter.busFd.load() : -1;
    pollfd fds[2] = {{waiter.wakeFd, POLLIN, 0}, {busFd, POLLIN, 0}};
    int n = ppoll(fds, busFd >= 0 ? 2 : 1, &limit, nullptr);
    // Cannot wait on the descriptors: leave the bus to the loop and wait for it.
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[0].revents) {
      std::uint64_t count;
      while (read(waiter.wakeFd, &count, sizeof count) > 0) {
      }
      continue;
    }
    if (busFd >= 0 && fds[1].revents) {
      auto answered = [&] { return waiter.answered(); };
      if (!loop.receive([&]() -> sd_bus* { return endpoint.receiveUntil(answered, readable); })) readable = false;
    }
  }
  std::unique_lock lock(waiter.mutex);
  waiter.done.wait_until(lock, deadline, [&] { return waiter.result.has_value(); });
}

}  // namespace

void Connection::sendRequest(const std::string& method, Array arguments, bool oneWay, ReplyHandler reply,
                             ErrorHandler errorHandler, bool synchronous, std::chrono::milliseconds timeout) {
  auto fail = [&](const Error& error) {
    if (!errorHandler) return;
    if (synchronous) {
      errorHandler(error);
    } else {
      shared_->deliver([errorHandler, error] { errorHandler(error); });
    }
  };
  // Taken first, so that a request that goes nowhere closes its descriptors with it.
  std::vector<FileDescriptor> descriptors = internal::takeDescriptors(arguments);
  std::shared_ptr<const Interface> remote;
  {
    std::lock_guard lock(shared_->mutex);
    remote = shared_->remoteInterface;
  }
  if (descriptors.size() > internal::kMaxDescriptorsPerMessage) {
    fail(makeError(ErrorCode::ArgumentsRefused, method + " carries more descriptors than a request may"));
    return;
  }
  if (!Interface::isValidMethodName(method)) {
    fail(makeError(ErrorCode::UnknownMethod, "\"" + method + "\" is not a method name"));
    return;
  }
  if (remote) {
    Status fits = remote->checkArguments(method, arguments);
    if (!fits) {
      fail(fits.error());
      return;
    }
    if (!oneWay && remote->find(method)->delivery == Delivery::OneWay) {
      fail(makeError(ErrorCode::UnknownMethod, method + " is one way and has no reply"));
      return;
    }
  }
  if (shared_->isInvalidated()) {
    if (!oneWay) fail(makeError(ErrorCode::ConnectionInvalid, "the connection is invalid"));
    return;
  }

  Data body = encodeArguments(arguments);
  std::uint64_t id = nextCallId();
  auto& loop = internal::EventLoop::shared();
  auto checkReply = [remote, method](Result<Array> result) -> Result<Array> {
    if (!result || !remote) return result;
    Status fits = remote->checkReply(method, *result);
    if (!fits) return fits.error();
    return result;
  };

  if (oneWay) {
    loop.perform([endpoint = endpoint_, id, method, body = std::move(body),
                  descriptors = std::move(descriptors)]() mutable {
      return endpoint->startCall(id, method, std::move(body), std::move(descriptors), true, nullptr);
    });
    return;
  }

  if (!synchronous) {
    auto shared = shared_;
    internal::CallCompletion completion = [shared, checkReply, reply, errorHandler](Result<Array> result) {
      shared->deliverReply([result = checkReply(std::move(result)), reply, errorHandler] {
        if (result) {
          if (reply) reply(*result);
        } else if (errorHandler) {
          errorHandler(result.error());
        }
      });
    };
    loop.perform([endpoint = endpoint_, id, method, body = std::move(body), descriptors = std::move(descriptors),
                  completion = std::move(completion)]() mutable {
      return endpoint->startCall(id, method, std::move(body), std::move(descriptors), false, std::move(completion));
    });
    return;
  }

  auto waiter = std::make_shared<SyncWaiter>();
  internal::CallCompletion completion = [waiter](Result<Array> result) { waiter->complete(std::move(result)); };
  auto deadline = std::chrono::steady_clock::now() + timeout;
  loop.perform([endpoint = endpoint_, waiter, id, method, body = std::move(body), descriptors = std::move(descriptors),
                completion = std::move(completion)]() mutable {
    sd_bus* used = endpoint->startCall(id, method, std::move(body), std::move(descriptors), false, std::move(completion));
    waiter->busFd = endpoint->receiveFd();
    return used;
  }, /*awaited=*/true);
  std::optional<Result<Array>> result;
  waitForAnswer(*waiter, *endpoint_, deadline);
  {
    std::lock_guard lock(waiter->mutex);
    if (waiter->result) {
      result = std::move(waiter->result);
    } else {
      // Mark it answered so a late reply is thrown away.
      waiter->result = Result<Array>(makeError(ErrorCode::TimedOut, "no reply"));
    }
  }
  if (!result) {
    loop.post([endpoint = endpoint_, id] {
      endpoint->cancel(id, makeError(ErrorCode::TimedOut, "no reply"));
    });
    fail(makeError(ErrorCode::TimedOut, method + ": no reply within " + std::to_string(timeout.count()) + " ms"));
    return;
  }
  Result<Array> checked = checkReply(std::move(*result));
  if (checked) {
    if (reply) reply(*checked);
  } else {
    fail(checked.error());
  }
}

// ---- RemoteObjectProxy ----------------------------------------------------------------------

void RemoteObjectProxy::call(const std::string& method, Array arguments, ReplyHandler reply) {
  if (!connection_) {
    if (errorHandler_) errorHandler_(makeError(ErrorCode::ConnectionInvalid, "no connection"));
    return;
  }
  connection_->sendRequest(method, std::move(arguments), false, std::move(reply), errorHandler_, synchronous_,
                           timeout_);
}

void RemoteObjectProxy::send(const std::string& method, Array arguments) {
  if (!connection_) return;
  connection_->sendRequest(method, std::move(arguments), true, nullptr, errorHandler_, synchronous_, timeout_);
}

}  // namespace platform::ipc
