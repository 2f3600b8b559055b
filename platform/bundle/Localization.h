// Languages, string tables and the formatting of localised texts.
//
// The device's languages are the array under "OrvekLanguages" in the ".GlobalPreferences"
// preference domain, most preferred first; without one the device speaks "en".
//
// A string table is a property list or the older text form (StringsFile.h) beside the
// bundle's other resources,
// "<language>.lproj/<table>.strings", a dictionary from key to text. An entry whose value
// is a dictionary is a plural entry:
//
//   SONGS = { Format = "%#@songs@ on %@"; songs = { one = "%d song"; other = "%d songs" } }
//
// "%#@name@" takes the next argument (or the one its position names, "%2$#@name@") as a
// count, picks the category of that count under the language's plural rules (an explicit
// "zero" entry wins for 0; a missing category falls back to "other") and formats that
// text with the count as its only argument. An entry without "Format" is one variable
// on its own: { one = ...; other = ... } reads as "%#@value@".
//
// Formats are this layer's own reading of the usual specifiers, never handed to printf:
// %@ (any value as text), %d %i %u %ld %lld %lu %zd, %x, %f %e %g with width and
// precision, %c, %s, %%, and positions ("%1$@"). An argument that is missing or of the
// wrong type prints as nothing, so a damaged table can make a text wrong but never make
// the process read what it was not given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

namespace platform::bundle {

inline constexpr const char* kGlobalPreferencesDomain = ".GlobalPreferences";
inline constexpr const char* kLanguagesKey = "OrvekLanguages";
// The device's locale identifier ("<language>_<REGION>"), beside the languages.
inline constexpr const char* kLocaleKey = "OrvekLocale";
// Posted by name (no state) once the locale settings have stored a new locale or a new
// order of preferred languages; readers read the two keys again.
inline constexpr const char* kCurrentLocaleDidChangeNotification = "com.orvek.Preferences.currentLocaleDidChange";

// The device's languages, most preferred first; never empty.
std::vector<std::string> preferredLanguages();

// The localisation to use from those a bundle has, for languages in order of
// preference: an exact match ("pt-BR", with "_" and "-" alike), else the same base
// language ("fr-CA" takes "fr", "pt" takes "pt-BR"), trying each preferred language in
// turn; else the development localisation when the bundle has it; else the first one.
// Empty when `available` is.
std::string bestLocalization(const std::vector<std::string>& available, const std::vector<std::string>& preferred,
                             std::string_view development);

// "one", "few", "other", ... for a count under the language's plural rules.
std::string pluralCategory(std::string_view language, double count);

// The name of a language ("fr", "pt-BR") or region ("CA") as written in `inLanguage`;
// the code itself when the data has no name for it.
std::string displayNameForLanguage(std::string_view language, std::string_view inLanguage);
std::string displayNameForRegion(std::string_view region, std::string_view inLanguage);
// Every two-letter region code the locale data knows, sorted.
std::vector<std::string> availableRegionCodes();

// Whether the locale's short time format uses a 24-hour clock.
bool uses24HourClock(std::string_view locale);
// Whether the locale's language is written right to left.
bool isRightToLeftLanguage(std::string_view locale);

// The text folded for comparisons that ignore case ("Straße" and "STRASSE" alike), UTF-8.
std::string foldCase(std::string_view text);

std::string formatString(std::string_view format, const std::vector<Value>& arguments);
// A table entry (a text or a plural entry) filled with the arguments.
std::string formatEntry(const Value& entry, const std::vector<Value>& arguments, std::string_view language);

}  // namespace platform::bundle
