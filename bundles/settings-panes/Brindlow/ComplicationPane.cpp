/*
 * Shows the settings manager's complications as an active and an inactive group and moves them
 * between the two. loadSpecifiers rebuilds the rows from the manager, and a row finds its
 * complication again by identifier, so flags and order belong to the manager while rows carry
 * copies. Deleting or inserting in editing mode goes through toggle to setActiveState, which
 * changes the flag, moves the row and then moves or saves the manager's entry, after which the
 * rows are reloaded. Sorting by name affects the display only, so a row's position is no index
 * into the manager's list.
 */
#include "bundles/settings-panes/Brindlow/ComplicationPane.h"

#include <algorithm>
#include <cctype>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace brindlow {

namespace ps = platform::settings;
namespace wf = platform::watchface;
using platform::Value;

namespace {

constexpr const char* kBundleIdentifier = "com.orvek.Brindlow";
constexpr const char* kTable = "Brindlow";
constexpr const char* kComplicationKey = "CCSComplication";

std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  // Without the bundle the key itself is returned, so a label is never blank for that reason.
  return bundle ? bundle->localizedString(key, "", kTable) : key;
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: passing a negative char to std::tolower is undefined. The
  // work is done byte by byte, so multibyte letters are not folded as letters.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Named ones first, by name without regard to case; unnamed ones by identifier.
bool before(const wf::ZCSComplication& a, const wf::ZCSComplication& b) {
  if (a.name && b.name) return lower(*a.name) < lower(*b.name);
  // Here at most one of the two has a name, and a is first exactly when it is the named one.
  // Swapping the arguments gives the opposite answer, as a sort needs.
  if (a.name || b.name) return a.name.has_value();
  return a.complicationIdentifier < b.complicationIdentifier;
}

// The list in the active watch's synced preferences, each change sent as that one key.
wf::ZCSSettingsManager::Store syncedStore() {
  return {[]() -> std::optional<platform::Array> {
            ps::ZPSDomainAccessor accessor(kComplicationsDomain);
            (void)accessor.synchronize();
            return accessor.arrayForKey(kComplicationSettingsKey);
          },
          [](const platform::Array& list) {
            (void)ps::ZPSWriteSyncedValues(kComplicationsDomain, {{kComplicationSettingsKey, Value(list)}});
          }};
}

}  // namespace

CCSComplicationController::CCSComplicationController() : manager_(wf::ZCSSettingsManager::sharedInstance()) {
  // The manager is shared, so a store that is already installed is kept. The lambdas in
  // syncedStore capture nothing and may outlive this pane.
  if (!manager_.hasStore()) manager_.setStore(syncedStore());
}

void CCSComplicationController::viewDidLoad() {
  PSEditableListController::viewDidLoad();
  setTitle(text("VESK_COMPLICATION_GROUP_NAME"));
}

void CCSComplicationController::viewWillAppear(bool animated) {
  PSEditableListController::viewWillAppear(animated);
  // Leaves editing mode without animation each time the pane is about to appear.
  setEditing(false, false);
}

ps::PSSpecifierArray CCSComplicationController::loadSpecifiers() {
  // Done here and not in the constructor because shared_from_this needs an owning shared_ptr. The
  // flag goes up first, so a loadSpecifiers reached from within the reload skips this block.
  if (!delegateSet_) {
    delegateSet_ = true;
    manager_.setDelegate(std::dynamic_pointer_cast<wf::ZCSSettingsManagerDelegate>(shared_from_this()));
    // Whatever the watch's list is now, not what an earlier pane left in memory.
    manager_.reloadComplications();
  }
  setTitle(text("VESK_COMPLICATION_GROUP_NAME"));
  ps::PSSpecifierArray rows;
  // Rebuilt with the rows: index 0 is the active group and index 1, when present, the inactive
  // one. setActiveState relies on these positions.
  groupSpecifiers_.clear();
  auto active = ps::PSSpecifier::emptyGroupSpecifier();
  active->setIdentifier(kActiveGroupID);
  rows.push_back(active);
  groupSpecifiers_.push_back(active);
  std::vector<wf::ZCSComplication> on, off;
  if (manager_.hasSettings()) {
    manager_.enumerateComplications([&](wf::ZCSComplication& c, std::size_t, bool&) { (c.active ? on : off).push_back(c); });
  }
  // Equal names keep the manager's order, since the sort is stable.
  std::stable_sort(on.begin(), on.end(), before);
  std::stable_sort(off.begin(), off.end(), before);
  auto self = std::dynamic_pointer_cast<CCSComplicationController>(shared_from_this());
  // The closures below sit in rows that belong to the pane, so a strong pointer in them would keep
  // the pane alive in a cycle. Once the pane is gone the getter gives a null value and the setter
  // does nothing.
  std::weak_ptr<CCSComplicationController> weak = self;
  auto row = [&](const wf::ZCSComplication& c) {
    auto specifier = ps::PSSpecifier::preferenceSpecifierNamed(c.name.value_or(""), self, "", "", "", ps::PSNoCell);
    specifier->setIdentifier(c.complicationIdentifier);
    specifier->setObject(kComplicationKey, c);
    specifier->setGetter([weak](const ps::PSSpecifier& s) { auto me = weak.lock(); return me ? me->activeStateForSpecifier(s) : Value(); });
    specifier->setSetter([weak](const Value& v, ps::PSSpecifier& s) {
      if (auto me = weak.lock()) {
        me->setActiveState(v.boolValue(), s);
        me->reloadSpecifiers();
      }
    });
    return specifier;
  };
  for (const auto& c : on) rows.push_back(row(c));
  // With no complications at all there is nothing to move, so the inactive group is left out and
  // editing is turned off.
  if (on.empty() && off.empty()) {
    active->setProperty(ps::PSFooterTextGroupKey, text("VESK_COMPLICATION_NO_COMPLICATIONS"));
    setEditable(false);
    showEditButton(false, false);
    return rows;
  }
  // The group is added even when nothing is excluded, only without its header, so that a removed
  // complication has a place to go.
  auto inactive = ps::PSSpecifier::groupSpecifierWithName(off.empty() ? "" : text("VESK_COMPLICATION_DO_NOT_INCLUDE_HEADER"));
  inactive->setIdentifier(kInactiveGroupID);
  rows.push_back(inactive);
  groupSpecifiers_.push_back(inactive);
  for (const auto& c : off) rows.push_back(row(c));
  // Undoes the disabling above when an earlier load found the list empty.
  setEditable(true);
  showEditButton(true, false);
  return rows;
}

