/*
 * Shows a person's stored days as activity rings: a scrolling month calendar, a strip of weeks,
 * pages of single days and a picture to share. Days travel as integer indexes, and the services'
 * first and last index bound which of them can be opened. The screens meet in the date cache:
 * whoever changes the current day passes itself as the sender, and the screens that observe the
 * change skip one they sent themselves. Summaries and workouts are read straight from caches,
 * while totals, energy, charts and badges are asked of the model, whose answers come back over the
 * main queue and are dropped when they belong to another day.
 */
#include "apps/Fitness/history/FitnessHistory.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/history/FWWeekPalette.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/health/FIActivityModel.h"
#include "platform/health/HKHealthStore.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIImageView.h"

namespace fitness {

namespace ui = platform::ui;
using platform::health::FIUIBadge;
using platform::health::FIUIChartData;
using platform::health::SMActivitySummary;
using platform::healthui::SMRingGroup;

namespace {

platform::log::Logger& historyLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

// Read with a weekday from 1 (Sunday) to 7, less one: weekday 4 takes entry 3, "W".
const char* const kWeekdayLetters[] = {"S", "M", "T", "W", "T", "F", "S"};

// Left-aligned callers can leave the width out; centring needs a width to centre in, as the day
// numbers pass their cell's.
void text(cairo_t* cr, const std::string& s, const ui::UIFont& font, const ui::UIColor& color, ui::CGPoint origin,
          double width = -1, ui::NSTextAlignment alignment = ui::NSTextAlignment::Left) {
  ui::TextLayoutParams p;
  p.text = ui::NSAttributedString(s);
  p.font = font;
  p.color = color;
  p.width = width;
  p.numberOfLines = 1;
  p.alignment = alignment;
  ui::drawText(cr, p, origin);
}

// Year, month and day, padded with zeros. The same text goes into the share picture's file name
// and the tracker's page key, so a new format would reach both. Ten characters and the terminator
// fit the buffer, and snprintf cuts a longer year short.
std::string isoDay(std::int64_t index) {
  int y = 0, m = 0, d = 0;
  FitnessDateCache::civilOfIndex(index, y, m, d);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
  return out;
}

// A whole number without a sign: 1.256 gives "126", since overshooting a goal is kept. Below zero
// gives "0", and so does NaN, because std::max keeps its first argument when the comparison fails.
std::string percent(double fraction) { return std::to_string(std::lround(std::max(0.0, fraction) * 100)); }

// A width of exactly 375 takes the large margin. Drawing, ring placement and hit testing of the
// month calendar must use this same margin, or a tap would open a day beside the one touched.
double margin(double width) { return width >= 375 ? kFitWeekLeftMarginLarge : kFitWeekLeftMarginSmall; }

// A length that grows with the screen's width: `small` at 320 points, `big` at 414, on the
// same line beyond both, rounded to pixels.
double scaledValue(double small, double big) {
  // The width is the screen's and not the view's. With `small` 10 and `big` 57 on a 367-point
  // screen the line gives 47 / 94 * 47 + 10 = 33.5; that stays at scale 2 and becomes 33.67 at
  // scale 3.
  const double w = ui::UIScreen::mainScreen().bounds().width();
  // At least 1, so that a scale of zero cannot end up as the divisor below.
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  return std::round(((big - small) / 94 * (w - 320) + small) * scale) / scale;
}

std::shared_ptr<ui::UILabel> label(const std::string& id, double size, ui::UIFontWeight weight = ui::UIFontWeight::Regular) {
  auto l = std::make_shared<ui::UILabel>();
  l->setFont(ui::UIFont::systemFontOfSize(size, weight));
  l->setTextColor(ui::UIColor::whiteColor());
  l->setAccessibilityIdentifier(id);
  return l;
}

}  // namespace

// Answers the left edge of an element `width` wide that is centred in its column; the week strip
// adds half the width again to get a centre. With columns 50 wide, column 2 and a width of 30, the
// edge lies 100 + 25 - 15 = 110 points right of the margin.
double FWCenterXForElementAt(int column, double width, double percent, double boundsWidth) {
  const double d = (boundsWidth - 2 * kLeftMonthViewMargin) / 7;
  double x = kLeftMonthViewMargin + column * d + d / 2 - width / 2;
  // Up to 0.01 the columns keep their full spacing. Above it the edge moves in a straight line to
  // its place among the narrow columns: at 0.5 it is halfway, at 1 it is there. The fraction is
  // not clamped here, so callers must keep it within 0 and 1.
  if (percent > 0.01) {
    const double target = scaledValue(kFitWeekLeftMarginSmall + kFitWeekMinimizedLeftMarginSmall,
                                      kFitWeekLeftMarginLarge + kFitWeekMinimizedLeftMarginLarge) +
                          column * (scaledValue(kSmallRingsDiameter, kLargeRingsDiameter) + 6);
    x += (target - x) * percent;
  }
  // Rounded to whole pixels: at scale 2 an edge at 110.3 becomes 110.5.
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  return std::round(x * scale) / scale;
}

// A finger moving left asks for a later day, one moving right for an earlier one. Both recognizers
// keep a copy of the callback for as long as the view keeps them, so a callback should hold its
// owner weakly, as the day pager's does.
void FWAddHorizontalSwipes(ui::UIView& view, std::function<void(bool towardsLater)> swiped) {
  for (const bool later : {true, false}) {
    auto swipe = std::make_shared<ui::UISwipeGestureRecognizer>([swiped, later](ui::UIGestureRecognizer&) { swiped(later); });
    swipe->direction = later ? ui::UISwipeGestureRecognizerDirection::Left : ui::UISwipeGestureRecognizerDirection::Right;
    view.addGestureRecognizer(swipe);
  }
}

// With nothing stored the range starts today. A stored day after today is cut back as well: a
// first day of 120 with today at 100 gives 100, so the range does not start in the future.
std::int64_t FitnessServices::firstIndex() const {
  auto first = summaryCache->firstIndex();
  const std::int64_t today = dateCache->todayIndex();
  return first ? std::min(*first, today) : today;
}

// The closure holds the services weakly, so whoever stores it does not keep them alive. The
// tracker is looked up at each call, and once the services are gone the answer is null.
std::function<std::shared_ptr<FWNavigationTracker>()> FWTrackerOf(const std::shared_ptr<const FitnessServices>& services) {
  return [weak = std::weak_ptr<const FitnessServices>(services)] { return FWTrackerNow(weak.lock()); };
}

// Takes a null pointer on purpose: an expired weak pointer can be passed straight in, and callers
// have one result to test.
std::shared_ptr<FWNavigationTracker> FWTrackerNow(const std::shared_ptr<const FitnessServices>& services) {
  return services ? services->tracker : nullptr;
}

std::shared_ptr<FitnessOWDReporter> FWReporterNow(const std::shared_ptr<const FitnessServices>& services) {
  return services ? services->reporter : nullptr;
}

// Fills in the fractions alone; centre, diameter and thickness are the caller's to set. A day
// without a summary, after the last index or before the first one, comes back marked empty even if
// the cache holds something for it.
SMRingGroup FWRingGroupForIndex(const FitnessServices& services, std::int64_t index) {
  SMRingGroup g;
  auto summary = services.summaryCache->summaryForIndex(index);
  if (!summary || index > services.lastIndex() || index < services.firstIndex()) {
    g.empty = true;
    return g;
  }
  g.fractions = {summary->moveFraction(), summary->exerciseFraction(), summary->standFraction()};
  return g;
}

// The pair may come in either order, and both ends count. The range [12, 8] becomes 8 to 12, which
// meets 9..9 and misses 13..13. Anything but two integers counts as a hit, since a needless reload
// costs less than a stale page.
bool FWActivitySummaryRangeIntersects(const platform::Value& range, std::int64_t low, std::int64_t high) {
  const platform::Array* pair = range.asArray();
  if (!pair || pair->size() != 2 || !(*pair)[0].isInteger() || !(*pair)[1].isInteger()) return true;  // unknown: reload
  const std::int64_t a = std::min((*pair)[0].int64Value(), (*pair)[1].int64Value());
  const std::int64_t b = std::max((*pair)[0].int64Value(), (*pair)[1].int64Value());
  return a <= high && b >= low;
}

// ---- month calendar

MonthCalendarView::MonthCalendarView(std::shared_ptr<FitnessServices> services) : services_(std::move(services)) {
  setBackgroundColor(ui::UIColor::blackColor());
  setAccessibilityIdentifier("month.calendar");
}

// Lays out the content as one list from top to bottom, in which an item's top is the sum of the
// heights before it. Drawing, hit testing and scrolling search this list, so it has to be rebuilt
// whenever the first day or today moves.
void MonthCalendarView::reloadLayout() {
  items_.clear();
  const FitnessDateCache& dates = *services_->dateCache;
  // Both ends of the range are first days of weeks, so steps of 7 from the earliest one land
  // exactly on this week and the loop includes it.
  const std::int64_t thisWeek = dates.weekStartOfIndex(services_->lastIndex());
  // At least a screenful of weeks, back to the first stored day's week.
  const std::int64_t firstWeek = std::min(dates.weekStartOfIndex(services_->firstIndex()), thisWeek - 7 * 10);
  double top = 0;
  for (std::int64_t week = firstWeek; week <= thisWeek; week += 7) {
    // A month's title stands above the row that holds its first day, even if that day falls
    // mid-week. A week whose third day is the 1st gets the title above it, although its first two
    // days still belong to the month before.
    std::optional<std::int64_t> monthStart;
    for (std::int64_t d = week; d < week + 7; ++d) {
      int y = 0, m = 0, day = 0;
      FitnessDateCache::civilOfIndex(d, y, m, day);
      if (day == 1) monthStart = d;
    }
    // The topmost row gets a title even when no month begins in it, so the list does not open with
    // an unnamed month.
    if (week == firstWeek && !monthStart) monthStart = week;
    if (monthStart) {
      // A title keeps its month's day in the field where a row keeps the first day of its week.
      // Code that walks the list must test `title` before it reads that field as a week.
      items_.push_back({true, *monthStart, top, kSpacingForDateTitle});
      top += kSpacingForDateTitle;
    }
    items_.push_back({false, week, top, kWeekDefaultHeight});
    top += kWeekDefaultHeight;
  }
  // The ring sets are derived from the items, so they would show the old layout without this.
  rebuildGroups();
}

// Zero before the first layout; the controller's reload() relies on that to tell a first load from
// a later one.
double MonthCalendarView::contentHeight() const { return items_.empty() ? 0 : items_.back().top + items_.back().height; }

// Ring centres are kept relative to the view and not to the content, so a new offset means placing
// them anew.
void MonthCalendarView::setContentOffsetY(double y) {
  offsetY_ = y;
  rebuildGroups();
}

// Makes ring sets for the rows in view and no others, seven to a row, so the work per scroll step
// does not grow with the length of the history.
void MonthCalendarView::rebuildGroups() {
  std::vector<SMRingGroup> groups;
  const double p = transitionPercent_;
  // Pulled aside, the rings shrink and only the move ring keeps its strength.
  const double scale = 1 - 0.2 * p;
  // Pulled all the way, the rings have 0.8 of their size and the exercise and stand rings 0.2 of
  // their strength; halfway it is 0.9 and 0.6; at rest both are 1.
  const double faded = (1 - p) * 0.8 + 0.2;
  for (const Item& item : items_) {
    if (item.title || item.top + item.height < offsetY_ || item.top > offsetY_ + bounds().height()) continue;
    for (int c = 0; c < 7; ++c) {
      SMRingGroup g = FWRingGroupForIndex(*services_, item.weekStart + c);
      // The centre lies 40 points under the row's top. pointOfIndex() counts with the same 40, so
      // the two change together.
      g.centre = {centerXForColumn(c, p), item.top - offsetY_ + 40};
      g.diameter = kLargeRingsDiameter * scale;
      g.thickness = 4 * scale;
      g.interspacing = kSmallRingInterspacing * scale;
      g.ringOpacity = {1, faded, faded};
      groups.push_back(g);
    }
  }
  setGroups(std::move(groups));
}

// The centre of a column, moved in a straight line from the full-width layout to the narrow one. A
// column that rests at 200 and ends at 160 stands at 180 at 0.5. Rings and day numbers both ask
// here, which keeps them together during a drag.
double MonthCalendarView::centerXForColumn(int column, double percent) const {
  const double width = bounds().width();
  const double cell = (width - 2 * margin(width)) / 7;
  const double full = margin(width) + (column + 0.5) * cell;
  // Written as a negation so that NaN takes the full layout too.
  if (!(percent > 0.01)) return full;
  // The narrow column starts where the minimised palette's rings do, right of the goals.
  const double spacing = scaledValue(kSmallRingsDiameter, kLargeRingsDiameter);
  const double start = scaledValue(kFitWeekLeftMarginSmall + kFitWeekMinimizedLeftMarginSmall,
                                   kFitWeekLeftMarginLarge + kFitWeekMinimizedLeftMarginLarge);
  // FWCenterXForElementAt() puts left edges at this same start with the same step. Half a ring is
  // added here because this method answers a centre.
  const double target = start + column * (spacing + 6) + spacing / 2;
  return full + (target - full) * std::min(percent, 1.0);
}

// A final call, a negative fraction and NaN all mean 0, and anything over 1 means 1. Steps under
// 0.01 are skipped, but they are measured against the last fraction applied, so a slow drag adds
// up: from 0.50, 0.505 changes nothing and 0.512 is taken.
void MonthCalendarView::setTransitionPercent(double percent, bool final) {
  const double p = final || !(percent >= 0) ? 0 : std::min(percent, 1.0);
  if (!final && std::fabs(p - transitionPercent_) < 0.01) return;
  transitionPercent_ = p;
  rebuildGroups();
  setNeedsDisplay();
}

// Searches backwards and stops at the first usable goal. For a week starting at 100 with the last
// day at 103 it tries 103, 102, 101 and 100. Goals that are zero, negative or not finite are
// passed over, and a week wholly outside the stored range has none.
std::optional<double> MonthCalendarView::goalOfWeek(std::int64_t weekStart) const {
  // The goal in force at the week's last shown day.
  for (std::int64_t d = std::min(weekStart + 6, services_->lastIndex()); d >= weekStart && d >= services_->firstIndex(); --d) {
    auto s = services_->summaryCache->summaryForIndex(d);
    if (s && std::isfinite(s->activeEnergyGoal) && s->activeEnergyGoal > 0) return s->activeEnergyGoal;
  }
  return std::nullopt;
}

// The goal and its change against the week before: 550 after 500 gives "550 CAL" and "+10%", 450
// after 500 gives "-10%". Without a goal both texts are empty; without an earlier goal the change
// alone is. An unchanged goal reads "+0%", a text that drawRect() compares against.
std::pair<std::string, std::string> MonthCalendarView::goalTextsForWeek(std::int64_t weekStart) const {
  const auto goal = goalOfWeek(weekStart);
  if (!goal) return {};
  const long g = std::lround(*goal);
  const auto before = goalOfWeek(weekStart - 7);
  const long q = before ? std::lround(*before) : 0;
  std::string change;
  // Both goals are rounded first, so the percentage fits the numbers on screen. A goal under 0.5
  // rounds to 0 and would otherwise be divided by.
  if (g != 0 && q != 0) {
    const long p = std::lround((static_cast<double>(g) / static_cast<double>(q) - 1) * 100);
    // A negative number brings its own sign, so the plus alone is added.
    change = (p >= 0 ? "+" : "") + std::to_string(p) + "%";
  }
  return {std::to_string(g) + " CAL", change};
}

// Takes a point in the view's coordinates and adds the scroll offset to reach the content. A
// title, a margin and a day outside the stored range all answer nothing, so callers can open
// whatever index they get.
std::optional<std::int64_t> MonthCalendarView::indexAtPoint(ui::CGPoint p) const {
  const double width = bounds().width();
  const double cell = (width - 2 * margin(width)) / 7;
  const double y = p.y + offsetY_;
  for (const Item& item : items_) {
    // The top edge belongs to a row and the bottom edge to the next one, so a point on the border
    // between two weeks has one answer.
    if (item.title || y < item.top || y >= item.top + item.height) continue;
    // Rounded down before the cast: a point just left of the first column gives -0.2 and so -1,
    // which is refused. A plain cast would make it 0 and open the week's first day.
    const double c = std::floor((p.x - margin(width)) / cell);
    if (c < 0 || c > 6) return std::nullopt;
    const std::int64_t index = item.weekStart + static_cast<std::int64_t>(c);
    if (index > services_->lastIndex() || index < services_->firstIndex()) return std::nullopt;
    return index;
  }
  return std::nullopt;
}

// Zero for a day that has no row, which makes scrollToIndex() treat it like one in the topmost
// row.
double MonthCalendarView::contentTopOfIndex(std::int64_t index) const {
  for (const Item& item : items_)
    if (!item.title && index >= item.weekStart && index < item.weekStart + 7) return item.top;
  return 0;
}

// The resting centre of a day's rings in the view's coordinates, without the sideways pull. The
// result can lie outside the bounds, since a row scrolled out of sight is answered as well.
std::optional<ui::CGPoint> MonthCalendarView::pointOfIndex(std::int64_t index) const {
  const double width = bounds().width();
  const double cell = (width - 2 * margin(width)) / 7;
  for (const Item& item : items_) {
    if (item.title || index < item.weekStart || index >= item.weekStart + 7) continue;
    return ui::CGPoint{margin(width) + (static_cast<double>(index - item.weekStart) + 0.5) * cell, item.top - offsetY_ + 40};
  }
  return std::nullopt;
}

// Picks the week row at the middle of the view. On a title, or in front of the first row, it takes
// the next week down; with the middle below the last row there is no answer and the month's name
// stays as it was.
std::optional<std::int64_t> MonthCalendarView::centredWeekStart() const {
  const double y = offsetY_ + bounds().height() / 2;
  // The items are sorted by top, so the first week row found under the middle is the nearest and
  // the search can end there.
  const Item* below = nullptr;
  for (const Item& item : items_) {
    if (item.top > y) {
      if (!below && !item.title) below = &item;
      if (below) break;
      continue;
    }
    if (y < item.top + item.height) {
      if (!item.title) return item.weekStart;
      continue;  // a month's title: the row under it is the month's first week
    }
  }
  if (below) return below->weekStart;
  return std::nullopt;
}

void MonthCalendarView::touchesBegan(const ui::UITouch& t) {
  // Today has its circle with or without a finger on it, so pressing it marks nothing.
  const auto index = indexAtPoint(t.locationInView(this));
  // indexAtPoint offers only the days that open: none after today or before the first day.
  if (index && *index != services_->lastIndex()) {
    pressed_ = index;
    setNeedsDisplay();
  }
  SMActivityRingsView::touchesBegan(t);
}

void MonthCalendarView::touchesEnded(const ui::UITouch& t) {
  pressed_.reset();
  setNeedsDisplay();
  SMActivityRingsView::touchesEnded(t);
}

// A cancelled touch does not pass through touchesEnded(), so the pressed day is cleared here too;
// its grey circle would stay behind otherwise.
void MonthCalendarView::touchesCancelled(const ui::UITouch& t) {
  pressed_.reset();
  setNeedsDisplay();
  SMActivityRingsView::touchesCancelled(t);
}

// One text per visible item: a title's month, or a week's first day followed by seven entries such
// as 80, 100w or -, where the number is the move percentage and "w" marks a workout. A row that
// merely touches the view's edge is left out.
std::vector<std::string> MonthCalendarView::visibleRowsDescription() const {
  std::vector<std::string> out;
  for (const Item& item : items_) {
    if (item.top + item.height <= offsetY_ || item.top >= offsetY_ + bounds().height()) continue;
    if (item.title) {
      out.push_back(FitnessDateCache::monthTitleOfIndex(item.weekStart));
      continue;
    }
    std::string row = isoDay(item.weekStart) + ":";
    for (int c = 0; c < 7; ++c) {
      const std::int64_t d = item.weekStart + c;
      auto s = services_->summaryCache->summaryForIndex(d);
      const bool shown = d <= services_->lastIndex() && d >= services_->firstIndex();
      row += " " + (shown && s ? percent(s->moveFraction()) : std::string("-")) + (hasWorkoutOnIndex(d) ? "w" : "");
    }
    // The goals are listed while they can be seen, that is, once the rows have been pulled aside.
    if (transitionPercent_ > 0) {
      const auto [goal, change] = goalTextsForWeek(item.weekStart);
      row += " | goal " + (goal.empty() ? std::string("-") : goal) + (change.empty() ? "" : " " + change);
    }
    out.push_back(row);
  }
  return out;
}

// Draws titles, goals, day numbers and workout marks; the base class then adds the rings that
// rebuildGroups() placed. Tops are turned into view coordinates by taking the scroll offset away.
void MonthCalendarView::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  ++redraws_;
  cairo_t* cr = ctx.cairo();
  const double width = bounds().width();
  const double cell = (width - 2 * margin(width)) / 7;
  const ui::UIFont dayFont = ui::UIFont::systemFontOfSize(13, ui::UIFontWeight::Medium);
  const ui::UIFont titleFont = ui::UIFont::systemFontOfSize(22, ui::UIFontWeight::Bold);
  const ui::UIFont goalFont = ui::UIFont::systemFontOfSize(13, ui::UIFontWeight::Medium);
  const std::int64_t today = services_->lastIndex();
  const std::int64_t first = services_->firstIndex();
  for (const Item& item : items_) {
    const double top = item.top - offsetY_;
    // The same test as in rebuildGroups(), so a row gets its numbers whenever it gets its rings.
    if (top + item.height < 0 || top > bounds().height()) continue;
    if (item.title) {
      text(cr, FitnessDateCache::monthTitleOfIndex(item.weekStart), titleFont, ui::UIColor::whiteColor(),
           {margin(width) + 4, top + 14});
      continue;
    }
    if (transitionPercent_ > 0) {
      // The week's goal slides in from the left edge and rests 10 points in.
      const double goalWidth = scaledValue(kFitWeekLeftMarginSmall + kFitWeekMinimizedLeftMarginSmall,
                                           kFitWeekLeftMarginLarge + kFitWeekMinimizedLeftMarginLarge) -
                               kDayLabelDiameter;
      // At 0 the text ends exactly at the left edge, out of sight. With a goal width of 70 and an
      // inset of 10 it stands at 0.5 * 80 - 70 = -30 halfway and at 10 when fully pulled.
      const double x = transitionPercent_ * (kLeftMinimizedMonthViewOffset + goalWidth) - goalWidth;
      const auto [goal, change] = goalTextsForWeek(item.weekStart);
      text(cr, goal, goalFont, ui::UIColor::whiteColor(), {x, top + 7}, goalWidth);
      if (!change.empty()) {
        // A lowered goal is written in the colour of ring 0 and a raised one in that of ring 1. An
        // unchanged goal is grey, whatever the lookup returned.
        const auto& ring = platform::healthui::SMRingColorsForRing(change[0] == '-' ? 0 : change == "+0%" ? -1 : 1);
        text(cr, change, goalFont, change == "+0%" ? ui::UIColor::grayColor() : ring.end, {x, top + 24}, goalWidth);
      }
    }
    for (int c = 0; c < 7; ++c) {
      const std::int64_t d = item.weekStart + c;
      int y = 0, m = 0, day = 0;
      FitnessDateCache::civilOfIndex(d, y, m, day);
      // The left edge of a box one cell wide around the column's present centre, so the centred
      // number follows its rings while the rows are pulled.
      const double x = centerXForColumn(c, transitionPercent_) - cell / 2;
      // Days that indexAtPoint() refuses are dimmed, which shows that they do not open.
      ui::UIColor color = d > today || d < first ? ui::UIColor::colorWithWhite(0.35) : ui::UIColor::whiteColor();
      const double cx = x + cell / 2, cy = top + 10;
      // One circle serves two cases: red for today, dark grey for the day under the finger.
      if (d == today || (pressed_ && *pressed_ == d)) {
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, kDayLabelDiameter / 2 - 3, 0, 2 * M_PI);
        if (d == today) cairo_set_source_rgb(cr, 0.89, 0.05, 0.29);
        else cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        cairo_fill(cr);
      }
      text(cr, std::to_string(day), dayFont, color, {x, top + 2}, cell, ui::NSTextAlignment::Center);
      if (hasWorkoutOnIndex(d)) {
        // A 6-point mark at the lower right of the day's number, lit from above.
        const double mx = cx + kDayLabelDiameter / 2 + 4 - 3, my = cy + kDayLabelDiameter / 2 + 1 - 3, r = 2.5;
        const auto& colors = platform::fitnessui::FIUIMetricColors::keyColors();
        // The gradient runs straight down through the mark's 6-point box; the circle of radius 2.5
        // in its middle leaves half a point free at either end.
        cairo_pattern_t* g = cairo_pattern_create_linear(mx + 3, my, mx + 3, my + 6);
        cairo_pattern_add_color_stop_rgba(g, 0, colors.gradientLightColor.red, colors.gradientLightColor.green,
                                          colors.gradientLightColor.blue, colors.gradientLightColor.alpha);
        cairo_pattern_add_color_stop_rgba(g, 1, colors.gradientDarkColor.red, colors.gradientDarkColor.green,
                                          colors.gradientDarkColor.blue, colors.gradientDarkColor.alpha);
        cairo_new_path(cr);
        cairo_arc(cr, mx + 3, my + 3, r, 0, 2 * M_PI);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        // cairo_set_source() holds a reference of its own, so the one from creation has to be
        // given up here. Without this, each mark would leak a pattern on each redraw.
        cairo_pattern_destroy(g);
      }
    }
  }
  // Last, so that the rings lie above the numbers and marks.
  SMActivityRingsView::drawRect(ctx, rect);
}

