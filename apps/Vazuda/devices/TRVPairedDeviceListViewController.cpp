/*
 * Turns the registry's devices into list rows and keeps the two in step. deviceRowsNow() works out
 * which rows there should be: loadSpecifiers() builds them from its answer, and applyChange()
 * compares that answer with the rows on screen to choose between redrawing a few and loading
 * again. A tap on a switchable row first moves the radio checkmark, then switchToDevice() asks the
 * registry for the change; if that fails, the rows are loaded again. The change handler is
 * attached at the start of a load, so that rows and later diffs come from the same registry
 * object.
 */
#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"

#include <algorithm>
#include <tuple>

#include "apps/Vazuda/devices/TRVPairedDeviceListTableCell.h"
#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/PSSpecifierIndex.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
using namespace platform::settings;
namespace reg = platform::registry;
using platform::Value;

namespace {

// Seconds since 1970 of a device's paired date; a device without one counts as paired at
// the reference date, 1 January 2001.
constexpr double kReferenceDate = 978307200;

// A missing date and a value that is not a date both end at the reference date, so the sort has a
// number to compare for any device.
double pairedDate(const ZRDevice& device) {
  auto date = device->property(reg::ZRDevicePropertyPairedDate);
  if (date.hasValue()) {
    if (auto d = date.value()->asDate()) return d->unixTime();
  }
  return kReferenceDate;
}

// Null when the row carries no device, as with the switch or the pairing button; callers test the
// result before they use it.
const ZRDevice* rowDevice(const PSSpecifier& row) { return row.object<ZRDevice>(kTRVAssociatedDevice); }

}  // namespace

std::vector<ZRDevice> TRVSortedByPairedDate(std::vector<ZRDevice> devices) {
  // Stable, so that devices with equal dates keep the order they came in: applyChange() compares
  // rows by position, and two that swapped places would count as a change of rows. Dates of
  // 1600000000, none and 1700000000 come out as 1700000000, 1600000000 and then the undated
  // device, which counts as 978307200.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const ZRDevice& a, const ZRDevice& b) { return pairedDate(a) > pairedDate(b); });
  return devices;
}

TRVPairedDeviceListViewController::TRVPairedDeviceListViewController(TRVAppServices services)
    : services_(std::move(services)) {
  TRVPairedDeviceListTableCell::registerClass();
  auto& center = NSNotificationCenter::defaultCenter();
  for (const char* name : {ZRPairedDeviceRegistryDeviceDidBecomeActive, ZRPairedDeviceRegistryDeviceDidBecomeInactive,
                           ZRPairedDeviceRegistryDevicesDidUpdateNotification, kHopvaneSettingsChanged}) {
    // Held as a string so that the comparisons in the handler look at the text of the name and not
    // at the address of a constant.
    const std::string which = name;
    observers_.push_back(center.addObserverForName(name, nullptr, [this, which](const NSNotification&) {
      // The spinner is settled before the view is checked, since it belongs to the navigation item
      // and must be right even if the rows have never been loaded.
      if (which == ZRPairedDeviceRegistryDeviceDidBecomeActive) showBackButtonBehavior(0, true);
      if (which == ZRPairedDeviceRegistryDeviceDidBecomeInactive) showBackButtonBehavior(1, true);
      if (!isViewLoaded()) return;
      // The switch decides whether every row can be picked. A registry replaced underneath
      // (the app connected again) is a new copy: its diffs do not start from these rows.
      if (which == kHopvaneSettingsChanged || followed_.lock() != services_.registry()) reloadSpecifiers();
    }));
  }
}

// The notification handlers and the registry's change handler hold a bare pointer to this object,
// so both kinds must be gone before it is.
TRVPairedDeviceListViewController::~TRVPairedDeviceListViewController() {
  for (auto token : observers_) NSNotificationCenter::defaultCenter().removeObserver(token);
  if (auto registry = followed_.lock()) registry->removeChangeHandler(changeToken_);
}

