/*
 * Runs the palette of weekday letters and week rings below the navigation bar and moves it along
 * with the month and day screens. The navigation controller attaches the palette once and builds
 * its controller and the animator. The shown date lives in the shared date cache: a tap, page or
 * swipe goes through setCurrentIndex, which writes it there, while changes made elsewhere arrive
 * as notifications and move the strip and the letters. Collapsing clears the header's marks, and
 * expanding sets them again from the cache.
 */
#include "apps/Fitness/history/FWWeekPalette.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>

#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UILabel.h"

namespace fitness {

namespace ui = platform::ui;
using platform::fitnessui::FIUIMetricColors;

namespace {

platform::log::Logger& paletteLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

double screenScale() { return std::max(1.0, ui::UIScreen::mainScreen().scale()); }
double roundToPixels(double v) { return std::round(v * screenScale()) / screenScale(); }

const ui::UIColor kLetterColor = ui::UIColor::colorWithWhite(1.0, 0.4);
const ui::UIColor kLetterOverCircleColor = ui::UIColor::colorWithWhite(1.0, 0.99);

// The application's "Localizable" text of the caption over the weeks' goals.
const char* const kGoalCaption = "GOAL";

// The weekday symbols of the current locale, Sunday first.
std::vector<std::string> weekdaySymbols(bool veryShort) {
  // Callers index seven entries, so a list of another length is replaced whole by the English one.
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale::getDefault(), status);
  if (U_SUCCESS(status)) {
    std::int32_t count = 0;
    const icu::UnicodeString* days = symbols.getWeekdays(
        count, icu::DateFormatSymbols::FORMAT, veryShort ? icu::DateFormatSymbols::NARROW : icu::DateFormatSymbols::ABBREVIATED);
    // ICU's list leaves index 0 empty: Sunday is 1.
    for (std::int32_t i = 1; days && i < count && out.size() < 7; ++i) {
      std::string s;
      days[i].toUTF8String(s);
      out.push_back(s);
    }
  }
  if (out.size() == 7) return out;
  paletteLog().error("[palette] The locale gave no weekday symbols; English ones are shown");
  if (veryShort) return {"S", "M", "T", "W", "T", "F", "S"};
  return {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}

}  // namespace

// ---- one letter

WeekPaletteTappableDay::WeekPaletteTappableDay()
    : circle_(std::make_shared<ui::UIView>()), label_(std::make_shared<ui::UILabel>()) {
  circle_->setHidden(true);
  circle_->setClipsToBounds(true);
  circle_->setBackgroundColor(ui::UIColor::darkGrayColor());
  // Added before the label, so that the letter is drawn on top of the circle.
  addSubview(circle_);
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  addSubview(label_);
}

void WeekPaletteTappableDay::setFont(const ui::UIFont& font, const ui::UIColor& textColor) {
  dayFont_ = font;
  // Kept because the highlight and the circle both recolour the label and need the plain colour to
  // go back to.
  dayTextColor_ = textColor;
  label_->setFont(font);
  label_->setTextColor(textColor);
  setNeedsLayout();
}

void WeekPaletteTappableDay::setTextColorHighlighted(bool highlighted) {
  label_->setTextColor(highlighted ? FIUIMetricColors::energyColors().nonGradientTextColor.colorWithAlphaComponent(0.99)
                                   : dayTextColor_);
}

// Sets the letter's colour as well as the circle's, as setTextColorHighlighted does too; whichever
// of the two runs last decides.
void WeekPaletteTappableDay::setCircleHidden(bool hidden, bool isToday) {
  circle_->setHidden(hidden);
  circle_->setBackgroundColor(isToday ? FIUIMetricColors::energyColors().nonGradientTextColor : ui::UIColor::darkGrayColor());
  label_->setTextColor(hidden ? dayTextColor_ : kLetterOverCircleColor);
}

bool WeekPaletteTappableDay::isCircleHidden() const { return circle_->isHidden(); }

ui::UIColor WeekPaletteTappableDay::circleColor() const { return circle_->backgroundColor().value_or(ui::UIColor::clearColor()); }

void WeekPaletteTappableDay::layoutSubviews() {
  const double w = bounds().width(), h = bounds().height();
  // Nearly square cells get a true circle: 20 by 20 gives a radius of 10. The 40 by 20 cells used
  // for Arabic get a box with corners of 8, since half their width would exceed half their height.
  if (std::fabs(w - h) < 2) {
    circle_->layer().cornerRadius = w * 0.5;
    circle_->setFrame({0, 0, w, w});
  } else {
    circle_->layer().cornerRadius = 8;
    circle_->setFrame(bounds());
  }
  const ui::CGSize fits = label_->sizeThatFits({w, 1e9});
  const ui::CGSize size{std::ceil(fits.width), std::ceil(fits.height)};
  label_->setFrame({{roundToPixels((w - size.width) / 2), roundToPixels((h - size.height) / 2)}, size});
}

// ---- the letters and the caption

PaletteWeekdayHeaderView::PaletteWeekdayHeaderView(ui::CGRect frame, int firstWeekday, std::function<std::int64_t()> today)
    : ui::UIView(frame),
      firstWeekday_(firstWeekday >= 1 && firstWeekday <= 7 ? firstWeekday : 1),
      today_(std::move(today)),
      weekdayView_(std::make_shared<ui::UIView>(ui::CGRect{0, 0, 0, 24})),
      goalsLabel_(std::make_shared<ui::UILabel>()),
      bottomBorder_(std::make_shared<ui::UIView>()) {
  setAccessibilityIdentifier("week.palette.header");
  const ui::UIFont font = ui::UIFont::systemFontOfSize(11, ui::UIFontWeight::Semibold);
  addSubview(weekdayView_);
  goalsLabel_->setText(kGoalCaption);
  goalsLabel_->setTextColor(ui::UIColor::whiteColor());
  goalsLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  goalsLabel_->setFont(font);
  goalsLabel_->setAccessibilityIdentifier("week.palette.goal");
  weekdayView_->addSubview(goalsLabel_);
  const auto symbols = weekdaySymbols(shouldUseVeryShortWeekdays());
  for (int i = 0; i < 7; ++i) {
    auto day = std::make_shared<WeekPaletteTappableDay>();
    day->setFont(font, kLetterColor);
    // The symbols start at Sunday, so they are rotated: with Monday first (2), i = 0 takes entry 1
    // and i = 6 wraps round to entry 0, Sunday.
    day->weekDayLabel()->setText(symbols[static_cast<std::size_t>((firstWeekday_ - 1 + i) % 7)]);
    weekdayLabels_.push_back(day);
    weekdayView_->addSubview(day);
  }
  bottomBorder_->setBackgroundColor(ui::UIColor::colorWithWhite(0.3, 1));
  addSubview(bottomBorder_);
  if (today_) highlightWeekdayLabelForDateAndSetDay(today_());
}

// Arabic gets the abbreviated names instead, and with them the wider cells of cellWidth; the
// region of the locale plays no part.
bool PaletteWeekdayHeaderView::shouldUseVeryShortWeekdays() {
  return std::string(icu::Locale::getDefault().getLanguage()) != "ar";
}

double PaletteWeekdayHeaderView::cellWidth() const { return shouldUseVeryShortWeekdays() ? 20 : 40; }

// Puts the circle on the given day and, when that is another day of the current week, colours
// today's letter. (7 + wd - f) % 7 is a day's place in its week: with Monday first (f = 2), a
// Sunday (1) is at 6 and a Wednesday (4) at 2. Index minus place is the week's first day, so 106
// on that Sunday and 102 on that Wednesday both give 100, the same week.
void PaletteWeekdayHeaderView::highlightWeekdayLabelForDateAndSetDay(std::int64_t index) {
  const std::int64_t now = today_ ? today_() : index;
  const int wd = FitnessDateCache::weekdayOfIndex(index), wdNow = FitnessDateCache::weekdayOfIndex(now);
  const int f = firstWeekday_;
  const bool isToday = index == now;
  const bool sameWeek = index - (7 + wd - f) % 7 == now - (7 + wdNow - f) % 7;
  // Old marks are cleared before new ones are set. Both kinds write the letter's colour, so if the
  // chosen day was the one marked as today, clearing afterwards would take away its colour over
  // the circle.
  if (highlighted_) highlighted_->setCircleHidden(true, isToday);
  if (markedToday_) markedToday_->setTextColorHighlighted(false);
  markedToday_ = nullptr;
  highlighted_ = weekdayLabels_[static_cast<std::size_t>((7 + wd - f) % 7)].get();
  highlighted_->setCircleHidden(false, isToday);
  if (!isToday && sameWeek) {
    markedToday_ = weekdayLabels_[static_cast<std::size_t>((7 + wdNow - f) % 7)].get();
    markedToday_->setTextColorHighlighted(true);
  }
}

// Collapsing removes both marks; expanding just records the state, so the caller has to highlight
// the day again. highlighted_ keeps its letter, which is why description also tests whether the
// circle is hidden.
void PaletteWeekdayHeaderView::setIsExpanded(bool expanded) {
  expanded_ = expanded;
  if (expanded) return;
  if (highlighted_) highlighted_->setCircleHidden(true, false);
  if (markedToday_) markedToday_->setTextColorHighlighted(false);
  markedToday_ = nullptr;
}

void PaletteWeekdayHeaderView::transitionPercent(double percent, bool final) {
  // NaN counts as below 0: the letters go back.
  const double p = final || !(percent >= 0) ? 0 : std::min(percent, 1.0);
  // Steps under 0.01 are skipped to spare work. The comparison is with the last value applied, so
  // slow moves add up: from 0, 0.004 and 0.008 are skipped and 0.012 is applied. A final call
  // passes whatever the distance.
  if (!final && std::fabs(p - transitionPercent_) < 0.01) return;
  transitionPercent_ = p;
  placeLetters();
}

void PaletteWeekdayHeaderView::placeLetters() {
  const double width = bounds().width();
  const ui::CGSize goal = goalsLabel_->sizeThatFits({1e9, 1e9});
  const double p = transitionPercent_;
  // The caption slides in from the left: at 0 it sits at minus its own width, just out of view,
  // and at 1 it stands at kLeftMinimizedMonthViewOffset.
  goalsLabel_->setFrame({p * (kLeftMinimizedMonthViewOffset + goal.width) - goal.width, kRingSpacingFromPaletteTop, goal.width,
                         goal.height});
  const double cw = cellWidth();
  for (std::size_t i = 0; i < weekdayLabels_.size(); ++i) {
    // The shift to the left grows to half a cell: for 20-point cells it is 0 at p = 0, 5 at 0.5
    // and 10 at 1.
    const double x = FWCenterXForElementAt(static_cast<int>(i), cw, p, width) - cw * 0.5 * p;
    weekdayLabels_[i]->setFrame({x, kRingSpacingFromPaletteTop, cw, 20});
  }
}

void PaletteWeekdayHeaderView::layoutSubviews() {
  placeLetters();
  const double onePixel = 1 / screenScale();
  bottomBorder_->setFrame({0, bounds().height() - onePixel, bounds().width(), onePixel});
}

// A star follows the circled day; a caret follows today when another day of the same week is
// circled.
std::string PaletteWeekdayHeaderView::description() const {
  std::string out;
  for (const auto& day : weekdayLabels_) {
    if (!out.empty()) out += " ";
    out += day->weekDayLabel()->text();
    if (day.get() == highlighted_ && !day->isCircleHidden()) out += "*";
    if (day.get() == markedToday_) out += "^";
  }
  return out;
}

// ---- the controller

PaletteViewController::PaletteViewController(std::shared_ptr<ui::UINavigationControllerPalette> palette,
                                             std::shared_ptr<FitnessServices> services)
    : palette_(std::move(palette)), services_(std::move(services)) {}

PaletteViewController::~PaletteViewController() {
  for (auto t : tokens_) ui::NSNotificationCenter::defaultCenter().removeObserver(t);
}

void PaletteViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::colorWithWhite(0.08));
  view()->setClipsToBounds(true);
  // This controller owns the header and the strip, which keep these callbacks, so a strong pointer
  // would form a cycle and none of them would be freed.
  std::weak_ptr<PaletteViewController> weak = FWWeakSelf(this);
  header_ = std::make_shared<PaletteWeekdayHeaderView>(ui::CGRect{}, services_->dateCache->firstWeekday(), [weak] {
    auto self = weak.lock();
    return self ? self->services_->dateCache->todayIndex() : std::int64_t{0};
  });
  header_->setIsExpanded(true);
  // The header's constructor has marked today; the date in the cache may be another one.
  header_->highlightWeekdayLabelForDateAndSetDay(services_->dateCache->currentIndex());
  view()->addSubview(header_);
  strip_ = std::make_shared<WeekPaletteView>(services_);
  strip_->setBackgroundColor(ui::UIColor::clearColor());
  strip_->onSelect = [weak](std::int64_t index) {
    if (auto self = weak.lock()) self->paletteDateSelected(index);
  };
  strip_->onPaged = [weak](bool backwards) {
    if (auto self = weak.lock()) self->paletteScrolledInDirection(backwards);
  };
  // A quick swipe pages a week as well, however short.
  FWAddHorizontalSwipes(*strip_, [weak](bool later) {
    // The flag is turned round: a swipe to a later week is not backwards.
    if (auto self = weak.lock()) self->paletteScrolledInDirection(!later);
  });
  view()->addSubview(strip_);
  auto& center = ui::NSNotificationCenter::defaultCenter();
  tokens_.push_back(center.addObserverForName(FitnessCurrentDateChangedNotification, nullptr, [weak](const ui::NSNotification& n) {
    if (auto self = weak.lock()) self->currentDateChanged(n);
  }));
  tokens_.push_back(center.addObserverForName(ui::UIApplicationSignificantTimeChangeNotification, nullptr,
                                              [weak](const ui::NSNotification&) {
                                                if (auto self = weak.lock()) self->todayChanged();
                                              }));
  tokens_.push_back(center.addObserverForName(FitnessActivitySummaryCacheChangedNotification, nullptr,
                                              [weak](const ui::NSNotification& n) {
                                                auto self = weak.lock();
                                                if (!self) return;
                                                // The range runs from the first week's start to the
                                                // last day of the third: starts of 100, 107 and 114
                                                // cover 100 to 120. A change outside it needs no
                                                // reload.
                                                const auto& weeks = self->strip_->weekStarts();
                                                if (FWActivitySummaryRangeIntersects(n.userInfo[kNotificationKeyActivitySummaryRange],
                                                                                     weeks[0], weeks[2] + 6))
                                                  self->strip_->reload();
                                              }));
}

