// The history tab: the month calendar of rings (an endless scroll of week rows back to the
// first stored day), the week palette, the pager of days, and one day's summary (rings,
// hourly charts, steps, workouts, badges), all over the shared caches.
//
// Contract:
// - Every screen reads the caches on the main queue and reloads only what the change
//   notifications' ranges touch.
// - Days page from the first stored day to today, never past today; the palette and the
//   calendar never offer a day outside that span.
// - A day page asks for its own day's charts and badges; an answer for another day (a page
//   reused, a late answer) is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/core/FWActivityChartDataCache.h"
#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/core/FWWorkoutDataCalculator.h"
#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "apps/Fitness/core/FWWorkoutsListDataProvider.h"
#include "apps/Fitness/core/FitnessActivitySummaryCache.h"
#include "apps/Fitness/core/FitnessDateCache.h"
#include "apps/Fitness/core/FitnessWorkoutsCache.h"
#include "apps/Fitness/history/FWChartDetailCells.h"
#include "platform/health/FIUIModel.h"
#include "platform/health/FIWheelchairUseCache.h"
#include "platform/fitnessui/FIUIChartView.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"

namespace fitness {

// A workout's detail, as the history's navigation asks whether the top screen is one: the
// detail is a layer above the history and adopts this.
class FWWorkoutDetailScreen {
 public:
  virtual ~FWWorkoutDetailScreen() = default;
};

class PaletteViewController;

// A screen's weak reference to itself (view controllers share one base).
template <class T>
std::weak_ptr<T> FWWeakSelf(T* self) {
  return std::static_pointer_cast<T>(static_cast<platform::ui::UIViewController*>(self)->shared_from_this());
}

// The shared objects the screens are made over (the app delegate owns them).
struct FitnessServices {
  std::shared_ptr<platform::health::SMHealthStore> healthStore;
  std::shared_ptr<platform::health::FIUIModel> model;
  std::shared_ptr<FitnessDateCache> dateCache;
  std::shared_ptr<FitnessActivitySummaryCache> summaryCache;
  std::shared_ptr<FWWorkoutsListDataProvider> workouts;
  std::shared_ptr<FWWorkoutsListDataProvider> badges;
  std::shared_ptr<FWWorkoutFormattingManager> formatting;
  std::shared_ptr<FWWorkoutDataCalculator> calculator;
  // The day pages' chart records (none: each page waits for its queries).
  std::shared_ptr<FWActivityChartDataCache> chartDataCache;
  // Whether any paired watch counts flights climbed; asked off the main queue (set by the
  // app delegate; unset, no watch does).
  std::function<bool()> anyPairedDeviceCountsFlights;
  // Opens a workout's detail over the screen showing it (set by the app delegate).
  std::function<void(const platform::health::SMSample& workout, platform::ui::UIViewController& from)> openWorkout;
  // Opens an award's detail over the day showing its badge (set by the app delegate).
  std::function<void(const platform::health::FIUIBadge& badge, platform::ui::UIViewController& from)> openAchievement;
  // The tabs' visit tracker and the diagnostics reporter, set by the app delegate once its
  // tabs are up: asked at each use, so a screen made before then reports once they are.
  // None: nothing is reported.
  std::shared_ptr<FWNavigationTracker> tracker;
  std::shared_ptr<FitnessOWDReporter> reporter;
  // The first and last days that can be shown.
  std::int64_t firstIndex() const;
  std::int64_t lastIndex() const { return dateCache->todayIndex(); }
};

// The tracker of the services, asked at each use (none without services), for a screen's
// scroll reporter.
std::function<std::shared_ptr<FWNavigationTracker>()> FWTrackerOf(const std::shared_ptr<const FitnessServices>& services);
// The services' tracker and reporter now, none without services.
std::shared_ptr<FWNavigationTracker> FWTrackerNow(const std::shared_ptr<const FitnessServices>& services);
std::shared_ptr<FitnessOWDReporter> FWReporterNow(const std::shared_ptr<const FitnessServices>& services);

// The ring group of a day from the cache: empty outside the span or without a summary.
platform::healthui::SMRingGroup FWRingGroupForIndex(const FitnessServices& services, std::int64_t index);
// Whether [first, last] of a changed range meets [low, high].
bool FWActivitySummaryRangeIntersects(const platform::Value& range, std::int64_t low, std::int64_t high);
// The left edge of an element `width` wide centred in a day's column of a week row
// `boundsWidth` wide (seven columns inside 5-point margins); at a sidebar fraction over 0.01
// it moves that far towards its place in the minimised palette. Rounded to pixels.
double FWCenterXForElementAt(int column, double width, double percent, double boundsWidth);
// A swipe to the left calls `swiped(true)` (towards later days), one to the right `swiped(false)`.
void FWAddHorizontalSwipes(platform::ui::UIView& view, std::function<void(bool towardsLater)> swiped);

// ---- month calendar

class MonthCalendarView : public platform::healthui::SMActivityRingsView {
 public:
  struct Item {
    bool title = false;
    std::int64_t weekStart = 0;  // the week (a row) or the month's first day (a title)
    double top = 0, height = 0;
  };
  explicit MonthCalendarView(std::shared_ptr<FitnessServices> services);
  std::string className() const override { return "MonthCalendarView"; }
  // Lays out the rows from the first stored week to this week.
  void reloadLayout();
  double contentHeight() const;
  const std::vector<Item>& items() const { return items_; }
  // Draws the rows that show at this offset of the content (the view stays in place).
  void setContentOffsetY(double y);
  double contentOffsetY() const { return offsetY_; }
  // The day at a point of the view, and the point of a day (in the view), when shown.
  std::optional<std::int64_t> indexAtPoint(platform::ui::CGPoint p) const;
  std::optional<platform::ui::CGPoint> pointOfIndex(std::int64_t index) const;
  double contentTopOfIndex(std::int64_t index) const;
  // The visible rows as text (for the transcript): "2027-01-10: 95 100w - ...", each day's
  // move ring in percent ("-" without rings), "w" after a day with a workout.
  std::vector<std::string> visibleRowsDescription() const;
  // The days with workouts, which get the small mark beside their number.
  void setWorkoutsCache(std::shared_ptr<FitnessWorkoutsCache> cache) { workoutsCache_ = std::move(cache); }
  bool hasWorkoutOnIndex(std::int64_t index) const { return workoutsCache_ && workoutsCache_->existsWorkoutOnCacheIndex(index); }
  // The week row at the view's vertical centre (its first day), when a row is there.
  std::optional<std::int64_t> centredWeekStart() const;
  // A finger down on a day that can be opened circles it until it lifts; a future day, or one
  // before the first stored day, is never circled. Today keeps its own circle.
  std::optional<std::int64_t> pressedIndex() const { return pressed_; }
  void touchesBegan(const platform::ui::UITouch& t) override;
  void touchesEnded(const platform::ui::UITouch& t) override;
  void touchesCancelled(const platform::ui::UITouch& t) override;
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
  std::size_t redraws() const { return redraws_; }
  // The sidebar: a horizontal drag pulls the days and rings towards a narrow column at the
  // fraction given (0 to 1; a final one, or one below 0, puts them back), the rings smaller
  // with exercise and stand faded, and each week's move goal slides in from the left edge.
  // A change under 0.01 that is not final changes nothing.
  void setTransitionPercent(double percent, bool final);
  double transitionPercent() const { return transitionPercent_; }
  // Where a day's column stands at the fraction (its centre, in the view).
  double centerXForColumn(int column, double percent) const;
  // A week's goal text ("450 CAL") and its change from the week before ("+5%", none when
  // either week has no goal), as the sidebar shows them.
  std::pair<std::string, std::string> goalTextsForWeek(std::int64_t weekStart) const;

