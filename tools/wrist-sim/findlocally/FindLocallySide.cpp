#include "tools/wrist-sim/findlocally/FindLocallySide.h"

#include "platform/log/Log.h"
#include "platform/pairingsupport/ZSKFindLocally.h"
#include "tools/wrist-sim/radio/RadioPresence.h"

namespace wristsim {
namespace {

namespace zsk = platform::pairingsupport;
using platform::protobuf::Codable;

auto& findLog() { return platform::log::Logger::get("com.orvek.wristsim", "find"); }

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "-" : out;
}

constexpr std::int64_t kNearSignal = -50;
constexpr std::int64_t kOutOfReachSignal = -100;

}  // namespace

void FindLocallySide::radioAttached(const std::shared_ptr<RadioPresence>& presence) { presence_ = presence; }

void FindLocallySide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service != zsk::kZSKFindLocallyMessagingService) return;
  if (message.type != zsk::kZSKTypePlaySound && message.type != zsk::kZSKTypePlaySoundAndFlashLED) {
    findLog().log("Find message of unknown type %d ignored", static_cast<int>(message.type));
    return;
  }
  std::lock_guard lock(mutex_);
  if (message.isResponse) {
    bool didPlay = false;
    bool read = false;
    if (message.type == zsk::kZSKTypePlaySound) {
      if (auto r = Codable::initWithData<zsk::ZSKProtoDidPlaySoundResponse>(message.payload)) read = true, didPlay = r->didPlay;
    } else if (auto r = Codable::initWithData<zsk::ZSKProtoDidPlaySoundAndFlashLEDResponse>(message.payload)) {
      read = true, didPlay = r->didPlay;
    }
    phoneAnswers_.push_back(std::to_string(message.type) + ":" + (read ? (didPlay ? "1" : "0") : "garbage"));
    return;
  }
  const bool light = message.type == zsk::kZSKTypePlaySoundAndFlashLED;
  (light ? rangLight_ : rang_)++;
  findLog().log("Rang%{public}@ for the phone", std::string(light ? " with the light" : ""));
  if (!outbox || answer_ == "silent") return;
  platform::Data payload;
  if (answer_ == "garbage") {
    payload = {0xff, 0xff, 0xff};
  } else if (light) {
    zsk::ZSKProtoDidPlaySoundAndFlashLEDResponse response;
    response.didPlay = answer_ == "yes";
    payload = response.data();
  } else {
    zsk::ZSKProtoDidPlaySoundResponse response;
    response.didPlay = answer_ == "yes";
    payload = response.data();
  }
  outbox->respond(message, std::move(payload));
}

std::optional<std::string> FindLocallySide::control(const ControlCommand& command,
                                                    const std::shared_ptr<Outbox>& outbox) {
  if (command.verb == ControlCommand::Verb::Range) {
    auto presence = presence_.lock();
    if (!presence || !presence->host()) return "error the radio is off";
    const bool out = command.arguments.at(0) == "out";
    presence->host()->setSignalStrength(out ? kOutOfReachSignal : kNearSignal);
    return std::string(out ? "ok out of range" : "ok in range");
  }
  if (command.verb != ControlCommand::Verb::Find) return std::nullopt;
  const auto& args = command.arguments;
  std::lock_guard lock(mutex_);
  if (args[0] == "state") {
    return "ok rang=" + std::to_string(rang_) + " rang-light=" + std::to_string(rangLight_) +
           " phone-answers=" + join(phoneAnswers_);
  }
  if (args[0] == "answer") {
    if (args.size() != 2 || (args[1] != "yes" && args[1] != "no" && args[1] != "silent" && args[1] != "garbage")) {
      return std::string("error find answer needs yes, no, silent or garbage");
    }
    answer_ = args[1];
    return "ok answer " + answer_;
  }
  if (args[0] == "ring-phone") {
    bool light = false;
    std::string stamp = "now";
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "light") {
        light = true;
      } else if (args[i] == "now" || args[i] == "old" || args[i] == "future" || args[i] == "replay" ||
                 args[i] == "garbage") {
        stamp = args[i];
      } else {
        return "error find ring-phone does not know \"" + args[i] + "\"";
      }
    }
    if (!outbox) return std::string("error no link");
    std::uint16_t type = light ? zsk::kZSKTypePlaySoundAndFlashLED : zsk::kZSKTypePlaySound;
    platform::Data payload;
    if (stamp == "replay") {
      if (lastRequest_.empty()) return std::string("error nothing to replay");
      payload = lastRequest_;
      type = lastType_;
    } else if (stamp == "garbage") {
      payload = {0x09, 0x01};
    } else {
      double when = platform::Date::now().unixTime();
      if (stamp == "old") when -= 40;
      if (stamp == "future") when += 3600;
      if (light) {
        zsk::ZSKProtoPlaySoundAndFlashLEDRequest request;
        request.timeStamp = when;
        payload = request.data();
      } else {
        zsk::ZSKProtoPlaySoundRequest request;
        request.timeStamp = when;
        payload = request.data();
      }
      lastRequest_ = payload;
      lastType_ = type;
    }
    SendParameters parameters;
    parameters.expectsResponse = true;
    const std::string id = outbox->send(zsk::kZSKFindLocallyMessagingService, type, std::move(payload), parameters);
    return id.empty() ? std::string("error the link is down") : "ok sent " + id;
  }
  return "error find does not know \"" + args[0] + "\"";
}

}  // namespace wristsim
