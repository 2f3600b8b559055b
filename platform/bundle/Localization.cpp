/*
 * Picks which of a bundle's localisations to use, fills localised formats with arguments, and
 * answers questions about languages and regions from ICU's data. A table entry goes through
 * formatEntry, which hands a plain text to formatString and a plural one to pluralText; both end
 * in expand, the one walker of format strings. The walker calls back for plural variables, and
 * pluralText formats the chosen text through formatString again, whose callback gives nothing, so
 * the nesting stops there. The only state kept between calls is the cache of plural rules, guarded
 * by a mutex.
 */
#include "platform/bundle/Localization.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include "platform/base/UserDefaults.h"

namespace platform::bundle {
namespace {

// Used on both sides of a comparison, so that "pt_BR" and "pt-BR" are equal; letter case is left
// alone and still counts.
std::string normalized(std::string_view language) {
  std::string out(language);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Without a '-', find gives npos and substr keeps the whole text, so "fr" is its own base.
std::string baseLanguage(std::string_view language) {
  std::string n = normalized(language);
  return n.substr(0, n.find('-'));
}

}  // namespace

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> languages;
  Value value = UserDefaults::shared().copyAppValue(kLanguagesKey, kGlobalPreferencesDomain);
  if (const Array* array = value.asArray()) {
    for (const Value& item : *array) {
      // Items that are not strings, or are empty, are passed over rather than ending the list.
      if (const std::string* text = item.asString(); text && !text->empty()) languages.push_back(*text);
    }
  }
  if (languages.empty()) languages.emplace_back("en");
  return languages;
}

std::string bestLocalization(const std::vector<std::string>& available, const std::vector<std::string>& preferred,
                             std::string_view development) {
  if (available.empty()) return {};
  // All three passes run for one preferred language before the next is tried, so a loose match for
  // an earlier language beats an exact one for a later: with {"fr-CA", "en"} wanted and {"en",
  // "fr"} available, the answer is "fr". The returned text is the bundle's own spelling, not the
  // normalised one, so it can still name the folder.
  for (const std::string& wanted : preferred) {
    std::string n = normalized(wanted);
    for (const std::string& have : available) {
      if (normalized(have) == n) return have;
    }
    std::string base = baseLanguage(wanted);
    for (const std::string& have : available) {
      if (normalized(have) == base) return have;
    }
    for (const std::string& have : available) {
      if (baseLanguage(have) == base) return have;
    }
  }
  for (const std::string& have : available) {
    if (have == development) return have;
  }
  return available.front();
}

std::string pluralCategory(std::string_view language, double count) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<icu::PluralRules>, std::less<>> rules;
  // Held until the return, so it covers the select call as well as the lookup and the insertion.
  std::lock_guard lock(mutex);
  // The key is the language as the caller spelled it, so "pt_BR" and "pt-BR" get an entry each.
  // std::less<> lets the string_view be looked up without building a string.
  auto it = rules.find(language);
  if (it == rules.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::string id = normalized(language);
    std::unique_ptr<icu::PluralRules> made(icu::PluralRules::forLocale(icu::Locale::forLanguageTag(id, status), status));
    // A failure is cached too, as a null pointer: later calls for that language answer "other"
    // without asking ICU again.
    if (U_FAILURE(status)) made.reset();
    it = rules.emplace(std::string(language), std::move(made)).first;
  }
  if (!it->second) return "other";
  std::string category;
  it->second->select(count).toUTF8String(category);
  return category;
}

namespace {

// Serves %@ and %s alike. Flags, width and precision do not reach it, so "%5@" prints the same as
// "%@".
std::string textOf(const Value& value) {
  if (const std::string* s = value.asString()) return *s;
  if (value.isBool()) return value.boolValue() ? "1" : "0";
  if (value.type() == ValueType::Int) return std::to_string(*value.asInt64());
  if (value.type() == ValueType::UInt) return std::to_string(*value.asUInt64());
  if (value.type() == ValueType::Double) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", *value.asDouble());
    return buffer;
  }
  if (value.isNull()) return {};
  return value.description();
}

// What stands between '%' and the conversion letter; -1 means that the width or precision was not
// given, which differs from a given 0. Length modifiers are not kept, since formatNumber always
// prints 64-bit integers.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  char conversion = 0;
};

