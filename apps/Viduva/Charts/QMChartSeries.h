// Chart series: configured drawing rules for the points of one data set, faces over the
// chart engine's marks. QMChartSeries records one render's geometry and maps chart points
// to pixel positions; QMLineSeries describes a line (solid where neighbouring points have
// values, dashed across gaps), gradient fills under it and a marker on every point.
//
// Contract:
// - A series is configured once by its provider; the renderer draws copies (copy() keeps
//   the configuration, never the data), each prepared and drawn by one render job.
// - Pixel x = floor(width × fraction) + left inset, not limited to the render area; pixel
//   y = floor(height × fraction) limited to 0 … height, + top inset. Absent values and
//   absent bounds count as 0; a zero span puts everything in the middle.
// - Markers are drawn upright, so an up arrow (style 2) points up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "apps/Viduva/Charts/QMChartContext.h"
#include "apps/Viduva/Charts/QMChartPalette.h"
#include "apps/Viduva/Charts/QMChartPoint.h"
#include "platform/charts/CanvasMarks.h"

namespace viduva {

using platform::ui::UIEdgeInsets;

class QMChartSeries {
 public:
  virtual ~QMChartSeries() = default;
  virtual std::shared_ptr<QMChartSeries> copy() const = 0;
  virtual void prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                                   std::optional<double> maxY, const UIEdgeInsets& insets,
                                   std::shared_ptr<QMChartDataSet> dataSet);
  virtual void renderChart(QMChartContext&) {}
  virtual void renderFill(QMChartContext&) {}
  virtual void renderSecondaryFill(QMChartContext&) {}
  virtual bool shouldInvertAxis() const { return false; }

  CGPoint getPointFromChartPoint(const QMChartPoint& point) const;
  CGPoint getPointFromChartPoint(const QMChartPoint& point, std::int64_t key) const;
  bool yValueIsClamped(std::optional<double> value) const;
  double getXValueForPointFromChartPoint(const QMChartPoint& point) const;
  double getYValueForPointFromChartPointValue(std::optional<double> value) const;

  const std::shared_ptr<QMChartDataSet>& dataSet() const { return dataSet_; }
  CGSize imageSize() const { return imageSize_; }
  CGSize renderSize() const { return renderSize_; }
  const UIEdgeInsets& insets() const { return insets_; }
  std::optional<double> minYValue() const { return minY_; }
  std::optional<double> maxYValue() const { return maxY_; }

 protected:
  double minX_ = 0, maxX_ = 0;
  std::optional<double> minY_, maxY_;
  CGSize renderSize_, imageSize_;
  UIEdgeInsets insets_;
  std::shared_ptr<QMChartDataSet> dataSet_;
};

class QMLineSeries : public QMChartSeries {
 public:
  std::shared_ptr<QMChartSeries> copy() const override;
  void prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                           std::optional<double> maxY, const UIEdgeInsets& insets,
                           std::shared_ptr<QMChartDataSet> dataSet) override;
  void renderChart(QMChartContext& ctx) override;
  void renderFill(QMChartContext& ctx) override;
  void renderSecondaryFill(QMChartContext& ctx) override;

  // 0 sine (smoothed), 1 saw tooth, 2 square; anything else draws nothing.
  std::int32_t waveForm = 1;
  double lineWidth = 2.0;
  std::optional<UIColor> lineColor;
  std::shared_ptr<QMGradientObject> fillGradient, secondaryFillGradient;
  UIColor pointColor = UIColor::whiteColor();
  std::int64_t pointStyle = 1;
  double pointRadius = 5.0;
  double pointLineWidth = 1.0;
  double sineWaveSmoothingFactor = 0.5;

  const std::vector<CGPoint>& dataPoints() const { return dataPoints_; }
  // The connected (solid) or gap (dashed) regions: x spans of runs of two or more points.
  std::vector<CGRect> regions(bool connected) const;

 private:
  // Everything but a marker's circle at each point, so the line and fill stop at markers.
  platform::charts::canvas::Clip pointCutOut() const;
  platform::charts::canvas::Clip regionClip(bool connected) const;
  void renderGradientFill(QMChartContext& ctx, const std::shared_ptr<QMGradientObject>& gradient, bool connected);
  std::vector<CGPoint> dataPoints_;
};

}  // namespace viduva
