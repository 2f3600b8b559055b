// The Today tab: the day page of the chosen date under a week strip, swiped to the day
// before or after, the month calendar for any earlier date, and the detail of a row's
// type, from which its all-data list opens.
//
// Contract:
// - The date is never after today; a swipe past today, or a restored date that is not a
//   day up to today, is not taken.
// - Three day pages: the shown day's, and its neighbours', which the pager offers for a
//   swipe (in a right-to-left locale the left page is the day after). A swipe rotates
//   them and a far date reuses them; a page is made only when none can be reused.
// - The page on screen never changes its day while the pager slides away from it: the
//   pages that become neighbours take their days once the slide has ended (or at once,
//   when the user moves again before that).
// - The date and an open detail are breadcrumbs of the user-activity manager: a relaunch
//   shows the same date and opens the same detail, through the same chooser a tap uses.
// - A detail of a type the app does not know is not opened (the replay stops there).
// - The day moves on: back in the foreground on another day, today is shown; at midnight,
//   a screen on the day that has just ended moves on to the new one, while an earlier day
//   the user went back to stays (its header no longer says "Yesterday"); a screen first
//   shown after the day changed follows the same rule then.
// - In the tab's stack the screen stands on the month calendar: Month goes back to it, a
//   day picked there (or a restored date) brings the day pages back, and it follows the
//   shown date.
// - The tab's icon tapped again: an open detail goes back to the day pages; the month
//   calendar goes to today's month, or, already there, gives way to today's page; the day
//   pages show today.
// - In a stack the weekday header, the week strip and the date stand in a palette under the
//   navigation bar: over the month calendar it collapses to the weekday header alone, which
//   names the grid's columns; it leaves the bar while a detail is open. A date picked on the
//   strip fades in (0.3 s).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "apps/Viduva/ViewControllers/Calendar/QMTodayPaletteView.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayDayPageViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayDayViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayPaletteScrollView.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMTabBarTapObserver.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/NavigationPalette.h"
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
                              public QMTodayPaletteScrollViewDelegate,
                              public QMTodayDayPageViewControllerDelegate,
                              public platform::ui::UIPageViewControllerDataSource,
                              public platform::healthui::SMDateCacheObserver,
                              public platform::healthui::SMTabBarTapObserver {
 public:
  explicit QMTodayViewController(std::shared_ptr<QMScreenServices> profile);
  ~QMTodayViewController() override;
  std::string className() const override { return "QMTodayViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  static constexpr double kPaletteAnimationDuration = 0.3;
  std::function<void()> onProfileTapped;

  double currentDate() const { return date_; }
  // Shows the day holding `date` (false when it is after today or not a date); the day
  // pages slide to it when `animated`.
  bool setCurrentDate(double date, bool record = true, bool animated = false);
  bool showPreviousDay() { return setCurrentDate(platform::healthui::SMCalendar::addDays(date_, -1)); }
  bool showNextDay() { return setCurrentDate(platform::healthui::SMCalendar::addDays(date_, 1)); }
  // The month calendar: under the day pages when both are in a navigation stack (going back
  // from the day pages shows it, a day picked there brings them back), else shown over them.
  void presentMonthCalendar();
  // The calendar that the stack's root is (made with this screen, which it stands under).
  const std::shared_ptr<QMTodayMonthViewController>& monthViewController();
  // The month calendar while it is shown instead of the day pages.
  std::shared_ptr<QMTodayMonthViewController> shownMonthCalendar() const;
  const std::shared_ptr<QMTodayDayViewController>& dayPage() const { return current_; }
  const std::shared_ptr<QMTodayDayViewController>& leftDayPage() const { return left_; }
  const std::shared_ptr<QMTodayDayViewController>& rightDayPage() const { return right_; }
  const std::shared_ptr<QMTodayDayPageViewController>& dayPageViewController() const { return dayPageViewController_; }
  std::size_t dayPagesMade() const { return pagesMade_; }
  // The one place a display type's detail is made, for a tap and for restoration alike.
  std::shared_ptr<QMDisplayTypeDetailStandIn> detailViewControllerForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                                 double date);
  // The week strip's days as shown: "Sun 14*" for the selected one.
  std::vector<std::string> weekStripTitles() const;

  void dayViewControllerDidSelectDisplayType(QMTodayDayViewController&, const platform::healthui::SMDisplayType& type) override;
  void todayPaletteScrollViewDidSelectDate(QMTodayPaletteScrollView& palette, double date) override;
  void scrollViewDidEndDecelerating(platform::ui::UIScrollView& scroll) override;
  void scrollViewDidEndDragging(platform::ui::UIScrollView& scroll, bool willDecelerate) override;

  std::shared_ptr<platform::ui::UIViewController> pageViewControllerViewControllerBefore(platform::ui::UIPageViewController&,
                                                                                         platform::ui::UIViewController&) override;
  std::shared_ptr<platform::ui::UIViewController> pageViewControllerViewControllerAfter(platform::ui::UIPageViewController&,
                                                                                        platform::ui::UIViewController&) override;
  void pageViewControllerDidFinishAnimating(platform::ui::UIPageViewController& pager, bool finished,
                                            const std::vector<std::shared_ptr<platform::ui::UIViewController>>& previous,
                                            bool completed) override;
  void dayPageViewControllerViewWillAppear(QMTodayDayPageViewController&, bool animated) override;
  QMTodayPaletteScrollView* palette() const { return palette_.get(); }
  // The weekday header, strip and date; and the palette under the bar that holds them while
  // the screen is in a stack.
  const std::shared_ptr<QMTodayPaletteView>& paletteView() const { return paletteView_; }
  const std::shared_ptr<platform::ui::UINavigationControllerPalette>& containingPalette() const { return containingPalette_; }
  void applyChangeActivity(const platform::Dictionary&) override {}
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary& transition) override;
  static std::shared_ptr<QMTodayViewController> current();
  void dateCacheDidUpdate() override;
  void didTapTabBarIcon() override;

 private:
  void updateHeader();
  // The palette's height for its state, the strip shown only when expanded.
  void setPaletteExpanded(bool expanded, bool animated);
  void layoutPalette(bool animating);
  void recordDate() { recordDate(date_); }
  void recordDate(double date);
  void applicationWillEnterForeground();
  // Today's page, with no slide.
  void showTodayAfterDayChange();
  QMUserActivityResponder* openDetail(const platform::healthui::SMDisplayType& type, double date, bool animated);
  std::shared_ptr<QMTodayDayViewController> makePage(double date);
  void loadDayViewControllersForDate(double date, bool animated);
  void applyPendingDates();
  // A neighbour page the pager may slide to: one of a day up to today.
  std::shared_ptr<platform::ui::UIViewController> offered(const std::shared_ptr<QMTodayDayViewController>& page);
  std::shared_ptr<QMScreenServices> profile_;
  double date_;
  // Today as of the last day change this screen heard of.
  double lastToday_;
  const bool isRTL_;
  std::shared_ptr<QMTodayDayPageViewController> dayPageViewController_;
  std::shared_ptr<QMTodayDayViewController> left_, current_, right_;
  std::size_t pagesMade_ = 0;
  // Neighbours that take their day when the pager's slide ends; a later move replaces them.
  struct PendingDate {
    std::weak_ptr<QMTodayDayViewController> page;
    double date;
  };
  std::vector<PendingDate> pending_;
  std::uint64_t pendingGeneration_ = 0;
  std::shared_ptr<QMTodayPaletteView> paletteView_;
  std::shared_ptr<platform::ui::UINavigationControllerPalette> containingPalette_;
  std::shared_ptr<platform::ui::UILabel> dateLabel_;
  std::shared_ptr<QMTodayPaletteScrollView> palette_;
  // Set from a pick on a day page until the day pages have gone (the palette leaves with them).
  bool pushingDetailViewController_ = false;
  // The next date label change fades in (a date picked on the strip).
  bool animateLabel_ = false;
  // Back from the month calendar under them, when it is the one on top.
  void showDayPages(bool animated);
  std::shared_ptr<QMTodayMonthViewController> monthViewController_;
  std::weak_ptr<QMTodayMonthViewController> month_;
  std::optional<std::uint64_t> foregroundToken_;
};

}  // namespace viduva