// Runs at the start of each load, so it must do nothing when the registry is still the same one;
// otherwise each load would add another handler. The old handler is removed before changeToken_ is
// overwritten, because that token is the one means of removing it. A followed registry that no
// longer exists has nothing to remove.
void TRVPairedDeviceListViewController::followRegistry() {
  auto registry = services_.registry();
  auto followed = followed_.lock();
  if (followed == registry) return;
  if (followed) followed->removeChangeHandler(changeToken_);
  followed_ = registry;
  changeToken_ = registry->addChangeHandler([this](const reg::ZRDeviceCollectionDiff& diff) { applyChange(diff); });
}

std::vector<TRVPairedDeviceListViewController::DeviceRow> TRVPairedDeviceListViewController::deviceRowsNow() const {
  std::vector<DeviceRow> rows;
  auto devices = TRVSortedByPairedDate(services_.registry()->getPairedDevices());
  // The state comes from the number of paired devices alone; watches waiting to migrate do not
  // count. One paired watch and one that can move here give states 3 and 4, and the paired one
  // cannot be switched to.
  const std::int64_t state = devices.size() < 2 ? TRVDeviceRowOnlyDevice : TRVDeviceRowSwitchable;
  // Inactive watches all share one identifier, so an identifier does not single out a row. That is
  // why applyChange() compares the device's ID as well.
  for (auto& device : devices) {
    rows.push_back({device, device->isActive() ? kActiveWatchItem : kInactiveWatchItem, state});
  }
  for (const auto& [list, rowState, identifier] :
       {std::tuple{BPSMigrationDevices(), TRVDeviceRowRequiresMigration, "MIGRATION_WATCH_ITEM"},
        std::tuple{BPSPairingPendingMigrationDevices(), TRVDeviceRowMigrationPending, "PENDING_MIGRATION_WATCH_ITEM"}}) {
    for (const auto& device : list) rows.push_back({device, identifier, rowState});
  }
  return rows;
}

// Rows are compared by position on device, identifier and state. If the active watch changes from
// A to B, their identifiers trade places and the whole list is loaded, which also moves the
// checkmark. If one of two watches goes, the counts 2 and 1 already differ and no row is compared.
void TRVPairedDeviceListViewController::applyChange(const reg::ZRDeviceCollectionDiff& diff) {
  if (!isViewLoaded()) return;
  // The device rows shown, in order, against the rows the registry's copy gives now.
  std::vector<std::shared_ptr<PSSpecifier>> shown;
  for (const auto& row : specifiers()) {
    if (row->hasProperty(kTRVDeviceState)) shown.push_back(row);
  }
  const auto now = deviceRowsNow();
  bool sameRows = shown.size() == now.size();
  for (std::size_t i = 0; sameRows && i < now.size(); ++i) {
    const ZRDevice* device = rowDevice(*shown[i]);
    sameRows = device && ZRDeviceIDString(*device) == ZRDeviceIDString(now[i].device) &&
               shown[i]->identifier() == now[i].identifier &&
               shown[i]->property(kTRVDeviceState).int64Value() == now[i].state;
  }
  if (!sameRows) {
    reloadSpecifiers();
    return;
  }
  // From here shown and now match index by index, so i names the same device in both. The row gets
  // the fresh device as well as its name, because taps and the device screen read the device from
  // the row.
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto id = now[i].device->pairingID();
    if (!id || !diff[*id]) continue;
    shown[i]->setObject(kTRVAssociatedDevice, now[i].device);
    shown[i]->setName(ZRDeviceName(now[i].device));
    reloadSpecifier(shown[i]);
  }
}

void TRVPairedDeviceListViewController::loadView() {
  TRVDarkListController::loadView();
  setTitle(TRVLocalizedString("TITLE", "Pairing"));
}

void TRVPairedDeviceListViewController::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  // Put up without animation, as the screen is only just appearing. It is taken down by the
  // notification that a device became active.
  if (!services_.registry()->getActivePairedDevice()) showBackButtonBehavior(1, false);
}