void PaletteViewController::viewWillLayoutSubviews() {
  // Both fill the palette; collapsed, the palette clips the strip's rings away.
  const ui::CGRect b = palette_ ? palette_->bounds() : view()->bounds();
  header_->setFrame(b);
  strip_->setFrame(b);
}

// Sets height, opacity and marks together and lays out at once, so that a caller's animation block
// covers the new frames. Collapsing with collapseDayMarkers goes to height 0 and hides the
// letters; without it the palette keeps kCollapsedHeight and the header's opacity is left as it
// was.
void PaletteViewController::setIsExpanded(bool expanded, bool collapseDayMarkers, bool animating) {
  loadViewIfNeeded();
  header_->setIsExpanded(expanded);
  strip_->setAlpha(expanded ? 1 : 0);
  const double height = expanded ? kExpandedHeight : collapseDayMarkers ? 0 : kCollapsedHeight;
  if (expanded) header_->setAlpha(1);
  else if (collapseDayMarkers) header_->setAlpha(0);
  if (palette_) {
    palette_->setFrame({palette_->frame().origin, {palette_->frame().size.width, height}}, animating);
    view()->setFrame({0, 0, palette_->frame().size.width, height});
  }
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
  // Needed because the last collapse cleared the marks, and the date may have changed while the
  // header was collapsed.
  if (expanded) header_->highlightWeekdayLabelForDateAndSetDay(services_->dateCache->currentIndex());
}

