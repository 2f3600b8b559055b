/*
 * Turns weather values into display text and numbers. The zone functions go through zoneNamed(),
 * so an empty or unrecognised zone gives an empty answer rather than a time in the wrong zone, and
 * they convert unix seconds to the milliseconds ICU counts in. The rest is arithmetic on hours,
 * angles and percentages, and a text search by the locale's collation rules.
 */
#include "platform/weather/Formatting.h"

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/tblcoll.h>
#include <unicode/smpdtfmt.h>
#include <unicode/stsearch.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/weather/WeatherPreferences.h"

namespace platform::weather {

std::string formattedTemperature(const std::optional<Temperature>& temperature, TemperatureUnit unit) {
  if (!temperature) return kNilTemperatureString;
  return std::to_string(temperature->inUnit(unit)) + "°";
}

TemperatureUnit WAUserTemperatureUnit() { return WeatherPreferences::sharedPreferences().userTemperatureUnit(); }

namespace {

// ICU answers an unrecognised name with its unknown zone, not with null, so that zone is turned
// into null here.
std::unique_ptr<icu::TimeZone> zoneNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
  if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
  return zone;
}

}  // namespace

std::string localTimeString(double unixTime, const std::string& timeZone) {
  auto zone = zoneNamed(timeZone);
  if (!zone) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString("h:mm a"), icu::Locale("en_US"), status);
  if (U_FAILURE(status)) return {};
  // The formatter owns the zone from here, hence release(); leaving it in zone as well would free
  // it twice.
  format.adoptTimeZone(zone.release());
  icu::UnicodeString text;
  format.format(static_cast<UDate>(unixTime * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  // ICU's narrow spaces become plain ones, as the card shows them.
  for (std::size_t at; (at = out.find("\xE2\x80\xAF")) != std::string::npos;) out.replace(at, 3, " ");
  return out;
}

std::optional<int> gmtOffsetSeconds(double unixTime, const std::string& timeZone) {
  auto zone = zoneNamed(timeZone);
  if (!zone) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0, dst = 0;
  // The false says that the time given is GMT, not local. Both parts come in milliseconds: New
  // York in summer gives -18000000 + 3600000, so -14400 seconds.
  zone->getOffset(static_cast<UDate>(unixTime * 1000.0), false, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  return (raw + dst) / 1000;
}

std::optional<int> localMinuteOfDay(double unixTime, const std::string& timeZone) {
  auto zone = zoneNamed(timeZone);
  if (!zone) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.release(), icu::Locale("en_US"), status));
  if (U_FAILURE(status)) return std::nullopt;
  calendar->setTime(static_cast<UDate>(unixTime * 1000.0), status);
  // ICU calls do nothing once status holds a failure, so the one check below covers setTime() too.
  const int hour = calendar->get(UCAL_HOUR_OF_DAY, status), minute = calendar->get(UCAL_MINUTE, status);
  if (U_FAILURE(status)) return std::nullopt;
  // 14:05 gives 14 * 60 + 5 = 845.
  return hour * 60 + minute;
}

std::optional<int> localWeekday(double unixTime, const std::string& timeZone) {
  auto zone = zoneNamed(timeZone);
  if (!zone) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.release(), icu::Locale("en_US"), status));
  if (U_FAILURE(status)) return std::nullopt;
  calendar->setTime(static_cast<UDate>(unixTime * 1000.0), status);
  // ICU numbers the days from Sunday as 1, which is what weekdayName() takes, so no shift is
  // needed.
  const int day = calendar->get(UCAL_DAY_OF_WEEK, status);
  if (U_FAILURE(status)) return std::nullopt;
  return day;
}

