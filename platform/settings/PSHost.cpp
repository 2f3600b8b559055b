/*
 * Holds the settings host's bundle and its view of the phone, and offers text helpers for keys,
 * URLs, locales and file sizes. Bundle and settings are process-wide and guarded by one mutex;
 * getters hand out copies, so callers work on them without the lock. The localized text and
 * regional key helpers go through those getters, while the other helpers use no shared state.
 */
#include "platform/settings/PSHost.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/bundle/Localization.h"

namespace platform::settings {
namespace {

// Guards both objects below. Their accessors return bare references, so they may be used only with
// this mutex held. It is not recursive: code holding it must not call the public getters or
// setters.
std::mutex hostMutex;
PSHostSettings& hostSettings() {
  static PSHostSettings settings;
  return settings;
}
std::shared_ptr<bundle::Bundle>& hostBundle() {
  static std::shared_ptr<bundle::Bundle> bundle;
  return bundle;
}

}  // namespace

void PSSetHostBundle(std::shared_ptr<bundle::Bundle> bundle) {
  std::lock_guard lock(hostMutex);
  hostBundle() = std::move(bundle);
}

std::shared_ptr<bundle::Bundle> PSHostBundle() {
  std::lock_guard lock(hostMutex);
  return hostBundle();
}

std::string PSHostLocalizedString(std::string_view key, std::string_view english, std::string_view table) {
  // The local shared pointer keeps the bundle alive through the lookup, even if another thread
  // replaces the host bundle, and the lookup runs without the lock.
  auto bundle = PSHostBundle();
  return bundle ? bundle->localizedString(key, english, table) : std::string(english);
}

Dictionary ObjectAndOffsetForURLPair(std::string_view pair) {
  Dictionary out;
  auto hash = pair.find('#');
  out.set("object", std::string(pair.substr(0, hash)));
  if (hash == std::string_view::npos) return out;
  std::string_view offset = pair.substr(hash + 1);
  double number = 0;
  auto [end, ec] = std::from_chars(offset.data(), offset.data() + offset.size(), number);
  // The number must fill the whole offset and be finite. "id#12.5" gives offsetValue 12.5, while
  // "id#12px" and "id#inf" give an offsetItem. "id#" gives the object alone.
  if (!offset.empty() && ec == std::errc() && end == offset.data() + offset.size() && std::isfinite(number)) {
    out.set("offsetValue", number);
  } else if (!offset.empty()) {
    out.set("offsetItem", std::string(offset));
  }
  return out;
}

PSHostSettings PSCurrentHostSettings() {
  std::lock_guard lock(hostMutex);
  return hostSettings();
}

void PSSetHostSettings(PSHostSettings settings) {
  std::lock_guard lock(hostMutex);
  // This replaces every setting at once, radio states included; the setters below change a single
  // field and keep the rest.
  hostSettings() = std::move(settings);
}

void PSSetBluetoothEnabled(bool enabled) {
  std::lock_guard lock(hostMutex);
  hostSettings().bluetoothEnabled = enabled;
}

void PSSetWifiEnabled(bool enabled) {
  std::lock_guard lock(hostMutex);
  hostSettings().wifiEnabled = enabled;
}

void PSSetAirplaneMode(bool enabled) {
  std::lock_guard lock(hostMutex);
  hostSettings().airplaneMode = enabled;
}

std::string LocalizableGTStringKeyForKey(std::string_view key) {
  const PSHostSettings settings = PSCurrentHostSettings();
  const auto& regions = settings.regionalVariantRegions;
  std::string out(key);
  if (std::find(regions.begin(), regions.end(), settings.region) == regions.end()) return out;
  // The search resumes after the five characters just written, so each occurrence is handled once.
  // "SCAN_WIFI_TITLE" becomes "SCAN_WLAN_TITLE", but "WIFI_TITLE" stays because it lacks the
  // underscore in front.
  for (std::size_t at = out.find("_WIFI"); at != std::string::npos; at = out.find("_WIFI", at + 5)) {
    out.replace(at, 5, "_WLAN");
  }
  return out;
}

std::string LocalizableVDStringKeyForKey(std::string_view key) { return LocalizableGTStringKeyForKey(key); }

bool PSLocaleUses24HourClock(std::string_view locale) { return bundle::uses24HourClock(locale); }

int PSLocaleLanguageDirection(std::string_view locale) {
  return bundle::isRightToLeftLanguage(locale) ? 2 : 1;
}

std::string PSFileSizeString(std::uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The limit is 999.5 because KB are rounded to whole numbers: 999,499 bytes give "999 KB", while
  // 999,500 move up and give "1.0 MB", never "1000 KB". The bound on unit stops at EB, which is
  // enough for 64 bits, about 18.4 EB.
  while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 100) {
    std::snprintf(text, sizeof text, "%.0f %s", std::round(value), kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

}  // namespace platform::settings
