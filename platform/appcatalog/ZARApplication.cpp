#include "platform/appcatalog/ZARApplication.h"

#include <algorithm>

namespace platform::appcatalog {
namespace {

Value stringMap(const std::map<std::string, std::string>& map) {
  Dictionary d;
  for (const auto& [key, value] : map) d.set(key, Value(value));
  return Value(std::move(d));
}

// Nothing when the value is not a dictionary of strings.
std::optional<std::map<std::string, std::string>> readStringMap(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, entry] : *d) {
    const std::string* s = entry.asString();
    if (!s) return std::nullopt;
    out[key] = *s;
  }
  return out;
}

// Reads an optional string entry: true when absent or a string, false for another type.
bool readOptionalString(const Dictionary& d, std::string_view key, std::optional<std::string>& into) {
  const Value* v = d.find(key);
  if (!v || v->isNull()) return true;
  const std::string* s = v->asString();
  if (!s) return false;
  into = *s;
  return true;
}

}  // namespace

bool isSafeRecordIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 255) return false;
  if (identifier == "." || identifier == "..") return false;
  return identifier.find('/') == std::string_view::npos && identifier.find('\0') == std::string_view::npos;
}

Value ZARGlance::toValue() const {
  Dictionary d;
  if (glanceID) d.set("glanceID", Value(*glanceID));
  if (displayName) d.set("displayName", Value(*displayName));
  if (appID) d.set("appID", Value(*appID));
  if (localizedDisplayNameMap) d.set("localizedDisplayNameMap", stringMap(*localizedDisplayNameMap));
  return Value(std::move(d));
}

std::optional<ZARGlance> ZARGlance::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  ZARGlance g;
  if (!readOptionalString(*d, "glanceID", g.glanceID) || !readOptionalString(*d, "displayName", g.displayName) ||
      !readOptionalString(*d, "appID", g.appID)) {
    return std::nullopt;
  }
  if (const Value* map = d->find("localizedDisplayNameMap")) {
    g.localizedDisplayNameMap = readStringMap(*map);
    if (!g.localizedDisplayNameMap) return std::nullopt;
  }
  return g;
}

std::string ZARApplication::applicationIdentifier() const { return infoPlist.get("CFBundleIdentifier").stringValue(); }

std::optional<std::string> ZARApplication::parentApplicationBundleIdentifier() const {
  const std::string* parent = infoPlist.get(kZARParentApplicationKey).asString();
  if (!parent || parent->empty()) return std::nullopt;
  return *parent;
}

bool ZARApplication::isHidden() const {
  return std::find(appTags.begin(), appTags.end(), kZARHiddenTag) != appTags.end();
}

std::string ZARApplication::localizedDisplayName() const {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    if (const std::string* name = infoPlist.get(key).asString(); name && !name->empty()) return *name;
  }
  return applicationIdentifier();
}

std::map<std::string, std::string> ZARApplication::localizedBundleNames() const {
  std::map<std::string, std::string> names;
  for (const auto& [localization, strings] : localizedStrings) {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
      if (auto it = strings.find(key); it != strings.end()) {
        names[localization] = it->second;
        break;
      }
    }
  }
  return names;
}

Value ZARApplication::toValue() const {
  Dictionary d;
  d.set("infoPlist", Value(infoPlist));
  Dictionary localized;
  for (const auto& [localization, strings] : localizedStrings) localized.set(localization, stringMap(strings));
  d.set("localizedStrings", Value(std::move(localized)));
  if (sorraPlistStrings) d.set("sorraPlistStrings", stringMap(*sorraPlistStrings));
  d.set("sequenceNumber", Value(static_cast<std::uint64_t>(sequenceNumber)));
  if (launchServicesBundleType) d.set("launchServicesBundleType", Value(*launchServicesBundleType));
  if (glance) d.set("glance", glance->toValue());
  Array tags;
  for (const auto& tag : appTags) tags.emplace_back(tag);
  d.set("appTags", Value(std::move(tags)));
  d.set("isRestricted", Value(appState.restricted));
  d.set("isRemovedSystemApp", Value(appState.removedSystemApp));
  return Value(std::move(d));
}

std::optional<ZARApplication> ZARApplication::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  ZARApplication a;
  const Dictionary* info = d->get("infoPlist").asDictionary();
  if (!info) return std::nullopt;
  a.infoPlist = *info;
  if (const Value* localized = d->find("localizedStrings")) {
    const Dictionary* byLocalization = localized->asDictionary();
    if (!byLocalization) return std::nullopt;
    for (const auto& [localization, strings] : *byLocalization) {
      auto map = readStringMap(strings);
      if (!map) return std::nullopt;
      a.localizedStrings[localization] = std::move(*map);
    }
  }
  if (const Value* sorra = d->find("sorraPlistStrings")) {
    a.sorraPlistStrings = readStringMap(*sorra);
    if (!a.sorraPlistStrings) return std::nullopt;
  }
  if (const Value* seq = d->find("sequenceNumber")) {
    auto n = seq->asUInt64();
    if (!n || *n > UINT32_MAX) return std::nullopt;
    a.sequenceNumber = static_cast<std::uint32_t>(*n);
  }
  if (!readOptionalString(*d, "launchServicesBundleType", a.launchServicesBundleType)) return std::nullopt;
  if (const Value* glance = d->find("glance")) {
    a.glance = ZARGlance::fromValue(*glance);
    if (!a.glance) return std::nullopt;
  }
  if (const Value* tags = d->find("appTags")) {
    const Array* list = tags->asArray();
    if (!list) return std::nullopt;
    for (const auto& tag : *list) {
      const std::string* s = tag.asString();
      if (!s) return std::nullopt;
      a.appTags.push_back(*s);
    }
  }
  a.appState.restricted = d->get("isRestricted").boolValue();
  a.appState.removedSystemApp = d->get("isRemovedSystemApp").boolValue();
  if (!isSafeRecordIdentifier(a.applicationIdentifier())) return std::nullopt;
  return a;
}

Dictionary ZARWorkspaceInfo::toDictionary() const {
  Dictionary d;
  Array apps;
  for (const auto& app : applications) apps.push_back(app.toValue());
  d.set("applications", Value(std::move(apps)));
  if (UUID) d.set("UUID", Value(*UUID));
  if (sequenceNumber) d.set("sequenceNumber", Value(*sequenceNumber));
  Array glances;
  for (const auto& glance : standaloneGlances) glances.push_back(glance.toValue());
  d.set("standaloneGlances", Value(std::move(glances)));
  return d;
}

std::optional<ZARWorkspaceInfo> ZARWorkspaceInfo::fromDictionary(const Dictionary& d) {
  ZARWorkspaceInfo info;
  const Array* apps = d.get("applications").asArray();
  const Array* glances = d.get("standaloneGlances").asArray();
  if (!apps || !glances) return std::nullopt;
  for (const auto& value : *apps) {
    auto app = ZARApplication::fromValue(value);
    if (!app) return std::nullopt;
    info.applications.push_back(std::move(*app));
  }
  for (const auto& value : *glances) {
    auto glance = ZARGlance::fromValue(value);
    if (!glance) return std::nullopt;
    info.standaloneGlances.push_back(std::move(*glance));
  }
  if (const Value* uuid = d.find("UUID")) {
    info.UUID = uuid->asUuid();
    if (!info.UUID) return std::nullopt;
  }
  if (const Value* seq = d.find("sequenceNumber")) {
    info.sequenceNumber = seq->asUInt64();
    if (!info.sequenceNumber) return std::nullopt;
  }
  return info;
}

}  // namespace platform::appcatalog
