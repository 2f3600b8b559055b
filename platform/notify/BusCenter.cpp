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

std::shared_ptr<ipc::Connection> BusCenter::connection() {
  std::lock_guard lock(mutex_);
  if (connection_ && !connection_->isInvalidated()) return connection_;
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

std::shared_ptr<ipc::Connection> BusCenter::makeConnectionLocked() {
  auto c = ipc::Connection::create(protocol::kServiceName);
  std::weak_ptr<BusCenter> weak = weak_from_this();
  std::weak_ptr<ipc::Connection> weakConnection = c;
  auto table = std::make_shared<ipc::MethodTable>();
  table->on(protocol::kPosted, [weak](const Array& arguments, ipc::Reply) {
    if (auto self = weak.lock()) self->tokens_.deliver(arguments[0].stringValue());
  });
  table->on(protocol::kEvent, [weak](const Array& arguments, ipc::Reply) {
    if (auto self = weak.lock()) self->tokens_.deliverEvent(arguments[0].stringValue());
  });
  c->setQueue(queue_);
  c->setExportedInterface(protocol::clientInterface());
  c->setExportedObject(table);
  c->setRemoteObjectInterface(protocol::serviceInterface());
  c->setInterruptionHandler([weak, weakConnection] {
    auto self = weak.lock();
    auto connection = weakConnection.lock();
    if (self && connection) {
      logger().log("The notification service restarted; watching %zu names again", self->tokens_.names().size());
      self->renew(connection);
    }
  });
  c->resume();
  connection_ = c;
  return c;
}

void BusCenter::renew(const std::shared_ptr<ipc::Connection>& connection) {
  auto proxy = connection->remoteObjectProxyWithErrorHandler(
      [](const Error& error) { logger().error("Could not watch a name again: %{public}@", error); });
  for (const auto& name : tokens_.names()) proxy.call(protocol::kWatch, {Value(name)}, [](const Array&) {});
  std::vector<std::string> streamNames;
  {
    std::lock_guard lock(mutex_);
    streamNames = streamNames_;
  }
  if (tokens_.subscriptionCount() > 0) {
    Array names;
    for (auto& name : streamNames) names.emplace_back(name);
    proxy.call(protocol::kSubscribeEvents, {Value(std::move(names))}, [](const Array&) {});
  }
}

Result<Array> BusCenter::call(const std::string& method, Array arguments) {
  auto c = connection();
  std::optional<Result<Array>> outcome;
  c->synchronousRemoteObjectProxyWithErrorHandler([&](const Error& error) { outcome = error; }, timeout_)
      .call(method, std::move(arguments), [&](const Array& values) { outcome = values; });
  if (!outcome) return ipc::makeError(ipc::ErrorCode::NoReply, "no answer from the notification service");
  return std::move(*outcome);
}

StatusCode BusCenter::callForStatus(const std::string& method, Array arguments) {
  auto reply = call(method, std::move(arguments));
  if (!reply.ok()) {
    logger().error("The notification service did not answer %{public}@: %{public}@", method, reply.error());
    return StatusCode::Failed;
  }
  return statusFrom(reply.value()[0]);
}

StatusCode BusCenter::post(std::string_view name) {
  if (!isValidName(name)) return StatusCode::InvalidName;
  return callForStatus(protocol::kPost, {Value(name)});
}

Registration BusCenter::add(std::string_view name, Queue queue, Handler handler) {
  if (!isValidName(name)) return {StatusCode::InvalidName, kInvalidToken};
  auto added = tokens_.add(std::string(name), std::move(queue), std::move(handler));
  // Every registration asks, not only the first of its name: a second registration made
  // while the first one's watch is still on its way must not answer before the service
  // watches the name.
  StatusCode status = callForStatus(protocol::kWatch, {Value(name)});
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
  return callForStatus(protocol::kSetState, {Value(*name), Value(state)});
}

StateResult BusCenter::getState(Token token) {
  auto name = tokens_.nameOf(token);
  if (!name) return {StatusCode::InvalidToken, 0};
  auto reply = call(protocol::kGetState, {Value(*name)});
  if (!reply.ok()) {
    logger().error("The notification service did not answer getState: %{public}@", reply.error());
    return {StatusCode::Failed, 0};
  }
  StatusCode status = statusFrom(reply.value()[0]);
  return {status, status == StatusCode::Ok ? reply.value()[1].uint64Value() : 0};
}

StatusCode BusCenter::cancel(Token token) {
  // The one-way unwatch is sent under the lock that also orders connection(), so an
  // unwatch and a later watch of the same name leave in that order.
  std::lock_guard lock(mutex_);
  auto removed = tokens_.remove(token);
  if (!removed) return StatusCode::InvalidToken;
  if (removed->lastOfName && connection_ && !connection_->isInvalidated()) {
    connection_->remoteObjectProxyWithErrorHandler(nullptr).send(protocol::kUnwatch, {Value(removed->name)});
  }
  return StatusCode::Ok;
}

EventSubscription BusCenter::subscribeEvents(std::vector<std::string> names, Queue queue, EventHandler handler) {
  if (!queue || !handler) return {StatusCode::InvalidRequest, 0};
  Array list;
  for (const auto& name : names) {
    if (!isValidName(name)) return {StatusCode::InvalidName, 0};
    list.emplace_back(name);
  }
  // Registered before the service is asked, since the service sends the waiting launch
  // events before it answers.
  SubscriptionId id = tokens_.addSubscription(std::move(queue), std::move(handler));
  {
    std::lock_guard lock(mutex_);
    streamNames_.insert(streamNames_.end(), names.begin(), names.end());
  }
  StatusCode status = callForStatus(protocol::kSubscribeEvents, {Value(std::move(list))});
  if (status != StatusCode::Ok) {
    unsubscribeEvents(id);
    return {status, 0};
  }
  return {StatusCode::Ok, id};
}

void BusCenter::unsubscribeEvents(SubscriptionId id) {
  std::lock_guard lock(mutex_);
  if (!tokens_.removeSubscription(id)) return;
  streamNames_.clear();
  if (connection_ && !connection_->isInvalidated()) {
    connection_->remoteObjectProxyWithErrorHandler(nullptr).send(protocol::kUnsubscribeEvents, {});
  }
}

}  // namespace platform::notify
