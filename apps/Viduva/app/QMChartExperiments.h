// The chart experiments list: a table screen "Experiments" whose one section, "Medical
// Chart Types", hosts the heartbeat sequence chart; "Update Tachogram" adds the next pair of
// recorded minutes (an irregular rhythm heavy and annotated, a regular one thinner and
// dashed), taken in turn from two fixed lists. Made-up data only, never the store's.
//
// Contract:
// - The next recording of each list is process-wide: a second screen goes on where the
//   first stopped, and every press adds two more sequences (none is removed).
// - A recording with an odd number of tokens, or none, adds an empty sequence.
// - A pair whose time or rate token (or both) begins with "!" starts the next section.
// - The section needs a screen with a profile (std::logic_error "Null profile").
#pragma once

#include <memory>
#include <string>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/app/QMActivityQueryTestController.h"
#include "apps/Viduva/app/QMProfile.h"
#include "apps/Viduva/app/QMTableViews.h"
#include "platform/healthui/SMHeartbeatSequenceChart.h"

namespace viduva {

// A recording's text read into sections of points.
platform::healthui::SMHeartbeatSequenceChartData QMBuildHeartSequenceDataFromString(const std::string& text);

class QMChartExperimentsViewController;

class QMChartExperimentsChartSection : public QMTableViewSection {
 public:
  using QMTableViewSection::QMTableViewSection;
  void setUpWithTableViewController(platform::ui::UITableViewController& table) override;
  std::optional<std::string> titleForHeader() override { return "Medical Chart Types"; }
  long numberOfRows() override { return static_cast<long>(viewControllers_.size()); }
  std::shared_ptr<platform::ui::UITableViewCell> cellForRow(long row, platform::ui::UITableView& table) override;

  void updateTachogram();
  // Switches the green heart-rate overlay of the attached chart on and off in turn.
  void updateHeartRate();
  const std::shared_ptr<platform::healthui::SMHeartbeatSequenceChartViewController>& heartbeatSequenceForUpdate() const {
    return heartbeat_;
  }
  // Runs the attached activity query tool; without one, nothing.
  void activityQueryTest() {
    if (activityQueryTestController) activityQueryTestController->runTest();
  }
  // Attached by a caller; the section sets neither.
  std::shared_ptr<QMInteractiveChartHeartRateViewController> heartRateController;
  std::shared_ptr<QMActivityQueryTestController> activityQueryTestController;

 private:
  std::vector<std::shared_ptr<platform::ui::UIViewController>> viewControllers_;
  std::shared_ptr<platform::healthui::SMHeartbeatSequenceChartViewController> heartbeat_;
};

class QMChartExperimentsViewController : public QMTableViewController {
 public:
  explicit QMChartExperimentsViewController(std::shared_ptr<QMProfile> profile);
  std::string className() const override { return "QMChartExperimentsViewController"; }
  void viewDidLoad() override;
  std::vector<Factory> tableViewSectionFactories() override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override {
    return 350;
  }
  const std::shared_ptr<QMProfile>& profile() const { return profile_; }
  QMChartExperimentsChartSection* chartSection() const { return dynamic_cast<QMChartExperimentsChartSection*>(sectionAt(0)); }

 private:
  std::shared_ptr<QMProfile> profile_;
};

}  // namespace viduva
