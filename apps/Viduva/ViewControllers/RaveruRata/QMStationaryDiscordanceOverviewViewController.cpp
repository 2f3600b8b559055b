/*
 * Shows the latest state of a list provider as a short table of events, followed by a show-all
 * row, a favourite switch and a description. Provider updates hop to the main queue and reach
 * reloadAllData, which fixes the number of visible events and starts a separate query for the
 * total. The table is therefore reloaded once at once and again when the count arrives. The row
 * methods all depend on visible_, whose value is also the index of the show-all row.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMStationaryDiscordanceOverviewViewController.h"

#include <algorithm>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDescriptionView.h"
#include "apps/Viduva/ViewControllers/RaveruRata/SMFavoriteSwitchTableViewCell.h"
#include "apps/Viduva/all-data-lists/QMDataListViewController.h"
#include "apps/Viduva/all-data-lists/QMDataListViewControllerCell.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthRooms.h"
#include "platform/log/Log.h"
#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::dispatch::Queue;

namespace {
platform::log::Logger& heartRateLog() { return platform::log::Logger::get("com.orvek.healthd", "heart-rate"); }
}  // namespace

QMStationaryDiscordanceOverviewViewController::QMStationaryDiscordanceOverviewViewController(
    platform::healthui::SMDisplayType displayType, std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), displayType_(std::move(displayType)), profile_(std::move(profile)) {
  setTitle(displayType_.displayName);
  // Uses the members because both parameters have been moved from. The provider is only created
  // here; collecting starts in viewDidLoad.
  provider_ = std::make_shared<QMStationaryDiscordanceListDataProvider>(displayType_, profile_);
}

QMStationaryDiscordanceOverviewViewController::~QMStationaryDiscordanceOverviewViewController() {
  *alive_ = false;
  // Runs even when the view never loaded, so stopCollecting must also cope with a provider that
  // was never started.
  provider_->stopCollecting();
}

void QMStationaryDiscordanceOverviewViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  view()->setAccessibilityIdentifier("discordance-overview");
  // The provider is owned by this controller and keeps the callback, so a strong capture would
  // form a cycle and the destructor would never run. The pointer is locked only on the main queue,
  // where the table is touched.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  provider_->startCollecting([weak] {
    Queue::main()->async([weak] {
      if (auto self = std::static_pointer_cast<QMStationaryDiscordanceOverviewViewController>(weak.lock())) self->reloadAllData();
    });
  });
}

void QMStationaryDiscordanceOverviewViewController::reloadAllData() {
  // Capped so the overview stays short. The value is stored, not asked for again in each row
  // method, so that row count, cells and taps agree until the next reload.
  visible_ = std::min(provider_->numberOfObjects(0), kMaximumVisibleSamples);
  recomputeTotalSampleCount();
  if (isViewLoaded()) tableView().reloadData();
}

// Counts by fetching the samples and taking the size of the result. This is separate from the
// provider's events, so the total can be larger than the number of rows shown.
void QMStationaryDiscordanceOverviewViewController::recomputeTotalSampleCount() {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto query = std::make_shared<health::SMSampleQuery>(
      health::kSMStationaryDiscordanceType, health::SMPredicate{}, 0, health::SMSampleQuery::StartAscending,
      [weak](health::SMSampleQuery&, std::vector<health::SMSample> results, std::optional<platform::Error> error) {
        // The size is taken before the hop, so only a number is carried to the main queue and not
        // the samples.
        const long count = static_cast<long>(results.size());
        Queue::main()->async([weak, count, error] {
          auto self = std::static_pointer_cast<QMStationaryDiscordanceOverviewViewController>(weak.lock());
          if (!self) return;
          // Counts finished queries, failed ones included, as long as the controller still exists.
          ++self->counts_;
          if (error) {
            // The number shown stays as it was; the events themselves still show.
            heartRateLog().error("%@: Error counting stationary discordance event samples: %{public}@",
                                 self->className(), error->description());
            return;
          }
          self->total_ = count;
          if (self->isViewLoaded()) self->tableView().reloadData();
        });
      });
  profile_->healthStore()->executeQuery(query);
}

long QMStationaryDiscordanceOverviewViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  // The extra row is the show-all row. With 3 visible events the rows are 0 to 2 for events and 3
  // for show all; with none, show all is row 0.
  if (section == 0) return visible_ + 1;
  // A type without a description has no empty row for one.
  if (section == 2) return QMDisplayTypeSummary(displayType_).empty() ? 0 : 1;
  return 1;
}

std::optional<std::string> QMStationaryDiscordanceOverviewViewController::tableViewTitleForHeaderInSection(ui::UITableView&,
                                                                                                          long section) {
  if (section != 0) return std::nullopt;
  return provider_->titleForSection(0);
}

std::optional<double> QMStationaryDiscordanceOverviewViewController::tableViewHeightForFooterInSection(ui::UITableView&, long) {
  // One device pixel in points: 0.5 at scale 2, about 0.33 at scale 3. A scale of 0 or less is
  // taken as 2, which avoids dividing by zero.
  const double scale = ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 2;
  return 1.0 / scale;
}

std::shared_ptr<ui::UITableViewCell> QMStationaryDiscordanceOverviewViewController::tableViewCellForRowAtIndexPath(
    ui::UITableView&, ui::NSIndexPath p) {
  if (p.section == 0 && p.row < visible_) {
    // The event's heart rates under the small grey line of its date.
    auto cell = std::make_shared<QMDataListViewControllerCell>("_DataListCellIdentifier");
    cell->titleTextLabel()->setText(provider_->textForObject(0, p.row));
    cell->subtitleTextLabel()->setText(provider_->secondaryTextForObject(0, p.row).value_or(""));
    cell->setAccessibilityIdentifier("discordance-event-" + std::to_string(p.row));
    return cell;
  }
  // Event rows have returned above, so what remains of section 0 is the show-all row.
  if (p.section == 0) {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, "_PlainCellIdentifier");
    cell->textLabel()->setText(QMLocalizedString("SHOW_ALL_DATA"));
    cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
    if (auto* count = cell->detailTextLabel()) {
      // The number stays blank until a count of at least 1 has arrived, so no 0 is shown while the
      // first query runs.
      count->setText(total_ >= 1 ? std::to_string(total_) : "");
      if (total_ >= 1) count->setAccessibilityIdentifier("show-all-data-count");
    }
    cell->setAccessibilityIdentifier("show-all-data");
    return cell;
  }
  if (p.section == 1) {
    if (!favorite_) {
      favorite_ = std::make_shared<SMFavoriteSwitchTableViewCell>();
      favorite_->configure(profile_->favoritesController(), displayType_);
    }
    // The cell is kept between reloads, so its switch is brought up to date each time it is handed
    // out.
    favorite_->updateSwitchValue();
    return favorite_;
  }
  return std::make_shared<QMDisplayTypeDescriptionTableViewCell>(displayType_);
}

// Only the description row is measured, using a temporary cell that is built just for its height.
// Other sections return no value. A table without a width yet is measured as 375 points wide.
std::optional<double> QMStationaryDiscordanceOverviewViewController::tableViewHeightForRowAtIndexPath(ui::UITableView& table,
                                                                                                  ui::NSIndexPath p) {
  if (p.section != 2) return std::nullopt;
  const double width = table.bounds().size.width;
  return QMDisplayTypeDescriptionTableViewCell(displayType_).heightForWidth(width > 0 ? width : 375);
}

void QMStationaryDiscordanceOverviewViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table,
                                                                                     ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  // The show-all row sits right after the events, so its index equals visible_; taps on events
  // only lose their selection.
  if (p.section != 0 || p.row != visible_) return;
  auto list = std::make_shared<QMDataListViewController>(displayType_, profile_,
                                                         QMListDataProviderForDisplayType(displayType_, profile_));
  list->setTitle(displayType_.displayName);
  if (auto* nav = navigationController()) nav->pushViewController(list, true);
}

// Puts the screen's content on one line from the same provider, count and favourite data the cells
// use. With a total of 12 and the type marked as favourite it ends in "Show All Data (12);
// favourite on"; with a total of 0 the brackets are left out.
std::string QMStationaryDiscordanceOverviewViewController::summary() {
  std::string out = "events " + provider_->titleForSection(0) + ":";
  for (long row = 0; row < visible_; ++row)
    out += " " + provider_->textForObject(0, row) + " | " + provider_->secondaryTextForObject(0, row).value_or("") + ";";
  out += " Show All Data";
  if (total_ >= 1) out += " (" + std::to_string(total_) + ")";
  out += std::string("; favourite ") + (profile_->favoritesController().displayTypeIsFavorited(displayType_.identifier) ? "on" : "off");
  return out;
}

}  // namespace viduva
