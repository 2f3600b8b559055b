/*
 * Reads and writes booleans in a two-level JSON object: entry name, then property name. Both
 * functions check the names first and then load the whole file; the setter changes one property
 * and writes everything back, so other entries and properties stay.
 */
#include "platform/device/DriverEntries.h"

#include <nlohmann/json.hpp>

#include "platform/base/Files.h"

namespace platform::device {
namespace {

nlohmann::json loadDriverEntries() {
  auto bytes = files::readFile(files::devicePath(kDriverEntriesPhonePath));
  if (!bytes) return nlohmann::json::object();
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

// Accepts 1 to 128 ASCII letters, digits, "-" and "_". "ExternalConnected" passes; an empty name,
// "a.b" and a name of 129 characters do not. The explicit ranges keep the answer independent of
// the locale.
bool plainName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<bool> driverEntryBool(const std::string& entry, const std::string& property) {
  if (!plainName(entry) || !plainName(property)) return std::nullopt;
  const auto json = loadDriverEntries();
  auto found = json.find(entry);
  if (found == json.end() || !found->is_object()) return std::nullopt;
  auto value = found->find(property);
  if (value == found->end() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

Status setDriverEntryBool(const std::string& entry, const std::string& property, bool value) {
  // The names are checked before the file is touched, so a refused call leaves it as it was.
  if (!plainName(entry) || !plainName(property)) {
    return Error::withDescription("platform.device", 1, "not a plain driver entry or property name");
  }
  auto json = loadDriverEntries();
  // json[entry] creates a null for a new entry, and an existing entry may hold text or a number.
  // Indexing such a scalar by property name would throw, so anything but an object is replaced by
  // an empty one first.
  if (!json[entry].is_object()) json[entry] = nlohmann::json::object();
  json[entry][property] = value;
  const auto path = files::devicePath(kDriverEntriesPhonePath);
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made) return made;
  return files::writeAtomically(path, dataFromString(json.dump() + "\n"), files::DataProtection::None);
}

}  // namespace platform::device
