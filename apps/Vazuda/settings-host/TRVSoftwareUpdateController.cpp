/*
 * Drives the watch update pane as a state machine fed by messages from an update manager. Scan
 * answers, progress reports, install results and state replies reach the main queue, and their
 * handlers settle on a number from 0 to 10 that transitionToState() turns into button, footer,
 * status line and table look. User taps go the other way: passcode, then licence, then a message
 * to the manager. The manager lives only while the app is active, and generation_ marks which one
 * a late answer belongs to. Once succeeded_ is set, further reports are ignored.
 */
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"

#include <cmath>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateViews.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/pairedunlock/PURemoteDeviceClient.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/settings/list/PSSoftwareUpdate.h"
#include "platform/ui/Application.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ur = updaterelay;
namespace reg = platform::registry;
namespace pu = platform::pairedunlock;
using platform::Dictionary;
using platform::Value;
using platform::ui::NSIndexPath;
using platform::ui::NSNotification;
using platform::ui::NSNotificationCenter;
using platform::ui::UIAlertAction;
using platform::ui::UIAlertActionStyle;
using platform::ui::UIAlertController;
using platform::ui::UIAlertControllerStyle;
using platform::ui::UIApplication;
using platform::ui::UIApplicationDidBecomeActiveNotification;
using platform::ui::UIApplicationState;
using platform::ui::UIApplicationWillEnterForegroundNotification;
using platform::ui::UIApplicationWillResignActiveNotification;
using platform::ui::UIBarButtonItem;
using platform::ui::UIBarButtonSystemItem;
using platform::ui::UIColor;
using platform::ui::UIFont;
using platform::ui::UIModalPresentationStyle;
using platform::ui::UINavigationController;
using platform::ui::UITableView;
using platform::ui::UITableViewCell;
using platform::ui::UITextView;
using platform::ui::UIViewController;

namespace {

constexpr const char* kUpdateTable = "Software Update";

std::string updateText(const std::string& key) { return TRVLocalizedString(key, kUpdateTable); }

// A null device or a property without a value gives an empty string, so callers can test for empty
// and fall back.
std::string updateDeviceString(const ZRDevice& device, const char* property) {
  return device ? device->property(property).valueOrNull().stringValue() : std::string();
}

// What each manager state shows: the button's title (empty: unchanged), whether it can
// be tapped, and the table's own status (-1: the rows).
struct StateLook {
  const char* button;
  bool enabled;
  long table;
};
// The one place that maps a state to its look, shared by transitionToState(), applyState(),
// resetInstallButton() and tableStatus(). States 0 to 2 have a table status of their own and must
// stay in line with loadSpecifiers(), which gives no rows below 3. A number outside 0 to 10 looks
// like checking, with the button off.
StateLook lookFor(long state) {
  switch (state) {
    case 0: return {"", false, ps::PSSoftwareUpdateTableView::Checking};
    case 1: return {"", false, ps::PSSoftwareUpdateTableView::UpToDate};
    case 2: return {"", false, ps::PSSoftwareUpdateTableView::Checking};
    case 3: return {"DOWNLOAD_AND_INSTALL", true, ps::PSSoftwareUpdateTableView::Content};
    case 4:
    case 5: return {"DOWNLOADING", false, ps::PSSoftwareUpdateTableView::Content};
    case 6:
    case 7:
    case 8: return {"INSTALL", true, ps::PSSoftwareUpdateTableView::Content};
    case 9: return {"VERIFYING", false, ps::PSSoftwareUpdateTableView::Content};
    case 10: return {"INSTALLING", false, ps::PSSoftwareUpdateTableView::Content};
    default: return {"", false, ps::PSSoftwareUpdateTableView::Checking};
  }
}

}  // namespace

// Names the update if one is given, else the version the watch runs. Without an update, a
// marketing version of "5.0" gives "Watch OS 5.0"; the system version is used when the marketing
// one is empty. On an internal install a build follows in brackets, the update's own if it names
// one and otherwise the watch's, as in "Watch OS 5.0 (16A1)".
std::string TRVSoftwareUpdateVersionString(const ZRDevice& device, const ur::SUBDescriptor* update) {
  std::string line;
  if (update) {
    line = update->humanReadableUpdateName();
  } else {
    std::string version = updateDeviceString(device, reg::ZRDevicePropertyMarketingVersion);
    if (version.empty()) version = updateDeviceString(device, reg::ZRDevicePropertySystemVersion);
    line = TRVFormat(updateText("BRELIX_OS_VERSION"), {version});
  }
  if (ps::PSCurrentHostSettings().internalInstall) {
    std::string build = update && update->productBuildVersion ? *update->productBuildVersion
                                                              : updateDeviceString(device, reg::ZRDevicePropertySystemBuildVersion);
    line += " (" + build + ")";
  }
  return line;
}

