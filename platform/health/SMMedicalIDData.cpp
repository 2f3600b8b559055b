#include "platform/health/SMMedicalIDData.h"

namespace platform::health {

Dictionary SMMedicalIDData::toDictionary() const {
  Dictionary d;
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
      if (!cd) return std::nullopt;
      m.emergencyContacts.push_back({(*cd)["name"].stringValue(), (*cd)["relationship"].stringValue(),
                                     (*cd)["phone"].stringValue()});
    }
  }
  return m;
}

}  // namespace platform::health
