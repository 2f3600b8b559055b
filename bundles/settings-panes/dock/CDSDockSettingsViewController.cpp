/*
 * Shows which apps are in the watch's dock and in what order, and writes the user's changes back
 * to the synced dock settings. loadData reads the stored favourites and asks the providers; merge
 * turns their answers into the known apps, the ordered active list and the sorted inactive list,
 * from which loadSpecifiers builds the rows. A switch, an edit button or a drag changes those
 * lists in memory first, then saves, then rebuilds the rows. The providers answer later on the
 * main queue, so callbacks check that the controller still exists before they use it.
 */
#include "bundles/settings-panes/dock/CDSDockSettingsViewController.h"

#include <algorithm>
#include <cctype>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "bundles/settings-panes/dock/CDSIconCache.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/registry-client/ZRVersions.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/list/PSTableCell.h"

namespace quaydel {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

namespace {

constexpr const char* kIdentifier = "com.orvek.Quaydel";
constexpr const char* kTable = "Quaydel";

auto& dockLog() { return platform::log::Logger::get("com.orvek.Quaydel", "dock"); }

}  // namespace

// Given providers are used as they are; an empty list is replaced by the built-in and other
// makers' pair. The workspace source captures this but runs only when loadApps is called, by which
// time the pane can ask its host for services.
CDSDockSettingsViewController::CDSDockSettingsViewController(std::vector<std::unique_ptr<CDSAppDataProvider>> providers)
    : providers_(std::move(providers)) {
  if (providers_.empty()) {
    providers_.push_back(CDSMakeBuiltInProvider([this] { return vazuda::TRVAppServicesForPane(this).workspace; }));
    providers_.push_back(CDSMakeOtherMakersProvider());
  }
  // The observer holds a raw this, and the weak pointer tells it whether the controller is still
  // there. A settings change made elsewhere then triggers a full load.
  std::weak_ptr<bool> alive = alive_;
  changed_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kCDSDockSettingsChangedNotification, nullptr, [this, alive](const ui::NSNotification&) {
        if (alive.lock()) loadData();
      });
}

CDSDockSettingsViewController::~CDSDockSettingsViewController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(changed_);
}

// Without the bundle the key itself is returned, so a label shows something rather than nothing.
std::string CDSDockSettingsViewController::text(const std::string& key) const {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kIdentifier);
  return bundle ? bundle->localizedString(key, "", kTable) : key;
}

void CDSDockSettingsViewController::viewDidLoad() {
  PSEditableListController::viewDidLoad();
  loadData();
}

void CDSDockSettingsViewController::viewWillAppear(bool animated) {
  PSEditableListController::viewWillAppear(animated);
  reloadSpecifiers();
  setTitle(text("DOCK_GROUP_NAME"));
}

// Starts one load and returns before it is finished. The done callback runs after the rows are
// rebuilt, and does not run if a newer load has begun or the controller is gone.
void CDSDockSettingsViewController::loadData(std::function<void()> done) {
  ps::ZPSDomainAccessor domain(kCDSDockDomain);
  (void)domain.synchronize();
  std::vector<std::string> stored;
  if (auto favorites = domain.arrayForKey(kCDSFavoriteApplicationsKey)) {
    for (const Value& v : *favorites) {
      // Entries that are not strings are skipped, and the order of the rest is the dock's order.
      if (v.asString()) stored.push_back(*v.asString());
    }
  }
  maximum_ = domain.integerForKey(kCDSMaximumFavoriteApplicationsKey);
  // Every provider answers on the main queue; the last answer of this load merges them.
  const std::uint64_t load = ++load_;
  // The answers and the countdown are shared by this load's callbacks and belong to it alone, so
  // overlapping loads do not disturb each other's count.
  auto answers = std::make_shared<std::vector<std::optional<CDSAppMap>>>(providers_.size());
  auto left = std::make_shared<std::size_t>(providers_.size());
  std::weak_ptr<bool> alive = alive_;
  for (std::size_t i = 0; i < providers_.size(); ++i) {
    providers_[i]->loadApps([this, alive, load, answers, left, i, stored, done](std::optional<CDSAppMap> apps) {
      // Must come before any use of a member, because this may already be destroyed when a slow
      // provider answers.
      if (!alive.lock()) return;
      (*answers)[i] = std::move(apps);
      // The countdown goes first, so it is kept right even for an outdated load. With two
      // providers it goes from 2 to 1, which returns, then to 0, which merges.
      if (--*left != 0 || load != load_) return;
      merge(*answers, stored);
      reloadSpecifiers();
      if (done) done();
    });
  }
}

