#include "tools/wrist-sim/passes/RelevancySide.h"

namespace wristsim {

namespace pp = platform::passes;

std::shared_ptr<RelevancyHandler> RelevancyHandler::shared() {
  static auto handler = std::make_shared<RelevancyHandler>();
  return handler;
}

RelevancyHandler::RelevancyHandler() {
  // The handler outlives its endpoint (a member), so the bindings may hold it plainly.
  auto& end = side_.endpoint();
  end.on(P::kRelevantPasses, [this](auto, const pp::ZQBProtoRelevantPassesRequest& list) {
    std::lock_guard lock(mutex_);
    last_ = list.passRelevancyTuples;
    ++lists_;
  });
  end.on(P::kRelevantPassesPending, [this](auto, const auto&) {
    std::lock_guard lock(mutex_);
    ++pending_;
  });
}

void RelevancyHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  (void)side_.take(message, outbox);
}

std::optional<std::string> RelevancyHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Passes) return std::nullopt;
  const auto& args = command.arguments;
  if (args.empty() || args[0] != "relevant") return std::nullopt;
  if (args.size() == 1) {
    const std::size_t rejected = side_.endpoint().undecodable().size();
    std::lock_guard lock(mutex_);
    std::string out = "ok lists=" + std::to_string(lists_) + " pending=" + std::to_string(pending_) +
                      " rejected=" + std::to_string(rejected) + " ";
    for (const auto& tuple : last_) out += "|" + tuple.passID + "=" + tuple.relevantText;
    return out;
  }
  if (args.size() == 2 && args[1] == "ask") {
    side_.use(outbox);
    if (!side_.endpoint().send(P::kRelevantPassesNeeded, {}).ok()) return "error the link is down";
    return "ok";
  }
  return "error unknown passes relevant command";
}

}  // namespace wristsim