// The row specifiers are made once here and kept, since later code changes them in place and
// recognises rows by comparing pointers with title_ and button_. The manager is not started here:
// startSUBUpdates() calls shared_from_this(), which does not work before a shared_ptr owns the
// pane.
TRVSoftwareUpdateController::TRVSoftwareUpdateController() {
  // Its table and passcode sheet are its own classes, wherever the pane is made from.
  static const bool registered = (TRVRegisterSoftwareUpdateViewClasses(), true);
  (void)registered;
  setTitle(updateText("SOFTWARE_UPDATE"));
  title_ = std::make_shared<ps::PSSpecifier>("", ps::PSStaticTextCell);
  title_->setIdentifier(kTRVSoftwareUpdateTitleID);
  buttonGroup_ = ps::PSSpecifier::emptyGroupSpecifier();
  buttonGroup_->setIdentifier("INSTALL_BUTTON_GROUP");
  buttonGroup_->setProperty(ps::PSFooterCellClassGroupKey, Value("TRVSoftwareUpdateCellFooterView"));
  button_ = std::make_shared<ps::PSSpecifier>("", ps::PSButtonCell);
  button_->setIdentifier(kTRVSoftwareUpdateInstallButtonID);
  auto& center = NSNotificationCenter::defaultCenter();
  // The observers capture a bare this, so each token has to go into observers_ for the destructor
  // to remove. An observer left behind would call into a destroyed pane.
  observers_.push_back(center.addObserverForName(UIApplicationWillResignActiveNotification, nullptr,
                                                 [this](const NSNotification&) { stopSUBUpdates(); }));
  observers_.push_back(center.addObserverForName(UIApplicationDidBecomeActiveNotification, nullptr,
                                                 [this](const NSNotification&) { startSUBUpdates(); }));
  observers_.push_back(center.addObserverForName(UIApplicationWillEnterForegroundNotification, nullptr,
                                                 [this](const NSNotification&) {
                                                   // Only a pane that shows "up to date" scans again,
                                                   // because a foreground scan forgets the update and
                                                   // would throw away one on offer or under way.
                                                   // Resigning active has normally dropped the manager
                                                   // by now, so this just shows checking;
                                                   // startSUBUpdates() sends the scan once the app is
                                                   // active.
                                                   if (!bootIndicatorRequested_ && state_ == 1 && !succeeded_) {
                                                     scanForUpdatesInBackground(false);
                                                   }
                                                 }));
  // A watch that now runs the build being installed has updated.
  observers_.push_back(center.addObserverForName(ZRPairedDeviceRegistryDevicesDidUpdateNotification, nullptr,
                                                 [this](const NSNotification&) { checkForUpdatedBuildVersion(); }));
}

TRVSoftwareUpdateController::~TRVSoftwareUpdateController() {
  for (auto token : observers_) NSNotificationCenter::defaultCenter().removeObserver(token);
  stopSUBUpdates();
}

void TRVSoftwareUpdateController::registerClass() {
  auto& classes = platform::bundle::ClassRegistry::shared();
  classes.registerClass<UIViewController>("TRVSoftwareUpdateController",
                                          [] { return std::make_shared<TRVSoftwareUpdateController>(); });
  classes.registerClass<UITableView>("PSSoftwareUpdateTableView",
                                     [] { return std::make_shared<ps::PSSoftwareUpdateTableView>(); });
  TRVRegisterSoftwareUpdateViewClasses();
}

ps::PSSpecifierArray TRVSoftwareUpdateController::loadSpecifiers() {
  // Below state 3 the table shows its own status instead of rows. transitionToState() reloads the
  // specifiers after changing state_, which is what brings the rows in and out.
  if (state_ < 3) return {};
  auto titleGroup = ps::PSSpecifier::emptyGroupSpecifier();
  titleGroup->setIdentifier("TITLE_GROUP");
  ps::PSSpecifierArray rows{titleGroup, title_};
  // The full release notes open on a page of their own, when the update has any.
  if (!releaseNotes().empty()) {
    auto learnMore = std::make_shared<ps::PSSpecifier>(updateText("LEARN_MORE"), ps::PSLinkCell);
    learnMore->setIdentifier(kTRVSoftwareUpdateReleaseNotesID);
    rows.push_back(learnMore);
  }
  rows.push_back(buttonGroup_);
  rows.push_back(button_);
  return rows;
}

std::string TRVSoftwareUpdateController::releaseNotes() const {
  // An empty string stands for no update, no documentation and no notes alike; loadSpecifiers()
  // then leaves the link out.
  if (!update_ || !update_->documentation) return {};
  const auto notes = update_->documentation->releaseNotes();
  return notes ? std::string(notes->begin(), notes->end()) : std::string();
}


// Only the release notes link is handled here. The notes are copied into the page when it opens,
// so forgetting the update later does not change what the user is reading.
std::shared_ptr<UIViewController> TRVSoftwareUpdateController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  if (specifier && specifier->identifier() == kTRVSoftwareUpdateReleaseNotesID) {
    auto detail = std::make_shared<TRVSoftwareUpdateReleaseNotesDetail>();
    detail->setReleaseNotes(releaseNotes());
    return detail;
  }
  return TRVDarkListController::controllerForSpecifier(specifier);
}

void TRVSoftwareUpdateController::loadView() {
  TRVDarkListController::loadView();
  if (inSetupFlow_) {
    auto cancel = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Cancel, [this](UIBarButtonItem&) {
      cancelUpdateInSetupPressed();
    });
    cancel->accessibilityIdentifier = "softwareUpdate.cancel";
    navigationItem().setLeftBarButtonItem(cancel, false);
  }
  // A boot indicator may have been asked for before there was a table to show it on; this call
  // catches up on that request.
  displayRevLockBootProgressIndicatorIfNeeded();
}

TRVSoftwareUpdateTableView* TRVSoftwareUpdateController::updateTable() {
  return dynamic_cast<TRVSoftwareUpdateTableView*>(table());
}

// The set-up flag and the device must be in place before the view loads: loadView() adds the
// Cancel button only when the flag is set, and viewDidLoad() falls back to the active paired watch
// when no device was given. A null device keeps the one the pane already has.
std::shared_ptr<UINavigationController> TRVSoftwareUpdateController::presentInSetupFlowForDevice(const ZRDevice& device, UIViewController& presenter,
                                                              bool animated, std::function<void()> completion) {
  mgb_vazuda_log().log("Presenting Update pane in Setup flow");
  inSetupFlow_ = true;
  if (device) device_ = device;
  if (auto shell = appServices().shell) shell->suppressTransportReachabilityTimeout();
  auto navigation = std::make_shared<UINavigationController>(shared_from_this());
  navigation->modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
  navigation->view()->setBackgroundColor(UIColor::clearColor());
  TRVApplyNavigationBarStyle(navigation->navigationBar());
  presenter.presentViewController(navigation, animated, std::move(completion));
  return navigation;
}

