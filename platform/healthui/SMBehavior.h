// The health UI library's behaviour switches and display types, as Viduva uses them.
//
// Contract:
// - The switches are device settings of "com.orvek.healthd", read on every call:
//   "HasTelephony" (yes unless set to no), "ShowGuidrel" (no unless set), "InternalInstall".
//   disableForceGuidrel() sets "ShowGuidrel" to no.
// - SMDisplayTypeController knows the display types by identifier; a type's sample type
//   is the health store's type identifier.
#pragma once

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

struct SMDisplayType {
  long identifier = 0;
  std::string sampleType;
  std::string displayName;
  std::string unit;
};

class SMDisplayTypeController {
 public:
  static const SMDisplayTypeController& shared();
  std::optional<SMDisplayType> displayTypeWithIdentifier(long identifier) const;
  std::optional<SMDisplayType> displayTypeForSampleType(const std::string& sampleType) const;
  const std::vector<SMDisplayType>& allDisplayTypes() const { return types_; }

 private:
  SMDisplayTypeController();
  std::vector<SMDisplayType> types_;
};

}  // namespace platform::healthui