std::string hourString(const std::string& hhmm, bool exact) {
  if (hhmm.size() != 4) return {};
  const int h = std::atoi(hhmm.substr(0, 2).c_str()), m = std::atoi(hhmm.substr(2).c_str());
  // Hours 0 and 12 both leave 0 and show as 12: "0000" gives 12AM and "1200" gives 12PM.
  const int twelve = h % 12 == 0 ? 12 : h % 12;
  std::string out = std::to_string(twelve);
  // With exact the minutes stay even on the full hour: "1400" becomes "2:00PM".
  if (exact) out += ":" + hhmm.substr(2);
  else if (m != 0) out += ":" + hhmm.substr(2);
  return out + (h < 12 ? "AM" : "PM");
}

std::string weekdayName(int weekday) {
  static const char* kNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return weekday >= 1 && weekday <= 7 ? kNames[weekday - 1] : "";
}

std::string percentString(int percent) { return std::to_string(percent) + "%"; }

// Each point covers 22.5 degrees centred on its direction, so half of that is added before
// dividing. 350 gives 361.25 / 22.5 = 16.05, cut to 16, and the modulo wraps it to 0, north; -90
// becomes 270 and gives 12, west. NaN and infinity give 0.
int CardinalDirectionFromAngle(double angle) {
  if (!std::isfinite(angle)) return 0;
  // Any angle, negative or past a turn, names the same point as its angle within one turn.
  double a = std::fmod(angle, 360.0);
  if (a < 0) a += 360.0;
  return static_cast<int>((a + 11.25) / 22.5) % 16;
}

std::string CardinalDirectionStringForIndex(long index) {
  static const char* kPoints[] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                  "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
  return index >= 0 && index < 16 ? kPoints[index] : "";
}

// Zero, negative values and values over 100 show nothing. A small chance that would round to 0 is
// raised to 10: 4 and 14 both give 10, 15 gives 20.
std::optional<int> displayedPrecipitation(int percent) {
  if (percent <= 0 || percent > 100) return std::nullopt;
  return std::max(10, static_cast<int>(std::lround(percent / 10.0)) * 10);
}

int ChanceOfRainWithHourlyForecasts(const std::vector<HourlyForecast>& hourly) {
  int chance = 0;
  // Clamped hour by hour, so a stray 120 counts as 100 and a negative chance as 0.
  for (const auto& h : hourly) chance = std::max(chance, std::clamp(h.percentPrecipitation, 0, 100));
  return chance;
}

std::string chanceOfPrecipitationTitle(int precipitationForecast) {
  if (precipitationForecast == 3) return "Chance of Snow";
  if (precipitationForecast == 4) return "Chance of Hail";
  return "Chance of Rain";
}

// The result counts UTF-16 units, not bytes of the std::string: "paulo" in "São Paulo" is found at
// 4, although its P is byte 5.
std::optional<std::pair<std::size_t, std::size_t>> localizedStandardRange(const std::string& text, const std::string& search) {
  if (search.empty() || text.empty()) return std::nullopt;
  const icu::UnicodeString haystack = icu::UnicodeString::fromUTF8(text), needle = icu::UnicodeString::fromUTF8(search);
  UErrorCode status = U_ZERO_ERROR;
  // The POSIX variant orders by code point, capitals apart: its language's own rules serve.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string(locale.getVariant()) == "POSIX") locale = icu::Locale(locale.getLanguage(), locale.getCountry());
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  // StringSearch needs a rule-based collator. This pointer borrows from collator, which is
  // declared before the searcher and so outlives it.
  auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
  if (U_FAILURE(status) || !rules) return std::nullopt;
  // Primary strength: "pàr" finds "Par", "PAR" and "par" alike.
  rules->setStrength(icu::Collator::PRIMARY);
  icu::StringSearch searcher(needle, haystack, rules, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::int32_t at = searcher.first(status);
  if (U_FAILURE(status) || at == USEARCH_DONE) return std::nullopt;
  return std::make_pair(static_cast<std::size_t>(at), static_cast<std::size_t>(searcher.getMatchedLength()));
}

}  // namespace platform::weather
