/*
 * Answers and changes single properties held as one flat JSON object. Every query parses the file
 * again and checks the type of the value it finds, so a value of another type reads like a missing
 * key. Every setter loads the whole object, replaces one key and hands the object to store(),
 * which keeps the other keys.
 */
#include "platform/device/DeviceProperties.h"

#include <nlohmann/json.hpp>

#include "platform/base/Files.h"

namespace platform::device {
namespace {

nlohmann::json loadProperties() {
  auto bytes = files::readFile(files::devicePath(kDevicePropertiesPhonePath));
  if (!bytes) return nlohmann::json::object();
  // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
  // object, so it ends as an empty object like a missing file does.
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

}  // namespace

bool TBGetBoolAnswer(const std::string& key) {
  // The object needs a name here, since the iterator from find() points into it.
  const auto json = loadProperties();
  auto it = json.find(key);
  return it != json.end() && it->is_boolean() && it->get<bool>();
}

namespace {
Status store(const nlohmann::json& json) {
  const auto path = files::devicePath(kDevicePropertiesPhonePath);
  // The directory comes first, so that the first setter on a fresh device root has a place to
  // write to.
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made) return made;
  return files::writeAtomically(path, dataFromString(json.dump() + "\n"), files::DataProtection::None);
}
}  // namespace

Status setBoolAnswer(const std::string& key, bool value) {
  auto json = loadProperties();
  json[key] = value;
  return store(json);
}

std::optional<std::string> TBGetStringAnswer(const std::string& key) {
  const auto json = loadProperties();
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status setStringAnswer(const std::string& key, const std::string& value) {
  auto json = loadProperties();
  json[key] = value;
  return store(json);
}

std::uint32_t TBGetProductType() {
  const auto json = loadProperties();
  auto it = json.find(kPropertyProductType);
  // Negative numbers, fractions and text all give 0. The value is read as 64 bits so that the
  // range can be checked before narrowing: 4294967295 is returned, while 4294967296 gives 0 and is
  // not cut to its low 32 bits.
  if (it == json.end() || !it->is_number_unsigned()) return 0;
  const auto value = it->get<std::uint64_t>();
  return value > UINT32_MAX ? 0 : static_cast<std::uint32_t>(value);
}

Status setProductType(std::uint32_t productType) {
  auto json = loadProperties();
  json[kPropertyProductType] = productType;
  return store(json);
}

}  // namespace platform::device