// Rebuilds apps_, active_ and inactive_ from scratch. Afterwards each known app is in exactly one
// of the two lists: the favourites in stored order, the others sorted by name.
void CDSDockSettingsViewController::merge(const std::vector<std::optional<CDSAppMap>>& answers,
                                          const std::vector<std::string>& stored) {
  CDSAppMap merged;
  bool anyFailed = false;
  // Other makers' records win on a conflict, whichever answered first.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i]) {
      anyFailed = true;
      continue;
    }
    for (const auto& [id, app] : *answers[i]) {
      // If both kinds list an identifier, the other maker's record either overwrites the built-in
      // one or is already there and makes count block it. The order of the providers therefore
      // does not matter between the two kinds.
      if (providers_[i]->isOtherMakers() || !merged.count(id)) merged[id] = app;
    }
  }
  // A favourite that no provider lists goes, unless a provider could not answer: then it
  // stays (shown by its identifier) rather than be dropped from the dock at the next save.
  for (const std::string& id : stored) {
    // With "a" and "b" stored and only "a" listed, "b" is kept under its own identifier if a
    // provider failed, and is dropped if all answered.
    if (!merged.count(id) && anyFailed) merged[id] = CDSApp{id, id};
  }
  apps_ = std::move(merged);
  dockLog().info("Dock apps loaded: %llu listed, maximum %lld%s", static_cast<unsigned long long>(apps_.size()),
                 static_cast<long long>(maximum_), anyFailed ? ", a provider did not answer" : "");
  active_.clear();
  inactive_.clear();
  std::vector<CDSApp> rest;
  for (const auto& [id, app] : apps_) rest.push_back(app);
  for (const std::string& id : stored) {
    // The isActive test removes duplicates: stored "a", "b", "a" gives "a", "b". Identifiers that
    // did not survive the merge are passed over here too.
    if (!apps_.count(id) || isActive(id)) continue;
    active_.push_back(id);
    rest.erase(std::remove_if(rest.begin(), rest.end(), [&](const CDSApp& a) { return a.bundleID == id; }), rest.end());
  }
  std::sort(rest.begin(), rest.end());
  for (const CDSApp& app : rest) inactive_.push_back(app.bundleID);
}

// An unknown identifier gives a shared empty record, so callers test the name instead of a
// pointer. The reference points into apps_ and must not be kept across a merge, which replaces
// that map.
const CDSApp& CDSDockSettingsViewController::appFor(const std::string& id) const {
  static const CDSApp kNone;
  auto it = apps_.find(id);
  return it == apps_.end() ? kNone : it->second;
}

bool CDSDockSettingsViewController::isActive(const std::string& id) const {
  return std::find(active_.begin(), active_.end(), id) != active_.end();
}

// Worked out on the first call and kept, since loadSpecifiers asks at each rebuild. With no active
// paired device the answer is false.
bool CDSDockSettingsViewController::canDisplayMRUOption() const {
  // Asked of the app's registry once the pane is in the app's chain; the watch's system
  // release (packed), not its hardware generation.
  if (!canDisplayMRUOption_) {
    auto device = vazuda::TRVAppServicesForPane(this).registry()->getActivePairedDevice();
    canDisplayMRUOption_ =
        device && static_cast<std::int64_t>(platform::registry::ZRBrelixVersionForRemoteDevice(*device)) >= kCDSMRUMinimumVersion;
  }
  return *canDisplayMRUOption_;
}

