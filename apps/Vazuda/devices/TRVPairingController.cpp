/*
 * Shows one watch and takes it through unpairing or migration. setSpecifier() fixes the device and
 * what may be offered for it, loadSpecifiers() builds the rows from that, and registry status
 * changes switch the unpair rows on and off. An unpair runs as a chain in which each step starts
 * the next only if the user or the service agrees: cellular plans, stored cards, the
 * device-finding lock, then sendUnpair(). Steps that wait for an answer hold the page weakly, so a
 * chain whose page has gone stops without unpairing. The two cell classes at the end draw the
 * watch's name row and the red unpair buttons.
 */
#include "apps/Vazuda/devices/TRVPairingController.h"

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/devices/TRVSeekwellController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ui/Application.h"
#include "platform/registry/RegistryNames.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "apps/Vazuda/devices/TRVWatchView.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace vazuda {

using namespace platform::ui;
using namespace platform::settings;
namespace reg = platform::registry;
using platform::Value;

namespace {

// Fills the first placeholder only and returns a text without one unchanged, so a text with two
// needs two calls. "Unpair %@?" with "Mira" gives "Unpair Mira?".
std::string format(std::string text, const std::string& value) {
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

namespace {
bool supportsFindingLock(const ZRDevice& watch) { return TRVDeviceSupportsFindingLock(watch); }
// Not the same question as supportsFindingLock(): this one decides whether the row that opens the
// finding app is shown and how the lock removal is worded, while the lock decides whether the
// account holder is asked at all. The null test comes first because the capability check takes the
// bare pointer.
bool findableByTheService(const ZRDevice& watch) {
  return watch && BPSDeviceHasCapabilityForString(BPSSeekwellWatchCapabilityKey, watch.get());
}
}  // namespace

TRVPairingController::TRVPairingController(TRVAppServices services) : services_(std::move(services)) {
  // A static initializer runs once per process, so opening further pages does not register the
  // cell classes again. The rows name these classes by string, so registration has to come before
  // the first row is drawn.
  static const bool registered = [] {
    PSRegisterCellClass<TRVPairingTableCell>(kTRVPairingTableCellClass);
    PSRegisterCellClass<TRVLeftAlignedDeleteButtonCell>(kTRVLeftAlignedDeleteButtonCellClass);
    return true;
  }();
  (void)registered;
  auto& center = NSNotificationCenter::defaultCenter();
  // This notification brings the new status with it. The one for the app's return to the
  // foreground has none, so it passes nullopt and the status is read from the registry.
  statusToken_ = center.addObserverForName(ZRPairedDeviceRegistryStatusDidChange, nullptr, [this](const NSNotification& n) {
    veskRegistryStatusChanged(n.userInfo.get(ZRPairedDeviceRegistryStatusKey).int64Value());
  });
  resumeToken_ = center.addObserverForName(UIApplicationResumedNotification, nullptr, [this](const NSNotification&) {
    veskRegistryStatusChanged(std::nullopt);
  });
}

// Both handlers hold a bare pointer to this object and must not outlive it.
TRVPairingController::~TRVPairingController() {
  NSNotificationCenter::defaultCenter().removeObserver(statusToken_);
  NSNotificationCenter::defaultCenter().removeObserver(resumeToken_);
}

// Has to run before the rows are built, as loadSpecifiers() reads device_, allowsMarkAsMissing_
// and migrationDevice_. All three are set anew on each call, so nothing of an earlier watch
// remains; a null specifier leaves no device and both flags false.
void TRVPairingController::setSpecifier(std::shared_ptr<PSSpecifier> specifier) {
  TRVDarkListController::setSpecifier(specifier);
  const ZRDevice* device = specifier ? specifier->object<ZRDevice>(kTRVAssociatedDevice) : nullptr;
  device_ = device ? *device : nullptr;
  allowsMarkAsMissing_ = false;
  if (supportsFindingLock(device_) && TRVSeekwellController::isDeviceLocatorEnabled()) {
    // The device-finding service knows the watch by its own identifier, not the pairing's.
    const std::string udid = udidOf(device_);
    // Without an identifier the service has nothing to look up, so an empty one rules out marking
    // as missing.
    allowsMarkAsMissing_ = !udid.empty() && TRVSeekwellController::allowsMarkAsMissingForUDID(udid);
  }
  const std::int64_t state = specifier ? specifier->property(kTRVDeviceState).int64Value() : 0;
  migrationDevice_ = state == TRVDeviceRowRequiresMigration || state == TRVDeviceRowMigrationPending;
}

// Empty when there is no registry to ask; setSpecifier() and jumpToSeekwellApp() take an empty
// result as a watch the service cannot be asked about.
std::string TRVPairingController::udidOf(const ZRDevice& watch) const {
  auto registry = services_.registry();
  return registry ? ZRDeviceUDIDString(watch, *registry) : std::string();
}

// Falls back to the device in the row when none was stored. The result can be null, so callers
// that act on the watch test it first.
ZRDevice TRVPairingController::device() const {
  if (device_) return device_;
  const ZRDevice* device = specifier() ? specifier()->object<ZRDevice>(kTRVAssociatedDevice) : nullptr;
  return device ? *device : nullptr;
}

bool TRVPairingController::unpairEnabled() const {
  auto registry = services_.registry();
  // The page holds the device as it was when the page was opened, so the registry's present record
  // is looked up by pairing ID. A watch without an ID, or one the registry no longer knows, gives
  // null and the buttons stay off.
  auto current = device() && device()->pairingID() ? registry->deviceForPairingID(*device()->pairingID()) : nullptr;
  const bool enabled = current && current->isPaired() && registry->status() == ZRRegistryStatusReady;
  if (!enabled) {
    mgb_vazuda_log().log("Unpair Buttons Disabled (%s): paired %@ status %d compatibility %d", __func__,
                         current && current->isPaired(), registry->status(), registry->compatibilityState());
  }
  return enabled;
}

// Builds both unpair buttons, so they differ only in their texts and in the method they call. The
// missing flag selects the set of texts and is captured for the action, where it leads to
// confirmedUnpairMissing() or unpairConfirmed().
std::shared_ptr<PSConfirmationSpecifier> TRVPairingController::unpairRow(const std::string& name, bool missing) {
  auto row = std::make_shared<PSConfirmationSpecifier>(name, PSButtonCell);
  const std::string title = missing ? TRVLocalizedString("UNPAIR_CONFIRMATION_TITLE_MISSING", "Pairing")
                                    : TRVLocalizedString("UNPAIR_CONFIRMATION_TITLE", "Pairing");
  const std::string prompt = missing ? TRVLocalizedString("UNPAIR_CONFIRMATION_DESCRIPTION_MISSING", "Pairing")
                                     : TRVLocalizedString("UNPAIR_CONFIRMATION_DESCRIPTION", "Pairing");
  const std::string ok = missing ? TRVLocalizedString("UNPAIR_CONFIRMATION_BUTTON_MISSING", "Pairing")
                                 : TRVLocalizedString("UNPAIR_CONFIRMATION_BUTTON", "Pairing");
  const std::string cancel = missing ? TRVLocalizedString("CANCEL_MISSING", "Pairing") : TRVLocalizedString("CANCEL", "Pairing");
  row->setupWithDictionary({
      {PSConfirmationTitleKey, Value(format(title, ZRDeviceName(device())))},
      {PSConfirmationPromptKey, Value(prompt)},
      {PSConfirmationOKKey, Value(ok)},
      {PSConfirmationCancelKey, Value(cancel)},
      {PSConfirmationDestructiveKey, Value(true)},
  });
  // This cell class is what makes the button red and aligned to the text side.
  row->setProperty(PSCellClassKey, Value(kTRVLeftAlignedDeleteButtonCellClass));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  row->setButtonAction([weak, missing](PSSpecifier&) {
    auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock());
    if (!self) return;
    if (missing) {
      self->confirmedUnpairMissing();
    } else {
      self->unpairConfirmed();
    }
  });
  return row;
}

// The name row and the unpair row are there for any watch; what stands between them depends on it.
// With device finding on, a watch that can be found and is not migrating gives six entries:
// header, name, find group, find button, unpair group, unpair button. With device finding off the
// same watch gives four.
PSSpecifierArray TRVPairingController::loadSpecifiers() {
  setTitle(TRVLocalizedString("TITLE", "Pairing"));
  const ZRDevice watch = device();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Each action looks the page up again when it is tapped. A strong pointer here would let the
  // page keep its own rows, and through them itself, alive.
  auto self = [weak] { return std::dynamic_pointer_cast<TRVPairingController>(weak.lock()); };
  PSSpecifierArray rows;
  auto header = PSSpecifier::groupSpecifierWithName(TRVLocalizedString("KIVRA_HEADER", "Pairing"));
  header->setIdentifier("PairingGroup");
  rows.push_back(header);
  auto name = std::make_shared<PSSpecifier>(ZRDeviceName(watch), PSTitleValueCell);
  name->setIdentifier("PairedKivra");
  name->setProperty(PSCellClassKey, Value(kTRVPairingTableCellClass));
  name->setProperty(PSTableCellHeightKey, Value(UITableViewAutomaticDimension));
  // TRVPairingTableCell reads the watch from this key to write the line with size and material.
  name->setObject(kTRVPairingCellDevice, watch);
  rows.push_back(name);

  // Worked out once, so that both unpair buttons agree within one load.
  const bool allowed = unpairEnabled();
  if (TRVSeekwellController::isDeviceLocatorEnabled()) {
    if (findableByTheService(watch)) {
      auto group = PSSpecifier::emptyGroupSpecifier();
      group->setIdentifier("SEEKWELL_WATCH_GROUP_ID");
      group->setProperty(PSFooterTextGroupKey, Value(TRVLocalizedString("SEEKWELL_WATCH_GROUP_FOOTER", "Pairing")));
      rows.push_back(group);
      auto find = std::make_shared<PSSpecifier>(TRVLocalizedString("SEEKWELL_WATCH", "Pairing"), PSButtonCell);
      find->setIdentifier("seekwell");
      find->setButtonAction([self](PSSpecifier&) {
        if (auto screen = self()) screen->jumpToSeekwellApp();
      });
      rows.push_back(find);
    } else if (allowsMarkAsMissing_ && supportsFindingLock(watch)) {
      auto group = PSSpecifier::emptyGroupSpecifier();
      group->setIdentifier("UNPAIR_MISSING_GROUP_ID");
      rows.push_back(group);
      auto missing = unpairRow(TRVLocalizedString("UNPAIR_MISSING", "Pairing"), true);
      missing->setIdentifier("unpair-missing");
      missing->setProperty(PSEnabledKey, Value(allowed));
      rows.push_back(missing);
    }
  }
  if (migrationDevice_) {
    auto group = PSSpecifier::emptyGroupSpecifier();
    group->setIdentifier("MigrationGroup");
    rows.push_back(group);
    auto migrate = std::make_shared<PSSpecifier>(TRVLocalizedString("MIGRATE_DEVICE_SINGULAR", "Pairing"), PSButtonCell);
    migrate->setIdentifier("migrate");
    migrate->setButtonAction([self](PSSpecifier&) {
      if (auto screen = self()) screen->confirmMigration();
    });
    rows.push_back(migrate);
  }
  auto group = PSSpecifier::emptyGroupSpecifier();
  group->setIdentifier("UnpairGroup");
  rows.push_back(group);
  // A migrating watch gets the same row and identifier under another text. The different handling
  // comes later, in confirmedUnpairAndMarkAsMissing().
  auto unpair = unpairRow(TRVLocalizedString(migrationDevice_ ? "FORGET_MIGRATION_DEVICE" : "UNPAIR", "Pairing"), false);
  unpair->setIdentifier("unpair");
  unpair->setProperty(PSEnabledKey, Value(allowed));
  rows.push_back(unpair);
  return rows;
}

void TRVPairingController::veskRegistryStatusChanged(std::optional<std::int64_t> status) {
  const std::int64_t now = status ? *status : services_.registry()->status();
  mgb_vazuda_log().log("veskRegistryStatusChanged: %ld", now);
  // Status 0 leaves the buttons as they are instead of turning them off.
  if (now == 0) return;
  enableDisableUnpairButton(now);
}

// Same conditions as unpairEnabled(), but judged by the status passed in, which for a status
// notification is the one it carried.
void TRVPairingController::enableDisableUnpairButton(std::int64_t status) {
  auto registry = services_.registry();
  auto current = device() && device()->pairingID() ? registry->deviceForPairingID(*device()->pairingID()) : nullptr;
  const bool enabled = current && current->isPaired() && status == ZRRegistryStatusReady;
  if (!enabled) {
    mgb_vazuda_log().log("Unpair Buttons Disabled (%s): paired %@ status %d compatibility %d", __func__,
                         current && current->isPaired(), status, registry->compatibilityState());
  }
  // The row for a missing watch is often not in the list, so an identifier that finds nothing is
  // skipped.
  for (const char* id : {"unpair", "unpair-missing"}) {
    if (auto row = specifierForID(id)) row->setProperty(PSEnabledKey, Value(enabled));
  }
  if (specifiersLoaded()) reloadSpecifiers();
}

// Redraws just the unpair rows and leaves the others alone. sendUnpair() uses it to lock the
// buttons during a request and to release them after a refusal.
void TRVPairingController::setUnpairRowsEnabled(bool enabled) {
  for (const char* id : {"unpair", "unpair-missing"}) {
    if (auto row = specifierForID(id)) {
      row->setProperty(PSEnabledKey, Value(enabled));
      reloadSpecifier(row);
    }
  }
}

// Asks for confirmation only if the row exists, is a confirmation row and is enabled, so a call
// made while an unpair is under way shows nothing.
void TRVPairingController::unpairTapped() {
  if (auto row = std::dynamic_pointer_cast<PSConfirmationSpecifier>(specifierForID("unpair")); row && row->isEnabled()) {
    showConfirmation(*row);
  }
}

void TRVPairingController::confirmUnpairingMissing() {
  if (auto row = std::dynamic_pointer_cast<PSConfirmationSpecifier>(specifierForID("unpair-missing"));
      row && row->isEnabled()) {
    showConfirmation(*row);
  }
}

void TRVPairingController::unpairConfirmed() { confirmedUnpairAndMarkAsMissing(false); }
void TRVPairingController::confirmedUnpairMissing() { confirmedUnpairAndMarkAsMissing(true); }

// The call that opens the migration flow names no watch, so the watch is handed over first.
// Without a setup flow that hand-over still takes place and no screen follows.
void TRVPairingController::confirmMigration() {
  auto watch = device();
  if (!watch) return;
  mgb_vazuda_log().log("Migrating %@", ZRDeviceIDString(watch));
  BPSMigrateDevices({watch});
  if (services_.setupFlow) services_.setupFlow->presentMigrationFlowForConsentedWatch();
}

void TRVPairingController::jumpToSeekwellApp() {
  const std::string udid = udidOf(device());
  const std::string url = kTRVSeekwellDeviceURLPrefix + udid;
  // Without the watch's identifier the page would name no device.
  if (udid.empty() || !platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().openSensitiveURL(url)) {
    mgb_vazuda_log().log("Could not open URL (%@)", url);
  }
}

// Entry to the unpair chain for both buttons. The plan question comes first, then the warning
// about stored cards, then the lock in unpairKeepingPlans(); nothing is sent to the registry until
// the last of them has agreed, so stopping at any point leaves the watch paired.
void TRVPairingController::confirmedUnpairAndMarkAsMissing(bool markAsMissing) {
  auto watch = device();
  if (!watch) return;
  if (migrationDevice_) {
    // A watch that waits to move here has nothing on this phone to ask about.
    mgb_vazuda_log().log("Forgetting migration device");
    sendUnpair(watch, false);
    return;
  }
  std::weak_ptr<UIViewController> weak = weak_from_this();
  promptWhetherToPreserveCellPlansPriorToUnpairForWatch(
      watch, this, [weak, watch, markAsMissing, app = services_.setupFlow](bool cancelled, bool plans, bool keep) {
        auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock());
        if (!self || cancelled) return;
        // keep means something only if there are plans. Answers (false, true, true) keep them;
        // (false, true, false) and (false, false, false) do not.
        const bool keepPlans = plans && keep;
        // The card warning is shown by the setup flow, so without one the chain goes on to the
        // lock directly.
        if (!app) {
          self->unpairKeepingPlans(watch, keepPlans, markAsMissing);
          return;
        }
        // Cards whose value lives on the watch alone are lost with it: the user may stop here.
        app->presentOrvekPayLocallyStoredValueOfflineWarningIfNeededWithCompletion(
            [weak, watch, keepPlans, markAsMissing](bool goOn) {
              // The warning can stay up for a long time, so the page is looked up afresh and not
              // carried over from the outer answer.
              auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock());
              if (!self || !goOn) return;
              self->unpairKeepingPlans(watch, keepPlans, markAsMissing);
            });
      });
}

