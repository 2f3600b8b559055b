/*
 * Works out the span of time a calendar sync covers and tells whether an item belongs in it. The
 * constructor sets the bounds under a shared lock: a full sync computes them from now and stores
 * them, while an incremental one reads them back and computes them afresh when either is missing.
 * The queries then compare an item with those bounds, and ask the database about further
 * occurrences only when the item's own times don't settle it.
 */
#include "daemons/calendar-sync/engine/ZCQSyncWindow.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/base/RunClock.h"
#include "platform/log/Log.h"

namespace calendarsync {
namespace {

namespace cal = platform::calendar;

auto& syncWindowLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

constexpr double kWindowSince1970 = 978307200.0;

// Windows are made one at a time: a full sync's window and an incremental one read and
// write the same keys.
std::mutex& windowCreation() {
  static std::mutex m;
  return m;
}

}  // namespace

ZCQSyncWindow::ZCQSyncWindow(bool fullSync, std::shared_ptr<toolkit::ZDTSQKeyValueStore> tinyStore,
                             std::optional<double> now)
    : tinyStore_(std::move(tinyStore)),
      now_(now.value_or(std::floor(platform::runClockNow()) - kWindowSince1970)) {
  std::lock_guard lock(windowCreation());
  fullSync ? setWindowToNow() : loadLastSyncWindow();
}

void ZCQSyncWindow::setWindowToNow() {
  if (double testStart = tinyStore_->getDouble("testWindowStart", 0); testStart != 0) {
    spanStart_ = testStart;
    spanEnd_ = tinyStore_->getDouble("testWindowEnd", 0);
  } else {
    if (tinyStore_->getInteger("enableInfiniteWindow", 0) != 0) {
      spanStart_ = kZCQDistantPast;
      spanEnd_ = kZCQDistantFuture;
    } else {
      spanStart_ = now_ - kZCQWindowBefore;
      spanEnd_ = now_ + kZCQWindowAfter;
    }
    tinyStore_->setDouble(spanStart_, "windowStart");
    tinyStore_->setDouble(spanEnd_, "windowEnd");
  }
  // With the default window this comes to 14 days before now. It is not stored, so loading a
  // window has to derive it again.
  taskCutoff_ = spanStart_ - kZCQTaskCutoffBefore;
}

void ZCQSyncWindow::loadLastSyncWindow() {
  if (double testStart = tinyStore_->getDouble("testWindowStart", 0); testStart != 0) {
    spanStart_ = testStart;
    spanEnd_ = tinyStore_->getDouble("testWindowEnd", 0);
    taskCutoff_ = spanStart_ - kZCQTaskCutoffBefore;
    return;
  }
  spanStart_ = tinyStore_->getDouble("windowStart", 0);
  spanEnd_ = tinyStore_->getDouble("windowEnd", 0);
  // A missing key and a stored 0 read alike, so a bound of exactly 0 also counts as no window.
  if (spanStart_ == 0 || spanEnd_ == 0) {
    syncWindowLog().error("Asked for incremental sync window when there was no previous sync window data");
    setWindowToNow();
    return;
  }
  taskCutoff_ = spanStart_ - kZCQTaskCutoffBefore;
}

bool ZCQSyncWindow::reminderInWindow(const cal::Item& item) const {
  return !item.completionDate || *item.completionDate >= taskCutoff_;
}

bool ZCQSyncWindow::eventInWindow(cal::CalendarDatabase& db, const cal::Item& item) const {
  if (item.entityType == cal::kTask) return reminderInWindow(item);
  if (item.entityType != cal::kEvent) return true;
  if (item.start < spanEnd_ && item.end > spanStart_) return true;
  return db.hasOccurrenceBetween(item, spanStart_, spanEnd_);
}

bool ZCQSyncWindow::eventInFuture(cal::CalendarDatabase& db, const cal::Item& item) const {
  if (item.entityType == cal::kTask) return reminderInWindow(item);
  if (item.entityType != cal::kEvent) return true;
  if (item.end > now_) return true;
  return db.hasOccurrenceBetween(item, now_, kZCQDistantFuture);
}

bool ZCQSyncWindow::shouldSyncBasedOnTime(double t) const {
  // For a window made at 1000000 the start is 913600, so this is true below 913600 or above
  // 1086400: a day either side of that sync.
  return t < spanStart_ || t > spanStart_ + kZCQResyncThreshold;
}

}  // namespace calendarsync
