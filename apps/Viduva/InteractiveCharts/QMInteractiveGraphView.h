// The interactive chart's graph view: stacks of series over one date axis at one zoom
// level, described to the chart engine, which draws them. The user pans it (it settles
// on the period its middle shows), presses and holds to select the point under the
// finger, or presses, holds and drags to select a range; a tap ends a selection.
//
// Contract:
// - The visible range is a period of the zoom level inside the axis range; panning moves
//   by whole periods when it comes to rest, never past the axis. A pan that ends with
//   speed carries on, slowing down every frame, and settles once slow or at the axis's
//   end; a new touch stops it where it is. While the content moves, the range in view is
//   reported with change context 1 (every frame), and the settled one with context 2.
// - The y axis of each stack is scaled to the points in view (bars and durations from 0);
//   with no points, or all at one value, it still has a span, so nothing is divided by 0.
//   A series with an axis of its own (durations) sets the steps and texts of its stack's.
// - A numeric x axis (plain numbers, no dates) labels round values of the visible span and
//   pans by exactly what was dragged, inside the axis range, never snapping to a period.
// - Selection is reported with the chosen points of every series of the stack touched;
//   a series that is replaced drops its selection with it.
// - A line with styles of its own is drawn unhighlighted while nothing of its stack is
//   selected, highlighted while something is, and selected over the span selected; a bar
//   series with styles draws its selected bars in the selected stroke.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/View.h"

namespace platform::charts {
class LinearScale;
struct Chart;
}  // namespace platform::charts

namespace viduva {

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::CGSize;

struct QMGraphSelection {
  std::size_t stack = 0;
  double startX = 0, endX = 0;  // the selected span of the axis (one point's interval, or a range)
  // Per series of the stack: the records selected.
  std::vector<std::pair<std::shared_ptr<QMGraphSeries>, platform::healthui::SMChartPoints>> points;
  bool isRange = false;
};

class QMInteractiveGraphView : public platform::ui::UIView {
 public:
  explicit QMInteractiveGraphView(std::int64_t timeScope);
  ~QMInteractiveGraphView() override;
  std::string className() const override { return "QMInteractiveGraphView"; }
  std::int64_t dateZoom() const { return zoom_; }

  void setStacks(std::vector<std::vector<std::shared_ptr<QMGraphSeries>>> stacks);
  const std::vector<std::vector<std::shared_ptr<QMGraphSeries>>>& stacks() const { return stacks_; }
  // The graph leaves the screen: its series go, and a deceleration stops without a word.
  void removeSeries();

  void setEffectiveAxisRange(platform::healthui::SMDateSpan axis, platform::healthui::SMDateSpan visible);
  void setNumericXAxis(bool numeric) { numericXAxis_ = numeric; setNeedsDisplay(); }
  bool numericXAxis() const { return numericXAxis_; }
  // The x axis's ticks in view now: their position in this view and their texts.
  std::vector<std::pair<double, std::string>> xAxisTicks() const;
  const platform::healthui::SMDateSpan& effectiveAxisRange() const { return axis_; }
  const platform::healthui::SMDateSpan& effectiveVisibleRangeCadence() const { return visible_; }
  // What is shown now: while the content moves, the dragged or decelerating range.
  const platform::healthui::SMDateSpan& effectiveVisibleRangeActive() const { return live_; }
  void setEffectiveVisibleRangeActive(platform::healthui::SMDateSpan visible);

  // Reads every series' points for the visible range; true when all are loaded.
  bool reloadSeries();
  // reloadSeries after the data changed somewhere: a selection stays while the points of
  // its stack are still those it was made on (a block of another range arrived), and goes
  // once they change, with the values it showed.
  bool refreshSeries();
  bool seriesLoaded() const { return loaded_; }
  std::pair<double, double> yRangeForStack(std::size_t stack) const;
  // The y axes a stack shows together: the first draws the stack's labels and grid, before
  // the axis of any of its series. Kept across new stacks.
  void setAxesToShowSimultaneously(std::vector<std::shared_ptr<const QMGraphYAxis>> axes, std::size_t stack);
  std::vector<std::shared_ptr<const QMGraphYAxis>> axesToShowSimultaneously(std::size_t stack) const;
  // The texts the y axis of a stack shows now, bottom up. A stack of period rows alone
  // names its rows (the category values drawn on them), not numbers.
  std::vector<std::string> yAxisLabelsForStack(std::size_t stack) const;

