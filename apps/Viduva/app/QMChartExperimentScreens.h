// Chart experiment screens: interactive charts of made-up data (never the store's), each
// made by its caller with a profile and shown like any chart screen; no screen of the app
// opens them. The medication doses as steps, doctor appointments on one line, two
// labelled lines on one shared y axis ("First" in blue, "Second" in red), a bar chart and
// a tachogram of plain numbers (no dates: x is a number, seconds for the tachogram).
//
// Contract:
// - Every screen builds its points when it is made, from dates relative to that moment,
//   and keeps them; nothing reloads them later. A chart asks its sources by date range,
//   both ends included, at every time scope.
// - Each series is one display type of the chart's only stack, named as given, with its
//   unit name (empty for appointments and the two lines).
// - The charts of plain numbers keep the x range they were given across time scopes; the
//   tachogram's always starts at 0, and with no points at all both its maxima stay at the
//   smallest positive normal double, so its axes never span nothing.
// - Each line is drawn in three states (unhighlighted, highlighted while its stack has a
//   selection, selected over the span picked): the irregular beats as marked rings that
//   become key-coloured dots when picked, the doses' steps and the two lines turning the
//   key colour with red marks, the lines carrying their last value on flat and labelled on
//   the axis; picked bars are drawn key-coloured and wider. The series of a screen share
//   one y axis object, drawn in grey on a white bordered fill over grey grid lines. A
//   picked appointment says whom it is with.
// - The stacked experiment is a date graph screen, not an interactive chart: five sine
//   waves at the week's zoom in three stacks of two, one and two series, each with two
//   hooked reference lines 15, 25, 35, 45 and 55 points in from its plot's top and left
//   edges; it opens on the last week of its axis. Its stacks are what its delegate
//   answers, so replacing `series` and reloading changes what it shows.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartDisplayType.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"
#include "apps/Viduva/app/QMChartExperimentData.h"

namespace viduva {

// One series of an experiment: its display type, its points and its colour.
struct QMChartExperimentSeries {
  std::shared_ptr<QMInteractiveChartDisplayType> displayType;
  QMChartExperimentsPointSource source;
  platform::ui::UIColor color;
  // Its look, set on each series made of it (widths, dashes, marks, its y axis).
  std::function<void(QMGraphSeries&)> style;
};

// Plain numbers, the x range of the charts without dates.
using QMChartExperimentRange = platform::healthui::SMDateSpan;

// The y axis the series of one experiment share: one object, given to each of them.
std::shared_ptr<QMGraphYAxis> QMChartExperimentYAxis();

class QMChartExperimentChartViewController : public QMInteractiveChartViewController {
 public:
  QMChartExperimentChartViewController(std::vector<QMChartExperimentSeries> series, std::shared_ptr<QMProfileServices> profile,
                                       std::uint64_t options = 0);
  std::string className() const override { return "QMChartExperimentChartViewController"; }
  std::shared_ptr<QMGraphSeries> makeSeries(const platform::healthui::SMDisplayType& type, std::int64_t timeScope,
                                            std::size_t stack) override;
  std::string displayUnitForDisplayType(const platform::healthui::SMDisplayType& type) const override;
  const std::vector<QMChartExperimentSeries>& experimentSeries() const { return series_; }
  // The points of every series the chart shows now.
  std::size_t visiblePointCount() const;

