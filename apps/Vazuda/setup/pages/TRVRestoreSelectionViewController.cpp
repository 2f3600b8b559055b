/*
 * Lets the user pick a source to restore a watch from, in one list with other known watches first
 * and backups after them. A tap locks the rows and starts the restore, which waits first if the
 * registry has no pairing data store path for the target device. The manager's answer is taken to
 * the main queue, where failure unlocks the rows and shows an alert, while success passes on the
 * crown side and reports the page done. The list's contents are read when the first delegate is
 * set, so that has to happen before the view loads and lays out its rows.
 */
#include "apps/Vazuda/setup/pages/TRVRestoreSelectionViewController.h"

#include <algorithm>

#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/registry/TRVSyncedChoices.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {

using namespace platform::ui;
namespace reg = platform::registry;

namespace {

// Gives an empty string for a null device as well as for a missing path, so callers need a single
// test.
std::string storePathOf(const ZRDevice& device) {
  return device ? device->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue()
                : std::string();
}

std::string describe(const ZRDevice& device) {
  if (!device) return "(null)";
  return device->property(reg::ZRDevicePropertyName).valueOrNull().stringValue() + " " +
         (device->pairingID() ? device->pairingID()->string() : std::string("(no pairing ID)"));
}

}  // namespace

TRVRestoreSelectionViewController::TRVRestoreSelectionViewController() = default;

void TRVRestoreSelectionViewController::setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> d) {
  // Has to be read before the base class stores the new delegate; afterwards the first call would
  // look like a repeat and nothing would be loaded.
  const bool first = !delegate();
  TRVGuidrelPage::setDelegate(std::move(d));
  if (!first || !delegate()) return;
  // Taken once, when the engine adopts the page, from the engine's registry: its active
  // device, paired or not yet (a restore is chosen before the pairing ends), and the other
  // watches it knows.
  const auto registry = appServices().registry();
  device_ = TRVActivePairedDevice(registry);
  auto& manager = TRVBackupManager::sharedBackupManager();
  backups_ = manager.backups();
  pairedDevices_ = manager.pairedDevices(registry);
}

// A token of zero means no observer is registered, so each is removed only if it was set.
TRVRestoreSelectionViewController::~TRVRestoreSelectionViewController() {
  if (storeToken_) NSNotificationCenter::defaultCenter().removeObserver(storeToken_);
  if (backupsToken_) NSNotificationCenter::defaultCenter().removeObserver(backupsToken_);
}

// Watches come first, then backups. With two watches and three backups, row 1 is the second watch,
// row 3 is backups_[1], and row 5 is past the end and gives an empty title.
std::string TRVRestoreSelectionViewController::titleForRow(std::size_t row) const {
  if (row < pairedDevices_.size()) {
    return pairedDevices_[row]->property(reg::ZRDevicePropertyName).valueOrNull().stringValue();
  }
  row -= pairedDevices_.size();
  return row < backups_.size() ? backups_[row].name : std::string();
}

void TRVRestoreSelectionViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(TRVPageLabel(TRVLocalizedString("RESTORE_TITLE"), {20, 80, 335, 40}, "restore.title"));
  view()->addSubview(TRVPageLabel(TRVLocalizedString("RESTORE_INSTRUCTION"), {20, 120, 335, 60}, "restore.instruction"));
  layoutRows();
  // Backups the service lists after the page was made join it, until a row is taken (the
  // restore then works on the row it took).
  std::weak_ptr<UIViewController> weak = weak_from_this();
  backupsToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVBackupManagerBackupsDidChangeNotification, nullptr, [weak](const NSNotification&) {
        auto self = std::dynamic_pointer_cast<TRVRestoreSelectionViewController>(weak.lock());
        // A taken row is remembered by number. Replacing the list while a restore waits or runs
        // could make that number stand for a different backup.
        if (!self || !self->acceptsTouches_ || self->storeToken_) return;
        auto backups = TRVBackupManager::sharedBackupManager().backups();
        auto same = [](const TRVBackupManager::Backup& a, const TRVBackupManager::Backup& b) { return a.uuid == b.uuid; };
        // Compares length, order and uuid. A backup whose name alone changed therefore doesn't
        // cause a new layout.
        if (std::equal(backups.begin(), backups.end(), self->backups_.begin(), self->backups_.end(), same)) return;
        self->backups_ = std::move(backups);
        self->layoutRows();
      });
}

// Rebuilds the whole list, since handlers and identifiers carry row numbers that shift when the
// backups change. Row 0 sits at 200 and row 2 at 320.
void TRVRestoreSelectionViewController::layoutRows() {
  for (const auto& row : rows_) row->removeFromSuperview();
  rows_.clear();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  for (std::size_t row = 0; row < numberOfRows(); ++row) {
    const std::string identifier = "restore.row." + std::to_string(row);
    auto button = TRVPageButton(titleForRow(row), {20, 200 + 60.0 * static_cast<double>(row), 335, 52}, identifier.c_str());
    button->addTarget(this, [weak, row](UIControl&) {
      if (auto self = std::dynamic_pointer_cast<TRVRestoreSelectionViewController>(weak.lock())) self->selectRow(row);
    }, UIControlEventTouchUpInside);
    // New buttons take on the current lock state, so a rebuild can't unlock the list.
    button->setEnabled(acceptsTouches_);
    view()->addSubview(button);
    rows_.push_back(button);
  }
}

void TRVRestoreSelectionViewController::setAcceptsTouches(bool accepts) {
  acceptsTouches_ = accepts;
  for (const auto& row : rows_) row->setEnabled(accepts);
}

