/*
 * Builds faces from a fixed table of styles, reads and writes their JSON form, and derives from
 * their content the texts and keys used to compare them. Reading starts from the default face of
 * the style, checks the class name against it, then replaces the whole configuration. The
 * configuration's validation string feeds both the snapshot keys of a single face and the hash of
 * a whole library, so a change to its format changes both. Parsing is strict: one malformed entry
 * rejects the whole face.
 */
#include "platform/watchface/ZTKFace.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "platform/base/Json.h"
#include "platform/crypto/Digest.h"
#include "platform/watchface/ZTKFaceSnapshotContext.h"

namespace platform::watchface {

const std::vector<std::string>& ZTKComplicationSlots() {
  // The names a configuration may use when read: isKnownSlot checks against this list, so a slot
  // missing here makes every stored face that uses it unreadable.
  static const std::vector<std::string> slots = {kZTKSlotTopLeft,     kZTKSlotTopRight,    kZTKSlotBottomLeft,
                                                 kZTKSlotBottomCenter, kZTKSlotBottomRight, kZTKSlotDate,
                                                 kZTKSlotCenter,      kZTKSlotTop,         kZTKSlotBottom,
                                                 kZTKSlot1,           kZTKSlot2};
  return slots;
}

Value ZTKComplication::toValue() const {
  // The type is written in every case, while an empty client and a false tombstone are left out.
  // fromValue fills in the same defaults, so a complication compares equal after a round trip.
  Dictionary d{{"type", Value(type)}};
  if (!clientIdentifier.empty()) d.set("client", Value(clientIdentifier));
  if (tombstone) d.set("tombstone", Value(true));
  return Value(std::move(d));
}

std::optional<ZTKComplication> ZTKComplication::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d || !d->get("type").isInteger()) return std::nullopt;
  ZTKComplication c;
  c.type = d->get("type").int64Value();
  // A missing key keeps its default, but a key that is present with the wrong type rejects the
  // complication.
  if (const Value* client = d->find("client")) {
    if (!client->isString()) return std::nullopt;
    c.clientIdentifier = client->stringValue();
  }
  if (const Value* tomb = d->find("tombstone")) {
    if (!tomb->isBool()) return std::nullopt;
    c.tombstone = tomb->boolValue();
  }
  return c;
}

std::string ZTKFaceConfiguration::validationString() const {
  std::string text = "options{";
  bool first = true;
  // The maps iterate in key order, modes by number and slots by text, so the result does not
  // depend on the order in which entries were set. Options set as 12=1 and then 10=3 still give
  // "10=3;12=1".
  for (const auto& [mode, option] : options) {
    text += (first ? "" : ";") + std::to_string(mode) + "=" + std::to_string(option);
    first = false;
  }
  text += "}complications{";
  first = true;
  for (const auto& [slot, c] : complications) {
    text += (first ? "" : ";") + slot + ":" + std::to_string(c.type);
    if (!c.clientIdentifier.empty()) text += "@" + c.clientIdentifier;
    // The mark sets a tombstone apart from the complication it wraps: "date:1~" against "date:1".
    // ZTKLibraryValidationText clears the flag first, so the mark does not reach the library hash.
    if (c.tombstone) text += "~";
    first = false;
  }
  text += "}resources=";
  text += resourceDirectoryExists ? "1" : "0";
  return text;
}

Value ZTKFaceConfiguration::toValue() const {
  Dictionary opts;
  // Dictionary keys are text, so the mode number is written in decimal; parseMode turns it back.
  for (const auto& [mode, option] : options) opts.set(std::to_string(mode), Value(option));
  Dictionary comps;
  for (const auto& [slot, c] : complications) comps.set(slot, c.toValue());
  Dictionary d{{"options", Value(std::move(opts))}, {"complications", Value(std::move(comps))}};
  if (resourceDirectoryExists) d.set("resources", Value(true));
  return Value(std::move(d));
}

namespace {

std::optional<std::int64_t> parseMode(const std::string& text) {
  // Only one to six digits pass, so the largest mode is 999999 and stoll can neither overflow nor
  // throw. A sign or a space is refused too.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(text);
}

bool isKnownSlot(const std::string& slot) {
  for (const auto& s : ZTKComplicationSlots()) {
    if (s == slot) return true;
  }
  return false;
}

}  // namespace

