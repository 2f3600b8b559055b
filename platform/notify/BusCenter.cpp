#include "platform/notify/BusCenter.h"

#include "platform/ipc/Errors.h"
#include "platform/log/Log.h"
#include "platform/notify/Protocol.h"

namespace platform::notify {

namespace {

const log::Logger& logger() { return log::Logger::get("platform.notify", "center"); }

StatusCode statusFrom(const Value& value) {
  switch (value.uint64Value(static_cast<std::uint64_t>(StatusCode::Failed))) {
    case 0: return StatusCode::Ok;
    case 1: return StatusCode::InvalidName;
    case 2: return StatusCode::InvalidToken;
    case 3: return StatusCode::InvalidRequest;
    default: return StatusCode::Failed;
  }
}

}  // namespace

std::shared_ptr<BusCenter> BusCenter::create(std::chrono::milliseconds timeout) {
  return std::make_shared<BusCenter>(Private{}, timeout);
}

BusCenter::BusCenter(Private, std::chrono::milliseconds timeout)
    : timeout_(timeout), queue_(dispatch::Queue::serial("platform.notify.center")) {}

BusCenter::~BusCenter() {
  if (connection_) connection_->invalidate();
}

BusCenter::ServiceClient BusCenter::service() {
  std::lock_guard lock(mutex_);
  if (connection_ && !connection_->isInvalidated()) return client_;
  bool replacing = connection_ != nullptr;
  auto made = makeConnectionLocked();
  if (replacing) {
    // The old connection ended (the bus went away and came back, say): the new one
    // starts without watches.
    queue_->async([weak = weak_from_this(), made] {
      if (auto self = weak.lock()) self->renew(made);
    });
  }
  return made;
}

BusCenter::ServiceClient BusCenter::makeConnectionLocked() {
  using C = protocol::Client;
  auto c = ipc::Connection::create(protocol::kServiceName);
  std::weak_ptr<BusCenter> weak = weak_from_this();
  c->setQueue(queue_);
  ipc::Service<C>::exportOn(*c, makeCallbacks(weak));
  ServiceClient client(c, timeout_);
  // The handler runs on the connection's queue while the connection lives; the client it
  // keeps holds the connection only weakly.
  ServiceClient weakClient(ipc::weakConnectionChannel(c), timeout_);
  c->setInterruptionHandler([weak, weakClient] {
    if (auto self = weak.lock()) {
      logger().log("The notification service restarted; watching %zu names again", self->tokens_.names().size());
      self->renew(weakClient);
    }
  });
  c->resume();
  connection_ = c;
  client_ = client;
  return client;
}

std::shared_ptr<ipc::Service<protocol::Client>> BusCenter::makeCallbacks(std::weak_ptr<BusCenter> center) {
  using C = protocol::Client;
  auto callbacks = std::make_shared<ipc::Service<C>>();
  callbacks->on(C::kPosted, [center](std::string name) {
    if (auto self = center.lock()) self->tokens_.deliver(name);
  });
  callbacks->on(C::kEvent, [center](std::string name) {
    auto self = center.lock();
    if (!self) return;
    // The service hears that the event was taken once every handler had it: a process
    // that dies before gives its launch events back to the next one started.
    std::shared_ptr<void> taken(nullptr, [center, name](void*) {
      if (auto self = center.lock()) self->eventTaken(name);
    });
    self->tokens_.deliverEvent(name, std::move(taken));
  });
  return callbacks;
}

void BusCenter::renew(ServiceClient service) {
  using S = protocol::Service;
  auto logFailure = [](Result<std::uint64_t> answer) {
    if (!answer) logger().error("Could not watch a name again: %{public}@", answer.error());
  };
  for (const auto& name : tokens_.names()) service.call(S::kWatch, name, logFailure);
  std::vector<std::string> streamNames;
  {
    std::lock_guard lock(mutex_);
    streamNames = streamNames_;
  }
  if (tokens_.subscriptionCount() > 0) service.call(S::kSubscribeEvents, std::move(streamNames), logFailure);
}

StatusCode BusCenter::statusOf(const char* method, const Result<std::uint64_t>& answer) {
  if (!answer.ok()) {
    logger().error("The notification service did not answer %{public}s: %{public}@", method, answer.error());
    return StatusCode::Failed;
  }
  return statusFrom(Value(*answer));
}

StatusCode BusCenter::post(std::string_view name) {
  if (!isValidName(name)) return StatusCode::InvalidName;
  return statusOf("post", service().call(protocol::Service::kPost, std::string(name)));
}

Registration BusCenter::add(std::string_view name, Queue queue, Handler handler) {
  if (!isValidName(name)) return {StatusCode::InvalidName, kInvalidToken};
  auto added = tokens_.add(std::string(name), std::move(queue), std::move(handler));
  // Every registration asks, not only the first of its name: a second registration made
  // while the first one's watch is still on its way must not answer before the service
  // watches the name.
  StatusCode status = statusOf("watch", service().call(protocol::Service::kWatch, std::string(name)));
  if (status != StatusCode::Ok) {
    cancel(added.token);
    return {status, kInvalidToken};
  }
  return {StatusCode::Ok, added.token};
}

Registration BusCenter::registerCheck(std::string_view name) { return add(name, nullptr, nullptr); }

Registration BusCenter::registerDispatch(std::string_view name, Queue queue, Handler handler) {
  if (!isValidName(name)) return {StatusCode::InvalidName, kInvalidToken};
  if (!queue || !handler) return {StatusCode::InvalidRequest, kInvalidToken};
  return add(name, std::move(queue), std::move(handler));
}

bool BusCenter::check(Token token) { return tokens_.check(token).value_or(false); }

StatusCode BusCenter::setState(Token token, std::uint64_t state) {
  auto name = tokens_.nameOf(token);
  if (!name) return StatusCode::InvalidToken;
  return statusOf("setState", service().call(protocol::Service::kSetState, *name, state));
}

StateResult BusCenter::getState(Token token) {
  auto name = tokens_.nameOf(token);
  if (!name) return {StatusCode::InvalidToken, 0};
  auto reply = service().call(protocol::Service::kGetState, *name);
  if (!reply.ok()) {
    logger().error("The notification service did not answer getState: %{public}@", reply.error());
    return {StatusCode::Failed, 0};
  }
  auto [code, state] = *reply;
  StatusCode status = statusFrom(Value(code));
  return {status, status == StatusCode::Ok ? state : 0};
}

StatusCode BusCenter::cancel(Token token) {
  // The one-way unwatch is sent under the lock that also orders connection(), so an
  // unwatch and a later watch of the same name leave in that order.
  std::lock_guard lock(mutex_);
  auto removed = tokens_.remove(token);
  if (!removed) return StatusCode::InvalidToken;
  if (removed->lastOfName && connection_ && !connection_->isInvalidated()) {
    client_.send(protocol::Service::kUnwatch, removed->name);
  }
  return StatusCode::Ok;
}

EventSubscription BusCenter::subscribeEvents(std::vector<std::string> names, Queue queue, EventHandler handler) {
  if (!queue || !handler) return {StatusCode::InvalidRequest, 0};
  for (const auto& name : names) {
    if (!isValidName(name)) return {StatusCode::InvalidName, 0};
  }
  // Registered before the service is asked, since the service sends the waiting launch
  // events before it answers.
  SubscriptionId id = tokens_.addSubscription(std::move(queue), std::move(handler));
  {
    std::lock_guard lock(mutex_);
    streamNames_.insert(streamNames_.end(), names.begin(), names.end());
  }
  StatusCode status = statusOf("subscribeEvents", service().call(protocol::Service::kSubscribeEvents, names));
  if (status != StatusCode::Ok) {
    unsubscribeEvents(id);
    return {status, 0};
  }
  return {StatusCode::Ok, id};
}

void BusCenter::eventTaken(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (connection_ && !connection_->isInvalidated()) client_.send(protocol::Service::kEventTaken, name);
}

void BusCenter::unsubscribeEvents(SubscriptionId id) {
  std::lock_guard lock(mutex_);
  if (!tokens_.removeSubscription(id)) return;
  streamNames_.clear();
  if (connection_ && !connection_->isInvalidated()) {
    client_.send(protocol::Service::kUnsubscribeEvents);
  }
}

}  // namespace platform::notify