void TRVSoftwareUpdateController::displayRevLockBootProgressIndicatorWithElapsedDuration(double elapsed, double total) {
  mgb_vazuda_log().log("Displaying RevLock Boot progress indicator; Elapsed duration: (%f); Total duration: (%f)", elapsed,
                       total);
  // The request is remembered with its times so that it can be shown now or from loadView(). While
  // the flag is set, handleScanAnswer() drops scan results and a return to the foreground starts
  // no scan.
  bootIndicatorRequested_ = true;
  bootElapsed_ = elapsed;
  bootTotal_ = total;
  displayRevLockBootProgressIndicatorIfNeeded();
}

void TRVSoftwareUpdateController::displayRevLockBootProgressIndicatorIfNeeded() {
  // May be called repeatedly: it does nothing before the view is loaded, without the pane's own
  // table class, or when the indicator is already showing.
  if (!bootIndicatorRequested_ || !isViewLoaded()) return;
  auto* table = updateTable();
  if (!table || table->isDisplayingRevLockBootProgressIndicator()) return;
  table->displayRevLockBootProgressIndicatorWithElapsedDuration(bootElapsed_, bootTotal_);
}

// Detects success by comparing builds: the registry is asked for a fresh device under the same
// pairing, and its build must equal the update's. If the update names "16B2", a watch still on
// "16A1" changes nothing. An update without a build, or a device without a pairing ID, cannot be
// judged and is left alone.
void TRVSoftwareUpdateController::checkForUpdatedBuildVersion() {
  if (succeeded_ || !update_ || !update_->productBuildVersion || !device_ || !device_->pairingID()) return;
  ZRDevice fresh = appServices().registry()->deviceForPairingID(*device_->pairingID());
  if (!fresh) return;
  if (updateDeviceString(fresh, reg::ZRDevicePropertySystemBuildVersion) != *update_->productBuildVersion) return;
  mgb_vazuda_log().log("The watch now runs %@: the update has succeeded", *update_->productBuildVersion);
  device_ = fresh;
  // The update has to go before the transition, since the title line names update_ whenever there
  // is one; afterwards it names the version now on the watch.
  forgetUpdate();
  succeeded_ = true;
  if (auto* table = dynamic_cast<ps::PSSoftwareUpdateTableView*>(this->table())) {
    table->setCurrentVersion(TRVSoftwareUpdateVersionString(device_, nullptr));
  }
  transitionToState(1);
}

void TRVSoftwareUpdateController::cancelUpdateInSetupPressed() {
  auto alert = UIAlertController::alertControllerWithTitle(updateText("EXIT_UPDATE_TITLE"), TRVWatchFormat(updateText("EXIT_UPDATE_BODY_%@")),
                                                           UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(updateText("EXIT_UPDATE_EXIT_BUTTON"), UIAlertActionStyle::Destructive,
                                                  [this](UIAlertAction&) { unpairDevice(); }));
  alert->addAction(UIAlertAction::actionWithTitle(updateText("EXIT_UPDATE_QVAutomationStringContinueButton"), UIAlertActionStyle::Cancel,
                                                  [this](UIAlertAction&) {
                                                    // Staying in the flow restarts a search that has
                                                    // found nothing yet. Any other state is left alone,
                                                    // because a foreground scan would forget the update.
                                                    if (state_ == 2 && !update_) scanForUpdatesInBackground(false);
                                                  }));
  presentViewController(alert, true);
}

void TRVSoftwareUpdateController::unpairDevice() {
  const bool paired = device_ && device_->isPaired();
  // Without a paired watch there is nothing to unpair, so the set-up flow, if there is one, is
  // reset and then dismissed. A paired watch goes through the registry instead, and the callback
  // merely logs the outcome.
  if (!paired) {
    if (auto host = appServices().setupFlow) {
      host->resetSetupFlowAnimated(false, 16, {});
      host->dismissSetupFlowComplete(false, true);
    }
    return;
  }
  appServices().registry()->unpairWithDevice(
      device_, {{"obliterate", Value(true)}, {ZRUnpairOptionKeepCellularPlans, Value(true)}},
      [](const std::optional<platform::Error>& error) {
        mgb_vazuda_log().log("Unpairing the watch from the update pane: %@", error ? error->description() : std::string("begun"));
      });
}

void TRVSoftwareUpdateController::viewDidLoad() {
  TRVDarkListController::viewDidLoad();
  // The watch is taken once the pane is in the app's chain (or handed its services), from
  // the registry the app runs on; the set-up flow hands its watch before.
  if (!device_) device_ = appServices().registry()->getActivePairedDevice();
  if (auto* table = dynamic_cast<ps::PSSoftwareUpdateTableView*>(this->table())) {
    table->setCurrentVersion(TRVSoftwareUpdateVersionString(device_, nullptr));
  }
  // State 0 passes the same-state check in transitionToState(), so this call sets up the button,
  // footer and title whatever state_ held. It precedes startSUBUpdates() so that the answers find
  // a pane already laid out.
  transitionToState(0);
  startSUBUpdates();
}

