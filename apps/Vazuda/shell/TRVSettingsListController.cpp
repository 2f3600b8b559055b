/*
 * Builds the root settings list for the shown watch and opens the page behind a tapped row.
 * loadSpecifiers() assembles the rows from the watch's capabilities, pane bundles and app list,
 * then gives them icons; controllerForSpecifier() later maps a row to a page class or a loaded
 * bundle. Meanwhile observers reload the list, insert a pairing button when an unpaired watch is
 * heard, and open the cellular pane once plan data arrives. The constructor's observers last until
 * the destructor, the discovery observer only while the page is on screen. The gallery's device is
 * global state behind a mutex.
 */
#include "apps/Vazuda/shell/TRVSettingsListController.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "apps/Vazuda/devices/TRVActiveWatchCell.h"
#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/devices/TRVWatchView.h"
#include "apps/Vazuda/settings-host/TRVBundleRows.h"
#include "apps/Vazuda/settings-host/TRVResetController.h"
#include "platform/base/Files.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/ui/Notifications.h"
#include "platform/settings/PSBundleRows.h"
#include "apps/Vazuda/settings-host/TRVGalleryCell.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/settings-host/TRVKorvaneSettings.h"
#include "apps/Vazuda/settings-host/TRVLinkCell.h"
#include "apps/Vazuda/settings-host/TRVMarionelAppListController.h"
#include "apps/Vazuda/settings-host/TRVNotificationsDataSource.h"
#include "apps/Vazuda/settings-host/TRVRootListApps.h"
#include "apps/Vazuda/settings-host/TRVRootSearch.h"
#include "apps/Vazuda/settings-host/TRVSoundsController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/telephony/ZPHCellularPlanManager.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
using platform::settings::PSSpecifier;
using platform::settings::PSSpecifierArray;

namespace {

std::shared_ptr<PSSpecifier> linkRow(const std::string& name, const std::string& identifier) {
  auto row = std::make_shared<PSSpecifier>(name, platform::settings::PSLinkCell);
  row->setIdentifier(identifier);
  return row;
}

}  // namespace

TRVSettingsListController::TRVSettingsListController(TRVAppServices services) : services_(std::move(services)) {
  facesController_ = std::make_shared<TRVFaceGalleryViewController>();
  // The gallery's row asks for an automatic height, so this constraint on the view is what gives
  // the row its size.
  facesController_->view()->heightAnchor().constraintEqualToConstant(kTRVFaceGalleryRowHeight)->setActive(true);
  facesController_->view()->setAccessibilityIdentifier("root.faceGallery");
  // The badge of the update row follows the watch's word that an update waits.
  badgeObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVBadgeUpdateNotification, nullptr, [this](const NSNotification&) { reloadSpecifiers(); });
  // Another watch has other apps: icons cached under the same keys may not be its own.
  // A watch heard before the app went away may be gone by its return.
  backgroundObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      platform::ui::UIApplicationDidEnterBackgroundNotification, nullptr, [this](const NSNotification&) {
        // The row is taken out before the pointer to it is dropped, since removal needs the
        // pointer. With the flag and the heard identifiers cleared too, showPairingButton()
        // answers false until a watch is heard again.
        if (receivedDiscoveryResult_ && pairNewDeviceSpecifier_) removeSpecifier(pairNewDeviceSpecifier_, false);
        if (receivedDiscoveryResult_) pairNewDeviceSpecifier_.reset();
        receivedDiscoveryResult_ = false;
        discovered_.clear();
      });
  activeObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidBecomeActive, nullptr, [this](const NSNotification&) {
        TRVLinkCell::_iconCache().removeAllIcons();
        reloadSpecifiers();
      });
  // The plan callback hops to the main queue, and a hop already queued is not recalled by removing
  // the observer. The weak token expires with alive_, so the queued block can tell that the page
  // is gone before it touches it.
  std::weak_ptr<bool> alive = alive_;
  planObserver_ = platform::telephony::ZPHCellularPlanManager::sharedInstance().addPlanInfoDidChangeObserver(
      [this, alive](const std::optional<platform::Error>&) {
        platform::dispatch::Queue::main()->async([this, alive] {
          if (alive.lock()) cellularPlanInfoDidChange();
        });
      });
}

void TRVSettingsListController::viewDidAppear(bool animated) {
  TRVPreferencesListController::viewDidAppear(animated);
  // The token check keeps a repeated appearance from adding a second observer, which would handle
  // each discovery twice.
  if (!discoveryObserver_) {
    discoveryObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
        platform::proximity::PPDeviceWasDiscoveredNotification, nullptr,
        [this](const NSNotification& note) { discoveredAdvertisingWatch(note); });
  }
  prepareDiscoveryIfNeeded();
}

