// The emergency SOS service as the health app meets it: whether the phone supports SOS,
// the permission to message the emergency contacts, and the legacy SOS contact list.
//
// Contract:
// - Answers come from the device settings of kSOSSettingsDomain, read on every call:
//   "LibraryPresent" (yes unless set to no: the SOS library can be loaded),
//   "DeviceSupportsSOS" (yes unless set to no), "AllowedToMessageSOSContacts",
//   "LegacyContacts" (an array of {"name", "phone", "relationship"}).
// - Without the library nothing is loaded and nothing fails: SOS is "not supported",
//   there are no legacy contacts, and the permission cannot be set (false).
#pragma once

#include <string>
#include <vector>

#include "platform/health/SMMedicalIDData.h"

namespace platform::sos {

inline constexpr const char* kSOSSettingsDomain = "com.orvek.sos";

struct SOSUtilities {
  static bool isLibraryAvailable();
  static bool isAllowedToMessageSOSContacts();
  // False when it could not be stored (or there is no library).
  static bool setAllowedToMessageSOSContacts(bool allowed);
};

struct SOSManager {
  static bool deviceSupportsSOS();
};

struct SOSLegacyContactsManager {
  static bool SOSLegacyContactsExist();
  static std::vector<health::SMEmergencyContact> SOSLegacyContacts();
};

// The Medical ID's emergency contacts with the legacy SOS contacts added, each phone
// number once (the Medical ID's entry wins).
std::vector<health::SMEmergencyContact> consolidatedSOSContacts(const std::vector<health::SMEmergencyContact>& medicalID);

}  // namespace platform::sos
