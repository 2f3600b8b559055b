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
#include "platform/ui/Graphics.h"

namespace weather {

// The language of the interface: the device locale's language ("th" of "th_TH"), else the
// most preferred language's.
std::string interfaceLanguageCode();

class LabelImageCache {
 public:
  static constexpr std::uint32_t kVersion = 1;
  explicit LabelImageCache(std::filesystem::path folder = defaultFolder());
  static std::filesystem::path defaultFolder();
  // "%@-%d" with the name and the size; "weekday_%@".
  static std::string keyForName(const std::string& name, int size);
  static std::string keyForWeekday(const std::string& weekday);
  // How far the font's glyphs reach beyond its line box for the interface's language,
  // each side rounded to the main screen's pixels: the room a label of a tall script needs.
  static platform::ui::UIEdgeInsets outsetsForFont(const platform::ui::UIFont& font);

  bool put(const std::string& key, const platform::Data& png);
  std::optional<platform::Data> get(const std::string& key) const;
  void purge();
  std::filesystem::path pathForKey(const std::string& key) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace weather
