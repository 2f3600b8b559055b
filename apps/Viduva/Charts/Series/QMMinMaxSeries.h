// The min-max series: per point a bar as wide as the markers from the minimum to the
// maximum (fill layer) and a marker at each end (chart layer), the markers cut out of the
// bar; ends closer than a marker's diameter draw one marker at their middle; a value above
// the chart's maximum sits at the top with an up arrow.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "apps/Viduva/Charts/QMChartSeries.h"

namespace viduva {

inline constexpr double ArrowPointBleedingOffset = 2.0;

class QMMinMaxSeries : public QMChartSeries {
 public:
  struct Record {
    std::uint64_t minMaxOptions = 0;  // 1: minimum clamped, 2: maximum clamped
    CGPoint absoluteMinPoint, absoluteMaxPoint;
  };
  std::shared_ptr<QMChartSeries> copy() const override;
  void prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                           std::optional<double> maxY, const UIEdgeInsets& insets,
                           std::shared_ptr<QMChartDataSet> dataSet) override;
  void renderFill(QMChartContext& ctx) override;
  void renderChart(QMChartContext& ctx) override;

  std::int64_t maxPointStyle = 0;
  std::int64_t minPointStyle = 0;
  UIColor pointColor = UIColor::whiteColor();
  UIColor fillColor = UIColor::whiteColor().colorWithAlphaComponent(0.5);
  double pointRadius = 5.0;
  double pointLineWidth = 1.0;

  const std::vector<Record>& dataPoints() const { return records_; }
  bool isCentre(const Record& r) const;

 private:
  // The marker's outline cut out of the bar at an end: a circle, or an arrow's shape.
  std::optional<platform::charts::canvas::Shape> cutOutForPoint(std::int64_t style, bool minimumEnd, CGPoint p) const;
  std::vector<Record> records_;
};

}  // namespace viduva
