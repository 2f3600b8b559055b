#include "daemons/contacts-sync/Source/ZDTServerState.h"

#include "daemons/contacts-sync/FastSerializer/CNFastSerializer.h"
#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace contactssync {

ZDTServerState::ZDTServerState(std::optional<std::filesystem::path> path) : path_(std::move(path)) { load(); }

const std::string& ZDTServerState::processUUID() {
  static const std::string uuid = platform::Uuid::random().string();
  return uuid;
}

void ZDTServerState::load() {
  data_.clear();
  if (path_) {
    auto bytes = platform::files::readFile(*path_);
    if (bytes.ok()) {
      auto value = platform::plist::decode(*bytes);
      if (value.ok() && value.value().asDictionary()) {
        data_ = *value.value().asDictionary();
      } else {
        auto aside = platform::files::setAsideDamagedFile(*path_);
        platform::log::Logger::get(kCTVSubsystem, kCTVCategory)
            .error("The server state does not read; set aside (%{public}@)", aside ? aside->string() : std::string("not moved"));
      }
    }
  }
  if (data_.empty()) save();
}

void ZDTServerState::save() {
  data_.set("processIdentifier", platform::Value(processUUID()));
  data_.set("saveDate", platform::Value(platform::Date::now()));
  if (path_) (void)ZDTWriteToBinaryFile(platform::Value(data_), *path_);
}

void ZDTServerState::setValue(const std::string& key, std::optional<platform::Value> value) {
  if (value) {
    data_.set(key, std::move(*value));
  } else {
    data_.erase(key);
  }
}

void ZDTServerState::setStringValue(const std::string& key, const std::string& value) {
  data_.set(key, platform::Value(value));
  save();
}
void ZDTServerState::setIntegerValue(const std::string& key, std::int64_t value) {
  data_.set(key, platform::Value(value));
  save();
}
void ZDTServerState::setDoubleValue(const std::string& key, double value) {
  data_.set(key, platform::Value(value));
  save();
}
void ZDTServerState::setBoolValue(const std::string& key, bool value) {
  data_.set(key, platform::Value(static_cast<std::int64_t>(value ? 1 : 0)));
  save();
}

std::string ZDTServerState::getStringValueForKey(const std::string& key, const std::string& fallback) const {
  const platform::Value* v = data_.find(key);
  return v ? v->stringValue(fallback) : fallback;
}

std::int64_t ZDTServerState::getIntegerValueForKey(const std::string& key, std::int64_t fallback) const {
  const platform::Value* v = data_.find(key);
  if (!v) return fallback;
  if (v->asString()) {
    try {
      return std::stoll(*v->asString());
    } catch (...) {
      return 0;
    }
  }
  if (auto d = v->asDouble()) return static_cast<std::int64_t>(*d);
  return v->int64Value(fallback);
}

double ZDTServerState::getDoubleValueForKey(const std::string& key, double fallback) const {
  const platform::Value* v = data_.find(key);
  if (!v) return fallback;
  if (auto d = v->asDouble()) return *d;
  return static_cast<double>(v->int64Value(0));
}

bool ZDTServerState::getBoolValueForKey(const std::string& key, bool fallback) const {
  return data_.find(key) ? getIntegerValueForKey(key, 0) != 0 : fallback;
}

}  // namespace contactssync
