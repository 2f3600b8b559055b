/*
 * Builds the short time and date texts from plain seconds. Lengths pass through one helper that
 * makes any double a bounded whole number, with the rounding chosen by the caller, and a second
 * that prints it; dates are split as UTC.
 */
#include "apps/Dralven/voicemail/message/VMFormatting.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "apps/Dralven/voicemail/message/DVStringTables.h"

namespace dralven::vm {

namespace {
// Needs a value of 0 or more, which wholeSeconds ensures; minutes are not carried into hours.
std::string minutesSeconds(long long s) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}
long long wholeSeconds(double seconds, double (*round)(double)) {
  // Written as a negation so that a not-a-number also ends here.
  if (!(seconds > 0)) return 0;
  // Casting a huge or infinite double to an integer is undefined, hence the cap.
  if (seconds > 1e9) return 1000000000;
  return static_cast<long long>(round(seconds));
}
}  // namespace

std::string VMDurationText(double seconds) { return minutesSeconds(wholeSeconds(seconds, std::round)); }
std::string VMFormatTime(double seconds) { return (seconds < 0 ? "-" : "") + VMDurationText(std::fabs(seconds)); }
std::string VMElapsedText(double seconds) { return minutesSeconds(wholeSeconds(seconds, std::floor)); }
std::string VMRemainingText(double elapsed, double duration) {
  const double left = duration - (elapsed > 0 ? elapsed : 0);
  return "-" + minutesSeconds(wholeSeconds(left, std::ceil));
}

std::string VMDateText(double date, double now) {
  // Floor, not truncation, keeps dates before 1970 in their own day.
  const auto day = [](double t) { return static_cast<long long>(std::floor(t / 86400)); };
  const auto seconds = static_cast<std::time_t>(date);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  if (day(date) == day(now)) std::strftime(text, sizeof text, "%H:%M", &tm);
  else if (day(date) == day(now) - 1) return DVLocalizedString("RELATIVE_DATE_YESTERDAY", "General", "");
  else std::strftime(text, sizeof text, "%d/%m/%y", &tm);
  return text;
}

std::string VMTimeOfDayText(double date) {
  const auto seconds = static_cast<std::time_t>(date);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M", &tm);
  return text;
}

std::string VMDayText(double date) {
  const auto seconds = static_cast<std::time_t>(date);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[48];
  std::strftime(text, sizeof text, "%e %B %Y", &tm);
  std::string s = text;
  // A one-digit day is padded by %e: " 4 March 2027".
  return s.substr(s.find_first_not_of(' '));
}

// The third decides for messages under 15 s: one of 9 s counts after 3.
bool VMPlaybackMarksRead(double played, double duration) { return played > 5 || (duration > 0 && played > duration / 3); }

}  // namespace dralven::vm
