// The week palette of the history tab: a strip under the navigation bar with the fitness
// week's weekday letters (the shown day circled, today's letter coloured) and the "goal"
// caption that the month calendar's sidebar drag slides in, over the ring strip of the
// shown week. The history navigation controller owns it and lends it to its screens: the
// day pages show it expanded, the month calendar collapsed to the letters, a workout's
// detail takes it away and gives it back expanded.
//
// Contract:
// - Expanded: 70 points, the strip and the markers shown. Collapsed: 20 points of letters
//   without markers; collapsed with the day markers too: 0 points, nothing shown. Only the
//   height changes.
// - The palette follows the date cache's current date: a change from the month calendar
//   rebuilds the strip at the date's week, one from another screen pages it there; a day
//   tapped or a week paged on the strip sets the current date itself, never past today or
//   before the first stored day, and the palette ignores the change it made.
// - The palette is created once, when a day pager first appears, and lives as long as the
//   navigation controller; detaching keeps it, attaching again shows the same one.
// - Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/Fitness/history/FitnessHistory.h"
#include "platform/ui/NavigationPalette.h"
#include "platform/ui/Notifications.h"

namespace fitness {

// A weekday letter with the circle behind it.
class WeekPaletteTappableDay : public platform::ui::UIView {
 public:
  WeekPaletteTappableDay();
  std::string className() const override { return "WeekPaletteTappableDay"; }
  void setFont(const platform::ui::UIFont& font, const platform::ui::UIColor& textColor);
  // Today's letter while another day of this week is shown: the move colour.
  void setTextColorHighlighted(bool highlighted);
  // The circle of the shown day: the move colour for today, dark grey otherwise; the
  // letter is white over it.
  void setCircleHidden(bool hidden, bool isToday);
  bool isCircleHidden() const;
  platform::ui::UIColor circleColor() const;
  const std::shared_ptr<platform::ui::UIView>& circle() const { return circle_; }
  const std::shared_ptr<platform::ui::UILabel>& weekDayLabel() const { return label_; }
  void layoutSubviews() override;

 private:
  platform::ui::UIFont dayFont_;
  platform::ui::UIColor dayTextColor_;
  std::shared_ptr<platform::ui::UIView> circle_;
  std::shared_ptr<platform::ui::UILabel> label_;
};

class PaletteWeekdayHeaderView : public platform::ui::UIView {
 public:
  // Letters from the fitness week's first day (1 Sunday .. 7 Saturday); `today` answers the
  // index of today whenever a day is marked.
  PaletteWeekdayHeaderView(platform::ui::CGRect frame, int firstWeekday, std::function<std::int64_t()> today);
  std::string className() const override { return "PaletteWeekdayHeaderView"; }
  // Circles the day's letter; today's letter is coloured when another day of this week is shown.
  void highlightWeekdayLabelForDateAndSetDay(std::int64_t index);
  void setIsExpanded(bool expanded);
  bool isExpanded() const { return expanded_; }
  // The sidebar's fraction: the caption slides in from the left edge and the letters move
  // with the rows. Clamped to 0..1; a final one puts everything back; a change under 0.01
  // that is not final changes nothing.
  void transitionPercent(double percent, bool final);
  double currentTransitionPercent() const { return transitionPercent_; }
  const std::vector<std::shared_ptr<WeekPaletteTappableDay>>& weekdayLabels() const { return weekdayLabels_; }
  WeekPaletteTappableDay* highlightedDay() const { return highlighted_; }
  WeekPaletteTappableDay* markedAsTodayDay() const { return markedToday_; }
  const std::shared_ptr<platform::ui::UILabel>& goalsLabel() const { return goalsLabel_; }
  const std::shared_ptr<platform::ui::UIView>& bottomBorder() const { return bottomBorder_; }
  // Very short weekday symbols in 20-point cells, unless the language is Arabic (short ones
  // in 40-point cells).
  static bool shouldUseVeryShortWeekdays();
  void layoutSubviews() override;
  // "S M T W* T F S": the letters, the circled one starred, today's (when coloured) marked "^".
  std::string description() const;

