// The health UI library's behaviour switches and display types, as Viduva uses them.
//
// Contract:
// - The switches are device settings of "com.orvek.healthd", read on every call:
//   "HasTelephony" (yes unless set to no), "ShowGuidrel" (no unless set), "InternalInstall".
//   disableForceGuidrel() sets "ShowGuidrel" to no.
// - SMDisplayTypeController knows the display types by identifier; a type's sample type
//   is the health store's type identifier. A correlation's display type (blood pressure)
//   is stored as the quantity types of its members, and is found by either of them.
// - Each display type carries, per time scope (0 year, 1 month, 2 week, 3 day, 4 hour),
//   its word of presentation option bits and its chart style (1 to 8; 0 none).
// - A charted display type names its list icon (listIconImageName, "SMListIcon" and its
//   sample type; SMListIcons.h draws it); the listed-only types have none.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::healthui {

inline constexpr const char* kSMBehaviorDomain = "com.orvek.healthd";

struct SMBehavior {
  static bool hasTelephonyCapability();
  static bool shouldShowGuidrel();
  static bool isOrvekInternalInstall();
  static void disableForceGuidrel();
};

enum class SMObjectKind { Quantity, Category, Correlation };

struct SMDisplayType {
  long identifier = 0;
  std::string sampleType;
  std::string displayName;
  std::string unit;
  SMObjectKind objectKind = SMObjectKind::Quantity;
  // Aggregation: cumulative quantities (steps, energy) add up over an interval; discrete
  // ones (heart rate) are averaged.
  bool cumulative = false;
  std::array<std::uint64_t, 5> presentationOptions{};
  std::array<std::int64_t, 5> chartStyles{};
  std::vector<std::string> memberSampleTypes;            // a correlation's quantity types
  std::map<std::int64_t, std::string> enumeratedValueLabels;  // a category's value labels
  bool shouldUseSingleSecondaryValue = false;
  // Browsing: the display category it is listed in, the words a search also finds it by,
  // the store's integer code of its object type, whether the user may mark it as a
  // favourite, and the time scope its detail opens at (none: the week).
  long categoryIdentifier = 0;
  std::vector<std::string> keywords;
  std::int64_t code = 0;
  bool canBecomeFavorite = true;
  std::optional<std::int64_t> preferredTimeScope;
  std::string listIconImageName;
  // Whether Show All Data lists a row per day (its statistic) that opens the day's samples,
  // rather than every sample at once.
  bool showAllDataHierarchically = false;
  // A change of unit that asks for a confirmation first (a reading in the other unit is
  // easily misread), with the caution shown under the units.
  bool unitPreferencesRequireChangeConfirmation = false;
  std::string unitChangeCautionaryText;

  std::uint64_t presentationOptionsForTimeScope(std::int64_t scope) const {
    return scope >= 0 && scope < 5 ? presentationOptions[static_cast<std::size_t>(scope)] : 0;
  }
  std::int64_t chartStyleForTimeScope(std::int64_t scope) const {
    return scope >= 0 && scope < 5 ? chartStyles[static_cast<std::size_t>(scope)] : 0;
  }
  bool isActivitySummary() const { return sampleType == "ActivitySummary"; }
  bool operator==(const SMDisplayType& other) const { return identifier == other.identifier; }
  bool operator<(const SMDisplayType& other) const { return identifier < other.identifier; }
};

// The name a person reads for a sample type: its display type's name, the reading it is of
// a correlation ("Systolic Blood Pressure"), or the store's other types' own names; a type
// none of these knows is shown in the words of its identifier, never the identifier.
std::string SMLocalizedNameForSampleType(const std::string& sampleType);

class SMDisplayTypeController {
 public:
  static const SMDisplayTypeController& shared();
  std::optional<SMDisplayType> displayTypeWithIdentifier(long identifier) const;
  std::optional<SMDisplayType> displayTypeForSampleType(const std::string& sampleType) const;
  const std::vector<SMDisplayType>& allDisplayTypes() const { return types_; }
  // The display types of one category, in the order of allDisplayTypes().
  std::vector<SMDisplayType> displayTypesForCategoryIdentifier(long categoryIdentifier) const;

 private:
  SMDisplayTypeController();
  std::vector<SMDisplayType> types_;
};

}  // namespace platform::healthui
