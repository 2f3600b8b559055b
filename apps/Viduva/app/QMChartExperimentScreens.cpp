#include "apps/Viduva/app/QMChartExperimentScreens.h"

#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"
#include "platform/base/Value.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMDisplayType;

namespace {

std::vector<std::vector<SMDisplayType>> oneStack(const std::vector<QMChartExperimentSeries>& series) {
  std::vector<SMDisplayType> types;
  for (const auto& s : series) types.push_back(s.displayType->displayType());
  return {types};
}

std::shared_ptr<QMInteractiveChartDisplayType> lineType(const std::string& name, const std::string& unit) {
  return std::make_shared<QMInteractiveChartDisplayType>(QMGraphSeriesKind::Line, name, unit, nullptr, 3);
}

double now() { return platform::Date::now().unixTime(); }

}  // namespace

QMChartExperimentChartViewController::QMChartExperimentChartViewController(std::vector<QMChartExperimentSeries> series,
                                                                           std::shared_ptr<QMProfileServices> profile)
    : QMInteractiveChartViewController(oneStack(series), std::move(profile), std::nullopt, 0), series_(std::move(series)) {}

const QMChartExperimentSeries* QMChartExperimentChartViewController::seriesFor(const SMDisplayType& type) const {
  for (const auto& s : series_)
    if (s.displayType->identifier() == type.identifier) return &s;
  return nullptr;
}

std::shared_ptr<QMGraphSeries> QMChartExperimentChartViewController::makeSeries(const SMDisplayType& type,
                                                                             std::int64_t timeScope, std::size_t stack) {
  // Made-up points need no store's cache: the series reads its own source.
  const QMChartExperimentSeries* own = seriesFor(type);
  if (!own) return QMInteractiveChartViewController::makeSeries(type, timeScope, stack);
  auto series = std::make_shared<QMGraphSeries>(own->displayType->graphSeriesKind(), type, own->color);
  series->setPointFunction(own->source.pointFunction());
  return series;
}

std::string QMChartExperimentChartViewController::displayUnitForDisplayType(const SMDisplayType& type) const {
  if (const auto* own = seriesFor(type)) return own->displayType->unitNameForValue(0);
  return QMInteractiveChartViewController::displayUnitForDisplayType(type);
}

std::size_t QMChartExperimentChartViewController::visiblePointCount() const {
  std::size_t n = 0;
  if (!graphView()) return 0;
  for (const auto& stack : graphView()->stacks())
    for (const auto& s : stack)
      if (s) n += s->visiblePoints().size();
  return n;
}

QMChartExperimentsMedicationDosage::QMChartExperimentsMedicationDosage(const std::string& medicationName,
                                                                       const std::vector<std::string>& entries,
                                                                       std::shared_ptr<QMProfileServices> profile,
                                                                       ui::UIColor color)
    : QMChartExperimentChartViewController(
          {{lineType(medicationName, "mg"),
            QMChartExperimentsPointSource::withDosages(QMChartExperimentsParseDoses(entries, now()), "mg"), color}},
          std::move(profile)),
      color(color) {}

QMChartExperimentsDoctorAppointments::QMChartExperimentsDoctorAppointments(const std::vector<std::string>& entries,
                                                                           std::shared_ptr<QMProfileServices> profile,
                                                                           ui::UIColor color)
    : QMChartExperimentChartViewController(
          {{lineType("Doctor Appointments", ""),
            QMChartExperimentsPointSource::withAppointments(QMChartExperimentsParseAppointments(entries, now())), color}},
          std::move(profile)) {}

void QMChartExperimentsDoctorAppointments::setColor(ui::UIColor color) {
  for (auto& s : series_) s.color = color;
  for (std::int64_t scope : availableTimeScopes())
    for (const auto& s : series_)
      if (auto graph = graphSeriesForDisplayType(s.displayType->displayType(), scope, 0)) graph->setColor(color);
  if (graphView()) graphView()->setNeedsDisplay();
}

QMChartExperimentsGoalLineController::QMChartExperimentsGoalLineController(std::shared_ptr<QMProfileServices> profile)
    : QMChartExperimentChartViewController(
          {{lineType("First", ""), QMChartExperimentsPointSource::withData("15|38.5,4|35.6,3|32.8,2|51.7,1|48.6,0:5|44.1", now()),
            ui::UIColor::systemBlueColor()},
           {lineType("Second", ""),
            QMChartExperimentsPointSource::withData("24|10.5,4:4|12.3,3:8|8.5,2:13|7.1,1:2|7.2,0:8|7.3", now()),
            ui::UIColor::systemRedColor()}},
          std::move(profile)) {}

}  // namespace viduva
