/*
 * Converts the characteristics record and the Medical ID to and from dictionaries, under two
 * different rules. Characteristics accept any dictionary: what fits a known field goes there, the
 * rest is kept aside, and the key order is remembered so that writing restores it. The Medical ID
 * is strict: a field of the wrong kind or a code out of range refuses the whole record, while a
 * missing field keeps its default.
 */
#include "platform/health/SMMedicalIDData.h"

#include <string_view>

namespace platform::health {

namespace {
// Gives the member that holds a key's integer code, so reading and writing share one mapping. The
// date of birth is text and gets nullptr, like an unknown key.
std::optional<std::int64_t> SMCharacteristics::*codedField(std::string_view key) {
  if (key == kSMCharacteristicBiologicalSex) return &SMCharacteristics::biologicalSex;
  if (key == kSMCharacteristicBloodType) return &SMCharacteristics::bloodType;
  if (key == kSMCharacteristicSkinType) return &SMCharacteristics::skinType;
  if (key == kSMCharacteristicWheelchairUse) return &SMCharacteristics::wheelchairUse;
  return nullptr;
}

std::optional<Value> knownValue(const SMCharacteristics& c, std::string_view key) {
  if (key == kSMCharacteristicDateOfBirth) return c.dateOfBirth ? std::optional<Value>(Value(*c.dateOfBirth)) : std::nullopt;
  if (auto field = codedField(key)) return c.*field ? std::optional<Value>(Value(*(c.*field))) : std::nullopt;
  return std::nullopt;
}
}  // namespace

Dictionary SMCharacteristics::toDictionary() const {
  Dictionary d;
  auto place = [&](const std::string& key) {
    // The passes below overlap, and this check lets the first one fix a key's position. A set
    // field wins over a value of the same key in others; a key found in neither is left out.
    if (d.contains(key)) return;
    if (auto known = knownValue(*this, key)) d.set(key, std::move(*known));
    else if (const Value* other = others.find(key)) d.set(key, *other);
  };
  // Keys read as x, bloodType, with biologicalSex set since, come out as x, bloodType,
  // biologicalSex.
  for (const std::string& key : keyOrder) place(key);
  for (const char* key : {kSMCharacteristicDateOfBirth, kSMCharacteristicBiologicalSex, kSMCharacteristicBloodType,
                          kSMCharacteristicSkinType, kSMCharacteristicWheelchairUse})
    place(key);
  for (const auto& [key, value] : others) place(key);
  return d;
}

SMCharacteristics SMCharacteristics::fromDictionary(const Dictionary& dictionary) {
  SMCharacteristics c;
  for (const auto& [key, value] : dictionary) {
    // Records each key, wherever its value ends up. The order takes part in operator==, so equal
    // values read in another order compare unequal.
    c.keyOrder.push_back(key);
    if (key == kSMCharacteristicDateOfBirth && value.asString()) {
      c.dateOfBirth = *value.asString();
    } else if (auto field = codedField(key); field && value.isInteger()) {
      c.*field = value.int64Value();
    } else {
      // Also takes known keys whose value has the wrong kind, such as a blood type sent as text.
      c.others.set(key, value);
    }
  }
  return c;
}

Dictionary SMMedicalIDData::toDictionary() const {
  Dictionary d;
  // Written even when empty, so a blank record never becomes the empty dictionary that
  // fromDictionary takes for no record.
  d.set("name", Value(name));
  if (!birthday.empty()) d.set("birthday", Value(birthday));
  if (heightCentimetres) d.set("height", Value(*heightCentimetres));
  if (weightKilograms) d.set("weight", Value(*weightKilograms));
  d.set("bloodType", Value(bloodType));
  d.set("organDonor", Value(organDonor));
  d.set("conditions", Value(medicalConditions));
  d.set("allergies", Value(allergies));
  d.set("medications", Value(medications));
  d.set("notes", Value(notes));
  Array contacts;
  for (const SMEmergencyContact& c : emergencyContacts)
    contacts.push_back(Value(Dictionary{{"name", Value(c.name)}, {"relationship", Value(c.relationship)},
                                        {"phone", Value(c.phoneNumber)}}));
  d.set("contacts", Value(std::move(contacts)));
  d.set("dateSaved", Value(dateSaved));
  return d;
}

std::optional<SMMedicalIDData> SMMedicalIDData::fromDictionary(const Dictionary& d) {
  if (d.empty()) return std::nullopt;
  SMMedicalIDData m;
  // The three helpers return true for an absent key, leaving the default, and false only for a
  // value that does not fit; the first false ends the chain below and discards m.
  auto text = [&](const char* key, std::string& out) {
    const Value& v = d[key];
    if (v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.stringValue();
    return true;
  };
  auto number = [&](const char* key, std::optional<double>& out) {
    const Value& v = d[key];
    if (v.isNull()) return true;
    if (!v.isNumber()) return false;
    out = v.isInteger() ? static_cast<double>(v.int64Value()) : v.doubleValue();
    return true;
  };
  auto code = [&](const char* key, std::int64_t& out, std::int64_t max) {
    const Value& v = d[key];
    if (v.isNull()) return true;
    // max is itself allowed: blood type 8 passes and 9 refuses the record.
    if (!v.isInteger() || v.int64Value() < 0 || v.int64Value() > max) return false;
    out = v.int64Value();
    return true;
  };
  std::optional<double> saved;
  if (!text("name", m.name) || !text("birthday", m.birthday) || !number("height", m.heightCentimetres) ||
      !number("weight", m.weightKilograms) || !code("bloodType", m.bloodType, 8) || !code("organDonor", m.organDonor, 2) ||
      !text("conditions", m.medicalConditions) || !text("allergies", m.allergies) || !text("medications", m.medications) ||
      !text("notes", m.notes) || !number("dateSaved", saved))
    return std::nullopt;
  m.dateSaved = saved.value_or(0);
  if (const Value& contacts = d["contacts"]; !contacts.isNull()) {
    const Array* list = contacts.asArray();
    if (!list) return std::nullopt;
    for (const Value& c : *list) {
      const Dictionary* cd = c.asDictionary();
      // One contact that is no dictionary refuses the record, so the list is never silently
      // shortened.
      if (!cd) return std::nullopt;
      m.emergencyContacts.push_back({(*cd)["name"].stringValue(), (*cd)["relationship"].stringValue(),
                                     (*cd)["phone"].stringValue()});
    }
  }
  return m;
}

}  // namespace platform::health
