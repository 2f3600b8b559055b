#include "platform/backup/ZBBackup.h"

#include <system_error>

#include "platform/base/Files.h"

namespace platform::backup {

std::filesystem::path ZBBackupDirectoryPath() { return files::devicePath("/var/mobile/Library/VeskBackup/Backups"); }

std::filesystem::path ZBExclusionListPath() {
  return files::devicePath("/System/Library/PrivateFrameworks/VeskBackup.framework/PerKivraSettingsExclusionList.plist");
}

bool ZBIsPlainPathComponent(std::string_view name) {
  if (name.empty() || name.size() > 237 || name == "." || name == ".." || name.front() == '.') return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::set<std::string> ZBSyncedDomainList(const std::filesystem::path& pairingDataStore) {
  std::set<std::string> domains;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(pairingDataStore / kZPSSyncedDomainsFolder, error)) {
    const auto& path = entry.path();
    if (path.extension() != ".plist" || !entry.is_regular_file(error)) continue;
    const std::string domain = path.stem().string();
    if (ZBIsPlainPathComponent(domain)) domains.insert(domain);
  }
  return domains;
}

Error ZBError(ZBErrorCode code, std::string description) {
  return Error::withDescription(kZBErrorDomain, code, std::move(description));
}

namespace {

constexpr const char* kValueKeys[] = {"deviceColor",       "deviceEnclosureColor", "bottomEnclosureMaterial",
                                      "topEnclosureMaterial", "fcmMaterial",       "bcmWindowMaterial",
                                      "coverGlassColor",   "housingColor",         "backingColor"};

Value ZBBackup::*const kValueFields[] = {&ZBBackup::deviceColor,       &ZBBackup::deviceEnclosureColor,
                                         &ZBBackup::bottomEnclosureMaterial, &ZBBackup::topEnclosureMaterial,
                                         &ZBBackup::fcmMaterial,       &ZBBackup::bcmWindowMaterial,
                                         &ZBBackup::coverGlassColor,   &ZBBackup::housingColor,
                                         &ZBBackup::backingColor};

struct OptionalString {
  const char* key;
  std::optional<std::string> ZBBackup::*field;
};
const OptionalString kOptionalStrings[] = {{"productType", &ZBBackup::productType},
                                           {"productName", &ZBBackup::productName},
                                           {"systemBuildVersion", &ZBBackup::systemBuildVersion},
                                           {"marketingVersion", &ZBBackup::marketingVersion}};

// Plain property-list content only: what a registry value can be.
bool isPlainValue(const Value& value, int depth = 0) {
  if (depth > 8) return false;
  switch (value.type()) {
    case ValueType::Uuid:
      return false;
    case ValueType::Array:
      for (const Value& item : *value.asArray()) {
        if (!isPlainValue(item, depth + 1)) return false;
      }
      return true;
    case ValueType::Dictionary:
      for (const auto& [key, item] : *value.asDictionary()) {
        if (!isPlainValue(item, depth + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

Dictionary ZBBackup::toDictionary() const {
  Dictionary d{{"uuid", Value(uuid.string())},
               {"lastModificationDate", Value(lastModificationDate)},
               {"sizeInBytes", Value(sizeInBytes)},
               {"name", Value(name)},
               {"systemVersion", Value(systemVersion)},
               {"diagnosticsOptInEnabled", Value(diagnosticsOptInEnabled)},
               {"locationOptInEnabled", Value(locationOptInEnabled)}};
  for (const auto& [key, field] : kOptionalStrings) {
    if (this->*field) d.set(key, Value(*(this->*field)));
  }
  for (std::size_t i = 0; i < std::size(kValueKeys); ++i) {
    if (!(this->*kValueFields[i]).isNull()) d.set(kValueKeys[i], this->*kValueFields[i]);
  }
  return d;
}

std::optional<ZBBackup> ZBBackup::fromDictionary(const Dictionary& d) {
  ZBBackup backup;
  const Value* uuid = d.find("uuid");
  if (!uuid || !uuid->isString()) return std::nullopt;
  auto parsed = Uuid::parse(uuid->stringValue());
  if (!parsed || parsed->string() != uuid->stringValue()) return std::nullopt;
  backup.uuid = *parsed;
  if (const Value* date = d.find("lastModificationDate")) {
    if (!date->isDate()) return std::nullopt;
    backup.lastModificationDate = *date->asDate();
  }
  if (const Value* size = d.find("sizeInBytes")) {
    if (!size->isInteger() || !size->asUInt64()) return std::nullopt;
    backup.sizeInBytes = *size->asUInt64();
  }
  for (const char* key : {"name", "systemVersion"}) {
    const Value* value = d.find(key);
    if (value && !value->isString()) return std::nullopt;
    (std::string_view(key) == "name" ? backup.name : backup.systemVersion) = value ? value->stringValue() : "";
  }
  for (const auto& [key, field] : kOptionalStrings) {
    if (const Value* value = d.find(key)) {
      if (!value->isString()) return std::nullopt;
      backup.*field = value->stringValue();
    }
  }
  for (std::size_t i = 0; i < std::size(kValueKeys); ++i) {
    if (const Value* value = d.find(kValueKeys[i])) {
      if (!isPlainValue(*value)) return std::nullopt;
      backup.*kValueFields[i] = *value;
    }
  }
  for (const char* key : {"diagnosticsOptInEnabled", "locationOptInEnabled"}) {
    const Value* value = d.find(key);
    if (value && !value->isBool()) return std::nullopt;
    (std::string_view(key) == "diagnosticsOptInEnabled" ? backup.diagnosticsOptInEnabled
                                                        : backup.locationOptInEnabled) = value && value->boolValue();
  }
  return backup;
}

}  // namespace platform::backup
