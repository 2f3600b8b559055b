#include "platform/ipc/internal/Core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ipc/BusUse.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/ValueCoding.h"

namespace platform::ipc::internal {

namespace {

struct ErrorNameEntry {
  ErrorCode code;
  const char* name;
};

constexpr ErrorNameEntry kErrorNames[] = {
    {ErrorCode::ConnectionInvalid, "platform.ipc.Error.ConnectionInvalid"},
    {ErrorCode::ConnectionInterrupted, "platform.ipc.Error.ConnectionInterrupted"},
    {ErrorCode::TimedOut, "platform.ipc.Error.TimedOut"},
    {ErrorCode::UnknownMethod, "platform.ipc.Error.UnknownMethod"},
    {ErrorCode::ArgumentsRefused, "platform.ipc.Error.ArgumentsRefused"},
    {ErrorCode::MalformedMessage, "platform.ipc.Error.MalformedMessage"},
    {ErrorCode::NoReply, "platform.ipc.Error.NoReply"},
    {ErrorCode::ConnectionRefused, "platform.ipc.Error.ConnectionRefused"},
    {ErrorCode::BusFailure, "platform.ipc.Error.BusFailure"},
    {ErrorCode::NotEntitled, "platform.ipc.Error.NotEntitled"},
    {ErrorCode::RequestRefused, "platform.ipc.Error.RequestRefused"},
};

}  // namespace

const log::Logger& logger() {
  static const log::Logger& logger = log::Logger::get("platform.ipc", "connection");
  return logger;
}

std::string errorName(ErrorCode code) {
  for (const auto& e : kErrorNames) {
    if (e.code == code) return e.name;
  }
  return "platform.ipc.Error.BusFailure";
}

Error errorFromBus(const sd_bus_error* error) {
  std::string name = error && error->name ? error->name : "";
  std::string message = error && error->message ? error->message : name;
  for (const auto& e : kErrorNames) {
    if (name == e.name) return makeError(e.code, message);
  }
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) {
    return makeError(ErrorCode::ConnectionInvalid, message);
  }
  if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_DISCONNECTED) {
    return makeError(ErrorCode::ConnectionInterrupted, message);
  }
  if (name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_OBJECT ||
      name == SD_BUS_ERROR_UNKNOWN_INTERFACE) {
    return makeError(ErrorCode::UnknownMethod, message);
  }
  return makeError(ErrorCode::BusFailure, name + ": " + message);
}

namespace {
// Never destroyed: a connection's event-loop thread may still reopen the bus while the
// process's statics are being torn down at exit.
std::mutex& busUseMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::string>& busUse() {
  static auto* names = new std::vector<std::string>;
  return *names;
}
// A daemon that nobody asks for its record keeps reconnecting for weeks: past this many
// openings since the last take, the record stops growing.
constexpr std::size_t kBusUseKept = 10000;
}  // namespace

Result<sd_bus*> openSessionBus(const std::string& forService) {
  {
    std::lock_guard lock(busUseMutex());
    if (busUse().size() < kBusUseKept) busUse().push_back(forService);
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A service started by the bus may be told only the starter's address.
  if (!address || !*address) address = std::getenv("DBUS_STARTER_ADDRESS");
  if (!address || !*address) return makeError(ErrorCode::BusFailure, "DBUS_SESSION_BUS_ADDRESS is not set");
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address);
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) r = sd_bus_attach_event(bus, EventLoop::shared().event(), SD_EVENT_PRIORITY_NORMAL);
  if (r < 0) {
    sd_bus_flush_close_unref(bus);
    return makeError(ErrorCode::BusFailure, std::string("cannot connect to the session bus: ") + std::strerror(-r));
  }
  return bus;
}

// ---- ConnectionShared ---------------------------------------------------------------------

Queue ConnectionShared::deliveryQueue() {
  std::lock_guard lock(mutex);
  if (!queue) queue = dispatch::Queue::serial("platform.ipc.connection");
  return queue;
}

void ConnectionShared::deliver(std::function<void()> block) { deliveryQueue()->async(std::move(block)); }

