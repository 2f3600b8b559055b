/*
 * Keeps PNG data as one file per key, and works out the language that decides how much extra room
 * a label's font gets. Opening the store compares a small version file with the number in the code
 * and purges the images when the two differ, which is settled before the first put or get. Both of
 * those find their file through pathForKey, so a caller only has to build the same key again to
 * get its image back.
 */
#include "apps/weather/pages/LabelImageCache.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/ui/Application.h"

namespace weather {

namespace {

std::string hashed(const std::string& key) {
  // FNV-1a, twice with different offsets, as 32 hex digits.
  auto fnv = [&](std::uint64_t h) {
    // The bytes are taken as unsigned, so those of accented letters are not sign-extended into the
    // upper bits. The product wraps modulo 2 to the 64th, which the hash relies on.
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return h;
  };
  char out[40];
  std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(fnv(14695981039346656037ull)),
                static_cast<unsigned long long>(fnv(1469598103934665603ull)));
  return out;
}

}  // namespace

std::string interfaceLanguageCode() {
  std::string locale = platform::UserDefaults::shared().getAppStringValue(platform::bundle::kLocaleKey,
                                                                          platform::bundle::kGlobalPreferencesDomain);
  if (locale.empty()) locale = platform::bundle::preferredLanguages().front();
  // Without a separator the position is npos and the whole string is kept: "zh-Hant" gives "zh",
  // while "fr" stays "fr".
  return locale.substr(0, locale.find_first_of("_-"));
}

platform::ui::UIEdgeInsets LabelImageCache::outsetsForFont(const platform::ui::UIFont& font) {
  const auto raw = font.languageAwareOutsets(interfaceLanguageCode());
  const double scale = std::max(1.0, platform::ui::UIScreen::mainScreen().scale());
  return {platform::ui::roundToPixel(raw.top, scale), platform::ui::roundToPixel(raw.left, scale),
          platform::ui::roundToPixel(raw.bottom, scale), platform::ui::roundToPixel(raw.right, scale)};
}

std::filesystem::path LabelImageCache::defaultFolder() {
  return platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.weather/Weather/Labels");
}

LabelImageCache::LabelImageCache(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  const auto versionFile = folder_ / "version";
  std::ifstream in(versionFile);
  std::uint32_t version = 0;
  // A missing or unreadable version file counts as a mismatch, so a new folder takes this path
  // too.
  if (!(in >> version) || version != kVersion) {
    // The purge comes before the new number is written: if the process ends in between, the old
    // number is still there and the next opening purges again.
    purge();
    const std::string text = std::to_string(kVersion);
    (void)platform::files::writeAtomically(versionFile, platform::Data(text.begin(), text.end()),
                                           platform::files::DataProtection::None);
  }
}

std::string LabelImageCache::keyForName(const std::string& name, int size) { return name + "-" + std::to_string(size); }
std::string LabelImageCache::keyForWeekday(const std::string& weekday) { return "weekday_" + weekday; }

std::filesystem::path LabelImageCache::pathForKey(const std::string& key) const { return folder_ / (hashed(key) + ".png"); }

bool LabelImageCache::put(const std::string& key, const platform::Data& png) {
  return platform::files::writeAtomically(pathForKey(key), png, platform::files::DataProtection::None).ok();
}

// Any failure to read counts as a miss, so a caller cannot tell an absent image from an unreadable
// one.
std::optional<platform::Data> LabelImageCache::get(const std::string& key) const {
  auto data = platform::files::readFile(pathForKey(key));
  if (!data.ok()) return std::nullopt;
  return *data;
}

void LabelImageCache::purge() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    if (entry.path().extension() == ".png") std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace weather