// Sends the request itself; whatever has to be asked must have been settled before. The buttons
// are locked and the app is told that a reset is on before the request goes out, so that a second
// tap cannot start another unpair and an early answer finds both already set.
void TRVPairingController::sendUnpair(const ZRDevice& watch, bool keepPlans) {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  mgb_vazuda_log().log("Unpair Buttons Disabled");
  setUnpairRowsEnabled(false);
  UIDevice::currentDevice().setOrientation(UIDeviceOrientation::Portrait);
  auto app = services_.setupFlow;
  if (app) app->setIsResetting(true);
  mgb_vazuda_log().log("Unpairing from device: %@", ZRDeviceIDString(watch));
  services_.registry()->unpairWithDevice(
      watch, {{reg::ZRUnpairOptionObliterate, Value(true)}, {ZRUnpairOptionKeepCellularPlans, Value(keepPlans)}},
      [weak, app](const std::optional<platform::Error>& error) {
        if (!error) {
          // After success the buttons stay off, since the watch is on its way out.
          mgb_vazuda_log().log("Unpair succeeded!");
          if (app) app->successfullyBeganUnpairingWatch();
          return;
        }
        // A refused unpair must not look like one under way: no unpairing page, the
        // watch stays listed and the buttons come back.
        mgb_vazuda_log().log("Unpair failed with error: %@", *error);
        // Undone before the page is looked up: the app must leave its resetting state even if the
        // user has closed this page.
        if (app) app->setIsResetting(false);
        auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock());
        if (!self) return;
        // The conditions are worked out again instead of simply passing true, because the
        // registry's status or the watch's record may have changed during the request.
        self->setUnpairRowsEnabled(self->unpairEnabled());
        auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("UNPAIR_FAILED_TITLE", "Pairing"),
                                                                 error->localizedDescription(),
                                                                 UIAlertControllerStyle::Alert);
        alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("OK"), UIAlertActionStyle::Cancel));
        self->presentViewController(alert, true);
      });
}