void ConnectionShared::deliverOnLoopWhenIdle(bool ConnectionShared::*optedIn, bool outsideBlocksOnly,
                                             std::function<void()> block) {
  Queue target = deliveryQueue();
  bool here;
  {
    std::lock_guard lock(mutex);
    here = this->*optedIn;
  }
  // Only the loop's own thread, which never waits for a queue.
  auto& loop = EventLoop::shared();
  if (here && loop.onLoopThread() && !(outsideBlocksOnly && dispatch::Queue::current())) {
    EventLoop::SendsAtOnce sends;
    if (target->runIfIdle(block)) return;
  }
  target->async(std::move(block));
}

// A thread that read a request while waiting for its own reply may be inside a block
// already: the loop's own thread only.
void ConnectionShared::deliverRequest(std::function<void()> block) {
  deliverOnLoopWhenIdle(&ConnectionShared::handlesRequestsOnLoop, false, std::move(block));
}

// A request that fails as it is sent completes at once, maybe inside a block that sent it
// from the loop thread: its handler then waits its turn rather than run inside that block.
void ConnectionShared::deliverReply(std::function<void()> block) {
  deliverOnLoopWhenIdle(&ConnectionShared::handlesRepliesOnLoop, true, std::move(block));
}

void ConnectionShared::reportInterruption() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex);
    if (invalidated) return;
    handler = interruptionHandler;
  }
  if (handler) deliver(std::move(handler));
}

void ConnectionShared::reportInvalidation() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex);
    if (invalidated) return;
    invalidated = true;
    handler = std::move(invalidationHandler);
    // The handlers often hold their owner; let them go with the connection.
    interruptionHandler = nullptr;
    invalidationHandler = nullptr;
  }
  if (handler) deliver(std::move(handler));
}

// ---- Reply --------------------------------------------------------------------------------

ReplyState::~ReplyState() {
  if (!call) return;
  // Never answered (or answered and then dropped by a closed connection): a request that
  // is still owed an answer gets NoReply, so the client does not wait forever.
  EventLoop::shared().post([endpoint = endpoint, m = call, method = method, answered = sent.load()] {
    if (!answered) {
      if (auto e = endpoint.lock(); e && !e->isClosed()) {
        e->sendError(m, makeError(ErrorCode::NoReply, "the service dropped " + method + " without replying"));
      }
    }
    sd_bus_message_unref(m);
  });
  call = nullptr;
}

sd_bus* ReplyState::sendOnLoop(const Array* values, const Error* error) {
  if (!call) return nullptr;
  sd_bus* used = nullptr;
  if (auto e = endpoint.lock(); e && !e->isClosed()) {
    if (values) {
      e->sendReply(*this, *values);
    } else {
      e->sendError(call, *error);
    }
    // A bus that is no longer open has nothing left to write, and the call may hold its last
    // reference (a peer's own socket closed while its request was handled): it goes with the
    // call, so it is not handed back for the caller to look at.
    if (sd_bus* bus = sd_bus_message_get_bus(call); sd_bus_is_open(bus) > 0) used = bus;
  }
  sd_bus_message_unref(call);
  call = nullptr;
  return used;
}

bool ReplyState::canSendOffLoop() const {
  if (!call) return false;
  auto e = endpoint.lock();
  return e && !e->isClosed() && e->currentBus();
}

void ReplyState::drop() {
  if (!call) return;
  sd_bus_message_unref(call);
  call = nullptr;
}

void replyWithError(const std::shared_ptr<ReplyState>& state, const Error& error) {
  if (!state || state->sent.exchange(true)) return;
  EventLoop::shared().post([state, error] { state->sendOnLoop(nullptr, &error); });
}

// ---- Endpoint -----------------------------------------------------------------------------

Endpoint::~Endpoint() {
  for (auto& [id, call] : calls_) sd_bus_slot_unref(call->slot);
}

void Endpoint::abandon() { invalidateByOwner(); }

