// The detail sections of one night beyond the summary the sleep room shows: its durations
// against the goal, its consistency with the intended bedtime, its efficiency and its
// interruptions. All figures come ready-made from the night's primary period; these
// sources choose, caption and format them.
//
// Contract:
// - Every row and column within a source's counts has a section.
// - A night without a primary period (or an analysis without nights) has only the
//   headline caption, with no figure, and no rows.
#pragma once

#include <optional>

#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepRoomViewController.h"
#include "platform/healthui/SMHeartRooms.h"

namespace viduva {

class QMSleepDetailPeriodDataSource : public QMChartDetailViewDataSource {
 public:
  explicit QMSleepDetailPeriodDataSource(const platform::healthui::SMSleepAnalysis& analysis);
  const std::optional<platform::healthui::SMSleepDay>& sleepDay() const { return day_; }
  const std::optional<platform::healthui::SMSleepPeriod>& sleepPeriod() const { return period_; }

 protected:
  std::optional<platform::healthui::SMSleepDay> day_;
  std::optional<platform::healthui::SMSleepPeriod> period_;
};

// Time asleep (or in bed) as the headline, then in bed, the goal, and from and to.
class QMSleepDetailViewDurationDataSource : public QMSleepDetailPeriodDataSource {
 public:
  using QMSleepDetailPeriodDataSource::QMSleepDetailPeriodDataSource;
  QMSleepDetailSection mainSection() const override;
  long numberOfRows() const override;
  long numberOfColumnsForRow(long row) const override;
  std::optional<QMSleepDetailSection> detailSectionForRow(long row, long column) const override;

 private:
  bool asleep() const { return period_ && period_->asleepDuration > 0; }
  bool inBed() const { return period_ && period_->inBedDuration > 0; }
};

// A night's figures as two rows of one column each, once the night has its primary period.
class QMSleepDetailTwoRowDataSource : public QMSleepDetailPeriodDataSource {
 public:
  using QMSleepDetailPeriodDataSource::QMSleepDetailPeriodDataSource;
  long numberOfRows() const override { return period_ ? 2 : 0; }
  long numberOfColumnsForRow(long row) const override { return row >= 0 && row < numberOfRows() ? 1 : 0; }
};

// Whether the night kept to the intended bedtime, and how early or late it began and ended.
class QMSleepDetailViewConsistencyDataSource : public QMSleepDetailTwoRowDataSource {
 public:
  using QMSleepDetailTwoRowDataSource::QMSleepDetailTwoRowDataSource;
  QMSleepDetailSection mainSection() const override;
  std::optional<QMSleepDetailSection> detailSectionForRow(long row, long column) const override;
};

class QMSleepDetailViewEfficiencyDataSource : public QMSleepDetailTwoRowDataSource {
 public:
  using QMSleepDetailTwoRowDataSource::QMSleepDetailTwoRowDataSource;
  QMSleepDetailSection mainSection() const override;
  std::optional<QMSleepDetailSection> detailSectionForRow(long row, long column) const override;
};

class QMSleepDetailViewInterruptionsDataSource : public QMSleepDetailTwoRowDataSource {
 public:
  using QMSleepDetailTwoRowDataSource::QMSleepDetailTwoRowDataSource;
  QMSleepDetailSection mainSection() const override;
  std::optional<QMSleepDetailSection> detailSectionForRow(long row, long column) const override;
};

}  // namespace viduva