std::shared_ptr<PSSpecifier> TRVPairedDeviceListViewController::newDeviceSpecifier(const ZRDevice& device, bool enabled,
                                                                                   std::int64_t state) {
  auto row = std::make_shared<PSSpecifier>(ZRDeviceName(device), PSListItemCell);
  row->setObject(kTRVAssociatedDevice, device);
  row->setProperty(kTRVDeviceState, Value(state));
  // Rows of migrating watches go without the enabled key instead of holding false:
  // tableViewShouldHighlightRowAtIndexPath() refuses a row whose key is false, and these must stay
  // open to a tap.
  if (state != TRVDeviceRowRequiresMigration && state != TRVDeviceRowMigrationPending) {
    row->setProperty(kTRVPairedDeviceListTableCellEnabled, Value(enabled));
  }
  row->setProperty(PSAccessoryKey, Value(std::int64_t{4}));
  row->setProperty(PSCellClassKey, Value(kTRVPairedDeviceListTableCellClass));
  row->setProperty(PSTableCellHeightKey, Value(UITableViewAutomaticDimension));
  row->setDetailControllerClass("TRVPairingController");
  return row;
}

// Needs the controller to be owned by a shared_ptr already, since shared_from_this() throws
// otherwise; it cannot run from the constructor.
PSSpecifierArray TRVPairedDeviceListViewController::loadSpecifiers() {
  followRegistry();
  PSSpecifierArray rows;
  // While automatic switching is on, the user does not pick the watch: paired rows are then
  // disabled and take no tap.
  const bool enabled = !TRVHopvaneSettingEnabled();

  auto group = PSSpecifier::emptyGroupSpecifier();
  group->setProperty(PSIsRadioGroupKey, Value(true));
  PSSpecifierArray deviceRows, migrationRows;
  std::shared_ptr<PSSpecifier> checked;
  for (auto& [device, identifier, state] : deviceRowsNow()) {
    // Devices of this account on another phone (those that can move here, then those
    // whose move waits) are not picked: each opens its device screen.
    const bool migration = state == TRVDeviceRowRequiresMigration || state == TRVDeviceRowMigrationPending;
    auto row = newDeviceSpecifier(device, migration ? false : enabled, state);
    row->setIdentifier(identifier);
    if (migration) {
      migrationRows.push_back(row);
      continue;
    }
    if (device->isActive()) checked = row;
    deviceRows.push_back(row);
  }
  // Migration rows are kept apart and not counted here, so one paired watch beside two migrating
  // ones shows no switch.
  if (deviceRows.size() >= 2) {
    auto switching = PSSpecifier::emptyGroupSpecifier();
    switching->setProperty(PSFooterTextGroupKey, Value(TRVLocalizedString("HOPVANE_FOOTER", "Pairing")));
    rows.push_back(switching);
    auto toggle = std::make_shared<PSSpecifier>(TRVLocalizedString("HOPVANE", "Pairing"), PSSwitchCell);
    toggle->setProperty(PSDefaultsKey, Value(kRegistryDomain));
    toggle->setProperty(PSKeyNameKey, Value("EnableHopvane"));
    toggle->setProperty(PSDefaultValueKey, Value(true));
    toggle->setProperty(PSValueChangedNotificationKey, Value(kHopvaneSettingsChanged));
    toggle->setGetterName(kReadPreferenceValueAccessor);
    toggle->setSetterName(kSetPreferenceValueAccessor);
    toggle->setTarget(std::dynamic_pointer_cast<PSSpecifierTarget>(shared_from_this()));
    toggle->setIdentifier("HOPVANE");
    rows.push_back(toggle);
  }
  rows.push_back(group);
  rows.insert(rows.end(), deviceRows.begin(), deviceRows.end());
  // Done once the group and its rows are in the list, because the selection works on that list.
  // With no active watch nothing is checked.
  if (checked) PSSelectRadioItem(rows, *checked);

  if (!migrationRows.empty()) {
    auto migrationGroup = PSSpecifier::emptyGroupSpecifier();
    migrationGroup->setIdentifier("MIGRATION_DEVICES");
    rows.push_back(migrationGroup);
    rows.insert(rows.end(), migrationRows.begin(), migrationRows.end());
  }

  rows.push_back(PSSpecifier::emptyGroupSpecifier());
  auto pairNew = std::make_shared<PSSpecifier>(TRVLocalizedString("PAIR_A_NEW_ORVEK_WATCH", "Pairing"), PSButtonCell);
  pairNew->setIdentifier("PAIR_NEW_WATCH");
  pairNew->setButtonAction([host = services_.setupFlow](PSSpecifier&) {
    if (host) host->presentNewPairingFlowIfPossible();
  });
  rows.push_back(pairNew);

  if (TRVShowInternalAutomationUI()) {
    rows.push_back(PSSpecifier::emptyGroupSpecifier());
    auto automation = std::make_shared<PSSpecifier>("Automation", PSButtonCell);
    automation->setIdentifier("AUTOMATION");
    automation->setButtonAction([host = services_.setupFlow](PSSpecifier&) {
      if (host) host->tappedStartInternal();
    });
    rows.push_back(automation);
  }
  return rows;
}