sd_bus* Endpoint::startCall(std::uint64_t id, const std::string& method, Data body,
                            std::vector<FileDescriptor> descriptors, bool oneWay, CallCompletion completion) {
  if (closed_) {
    if (completion) completion(makeError(ErrorCode::ConnectionInvalid, "the connection is invalid"));
    return nullptr;
  }
  if (ready_) beforeRequest();
  if (!ready_) {
    deferred_.push_back([this, id, method, body = std::move(body), descriptors = std::move(descriptors), oneWay,
                         completion = std::move(completion)]() mutable {
      startCall(id, method, std::move(body), std::move(descriptors), oneWay, std::move(completion));
    });
    return nullptr;
  }
  sd_bus* b = requestBus();
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(b, &m, requestDestination(), kObjectPath, kObjectInterface, method.c_str());
  if (r >= 0) r = sd_bus_message_set_auto_start(m, autoStart_ ? 1 : 0);
  if (r >= 0 && oneWay) r = sd_bus_message_set_expect_reply(m, 0);
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', body.data(), body.size());
  // The message holds duplicates of its own.
  for (const FileDescriptor& fd : descriptors) {
    int raw = fd.get();
    if (r >= 0) r = sd_bus_message_append_basic(m, 'h', &raw);
  }
  if (r < 0) {
    sd_bus_message_unref(m);
    if (completion) completion(makeError(ErrorCode::BusFailure, std::string("cannot build request: ") + std::strerror(-r)));
    return nullptr;
  }
  if (oneWay) {
    r = sd_bus_send(b, m, nullptr);
    sd_bus_message_unref(m);
    if (r < 0) logError("cannot send %{public}s: %{public}s", method.c_str(), std::strerror(-r));
    if (r >= 0) didSend();
    return b;
  }
  auto call = std::make_unique<PendingCall>();
  call->owner = this;
  call->id = id;
  call->completion = std::move(completion);
  // No time limit of our own: the request ends with its reply, with the peer (the bus
  // answers for a peer that leaves), or with this connection.
  r = sd_bus_call_async(b, &call->slot, m, &Endpoint::onCallReply, call.get(), UINT64_MAX);
  sd_bus_message_unref(m);
  if (r < 0) {
    if (call->completion) call->completion(makeError(ErrorCode::BusFailure, std::string("cannot send request: ") + std::strerror(-r)));
    return b;
  }
  calls_[id] = std::move(call);
  didSend();
  return b;
}

int Endpoint::receiveFd() const {
  sd_bus* b = ownsBus() && !closed_ ? requestBus() : nullptr;
  return b ? sd_bus_get_fd(b) : -1;
}

sd_bus* Endpoint::receiveUntil(const std::function<bool()>& done, bool& readable) {
  sd_bus* b = ownsBus() && !closed_ ? requestBus() : nullptr;
  if (!b) {
    readable = false;
    return nullptr;
  }
  while (!done() && !closed_) {
    int r = sd_bus_process(b, nullptr);
    if (r < 0) {
      // A broken bus stays readable; its end is for the loop to find.
      readable = false;
      break;
    }
    if (r == 0) break;
  }
  if (closed_) readable = false;
  return b;
}

void Endpoint::cancel(std::uint64_t id, const Error& error) {
  auto it = calls_.find(id);
  if (it == calls_.end()) {
    // Not sent yet: drop it from the waiting list by completing it when it starts.
    return;
  }
  auto call = std::move(it->second);
  calls_.erase(it);
  sd_bus_slot_unref(call->slot);
  if (call->completion) call->completion(error);
}

int Endpoint::onCallReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* call = static_cast<PendingCall*>(userdata);
  call->owner->finishCall(call->id, m);
  return 1;
}

void Endpoint::finishCall(std::uint64_t id, sd_bus_message* reply) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  auto call = std::move(it->second);
  calls_.erase(it);
  sd_bus_slot_unref(call->slot);
  if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
    Error error = errorFromBus(e);
    if (call->completion) call->completion(error);
    callFailed(error);
    return;
  }
  replyFrom(sd_bus_message_get_sender(reply));
  const void* bytes = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_has_signature(reply, "ay") <= 0 || sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0) {
    if (call->completion) call->completion(makeError(ErrorCode::MalformedMessage, "reply is not a list of values"));
    return;
  }
  auto values = decodeArguments(static_cast<const std::uint8_t*>(bytes), size);
  if (call->completion) call->completion(std::move(values));
}