 private:
  double cellWidth() const;
  void placeLetters();
  int firstWeekday_;
  std::function<std::int64_t()> today_;
  std::shared_ptr<platform::ui::UIView> weekdayView_;
  std::shared_ptr<platform::ui::UILabel> goalsLabel_;
  std::vector<std::shared_ptr<WeekPaletteTappableDay>> weekdayLabels_;
  WeekPaletteTappableDay* highlighted_ = nullptr;
  WeekPaletteTappableDay* markedToday_ = nullptr;
  std::shared_ptr<platform::ui::UIView> bottomBorder_;
  bool expanded_ = false;
  double transitionPercent_ = 0;
};

class PaletteViewController : public platform::ui::UIViewController {
 public:
  static constexpr double kExpandedHeight = 70, kCollapsedHeight = 20;
  PaletteViewController(std::shared_ptr<platform::ui::UINavigationControllerPalette> palette,
                        std::shared_ptr<FitnessServices> services);
  ~PaletteViewController() override;
  std::string className() const override { return "PaletteViewController"; }
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  // `animating`: called inside an animation block.
  void setIsExpanded(bool expanded, bool collapseDayMarkers, bool animating = false);
  void transitionPercent(double percent, bool final);
  // The strip's own moves: a week before or after, and a day tapped.
  void paletteScrolledInDirection(bool backwards);
  void paletteDateSelected(std::int64_t index);
  // Whether a sender of the current date is the month calendar (set by the navigation
  // controller, which knows its root).
  std::function<bool(const void* sender)> isMonthCalendar;
  const std::shared_ptr<platform::ui::UINavigationControllerPalette>& containingPalette() const { return palette_; }
  const std::shared_ptr<PaletteWeekdayHeaderView>& paletteView() const { return header_; }
  const std::shared_ptr<WeekPaletteView>& paletteScrollView() const { return strip_; }
  // The letters, the strip's week and the palette's height, for the transcript.
  std::string description() const;

 private:
  void currentDateChanged(const platform::ui::NSNotification& n);
  void todayChanged();
  void setCurrentIndex(std::int64_t index);
  std::shared_ptr<platform::ui::UINavigationControllerPalette> palette_;
  std::shared_ptr<FitnessServices> services_;
  std::shared_ptr<PaletteWeekdayHeaderView> header_;
  std::shared_ptr<WeekPaletteView> strip_;
  std::vector<std::uint64_t> tokens_;
};

// What a screen that takes the palette away asks of its navigation controller.
class FitnessPaletteNavigationController {
 public:
  virtual ~FitnessPaletteNavigationController() = default;
  virtual void detachPalette() = 0;
  // Gives it back (attached again when it was taken away), expanded or collapsed.
  virtual void attachPaletteIfNeededExpanded(bool expanded, bool animated = false) = 0;
};

// The month/day transition: the palette expands (month to day) or collapses (day back to the
// month) while the new screen fades in over 0.91 s; it always completes.
class MonthDayAnimator : public platform::ui::UIViewControllerAnimatedTransitioning {
 public:
  explicit MonthDayAnimator(std::shared_ptr<PaletteViewController> paletteVC) : paletteVC_(std::move(paletteVC)) {}
  double transitionDuration(platform::ui::UIViewControllerContextTransitioning&) override;
  void animateTransition(platform::ui::UIViewControllerContextTransitioning& context) override;
  bool reverse = false;
  // How many transitions it ran (for the tests of which transition a push takes).
  std::size_t runs() const { return runs_; }

 private:
  std::shared_ptr<PaletteViewController> paletteVC_;
  std::size_t runs_ = 0;
};

class FitnessNavigationController : public platform::ui::UINavigationController,
                                    public FitnessPaletteNavigationController,
                                    public platform::ui::UINavigationControllerDelegate {
 public:
  FitnessNavigationController(std::shared_ptr<platform::ui::UIViewController> root, std::shared_ptr<FitnessServices> services);
  std::string className() const override { return "FitnessNavigationController"; }
  // Makes and attaches the palette the first time; later calls change nothing.
  void attachPaletteToViewController(platform::ui::UIViewController* vc);
  void attachPaletteIfNeededExpanded(bool expanded, bool animated = false) override;
  // No palette yet: nothing happens.
  void setPaletteExpanded(bool expanded, bool animated = false);
  void detachPalette() override;
  const std::shared_ptr<PaletteViewController>& paletteVC() const { return paletteVC_; }
  const std::shared_ptr<platform::ui::UINavigationControllerPalette>& palette() const { return palette_; }
  // The month/day transition, made with the palette (none before it).
  const std::shared_ptr<MonthDayAnimator>& animator() const { return animator_; }
  // Month to day and back fade with the palette; every other push and pop slides.
  std::shared_ptr<platform::ui::UIViewControllerAnimatedTransitioning> navigationControllerAnimationControllerForOperation(
      platform::ui::UINavigationController&, platform::ui::UINavigationControllerOperation, platform::ui::UIViewController& from,
      platform::ui::UIViewController& to) override;
  // The edge drag takes a workout's detail back to its day; a day, whose pages turn across,
  // goes back to the month by the back button alone.
  bool navigationControllerShouldUseBuiltinInteractionController(platform::ui::UINavigationController&) override;

 private:
  std::shared_ptr<FitnessServices> services_;
  std::shared_ptr<platform::ui::UINavigationControllerPalette> palette_;
  std::shared_ptr<PaletteViewController> paletteVC_;
  std::shared_ptr<MonthDayAnimator> animator_;
};

}  // namespace fitness
