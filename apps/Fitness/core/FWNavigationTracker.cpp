/*
 * Turns tab changes, scrolls, page views, shares and friend changes into records and submits them
 * to the metrics service. A visit lives in current_: beginTabEvent opens it, reports from the
 * screens fill it, and finishCurrentTabEvent adds the duration and page count, submits it and
 * drops it. The state decides what is counted: start comes first, pause and resume bracket idle
 * time, and finish ends the tracker for good. Tracker and reporter both submit through
 * FWSubmitMetric.
 */
#include "apps/Fitness/core/FWNavigationTracker.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <unicode/calendar.h>

#include "platform/log/Log.h"
#include "platform/ui/UIActivityViewController.h"

namespace fitness {

namespace ui = platform::ui;

namespace {
platform::log::Logger& navLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

// The days between two moments as the current calendar counts them (a day across a clock
// change is still one day); none when the calendar cannot say.
std::optional<std::int64_t> calendarDaysBetween(double from, double to) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !cal) return std::nullopt;
  cal->setTime(from * 1000.0, status);
  // Whole days passed, not midnights crossed: Monday 20:00 to Tuesday 08:00 gives 0.
  const std::int32_t days = cal->fieldDifference(to * 1000.0, UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return days;
}
}  // namespace

bool FWSubmitMetric(const platform::metrics::MetricConnection* connection, std::uint32_t identifier,
                    const platform::protobuf::Codable& record) {
  auto container = connection ? connection->newContainer(identifier) : std::nullopt;
  if (!container) {
    navLog().log("No container for metric %{public}06x", identifier);
    return false;
  }
  container->recordName = record.className();
  container->fields = record.dictionaryRepresentation();
  // Kept in a variable so that both iterators below come from the same buffer.
  const auto bytes = record.data();
  container->data = platform::Data(bytes.begin(), bytes.end());
  const bool ok = connection->submit(std::move(*container));
  navLog().log("Submitted metric %{public}06x: %{public}@", identifier, ok ? "success" : "failed");
  return ok;
}

FWNavigationTracker::FWNavigationTracker(ui::UITabBarController* tabBarController,
                                         std::shared_ptr<platform::metrics::MetricConnection> connection)
    : tabBar_(tabBarController), connection_(std::move(connection)) {
  if (!connection_) navLog().log("No OWD server connection");
}

double FWNavigationTracker::now() const { return platform::Date::now().unixTime(); }

void FWNavigationTracker::start() {
  if (state_ != NotStarted) return;
  // Set before the call, since beginTabEvent opens nothing while the state is NotStarted.
  state_ = Running;
  beginTabEvent(static_cast<std::int32_t>(tabBar_ ? tabBar_->selectedIndex() : 0));
}

void FWNavigationTracker::pause() {
  if (state_ != Running) return;
  // A clock set back adds nothing: last 100, now 90 gives 0, not -10.
  elapsed_ += std::max(0.0, now() - last_);
  state_ = Paused;
}

void FWNavigationTracker::resume() {
  if (state_ != Paused) return;
  // Moves the base past the pause: running from 0 to 4, paused until 100 and finished at 102 makes
  // 6 seconds.
  last_ = now();
  state_ = Running;
}

void FWNavigationTracker::finish() {
  // The visit is closed while the state still says Running; with Finished set first, its last
  // stretch would be lost.
  finishCurrentTabEvent();
  state_ = Finished;
}

void FWNavigationTracker::beginTabEvent(std::int32_t tab) {
  // A visit may open while Paused; it gathers no time until resume sets last_ again.
  if (state_ != Running && state_ != Paused) return;
  current_.emplace();
  current_->setTab(tab);
  elapsed_ = 0;
  last_ = now();
  pageViewKeys_.clear();
}

void FWNavigationTracker::finishCurrentTabEvent() {
  if (state_ == NotStarted || !current_) return;
  // When Paused, pause() has already added the stretch.
  if (state_ == Running) {
    elapsed_ += std::max(0.0, now() - last_);
    last_ = now();
  }
  // 4.9 seconds falls in LessThan_5, 5 in Range_5_60 and 60 in MoreThan_60.
  current_->setVisitDuration(elapsed_ >= 60 ? MoreThan_60 : elapsed_ >= 5 ? Range_5_60 : LessThan_5);
  current_->setChildViewVisits(static_cast<std::int64_t>(pageViewKeys_.size()));
  // Only a record that was submitted is counted, but the visit is dropped either way and not tried
  // again.
  if (FWSubmitMetric(connection_.get(), kFWTabVisitMetricID, *current_)) ++submitted_;
  current_.reset();
}

void FWNavigationTracker::reportPageViewForKey(const std::string& key) {
  if (current_) pageViewKeys_.insert(key);
}

void FWNavigationTracker::viewControllerDidScroll(ui::UIViewController& vc) {
  if (current_ && vc.tabBarController() == tabBar_) current_->setDidScroll(true);
}

void FWNavigationTracker::tabBarControllerDidSelectViewController(ui::UITabBarController& tabBar, ui::UIViewController& vc) {
  const auto& tabs = tabBar.viewControllers();
  auto found = std::find_if(tabs.begin(), tabs.end(), [&](const auto& t) { return t.get() == &vc; });
  const long index = found == tabs.end() ? -1 : static_cast<long>(found - tabs.begin());
  navLog().log("[FWNav] Tab index selected: %{public}ld", index);
  if (index == selectedTabIndex_) return;
  // Must precede beginTabEvent, which overwrites the open visit and its totals.
  finishCurrentTabEvent();
  selectedTabIndex_ = index;
  // A controller that is not among the tabs (-1) closes the visit and opens none.
  if (index >= 0) beginTabEvent(static_cast<std::int32_t>(index));
}

bool FitnessOWDReporter::reportSharingItem(std::int32_t item, const std::optional<std::string>& activityType) {
  FWActivityOWDActivityCompanionShareEvent record;
  record.setItem(item);
  if (activityType) {
    record.setShareDestination(*activityType == ui::UIActivityTypeMessage ? ShareDestinationMessages
                               : *activityType == ui::UIActivityTypeMail  ? ShareDestinationEmail
                                                                          : ShareDestinationOther);
  }
  return FWSubmitMetric(connection_.get(), kFWShareMetricID, record);
}

bool FitnessOWDReporter::reportFriendChangeAction(std::int32_t action, std::optional<double> relationshipStartDate, double now) {
  FWActivityOWDActivityCompanionFriendChangeEvent record;
  record.setAction(action);
  // Without a usable start the record still goes out, only without the age; times that are not
  // finite never reach the calendar.
  if (relationshipStartDate && action != Action_Add && std::isfinite(*relationshipStartDate) && std::isfinite(now)) {
    // A start ahead of the clock (a friend's device set wrong) is no negative age.
    if (auto days = calendarDaysBetween(*relationshipStartDate, now)) record.setDaysSinceFriendAdded(std::max<std::int64_t>(0, *days));
  }
  return FWSubmitMetric(connection_.get(), kFWFriendChangeMetricID, record);
}

void FWScrollReporter::scrollViewDidScroll(ui::UIScrollView& scroll) {
  const double h = scroll.bounds().height();
  // At height 800 an offset of 80 is ignored, while 81 or -81 counts. The tests are written as
  // negations so that a NaN returns too.
  if (!(h > 0) || !(std::fabs(scroll.contentOffset().y) > h / 10)) return;
  auto screen = screen_.lock();
  auto tracker = tracker_ ? tracker_() : nullptr;
  if (tracker && screen) tracker->viewControllerDidScroll(*screen);
}

}  // namespace fitness
