// One heart-rate session on a chart fixed to its time, above the session's details: when
// it started and ended, then each of its metadata entries (the store's own, "_" keys, left
// out).
//
// Contract:
// - Two sections: the chart, then the details; no row can be selected or highlighted.
// - The screen is a leaf of restoration: a transition breadcrumb stops here.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "platform/health/SMHealthStore.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Table.h"

namespace viduva {

class QMFixedChartViewController : public platform::ui::UITableViewController, public QMUserActivityResponder {
 public:
  QMFixedChartViewController(std::shared_ptr<QMInteractiveChartViewController> chart, platform::health::SMSample sample,
                             std::shared_ptr<QMScreenServices> profile, const std::string& title);
  std::string className() const override { return "QMFixedChartViewController"; }
  void viewDidLoad() override;
  const std::shared_ptr<QMInteractiveChartViewController>& chartController() const { return chart_; }
  // The details' rows as shown: name and value.
  const std::vector<std::pair<std::string, std::string>>& metadataRows() const { return rows_; }

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 2; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long) override { return 0.5; }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return false; }
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&,
                                                                             platform::ui::NSIndexPath) override {
    return std::nullopt;
  }

  void applyChangeActivity(const platform::Dictionary&) override {}
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary&) override { return this; }

 private:
  std::shared_ptr<QMInteractiveChartViewController> chart_;
  std::shared_ptr<QMScreenServices> profile_;
  std::vector<std::pair<std::string, std::string>> rows_;
};

}  // namespace viduva