  // What the user does, also reachable from the script verbs.
  void panBy(double points);
  // Carries the content on at the speed (points per second, + towards the past).
  void decelerateWithVelocity(double pointsPerSecond);
  bool isScrollViewDecelerating() const { return decelerator_ != nullptr; }
  // Settles a deceleration where it has got to.
  void stopDecelerating();
  // Per millisecond, as a scroll view slows down; below the minimum speed it settles.
  static constexpr double kDecelerationRate = 0.998, kMinimumVelocity = 20;
  bool selectAt(CGPoint point);                 // in this view's coordinates
  bool selectRange(CGPoint from, CGPoint to);
  void clearSelection();
  const std::optional<QMGraphSelection>& selection() const { return selection_; }
  double xForDate(double t) const;
  double dateForX(double x) const;
  CGRect plotRectForStack(std::size_t stack) const;

  std::function<void(platform::healthui::SMDateSpan visible, int changeContext)> onVisibleRangeChange;
  std::function<void(const QMGraphSelection&)> onSelect;
  std::function<void()> onDeselect;
  std::function<void()> onTapYAxis;
  // The colour the selection line is drawn in (the overlay's, for heart rate).
  platform::ui::UIColor selectionLineColor = platform::ui::UIColor::systemGrayColor();
  // Periods drawn as bands behind the series (start, end dates), in this colour.
  std::vector<std::pair<double, double>> highlightedPeriods;
  platform::ui::UIColor highlightColor = platform::ui::UIColor::systemGrayColor();
  std::size_t drawCount() const { return draws_; }
  // A frozen graph: no x axis, and presses and drags do nothing.
  void setDisableXAxis(bool d) { disableXAxis_ = d; setNeedsDisplay(); }
  void setDisableSelection(bool d) { if ((disableSelection_ = d)) clearSelection(); }
  void setDisableScrolling(bool d) {
    if ((disableScrolling_ = d)) stopDecelerating();
    panOffset_ = 0;
  }
  bool disableXAxis() const { return disableXAxis_; }
  bool disableSelection() const { return disableSelection_; }
  bool disableScrolling() const { return disableScrolling_; }

  // Room kept right of the y axis labels for views standing on the axis (the day rings).
  void setYAxisAccessoryWidth(double w) { accessoryWidth_ = w > 0 ? w : 0; setNeedsDisplay(); }
  double yAxisAccessoryWidth() const { return accessoryWidth_; }

  void drawRect(platform::ui::CGContext& ctx, const CGRect& rect) override;
  static constexpr double kYAxisWidth = 40, kXAxisHeight = 25;

 private:
  // Adds a series' shapes to the chart the engine draws. `selection`: the selection when it
  // lies in this series' stack, else null.
  void describeSeries(platform::charts::Chart& chart, const QMGraphSeries& series, const CGRect& plot, double yMin,
                      double yMax, const QMGraphSelection* selection) const;
  void describeStyledLine(platform::charts::Chart& chart, const QMGraphSeries& series, const CGRect& plot, double yMin,
                          double yMax, const QMGraphSelection* selection) const;
  // Where the dates in view fall along the plots, the content's pan included.
  platform::charts::LinearScale dateScale() const;
  void drawAxes(cairo_t* cr) const;
  // The axis of the stack's first shown series that has one of its own.
  const QMGraphYAxis* yAxisForStack(std::size_t stack) const;
  double yStepForStack(std::size_t stack, double span) const;
  std::string yAxisLabel(std::size_t stack, double value, double step) const;
  // When every shown series of the stack draws period rows: each labelled row's height in
  // the plot (a fraction from the top) and its label, bottom up; else none.
  std::optional<std::vector<std::pair<double, std::string>>> periodRowsForStack(std::size_t stack) const;
  std::optional<QMGraphSelection> selectionBetween(std::size_t stack, double x0, double x1, bool range) const;
  // Selects in the stack the press starts in, between the two points' x (a range, or the
  // point under one press).
  bool selectInStackAt(CGPoint from, CGPoint to, bool range);
  std::int64_t zoom_;
  std::vector<std::vector<std::shared_ptr<QMGraphSeries>>> stacks_;
  std::map<std::size_t, std::vector<std::shared_ptr<const QMGraphYAxis>>> axesShownTogether_;
  platform::healthui::SMDateSpan axis_, visible_;
  double panOffset_ = 0;  // points the content is moved by while dragged or decelerating
  double accessoryWidth_ = 0;
  void setPanOffset(double points, bool report);
  void decelerationFrame(double seconds);
  platform::healthui::SMDateSpan live_;
  std::shared_ptr<platform::ui::CADisplayLink> decelerator_;
  double velocity_ = 0;
  std::optional<QMGraphSelection> selection_;
  bool loaded_ = false;
  bool disableXAxis_ = false, disableSelection_ = false, disableScrolling_ = false, numericXAxis_ = false;
  std::size_t draws_ = 0;
};

}  // namespace viduva
