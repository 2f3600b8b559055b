/*
 * Builds error values, turns them into text and carries them to and from a dictionary Value.
 * toValue and fromValue mirror each other: what the first writes under "domain", "code" and
 * "userInfo" the second reads back, so a key renamed in one must change in both.
 */
#include "platform/base/Error.h"

namespace platform {

Error::Error(std::string domain, std::int64_t code, Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Error Error::withDescription(std::string domain, std::int64_t code, std::string description) {
  return Error(std::move(domain), code, Dictionary{{kLocalizedDescriptionKey, Value(std::move(description))}});
}

std::string Error::localizedDescription() const {
  if (auto* text = userInfo_.get(kLocalizedDescriptionKey).asString()) return *text;
  // Domain "platform.files" with code 4 reads "The operation couldn't be completed.
  // (platform.files error 4.)".
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
  std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
  if (!userInfo_.empty()) out += " UserInfo=" + Value(userInfo_).description();
  return out;
}

Value Error::toValue() const {
  return Value(Dictionary{{"domain", Value(domain_)}, {"code", Value(code_)}, {"userInfo", Value(userInfo_)}});
}

std::optional<Error> Error::fromValue(const Value& value) {
  const auto* dict = value.asDictionary();
  if (!dict) return std::nullopt;
  const auto* domain = dict->get("domain").asString();
  const Value& code = dict->get("code");
  if (!domain || !code.isInteger() || !code.asInt64()) return std::nullopt;
  Dictionary info;
  // Missing details give an empty dictionary; details of another type refuse the whole value.
  if (const auto* d = dict->get("userInfo").asDictionary()) info = *d;
  else if (!dict->get("userInfo").isNull()) return std::nullopt;
  return Error(*domain, *code.asInt64(), std::move(info));
}

}  // namespace platform