void PaletteViewController::transitionPercent(double percent, bool final) {
  loadViewIfNeeded();
  header_->transitionPercent(percent, final);
}

// Changes made in the palette come through here. Passing this as the sender makes
// currentDateChanged ignore a notification that names it, so the strip and the header are updated
// here directly. The clamp needs a first index no greater than the last.
void PaletteViewController::setCurrentIndex(std::int64_t index) {
  index = std::clamp(index, services_->firstIndex(), services_->lastIndex());
  services_->dateCache->setCurrentIndex(index, this);
  strip_->setSelectedIndex(index);
  header_->highlightWeekdayLabelForDateAndSetDay(index);
}

void PaletteViewController::paletteDateSelected(std::int64_t index) { setCurrentIndex(index); }

// From index 100 with a last index of 103, paging later asks for 107 and lands on 103, so at the
// ends the weekday can change.
void PaletteViewController::paletteScrolledInDirection(bool backwards) {
  // The same weekday a week away, never past today nor before the first stored day.
  setCurrentIndex(services_->dateCache->currentIndex() + (backwards ? -7 : 7));
}

void PaletteViewController::currentDateChanged(const ui::NSNotification& n) {
  if (n.object == this || !strip_) return;
  const std::int64_t index = services_->dateCache->currentIndex();
  // From the calendar the strip is rebuilt at the date's week; from the day pages it pages
  // there. The strip draws one week, so both come to showing that week.
  if (isMonthCalendar && isMonthCalendar(n.object)) strip_->setSelectedIndex(index);
  else if (strip_->selectedIndex() != index) strip_->setSelectedIndex(index);
  // A collapsed header gets no marks; setIsExpanded sets them later for the date that is current
  // then.
  if (header_->isExpanded()) header_->highlightWeekdayLabelForDateAndSetDay(index);
}

