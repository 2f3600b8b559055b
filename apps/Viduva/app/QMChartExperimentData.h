// The made-up data of the chart experiment screens, never the store's: relative dates,
// appointments, dose periods and value lists read from short texts, a sine wave, and the
// in-memory sources that serve their points to a chart by date range.
//
// Contract:
// - A relative date "D[:h[:m[:s]]]" is D calendar days before `now` (negative: after), at
//   h:m:s local time (unset parts 0). A part that is not a number counts as 0; parts after
//   the fourth are ignored; an empty text is today at midnight.
// - Numbers are read in the POSIX form ("38.5"), whole texts only: "38.5kg" is no number.
// - Appointment "date|name", dose "start|end|milligrams" and value-list "date|value,..."
//   texts: further "|" parts of an appointment or dose are ignored; a value-list entry that
//   is not exactly "date|value" is skipped. A dose or value that is not a number leaves the
//   number unset, and a chart has no point to draw for it: such entries give no points.
// - A source answers the points whose x lies in [start, end], both ends included, in the
//   order they were made; every request filters the whole list again.
// - The scalar source keeps one block: index 0 holds all its points, any other index none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"

namespace viduva {

double QMChartExperimentDateFromText(const std::string& text, double now);

struct QMChartExperimentsDoctorAppointment {
  double date = 0;
  std::string doctorName;
};

struct QMChartExperimentsDosage {
  double startDate = 0, endDate = 0;
  std::optional<double> doseInMilligrams;
};

std::vector<QMChartExperimentsDoctorAppointment> QMChartExperimentsParseAppointments(const std::vector<std::string>& texts,
                                                                                    double now);
std::vector<QMChartExperimentsDosage> QMChartExperimentsParseDoses(const std::vector<std::string>& texts, double now);

// What an appointment's point carries: its annotation, and that it joins the point before
// it into one line (all but the first).
struct QMChartExperimentsAppointmentInfo {
  std::string annotation;
  bool groupedToPrevious = false;
  std::int64_t markStyle = 1;
};

class QMChartExperimentsPointSource {
 public:
  explicit QMChartExperimentsPointSource(platform::healthui::SMChartPoints points) : points_(std::move(points)) {}
  // One point a appointment at y 0 (QMChartExperimentsAppointmentInfo as user info).
  static QMChartExperimentsPointSource withAppointments(const std::vector<QMChartExperimentsDoctorAppointment>& appointments);
  // Two points a dose, at its start and its end, sharing one QMInteractiveChartSinglePointData.
  static QMChartExperimentsPointSource withDosages(const std::vector<QMChartExperimentsDosage>& dosages, const std::string& unit);
  // 672 hourly points from the start of today 28 days back plus `hourOffset` hours:
  // 10 × sin(2π t / 48 h), 0 at the first point, in metres.
  static QMChartExperimentsPointSource withSineData(double hourOffset, double now);
  // "date|value,..." entries, values in seconds.
  static QMChartExperimentsPointSource withData(const std::string& valueList, double now);

  const platform::healthui::SMChartPoints& chartPoints() const { return points_; }
  platform::healthui::SMChartPoints pointsInRange(double start, double end) const;
  // The points for a chart's series, whatever the zoom.
  QMGraphSeries::PointFunction pointFunction() const;

 private:
  platform::healthui::SMChartPoints points_;
};

class SMScalarDataSource {
 public:
  SMScalarDataSource(const std::vector<std::pair<double, double>>& points, const std::string& unitForY);
  // The block at an index: all points at 0, none elsewhere.
  platform::healthui::SMChartPoints cachedBlockForIndex(std::int64_t index) const;
  static constexpr std::int64_t kZoom = 2;

 private:
  platform::healthui::SMChartPoints block_;
};

}  // namespace viduva