// Asks the manager by identifier and not the copy in the row, whose flag dates from the last load.
// An unknown identifier counts as inactive.
Value CCSComplicationController::activeStateForSpecifier(const ps::PSSpecifier& specifier) {
  bool active = false;
  const std::string id = specifier.identifier();
  manager_.enumerateComplications([&](wf::ZCSComplication& c, std::size_t, bool& stop) {
    if (c.complicationIdentifier == id) active = c.active, stop = true;
  });
  return Value(active);
}

std::size_t CCSComplicationController::findIndexOfComplicationWithIdentifier(const std::string& identifier) {
  std::size_t found = wf::kZCSNotFound;
  manager_.enumerateComplications([&](wf::ZCSComplication& c, std::size_t index, bool& stop) {
    if (c.complicationIdentifier == identifier) found = index, stop = true;
  });
  return found;
}

// Finds the nth entry, counted from zero, with the given flag and returns its index in the whole
// list. With flags on, off, on, off, asking for n = 1 active gives 2. Passing kZCSNotFound, or an
// n beyond the matches, gives the last index of the list whatever its flag. An empty list gives
// kZCSNotFound, as count minus one would wrap around.
std::size_t CCSComplicationController::findIndexOfNthComplication(std::size_t n, bool active) {
  const std::size_t last = manager_.count() == 0 ? wf::kZCSNotFound : manager_.count() - 1;
  if (n == wf::kZCSNotFound) return last;
  std::size_t seen = 0, found = last;
  manager_.enumerateComplications([&](wf::ZCSComplication& c, std::size_t index, bool& stop) {
    if (c.active != active) return;
    if (seen++ == n) found = index, stop = true;
  });
  return found;
}

void CCSComplicationController::setActiveState(bool active, ps::PSSpecifier& specifier, bool save) {
  const std::string id = specifier.identifier();
  const std::size_t from = findIndexOfComplicationWithIdentifier(id);
  if (from == wf::kZCSNotFound) return;
  manager_.setActive(from, active);
  // Without save only the manager's flag changes: no row moves, and neither a move nor a save is
  // asked of the manager.
  if (!save) return;
  // Keeps the row alive between its removal and its insertion, as the parameter is only a
  // reference.
  auto row = specifier.shared_from_this();
  removeSpecifier(row, true);
  // The inactive group may be missing, so its slot is checked before use. A row switched off goes
  // right below that header, and one switched on goes to the end of the active group.
  if (!active && groupSpecifiers_.size() > 1) {
    insertSpecifierAfterSpecifier(row, groupSpecifiers_[1], true);
  } else if (active) {
    insertContiguousSpecifiersAtEndOfGroup({row}, groupSpecifiers_.front(), true);
  }
  // The new flag already counts here. With A on, B off, C on, switching C off goes from 2 to 1, B
  // being the first inactive entry. Switching an entry on aims at the end of the whole list.
  const std::size_t to = active ? findIndexOfNthComplication(wf::kZCSNotFound, true) : findIndexOfNthComplication(0, false);
  // A move the manager refuses still keeps the new flag.
  if (!manager_.moveComplication(from, to)) manager_.save();
}

void CCSComplicationController::settingsManagerReloadedComplications(wf::ZCSSettingsManager&) {
  // Before the first load there are no rows to refresh, and loadSpecifiers reads the manager
  // itself.
  if (specifiersLoaded()) reloadSpecifiers();
}

platform::ui::UITableViewCellEditingStyle CCSComplicationController::editingStyleForSpecifier(const ps::PSSpecifier& specifier) {
  // Group rows carry no complication and so get no editing control.
  if (!specifier.object<wf::ZCSComplication>(kComplicationKey)) return platform::ui::UITableViewCellEditingStyle::None;
  return activeStateForSpecifier(specifier).boolValue() ? platform::ui::UITableViewCellEditingStyle::Delete
                                                        : platform::ui::UITableViewCellEditingStyle::Insert;
}

std::optional<std::string> CCSComplicationController::deleteConfirmationTitleForSpecifier(const ps::PSSpecifier&) {
  return text("VESK_COMPLICATION_REMOVE");
}

void CCSComplicationController::toggle(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  setActiveState(!activeStateForSpecifier(*specifier).boolValue(), *specifier);
  // setActiveState puts the row at the edge of its group; the reload brings it to its place by
  // name.
  reloadSpecifiers();
}

bool CCSComplicationController::performDeletionActionForSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  toggle(specifier);
  return false;  // the row was moved to the other group, not removed
}

void CCSComplicationController::performInsertionActionForSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  toggle(specifier);
}

}  // namespace brindlow

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  // Returns the address of the factory that the registry hands back by reference.
  return &registry->registerClass<brindlow::CCSComplicationController, platform::ui::UIViewController>(
      "CCSComplicationController");
}
