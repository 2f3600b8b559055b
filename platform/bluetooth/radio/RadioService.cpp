#include "platform/bluetooth/radio/RadioService.h"

#include "platform/bluetooth/BusProtocol.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

RadioService::RadioService(std::shared_ptr<dispatch::Queue> queue)
    : queue_(std::move(queue)), air_(Air::create(queue_)) {}

bool RadioService::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  auto events = ipc::Client<bus::RadioClient>::weak(connection);
  Air::SessionId session = air_->openSession(
      [events](const std::string& name, Array args) { events.send(bus::RadioClient::kEvent, name, std::move(args)); });
  std::weak_ptr<Air> air = air_;
  connection->setQueue(queue_);
  ipc::Service<bus::RadioService>::exportOn(*connection, makeService(air, session));
  connection->setInvalidationHandler([air, session] {
    if (auto a = air.lock()) a->closeSession(session);
  });
  connection->resume();
  return true;
}

std::shared_ptr<ipc::Service<bus::RadioService>> RadioService::makeService(std::weak_ptr<Air> air,
                                                                           Air::SessionId session) {
  using S = bus::RadioService;
  auto service = std::make_shared<ipc::Service<S>>();
  service->on(S::kCommand, [air, session](ipc::RequestFor<S::kCommand> request, std::string method, Array args) {
    auto a = air.lock();
    if (!a) return;
    a->handle(session, method, std::move(args), [request](Result<Array> result) {
      if (result.ok()) {
        request.reply(true, Value(std::move(*result)));
      } else {
        request.reply(false, result.error().toValue());
      }
    });
  });
  return service;
}

}  // namespace platform::bluetooth
