// Series of time periods and categories on horizontal lines. QMCenteredHorizontalLineSeries
// draws periods (points of value 0, in start/end pairs) as segments across the middle and
// events (value 1) as rings. The stacked series lay out one row per category value, top
// to bottom in a fixed order, labelled at the right: QMStackedHorizontalLineSeries draws
// segments between pairs of a row's points, QMStackedDotSeries a marker per point in every
// row whose value the point has.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Charts/QMChartSeries.h"

namespace viduva {

class QMCenteredHorizontalLineSeries : public QMChartSeries {
 public:
  std::shared_ptr<QMChartSeries> copy() const override;
  void renderFill(QMChartContext& ctx) override;
  void renderChart(QMChartContext& ctx) override;
  UIColor fillColor = UIColor::whiteColor().colorWithAlphaComponent(0.5);
  std::optional<UIColor> accentColor;
  double lineWidth = 3.0;
  // Positions of the points whose value, as an integer, is `kind`, on the middle line.
  std::vector<CGPoint> pointsOfKind(std::int64_t kind) const;
};

class QMStackedValueSeries : public QMChartSeries {
 public:
  void prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                           std::optional<double> maxY, const UIEdgeInsets& insets,
                           std::shared_ptr<QMChartDataSet> dataSet) override;
  void renderChart(QMChartContext& ctx) override;  // the labels
  // Once per row, in `enumeratedValueOrder`: the row's positions (none when it has no
  // points) and its y.
  void enumerateChartPoints(const std::function<void(const std::vector<CGPoint>*, std::int64_t, double)>& block) const;

  platform::ui::UIFont labelFont = platform::ui::UIFont::systemFontOfSize(10);
  UIColor labelColor = UIColor::whiteColor();
  std::map<std::int64_t, std::string> valueLabels;
  std::vector<std::int64_t> enumeratedValueOrder;

 protected:
  virtual std::map<std::int64_t, std::vector<CGPoint>> createChartPointsByValueFromDataSet() const { return {}; }
  void copyStackedInto(QMStackedValueSeries& other) const;
  std::map<std::int64_t, std::vector<CGPoint>> chartPointsByValue_;
};

class QMStackedHorizontalLineSeries : public QMStackedValueSeries {
 public:
  std::shared_ptr<QMChartSeries> copy() const override;
  void renderFill(QMChartContext& ctx) override;
  UIColor fillColor = UIColor::whiteColor().colorWithAlphaComponent(0.5);
  double lineWidth = 5.0;

 protected:
  std::map<std::int64_t, std::vector<CGPoint>> createChartPointsByValueFromDataSet() const override;
};

class QMStackedDotSeries : public QMStackedValueSeries {
 public:
  std::shared_ptr<QMChartSeries> copy() const override;
  void renderChart(QMChartContext& ctx) override;
  UIColor pointColor = UIColor::whiteColor();
  std::int64_t pointStyle = 0;
  double pointRadius = 3;
  double pointLineWidth = 1;

 protected:
  std::map<std::int64_t, std::vector<CGPoint>> createChartPointsByValueFromDataSet() const override;
};

}  // namespace viduva
