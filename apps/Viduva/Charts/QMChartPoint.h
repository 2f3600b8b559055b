// The chart engine's data: chart points (a date on the x axis, one or more numbers on the
// y axis), data sets (the ordered points of one series) and data groups (one set per
// series, with the group's minimum, maximum and average).
//
// Contract:
// - Dates are seconds since 1970. A point's y values are plain numbers in the provider's
//   unit; absent values are nothing (std::nullopt), never NaN stand-ins.
// - A set's points are replaced as a whole by each reload; copies of sets and groups share
//   the (immutable once reloaded) point objects, so render jobs read copies off the client
//   queue while the owner reloads the originals.
// - A group is the data source of the sets it makes and finds a set's index by its tag; a
//   set at index i survives a reload as the same object.
// - A source that answers no point for an index it counted is a programming error
//   (std::logic_error "Data point cannot be nil for index N").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace viduva {

// Opaque to the engine.
struct QMChartPointAnnotation {
  virtual ~QMChartPointAnnotation() = default;
};

class QMChartPoint {
 public:
  virtual ~QMChartPoint() = default;
  double xValue() const { return x_; }
  virtual void setXValue(double x) { x_ = x; }
  virtual std::optional<double> yValueForKey(std::int64_t key) const = 0;
  virtual std::vector<double> allYValues() const = 0;
  virtual std::optional<double> minYValue() const = 0;
  virtual std::optional<double> maxYValue() const = 0;
  virtual std::optional<double> averageYValue() const = 0;
  // The number the point stands for (a numeric point's number, a sleep point's last offset).
  virtual std::optional<double> yNumber() const = 0;
  const std::shared_ptr<QMChartPointAnnotation>& annotation() const { return annotation_; }
  virtual void setAnnotation(std::shared_ptr<QMChartPointAnnotation> a) { annotation_ = std::move(a); }
  virtual bool isEqual(const QMChartPoint& other) const { return this == &other; }
  virtual std::string description() const;

 protected:
  double x_ = 0;
  std::shared_ptr<QMChartPointAnnotation> annotation_;
};
using QMChartPointRef = std::shared_ptr<QMChartPoint>;

class QMChartPointNumeric : public QMChartPoint {
 public:
  QMChartPointNumeric(double x, std::optional<double> y) : y_(y) { x_ = x; }
  static QMChartPointRef chartPointWithXValue(double x, std::optional<double> y) {
    return std::make_shared<QMChartPointNumeric>(x, y);
  }
  std::optional<double> yValue() const { return y_; }
  void setYValue(std::optional<double> y) { y_ = y; }
  std::optional<double> yValueForKey(std::int64_t) const override { return y_; }
  std::vector<double> allYValues() const override { return y_ ? std::vector<double>{*y_} : std::vector<double>{}; }
  std::optional<double> minYValue() const override { return y_; }
  std::optional<double> maxYValue() const override { return y_; }
  std::optional<double> averageYValue() const override { return y_; }
  std::optional<double> yNumber() const override { return y_; }
  bool isEqual(const QMChartPoint& other) const override;

 private:
  std::optional<double> y_;
};

// Keys of min-max points.
inline constexpr std::int64_t QMMinMaxSeriesMinKey = -1001;  // "min"
inline constexpr std::int64_t QMMinMaxSeriesMaxKey = -1002;  // "max"

class QMChartPointDictionary : public QMChartPoint {
 public:
  QMChartPointDictionary(double x, std::map<std::int64_t, double> y) : y_(std::move(y)) { x_ = x; }
  static QMChartPointRef chartPointWithXValue(double x, std::map<std::int64_t, double> y) {
    return std::make_shared<QMChartPointDictionary>(x, std::move(y));
  }
  const std::map<std::int64_t, double>& yValue() const { return y_; }
  // 0 the mean, 1 the smallest value, anything else the largest.
  std::int64_t averageStyle() const { return averageStyle_; }
  void setAverageStyle(std::int64_t s) { averageStyle_ = s; }
  std::optional<double> yValueForKey(std::int64_t key) const override;
  std::vector<double> allYValues() const override;
  std::optional<double> minYValue() const override;
  std::optional<double> maxYValue() const override;
  std::optional<double> averageYValue() const override;
  std::optional<double> yNumber() const override;
  bool isEqual(const QMChartPoint& other) const override;

 private:
  std::map<std::int64_t, double> y_;
  std::int64_t averageStyle_ = 0;
};

