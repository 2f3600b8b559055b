// X-axis descriptors of the portrait charts: the labels of the year scope (every three
// months, back from the end of the range), the month and week scopes (every `dayOffset`
// days back from the day before the range's end; a new month's first label names the
// month) and the day and hour scopes (start, middle, end). The newest label is highlighted.
//
// Contract:
// - Labels are made for the range [minValue, maxValue] (seconds since 1970) and kept until
//   the range changes; an invalid range (missing, or min above max) has none.
// - The year labels follow the range, not the moment they are made.
// - Texts are in the device's locale as it is when they are made; invalidateCache() has
//   them made again (after a locale change).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace viduva {

struct QMAxisLabel {
  double location = 0;
  std::string text;
  bool highlighted = false;
};

class QMAxisDescriptor {
 public:
  virtual ~QMAxisDescriptor() = default;
  void setRange(std::optional<double> minValue, std::optional<double> maxValue);
  std::optional<double> minValue() const { return min_; }
  std::optional<double> maxValue() const { return max_; }
  bool assertPropertiesValid() const { return min_ && max_ && *min_ <= *max_; }
  void invalidateCache();
  // Nothing for an invalid range.
  const std::vector<QMAxisLabel>* axisLabels();
  std::size_t numLabels() { return axisLabels() ? axisLabels()->size() : 0; }

 protected:
  virtual std::optional<std::vector<QMAxisLabel>> generateAxisLabels() const = 0;
  std::optional<double> min_, max_;

 private:
  std::optional<std::vector<QMAxisLabel>> cache_;
};

class QMYearAxisDescriptor : public QMAxisDescriptor {
 protected:
  std::optional<std::vector<QMAxisLabel>> generateAxisLabels() const override;
};

class QMMonthAxisDescriptor : public QMAxisDescriptor {
 public:
  explicit QMMonthAxisDescriptor(int dayOffset) : dayOffset_(dayOffset > 0 ? dayOffset : 1) {}
  int dayOffset() const { return dayOffset_; }

 protected:
  std::optional<std::vector<QMAxisLabel>> generateAxisLabels() const override;

 private:
  int dayOffset_;
};

class QMHourAxisDescriptor : public QMAxisDescriptor {
 protected:
  std::optional<std::vector<QMAxisLabel>> generateAxisLabels() const override;
};

// The descriptor of a time scope: year, month (every 7 days), week (every day), day/hour.
std::unique_ptr<QMAxisDescriptor> QMAxisDescriptorForTimeScope(std::int64_t timeScope);

}  // namespace viduva
