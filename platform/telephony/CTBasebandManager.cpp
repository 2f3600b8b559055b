/*
 * Talks to the baseband service over one IPC connection, in both directions. Commands, event
 * registrations and the delivery switch go out as calls on client_, while events come back through
 * an exported callback object to deliver(), which looks up the handler by event name. The handler
 * table is shared by registration and delivery and is guarded by lock_.
 */
#include "platform/telephony/CTBasebandManager.h"

#include "platform/log/Log.h"

namespace platform::telephony {

namespace {
using BasebandInterface = CTBasebandServiceInterface;
log::Logger& managerLog() { return log::Logger::get("com.orvek.telephony", "baseband"); }
}  // namespace

std::shared_ptr<CTBasebandManager> CTBasebandManager::open(const std::string& clientName, std::shared_ptr<dispatch::Queue> queue,
                                                           std::chrono::milliseconds timeout) {
  auto manager = std::make_shared<CTBasebandManager>(Private{}, std::move(queue));
  // The callbacks are exported on a connection the manager itself owns, so they hold it weakly; an
  // event that comes after the manager is gone is dropped.
  std::weak_ptr<CTBasebandManager> weak = manager;
  auto events = makeCallbacks([weak](const std::string& event, const Dictionary& message) {
    if (auto self = weak.lock()) self->deliver(event, message);
  });
  // Exported before resume(), so the callback object is in place when messages begin to flow.
  ipc::Service<CTBasebandClientInterface>::exportOn(*manager->connection_, events);
  manager->client_ = ipc::Client<BasebandInterface>(manager->connection_, timeout);
  manager->connection_->setInterruptionHandler([] { managerLog().error("The baseband manager went away"); });
  manager->connection_->resume();
  auto opened = manager->client_.call(BasebandInterface::kOpen, clientName);
  // A failed open is only logged: the caller gets a manager either way and learns of trouble from
  // the answers of perform().
  if (!opened.ok()) managerLog().error("The baseband manager did not open for %{public}@: %{public}@", clientName, opened.error());
  return manager;
}

std::shared_ptr<ipc::Service<CTBasebandClientInterface>> CTBasebandManager::makeCallbacks(
    std::function<void(const std::string& event, const Dictionary& message)> events) {
  auto service = std::make_shared<ipc::Service<CTBasebandClientInterface>>();
  service->on(CTBasebandClientInterface::kEvent, [events](std::string event, Dictionary message) {
    if (events) events(event, message);
  });
  return service;
}

CTBasebandManager::CTBasebandManager(Private, std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {
  connection_ = ipc::Connection::create(kCTBasebandServiceName);
  connection_->setQueue(queue_);
}

CTBasebandManager::~CTBasebandManager() { connection_->invalidate(); }

CTBasebandManager::Answer CTBasebandManager::perform(const std::string& command, const Dictionary& message) {
  auto answer = client_.call(BasebandInterface::kPerform, command, message);
  if (!answer.ok()) {
    // Silence is told apart from other call failures: TimedOut and NoReply give
    // kCTBasebandNoAnswer, any other error kCTBasebandNoModem, each with the error's description
    // as its text.
    const bool timedOut = ipc::isError(answer.error(), ipc::ErrorCode::TimedOut) || ipc::isError(answer.error(), ipc::ErrorCode::NoReply);
    return Answer{timedOut ? kCTBasebandNoAnswer : kCTBasebandNoModem, answer.error().description()};
  }
  return Answer{std::get<0>(*answer), std::get<1>(*answer)};
}

void CTBasebandManager::registerHandler(const std::string& event, Handler handler) {
  {
    // Stored before the service is asked, so an event sent straight after registration finds its
    // handler. A second handler for the same event replaces the first, and a failed registration
    // leaves it stored.
    std::lock_guard guard(lock_);
    handlers_[event] = std::move(handler);
  }
  auto registered = client_.call(BasebandInterface::kRegisterForEvent, event);
  if (!registered.ok()) managerLog().error("The event %{public}@ was not registered: %{public}@", event, registered.error());
}

void CTBasebandManager::setEventDelivery(bool on) {
  auto set = client_.call(BasebandInterface::kSetEventDelivery, on);
  if (!set.ok()) managerLog().error("Event delivery was not switched: %{public}@", set.error());
}

void CTBasebandManager::deliver(const std::string& event, const Dictionary& message) {
  Handler handler;
  {
    std::lock_guard guard(lock_);
    auto found = handlers_.find(event);
    if (found == handlers_.end()) return;
    // Copied under the lock and run outside it, so a handler can itself call registerHandler(),
    // and one replaced meanwhile stays valid until it returns.
    handler = found->second;
  }
  // The group object of the platform's client: nothing is in it here.
  handler(message, Value());
}

}  // namespace platform::telephony
