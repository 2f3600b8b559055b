#include "tools/wrist-sim/icons/IconsSide.h"

#include "daemons/icons/wire/ZRGPBMessages.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/Identity.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {
namespace {

auto& iconsLog() { return platform::log::Logger::get("com.orvek.wristsim", "icons"); }

}  // namespace

IconsHandler::IconsHandler()
    : apps_{"com.orvek.wrist.Kettle", "com.orvek.wrist.Lumen", "com.orvek.wrist.Pacer"}, build_("20R100") {}

void IconsHandler::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  if (!identity.osBuild.empty()) build_ = identity.osBuild;
}

platform::Data IconsHandler::iconFor(const std::string& bundle, std::int32_t variant) const {
  platform::Data data{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (fault_ == "garbage") data = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  const std::string text = bundle + "@" + std::to_string(variant) + "#" + build_;
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

void IconsHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service != kIconsService) return;
  std::lock_guard lock(mutex_);
  if (message.isResponse && message.type == icons::kZRGFullSyncType) {
    // The phone's first-party icons the device asked for.
    if (!askedAll_.erase(message.inReplyTo)) return;
    auto response = platform::protobuf::Codable::initWithData<icons::ZRGPBFullSyncResponse>(message.payload);
    if (!response) {
      got_.push_back("undecodable");
      return;
    }
    for (const auto& icon : response->icons) {
      got_.push_back(icon->bundleID + ":" + std::to_string(icon->iconVariant) + ":" + std::to_string(icon->data.size()));
    }
    return;
  }
  if (message.isResponse) {
    auto asked = asked_.find(message.inReplyTo);
    if (asked == asked_.end()) return;
    auto response = platform::protobuf::Codable::initWithData<icons::ZRGPBResourceResponse>(message.payload);
    got_.push_back(asked->second + ":" + std::to_string(response && response->resource ? response->resource->size() : 0));
    asked_.erase(asked);
    return;
  }
  if (fault_ == "silent") {
    iconsLog().log("An icon request goes unanswered");
    return;
  }
  SendParameters parameters;
  if (message.type == icons::kZRGFullSyncType) {
    auto request = platform::protobuf::Codable::initWithData<icons::ZRGPBFullSyncRequest>(message.payload);
    if (!request) return;
    icons::ZRGPBFullSyncResponse response;
    auto apps = apps_;
    if (fault_ == "hostile") apps.push_back("../../escaped");
    for (const auto& bundle : apps) {
      for (auto variant : request->iconVariants) {
        auto icon = std::make_shared<icons::ZRGPBIcon>();
        icon->bundleID = bundle;
        icon->iconVariant = variant;
        icon->data = iconFor(bundle, variant);
        response.icons.push_back(icon);
      }
    }
    Message answered = message;
    if (fault_ == "unmatched") answered.identifier = platform::Uuid::random().string();
    iconsLog().log("Answering a full sync with %zu icons", response.icons.size());
    outbox->respond(answered, response.data(), parameters);
  } else if (message.type == icons::kZRGResourceType) {
    auto request = platform::protobuf::Codable::initWithData<icons::ZRGPBResourceRequest>(message.payload);
    icons::ZRGPBResourceResponse response;
    if (request && request->bundleID && request->type == icons::kZRGResourceTypeIcon &&
        std::find(apps_.begin(), apps_.end(), *request->bundleID) != apps_.end()) {
      response.resource = iconFor(*request->bundleID, request->iconVariant.value());
    }
    outbox->respond(message, response.data(), parameters);
  }
}

std::optional<std::string> IconsHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Icons) return std::nullopt;
  const auto& words = command.arguments;
  if (words.empty()) return "error icons needs a command";
  std::lock_guard lock(mutex_);
  if (words[0] == "list") {
    std::string out = "ok build=" + build_;
    for (const auto& app : apps_) out += " " + app;
    return out;
  }
  if (words[0] == "build" && words.size() == 2) {
    build_ = words[1];
    return "ok build=" + build_;
  }
  if (words[0] == "fault" && words.size() == 2) {
    static const std::vector<std::string> kinds{"none", "hostile", "garbage", "unmatched", "silent"};
    if (std::find(kinds.begin(), kinds.end(), words[1]) == kinds.end()) return "error unknown fault " + words[1];
    fault_ = words[1];
    return "ok fault=" + fault_;
  }
  if (words[0] == "got") {
    std::string out = "ok count=" + std::to_string(got_.size());
    for (const auto& g : got_) out += " " + g;
    return out;
  }
  if (words[0] == "ask" && words.size() == 3) {
    if (words[2].empty() || words[2].find_first_not_of("0123456789") != std::string::npos || words[2].size() > 6) {
      return "error ask needs a variant number";
    }
    icons::ZRGPBResourceRequest request;
    request.bundleID = words[1];
    request.type = icons::kZRGResourceTypeIcon;
    request.iconVariant.set(std::stoi(words[2]));
    SendParameters parameters;
    parameters.expectsResponse = true;
    const std::string id = outbox ? outbox->send(kIconsService, icons::kZRGResourceType, request.data(), parameters) : "";
    if (id.empty()) return "error the link is down";
    asked_[id] = words[1] + ":" + words[2];
    return "ok " + id;
  }
  if (words[0] == "ask-all" && words.size() >= 2) {
    icons::ZRGPBFullSyncRequest request;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].empty() || words[i].find_first_not_of("0123456789") != std::string::npos || words[i].size() > 6) {
        return "error ask-all needs variant numbers";
      }
      request.iconVariants.push_back(std::stoi(words[i]));
    }
    SendParameters parameters;
    parameters.expectsResponse = true;
    const std::string id = outbox ? outbox->send(kIconsService, icons::kZRGFullSyncType, request.data(), parameters) : "";
    if (id.empty()) return "error the link is down";
    askedAll_.insert(id);
    return "ok " + id;
  }
  return "error unknown icons command \"" + words[0] + "\"";
}

}  // namespace wristsim
