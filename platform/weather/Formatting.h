// The weather data service's formatters: temperatures in the user's unit, times in each
// city's zone, weekdays, percentages and wind directions.
#pragma once

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/weather/City.h"

namespace platform::weather {

// "--°" for no temperature.
inline constexpr const char* kNilTemperatureString = "--°";

// Whole degrees in the unit (truncated toward zero) and the degree sign: "21°", "-3°".
std::string formattedTemperature(const std::optional<Temperature>& temperature, TemperatureUnit unit);
// The user's unit from the preferences.
TemperatureUnit WAUserTemperatureUnit();

// The local time of `unixTime` in the IANA zone, as "h:mm AM" (en_US); "" when the zone is
// unknown.
std::string localTimeString(double unixTime, const std::string& timeZone);
// The zone's offset from GMT at that moment, in seconds (daylight saving included); none
// for a zone not known.
std::optional<int> gmtOffsetSeconds(double unixTime, const std::string& timeZone);
// hh and mm of the local time (for the belt's order); nothing for an unknown zone.
std::optional<int> localMinuteOfDay(double unixTime, const std::string& timeZone);
// 1 Sunday .. 7 Saturday of the local date; nothing for an unknown zone.
std::optional<int> localWeekday(double unixTime, const std::string& timeZone);
// "1400" → "2PM", "0612" → "6:12AM".
std::string hourString(const std::string& hhmm, bool exact);
// 1 Sunday .. 7 Saturday → "Sunday"; anything else "".
std::string weekdayName(int weekday);
std::string percentString(int percent);

// The 16-point compass index of an angle in degrees (0 north, 4 east), for any angle.
int CardinalDirectionFromAngle(double angle);
// "N", "NNE", ...; "" for an index outside 0 to 15.
std::string CardinalDirectionStringForIndex(long index);

// A precipitation chance as the hourly belt shows it: rounded to tens, none below 10 %.
std::optional<int> displayedPrecipitation(int percent);

// The chance of precipitation the city's coming hours bring: the highest of their chances,
// 0 without hours.
int ChanceOfRainWithHourlyForecasts(const std::vector<HourlyForecast>& hourly);
// The title of that chance by what falls: "Chance of Snow" (3), "Chance of Hail" (4), else
// "Chance of Rain".
std::string chanceOfPrecipitationTitle(int precipitationForecast);

// Where `search` first occurs in `text` for the current locale, ignoring case and
// diacritics, as a UTF-16 offset and length; none for an empty search or no match.
std::optional<std::pair<std::size_t, std::size_t>> localizedStandardRange(const std::string& text, const std::string& search);

}  // namespace platform::weather