void Endpoint::sendReply(ReplyState& state, const Array& values) {
  sd_bus_message* reply = nullptr;
  Data body = encodeArguments(values);
  int r = sd_bus_message_new_method_return(state.call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', body.data(), body.size());
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  if (r < 0) logError("cannot send the reply to %{public}s: %{public}s", state.method.c_str(), std::strerror(-r));
  sd_bus_message_unref(reply);
}

void Endpoint::sendError(sd_bus_message* call, const Error& error) {
  if (!sd_bus_message_get_expect_reply(call)) return;
  std::string name = error.domain() == kErrorDomain ? errorName(static_cast<ErrorCode>(error.code()))
                                                    : errorName(ErrorCode::BusFailure);
  int r = sd_bus_reply_method_errorf(call, name.c_str(), "%s", error.localizedDescription().c_str());
  if (r < 0) logError("cannot send an error reply: %{public}s", std::strerror(-r));
}

namespace {
// A request is its values' byte array, then the descriptors it carries: room for each,
// or nothing when the message has another form.
std::optional<std::vector<FileDescriptor>> carriedDescriptors(sd_bus_message* m) {
  const char* signature = sd_bus_message_get_signature(m, 1);
  if (!signature || std::strncmp(signature, "ay", 2) != 0) return std::nullopt;
  std::size_t count = 0;
  for (const char* c = signature + 2; *c; ++c) {
    if (*c != 'h' || ++count > kMaxDescriptorsPerMessage) return std::nullopt;
  }
  return std::vector<FileDescriptor>(count);
}
}  // namespace

void Endpoint::deliverRequest(sd_bus_message* m) {
  const char* member = sd_bus_message_get_member(m);
  std::string method = member ? member : "";
  auto refuse = [&](const Error& error) {
    const char* sender = sd_bus_message_get_sender(m);
    logError("refused %{public}s from %{public}s: %{public}s", method.c_str(), sender ? sender : "?",
             error.localizedDescription().c_str());
    sendError(m, error);
  };
  std::shared_ptr<const Interface> interface;
  std::shared_ptr<ExportedObject> object;
  bool entitled = true;
  // The interface is never changed once set (a new one replaces it), so the method found
  // here stays valid while `interface` is held.
  const MethodSpec* spec = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    interface = shared_->exportedInterface;
    object = shared_->object;
    spec = interface->find(method);
    if (spec && !spec->entitlement.empty()) entitled = isGranted(shared_->peerEntitlements.get(spec->entitlement));
  }
  // Everything that can be told without decoding comes first, so that a caller who may
  // not call the method, or whose values cannot fit, costs the service nothing more.
  if (!spec) return refuse(makeError(ErrorCode::UnknownMethod, "no method " + method + " in interface " + interface->name()));
  if (!entitled) {
    return refuse(makeError(ErrorCode::NotEntitled, method + " needs the entitlement " + spec->entitlement));
  }
  const void* bytes = nullptr;
  std::size_t size = 0;
  auto received = carriedDescriptors(m);
  if (!received || sd_bus_message_read_array(m, 'y', &bytes, &size) < 0) {
    return refuse(makeError(ErrorCode::MalformedMessage, method + ": the request is not a list of values"));
  }
  if (!received->empty()) {
    for (std::size_t i = 0; i < received->size(); ++i) {
      int fd = -1;
      if (sd_bus_message_read_basic(m, 'h', &fd) <= 0) {
        return refuse(makeError(ErrorCode::MalformedMessage, method + ": a descriptor could not be read"));
      }
      (*received)[i] = FileDescriptor::duplicate(fd);
      if (!(*received)[i]) {
        return refuse(makeError(ErrorCode::BusFailure, method + ": a descriptor could not be taken"));
      }
    }
  }
  const auto* body = static_cast<const std::uint8_t*>(bytes);
  if (Status fits = checkArgumentsBeforeDecoding(body, size, spec->arguments); !fits) {
    return refuse(makeError(static_cast<ErrorCode>(fits.error().code()), method + ": " + fits.error().localizedDescription()));
  }
  auto arguments = decodeArguments(body, size);
  if (!arguments) {
    return refuse(makeError(ErrorCode::MalformedMessage, method + ": " + arguments.error().localizedDescription()));
  }
  bool oneWay = !sd_bus_message_get_expect_reply(m) || spec->delivery == Delivery::OneWay;
  if (!object) return refuse(makeError(ErrorCode::UnknownMethod, "nothing is exported on this connection"));
  std::shared_ptr<ReplyState> state;
  if (!oneWay) {
    state = std::make_shared<ReplyState>(weak_from_this(), sd_bus_message_ref(m), method);
    std::erase_if(replies_, [](const std::weak_ptr<ReplyState>& w) { return w.expired(); });
    replies_.push_back(state);
  }
  shared_->deliverRequest([object, slot = spec->slot, method = std::move(method), arguments = std::move(*arguments),
                    state, descriptors = std::move(*received)]() mutable {
    // Those no handler takes are closed with the block.
    ReceivedDescriptors scope(descriptors);
    bool handled = slot ? object->handleRequestInSlot(*slot, method, arguments, Reply(state))
                        : object->handleRequest(method, arguments, Reply(state));
    if (!handled) {
      replyWithError(state, makeError(ErrorCode::UnknownMethod, "the exported object has no method " + method));
    }
  });
}

