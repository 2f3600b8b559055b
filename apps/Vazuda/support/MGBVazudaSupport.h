// The pairing-support library the companion app pairs through: the pairing text that the
// wrist device's pattern carries (its fields, the divider between them, the builder of a
// text from typed fields), the out-of-band key's hexadecimal form, the install kind and
// the two log channels.
//
// Contract:
// - A text made by _MGBVazudaMagicCodeString splits back with MGBVazudaMagicCodeDecoder
//   into the same fields in the same order, whatever the fields hold (the divider inside a
//   field is escaped).
// - MGBOOBDataFromHexString reads pairs of hexadecimal digits (either case); anything
//   else (an odd count, a character that is not a digit) gives no data at all, never a
//   partly read key.
// - Nothing here logs the texts or keys it is handed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"
#include "platform/log/Log.h"
#include "platform/registry/Device.h"

namespace vazuda {

// Between two fields of a pairing text.
inline constexpr std::string_view MGBVazudaDividerComponent = "|";
// Fields of an earlier-generation wrist device's code (no system version).
inline constexpr std::size_t MGBMagicCodePayloadCountPreKestrin = 6;
// Fields of a current one.
inline constexpr std::size_t MGBMagicCodePayloadCountCurrent = 7;

// The fields of a pairing text, in order. An empty text has one empty field.
std::vector<std::string> MGBVazudaMagicCodeDecoder(std::string_view text);
// How many pieces the divider alone cuts the text into (escapes not read): the count the
// taking step compares before it splits.
std::size_t MGBVazudaMagicCodeRawFieldCount(std::string_view text);

// The text of a code typed on the internal manual page: the key text and the device name
// as the key and name fields, the version fields as a current code carries them, the two
// extra texts as material and size (empty reads as 0).
std::string _MGBVazudaMagicCodeString(std::string_view keyText, std::string_view deviceName,
                                      std::string_view material, std::string_view size);
// A whole pairing text from its fields.
std::string MGBVazudaMagicCodeJoin(const std::vector<std::string>& fields);

std::optional<platform::Data> MGBOOBDataFromHexString(std::string_view hex);

// What a wrist device's pairing advertisement names: "<name>-v<pairing version>". None
// for an advertised name of any other form.
struct MGBAdvertisingInfo {
  std::string name;
  std::uint64_t pairingVersion = 0;
};
std::optional<MGBAdvertisingInfo> MGBAdvertisingInfoFromPayload(std::string_view advertisedName);
std::string MGBHexStringFromData(const platform::Data& data);

// The integer value of a text as the pages read numbers: leading blanks, an optional
// sign, digits; anything else stops the reading, and no digits read as 0.
std::int64_t MGBIntegerValue(std::string_view text);

// Whether this phone runs an internal install: the device setting "InternalInstall" in
// the domain "com.orvek.VazudaSupport" (absent: a customer install).
bool MGBIsInternalInstall();
inline constexpr const char* kMGBSupportDomain = "com.orvek.VazudaSupport";
inline constexpr const char* kMGBInternalInstallKey = "InternalInstall";

// What the wrist device being paired tells of its case (its pairing code, or its
// advertisement on the passkey path), for the pages that picture it before its record
// carries its own, and the hardware behaviour of the device the app last set (2: the
// sports edition): the last word wins. Main queue only.
class MGBVazudaWatchAttributeController {
 public:
  using Device = std::shared_ptr<const platform::registry::ZRMutableDevice>;
  static MGBVazudaWatchAttributeController& sharedDeviceController();
  // The device being paired, by the name it advertises. A new name forgets what was told
  // of the one before.
  void setAdvertisedName(std::string advertisedName);
  void setMaterial(std::int64_t material) { material_ = material; }
  // The case size the code names (its height in millimetres).
  void setInternalSize(std::int64_t size) { size_ = size; }
  // A device's record: its hardware behaviour; and, when the controller was told of no
  // other device, its name with the material and size the record carries (what was told
  // of it stays where the record is silent).
  void setDevice(const Device& device);
  const std::string& advertisedName() const { return advertisedName_; }
  std::int64_t material() const { return material_; }
  // The case size the device names (its height in millimetres); 0 when not told.
  std::int64_t size() const { return size_; }
  std::int64_t hardwareBehavior() const { return hardwareBehavior_; }
  // The edition the device's record names (0 when it names none), and the attribute set
  // of its second pairing movie: the edition of value 3 has movies of its own.
  std::int64_t edition() const { return edition_; }
  std::int64_t secondMovieAttributeSet() const { return edition_ == 3 ? 6 : 5; }
  std::string attributesDescription() const;
  // A device's material: its record's, else what it told while it paired (the controller
  // was told of it by its advertised name), else 0.
  static std::int64_t materialFromDevice(const Device& device);

 private:
  std::string advertisedName_;
  std::int64_t material_ = 0, size_ = 0, hardwareBehavior_ = 0, edition_ = 0;
};
// The record's properties that hold a device's hardware behaviour and its edition.
inline constexpr const char* kMGBHardwareBehaviorProperty = "hardwareBehavior";
inline constexpr const char* kMGBEditionProperty = "edition";

platform::log::Logger& mgb_vazuda_log();
platform::log::Logger& mgb_setup_log();

}  // namespace vazuda

namespace vazuda {

// The problem report: the wrist's report service, the file in its archive that holds its
// build, and where the last pairing errors are kept.
inline constexpr const char* MGBTrakleReporterServiceUUIDString = "3E9D1F60-7A4B-4C2D-9E8F-0A1B2C3D4E5F";
inline constexpr const char* MGBTrakleReporterKivraBuildStringSubpath = "kivraBuildString.txt";
inline constexpr const char* MGBVazudaLastRVXFailureCode = "MGBVazudaLastRVXFailureCode";

}  // namespace vazuda
