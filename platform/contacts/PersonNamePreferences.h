// How the user wants names shown: display order, short names and nicknames, kept in the
// person-name preferences domain, and the contacts store's sort order. The phone's own
// values are read from the phone's defaults of those domains; a wrist device older than
// 2.0 reads the legacy form of the name preferences, which the mapping below gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::contacts {

inline constexpr const char* YSPersonNameDefaultNamePreferencesDomain = "com.orvek.PersonNameDefaults";
inline constexpr const char* YSPersonNameDefaultDisplayNameOrderKey = "PersonNameDisplayOrder";
inline constexpr const char* YSPersonNameDefaultShortNameEnabledKey = "PersonNameShortNameEnabled";
inline constexpr const char* YSPersonNameDefaultShortNameFormatKey = "PersonNameShortNameFormat";
inline constexpr const char* YSPersonNameDefaultShouldPreferNicknamesKey = "PersonNamePreferNicknames";
inline constexpr const char* YSPersonNamePreferencesDidChangeNotification = "com.orvek.personname.preferencesChanged";

// Display orders and short-name formats.
inline constexpr std::int64_t kYSPersonNameDisplayOrderGivenNameFirst = 1;
inline constexpr std::int64_t kYSPersonNameDisplayOrderFamilyNameFirst = 2;
enum YSShortNameFormat : std::int64_t {
  kYSShortNameFormatInitialLast = 1,
  kYSShortNameFormatInitialFirst = 2,
  kYSShortNameFormatFirstOnly = 3,
  kYSShortNameFormatLastOnly = 4,
};

// The legacy contacts store's sort ordering: 0 by first name, 1 by last name.
inline constexpr const char* kDQSortOrderingDomain = "com.orvek.AddressBook";
inline constexpr const char* kDQSortOrderingKey = "PersonSortOrdering";
std::uint64_t DQPersonGetSortOrdering();

// The phone's current values, with the platform's defaults where the user chose none.
struct YSPersonNameComponentsFormatter {
  static std::int64_t _defaultDisplayNameOrder();
  static bool _shortNameIsEnabled();
  static std::int64_t _defaultShortNameFormat();
  static bool _shouldPreferNicknames();
};

// The legacy keys a wrist device older than 2.0 reads, in "com.orvek.Kendrowe".
inline constexpr const char* kYSLegacyNameDisplayKey = "NameDisplay";
inline constexpr const char* kYSLegacyShortNameEnabledKey = "ShortNameEnabled";
inline constexpr const char* kYSLegacyShortNameStyleKey = "ShortNameStyle";
inline constexpr const char* kYSLegacyPreferNicknamesKey = "ShortNamePreferNicknames";

struct YSPersonNameComponentsFormatterPreferences {
  // Mapping 0 (the person-name keys) to 2 (the legacy keys): each known key of the
  // dictionary becomes its legacy key with an integer value (display order: 0 given name
  // first, 1 family name first; booleans 0 or 1; the short-name style is the format less
  // one). Unknown keys, values of the wrong kind and other mappings give nothing.
  static Dictionary mappedPreferencesForPreferences(const Dictionary& preferences, int from, int to);
};

}  // namespace platform::contacts