bool TRVPairedDeviceListViewController::tableViewShouldHighlightRowAtIndexPath(UITableView& table, NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (row && row->hasProperty(kTRVPairedDeviceListTableCellEnabled) &&
      !row->property(kTRVPairedDeviceListTableCellEnabled).boolValue()) {
    return false;
  }
  return PSListController::tableViewShouldHighlightRowAtIndexPath(table, path);
}

void TRVPairedDeviceListViewController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  // Asks the highlight rule again, so a disabled row does nothing even if a selection arrives for
  // it.
  if (!row || !tableViewShouldHighlightRowAtIndexPath(table, path)) return;
  if (!row->hasProperty(kTRVDeviceState)) {
    PSListController::tableViewDidSelectRowAtIndexPath(table, path);
    return;
  }
  switch (row->property(kTRVDeviceState).int64Value()) {
    case TRVDeviceRowSwitchable: {
      // The base class must handle the tap first: the device to switch to is then read from the
      // row that is checked in the group, not from the row tapped.
      PSListController::tableViewDidSelectRowAtIndexPath(table, path);
      PSSpecifierIndex index(specifiers());
      auto group = index.groupOf(*row);
      if (!group || !group->property(PSIsRadioGroupKey).boolValue()) return;
      auto checked = PSCheckedRadioItem(specifiers(), *group);
      if (const ZRDevice* device = checked ? rowDevice(*checked) : nullptr) switchToDevice(*device);
      break;
    }
    case TRVDeviceRowRequiresMigration:
    case TRVDeviceRowMigrationPending:
      pushCellDetailForSpecifier(row, true);
      break;
    // The only paired watch, state 3, ends here: there is nothing to switch to.
    default:
      break;
  }
}

std::shared_ptr<UITableViewCell> TRVPairedDeviceListViewController::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                                                NSIndexPath path) {
  auto cell = TRVDarkListController::tableViewCellForRowAtIndexPath(table, path);
  auto row = specifierAtIndexPath(path);
  if (cell && row && row->hasProperty(kTRVDeviceState)) {
    auto info = std::make_shared<UIButton>(UIButtonType::DetailDisclosure, CGRect{0, 0, 30, 30});
    info->setAccessibilityIdentifier("info." + row->name());
    info->setAccessibilityLabel("More Info");
    // The cell keeps the button and the button keeps this action, so the action holds neither
    // controller nor row. After a load has replaced the row, an old button finds nothing and does
    // nothing.
    std::weak_ptr<UIViewController> weak = weak_from_this();
    std::weak_ptr<PSSpecifier> weakRow = row;
    info->addTarget(info.get(), [weak, weakRow](UIControl&) {
      auto self = std::dynamic_pointer_cast<TRVPairedDeviceListViewController>(weak.lock());
      if (auto row = weakRow.lock(); self && row) self->pushCellDetailForSpecifier(row, true);
    }, UIControlEventTouchUpInside);
    cell->accessoryView = info;
  }
  return cell;
}