// A shown day that is today or earlier stays selected and the strip alone is told. Otherwise today
// becomes the date, with this as the sender, so the strip has to be moved here.
void PaletteViewController::todayChanged() {
  if (!strip_) return;
  const std::int64_t today = services_->dateCache->todayIndex();
  if (services_->dateCache->currentIndex() > today) {
    // The clock or the zone went back: the shown day would lie in the future.
    services_->dateCache->setCurrentIndex(today, this);
    strip_->setSelectedIndex(today);
    view()->setNeedsLayout();
  } else {
    strip_->todayChanged();
  }
  if (header_->isExpanded()) header_->highlightWeekdayLabelForDateAndSetDay(services_->dateCache->currentIndex());
}

std::string PaletteViewController::description() const {
  if (!strip_) return "not loaded";
  const double height = palette_ ? palette_->frame().size.height : 0;
  return strip_->description() + " | letters " + header_->description() + " | " + std::to_string(std::lround(height)) + " pt" +
         (palette_ && palette_->isAttached() ? "" : ", detached");
}

// ---- the navigation controller

FitnessNavigationController::FitnessNavigationController(std::shared_ptr<ui::UIViewController> root,
                                                         std::shared_ptr<FitnessServices> services)
    : ui::UINavigationController(std::move(root)), services_(std::move(services)) {}