void Endpoint::failPendingCalls(const Error& error) {
  auto calls = std::move(calls_);
  calls_.clear();
  for (auto& [id, call] : calls) {
    sd_bus_slot_unref(call->slot);
    if (call->completion) call->completion(error);
  }
}

void Endpoint::close(const Error& pendingError, bool report) {
  if (closed_) return;
  closed_ = true;
  failPendingCalls(pendingError);
  auto deferred = std::move(deferred_);
  deferred_.clear();
  for (auto& work : deferred) work();  // each completes at once: closed_ is set
  for (auto& w : replies_) {
    if (auto state = w.lock()) state->drop();
  }
  replies_.clear();
  if (report) {
    shared_->reportInvalidation();
  } else {
    std::lock_guard lock(shared_->mutex);
    shared_->invalidated = true;
    shared_->interruptionHandler = nullptr;
    shared_->invalidationHandler = nullptr;
  }
}

}  // namespace platform::ipc::internal

namespace platform::ipc {

bool isRefusal(const Error& error) {
  for (ErrorCode code : {ErrorCode::UnknownMethod, ErrorCode::ArgumentsRefused, ErrorCode::ConnectionRefused,
                         ErrorCode::NotEntitled, ErrorCode::RequestRefused}) {
    if (isError(error, code)) return true;
  }
  return false;
}

void Reply::refuse(std::string reason) const {
  internal::replyWithError(state_, makeError(ErrorCode::RequestRefused, std::move(reason)));
}

void Reply::refuseMissingEntitlement(std::string_view entitlement) const {
  if (state_) internal::logError("%{public}s refused: the caller lacks %{public}s", state_->method.c_str(), std::string(entitlement).c_str());
  internal::replyWithError(state_, makeError(ErrorCode::NotEntitled, "the caller lacks the entitlement " + std::string(entitlement)));
}

void Reply::operator()(Array values) const {
  if (!state_) return;
  if (state_->sent.exchange(true)) {
    internal::logError("reply to %{public}s called more than once; ignored", state_->method.c_str());
    return;
  }
  auto& loop = internal::EventLoop::shared();
  loop.perform([&loop, state = state_, values = std::move(values)]() -> sd_bus* {
    if (!loop.onLoopThread() && !state->canSendOffLoop()) {
      loop.post([state, values] { state->sendOnLoop(&values, nullptr); });
      return nullptr;
    }
    return state->sendOnLoop(&values, nullptr);
  });
}

}  // namespace platform::ipc

namespace platform::ipc {

std::vector<std::string> takeSessionBusUse() {
  std::lock_guard lock(internal::busUseMutex());
  return std::exchange(internal::busUse(), {});
}

}  // namespace platform::ipc
