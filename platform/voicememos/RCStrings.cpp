/*
 * Supplies the recorder's fixed texts from a table built in, and formats lengths and dates for
 * display. The three time formatters share one pattern: clamp below at zero, convert to a whole
 * number of units, then split that integer with division and remainder. They differ in how they
 * round, which is why the same length can read differently in a list row and while recording.
 */
#include "platform/voicememos/RCStrings.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "platform/metrics/Metrics.h"

namespace platform::voicememos {

std::string RCFrameworkString(const std::string& key) {
  // Built on the first call and only read afterwards; the language makes that first initialisation
  // safe across threads. Texts with %@ are returned with the placeholder still in them, so filling
  // it is left to the caller.
  static const std::map<std::string, std::string> table = {
      {"CANCEL", "Cancel"},
      {"RECORDING_SEARCH_KEYWORD_RECORDING", "Recording"},
      {"OK", "OK"},
      {"DONE", "Done"},
      {"EDIT", "Edit"},
      {"NO_NEW_RECORDINGS_LABEL", "No Recordings"},
      {"SAVING_IN_PROGRESS_TITLE", "Saving…"},
      {"trim.play.button", "Play"},
      {"trim.pause.button", "Pause"},
      {"SHARE", "Share"},
      {"DELETE", "Delete"},
      {"DELETE_MEMO_FORMAT", "Delete \"%@\""},
      {"DELETE_MEMO_NO_LABEL", "Delete Recording"},
      {"DELETE_MEMO_CONFIRMATION_ALERT_TITLE", "Delete Voice Memo"},
      {"DELETE_MEMO_CONFIRMATION_ALERT_QUESTION_FORMAT", "Do you want to delete \"%@\"?"},
      {"DELETE_MEMO_CONFIRMATION_ALERT_QUESTION_NO_LABEL", "Do you want to delete this recording?"},
      {"UNNAMED_RECORDING_LABEL", "Unnamed Recording"},
      {"EDIT_MEMO_SCREEN_DEFAULT_NAVIGATION_TITLE", "Voice Memos"},
      {"EDIT_MEMO_SCREEN_SELECTION_MODE_TITLE", "Select Range"},
      {"EDIT_MODE_TRIM_BUTTON_TITLE", "Trim"},
      {"EDIT_MODE_DELETE_BUTTON_TITLE", "Delete"},
      {"TRIM_ORIGINAL", "Trim Original"},
      {"TRIM_SAVE_AS_NEW", "Save as New Recording"},
      {"DELETE_ORIGINAL", "Delete from Original"},
      {"SAVE_RECORDING_TITLE", "Save Voice Memo"},
      {"SAVE", "Save"},
      {"RENAME_TITLE", "Rename Voice Memo"},
      {"SAVING_IN_PROGRESS_TITLE", "Saving…"},
      {"CREATE_RECORDING_FAILED_ALERT_TITLE", "Unable to Record"},
      {"CREATE_RECORDING_FAILED_ALERT_MESSAGE", "\"%@\" could not be recorded."},
      {"CREATE_RECORDING_FAILED_ALERT_MESSAGE_NO_TITLE", "The recording could not be made."},
      {"CREATE_DATABASE_FAILED_ALERT_MESSAGE", "Your voice memos could not be opened."},
      {"PLAYBACK_FAILED_ALERT_TITLE", "Unable to Play"},
      {"TRIM_FAILED_ALERT_TITLE", "Unable to Trim"},
      {"RENAME_FAILED_ALERT_TITLE", "Unable to Rename"},
      {"EXPORT_FAILED_ALERT_TITLE", "Unable to Share"},
      {"LOCK_SCREEN_RECORDING_TITLE", "Recording"},
      {"UNTITLED_NEW_RECORDING_LABEL", "New Recording"},
  };
  auto it = table.find(key);
  return it == table.end() ? key : it->second;
}

std::string RCLocalizedPlaybackTime(double seconds) {
  // The small addition offsets binary fractions: 0.29 * 100 comes out just under 29 and would
  // floor to 28. A length of 65.5 gives 6550 hundredths, shown as "1:05.50". Negative input and
  // NaN both give zero, because std::max keeps its first argument unless the second compares
  // greater.
  const auto hundredths = static_cast<long long>(std::floor(std::max(0.0, seconds) * 100 + 1e-6));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", hundredths / 6000, (hundredths / 100) % 60, hundredths % 100);
  return text;
}

std::string RCLocalizedDuration(double seconds) {
  // Rounds before splitting, so 59.6 becomes 60 and reads "1:00", never "0:60".
  const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::string RCLocalizedRecordingDuration(double seconds, bool paused) {
  // Floors, so a second shows only once it has fully passed: 7.9 reads "0:07" here but "0:08" from
  // RCLocalizedDuration.
  const auto whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
  char text[48];
  std::snprintf(text, sizeof text, "%s %lld:%02lld", paused ? "Paused" : "Recording", whole / 60, whole % 60);
  return text;
}

std::string RCLocalizedRecordingDate(double unixTime) {
  const auto t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  // Uses the device's time zone, so one timestamp can fall on different days in different zones;
  // localtime_r fills the caller's own struct rather than a shared one.
  localtime_r(&t, &tm);
  // "Jan 3, 2027": the day unpadded, as a list row reads it.
  char month[16];
  std::strftime(month, sizeof month, "%b", &tm);
  // tm_year counts from 1900, so 127 gives 2027.
  return std::string(month) + " " + std::to_string(tm.tm_mday) + ", " + std::to_string(tm.tm_year + 1900);
}

// The outcome is dropped on purpose: a counter that can't be written doesn't disturb the caller.
void RCIncrementUsageStatistic(const std::string& name) { (void)metrics::addScalar("com.orvek.voicememos." + name); }

}  // namespace platform::voicememos