// Puts the lock step before the unpair. If the service reports an error, including where the user
// gives up there, the unpair is not sent; the buttons need no repair, because sendUnpair() is what
// turns them off.
void TRVPairingController::unpairKeepingPlans(const ZRDevice& watch, bool keepPlans, bool markAsMissing) {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The last step, shared by the three ways through this method. It holds the watch by value and
  // the page weakly, as the service may answer much later.
  auto unpair = [weak, watch, keepPlans] {
    if (auto self = std::dynamic_pointer_cast<TRVPairingController>(weak.lock())) self->sendUnpair(watch, keepPlans);
  };
  // Only a watch that carries the device-finding lock, with device finding on, needs the
  // account holder to release it (or to mark it as missing) first.
  if (!supportsFindingLock(watch) || !TRVSeekwellController::isDeviceLocatorEnabled()) {
    unpair();
    return;
  }
  const std::string account = TRVSeekwellController::usernameForAccount().value_or("");
  const std::string udid = udidOf(watch);
  mgb_vazuda_log().log("Confirming %@ for Device: (%@) with UDID: (%@)", markAsMissing ? "Mark as Missing" : "Remove AL",
                       ZRDeviceIDString(watch), udid);
  TRVSeekwellController seekwell;
  if (markAsMissing) {
    seekwell.markAsMissingForUDID(udid, format(TRVLocalizedString("MARK_AS_MISSING_%@", "Pairing"), account),
                                  TRVLocalizedString("CONFIRM_MARK_AS_MISSING", "Pairing"), this,
                                  [unpair](const std::optional<platform::Error>& error) {
                                    if (error) {
                                      mgb_vazuda_log().log("Attempt to Mark as Missing Failed! %@", *error);
                                      return;
                                    }
                                    unpair();
                                  });
    return;
  }
  // The wording depends on whether the service can find the watch; the account name is filled into
  // either text.
  const std::string message = findableByTheService(watch) ? TRVLocalizedString("REMOVE_ACTIVATION_LOCK_SKWW_%@", "Pairing")
                                                           : TRVLocalizedString("REMOVE_ACTIVATION_LOCK_%@", "Pairing");
  seekwell.disableActivationLockForUDID(udid, format(message, account),
                                        TRVLocalizedString("CONFIRM_REMOVE_ACTIVATION_LOCK", "Pairing"), this,
                                        [unpair](const std::optional<platform::Error>& error) {
                                          if (error) {
                                            mgb_vazuda_log().log("Attempt to disable Activation Lock Failed! %@", *error);
                                            return;
                                          }
                                          unpair();
                                        });
}

