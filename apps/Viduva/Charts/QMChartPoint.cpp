/*
 * Stores chart points and reduces them to bounds, totals and averages. A reload runs from the
 * group to each set, and the set asks back through the group, which finds the index by the set's
 * tag and passes the question to its own source. The group keeps its y bounds from the last full
 * reload; x bounds and averages are worked out on each call.
 */
#include "apps/Viduva/Charts/QMChartPoint.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "platform/log/Log.h"

namespace viduva {

namespace {

// A sum that overflows to infinity is reported as no value.
std::optional<double> finite(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// A missing side loses to a present one, so nullopt can start a running minimum or maximum. With
// std::less, 3 and 5 give 3; a tie keeps a.
template <typename F>
std::optional<double> pick(std::optional<double> a, std::optional<double> b, F better) {
  if (!a) return b;
  if (!b) return a;
  return better(*b, *a) ? b : a;
}

}  // namespace

// Meant for reading, not for comparing: the stream's default six digits turn 1700000000 into
// 1.7e+09. A point at 10 with no values prints as "<10:>".
std::string QMChartPoint::description() const {
  std::ostringstream out;
  out << "<" << x_ << ":";
  for (double v : allYValues()) out << ' ' << v;
  out << ">";
  return out.str();
}

bool QMChartPointNumeric::isEqual(const QMChartPoint& other) const {
  auto* o = dynamic_cast<const QMChartPointNumeric*>(&other);
  return o && o->x_ == x_ && o->y_ == y_;
}

std::optional<double> QMChartPointDictionary::yValueForKey(std::int64_t key) const {
  auto found = y_.find(key);
  if (found == y_.end()) return std::nullopt;
  return found->second;
}

// Values come in ascending key order, so a min-max point lists its maximum (-1002) before its
// minimum (-1001).
std::vector<double> QMChartPointDictionary::allYValues() const {
  std::vector<double> out;
  for (const auto& [k, v] : y_) out.push_back(v);
  return out;
}

std::optional<double> QMChartPointDictionary::minYValue() const {
  if (y_.empty()) return std::nullopt;
  auto all = allYValues();
  return *std::min_element(all.begin(), all.end());
}

std::optional<double> QMChartPointDictionary::maxYValue() const {
  if (y_.empty()) return std::nullopt;
  auto all = allYValues();
  return *std::max_element(all.begin(), all.end());
}

// Values 2, 4 and 9 give 5 in style 0, 2 in style 1 and 9 in any other. minYValue and maxYValue
// handle an empty map themselves.
std::optional<double> QMChartPointDictionary::averageYValue() const {
  if (averageStyle_ == 1) return minYValue();
  if (averageStyle_ != 0) return maxYValue();
  if (y_.empty()) return std::nullopt;
  double sum = 0;
  for (const auto& [k, v] : y_) sum += v;
  return finite(sum / static_cast<double>(y_.size()));
}

// The value of the largest key, not the largest value: {-1002: 9, -1001: 4} gives 4.
std::optional<double> QMChartPointDictionary::yNumber() const {
  auto all = allYValues();
  if (all.empty()) return std::nullopt;
  return all.back();
}

bool QMChartPointDictionary::isEqual(const QMChartPoint& other) const {
  auto* o = dynamic_cast<const QMChartPointDictionary*>(&other);
  return o && o->x_ == x_ && o->y_ == y_ && o->averageStyle_ == averageStyle_;
}

// Nothing here sorts the offsets, so they must ascend for the first to be the smallest and the
// last the largest.
std::optional<double> QMDailySleepSeriesChartPoint::minYValue() const {
  if (offsets_.empty()) return std::nullopt;
  return offsets_.front();
}
std::optional<double> QMDailySleepSeriesChartPoint::maxYValue() const {
  if (offsets_.empty()) return std::nullopt;
  return offsets_.back();
}
std::optional<double> QMDailySleepSeriesChartPoint::averageYValue() const {
  if (offsets_.empty()) return std::nullopt;
  double sum = 0;
  for (double v : offsets_) sum += v;
  return finite(sum / static_cast<double>(offsets_.size()));
}

// Both callers make sure there is a source. The annotation is set on the very object the source
// returned, and a source that answers no annotations passes null.
QMChartPointRef QMChartDataSet::fetch(std::size_t index) {
  QMChartPointRef point = source_->chartPointForIndex(*this, index);
  if (!point) throw std::logic_error("Data point cannot be nil for index " + std::to_string(index));
  point->setAnnotation(source_->answersAnnotations() ? source_->annotationForPointAtIndex(*this, index) : nullptr);
  return point;
}

void QMChartDataSet::reloadData() {
  // Collected apart and moved in at the end, so a fetch that throws leaves the old points in
  // place.
  std::vector<QMChartPointRef> data;
  const std::size_t n = source_ ? source_->numberOfDataPointsForDataSet(*this) : 0;
  data.reserve(n);
  for (std::size_t i = 0; i < n; ++i) data.push_back(fetch(i));
  data_ = std::move(data);
}

void QMChartDataSet::reloadDataPointAtIndex(std::size_t index) {
  if (index >= data_.size() || !source_) return;
  // The pointer is replaced, so copies of the set keep the old point.
  data_[index] = fetch(index);
}

std::optional<double> QMChartDataSet::minYValue() const {
  std::optional<double> out;
  for (const auto& p : data_) out = pick(out, p->minYValue(), std::less<double>());
  return out;
}
std::optional<double> QMChartDataSet::maxYValue() const {
  std::optional<double> out;
  for (const auto& p : data_) out = pick(out, p->maxYValue(), std::greater<double>());
  return out;
}
std::optional<double> QMChartDataSet::minXValue() const {
  std::optional<double> out;
  for (const auto& p : data_) out = pick(out, p->xValue(), std::less<double>());
  return out;
}
std::optional<double> QMChartDataSet::maxXValue() const {
  std::optional<double> out;
  for (const auto& p : data_) out = pick(out, p->xValue(), std::greater<double>());
  return out;
}
std::optional<double> QMChartDataSet::totalYValue() const {
  double sum = 0;
  for (const auto& p : data_) sum += p->averageYValue().value_or(0);
  return finite(sum);
}
// Points without an average add 0 but still count in the divisor: 4, none and 8 give 12 / 3 = 4,
// where the group's averageYValue gives 6.
std::optional<double> QMChartDataSet::averageYValue() const {
  auto total = totalYValue();
  if (!total || data_.empty()) return std::nullopt;
  return finite(*total / static_cast<double>(data_.size()));
}

std::shared_ptr<QMChartDataSet> QMChartDataSet::copy() const {
  auto out = std::make_shared<QMChartDataSet>();
  out->data_ = data_;
  return out;
}

void QMChartDataGroup::reloadData() {
  const std::size_t n = source_ ? source_->numberOfDataSetsInGroup(*this) : 0;
  std::vector<std::shared_ptr<QMChartDataSet>> sets;
  for (std::size_t i = 0; i < n; ++i) {
    std::shared_ptr<QMChartDataSet> set = i < sets_.size() ? sets_[i] : nullptr;
    if (!set) {
      set = std::make_shared<QMChartDataSet>();
      // Source and tag must be in place before reloadData: the set counts and fetches through this
      // group, and the tag says which set it is.
      set->setDataSource(this);
      set->setTag(static_cast<std::int64_t>(i));
    }
    set->reloadData();
    sets.push_back(set);
  }
  sets_ = std::move(sets);
  minY_ = maxY_ = std::nullopt;
  for (const auto& s : sets_) {
    minY_ = pick(minY_, s->minYValue(), std::less<double>());
    maxY_ = pick(maxY_, s->maxYValue(), std::greater<double>());
  }
}

void QMChartDataGroup::reloadDataInSetAtIndex(std::size_t index) {
  if (index >= sets_.size()) {
    platform::log::Logger::get("com.orvek.Viduva", "charts").error("Error: index %zu out of bounds", index);
    return;
  }
  sets_[index]->reloadData();
}

void QMChartDataGroup::reloadDataPointInSetAtIndex(std::size_t set, std::size_t point) {
  if (set < sets_.size()) sets_[set]->reloadDataPointAtIndex(point);
}

std::optional<double> QMChartDataGroup::minXValue() const {
  std::optional<double> out;
  for (const auto& s : sets_) out = pick(out, s->minXValue(), std::less<double>());
  return out;
}
std::optional<double> QMChartDataGroup::maxXValue() const {
  std::optional<double> out;
  for (const auto& s : sets_) out = pick(out, s->maxXValue(), std::greater<double>());
  return out;
}

// Weighted by point, so a long set counts for more than a short one.
std::optional<double> QMChartDataGroup::averageYValue() const {
  double sum = 0;
  std::size_t n = 0;
  for (const auto& s : sets_)
    for (const auto& p : s->allDataPoints())
      if (auto a = p->averageYValue()) sum += *a, ++n;
  if (n == 0) return std::nullopt;
  return finite(sum / static_cast<double>(n));
}

bool QMChartDataGroup::isEmpty() const {
  for (const auto& s : sets_)
    if (s->numDataPoints() > 0) return false;
  return true;
}

// The copy keeps its bounds without a source; reloadData on it would count 0 sets and drop them
// all.
std::unique_ptr<QMChartDataGroup> QMChartDataGroup::copy() const {
  auto out = std::make_unique<QMChartDataGroup>();
  for (const auto& s : sets_) out->sets_.push_back(s->copy());
  out->minY_ = minY_;
  out->maxY_ = maxY_;
  return out;
}

std::size_t QMChartDataGroup::numberOfDataPointsForDataSet(const QMChartDataSet& set) {
  // A negative tag cast to std::size_t would become a huge index.
  if (!source_ || set.tag() < 0) return 0;
  return source_->numberOfPointsInSetAtIndex(*this, static_cast<std::size_t>(set.tag()));
}

QMChartPointRef QMChartDataGroup::chartPointForIndex(const QMChartDataSet& set, std::size_t index) {
  if (!source_) return nullptr;
  QMChartPointRef p = source_->pointForSetAtIndex(*this, static_cast<std::size_t>(set.tag()), index);
  if (!p) throw std::logic_error("Chart point cannot be nil for dataGroup:pointForSetAtIndex:pointIndex:");
  return p;
}

}  // namespace viduva