void TRVSettingsListController::viewWillDisappear(bool animated) {
  TRVPreferencesListController::viewWillDisappear(animated);
  if (discoveryObserver_) NSNotificationCenter::defaultCenter().removeObserver(discoveryObserver_);
  // Zero lets the next viewDidAppear() register again and tells the destructor that there is
  // nothing left to remove.
  discoveryObserver_ = 0;
  platform::proximity::PPDiscoveryManager::sharedDiscoveryManager()->end();
}

// Tells whether a heard watch is missing from the paired ones, and ends the scan as a side effect
// when it finds one. With A paired and A and B heard, A is skipped, B is logged and the answer is
// true. loadSpecifiers() calls this as well, so building the list can also end a scan.
bool TRVSettingsListController::showPairingButton() {
  if (!receivedDiscoveryResult_) return false;
  auto registry = services_.registry();
  // The registry keeps the radio identifier as a UUID; the discovery posts it as text.
  // Both are read as UUIDs so that the paired watch is known whatever the spelling.
  std::vector<platform::Uuid> paired;
  if (registry) {
    for (const auto& device : registry->getPairedDevices()) {
      if (!device) continue;
      const platform::Value value = device->property(platform::registry::ZRDevicePropertyBluetoothIdentifier).valueOrNull();
      std::optional<platform::Uuid> identifier = value.asUuid();
      if (!identifier && value.isString()) identifier = platform::Uuid::parse(*value.asString());
      // A paired watch whose property is neither a UUID nor text that parses as one is left out,
      // so nothing heard can match it.
      if (identifier) paired.push_back(*identifier);
    }
  }
  for (const auto& identifier : discovered_) {
    const auto heard = platform::Uuid::parse(identifier);
    // Text that does not parse as a UUID cannot match a paired watch, so it counts as a new one.
    if (heard && std::find(paired.begin(), paired.end(), *heard) != paired.end()) continue;
    mgb_vazuda_log().log("There's an advertising Watch nearby: %@", identifier);
    platform::proximity::PPDiscoveryManager::sharedDiscoveryManager()->end();
    return true;
  }
  return false;
}

void TRVSettingsListController::prepareDiscoveryIfNeeded() {
  // When a button is due there is nothing left to listen for. Otherwise the signal limit is set
  // before begin(), so that the scan starts with it.
  if (showPairingButton()) return;
  auto discovery = platform::proximity::PPDiscoveryManager::sharedDiscoveryManager();
  discovery->setSignalLimitOverride(platform::proximity::PPDiscoveryLimitVazuda);
  discovery->begin();
}

// Only makes the row; the callers store it in pairNewDeviceSpecifier_ and place it in the list.
// The action holds the set-up flow weakly, so the row does not keep it alive, and a tap after it
// has gone does nothing.
std::shared_ptr<PSSpecifier> TRVSettingsListController::makePairNewDeviceSpecifier() {
  auto button = std::make_shared<PSSpecifier>(TRVLocalizedString("PAIR_A_NEW_ORVEK_WATCH"), platform::settings::PSButtonCell);
  button->setIdentifier(kTRVPairNewWatchSpecifierID);
  std::weak_ptr<TRVSetupFlowHost> host = services_.setupFlow;
  button->setButtonAction([host](PSSpecifier&) {
    if (auto flow = host.lock()) flow->presentNewPairingFlowIfPossible();
  });
  return button;
}

void TRVSettingsListController::discoveredAdvertisingWatch(const NSNotification& note) {
  const std::string identifier = note.userInfo.get(platform::proximity::PPDiscoveredDeviceIdentifierKey).stringValue("");
  mgb_vazuda_log().log("discoveredAdvertisingWatch: %@", identifier);
  // A watch is reported again and again while it is near, so each text is kept once. An empty
  // identifier adds nothing to the list but still marks that a result came.
  if (!identifier.empty() && std::find(discovered_.begin(), discovered_.end(), identifier) == discovered_.end()) {
    discovered_.push_back(identifier);
  }
  receivedDiscoveryResult_ = true;
  // A paired watch heard again is no reason to pair one.
  if (!pairNewDeviceSpecifier_ && showPairingButton()) {
    pairNewDeviceSpecifier_ = makePairNewDeviceSpecifier();
    if (auto watch = specifierForID(kActiveWatchSpecifierID)) {
      insertSpecifierAfterSpecifier(pairNewDeviceSpecifier_, watch, true);
    } else {
      // Without the watch's row there is no place to insert the button. The member is cleared so
      // that a non-null value goes on meaning that the button is in the list; otherwise later
      // discoveries would be skipped.
      pairNewDeviceSpecifier_.reset();
    }
  }
  // The button in, the scan has ended (showPairingButton ends it). Only paired watches
  // heard so far: it listens on, or a watch that comes near later is never heard.
}

