/*
 * Holds both ends of a purge call and the dictionaries that pass between them. On the serving
 * side, a listener admits entitled connections, the exported service receives the call, and a
 * block on the registration's queue runs the callback and replies. On the asking side,
 * requestPurge() opens a connection for one call and closes it again. purgeInformation() and
 * purgeUrgency() are the writer and reader of the same nested layout, so a change to one needs the
 * same change in the other.
 */
#include "platform/purge/Purvane.h"

#include <utility>

#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"

namespace platform::purge {
namespace {

const log::Logger& logger() { return log::Logger::get("com.orvek.purvane", "registration"); }

}  // namespace

// Here the operations key holds an array of names, while purgeInformation() puts a dictionary
// under the same key.
Dictionary purgeRegistration() {
  Dictionary out;
  out.set(kPurvaneOperationsKey, Value(Array{Value(kPurvanePurgeOperation)}));
  out.set(kPurvaneRequiredEntitlementsKey, Value(Array{Value(kPurvanePurgeEntitlement)}));
  return out;
}

// An urgency of 3 becomes {operations: {purge operation: {urgency: 3}}}, built from the innermost
// dictionary outwards.
Dictionary purgeInformation(std::int64_t urgency) {
  Dictionary operation;
  operation.set(kPurvaneUrgencyKey, Value(urgency));
  Dictionary operations;
  operations.set(kPurvanePurgeOperation, Value(std::move(operation)));
  Dictionary out;
  out.set(kPurvaneOperationsKey, Value(std::move(operations)));
  return out;
}

// Each level may be missing or of another type, and either way the result is nullopt. The array
// that purgeRegistration() puts under the operations key therefore yields no urgency.
std::optional<std::int64_t> purgeUrgency(const Dictionary& information) {
  const Dictionary* operations = information.get(kPurvaneOperationsKey).asDictionary();
  const Dictionary* purge = operations ? operations->get(kPurvanePurgeOperation).asDictionary() : nullptr;
  if (!purge) return std::nullopt;
  const Value urgency = purge->get(kPurvaneUrgencyKey);
  // A number only: an urgency written as text is no urgency.
  if (urgency.asString()) return std::nullopt;
  return urgency.asInt64();
}

std::shared_ptr<PurvaneRegistration> PurvaneRegistration::create(std::string name, Dictionary registration,
                                                                 std::shared_ptr<dispatch::Queue> queue,
                                                                 Callback callback) {
  // Set-up takes two steps because the service and the listener both need a pointer to the
  // finished object, which the constructor cannot give.
  auto self = std::make_shared<PurvaneRegistration>(Private{}, std::move(name), std::move(registration),
                                                    std::move(queue), std::move(callback));
  self->service_ = makeService(self);
  self->listener_ = ipc::Listener::create(self->name_);
  self->listener_->setDelegate(self);
  // Comes last: a connection accepted after this is given service_, which must be set by then.
  self->listener_->resume();
  return self;
}

// The registration owns the service, so the handler holds only a weak pointer; a strong one would
// form a cycle and keep both alive for good.
std::shared_ptr<PurvaneRegistration::Service> PurvaneRegistration::makeService(
    std::weak_ptr<PurvaneRegistration> registration) {
  auto service = std::make_shared<Service>();
  service->on(PurvanePurgeable::kPurge,
              [registration](ipc::RequestFor<PurvanePurgeable::kPurge> request, Dictionary information) {
                auto self = registration.lock();
                if (!self) return request.reply(Dictionary());
                // The handler returns before the answer exists. The block owns the request and a
                // strong self, so the registration lives until the callback has run and the reply
                // is sent. Without a callback the reply is an empty dictionary.
                self->queue_->async([self, request = std::move(request), information = std::move(information)]() mutable {
                  request.reply(self->callback_ ? self->callback_(information) : Dictionary());
                });
              });
  return service;
}

PurvaneRegistration::PurvaneRegistration(Private, std::string name, Dictionary registration,
                                         std::shared_ptr<dispatch::Queue> queue, Callback callback)
    : name_(std::move(name)), registration_(std::move(registration)), queue_(std::move(queue)),
      callback_(std::move(callback)) {}

bool PurvaneRegistration::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  if (!connection->hasEntitlement(kPurvanePurgeEntitlement)) {
    logger().error("Refusing a purge of %{public}@ from pid %d: no entitlement %{public}s", name_,
                   connection->processIdentifier(), kPurvanePurgeEntitlement);
    return false;
  }
  // The service is exported before the connection is resumed, so that no call arrives while there
  // is nothing to take it.
  ipc::Service<PurvanePurgeable>::exportOn(*connection, service_);
  connection->resume();
  return true;
}

// The fault setting is read on each call and acted on before any connection is made. "silent"
// counts as success, so a caller cannot tell it from a callback that answered with an empty
// dictionary.
Result<Dictionary> requestPurge(const std::string& name, std::int64_t urgency, std::chrono::seconds timeout) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kPurvaneSettingsDomain);
  const std::string fault = defaults.getAppStringValue("PurgeFault", kPurvaneSettingsDomain);
  if (fault == "fail") return Error::withDescription(kPurvaneErrorDomain, 1, "The purge service failed");
  if (fault == "silent") return Dictionary();
  auto connection = ipc::Connection::create(name);
  ipc::Client<PurvanePurgeable> client(connection, timeout);
  connection->resume();
  auto answer = client.call(PurvanePurgeable::kPurge, purgeInformation(urgency));
  // Reached whether the call succeeded or failed, so the connection does not outlast its one
  // request.
  connection->invalidate();
  return answer;
}

}  // namespace platform::purge
