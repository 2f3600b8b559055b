/*
 * Splits locale identifiers into components, joins them again and derives parents, likely subtags,
 * canonical forms, numbering systems and display names, with ICU doing the parsing and the data
 * lookups. The parent and numbering system functions work by splitting an identifier, dropping
 * components and joining the rest. ICU failures never reach the caller as errors: each function
 * falls back to an empty string, its input or a fixed default.
 */
#include "platform/bundle/LocaleIdentifier.h"

#include <memory>

#include <unicode/locid.h>
#include <unicode/numsys.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

namespace platform::bundle {
namespace {

// Size of each ICU output buffer, in units of its element type. Calls are given one less, so the
// zero-filled last element always ends the text; a longer result counts as a failure.
constexpr int kCapacity = 160;

using Getter = int32_t (*)(const char*, char*, int32_t, UErrorCode*);

// Runs one ICU getter. An absent component and a failed call both come back empty.
std::string part(Getter get, const std::string& identifier) {
  char out[kCapacity] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = get(identifier.c_str(), out, kCapacity - 1, &status);
  if (U_FAILURE(status) || length <= 0 || length >= kCapacity) return {};
  return std::string(out, static_cast<std::size_t>(length));
}

}  // namespace

LocaleComponents componentsFromLocaleIdentifier(std::string_view identifier) {
  const std::string id(identifier);
  LocaleComponents components;
  components.language = part(uloc_getLanguage, id);
  components.script = part(uloc_getScript, id);
  components.region = part(uloc_getCountry, id);
  components.variant = part(uloc_getVariant, id);
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* keywords = uloc_openKeywords(id.c_str(), &status);
  if (keywords && U_SUCCESS(status)) {
    int32_t length = 0;
    while (const char* key = uenum_next(keywords, &length, &status)) {
      if (U_FAILURE(status)) break;
      char value[kCapacity] = {};
      // Each value has its own status, so one unreadable or oversized value is skipped without
      // ending the enumeration.
      UErrorCode valueStatus = U_ZERO_ERROR;
      const int32_t valueLength = uloc_getKeywordValue(id.c_str(), key, value, kCapacity - 1, &valueStatus);
      if (U_SUCCESS(valueStatus) && valueLength > 0 && valueLength < kCapacity) {
        components.keywords[std::string(key, static_cast<std::size_t>(length))] =
            std::string(value, static_cast<std::size_t>(valueLength));
      }
    }
  }
  if (keywords) uenum_close(keywords);
  return components;
}

std::string localeIdentifierFromComponents(const LocaleComponents& components) {
  std::string out = components.language;
  if (!components.script.empty()) out += "_" + components.script;
  if (!components.region.empty()) out += "_" + components.region;
  // Without a region its place stays empty, so the variant is not read back as a region: "de" with
  // variant "POSIX" gives "de__POSIX".
  if (!components.variant.empty()) out += (components.region.empty() ? "__" : "_") + components.variant;
  // The first keyword written follows '@' and later ones ';'. The switch happens after a pair is
  // written, so skipped empty pairs leave no stray separator.
  char separator = '@';
  for (const auto& [key, value] : components.keywords) {
    if (key.empty() || value.empty()) continue;
    out += separator + key + "=" + value;
    separator = ';';
  }
  return out;
}

// Drops the keywords and then the last component present: "zh_Hant_TW" gives "zh_Hant", then "zh",
// then "root". "root" is its own parent, so a loop climbing the chain must stop there.
std::string parentLocaleIdentifier(std::string_view identifier) {
  LocaleComponents components = componentsFromLocaleIdentifier(identifier);
  components.keywords.clear();
  if (!components.variant.empty()) {
    components.variant.clear();
  } else if (!components.region.empty()) {
    components.region.clear();
  } else if (!components.script.empty()) {
    components.script.clear();
  } else {
    return "root";
  }
  std::string parent = localeIdentifierFromComponents(components);
  return parent.empty() ? "root" : parent;
}

// Fills in the most probable script and region, as "zh_TW" becomes "zh_Hant_TW". The input comes
// back unchanged if ICU fails.
std::string localeIdentifierByAddingLikelySubtags(std::string_view identifier) {
  const std::string id(identifier);
  char out[kCapacity] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_addLikelySubtags(id.c_str(), out, kCapacity - 1, &status);
  if (U_FAILURE(status) || length <= 0 || length >= kCapacity) return id;
  return std::string(out, static_cast<std::size_t>(length));
}

std::string canonicalLocaleIdentifier(std::string_view identifier) {
  const std::string id(identifier);
  char out[kCapacity] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_canonicalize(id.c_str(), out, kCapacity - 1, &status);
  if (U_FAILURE(status) || length <= 0 || length >= kCapacity) return id;
  return std::string(out, static_cast<std::size_t>(length));
}

std::string defaultNumberingSystemForLocale(std::string_view identifier) {
  LocaleComponents components = componentsFromLocaleIdentifier(identifier);
  // An explicit "numbers" keyword would override the locale's own default, so "ar_EG@numbers=latn"
  // is looked up as "ar_EG".
  components.keywords.erase("numbers");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberingSystem> system(
      icu::NumberingSystem::createInstance(icu::Locale(localeIdentifierFromComponents(components).c_str()), status));
  if (U_FAILURE(status) || !system) return "latn";
  return system->getName();
}

namespace {
// ICU reads the value out of a whole identifier, so one is built around it, such as
// "und@numbers=arab". An empty result means no name was found: either ICU warns that it used a
// default, or it merely echoes the value.
std::string displayNameForKeywordValue(const char* key, std::string_view value, std::string_view inLocale) {
  const std::string keyed = "und@" + std::string(key) + "=" + std::string(value);
  UChar name[kCapacity] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uloc_getDisplayKeywordValue(keyed.c_str(), key, std::string(inLocale).c_str(), name, kCapacity - 1, &status);
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length >= kCapacity) return {};
  std::string out;
  icu::UnicodeString(name, length).toUTF8String(out);
  return out == value ? std::string() : out;
}
}  // namespace

std::string displayNameForNumberingSystem(std::string_view system, std::string_view inLocale) {
  return displayNameForKeywordValue("numbers", system, inLocale);
}

std::string displayNameForCalendar(std::string_view calendar, std::string_view inLocale) {
  return displayNameForKeywordValue("calendar", calendar, inLocale);
}

}  // namespace platform::bundle
