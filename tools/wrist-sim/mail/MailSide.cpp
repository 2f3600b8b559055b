#include "tools/wrist-sim/mail/MailSide.h"

#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {

void MailSide::handleMessage(const Message&, const std::shared_ptr<Outbox>&) { ++received_; }

std::optional<std::string> MailSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Mail) return std::nullopt;
  const auto& words = command.arguments;
  if (words.size() == 1 && words[0] == "received") return "ok " + std::to_string(received_.load());
  if (words.empty() || words[0] != "send" || words.size() > 2) return "error mail needs send [SERVICE] or received";
  const std::string service = words.size() == 2 ? words[1] : kMailMessagesService;
  // What the message says is the mail application's business; the phone's bootstrap only
  // sees that one waits.
  const std::string id = outbox->send(service, 1, platform::Data{'m', 'a', 'i', 'l'}, SendParameters{});
  if (id.empty()) return "error link down";
  return "ok " + id;
}

}  // namespace wristsim
