/*
 * Looks up interface texts in a fixed in-memory table and fills their "%@" placeholders.
 * QMLocalizedString does the lookup, QMLocalizedFormat adds one argument to a text found by key,
 * and QMFilledFormat works on a format the caller already holds. None of them reports an error: an
 * unknown key or a surplus argument still gives a string.
 */
#include "apps/Viduva/Charts/QMLocalizedStrings.h"

#include <map>

namespace viduva {

std::string QMLocalizedString(const std::string& key) {
  // Built once, on the first call, and only read afterwards; the language makes that
  // initialization thread-safe. Keys are matched literally, so in "AVERAGE %@" the space and the
  // placeholder are part of the key. Should a key be entered twice, the map silently keeps the
  // first text.
  static const std::map<std::string, std::string> kTable{
      {"EXPORT_TITLE", "Export Health Data"},
      {"EXPORT_PROMPT", "Do you want to export all health data from your phone?"},
      {"CANCEL", "Cancel"},
      {"DESCRIPTION_HEADING", "DESCRIPTION"},
      {"EXPORT_YES", "Export"},
      {"EXPORT_PREPARING_TITLE", "Exporting Health Data"},
      {"EXPORT_PREPARING_MESSAGE", "This may take a few minutes."},
      {"EXPORT_CANCELING_TITLE", "Cancelling Export"},
      {"EXPORT_SUBJECT", "Health Data"},
      {"EXPORT_NO_DATA", "There is no health data to export."},
      {"EXPORT_FAILED", "The export failed: %@"},
      {"EXPORT_DATA_FILE_XML", "export"},
      {"EXPORT_DATA_FILE_CDA", "export_cda"},
      {"EXPORT_DATE_FILE_ZIP", "export"},
      {"OK", "OK"},
      {"DATA_COLLECTION_TITLE", "Improve Health & Activity"},
      {"DATA_COLLECTION_MESSAGE", "Help improve health and activity features by sharing usage data."},
      {"CHART_NO_DATA", "No Data"},
      {"HEART_RATE_NO_VALUE", "No Data"},
      {"SHOW_ALL_DATA_MIN_MAX", "%@–%@"},
      {"LONG_BEATS_PER_MINUTE", "Beats per Minute"},
      {"SHOW_ALL_DATA", "Show All Data"},
      // The sharing list of one sample and the clinical documents' page.
      {"CCD_SHARED_WITH_APP", "Shared With"},
      {"CCD_NOT_SHARED_WITH_APP", "Not Shared With"},
      {"NO_APPS_TO_SHOW", "None"},
      {"RESET_SHARING", "Reset Sharing"},
      {"SHOW_ALL_RECORDS", "Show All Records"},
      {"RECOMMENDED_APPS", "Recommended Apps"},
      // The interactive charts: time scopes, captions of the selection and the strip.
      {"YEAR", "Year"}, {"MONTH", "Month"}, {"WEEK", "Week"}, {"DAY", "Day"}, {"HOUR", "Hour"},
      {"SHORT_YEAR", "Y"}, {"SHORT_MONTH", "M"}, {"SHORT_WEEK", "W"}, {"SHORT_DAY", "D"}, {"SHORT_HOUR", "H"},
      {"MINIMUM", "Min"}, {"MAXIMUM", "Max"}, {"AVERAGE", "Average"}, {"TOTAL", "Total"},
      {"INCREASE", "Increase"}, {"DECREASE", "Decrease"}, {"DAILY_AVERAGE", "Daily Average"}, {"RANGE", "Range"},
      {"SYSTOLIC", "Systolic"}, {"DIASTOLIC", "Diastolic"}, {"BASAL", "Basal"}, {"BOLUS", "Bolus"},
      {"ACTIVE_TIME", "Active Time"}, {"MOVE", "Move"}, {"EXERCISE", "Exercise"}, {"STAND", "Stand"},
      {"OF_GOAL", "of goal"}, {"IN_BED", "In Bed"}, {"ASLEEP", "Asleep"},
      {"MOVE_CHART_TITLE", "Move"}, {"EXERCISE_CHART_TITLE", "Exercise"}, {"STAND_CHART_TITLE", "Stand"},
      {"STAND_CHART_TITLE_WHEELCHAIR", "Roll"},
      {"SLEEP_CURRENT_VALUE_ASLEEP_AVERAGE", "average asleep"}, {"SLEEP_CURRENT_VALUE_IN_BED_AVERAGE", "average in bed"}, {"STAND_HOURS_UNIT", "hr"},
      {"ACTIVITY_GOAL_IN_LEGEND %@ %@ %@", "%@/%@ %@"}, {"DAYS_EXCEEDING_GOAL %d %d", "%@/%@ days"},
      {"NO_CHART_DATA_TYPES", "No Data Types"},
      {"NO_CHART_DATA_TYPES_DESCRIPTION", "Choose the data types this chart shows."},
      {"AVERAGE %@", "Average %@"},
      {"DAILY_AVERAGE %@", "Daily Average %@"},
      {"MIN_LONG %@", "Min %@"},
      {"MAX_LONG %@", "Max %@"},
      {"MOST_RECENT %@", "Last recorded %@"},
      {"RANGE %@", "Range %@"},
  };
  auto found = kTable.find(key);
  return found == kTable.end() ? key : found->second;
}

// "AVERAGE %@" with the argument "72" gives "Average 72". Only the first placeholder is filled,
// and a text without one is returned unchanged, dropping the argument. An unknown key serves as
// its own format, so a placeholder inside it is filled too.
std::string QMLocalizedFormat(const std::string& key, const std::string& argument) {
  std::string out = QMLocalizedString(key);
  auto at = out.find("%@");
  if (at != std::string::npos) out.replace(at, 2, argument);
  return out;
}

// For "%@/%@ days" with "3" and "7", the first replacement at 0 moves from to 1, the next search
// finds the placeholder at 2, and the result is "3/7 days". With a single placeholder the second
// argument is dropped; a third placeholder stays as text.
std::string QMFilledFormat(std::string format, const std::string& first, const std::string& second) {
  std::size_t from = 0;
  for (const std::string* arg : {&first, &second}) {
    auto at = format.find("%@", from);
    if (at == std::string::npos) break;
    format.replace(at, 2, *arg);
    from = at + arg->size();  // an argument holding "%@" is not filled again
  }
  return format;
}

}  // namespace viduva