void TRVSettingsListController::viewDidLoad() {
  TRVPreferencesListController::viewDidLoad();
  // The gallery's view is shown inside a cell of this page, so its controller is made a child of
  // this one.
  addChildViewController(facesController_);
}

TRVSettingsListController::~TRVSettingsListController() {
  // Removing the observer stops new plan callbacks, and resetting alive_ then voids those already
  // queued. The notification blocks capture this without such a check, so each of their tokens has
  // to be removed here.
  platform::telephony::ZPHCellularPlanManager::sharedInstance().removePlanInfoDidChangeObserver(planObserver_);
  alive_.reset();
  NSNotificationCenter::defaultCenter().removeObserver(badgeObserver_);
  NSNotificationCenter::defaultCenter().removeObserver(activeObserver_);
  NSNotificationCenter::defaultCenter().removeObserver(backgroundObserver_);
  if (discoveryObserver_) NSNotificationCenter::defaultCenter().removeObserver(discoveryObserver_);
}

// Finds the gallery's section from the current rows, or nothing when the list has no gallery. With
// group, watch, gallery group and gallery at indexes 0 to 3, the group is found at 2, its row at
// 3, and the section is 1. A pairing button moves these indexes up by one but leaves the section
// at 1, because it belongs to the first group.
std::optional<long> TRVSettingsListController::gallerySection() {
  auto group = specifierForID(kTRVFaceGalleryGroupID);
  if (!group) return std::nullopt;
  // The group's own row is the gallery: its section is the group's.
  const auto& rows = specifiers();
  const auto at = std::find(rows.begin(), rows.end(), group);
  if (at == rows.end() || at + 1 == rows.end()) return std::nullopt;
  auto path = indexPathForSpecifier(**(at + 1));
  return path ? std::optional<long>(path->section) : std::nullopt;
}

std::optional<double> TRVSettingsListController::tableViewHeightForHeaderInSection(UITableView& table, long section) {
  if (section == 0) return 35;
  // An empty optional equals no section, so without a gallery the base class decides. With the
  // gallery in section 1 the heights are 35, 5 and then those of the base class.
  if (gallerySection() == section) return 5;
  return TRVPreferencesListController::tableViewHeightForHeaderInSection(table, section);
}

bool TRVSettingsListController::tableViewShouldDrawTopSeparatorForSection(UITableView&, long section) {
  // The gallery hangs under the watch's row with no hairline between them.
  return gallerySection() != section;
}

void TRVSettingsListController::loadView() {
  TRVPreferencesListController::loadView();
  // Done here and not in the constructor because shared_from_this() needs an owner. The check
  // keeps one search over repeated loads of the view.
  if (!search_) search_ = TRVRootSearch::install(std::static_pointer_cast<PSListController>(shared_from_this()), searchDelegate_);
}

