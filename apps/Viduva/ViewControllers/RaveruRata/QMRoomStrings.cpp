/*
 * Texts are resolved from a small built-in table first and from the app's common strings second.
 * Templates go through the same lookup before their slots are filled, so plain texts and formats
 * follow one rule. The table never changes once built, so calls may come in any order.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMRoomStrings.h"

#include <map>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"

namespace viduva {

std::string QMRoomString(const std::string& key) {
  // Built on the first call and kept until the program ends; C++ makes this initialisation
  // thread-safe, and later calls only read. Each "%@" is a slot for the caller to fill:
  // BEDTIME_CONSISTENCY_LATE has one, HEART_RATE_RANGE two.
  static const std::map<std::string, std::string> kTable{
      {"HEART_RATE_RANGE", "%@–%@"},
      {"BEATS_PER_MINUTE_NUMBERLESS_UNIT", "BPM"},
      {"BREATHE", "Breathe"},
      {"WORKOUT_SINGULAR", "Workout"},
      {"WORKOUTS", "Workouts"},
      {"HEART_RATE", "Heart Rate"},
      {"TIME_IN_BED_HEADER", "Time in Bed"},
      {"TIME_ASLEEP_HEADER", "Time Asleep"},
      {"SLEEP_FROM_HEADER", "From"},
      {"SLEEP_TO_HEADER", "To"},
      {"SLEEP_GOAL_HEADER", "Sleep Goal"},
      {"SLEEP_RECOMMENDED_MIN_HEADER", "Recommended Minimum"},
      {"BEDTIME_CONSISTENCY_HEADER", "Bedtime Consistency"},
      {"BEDTIME_CONSISTENCY_INFERRED_HEADER", "Inferred Bedtime Consistency"},
      {"BEDTIME_CONSISTENCY_NONE", "No Bedtime"},
      {"BEDTIME_CONSISTENCY_REGULAR", "Regular"},
      {"BEDTIME_CONSISTENCY_IRREGULAR", "Irregular"},
      {"BEDTIME_CONSISTENCY_ON_TIME", "On Time"},
      {"BEDTIME_CONSISTENCY_LATE", "%@ Late"},
      {"BEDTIME_CONSISTENCY_EARLY", "%@ Early"},
      {"BEDTIME_HEADER", "Bedtime"},
      {"WAKETIME_HEADER", "Wake"},
      {"EFFICIENCY_HEADER", "Efficiency"},
      {"SLEEP_INTERRUPTIONS_HEADER", "Interruptions"},
      {"SLEEP_INTERRUPTIONS_NONE", "None"},
      {"TIME_AWAKE_DURING_NIGHT_HEADER", "Time Awake"},
      {"TIME_TO_FALL_ASLEEP_HEADER", "Time to Fall Asleep"},
      {"IN_BED", "In Bed"},
      {"ASLEEP", "Asleep"},
      {"SHOW_ALL_DATA", "Show All Data"},
      {"ADD_TO_FAVORITES", "Add to Favorites"},
      {"SHARE_DATA_TITLE", "Data Sources & Access"},
      {"SLEEP_ROOM_DESCRIPTION_PARAGRAPH_1",
       "Sleep shows the time you spend in bed and asleep each night, from the evening to the next evening."},
      {"SLEEP_ROOM_DESCRIPTION_PARAGRAPH_JOINT", " "},
      {"SLEEP_ROOM_DESCRIPTION_PARAGRAPH_2", "Going to bed at the same time each night helps you sleep well."},
  };
  // An entry here wins over one with the same key in the common table; a miss passes the key on
  // unchanged.
  auto found = kTable.find(key);
  return found == kTable.end() ? QMLocalizedString(key) : found->second;
}

std::string QMRoomFormat(const std::string& key, const std::string& first, const std::string& second) {
  // HEART_RATE_RANGE with "60" and "80" turns "%@–%@" into "60–80".
  return QMFilledFormat(QMRoomString(key), first, second);
}

}  // namespace viduva