std::shared_ptr<UITableViewCell> TRVSoftwareUpdateController::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                                          NSIndexPath path) {
  if (specifierAtIndexPath(path) == title_) {
    // The title row pictures the pane's own watch, so its cell is made for that watch.
    if (!titleCell_ || titleCell_->device() != device_) {
      titleCell_ = std::make_shared<TRVSoftwareUpdateTitleCell>(platform::ui::UITableViewCellStyle::Default,
                                                               "TRVSoftwareUpdateTitleCell", title_, device_);
    }
    titleCell_->refreshCellContentsWithSpecifier(title_);
    // The bar needs both a downloading state and a report with progress. Right after a tap on the
    // button the state is 4 but no report has come, so no bar is drawn yet.
    const bool downloading = (state_ == 4 || state_ == 5) && download_ && download_->progress;
    titleCell_->setProgressDisplayStyle(downloading ? ps::PSSoftwareUpdateProgressStyle::Bar
                                                    : ps::PSSoftwareUpdateProgressStyle::None);
    if (downloading) titleCell_->setProgress(download_->progress->portionComplete);
    TRVApplyDarkCellAppearance(*titleCell_);
    return titleCell_;
  }
  auto cell = TRVDarkListController::tableViewCellForRowAtIndexPath(table, path);
  if (cell && specifierAtIndexPath(path) == button_) cell->setAccessibilityIdentifier("softwareUpdate.button");
  return cell;
}

std::optional<double> TRVSoftwareUpdateController::tableViewHeightForRowAtIndexPath(UITableView& table, NSIndexPath path) {
  if (specifierAtIndexPath(path) == title_) {
    // The height is asked before the row is shown: the cell it will be tells it.
    if (!titleCell_ || titleCell_->device() != device_) tableViewCellForRowAtIndexPath(table, path);
    if (titleCell_) return titleCell_->preferredHeightForTable(table);
  }
  return TRVDarkListController::tableViewHeightForRowAtIndexPath(table, path);
}

void TRVSoftwareUpdateController::startSUBUpdates() {
  // At most one manager exists at a time, and none is made while the app is not active. The call
  // is therefore harmless when viewDidLoad() and the did-become-active observer both make it.
  if (manager_ || UIApplication::sharedApplication().applicationState() != UIApplicationState::Active) return;
  std::weak_ptr<TRVSoftwareUpdateController> weak = std::static_pointer_cast<TRVSoftwareUpdateController>(shared_from_this());
  const std::uint64_t generation = generation_;
  // The manager reports on its own queue: the pane hears it on the main queue, and only
  // while it still exists and the manager is the one it made.
  auto handler = [weak, generation](const Dictionary& message) {
    platform::dispatch::Queue::main()->async([weak, generation, message] {
      auto self = weak.lock();
      if (self && self->generation_ == generation && self->manager_) self->handleStatus(message);
    });
  };
  // The relay the app was handed, if any; else the one on the bus.
  const auto relay = appServices().updateRelay;
  // The pane owns the manager, so the handler holds the pane weakly and does not keep it alive
  // through its own member.
  manager_ = relay ? platform::softwareupdate::SUBCompanionUpdateManager::create(handler, relay)
                   : platform::softwareupdate::SUBCompanionUpdateManager::create(handler);
  // The pane announces itself as a client first, then asks where the watch stands, then scans. The
  // background scan leaves the current look alone, so coming back to the app does not wipe an
  // update already shown.
  manager_->send({{ur::kSUBMessageTypeKey, Value("AddClient")}});
  queryManagerState();
  scanForUpdatesInBackground(true);
}

void TRVSoftwareUpdateController::stopSUBUpdates() {
  if (!manager_) return;
  manager_.reset();
  // Answers that were already queued carry the old number and are dropped on the main queue, even
  // when a new manager has been made by then.
  ++generation_;
  // A scan asked of the dropped manager is never answered: forget it, or no later scan
  // would ever go out and the pane would stay checking.
  expectingScan_ = false;
}

void TRVSoftwareUpdateController::queryManagerState() {
  if (!manager_) return;
  std::weak_ptr<TRVSoftwareUpdateController> weak = std::static_pointer_cast<TRVSoftwareUpdateController>(shared_from_this());
  auto manager = manager_;
  const std::uint64_t generation = generation_;
  // The relay answers once the watch has; the main thread never waits for it.
  manager->sendWithReply({{ur::kSUBMessageTypeKey, Value("QueryManagerState")}}, [weak, generation](platform::Result<Dictionary> reply) {
    platform::dispatch::Queue::main()->async([weak, generation, reply = std::move(reply)] {
      auto self = weak.lock();
      // Checked on the main queue, where generation_ changes, so an answer from before a stop
      // cannot alter the pane after it.
      if (!self || self->generation_ != generation) return;
      if (!reply.ok()) {
        // A failed request travels through the same handler as a state; there the error is looked
        // at first, so the 0 passed along is not used.
        self->handleManagerState(0, nullptr, reply.error());
        return;
      }
      auto error = ur::SUBUnarchiveErrorForKey(*reply, "Error");
      // As with the status messages, an error beside the state is the relay's word about
      // the release notes: the state the watch reports is what counts.
      if (error && reply->contains("ManagerState")) {
        mgb_vazuda_log().log("The update manager's state came without release notes: %@", *error);
        error.reset();
      }
      self->handleManagerState(reply->get("ManagerState").int64Value(0),
                               ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(*reply, "Descriptor"), error);
    });
  });
}

// A foreground scan forgets the update and shows checking at once, even if no message goes out.
// One scan may be outstanding at a time: with expectingScan_ set, a second request changes the
// look and then waits for the answer already on its way.
void TRVSoftwareUpdateController::scanForUpdatesInBackground(bool background) {
  if (!background) {
    forgetUpdate();
    transitionToState(2);
  }
  if (expectingScan_ || !manager_) return;
  expectingScan_ = true;
  manager_->send({{ur::kSUBMessageTypeKey, Value("ScanForUpdates")}});
}

