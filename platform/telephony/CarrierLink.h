// The phone's one link to the carrier's network: the loopback socket named by the device
// setting kTUNetworkAddressKey, its reader thread and the line limit of the text line
// protocol. telephonyd's call link and the voicemail service's mailbox link are each one.
//
// - connect() reads the setting and is refused (logged) for a host other than loopback;
//   it is null when nothing is set, the address does not read, or the network does not
//   answer.
// - Each line read (its "\n" taken off) is handed to onLine on the owner's queue, in order;
//   a line over the limit is logged and dropped, also one whose end has not come yet, up
//   to its end. Once the network closes the link, onClosed runs on that queue, last.
// - The handlers live on the reader thread, which holds them until it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace platform::log {
class Logger;
}

namespace platform::telephony {

class CarrierLink {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using ClosedHandler = std::function<void(const CarrierLink* link)>;

  struct Options {
    const log::Logger* log = nullptr;  // where the link's errors go
    std::string name;                  // the link in its log lines: "network", "mailbox"
    std::size_t lineLimit = 0;
  };

  static std::shared_ptr<CarrierLink> connect(Options options, std::shared_ptr<dispatch::Queue> queue, LineHandler onLine,
                                              ClosedHandler onClosed);

  ~CarrierLink();
  CarrierLink(const CarrierLink&) = delete;
  CarrierLink& operator=(const CarrierLink&) = delete;

  // One line, "\n" added; false when the link is closed or the write fails.
  bool send(const std::string& line);
  // Shuts the socket: the reader ends and onClosed runs.
  void hangUp();
  // Shuts the socket, waits for the reader (unless called on it) and closes.
  void stop();

 private:
  CarrierLink(Options options, int fd);
  void read(std::shared_ptr<dispatch::Queue> queue, LineHandler onLine, ClosedHandler onClosed);

  Options options_;
  std::mutex writeLock_;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
};

}  // namespace platform::telephony