// A night: (start, end) offset pairs in seconds.
class QMDailySleepSeriesChartPoint : public QMChartPoint {
 public:
  QMDailySleepSeriesChartPoint() = default;
  const std::vector<double>& timeIntervalOffsets() const { return offsets_; }
  void setTimeIntervalOffsets(std::vector<double> o) { offsets_ = std::move(o); }
  std::optional<double> yValueForKey(std::int64_t) const override { return std::nullopt; }
  std::vector<double> allYValues() const override { return offsets_; }
  std::optional<double> minYValue() const override;
  std::optional<double> maxYValue() const override;
  std::optional<double> averageYValue() const override;
  std::optional<double> yNumber() const override { return maxYValue(); }
  void setAnnotation(std::shared_ptr<QMChartPointAnnotation>) override {}

 private:
  std::vector<double> offsets_;
};

class QMChartDataSet;

class QMChartDataSetDataSource {
 public:
  virtual ~QMChartDataSetDataSource() = default;
  virtual std::size_t numberOfDataPointsForDataSet(const QMChartDataSet& set) = 0;
  virtual QMChartPointRef chartPointForIndex(const QMChartDataSet& set, std::size_t index) = 0;
  virtual bool answersAnnotations() const { return false; }
  virtual std::shared_ptr<QMChartPointAnnotation> annotationForPointAtIndex(const QMChartDataSet&, std::size_t) {
    return nullptr;
  }
};

class QMChartDataSet {
 public:
  void reloadData();
  void reloadDataPointAtIndex(std::size_t index);
  std::size_t numDataPoints() const { return data_.size(); }
  const QMChartPointRef& pointAtIndex(std::size_t i) const { return data_.at(i); }
  const std::vector<QMChartPointRef>& allDataPoints() const { return data_; }
  void setData(std::vector<QMChartPointRef> data) { data_ = std::move(data); }
  std::optional<double> minYValue() const;
  std::optional<double> maxYValue() const;
  std::optional<double> minXValue() const;
  std::optional<double> maxXValue() const;
  std::optional<double> totalYValue() const;
  std::optional<double> averageYValue() const;
  // Same points, no source, tag 0.
  std::shared_ptr<QMChartDataSet> copy() const;
  QMChartDataSetDataSource* dataSource() const { return source_; }
  void setDataSource(QMChartDataSetDataSource* s) { source_ = s; }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t t) { tag_ = t; }

 private:
  QMChartPointRef fetch(std::size_t index);
  std::vector<QMChartPointRef> data_;
  QMChartDataSetDataSource* source_ = nullptr;  // not owned: the group that made the set
  std::int64_t tag_ = 0;
};

class QMChartDataGroup;

class QMChartDataGroupDataSource {
 public:
  virtual ~QMChartDataGroupDataSource() = default;
  virtual std::size_t numberOfDataSetsInGroup(const QMChartDataGroup& group) = 0;
  virtual std::size_t numberOfPointsInSetAtIndex(const QMChartDataGroup& group, std::size_t set) = 0;
  virtual QMChartPointRef pointForSetAtIndex(const QMChartDataGroup& group, std::size_t set, std::size_t point) = 0;
};

class QMChartDataGroup : public QMChartDataSetDataSource {
 public:
  QMChartDataGroup() = default;
  QMChartDataGroup(const QMChartDataGroup&) = delete;
  QMChartDataGroup& operator=(const QMChartDataGroup&) = delete;
  void reloadData();
  void reloadDataInSetAtIndex(std::size_t index);
  void reloadDataPointInSetAtIndex(std::size_t set, std::size_t point);
  std::size_t numberOfDataSets() const { return sets_.size(); }
  std::shared_ptr<QMChartDataSet> dataSetAtIndex(std::size_t i) const { return i < sets_.size() ? sets_[i] : nullptr; }
  const std::vector<std::shared_ptr<QMChartDataSet>>& dataSets() const { return sets_; }
  std::optional<double> minYValue() const { return minY_; }
  std::optional<double> maxYValue() const { return maxY_; }
  std::optional<double> minXValue() const;
  std::optional<double> maxXValue() const;
  std::optional<double> averageYValue() const;
  bool isEmpty() const;
  // Copies of the sets (sharing the points), the same bounds, no source.
  std::unique_ptr<QMChartDataGroup> copy() const;
  // Weak in effect: the owner (a renderer) outlives its own group.
  void setDataSource(QMChartDataGroupDataSource* s) { source_ = s; }

  std::size_t numberOfDataPointsForDataSet(const QMChartDataSet& set) override;
  QMChartPointRef chartPointForIndex(const QMChartDataSet& set, std::size_t index) override;

 private:
  std::vector<std::shared_ptr<QMChartDataSet>> sets_;
  QMChartDataGroupDataSource* source_ = nullptr;
  std::optional<double> minY_, maxY_;
};

}  // namespace viduva