 private:
  void rebuildGroups();
  std::optional<double> goalOfWeek(std::int64_t weekStart) const;
  std::shared_ptr<FitnessServices> services_;
  std::shared_ptr<FitnessWorkoutsCache> workoutsCache_;
  std::optional<std::int64_t> pressed_;
  std::vector<Item> items_;
  double offsetY_ = 0;
  double transitionPercent_ = 0;
  std::size_t redraws_ = 0;
};

class MonthViewController : public platform::ui::UIViewController, public platform::ui::UIScrollViewDelegate {
 public:
  explicit MonthViewController(std::shared_ptr<FitnessServices> services);
  ~MonthViewController() override;
  void viewDidLoad() override;
  // Shows the week palette collapsed to its letters.
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void scrollViewDidScroll(platform::ui::UIScrollView&) override;
  const std::shared_ptr<MonthCalendarView>& calendarView() const { return calendar_; }
  const std::shared_ptr<FitnessWorkoutsCache>& workoutsCache() const { return workoutsCache_; }
  // The month of the week at the calendar's centre, at the left of the navigation bar.
  const std::shared_ptr<platform::ui::UILabel>& leftTitleLabel() const { return leftTitle_; }
  // The centred week starts on this day: a week of another month renames the left title.
  void scrolledPastMonthWithDate(std::int64_t index);
  // Scrolls so the week of the day shows at the bottom.
  void scrollToIndex(std::int64_t index);
  void tapIndex(std::int64_t index);
  std::function<void(std::int64_t index)> onDaySelected;
  // The sidebar drag: its state and horizontal translation in the calendar.
  void handleMonthsViewPan(platform::ui::UIGestureRecognizerState state, double translationX, double translationY = 0);