// Makes the whole list anew on each load, and the order of the late steps matters. The internal
// section goes in after the bundle rows because it removes its own duplicate from them, the
// payment title is set on a row that has to be there already, and the icons come last because they
// depend on the identifiers and properties the rows have by then.
PSSpecifierArray TRVSettingsListController::loadSpecifiers() {
  PSSpecifierArray rows;
  rows.push_back(PSSpecifier::emptyGroupSpecifier());
  // The first row shows the watch the app shows and opens the list of all paired watches.
  TRVActiveWatchCell::registerClass();
  // The app's own choice of watch comes first, and the registry's active one is used only when
  // there is no watch service. The result may be null, which the code below allows for: the watch
  // row then carries no device.
  ZRDevice shown = services_.watch ? services_.watch->displayDevice() : services_.registry()->getActivePairedDevice();
  auto watch = linkRow(TRVLocalizedString("ACTIVE_WATCH_DETAIL"), kActiveWatchSpecifierID);
  watch->setDetailControllerClass("TRVPairedDeviceListViewController");
  watch->setProperty(platform::settings::PSCellClassKey, platform::Value(kTRVActiveWatchCellClass));
  watch->setProperty(platform::settings::PSTableCellHeightKey, platform::Value(UITableViewAutomaticDimension));
  if (shown) watch->setObject(kTRVActiveWatchDetail, shown);
  rows.push_back(watch);
  // A watch nearby that waits to be paired: the button that pairs it, under the watch's row.
  pairNewDeviceSpecifier_ = showPairingButton() ? makePairNewDeviceSpecifier() : nullptr;
  // The button of the previous list is not reused: the member now points to a new row or to
  // nothing, in step with the list being built.
  if (pairNewDeviceSpecifier_) rows.push_back(pairNewDeviceSpecifier_);
  // A watch that can change its face shows the gallery of faces in the list itself.
  // The registry's copy as it is now: the capabilities may have changed since the app took
  // its active watch.
  const ZRDevice fresh =
      shown && shown->pairingID() ? services_.registry()->deviceForPairingID(*shown->pairingID()) : nullptr;
  // Set on every load, also to null, so that the gallery does not keep the watch of an earlier
  // list. The older copy stands in when the registry finds no device for the pairing identifier.
  TRVFaceGalleryViewController::setDisplayDevice(fresh ? fresh : shown);
  if (facesController_ && TRVDeviceHasFaceCustomization(fresh ? fresh : shown)) {
    TRVGalleryCell::registerClass();
    auto group = PSSpecifier::emptyGroupSpecifier();
    group->setIdentifier(kTRVFaceGalleryGroupID);
    rows.push_back(group);
    auto gallery = std::make_shared<PSSpecifier>("", platform::settings::PSNoCell);
    gallery->setProperty(platform::settings::PSCellClassKey, platform::Value(kTRVGalleryCellClass));
    gallery->setProperty(platform::settings::PSTableCellHeightKey, platform::Value(UITableViewAutomaticDimension));
    gallery->setProperty(platform::settings::PSEnabledKey, platform::Value(true));
    // One view serves all reloads, so it is taken out of the cell that held it before a new row
    // carries it.
    facesController_->view()->removeFromSuperview();
    gallery->setObject(kTRVGalleryCellViewKey, facesController_->view());
    rows.push_back(gallery);
  }
  rows.push_back(PSSpecifier::emptyGroupSpecifier());
  auto general = linkRow(TRVLocalizedString("GENERAL", "Settings"), kGeneralSpecifierID);
  if (TRVPreferencesAppController::hasUpdateAvailable()) {
    // The badge is a mark that an update waits, not a count of updates.
    general->setProperty(platform::settings::PSBadgeNumberKey, platform::Value(std::int64_t{1}));
  }
  rows.push_back(general);
  auto notifications = linkRow(TRVLocalizedString("NOTIFICATIONS", "Settings"), kTRVNotificationsSpecifierID);
  rows.push_back(notifications);
  auto sounds = linkRow(TRVLocalizedString("SOUNDS", "Settings"), kTRVSoundsSpecifierID);
  sounds->setDetailControllerClass("TRVSoundsController");
  rows.push_back(sounds);
  // The phone's own settings have no app behind these three: their icons are drawn here.
  general->setProperty(kTRVSquareIconNameKey, platform::Value("general"));
  notifications->setProperty(kTRVSquareIconNameKey, platform::Value("notifications"));
  sounds->setProperty(kTRVSquareIconNameKey, platform::Value("sounds"));
  // The registry's copy as it is now: the capabilities may have changed since the app
  // took its active watch.
  ZRDevice current = shown && shown->pairingID() ? services_.registry()->deviceForPairingID(*shown->pairingID()) : nullptr;
  // A null result means that the watch or the system offers no cellular pane, and the list then
  // goes straight on to the layout row.
  if (auto cellular = makeCellularSpecifier(current ? current : shown)) rows.push_back(cellular);
  rows.push_back(linkRow(TRVLocalizedString("APP_LAYOUT", "Settings"), kTRVAppLayoutSpecifierID));
  // One row per pane bundle the watch can use.
  // A simulated set-up loads no pane bundles.
  auto bundles = TRVSuppressUIForSim() ? platform::settings::PSSpecifierArray{} : TRVSettingsBundleSpecifiers(current ? current : shown);
  // The group is added only together with its rows; otherwise a watch without panes would leave an
  // empty section.
  if (!bundles.empty()) {
    auto group = PSSpecifier::emptyGroupSpecifier();
    group->setIdentifier("ORVEK_APP_GROUP_ID");
    rows.push_back(group);
    rows.insert(rows.end(), bundles.begin(), bundles.end());
  }
  // The sports edition's partner app has a row of its own while a watch is shown; the
  // watch's answer fills it with the partner's wrist app.
  if (services_.watch && services_.watch->displayDevice()) {
    auto group = PSSpecifier::emptyGroupSpecifier();
    group->setIdentifier(kTRVKorvaneGroupID);
    rows.push_back(group);
    auto partner = linkRow(TRVLocalizedString("KORVANE_ROW_TITLE", "Settings"), kTRVKorvaneRowID);
    partner->setDetailControllerClass(kTRVKorvaneSettingsControllerClass);
    partner->setProperty(platform::settings::PSCellClassKey, platform::Value(kTRVLinkCellClass));
    rows.push_back(partner);
  }
  // Made on the first load and kept, so later reloads ask the same object for the app rows.
  if (!apps_) apps_ = std::make_shared<TRVRootListApps>(std::static_pointer_cast<PSListController>(shared_from_this()));
  auto apps = apps_->marionelApps();
  rows.insert(rows.end(), apps.begin(), apps.end());
  appendInternalSettings(rows);
  // The payment row says when cards cannot be set up in this region; a fresher answer
  // retitles it later.
  const auto paymentTitle = [](bool supported) {
    return TRVLocalizedString(supported ? "VeskOvariVazudaSettings" : "VeskOvariVazudaSettings_NoMarnis");
  };
  // None of the rows made directly in this method has this identifier, so it is looked for among
  // those the helpers returned, and it may be missing.
  const auto payment = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row->identifier() == kTRVPaymentSpecifierID; });
  if (payment != rows.end()) {
    std::weak_ptr<PSListController> weak = std::static_pointer_cast<PSListController>(shared_from_this());
    // There are two answers: the returned value sets the title of the row in hand, and the
    // callback's value retitles it later on the main queue. The callback looks the row up again by
    // identifier, since a reload may have replaced this one, and it holds the list weakly so that
    // a slow answer does not keep the page alive.
    const bool supported = TRVPaymentSupportedInRegion([weak, paymentTitle](bool fresh) {
      platform::dispatch::Queue::main()->async([weak, paymentTitle, fresh] {
        auto list = weak.lock();
        auto row = list ? list->specifierForID(kTRVPaymentSpecifierID) : nullptr;
        if (!row) return;
        row->setName(paymentTitle(fresh));
        list->reloadSpecifier(row);
      });
    });
    if (!supported) (*payment)->setName(paymentTitle(false));
  }
  // A simulated set-up has no passcode or payment to offer.
  if (TRVSuppressUIForSim()) {
    // Erasing invalidates the payment iterator found above, so this has to come after its last
    // use.
    std::erase_if(rows, [](const auto& row) { return row->identifier() == "PASSCODE_ID" || row->identifier() == "com.orvek.Vitrello"; });
  }
  setRowIcons(rows, services_.activeWatch().get());
  return rows;
}