std::optional<ZTKFaceConfiguration> ZTKFaceConfiguration::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  // Each of the three parts may be absent and then stays empty or false. Other keys are ignored,
  // which lets the face reader pass in the whole face object with its class and style.
  ZTKFaceConfiguration c;
  if (const Value* opts = d->find("options")) {
    const Dictionary* od = opts->asDictionary();
    if (!od) return std::nullopt;
    for (const auto& [key, v] : *od) {
      auto mode = parseMode(key);
      if (!mode || !v.isInteger()) return std::nullopt;
      c.options[*mode] = v.int64Value();
    }
  }
  if (const Value* comps = d->find("complications")) {
    const Dictionary* cd = comps->asDictionary();
    if (!cd) return std::nullopt;
    for (const auto& [slot, v] : *cd) {
      auto complication = ZTKComplication::fromValue(v);
      // An unknown slot fails the whole configuration instead of being dropped, so a face is not
      // read with a complication silently missing.
      if (!complication || !isKnownSlot(slot)) return std::nullopt;
      c.complications[slot] = *complication;
    }
  }
  if (const Value* res = d->find("resources")) {
    if (!res->isBool()) return std::nullopt;
    c.resourceDirectoryExists = res->boolValue();
  }
  return c;
}

// Never destroyed: a process that ends while a worker thread still reads a face (wrist-sim
// told to stop in the middle of a sync) must not find the table gone.
const std::vector<ZTKFaceStyleInfo>& ZTKFaceStyles() {
  // Style numbers are stored in the JSON form of faces, so an entry's number must stay as it is.
  // They are not contiguous (11 and 15 are absent), so look a style up by number and not by
  // position.
  static const auto& styles = *new std::vector<ZTKFaceStyleInfo>{
      {0, "ZTKPlainFace", "Plainface", 0x202830},       {1, "ZTKQuarterlyFace", "Quarterly", 0x30343c},
      {2, "ZTKTintFace", "Tintface", 0xd0603a},         {3, "ZTKSweeplineFace", "Sweepline", 0x283850},
      {4, "ZTKGridworkFace", "Gridwork", 0x1c1c1c},     {5, "ZTKUserPhotoFace", "Photo", 0x3a5a78},
      {6, "ZTKOrbitalFace", "Orbital", 0x0c1830},       {7, "ZTKMascotFace", "Mascot", 0x6a3a8a},
      {8, "ZTKBigdialFace", "Bigdial", 0x402018},       {9, "ZTKOrreryFace", "Orrery", 0x505050},
      {10, "ZTKLapsedFace", "Lapsed", 0x385038},        {12, "ZTKNumeraFace", "Numera", 0x282018},
      {13, "ZTKAlbumFace", "Album", 0x8a6a2a}, {14, "ZTKFreshsetFace", "Freshset", 0x2a7a5a},
      {16, "ZTKDigitFace", "Digitface", 0x101010},      {17, "ZTKExertionFace", "Exertion", 0x604838},
      {18, "ZTKRingletFace", "Ringlet", 0x7a1a2a},      {19, "ZTKCalmwaveFace", "Calmwave", 0x1a5a7a},
      {20, "ZTKStarfieldFace", "Starfield", 0x080818},  {21, "ZTKDenseFace", "Denseface", 0x242424},
      {22, "ZTKSnapfaceFace", "Snapface", 0x9a4a1a},      {23, "ZTKGradientFace", "Gradient", 0x4a2a6a},
      {24, "ZTKPrismFace", "Prism", 0x2a4a8a},          {25, "ZTKDayreelFace", "Dayreel", 0x6a6a2a},
  };
  return styles;
}

const ZTKFaceStyleInfo* ZTKFaceStyleInfoFor(std::int64_t style) {
  for (const auto& info : ZTKFaceStyles()) {
    // The pointer refers into the table that is never destroyed, so callers may keep it.
    if (info.style == style) return &info;
  }
  return nullptr;
}

std::string ZTKFaceStyleDescription(std::int64_t style) {
  const ZTKFaceStyleInfo* info = ZTKFaceStyleInfoFor(style);
  return info ? info->description : std::to_string(style);
}

namespace {
// Class names these styles were written with before the picture faces took their numbers:
// faces stored then still read, and are written with the current name.
const char* formerClassName(std::int64_t style) {
  // A former name counts only together with its style number. "ZTKSnapfaceFace" is the former name
  // of style 17 and the current name of style 22, so the class name alone cannot tell which face
  // is meant. The empty text means that the style has no former name.
  switch (style) {
    case 5: return "ZTKDriftFace";
    case 9: return "ZTKOldAlbumFace";
    case 13: return "ZTKKorvaneAnalogFace";
    case 17: return "ZTKSnapfaceFace";
    case 22: return "ZTKPaletteFace";
    default: return "";
  }
}
}  // namespace

