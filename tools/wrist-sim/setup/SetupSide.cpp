#include "tools/wrist-sim/setup/SetupSide.h"

#include <cstdio>

#include "platform/setupchannel/SetupChannel.h"

namespace wristsim {

using platform::setupchannel::SetupChannel;

void SetupSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>&) {
  if (message.isResponse) return;
  const bool push = message.type == SetupChannel::kPushPageType.type;
  const bool pop = message.type == SetupChannel::kPopToPageType.type;
  auto record = platform::setupchannel::decodePageTypeRecord(message.payload);
  if ((!push && !pop) || !record) {
    std::fprintf(stderr, "wrist-sim: a set-up message of type %u that does not decode; ignored\n",
                 static_cast<unsigned>(message.type));
    return;
  }
  std::lock_guard lock(mutex_);
  shown_ = record->pageType;
  log_.push_back(std::string(push ? "push:" : "pop:") + std::to_string(record->pageType));
}

std::optional<std::string> SetupSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>&) {
  if (command.verb != ControlCommand::Verb::SetupStatus) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::string joined;
  for (const auto& entry : log_) joined += (joined.empty() ? "" : ",") + entry;
  return "ok pages=" + std::to_string(log_.size()) + " shown=" + std::to_string(shown_) + " log=" + joined;
}

}  // namespace wristsim