MonthViewController::MonthViewController(std::shared_ptr<FitnessServices> services) : services_(std::move(services)) {
  setTitle("Activity");
  leftTitle_ = label("month.title", 17, ui::UIFontWeight::Semibold);
  // Both texts are set from today right away, because the screen's bar items can be shown before
  // its view has loaded. Loading then scrolls to the current day and corrects the month's name.
  scrolledPastMonthWithDate(services_->dateCache->todayIndex());
  setBackTitleForIndex(services_->dateCache->todayIndex());
  // From creation on: the day pager above this screen renames its back button while the
  // calendar's view may not have loaded yet. Removed at teardown, delivered on the main queue.
  tokens_.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(
      FitnessCurrentDateChangedNotification, nullptr, [this](const ui::NSNotification& n) { currentDateChanged(n); }));
}

// A back item belongs to the screen one returns to: this title appears over the day that is pushed
// on top of the calendar.
void MonthViewController::setBackTitleForIndex(std::int64_t index) {
  navigationItem().setBackBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      FitnessDateCache::relativeMonthYearText(index, services_->dateCache->todayIndex()), ui::UIBarButtonItemStyle::Plain));
}

// Called at each scroll step, so it returns at once while the month is the same. The text has to
// be set before the label is measured, or the frame would fit the old name.
void MonthViewController::scrolledPastMonthWithDate(std::int64_t index) {
  const int month = FitnessDateCache::monthNumberOfIndex(index);
  if (month == currentMonth_) return;
  currentMonth_ = month;
  leftTitle_->setText(FitnessDateCache::monthNameOfIndex(index));
  // Its own width, not the last month's (sizeToFit would keep the narrower frame).
  const ui::CGSize size = leftTitle_->sizeThatFits({});
  leftTitle_->setFrame({0, 0, size.width, size.height});
  // There is no navigation controller during construction; viewWillAppear() sets the colour for
  // that case.
  if (auto* nav = navigationController())
    leftTitle_->setTextColor(nav->navigationBar().barStyle == ui::UIBarStyle::Default ? ui::UIColor::blackColor()
                                                                                     : ui::UIColor::whiteColor());
  // The bar lays its items out when they change: the item again, at the label's new width.
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(leftTitle_));
}

