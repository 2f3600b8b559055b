#include "platform/bluetooth/radio/RadioService.h"

#include <system_error>
#include <thread>

#include "platform/bluetooth/BusProtocol.h"
#include "platform/bluetooth/Types.h"
#include "platform/ipc/Entitlements.h"
#include "platform/log/Log.h"

namespace platform::bluetooth {

namespace {
// Where the air puts a write's value: among the write command's arguments, and last among
// those of the write request it sends the characteristic's owner.
constexpr std::uint64_t kWriteValue = 5;
constexpr const char* kWriteRequest = "writeRequest";
constexpr std::size_t kWriteRequestValue = 5;

auto& radioLog() {
  static auto& log = log::Logger::get("platform.bluetooth", "radio");
  return log;
}

// A command's result as the answer to the call that sent it.
template <class Request>
Air::Reply answering(const Request& request) {
  return [request = ipc::RequestFor<bus::RadioService::kCommand>(request.method(), request.answer())](
             Result<Array> result) {
    if (result.ok()) {
      request.reply(true, Value(std::move(*result)));
    } else {
      request.reply(false, result.error().toValue());
    }
  };
}

// A command sent one way has nobody to tell of its failure but the log.
Air::Reply loggingFailureOf(const std::string& method) {
  return [method](Result<Array> result) {
    if (!result.ok()) radioLog().error("%{public}@, sent without waiting for its answer, failed: %{public}@", method,
                                      result.error().localizedDescription());
  };
}
}  // namespace

RadioService::RadioService(std::shared_ptr<dispatch::Queue> queue)
    : queue_(std::move(queue)), air_(Air::create(queue_)) {}

bool RadioService::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  auto events = ipc::Client<bus::RadioClient>::weak(connection);
  PassingBytes passing = passing_;
  PassingStream passingStream = passingStream_;
  Air::SessionId session = air_->openSession([events, passing, passingStream](const std::string& name, Array args) {
    // A write's stream goes on as it came, in the place of the value the air left empty.
    if (*passingStream && name == kWriteRequest && args.size() == kWriteRequestValue + 1 &&
        args[kWriteRequestValue].isData() && args[kWriteRequestValue].asData()->empty()) {
      PassedStream passed = std::move(**passingStream);
      passingStream->reset();
      args[kWriteRequestValue] = Value();
      return events.send(bus::RadioClient::kEventWithStream, name, std::move(args), std::uint64_t{kWriteRequestValue},
                         std::move(passed.stream), passed.length);
    }
    // Bytes that came in a sealed file go on in it; any others on a stream of their own.
    if (*passing) {
      if (auto beside = bus::takeBytesBeside(args, &**passing)) {
        return events.send(bus::RadioClient::kEventWithBytes, name, std::move(args), beside->place,
                           std::move(beside->file), beside->length);
      }
    } else if (auto beside = bus::takeBytesOnStream(args)) {
      return events.send(bus::RadioClient::kEventWithStream, name, std::move(args), beside->place,
                         std::move(beside->file), beside->length);
    }
    events.send(bus::RadioClient::kEvent, name, std::move(args));
  });
  std::weak_ptr<Air> air = air_;
  connection->setQueue(queue_);
  // Every command's handler is short and never waits (a stream still being written is
  // read on a thread of its own), so a command may run on the IPC thread that read it
  // while the air is idle, rather than wake the air's thread and back.
  connection->setHandlesRequestsOnLoopWhenIdle(true);
  auto order = std::make_shared<InOrder>();
  ipc::Service<bus::RadioService>::exportOn(
      *connection, makeService(air, session, connection->entitlements(), passing_, passingStream_, order));
  // The client leaves the air after the commands it sent before it went.
  connection->setInvalidationHandler([air, session, order] {
    order->run([air, session] {
      if (auto a = air.lock()) a->closeSession(session);
    });
  });
  connection->resume();
  return true;
}