// Returns the row for the cellular pane, or null when there is no watch, the watch lacks the
// capability, the bundle's folder does not exist, or the folder fails the trust check. Only the
// last case is logged as an error, as the others are ordinary.
std::shared_ptr<PSSpecifier> TRVSettingsListController::makeCellularSpecifier(const ZRDevice& watch) const {
  namespace ps = platform::settings;
  if (!watch || !ps::BPSDeviceHasCapabilityForString(kTRVCellularPlansCapability, watch.get())) return nullptr;
  if (!platform::files::isDirectory(platform::files::devicePath(kTRVCellularSettingsBundlePath))) return nullptr;
  // Its code is loaded only from where no one else writes, as every pane bundle's.
  if (!TRVIsTrustedBundle(kTRVCellularSettingsBundlePath)) {
    mgb_vazuda_log().error("Skipping settings bundle %@: it or its folder may be written by others", kTRVCellularSettingsBundlePath);
    return nullptr;
  }
  auto row = linkRow(TRVLocalizedString("CELLULAR", "Settings"), kTRVCellularSpecifierID);
  row->setProperty(ps::PSBundlePathKey, platform::Value(kTRVCellularSettingsBundlePath));
  row->setProperty(ps::PSBundleIsControllerKey, platform::Value(true));
  return row;
}

void TRVSettingsListController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  const bool cellular = row && row->identifier() == kTRVCellularSpecifierID;
  // A tap on any other row gives up a pending wait for the plans. Otherwise the cellular pane
  // would open later on top of whatever the user chose in the meantime.
  if (!cellular) {
    stopSpinner();
    navigateWhenReceivingCellularPlanResult_ = false;
  }
  auto& plans = platform::telephony::ZPHCellularPlanManager::sharedInstance();
  if (cellular && !plans.cellularPlanIsSetUp()) {
    // Its pane has nothing to show before the plans are known: they are asked for, and the
    // pane opens when they come.
    navigateWhenReceivingCellularPlanResult_ = true;
    table.deselectRowAtIndexPath(path, true);
    startSpinnerInCellForSpecifier(row);
    // The answer comes back through cellularPlanInfoDidChange(), which does nothing unless the
    // flag is set. Flag and spinner are therefore in place before the plans are asked for.
    plans.updateCellularPlansWithFetch(false);
    return;
  }
  TRVPreferencesListController::tableViewDidSelectRowAtIndexPath(table, path);
}

// Finishes a tap that was waiting for the plans. Changes that nobody waits for are ignored, and
// the flag is cleared first, so one tap opens the pane at most once however many changes follow.
void TRVSettingsListController::cellularPlanInfoDidChange() {
  if (!navigateWhenReceivingCellularPlanResult_) return;
  navigateWhenReceivingCellularPlanResult_ = false;
  stopSpinner();
  auto row = specifierForID(kTRVCellularSpecifierID);
  auto path = row ? indexPathForSpecifier(*row) : std::nullopt;
  // The base class is called directly because this class's own version would test the plans again
  // and, if they were still not set up, begin another wait instead of opening the pane.
  if (path && table()) TRVPreferencesListController::tableViewDidSelectRowAtIndexPath(*table(), *path);
}

