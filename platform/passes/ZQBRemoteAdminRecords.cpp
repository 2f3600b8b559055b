#include "platform/passes/ZQBRemoteAdminRecords.h"

#include <algorithm>
#include <cctype>

#include <cctype>

#include "platform/base/PropertyList.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBProtoRecords.h"

namespace platform::passes {

namespace {
Error recordError(const std::string& why) {
  return Error::withDescription(kZQBWireErrorDomain, 1, "Bad secure element record: " + why);
}
}  // namespace

bool ZQBIsValidAID(std::string_view aid) {
  if (aid.size() < 10 || aid.size() > 32 || aid.size() % 2 != 0) return false;
  for (char c : aid) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Data ZQBSecureElementMessage::encode() const {
  Array applets;
  for (const auto& applet : this->applets) {
    applets.push_back(Value(Dictionary{{"aid", Value(applet.aid)}, {"passUniqueID", Value(applet.passUniqueID)}}));
  }
  Array aids;
  for (const auto& aid : this->aids) aids.push_back(Value(aid));
  Dictionary record{{"requestID", Value(requestID)}, {"applets", Value(std::move(applets))}, {"aids", Value(std::move(aids))}};
  if (success) record.set("success", Value(*success));
  if (deviceID) record.set("deviceID", Value(*deviceID));
  if (applicationName) record.set("applicationName", Value(*applicationName));
  if (passTypeIdentifier) record.set("passTypeIdentifier", Value(*passTypeIdentifier));
  if (pushToken) record.set("pushToken", Value(*pushToken));
  auto bytes = plist::encode(Value(std::move(record)), plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

Result<ZQBSecureElementMessage> ZQBSecureElementMessage::decode(const Data& bytes) {
  auto value = plist::decode(bytes);
  if (!value.ok()) return recordError("not a property list");
  const Dictionary* record = value->asDictionary();
  if (!record) return recordError("not a dictionary");
  ZQBSecureElementMessage out;
  const Value* id = record->find("requestID");
  if (!id || !id->isNumber()) return recordError("no request ID");
  out.requestID = id->uint64Value();
  if (const Value* applets = record->find("applets")) {
    const Array* list = applets->asArray();
    if (!list) return recordError("applets are no list");
    for (const Value& entry : *list) {
      const Dictionary* applet = entry.asDictionary();
      const Value* aid = applet ? applet->find("aid") : nullptr;
      const Value* pass = applet ? applet->find("passUniqueID") : nullptr;
      if (!aid || !pass || !aid->asString() || !pass->asString()) return recordError("an applet without its IDs");
      if (!ZQBIsValidAID(*aid->asString())) return recordError("an invalid applet ID");
      if (!ZQBIsValidUniqueID(*pass->asString())) return recordError("an invalid pass unique ID");
      out.applets.push_back({*aid->asString(), *pass->asString()});
    }
  }
  if (const Value* aids = record->find("aids")) {
    const Array* list = aids->asArray();
    if (!list) return recordError("applet IDs are no list");
    for (const Value& entry : *list) {
      const std::string* aid = entry.asString();
      if (!aid || !ZQBIsValidAID(*aid)) return recordError("an invalid applet ID");
      out.aids.push_back(*aid);
    }
  }
  if (const Value* success = record->find("success")) {
    if (!success->asBool()) return recordError("success is no flag");
    out.success = *success->asBool();
  }
  if (const Value* device = record->find("deviceID")) {
    const std::string* text = device->asString();
    const bool plain = text && !text->empty() && text->size() <= 128 &&
                       std::all_of(text->begin(), text->end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                       });
    if (!plain) return recordError("an invalid device ID");
    out.deviceID = *text;
  }
  if (const Value* name = record->find("applicationName")) {
    const std::string* text = name->asString();
    const bool shown = text && !text->empty() && text->size() <= 128 &&
                       std::none_of(text->begin(), text->end(), [](char c) {
                         return std::iscntrl(static_cast<unsigned char>(c)) != 0;
                       });
    if (!shown) return recordError("an invalid application name");
    out.applicationName = *text;
  }
  if (const Value* type = record->find("passTypeIdentifier")) {
    const std::string* text = type->asString();
    const bool plain = text && !text->empty() && text->size() <= 128 &&
                       std::all_of(text->begin(), text->end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
                       });
    if (!plain) return recordError("an invalid pass type identifier");
    out.passTypeIdentifier = *text;
  }
  if (const Value* token = record->find("pushToken")) {
    const std::string* text = token->asString();
    const bool plain = text && !text->empty() && text->size() <= 256 &&
                       std::all_of(text->begin(), text->end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (!plain) return recordError("an invalid push token");
    out.pushToken = *text;
  }
  return out;
}

}  // namespace platform::passes