// Builds the rows from the current lists and settings. The ordering choice comes first where the
// watch supports it; the app groups follow only when the favourites order is in use.
ps::PSSpecifierArray CDSDockSettingsViewController::loadSpecifiers() {
  ps::PSSpecifierArray rows;
  if (canDisplayMRUOption()) {
    ps::ZPSDomainAccessor domain(kCDSDockDomain);
    (void)domain.synchronize();
    bool exists = false;
    const bool stored = domain.boolForKey(kCDSMRUBasedDockLayoutKey, &exists);
    auto favorites = domain.arrayForKey(kCDSFavoriteApplicationsKey);
    // A stored choice wins. Without one, an empty or absent favourites list means most-recent
    // order, while a user who already has favourites keeps seeing them.
    useMRUOrdering_ = exists ? stored : (!favorites || favorites->empty());
    auto group = ps::PSSpecifier::groupSpecifierWithName(text("DOCK_ORDERING_GROUP_NAME"));
    group->setIdentifier(kCDSOrderingGroupID);
    group->setProperty(ps::PSIsRadioGroupKey, Value(true));
    auto favoritesRow = std::make_shared<ps::PSSpecifier>(text("DOCK_ORDERING_FAVORITES"), ps::PSListItemCell);
    favoritesRow->setIdentifier(kCDSOrderingFavoritesID);
    favoritesRow->setProperty(ps::PSEnabledKey, Value(true));
    auto mruRow = std::make_shared<ps::PSSpecifier>(text("DOCK_ORDERING_MRU"), ps::PSListItemCell);
    mruRow->setIdentifier(kCDSOrderingMRUID);
    mruRow->setProperty(ps::PSEnabledKey, Value(true));
    // The group refers to its checked row weakly; the rows array below is what keeps that row
    // alive.
    group->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(useMRUOrdering_ ? mruRow : favoritesRow));
    group->setProperty(ps::PSFooterTextGroupKey,
                       Value(text(useMRUOrdering_ ? "DOCK_ORDERING_MRU_SELECTED_FOOTER" : "DOCK_ORDERING_FAVORITES_SELECTED_FOOTER")));
    rows.push_back(group);
    rows.push_back(mruRow);
    rows.push_back(favoritesRow);
  } else {
    // A watch without the choice uses favourites, even if a stored value says otherwise, so the
    // app groups below are shown.
    useMRUOrdering_ = false;
  }
  auto activeGroup = ps::PSSpecifier::groupSpecifierWithName(text("DOCK_FAVORITES_INCLUDED_SECTION_HEADER"));
  activeGroup->setIdentifier(kCDSActiveGroupID);
  ps::PSSpecifierArray list;
  // The row callbacks hold the controller weakly, because it owns the rows and a strong pointer
  // would make a cycle that is never freed. shared_from_this needs the controller to be owned by a
  // shared_ptr already.
  std::weak_ptr<CDSDockSettingsViewController> weak =
      std::static_pointer_cast<CDSDockSettingsViewController>(shared_from_this());
  auto appRow = [&](const std::string& id) {
    const CDSApp& app = appFor(id);
    auto row = std::make_shared<ps::PSSpecifier>(app.name.empty() ? id : app.name, static_cast<ps::PSCellType>(-1));
    row->setIdentifier(id);
    row->setProperty(ps::PSLazyIconAppID, Value(id));
    // Has to follow setIdentifier, since the loader picks its placeholder by the row's identifier.
    CDSAttachIconLoader(*row);
    row->setSetter([weak](const Value& value, ps::PSSpecifier& specifier) {
      auto self = weak.lock();
      if (!self) return;
      // The setter is given a plain reference, but setActiveState needs the shared row so that the
      // limit alert can hold on to it. The row is found again by its identifier, and nothing
      // happens if it is gone.
      auto shared = self->specifierForID(specifier.identifier());
      if (shared) self->setActiveState(value.boolValue(), shared);
    });
    row->setGetter([weak](const ps::PSSpecifier& specifier) {
      auto self = weak.lock();
      return Value(self && self->activeState(specifier));
    });
    list.push_back(row);
  };
  // While there are no settings yet, the favourites group holds a spinner in place of app rows.
  if (!hasSettings() && !useMRUOrdering_) {
    list.push_back(std::make_shared<ps::PSSpecifier>("", ps::PSSpinnerCell));
  } else if (hasSettings()) {
    for (const auto& id : active_) appRow(id);
    auto inactiveGroup = ps::PSSpecifier::groupSpecifierWithName(text("DOCK_DO_NOT_INCLUDE_HEADER"));
    inactiveGroup->setIdentifier(kCDSInactiveGroupID);
    list.push_back(inactiveGroup);
    for (const auto& id : inactive_) appRow(id);
  }
  // In most-recent order the app rows built above are left out and editing is switched off, as
  // there is no list to arrange.
  if (useMRUOrdering_) {
    showEditButton(false);
  } else {
    rows.push_back(activeGroup);
    rows.insert(rows.end(), list.begin(), list.end());
    showEditButton(true);
  }
  return rows;
}

