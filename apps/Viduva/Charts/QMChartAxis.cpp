/*
 * Turns a time range into the labels along a chart's x axis. axisLabels() checks the range, has
 * the subclass's generateAxisLabels() fill an empty cache, and returns a pointer into that cache.
 * Each generator picks its dates, has them worded in one locale read per run, and passes them to
 * styledLabel(), which copies in the descriptor's style of that moment. The year and month
 * generators walk back from the range's end and then reverse, so the newest date is fixed and the
 * oldest falls where the steps leave it.
 */
#include "apps/Viduva/Charts/QMChartAxis.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "apps/Viduva/Charts/QMChartDateText.h"
#include "platform/healthui/SMDateCache.h"

namespace viduva {

using platform::healthui::SMCalendar;
namespace ui = platform::ui;

namespace {

// Halfway between two month starts: the start of the 16th in a 30-day month, noon on the 16th in a
// 31-day one. Stepping by whole months from there lands on a day that every month has.
double midMonth(double t) {
  const double start = SMCalendar::startOfMonth(t);
  const double next = SMCalendar::addMonths(start, 1);
  return (start + next) / 2;
}

// The value of a calendar component of a date, comparable between dates of one walk.
long long componentValue(QMCalendarUnit unit, double t) {
  // Equal values mean the same period. Values of different units do not compare with each other.
  switch (unit) {
    case QMCalendarUnit::Year: return SMCalendar::year(t);
    case QMCalendarUnit::Day: return static_cast<long long>(SMCalendar::startOfDay(t));
    case QMCalendarUnit::WeekOfYear:
      // The week is named by its first day (weeks start on Sunday).
      return static_cast<long long>(SMCalendar::addDays(SMCalendar::startOfDay(t), 1 - SMCalendar::weekday(t)));
    case QMCalendarUnit::Month: break;
  }
  // Twelve per year keeps months apart across a year's end: December 2026 gives 24324, January
  // 2027 gives 24325.
  return SMCalendar::year(t) * 12LL + SMCalendar::month(t);
}

std::string colorText(const std::optional<ui::UIColor>& c) {
  if (!c) return "(null)";
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%.3g, %.3g, %.3g, %.3g)", c->red, c->green, c->blue, c->alpha);
  return buf;
}

}  // namespace

std::string QMAxisLabel::description() const {
  char where[32];
  std::snprintf(where, sizeof where, "%.0f", location);
  return "Text: " + text + ", Location: " + where + ", Color: " + colorText(labelColor);
}

// Goes through axisLabels(), so this may generate the labels. An invalid range and an index past
// the end both give nullopt.
std::optional<double> QMAxisDescriptor::positionForLabelAtIndex(std::size_t i) {
  const auto* labels = axisLabels();
  if (!labels || i >= labels->size()) return std::nullopt;
  return (*labels)[i].location;
}

std::optional<std::string> QMAxisDescriptor::textForLabelAtIndex(std::size_t i) {
  const auto* labels = axisLabels();
  if (!labels || i >= labels->size()) return std::nullopt;
  return (*labels)[i].text;
}

// The second font is copied from the first, which relies on highlightedFont_ being declared before
// unhighlightedFont_.
QMCachedAxisDescriptor::QMCachedAxisDescriptor()
    : highlightedFont_(ui::UIFont::systemFontOfSize(10)), unhighlightedFont_(highlightedFont_) {}

void QMCachedAxisDescriptor::setMinValue(std::optional<double> v) {
  // Nothing is generated here, so setRange() can pass through one new and one old bound without
  // making labels for that mixture.
  if (v != min_) cachedAxisLabels_.reset();
  min_ = v;
}

void QMCachedAxisDescriptor::setMaxValue(std::optional<double> v) {
  if (v != max_) cachedAxisLabels_.reset();
  max_ = v;
}

const std::vector<QMAxisLabel>* QMCachedAxisDescriptor::axisLabels() {
  // The generators dereference min_ and max_ unchecked and depend on this test. A NaN bound fails
  // it too, as its comparison is false.
  if (!assertPropertiesValid()) {
    cachedAxisLabels_.reset();
    return nullptr;
  }
  // An empty vector counts as made and is kept, while nullopt has the generator run again on the
  // next call. The pointer returned is good until the cache is reset or replaced.
  if (!cachedAxisLabels_) cachedAxisLabels_ = generateAxisLabels();
  return cachedAxisLabels_ ? &*cachedAxisLabels_ : nullptr;
}

QMAxisLabel QMCachedAxisDescriptor::styledLabel(double location, std::string text, bool highlighted) const {
  QMAxisLabel l;
  l.location = location;
  l.text = std::move(text);
  l.highlighted = highlighted;
  l.labelColor = highlighted ? highlightedColor_ : unhighlightedColor_;
  l.labelFont = highlighted ? highlightedFont_ : unhighlightedFont_;
  l.compositingFilter = highlighted ? highlightedFilter_ : unhighlightedFilter_;
  return l;
}

