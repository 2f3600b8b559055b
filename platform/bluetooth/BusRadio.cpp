#include <poll.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/bluetooth/BusProtocol.h"
#include "platform/bluetooth/Radio.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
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
  explicit BusTransport(std::string busName) : shared_(std::make_shared<Shared>()) {
    shared_->busName = std::move(busName);
    clientInterface();
  }
  ~BusTransport() override { close(); }

  void start(std::shared_ptr<dispatch::Queue> queue, EventHandler events, std::function<void()> lost) override {
    std::lock_guard lock(shared_->mutex);
    shared_->queue = std::move(queue);
    shared_->events = std::move(events);
    shared_->lost = std::move(lost);
    connectLocked(shared_);
  }

  // A command nobody waits for goes one way: an answer would only wake this process and
  // cost the service a send, and the service logs a failure itself.
  void command(const std::string& method, Array args, Reply reply) override {
    auto client = currentClient();
    if (!client) return;
    if (auto beside = bus::takeBytesOnStream(args)) {
      return withStream(*client, method, std::move(args), beside->place, std::move(beside->file), beside->length,
                        std::move(reply));
    }
    if (!reply) return client->send(bus::RadioService::kCommandOneWay, method, std::move(args));
    client->call(bus::RadioService::kCommand, method, std::move(args), answering(std::move(reply)));
  }

  // The borrowed bytes go straight from the caller into a stream of their own (a write's,
  // which the radio service hands on to the characteristic's owner unread). The request
  // leaves first and the bytes are written while it makes its hops, rather than before.
  void commandWithBytes(const std::string& method, Array args, std::size_t place, const Data& bytes,
                        Reply reply) override {
    if (place >= args.size() || bytes.size() < bus::kBytesBesideTheBus || bytes.size() > bus::kMaxBytesBesideTheBus) {
      return RadioTransport::commandWithBytes(method, std::move(args), place, bytes, std::move(reply));
    }
    auto stream = ipc::pendingStream(bytes.size(), bus::kStreamTimeLimit);
    if (!stream) {
      busLog().error("Sending %{public}zu bytes through the bus: %{public}@", bytes.size(),
                     stream.error().localizedDescription());
      args[place] = Value(bytes);
      return command(method, std::move(args), std::move(reply));
    }
    auto client = currentClient();
    if (!client) return;
    withStream(*client, method, std::move(args), place, std::move(stream->receiving), bytes.size(), std::move(reply));
    if (Status written = stream->write(bytes.data(), bytes.size()); !written) {
      // The stream ends short, and its reader refuses the command or drops it.
      busLog().error("Sending %{public}zu bytes through the bus: %{public}@", bytes.size(),
                     written.error().localizedDescription());
    }
  }

  // The client on the current connection, made anew when it was invalidated; none once
  // closed.
  std::optional<ipc::Client<bus::RadioService>> currentClient() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return std::nullopt;
    if (!shared_->connection || shared_->connection->isInvalidated()) connectLocked(shared_);
    return shared_->client;
  }

  static std::function<void(Result<std::tuple<bool, Value>>)> answering(Reply reply) {
    return [reply = std::move(reply)](Result<std::tuple<bool, Value>> answer) {
      if (!reply) return;
      if (!answer) return reply(answer.error());
      auto& [succeeded, values] = *answer;
      if (succeeded && values.isArray()) return reply(*values.asArray());
      auto error = Error::fromValue(values);
      reply(error ? *error : makeError(kSJErrorUnknown, "The radio service gave a malformed answer"));
    };
  }

  // A command with its bytes on a stream: called when somebody waits for its answer, else sent one way.
  static void withStream(ipc::Client<bus::RadioService>& client, const std::string& method, Array args,
                         std::uint64_t place, ipc::FileDescriptor stream, std::uint64_t length, Reply reply) {
    if (!reply) {
      return client.send(bus::RadioService::kCommandOneWayWithStream, method, std::move(args), place,
                         std::move(stream), length);
    }
    client.call(bus::RadioService::kCommandWithStream, method, std::move(args), place, std::move(stream), length,
                answering(std::move(reply)));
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
    ipc::Client<bus::RadioService> client;
    bool closed = false;
  };

  // The Host reconnects from its own thread, which can still be running while the
  // process's statics are destroyed at exit: it exports a copy that is never destroyed,
  // made here at the first transport rather than on that thread.
  static const ipc::Interface& clientInterface() {
    static const auto& copy = *new ipc::Interface(ipc::Service<bus::RadioClient>::interface());
    return copy;
  }

  static void connectLocked(const std::shared_ptr<Shared>& shared) {
    auto connection = ipc::Connection::create(shared->busName);
    // A write's hops through the bus daemon, not its bytes, were most of its time: the
    // commands and events go on a socket of this line's own to the radio service.
    connection->setPrefersDirectPeer(true);
    connection->setQueue(shared->queue);
    // The Host's part of an event or an answer is short and never waits (it files what it
    // learnt and hands the rest to the station's or the caller's queue), so while its queue
    // is idle it runs on the IPC thread that read it: one wake-up less on the way, and the
    // order stays, as both go through the Host's queue.
    connection->setHandlesRequestsOnLoopWhenIdle(true);
    connection->setHandlesRepliesOnLoopWhenIdle(true);
    connection->setExportedInterface(clientInterface());
    auto order = std::make_shared<bus::InOrder>();
    connection->setExportedObject(bus::makeClientEvents(shared->events, shared->queue, order));
    shared->client = ipc::Client<bus::RadioService>(connection);
    std::function<void()> lost = shared->lost;
    // The service's going comes after the events it sent before it went.
    connection->setInterruptionHandler([lost, order] {
      order->run([lost] {
        busLog().error("The radio service went away");
        lost();
      });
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

namespace bus {
namespace {
// Where bytes sent beside the bus go back: an argument the sender left none.
Status placeIsEmpty(const Array& args, std::uint64_t place) {
  if (place >= args.size() || !args[place].isNull()) {
    return makeError(kSJErrorUnknown, "the bytes' place is not an empty argument");
  }
  return ok();
}
}  // namespace

void InOrder::run(std::function<void()> message) {
  if (reading) return held.push_back(std::move(message));
  message();
}

void InOrder::drain() {
  while (!reading && !held.empty()) {
    auto next = std::move(held.front());
    held.pop_front();
    next();
  }
}

std::shared_ptr<ipc::Service<RadioClient>> makeClientEvents(std::function<void(const std::string&, Array)> events,
                                                            std::shared_ptr<dispatch::Queue> queue,
                                                            std::shared_ptr<InOrder> order) {
  // The events reach the client in the order the service sent them. A stream's bytes come
  // from whichever client wrote them (a write's goes on from the writer unread), so they
  // are read off the queue, and the events after one wait until it has been read.
  if (!order) order = std::make_shared<InOrder>();
  auto service = std::make_shared<ipc::Service<RadioClient>>();
  service->on(RadioClient::kEvent, [events, order](std::string name, Array args) {
    order->run([events, name = std::move(name), args = std::move(args)]() mutable { events(name, std::move(args)); });
  });
  service->on(RadioClient::kEventWithBytes, [events, order](std::string name, Array args, std::uint64_t place,
                                                            ipc::FileDescriptor file, std::uint64_t length) {
    order->run([events, name = std::move(name), args = std::move(args), place, file = std::move(file),
                length]() mutable {
      if (Status put = putBytesBack(args, place, file, length); !put) {
        busLog().error("Dropping the radio's %{public}@ event: %{public}@", name, put.error().localizedDescription());
        return;
      }
      events(name, std::move(args));
    });
  });
  service->on(RadioClient::kEventWithStream, [events, order, queue](std::string name, Array args, std::uint64_t place,
                                                                    ipc::FileDescriptor stream, std::uint64_t length) {
    order->run([events, order, queue, name = std::move(name), args = std::move(args), place,
                stream = std::move(stream), length]() mutable {
      // Hands the event on with the stream's bytes in their place, or drops it.
      auto deliver = [events, name = std::move(name)](Array args, Status put) {
        if (!put) {
          busLog().error("Dropping the radio's %{public}@ event: %{public}@", name, put.error().localizedDescription());
          return;
        }
        events(name, std::move(args));
      };
      if (!queue) {
        Status put = putStreamedBytesBack(args, place, stream, length);
        return deliver(std::move(args), std::move(put));
      }
      if (Status empty = placeIsEmpty(args, place); !empty) return deliver(std::move(args), std::move(empty));
      // By the time the event has made its hops its writer has mostly written the stream:
      // what it holds is read here, which waits for nothing, and only the rest, when its
      // writer is not done yet, is waited for off the queue.
      auto reader = std::make_shared<ipc::StreamedBytesReader>(length, kMaxBytesBesideTheBus);
      Result<bool> ended = reader->readAvailable(stream);
      if (!ended || *ended) {
        if (!ended) return deliver(std::move(args), ended.error());
        args[place] = Value(reader->take());
        return deliver(std::move(args), ok());
      }
      order->reading = true;
      auto read = [order, queue, deliver = std::move(deliver), args = std::move(args), place, reader,
                   stream = std::move(stream)]() mutable {
        Status put = ok();
        if (auto bytes = reader->readRest(stream, kStreamTimeLimit)) {
          args[place] = Value(std::move(*bytes));
        } else {
          put = bytes.error();
        }
        stream = ipc::FileDescriptor();
        dispatch::Block handBack = [order, deliver = std::move(deliver), args = std::move(args),
                                    put = std::move(put)]() mutable {
          deliver(std::move(args), std::move(put));
          order->reading = false;
          order->drain();
        };
        // Run from this thread while the Host's queue is idle, rather than by a worker woken for it.
        if (!queue->runIfIdle(handBack)) queue->async(std::move(handBack));
      };
      auto job = std::make_shared<decltype(read)>(std::move(read));
      try {
        std::thread([job] { (*job)(); }).detach();
      } catch (const std::system_error&) {
        // No thread to spare: read it here, as the bytes must still be taken or dropped.
        (*job)();
      }
    });
  });
  return service;
}

bool streamWriterIsDone(const ipc::FileDescriptor& stream) {
  pollfd state{stream.get(), POLLRDHUP, 0};
  return stream && ::poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP)) != 0;
}

std::optional<BytesBeside> takeBytesOnStream(Array& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    Data* bytes = args[i].asData();
    if (!bytes || bytes->size() < kBytesBesideTheBus || bytes->size() > kMaxBytesBesideTheBus) continue;
    const std::size_t length = bytes->size();
    auto stream = ipc::streamedBytes(std::move(*bytes), kStreamTimeLimit);
    if (!stream) {
      busLog().error("Sending %{public}zu bytes through the bus: %{public}@", length,
                     stream.error().localizedDescription());
      return std::nullopt;
    }
    BytesBeside beside{i, std::move(*stream), length};
    args[i] = Value();
    return beside;
  }
  return std::nullopt;
}

Status putStreamedBytesBack(Array& args, std::uint64_t place, const ipc::FileDescriptor& stream,
                            std::uint64_t length) {
  if (Status empty = placeIsEmpty(args, place); !empty) return empty;
  auto bytes = ipc::readStreamedBytes(stream, length, kMaxBytesBesideTheBus, kStreamTimeLimit);
  if (!bytes) return bytes.error();
  args[place] = Value(std::move(*bytes));
  return ok();
}

std::optional<BytesBeside> takeBytesBeside(Array& args, const ReceivedBytes* received) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Data* bytes = args[i].asData();
    if (!bytes || bytes->size() < kBytesBesideTheBus || bytes->size() > kMaxBytesBesideTheBus) continue;
    // The comparison makes sure nothing changed the copy on its way here.
    if (received && received->file && received->copy == bytes->data() && received->mapping.size() == bytes->size() &&
        std::memcmp(received->mapping.data(), bytes->data(), bytes->size()) == 0) {
      BytesBeside beside{i, received->file, bytes->size()};
      args[i] = Value();
      return beside;
    }
    auto file = ipc::sealedBytes(*bytes);
    if (!file) {
      busLog().error("Sending %{public}zu bytes through the bus: %{public}@", bytes->size(),
                     file.error().localizedDescription());
      return std::nullopt;
    }
    BytesBeside beside{i, std::move(*file), bytes->size()};
    args[i] = Value();
    return beside;
  }
  return std::nullopt;
}

Status putBytesBack(Array& args, std::uint64_t place, const ipc::FileDescriptor& file, std::uint64_t length,
                    ReceivedBytes* received) {
  if (Status empty = placeIsEmpty(args, place); !empty) return empty;
  if (!received) {
    auto bytes = ipc::readSealedBytes(file, length, kMaxBytesBesideTheBus);
    if (!bytes) return bytes.error();
    args[place] = Value(std::move(*bytes));
    return ok();
  }
  auto mapping = ipc::mapSealedBytes(file, length, kMaxBytesBesideTheBus);
  if (!mapping) return mapping.error();
  args[place] = Value(Data(mapping->data(), mapping->data() + mapping->size()));
  *received = ReceivedBytes{file, std::move(*mapping), args[place].asData()->data()};
  return ok();
}
}  // namespace bus

std::shared_ptr<BusRadio> BusRadio::create(std::string busName) {
  return std::make_shared<BusRadio>(Private{}, std::move(busName));
}

std::unique_ptr<RadioTransport> BusRadio::openTransport() { return std::make_unique<BusTransport>(busName_); }

}  // namespace platform::bluetooth