// A printf form built from parsed parts only, applied to one number.
std::string formatNumber(const Spec& spec, const Value& value) {
  // The form holds only flags from "-+ 0#", numbers up to 999 and a conversion chosen below, so it
  // always asks for exactly the one argument passed. "%05ld" with 42 becomes "%05" followed by
  // PRId64 and prints "00042". A long result is cut by snprintf at 127 characters.
  std::string form = "%" + spec.flags;
  if (spec.width >= 0) form += std::to_string(spec.width);
  if (spec.precision >= 0) form += "." + std::to_string(spec.precision);
  char buffer[128];
  switch (spec.conversion) {
    case 'd':
    case 'i': {
      auto n = value.asInt64();
      if (!n) return {};
      form += PRId64;
      std::snprintf(buffer, sizeof buffer, form.c_str(), *n);
      return buffer;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      std::optional<std::uint64_t> n = value.asUInt64();
      if (!n) {
        auto s = value.asInt64();
        if (!s) return {};
        // A value that is available only as a signed number is printed as its 64-bit two's
        // complement: -1 under %x gives sixteen f's.
        n = static_cast<std::uint64_t>(*s);
      }
      form += spec.conversion == 'u' ? PRIu64 : spec.conversion == 'x' ? PRIx64 : spec.conversion == 'X' ? PRIX64 : PRIo64;
      std::snprintf(buffer, sizeof buffer, form.c_str(), *n);
      return buffer;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      auto d = value.asDouble();
      if (!d) return {};
      form += spec.conversion;
      std::snprintf(buffer, sizeof buffer, form.c_str(), *d);
      return buffer;
    }
    case 'c': {
      auto n = value.asInt64();
      // Only ASCII is accepted, because one byte above 0x7f would not be valid UTF-8, and 0 would
      // put a NUL in the text.
      if (!n || *n <= 0 || *n > 0x7f) return {};
      return std::string(1, static_cast<char>(*n));
    }
    default:
      return {};
  }
}

// Walks a format; `variable` answers the text of a "%#@name@" for an argument.
template <typename Variable>
std::string expand(std::string_view format, const std::vector<Value>& arguments, Variable variable) {
  std::string out;
  std::size_t next = 0;  // the next sequential argument
  auto argument = [&](int position) -> const Value& {
    // A position is 1-based and leaves the sequential counter alone: in "%2$@ %@" the second
    // specifier still takes the first argument.
    std::size_t index = position > 0 ? static_cast<std::size_t>(position - 1) : next++;
    return index < arguments.size() ? arguments[index] : Value::null();
  };
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    std::size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    int position = 0;
    // The digits are only looked at here. Unless a '$' follows, i stays put and they are read
    // again below as flags and width: in "%05d" the '0' becomes a flag and the 5 the width.
    std::size_t digits = i;
    while (digits < format.size() && std::isdigit(static_cast<unsigned char>(format[digits]))) ++digits;
    if (digits > i && digits < format.size() && format[digits] == '$') {
      position = std::atoi(std::string(format.substr(i, digits - i)).c_str());
      if (position <= 0 || position > 64) position = 65;  // out of range: prints as nothing
      i = digits + 1;
    }
    if (i + 1 < format.size() && format[i] == '#' && format[i + 1] == '@') {
      std::size_t end = format.find('@', i + 2);
      // Without a closing '@' the rest of the format is copied as written, from the '%' on.
      if (end == std::string_view::npos) {
        out.append(format.substr(start));
        break;
      }
      out += variable(format.substr(i + 2, end - i - 2), argument(position));
      i = end + 1;
      continue;
    }
    Spec spec;
    while (i < format.size() && std::string_view("-+ 0#").find(format[i]) != std::string_view::npos) {
      spec.flags += format[i++];
    }
    auto number = [&] {
      int n = 0;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
        // Capped at each digit, so a long run of digits cannot overflow the int.
        n = std::min(n * 10 + (format[i++] - '0'), 999);
      }
      return n;
    };
    if (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) spec.width = number();
    if (i < format.size() && format[i] == '.') {
      ++i;
      spec.precision = number();
    }
    while (i < format.size() && std::string_view("hlqLzjt").find(format[i]) != std::string_view::npos) ++i;
    // A format that ends inside a specifier keeps that piece: "50%" comes out as "50%".
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    spec.conversion = format[i++];
    if (spec.conversion == '@' || spec.conversion == 's') {
      out += textOf(argument(position));
    } else if (std::string_view("diuxXofFeEgGc").find(spec.conversion) != std::string_view::npos) {
      out += formatNumber(spec, argument(position));
    } else {
      // No argument is taken here, so the specifiers that follow still line up with theirs.
      out.append(format.substr(start, i - start));  // not a specifier: kept as written
    }
  }
  return out;
}