void TRVSoftwareUpdateController::handleStatus(const Dictionary& message) {
  // After success, late messages must not bring back the update the watch has just installed.
  if (succeeded_) return;
  const std::string type = message.get(ur::kSUBMessageTypeKey).stringValue();
  auto error = ur::SUBUnarchiveErrorForKey(message, "Error");
  // The relay adds an "Error" of its own to a message whose release notes it could not
  // fetch: an update or a download the message still carries is what counts.
  if (type == "ScanResult") {
    auto update = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(message, "Descriptor");
    if (update && error) mgb_vazuda_log().log("An update without its release notes: %@", *error);
    // The error is passed on only when no update came, so missing release notes do not hide an
    // update that was found.
    handleScanAnswer(update, update ? std::nullopt : error);
  } else if (type == "DownloadProgress") {
    auto download = ur::SUBUnarchiveObjectForKey<ur::SUBDownload>(message, "Download");
    if (download) {
      handleProgress(download);
    } else {
      handleDownloadFailure(error ? *error : ur::SUBMakeError(1, std::nullopt, "A download report without its download"));
    }
  } else if (type == "InstallResult") {
    handleInstallResult(message);
  }
}

bool TRVSoftwareUpdateController::isCurrent(const ur::SUBDescriptor* other) const {
  // Two missing updates count as the same, one missing as different. handleManagerState() relies
  // on this: a reply without an update matches a pane that has none.
  if (!update_ || !other) return update_ == nullptr && other == nullptr;
  return update_->isEqual(*other);
}

void TRVSoftwareUpdateController::handleScanAnswer(const std::shared_ptr<ur::SUBDescriptor>& update,
                                                   const std::optional<platform::Error>& error) {
  if (bootIndicatorRequested_) return;
  // Cleared for failures as well as results, since otherwise scanForUpdatesInBackground() would
  // hold back every later scan from this manager.
  expectingScan_ = false;
  // An answer with neither update nor error means there is nothing to install, and error code 4 is
  // taken the same way. validFirstResult_ records that a scan has settled the matter, which lets
  // handleManagerState() show state 1 without scanning again.
  if ((!update && !error) || (error && error->code() == 4)) {
    validFirstResult_ = true;
    forgetUpdate();
    transitionToState(1);
    TRVClearUpdatingFromBuild(device_);
    return;
  }
  if (error && error->code() == 34) {
    if (auto* table = updateTable()) table->informUserOfCompanionUpdate();
    return;
  }
  if (error) {
    mgb_vazuda_log().log("Software update scan failed: %@", *error);
    // The relay answers 21 itself while the watch installs; nothing to tell the user.
    const std::int64_t code = error->code();
    if (code == 21) return;
    // Ends the checking look before the alert. A pane that already offers or loads an update keeps
    // its state, because the failed scan says nothing about that update.
    if (state_ == 2 || state_ == 0) transitionToState(1);
    showAlert("UNABLE_TO_CHECK_FOR_UPDATE", code == 3 || code == 5 || code == 7 ? "NETWORK_SCAN_ERROR" : "GENERIC_SCAN_ERROR");
    return;
  }
  // The same update again, now with the documentation the relay fetched meanwhile (its
  // release notes and licence): the pane shows and asks what it brings.
  if (update && update_ && isCurrent(update.get()) && update->documentation && !update_->documentation) {
    update_ = update;
    reloadSpecifiers();
  }
  // A scan result is taken up while the pane is still looking, or when it names a different
  // update. From state 3 on the scan does not move the state itself; the query that follows lets
  // the watch say how far that update has come.
  if (state_ == 0 || state_ == 2 || !isCurrent(update.get())) {
    validFirstResult_ = true;
    update_ = update;
    if (state_ < 3) transitionToState(3);
    queryManagerState();
  }
}

void TRVSoftwareUpdateController::handleManagerState(std::int64_t state, const std::shared_ptr<ur::SUBDescriptor>& update,
                                                     const std::optional<platform::Error>& error) {
  if (succeeded_) return;
  if (error) {
    // With no manager there is no conversation to report on, so the user gets no alert.
    if (!manager_) return;
    mgb_vazuda_log().log("Could not get the update manager's state: %@", *error);
    showAlert("WATCH_UNREACHABLE_TITLE", "WATCH_UNREACHABLE_MESSAGE");
    return;
  }
  // In these states no installation is running, so the record made by
  // warnUserAboutSwitchingDuringUpdates() is taken back.
  if (state == 1 || state == 3 || state == 6 || state == 7) TRVClearUpdatingFromBuild(device_);
  if (state == 1) {
    forgetUpdate();
    // The watch reporting state 1 is believed once a scan has confirmed it. Before that it may
    // just not have looked, so the pane starts a scan of its own.
    if (validFirstResult_) {
      transitionToState(1);
    } else {
      scanForUpdatesInBackground(false);
    }
    return;
  }
  if (state == 2) {
    if (isCurrent(update.get())) return;
    forgetUpdate();
    transitionToState(2);
    return;
  }
  // Passing through state 0 forces a redraw. With update A shown in state 3 and the watch
  // reporting state 3 for update B, transitionToState(3) would otherwise return early and leave
  // A's name and size on screen.
  if (update_ && update && !isCurrent(update.get())) {
    forgetUpdate();
    transitionToState(0);
  }
  // A reply without an update keeps the one already known, so it can still move the pane to its
  // next state.
  if (update) update_ = update;
  // A state the watch reports without the update it concerns cannot be acted on.
  if (!update_ && state >= 3) return;
  transitionToState(state);
}

