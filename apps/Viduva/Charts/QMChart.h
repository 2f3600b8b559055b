// The portrait chart view (QMChart): the renderer's three images (chart, fill, secondary
// fill) over an exchangeable background, with x-axis labels below; and the one background
// of this system, QMDottedAverageBackgroundView: a dotted line at the average, the maximum's
// text top right, the minimum's bottom right, and "CHART_NO_DATA" when there is nothing.
//
// Contract:
// - refreshChart() asks the renderer for the view's size and scale (insets of 3 points top
//   and bottom, fills drawn separately) and, on the main queue, shows the result with a
//   cross-fade (renderCount() counts the pictures shown). Until a new picture arrives the
//   old one stays; the renderer never hands back an older picture after a newer one.
// - The background's texts come from its formatter (the row's value formatter); labels and
//   line stay hidden while the bounds are unusable, and the line is hidden when the average
//   lies outside them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Charts/QMChartAxis.h"
#include "apps/Viduva/Charts/QMChartRenderer.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace viduva {

class QMChartBackgroundView : public platform::ui::UIView {
 public:
  void setMinValue(std::optional<double> min, std::optional<double> max, std::optional<double> average,
                   std::optional<double> maxData, std::int64_t decimalPrecision);
  std::optional<double> minValue() const { return min_; }
  std::optional<double> maxValue() const { return max_; }
  std::optional<double> averageValue() const { return average_; }
  std::optional<double> maxDataValue() const { return maxData_; }
  std::int64_t decimalPrecision() const { return precision_; }
  bool isInverted() const { return inverted_; }
  virtual void setInverted(bool i) { inverted_ = i; }
  virtual void setShowNoDataLabel(bool s) { showNoData_ = s; }
  bool showNoDataLabel() const { return showNoData_; }
  UIEdgeInsets chartInsets;

 protected:
  virtual void valuesDidChange() {}
  std::optional<double> min_, max_, average_, maxData_;
  std::int64_t precision_ = 0;
  bool inverted_ = false, showNoData_ = false;
};

class QMDottedAverageBackgroundView : public QMChartBackgroundView {
 public:
  QMDottedAverageBackgroundView();
  std::string className() const override { return "QMDottedAverageBackgroundView"; }
  // The text of a value (absent: the no-data text).
  std::function<std::string(std::optional<double>)> formattedStringWithValue;
  void setHideAverageLine(bool h);
  void setHideMinMaxLabels(bool h);
  void setShowNoDataLabel(bool s) override;
  void setInverted(bool i) override;
  void layoutSubviews() override;
  void drawRect(platform::ui::CGContext& ctx, const CGRect& rect) override;
  const std::shared_ptr<platform::ui::UILabel>& topLabel() const { return top_; }
  const std::shared_ptr<platform::ui::UILabel>& bottomLabel() const { return bottom_; }
  const std::shared_ptr<platform::ui::UILabel>& noDataLabel() const { return noData_; }
  double averageLineAlpha() const { return lineAlpha_; }
  CGRect averageLineFrame() const { return line_; }
  double labelPadding = 2.0;
  UIColor averageLineColor = UIColor::whiteColor();

 protected:
  void valuesDidChange() override;

 private:
  void applyVisibility();
  std::shared_ptr<platform::ui::UILabel> top_, bottom_, noData_;
  bool hideAverage_ = false, hideMinMax_ = false;
  double lineAlpha_ = 0;
  CGRect line_;
};

// Where the x-axis labels go: a frame a column wide for each label, centred on its place,
// and the one factor every label's font is drawn at so that the widest text fits its column.
struct QMChartAxisLabelLayoutContext {
  double fontRatio = 1.0;
  std::vector<platform::ui::CGRect> targetFrames;
};

