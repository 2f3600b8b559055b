// Texts the voicemail screens share: a message's length, the player's elapsed and
// remaining times, a message's date, and the rule by which playback marks it read. The
// recents' details show their dates and times in the same words.
//
// Contract:
// - VMDurationText: whole seconds rounded, "M:SS" ("0:05", "1:00", "61:01"); a negative
//   or not-a-number length shows as "0:00".
// - VMFormatTime: the signed form, "-" before the length of a negative value ("-1:05" for
//   -65), no sign otherwise; the list shows a message's length in it.
// - VMElapsedText truncates ("0:04" until 5 s have played), VMRemainingText rounds up and
//   leads with "-" ("-0:56" at 4.2 s of 60).
// - VMDateText: "HH:MM" for a date of the day of `now`, "Yesterday" for the day before,
//   "DD/MM/YY" otherwise (UTC).
// - VMTimeOfDayText: "HH:MM"; VMDayText: "4 March 2027", the day without a leading space
//   (both UTC).
// - VMPlaybackMarksRead: yes once more than 5 s or more than a third of the message has
//   played.
#pragma once

#include <string>

namespace dralven::vm {

std::string VMDurationText(double seconds);
std::string VMFormatTime(double seconds);
std::string VMElapsedText(double seconds);
std::string VMRemainingText(double elapsed, double duration);
std::string VMDateText(double date, double now);
std::string VMTimeOfDayText(double date);
std::string VMDayText(double date);
bool VMPlaybackMarksRead(double played, double duration);

}  // namespace dralven::vm
