#include "tools/wrist-sim/setup/SetupSide.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Queue.h"

#include "platform/setupchannel/SetupChannel.h"

namespace wristsim {


namespace sc = platform::setupchannel;
using sc::SetupChannelProtocol;

SetupSide::SetupSide() {
  auto& end = side_.endpoint();
  accounts_.bind(end);
  end.on(SetupChannelProtocol::kPrepareForInitialSync, [this](auto request, const sc::PreparePeerRecord&) {
    std::optional<double> delay;
    {
      std::lock_guard lock(mutex_);
      ++prepareRequests_;
      delay = prepareDelay_;
    }
    if (!delay) return;  // told never to answer
    auto answer = [this, request] {
      (void)request.respond(sc::PreparePeerRecord{});
      std::lock_guard lock(mutex_);
      ++prepared_;
    };
    if (*delay <= 0) {
      answer();
    } else {
      platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->after(*delay, answer);
    }
  });
  end.on(SetupChannelProtocol::kSetLanguagesAndLocale, [this](auto request, const sc::LanguagesAndLocalePeerRecord& sent) {
    const sc::LanguagesAndLocaleRecord& record = sent.value;
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      ++languageMessages_;
      answer = languagesAnswer_;
      std::string joined;
      for (const auto& language : record.languages) joined += (joined.empty() ? "" : ",") + language;
      languages_ = joined.empty() ? "none" : joined;
      locale_ = record.locale.empty() ? "none" : record.locale;
    }
    if (answer == "never") return;
    if (answer == "garbage") {
      (void)request.respondBytes(platform::Data{0x62, 0x6f, 0x67, 0x75, 0x73});
      return;
    }
    (void)request.respond(sc::LanguagesAndLocaleAnswerPeerRecord{
        sc::LanguagesAndLocaleAnswerRecord{static_cast<std::uint16_t>(std::strtoul(answer.c_str(), nullptr, 10))}});
  });
  // The phone waits for an answer to its languages: ones that do not read are answered as
  // not taken.
  end.onUndecodable(SetupChannelProtocol::kSetLanguagesAndLocale, [this](auto unreadable) {
    std::fprintf(stderr, "wrist-sim: languages and region that do not decode; answered as not taken\n");
    {
      std::lock_guard lock(mutex_);
      ++languageMessages_;
    }
    (void)unreadable.respond(sc::LanguagesAndLocaleAnswerPeerRecord{sc::LanguagesAndLocaleAnswerRecord{1}});
  });
  const auto takeFlag = [this](std::string SetupSide::*choice) {
    return [this, choice](auto, const sc::FlagPeerRecord& flag) {
      std::lock_guard lock(mutex_);
      this->*choice = flag.value.on ? "on" : "off";
    };
  };
  end.on(SetupChannelProtocol::kSetLocationEnabled, takeFlag(&SetupSide::location_));
  end.on(SetupChannelProtocol::kSetDiagnosticsEnabled, takeFlag(&SetupSide::diagnostics_));
  end.on(SetupChannelProtocol::kPasscodeRestrictions, [this](auto, const sc::PasscodeRestrictionsPeerRecord& sent) {
    const auto& rules = sent.value;
    std::lock_guard lock(mutex_);
    ++restrictionMessages_;
    restrictions_ = "required:" + std::to_string(rules.passcodeRequired ? 1 : 0) +
                    ",alphanumeric:" + std::to_string(rules.alphanumericRequired ? 1 : 0) +
                    ",min:" + std::to_string(rules.minimumLength);
  });
  end.on(SetupChannelProtocol::kSetCrownOrientation, [this](auto, const sc::CrownOrientationPeerRecord& crown) {
    std::lock_guard lock(mutex_);
    crown_ = crown.value.crownOnRight ? "right" : "left";
  });
  const auto takePage = [this](const char* kind) {
    return [this, kind](auto, const sc::PageTypePeerRecord& page) {
      std::lock_guard lock(mutex_);
      shown_ = page.value.pageType;
      log_.push_back(std::string(kind) + ":" + std::to_string(page.value.pageType));
    };
  };
  end.on(SetupChannelProtocol::kPushPageType, takePage("push"));
  end.on(SetupChannelProtocol::kPopToPageType, takePage("pop"));
}

void SetupSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.isResponse) return;
  // Answers leave through the outbox the request came by.
  side_.use(outbox);
  if (!side_.endpoint().receive(envelopeOf(message))) {
    std::fprintf(stderr, "wrist-sim: a set-up message of type %u that is not the phone's or does not decode; ignored\n",
                 static_cast<unsigned>(message.type));
  }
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
      const auto& message = !passcode             ? SetupChannelProtocol::kUnlockPairingComplete
                            : words[1] == "created" ? SetupChannelProtocol::kPasscodeCreated
                                                    : SetupChannelProtocol::kPasscodeFailed;
      const std::string name = passcode ? "passcode-" + words[1] : "unlocked";
      side_.use(outbox);
      const bool sent = outbox && side_.endpoint().send(message, sc::WristEventPeerRecord{}).ok();
      if (!sent) return "error the link to the phone is down; " + name + " not sent";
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