std::shared_ptr<ipc::Service<bus::RadioService>> RadioService::makeService(std::weak_ptr<Air> air,
                                                                           Air::SessionId session,
                                                                           Dictionary entitlements,
                                                                           PassingBytes passing,
                                                                           PassingStream passingStream,
                                                                           std::shared_ptr<InOrder> order) {
  using S = bus::RadioService;
  auto service = std::make_shared<ipc::Service<S>>();
  // Every form of a command is handled alike; only where its result goes differs.
  auto handle = [air, session, entitlements](std::string method, Array args, Air::Reply reply) {
    auto a = air.lock();
    if (!a) return;
    if (method == "attach" && !args.empty()) {
      // A device the manifest gives to a program is that program's, whoever comes first.
      const std::string key = kRadioStationEntitlementPrefix + args[0].stringValue();
      if (ipc::EntitlementsManifest::process().grantsToAny(key) && !ipc::isGranted(entitlements, key)) {
        radioLog().error("Refusing the device %{public}@ to a client that is not the program it belongs to",
                         args[0].stringValue());
        return reply(makeError(kSJErrorDeviceNotEntitled, "the device " + args[0].stringValue() +
                                                              " belongs to another program"));
      }
    }
    a->handle(session, method, std::move(args), std::move(reply));
  };
  // A client's commands are handled in the order it sent them, whatever their form.
  if (!order) order = std::make_shared<InOrder>();
  // A command's stream: a write's goes on unread to the characteristic's owner; any other's
  // is read, off the air's queue when its writer is not done yet, so that a client whose
  // stream is slow or never written holds up nobody else; meanwhile that client's later
  // commands wait behind it.
  auto withStream = [handle, order, air, passingStream](std::string method, Array args, std::uint64_t place,
                                                         ipc::FileDescriptor stream, std::uint64_t length,
                                                         Air::Reply reply) {
    auto a = air.lock();
    if (!a) return;
    // A write's value goes on once, to the characteristic's owner, while the air handles
    // it: the stream goes on unread and its reader checks its length, so the bytes cross
    // between the two processes once.
    if (passingStream && method == "write" && place == kWriteValue && place < args.size() && args[place].isNull()) {
      if (Status fits = ipc::checkStreamedBytes(stream, length, bus::kMaxBytesBesideTheBus); !fits) {
        radioLog().error("Refusing %{public}@ with bytes on a stream: %{public}@", method,
                         fits.error().localizedDescription());
        return reply(fits.error());
      }
      return order->run([handle, passingStream, reply = std::move(reply), method = std::move(method),
                         args = std::move(args), place, stream = std::move(stream), length]() mutable {
        args[place] = Value(Data{});
        *passingStream = PassedStream{std::move(stream), length};
        handle(std::move(method), std::move(args), std::move(reply));
        // A write the air refused, or handed to nobody, drops its stream.
        passingStream->reset();
      });
    }
    order->run([handle, order, queue = a->queue(), reply = std::move(reply), method = std::move(method),
                args = std::move(args), place, stream = std::move(stream), length]() mutable {
      // Takes the stream's bytes, or refuses the command, on the air's queue.
      auto finish = [handle, reply = std::move(reply), method = std::move(method)](Array args, Status put) mutable {
        if (!put) {
          radioLog().error("Refusing %{public}@ with bytes on a stream: %{public}@", method,
                           put.error().localizedDescription());
          return reply(put.error());
        }
        handle(std::move(method), std::move(args), std::move(reply));
      };
      // A stream its writer is done with holds all it will: reading it here waits for nothing.
      if (bus::streamWriterIsDone(stream)) {
        Status put = bus::putStreamedBytesBack(args, place, stream, length);
        return finish(std::move(args), std::move(put));
      }
      order->reading = true;
      auto read = [order, queue, finish = std::move(finish), args = std::move(args), place, stream = std::move(stream),
                   length]() mutable {
        Status put = bus::putStreamedBytesBack(args, place, stream, length);
        queue->async([order, finish = std::move(finish), args = std::move(args), put = std::move(put)]() mutable {
          finish(std::move(args), std::move(put));
          order->reading = false;
          order->drain();
        });
        // Closed once its answer is on its way, so that the writer that sees it closed knows
        // the command behind it is queued.
        stream = ipc::FileDescriptor();
      };
      auto job = std::make_shared<decltype(read)>(std::move(read));
      try {
        std::thread([job] { (*job)(); }).detach();
      } catch (const std::system_error&) {
        // No thread to spare: read it here, as the bytes must still be taken or refused.
        (*job)();
      }
    });
  };
  service->on(S::kCommand, [handle, order](ipc::RequestFor<S::kCommand> request, std::string method, Array args) {
    order->run([handle, request = std::move(request), method = std::move(method), args = std::move(args)]() mutable {
      handle(std::move(method), std::move(args), answering(request));
    });
  });
  service->on(S::kCommandOneWay, [handle, order](std::string method, Array args) {
    order->run([handle, method = std::move(method), args = std::move(args)]() mutable {
      Air::Reply reply = loggingFailureOf(method);
      handle(std::move(method), std::move(args), std::move(reply));
    });
  });
  service->on(S::kCommandWithBytes, [handle, passing, order](ipc::RequestFor<S::kCommandWithBytes> request,
                                                             std::string method, Array args, std::uint64_t place,
                                                             ipc::FileDescriptor file, std::uint64_t length) {
    order->run([handle, passing, request = std::move(request), method = std::move(method), args = std::move(args),
                place, file = std::move(file), length]() mutable {
      bus::ReceivedBytes received;
      if (Status put = bus::putBytesBack(args, place, file, length, passing ? &received : nullptr); !put) {
        radioLog().error("Refusing %{public}@ with bytes beside the bus: %{public}@", method,
                         put.error().localizedDescription());
        return request.reply(false, put.error().toValue());
      }
      // The air hands the bytes on while it handles the command, or copies them for later.
      if (passing) *passing = std::move(received);
      handle(std::move(method), std::move(args), answering(request));
      if (passing) passing->reset();
    });
  });
  service->on(S::kCommandWithStream, [withStream](ipc::RequestFor<S::kCommandWithStream> request, std::string method,
                                                  Array args, std::uint64_t place, ipc::FileDescriptor stream,
                                                  std::uint64_t length) {
    withStream(std::move(method), std::move(args), place, std::move(stream), length, answering(request));
  });
  service->on(S::kCommandOneWayWithStream, [withStream](std::string method, Array args, std::uint64_t place,
                                                        ipc::FileDescriptor stream, std::uint64_t length) {
    Air::Reply reply = loggingFailureOf(method);
    withStream(std::move(method), std::move(args), place, std::move(stream), length, std::move(reply));
  });
  return service;
}

}  // namespace platform::bluetooth