void MonthViewController::currentDateChanged(const ui::NSNotification& n) {
  if (n.object == this) return;  // a day picked here: the back title is set already
  const std::int64_t current = services_->dateCache->currentIndex();
  if (FitnessDateCache::monthNumberOfIndex(current) != currentMonth_) {
    // Paged into another month: the way back names it.
    setBackTitleForIndex(current);
    scrolledPastMonthWithDate(current);
  }
  // The calendar itself stays: coming back to it shows the day's week (viewWillAppear).
}

// The observer added in the constructor captures the bare `this`, as no weak pointer to an object
// can be had before a shared pointer owns it. Removing the tokens here keeps it from being called
// on a destroyed screen.
MonthViewController::~MonthViewController() {
  for (auto t : tokens_) ui::NSNotificationCenter::defaultCenter().removeObserver(t);
}

void MonthViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  const ui::CGRect b = view()->bounds();
  // The scroll view has the full content height, while the calendar inside it is no larger than
  // the visible part and is moved along by scrollViewDidScroll().
  scroll_ = std::make_shared<ui::UIScrollView>(b);
  scroll_->setAccessibilityIdentifier("month.scroll");
  view()->addSubview(scroll_);
  calendar_ = std::make_shared<MonthCalendarView>(services_);
  calendar_->setFrame({0, 0, b.width(), b.height()});
  scroll_->addSubview(calendar_);
  // The closures below are held by views and observers that this controller owns, or that may
  // outlive it. A strong pointer in them would keep the controller alive for good.
  std::weak_ptr<MonthViewController> weak = FWWeakSelf(this);
  scroll_->setDelegate(weak);
  auto tap = std::make_shared<ui::UITapGestureRecognizer>([weak](ui::UIGestureRecognizer& g) {
    auto self = weak.lock();
    if (!self) return;
    if (auto index = self->calendar_->indexAtPoint(g.locationInView(self->calendar_.get()))) self->tapIndex(*index);
  });
  calendar_->addGestureRecognizer(tap);
  // A drag across the rows pulls them aside to show the weeks' goals; a third of the
  // width pulls them all the way.
  panXMax_ = b.width() / 3;
  // The recognizer goes on the calendar, and its callback passes on the translation alone;
  // handleMonthsViewPan() holds the state of the drag and can be driven without a recognizer.
  auto pan = std::make_shared<ui::UIPanGestureRecognizer>([weak](ui::UIGestureRecognizer& g) {
    auto self = weak.lock();
    auto* p = dynamic_cast<ui::UIPanGestureRecognizer*>(&g);
    if (!self || !p) return;
    const ui::CGPoint t = p->translationInView(self->calendar_.get());
    self->handleMonthsViewPan(g.state(), t.x, t.y);
  });
  calendar_->addGestureRecognizer(pan);
  auto& center = ui::NSNotificationCenter::defaultCenter();
  tokens_.push_back(center.addObserverForName(FitnessActivitySummaryCacheChangedNotification, nullptr,
                                              [weak](const ui::NSNotification&) {
                                                if (auto self = weak.lock()) self->reload();
                                              }));
  workoutsCache_ = FitnessWorkoutsCache::create(services_->workouts, services_->dateCache->timeZone());
  calendar_->setWorkoutsCache(workoutsCache_);
  // The observer is bound to this one cache as the sender, so the cache must exist before it is
  // registered.
  tokens_.push_back(center.addObserverForName(FitnessWorkoutsCacheChangedNotification, workoutsCache_.get(),
                                              [weak](const ui::NSNotification&) {
                                                if (auto self = weak.lock()) self->calendar_->setNeedsDisplay();
                                              }));
  reload();
  // After reload(), because the day's position is read from the rows laid out there.
  scrollToIndex(services_->dateCache->currentIndex());
}

void MonthViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  historyLog().log("[MVC] Month view appeared.");
  // The month name reads in the bar's own title colour.
  if (auto* nav = navigationController())
    leftTitle_->setTextColor(nav->navigationBar().barStyle == ui::UIBarStyle::Default ? ui::UIColor::blackColor()
                                                                                     : ui::UIColor::whiteColor());
  if (auto* nav = dynamic_cast<FitnessNavigationController*>(navigationController())) nav->attachPaletteIfNeededExpanded(false, animated);
  // Before the view has loaded there are no rows to lay out or scroll.
  if (!calendar_) return;
  reload();
  // Back from a day: the calendar shows the week of the day the user was looking at.
  scrollToIndex(services_->dateCache->currentIndex());
}

void MonthViewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  if (!calendar_) return;
  // The rows stay clear of the navigation and tab bars.
  const ui::UIEdgeInsets insets = view()->safeAreaInsets();
  const ui::CGRect b = view()->bounds();
  const ui::CGRect frame{0, insets.top, b.width(), std::max(0.0, b.height() - insets.top - insets.bottom)};
  // Layout can run often with the same result. When the visible part does change size, the
  // calendar is fitted to it through the scroll callback.
  if (scroll_->frame() != frame) {
    scroll_->setFrame(frame);
    scrollViewDidScroll(*scroll_);
  }
  // The scrolling done at load time used a provisional height. The first layout with a real height
  // repeats it once; later layouts leave the user's position alone.
  if (laidOut_ || scroll_->bounds().height() <= 0) return;
  laidOut_ = true;
  scrollToIndex(services_->dateCache->currentIndex());
}

void MonthViewController::reload() {
  // The height before and after tells how far the rows moved. If 200 points of older weeks push
  // the content from 1000 to 1200 with the offset at 300, the offset goes to 500 and the same
  // weeks stay in view.
  const double before = calendar_->contentHeight();
  calendar_->reloadLayout();
  const double after = calendar_->contentHeight();
  scroll_->setContentSize({view()->bounds().width(), after});
  // Rows added above (an earlier first day) keep the shown rows in place.
  if (before > 0 && after > before) scroll_->setContentOffset({0, scroll_->contentOffset().y + after - before});
  // Called by hand because the offset may not have changed at all, while the calendar still has to
  // place its rows and name the month.
  scrollViewDidScroll(*scroll_);
}

// Brings the day's row to the lower edge of the view. With a height of 600 a row ending at 1000
// gives an offset of 400, and one ending at 300 gives 0. The inner maximum keeps the upper limit
// at zero or more when the content is shorter than the view, as std::clamp needs its limits in
// order.
void MonthViewController::scrollToIndex(std::int64_t index) {
  if (!scroll_) return;
  const double rowBottom = calendar_->contentTopOfIndex(index) + kWeekDefaultHeight;
  const double height = scroll_->bounds().height();
  const double y = std::clamp(rowBottom - height, 0.0, std::max(0.0, calendar_->contentHeight() - height));
  scroll_->setContentOffset({0, y});
  scrollViewDidScroll(*scroll_);
}