void TRVSettingsListController::startSpinnerInCellForSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  // Only one row is remembered as loading, so an earlier spinner is taken away before a new one is
  // put up.
  stopSpinner();
  auto path = specifier && table() ? indexPathForSpecifier(*specifier) : std::nullopt;
  if (auto cell = path ? table()->cellForRowAtIndexPath(*path) : nullptr) {
    auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
    spinner->startAnimating();
    cell->accessoryView = spinner;
    // The disclosure indicator is switched off while the spinner stands in its place;
    // stopSpinner() brings it back.
    cell->accessoryType = UITableViewCellAccessoryType::None;
  }
  // Remembered even when the row has no cell on screen; stopSpinner() then finds no cell to
  // restore and just forgets the row.
  loadingSpecifier_ = specifier;
}

void TRVSettingsListController::stopSpinner() {
  if (!loadingSpecifier_) return;
  // The path is worked out again instead of being kept from the start, because rows may have been
  // inserted or removed while the spinner ran.
  auto path = table() ? indexPathForSpecifier(*loadingSpecifier_) : std::nullopt;
  if (auto cell = path ? table()->cellForRowAtIndexPath(*path) : nullptr) {
    cell->accessoryView.reset();
    // The cell's own refresh puts its disclosure indicator back where the list shows one.
    if (auto own = std::dynamic_pointer_cast<platform::settings::PSTableCell>(cell)) {
      own->refreshCellContentsWithSpecifier(loadingSpecifier_);
    } else {
      cell->accessoryType = UITableViewCellAccessoryType::DisclosureIndicator;
    }
  }
  loadingSpecifier_.reset();
}

// Adds the internal section at the end of the rows, or leaves them untouched when the install is
// not internal, the interface is suppressed, or the bundle is missing or refused.
void TRVSettingsListController::appendInternalSettings(PSSpecifierArray& rows) const {
  namespace ps = platform::settings;
  if (!MGBIsInternalInstall() || TRVSuppressUIForSim() || TRVSuppressInternalSettingsUI()) return;
  if (!platform::files::isDirectory(platform::files::devicePath(kTRVInternalSettingsBundlePath))) return;
  // Its code is loaded only from where no one else writes, as every pane bundle's.
  if (!TRVIsTrustedBundle(kTRVInternalSettingsBundlePath)) {
    mgb_vazuda_log().error("Skipping settings bundle %@: it or its folder may be written by others", kTRVInternalSettingsBundlePath);
    return;
  }
  // It shows once, in a section of its own at the end, not among the watch's panes.
  std::erase_if(rows, [](const auto& row) { return row->property(ps::PSBundlePathKey).stringValue("") == kTRVInternalSettingsBundlePath; });
  auto row = std::make_shared<PSSpecifier>("Internal Settings", ps::PSLinkCell);
  row->setIdentifier(kTRVInternalSettingsSpecifierID);
  row->setProperty(ps::PSBundlePathKey, platform::Value(kTRVInternalSettingsBundlePath));
  row->setProperty(ps::PSBundleHasIconKey, platform::Value(true));
  row->setProperty(ps::PSBundleIsControllerKey, platform::Value(true));
  row->setProperty(ps::PSSearchInternalSettingsBundleKey, platform::Value(true));
  row->setProperty(ps::PSSpecifierSearchPlistKey, platform::Value("CompanionInternalSettings"));
  // The group goes in just before its row, which is what gives the row a section of its own.
  rows.push_back(PSSpecifier::emptyGroupSpecifier());
  rows.push_back(row);
}

