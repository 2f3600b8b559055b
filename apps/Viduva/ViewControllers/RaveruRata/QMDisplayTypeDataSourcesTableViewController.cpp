/*
 * Shows which apps may read one data type and which sources write it, and lets the user reorder
 * and switch them. Each appearance starts three lookups (source order, writing sources,
 * authorization records); once all have answered on the main queue, QMDataSourcesModel merges them
 * and the table reloads. The model holds the rules, above all that enabled sources precede
 * disabled ones, and the table callbacks go through it for moves and toggles. A toggle changes the
 * model first and is then saved, with the old status put back on failure; a new order is saved
 * only when editing ends.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDataSourcesTableViewController.h"

#include <algorithm>

#include "apps/Viduva/Models/Data/QMTextMatching.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDataProviderTableViewCell.h"
#include "apps/Viduva/ViewControllers/Sources/QMSourceIcons.h"
#include "apps/Viduva/all-data-lists/QMDataListViewController.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/log/Log.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISwitch.h"

namespace viduva {

namespace ui = platform::ui;
using platform::dispatch::Queue;
using platform::healthui::SMDisplayType;

namespace {
platform::log::Logger& dataSourcesLog() { return platform::log::Logger::get("com.orvek.Viduva", "data-sources"); }
// Weak, so this global does not keep a closed screen alive.
std::weak_ptr<QMDisplayTypeDataSourcesTableViewController> gCurrentDataSources;
// A status joins two permissions: 101 is write and read, 102 write only, 103 read only and 104
// neither. Other values count as neither.
bool allowsSharing(std::int64_t s) { return s == 101 || s == 102; }
bool allowsReading(std::int64_t s) { return s == 101 || s == 103; }
// One source's samples of the type, newest first.
class QMSourceSampleListDataProvider : public QMSampleListDataProvider {
 public:
  QMSourceSampleListDataProvider(SMDisplayType type, std::shared_ptr<QMProfileServices> profile, std::string source)
      : QMSampleListDataProvider(std::move(type), std::move(profile)), source_(std::move(source)) {}
  // Narrows the base provider's own predicate rather than replacing it, so its conditions still
  // hold beside the source.
  std::optional<platform::health::SMPredicate> predicateForType(const std::string& type) override {
    platform::health::SMPredicate only;
    only.source = source_;
    return QMPredicateMatchingPredicates(QMSampleListDataProvider::predicateForType(type), only);
  }

 private:
  std::string source_;
};
bool contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }
}  // namespace

// A name with nothing printable left would give a blank row, so it gets a fixed text instead.
std::string QMDisplayableSourceName(const std::string& name) {
  const std::string out = QMPrintableText(platform::health::SMSourceDisplayName(name));
  return out.empty() ? std::string("Unnamed Source") : out;
}

// ---- the rules

bool QMDataSourcesModel::sourceIsEnabled(const std::string& source) const {
  // A choice still being saved wins over the stored status. After that a status of 101 or 102
  // enables the source, and one without such a status is enabled only if it needs no
  // authorization.
  if (pendingOn.count(source)) return true;
  if (pendingOff.count(source)) return false;
  auto found = status.find(source);
  if (found != status.end() && allowsSharing(found->second)) return true;
  return !requiresAuthorization(source);
}

// Merges a finished load into the lists. The status map is replaced first because the sorting
// further down asks sourceIsEnabled, which reads it. Providers are those that wrote samples plus
// those allowed to write, so an app with permission but no samples yet is listed too.
void QMDataSourcesModel::apply(const std::vector<std::string>& order, const std::vector<std::string>& wrote,
                               const std::map<std::string, std::int64_t>& statuses) {
  status = statuses;
  ordered = order;
  std::vector<std::string> all = wrote;
  std::vector<std::string> reading;
  for (const auto& [app, s] : statuses) {
    if (allowsReading(s)) reading.push_back(app);
    if (allowsSharing(s) && !contains(all, app)) all.push_back(app);
  }
  // A source that stopped writing leaves, unless the store still keeps a record of it.
  std::erase_if(providers, [&](const std::string& p) { return !contains(all, p) && !status.count(p); });
  // Known providers keep their places and new ones go to the end, so repeated loads add no
  // duplicates.
  for (const auto& p : all)
    if (!contains(providers, p)) providers.push_back(p);
  sortDataProviderSources();
  // Apps once listed stay for the life of the screen.
  for (const auto& app : reading)
    if (!contains(sharing, app)) sharing.push_back(app);
  // Sorted by the name the user sees, ignoring case; apps with equal names keep their relative
  // order.
  std::stable_sort(sharing.begin(), sharing.end(), [](const std::string& a, const std::string& b) {
    return QMLocalizedCaseInsensitiveCompare(QMDisplayableSourceName(a), QMDisplayableSourceName(b)) < 0;
  });
}

// Brings the order in line with the providers, then moves enabled sources to the front without
// otherwise reordering them. With order A, X, B and providers B, A, C, X is dropped and C
// appended, giving A, B, C; if A is disabled the result is B, C, A.
void QMDataSourcesModel::sortDataProviderSources() {
  std::erase_if(ordered, [&](const std::string& s) { return !contains(providers, s); });
  for (const auto& p : providers)
    if (!contains(ordered, p)) ordered.push_back(p);
  std::stable_partition(ordered.begin(), ordered.end(), [&](const std::string& s) { return sourceIsEnabled(s); });
}

// Answers where a dragged row may land: the proposed row if an enabled source is there now, else
// the starting row. With rows 0 to 2 enabled and row 3 disabled, a move from 0 to 2 is accepted
// and one from 0 to 3 returns 0. This keeps an enabled source from being dropped among the
// disabled ones.
long QMDataSourcesModel::targetRowForMove(long from, long proposed) const {
  if (proposed < 0 || proposed >= static_cast<long>(ordered.size())) return from;
  return sourceIsEnabled(ordered[static_cast<std::size_t>(proposed)]) ? proposed : from;
}

// The destination counts rows after the moved one is taken out: in A, B, C, D a move from 0 to 2
// gives B, C, A, D. Equal indexes leave the order as it was, which is how refused moves pass
// through here; indexes out of range are ignored.
void QMDataSourcesModel::moveRow(long from, long to) {
  if (from < 0 || to < 0 || from >= static_cast<long>(ordered.size()) || to >= static_cast<long>(ordered.size())) return;
  std::string s = ordered[static_cast<std::size_t>(from)];
  ordered.erase(ordered.begin() + from);
  ordered.insert(ordered.begin() + to, s);
}

// Flips the write half of the status and keeps the read half: 101 becomes 103 and back, 102
// becomes 104 and back. Whether the source writes now is asked of sourceIsEnabled, so a pending
// choice counts.
std::int64_t QMDataSourcesModel::toggledStatus(const std::string& source) const {
  auto found = status.find(source);
  const bool reads = found != status.end() && allowsReading(found->second);
  if (sourceIsEnabled(source)) return reads ? 103 : 104;
  return reads ? 101 : 102;
}

// ---- the screen

std::shared_ptr<QMDisplayTypeDataSourcesTableViewController> QMDisplayTypeDataSourcesTableViewController::current() {
  return gCurrentDataSources.lock();
}

QMDisplayTypeDataSourcesTableViewController::QMDisplayTypeDataSourcesTableViewController(SMDisplayType type,
                                                                                         std::shared_ptr<QMScreenServices> profile)
    : QMReorderableTableViewController(ui::UITableViewStyle::Grouped), type_(std::move(type)), profile_(std::move(profile)) {
  setTitle("Data Sources & Access");
}

void QMDisplayTypeDataSourcesTableViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // Done here and not in the constructor, since shared_from_this needs a shared_ptr that already
  // owns the controller.
  gCurrentDataSources = std::static_pointer_cast<QMDisplayTypeDataSourcesTableViewController>(shared_from_this());
  setDelegate(gCurrentDataSources);
  // Taps on source rows while editing are what switch a source on or off, so selection has to stay
  // possible then.
  tableView().allowsSelectionDuringEditing = true;
  auto header = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {375, 52}});
  auto title = std::make_shared<ui::UILabel>(ui::CGRect{{16, 8}, {343, 44}});
  title->setText(type_.displayName);
  title->setFont(ui::UIFont::boldSystemFontOfSize(20));
  header->addSubview(title);
  tableView().setTableHeaderView(header);
}

void QMDisplayTypeDataSourcesTableViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  gatherDataAndRefreshUI();
}

void QMDisplayTypeDataSourcesTableViewController::gatherDataAndRefreshUI() {
  // An unset optional means "no answer yet"; an empty list or map is a valid answer and lets the
  // join complete.
  struct Join {
    std::optional<std::vector<std::string>> order, wrote;
    std::optional<std::map<std::string, std::int64_t>> statuses;
  };
  auto join = std::make_shared<Join>();
  std::weak_ptr<bool> alive = alive_;
  // Each load takes a new number, so answers to an earlier load that arrive late are dropped
  // instead of overwriting newer data.
  const std::uint64_t generation = ++generation_;
  const std::string type = type_.sampleType;
  auto done = [this, alive, join, generation] {
    // The alive test must come first: generation_ belongs to the controller and may be read only
    // while that exists.
    if (!alive.lock() || generation != generation_) return;
    // Runs after each of the three answers, in whatever order they come; the first two stop here
    // and the last one goes on.
    if (!join->order || !join->wrote || !join->statuses) return;
    if (!view()->window()) {
      dataSourcesLog().log("QMDisplayTypeDataSourcesTableViewController has been removed, not updating UI");
      return;
    }
    model_.apply(*join->order, *join->wrote, *join->statuses);
    loaded_ = true;
    // Editing is offered only when there is a source to edit, and not for the activity summary
    // type.
    if (!type_.isActivitySummary() && !model_.ordered.empty()) {
      auto edit = editButtonItem();
      edit->accessibilityIdentifier = "edit-sources";
      navigationItem().setRightBarButtonItem(edit);
    }
    else navigationItem().setRightBarButtonItem(nullptr);
    tableView().reloadData();
  };
  profile_->sourceOrderController().getOrderedSourcesForDataType(type, [join, done](std::vector<std::string> order, const std::string&) {
    // All three callbacks hop to the main queue before touching the join, so it needs no lock and
    // the last answer updates the table on the right queue.
    Queue::main()->async([join, done, order] {
      join->order = order;
      done();
    });
  });
  profile_->healthStore()->sampleSources([join, done, type](std::vector<platform::health::SMHealthStore::SMSourceRecord> records,
                                                            std::optional<platform::Error> e) {
    std::vector<std::string> wrote;
    // An error is logged but the join is still filled with whatever came; otherwise the screen
    // would stay at "Loading…". The authorization lookup below does the same.
    if (e) dataSourcesLog().error("Error fetching source query: %{public}@", e->description());
    // A source counts once, and only if it has an entry for this data type.
    for (const auto& r : records)
      if (r.samplesByType.count(type) && !contains(wrote, r.source)) wrote.push_back(r.source);
    Queue::main()->async([join, done, wrote] {
      join->wrote = wrote;
      done();
    });
  });
  profile_->healthStore()->allAuthorizationRecordsForType(type, [join, done](std::map<std::string, std::int64_t> records,
                                                                             std::optional<platform::Error> e) {
    if (e) dataSourcesLog().error("Error fetching authorization records: %{public}@", e->description());
    Queue::main()->async([join, done, records] {
      join->statuses = records;
      done();
    });
  });
}

// No section is ever empty: the single row holds "Loading…" before the first load and "None" for
// an empty list.
long QMDisplayTypeDataSourcesTableViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (!loaded_) return 1;
  const std::size_t n = section == 0 ? model_.sharing.size() : model_.ordered.size();
  return std::max<long>(1, static_cast<long>(n));
}

std::shared_ptr<ui::UITableViewCell> QMDisplayTypeDataSourcesTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                               ui::NSIndexPath p) {
  auto plain = [](const std::string& text) {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "");
    cell->textLabel()->setText(text);
    cell->textLabel()->setTextColor(ui::UIColor::lightGrayColor());
    cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
    return cell;
  };
  // Both placeholder checks must come before list.at, because the placeholder row has no source
  // behind it and at would throw.
  if (!loaded_) return plain("Loading…");
  const auto& list = p.section == 0 ? model_.sharing : model_.ordered;
  if (list.empty()) return plain("None");
  const std::string& source = list.at(static_cast<std::size_t>(p.row));
  if (p.section == 0) {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "sharing");
    cell->textLabel()->setText(QMDisplayableSourceName(source));
    cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
    auto toggle = std::make_shared<ui::UISwitch>();
    auto found = model_.status.find(source);
    toggle->setOn(found != model_.status.end() && allowsReading(found->second));
    toggle->setAccessibilityIdentifier("read-" + source);
    // While sources are being edited the read switches take no touches, and the row is faded
    // further down to show it.
    toggle->setUserInteractionEnabled(!isEditing());
    // The switch keeps its row number, not the app. That works because a load that re-sorts the
    // sharing list also reloads the table, which builds new switches.
    const long row = p.row;
    toggle->addTarget(this, [this, row](ui::UIControl& c) { switchChanged(row, static_cast<ui::UISwitch&>(c).isOn()); },
                      ui::UIControlEventValueChanged);
    cell->accessoryView = toggle;
    cell->contentView().setAlpha(isEditing() ? 0.6 : 1.0);
    return cell;
  }
  auto cell = std::make_shared<QMDataProviderTableViewCell>("provider");
  cell->setDisplayName(QMDisplayableSourceName(source));
  {
    QMSourceDescription description{source};
    // Filled in before the icon is asked for, since the icon lookup receives the whole
    // description.
    description.isApplication = QMSourceIsInstalled(description);
    cell->setIconImage(QMIconForSource(description));
  }
  cell->setActive(model_.sourceIsEnabled(source));
  // Not animated: a reload during editing builds new cells, and each would otherwise slide its
  // checkmark column in again.
  cell->setEditing(isEditing(), false);
  cell->showsReorderControl = true;
  cell->accessoryType = type_.isActivitySummary() ? ui::UITableViewCellAccessoryType::None : ui::UITableViewCellAccessoryType::DisclosureIndicator;
  cell->setAccessibilityIdentifier("provider-" + source);
  return cell;
}

std::optional<std::string> QMDisplayTypeDataSourcesTableViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  return section == 0 ? "ALLOW TO READ DATA" : "DATA SOURCES";
}

std::optional<std::string> QMDisplayTypeDataSourcesTableViewController::tableViewTitleForFooterInSection(ui::UITableView&, long section) {
  if (section == 0) return "These apps may read your " + type_.displayName + " data.";
  return "Data from the sources higher in the list count first when several write " + type_.displayName + ".";
}

// The "None" row is not editable, as the list behind it is empty.
bool QMDisplayTypeDataSourcesTableViewController::tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  return p.section == 1 && !type_.isActivitySummary() && !model_.ordered.empty();
}

// Disabled sources cannot be dragged; they stay in their block below the enabled ones.
bool QMDisplayTypeDataSourcesTableViewController::tableViewCanMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  return isEditing() && p.section == 1 && p.row < static_cast<long>(model_.ordered.size()) &&
         model_.sourceIsEnabled(model_.ordered[static_cast<std::size_t>(p.row)]);
}

void QMDisplayTypeDataSourcesTableViewController::tableViewMoveRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath from,
                                                                              ui::NSIndexPath to) {
  // A drop in the other section is turned into a move onto its own row, which leaves the order
  // unchanged.
  const long target = to.section == 1 ? model_.targetRowForMove(from.row, to.row) : from.row;
  model_.moveRow(from.row, target);
  // A refused drop puts the row back where it was.
  if (target != to.row || to.section != 1) Queue::main()->async([weak = std::weak_ptr<bool>(alive_), &table] {
    if (weak.lock()) table.reloadData();
  });
}

// Remembers the source by name, because its row number changes while the drag goes on. A drag that
// starts outside the source list leaves nothing remembered, and the later move calls then do
// nothing.
void QMDisplayTypeDataSourcesTableViewController::tableViewControllerReorderingDidBeginAtIndexPath(
    QMReorderableTableViewController&, ui::NSIndexPath p) {
  dragged_.reset();
  if (p.section == 1 && p.row < static_cast<long>(model_.ordered.size())) dragged_ = model_.ordered[static_cast<std::size_t>(p.row)];
}

void QMDisplayTypeDataSourcesTableViewController::tableViewControllerRowDidMove(QMReorderableTableViewController&,
                                                                                ui::NSIndexPath, ui::NSIndexPath to) {
  // Followed by the source, not the row: a refused place leaves the model where it was
  // while the rows under the finger still open and close.
  if (!dragged_ || to.section != 1) return;
  // The source's present place is looked up at each step. If A is at 0 and the finger passes a
  // disabled row 3, the target comes back as 0 and the model does not change.
  auto found = std::find(model_.ordered.begin(), model_.ordered.end(), *dragged_);
  if (found == model_.ordered.end()) return;
  const long at = static_cast<long>(found - model_.ordered.begin());
  model_.moveRow(at, model_.targetRowForMove(at, to.row));
}

void QMDisplayTypeDataSourcesTableViewController::reorderingDidFinishForTableViewController(QMReorderableTableViewController&) {
  dragged_.reset();
  // Rows may have opened at places the model refused, so the table is drawn again from the model's
  // order.
  tableView().reloadData();
}

std::optional<ui::UITableViewCellEditingStyle> QMDisplayTypeDataSourcesTableViewController::tableViewEditingStyleForRowAtIndexPath(
    ui::UITableView&, ui::NSIndexPath) {
  // No delete or insert control is shown; the cell's own checkmark column marks the state at the
  // leading edge.
  return ui::UITableViewCellEditingStyle::None;
}

void QMDisplayTypeDataSourcesTableViewController::setEditing(bool editing, bool animated) {
  ui::UITableViewController::setEditing(editing, animated);
  if (editing) {
    navigationItem().setHidesBackButton(true, animated);
    // The copy is taken before the sort, so an order changed by the sort alone also counts as a
    // change and is saved when editing ends.
    preEdit_ = model_.ordered;
    model_.sortDataProviderSources();
  } else {
    navigationItem().setHidesBackButton(false, animated);
    // Saves only if an edit was begun and the order differs from the copy, so opening and closing
    // the editor without a change writes nothing.
    if (preEdit_ && *preEdit_ != model_.ordered) profile_->sourceOrderController().setOrderedSources(model_.ordered, type_.sampleType);
    preEdit_.reset();
  }
  if (isViewLoaded()) tableView().reloadData();
}

// Rows of the reading section refuse selection, as their switch does the work; so do the
// placeholder rows, which have no source.
std::optional<ui::NSIndexPath> QMDisplayTypeDataSourcesTableViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView&,
                                                                                                            ui::NSIndexPath p) {
  if (p.section == 1 && p.row < static_cast<long>(model_.ordered.size())) return p;
  return std::nullopt;
}

// Outside editing a tap opens the list of this source's samples; while editing it switches the
// source's permission to write. The row is deselected in both cases.
void QMDisplayTypeDataSourcesTableViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (p.section != 1 || p.row >= static_cast<long>(model_.ordered.size())) return;
  const std::string source = model_.ordered[static_cast<std::size_t>(p.row)];
  if (!isEditing()) {
    auto provider = std::make_shared<QMSourceSampleListDataProvider>(type_, profile_, source);
    auto list = std::make_shared<QMDataListViewController>(type_, profile_, provider);
    list->setTitle(QMDisplayableSourceName(source));
    if (auto* nav = navigationController()) nav->pushViewController(list, true);
    return;
  }
  // A source that needs no authorization has no permission to switch, so the tap does nothing.
  if (!model_.requiresAuthorization(source)) return;
  const std::int64_t before = model_.status[source];
  // Must be worked out before the pending sets change below, because toggledStatus asks
  // sourceIsEnabled, which reads them first. A source at 101 gives 103 here and is then put in
  // pendingOff.
  const std::int64_t status = model_.toggledStatus(source);
  if (model_.sourceIsEnabled(source)) {
    // A source is taken out of one set as it enters the other, so it is never pending both ways.
    model_.pendingOn.erase(source);
    model_.pendingOff.insert(source);
  } else {
    model_.pendingOff.erase(source);
    model_.pendingOn.insert(source);
  }
  table.reloadRowsAtIndexPaths({p}, ui::UITableViewRowAnimation::Fade);
  saveStatus(source, status, before, true);
}

// Changes the read half and keeps the write half: switching on turns 102 into 101 and 104 into
// 103, switching off does the reverse. An app without a record counts as 104.
void QMDisplayTypeDataSourcesTableViewController::switchChanged(long row, bool value) {
  if (row < 0 || row >= static_cast<long>(model_.sharing.size())) return;
  const std::string app = model_.sharing[static_cast<std::size_t>(row)];
  const std::int64_t before = model_.status.count(app) ? model_.status[app] : 104;
  const bool shares = allowsSharing(before);
  const std::int64_t status = shares ? (value ? 101 : 102) : (value ? 103 : 104);
  saveStatus(app, status, before, false);
}

void QMDisplayTypeDataSourcesTableViewController::saveStatus(const std::string& app, std::int64_t status, std::int64_t before,
                                                             bool writeToggle) {
  // The model takes the new status before the store answers, so a table reload in between already
  // shows the user's choice.
  model_.status[app] = status;
  ++pending_;
  std::weak_ptr<bool> alive = alive_;
  profile_->healthStore()->setAuthorizationStatuses({{type_.sampleType, status}}, app, [this, alive, app, before, writeToggle](
                                                                                          std::optional<platform::Error> e) {
    Queue::main()->async([this, alive, app, before, writeToggle, e] {
      // The screen may be gone by the time the store answers; nothing of the controller may be
      // touched before this test.
      if (!alive.lock()) return;
      --pending_;
      // Cleared on success and failure alike: from here the status map alone decides, and a
      // leftover pending entry would hide the status restored after an error.
      model_.pendingOn.erase(app);
      model_.pendingOff.erase(app);
      if (e) {
        dataSourcesLog().error("Error saving sharing state: %{public}@", e->description());
        // The row shows what the store holds, not the change it refused.
        model_.status[app] = before;
      }
      (void)writeToggle;
      if (isViewLoaded()) tableView().reloadData();
    });
  });
}

// Gives both sections as plain text, one line each, using the same rules as the rows, for example
// "DATA SOURCES: Scale, Watch (off)". An empty list reads "None", also before the first load.
std::vector<std::string> QMDisplayTypeDataSourcesTableViewController::sectionLines() const {
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out.empty() ? std::string("None") : out;
  };
  std::vector<std::string> read, sources;
  for (const auto& app : model_.sharing) {
    auto found = model_.status.find(app);
    read.push_back(QMDisplayableSourceName(app) + (found != model_.status.end() && allowsReading(found->second) ? " on" : " off"));
  }
  for (const auto& s : model_.ordered) sources.push_back(QMDisplayableSourceName(s) + (model_.sourceIsEnabled(s) ? "" : " (off)"));
  return {"ALLOW TO READ DATA: " + join(read), "DATA SOURCES: " + join(sources)};
}

}  // namespace viduva
