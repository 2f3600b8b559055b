// The voice-memo framework's string table, by key; formats and time texts of the recorder.
#pragma once

#include <string>

namespace platform::voicememos {

// The text of a key; a key the table does not hold answers itself.
std::string RCFrameworkString(const std::string& key);
// "0:05.21"-style playback time (minutes, seconds, hundredths).
std::string RCLocalizedPlaybackTime(double seconds);
// The status bar's text while recording: "Recording 0:07" or "Paused 0:07".
std::string RCLocalizedRecordingDuration(double seconds, bool paused);
// A list row's length: "0:07".
std::string RCLocalizedDuration(double seconds);
std::string RCLocalizedRecordingDate(double unixTime);
// Usage counters (platform/metrics), "com.orvek.voicememos.<name>".
void RCIncrementUsageStatistic(const std::string& name);

}  // namespace platform::voicememos
