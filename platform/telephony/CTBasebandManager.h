// The client of telephonyd's baseband manager (CTBasebandService.h): one connection per
// manager, its handlers called on the queue it was opened with.
//
// Contract:
// - perform() waits for the modem's answer; a request nobody answers (within the time-out)
//   answers kCTBasebandNoAnswer, a lost connection kCTBasebandNoModem.
// - registerHandler() keeps one handler per event: a second registration replaces the
//   first. Handlers run on the manager's queue, in the order the events came.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/telephony/CTBasebandService.h"

namespace platform::telephony {

class CTBasebandManager : public std::enable_shared_from_this<CTBasebandManager> {
 public:
  struct Answer {
    std::int64_t code = 0;
    std::string message;
  };
  using Handler = std::function<void(const Dictionary& message, const Value& group)>;

  static std::shared_ptr<CTBasebandManager> open(const std::string& clientName, std::shared_ptr<dispatch::Queue> queue,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~CTBasebandManager();

  Answer perform(const std::string& command, const Dictionary& message);
  // What a client serves telephonyd: its events, to `events`.
  static std::shared_ptr<ipc::Service<CTBasebandClientInterface>> makeCallbacks(
      std::function<void(const std::string& event, const Dictionary& message)> events);
  void registerHandler(const std::string& event, Handler handler);
  void setEventDelivery(bool on);

  struct Private {};
  CTBasebandManager(Private, std::shared_ptr<dispatch::Queue> queue);

 private:
  void deliver(const std::string& event, const Dictionary& message);

  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<CTBasebandServiceInterface> client_;
  std::mutex lock_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace platform::telephony
