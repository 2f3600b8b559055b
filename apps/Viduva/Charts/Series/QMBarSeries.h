// Bar series: QMBarSeries draws one vertical bar per point from a base line near the
// bottom up to the point's value; QMDailySleepSeries draws one bar per sleep interval of
// each night on an inverted axis (earlier offsets nearer the top). Both draw into the fill
// layer only.
//
// Contract:
// - A copy keeps every setting, the fill style and its alpha included, so a bar drawn
//   through the renderer (which draws copies) looks as configured.
// - A night with an odd number of offsets has its last, unpaired offset left out.
#pragma once

#include <memory>

#include "apps/Viduva/Charts/QMChartSeries.h"
#include "platform/healthui/SMChartingRules.h"

namespace viduva {

class QMBarSeries : public QMChartSeries {
 public:
  std::shared_ptr<QMChartSeries> copy() const override;
  void prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                           std::optional<double> maxY, const UIEdgeInsets& insets,
                           std::shared_ptr<QMChartDataSet> dataSet) override;
  void renderFill(QMChartContext& ctx) override;

  QMLineCap lineCapStyle = QMLineCap::Round;
  UIColor fillColor = UIColor::whiteColor().colorWithAlphaComponent(0.5);
  double barWidth = 10.0;
  double bottomPadding = 0.0;
  double baselineAdjustment = 0.0;
  std::shared_ptr<platform::healthui::SMFillStyle> fillStyle;
  double fillAlpha = 0.0;

  // The bars as (from, to) pairs.
  const std::vector<std::pair<CGPoint, CGPoint>>& bars() const { return bars_; }

 protected:
  void copySettingsInto(QMBarSeries& other) const;
  std::vector<std::pair<CGPoint, CGPoint>> bars_;
};

class QMDailySleepSeries : public QMBarSeries {
 public:
  std::shared_ptr<QMChartSeries> copy() const override;
  void prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                           std::optional<double> maxY, const UIEdgeInsets& insets,
                           std::shared_ptr<QMChartDataSet> dataSet) override;
  bool shouldInvertAxis() const override { return true; }
};

}  // namespace viduva
