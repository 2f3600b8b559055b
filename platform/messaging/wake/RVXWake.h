// Waking a process for a named messaging service whose traffic waits: when a message of a
// paired device arrives for a service that no phone process has open, the link service
// holds it and tells the bus name "<service>-rvxwake" so. The bus starts the process that
// declares that name, which opens the service (or starts whoever does) and takes the held
// message.
//
// Contract:
// - RVXWakeInterface is what a wake listener serves: one one-way request naming the
//   service whose message waits. It carries nothing of the message.
// - RVXWaker (the link service's side) keeps one connection per wake name for the life of
//   the waker, so a woken process keeps its peer while the link service runs. A name that
//   the bus does not know ends its connection; it is asked again only after kRetryAfter,
//   so that held traffic of services nobody wakes costs no bus request each. wake()
//   never blocks and reports nothing; a wake not answered within kAnswerWait (its
//   process ended before it answered) is sent once more on a fresh connection, which
//   starts the process anew. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::messaging {

inline constexpr const char* kRVXWakeSuffix = "-rvxwake";
inline std::string RVXWakeServiceName(const std::string& service) { return service + kRVXWakeSuffix; }

// Only the link service wakes a process: any other caller is answered NotEntitled before
// its request reaches the listener.
inline constexpr const char* kRVXWakeEntitlement = "com.orvek.rvx.wake";
struct RVXWakeInterface {
  static constexpr const char* kInterfaceName = "com.orvek.rvx.Wake";
  // (name of the service whose message waits) -> () as soon as the process has it.
  // Answered, so that a wake the bus handed to a process on its way out is sent again.
  static constexpr ipc::Method<ipc::Returns<>, std::string> kMessageWaiting{"messageWaiting", kRVXWakeEntitlement};
  static constexpr auto kMethods = std::tuple(kMessageWaiting);
};

class RVXWaker : public std::enable_shared_from_this<RVXWaker> {
 public:
  static constexpr std::chrono::seconds kRetryAfter{5};
  static constexpr std::chrono::seconds kAnswerWait{5};
  static std::shared_ptr<RVXWaker> create();
  ~RVXWaker();
  void wake(const std::string& service);

  struct Private {};
  explicit RVXWaker(Private) {}

 private:
  void send(const std::string& service, bool again);
  struct Entry {
    std::shared_ptr<ipc::Connection> connection;
    ipc::Client<RVXWakeInterface> client;
    std::chrono::steady_clock::time_point made;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> connections_;
  std::vector<Entry> retired_;  // connections given up in their own reply, dropped at the next wake
};

}  // namespace platform::messaging
