// A small persistent key-value store in a binary property list, replaced atomically on
// every save and stamped with the saving process and the time. A file that does not read
// is set aside (never overwritten) and the state starts empty.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace contactssync {

class ZDTServerState {
 public:
  // No path: the state lives in memory only (no pairing yet).
  explicit ZDTServerState(std::optional<std::filesystem::path> path);
  static const std::string& processUUID();

  const std::optional<std::filesystem::path>& path() const { return path_; }
  void save();
  void setValue(const std::string& key, std::optional<platform::Value> value);
  platform::Value valueForKey(const std::string& key) const { return data_.get(key); }
  bool isMe() const { return data_.get("processIdentifier").stringValue() == processUUID(); }

  void setStringValue(const std::string& key, const std::string& value);
  void setIntegerValue(const std::string& key, std::int64_t value);
  void setDoubleValue(const std::string& key, double value);
  void setBoolValue(const std::string& key, bool value);
  std::string getStringValueForKey(const std::string& key, const std::string& fallback) const;
  std::int64_t getIntegerValueForKey(const std::string& key, std::int64_t fallback) const;
  double getDoubleValueForKey(const std::string& key, double fallback) const;
  bool getBoolValueForKey(const std::string& key, bool fallback) const;

 private:
  void load();
  std::optional<std::filesystem::path> path_;
  platform::Dictionary data_;
};

}  // namespace contactssync