// Gives rows an icon source and the link cell that draws it. A row with a square icon name uses
// that name as its icon identifier, so "general" becomes both; a link row without an icon
// identifier gets one derived from its own identifier; the rest are passed over, except the
// partner's row. A cell class that is already the link cell does not exclude a row.
void TRVSettingsListController::setRowIcons(const PSSpecifierArray& rows, const platform::registry::ZRMutableDevice* watch) const {
  TRVLinkCell::registerClass();
  namespace ps = platform::settings;
  for (const auto& row : rows) {
    // Rows with a cell of their own (the active watch, the wrist apps) draw their own icons.
    if (row->hasProperty(ps::PSCellClassKey) && row->property(ps::PSCellClassKey).stringValue("") != kTRVLinkCellClass) continue;
    if (const std::string name = row->property(kTRVSquareIconNameKey).stringValue(""); !name.empty()) {
      row->setProperty(ps::PSLazyIconAppID, platform::Value(name));
    } else if (row->cellType() == ps::PSLinkCell && !row->hasProperty(ps::PSLazyIconAppID)) {
      const std::string appID = TRVIconAppIDForSettingsID(row->identifier());
      row->setProperty(ps::PSLazyIconAppID, platform::Value(appID));
      // Icons that do not come from the watch are drawn by name, so the name is stored here. The
      // choice may depend on the watch passed in.
      if (!TRVIconFetchedFromWatch(appID)) row->setProperty(kTRVSquareIconNameKey, platform::Value(TRVLocalIconNameForAppID(appID, watch)));
    } else if (row->identifier() != kTRVKorvaneRowID) {
      // Groups, buttons and link rows that already have an icon identifier keep the cell they came
      // with.
      continue;
    }
    // Rows share one queue for loading icons instead of each bringing its own.
    row->setObject(ps::PSLazyIconLoadingCustomQueue, TRVSharedTopLevelIconsLazyLoadingQueue());
    row->setProperty(ps::PSCellClassKey, platform::Value(kTRVLinkCellClass));
    // Its icon comes from the app's icon service.
    row->setObject(kTRVAppRowServicesKey, services_);
  }
}

// Maps a row to a new page. The order of the tests is the order of precedence: custom bundles
// first, then the built-in pages by identifier or class name, then any other row with a bundle
// path, and last the base class. A null row gives null.
std::shared_ptr<UIViewController> TRVSettingsListController::controllerForSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  if (!specifier) return nullptr;
  std::shared_ptr<platform::settings::PSListController> page;
  if (wantsCustomControllerForRootSpecifierID(specifier->identifier())) {
    return customControllerForRootSpecifierID(specifier->identifier());
  }
  if (specifier->identifier() == kActiveWatchSpecifierID) {
    page = std::make_shared<TRVPairedDeviceListViewController>(services_);
  } else if (specifier->identifier() == kGeneralSpecifierID) {
    page = std::make_shared<TRVGeneralSettingsController>();
  } else if (specifier->identifier() == kTRVNotificationsSpecifierID) {
    page = std::make_shared<TRVNotificationsController>();
  } else if (specifier->identifier() == kTRVSoundsSpecifierID) {
    page = std::make_shared<TRVSoundsController>();
  } else if (specifier->detailControllerClass() == kTRVKorvaneSettingsControllerClass) {
    page = std::make_shared<TRVKorvaneSettingsViewController>();
  } else if (specifier->detailControllerClass() == "TRVMarionelAppListController") {
    page = std::make_shared<TRVMarionelAppListController>();
  } else if (specifier->hasProperty(platform::settings::PSBundlePathKey)) {
    // Returned directly, because that method links the controller to this page itself and may give
    // null, which the shared steps below could not take.
    return bundleControllerForSpecifier(specifier);
  } else {
    return PSListController::controllerForSpecifier(specifier);
  }
  // Common to the pages created above: each gets its parent, the root controller and the row it
  // was opened from before it is returned.
  page->setParentController(std::static_pointer_cast<UIViewController>(shared_from_this()));
  page->setRootController(rootController());
  page->setSpecifier(specifier);
  // Set once the page has its parent: the shared rows take the services of the page they show on.
  if (specifier->identifier() == kTRVNotificationsSpecifierID) page->setDataSource(TRVNotificationsDataSource::shared());
  return page;
}

std::shared_ptr<UIViewController> TRVSettingsListController::bundleControllerForSpecifier(
    const std::shared_ptr<PSSpecifier>& specifier) {
  // Checked again when opened: the folder may have changed since the list was made.
  const std::string path = TRVTrustedBundlePathForSpecifier(*specifier);
  // A failure at any step, from an empty path to a bundle without a principal class or a
  // controller that cannot be created, leaves the next pointer null. They all end in the same
  // alert, and the caller gets null.
  std::shared_ptr<platform::bundle::Bundle> bundle = path.empty() ? nullptr : platform::bundle::Bundle::bundleWithPath(path);
  const platform::bundle::Factory* principal = bundle ? bundle->principalClass() : nullptr;
  std::shared_ptr<UIViewController> controller = principal ? principal->create<UIViewController>() : nullptr;
  if (!controller) {
    mgb_vazuda_log().error("Could not open the settings bundle of %@", specifier->identifier());
    auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("BUNDLE_LOAD_FAILED_TITLE", "Settings"),
                                                             TRVLocalizedString("BUNDLE_LOAD_FAILED_MESSAGE", "Settings"),
                                                             UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Cancel));
    presentViewController(alert, true);
    return nullptr;
  }
  // Parent, root and row are set only on list controllers; a bundle whose class is a plain view
  // controller is returned as it was created.
  if (auto list = std::dynamic_pointer_cast<platform::settings::PSListController>(controller)) {
    list->setParentController(std::static_pointer_cast<UIViewController>(shared_from_this()));
    list->setRootController(rootController());
    list->setSpecifier(specifier);
    // The rows' data source the bundle names (its Info.plist, copied to the row).
    if (const std::string* source = specifier->property(platform::settings::PSDataSourceClassKey).asString()) {
      list->setDataSource(platform::settings::PSSpecifierDataSource::sharedInstanceForClassName(*source));
    }
  }
  return controller;
}