// Takes the lock before starting, so a second tap can't begin another restore. The lock lasts
// until restoreFailed() or restoreCompleted() lifts it.
void TRVRestoreSelectionViewController::selectRow(std::size_t row) {
  if (!acceptsTouches_ || row >= numberOfRows()) return;
  setAcceptsTouches(false);
  triggerRestoreFromIndex(row);
}

// Runs once straight from the tap and, if the store path was missing, again from the observer
// below when the path turns up. The row must be in range, which selectRow() has checked.
void TRVRestoreSelectionViewController::triggerRestoreFromIndex(std::size_t row) {
  // The device as the registry knows it now: the page's copy may predate its store.
  if (device_ && device_->pairingID()) {
    if (auto now = appServices().registry()->deviceForPairingID(*device_->pairingID())) device_ = now;
  }
  if (storePathOf(device_).empty()) {
    // Kept for the second run, which starts from a notification that knows nothing of the row.
    backupIndex_ = row;
    mgb_setup_log().log("ZRDevicePropertyLocalPairingDataStorePath was still nil. Awaiting pairingDataStore property...");
    // One observer is enough: it reads backupIndex_ when it fires, so it picks up the latest row.
    if (storeToken_) return;
    std::weak_ptr<UIViewController> weak = weak_from_this();
    storeToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
        ZRPairedDeviceRegistryDevicesDidUpdateNotification, nullptr, [weak](const NSNotification&) {
          auto self = std::dynamic_pointer_cast<TRVRestoreSelectionViewController>(weak.lock());
          // Without a pairing ID the device can't be looked up, so the observer stays and waits
          // for a later update.
          if (!self || !self->device_ || !self->device_->pairingID()) return;
          auto now = self->appServices().registry()->deviceForPairingID(*self->device_->pairingID());
          if (storePathOf(now).empty()) return;
          // Removed before the restore starts, or the next registry update would start it again.
          // Zeroing the token also tells the destructor and the backups observer that nobody is
          // waiting.
          NSNotificationCenter::defaultCenter().removeObserver(self->storeToken_);
          self->storeToken_ = 0;
          self->device_ = now;
          self->triggerRestoreFromIndex(self->backupIndex_);
        });
    return;
  }
  auto& manager = TRVBackupManager::sharedBackupManager();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Common ending for both kinds of source. The log is written where the manager calls back; the
  // page is touched on the main queue alone, and an answer for a page that is gone is dropped
  // after logging.
  auto answer = [weak](const std::string& what, std::optional<platform::Error> error) {
    if (error) {
      mgb_setup_log().log("Restore from %@ Failed (%@)", what, error->description());
    } else {
      mgb_setup_log().log("Restore from %@ Complete", what);
    }
    platform::dispatch::Queue::main()->async([weak, error] {
      auto self = std::dynamic_pointer_cast<TRVRestoreSelectionViewController>(weak.lock());
      if (!self) return;
      if (error) {
        self->restoreFailed(*error);
      } else {
        self->restoreCompleted();
      }
    });
  };
  if (row < pairedDevices_.size()) {
    const ZRDevice source = pairedDevices_[row];
    mgb_setup_log().log("Begin Restore from Other Paired Device (%@)", describe(source));
    manager.restoreFromDevice(source, device_, [answer](std::optional<platform::Error> error) {
      answer("Other Paired Device", std::move(error));
    });
    return;
  }
  // Same offset as in titleForRow(). The index still fits because the backups observer leaves the
  // list alone while the rows are locked.
  const auto& backup = backups_[row - pairedDevices_.size()];
  mgb_setup_log().log("Begin Restore from Backup (%@)", backup.identifier());
  manager.restoreFromBackup(backup, device_, [answer](std::optional<platform::Error> error) {
    answer("Backup", std::move(error));
  });
}

void TRVRestoreSelectionViewController::restoreFailed(const platform::Error& error) {
  // Unlocks the rows so that, after the alert, the user can try the same source again or take
  // another.
  setAcceptsTouches(true);
  auto alert = UIAlertController::alertControllerWithTitle(
      TRVLocalizedString("RESTORE_FAILED"), TRVFormat(TRVLocalizedString("PAIRING_FAILED_ERR_%@"), {error.description()}),
      UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Cancel, {}));
  mgb_setup_log().log("Presenting 'restore failed' alert");
  // The alert goes through the set-up flow when that is the delegate; otherwise the page presents
  // it itself.
  if (auto flow = std::dynamic_pointer_cast<TRVSetupController>(delegate())) {
    flow->presentFlowAlert(alert);
  } else {
    presentViewController(alert, true);
  }
}

void TRVRestoreSelectionViewController::restoreCompleted() {
  // The restored crown side goes to the wrist device (no stored choice: crown on the right).
  bool invertUI = false;
  if (device_ && device_->pairingID()) {
    // If the domain can't be opened, invertUI keeps its default of false, the same result as for a
    // missing value.
    if (auto domain = platform::SyncedDomainAccessor::make(kTRVWatchDomain, device_->pairingID()->string(),
                                                           storePathOf(device_))) {
      invertUI = domain->copyValue(kTRVInvertUIKey).boolValue(false);
    }
  }
  auto flow = std::dynamic_pointer_cast<TRVSetupController>(delegate());
  // The stored flag and the message have opposite senses: invertUI true sends false for crown on
  // the right, and false sends true.
  if (flow) flow->vazudaController().tellKivraToSeCrownOrientationRight(!invertUI);
  // Lifts the lock taken in selectRow() before control passes to the flow.
  setAcceptsTouches(true);
  reportDone();
}

}  // namespace vazuda
