// The wrist device's mail traffic, as far as the phone's mail bootstrap sees it: messages
// on the mail services, which wake the phone's mail application.
//
// Control commands:
//   mail send [SERVICE]   send a mail message on SERVICE (default: the mail messages
//                         service); "ok ID", or "error link down"
//   mail received         how many mail messages the phone sent the device: "ok N"
#pragma once

#include <atomic>

#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kMailMessagesService = "com.orvek.private.velmet.mail.sync.messages";

class MailSide : public ServiceHandler {
 public:
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 private:
  std::atomic<std::size_t> received_{0};
};

}  // namespace wristsim
