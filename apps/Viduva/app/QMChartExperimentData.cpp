/*
 * Turns short texts into appointments, doses and chart points, and serves those points to charts
 * by range or by block. Dates in the texts count back from the `now` the caller passes, through
 * QMChartExperimentDateFromText, so results do not depend on when the code runs. The factories of
 * QMChartExperimentsPointSource give each point one instant as x, start and end, and attach the
 * record that describes it. pointFunction then hands a series a filter over a copy of those
 * points.
 */
#include "apps/Viduva/app/QMChartExperimentData.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "apps/Viduva/Models/QMInteractiveChartPointData.h"

namespace viduva {

namespace healthui = platform::healthui;

namespace {

// Yields at least one part, even for empty text, which is why callers read parts[0] unchecked.
// Empty pieces are kept: "a||b" gives "a", "" and "b".
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// The whole text as a number, or none.
std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Text left over after the number, as in "5mg", rejects the whole; so do infinities, NaN and
  // values too large for a double.
  if (!end || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// Reads "days:hours:minutes:seconds", where missing or unreadable parts count as 0 and parts past
// the fourth are ignored. With `now` on 10 May, "2:9:30" is 8 May at 09:30:00, and empty text is
// today's midnight. Fractions are cut off, and negative days lead forward.
double QMChartExperimentDateFromText(const std::string& text, double now) {
  long long parts[4] = {0, 0, 0, 0};
  if (!text.empty()) {
    const auto texts = split(text, ':');
    for (std::size_t i = 0; i < texts.size() && i < 4; ++i)
      if (const auto n = number(texts[i])) parts[i] = static_cast<long long>(std::trunc(*n));
  }
  // The calendar day D days back, then the clock time on it: whole local days, so a
  // daylight-saving change in between moves no appointment off its hour.
  const std::time_t t = static_cast<std::time_t>(std::floor(now));
  std::tm day{};
  localtime_r(&t, &day);
  // May fall to zero or below; mktime carries it into the month before, so 3 March less 3 days is
  // the last day of February.
  day.tm_mday -= static_cast<int>(parts[0]);
  day.tm_hour = static_cast<int>(parts[1]);
  day.tm_min = static_cast<int>(parts[2]);
  day.tm_sec = static_cast<int>(parts[3]);
  // Has mktime work out daylight saving for the target day; today's flag could put the result an
  // hour off.
  day.tm_isdst = -1;
  return static_cast<double>(std::mktime(&day));
}

// One appointment for each "date|name" text, in the given order; without a "|" the name keeps its
// default.
std::vector<QMChartExperimentsDoctorAppointment> QMChartExperimentsParseAppointments(const std::vector<std::string>& texts,
                                                                                    double now) {
  std::vector<QMChartExperimentsDoctorAppointment> out;
  for (const auto& text : texts) {
    const auto parts = split(text, '|');
    QMChartExperimentsDoctorAppointment a;
    a.date = QMChartExperimentDateFromText(parts[0], now);
    if (parts.size() > 1) a.doctorName = parts[1];
    out.push_back(std::move(a));
  }
  return out;
}

// Reads "start|end|milligrams". A missing end becomes today's midnight, and a missing or
// unreadable dose stays unset, for withDosages to pass over.
std::vector<QMChartExperimentsDosage> QMChartExperimentsParseDoses(const std::vector<std::string>& texts, double now) {
  std::vector<QMChartExperimentsDosage> out;
  for (const auto& text : texts) {
    const auto parts = split(text, '|');
    QMChartExperimentsDosage d;
    d.startDate = QMChartExperimentDateFromText(parts[0], now);
    d.endDate = QMChartExperimentDateFromText(parts.size() > 1 ? parts[1] : "", now);
    if (parts.size() > 2) d.doseInMilligrams = number(parts[2]);
    out.push_back(std::move(d));
  }
  return out;
}

QMChartExperimentsPointSource QMChartExperimentsPointSource::withAppointments(
    const std::vector<QMChartExperimentsDoctorAppointment>& appointments) {
  healthui::SMChartPoints points;
  for (const auto& a : appointments) {
    healthui::SMChartPointRecord p;
    p.x = p.start = p.end = a.date;
    p.y = 0;
    // The flag is false for the first appointment and true for those after it, as it is read
    // before the point is added.
    p.userInfo = QMChartExperimentsAppointmentInfo{a.doctorName, !points.empty(), 1};
    points.push_back(std::move(p));
  }
  return QMChartExperimentsPointSource(std::move(points));
}

// The dose goes out under the given unit as it stands, with no conversion.
QMChartExperimentsPointSource QMChartExperimentsPointSource::withDosages(const std::vector<QMChartExperimentsDosage>& dosages,
                                                                         const std::string& unit) {
  healthui::SMChartPoints points;
  for (const auto& d : dosages) {
    if (!d.doseInMilligrams) continue;
    QMInteractiveChartSinglePointData info;
    info.value = *d.doseInMilligrams;
    info.unit = unit;
    // Both ends of the period at the dose: drawn as a line, a flat step.
    for (const double x : {d.startDate, d.endDate}) {
      healthui::SMChartPointRecord p;
      p.x = p.start = p.end = x;
      p.y = *d.doseInMilligrams;
      p.userInfo = info;
      points.push_back(std::move(p));
    }
  }
  return QMChartExperimentsPointSource(std::move(points));
}

// Makes 672 hourly points, 28 days of 24, from local midnight 28 days back, moved by the offset.
// One wave takes 172800 seconds, or 48 hours, so there are 14 waves, and point 12 is at the first
// peak of 10. The phase counts from the first point, so the offset slides the wave without
// reshaping it.
QMChartExperimentsPointSource QMChartExperimentsPointSource::withSineData(double hourOffset, double now) {
  const double t0 = QMChartExperimentDateFromText("28", now) + hourOffset * 3600;
  healthui::SMChartPoints points;
  points.reserve(672);
  for (int i = 0; i < 672; ++i) {
    const double t = t0 + i * 3600.0;
    healthui::SMChartPointRecord p;
    p.x = p.start = p.end = t;
    p.y = 10 * std::sin(2 * M_PI * (t - t0) / 172800);
    QMInteractiveChartSinglePointData info;
    info.value = p.y;
    info.unit = "m";
    p.userInfo = info;
    points.push_back(std::move(p));
  }
  return QMChartExperimentsPointSource(std::move(points));
}

// Reads "date|value" entries parted by commas. An entry without exactly two parts or with an
// unreadable value is dropped and the rest still count: "1:8|5,bad,0:9|7" gives two points.
QMChartExperimentsPointSource QMChartExperimentsPointSource::withData(const std::string& valueList, double now) {
  healthui::SMChartPoints points;
  for (const auto& entry : split(valueList, ',')) {
    const auto parts = split(entry, '|');
    if (parts.size() != 2) continue;
    const auto value = number(parts[1]);
    if (!value) continue;
    healthui::SMChartPointRecord p;
    p.x = p.start = p.end = QMChartExperimentDateFromText(parts[0], now);
    p.y = *value;
    QMInteractiveChartSinglePointData info;
    info.value = *value;
    info.unit = "s";
    p.userInfo = info;
    points.push_back(std::move(p));
  }
  return QMChartExperimentsPointSource(std::move(points));
}

// Both ends are included, so a point on the border of two adjoining ranges is in both. Each point
// is checked, so they need not be sorted.
healthui::SMChartPoints QMChartExperimentsPointSource::pointsInRange(double start, double end) const {
  healthui::SMChartPoints out;
  for (const auto& p : points_)
    if (p.x >= start && p.x <= end) out.push_back(p);
  return out;
}

// The function shares ownership of a copy, so it stays valid after this source is gone. It answers
// with a list even when no point is in range, never with none.
QMGraphSeries::PointFunction QMChartExperimentsPointSource::pointFunction() const {
  auto points = std::make_shared<const QMChartExperimentsPointSource>(*this);
  return [points](double start, double end, std::int64_t) -> std::optional<healthui::SMChartPoints> {
    return points->pointsInRange(start, end);
  };
}

SMScalarDataSource::SMScalarDataSource(const std::vector<std::pair<double, double>>& points, const std::string& unitForY) {
  for (const auto& [x, y] : points) {
    healthui::SMChartPointRecord p;
    p.x = p.start = p.end = x;
    p.y = y;
    QMInteractiveChartSinglePointData info;
    info.value = y;
    info.unit = unitForY;
    p.userInfo = info;
    block_.push_back(std::move(p));
  }
}

// The points all sit in block 0; other indexes, negative ones included, give an empty block.
healthui::SMChartPoints SMScalarDataSource::cachedBlockForIndex(std::int64_t index) const {
  return index == 0 ? block_ : healthui::SMChartPoints{};
}

}  // namespace viduva
