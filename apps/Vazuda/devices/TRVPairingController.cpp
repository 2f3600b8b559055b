#include "apps/Vazuda/devices/TRVPairingController.h"

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/devices/TRVSeekwellController.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {

using namespace platform::ui;
using namespace platform::settings;
namespace reg = platform::registry;
using platform::Value;

namespace {

std::string format(std::string text, const std::string& value) {
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

TRVPairingController::TRVPairingController() {
  statusToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryStatusDidChange, nullptr, [this](const NSNotification&) {
        if (auto row = specifierForID("unpair")) {
          row->setProperty(PSEnabledKey, Value(unpairEnabled()));
          reloadSpecifier(row);
        }
      });
}

TRVPairingController::~TRVPairingController() { NSNotificationCenter::defaultCenter().removeObserver(statusToken_); }

ZRDevice TRVPairingController::device() const {
  const ZRDevice* device = specifier() ? specifier()->object<ZRDevice>(kTRVAssociatedDevice) : nullptr;
  return device ? *device : nullptr;
}

bool TRVPairingController::unpairEnabled() const {
  auto registry = ZRAppRegistry::sharedInstance();
  auto current = device() ? registry->deviceForPairingID(*device()->pairingID()) : nullptr;
  const bool enabled = current && current->isPaired() && registry->status() == ZRRegistryStatusReady;
  if (!enabled) mgb_vazuda_log().log("Unpair disabled: paired %@ status %d", current && current->isPaired(), registry->status());
  return enabled;
}

PSSpecifierArray TRVPairingController::loadSpecifiers() {
  setTitle(ZRDeviceName(device()));
  PSSpecifierArray rows;
  auto header = PSSpecifier::groupSpecifierWithName(TRVLocalizedString("KIVRA_HEADER", "Pairing"));
  header->setIdentifier("PairingGroup");
  rows.push_back(header);
  auto name = std::make_shared<PSSpecifier>(ZRDeviceName(device()), PSStaticTextCell);
  name->setIdentifier("device-name");
  rows.push_back(name);
  auto group = PSSpecifier::emptyGroupSpecifier();
  group->setIdentifier("UnpairGroup");
  rows.push_back(group);
  auto unpair = std::make_shared<PSConfirmationSpecifier>(TRVLocalizedString("UNPAIR", "Pairing"), PSButtonCell);
  unpair->setupWithDictionary({
      {PSConfirmationTitleKey, Value(format(TRVLocalizedString("UNPAIR_CONFIRMATION_TITLE", "Pairing"), ZRDeviceName(device())))},
      {PSConfirmationPromptKey, Value(TRVLocalizedString("UNPAIR_CONFIRMATION_DESCRIPTION", "Pairing"))},
      {PSConfirmationOKKey, Value(TRVLocalizedString("UNPAIR_CONFIRMATION_BUTTON", "Pairing"))},
      {PSConfirmationCancelKey, Value(TRVLocalizedString("CANCEL", "Pairing"))},
      {PSConfirmationDestructiveKey, Value(true)},
  });
  unpair->setIdentifier("unpair");
  unpair->setProperty(PSEnabledKey, Value(unpairEnabled()));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  unpair->setButtonAction([weak](PSSpecifier&) {
    if (auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock())) self->unpairConfirmed();
  });
  rows.push_back(unpair);
  return rows;
}

void TRVPairingController::unpairTapped() {
  if (auto row = std::dynamic_pointer_cast<PSConfirmationSpecifier>(specifierForID("unpair")); row && row->isEnabled()) {
    showConfirmation(*row);
  }
}

void TRVPairingController::unpairConfirmed() {
  auto watch = device();
  if (!watch) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The watch has no cellular plans to keep here (no cellular capability is recorded for
  // it), so the plans question answers "nothing to keep" without asking.
  const bool keepPlans = false;
  auto unpair = [weak, watch, keepPlans] {
    auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock());
    if (!self) return;
    mgb_vazuda_log().log("Unpair Buttons Disabled");
    if (auto row = self->specifierForID("unpair")) {
      row->setProperty(PSEnabledKey, Value(false));
      self->reloadSpecifier(row);
    }
    UIDevice::currentDevice().setOrientation(UIDeviceOrientation::Portrait);
    auto app = TRVPreferencesAppController::shared();
    if (app) app->setIsResetting(true);
    mgb_vazuda_log().log("Unpairing from device: %@", ZRDeviceIDString(watch));
    ZRAppRegistry::sharedInstance()->unpairWithDevice(
        watch, {{reg::ZRUnpairOptionObliterate, Value(true)}, {ZRUnpairOptionKeepCellularPlans, Value(keepPlans)}},
        [weak](const std::optional<platform::Error>& error) {
          auto app = TRVPreferencesAppController::shared();
          if (!error) {
            mgb_vazuda_log().log("Unpair succeeded!");
            if (app) app->successfullyBeganUnpairingWatch();
            return;
          }
          // A refused unpair must not look like one under way: no unpairing page, the
          // watch stays listed and the button comes back.
          mgb_vazuda_log().log("Unpair failed with error: %@", *error);
          if (app) app->setIsResetting(false);
          auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock());
          if (!self) return;
          if (auto row = self->specifierForID("unpair")) {
            row->setProperty(PSEnabledKey, Value(self->unpairEnabled()));
            self->reloadSpecifier(row);
          }
          auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("UNPAIR_FAILED_TITLE", "Pairing"),
                                                                   error->localizedDescription(),
                                                                   UIAlertControllerStyle::Alert);
          alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Cancel));
          self->presentViewController(alert, true);
        });
  };
  if (!TRVSeekwellController::isDeviceLocatorEnabled()) {
    unpair();
    return;
  }
  const std::string account = TRVSeekwellController::usernameForAccount().value_or("");
  mgb_vazuda_log().log("Confirming %@ for Device: (%@)", "Remove AL", ZRDeviceIDString(watch));
  TRVSeekwellController seekwell;
  seekwell.disableActivationLockForUDID(
      ZRDeviceIDString(watch), format(TRVLocalizedString("REMOVE_ACTIVATION_LOCK_%@", "Pairing"), account),
      TRVLocalizedString("CONFIRM_REMOVE_ACTIVATION_LOCK", "Pairing"), this,
      [unpair](const std::optional<platform::Error>& error) {
        if (error) {
          mgb_vazuda_log().log("Attempt to disable Activation Lock Failed! %@", *error);
          return;
        }
        unpair();
      });
}

}  // namespace vazuda