namespace {
// Holds the root rows whose page comes from a fixed bundle. Both the test and the lookup below
// read this one map, so they cannot disagree, and a further row of this kind needs only an entry
// here.
const std::map<std::string, std::string>& TRVCustomControllerBundlePaths() {
  static const std::map<std::string, std::string> paths = {{kTRVAppLayoutSpecifierID, kTRVLayoutSettingsBundlePath}};
  return paths;
}
}  // namespace

bool TRVSettingsListController::wantsCustomControllerForRootSpecifierID(const std::string& identifier) {
  return TRVCustomControllerBundlePaths().contains(identifier);
}

// Gives null only for an identifier that is not in the map. controllerForSpecifier() asks
// wantsCustomControllerForRootSpecifierID() first, so it does not meet that case.
std::shared_ptr<UIViewController> TRVSettingsListController::customControllerForRootSpecifierID(const std::string& identifier) {
  const auto& paths = TRVCustomControllerBundlePaths();
  const auto found = paths.find(identifier);
  if (found == paths.end()) {
    mgb_vazuda_log().log("Failed to to get controller for rootSpecifierID: %@!", identifier);
    return nullptr;
  }
  return customControllerForBundlePath(found->second);
}

// Never returns null: when the bundle is refused, cannot be loaded or has no principal class, the
// caller gets an empty page and the reason shows only in the log. This differs from
// bundleControllerForSpecifier(), which shows an alert and returns null.
std::shared_ptr<UIViewController> TRVSettingsListController::customControllerForBundlePath(const std::string& path) {
  // Code is loaded only from a folder no one but the system may write.
  std::shared_ptr<platform::bundle::Bundle> bundle = TRVIsTrustedBundle(path) ? platform::bundle::Bundle::bundleWithPath(path) : nullptr;
  const platform::bundle::Factory* principal = bundle ? bundle->principalClass() : nullptr;
  if (!principal) {
    mgb_vazuda_log().log("Did Not Find %@", path);
    return std::make_shared<UIViewController>();
  }
  mgb_vazuda_log().log("Found Bundle: %@!", path);
  auto controller = principal->create<UIViewController>();
  // A navigation controller cannot be pushed onto another one, so its first page is returned in
  // its place. The returned shared_ptr keeps that page alive after the navigation controller is
  // released here.
  if (auto* navigation = dynamic_cast<platform::ui::UINavigationController*>(controller.get())) {
    if (!navigation->viewControllers().empty()) return navigation->viewControllers().front();
  }
  return controller ? controller : std::make_shared<UIViewController>();
}

std::optional<NSIndexPath> TRVSettingsListController::indexOfGeneralController() {
  auto general = specifierForID(kGeneralSpecifierID);
  return general ? indexPathForSpecifier(*general) : std::nullopt;
}

std::shared_ptr<UIViewController> TRVSettingsListController::generalViewController() {
  // If the row is not in the list, the lookup gives null, and controllerForSpecifier() answers
  // null in turn.
  return controllerForSpecifier(specifierForID(kGeneralSpecifierID));
}

namespace {
// Guards galleryDevice(). Its reference must not be used without this lock, which is why the code
// goes through the two static methods below.
std::mutex galleryDeviceMutex;
ZRDevice& galleryDevice() {
  static ZRDevice device;
  return device;
}
}  // namespace

// Replaces the device for all gallery controllers at once, as it is not kept per instance. A null
// device clears it.
void TRVFaceGalleryViewController::setDisplayDevice(ZRDevice device) {
  std::lock_guard lock(galleryDeviceMutex);
  galleryDevice() = std::move(device);
}

ZRDevice TRVFaceGalleryViewController::displayDevice() {
  std::lock_guard lock(galleryDeviceMutex);
  // The copy is made while the lock is still held, so the caller can use its device freely while
  // another one is being set.
  return galleryDevice();
}

void TRVFaceGalleryViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::blackColor());
  // The label runs from x 20 to 355, which leaves a margin of 20 on both sides of a view 375 wide.
  // The frame is fixed and does not follow other widths.
  auto label = std::make_shared<UILabel>(CGRect{20, 120, 335, 40});
  label->setText("Face Gallery");
  label->setTextColor(UIColor::whiteColor());
  label->setTextAlignment(NSTextAlignment::Center);
  label->setAccessibilityIdentifier("gallery.title");
  view()->addSubview(label);
}

}  // namespace vazuda
