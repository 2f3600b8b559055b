// The user's Medical ID, the emergency record health-service keeps (SMHealthService.h
// kMedicalID), and the characteristic keys of the store's one characteristics record.
//
// Contract:
// - fromDictionary answers nothing for a record that does not read (a field of the wrong
//   kind); an empty dictionary is "no record", never a record with empty fields.
// - Dates of birth are "yyyy-MM-dd" texts (a calendar day, not a moment); height in
//   centimetres, weight in kilograms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::health {

// Keys of the characteristics record (kCharacteristics); codes as SMBiologicalSex etc.
inline constexpr const char* kSMCharacteristicDateOfBirth = "dateOfBirth";
inline constexpr const char* kSMCharacteristicBiologicalSex = "biologicalSex";
inline constexpr const char* kSMCharacteristicBloodType = "bloodType";
inline constexpr const char* kSMCharacteristicSkinType = "fitzpatrickSkinType";
inline constexpr const char* kSMCharacteristicWheelchairUse = "wheelchairUse";

// The characteristics record: the known characteristics as fields, and every other key the
// store was given kept as it came (nothing is dropped). A known key whose value is of the
// wrong kind is kept among the rest, untouched. The record crosses back in the order its keys
// were read; characteristics set since follow, the known ones first.
struct SMCharacteristics {
  std::optional<std::string> dateOfBirth;  // "yyyy-MM-dd"
  std::optional<std::int64_t> biologicalSex, bloodType, skinType, wheelchairUse;
  Dictionary others;
  std::vector<std::string> keyOrder;  // the keys as they were read

  Dictionary toDictionary() const;
  // Any dictionary reads.
  static SMCharacteristics fromDictionary(const Dictionary& dictionary);
  bool operator==(const SMCharacteristics&) const = default;
};

struct SMEmergencyContact {
  std::string name;
  std::string relationship;
  std::string phoneNumber;
  bool operator==(const SMEmergencyContact&) const = default;
};

struct SMMedicalIDData {
  std::string name;
  std::string birthday;                // "yyyy-MM-dd", empty when not given
  std::optional<double> heightCentimetres;
  std::optional<double> weightKilograms;
  std::int64_t bloodType = 0;
  std::int64_t organDonor = 0;         // 0 not set, 1 donor, 2 not a donor
  std::string medicalConditions, allergies, medications, notes;
  std::vector<SMEmergencyContact> emergencyContacts;
  double dateSaved = 0;                // Unix time of the last save

  Dictionary toDictionary() const;
  static std::optional<SMMedicalIDData> fromDictionary(const Dictionary& dictionary);
  bool operator==(const SMMedicalIDData&) const = default;
};

}  // namespace platform::health
