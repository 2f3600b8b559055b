#include "tools/wrist-sim/passes/RelevancySide.h"

#include <cstdio>

namespace wristsim {

namespace pp = platform::passes;

std::shared_ptr<RelevancyHandler> RelevancyHandler::shared() {
  static auto handler = std::make_shared<RelevancyHandler>();
  return handler;
}

void RelevancyHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>&) {
  if (message.isResponse) return;
  std::lock_guard lock(mutex_);
  switch (message.type) {
    case pp::kZQBRelevancyMessageRelevantPasses: {
      auto list = pp::ZQBProtoRelevantPassesRequest::decode(message.payload);
      if (!list.ok()) {
        ++rejected_;
        std::fprintf(stderr, "wrist-sim relevancy: refused a list of the phone: %s\n", list.error().description().c_str());
        return;
      }
      last_ = std::move(list->passRelevancyTuples);
      ++lists_;
      return;
    }
    case pp::kZQBRelevancyMessageRelevantPassesPending:
      ++pending_;
      return;
    default:
      std::fprintf(stderr, "wrist-sim relevancy: ignoring message type %u\n", static_cast<unsigned>(message.type));
  }
}

std::optional<std::string> RelevancyHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Passes) return std::nullopt;
  const auto& args = command.arguments;
  if (args.empty() || args[0] != "relevant") return std::nullopt;
  std::lock_guard lock(mutex_);
  if (args.size() == 1) {
    std::string out = "ok lists=" + std::to_string(lists_) + " pending=" + std::to_string(pending_) +
                      " rejected=" + std::to_string(rejected_) + " ";
    for (const auto& tuple : last_) out += "|" + tuple.passID + "=" + tuple.relevantText;
    return out;
  }
  if (args.size() == 2 && args[1] == "ask") {
    outbox->send(pp::kZQBRelevancyServiceName, pp::kZQBRelevancyMessageRelevantPassesNeeded, platform::Data(),
                 SendParameters{});
    return "ok";
  }
  return "error unknown passes relevant command";
}

}  // namespace wristsim