// The completion receives cancelled, plans and keep, in that order. It is not called if the
// presenter has gone before an alert could be shown, so a caller must not count on an answer. A
// watch without cellular gets (false, false, false) at once, with no alert.
void TRVPairingController::promptWhetherToPreserveCellPlansPriorToUnpairForWatch(const ZRDevice& watch,
                                                                                 UIViewController* presenter,
                                                                                 PlansAnswer completion) {
  if (!completion) return;
  if (!watch || !BPSDeviceHasCapabilityForString(BPSCellularDataCapabilityKey, watch.get())) {
    mgb_vazuda_log().log("Not prompting whether to delete plans; Watch does not have Cellular capability");
    completion(false, false, false);
    return;
  }
  // The presenter comes as a bare pointer and the plan query may outlast it, so it is held weakly
  // from here on.
  std::weak_ptr<UIViewController> weakPresenter = presenter ? presenter->weak_from_this() : std::weak_ptr<UIViewController>();
  // Used when nobody can say whether there are plans: for an inactive watch, and after a failed or
  // late query. Going on answers (false, true, true), so plans that may exist are kept and not
  // lost unasked.
  auto uncertain = [weakPresenter, watch, completion] {
    auto presenter = weakPresenter.lock();
    if (!presenter) return;
    const std::string name = ZRDeviceName(watch);
    // Each call fills one placeholder, so the name can stand twice in the message.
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
  // The plan query is made for the active watch only; for another one the user is asked right
  // away.
  if (!watch->isActive()) {
    mgb_vazuda_log().log("Presenting ambiguous cellular plan alert; Watch is not active");
    uncertain();
    return;
  }
  checkIfWatchHasPlan(watch, [weakPresenter, completion, uncertain](bool hasPlans, bool unsure) {
    // Tested before hasPlans, which is false as well when the query failed: taken the other way
    // round, a failure would pass for a watch without plans.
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
    // Differs from the other alert's cancel in its second value, but
    // confirmedUnpairAndMarkAsMissing() stops at the first one.
    alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("TESSALY_UNPAIR_CANCEL_UNPAIR", "Tessaly"),
                                                    UIAlertActionStyle::Cancel,
                                                    [completion](UIAlertAction&) { completion(true, true, false); }));
    presenter->presentViewController(alert, true);
  });
}