bool CDSDockSettingsViewController::activeState(const ps::PSSpecifier& row) const { return isActive(row.identifier()); }

// Tells the user how many apps fit. The caller has changed nothing at this point, so the reload on
// dismissal puts the control back to the real state: one row if given, else the whole list.
void CDSDockSettingsViewController::showLimitReached(std::shared_ptr<ps::PSSpecifier> row) {
  const std::string format = text("DOCK_LIMIT_MESSAGE");
  std::string message = format;
  // The number is put in by hand for the first placeholder found, "%ld" before "%@". With a
  // maximum of 10, "up to %ld apps" becomes "up to 10 apps"; text with neither is shown unchanged.
  if (auto at = message.find("%ld"); at != std::string::npos) {
    message.replace(at, 3, std::to_string(maximum_));
  } else if (auto at2 = message.find("%@"); at2 != std::string::npos) {
    message.replace(at2, 2, std::to_string(maximum_));
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(text("DOCK_LIMIT_TITLE"), message,
                                                               ui::UIAlertControllerStyle::Alert);
  std::weak_ptr<CDSDockSettingsViewController> weak =
      std::static_pointer_cast<CDSDockSettingsViewController>(shared_from_this());
  alert->addAction(ui::UIAlertAction::actionWithTitle(text("DOCK_OK"), ui::UIAlertActionStyle::Cancel,
                                                      [weak, row](ui::UIAlertAction&) {
                                                        auto self = weak.lock();
                                                        if (!self) return;
                                                        if (row) {
                                                          self->reloadSpecifier(row, true);
                                                        } else {
                                                          self->reloadSpecifiers();
                                                        }
                                                      }));
  presentViewController(alert, true);
}

// Finds where an app belongs among the sorted inactive ones: before the first that sorts after it,
// or at the end. With Camera, Mail and Photos listed, Maps gets index 2. It relies on inactive_
// being sorted already.
std::size_t CDSDockSettingsViewController::sortedInactiveIndex(const std::string& id) const {
  const CDSApp& app = appFor(id);
  for (std::size_t i = 0; i < inactive_.size(); ++i) {
    if (app < appFor(inactive_[i])) return i;
  }
  return inactive_.size();
}

// Moves an identifier between the lists in memory and keeps it from being in both or twice in one.
// A new favourite goes last, a removed one to its sorted place. Repeating a call changes nothing.
// The limit check and the save are left to the callers.
void CDSDockSettingsViewController::changeActiveState(bool active, const std::string& id) {
  if (active) {
    inactive_.erase(std::remove(inactive_.begin(), inactive_.end(), id), inactive_.end());
    if (!isActive(id)) active_.push_back(id);
  } else {
    active_.erase(std::remove(active_.begin(), active_.end(), id), active_.end());
    if (std::find(inactive_.begin(), inactive_.end(), id) == inactive_.end()) {
      inactive_.insert(inactive_.begin() + static_cast<long>(sortedInactiveIndex(id)), id);
    }
  }
}

// The row's switch ends here. The limit is checked before the lists change, so a refused switch
// leaves nothing to undo; turning an app off is not limited.
void CDSDockSettingsViewController::setActiveState(bool active, const std::shared_ptr<ps::PSSpecifier>& row) {
  if (!row) return;
  if (active && isFull()) {
    showLimitReached(row);
    return;
  }
  changeActiveState(active, row->identifier());
  saveSettings();
  reloadSpecifiers();
}

void CDSDockSettingsViewController::saveSettings() {
  // Until the wrist device has said how many fit, nothing is written.
  if (maximum_ == 0) return;
  ps::ZPSDomainAccessor domain(kCDSDockDomain);
  // The whole list is written in active_ order, as the stored array is also the order of the dock.
  platform::Array favorites;
  for (const auto& id : active_) favorites.push_back(Value(id));
  // A failed write is only logged; the lists in memory keep the change.
  if (!domain.setSyncedValues({{kCDSFavoriteApplicationsKey, Value(std::move(favorites))}}).ok()) {
    dockLog().error("Could not write the dock's favourites");
  }
}

// Choosing the current order again does nothing. The write comes before the reload because
// loadSpecifiers reads this key back from the domain and would otherwise undo the choice.
void CDSDockSettingsViewController::selectOrdering(bool mru) {
  if (mru == useMRUOrdering_) return;
  useMRUOrdering_ = mru;
  (void)ps::ZPSWriteSyncedValues(kCDSDockDomain, {{kCDSMRUBasedDockLayoutKey, Value(mru)}});
  reloadSpecifiers();
}

// Maps a group's identifier to its table section, which shifts with the rows shown. The result is
// nullopt when the group is not in the list, as in most-recent order, or when no section can be
// found for it, so callers must test it.
std::optional<long> CDSDockSettingsViewController::sectionOfGroup(const std::string& id) {
  auto group = specifierForID(id);
  auto path = group ? indexPathForSpecifier(*group) : std::nullopt;
  if (path) return path->section;
  // A group row's own section: the section of the first row after it.
  if (!group) return std::nullopt;
  auto index = indexOfSpecifier(*group);
  if (!index) return std::nullopt;
  const auto& rows = specifiers();
  // A group that is the last row has nothing after it to ask, and the bound keeps the lookup
  // inside the array.
  if (*index + 1 < rows.size()) {
    if (auto next = indexPathForSpecifier(*rows[*index + 1])) return next->section;
  }
  return std::nullopt;
}

ui::UITableViewCellEditingStyle CDSDockSettingsViewController::editingStyleForSpecifier(const ps::PSSpecifier& row) {
  if (!isEditing()) return ui::UITableViewCellEditingStyle::None;
  // Outside editing no control is shown. While editing, a favourite can be taken out and anything
  // else put in.
  return isActive(row.identifier()) ? ui::UITableViewCellEditingStyle::Delete : ui::UITableViewCellEditingStyle::Insert;
}

bool CDSDockSettingsViewController::tableViewCanEditRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  // The two ordering rows are choices, not apps. editingStyleForSpecifier would give them an
  // insert control, since neither is in active_.
  if (row && (row->identifier() == kCDSOrderingFavoritesID || row->identifier() == kCDSOrderingMRUID)) return false;
  return PSEditableListController::tableViewCanEditRowAtIndexPath(table, path);
}