 private:
  void reload();
  // The day pager's back button names the month of the day shown.
  void setBackTitleForIndex(std::int64_t index);
  void currentDateChanged(const platform::ui::NSNotification& n);
  // The navigation controller's week palette, once a day pager made it.
  std::shared_ptr<PaletteViewController> paletteVC() const;
  std::shared_ptr<FitnessServices> services_;
  std::shared_ptr<platform::ui::UIScrollView> scroll_;
  std::shared_ptr<MonthCalendarView> calendar_;
  std::shared_ptr<FitnessWorkoutsCache> workoutsCache_;
  std::shared_ptr<platform::ui::UILabel> leftTitle_;
  int currentMonth_ = 0;  // year * 12 + month of the left title; 0 before the first
  std::vector<std::uint64_t> tokens_;
  bool laidOut_ = false;
  double panXStart_ = 0, panXPercent_ = 0, panXMax_ = 0;
  bool panning_ = false;
};

// ---- week palette

// The palette's ring strip: three consecutive fitness weeks of small ring groups, 21 in all,
// one week in view; a tap on a day of the shown week within the span picks it
// (FWWeekPalette.h holds the palette around it).
//
// Contract:
// - A drag on the strip moves its hidden paging scroll view, which pages by one week; the
//   groups follow every scroll step.
// - Settled on the first or the last week, the weeks and their groups rotate by one week and
//   the strip rests on the middle one again, so paging never runs out; only the 7 groups
//   moved are read from the cache anew. No week after today's is ever held: resting on the
//   last week while it holds today rotates nothing.
// - A week paged by the user is told to onPaged once settled; a week the strip is moved to
//   (setSelectedIndex) is not.
class WeekPaletteView : public platform::healthui::SMActivityRingsView {
 public:
  explicit WeekPaletteView(std::shared_ptr<FitnessServices> services);
  ~WeekPaletteView() override;
  std::string className() const override { return "WeekPaletteView"; }
  // Shows the day's week: a page over when that week is held beside the shown one, else
  // the three weeks are laid anew around it.
  void setSelectedIndex(std::int64_t index);
  std::int64_t selectedIndex() const { return selected_; }
  // The week in view.
  std::int64_t weekStart() const { return weeks_[static_cast<std::size_t>(page_)]; }
  // The three weeks held, oldest first, and the one of them in view (0 to 2).
  const std::array<std::int64_t, 3>& weekStarts() const { return weeks_; }
  int page() const { return page_; }
  // The day each of the 21 groups shows, in their order along the strip.
  std::vector<std::int64_t> groupDays() const;
  platform::ui::UIScrollView& scrollView() const { return *scroll_; }
  // Reads every group's rings from the cache again.
  void reload();
  // After midnight: resting on the last week once a newer week began, the weeks move on by
  // one, the same week staying in view.
  void todayChanged();
  std::optional<std::int64_t> indexAtPoint(platform::ui::CGPoint p) const;
  platform::ui::CGPoint pointOfIndex(std::int64_t index) const;
  std::string description() const;
  void layoutSubviews() override;
  void touchesBegan(const platform::ui::UITouch& t) override;
  void touchesEnded(const platform::ui::UITouch& t) override;
  std::function<void(std::int64_t index)> onSelect;
  std::function<void(bool backwards)> onPaged;

