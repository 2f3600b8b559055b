// A device connection: a socket to the paired wrist device, joined by the link service
// with the socket the device opens under the same stream name. What goes in at one end
// comes out at the other, whole and in order.
//
//   auto connection = RVXDeviceConnection::initSocketWithDevice(
//       device, {{RVXOpenSocketOptionStreamNameKey, Value(Uuid::random().string())}},
//       [](int socket, const std::optional<Error>& error) { ... }, queue);
//
// Contract: the completion runs once on the queue given (a global queue when none): with
// the socket (a connected stream socket, blocking) or with why there is none: no stream
// name, a device that is not paired, the device did not open the stream within the
// client time-out (kRVXErrorTimedOut), the link service went away. The connection owns
// the socket: socket() reads it, close() (or the connection's end) closes it; a close
// before the join withdraws the request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {

class RVXDeviceConnection : public std::enable_shared_from_this<RVXDeviceConnection> {
 public:
  using Completion = std::function<void(int socket, const std::optional<Error>& error)>;

  static std::shared_ptr<RVXDeviceConnection> initSocketWithDevice(const std::shared_ptr<RVXDevice>& device,
                                                                  const Dictionary& options, Completion completion,
                                                                  std::shared_ptr<dispatch::Queue> queue,
                                                                  std::shared_ptr<LinkConnection> connection = nullptr);
  ~RVXDeviceConnection();

  // The joined socket, or -1 before the join and after close().
  int socket() const;
  const std::string& streamName() const { return streamName_; }
  void close();

  struct Private {};
  RVXDeviceConnection(Private, std::shared_ptr<LinkConnection> connection, std::string streamName);

 private:
  void finish(std::shared_ptr<wire::Descriptor> descriptor, std::optional<Error> error);

  std::shared_ptr<LinkConnection> connection_;
  std::string streamName_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uint32_t request_ = 0;
  bool closed_ = false;
  bool finished_ = false;
  Completion completion_;
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::messaging
