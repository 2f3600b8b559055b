// The cache of rendered label images of the city pages, in a bitmap store under the app's
// caches ("Weather/Labels"), versioned: a store of another version is purged when opened.
//
// Keys are built from outside text (city names of search results, weekday names): they
// are stored under a hash of the key, so no key can name a file outside the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace weather {

class LabelImageCache {
 public:
  static constexpr std::uint32_t kVersion = 1;
  explicit LabelImageCache(std::filesystem::path folder = defaultFolder());
  static std::filesystem::path defaultFolder();
  // "%@-%d" with the name and the size; "weekday_%@".
  static std::string keyForName(const std::string& name, int size);
  static std::string keyForWeekday(const std::string& weekday);

  bool put(const std::string& key, const platform::Data& png);
  std::optional<platform::Data> get(const std::string& key) const;
  void purge();
  std::filesystem::path pathForKey(const std::string& key) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace weather
