/*
 * Gathers the support helpers for pairing: reading and writing the divided text of a magic code,
 * hex and integer conversion, splitting an advertised name, and a shared record of the watch being
 * handled. The text helpers keep no state and report bad input through an empty optional or a
 * fallback value. The shared controller ties its material and size to one advertised name, and a
 * change of name clears both. Reads of a device's material go to its own record first and to that
 * shared state second.
 */
#include "apps/Vazuda/support/MGBVazudaSupport.h"

#include <cctype>

#include "platform/base/UserDefaults.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {

namespace {
constexpr char kEscape = '\\';
}

std::vector<std::string> MGBVazudaMagicCodeDecoder(std::string_view text) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The escape is tested before the divider, so an escaped character is taken literally and
    // cannot begin a divider. A backslash at the very end has nothing to escape and is kept as an
    // ordinary character.
    if (c == kEscape && i + 1 < text.size()) {
      fields.back().push_back(text[++i]);
    } else if (text.substr(i, MGBVazudaDividerComponent.size()) == MGBVazudaDividerComponent) {
      fields.emplace_back();
      i += MGBVazudaDividerComponent.size() - 1;
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

// Counts dividers without looking at escapes, so the result can be higher than the number of
// fields the decoder returns. Empty text counts as one field in both.
std::size_t MGBVazudaMagicCodeRawFieldCount(std::string_view text) {
  std::size_t count = 1;
  for (std::size_t at = text.find(MGBVazudaDividerComponent); at != std::string_view::npos;
       at = text.find(MGBVazudaDividerComponent, at + MGBVazudaDividerComponent.size())) {
    ++count;
  }
  return count;
}

std::string MGBVazudaMagicCodeJoin(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += MGBVazudaDividerComponent;
    for (char c : fields[i]) {
      // Each character that occurs in the divider is escaped, not just the complete sequence, so
      // no divider can form inside a field or across its edge. An empty list and a list of one
      // empty field both join to empty text, which decodes to one empty field.
      if (c == kEscape || MGBVazudaDividerComponent.find(c) != std::string_view::npos) out.push_back(kEscape);
      out.push_back(c);
    }
  }
  return out;
}

// The position of each field carries its meaning, so the order must not change. Material and size
// pass through MGBIntegerValue, which normalises them: "07" is written as "7" and text without a
// number as "0". The last field is empty, so the code ends with a divider.
std::string _MGBVazudaMagicCodeString(std::string_view keyText, std::string_view deviceName, std::string_view material,
                                      std::string_view size) {
  // A typed code stands for a current wrist device: version 1, the newest pairing version
  // the app knows, and no system version of its own.
  return MGBVazudaMagicCodeJoin({"1", "2", std::string(deviceName), std::string(keyText),
                                 std::to_string(MGBIntegerValue(material)), std::to_string(MGBIntegerValue(size)), ""});
}

std::optional<platform::Data> MGBOOBDataFromHexString(std::string_view hex) {
  // Each byte needs two digits, so an odd length is refused. Empty text is valid and gives empty
  // data, which callers must tell apart from no value.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  platform::Data out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "1f" gives 1 * 16 + 15 = 31. One bad digit anywhere rejects the whole text, never returning
    // a partial result.
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

std::string MGBHexStringFromData(const platform::Data& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (auto byte : data) {
    // High half first, in lower case, so 31 becomes "1f" and MGBOOBDataFromHexString can read it
    // back.
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

// Skips leading white space, accepts one sign and reads digits up to the first other character: "
// -12mm" gives -12. Text with no digits there gives 0, which cannot be told from a real zero.
std::int64_t MGBIntegerValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kMax = INT64_MAX / 10;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value > kMax) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool MGBIsInternalInstall() {
  return platform::UserDefaults::shared().getAppBooleanValue(kMGBInternalInstallKey, kMGBSupportDomain);
}

platform::log::Logger& mgb_vazuda_log() { return platform::log::Logger::get("com.orvek.Vazuda", "vazuda"); }
platform::log::Logger& mgb_setup_log() { return platform::log::Logger::get("com.orvek.Vazuda", "setup"); }

std::optional<MGBAdvertisingInfo> MGBAdvertisingInfoFromPayload(std::string_view advertisedName) {
  // The last "-v" divides name from version, so the name may contain one itself: "Band-v2-v14"
  // gives "Band-v2" and 14. Both sides must be non-empty.
  const auto at = advertisedName.rfind("-v");
  if (at == std::string_view::npos || at == 0 || at + 2 >= advertisedName.size()) return std::nullopt;
  const std::string_view version = advertisedName.substr(at + 2);
  std::uint64_t value = 0;
  for (char c : version) {
    // The limit leaves room for any next digit, so an oversized version is refused instead of
    // wrapping to a small number.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return MGBAdvertisingInfo{std::string(advertisedName.substr(0, at)), value};
}

MGBVazudaWatchAttributeController& MGBVazudaWatchAttributeController::sharedDeviceController() {
  // Created on first use and never deleted, so references to it stay valid while the process shuts
  // down.
  static MGBVazudaWatchAttributeController* controller = new MGBVazudaWatchAttributeController;
  return *controller;
}

void MGBVazudaWatchAttributeController::setAdvertisedName(std::string advertisedName) {
  // Setting the same name again must keep the material and size already known; only a different
  // name makes them stale.
  if (advertisedName == advertisedName_) return;
  advertisedName_ = std::move(advertisedName);
  material_ = 0;
  size_ = 0;
}

namespace {

// Dereferences the device without a check; both callers return early on a null one.
std::int64_t recordInteger(const MGBVazudaWatchAttributeController::Device& device, const char* key) {
  return device->property(key).valueOrNull().int64Value();
}

}  // namespace

void MGBVazudaWatchAttributeController::setDevice(const Device& device) {
  // Without a device only the two record values are reset. The advertised name, material and size
  // stay for a pairing that may be under way.
  if (!device) {
    hardwareBehavior_ = 0;
    edition_ = 0;
    return;
  }
  hardwareBehavior_ = recordInteger(device, kMGBHardwareBehaviorProperty);
  edition_ = recordInteger(device, kMGBEditionProperty);
  const std::string name = device->property(platform::registry::ZRDevicePropertyAdvertisedName).valueOrNull().stringValue();
  // The device being paired keeps its word until its own pairing ends.
  if (!advertisedName_.empty() && name != advertisedName_) return;
  // Must come before the material is stored, since a new name clears it. A zero in the record does
  // not overwrite a material already known for the same name.
  setAdvertisedName(name);
  if (const auto material = recordInteger(device, platform::registry::ZRDevicePropertyEnclosureMaterial)) material_ = material;
}

std::int64_t MGBVazudaWatchAttributeController::materialFromDevice(const Device& device) {
  if (!device) return 0;
  const std::int64_t own = recordInteger(device, platform::registry::ZRDevicePropertyEnclosureMaterial);
  if (own != 0) return own;
  const auto& told = sharedDeviceController();
  // Without this check, a device with an empty name would match the empty stored name.
  if (told.advertisedName_.empty()) return 0;
  const std::string name = device->property(platform::registry::ZRDevicePropertyAdvertisedName).valueOrNull().stringValue();
  // The shared material counts only for the watch it was told about; for any other name the answer
  // is 0, meaning unknown.
  return name == told.advertisedName_ ? told.material_ : 0;
}

std::string MGBVazudaWatchAttributeController::attributesDescription() const {
  return "material " + std::to_string(material_) + ", size " + std::to_string(size_) + ", hardware behaviour " +
         std::to_string(hardwareBehavior_) + ", edition " + std::to_string(edition_);
}

}  // namespace vazuda
