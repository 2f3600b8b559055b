// The radio service: one air for every process on the bus. Each client connection is one
// session of the air; its commands arrive as command(method, arguments) and the air's
// events go back to it as one-way event(name, arguments). A client that goes away (its
// connection ends) leaves the air, and its peers hear of the lost links and pipes.
#pragma once

#include <memory>
#include <optional>

#include "platform/bluetooth/Air.h"
#include "platform/bluetooth/BusProtocol.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"

namespace platform::bluetooth {

class RadioService : public ipc::ListenerDelegate {
 public:
  // The air and every connection run on `queue`.
  explicit RadioService(std::shared_ptr<dispatch::Queue> queue);
  bool shouldAcceptNewConnection(ipc::Listener& listener, const std::shared_ptr<ipc::Connection>& connection) override;

  // The service as one client's connection exports it: that client's session of the air.
  // A device that the manifest gives to a program (kRadioStationEntitlementPrefix) is
  // attached only by a client with `entitlements` granting it.
  // `passing`, when given, holds a command's bytes that came beside the bus while the air
  // handles it, so that the events it sends on carry the same file.
  using PassingBytes = std::shared_ptr<std::optional<bus::ReceivedBytes>>;
  // One client's commands in the order they came, and its leaving after them, on the air's
  // queue.
  using InOrder = bus::InOrder;

  // `passingStream`, when given, holds a write's stream while the air handles it, so that
  // the write request it sends on to the characteristic's owner carries that very stream
  // instead of bytes that radio-sim would have read and written again.
  struct PassedStream {
    ipc::FileDescriptor stream;
    std::uint64_t length = 0;
  };
  using PassingStream = std::shared_ptr<std::optional<PassedStream>>;
  static std::shared_ptr<ipc::Service<bus::RadioService>> makeService(std::weak_ptr<Air> air, Air::SessionId session,
                                                                      Dictionary entitlements = {},
                                                                      PassingBytes passing = nullptr,
                                                                      PassingStream passingStream = nullptr,
                                                                      std::shared_ptr<InOrder> order = nullptr);

 private:
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<Air> air_;
  PassingBytes passing_ = std::make_shared<std::optional<bus::ReceivedBytes>>();
  PassingStream passingStream_ = std::make_shared<std::optional<PassedStream>>();
};

}  // namespace platform::bluetooth
