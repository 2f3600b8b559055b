#include "apps/Vazuda/devices/TRVPairingController.h"

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/devices/TRVSeekwellController.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/BPSDevice.h"
#include "platform/telephony/CTCellularPlanManager.h"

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
  promptWhetherToPreserveCellPlansPriorToUnpairForWatch(watch, this, [weak, watch](bool cancelled, bool plans, bool keep) {
    auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock());
    if (!self || cancelled) return;
    const bool keepPlans = plans && keep;
    auto app = TRVPreferencesAppController::shared();
    if (!app) {
      self->unpairKeepingPlans(watch, keepPlans);
      return;
    }
    // Cards whose value lives on the watch alone are lost with it: the user may stop here.
    app->presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion([weak, watch, keepPlans](bool goOn) {
      auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock());
      if (!self || !goOn) return;
      self->unpairKeepingPlans(watch, keepPlans);
    });
  });
}

void TRVPairingController::unpairKeepingPlans(const ZRDevice& watch, bool keepPlans) {
  std::weak_ptr<UIViewController> weak = weak_from_this();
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
  // Only a watch that carries the device-finding lock, with device finding on, needs the
  // account holder to release it first.
  if (!BPSDeviceHasCapabilityForString(BPSActivationLockCapabilityKey, watch.get()) ||
      !TRVSeekwellController::isDeviceLocatorEnabled()) {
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

void TRVPairingController::promptWhetherToPreserveCellPlansPriorToUnpairForWatch(const ZRDevice& watch,
                                                                                 UIViewController* presenter,
                                                                                 PlansAnswer completion) {
  if (!completion) return;
  if (!watch || !BPSDeviceHasCapabilityForString(BPSCellularDataCapabilityKey, watch.get())) {
    mgb_vazuda_log().log("Not prompting whether to delete plans; Watch does not have Cellular capability");
    completion(false, false, false);
    return;
  }
  std::weak_ptr<UIViewController> weakPresenter = presenter ? presenter->weak_from_this() : std::weak_ptr<UIViewController>();
  auto uncertain = [weakPresenter, watch, completion] {
    auto presenter = weakPresenter.lock();
    if (!presenter) return;
    const std::string name = ZRDeviceName(watch);
    auto message = format(format(TRVLocalizedString("TESSALY_UNPAIR_AMBIGUOUS_PLAN_MESSAGE", "Tessaly"), name), name);
    auto alert = UIAlertController::alertControllerWithTitle(std::nullopt, message, UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(
        format(TRVLocalizedString("TESSALY_UNPAIR_AMBIGUOUS_PLAN_CONFIRMATION_BUTTON", "Tessaly"), name),
        UIAlertActionStyle::Destructive, [completion](UIAlertAction&) { completion(false, true, true); }));
    alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("TESSALY_UNPAIR_AMBIGUOUS_PLAN_CANCEL_BUTTON", "Tessaly"),
                                                    UIAlertActionStyle::Cancel,
                                                    [completion](UIAlertAction&) { completion(true, false, false); }));
    presenter->presentViewController(alert, true);
  };
  if (!watch->isActive()) {
    mgb_vazuda_log().log("Presenting ambiguous cellular plan alert; Watch is not active");
    uncertain();
    return;
  }
  checkIfWatchHasPlan(watch, [weakPresenter, completion, uncertain](bool hasPlans, bool unsure) {
    if (unsure) return uncertain();
    if (!hasPlans) return completion(false, false, false);
    auto presenter = weakPresenter.lock();
    if (!presenter) return;
    auto alert = UIAlertController::alertControllerWithTitle(std::nullopt, TRVLocalizedString("TESSALY_UNPAIR_PLAN_EXPLANATION", "Tessaly"),
                                                             UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("TESSALY_UNPAIR_KEEP_CONFIRMATION_BUTTON", "Tessaly"),
                                                    UIAlertActionStyle::Default,
                                                    [completion](UIAlertAction&) { completion(false, true, true); }));
    alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("TESSALY_UNPAIR_DELETE_CONFIRMATION_BUTTON", "Tessaly"),
                                                    UIAlertActionStyle::Destructive,
                                                    [completion](UIAlertAction&) { completion(false, true, false); }));
    alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("TESSALY_UNPAIR_CANCEL_UNPAIR", "Tessaly"),
                                                    UIAlertActionStyle::Cancel,
                                                    [completion](UIAlertAction&) { completion(true, true, false); }));
    presenter->presentViewController(alert, true);
  });
}

void TRVPairingController::checkIfWatchHasPlan(const ZRDevice&, std::function<void(bool, bool)> answer) {
  mgb_vazuda_log().log("Checking if watch has plan for Device");
  // Whichever of the time-out and the answer comes first ends the wait; the timer is the
  // one thing both look at, on the main queue.
  struct Wait {
    std::shared_ptr<platform::dispatch::TimerSource> timer;
    std::optional<platform::Error> error;
    std::size_t plans = 0;
  };
  auto wait = std::make_shared<Wait>();
  wait->timer = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  wait->timer->setEventHandler([wait, answer] {
    if (!wait->timer) return;
    wait->timer.reset();
    mgb_vazuda_log().log("Timeout waiting for plans from watch!");
    answer(false, true);
  });
  wait->timer->scheduleOnce(kPlanQueryTimeout);
  wait->timer->start();
  platform::telephony::CTCellularPlanManager::sharedManager().remotePlanItemsWithCompletion(
      [wait, answer](const std::vector<platform::telephony::CTCellularPlanItem>& plans, const std::optional<platform::Error>& error) {
        mgb_vazuda_log().log("Received plan query response with error %{public}@ and %{public}zu plans", error, plans.size());
        const std::size_t count = plans.size();
        platform::dispatch::Queue::main()->async([wait, answer, count, error] {
          if (!wait->timer) return;  // the time-out answered already
          auto timer = std::move(wait->timer);
          timer->cancel();
          mgb_vazuda_log().log("Received plan query response before timeout.");
          if (error) {
            mgb_vazuda_log().log("Failed to query plans from watch! %{public}@", *error);
            answer(false, true);
          } else {
            answer(count > 0, false);
          }
        });
      });
}

}  // namespace vazuda