// Gives exactly one answer, as hasPlans and unsure: (true, false) for one plan or more, (false,
// false) for none, and (false, true) for an error or a time-out. The query names no watch, so the
// prompt checks that the watch is active before it calls this.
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
  // The handler holds wait, and wait holds the timer. Emptying wait->timer marks the question as
  // answered and also breaks that circle.
  wait->timer->setEventHandler([wait, answer] {
    if (!wait->timer) return;
    wait->timer.reset();
    mgb_vazuda_log().log("Timeout waiting for plans from watch!");
    answer(false, true);
  });
  wait->timer->scheduleOnce(kPlanQueryTimeout);
  // Started before the query goes out, so that the time limit covers the whole of it.
  wait->timer->start();
  platform::telephony::CTCellularPlanManager::sharedManager().remotePlanItemsWithCompletion(
      [wait, answer](const std::vector<platform::telephony::CTCellularPlanItem>& plans, const std::optional<platform::Error>& error) {
        mgb_vazuda_log().log("Received plan query response with error %{public}@ and %{public}zu plans", error, plans.size());
        // Only the number is taken along: the list is passed by reference and may be gone when the
        // block runs on the main queue.
        const std::size_t count = plans.size();
        // The response may arrive on another queue. Moving to the main queue puts it in line with
        // the timer's handler, so the two cannot both find the timer set.
        platform::dispatch::Queue::main()->async([wait, answer, count, error] {
          if (!wait->timer) return;  // the time-out answered already
          // Moving the pointer out leaves wait->timer empty, so a timer event that was already
          // queued before the cancel returns without a second answer.
          auto timer = std::move(wait->timer);
          timer->cancel();
          mgb_vazuda_log().log("Received plan query response before timeout.");
          if (error) {
            mgb_vazuda_log().log("Failed to query plans from watch! %{public}@", *error);
            answer(false, true);
          } else {
            // A successful query with an empty list is a firm no, and the unpair goes on without
            // an alert about plans.
            answer(count > 0, false);
          }
        });
      });
}

}  // namespace vazuda