void TRVSoftwareUpdateController::handleProgress(const std::shared_ptr<ur::SUBDownload>& download) {
  if (!download || !download->progress) return;
  // A report about another update than the one shown is not this pane's.
  if (update_ && download->descriptor && !update_->isEqual(*download->descriptor)) return;
  download_ = download;
  const auto& progress = *download->progress;
  if (progress.isDone) {
    transitionToState(6);
    return;
  }
  // The transition comes before the status text because it clears status_ and puts the download
  // size there. Once in state 4 the call returns early, and applyState() below redraws the new
  // text.
  transitionToState(4);
  const double remaining = progress.estimatedTimeRemaining;
  if (progress.phase && *progress.phase == ur::SUBPhasePreparingUpdate) {
    status_ = updateText("PREPARING");
  } else if (remaining <= 0 || remaining >= 700000) {
    // Zero, a negative number or 700000 seconds and more is not shown as a time.
    status_ = updateText("ESTIMATING_TIME_REMAINING");
  } else {
    // Times are rounded up: 90 seconds is 1.5 minutes and reads "2 min", while 59.2 seconds reads
    // "60 s", because the choice of unit looks at the unrounded value.
    const long minutes = std::lround(std::ceil(remaining / 60.0));
    status_ = TRVFormat(updateText("TIME_REMAINING_%@"),
                        {remaining < 60 ? std::to_string(std::lround(std::ceil(remaining))) + " s"
                                        : std::to_string(minutes) + " min"});
  }
  applyState();
}

void TRVSoftwareUpdateController::handleDownloadFailure(const platform::Error& error) {
  mgb_vazuda_log().log("Download failed: %@", error);
  forgetUpdate();
  TRVClearUpdatingFromBuild(device_);
  // Goes back to checking with the update forgotten, so the query's answer decides what is shown
  // next rather than leftovers of the failed download.
  transitionToState(0);
  showAlert("DOWNLOAD_FAILED_TITLE", "DOWNLOAD_FAILED_MESSAGE");
  // The watch says where it stands now (usually: the update is still there to download).
  queryManagerState();
}

void TRVSoftwareUpdateController::handleInstallResult(const Dictionary& message) {
  download_.reset();
  if (auto error = ur::SUBUnarchiveErrorForKey(message, "Error")) {
    // The relay's own word that the release notes could not be had comes the same way, so
    // the watch's state, asked again, decides where the pane stands.
    mgb_vazuda_log().log("Installation reported an error: %@", *error);
    TRVClearUpdatingFromBuild(device_);
    // For code 18 the update is kept and the pane goes to state 7, whose button offers the
    // installation again. Other errors forget the update and wait for the watch's answer.
    if (error->code() == 18) {
      transitionToState(7);
      return;
    }
    forgetUpdate();
    transitionToState(0);
    queryManagerState();
    return;
  }
  transitionToState(10);
}

void TRVSoftwareUpdateController::warnUserAboutSwitchingDuringUpdates() {
  // Records the build the watch is leaving before any message goes out. The failure paths and the
  // idle states clear the record, so a new way out of an update has to do the same.
  TRVRecordUpdatingFromBuild(device_);
  if (TRVAutomaticSwitchingAvailable(appServices().registry())) TRVPresentSwitchingDuringUpdateWarning(*this);
}

void TRVSoftwareUpdateController::downloadAndInstall() {
  if (!update_ || !manager_ || state_ != 3) return;
  // Remembers which update the user is about to agree to. The passcode and licence steps take
  // time, and a scan may replace update_ meanwhile; downloadTermsAccepted() compares the two.
  updateAgreedTo_ = update_;
  presentTermsIfNecessaryWithAcceptanceAction([this] { downloadTermsAccepted(); });
}

void TRVSoftwareUpdateController::install() {
  // The range matches the states in which transitionToState() gives the button this action, and
  // rechecks it in case the state has moved since.
  if (!update_ || !manager_ || state_ < 6 || state_ > 8) return;
  presentTermsIfNecessaryWithAcceptanceAction([this] { reallyInstall(); });
}

void TRVSoftwareUpdateController::downloadTermsAccepted() {
  // Taken out in one step, so an agreement serves for one download and does not linger after an
  // early return below.
  auto agreed = std::exchange(updateAgreedTo_, nullptr);
  if (!update_) {
    mgb_vazuda_log().log("Update was nil after user agreed to terms and conditions");
    return;
  }
  if (!agreed || !update_->isEqual(*agreed)) {
    mgb_vazuda_log().log("Update was different from the update the user agreed to");
    return;
  }
  if (!manager_) return;
  warnUserAboutSwitchingDuringUpdates();
  // The acceptance is sent ahead of the download request, and reallyInstall() keeps the same
  // order.
  recordAcceptance();
  manager_->send({{ur::kSUBMessageTypeKey, Value("StartDownload")}, {"Descriptor", ur::SUBArchiveObject(update_)}});
  transitionToState(4);
}

void TRVSoftwareUpdateController::reallyInstall() {
  if (!update_ || !manager_) return;
  warnUserAboutSwitchingDuringUpdates();
  recordAcceptance();
  manager_->send({{ur::kSUBMessageTypeKey, Value("InstallUpdate")}, {"Descriptor", ur::SUBArchiveObject(update_)}});
  transitionToState(9);
}

void TRVSoftwareUpdateController::recordAcceptance() {
  // Reached only from the user's Agree, or from an update whose terms were agreed to
  // before (on this pane or as the watch reports it).
  manager_->send({{ur::kSUBMessageTypeKey, Value("UserDidAcceptTermsAndConditions")}, {"Descriptor", ur::SUBArchiveObject(update_)}});
  // Remembered for the later install step: after agreeing to update A for the download, installing
  // A goes through without showing the licence a second time.
  accepted_ = update_;
}

void TRVSoftwareUpdateController::resetInstallButton() {
  // The value is worked out from the current state instead of simply switching on, since the state
  // may have moved while a sheet was open: 3 gives an enabled button, 4 a disabled one.
  button_->setProperty(ps::PSEnabledKey, Value(lookFor(state_).enabled));
  reloadSpecifier(button_);
}

