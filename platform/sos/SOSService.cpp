/*
 * Answers the SOS questions from one settings domain and merges two contact lists. Every read goes
 * through setting(), and the library check comes before the other answers, so a missing library
 * overrides whatever else is stored. Phone numbers are compared by their digits.
 */
#include "platform/sos/SOSService.h"

#include <set>

#include "platform/base/UserDefaults.h"

namespace platform::sos {

namespace {

// Synchronizes before reading, to pick up changes made elsewhere. A failed synchronize is ignored,
// and the callers' defaults cover a value that is not set.
Value setting(const char* key) {
  (void)UserDefaults::shared().synchronize(kSOSSettingsDomain);
  return UserDefaults::shared().copyAppValue(key, kSOSSettingsDomain);
}

// Reduces a number to a comparable form: "+1 (555) 010" becomes "+1555010". A number with a
// country code and the same one without it stay different.
std::string digits(const std::string& phone) {
  std::string out;
  for (char c : phone)
    if ((c >= '0' && c <= '9') || c == '+') out += c;
  return out;
}

}  // namespace

bool SOSUtilities::isLibraryAvailable() { return setting("LibraryPresent").boolValue(true); }

bool SOSUtilities::isAllowedToMessageSOSContacts() {
  return isLibraryAvailable() && setting("AllowedToMessageSOSContacts").boolValue(false);
}

bool SOSUtilities::setAllowedToMessageSOSContacts(bool allowed) {
  if (!isLibraryAvailable()) return false;
  return UserDefaults::shared().setAppValue("AllowedToMessageSOSContacts", Value(allowed), kSOSSettingsDomain).ok();
}

bool SOSManager::deviceSupportsSOS() { return SOSUtilities::isLibraryAvailable() && setting("DeviceSupportsSOS").boolValue(true); }

std::vector<health::SMEmergencyContact> SOSLegacyContactsManager::SOSLegacyContacts() {
  std::vector<health::SMEmergencyContact> out;
  if (!SOSUtilities::isLibraryAvailable()) return out;
  const Value list = setting("LegacyContacts");
  if (const Array* contacts = list.asArray())
    for (const Value& c : *contacts)
      if (const Dictionary* d = c.asDictionary()) {
        health::SMEmergencyContact contact{(*d)["name"].stringValue(), (*d)["relationship"].stringValue(),
                                           (*d)["phone"].stringValue()};
        // Entries whose phone holds no digit or plus sign are dropped.
        if (!digits(contact.phoneNumber).empty()) out.push_back(std::move(contact));
      }
  return out;
}

bool SOSLegacyContactsManager::SOSLegacyContactsExist() { return !SOSLegacyContacts().empty(); }

std::vector<health::SMEmergencyContact> consolidatedSOSContacts(const std::vector<health::SMEmergencyContact>& medicalID) {
  std::vector<health::SMEmergencyContact> out = medicalID;
  std::set<std::string> numbers;
  for (const auto& c : medicalID) numbers.insert(digits(c.phoneNumber));
  // Medical ID entries are all kept, repeats included. A legacy contact is added only if its
  // number is new to the set, which also removes repeats within the legacy list.
  for (const auto& c : SOSLegacyContactsManager::SOSLegacyContacts())
    if (numbers.insert(digits(c.phoneNumber)).second) out.push_back(c);
  return out;
}

}  // namespace platform::sos
