// Faces of the watch-face library: a style with a class name of its own, edit options,
// complications by slot and an optional resource directory, in a JSON form that both
// devices read and write.
//
// JSON form of a face:
//   {"class": "<class name of the style>", "style": N,
//    "options": {"<edit mode>": N, ...},
//    "complications": {"<slot>": {"type": N, "client": "...", "tombstone": true}, ...},
//    "resources": true}               (present when the face has a resource directory)
// The resource directory itself is not part of the form: the store keeps it beside it.
//
// A configuration is the options and complications together; its validation string is a
// canonical text of them, equal on both devices for equal configurations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::watchface {

class ZTKFaceSnapshotContext;

inline constexpr const char* kZTKErrorDomain = "platform.watchface";
enum ZTKErrorCode : std::int64_t {
  kZTKErrorInvalidFace = 1,  // a JSON form that is no face of this library
  kZTKErrorUnzip = 3,        // a face archive that does not unpack
};

// Edit modes that take an option.
inline constexpr std::int64_t kZTKEditModeColor = 10;
inline constexpr std::int64_t kZTKEditModeDensity = 11;
inline constexpr std::int64_t kZTKEditModeStyle = 12;
inline constexpr std::int64_t kZTKEditModeCharacter = 13;
inline constexpr std::int64_t kZTKEditModeContent = 15;

// The complication slots.
inline constexpr const char* kZTKSlotTopLeft = "top-left";
inline constexpr const char* kZTKSlotTopRight = "top-right";
inline constexpr const char* kZTKSlotBottomLeft = "bottom-left";
inline constexpr const char* kZTKSlotBottomCenter = "bottom-center";
inline constexpr const char* kZTKSlotBottomRight = "bottom-right";
inline constexpr const char* kZTKSlotDate = "date";
inline constexpr const char* kZTKSlotCenter = "center";
inline constexpr const char* kZTKSlotTop = "top";
inline constexpr const char* kZTKSlotBottom = "bottom";
inline constexpr const char* kZTKSlot1 = "slot1";
inline constexpr const char* kZTKSlot2 = "slot2";
const std::vector<std::string>& ZTKComplicationSlots();

// The complication type of another app's complication, drawn from its sample data.
inline constexpr std::int64_t kZTKRemoteComplicationType = 31;

struct ZTKComplication {
  std::int64_t type = 0;
  std::string clientIdentifier;  // remote complications of another app
  // A complication removed from the face but kept in its place (the face shows nothing
  // there); `type` and `clientIdentifier` are what it wraps.
  bool tombstone = false;

  Value toValue() const;
  static std::optional<ZTKComplication> fromValue(const Value& value);
  bool operator==(const ZTKComplication&) const = default;
};

struct ZTKFaceConfiguration {
  std::map<std::int64_t, std::int64_t> options;         // edit mode -> option
  std::map<std::string, ZTKComplication> complications;  // slot -> complication
  bool resourceDirectoryExists = false;

  // Canonical text: "options{10=3;12=1}complications{date:4;top-left:5@client}resources=0".
  std::string validationString() const;
  Value toValue() const;
  static std::optional<ZTKFaceConfiguration> fromValue(const Value& value);
  bool operator==(const ZTKFaceConfiguration&) const = default;
};

struct ZTKFaceStyleInfo {
  std::int64_t style;
  const char* className;
  const char* description;
  std::uint32_t color;  // the face's dial colour, 0xRRGGBB, for snapshots
};
// Every style the library has.
const std::vector<ZTKFaceStyleInfo>& ZTKFaceStyles();
const ZTKFaceStyleInfo* ZTKFaceStyleInfoFor(std::int64_t style);
// "Tintface", or the number in text for a style the library does not know (-1 included).
std::string ZTKFaceStyleDescription(std::int64_t style);

class ZTKFace {
 public:
  // The face of a style as the library makes it new; none for a style it does not know.
  static std::optional<ZTKFace> defaultFaceOfStyle(std::int64_t style);
  // Reads the JSON form; an error for anything that is not one (a wrong class name for the
  // style included).
  static Result<ZTKFace> faceWithJSONObjectRepresentation(const Value& json, bool forMigration = false);
  Value JSONObjectRepresentation() const;

  std::int64_t faceStyle() const { return style_; }
  const std::string& className() const { return className_; }
  const ZTKFaceConfiguration& configuration() const { return configuration_; }
  // True when the face changed.
  bool applyConfiguration(const ZTKFaceConfiguration& configuration);
  const std::optional<std::filesystem::path>& resourceDirectory() const { return resourceDirectory_; }
  void setResourceDirectory(std::optional<std::filesystem::path> directory);

  std::optional<ZTKComplication> complicationForSlot(const std::string& slot) const;
  void setComplication(std::optional<ZTKComplication> complication, const std::string& slot);
  // True when the option changed.
  bool selectOption(std::int64_t option, std::int64_t editMode);

  // Keys of the face's pictures in the snapshot cache: one per content, so two faces that
  // look alike share them.
  std::string dailySnapshotKey() const;
  std::string unadornedSnapshotKey() const;
  // A face with a complication shown has a second picture without them.
  bool wantsUnadornedSnapshot() const;
  // Whether a picture drawn under `stored` is out of date under `current`: another day
  // (every face shows the date), locale, clock, system or time-zone data build,
  // legibility setting, calendar, lunar locale or monogram; for the faces that draw the
  // sky, another place.
  bool snapshotContextIsStale(const ZTKFaceSnapshotContext& stored, const ZTKFaceSnapshotContext& current) const;

  bool operator==(const ZTKFace&) const = default;

 private:
  std::int64_t style_ = 0;
  std::string className_;
  ZTKFaceConfiguration configuration_;
  std::optional<std::filesystem::path> resourceDirectory_;
};

// The text the validation hash of a face library digests: "<class> [<validation
// string>], " per face of the order (absent faces as "(null) [(null)], "), then the
// selected UUID or "(null)". Resource existence is left out and tombstones count as the
// complication they wrap, so both devices agree whatever they keep on disk.
std::string ZTKLibraryValidationText(const std::vector<std::optional<ZTKFace>>& facesInOrder,
                                     const std::optional<Uuid>& selected);
// 32 lower-case hexadecimal characters: the MD5 digest of that text.
std::string ZTKLibraryValidationHash(const std::vector<std::optional<ZTKFace>>& facesInOrder,
                                     const std::optional<Uuid>& selected);

}  // namespace platform::watchface
