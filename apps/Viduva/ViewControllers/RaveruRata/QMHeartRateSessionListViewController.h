// The sessions of one kind (workouts, or breathing sessions recorded by a paired wrist
// device) in the heart chart's visible period, each with the heart-rate range measured
// during it; a row opens a fixed heart-rate chart of that session. And the row they are
// shown in: a light subtitle over the main text, the date on the right.
//
// Contract:
// - The screen asks for its sessions as soon as it is made; rows show "HEART_RATE_NO_VALUE"
//   until their range arrives, one statistics request per session, each answer reloading
//   only its own row. A session without heart-rate readings keeps "HEART_RATE_NO_VALUE",
//   whether the store answers with an error or with empty statistics.
// - Queries still running when the screen goes are stopped; answers touch the screen on the
//   main queue only, and never once it is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMSubtitleDateTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit QMSubtitleDateTableViewCell(const std::string& reuseIdentifier);
  std::string className() const override { return "QMSubtitleDateTableViewCell"; }
  platform::ui::UILabel& mainTextLabel() const { return *main_; }
  platform::ui::UILabel& subtitleTextLabel() const { return *subtitle_; }
  platform::ui::UILabel& dateTextLabel() const { return *date_; }
  void layoutSubviews() override;
  // A new text size while the row is shown: its three fonts follow.
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  // The height its texts need at this width.
  double fittingHeight(double width) const;
  static constexpr double kSpacing = 8;

 private:
  void updateForCurrentSizeCategory();
  std::shared_ptr<platform::ui::UILabel> subtitle_, main_, date_;
};

enum QMHeartRateSessionType : std::uint64_t { QMHeartRateSessionWorkouts = 0, QMHeartRateSessionBreathe = 1 };

class QMHeartRateSession {
 public:
  QMHeartRateSession(platform::health::SMSample sample, std::uint64_t sessionType);
  // Beats per minute, each absent when the session had no reading.
  void setHeartRateRange(std::optional<double> minimum, std::optional<double> maximum);
  const std::string& heartRateRange() const { return range_; }
  std::uint64_t sessionType() const { return type_; }
  const platform::health::SMSample& sample() const { return sample_; }
  std::string dateString() const;
  std::optional<std::string> sessionDetail() const;
  std::string fixedChartTitle() const;
  std::int64_t contextType() const { return type_ == QMHeartRateSessionWorkouts ? 2 : 1; }
  platform::ui::UIColor color() const;

 private:
  platform::health::SMSample sample_;
  std::uint64_t type_;
  std::string range_;
};

class QMHeartRateSessionListViewController : public platform::ui::UITableViewController {
 public:
  QMHeartRateSessionListViewController(std::uint64_t sessionType, platform::healthui::SMDateSpan dateInterval,
                                       std::shared_ptr<QMScreenServices> profile);
  ~QMHeartRateSessionListViewController() override;
  std::string className() const override { return "QMHeartRateSessionListViewController"; }
  void viewDidLoad() override;
  // Starts the session query; the owner calls it once the screen is held by a shared pointer.
  void startSessionQuery();

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 1; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override {
    return static_cast<long>(sessions_.size());
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

  std::uint64_t sessionType() const { return type_; }
  const std::vector<QMHeartRateSession>& sessions() const { return sessions_; }
  std::size_t activeDataQueries() const { return active_.size(); }
  bool sessionsReturned() const { return returned_; }
  const platform::healthui::SMDateSpan& dateInterval() const { return interval_; }
  // One line a session: "58–112 BPM, Running, <date>".
  std::vector<std::string> sessionLines() const;
  std::shared_ptr<platform::ui::UIViewController> pushControllerForSession(std::size_t index);
  static std::shared_ptr<QMHeartRateSessionListViewController> current();

 private:
  std::string sampleType() const;
  void startHeartRateRangeQueries();
  void forget(const std::shared_ptr<platform::health::SMQuery>& query);

  std::uint64_t type_;
  platform::healthui::SMDateSpan interval_;
  std::shared_ptr<QMScreenServices> profile_;
  std::vector<QMHeartRateSession> sessions_;
  std::vector<std::shared_ptr<platform::health::SMQuery>> active_;
  bool returned_ = false, started_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
