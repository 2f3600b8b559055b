#include "platform/bluetooth/radio/RadioService.h"

#include "platform/bluetooth/BusProtocol.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

RadioService::RadioService(std::shared_ptr<dispatch::Queue> queue)
    : queue_(std::move(queue)), air_(Air::create(queue_)) {}

bool RadioService::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  std::weak_ptr<ipc::Connection> weak = connection;
  Air::SessionId session = air_->openSession([weak](const std::string& name, Array args) {
    if (auto c = weak.lock()) {
      c->remoteObjectProxyWithErrorHandler(nullptr).send("event", {Value(name), Value(std::move(args))});
    }
  });
  auto table = std::make_shared<ipc::MethodTable>();
  std::weak_ptr<Air> air = air_;
  table->on("command", [air, session](const Array& args, ipc::Reply reply) {
    auto a = air.lock();
    if (!a) return;
    a->handle(session, args[0].stringValue(), *args[1].asArray(), [reply](Result<Array> result) {
      if (result.ok()) reply({Value(true), Value(std::move(*result))});
      else reply({Value(false), result.error().toValue()});
    });
  });
  connection->setQueue(queue_);
  connection->setExportedInterface(bus::serviceInterface());
  connection->setRemoteObjectInterface(bus::clientInterface());
  connection->setExportedObject(table);
  connection->setInvalidationHandler([air, session] {
    if (auto a = air.lock()) a->closeSession(session);
  });
  connection->resume();
  return true;
}

}  // namespace platform::bluetooth