void QMCachedAxisDescriptor::highlight(QMAxisLabel& label) const {
  // The new label is complete before it is assigned, so moving the text out of the label being
  // overwritten loses nothing.
  label = styledLabel(label.location, std::move(label.text), true);
}

std::optional<std::vector<QMAxisLabel>> QMYearAxisDescriptor::generateAxisLabels() const {
  std::vector<double> dates;
  // The month before the range's end, so the labels belong to the range they are made for.
  double date = midMonth(*max_ - 1);
  // From 1 January 2026 to 1 January 2027 this visits December, September, June and March, which
  // read "Mar 2026", "Jun", "Sep", "Dec" in English. The cap of 64 covers about 16 years; in a
  // longer range the oldest part has no labels.
  while (date >= *min_ && dates.size() < 64) {
    dates.push_back(date);
    date = SMCalendar::addMonths(date, -3);
  }
  std::reverse(dates.begin(), dates.end());
  std::vector<QMAxisLabel> labels;
  const QMChartLocale locale = QMChartLocale::current();
  int previousYear = INT_MIN;
  for (double d : dates) {
    const int year = SMCalendar::year(d);
    const auto dateTemplate =
        year != previousYear ? QMChartDateTemplate::AbbreviatedMonthAndYear : QMChartDateTemplate::AbbreviatedMonth;
    labels.push_back(styledLabel(d, QMChartDateWithTemplate(d, dateTemplate, locale), false));
    previousYear = year;
  }
  // The list is empty when the range starts after its last mid-month date, and back() needs an
  // element.
  if (!labels.empty()) highlight(labels.back());
  return labels;
}

std::optional<std::vector<QMAxisLabel>> QMMonthAxisDescriptor::generateAxisLabels() const {
  std::vector<double> dates;
  // Noon of the day before the range's end.
  double date = SMCalendar::startOfDay(*max_ - 1) + 12 * 3600.0;
  // With midnight bounds of 1 January and 1 February and an offset of 7, this collects the 31st,
  // 24th, 17th, 10th and 3rd. setDayOffset() keeps the offset at one or more, without which the
  // walk would not move back.
  while (date > *min_ && dates.size() < 400) {
    dates.push_back(date);
    date = SMCalendar::addDays(date, static_cast<int>(-dayOffset_));
  }
  std::reverse(dates.begin(), dates.end());
  const QMChartLocale locale = QMChartLocale::current();
  std::vector<QMAxisLabel> labels;
  // No period has this value, so the first label names its month.
  long long previous = LLONG_MIN;
  for (double d : dates) {
    const long long period = componentValue(monthMarkerUnit_, d);
    // The first label of a period names the month with the day, so a week reads as dates.
    labels.push_back(styledLabel(d, period != previous ? QMChartAbbreviatedMonthAndDay(d, locale)
                                                       : std::to_string(SMCalendar::dayOfMonth(d)),
                                 false));
    previous = period;
  }
  if (!labels.empty()) highlight(labels.back());
  return labels;
}

std::optional<std::vector<QMAxisLabel>> QMHourAxisDescriptor::generateAxisLabels() const {
  double mid = (*min_ + *max_) / 2;
  // A day ending at 23:59:59 has its middle just before noon, which would read "11 AM"; an hour
  // later it reads "12 PM". The label's location moves along with its text.
  if (SMCalendar::hour(mid) == 11) mid += 3600;
  const QMChartLocale locale = QMChartLocale::current();
  std::vector<QMAxisLabel> labels;
  for (double d : {*min_, mid, *max_}) labels.push_back(styledLabel(d, QMChartHour(d, locale), alwaysHighlight()));
  return labels;
}

std::unique_ptr<QMAxisDescriptor> QMAxisDescriptorForTimeScope(std::int64_t timeScope) {
  std::unique_ptr<QMCachedAxisDescriptor> d;
  // Scopes other than 0, 1 and 2 all get the hour axis.
  switch (timeScope) {
    case 0: d = std::make_unique<QMYearAxisDescriptor>(); break;
    case 1: d = std::make_unique<QMMonthAxisDescriptor>(7); break;
    case 2: d = std::make_unique<QMMonthAxisDescriptor>(1); break;
    default: {
      auto hours = std::make_unique<QMHourAxisDescriptor>();
      hours->setAlwaysHighlight(true);
      d = std::move(hours);
    }
  }
  // No labels exist yet, so these setters need no invalidateCache() after them.
  d->setHighlightedLabelColor(ui::UIColor::whiteColor());
  d->setUnhighlightedLabelColor(ui::UIColor::whiteColor().colorWithAlphaComponent(0.5));
  d->setUnhighlightedLabelFilter("plusL");
  d->setHighlightedLabelFont(ui::UIFont::boldSystemFontOfSize(10));
  d->setUnhighlightedLabelFont(ui::UIFont::systemFontOfSize(10));
  return d;
}

}  // namespace viduva