 private:
  struct Pager;
  struct Slot {
    std::int64_t day = 0;
    platform::healthui::SMRingGroup group;
  };
  void reloadAt(std::int64_t index);
  void refresh(Slot& slot, std::int64_t day) const;
  void rotate(bool backwards);
  void settle(int page, bool byUser);
  void scrollEnded();
  void placeGroups();
  double pageWidth() const { return bounds().width(); }
  std::shared_ptr<FitnessServices> services_;
  std::shared_ptr<Pager> pager_;
  std::shared_ptr<platform::ui::UIScrollView> scroll_;
  std::array<std::int64_t, 3> weeks_{};
  std::vector<Slot> slots_;
  std::int64_t selected_ = 0;
  int page_ = 2;
  double panX_ = 0;
  bool wasTouched_ = false, settling_ = false;
};

// ---- one day

// One workout of a day's page: the workout's one-line description on the day page's styled
// text (wrapping as it needs), its ring or app icon at the right, a border under all but the
// day's last.
class WorkoutDetailRowCell : public platform::ui::UIView {
 public:
  WorkoutDetailRowCell();
  std::string className() const override { return "WorkoutDetailRowCell"; }
  void setWorkout(const platform::health::SMSample& workout, const FWWorkoutFormattingManager& formatting);
  const std::optional<platform::Uuid>& workoutUUID() const { return uuid_; }
  double textLabelWidth() const { return bounds().width() - 77; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  const platform::ui::UILabel& textLabel() const { return *text_; }
  const platform::ui::UIImageView& ringImageView() const { return *ring_; }
  platform::ui::UIView& bottomBorder() const { return *border_; }

 private:
  std::shared_ptr<platform::ui::UILabel> text_;
  std::shared_ptr<platform::ui::UIImageView> ring_;
  std::shared_ptr<platform::ui::UIView> border_;
  std::optional<platform::Uuid> uuid_;
};


class DaySummaryViewController : public platform::ui::UIViewController {
 public:
  DaySummaryViewController(std::shared_ptr<FitnessServices> services, std::int64_t index);
  ~DaySummaryViewController() override;
  std::int64_t index() const { return index_; }
  void viewDidLoad() override;
  // Whether the day's rings, charts, workouts and badges have all been answered.
  bool isLoaded() const;
  std::vector<std::string> description() const;
  const std::optional<platform::health::FIUIChartData>& chartData() const { return chart_; }
  // Answers of the model, exposed for the tests of a late or foreign answer.
  void chartAnswered(std::optional<platform::health::FIUIChartData> data, std::optional<platform::Error> error);
  void badgesAnswered(std::int64_t index, std::vector<platform::health::FIUIBadge> badges, std::optional<platform::Error> error);
  // The steps row: a wheelchair user's pushes, otherwise steps and distance, with flights
  // climbed once a watch that counts them was seen.
  void setIsFlightsClimbedEnabled(bool enabled);
  bool isFlightsClimbedEnabled() const { return flightsClimbed_; }
  void setWheelchairUser(bool wheelchairUser);
  void totalsAnswered(std::optional<platform::health::FIUIDailyTotals> totals, std::optional<platform::Error> error);
  // The active minutes and the basal energy of the Move and Exercise cells; without a stored
  // basal energy, the Move cell counts it from the user's basal metabolic rate.
  void dayEnergyAnswered(std::optional<platform::health::FIUIDayEnergy> energy, std::optional<platform::Error> error);
  const std::shared_ptr<MoveChartDetailCell>& moveCell() const { return moveCell_; }
  const std::shared_ptr<ExerciseChartDetailCell>& exerciseCell() const { return exerciseCell_; }
  const std::shared_ptr<StandChartDetailCell>& standCell() const { return standCell_; }
  // The three chart cells as text, one line each.
  std::vector<std::string> chartCellsDescription() const;