 protected:
  const QMChartExperimentSeries* seriesFor(const platform::healthui::SMDisplayType& type) const;
  std::vector<QMChartExperimentSeries> series_;
};

class QMChartExperimentsMedicationDosage : public QMChartExperimentChartViewController {
 public:
  // Dose texts "start|end|milligrams" of relative dates.
  QMChartExperimentsMedicationDosage(const std::string& medicationName, const std::vector<std::string>& entries,
                                     std::shared_ptr<QMProfileServices> profile, platform::ui::UIColor color);
  QMChartExperimentsMedicationDosage(const std::string& medicationName, const std::vector<QMChartExperimentsDosage>& dosages,
                                     std::shared_ptr<QMProfileServices> profile, platform::ui::UIColor color);
  std::string className() const override { return "QMChartExperimentsMedicationDosage"; }
  // Kept, never drawn: the line keeps the colour it was made with.
  platform::ui::UIColor color;
};

// What a selection of appointments says: the doctors' names.
class QMInteractiveChartAnnotationFormatter : public QMInteractiveChartDataFormatter {
 public:
  std::string name() const override { return "QMInteractiveChartAnnotationFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
};

class QMChartExperimentsDoctorAppointments : public QMChartExperimentChartViewController {
 public:
  // Appointment texts "date|doctor".
  QMChartExperimentsDoctorAppointments(const std::vector<std::string>& entries,
                                       std::shared_ptr<QMProfileServices> profile, platform::ui::UIColor color);
  QMChartExperimentsDoctorAppointments(const std::vector<QMChartExperimentsDoctorAppointment>& appointments,
                                       std::shared_ptr<QMProfileServices> profile, platform::ui::UIColor color);
  std::string className() const override { return "QMChartExperimentsDoctorAppointments"; }
  // Recolours the line, in all its states.
  void setColor(platform::ui::UIColor color);
  std::vector<QMSelectedRangeData> selectedRangeData(const platform::healthui::SMDisplayType& type, std::int64_t scope,
                                                     const std::vector<std::any>& records, bool forStrip,
                                                     QMFormatterContext context) const override;

 private:
  static std::function<void(QMGraphSeries&)> appointmentLook(platform::ui::UIColor color);
};

// Two labelled lines on one y axis; told of the series of each stack, it shows their axes
// together on that stack.
class QMChartExperimentsGoalLineController : public QMChartExperimentChartViewController,
                                             public QMInteractiveChartViewObserver {
 public:
  explicit QMChartExperimentsGoalLineController(std::shared_ptr<QMProfileServices> profile);
  std::string className() const override { return "QMChartExperimentsGoalLineController"; }
  void viewDidLoad() override;
  void configureDisplayTypes(const std::vector<platform::healthui::SMDisplayType>& types, std::int64_t timeScope,
                             std::size_t stackOffset) override;

 private:
  bool observing_ = false;
};

class QMChartExperimentsScalarBarChart : public QMChartExperimentChartViewController {
 public:
  // Bars at (x, y) pairs over the whole axis range, the visible range shown first; with a
  // minimum y range, the y axis always spans at least that.
  QMChartExperimentsScalarBarChart(const std::string& title, const std::string& unitForYAxis,
                                   const std::vector<std::pair<double, double>>& data, QMChartExperimentRange axisRange,
                                   QMChartExperimentRange visibleRange, std::optional<QMChartExperimentRange> minimumYAxisRange,
                                   platform::ui::UIColor color, std::shared_ptr<QMProfileServices> profile);
  std::string className() const override { return "QMChartExperimentsScalarBarChart"; }
  void viewDidLoad() override;
  const QMChartExperimentRange requestedAxisRange, requestedVisibleRange;
};

class QMChartExperimentsTachogram : public QMChartExperimentChartViewController {
 public:
  // Beats as (seconds, beats per minute): the irregular ones marked and solid, the normal
  // ones dashed and unmarked, both "Abnormal Pulse Rhythm" on one y axis from 0.
  QMChartExperimentsTachogram(const std::vector<std::pair<double, double>>& irregularBeatData,
                              const std::vector<std::pair<double, double>>& normalData, QMChartExperimentRange visibleRange,
                              std::shared_ptr<QMProfileServices> profile);
  std::string className() const override { return "QMChartExperimentsTachogram"; }
  void viewDidLoad() override;
  // The largest x and the largest y of all the points.
  static std::pair<double, double> extentOfData(const std::vector<std::vector<std::pair<double, double>>>& data);
  QMChartExperimentRange computedAxisRange, requestedVisibleRange;
};

// A line that also draws two reference lines, `referenceLineOffset` points below the top
// and right of the left edge of its plot, across all of it and hooked at both ends: where
// a stack's plot lies, seen on the chart.
class QMTestingLineSeries : public QMGraphSeries {
 public:
  QMTestingLineSeries(platform::healthui::SMDisplayType type, platform::ui::UIColor color)
      : QMGraphSeries(QMGraphSeriesKind::Line, std::move(type), color) {}
  double referenceLineOffset = 10;
  // The horizontal path, then the vertical one.
  std::vector<std::vector<CGPoint>> referenceLines(const CGRect& plot) const;
  void drawOverlay(cairo_t* cr, const CGRect& plot) const override;
};

// What a date graph screen asks of its delegate.
class QMGraphViewDelegate {
 public:
  virtual ~QMGraphViewDelegate() = default;
  virtual std::size_t stackCountForGraphView(const QMInteractiveGraphView& graph) const = 0;
  virtual std::vector<std::shared_ptr<QMGraphSeries>> graphSeriesForZoom(const QMInteractiveGraphView& graph,
                                                                         std::int64_t zoom, std::size_t stack) const = 0;
  virtual platform::ui::UIColor seriesSelectionLineColorForGraphView(const QMInteractiveGraphView& graph) const = 0;
};

// One series, alone in one stack at every zoom, picked out in the key colour.
class QMScalarGraphSeriesDelegate : public QMGraphViewDelegate {
 public:
  explicit QMScalarGraphSeriesDelegate(std::shared_ptr<QMGraphSeries> series) : graphSeries(std::move(series)) {}
  std::size_t stackCountForGraphView(const QMInteractiveGraphView&) const override { return 1; }
  std::vector<std::shared_ptr<QMGraphSeries>> graphSeriesForZoom(const QMInteractiveGraphView&, std::int64_t,
                                                                 std::size_t) const override {
    return {graphSeries};
  }
  platform::ui::UIColor seriesSelectionLineColorForGraphView(const QMInteractiveGraphView&) const override;
  const std::shared_ptr<QMGraphSeries> graphSeries;
};

// A chart of dates at one zoom, without the interactive chart's controls: its graph view
// spans the year up to the end of the present period, shows the period that holds now,
// and takes its stacks and selection colour from its delegate when its view loads. The
// previous zoom and x axis space are taken and kept out of the way: it animates no zoom.
class QMDateGraphViewController : public platform::ui::UIViewController {
 public:
  QMDateGraphViewController(std::int64_t dateZoom, std::int64_t previousDateZoom, double previousXAxisSpace);
  std::string className() const override { return "QMDateGraphViewController"; }
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  // Not owned: the screen itself, or an object that outlives it.
  void setDelegate(QMGraphViewDelegate* delegate) { delegate_ = delegate; }
  // Asks the delegate for the stacks again and reads their points.
  void reloadStacks();
  // Kept for the graph view, given to it once it is made.
  void setAxesToShowSimultaneously(std::vector<std::shared_ptr<const QMGraphYAxis>> axes, std::size_t stack);
  const std::shared_ptr<QMInteractiveGraphView>& graphView() const { return graph_; }
  std::int64_t dateZoom() const { return zoom_; }
  CGSize minimumSize;