std::optional<ZTKFace> ZTKFace::defaultFaceOfStyle(std::int64_t style) {
  const ZTKFaceStyleInfo* info = ZTKFaceStyleInfoFor(style);
  if (!info) return std::nullopt;
  ZTKFace face;
  face.style_ = style;
  face.className_ = info->className;
  // A new face has colour option 0 and a complication of type 1 in the date slot. Its validation
  // string is "options{10=0}complications{date:1}resources=0".
  face.configuration_.options[kZTKEditModeColor] = 0;
  face.configuration_.complications[kZTKSlotDate] = ZTKComplication{1, "", false};
  return face;
}

Result<ZTKFace> ZTKFace::faceWithJSONObjectRepresentation(const Value& json, bool) {
  auto invalid = [](const std::string& why) {
    return Error::withDescription(kZTKErrorDomain, kZTKErrorInvalidFace, why);
  };
  const Dictionary* d = json.asDictionary();
  if (!d) return invalid("A face is a JSON object");
  if (!d->get("style").isInteger()) return invalid("A face needs a style number");
  auto face = defaultFaceOfStyle(d->get("style").int64Value());
  if (!face) return invalid("No face has the style " + std::to_string(d->get("style").int64Value()));
  // The current name or the former one is accepted. The test for an empty former name matters:
  // without it, a form whose class is empty text would match every style that has none. className_
  // keeps the current name from the table, so an old face is renamed when it is next written.
  if (d->get("class").stringValue() != face->className_ &&
      (*formerClassName(face->style_) == '\0' || d->get("class").stringValue() != formerClassName(face->style_))) {
    return invalid("The class \"" + d->get("class").stringValue() + "\" is not that of style " +
                   std::to_string(face->style_));
  }
  // The configuration keys lie beside "class" and "style" in the same object, so the whole form is
  // passed on.
  auto configuration = ZTKFaceConfiguration::fromValue(json);
  if (!configuration) return invalid("The face's options or complications are malformed");
  // Replaces the defaults entirely and does not merge with them: a form without "complications"
  // gives a face without the default date complication. The resource flag comes from the form,
  // while the directory stays unset until setResourceDirectory is called.
  face->configuration_ = *configuration;
  return *face;
}

Value ZTKFace::JSONObjectRepresentation() const {
  Value config = configuration_.toValue();
  Dictionary d{{"class", Value(className_)}, {"style", Value(style_)}};
  // Lifts the entries of the configuration to the top level of the face, where
  // faceWithJSONObjectRepresentation expects them.
  for (const auto& [key, value] : *config.asDictionary()) d.set(key, value);
  return Value(std::move(d));
}

bool ZTKFace::applyConfiguration(const ZTKFaceConfiguration& configuration) {
  ZTKFaceConfiguration next = configuration;
  // The flag describes this face's own directory, so the incoming one is ignored. Setting it
  // before the comparison also keeps a configuration that differs only in the flag from being
  // reported as a change.
  next.resourceDirectoryExists = configuration_.resourceDirectoryExists;
  if (next == configuration_) return false;
  configuration_ = std::move(next);
  return true;
}

void ZTKFace::setResourceDirectory(std::optional<std::filesystem::path> directory) {
  resourceDirectory_ = std::move(directory);
  // The flag follows the directory here, and the validation string and JSON form read only the
  // flag. Setting a directory therefore changes the snapshot keys too.
  configuration_.resourceDirectoryExists = resourceDirectory_.has_value();
}

std::optional<ZTKComplication> ZTKFace::complicationForSlot(const std::string& slot) const {
  // A tombstone is returned like any other complication; a caller that wants only what is shown
  // must check the flag.
  auto it = configuration_.complications.find(slot);
  if (it == configuration_.complications.end()) return std::nullopt;
  return it->second;
}

void ZTKFace::setComplication(std::optional<ZTKComplication> complication, const std::string& slot) {
  // Passing none removes the entry altogether, unlike a tombstone, which stays in the map and in
  // the JSON form.
  if (complication) configuration_.complications[slot] = *complication;
  else configuration_.complications.erase(slot);
}