// Reached both as the scroll view's delegate and by direct calls from layout, reload and
// scrollToIndex(). It keeps three things in step: the calendar's frame, its offset and the month
// in the bar.
void MonthViewController::scrollViewDidScroll(ui::UIScrollView& scroll) {
  const double y = scroll.contentOffset().y;
  // The drawing view stays over the visible part of the content and draws the rows there.
  calendar_->setFrame({0, y, scroll.bounds().width(), scroll.bounds().height()});
  calendar_->setContentOffsetY(y);
  // The first day of the middle week decides the month, so a week running from the 30th to the 6th
  // still counts for the old one.
  if (auto week = calendar_->centredWeekStart()) scrolledPastMonthWithDate(*week);
}

// One drag runs from Began through Changed to an end state. `panning_` says whether the drag
// belongs to the rows, and `panXPercent_` how far it has pulled them. Began must have been seen,
// or the changes are ignored.
void MonthViewController::handleMonthsViewPan(ui::UIGestureRecognizerState state, double translationX, double translationY) {
  switch (state) {
    case ui::UIGestureRecognizerState::Began:
      panning_ = true;
      panXPercent_ = 0;
      // Subtracted later on, so the rows start from rest even if the recognizer reports some
      // movement with its first event.
      panXStart_ = translationX;
      return;
    case ui::UIGestureRecognizerState::Changed: {
      // Only a drag more across than along the calendar pulls the rows; the scroll keeps the rest.
      if (!panning_ || !(panXMax_ > 0)) return;
      // The direction is judged while nothing has been pulled yet: 5 points across against 12
      // along gives the drag up until the next Began. Once the rows have moved, the drag stays
      // theirs even if it turns upright.
      if (std::fabs(translationX - panXStart_) < std::fabs(translationY) && panXPercent_ == 0) {
        panning_ = false;
        return;
      }
      // On a 390-point view the full pull is 130 points, so 65 points give 0.5. A drag to the left
      // gives a negative fraction, which the calendar turns into 0.
      const double fraction = (translationX - panXStart_) / panXMax_;
      // Movements that leave the fraction the same to a thousandth are not passed on, so tiny
      // jitters cost no work.
      if (std::trunc(fraction * 1000) == std::trunc(panXPercent_ * 1000)) return;
      panXPercent_ = fraction;
      calendar_->setTransitionPercent(fraction, false);
      // The palette gets the same fraction as the rows, so its letters stay above their columns.
      // It is absent until a day pager has made it.
      if (auto palette = paletteVC()) palette->transitionPercent(panXPercent_, false);
      return;
    }
    case ui::UIGestureRecognizerState::Ended:
    case ui::UIGestureRecognizerState::Cancelled:
    case ui::UIGestureRecognizerState::Failed:
      // Let go, the rows spring back.
      if (panning_ || calendar_->transitionPercent() != 0) {
        // A final 0 is applied whatever the size of the step, so the rows cannot stay a hair out
        // of place.
        calendar_->setTransitionPercent(0, true);
        if (auto palette = paletteVC()) palette->transitionPercent(0, true);
      }
      panning_ = false;
      return;
    default:
      return;
  }
}

std::shared_ptr<PaletteViewController> MonthViewController::paletteVC() const {
  // Asked each time: the palette is made when a day pager first appears, after this screen loaded.
  auto* nav = dynamic_cast<FitnessNavigationController*>(navigationController());
  return nav ? nav->paletteVC() : nullptr;
}

// The day becomes the current one before the callback runs, because a day pager reads the current
// index when its view loads. The calendar's own observer skips this change, so the back title is
// set here.
void MonthViewController::tapIndex(std::int64_t index) {
  if (index > services_->lastIndex() || index < services_->firstIndex()) return;
  historyLog().log("[MVC] Day %{public}lld selected", static_cast<long long>(index));
  services_->dateCache->setCurrentIndex(index, this);
  setBackTitleForIndex(index);
  if (onDaySelected) onDaySelected(index);
}

// ---- week palette

struct WeekPaletteView::Pager : ui::UIScrollViewDelegate {
  // A bare pointer back to the view that owns this object; the view's destructor detaches it from
  // the scroll view.
  WeekPaletteView* owner = nullptr;
  // Remembers that a finger began the movement. scrollEnded() reads it to tell the user's paging
  // from the program's, then clears it.
  void scrollViewWillBeginDragging(ui::UIScrollView&) override { owner->wasTouched_ = true; }
  // The hidden scroll view draws nothing; its offset is copied and the ring sets are placed from
  // it.
  void scrollViewDidScroll(ui::UIScrollView& s) override {
    owner->panX_ = s.contentOffset().x;
    owner->placeGroups();
  }
  // A drag comes to rest by slowing down, an animated offset by the end of its animation; both
  // lead to the same settling.
  void scrollViewDidEndDecelerating(ui::UIScrollView&) override { owner->scrollEnded(); }
  void scrollViewDidEndScrollingAnimation(ui::UIScrollView&) override { owner->scrollEnded(); }
};

WeekPaletteView::WeekPaletteView(std::shared_ptr<FitnessServices> services) : services_(std::move(services)) {
  setBackgroundColor(ui::UIColor::colorWithWhite(0.08));
  setAccessibilityIdentifier("week.palette");
  selected_ = services_->dateCache->currentIndex();
  auto tap = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
    // indexAtPoint() lets through days of the stored range alone, so the callback needs no check
    // for future days.
    if (auto index = indexAtPoint(g.locationInView(this)); index && onSelect) onSelect(*index);
  });
  addGestureRecognizer(tap);
  // The scroll view gives the pages their physics only: hidden, it takes the strip's drags.
  pager_ = std::make_shared<Pager>();
  pager_->owner = this;
  scroll_ = std::make_shared<ui::UIScrollView>();
  scroll_->pagingEnabled = true;
  scroll_->bounces = false;
  scroll_->setHidden(true);
  scroll_->setDelegate(pager_);
  addSubview(scroll_);
  // Three pages of seven days: slot i is day i % 7 of week i / 7, and slot 16 is the third day of
  // the last page.
  slots_.resize(21);
  // The view may have no width yet. The weeks are chosen now, and layoutSubviews() sets the offset
  // once pages have a size.
  reloadAt(selected_);
}

// The scroll view is shared and may live on for a while; without its delegate it cannot reach this
// view through the pager's bare pointer.
WeekPaletteView::~WeekPaletteView() { scroll_->setDelegate({}); }

// Touches on the strip are handed to the hidden scroll view, which makes paging out of them; the
// pager's callbacks bring the movement back here.
void WeekPaletteView::touchesBegan(const ui::UITouch& t) { scroll_->touchesBegan(t); }
void WeekPaletteView::touchesEnded(const ui::UITouch& t) { scroll_->touchesEnded(t); }

std::vector<std::int64_t> WeekPaletteView::groupDays() const {
  std::vector<std::int64_t> days;
  for (const Slot& slot : slots_) days.push_back(slot.day);
  return days;
}

// Sets the day, the fractions and the ring sizes of a slot. The centre is left out, since it
// depends on the scroll offset and is computed in placeGroups(). The thickness is rounded down: a
// diameter of 38 would give 3.
void WeekPaletteView::refresh(Slot& slot, std::int64_t day) const {
  slot.day = day;
  slot.group = FWRingGroupForIndex(*services_, day);
  slot.group.diameter = kLargeRingsDiameter;
  slot.group.thickness = std::floor(kLargeRingsDiameter * 0.1);
  slot.group.interspacing = kSmallRingInterspacing;
}

// The week of the day in view with one before it; with one after it too unless that one
// would be later than today's.
void WeekPaletteView::reloadAt(std::int64_t index) {
  // With the week starting at 100 and the last day at 104, the next week would start at 107, so
  // the pages are 86, 93 and 100 with the last one shown. With the last day at 110 they are 93,
  // 100 and 107 with the middle one shown.
  const std::int64_t s = services_->dateCache->weekStartOfIndex(index);
  if (s + 7 > services_->lastIndex()) {
    weeks_ = {s - 14, s - 7, s};
    page_ = 2;
  } else {
    weeks_ = {s - 7, s, s + 7};
    page_ = 1;
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) refresh(slots_[i], weeks_[i / 7] + static_cast<std::int64_t>(i % 7));
  panX_ = page_ * pageWidth();
  // Without a width, page and offset cannot be turned into each other. `settling_` mutes
  // scrollEnded() meanwhile, so an offset set by the program is not taken for a page change.
  if (pageWidth() > 0) {
    settling_ = true;
    scroll_->setContentOffset({panX_, 0});
    settling_ = false;
  }
  placeGroups();
}

// Shifts the three weeks by one and looks up seven days instead of 21. Going back from 93, 100,
// 107, the last seven slots move to the front and are filled for 86; the other fourteen keep their
// rings. Page and offset are not touched, so the caller must set them to keep the same week in
// view.
void WeekPaletteView::rotate(bool backwards) {
  if (backwards) {
    weeks_ = {weeks_[0] - 7, weeks_[0], weeks_[1]};
    std::rotate(slots_.begin(), slots_.end() - 7, slots_.end());
    for (std::size_t i = 0; i < 7; ++i) refresh(slots_[i], weeks_[0] + static_cast<std::int64_t>(i));
  } else {
    weeks_ = {weeks_[1], weeks_[2], weeks_[2] + 7};
    std::rotate(slots_.begin(), slots_.begin() + 7, slots_.end());
    for (std::size_t i = 14; i < 21; ++i) refresh(slots_[i], weeks_[2] + static_cast<std::int64_t>(i - 14));
  }
}

// Turns the resting offset into a page: 780 at a page width of 390 is page 2. The touch mark is
// passed on and then cleared, so a later movement by the program does not count as the user's.
void WeekPaletteView::scrollEnded() {
  if (settling_) return;
  const double w = pageWidth();
  const int page = w > 0 ? static_cast<int>(std::lround(scroll_->contentOffset().x / w)) : page_;
  settle(std::clamp(page, 0, 2), wasTouched_);
  wasTouched_ = false;
}

// The strip came to rest on `page`: off either end (and never towards a week after today's)
// the weeks rotate and the middle page is shown again.
void WeekPaletteView::settle(int page, bool byUser) {
  // A drag that falls back to the page it left reports nothing.
  if (page == page_) return;
  const bool backwards = page < page_;
  // Whether a fourth week would still begin by today. If not, the strip stays on its last page,
  // where there is nothing further right to scroll to.
  const bool newerWeekExists = weeks_[2] + 7 <= services_->lastIndex();
  // Coming to rest on page 0 of 93, 100, 107 shows 93. The weeks become 86, 93, 100 and page 1 is
  // shown, which is 93 again: the view looks the same and has a week to go to on either side.
  if (page != 1 && (newerWeekExists || backwards)) {
    rotate(backwards);
    page = 1;
  }
  page_ = page;
  panX_ = page_ * pageWidth();
  if (pageWidth() > 0) {
    settling_ = true;
    scroll_->setContentOffset({panX_, 0});
    settling_ = false;
  }
  placeGroups();
  historyLog().log("[Palette] Palette was scrolled to date: %{public}@", isoDay(weeks_[1]));
  // Moves made by the program already follow the current day; reporting them as well would change
  // that day a second time.
  if (byUser && onPaged) onPaged(backwards);
}