class QMChart : public platform::ui::UIView {
 public:
  // The axis is that of `timeScope`; the pictures come from the renderer set after.
  explicit QMChart(std::int64_t timeScope);
  std::string className() const override { return "QMChart"; }
  ~QMChart() override;
  void setDateRange(std::optional<double> minX, std::optional<double> maxX);
  // Another descriptor for the axis; it takes over the range of the one it replaces.
  void setXAxisDescriptor(std::unique_ptr<QMAxisDescriptor> descriptor);
  QMAxisDescriptor& xAxisDescriptor() const { return *axis_; }
  // The device's locale changed: the axis texts are made again.
  void localeDidChange();
  void setAverageValue(std::optional<double> average) { average_ = average; }
  void setBackgroundView(std::shared_ptr<QMChartBackgroundView> background);
  const std::shared_ptr<QMChartBackgroundView>& backgroundView() const { return background_; }
  // Whose pictures the chart shows; the next reloadData() asks it. A picture that an
  // earlier renderer hands back afterwards is dropped.
  void setChartRenderer(std::shared_ptr<QMChartRenderer> renderer) { renderer_ = std::move(renderer); }
  const std::shared_ptr<QMChartRenderer>& renderer() const { return renderer_; }
  void refreshChart();
  // Renders again; with animation style 1 and `animated`, the pictures last drawn stay at
  // once and the fresh ones cross-fade in over `animationDuration`; otherwise each is
  // simply replaced.
  void reloadData(bool animated);
  void setAnimationStyle(std::int64_t style) { animationStyle_ = style; }
  std::int64_t animationStyle() const { return animationStyle_; }
  void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
  double animationDuration() const { return animationDuration_; }
  // Pictures shown by a cross-fade, and replaced at once.
  std::size_t crossFades() const { return crossFades_; }
  std::size_t plainReplacements() const { return plainReplacements_; }
  void layoutSubviews() override;
  std::size_t renderCount() const { return renders_; }
  std::function<void()> onRender;  // after a picture is shown
  // The label views, left to right. They are reused from one layout to the next: only
  // the difference in count is made or faded out; the first layout is not animated, later
  // ones move the labels over 0.25 seconds.
  const std::vector<std::shared_ptr<platform::ui::UILabel>>& xAxisLabels() const { return labels_; }
  // The labels are laid out again at the next layout pass, whatever the bounds.
  void setNeedsLayoutAxis() { boundsCacheForAxisLayout_ = {}; }
  platform::ui::CGRect boundsCacheForAxisLayout() const { return boundsCacheForAxisLayout_; }
  double xAxisColumnWidth() const;
  QMChartAxisLabelLayoutContext xAxisLabelLayoutContext(const std::vector<QMAxisLabel>& labels, double centerY) const;
  const std::shared_ptr<platform::ui::UIImageView>& chartImageView() const { return chartView_; }
  // One-pixel lines above the chart and above the axis gutter, `dividerInset` in from
  // either side, as is the background (taken at the next layout).
  const std::shared_ptr<platform::ui::UIView>& topDividerView() const { return topDivider_; }
  const std::shared_ptr<platform::ui::UIView>& bottomDividerView() const { return bottomDivider_; }
  void setDividerInset(double inset) {
    dividerInset_ = inset;
    setNeedsLayout();
  }
  double dividerInset() const { return dividerInset_; }
  // The band at the bottom that holds the axis labels; taken at the next layout.
  void setXAxisGutterHeight(double height) { xAxisGutterHeight_ = height; }
  double xAxisGutterHeight() const { return xAxisGutterHeight_; }
  static constexpr double kDefaultXAxisGutterHeight = 33;
  // Where the pictures are shown: the bounds from 3 points above the top to 3 points
  // below the gutter's top, so that a mark on either bound is drawn whole.
  platform::ui::CGRect chartRect() const;
  // How each picture blends with what lies below it ("" draws it plainly); a cross-fade
  // keeps the filter.
  void setChartCompositingFilter(std::string filter);
  void setChartFillCompositingFilter(std::string filter);
  void setChartSecondaryFillCompositingFilter(std::string filter);
  const std::shared_ptr<platform::ui::UIImageView>& chartFillView() const { return fillView_; }
  const std::shared_ptr<platform::ui::UIImageView>& chartSecondaryFillView() const { return secondaryView_; }

 private:
  void layoutXAxisLabelsIfNeeded();
  void refreshAxis();
  void showImages(std::shared_ptr<UIImage> chart, std::shared_ptr<UIImage> fill, std::shared_ptr<UIImage> secondary,
                  bool finished);
  std::shared_ptr<QMChartRenderer> renderer_;
  std::unique_ptr<QMAxisDescriptor> axis_;
  std::shared_ptr<QMChartBackgroundView> background_;
  std::shared_ptr<platform::ui::UIView> topDivider_, bottomDivider_;
  std::shared_ptr<platform::ui::UIImageView> secondaryView_, fillView_, chartView_;
  double dividerInset_ = 10;
  double xAxisGutterHeight_ = kDefaultXAxisGutterHeight;
  std::int64_t animationStyle_ = 0;
  double animationDuration_ = 0.5;
  bool crossFadeNext_ = false;
  std::size_t crossFades_ = 0, plainReplacements_ = 0;
  std::vector<std::shared_ptr<platform::ui::UILabel>> labels_;
  platform::ui::CGRect boundsCacheForAxisLayout_;
  std::optional<double> average_;
  std::size_t renders_ = 0;
  std::int32_t localeToken_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
