/*
 * Reads the phone's name settings through one helper, which synchronizes a domain before it copies
 * a value, and gives each caller a default to fall back on. A separate mapping turns a dictionary
 * of these settings into its legacy form; it works only on the dictionary passed in and reads no
 * stored defaults.
 */
#include "platform/contacts/PersonNamePreferences.h"

#include "platform/base/UserDefaults.h"

namespace platform::contacts {
namespace {

Value phoneValue(const char* key, const char* domain = YSPersonNameDefaultNamePreferencesDomain) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(domain);
  return defaults.copyAppValue(key, domain);
}

}  // namespace

std::uint64_t DQPersonGetSortOrdering() {
  // Every stored number but 0 gives 1, so callers see only the two orderings.
  return phoneValue(kDQSortOrderingKey, kDQSortOrderingDomain).uint64Value(1) == 0 ? 0 : 1;
}

std::int64_t YSPersonNameComponentsFormatter::_defaultDisplayNameOrder() {
  const std::int64_t order = phoneValue(YSPersonNameDefaultDisplayNameOrderKey).int64Value(kYSPersonNameDisplayOrderGivenNameFirst);
  // Only 2 passes as family name first; another stored number, such as 0 or 7, falls back to 1.
  return order == kYSPersonNameDisplayOrderFamilyNameFirst ? order : kYSPersonNameDisplayOrderGivenNameFirst;
}

bool YSPersonNameComponentsFormatter::_shortNameIsEnabled() {
  return phoneValue(YSPersonNameDefaultShortNameEnabledKey).boolValue(true);
}

std::int64_t YSPersonNameComponentsFormatter::_defaultShortNameFormat() {
  return phoneValue(YSPersonNameDefaultShortNameFormatKey).int64Value(kYSShortNameFormatInitialLast);
}

bool YSPersonNameComponentsFormatter::_shouldPreferNicknames() {
  return phoneValue(YSPersonNameDefaultShouldPreferNicknamesKey).boolValue(true);
}

Dictionary YSPersonNameComponentsFormatterPreferences::mappedPreferencesForPreferences(const Dictionary& preferences,
                                                                                       int from, int to) {
  Dictionary out;
  if (from != 0 || to != 2) return out;
  for (const auto& [key, value] : preferences) {
    if (key == YSPersonNameDefaultDisplayNameOrderKey) {
      if (auto order = value.asInt64()) {
        // An integer other than 2 maps to 0, the same fallback to given name first that
        // _defaultDisplayNameOrder makes.
        out.set(kYSLegacyNameDisplayKey, std::int64_t{*order == kYSPersonNameDisplayOrderFamilyNameFirst ? 1 : 0});
      }
    } else if (key == YSPersonNameDefaultShortNameEnabledKey) {
      if (auto on = value.asBool()) out.set(kYSLegacyShortNameEnabledKey, std::int64_t{*on ? 1 : 0});
    } else if (key == YSPersonNameDefaultShortNameFormatKey) {
      // Formats 1 to 4 become styles 0 to 3, so 3 gives 2; with 0 or 5 the key is left out.
      if (auto format = value.asInt64(); format && *format >= 1 && *format <= 4) {
        out.set(kYSLegacyShortNameStyleKey, std::int64_t{*format - 1});
      }
    } else if (key == YSPersonNameDefaultShouldPreferNicknamesKey) {
      if (auto on = value.asBool()) out.set(kYSLegacyPreferNicknamesKey, std::int64_t{*on ? 1 : 0});
    }
  }
  return out;
}

}  // namespace platform::contacts
