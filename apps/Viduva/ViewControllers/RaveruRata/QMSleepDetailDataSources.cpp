/*
 * Turns the first night of a sleep analysis into captioned figures: one headline and a small grid
 * of detail sections for each source. The base constructor copies the night and its primary period
 * once, and the sources only read those copies afterwards. Row and column counts depend on whether
 * that period exists, and the detail methods check their indices against the counts before they
 * read it.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepDetailDataSources.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "apps/Viduva/Models/QMDisplayTypeValueFormatters.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRoomStrings.h"
#include "apps/Viduva/Charts/QMLocalizedStrings.h"

namespace viduva {

using platform::healthui::SMBriefDurationString;
using platform::healthui::SMSleepAnalysis;

namespace {

// The headline figure: the larger duration text.
std::string headlineDuration(double seconds) {
  return QMPlainText(QMTimePeriodDisplayTypeValueFormatter(nullptr).attributedStringFromValue(seconds, false, std::nullopt, std::nullopt));
}

QMSleepDetailSection section(const std::string& key, std::optional<std::string> figure) {
  return {QMRoomString(key), std::move(figure)};
}

// The result is finished text, so callers put it straight into a QMSleepDetailSection; section()
// would take it for a key and look it up again.
std::string captionWithTime(const std::string& key, double t) { return QMRoomString(key) + " " + QMSleepTimeOfDay(t); }

}  // namespace

QMSleepDetailPeriodDataSource::QMSleepDetailPeriodDataSource(const SMSleepAnalysis& analysis) {
  // front() on an empty list is undefined, so both members stay unset here. A night without a
  // primary period sets day_ but leaves period_ empty, which is why the sources test period_.
  if (analysis.sleepDays().empty()) return;
  day_ = analysis.sleepDays().front();
  period_ = day_->primarySleepPeriod;
}

// ---- duration

QMSleepDetailSection QMSleepDetailViewDurationDataSource::mainSection() const {
  if (!period_) return section("TIME_ASLEEP_HEADER", std::nullopt);
  if (asleep()) return section("TIME_ASLEEP_HEADER", headlineDuration(period_->asleepDuration));
  return section("TIME_IN_BED_HEADER", headlineDuration(period_->inBedDuration));
}

long QMSleepDetailViewDurationDataSource::numberOfRows() const {
  if (!period_) return 0;
  // With time asleep but none in bed, the third row stays empty.
  return asleep() ? 3 : 2;
}

long QMSleepDetailViewDurationDataSource::numberOfColumnsForRow(long row) const {
  // This also covers a missing period, since numberOfRows() is then 0 and no row passes.
  if (row < 0 || row >= numberOfRows()) return 0;
  // Seven hours asleep within eight in bed gives rows of 1, 1 and 2 columns: time in bed, goal,
  // then from and to. Without time in bed the first row drops out and the counts are 1, 2, 0;
  // without time asleep they are 1, 2.
  if (asleep() && inBed()) return row == 2 ? 2 : 1;
  if (asleep()) return row == 0 ? 1 : row == 1 ? 2 : 0;
  return row == 0 ? 1 : 2;
}

std::optional<QMSleepDetailSection> QMSleepDetailViewDurationDataSource::detailSectionForRow(long row, long column) const {
  // Column counts are 0 for a row out of range or a missing period, so this one test also guards
  // the dereference of period_ below.
  if (column < 0 || column >= numberOfColumnsForRow(row)) return std::nullopt;
  const auto& p = *period_;
  const auto goal = [&](const char* key) { return section(key, SMBriefDurationString(p.asleepDurationGoal)); };
  const auto fromTo = [&] {
    return column == 0 ? section("SLEEP_FROM_HEADER", QMSleepTimeOfDay(p.startDate)) : section("SLEEP_TO_HEADER", QMSleepTimeOfDay(p.endDate));
  };
  if (asleep() && inBed()) {
    if (row == 0) return section("TIME_IN_BED_HEADER", SMBriefDurationString(p.inBedDuration));
    if (row == 1) return goal("SLEEP_GOAL_HEADER");
    return fromTo();
  }
  // A night without time in bed measures against the recommended minimum, not the goal.
  if (row == 0) return goal(inBed() ? "SLEEP_GOAL_HEADER" : "SLEEP_RECOMMENDED_MIN_HEADER");
  return fromTo();
}

// ---- consistency

QMSleepDetailSection QMSleepDetailViewConsistencyDataSource::mainSection() const {
  if (!period_) return section("BEDTIME_CONSISTENCY_HEADER", std::nullopt);
  if (period_->intendedBedtimeType == 0) return section("BEDTIME_CONSISTENCY_HEADER", QMRoomString("BEDTIME_CONSISTENCY_NONE"));
  // Type 1 takes the plain caption and any other nonzero type the inferred one; the verdict comes
  // from isConsistent in both cases.
  return section(period_->intendedBedtimeType == 1 ? "BEDTIME_CONSISTENCY_HEADER" : "BEDTIME_CONSISTENCY_INFERRED_HEADER",
                 QMRoomString(period_->isConsistent ? "BEDTIME_CONSISTENCY_REGULAR" : "BEDTIME_CONSISTENCY_IRREGULAR"));
}

std::optional<QMSleepDetailSection> QMSleepDetailViewConsistencyDataSource::detailSectionForRow(long row, long column) const {
  // With no period numberOfRows() is 0, so every row is turned away before period_ is
  // dereferenced.
  if (column != 0 || row < 0 || row >= numberOfRows()) return std::nullopt;
  const auto& p = *period_;
  if (!p.intendedBedtime) {
    // Nothing to hold the times against: the period's own times, without a verdict.
    return row == 0 ? QMSleepDetailSection{captionWithTime("BEDTIME_HEADER", p.startDate), ""}
                    : QMSleepDetailSection{captionWithTime("WAKETIME_HEADER", p.endDate), ""};
  }
  const bool start = row == 0;
  const bool onTime = start ? p.startDateConformsToIntendedBedtime : p.endDateConformsToIntendedBedtime;
  const double offset = start ? p.startDateOffsetFromIntendedBedtime : p.endDateOffsetFromIntendedBedtime;
  std::string figure = QMRoomString("BEDTIME_CONSISTENCY_ON_TIME");
  if (!onTime)
    figure = QMFilledFormat(QMRoomString(offset < 0 ? "BEDTIME_CONSISTENCY_LATE" : "BEDTIME_CONSISTENCY_EARLY"),
                            SMBriefDurationString(std::fabs(offset)), "");
  // The caption shows the intended time, not the actual one, and the figure carries the
  // difference; fabs drops the sign because the chosen wording already expresses the direction.
  const double intended = start ? p.intendedBedtime->first : p.intendedBedtime->second;
  return QMSleepDetailSection{captionWithTime(start ? "BEDTIME_HEADER" : "WAKETIME_HEADER", intended), figure};
}

// ---- efficiency

QMSleepDetailSection QMSleepDetailViewEfficiencyDataSource::mainSection() const {
  // A ratio that is not finite, such as 0/0, leaves the headline without a figure, while the two
  // detail rows remain because they depend on the period alone.
  if (!period_ || !std::isfinite(period_->efficiency)) return section("EFFICIENCY_HEADER", std::nullopt);
  char b[16];
  // The efficiency is a fraction: 0.874 becomes 87.4 and prints as "87%". Rounding first sends
  // halves away from zero, so 0.125 gives "13%", where "%.0f" alone would normally round 12.5 to
  // the even 12.
  std::snprintf(b, sizeof b, "%.0f%%", std::round(period_->efficiency * 100));
  return section("EFFICIENCY_HEADER", std::string(b));
}

std::optional<QMSleepDetailSection> QMSleepDetailViewEfficiencyDataSource::detailSectionForRow(long row, long column) const {
  if (column != 0 || row < 0 || row >= numberOfRows()) return std::nullopt;
  if (row == 0) return section("TIME_ASLEEP_HEADER", SMBriefDurationString(period_->asleepDuration));
  return section("TIME_IN_BED_HEADER", SMBriefDurationString(period_->inBedDuration));
}

// ---- interruptions

QMSleepDetailSection QMSleepDetailViewInterruptionsDataSource::mainSection() const {
  if (!period_) return section("SLEEP_INTERRUPTIONS_HEADER", std::nullopt);
  // Zero is shown as a word instead of a digit, and a negative count would be treated the same
  // way.
  if (period_->numberOfInterruptions < 1) return section("SLEEP_INTERRUPTIONS_HEADER", QMRoomString("SLEEP_INTERRUPTIONS_NONE"));
  return section("SLEEP_INTERRUPTIONS_HEADER", std::to_string(period_->numberOfInterruptions));
}

std::optional<QMSleepDetailSection> QMSleepDetailViewInterruptionsDataSource::detailSectionForRow(long row, long column) const {
  if (column != 0 || row < 0 || row >= numberOfRows()) return std::nullopt;
  if (row == 0) return section("TIME_AWAKE_DURING_NIGHT_HEADER", SMBriefDurationString(period_->timeAwakeDuringIntendedSleepPeriod));
  return section("TIME_TO_FALL_ASLEEP_HEADER", SMBriefDurationString(period_->timeToFallAsleep));
}

}  // namespace viduva