void FitnessNavigationController::attachPaletteToViewController(ui::UIViewController*) {
  // A second call keeps the existing palette and its controller; attachPaletteIfNeededExpanded is
  // what brings a detached palette back.
  if (palette_) return;
  const double width = view()->bounds().width();
  palette_ = ui::paletteForEdge(*this, ui::kUINavigationPaletteEdgeBottom, {width, PaletteViewController::kExpandedHeight});
  paletteVC_ = std::make_shared<PaletteViewController>(palette_, services_);
  std::weak_ptr<FitnessNavigationController> weak = FWWeakSelf(this);
  // Tells whether a date change came from a month calendar on this stack. The sender is an untyped
  // address, so it is compared with the address of the MonthViewController object itself; a null
  // sender is no calendar.
  paletteVC_->isMonthCalendar = [weak](const void* sender) {
    auto self = weak.lock();
    if (!self || !sender) return false;
    for (const auto& vc : self->viewControllers())
      if (auto* month = dynamic_cast<MonthViewController*>(vc.get()); month && static_cast<const void*>(month) == sender) return true;
    return false;
  };
  palette_->addSubview(paletteVC_->view());
  paletteVC_->view()->setFrame({0, 0, width, PaletteViewController::kExpandedHeight});
  ui::attachPalette(*this, palette_, true);
  paletteLog().log("[palette] Attached the week palette");
  animator_ = std::make_shared<MonthDayAnimator>(paletteVC_);
  // The controller is its own delegate, and the weak pointer avoids a cycle. shared_from_this
  // needs an owning shared pointer, so this step cannot move into the constructor.
  setDelegate(std::weak_ptr<ui::UINavigationControllerDelegate>(std::static_pointer_cast<FitnessNavigationController>(shared_from_this())));
}