// Brings the day's week into view without telling the owner, since the owner is the one asking.
void WeekPaletteView::setSelectedIndex(std::int64_t index) {
  selected_ = index;
  // Checked first, so that the division below gets a day within the three weeks and yields 0, 1 or
  // 2. With the first week at 93, day 105 gives 12 / 7 = 1.
  if (index < weeks_[0] || index >= weeks_[2] + 7) return reloadAt(index);
  const int page = static_cast<int>((index - weeks_[0]) / 7);
  if (page == page_) return placeGroups();
  // A page beside the shown one is paged to; the far end is laid anew around the day.
  if (std::abs(page - page_) == 1) settle(page, false);
  else reloadAt(index);
}

// When a new week begins while the last page is shown, there is room for one more page on the
// right. With 86, 93, 100 and the last day moving on to 107, the weeks become 93, 100, 107 and
// page 1 still shows 100.
void WeekPaletteView::todayChanged() {
  if (page_ == 2 && weeks_[2] + 7 <= services_->lastIndex()) {
    rotate(false);
    page_ = 1;
    panX_ = page_ * pageWidth();
    if (pageWidth() > 0) {
      settling_ = true;
      scroll_->setContentOffset({panX_, 0});
      settling_ = false;
    }
  }
  // Needed even without a shift: the new day was outside the range until now and its slot was
  // marked empty.
  reload();
}

// The page stays and the offset is worked out again, since an offset for the old width would lie
// between two pages. The content size is three pages wide.
void WeekPaletteView::layoutSubviews() {
  SMActivityRingsView::layoutSubviews();
  const double w = pageWidth();
  scroll_->setFrame(bounds());
  scroll_->setContentSize({3 * w, bounds().height()});
  panX_ = page_ * w;
  settling_ = true;
  scroll_->setContentOffset({panX_, 0});
  settling_ = false;
  reload();
}

ui::CGPoint WeekPaletteView::pointOfIndex(std::int64_t index) const {
  // In its day's column under the palette's letter, 10 points below the middle.
  const int column = static_cast<int>(index - weekStart());
  return {FWCenterXForElementAt(column, kLargeRingsDiameter, 0, bounds().width()) + kLargeRingsDiameter / 2,
          bounds().height() / 2 + 10};
}

// Looks up the same 21 days again; which weeks are loaded does not change.
void WeekPaletteView::reload() {
  for (std::size_t i = 0; i < slots_.size(); ++i) refresh(slots_[i], slots_[i].day);
  placeGroups();
}

// Group i stands in its day's column of page i / 7, the strip moved along by the scroll.
void WeekPaletteView::placeGroups() {
  // With pages 390 wide and page 1 at rest, the scroll offset is 390. Slot 9 is column 2 of page 1
  // and gets 390 - 390 = 0 added, so it is in view; slot 16 gets 780 - 390 = 390 and waits beyond
  // the right edge.
  const double w = pageWidth();
  std::vector<SMRingGroup> groups;
  groups.reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    SMRingGroup g = slots_[i].group;
    g.centre = {FWCenterXForElementAt(static_cast<int>(i % 7), kLargeRingsDiameter, 0, w) + kLargeRingsDiameter / 2 +
                    static_cast<double>(i / 7) * w - panX_,
                bounds().height() / 2 + 10};
    groups.push_back(g);
  }
  setGroups(std::move(groups));
}

// The height of the touch does not matter: the whole column belongs to its day. Rounding down
// keeps a touch left of the first column at -1 instead of 0.
std::optional<std::int64_t> WeekPaletteView::indexAtPoint(ui::CGPoint p) const {
  const double cell = (bounds().width() - 2 * kLeftMonthViewMargin) / 7;
  const double c = std::floor((p.x - kLeftMonthViewMargin) / cell);
  if (c < 0 || c > 6) return std::nullopt;
  const std::int64_t index = weekStart() + static_cast<std::int64_t>(c);
  if (index > services_->lastIndex() || index < services_->firstIndex()) return std::nullopt;
  return index;
}

// A weekday letter, a star for the selected day, then move, exercise and stand in percent, as in
// "W*(80/100/50)". A day without data or outside the range reads "(-)".
std::string WeekPaletteView::description() const {
  std::string out = "week of " + isoDay(weekStart()) + ":";
  for (std::int64_t d = weekStart(); d < weekStart() + 7; ++d) {
    const int wd = FitnessDateCache::weekdayOfIndex(d);
    out += std::string(" ") + kWeekdayLetters[wd - 1];
    if (d == selected_) out += "*";
    auto s = services_->summaryCache->summaryForIndex(d);
    if (!s || d > services_->lastIndex() || d < services_->firstIndex()) {
      out += "(-)";
      continue;
    }
    out += "(" + percent(s->moveFraction()) + "/" + percent(s->exerciseFraction()) + "/" + percent(s->standFraction()) + ")";
  }
  return out;
}


// ---- one day

DaySummaryViewController::DaySummaryViewController(std::shared_ptr<FitnessServices> services, std::int64_t index)
    : services_(std::move(services)), index_(index) {}

DaySummaryViewController::~DaySummaryViewController() {
  for (auto t : tokens_) ui::NSNotificationCenter::defaultCenter().removeObserver(t);
}

// Builds the views first, then the observers, then the content, because the reload methods write
// into labels and cells without testing for them.
void DaySummaryViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  scroll_ = std::make_shared<ui::UIScrollView>(view()->bounds());
  scroll_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  scroll_->setAccessibilityIdentifier("day.scroll");
  scrollReporter_ = std::make_shared<FWScrollReporter>(weak_from_this(), FWTrackerOf(services_));
  scroll_->setDelegate(scrollReporter_);
  view()->addSubview(scroll_);
  dateLabel_ = label("day.date", 15, ui::UIFontWeight::Semibold);
  dateLabel_->setText(FitnessDateCache::longDateOfIndex(index_));
  rings_ = std::make_shared<platform::healthui::SMActivityRingsView>();
  rings_->setAccessibilityIdentifier("day.rings");
  moveLabel_ = label("day.move", 17, ui::UIFontWeight::Semibold);
  exerciseLabel_ = label("day.exercise", 17, ui::UIFontWeight::Semibold);
  standLabel_ = label("day.stand", 17, ui::UIFontWeight::Semibold);
  moveLabel_->setTextColor(platform::healthui::SMRingColorsForRing(0).end);
  exerciseLabel_->setTextColor(platform::healthui::SMRingColorsForRing(1).end);
  standLabel_->setTextColor(platform::healthui::SMRingColorsForRing(2).end);
  stepsLabel_ = label("day.steps", 15);
  for (auto v : {dateLabel_, moveLabel_, exerciseLabel_, standLabel_, stepsLabel_}) scroll_->addSubview(v);
  scroll_->addSubview(rings_);
  // Both ends come from the day's index in the cache's time zone. Adding 86400 seconds to the
  // start would miss the end by an hour on a day when the clocks change.
  const double dayStart = platform::health::SMStartOfCacheIndex(index_, services_->dateCache->timeZone());
  const double dayEnd = platform::health::SMStartOfCacheIndex(index_ + 1, services_->dateCache->timeZone());
  moveCell_ = std::make_shared<MoveChartDetailCell>(dayStart, dayEnd);
  exerciseCell_ = std::make_shared<ExerciseChartDetailCell>(dayStart, dayEnd);
  standCell_ = std::make_shared<StandChartDetailCell>(dayStart, dayEnd, false);
  // In the same order as the cells below; the two lists are walked side by side.
  const char* const ids[] = {"day.chart.Move", "day.chart.Exercise", "day.chart.Stand"};
  const std::shared_ptr<ChartDetailCell> cells[] = {moveCell_, exerciseCell_, standCell_};
  for (int k = 0; k < 3; ++k) {
    cells[k]->setAccessibilityIdentifier(ids[k]);
    cells[k]->pager().setAccessibilityIdentifier(std::string(ids[k]) + ".pager");
    scroll_->addSubview(cells[k]);
  }
  badgesTitle_ = label("day.badges.title", 15, ui::UIFontWeight::Semibold);
  badgesTitle_->setText("Awards");
  badgesRow_ = std::make_shared<platform::fitnessui::FIUIBadgesView>();
  badgesRow_->setAccessibilityIdentifier("day.badges");
  scroll_->addSubview(badgesTitle_);
  scroll_->addSubview(badgesRow_);
  std::weak_ptr<DaySummaryViewController> weak = FWWeakSelf(this);
  // A tap between the badges finds no index and does nothing, and neither does a tap when no
  // handler for opening one was given.
  badgesRow_->addGestureRecognizer(std::make_shared<ui::UITapGestureRecognizer>([weak](ui::UIGestureRecognizer& g) {
    auto self = weak.lock();
    if (!self || !self->services_->openAchievement) return;
    const auto index = self->badgesRow_->indexOfBadgeAtPoint(g.locationInView(self->badgesRow_.get()));
    if (index) self->services_->openAchievement(self->badgesRow_->badges()[*index], *self);
  }));
  auto& center = ui::NSNotificationCenter::defaultCenter();
  tokens_.push_back(center.addObserverForName(FitnessActivitySummaryCacheChangedNotification, nullptr,
                                              [weak](const ui::NSNotification& n) {
                                                auto self = weak.lock();
                                                if (!self) return;
                                                auto range = n.userInfo[kNotificationKeyActivitySummaryRange];
                                                // A change that names other days is skipped, so a
                                                // page off screen does not ask the model again for
                                                // nothing.
                                                if (!FWActivitySummaryRangeIntersects(range, self->index_, self->index_)) return;
                                                self->reloadRings();
                                                self->reloadCharts();
                                                self->reloadTotals();
                                                self->reloadDayEnergy();
                                              }));
  tokens_.push_back(center.addObserverForName(FitnessWorkoutsCacheChangedNotification, nullptr,
                                              [weak](const ui::NSNotification&) {
                                                if (auto self = weak.lock()) self->reloadWorkouts();
                                              }));
  tokens_.push_back(center.addObserverForName(FitnessBadgesChangedNotification, nullptr, [weak](const ui::NSNotification&) {
    if (auto self = weak.lock()) self->reloadBadges();
  }));
  // Without a health store the page keeps its default and shows steps.
  if (services_->healthStore) {
    wheelchair_ = platform::health::FIWheelchairUseCharacteristicCache::create(services_->healthStore);
    wheelchair_->addObserver([weak](bool user) {
      if (auto self = weak.lock()) self->setWheelchairUser(user);
    });
    // The first value is stored straight into the field and the cell is told by hand:
    // setWheelchairUser() would also redraw rows that have no content yet.
    wheelchairUser_ = wheelchair_->isWheelchairUser();
    standCell_->setWheelchairUser(wheelchairUser_);
    // The user may have changed it in the health settings meanwhile.
    tokens_.push_back(center.addObserverForName(ui::UIApplicationWillEnterForegroundNotification, nullptr,
                                                [weak](const ui::NSNotification&) {
                                                  if (auto self = weak.lock()) self->wheelchair_->refresh();
                                                }));
  }
  // A day shown before draws what it had at once; its queries run afresh all the same.
  if (auto cached = services_->chartDataCache ? services_->chartDataCache->chartDataForIndex(index_) : std::nullopt) {
    // A cached record is used if it carries this very day's index. It reaches the cells through
    // reloadRings() below, before any query has answered.
    if (cached->charts && cached->charts->cacheIndex == index_) chart_ = cached->charts;
    if (cached->numberOfActiveMinutes) exerciseCell_->setActiveMinutes(*cached->numberOfActiveMinutes);
  }
  reloadRings();
  reloadCharts();
  reloadTotals();
  reloadDayEnergy();
  reloadWorkouts();
  reloadBadges();
}

