// Chart experiment screens: interactive charts of made-up data (never the store's), each
// made by its caller with a profile and shown like any chart screen; no screen of the app
// opens them. The medication doses as steps, doctor appointments on one line, and two
// labelled lines on one shared y axis ("First" in blue, "Second" in red).
//
// Contract:
// - Every screen builds its points when it is made, from dates relative to that moment,
//   and keeps them; nothing reloads them later. A chart asks its sources by date range,
//   both ends included, at every time scope.
// - Each series is one display type of the chart's only stack, named as given, with its
//   unit name (empty for appointments and the two lines).
#pragma once

#include <memory>
#include <string>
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
};

class QMChartExperimentChartViewController : public QMInteractiveChartViewController {
 public:
  QMChartExperimentChartViewController(std::vector<QMChartExperimentSeries> series, std::shared_ptr<QMProfileServices> profile);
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

}  // namespace viduva
