#include <mutex>

#include "platform/bluetooth/BusProtocol.h"
#include "platform/bluetooth/Radio.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

namespace {

auto& busLog() {
  static auto& log = log::Logger::get("platform.bluetooth", "bus");
  return log;
}

// A Host's line to the radio service. An interrupted connection (the service ended)
// stays usable: the next command starts the service again by bus activation. An
// invalidated one is replaced at the next command.
class BusTransport : public RadioTransport {
 public:
  explicit BusTransport(std::string busName) : shared_(std::make_shared<Shared>()) { shared_->busName = std::move(busName); }
  ~BusTransport() override { close(); }

  void start(std::shared_ptr<dispatch::Queue> queue, EventHandler events, std::function<void()> lost) override {
    std::lock_guard lock(shared_->mutex);
    shared_->queue = std::move(queue);
    shared_->events = std::move(events);
    shared_->lost = std::move(lost);
    connectLocked(shared_);
  }

  void command(const std::string& method, Array args, Reply reply) override {
    std::shared_ptr<ipc::Connection> connection;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) return;
      if (!shared_->connection || shared_->connection->isInvalidated()) connectLocked(shared_);
      connection = shared_->connection;
    }
    auto proxy = connection->remoteObjectProxyWithErrorHandler([reply](const Error& error) {
      if (reply) reply(error);
    });
    proxy.call("command", {Value(method), Value(std::move(args))}, [reply](const Array& values) {
      if (!reply) return;
      if (values.size() == 2 && values[0].boolValue() && values[1].isArray()) return reply(*values[1].asArray());
      auto error = values.size() == 2 ? Error::fromValue(values[1]) : std::nullopt;
      reply(error ? *error : makeError(kSJErrorUnknown, "The radio service gave a malformed answer"));
    });
  }

  void close() override {
    std::shared_ptr<ipc::Connection> connection;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) return;
      shared_->closed = true;
      connection = std::move(shared_->connection);
    }
    if (connection) connection->invalidate();
  }

 private:
  struct Shared {
    std::string busName;
    std::mutex mutex;
    std::shared_ptr<dispatch::Queue> queue;
    EventHandler events;
    std::function<void()> lost;
    std::shared_ptr<ipc::Connection> connection;
    bool closed = false;
  };

  static void connectLocked(const std::shared_ptr<Shared>& shared) {
    auto connection = ipc::Connection::create(shared->busName);
    connection->setQueue(shared->queue);
    connection->setExportedInterface(bus::clientInterface());
    connection->setRemoteObjectInterface(bus::serviceInterface());
    auto table = std::make_shared<ipc::MethodTable>();
    EventHandler events = shared->events;
    table->on("event", [events](const Array& args, ipc::Reply) {
      if (args.size() == 2 && args[0].isString() && args[1].isArray()) events(*args[0].asString(), *args[1].asArray());
    });
    connection->setExportedObject(table);
    std::function<void()> lost = shared->lost;
    connection->setInterruptionHandler([lost] {
      busLog().error("The radio service went away");
      lost();
    });
    // An invalidated connection (the service is unknown or the bus went away) is replaced
    // at the next command; the Host retries its attach on its own.
    connection->setInvalidationHandler([] { busLog().error("The connection to the radio service ended"); });
    connection->resume();
    shared->connection = std::move(connection);
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<BusRadio> BusRadio::create(std::string busName) {
  return std::make_shared<BusRadio>(Private{}, std::move(busName));
}

std::unique_ptr<RadioTransport> BusRadio::openTransport() { return std::make_unique<BusTransport>(busName_); }

}  // namespace platform::bluetooth