// The pager calls this right after making the page, before the view exists. The flag is then just
// stored, and loading the view writes the row with it.
void DaySummaryViewController::setIsFlightsClimbedEnabled(bool enabled) {
  flightsClimbed_ = enabled;
  if (stepsLabel_) updateStepsRow();
}

void DaySummaryViewController::setWheelchairUser(bool wheelchairUser) {
  if (wheelchairUser_ == wheelchairUser) return;
  wheelchairUser_ = wheelchairUser;
  if (stepsLabel_) updateStepsRow();
  // The cell has to know the new wording before its values are set again.
  if (standCell_) {
    standCell_->setWheelchairUser(wheelchairUser);
    updateChartCells();
  }
}

// Wraps an answer method so that the newest request alone gets through to it. Each kind of request
// has its own counter, which is raised here, and the closure remembers its number. With requests 4
// and 5 under way, answer 4 finds the counter at 5 and is dropped, whichever arrives first.
template <typename T>
std::function<void(std::optional<T>, std::optional<platform::Error>)> DaySummaryViewController::newestAnswer(
    std::uint64_t DaySummaryViewController::*generation,
    void (DaySummaryViewController::*answered)(std::optional<T>, std::optional<platform::Error>)) {
  const std::uint64_t asked = ++(this->*generation);
  std::weak_ptr<DaySummaryViewController> weak = FWWeakSelf(this);
  const std::int64_t day = index_;
  return [weak, asked, day, generation, answered](std::optional<T> value, std::optional<platform::Error> error) {
    // Compared on the main queue and just before use, so a request made while this answer was
    // still waiting in the queue makes it outdated too. A page that has gone drops the answer as
    // well.
    platform::dispatch::Queue::main()->async([weak, asked, day, generation, answered, value = std::move(value), error] {
      auto self = weak.lock();
      if (!self || asked != (*self).*generation || day != self->index_) return;
      ((*self).*answered)(value, error);
    });
  };
}

void DaySummaryViewController::reloadTotals() {
  services_->model->fetchDailyTotals(index_, newestAnswer(&DaySummaryViewController::totalsGeneration_,
                                                          &DaySummaryViewController::totalsAnswered));
}

void DaySummaryViewController::totalsAnswered(std::optional<platform::health::FIUIDailyTotals> totals,
                                              std::optional<platform::Error> error) {
  if (totals && totals->cacheIndex != index_) return;  // another day's
  // Set before the error is looked at: a failed request has been answered too, and isLoaded()
  // would otherwise wait for good.
  totalsAnswered_ = true;
  if (error) {
    historyLog().error("[ADVC] The day's totals did not come: %{public}@", error->description());
    return;  // the row keeps what it showed
  }
  totals_ = totals;
  updateStepsRow();
}

// Combines the summary's steps with the totals from the model. Until the totals arrive their parts
// read zero. Pushes take the place of the whole row for a wheelchair user, whether or not flights
// are counted.
void DaySummaryViewController::updateStepsRow() {
  char line[128];
  const platform::health::FIUIDailyTotals t = totals_.value_or(platform::health::FIUIDailyTotals{});
  if (wheelchairUser_) {
    std::snprintf(line, sizeof line, "Pushes %.0f", t.pushCount);
  } else if (flightsClimbed_) {
    std::snprintf(line, sizeof line, "Steps %.0f, Distance %.2f KM, Flights %.0f", steps_, t.distanceKilometres, t.flightsClimbed);
  } else {
    std::snprintf(line, sizeof line, "Steps %.0f, Distance %.2f KM", steps_, t.distanceKilometres);
  }
  stepsLabel_->setText(line);
}

// The part of the page that needs no query: without a summary the lines show default values and
// the rings are drawn empty. It also refreshes the chart cells and lays the page out, so a caller
// need not.
void DaySummaryViewController::reloadRings() {
  auto s = services_->summaryCache->summaryForIndex(index_);
  SMActivitySummary summary = s.value_or(SMActivitySummary{});
  char line[96];
  std::snprintf(line, sizeof line, "Move %.0f/%.0f KCAL", summary.activeEnergy, summary.activeEnergyGoal);
  moveLabel_->setText(line);
  std::snprintf(line, sizeof line, "Exercise %.0f/%.0f MIN", summary.exerciseMinutes, summary.exerciseGoal);
  exerciseLabel_->setText(line);
  std::snprintf(line, sizeof line, "Stand %.0f/%.0f HRS", summary.standHours, summary.standGoal);
  standLabel_->setText(line);
  // Before updateStepsRow(), which prints this field.
  steps_ = summary.steps;
  updateStepsRow();
  SMRingGroup g;
  g.fractions = {summary.moveFraction(), summary.exerciseFraction(), summary.standFraction()};
  g.empty = !s;
  g.diameter = 150;
  g.thickness = 20;
  g.interspacing = 2;
  // Half the diameter of 150, so the outer ring just touches the top of its view.
  g.centre = {view()->bounds().width() / 2, 75};
  rings_->setGroups({g});
  updateChartCells();
  layoutContent();
}

// The cells show the summary's values against its goals and the chart record's bars.
void DaySummaryViewController::updateChartCells() {
  if (!moveCell_) return;
  auto s = services_->summaryCache->summaryForIndex(index_);
  // Without a summary the cells keep what they showed.
  if (s) {
    moveCell_->setActiveEnergy(s->activeEnergy, s->activeEnergyGoal, s->moveFraction());
    exerciseCell_->setBriskMinutes(s->exerciseMinutes, s->exerciseGoal, s->exerciseFraction());
    standCell_->setActive(s->standHours, s->standGoal, s->standFraction());
  }
  if (chart_) {
    // The charts mark the day's workouts of other apps and devices; the wrist device's own
    // show in its rings already.
    std::vector<FWActivityChartWorkout> marked;
    for (const auto& w : services_->workouts->workoutsForIndex(index_)) {
      // Searching backwards from position 0 can match at the very start alone, which makes this a
      // prefix test.
      const bool firstParty = w.source.rfind("com.orvek.", 0) == 0;
      const auto recorded = w.metadata.find("recordedOn");
      const bool onWrist = w.device.find("Wrist") != std::string::npos || (recorded != w.metadata.end() && recorded->second == "wrist");
      // Both conditions are needed: the maker's own app on another device is marked, and so is
      // another app on the wrist.
      if (firstParty && onWrist) continue;
      // The app's name stands in as the last part of its identifier.
      const std::size_t dot = w.source.rfind('.');
      marked.push_back({w.startDate, w.endDate, dot == std::string::npos ? w.source : w.source.substr(dot + 1)});
    }
    moveCell_->setChartData(chart_->moveQuarterHours, marked);
    exerciseCell_->setChartData(chart_->exerciseQuarterHours, marked);
    // Hours with a count of zero are the idle ones: 1, 0, 0, 2 gives two.
    standCell_->setTotalIdleHours(std::count(chart_->stand.begin(), chart_->stand.end(), 0), chart_->stand);
  }
}

void DaySummaryViewController::reloadDayEnergy() {
  services_->model->fetchDayEnergy(index_, newestAnswer(&DaySummaryViewController::energyGeneration_,
                                                        &DaySummaryViewController::dayEnergyAnswered));
}

void DaySummaryViewController::dayEnergyAnswered(std::optional<platform::health::FIUIDayEnergy> energy,
                                                 std::optional<platform::Error> error) {
  // An answer for another day does not count as this page's answer either.
  if (energy && energy->cacheIndex != index_) return;  // another day's
  energyAnswered_ = true;
  if (error || !energy) {
    historyLog().error("[ADVC] The day's active minutes and basal energy did not come: %{public}@",
                       error ? error->description() : std::string("no answer"));
    return;  // the cells keep what they showed
  }
  exerciseCell_->setActiveMinutes(energy->activeMinutes);
  // The minutes are kept for the next page made for this day, which shows them as soon as it
  // loads.
  if (services_->chartDataCache) services_->chartDataCache->cacheActiveMinutes(index_, energy->activeMinutes);
  // A stored basal energy replaces the running count, so the timer is stopped and the value set.
  // Without one the cell gets a rate and counts by itself.
  if (energy->basalEnergy) {
    moveCell_->invalidateBMRTimer();
    moveCell_->setBasalEnergy(*energy->basalEnergy);
    return;
  }
  // Nothing stored: the user's basal metabolic rate, counted over the day.
  const auto profile = platform::health::HKHealthStore::create()->characteristics();
  const std::time_t now = static_cast<std::time_t>(platform::Date::now().unixTime());
  std::tm parts{};
  gmtime_r(&now, &parts);
  // tm_year counts from 1900.
  const int year = parts.tm_year + 1900;
  // The rate is per day, so it is spread over 86400 seconds: 1728 a day would be 0.02 a second.
  moveCell_->setBmrkCalPerSecond(platform::health::FIBasalMetabolicRate(profile, year) / 86400.0);
}

std::vector<std::string> DaySummaryViewController::chartCellsDescription() const {
  if (!moveCell_) return {};
  return {moveCell_->description(), exerciseCell_->description(), standCell_->description()};
}

void DaySummaryViewController::reloadCharts() {
  chartAnswered_ = false;  // loaded again once the newest request is answered
  services_->model->fetchChartData(index_, newestAnswer(&DaySummaryViewController::chartGeneration_,
                                                        &DaySummaryViewController::chartAnswered));
}

void DaySummaryViewController::chartAnswered(std::optional<FIUIChartData> data, std::optional<platform::Error> error) {
  // A failure ends the loading as well, and bars that came from the cache stay on the page.
  if (error || !data) {
    historyLog().error("[ADVC] The charts of day %{public}lld did not load: %{public}@", static_cast<long long>(index_),
                       error ? error->description() : std::string("no data"));
    chartAnswered_ = true;
    return;
  }
  if (data->cacheIndex != index_) return;  // another day's bins never show here
  chart_ = data;
  chartAnswered_ = true;
  // Paging away and back makes a new page for the day; this copy lets it draw its bars at once.
  if (services_->chartDataCache) services_->chartDataCache->cacheCharts(index_, *data);
  updateChartCells();
}

// The charts mark workouts too, so they are refreshed before the rows. The rows are all made anew,
// and the old ones must leave the scroll view before the list is cleared, or they would stay
// visible underneath.
void DaySummaryViewController::reloadWorkouts() {
  updateChartCells();
  for (auto& row : workoutRows_) row->removeFromSuperview();
  workoutRows_.clear();
  workoutLines_.clear();
  const auto workouts = services_->workouts->workoutsForIndex(index_);
  const FWWorkoutFormattingManager& f = *services_->formatting;
  std::weak_ptr<DaySummaryViewController> weak = FWWeakSelf(this);
  for (const auto& w : workouts) {
    auto row = std::make_shared<WorkoutDetailRowCell>();
    row->setAccessibilityIdentifier("day.workout");
    row->setWorkout(w, f);
    // A tap opens the workout's detail.
    const platform::health::SMSample tapped = w;
    // The sample is captured as a copy, because `w` refers into a list that ends with this method
    // while the row lives on.
    row->addGestureRecognizer(std::make_shared<ui::UITapGestureRecognizer>([weak, tapped](ui::UIGestureRecognizer&) {
      auto self = weak.lock();
      if (self && self->services_->openWorkout) self->services_->openWorkout(tapped, *self);
    }));
    scroll_->addSubview(row);
    workoutRows_.push_back(row);
    // Read back from the row once it has formatted the workout, so the description lists what is
    // shown.
    workoutLines_.push_back(row->textLabel().text());
  }
  layoutContent();
}