std::optional<std::string> CDSDockSettingsViewController::deleteConfirmationTitleForSpecifier(const ps::PSSpecifier&) {
  return text("DOCK_REMOVE");
}

// Carries out a tap on an insert or delete control. The new state is the opposite of the app's
// current one; the style decides whether the limit is checked and which counter goes up.
void CDSDockSettingsViewController::tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style,
                                                                ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  // Only known apps go further, so a group or an ordering row cannot end up among the favourites.
  if (!row || !apps_.count(row->identifier())) return;
  if (style == ui::UITableViewCellEditingStyle::Insert && isFull()) {
    showLimitReached(row);
    return;
  }
  changeActiveState(!isActive(row->identifier()), row->identifier());
  saveSettings();
  reloadSpecifiers();
  platform::metrics::addScalar(style == ui::UITableViewCellEditingStyle::Delete ? kCDSDockRemoveCounter : kCDSDockAddCounter);
}

// Called during a drag to correct the proposed drop place. Any place among the favourites is
// accepted; a drop outside both app groups is sent back to the start.
ui::NSIndexPath CDSDockSettingsViewController::targetIndexPathForMove(ui::NSIndexPath from, ui::NSIndexPath proposed) {
  const auto activeSection = sectionOfGroup(kCDSActiveGroupID);
  const auto inactiveSection = sectionOfGroup(kCDSInactiveGroupID);
  if (activeSection && proposed.section == *activeSection) return proposed;
  if (inactiveSection && proposed.section == *inactiveSection) {
    // The inactive group has a fixed order, so a drag within it returns to where it began.
    if (from.section == *inactiveSection) return from;
    auto row = specifierAtIndexPath(from);
    if (!row) return from;
    // The others are sorted: a favourite taken out lands at its place among them.
    return ui::NSIndexPath{*inactiveSection, static_cast<long>(sortedInactiveIndex(row->identifier()))};
  }
  return from;
}