std::shared_ptr<ui::UIViewControllerAnimatedTransitioning> FitnessNavigationController::navigationControllerAnimationControllerForOperation(
    ui::UINavigationController&, ui::UINavigationControllerOperation, ui::UIViewController& from, ui::UIViewController& to) {
  if (!animator_) return nullptr;
  const bool fromMonth = dynamic_cast<MonthViewController*>(&from), toMonth = dynamic_cast<MonthViewController*>(&to);
  const bool fromDay = dynamic_cast<DayPagingViewController*>(&from), toDay = dynamic_cast<DayPagingViewController*>(&to);
  // One animator serves both directions, so reverse has to be set before it is handed out. Other
  // pairs of screens get none.
  if (fromMonth && toDay) {
    animator_->reverse = false;
    return animator_;
  }
  if (fromDay && toMonth) {
    animator_->reverse = true;
    return animator_;
  }
  return nullptr;
}

bool FitnessNavigationController::navigationControllerShouldUseBuiltinInteractionController(ui::UINavigationController&) {
  return dynamic_cast<const FWWorkoutDetailScreen*>(topViewController()) != nullptr;
}

double MonthDayAnimator::transitionDuration(ui::UIViewControllerContextTransitioning&) { return kMonthDayNavigationAnimationDuration; }

void MonthDayAnimator::animateTransition(ui::UIViewControllerContextTransitioning& context) {
  ++runs_;
  ui::UIViewController* to = context.toViewController();
  ui::UIViewController* from = context.fromViewController();
  if (to->view()->superview() != context.containerView()) context.containerView()->addSubview(to->view());
  to->view()->setAlpha(0);
  const bool reverse = this->reverse;
  auto palette = paletteVC_;
  // The completion holds the context so that it lives until the transition is reported as done.
  // The animation block captures locals by reference and so has to run before this function
  // returns.
  auto done = context.shared_from_this();
  // Touches stay allowed while going back to the month.
  const unsigned options = reverse ? 0x60002u : 0x60000u;
  ui::UIView::animateWithDuration(
      kMonthDayNavigationAnimationDuration, 0, options,
      [&] {
        if (reverse) from->view()->setAlpha(0);
        // Inside the block, so that the palette opens or closes along with the fade: going to the
        // day expands it, going back to the month collapses it to kCollapsedHeight.
        if (palette) palette->setIsExpanded(!reverse, false, true);
        to->view()->setAlpha(1);
      },
      [done](bool) { done->completeTransition(true); });
}

// Does nothing until attachPaletteToViewController has made the palette. Attaching comes first, so
// the new height is applied to a palette that is in place.
void FitnessNavigationController::attachPaletteIfNeededExpanded(bool expanded, bool animated) {
  if (!palette_) return;
  if (!palette_->isAttached()) ui::attachPalette(*this, palette_, true);
  setPaletteExpanded(expanded, animated);
}

void FitnessNavigationController::setPaletteExpanded(bool expanded, bool animated) {
  if (!paletteVC_) return;
  std::weak_ptr<PaletteViewController> weak = paletteVC_;
  auto apply = [weak, expanded, animated] {
    if (auto vc = weak.lock()) vc->setIsExpanded(expanded, false, animated);
  };
  if (animated) ui::UIView::animateWithDuration(kMonthDayNavigationAnimationDuration, apply);
  else ui::UIView::performWithoutAnimation(apply);
}

// Keeps palette_ and its controller, so the same palette can be attached again; a call on a
// detached palette does nothing.
void FitnessNavigationController::detachPalette() {
  if (palette_ && palette_->isAttached()) ui::detachPalette(*this, *palette_);
}

}  // namespace fitness
