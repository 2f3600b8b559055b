/*
 * Serves made-up icons to the phone and asks the phone for its own. Requests arrive through side_
 * at the two answer methods, which build icons from apps_ and build_ and bend the result as fault_
 * says. Commands change that state or send requests, whose replies are added to got_ later, for
 * "got" to list. Messages, commands and reply callbacks share these fields under mutex_.
 */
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
    : apps_{"com.orvek.wrist.Kettle", "com.orvek.wrist.Lumen", "com.orvek.wrist.Pacer"}, build_("20R100") {
  // The handler outlives its endpoint (a member), so the bindings may hold it plainly.
  side_.endpoint().on(icons::ZRGProtocol::kResource, [this](auto request, const auto& asked) {
    answerResource(std::move(request), asked);
  });
  side_.endpoint().on(icons::ZRGProtocol::kFullSync, [this](auto request, const auto& asked) {
    answerFullSync(std::move(request), asked);
  });
}

void IconsHandler::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  // An identity without a build keeps the current one. A build set by command lasts until the next
  // identity that names one.
  if (!identity.osBuild.empty()) build_ = identity.osBuild;
}

// Reads fault_ and build_ without locking, so the caller must hold mutex_. The content depends
// only on bundle, variant, build and fault: for com.orvek.wrist.Kettle, variant 3 and build
// 20R100, the 8 signature bytes are followed by "com.orvek.wrist.Kettle@3#20R100", 39 bytes in
// all.
platform::Data IconsHandler::iconFor(const std::string& bundle, std::int32_t variant) const {
  platform::Data data{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Replaces the signature only; the naming text still follows, so garbage icons also differ by
  // app, variant and build.
  if (fault_ == "garbage") data = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  const std::string text = bundle + "@" + std::to_string(variant) + "#" + build_;
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

void IconsHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  (void)side_.take(message, outbox);
}

// Of the faults, only "silent" and, through iconFor, "garbage" have an effect here; "hostile" and
// "unmatched" concern the full sync.
void IconsHandler::answerResource(peer::RequestFor<icons::ZRGProtocol::kResource> request,
                                  const icons::ZRGPBResourceRequest& asked) {
  std::lock_guard lock(mutex_);
  if (fault_ == "silent") {
    iconsLog().log("An icon request goes unanswered");
    return;
  }
  icons::ZRGPBResourceResponse response;
  // An unknown app or another resource type still gets a response, with its resource left unset,
  // so the phone is not kept waiting.
  if (asked.bundleID && asked.type == icons::kZRGResourceTypeIcon &&
      std::find(apps_.begin(), apps_.end(), *asked.bundleID) != apps_.end()) {
    response.resource = iconFor(*asked.bundleID, asked.iconVariant.value());
  }
  (void)request.respond(response);
}

void IconsHandler::answerFullSync(peer::RequestFor<icons::ZRGProtocol::kFullSync> request,
                                  const icons::ZRGPBFullSyncRequest& asked) {
  std::lock_guard lock(mutex_);
  if (fault_ == "silent") {
    iconsLog().log("An icon request goes unanswered");
    return;
  }
  icons::ZRGPBFullSyncResponse response;
  // A copy, so that the hostile bundle appears in this answer alone and not in "list" or in
  // single-icon requests.
  auto apps = apps_;
  if (fault_ == "hostile") apps.push_back("../../escaped");
  for (const auto& bundle : apps) {
    // One icon for each pair of app and variant: three apps and two variants give 6, or 8 with the
    // hostile bundle. A request without variants gets an answer without icons.
    for (auto variant : asked.iconVariants) {
      auto icon = std::make_shared<icons::ZRGPBIcon>();
      icon->bundleID = bundle;
      icon->iconVariant = variant;
      icon->data = iconFor(bundle, variant);
      response.icons.push_back(icon);
    }
  }
  iconsLog().log("Answering a full sync with %zu icons", response.icons.size());
  if (fault_ == "unmatched") {
    (void)request.respondAs(platform::Uuid::random().string(), response);
  } else {
    (void)request.respond(response);
  }
}

std::optional<std::string> IconsHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Icons) return std::nullopt;
  const auto& words = command.arguments;
  if (words.empty()) return "error icons needs a command";
  // Held while requests are sent too. The reply callbacks lock the same non-recursive mutex, so
  // they must not run on this thread from within request().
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
    // Checked against the list because the answer methods compare fault_ with fixed words; a
    // misspelt kind would otherwise behave like "none" unnoticed.
    if (std::find(kinds.begin(), kinds.end(), words[1]) == kinds.end()) return "error unknown fault " + words[1];
    fault_ = words[1];
    return "ok fault=" + fault_;
  }
  if (words[0] == "got") {
    // Entries are only ever appended, so the count covers all replies since the handler was made;
    // a test compares it before and after.
    std::string out = "ok count=" + std::to_string(got_.size());
    for (const auto& g : got_) out += " " + g;
    return out;
  }
  if (words[0] == "ask" && words.size() == 3) {
    // Digits only and at most six of them, so stoi below can neither throw nor overflow: the
    // largest value is 999999.
    if (words[2].empty() || words[2].find_first_not_of("0123456789") != std::string::npos || words[2].size() > 6) {
      return "error ask needs a variant number";
    }
    icons::ZRGPBResourceRequest request;
    request.bundleID = words[1];
    request.type = icons::kZRGResourceTypeIcon;
    request.iconVariant.set(std::stoi(words[2]));
    side_.use(outbox);
    // Copied into the callback, because the reply may come after the command and its words are
    // gone.
    const std::string label = words[1] + ":" + words[2];
    auto sent = side_.endpoint().request(
        icons::ZRGProtocol::kResource, request,
        [this, label](platform::Result<std::shared_ptr<icons::ZRGPBResourceResponse>> answer) {
          // An undecodable reply is still a reply and is noted with size 0, just like one without
          // a resource, as in "BUNDLE:3:0". Other errors leave no entry.
          if (!answer.ok() && !peer::isPeerError(answer.error(), peer::PeerError::Undecodable)) return;
          std::lock_guard lock(mutex_);
          got_.push_back(label + ":" +
                         std::to_string(answer.ok() && (*answer)->resource ? (*answer)->resource->size() : 0));
        });
    if (!sent.ok()) return "error the link is down";
    return "ok " + *sent;
  }
  if (words[0] == "ask-all" && words.size() >= 2) {
    icons::ZRGPBFullSyncRequest request;
    for (std::size_t i = 1; i < words.size(); ++i) {
      // One bad number returns from here, before anything is sent, so a request never goes out
      // with part of its variants.
      if (words[i].empty() || words[i].find_first_not_of("0123456789") != std::string::npos || words[i].size() > 6) {
        return "error ask-all needs variant numbers";
      }
      request.iconVariants.push_back(std::stoi(words[i]));
    }
    side_.use(outbox);
    auto sent = side_.endpoint().request(
        icons::ZRGProtocol::kFullSync, request,
        [this](platform::Result<std::shared_ptr<icons::ZRGPBFullSyncResponse>> answer) {
          std::lock_guard lock(mutex_);
          if (!answer.ok()) {
            // No icon can be named in this case, so a single word stands for the whole reply.
            if (peer::isPeerError(answer.error(), peer::PeerError::Undecodable)) got_.push_back("undecodable");
            return;
          }
          for (const auto& icon : (*answer)->icons) {
            // Bundle and variant are taken from the reply, not from the request, so "got" shows
            // what the phone actually sent, one entry per icon.
            got_.push_back(icon->bundleID + ":" + std::to_string(icon->iconVariant) + ":" +
                           std::to_string(icon->data.size()));
          }
        });
    if (!sent.ok()) return "error the link is down";
    return "ok " + *sent;
  }
  return "error unknown icons command \"" + words[0] + "\"";
}

}  // namespace wristsim