 private:
  void reloadTotals();
  void updateStepsRow();
  void reloadRings();
  void reloadCharts();
  // The answer to the page's newest question of one kind, handed over on the main queue; an
  // older one, or one about a day the page no longer shows, is dropped.
  template <typename T>
  std::function<void(std::optional<T>, std::optional<platform::Error>)> newestAnswer(
      std::uint64_t DaySummaryViewController::*generation,
      void (DaySummaryViewController::*answered)(std::optional<T>, std::optional<platform::Error>));
  void reloadDayEnergy();
  void updateChartCells();
  void reloadWorkouts();
  void reloadBadges();
  void layoutContent();
  std::shared_ptr<FitnessServices> services_;
  std::int64_t index_;
  std::shared_ptr<platform::ui::UIScrollView> scroll_;
  std::shared_ptr<FWScrollReporter> scrollReporter_;
  std::shared_ptr<platform::ui::UILabel> dateLabel_, moveLabel_, exerciseLabel_, standLabel_, stepsLabel_;
  std::shared_ptr<platform::healthui::SMActivityRingsView> rings_;
  std::shared_ptr<MoveChartDetailCell> moveCell_;
  std::shared_ptr<ExerciseChartDetailCell> exerciseCell_;
  std::shared_ptr<StandChartDetailCell> standCell_;
  std::vector<std::shared_ptr<WorkoutDetailRowCell>> workoutRows_;
  std::vector<std::string> workoutLines_;
  std::shared_ptr<platform::ui::UILabel> badgesTitle_;
  std::shared_ptr<platform::fitnessui::FIUIBadgesView> badgesRow_;
  std::optional<platform::health::FIUIChartData> chart_;
  bool chartAnswered_ = false, badgesAnswered_ = false, totalsAnswered_ = false, energyAnswered_ = false;
  std::uint64_t chartGeneration_ = 0, totalsGeneration_ = 0, energyGeneration_ = 0;
  bool flightsClimbed_ = false, wheelchairUser_ = false;
  double steps_ = 0;
  std::optional<platform::health::FIUIDailyTotals> totals_;
  std::shared_ptr<platform::health::FIWheelchairUseCharacteristicCache> wheelchair_;
  std::vector<std::uint64_t> tokens_;
};

// The day pager, under the week palette of its navigation controller.
class DayPagingViewController : public platform::ui::UIViewController,
                                public platform::ui::UIPageViewControllerDataSource,
                                public platform::ui::UIPageViewControllerDelegate {
 public:
  explicit DayPagingViewController(std::shared_ptr<FitnessServices> services);
  ~DayPagingViewController() override;
  void viewDidLoad() override;
  std::shared_ptr<DaySummaryViewController> currentDay() const;
  // The week palette's ring strip, which the navigation controller lends (none before the
  // pager first appeared in a history navigation controller).
  std::shared_ptr<WeekPaletteView> palette() const;
  void viewWillAppear(bool animated) override;
  // A user's swipe on the page: forward is the next day. False when blocked or at an end.
  bool swipe(bool forward);
  void showIndex(std::int64_t index, bool animated);
  bool isChangingPage() const { return changing_; }
  bool isFlightsClimbedEnabled() const { return flightsClimbed_; }
  // Asks whether a paired watch counts flights climbed; once one did, every day page shows
  // them, in this pager and every later one.
  void checkFlightsClimbedCapability();
  // The share of the shown day: its picture and text to the share sheet.
  void share();
  void setShouldShareWhenDataLoads(bool share) { shareWhenLoaded_ = share; }
  std::function<void(bool completed, const std::string& activity)> onShared;

  std::shared_ptr<platform::ui::UIViewController> pageViewControllerViewControllerBefore(platform::ui::UIPageViewController&,
                                                                                         platform::ui::UIViewController&) override;
  std::shared_ptr<platform::ui::UIViewController> pageViewControllerViewControllerAfter(platform::ui::UIPageViewController&,
                                                                                        platform::ui::UIViewController&) override;
  void pageViewControllerWillTransitionTo(platform::ui::UIPageViewController&,
                                          const std::vector<std::shared_ptr<platform::ui::UIViewController>>&) override;
  void pageViewControllerDidFinishAnimating(platform::ui::UIPageViewController&, bool finished,
                                            const std::vector<std::shared_ptr<platform::ui::UIViewController>>& previous,
                                            bool completed) override;

 private:
  void pageShown();
  std::shared_ptr<DaySummaryViewController> newDayViewController(std::int64_t index) const;
  std::shared_ptr<FitnessServices> services_;
  std::shared_ptr<platform::ui::UIPageViewController> pager_;
  bool flightsClimbed_ = false;
  bool changing_ = false;
  bool shareWhenLoaded_ = false;
  std::uint64_t programmaticChanges_ = 0;
  std::vector<std::uint64_t> tokens_;
};

// The share picture of a day's rings (1200 by 1200 pixels) and its text.
std::shared_ptr<platform::ui::UIImage> FWRingSharingImageForActivitySummary(
    const std::optional<platform::health::SMActivitySummary>& summary, std::int64_t index);
std::string FWRingSharingTextForDate(std::int64_t index, std::int64_t todayIndex);
// The share sheet of a day's rings: its picture (written to the app's share folder first) and
// its line, without the activities the app never offers; none when the picture cannot be written.
std::shared_ptr<platform::ui::UIActivityViewController> FWRingShareSheetForIndex(const FitnessServices& services, std::int64_t index);
std::vector<std::string> FWSharingExcludedActivityTypes();

}  // namespace fitness
