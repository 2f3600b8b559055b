// The Today tab: the day page of the chosen date under a week strip, swiped to the day
// before or after, the month calendar for any earlier date, and the detail of a row's
// type, from which its all-data list opens.
//
// Contract:
// - The date is never after today; a swipe past today, or a restored date that is not a
//   day up to today, is not taken.
// - The date and an open detail are breadcrumbs of the user-activity manager: a relaunch
//   shows the same date and opens the same detail, through the same chooser a tap uses.
// - A detail of a type the app does not know is not opened (the replay stops there).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayDayViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayPaletteScrollView.h"
#include "apps/Viduva/app/QMProfile.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"

namespace viduva {

inline constexpr const char* kQMTodayChangeDateKey = "kActivityChangeDateKey";
inline constexpr const char* kQMTodayTransitionTypeKey = "kActivityTransitionDisplayTypeKey";
inline constexpr const char* kQMTodayTransitionScopeKey = "kActivityTransitionTimeScopeKey";
inline constexpr const char* kQMTodayTransitionDateKey = "kActivityTransitionDateKey";
// Seconds between 1970 and the reference date the breadcrumbs count from (2001).
inline constexpr double kQMReferenceDateOffset = 978307200;

// The detail of one display type (its own screen, in RaveruRata); the name the Today tab
// and its tests have known it by.
using QMDisplayTypeDetailStandIn = QMDisplayTypeDetailViewController;

class QMTodayMonthViewController;

class QMTodayViewController : public platform::ui::UIViewController,
                              public QMUserActivityResponder,
                              public QMTodayDayViewControllerDelegate,
                              public QMTodayPaletteScrollViewDelegate {
 public:
  explicit QMTodayViewController(std::shared_ptr<QMProfile> profile);
  std::string className() const override { return "QMTodayViewController"; }
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  static constexpr double kHeaderHeight = 92;
  std::function<void()> onProfileTapped;

  double currentDate() const { return date_; }
  // Shows the day holding `date` (false when it is after today or not a date).
  bool setCurrentDate(double date, bool record = true);
  bool showPreviousDay() { return setCurrentDate(platform::healthui::SMCalendar::addDays(date_, -1)); }
  bool showNextDay() { return setCurrentDate(platform::healthui::SMCalendar::addDays(date_, 1)); }
  void presentMonthCalendar();
  const std::shared_ptr<QMTodayDayViewController>& dayPage() const { return page_; }
  // The one place a display type's detail is made, for a tap and for restoration alike.
  std::shared_ptr<QMDisplayTypeDetailStandIn> detailViewControllerForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                                 double date);
  // The week strip's days as shown: "Sun 14*" for the selected one.
  std::vector<std::string> weekStripTitles() const;

  void dayViewControllerDidSelectDisplayType(QMTodayDayViewController&, const platform::healthui::SMDisplayType& type) override;
  void todayPaletteScrollViewDidSelectDate(QMTodayPaletteScrollView& palette, double date) override;
  void scrollViewDidEndDecelerating(platform::ui::UIScrollView& scroll) override;
  QMTodayPaletteScrollView* palette() const { return palette_.get(); }
  void applyChangeActivity(const platform::Dictionary&) override {}
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary& transition) override;
  static std::shared_ptr<QMTodayViewController> current();

 private:
  void updateHeader();
  QMUserActivityResponder* openDetail(const platform::healthui::SMDisplayType& type, double date, bool animated);
  std::shared_ptr<QMProfile> profile_;
  double date_;
  std::shared_ptr<QMTodayDayViewController> page_;
  std::shared_ptr<platform::ui::UIView> header_;
  std::shared_ptr<platform::ui::UILabel> dateLabel_;
  std::shared_ptr<QMTodayPaletteScrollView> palette_;
  std::vector<std::shared_ptr<platform::ui::UILabel>> weekdayLetters_;
};

}  // namespace viduva
