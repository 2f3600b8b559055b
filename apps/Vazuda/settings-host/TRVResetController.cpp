#include "apps/Vazuda/settings-host/TRVResetController.h"

#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/devices/TRVSeekwellController.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/settings-host/TRVBundleRows.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

namespace {

constexpr const char* kResetTable = "Reset";

platform::log::Logger& resetLog() { return platform::log::Logger::get("com.orvek.Vazuda", "reset"); }

std::string resetText(const std::string& key) { return TRVLocalizedString(key, kResetTable); }

std::string resetFill(std::string format, const std::string& value) {
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
  return format;
}

bool sameWatch(const ZRDevice& a, const ZRDevice& b) {
  return a && b && a->pairingID() && b->pairingID() && *a->pairingID() == *b->pairingID();
}

std::shared_ptr<ps::PSSpecifier> button(const std::string& titleKey, const std::string& identifier) {
  auto row = std::make_shared<ps::PSSpecifier>(resetText(titleKey), ps::PSButtonCell);
  row->setIdentifier(identifier);
  return row;
}

}  // namespace

TRVResetController::TRVResetController() {
  setTitle(resetText("RESET"));
}

void TRVResetController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>(
      "TRVResetController", [] { return std::make_shared<TRVResetController>(); });
}

const ZRDevice& TRVResetController::device() const {
  if (!deviceTaken_) {
    device_ = appServices().registry()->getActivePairedDevice();
    deviceTaken_ = true;
  }
  return device_;
}

ps::PSSpecifierArray TRVResetController::loadSpecifiers() {
  std::weak_ptr<TRVResetController> weak = std::dynamic_pointer_cast<TRVResetController>(shared_from_this());
  auto act = [weak](void (TRVResetController::*step)()) {
    return [weak, step](ps::PSSpecifier&) {
      if (auto self = weak.lock()) ((*self).*step)();
    };
  };
  ps::PSSpecifierArray rows;
  auto eraseGroup = ps::PSSpecifier::emptyGroupSpecifier();
  eraseGroup->setIdentifier("FULL_ERASE_GROUP_ID");
  rows.push_back(eraseGroup);
  auto erase = button("FULL_ERASE", kTRVFullEraseSpecifierID);
  erase->setButtonAction([weak](ps::PSSpecifier& row) {
    auto self = weak.lock();
    if (self) self->confirmationSpecifierConfirmed(self->specifierForID(row.identifier()));
  });
  erase->setProperty(ps::PSEnabledKey, Value(!erasing_));
  rows.push_back(erase);

  auto syncGroup = ps::PSSpecifier::emptyGroupSpecifier();
  syncGroup->setIdentifier("RESET_SYNC_DATA_GROUP_ID");
  syncGroup->setProperty(ps::PSFooterTextGroupKey, Value(resetText("RESET_SYNC_DATA_FOOTER")));
  rows.push_back(syncGroup);
  auto sync = button("RESET_SYNC_DATA", kTRVResetSyncDataID);
  sync->setButtonAction(act(&TRVResetController::resetSyncState));
  rows.push_back(sync);

  auto layoutGroup = ps::PSSpecifier::emptyGroupSpecifier();
  layoutGroup->setIdentifier("RESET_LAYOUT_GROUP_ID");
  rows.push_back(layoutGroup);
  auto layout = button("RESET_LAYOUT", kTRVResetLayoutID);
  layout->setButtonAction([weak](ps::PSSpecifier&) {
    if (auto self = weak.lock()) {
      std::weak_ptr<TRVResetController> again = self;
      self->confirm("RESET_LAYOUT_TITLE", "RESET_LAYOUT_MSG", "RESET_LAYOUT_ACCEPT", [again] {
        if (auto page = again.lock()) page->resetAppLayoutConfirmed();
      });
    }
  });
  rows.push_back(layout);

  // Plans only for a watch that can hold them.
  if (ps::BPSDeviceHasCapabilityForString(kTRVCellularPlansCapability, device().get())) {
    auto cellularGroup = ps::PSSpecifier::emptyGroupSpecifier();
    cellularGroup->setIdentifier(kTRVResetCellularGroupID);
    cellularGroup->setProperty(ps::PSFooterTextGroupKey, Value(resetText("RESET_CELLULAR_PLANS_FOOTER")));
    rows.push_back(cellularGroup);
    auto plans = button("RESET_CELLULAR_PLANS", kTRVResetCellularPlansID);
    plans->setButtonAction([weak](ps::PSSpecifier&) {
      if (auto self = weak.lock()) {
        std::weak_ptr<TRVResetController> again = self;
        self->confirm("RESET_CELLULAR_PLANS_TITLE", "RESET_CELLULAR_PLANS_MSG", "RESET_CELLULAR_PLANS_ACCEPT", [again] {
          if (auto page = again.lock()) page->resetCellularPlans();
        });
      }
    });
    rows.push_back(plans);
  }
  if (!manager_) manager_ = TRVMakeWatchSettings();
  return rows;
}

