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
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartDisplayType.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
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
  std::string className() const override { return "QMChartExperimentsMedicationDosage"; }
  // Kept, never drawn: the line keeps the colour it was made with.
  platform::ui::UIColor color;
};

class QMChartExperimentsDoctorAppointments : public QMChartExperimentChartViewController {
 public:
  // Appointment texts "date|doctor".
  QMChartExperimentsDoctorAppointments(const std::vector<std::string>& entries,
                                       std::shared_ptr<QMProfileServices> profile, platform::ui::UIColor color);
  std::string className() const override { return "QMChartExperimentsDoctorAppointments"; }
  // Recolours the line.
  void setColor(platform::ui::UIColor color);
};

class QMChartExperimentsGoalLineController : public QMChartExperimentChartViewController {
 public:
  explicit QMChartExperimentsGoalLineController(std::shared_ptr<QMProfileServices> profile);
  std::string className() const override { return "QMChartExperimentsGoalLineController"; }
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

}  // namespace viduva
