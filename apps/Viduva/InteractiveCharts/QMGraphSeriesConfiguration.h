// The series of a chart's stack: what each display type draws at each time scope, and the
// manager that keeps one configuration per type and scope.
//
// Contract:
// - A series reads its points from its chart cache (or from its own point function, for
//   series that are not stored samples: goal lines, activity values) for the visible
//   range; what it last read is kept for drawing and selection.
// - Adding a configuration for a type and scope that already has one replaces it: the
//   older series is dropped, so nothing keeps showing or selecting its points.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/Charts/QMChartCoordinates.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMChartCache.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"
#include "platform/healthui/SMUnitPreferenceController.h"
#include "platform/ui/Graphics.h"

namespace viduva {

// Scatter: points only. Distribution: each interval's range as one round-capped stroke
// (heart rate).
enum class QMGraphSeriesKind {
  Line,
  Scatter,
  Bar,
  MinMax,
  Distribution,
  BloodPressure,
  DailySleep,
  TimePeriod,
  ActivityBar,
  GoalLine
};

// How a y axis is drawn, when it says: its labels' colour and size on a fill padded around
// them (inner padding inside the fill, outer between the fill and the plot's edge) with a
// border, its line at the plot's edge, and its grid lines, if shown.
struct QMGraphYAxisStyle {
  platform::ui::UIColor labelColor = platform::ui::UIColor::systemGrayColor();
  double labelFontSize = 12;
  platform::ui::UIColor lineColor = platform::ui::UIColor::systemGrayColor();
  double lineWidth = 2;
  platform::ui::UIColor fillColor = platform::ui::UIColor::whiteColor();
  double fillInnerPadding = 4, fillOuterPadding = 4;
  platform::ui::UIColor borderColor = platform::ui::UIColor::systemGrayColor();
  double borderWidth = 0.5;
  bool showGridLines = true;
  platform::ui::UIColor gridLineColor = platform::ui::UIColor::systemGrayColor();
  double gridLineWidth = 1;
};

// The y axis a series is drawn against: the fixed steps its labels stand at and their texts.
struct QMGraphYAxis {
  std::shared_ptr<const QMChartAxisDimensionUsingTable> steps;
  std::function<std::string(double value)> text;
  // Without a table: round steps as for the plain axis, but never below one, for values
  // that are counts or an index (no label reads "2.5 times").
  bool wholeNumbers = false;
  // The y range the stack spans at least, whatever its points (all of it with none).
  std::optional<std::pair<double, double>> defaultBounds;
  // The smallest step of the table at least `wanted` (the largest when none is).
  double stepOfAtLeast(double wanted) const;
  // Unset: the chart's own thin grid and small grey labels.
  std::optional<QMGraphYAxisStyle> style;
};

// A mark on a point of a line: a filled dot (style 0) or a ring of the colour around white
// (style 1).
struct QMGraphPointMarker {
  platform::ui::UIColor color;
  double radius = 3;
  int style = 0;
  bool operator==(const QMGraphPointMarker&) const = default;
};

// A line's look in one state: its stroke, the mark on each point, and the fill under it (a
// gradient from this colour at alpha 0.3 at the line to alpha 0 at the plot's bottom).
struct QMLinePresentationStyle {
  platform::ui::UIColor strokeColor;
  double lineWidth = 2;
  bool dashed = false;
  std::optional<QMGraphPointMarker> pointMarker;
  std::optional<platform::ui::UIColor> gradientColor;
  bool operator==(const QMLinePresentationStyle&) const = default;
};

// A line drawn in three states: unhighlighted while nothing of its stack is selected, with
// the end cap on its last point; highlighted while something is; and, over the span
// selected, selected, its selected points marked with the selected point marker.
struct QMLineSeriesStyles {
  QMLinePresentationStyle unhighlighted, highlighted, selected;
  std::optional<QMGraphPointMarker> lineEndCap, selectedPointMarker;
};

class QMGraphSeries {
 public:
  QMGraphSeries(QMGraphSeriesKind kind, platform::healthui::SMDisplayType type, platform::ui::UIColor color)
      : kind_(kind), type_(std::move(type)), color_(color) {}
  QMGraphSeriesKind kind() const { return kind_; }
  const platform::healthui::SMDisplayType& displayType() const { return type_; }
  const platform::ui::UIColor& color() const { return color_; }
  void setColor(platform::ui::UIColor c) { color_ = c; }
  void setChartCache(std::shared_ptr<platform::healthui::SMChartCache> cache) { cache_ = std::move(cache); }
  const std::shared_ptr<platform::healthui::SMChartCache>& chartCache() const { return cache_; }
  using PointFunction = std::function<std::optional<platform::healthui::SMChartPoints>(double start, double end,
                                                                                         std::int64_t zoom)>;
  void setPointFunction(PointFunction f) { points_ = std::move(f); }
  // Reads the points of [start, end) at a zoom; false while some are still loading.
  bool reload(double start, double end, std::int64_t zoom);
  const platform::healthui::SMChartPoints& visiblePoints() const { return visible_; }
  bool hidden = false;
  // A press or a drag picks out points of this series only when it allows selection.
  bool allowsSelection = true;
  // Drawn with this series and loaded with it, never selected (a goal line over its bars).
  std::shared_ptr<QMGraphSeries> companion;
  // Bars of a stack of several series sit side by side: this one's place among them.
  std::size_t horizontalIndex = 0, horizontalCount = 1;
  // Bars that missed their goal are drawn in the faded colour (a bar without a goal as met).
  std::function<bool(const platform::healthui::SMChartPointRecord&)> goalMissed;
  // Absent: round decimal steps, labelled with the plain numbers.
  std::shared_ptr<const QMGraphYAxis> yAxis;
  // The look of a line (its width, dashes, the radius of its point marks, 0 for none) and
  // the least width of a bar; unset, the chart's own.
  std::optional<double> lineWidth, markerRadius;
  bool dashed = false;
  // A line with styles of its own draws them instead of the look above.
  std::optional<QMLineSeriesStyles> lineStyles;
  // The line runs on flat from its last point to the plot's right edge.
  bool flatLastValue = false;
  // The last value in view is labelled on the y axis, in this colour.
  std::optional<platform::ui::UIColor> axisAnnotationColor;
  virtual ~QMGraphSeries() = default;
  // Drawn over the series, inside the plot of its stack.
  virtual void drawOverlay(cairo_t*, const platform::ui::CGRect& /*plot*/) const {}

