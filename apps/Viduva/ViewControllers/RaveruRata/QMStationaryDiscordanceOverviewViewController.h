// The page of the stationary heart-rate discordance events: the ten most recent events
// with their heart-rate ranges and a Show All Data row with the number of events the
// store holds, the switch that makes the type a favourite, and the type's description.
//
// Contract:
// - The events follow their list provider; each change of them counts the store's events
//   again. The count is 0 (no number shown) until the first count answers; a count that
//   fails is logged and leaves the number shown as it was.
// - Only rows of the events' section highlight.
// - The provider's updates and the count's answer reach the screen on the main queue, and
//   neither keeps the screen alive.
#pragma once

#include <memory>

#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "apps/Viduva/all-data-lists/QMStationaryDiscordanceListDataProvider.h"
#include "platform/ui/Table.h"

namespace viduva {

class SMFavoriteSwitchTableViewCell;

class QMStationaryDiscordanceOverviewViewController : public platform::ui::UITableViewController {
 public:
  static constexpr long kMaximumVisibleSamples = 10;
  QMStationaryDiscordanceOverviewViewController(platform::healthui::SMDisplayType displayType, std::shared_ptr<QMScreenServices> profile);
  ~QMStationaryDiscordanceOverviewViewController() override;
  std::string className() const override { return "QMStationaryDiscordanceOverviewViewController"; }
  void viewDidLoad() override;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 3; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::optional<double> tableViewHeightForFooterInSection(platform::ui::UITableView&, long) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override {
    return p.section == 0;
  }
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;

  long visibleSampleCount() const { return visible_; }
  long totalSampleCount() const { return total_; }
  std::size_t countsAnswered() const { return counts_; }
  const std::shared_ptr<QMStationaryDiscordanceListDataProvider>& dataProvider() const { return provider_; }
  // The rows of each section as shown: "events: <range> | <date>; ...; Show All Data (25)".
  std::string summary();

 private:
  void reloadAllData();
  void recomputeTotalSampleCount();
  platform::healthui::SMDisplayType displayType_;
  std::shared_ptr<QMScreenServices> profile_;
  std::shared_ptr<QMStationaryDiscordanceListDataProvider> provider_;
  std::shared_ptr<SMFavoriteSwitchTableViewCell> favorite_;
  long visible_ = 0, total_ = 0;
  std::size_t counts_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
