/*
 * Shows which apps may and may not read one health sample, and lets the user reset those
 * decisions. The constructor asks the store for the sample's authorization records;
 * listsForRecords() sorts them into two lists, which the main queue stores in lists_ and the table
 * methods read. Sections 0 and 1 show the lists and section 2 is the reset row, whose tap runs
 * resetAccess() and, on success, a fresh read. pending_ rises with each store request and falls
 * when its answer reaches the main queue.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMAppAccessListViewController.h"

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDataSourcesTableViewController.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::dispatch::Queue;

namespace {

platform::log::Logger& authorizationLog() { return platform::log::Logger::get("com.orvek.Viduva", "authorization"); }

// Weak, so it does not keep a closed screen alive; current() then returns null. The screen whose
// view loaded last is the one it names.
std::weak_ptr<QMAppAccessListViewController> gCurrentAppAccessList;

constexpr std::int64_t kMayRead = 2, kMayNotRead = 1;

}  // namespace

// For example, records {A: 2, B: 1, C: 0} with own source D give allowed A, D and disallowed B. C
// is on neither list, and would be on neither as the own source too, since it has a record. The
// map keeps apps in key order, with an added own source last.
QMAppAccessListViewController::Lists QMAppAccessListViewController::listsForRecords(
    const std::map<std::string, std::int64_t>& records, const std::string& ownSource) {
  Lists lists;
  for (const auto& [app, status] : records) {
    if (status == kMayRead) lists.allowed.push_back(app);
    else if (status == kMayNotRead) lists.disallowed.push_back(app);
  }
  // The app that wrote the sample reads it unless it decided otherwise or is still to
  // decide (then it has a record of its own, listed or not).
  if (!ownSource.empty() && !records.count(ownSource)) lists.allowed.push_back(ownSource);
  return lists;
}

QMAppAccessListViewController::QMAppAccessListViewController(health::SMSample sample,
                                                             std::shared_ptr<health::SMHealthStore> store)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), sample_(std::move(sample)), store_(std::move(store)) {
  // Runs after sample_ and store_ are set, as it uses both. The answer may come before the view
  // exists, which is why the reload there tests isViewLoaded().
  refreshAppAuthorizationData();
}

std::shared_ptr<QMAppAccessListViewController> QMAppAccessListViewController::current() { return gCurrentAppAccessList.lock(); }

void QMAppAccessListViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // Done here and not in the constructor, where shared_from_this() has no owner to share yet.
  gCurrentAppAccessList = std::static_pointer_cast<QMAppAccessListViewController>(shared_from_this());
  tableView().estimatedRowHeight = 44;
  tableView().rowHeight = ui::UITableViewAutomaticDimension;
}

void QMAppAccessListViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewController::traitCollectionDidChange(previous);
  // bodyFont() caches its font, so a new text size has to drop it; the next cell then builds one
  // at the new size.
  if (previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory) bodyFont_.reset();
}

const ui::UIFont& QMAppAccessListViewController::bodyFont() {
  if (!bodyFont_) bodyFont_ = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  return *bodyFont_;
}

void QMAppAccessListViewController::refreshAppAuthorizationData() {
  std::weak_ptr<bool> alive = alive_;
  // Copied out because the callback may run off the main queue or after this screen is gone, when
  // sample_ must not be read.
  const std::string ownSource = sample_.source;
  const platform::Uuid uuid = sample_.uuid;
  ++pending_;
  store_->retrieveAllAuthorizationRecordsForSample(
      sample_, [this, alive, ownSource, uuid](std::map<std::string, std::int64_t> records, std::optional<platform::Error> error) {
        // The lists are made here, from locals; only the main queue stores them.
        std::optional<Lists> lists;
        if (!error) lists = listsForRecords(records, ownSource);
        Queue::main()->async([this, alive, lists = std::move(lists), error, uuid] {
          // The weak pointer expires along with alive_, so a late answer stops here before it
          // touches a member.
          if (!alive.lock()) return;
          --pending_;
          ++reads_;
          // lists is empty exactly when the store gave an error. The lists already shown then
          // stay, though reads_ has counted the attempt.
          if (!lists) {
            authorizationLog().error("Failed to retrieve authorization records for sample: %{public}@ with error: %{public}@",
                                     uuid.string(), error ? error->description() : std::string());
            return;
          }
          lists_ = *lists;
          if (isViewLoaded()) tableView().reloadData();
        });
      });
}

// Asks the store to forget the decisions for this one sample. The lists are not cleared here; on
// success they are read again, and on failure they stay as they were.
void QMAppAccessListViewController::resetAccess() {
  std::weak_ptr<bool> alive = alive_;
  const platform::Uuid uuid = sample_.uuid;
  ++pending_;
  store_->resetSelectedObjectAuthorizationStatuses({sample_}, [this, alive, uuid](bool ok, std::optional<platform::Error> error) {
    Queue::main()->async([this, alive, ok, error, uuid] {
      if (!alive.lock()) return;
      // Lowered before the refresh raises it again within the same main-queue block, so other
      // main-queue code does not see the dip.
      --pending_;
      if (ok) return refreshAppAuthorizationData();
      authorizationLog().error("Failed to reset authorization for sample: %{public}@ with error: %{public}@", uuid.string(),
                               error ? error->description() : std::string());
    });
  });
}

// An empty list still takes one row, for the text that there are no apps to show.
// textForCellAtIndexPath() and identifierForCellInSection() count on that row.
long QMAppAccessListViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section == 0) return std::max<long>(1, static_cast<long>(lists_.allowed.size()));
  if (section == 1) return std::max<long>(1, static_cast<long>(lists_.disallowed.size()));
  return 1;
}

std::optional<std::string> QMAppAccessListViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  if (section == 0) return QMLocalizedString("CCD_SHARED_WITH_APP");
  if (section == 1) return QMLocalizedString("CCD_NOT_SHARED_WITH_APP");
  return std::nullopt;
}

// Gives the reuse identifier by section, so app rows, placeholder rows and the reset row are
// recycled apart. A section past 2 has none, and the caller falls back to kNoneCell.
std::optional<std::string> QMAppAccessListViewController::identifierForCellInSection(long section) const {
  if (section == 0) return lists_.allowed.empty() ? kNoneCell : kAppCell;
  if (section == 1) return lists_.disallowed.empty() ? kNoneCell : kAppCell;
  if (section == 2) return kResetAllCell;
  return std::nullopt;
}

std::string QMAppAccessListViewController::textForCellAtIndexPath(ui::NSIndexPath p) const {
  if (p.section == 2) return QMLocalizedString("RESET_SHARING");
  const auto& list = p.section == 0 ? lists_.allowed : lists_.disallowed;
  // Row 0 of an empty list lands here, since 0 >= 0, and gives the placeholder. The negative test
  // comes first because a negative row cast to size_t would become a huge index.
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= list.size()) return QMLocalizedString("NO_APPS_TO_SHOW");
  return QMDisplayableSourceName(list[static_cast<std::size_t>(p.row)]);
}

std::shared_ptr<ui::UITableViewCell> QMAppAccessListViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                  ui::NSIndexPath p) {
  const std::string identifier = identifierForCellInSection(p.section).value_or(kNoneCell);
  auto cell = table.dequeueReusableCellWithIdentifier(identifier);
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, identifier);
  // A dequeued cell still carries what its last row set, and sections 0 and 1 share identifiers,
  // so style, text, font and accessibility identifier are all set anew.
  cell->selectionStyle = p.section == 2 ? ui::UITableViewCellSelectionStyle::Default : ui::UITableViewCellSelectionStyle::None;
  cell->textLabel()->setText(textForCellAtIndexPath(p));
  cell->textLabel()->setFont(bodyFont());
  // The second allowed app, for example, becomes "access-0-1"; the reset row has a fixed name.
  cell->setAccessibilityIdentifier(p.section == 2 ? std::string("reset-sharing")
                                                  : "access-" + std::to_string(p.section) + "-" + std::to_string(p.row));
  return cell;
}

void QMAppAccessListViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  if (p.section == 2) resetAccess();
  // Runs for all rows, so a tapped row does not stay highlighted.
  table.deselectRowAtIndexPath(p, true);
}

// Puts the screen's content on one line from lists_ as it stands, without asking the store. With A
// and B allowed and none disallowed, the first part lists "A, B" under their display names and the
// second holds the placeholder text.
std::string QMAppAccessListViewController::summary() {
  auto names = [](const std::vector<std::string>& list) {
    if (list.empty()) return QMLocalizedString("NO_APPS_TO_SHOW");
    std::string out;
    for (const auto& app : list) out += (out.empty() ? "" : ", ") + QMDisplayableSourceName(app);
    return out;
  };
  return QMLocalizedString("CCD_SHARED_WITH_APP") + ": " + names(lists_.allowed) + " | " +
         QMLocalizedString("CCD_NOT_SHARED_WITH_APP") + ": " + names(lists_.disallowed) + " | " +
         QMLocalizedString("RESET_SHARING");
}

}  // namespace viduva