 private:
  bool reloadOwn(double start, double end, std::int64_t zoom);
  QMGraphSeriesKind kind_;
  platform::healthui::SMDisplayType type_;
  platform::ui::UIColor color_;
  std::shared_ptr<platform::healthui::SMChartCache> cache_;
  PointFunction points_;
  platform::healthui::SMChartPoints visible_;
};

struct QMGraphSeriesConfiguration {
  platform::healthui::SMDisplayType displayType;
  std::int64_t timeScope = 2;
  std::shared_ptr<QMGraphSeries> series;
};

class QMGraphSeriesConfigurationManager {
 public:
  void addConfiguration(QMGraphSeriesConfiguration configuration);
  void removeDisplayType(long identifier);
  void removeAll() { configurations_.clear(); }
  // Each type once, in the order first added.
  std::vector<platform::healthui::SMDisplayType> allDisplayTypes() const;
  std::vector<platform::healthui::SMDisplayType> allDisplayTypesForZoom(std::int64_t timeScope) const;
  std::vector<std::shared_ptr<QMGraphSeries>> allGraphSeriesForZoom(std::int64_t timeScope) const;
  const QMGraphSeriesConfiguration* configurationForDisplayType(long identifier, std::int64_t timeScope) const;
  std::size_t count() const { return configurations_.size(); }

 private:
  std::vector<QMGraphSeriesConfiguration> configurations_;
};

// The series a display type draws at a scope: blood pressure, insulin and heart rate
// their own at every scope, any other type as its chart style there says; none for a
// style that draws nothing, and the type is then absent from that scope.
std::optional<QMGraphSeriesKind> QMGraphSeriesKindForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                 std::int64_t timeScope);
platform::ui::UIColor QMColorForDisplayType(const platform::healthui::SMDisplayType& type);
// The y axis of a display type's series, or none for the plain one. Types charted in
// seconds (sleep, workouts, mindful minutes) step by whole minutes and hours and label
// their values as durations, so that no axis shows seconds as if they were minutes. A
// height shown in feet steps by inches and feet and reads 5′ 6″; counts and indexes
// (sexual activity, the UV index) are labelled in whole numbers.
std::shared_ptr<const QMGraphYAxis> QMGraphYAxisForDisplayType(const platform::healthui::SMDisplayType& type,
                                                               const platform::healthui::SMUnitPreferenceController& units);

}  // namespace viduva