 private:
  std::int64_t zoom_;
  QMGraphViewDelegate* delegate_ = nullptr;
  std::shared_ptr<QMInteractiveGraphView> graph_;
  std::map<std::size_t, std::vector<std::shared_ptr<const QMGraphYAxis>>> axesShownTogether_;
};

class QMStackedSeriesExperiment : public QMDateGraphViewController, public QMGraphViewDelegate {
 public:
  explicit QMStackedSeriesExperiment(std::shared_ptr<QMProfileServices> profile);
  std::string className() const override { return "QMStackedSeriesExperiment"; }
  void viewDidLoad() override;
  // A sine wave of hourly points from 28 days back plus `hourOffset` hours, in `color`, on
  // the axis given. `annotateLastValue` changes nothing: every testing series is drawn alike.
  static std::shared_ptr<QMTestingLineSeries> testSeries(std::int64_t referenceOffset, platform::ui::UIColor color,
                                                         double hourOffset, std::shared_ptr<QMGraphYAxis> yAxis,
                                                         bool annotateLastValue);
  std::size_t stackCountForGraphView(const QMInteractiveGraphView&) const override { return series.size(); }
  std::vector<std::shared_ptr<QMGraphSeries>> graphSeriesForZoom(const QMInteractiveGraphView&, std::int64_t,
                                                                 std::size_t stack) const override;
  platform::ui::UIColor seriesSelectionLineColorForGraphView(const QMInteractiveGraphView&) const override;
  const std::shared_ptr<QMProfileServices> profile;
  // The stacks, top to bottom.
  std::vector<std::vector<std::shared_ptr<QMGraphSeries>>> series;
};

}  // namespace viduva