// Applies a finished drag to the lists. The table has already moved the row on screen, so the ways
// out that change nothing still lead to a reload, here or when the alert is dismissed.
void CDSDockSettingsViewController::tableViewMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath from, ui::NSIndexPath to) {
  auto row = specifierAtIndexPath(from);
  if (!row || !apps_.count(row->identifier())) {
    reloadSpecifiers();
    return;
  }
  const std::string id = row->identifier();
  const auto activeSection = sectionOfGroup(kCDSActiveGroupID);
  const bool intoActive = activeSection && to.section == *activeSection;
  const bool fromActive = activeSection && from.section == *activeSection;
  // Only an app coming in from outside counts against the limit; reordering a full dock is still
  // allowed.
  if (intoActive && !fromActive && isFull()) {
    // No row is passed, so dismissing the alert reloads the whole list and returns the dragged row
    // to its old group.
    showLimitReached(nullptr);
    return;
  }
  if (!intoActive) {
    // The drop row is not used here: changeActiveState picks the sorted place. For an app that was
    // already inactive the lists stay the same, and the equal sections keep the removal from being
    // counted.
    changeActiveState(false, id);
    saveSettings();
    if (from.section != to.section) platform::metrics::addScalar(kCDSDockRemoveCounter);
  } else {
    // The app leaves both lists before the position is worked out, because to.row counts places
    // with the dragged row taken out. With a, b, c and a dragged to row 2, the list becomes b, c
    // and then b, c, a.
    active_.erase(std::remove(active_.begin(), active_.end(), id), active_.end());
    inactive_.erase(std::remove(inactive_.begin(), inactive_.end(), id), inactive_.end());
    // Held between 0 and the current size, so the insertion below cannot go past the end, even
    // into an empty list.
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(std::max<long>(to.row, 0)), active_.size());
    active_.insert(active_.begin() + static_cast<long>(at), id);
    saveSettings();
    // A move within the favourites counts as a reorder, one from outside as an addition.
    platform::metrics::addScalar(fromActive ? kCDSDockReorderedCounter : kCDSDockAddCounter);
  }
  reloadSpecifiers();
}

// The base class handles the tap first. After that only the two ordering rows have an effect here,
// and a tap on the one already chosen ends in selectOrdering's early return.
void CDSDockSettingsViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  PSEditableListController::tableViewDidSelectRowAtIndexPath(table, path);
  auto row = specifierAtIndexPath(path);
  if (!row) return;
  if (row->identifier() == kCDSOrderingMRUID) selectOrdering(true);
  if (row->identifier() == kCDSOrderingFavoritesID) selectOrdering(false);
}

}  // namespace quaydel