// Runs the action after two gates: the passcode first, then the licence if there is one that was
// not accepted yet. The button is switched off at once so that a second tap cannot start another
// round. Refusing at either gate goes through resetInstallButton(), and the action is not run.
void TRVSoftwareUpdateController::presentTermsIfNecessaryWithAcceptanceAction(std::function<void()> action) {
  button_->setProperty(ps::PSEnabledKey, Value(false));
  reloadSpecifier(button_);
  std::weak_ptr<TRVSoftwareUpdateController> weak = std::static_pointer_cast<TRVSoftwareUpdateController>(shared_from_this());
  presentPasscodePromptIfNecessaryWithHandler([weak, action = std::move(action)](bool accepted) {
    auto self = weak.lock();
    if (!self) return;
    if (!accepted) {
      self->resetInstallButton();
      return;
    }
    const bool agreedBefore = self->update_ && (self->update_->userDidAcceptTermsAndConditions ||
                                                (self->accepted_ && self->update_->isEqual(*self->accepted_)));
    std::string license;
    if (self->update_ && self->update_->documentation) {
      if (auto data = self->update_->documentation->licenseAgreement()) license.assign(data->begin(), data->end());
    }
    // Without licence text there is nothing to show, so the action runs directly; it still records
    // an acceptance.
    if (agreedBefore || license.empty()) {
      action();
      return;
    }
    // The action waits here while the sheet is open. termsAgree() takes it out and runs it, and
    // termsDisagree() discards it.
    self->termsAction_ = action;
    auto sheet = std::make_shared<TRVSoftwareUpdateLicenseController>(
        license, [weak] { if (auto pane = weak.lock()) pane->termsAgree(); },
        [weak] { if (auto pane = weak.lock()) pane->termsDisagree(); });
    auto navigation = std::make_shared<UINavigationController>(sheet);
    navigation->modalPresentationStyle = UIModalPresentationStyle::FormSheet;
    TRVApplyNavigationBarStyle(navigation->navigationBar());
    navigation->setToolbarHidden(false);
    UIViewController* presenter = self->navigationController();
    (presenter ? presenter : self.get())->presentViewController(navigation, true);
  });
}

void TRVSoftwareUpdateController::termsAgree() {
  // Emptying the member first makes a second tap on Agree do nothing. The sheet is dismissed
  // before the action runs, because the action may present a warning of its own.
  auto action = std::exchange(termsAction_, nullptr);
  if (!action) return;
  UIViewController* presenter = navigationController();
  (presenter ? presenter : this)->dismissViewControllerAnimated(true);
  action();
}

void TRVSoftwareUpdateController::termsDisagree() {
  termsAction_ = nullptr;
  // The remembered update goes with the refused terms, so a later tap has to set it again.
  updateAgreedTo_.reset();
  resetInstallButton();
  UIViewController* presenter = navigationController();
  (presenter ? presenter : this)->dismissViewControllerAnimated(true);
}

// Gathers the answer in two steps, first whether unlocking is enabled on the phone, then whether
// the watch has a passcode. An error in either step ends the query with an empty state, so done
// must look at the error before the state. The callbacks may arrive on another queue, which is why
// the pane moves to the main one itself.
void TRVQueryAutoUnlockState(const ZRDevice& device, std::function<void(const TRVAutoUnlockState&, const std::optional<platform::Error>&)> done) {
  // The registry keeps the radio identifier as a UUID, the one morrind enables unlock under.
  const platform::Value radio = device ? device->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull() : platform::Value();
  const std::string bluetooth = platform::device::unlockDeviceFromBluetoothIdentifier(radio);
  platform::device::UnlockManager::sharedInstance().isUnlockingEnabledWithDevice(
      bluetooth, [done = std::move(done)](bool enabled, const std::optional<platform::Error>& error) {
        if (error) {
          done({}, error);
          return;
        }
        // The client lives until its one answer is in; its delegate hears nothing here.
        auto client = pu::PURemoteDeviceClient::make(std::weak_ptr<pu::PUConnectionDelegate>());
        client->queryRemoteDeviceState([client, enabled, done](const pu::StateOrNone& state, const pu::ErrorOrNone& failed) mutable {
          client.reset();
          if (failed || !state) {
            done({}, failed ? *failed : platform::Error::withDescription(pu::kPUErrorDomain, pu::kPUErrorFailed, "No state came back"));
            return;
          }
          done({enabled, state->passcodeSet}, std::nullopt);
        });
      });
}

// Calls the handler with true when the update may go on. It runs within this call when the phone
// has no passcode and later in the other cases, so callers must be ready for both. If the pane is
// gone by the time the watch answers, the handler is not called.
void TRVSoftwareUpdateController::presentPasscodePromptIfNecessaryWithHandler(std::function<void(bool)> handler) {
  if (!platform::device::ProfileConnection::sharedConnection().isPasscodeSet()) {
    handler(true);
    return;
  }
  // A watch still being set up neither unlocks with the phone nor has a passcode yet, and
  // before its pairing ends only the update service crosses the link: no one to ask.
  if (inSetupFlow_) {
    presentPasscodePromptWithCompletionHandler(std::move(handler));
    return;
  }
  mgb_vazuda_log().log("Checking auto-unlock");
  std::weak_ptr<TRVSoftwareUpdateController> weak = std::static_pointer_cast<TRVSoftwareUpdateController>(shared_from_this());
  TRVQueryAutoUnlockState(device_, [weak, handler = std::move(handler)](const TRVAutoUnlockState& state,
                                                                         const std::optional<platform::Error>& error) {
    platform::dispatch::Queue::main()->async([weak, handler, state, error] {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        mgb_vazuda_log().log("Could not get the watch's unlock state: %@", *error);
        auto alert = UIAlertController::alertControllerWithTitle(updateText("WATCH_UNREACHABLE_TITLE"), updateText("WATCH_UNREACHABLE_MESSAGE"),
                                                                 UIAlertControllerStyle::Alert);
        // The refusal is handed on when the alert is closed, which switches the install button
        // back on through resetInstallButton().
        alert->addAction(UIAlertAction::actionWithTitle(updateText("OK"), UIAlertActionStyle::Cancel,
                                                        [handler](UIAlertAction&) { handler(false); }));
        self->presentViewController(alert, true);
        return;
      }
      // With the watch's own passcode and no unlock from the phone, the watch asks for its
      // passcode itself when it installs; otherwise the phone's passcode stands for the user.
      if (state.unlockEnabled || !state.watchHasPasscode) {
        self->presentPasscodePromptWithCompletionHandler(handler);
      } else {
        handler(true);
      }
    });
  });
}

