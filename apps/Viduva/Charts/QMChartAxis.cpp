#include "apps/Viduva/Charts/QMChartAxis.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "apps/Viduva/Charts/QMChartDateText.h"
#include "platform/healthui/SMDateCache.h"

namespace viduva {

using platform::healthui::SMCalendar;

namespace {

std::string monthText(double t) { return QMChartAbbreviatedMonth(t, QMChartLocale::current()); }

double midMonth(double t) {
  const double start = SMCalendar::startOfMonth(t);
  const double next = SMCalendar::addMonths(start, 1);
  return (start + next) / 2;
}

}  // namespace

void QMAxisDescriptor::setRange(std::optional<double> minValue, std::optional<double> maxValue) {
  if (minValue == min_ && maxValue == max_) return;
  min_ = minValue;
  max_ = maxValue;
  cache_.reset();
}

void QMAxisDescriptor::invalidateCache() { cache_.reset(); }

const std::vector<QMAxisLabel>* QMAxisDescriptor::axisLabels() {
  if (!assertPropertiesValid()) {
    cache_.reset();
    return nullptr;
  }
  if (!cache_) cache_ = generateAxisLabels();
  return cache_ ? &*cache_ : nullptr;
}

std::optional<std::vector<QMAxisLabel>> QMYearAxisDescriptor::generateAxisLabels() const {
  std::vector<QMAxisLabel> labels;
  // The month before the range's end, so the labels belong to the range they are made for.
  double date = midMonth(*max_ - 1);
  while (date >= *min_ && labels.size() < 64) {
    labels.push_back({date, "", false});
    date = SMCalendar::addMonths(date, -3);
  }
  std::reverse(labels.begin(), labels.end());
  int previousYear = INT_MIN;
  for (QMAxisLabel& l : labels) {
    const int year = SMCalendar::year(l.location);
    char yy[8];
    std::snprintf(yy, sizeof yy, " %02d", year % 100);
    l.text = year != previousYear ? monthText(l.location) + yy : monthText(l.location);
    previousYear = year;
  }
  if (!labels.empty()) labels.back().highlighted = true;
  return labels;
}

std::optional<std::vector<QMAxisLabel>> QMMonthAxisDescriptor::generateAxisLabels() const {
  std::vector<QMAxisLabel> labels;
  // Noon of the day before the range's end.
  double date = SMCalendar::addDays(SMCalendar::startOfDay(*max_ - 1), 0) + 12 * 3600.0;
  while (date > *min_ && labels.size() < 400) {
    labels.push_back({date, "", false});
    date = SMCalendar::addDays(date, -dayOffset_);
  }
  std::reverse(labels.begin(), labels.end());
  const QMChartLocale locale = QMChartLocale::current();
  int previousMonth = INT_MIN;
  for (QMAxisLabel& l : labels) {
    const int month = SMCalendar::month(l.location);
    // A week reads as dates too: the month names the first day of each month shown.
    if (month != previousMonth) l.text = QMChartAbbreviatedMonthAndDay(l.location, locale);
    else l.text = std::to_string(SMCalendar::dayOfMonth(l.location));
    previousMonth = month;
  }
  if (!labels.empty()) labels.back().highlighted = true;
  return labels;
}

std::optional<std::vector<QMAxisLabel>> QMHourAxisDescriptor::generateAxisLabels() const {
  double mid = (*min_ + *max_) / 2;
  if (SMCalendar::hour(mid) == 11) mid += 3600;
  const QMChartLocale locale = QMChartLocale::current();
  auto text = [&locale](double t) { return QMChartHour(t, locale); };
  return std::vector<QMAxisLabel>{{*min_, text(*min_), false}, {mid, text(mid), false}, {*max_, text(*max_), false}};
}

std::unique_ptr<QMAxisDescriptor> QMAxisDescriptorForTimeScope(std::int64_t timeScope) {
  switch (timeScope) {
    case 0: return std::make_unique<QMYearAxisDescriptor>();
    case 1: return std::make_unique<QMMonthAxisDescriptor>(7);
    case 2: return std::make_unique<QMMonthAxisDescriptor>(1);
    default: return std::make_unique<QMHourAxisDescriptor>();
  }
}

}  // namespace viduva