// Chooses by an explicit "zero" for a count of 0, then the language's category, then "other". For
// 1 in English the category is "one", so "%d song" gives "1 song". A count that is not a number,
// or rules with no usable text, give an empty string.
std::string pluralText(const Dictionary& rules, const Value& count, std::string_view language) {
  std::optional<double> n = count.asDouble();
  if (!n) return {};
  const Value* chosen = nullptr;
  if (*n == 0) chosen = rules.find("zero");
  if (!chosen) chosen = rules.find(pluralCategory(language, *n));
  if (!chosen) chosen = rules.find("other");
  const std::string* text = chosen ? chosen->asString() : nullptr;
  return text ? formatString(*text, {count}) : std::string();
}

}  // namespace

std::string formatString(std::string_view format, const std::vector<Value>& arguments) {
  return expand(format, arguments, [](std::string_view, const Value&) { return std::string(); });
}

std::string formatEntry(const Value& entry, const std::vector<Value>& arguments, std::string_view language) {
  if (const std::string* text = entry.asString()) return formatString(*text, arguments);
  const Dictionary* plural = entry.asDictionary();
  if (!plural) return {};
  const std::string* format = plural->get("Format").asString();
  if (!format) {
    // With no "Format" the dictionary itself holds the rules and only the first argument is used;
    // a call without arguments passes null as the count.
    return pluralText(*plural, arguments.empty() ? Value::null() : arguments.front(), language);
  }
  // The callback runs inside expand, so capturing plural and language by reference is enough. A
  // variable whose name has no dictionary in the entry prints as nothing.
  return expand(*format, arguments, [&](std::string_view name, const Value& count) {
    const Dictionary* rules = plural->get(name).asDictionary();
    return rules ? pluralText(*rules, count, language) : std::string();
  });
}

}  // namespace platform::bundle

namespace platform::bundle {

std::string foldCase(std::string_view text) {
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Folding is not lower-casing: it turns "ß" into "ss", so the result is for comparing, and
  // offsets into it need not match the original text.
  folded.foldCase();
  std::string out;
  folded.toUTF8String(out);
  return out;
}

}  // namespace platform::bundle

namespace platform::bundle {
namespace {

icu::Locale localeOf(std::string_view tag) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
  // A tag that ICU cannot parse becomes the root locale, so the display-name functions carry on
  // instead of failing.
  return U_FAILURE(status) ? icu::Locale::getRoot() : locale;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string displayNameForLanguage(std::string_view language, std::string_view inLanguage) {
  std::string tag(language);
  std::replace(tag.begin(), tag.end(), '_', '-');
  icu::UnicodeString name;
  localeOf(tag).getDisplayName(localeOf(inLanguage), name);
  std::string out = utf8(name);
  return out.empty() ? std::string(language) : out;
}

std::string displayNameForRegion(std::string_view region, std::string_view inLanguage) {
  // "und" is the tag for an undetermined language; it lets a region be parsed without naming one,
  // as in "und-CA".
  std::string tag = "und-" + std::string(region);
  icu::Locale locale = localeOf(tag);
  icu::UnicodeString name;
  locale.getDisplayCountry(localeOf(inLanguage), name);
  std::string out = utf8(name);
  return out.empty() || out == region ? std::string(region) : out;
}

std::vector<std::string> availableRegionCodes() {
  std::vector<std::string> codes;
  // ICU's array ends with a null pointer, which is what stops the loop.
  for (const char* const* country = icu::Locale::getISOCountries(); country && *country; ++country) {
    codes.emplace_back(*country);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace platform::bundle

#include <unicode/dtptngen.h>

namespace platform::bundle {

bool uses24HourClock(std::string_view locale) {
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale parsed = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) return false;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(parsed, status));
  if (U_FAILURE(status) || !generator) return false;
  // "j" is the skeleton letter for the hour in the locale's preferred cycle, so the pattern that
  // comes back shows which cycle that is. Any ICU failure on the way answers false, the 12-hour
  // clock.
  icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("j"), status);
  if (U_FAILURE(status)) return false;
  // H and k are the 24-hour fields; h and K the 12-hour ones. Quoted text is skipped.
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    char16_t c = pattern.charAt(i);
    // A doubled quote, which stands for a literal one, flips the flag twice and so leaves it
    // unchanged.
    if (c == u'\'') quoted = !quoted;
    if (quoted) continue;
    if (c == u'H' || c == u'k') return true;
    if (c == u'h' || c == u'K') return false;
  }
  return false;
}

bool isRightToLeftLanguage(std::string_view locale) {
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale parsed = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) return false;
  // ICU goes by the script, taking the language's likely one when the tag names none, so "az_Arab"
  // is right to left although "az" is not.
  return parsed.isRightToLeft();
}

}  // namespace platform::bundle