void TRVSoftwareUpdateController::presentPasscodePromptWithCompletionHandler(std::function<void(bool)> handler) {
  // Cleared before each prompt so that an earlier correct entry cannot count for this one. The
  // completion is kept until the sheet has gone.
  didEnterDevicePasscode_ = false;
  devicePasscodeCompletion_ = std::move(handler);
  pinSpecifier_ = std::make_shared<ps::PSSpecifier>(updateText("ENTER_PASSCODE"), ps::PSButtonCell);
  pinSpecifier_->setIdentifier("UPDATE_PASSCODE");
  pinSpecifier_->setProperty(ps::PSSetupCustomClassKey, Value("TRVSoftwareUpdatePINController"));
  pinSpecifier_->setProperty(ps::PSPINModeKey, Value(static_cast<std::int64_t>(ps::kDevicePINModeEnter)));
  showPINSheetForSpecifier(pinSpecifier_);
}

void TRVSoftwareUpdateController::didAcceptEnteredPIN(ps::DevicePINController&, const std::string& pin) {
  // The sheet hands over what was typed: only the phone's own passcode counts as given.
  const bool right = platform::device::ProfileConnection::sharedConnection().unlockDeviceWithPasscode(pin).ok();
  if (!right) mgb_vazuda_log().log("The passcode entered for the update is not the phone's");
  didEnterDevicePasscode_ = right;
}

// The result is given on dismissal rather than on entry, so the licence sheet that may follow is
// not presented over the passcode sheet. Closing without a correct passcode gives false. Both
// members are emptied first, so the completion runs once and may itself ask for another prompt.
void TRVSoftwareUpdateController::devicePINControllerDidDismissPINPane(ps::DevicePINController&) {
  auto completion = std::exchange(devicePasscodeCompletion_, nullptr);
  const bool entered = std::exchange(didEnterDevicePasscode_, false);
  if (completion) completion(entered);
}

// The progress goes with the update it belongs to; kept alone, it could draw an old bar for the
// next one.
void TRVSoftwareUpdateController::forgetUpdate() {
  update_.reset();
  download_.reset();
}

void TRVSoftwareUpdateController::transitionToState(long state) {
  // Repeating a state does nothing, which spares a full reload on each progress report. State 0 is
  // the exception, so it can be used to redraw from scratch.
  if (state == state_ && state != 0) return;
  mgb_vazuda_log().log("Software update pane goes from state %ld to %ld", static_cast<std::int64_t>(state_),
                       static_cast<std::int64_t>(state));
  state_ = state;
  status_.clear();
  // A negative size is raised to 0 before the unsigned cast; -1 would otherwise become
  // 18446744073709551615 bytes.
  if (update_ && (state == 3 || state == 4 || state == 5)) status_ = ps::PSFileSizeString(static_cast<std::uint64_t>(std::max<std::int64_t>(update_->downloadSize, 0)));
  if (state == 7 || state == 8) status_ = updateText("WAITING_TO_INSTALL");
  if (state == 9) status_ = updateText("VERIFYING");
  if (state == 10) status_ = updateText("INSTALLING");
  const StateLook look = lookFor(state);
  // States with an empty title keep the last one. The action is likewise replaced only in states 3
  // and 6 to 8; in the others the old one stays but the button is off, and downloadAndInstall()
  // and install() check the state again.
  if (*look.button) button_->setName(updateText(look.button));
  button_->setProperty(ps::PSEnabledKey, Value(look.enabled));
  if (state == 3) button_->setButtonAction([this](ps::PSSpecifier&) { downloadAndInstall(); });
  if (state >= 6 && state <= 8) button_->setButtonAction([this](ps::PSSpecifier&) { install(); });
  buttonGroup_->setProperty(ps::PSFooterTextGroupKey,
                            Value(updateText(state == 10 ? "INSTALLING_FOOTER" : ps::LocalizableGTStringKeyForKey("INSTALL_BUTTON_FOOTER_WIFI"))));
  // Must come after state_ and status_ are set, since it reads both. The reload that follows
  // builds the rows that belong to the new state.
  applyState();
  reloadSpecifiers();
}

// Redraws the title and the table's status without rebuilding the rows, so handleProgress() can
// use it for every report. The status stands on a second line, as in "Watch OS 5.0" above "2 min"
// text, and is left out when empty.
void TRVSoftwareUpdateController::applyState() {
  title_->setName(TRVSoftwareUpdateVersionString(device_, update_.get()) + (status_.empty() ? "" : "\n" + status_));
  if (auto* table = dynamic_cast<ps::PSSoftwareUpdateTableView*>(this->table())) table->setState(lookFor(state_).table);
  reloadSpecifier(title_);
}

std::string TRVSoftwareUpdateController::buttonTitle() const { return button_->name(); }
bool TRVSoftwareUpdateController::buttonEnabled() const { return button_->isEnabled(); }
long TRVSoftwareUpdateController::tableStatus() const { return lookFor(state_).table; }

// Takes keys of the "Software Update" table, not finished texts. The single button just closes the
// alert, so callers carry on without waiting for it.
void TRVSoftwareUpdateController::showAlert(const std::string& titleKey, const std::string& messageKey) {
  auto alert = UIAlertController::alertControllerWithTitle(updateText(titleKey), updateText(messageKey), UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(updateText("OK"), UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

}  // namespace vazuda
