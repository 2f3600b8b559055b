#include "tools/wrist-sim/setup/SetupSide.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Queue.h"

#include "platform/setupchannel/SetupChannel.h"

namespace wristsim {

using platform::setupchannel::SetupChannel;

void SetupSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.isResponse) return;
  if (AccountsSide::handles(message.type)) {
    accounts_.handleMessage(message, outbox);
    return;
  }
  if (message.type == SetupChannel::kPrepareForInitialSync.type) {
    std::optional<double> delay;
    {
      std::lock_guard lock(mutex_);
      ++prepareRequests_;
      delay = prepareDelay_;
    }
    if (!delay) return;  // told never to answer
    auto answer = [this, message, outbox] {
      outbox->respond(message, platform::setupchannel::encodeRecord(platform::setupchannel::PrepareForInitialSyncRecord{}));
      std::lock_guard lock(mutex_);
      ++prepared_;
    };
    if (*delay <= 0) {
      answer();
    } else {
      platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->after(*delay, answer);
    }
    return;
  }
  if (message.type == SetupChannel::kSetLanguagesAndLocale.type) {
    auto record = platform::setupchannel::decodeLanguagesAndLocaleRecord(message.payload);
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      ++languageMessages_;
      answer = languagesAnswer_;
      if (record) {
        std::string joined;
        for (const auto& language : record->languages) joined += (joined.empty() ? "" : ",") + language;
        languages_ = joined.empty() ? "none" : joined;
        locale_ = record->locale.empty() ? "none" : record->locale;
      }
    }
    if (!record) {
      std::fprintf(stderr, "wrist-sim: languages and region that do not decode; answered as not taken\n");
      answer = "1";
    }
    if (answer == "never") return;
    if (answer == "garbage") {
      outbox->respond(message, platform::Data{0x62, 0x6f, 0x67, 0x75, 0x73});
      return;
    }
    outbox->respond(message, platform::setupchannel::encodeRecord(platform::setupchannel::LanguagesAndLocaleAnswerRecord{
                                 static_cast<std::uint16_t>(std::strtoul(answer.c_str(), nullptr, 10))}));
    return;
  }
  if (message.type == SetupChannel::kSetLocationEnabled.type ||
      message.type == SetupChannel::kSetDiagnosticsEnabled.type) {
    auto flag = platform::setupchannel::decodeFlagRecord(message.payload);
    if (!flag) {
      std::fprintf(stderr, "wrist-sim: a set-up switch message that does not decode; ignored\n");
      return;
    }
    std::lock_guard lock(mutex_);
    (message.type == SetupChannel::kSetLocationEnabled.type ? location_ : diagnostics_) = flag->on ? "on" : "off";
    return;
  }
  if (message.type == SetupChannel::kPasscodeRestrictions.type) {
    auto rules = platform::setupchannel::decodePasscodeRestrictionsRecord(message.payload);
    if (!rules) {
      std::fprintf(stderr, "wrist-sim: passcode restrictions that do not decode; ignored\n");
      return;
    }
    std::lock_guard lock(mutex_);
    ++restrictionMessages_;
    restrictions_ = "required:" + std::to_string(rules->passcodeRequired ? 1 : 0) +
                    ",alphanumeric:" + std::to_string(rules->alphanumericRequired ? 1 : 0) +
                    ",min:" + std::to_string(rules->minimumLength);
    return;
  }
  if (message.type == SetupChannel::kSetCrownOrientation.type) {
    auto crown = platform::setupchannel::decodeCrownOrientationRecord(message.payload);
    if (!crown) {
      std::fprintf(stderr, "wrist-sim: a crown message that does not decode; ignored\n");
      return;
    }
    std::lock_guard lock(mutex_);
    crown_ = crown->crownOnRight ? "right" : "left";
    return;
  }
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

std::string SetupSide::sentList() const {
  std::string joined;
  for (const auto& entry : sent_) joined += (joined.empty() ? "" : ",") + entry;
  return joined.empty() ? "none" : joined;
}

std::optional<std::string> SetupSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (auto answer = accounts_.control(command)) return answer;
  if (command.verb == ControlCommand::Verb::Setup) {
    const auto& words = command.arguments;
    // The wrist device's own reports of its set-up steps.
    const bool passcode = words.size() == 2 && words[0] == "passcode" && (words[1] == "created" || words[1] == "failed");
    if (passcode || (words.size() == 1 && words[0] == "unlocked")) {
      const auto& message = !passcode             ? SetupChannel::kUnlockPairingComplete
                            : words[1] == "created" ? SetupChannel::kPasscodeCreated
                                                    : SetupChannel::kPasscodeFailed;
      const std::string name = passcode ? "passcode-" + words[1] : "unlocked";
      const std::string id =
          outbox ? outbox->send(platform::setupchannel::kSetupChannelService, message.type,
                                platform::setupchannel::encodeRecord(platform::setupchannel::WristEventRecord{}), {})
                 : std::string();
      if (id.empty()) return "error the link to the phone is down; " + name + " not sent";
      std::lock_guard lock(mutex_);
      sent_.push_back(name);
      return "ok sent " + name;
    }
    std::lock_guard lock(mutex_);
    if (words.size() == 2 && words[0] == "prepare" && words[1] == "never") {
      prepareDelay_.reset();
      return "ok prepare never";
    }
    if (words.size() == 3 && words[0] == "languages" && words[1] == "answer") {
      const std::string& how = words[2];
      char* end = nullptr;
      const unsigned long status = std::strtoul(how.c_str(), &end, 10);
      const bool number = !how.empty() && end != how.c_str() && *end == '\0' && status <= 0xFFFF && how[0] != '-';
      if (!number && how != "never" && how != "garbage") {
        return "error languages answer takes a status from 0 to 65535, never or garbage, not \"" + how + "\"";
      }
      languagesAnswer_ = number ? std::to_string(status) : how;
      return "ok languages answer " + languagesAnswer_;
    }
    if (words.size() == 2 && words[0] == "prepare-delay") {
      char* end = nullptr;
      const double seconds = std::strtod(words[1].c_str(), &end);
      if (end == words[1].c_str() || *end != '\0' || !(seconds >= 0) || seconds > 3600) {
        return "error prepare-delay needs seconds from 0 to 3600, not \"" + words[1] + "\"";
      }
      prepareDelay_ = seconds;
      return "ok prepare-delay " + words[1];
    }
    return std::string(
        "error setup takes prepare-delay SECONDS, prepare never, passcode created|failed, unlocked or languages answer "
        "STATUS|never|garbage");
  }
  if (command.verb != ControlCommand::Verb::SetupStatus) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::string joined;
  for (const auto& entry : log_) joined += (joined.empty() ? "" : ",") + entry;
  return "ok pages=" + std::to_string(log_.size()) + " shown=" + std::to_string(shown_) + " log=" + joined + " crown=" + crown_ +
         " prepared=" + std::to_string(prepared_) + " prepare-requests=" + std::to_string(prepareRequests_) +
         " location=" + location_ + " diagnostics=" + diagnostics_ + " restrictions=" + restrictions_ +
         " restriction-messages=" + std::to_string(restrictionMessages_) + " sent=" + sentList() +
         " languages=" + languages_ + " locale=" + locale_ + " language-messages=" + std::to_string(languageMessages_);
}

}  // namespace wristsim
