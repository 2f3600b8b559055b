// What the settings host offers its panes beside rows and lists: its own bundle, whose
// string tables ("Software Update", "DevicePIN", ...) hold the host's texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

#include "platform/bundle/Bundle.h"

namespace platform::settings {

// Set by the application at start; tests set their own. Null until set.
void PSSetHostBundle(std::shared_ptr<bundle::Bundle> bundle);
std::shared_ptr<bundle::Bundle> PSHostBundle();
// The host's text for a key in one of its tables; `english` without a host bundle or entry.
std::string PSHostLocalizedString(std::string_view key, std::string_view english, std::string_view table);

// "id#offset" (a settings URL's pair) → {"object": "id", "offsetValue": number} when the
// offset is a number, else {"object": "id", "offsetItem": "offset"}; just {"object"} without
// "#".
Dictionary ObjectAndOffsetForURLPair(std::string_view pair);

// What the host knows of the phone; the application (or a test) sets it.
struct PSHostSettings {
  bool internalInstall = false;
  bool bluetoothEnabled = false;
  bool wifiEnabled = true;
  bool airplaneMode = false;
  bool restrictionsEnabled = false;
  bool landscapeWelcomeModel = false;
  bool verdalCapable = false;
  // Regions whose texts use their own key variants ("_WIFI" keys read "_WLAN" ones).
  std::vector<std::string> regionalVariantRegions;
  std::string region = "US";
  // The usage-reporting domain and search settings the application configures at launch.
  std::string usageReportingDomain;
  std::string searchURLScheme;
  std::vector<std::string> searchBundleRoots;
  // Bundle identifiers of system apps the user removed.
  std::vector<std::string> removedSystemApps;
};
PSHostSettings PSCurrentHostSettings();
void PSSetHostSettings(PSHostSettings settings);
// Turn the radios; as the host reports them afterwards.
void PSSetBluetoothEnabled(bool enabled);
void PSSetWifiEnabled(bool enabled);
void PSSetAirplaneMode(bool enabled);

// The key's regional variant in a region that has one ("…_WIFI…" → "…_WLAN…"), else the
// key itself.
std::string LocalizableGTStringKeyForKey(std::string_view key);
std::string LocalizableVDStringKeyForKey(std::string_view key);

// Whether the locale ("en_US", "de-DE") writes times on a 24-hour clock.
bool PSLocaleUses24HourClock(std::string_view locale);
// 1 left to right, 2 right to left, for the language of a locale.
int PSLocaleLanguageDirection(std::string_view locale);
// "Zero KB", "512 bytes", "12 KB", "1.2 MB", "3.4 GB" (decimal units).
std::string PSFileSizeString(std::uint64_t bytes);

}  // namespace platform::settings
