// A named table of text keys and values in a toolkit database file; the name is the
// table's. Values are written as integers, doubles, texts or bytes and read with a default
// for a missing key. The value column has text affinity: numbers are kept as their text
// and read back as numbers; a text that is not a number reads as the default.
//
// Names go into the SQL text, so only plain table names ([A-Za-z0-9_]+) are accepted;
// any other name is a programming error (std::invalid_argument).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/toolkit/ZDTSQSchema.h"

namespace toolkit {

class ZDTSQKeyValueStore : public ZDTSQSchema {
 public:
  explicit ZDTSQKeyValueStore(std::string name);

  void createTables() override;
  std::string instanceName() override { return "ZDTSQKeyValueStore:" + baseName_; }

  std::int64_t getInteger(std::string_view key, std::int64_t fallback);
  void setInteger(std::int64_t value, std::string_view key);
  double getDouble(std::string_view key, double fallback);
  void setDouble(double value, std::string_view key);
  // A NULL value (written as nothing) reads back as nothing, not as the default.
  std::optional<std::string> getString(std::string_view key, std::optional<std::string> fallback);
  void setString(std::optional<std::string> value, std::string_view key);
  // Empty bytes read back as nothing.
  std::optional<platform::Data> getData(std::string_view key, std::optional<platform::Data> fallback);
  void setData(std::optional<platform::Data> value, std::string_view key);

  const std::string& baseName() const { return baseName_; }

 private:
  std::string baseName_;
  std::string insert_;
  std::string select_;
};

}  // namespace toolkit
