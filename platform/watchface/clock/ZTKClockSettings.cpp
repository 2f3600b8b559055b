/*
 * Keeps a few clock preferences of the active device and measures, cuts and upper-cases UTF-8 text
 * for them. Each read opens its own accessor and synchronizes before it looks up the key. Each
 * change goes through writeKey, which sets the value, synchronizes and only then asks for the key
 * to be sent. The shared instances hold no values, so nothing here needs refreshing when the
 * active device changes. The monogram and city setters post their notification only after writeKey
 * has returned true.
 */
#include "platform/watchface/clock/ZTKClockSettings.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/base/Value.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/ui/Notifications.h"

namespace platform::watchface {

namespace ps = platform::settings;

namespace {

// The exists flag tells a stored false from a missing key. Without it a switch the user turned off
// would read as on, since both callers pass true as the fallback.
bool readBool(std::string_view key, bool fallback) {
  ps::ZPSDomainAccessor accessor(ZTKClockSettingsDomain);
  (void)accessor.synchronize();
  bool exists = false;
  const bool value = accessor.boolForKey(key, &exists);
  return exists ? value : fallback;
}

// Writes one key and sends it alone; false when there is no device to write for.
bool writeKey(std::string_view key, Value value) {
  ps::ZPSDomainAccessor accessor(ZTKClockSettingsDomain);
  if (!accessor.device()) return false;
  if (!accessor.setObject(key, std::move(value)).ok()) return false;
  (void)accessor.synchronize();
  // Comes after the value is set and synchronized, so the request names a key whose new value is
  // already in the domain.
  ps::ZPSManager().synchronizeVeskDomain(ZTKClockSettingsDomain, {std::string(key)});
  // True means the value was set; the result of synchronize is dropped, and nothing here waits for
  // the watch.
  return true;
}

}  // namespace

// Counts from lead bytes without decoding. A four-byte sequence becomes a surrogate pair and
// counts two, a shorter one counts one: "é" (two bytes) gives 1, an emoji of four bytes gives 2.
std::size_t ZTKUTF16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (byte >= 0xF0 && byte < 0xF8) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    // A sequence cut off by the end of the text is counted byte by byte, so the loop never steps
    // past the end: a final E2 82 gives 2.
    if (i + length > text.size()) length = 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

ZTKClockStatusBarSettings& ZTKClockStatusBarSettings::sharedInstance() {
  static ZTKClockStatusBarSettings instance;
  return instance;
}

bool ZTKClockStatusBarSettings::notificationsIndicatorEnabled() const {
  return readBool(ZTKNotificationsIndicatorKey, true);
}

void ZTKClockStatusBarSettings::setNotificationsIndicatorEnabled(bool enabled) {
  (void)writeKey(ZTKNotificationsIndicatorKey, Value(enabled));
}

ZTKTimeTravelSettings& ZTKTimeTravelSettings::sharedInstance() {
  static ZTKTimeTravelSettings instance;
  return instance;
}

bool ZTKTimeTravelSettings::timeTravelEnabled() const { return readBool(ZTKTimeTravelKey, true); }

void ZTKTimeTravelSettings::setTimeTravelEnabled(bool enabled) { (void)writeKey(ZTKTimeTravelKey, Value(enabled)); }

std::string ZTKMonogram::currentMonogram() {
  ps::ZPSDomainAccessor accessor(ZTKClockSettingsDomain);
  (void)accessor.synchronize();
  return accessor.stringForKey(ZTKCustomMonogramKey);
}

bool ZTKMonogram::setCustomMonogram(std::string_view text) {
  // The limit is in code units, not characters: two four-byte emoji and a letter make 5 and pass,
  // three such emoji make 6 and are refused before anything is written.
  if (ZTKUTF16Length(text) > ZTKMonogramMaxLength) return false;
  if (!writeKey(ZTKCustomMonogramKey, text.empty() ? Value() : Value(std::string(text)))) return false;
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ZTKCustomMonogramChangedNotification);
  return true;
}

ZTKCustomWorldCityAbbreviationsStore& ZTKCustomWorldCityAbbreviationsStore::sharedInstance() {
  static ZTKCustomWorldCityAbbreviationsStore instance;
  return instance;
}

std::optional<std::string> ZTKCustomWorldCityAbbreviationsStore::customAbbreviationForCityIdentifier(
    std::string_view city) const {
  ps::ZPSDomainAccessor accessor(ZTKClockSettingsDomain);
  (void)accessor.synchronize();
  auto map = accessor.dictionaryForKey(ZTKCustomWorldCityAbbreviationsKey);
  if (!map) return std::nullopt;
  // An entry that is not text counts as no custom abbreviation, just like a missing map.
  const std::string* text = (*map)[std::string(city)].asString();
  if (!text) return std::nullopt;
  return *text;
}

void ZTKCustomWorldCityAbbreviationsStore::setCustomAbbreviation(std::string_view abbreviation, std::string_view city) {
  ps::ZPSDomainAccessor accessor(ZTKClockSettingsDomain);
  (void)accessor.synchronize();
  // All cities share one key, so the stored map is read first and one entry replaced; writing a
  // new map with this city alone would drop the others.
  Dictionary map = accessor.dictionaryForKey(ZTKCustomWorldCityAbbreviationsKey).value_or(Dictionary{});
  map.set(std::string(city), std::string(abbreviation));
  if (!writeKey(ZTKCustomWorldCityAbbreviationsKey, Value(std::move(map)))) return;
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ZTKCustomWorldCityAbbreviationsChangedNotification);
}


std::string ZTKPrefixCoveringUTF16Units(std::string_view text, std::size_t units) {
  const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Also guards the cast below: past this point units is smaller than an int32 length, and the cut
  // lies inside the text.
  if (units >= static_cast<std::size_t>(whole.length())) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::int32_t end = static_cast<std::int32_t>(units);
  if (U_SUCCESS(status) && characters) {
    characters->setText(whole);
    // The boundary at or after the cut.
    if (!characters->isBoundary(end)) end = characters->following(end);
    if (end == icu::BreakIterator::DONE) end = whole.length();
  }
  std::string out;
  whole.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::string ZTKUppercased(std::string_view text, std::string_view locale) {
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The view need not end in a null, which the C string for icu::Locale must, hence the copy. With
  // "tr", "i" becomes "İ"; the result can be longer than the input, so a length measured before no
  // longer holds.
  value.toUpper(icu::Locale(std::string(locale).c_str()));
  std::string out;
  value.toUTF8String(out);
  return out;
}

}  // namespace platform::watchface