// ---- a day's workout row

WorkoutDetailRowCell::WorkoutDetailRowCell() {
  setBackgroundColor(ui::UIColor::colorWithWhite(0.11));
  text_ = std::make_shared<ui::UILabel>();
  // Zero means no limit on lines; sizeThatFits() makes the row as tall as the text needs.
  text_->setNumberOfLines(0);
  text_->setAccessibilityIdentifier("day.workout.title");
  ring_ = std::make_shared<ui::UIImageView>();
  ring_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  border_ = std::make_shared<ui::UIView>();
  border_->setBackgroundColor(ui::UIColor::colorWithWhite(0.25));
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{text_, ring_, border_}) addSubview(v);
}

// The row must already be owned by a shared pointer, since a weak one to it is taken here. The
// identifier is stored before the icon is asked for, because the answer is compared with it, and
// the old icon goes first so that it does not stand beside the new title.
void WorkoutDetailRowCell::setWorkout(const platform::health::SMSample& w, const FWWorkoutFormattingManager& f) {
  uuid_ = w.uuid;
  ring_->setImage(nullptr);
  text_->setAttributedText(f.formattedDescriptionForWorkout(w, kFWDayViewDisplayContext).value_or(ui::NSAttributedString()));
  std::weak_ptr<WorkoutDetailRowCell> weak = std::static_pointer_cast<WorkoutDetailRowCell>(shared_from_this());
  const platform::Uuid mine = w.uuid;
  f.fetchIconImageForWorkout(
      w,
      [weak, mine](std::shared_ptr<ui::UIImage> image) {
        auto self = weak.lock();
        // The row may show another workout by now, or be gone from the page.
        if (!self || self->uuid_ != mine || !self->superview()) return;
        self->ring_->setImage(std::move(image));
        self->setNeedsLayout();
      },
      kFWDayViewDisplayContext);
  setNeedsLayout();
}

ui::CGSize WorkoutDetailRowCell::sizeThatFits(ui::CGSize size) const {
  // At a width of 375 the text may take 298 points; a text 40 high then makes a row of 54, with 7
  // points above and below it. The height of 1e6 stands for no limit.
  const double textWidth = std::max(size.width - 77, 0.0);
  return {size.width, text_->sizeThatFits({textWidth, 1e6}).height + 14};
}

void WorkoutDetailRowCell::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  // One pixel in points, a third of a point at scale 3, for the thinnest line the screen can show.
  const double px = 1 / scale;
  border_->setFrame({kMarginInDayViewPlatter, b.height() - px, b.width() - 2 * kMarginInDayViewPlatter, px});
  // The icon stands in the column a disclosure accessory leaves free beside it.
  ui::CGRect ring{b.maxX() - 34 - 22, std::round((b.height() - 22) / 2 * scale) / scale, 22, 22};
  ui::CGRect text{kMarginInDayViewPlatter, 7, textLabelWidth(), std::max(b.height() - 14, 0.0)};
  // Mirrored about the row's middle: in a 375-point row an icon from 319 to 341 moves to 375 - 341
  // = 34. The border has equal margins and can stay.
  if (effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft) {
    ring.origin.x = b.width() - ring.maxX();
    text.origin.x = b.width() - text.maxX();
  }
  ring_->setFrame(ring);
  text_->setFrame(text);
}

// No counter is used here, unlike for the other queries: any answer for this page's day is taken,
// and the last to arrive stands.
void DaySummaryViewController::reloadBadges() {
  std::weak_ptr<DaySummaryViewController> weak = FWWeakSelf(this);
  const std::int64_t asked = index_;
  services_->model->fetchBadges(asked, [weak, asked](std::vector<FIUIBadge> badges, std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([weak, asked, badges = std::move(badges), error] {
      if (auto self = weak.lock()) self->badgesAnswered(asked, badges, error);
    });
  });
}

void DaySummaryViewController::badgesAnswered(std::int64_t index, std::vector<FIUIBadge> badges,
                                              std::optional<platform::Error> error) {
  if (index != index_) return;
  // As with the other answers, a failure counts and leaves the row as it was.
  badgesAnswered_ = true;
  if (error) {
    historyLog().error("[ADVC] The badges of day %{public}lld did not load: %{public}@", static_cast<long long>(index_),
                       error->description());
    return;
  }
  // The row shows whenever the newest answer has badges, also after an answer without.
  badgesRow_->setBadges(std::move(badges));
  // The badges' title and row may appear or vanish with this answer, which changes the content's
  // height.
  layoutContent();
}

// Places everything from top to bottom with `y` as the running position; whatever changes a height
// has to call it again. The three ring lines take 24 points each from 186, so with the gap of 8
// the charts start at 266.
void DaySummaryViewController::layoutContent() {
  if (!scroll_) return;
  const double width = view()->bounds().width();
  const double m = kMarginInDayViewPlatter;
  dateLabel_->setFrame({m, 160, width - 2 * m, 20});
  rings_->setFrame({0, 0, width, 155});
  double y = 186;
  for (auto& l : {moveLabel_, exerciseLabel_, standLabel_}) {
    l->setFrame({m, y, width - 2 * m, 22});
    y += 24;
  }
  y += 8;
  for (const std::shared_ptr<ChartDetailCell>& cell : std::initializer_list<std::shared_ptr<ChartDetailCell>>{moveCell_, exerciseCell_, standCell_}) {
    const double height = cell->sizeThatFits({width, 0}).height;
    cell->setFrame({0, y, width, height});
    y += height;
  }
  stepsLabel_->setFrame({m, y, width - 2 * m, 22});
  y += 30;
  for (std::size_t i = 0; i < workoutRows_.size(); ++i) {
    const auto& row = workoutRows_[i];
    const double height = row->sizeThatFits({width, 0}).height;
    row->setFrame({0, y, width, height});
    // The line under a row separates it from the next, so the last row has none.
    row->bottomBorder().setHidden(i + 1 == workoutRows_.size());
    y += height;
  }
  if (!workoutRows_.empty()) y += 8;
  const bool badges = !badgesRow_->badges().empty();
  badgesTitle_->setHidden(!badges);
  badgesRow_->setHidden(!badges);
  if (badges) {
    badgesTitle_->setFrame({m, y, width - 2 * m, 20});
    badgesRow_->setFrame({0, y + 24, width, 90});
    // 24 down to the badges, 90 for them and 4 below.
    y += 118;
  }
  scroll_->setContentSize({width, y + 20});
}

// Failed queries count as loaded. The chart flag is cleared by each new request, whereas the other
// three stay set once they have been answered.
bool DaySummaryViewController::isLoaded() const {
  return services_->summaryCache->isLoaded() && chartAnswered_ && badgesAnswered_ && totalsAnswered_ && energyAnswered_ &&
         services_->workouts->hasFetched();
}

std::vector<std::string> DaySummaryViewController::description() const {
  std::vector<std::string> out;
  out.push_back(dateLabel_->text());
  out.push_back(moveLabel_->text() + ", " + exerciseLabel_->text() + ", " + standLabel_->text() + ", " + stepsLabel_->text());
  if (chart_) {
    // For 0, 3, 5, 5 the line reads "13 in all, most at 02:00 (5)": on a tie the earliest hour
    // stands, because the comparison is strict. An empty list gives zeros and is not read.
    auto busiest = [](const std::vector<double>& v) {
      double total = 0;
      std::size_t peak = 0;
      for (std::size_t h = 0; h < v.size(); ++h) {
        total += v[h];
        if (v[h] > v[peak]) peak = h;
      }
      char line[64];
      std::snprintf(line, sizeof line, "%.0f in all, most at %02zu:00 (%.0f)", total, peak, v.empty() ? 0.0 : v[peak]);
      return std::string(line);
    };
    int stood = 0;
    for (int s : chart_->stand) stood += s > 0;
    out.push_back("charts: move " + busiest(chart_->move) + "; exercise " + busiest(chart_->exercise) + "; stood in " +
                  std::to_string(stood) + " of " + std::to_string(chart_->stand.size()) + " hours");
  }
  for (const std::string& w : workoutLines_) out.push_back("workout: " + w);
  if (!badgesRow_->badges().empty()) out.push_back("awards: " + badgesRow_->visibleText());
  return out;
}

// ---- the pager

DayPagingViewController::DayPagingViewController(std::shared_ptr<FitnessServices> services) : services_(std::move(services)) {
  // The stored answer from an earlier run, so the row has its final form before any device is
  // asked.
  flightsClimbed_ = platform::UserDefaults::shared().getAppBooleanValue(kFlightsClimbedDevicePairedKey, kFitnessDefaultsDomain);
}

// The one place where day pages are made, so that each starts with the present flights flag.
std::shared_ptr<DaySummaryViewController> DayPagingViewController::newDayViewController(std::int64_t index) const {
  auto day = std::make_shared<DaySummaryViewController>(services_, index);
  day->setIsFlightsClimbedEnabled(flightsClimbed_);
  return day;
}

// Asks in the background and changes the flag on the main queue. Once the flag is set it is not
// asked again; a "no" is not stored, so the next time the app becomes active the question is put
// anew.
void DayPagingViewController::checkFlightsClimbedCapability() {
  if (flightsClimbed_ || !services_->anyPairedDeviceCountsFlights) return;
  std::weak_ptr<DayPagingViewController> weak = FWWeakSelf(this);
  platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async([weak, ask = services_->anyPairedDeviceCountsFlights] {
    if (!ask()) return;
    platform::dispatch::Queue::main()->async([weak] {
      auto self = weak.lock();
      // Tested again because two questions can be under way at once, and the second "yes" should
      // not write the setting a second time.
      if (!self || self->flightsClimbed_) return;
      historyLog().log("[flights] Flights climbed enabled changed to true, show fights climbed views.");
      self->flightsClimbed_ = true;
      // If saving fails the flag still holds for this run, and the devices are asked again in the
      // next.
      if (auto saved = platform::UserDefaults::shared().setAppValue(kFlightsClimbedDevicePairedKey, platform::Value(true),
                                                                    kFitnessDefaultsDomain);
          !saved.ok())
        historyLog().error("[flights] The flights flag was not saved: %{public}@", saved.error().description());
      if (!self->pager_) return;
      // Pages already made are told here; later ones get the flag when they are created.
      for (const auto& vc : self->pager_->viewControllers())
        if (auto day = std::dynamic_pointer_cast<DaySummaryViewController>(vc)) day->setIsFlightsClimbedEnabled(true);
    });
  });
}

DayPagingViewController::~DayPagingViewController() {
  for (auto t : tokens_) ui::NSNotificationCenter::defaultCenter().removeObserver(t);
}

void DayPagingViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  const ui::CGRect b = view()->bounds();
  std::weak_ptr<DayPagingViewController> weak = FWWeakSelf(this);
  pager_ = std::make_shared<ui::UIPageViewController>();
  pager_->setDataSource(std::weak_ptr<ui::UIPageViewControllerDataSource>(weak));
  pager_->setDelegate(std::weak_ptr<ui::UIPageViewControllerDelegate>(weak));
  // The containment order: the child is added, its view placed, and then it is told that it has
  // moved.
  addChildViewController(pager_);
  pager_->view()->setFrame(b);
  pager_->view()->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  pager_->view()->setAccessibilityIdentifier("day.pager");
  view()->addSubview(pager_->view());
  pager_->didMoveToParentViewController(this);
  FWAddHorizontalSwipes(*pager_->view(), [weak](bool forward) {
    if (auto self = weak.lock()) self->swipe(forward);
  });
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Share", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
        if (auto self = weak.lock()) self->share();
      }));
  auto& center = ui::NSNotificationCenter::defaultCenter();
  tokens_.push_back(center.addObserverForName(FitnessActivitySummaryCacheChangedNotification, nullptr,
                                              [weak](const ui::NSNotification&) {
                                                auto self = weak.lock();
                                                if (!self) return;
                                                if (self->shareWhenLoaded_ && self->currentDay() &&
                                                    self->services_->summaryCache->summaryForIndex(self->currentDay()->index())) {
                                                  // Cleared before sharing, so that the next cache
                                                  // change does not open the sheet again.
                                                  self->shareWhenLoaded_ = false;
                                                  self->share();
                                                }
                                              }));
  tokens_.push_back(center.addObserverForName(FitnessCurrentDateChangedNotification, nullptr,
                                              [weak](const ui::NSNotification& n) {
                                                auto self = weak.lock();
                                                // pageShown() sets the current date with this pager
                                                // as the sender; that change comes from a page
                                                // already in view.
                                                if (!self || n.object == self.get()) return;
                                                // A day picked on the palette pages there as a swipe would.
                                                auto* nav = dynamic_cast<FitnessNavigationController*>(self->navigationController());
                                                // Changes from anywhere else jump there without an
                                                // animation.
                                                const bool fromPalette = nav && nav->paletteVC() && n.object == nav->paletteVC().get();
                                                self->showIndex(self->services_->dateCache->currentIndex(), fromPalette);
                                              }));
  tokens_.push_back(center.addObserverForName(ui::UIApplicationDidBecomeActiveNotification, nullptr,
                                              [weak](const ui::NSNotification&) {
                                                if (auto self = weak.lock()) self->checkFlightsClimbedCapability();
                                              }));
  // The current day may lie outside the stored range, for which there is no page. pageShown() then
  // writes the day really shown back to the date cache.
  const std::int64_t index = std::clamp(services_->dateCache->currentIndex(), services_->firstIndex(), services_->lastIndex());
  pager_->setViewControllers({newDayViewController(index)},
                             ui::UIPageViewControllerNavigationDirection::Forward, false);
  pageShown();
}

void DayPagingViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // The week palette stands expanded over the days; the first pager to appear makes it.
  auto* nav = dynamic_cast<FitnessNavigationController*>(navigationController());
  if (!nav) return;
  nav->attachPaletteToViewController(this);
  nav->attachPaletteIfNeededExpanded(true, animated);
}

std::shared_ptr<WeekPaletteView> DayPagingViewController::palette() const {
  auto* nav = dynamic_cast<FitnessNavigationController*>(navigationController());
  return nav && nav->paletteVC() ? nav->paletteVC()->paletteScrollView() : nullptr;
}

std::shared_ptr<DaySummaryViewController> DayPagingViewController::currentDay() const {
  if (!pager_ || pager_->viewControllers().empty()) return nullptr;
  return std::dynamic_pointer_cast<DaySummaryViewController>(pager_->viewControllers().front());
}

// Null at the first stored day ends the paging in this direction. A neighbour is a new page for
// each request; the chart cache is what lets a page seen before draw without waiting.
std::shared_ptr<ui::UIViewController> DayPagingViewController::pageViewControllerViewControllerBefore(ui::UIPageViewController&,
                                                                                                   ui::UIViewController& vc) {
  auto* day = dynamic_cast<DaySummaryViewController*>(&vc);
  if (!day || day->index() <= services_->firstIndex()) return nullptr;
  return newDayViewController(day->index() - 1);
}

std::shared_ptr<ui::UIViewController> DayPagingViewController::pageViewControllerViewControllerAfter(ui::UIPageViewController&,
                                                                                                  ui::UIViewController& vc) {
  auto* day = dynamic_cast<DaySummaryViewController*>(&vc);
  if (!day || day->index() >= services_->lastIndex()) return nullptr;
  return newDayViewController(day->index() + 1);
}

bool DayPagingViewController::swipe(bool forward) {
  // A swipe while a page change runs is not taken (and not kept for later).
  if (changing_ || !pager_) return false;
  return pager_->turnPage(forward ? ui::UIPageViewControllerNavigationDirection::Forward
                                  : ui::UIPageViewControllerNavigationDirection::Reverse);
}

void DayPagingViewController::pageViewControllerWillTransitionTo(ui::UIPageViewController&,
                                                                 const std::vector<std::shared_ptr<ui::UIViewController>>&) {
  historyLog().log("[FWNav] Page change begins");
  // swipe() refuses from here until the change has finished.
  changing_ = true;
}

void DayPagingViewController::pageViewControllerDidFinishAnimating(ui::UIPageViewController&, bool,
                                                                   const std::vector<std::shared_ptr<ui::UIViewController>>&,
                                                                   bool) {
  // Finished or interrupted, the change is over: swipes are taken again.
  historyLog().log("[FWNav] Page change finished");
  changing_ = false;
  // The pager is asked which page it ended on, so an interrupted change reports the page it fell
  // back to.
  pageShown();
}

// Goes to a day without a swipe. The index is cut to the stored range, and a day already shown
// changes nothing, not even the settle counter.
void DayPagingViewController::showIndex(std::int64_t index, bool animated) {
  index = std::clamp(index, services_->firstIndex(), services_->lastIndex());
  auto current = currentDay();
  if (!pager_ || (current && current->index() == index)) return;
  const auto direction = current && index < current->index() ? ui::UIPageViewControllerNavigationDirection::Reverse
                                                              : ui::UIPageViewControllerNavigationDirection::Forward;
  changing_ = true;
  std::weak_ptr<DayPagingViewController> weak = FWWeakSelf(this);
  // Only the newest change settles: one asked for meanwhile supersedes it.
  const std::uint64_t change = ++programmaticChanges_;
  // If change 8 is asked for while change 7 runs, 7 finds the counter at 8 and posts nothing, so
  // observers hear of the day that remains.
  auto settled = [weak, change] {
    auto self = weak.lock();
    if (self && change == self->programmaticChanges_)
      ui::NSNotificationCenter::defaultCenter().postNotificationName(kDayPagingViewControllerDayDidSettleNotification, self.get());
  };
  pager_->setViewControllers({newDayViewController(index)}, direction, animated,
                             [weak, animated, settled](bool finished) {
                               if (auto self = weak.lock()) {
                                 self->changing_ = false;
                                 self->pageShown();
                                 if (animated && finished) settled();
                               }
                             });
  // Without an animation the page is in place already. The notification still waits for the main
  // queue, so that the caller's own work is done before observers react.
  if (!animated) {
    changing_ = false;
    pageShown();
    platform::dispatch::Queue::main()->async(settled);
  }
}

// Run after each way of changing the page. It sets the current date, whose notification carries
// the calendar and the palette along, and then names the page for the bar, the tracker and the
// log.
void DayPagingViewController::pageShown() {
  auto day = currentDay();
  if (!day) return;
  services_->dateCache->setCurrentIndex(day->index(), this);
  setTitle(FitnessDateCache::longDateOfIndex(day->index()));
  if (auto tracker = FWTrackerNow(services_)) tracker->reportPageViewForKey(isoDay(day->index()));
  historyLog().log("[FWNav] Showing day %{public}lld", static_cast<long long>(day->index()));
}

// Does nothing when no page is shown or the picture could not be written. The completion handler
// is set before the sheet is presented and holds the pager weakly, since the sheet keeps it.
void DayPagingViewController::share() {
  auto day = currentDay();
  if (!day) return;
  const std::int64_t index = day->index();
  auto sheet = FWRingShareSheetForIndex(*services_, index);
  if (!sheet) return;
  std::weak_ptr<DayPagingViewController> weak = FWWeakSelf(this);
  sheet->setCompletionWithItemsHandler([weak](std::optional<std::string> activity, bool completed) {
    auto self = weak.lock();
    if (self && self->onShared) self->onShared(completed, activity.value_or(""));
  });
  historyLog().log("[FWNav] Sharing day %{public}lld", static_cast<long long>(index));
  presentViewController(sheet, true);
}

// ---- share picture

std::shared_ptr<ui::UIActivityViewController> FWRingShareSheetForIndex(const FitnessServices& services, std::int64_t index) {
  // A day without a summary still gives a picture, with the rings left at their default fractions.
  auto image = FWRingSharingImageForActivitySummary(services.summaryCache->summaryForIndex(index), index);
  // The share sheet takes files by URL: the picture goes to the app's temporary folder first.
  const auto folder = platform::files::devicePath(kFitnessShareFolder);
  std::error_code ec;
  // The overload with an error code does not throw, and a folder that already exists is no error.
  std::filesystem::create_directories(folder, ec);
  // One file per day: sharing the same day again replaces it.
  const auto file = folder / ("Activity-" + isoDay(index) + ".png");
  // If the folder could not be made, writing is not tried.
  if (ec || !image->writePNG(file)) {
    historyLog().error("[FWNav] The share picture was not written to %{public}@", file.string());
    return nullptr;
  }
  auto sheet = std::make_shared<ui::UIActivityViewController>(
      std::vector<ui::UIActivityItem>{{"file://" + file.string(), nullptr},
                                      {FWRingSharingTextForDate(index, services.lastIndex()), nullptr}});
  sheet->excludedActivityTypes = FWSharingExcludedActivityTypes();
  return sheet;
}

std::shared_ptr<ui::UIImage> FWRingSharingImageForActivitySummary(const std::optional<SMActivitySummary>& summary,
                                                                  std::int64_t index) {
  // An opaque picture at scale 1, so it has 1200 by 1200 pixels on any screen.
  ui::UIGraphicsBeginImageContextWithOptions({1200, 1200}, true, 1);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  SMRingGroup g;
  // Half the diameter of 816 is 408, which puts the rings' box at 192 from the left and 123 from
  // the top, ending at 939.
  g.centre = {192 + 408, 123 + 408};
  g.diameter = 816;
  g.thickness = 111;
  g.interspacing = 6;
  if (summary) g.fractions = {summary->moveFraction(), summary->exerciseFraction(), summary->standFraction()};
  platform::healthui::SMDrawRingGroup(cr, g);
  ui::TextLayoutParams p;
  p.text = ui::NSAttributedString(FitnessDateCache::longDateOfIndex(index));
  p.font = ui::UIFont::systemFontOfSize(60);
  p.color = ui::UIColor::colorWithRGBA(0.682, 0.706, 0.749, 1);
  p.width = 1200;
  p.numberOfLines = 1;
  p.alignment = ui::NSTextAlignment::Center;
  const ui::TextMetrics metrics = ui::measureText(p);
  // The date is centred on 1069.5, halfway between the rings' lower edge at 939 and the picture's
  // at 1200; half the measured height is taken off because text is placed by its top.
  ui::drawText(cr, p, {0, 1069.5 - metrics.size.height / 2});
  // Taken before the context ends, since there is no current picture to read afterwards.
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

std::string FWRingSharingTextForDate(std::int64_t index, std::int64_t todayIndex) {
  if (index == todayIndex) return "My activity rings today";
  return "My activity rings on " + FitnessDateCache::longDateOfIndex(index);
}

std::vector<std::string> FWSharingExcludedActivityTypes() {
  return {ui::UIActivityTypeAddToReadingList, "com.orvek.UIKit.activity.Flingo", "com.orvek.UIKit.activity.OpenInLeafio",
          ui::UIActivityTypeAssignToContact};
}

}  // namespace fitness