void TRVResetController::confirm(const std::string& titleKey, const std::string& messageKey, const std::string& acceptKey,
                                 std::function<void()> accepted) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(resetText(titleKey), resetText(messageKey),
                                                               ui::UIAlertControllerStyle::ActionSheet);
  alert->addAction(ui::UIAlertAction::actionWithTitle(resetText(acceptKey), ui::UIAlertActionStyle::Destructive,
                                                      [accepted = std::move(accepted)](ui::UIAlertAction&) { accepted(); }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(resetText("FULL_ERASE_CONFIRMATION_CANCEL"), ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

void TRVResetController::confirmationSpecifierConfirmed(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  if (!specifier || specifier->identifier() != kTRVFullEraseSpecifierID || erasing_) return;
  std::weak_ptr<TRVResetController> weak = std::dynamic_pointer_cast<TRVResetController>(shared_from_this());
  confirm("FULL_ERASE_TITLE", "FULL_ERASE_MSG_2", "FULL_ERASE_CONFIRMATION_ACCEPT", [weak] {
    if (auto self = weak.lock()) self->checkWetherToPreserveCellPlansBeforeErasingSettingsAndContent();
  });
}

bool TRVResetController::stillTheSameWatch() const {
  return sameWatch(appServices().registry()->getActivePairedDevice(), device());
}

void TRVResetController::refuseForAnotherWatch() {
  resetLog().log("Erase refused: the active watch changed since the Reset page opened");
  auto alert = ui::UIAlertController::alertControllerWithTitle(resetText("WATCH_CHANGED_TITLE"), resetText("WATCH_CHANGED_MESSAGE"),
                                                               ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(resetText("OK"), ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

void TRVResetController::checkWetherToPreserveCellPlansBeforeErasingSettingsAndContent() {
  if (!stillTheSameWatch()) return refuseForAnotherWatch();
  std::weak_ptr<TRVResetController> weak = std::dynamic_pointer_cast<TRVResetController>(shared_from_this());
  TRVPairingController::promptWhetherToPreserveCellPlansPriorToUnpairForWatch(
      device(), this, [weak](bool cancelled, bool hasPlan, bool keepPlan) {
        auto self = weak.lock();
        if (!self || cancelled) return;
        self->preserveCellPlans_ = hasPlan && keepPlan;
        auto host = self->appServices().setupFlow;
        if (!host) return;
        host->presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion([weak](bool goOn) {
          auto self = weak.lock();
          if (self && goOn) self->checkActivationLockBeforeErasingSettingsAndContent();
        });
      });
}

void TRVResetController::checkActivationLockBeforeErasingSettingsAndContent() {
  if (!TRVDeviceSupportsFindingLock(device()) || !TRVSeekwellController::isDeviceLocatorEnabled()) {
    eraseSettingsAndContent();
    return;
  }
  const std::string key = ps::BPSDeviceHasCapabilityForString(ps::BPSSeekwellWatchCapabilityKey, device().get())
                              ? "ERASE_ACTIVATION_LOCKED_DEVICE_SKWW_%@"
                              : "ERASE_ACTIVATION_LOCKED_DEVICE_%@";
  const std::string message = resetFill(resetText(key), TRVSeekwellController::usernameForAccount().value_or(""));
  std::weak_ptr<TRVResetController> weak = std::dynamic_pointer_cast<TRVResetController>(shared_from_this());
  TRVSeekwellController seekwell;
  const std::string udid = ZRDeviceUDIDString(device(), *appServices().registry());
  seekwell.disableActivationLockForUDID(udid, message, resetText("FULL_ERASE_CONFIRMATION_ACCEPT"), this,
                                        [weak](const std::optional<platform::Error>& error) {
                                          if (error) {
                                            resetLog().log("Failed to Erase Contents and Setting: (%@)", error->description());
                                            return;
                                          }
                                          if (auto self = weak.lock()) self->eraseSettingsAndContent();
                                        });
}

void TRVResetController::setEraseRowEnabled(bool enabled) {
  if (auto row = specifierForID(kTRVFullEraseSpecifierID)) {
    row->setProperty(ps::PSEnabledKey, Value(enabled));
    reloadSpecifier(row);
  }
}

void TRVResetController::eraseSettingsAndContent() {
  if (erasing_) return;
  // The questions were about this page's watch; the request goes to the active one.
  if (!stillTheSameWatch()) return refuseForAnotherWatch();
  erasing_ = true;
  setEraseRowEnabled(false);
  auto& application = ui::UIApplication::sharedApplication();
  application.networkActivityIndicatorVisible = true;
  if (!manager_) manager_ = TRVMakeWatchSettings();
  std::weak_ptr<TRVResetController> weak = std::dynamic_pointer_cast<TRVResetController>(shared_from_this());
  manager_->obliterateKivraPreservingeSIM(preserveCellPlans_, [weak](std::optional<platform::Error> error) {
    ui::UIApplication::sharedApplication().networkActivityIndicatorVisible = false;
    auto self = weak.lock();
    if (!error) {
      resetLog().log("Kivra obliteration succeeded!");
      return;
    }
    resetLog().log("Kivra obliteration failed with error: %@", error->description());
    if (!self) return;
    self->erasing_ = false;
    ps::BPSPresentKivraUnreachableAlertWithDismissalHandler({}, self.get());
    self->setEraseRowEnabled(true);
  });
}

void TRVResetController::resetSyncState() {
  platform::metrics::addScalar(kTRVSyncResetCounter, 1);
  (void)platform::notify::post(kTRVContactsFullSyncNotification);
  resetLog().log("Posted Contacts fullsync");
  (void)platform::notify::post(kTRVCalendarFullSyncNotification);
  resetLog().log("Posted Calendar fullsync");
}

void TRVResetController::resetAppLayoutConfirmed() {
  // Code is loaded only from a folder no one but the system may write.
  std::shared_ptr<platform::bundle::Bundle> bundle =
      TRVIsTrustedBundle(kTRVLayoutSettingsBundlePath) ? platform::bundle::Bundle::bundleWithPath(kTRVLayoutSettingsBundlePath)
                                                       : nullptr;
  const platform::bundle::Factory* principal = bundle ? bundle->principalClass() : nullptr;
  if (!principal) {
    resetLog().log("Did Not Find Layout Bundle!");
    return;
  }
  resetLog().log("Found Layout Bundle!");
  auto instance = principal->create<TRVIconLayoutResetting>();
  if (!instance) {
    resetLog().log("Reset Layout Method Not Found!");
    return;
  }
  instance->resetIconPositions();
}

void TRVResetController::resetCellularPlans() {
  platform::telephony::CTCellularPlanManager::sharedManager().eraseAllRemotePlansWithCompletion(
      [](bool wasSuccessful, const std::optional<platform::Error>& error) {
        if (error || !wasSuccessful) {
          resetLog().log("Failed to erase all cellular plans (wasSuccessful:%d): (%@)", wasSuccessful ? 1 : 0,
                         error ? error->description() : std::string("(null)"));
        }
      });
}

}  // namespace vazuda
