// The wrist device's set-up screen: it follows the page types the companion app sends on
// the set-up channel (platform/setupchannel), and keeps them in arrival order.
//
// Commands:
//   setup-status       ok pages=N shown=TYPE log=push:T,pop:T,...: how many messages it
//                      took, the type it shows now (0 before any), and the messages in order
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class SetupSide : public ServiceHandler {
 public:
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
  unsigned shown_ = 0;
};

}  // namespace wristsim
