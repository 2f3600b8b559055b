// The wall clock of a daemon, for the times it stamps on what the apps show (a call's start
// and end, a voicemail's date, a bulletin's, a modem's report). Real time; in a run that
// gives its clock (RUN_CLOCK, seconds since 1970: the main job sets 08:00 UTC of its day,
// where every app's clock starts) time runs on from RUN_CLOCK at the process's first
// reading, so that a call placed in the run's morning is stamped in that morning and every
// screen agrees on today.
//
// Contract:
// - runClockNow() is seconds since 1970. Without RUN_CLOCK, or with one that is not a
//   positive finite number, it is the real time of the call.
// - With RUN_CLOCK it is RUN_CLOCK at the first call in the process and grows with the
//   monotonic clock after it (never backwards, whatever the real clock does).
// - Any thread.
#pragma once

namespace platform {

double runClockNow();
inline constexpr const char* kRunClockVariable = "RUN_CLOCK";

}  // namespace platform
