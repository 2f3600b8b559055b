// The date window of a calendar sync: which events and reminders are worth sending to the
// wrist device. A full sync computes it afresh around now and stores it in the pairing's
// tiny store; every later sync reuses the stored window until the next full sync.
//
// - Window: [now - 1 day, now + 14 days]; reminders completed more than 13 days before the
//   window's start are out. "testWindowStart"/"testWindowEnd" (when the start is not 0)
//   fix a window that is never stored; "enableInfiniteWindow" makes a full sync cover all
//   time.
// - An event is in when one of its occurrences overlaps the window (starts before its end
//   and ends after its start); a reminder when it is not completed or completed at or
//   after the cut-off; anything else always.
// - Times are seconds since 2001-01-01 00:00:00 UTC. Windows are made one at a time.
#pragma once

#include <memory>

#include "platform/calendar/CalendarDatabase.h"
#include "shared/toolkit/ZDTSQKeyValueStore.h"

namespace calendarsync {

inline constexpr double kZCQWindowBefore = 86400;          // 1 day
inline constexpr double kZCQWindowAfter = 1209600;         // 14 days
inline constexpr double kZCQTaskCutoffBefore = 1123200;    // 13 days before the start
inline constexpr double kZCQResyncThreshold = 172800;      // 2 days
inline constexpr double kZCQDistantPast = -63114076800.0;  // 0001-01-01
inline constexpr double kZCQDistantFuture = 63113904000.0; // 4001-01-01

class ZCQSyncWindow {
 public:
  // `now` in seconds since 2001; the clock's when not given.
  ZCQSyncWindow(bool fullSync, std::shared_ptr<toolkit::ZDTSQKeyValueStore> tinyStore, std::optional<double> now = {});

  bool eventInWindow(platform::calendar::CalendarDatabase& db, const platform::calendar::Item& item) const;
  bool eventInFuture(platform::calendar::CalendarDatabase& db, const platform::calendar::Item& item) const;
  // After a significant time change: whether the stored window is off far enough from `t`.
  bool shouldSyncBasedOnTime(double t) const;

  double spanStart() const { return spanStart_; }
  double spanEnd() const { return spanEnd_; }
  double taskCutoff() const { return taskCutoff_; }
  void setSpanStart(double v) { spanStart_ = v; }
  void setSpanEnd(double v) { spanEnd_ = v; }
  void setTaskCutoff(double v) { taskCutoff_ = v; }

 private:
  void setWindowToNow();
  void loadLastSyncWindow();
  bool reminderInWindow(const platform::calendar::Item& item) const;

  std::shared_ptr<toolkit::ZDTSQKeyValueStore> tinyStore_;
  double now_;
  double spanStart_ = 0;
  double spanEnd_ = 0;
  double taskCutoff_ = 0;
};

}  // namespace calendarsync