bool ZTKFace::selectOption(std::int64_t option, std::int64_t editMode) {
  auto it = configuration_.options.find(editMode);
  // An option that was not set before counts as a change, even when the new value is 0.
  if (it != configuration_.options.end() && it->second == option) return false;
  configuration_.options[editMode] = option;
  return true;
}

namespace {
std::string contentKey(const ZTKFace& face) {
  std::string text = face.className() + "|" + face.configuration().validationString();
  // Only the last path component enters the key, so moving the store to another parent folder
  // keeps the cached pictures, while a directory with another name gives new keys.
  if (face.resourceDirectory()) text += "|" + face.resourceDirectory()->filename().string();
  Data digest = crypto::sha256(text);
  std::string hex;
  char buf[3];
  // The first 12 bytes of the digest are used, which gives 24 hexadecimal characters. Another
  // length would orphan pictures cached under the old keys.
  for (std::size_t i = 0; i < 12 && i < digest.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}
}  // namespace

std::string ZTKFace::dailySnapshotKey() const { return contentKey(*this) + "-daily"; }
std::string ZTKFace::unadornedSnapshotKey() const { return contentKey(*this) + "-unadorned"; }

bool ZTKFace::wantsUnadornedSnapshot() const {
  // A face without complications, or with tombstones only, already looks the same without them and
  // needs no second picture.
  for (const auto& [slot, complication] : configuration_.complications) {
    if (!complication.tombstone) return true;
  }
  return false;
}

bool ZTKFace::snapshotContextIsStale(const ZTKFaceSnapshotContext& stored, const ZTKFaceSnapshotContext& current) const {
  auto day = [](const Date& date) {
    // Rounds down instead of toward zero, so a time before 1970 with a fraction does not slip into
    // the next second and perhaps the next day.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(date.unixTime()));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // The year is needed beside the day of the year, or the same date one year later would count
    // as the same day. The day is that of the process's local time zone, so a picture goes stale
    // at local midnight.
    return std::tuple(parts.tm_year, parts.tm_yday);
  };
  if (day(stored.date) != day(current.date)) return true;
  if (stored.calendar != current.calendar || stored.locale != current.locale ||
      stored.uses24hTime != current.uses24hTime || stored.buildVersion != current.buildVersion ||
      stored.tzVersion != current.tzVersion ||
      stored.enhanceTextLegibilityEnabled != current.enhanceTextLegibilityEnabled ||
      stored.lunarCalendarLocaleID != current.lunarCalendarLocaleID || stored.monogram != current.monogram) {
    return true;
  }
  const std::string description = ZTKFaceStyleDescription(style_);
  // The faces are recognised by their description in the style table, so renaming "Orrery" or
  // "Starfield" there must be matched here. For other styles a new location alone does not make a
  // picture stale.
  const bool drawsTheSky = description == "Orrery" || description == "Starfield";
  return drawsTheSky && stored.location != current.location;
}

std::string ZTKLibraryValidationText(const std::vector<std::optional<ZTKFace>>& facesInOrder,
                                     const std::optional<Uuid>& selected) {
  std::string text;
  for (const auto& face : facesInOrder) {
    if (!face) {
      // An absent face keeps its place in the text, so a library with a missing face does not hash
      // like one that never had it.
      text += "(null) [(null)], ";
      continue;
    }
    // Works on a copy, since the flags cleared below must stay as they are in the face itself.
    ZTKFaceConfiguration c = face->configuration();
    c.resourceDirectoryExists = false;
    for (auto& [slot, complication] : c.complications) complication.tombstone = false;
    // One default face of style 2 with nothing selected gives "ZTKTintFace
    // [options{10=0}complications{date:1}resources=0], (null)". Both devices must build this text
    // byte for byte alike, separators included, or their hashes differ for equal libraries.
    text += face->className() + " [" + c.validationString() + "], ";
  }
  text += selected ? selected->string() : std::string("(null)");
  return text;
}

std::string ZTKLibraryValidationHash(const std::vector<std::optional<ZTKFace>>& facesInOrder,
                                     const std::optional<Uuid>& selected) {
  std::string text = ZTKLibraryValidationText(facesInOrder, selected);
  Data digest = crypto::md5(text);
  std::string hex;
  // Two hexadecimal digits and the terminator that snprintf writes. The zero padding keeps each
  // byte at two characters, so 0x0a becomes "0a".
  char buf[3];
  for (std::uint8_t byte : digest) {
    std::snprintf(buf, sizeof buf, "%02x", byte);
    hex += buf;
  }
  return hex;
}

}  // namespace platform::watchface