namespace vazuda {

using namespace platform::ui;
using namespace platform::settings;

// The style asked for is ignored: the subtitle style brings the second label, which the line with
// size and material needs.
TRVPairingTableCell::TRVPairingTableCell(UITableViewCellStyle, std::string reuseIdentifier,
                                         std::shared_ptr<PSSpecifier> specifier)
    : PSTableCell(UITableViewCellStyle::Subtitle, std::move(reuseIdentifier), std::move(specifier)) {}

// The base class fills the cell first, so that the text, colors and fonts set here are the ones
// that stay. A null specifier leaves the cell as the base class made it.
void TRVPairingTableCell::refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  if (!specifier) return;
  if (auto* title = textLabel()) {
    title->setText(specifier->name());
    title->setTextColor(UIColor::whiteColor());
    title->setFont(UIFont::preferredFontForTextStyle(UIFontTextStyle::Body));
  }
  // This key is set by the pairing page for its name row and is not the one the device list uses.
  // A row without it gives a null device.
  const ZRDevice* found = specifier->object<ZRDevice>(kTRVPairingCellDevice);
  const ZRDevice device = found ? *found : nullptr;
  if (auto* detail = detailTextLabel()) {
    const std::string size = BPSLocalizedVariantSizeForProductType(TRVProductTypeOfDevice(device));
    const std::string material = BPSLocalizedNameForMaterial(TRVMaterialFromDevice(device));
    // The arguments follow the order of the placeholders: size first, then material.
    detail->setText(TRVFormat(TRVLocalizedString("KIVRA_DESCRIPTION_FORMAT_%@_%@", "Pairing"), {size, material}));
    detail->setTextColor(UIColor::systemGrayColor());
    detail->setFont(UIFont::preferredFontForTextStyle(UIFontTextStyle::Footnote));
  }
}

// Here too the style asked for is ignored, in favor of the default one.
TRVLeftAlignedDeleteButtonCell::TRVLeftAlignedDeleteButtonCell(UITableViewCellStyle, std::string reuseIdentifier,
                                                               std::shared_ptr<PSSpecifier> specifier)
    : PSButtonTableCell(UITableViewCellStyle::Default, std::move(reuseIdentifier), std::move(specifier)) {}

// Set after the base class's layout and again at each one, so that nothing the base class does to
// the label there remains.
void TRVLeftAlignedDeleteButtonCell::layoutSubviews() {
  PSButtonTableCell::layoutSubviews();
  if (auto* label = textLabel()) {
    // Natural alignment follows the writing direction: left in English, right in Arabic.
    label->setTextAlignment(NSTextAlignment::Natural);
    label->setTextColor(UIColor::systemRedColor());
    // The same red as at rest, so the text does not change color while the row is pressed.
    label->setHighlightedTextColor(UIColor::systemRedColor());
  }
}

}  // namespace vazuda
