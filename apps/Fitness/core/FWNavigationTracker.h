// The tab-visit tracker and the share reporter of the activity app: one record per visit of
// a tab (its tab, its active time in three buckets, whether the user scrolled, how many
// distinct pages were opened) and one per share, submitted to the metrics service under
// component 67.
//
// Contract:
// - Time counts only while the app is active (between resume and pause); it is read from
//   platform::Date::now(), which follows the virtual clock in tests.
// - Only tabs the user picks open and close visits; the app's own tab changes do not.
// - A share that was cancelled is never reported (the caller reports only completed ones).
#pragma once

#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "apps/Fitness/core/FWActivityOWDRecords.h"
#include "platform/metrics/Metrics.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIScrollView.h"

namespace fitness {

class FWNavigationTracker : public platform::ui::UITabBarControllerDelegate {
 public:
  enum State : std::int64_t { NotStarted = 0, Running = 1, Paused = 2, Finished = 3 };
  FWNavigationTracker(platform::ui::UITabBarController* tabBarController,
                      std::shared_ptr<platform::metrics::MetricConnection> connection);
  void start();
  void pause();
  void resume();
  void finish();
  State state() const { return state_; }
  void reportPageViewForKey(const std::string& key);
  void viewControllerDidScroll(platform::ui::UIViewController& vc);
  void tabBarControllerDidSelectViewController(platform::ui::UITabBarController&, platform::ui::UIViewController&) override;
  bool tabBarControllerShouldSelectViewController(platform::ui::UITabBarController& tabs, platform::ui::UIViewController& vc) override {
    return !shouldSelect || shouldSelect(tabs, vc);
  }
  // Whether a tap on a tab is taken (set by the app delegate); every tap when unset.
  std::function<bool(platform::ui::UITabBarController&, platform::ui::UIViewController&)> shouldSelect;
  std::size_t submitted() const { return submitted_; }
  // Whether the open visit was marked scrolled.
  bool currentVisitDidScroll() const { return current_ && current_->didScroll(); }

 private:
  void beginTabEvent(std::int32_t tab);
  void finishCurrentTabEvent();
  double now() const;
  platform::ui::UITabBarController* tabBar_;
  std::shared_ptr<platform::metrics::MetricConnection> connection_;
  std::optional<FWActivityOWDActivityCompanionTabVisitEvent> current_;
  std::set<std::string> pageViewKeys_;
  double last_ = 0, elapsed_ = 0;
  long selectedTabIndex_ = -1;
  State state_ = NotStarted;
  std::size_t submitted_ = 0;
};

class FitnessOWDReporter {
 public:
  explicit FitnessOWDReporter(std::shared_ptr<platform::metrics::MetricConnection> connection)
      : connection_(std::move(connection)) {}
  // The destination follows the activity: messages 2, mail 1, any other 0; none, no field.
  bool reportSharingItem(std::int32_t item, const std::optional<std::string>& activityType);
  // A change of the friend list; the friendship's age in whole days when its start is known
  // and the action is not an invitation.
  bool reportFriendChangeAction(std::int32_t action, std::optional<double> relationshipStartDate, double now);

 private:
  std::shared_ptr<platform::metrics::MetricConnection> connection_;
};

// Puts a record into a container of the identifier and submits it; false without a container.
bool FWSubmitMetric(const platform::metrics::MetricConnection* connection, std::uint32_t identifier,
                    const platform::protobuf::Codable& record);

// A scrolling screen's delegate of its scroll view: a scroll beyond a tenth of the view's
// height, either way, tells the app's tracker that the screen's tab was scrolled. The
// tracker is asked at each scroll: the app sets it up after its first screens are made, and
// until then (or without one) a scroll is told to nobody.
class FWScrollReporter : public platform::ui::UIScrollViewDelegate {
 public:
  FWScrollReporter(std::weak_ptr<platform::ui::UIViewController> screen,
                   std::function<std::shared_ptr<FWNavigationTracker>()> tracker)
      : screen_(std::move(screen)), tracker_(std::move(tracker)) {}
  void scrollViewDidScroll(platform::ui::UIScrollView& scroll) override;

 private:
  std::weak_ptr<platform::ui::UIViewController> screen_;
  std::function<std::shared_ptr<FWNavigationTracker>()> tracker_;
};

}  // namespace fitness