std::shared_ptr<UIViewController> TRVPairedDeviceListViewController::controllerForSpecifier(
    const std::shared_ptr<PSSpecifier>& specifier) {
  // The page is made here because its constructor needs services_. setSpecifier() comes last and
  // gives it the device to show.
  if (specifier && specifier->detailControllerClass() == "TRVPairingController") {
    auto page = std::make_shared<TRVPairingController>(services_);
    page->setParentController(std::static_pointer_cast<UIViewController>(shared_from_this()));
    page->setRootController(rootController());
    page->setSpecifier(specifier);
    return page;
  }
  return PSListController::controllerForSpecifier(specifier);
}

void TRVPairedDeviceListViewController::pushCellDetailForSpecifier(const std::shared_ptr<PSSpecifier>& row, bool animated) {
  auto controller = controllerForSpecifier(row);
  if (!controller) {
    mgb_vazuda_log().log("%s: Failed to create controller %@", __func__, row ? row->detailControllerClass() : "");
    return;
  }
  showController(controller, animated);
}

void TRVPairedDeviceListViewController::pushActiveDeviceDetails() {
  // Without an active watch among the rows no row has this identifier, and nothing is pushed.
  if (auto row = specifierForID(kActiveWatchItem)) pushCellDetailForSpecifier(row, false);
}

void TRVPairedDeviceListViewController::switchToDevice(const ZRDevice& device) {
  mgb_vazuda_log().log("Select Device -> %@", ZRDeviceIDString(device));
  // The warning does not hold the switch back: the user is told while it goes on. The app
  // keeps the active watch as it was when it became active, so its build and the record
  // of its update are read from the registry's record of it now.
  const auto active = services_.activeWatch();
  const auto activeID = active ? active->pairingID() : std::nullopt;
  if (activeID && TRVDeviceIsUpdating(services_.registry()->deviceForPairingID(*activeID))) {
    TRVPresentSwitchingDuringUpdateWarning(*this);
  }
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The device is captured by value, because the answer may come after the row that held it has
  // been replaced.
  services_.registry()->setActivePairedDevice(device, [weak, device](const std::optional<platform::Error>& error) {
    auto self = std::dynamic_pointer_cast<TRVPairedDeviceListViewController>(weak.lock());
    if (!self) return;
    // The row that led to this list is redrawn after a failure too, before the outcome is looked
    // at.
    if (auto parent = std::dynamic_pointer_cast<PSListController>(self->parentController()); parent && self->specifier()) {
      parent->reloadSpecifier(self->specifier());
    }
    if (!error) {
      mgb_vazuda_log().log("Switched to Device -> %@", ZRDeviceIDString(device));
      return;
    }
    mgb_vazuda_log().log("Failed to Switch Devices! %@", *error);
    auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("GENERIC_QWS_FAILURE_TITLE", "Pairing"),
                                                             TRVLocalizedString("GENERIC_QWS_FAILURE_MESSAGE", "Pairing"),
                                                             UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Cancel, [](UIAlertAction&) {
      mgb_vazuda_log().log("Dismissed Quick Watch Switch Failure Alert");
    }));
    self->presentViewController(alert, true);
    // The tap has already moved the checkmark, so the rows are built again to put it back on the
    // watch that is still active.
    self->reloadSpecifiers();
  });
}

// 0 removes the spinner, 1 shows it turning, and another value would show it at rest. Removal
// comes before the setup-flow test, so a spinner can be taken down whatever that test says.
void TRVPairedDeviceListViewController::showBackButtonBehavior(int behavior, bool animated) {
  if (behavior == 0) {
    navigationItem().setLeftBarButtonItem(nullptr, animated);
    spinner_ = false;
    return;
  }
  if (TRVShouldSkipSetupFlow()) return;
  auto spinner = std::make_shared<UIActivityIndicatorView>();
  spinner->setAccessibilityIdentifier("devices.spinner");
  if (behavior == 1) spinner->startAnimating();
  navigationItem().setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(spinner), animated);
  spinner_ = true;
}

}  // namespace vazuda
