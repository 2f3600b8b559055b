// The stocks wrist app's side of the tethrix counterpart: what its phone app sent, read as
// the property lists they are, and its request to sync the stock list.
#include <sstream>

#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/base/PropertyList.h"
#include "tools/wrist-sim/tethrix/TethrixSide.h"

namespace wristsim {

namespace {

constexpr const char* kSyncPreferencesMessageKey = "TXVarnholtMessageSyncPreferences";

// Top-level keys with short values; a dictionary (the chart) as its number of points.
std::string describe(const platform::Dictionary& context) {
  std::string out;
  for (const auto& [key, value] : context) {
    std::string text;
    if (const auto* d = value.asDictionary()) {
      const auto* values = d->get("values").asArray();
      text = "{" + std::to_string(values ? values->size() : d->size()) + "}";
    } else if (value.isBool()) {
      text = value.boolValue() ? "yes" : "no";
    } else {
      text = value.stringValue();
      if (text.empty() && value.isNumber()) text = std::to_string(value.int64Value());
    }
    for (auto& c : text) {
      if (c == ' ' || c == ',' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    out += (out.empty() ? "" : ",") + key + "=" + text;
  }
  return out;
}

}  // namespace

std::string TethrixHandler::stocksCommand(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox) {
  const std::string& sub = words[1];
  if (words.size() == 2) {
    std::lock_guard lock(mutex_);
    const App& app = apps_[sub];
    std::string context = "none";
    if (app.contextBytes) {
      auto value = platform::plist::decode(*app.contextBytes);
      // Bytes from the phone that are no dictionary are reported, not trusted.
      context = value && value->asDictionary() ? describe(*value->asDictionary()) : "unreadable";
    }
    std::ostringstream out;
    out << "ok context=" << context << " complications=" << app.complications.size()
        << " user-infos=" << app.userInfos.size();
    return out.str();
  }
  if (words.size() == 3 && words[2] == "sync-preferences") {
    platform::Dictionary message{{kSyncPreferencesMessageKey, platform::Value(true)}};
    auto encoded = platform::plist::encode(platform::Value(message), platform::plist::Format::Binary);
    if (!encoded) return "error cannot encode the message";
    zelmod::ZelmodProtoMessageRequest record;
    record.version.set(1);
    record.clientData = *encoded;
    record.expectsResponse.set(false);
    const std::string id = sendOwn(outbox, ownRequest(sub, record));
    return id.empty() ? std::string("error the link is down") : "ok id=" + id;
  }
  return "error stocks takes SUB [sync-preferences]";
}

}  // namespace wristsim
