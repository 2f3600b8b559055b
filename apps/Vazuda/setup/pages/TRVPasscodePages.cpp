/*
 * Leads the user from choosing a kind of passcode, through its creation on the wrist device, to
 * the unlock step. Pages steer the flow by naming the next class in reportDone, or call it without
 * a name and leave the next step to the engine. The phone's passcode rules go out when an engine
 * adopts a page, with sent_ holding that to one time per page. Pages that wait for the wrist
 * device observe a notification, move to the main queue and use completed_ to report done once.
 * TRVRegisterPasscodePages ties the class names to the classes and, where there is one, to the
 * test for running.
 */
#include "apps/Vazuda/setup/pages/TRVPasscodePages.h"

#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
using platform::policy::MCProfileConnection;

namespace {

// Picks the picture by major version, newest first. A watch on "3.2" fails the test for 4 and
// passes the one for 2 up to but not including 4, so "Screen-Passcode" becomes
// "Screen-Passcode-v2". With no active watch or no known version both tests say no and the plain
// name is used.
std::string versionedPasscodeImage(const std::shared_ptr<ZRAppRegistryInterface>& registry, const std::string& base) {
  if (TRVActiveWatchIsCompatibleWithVersions(registry, 4)) return TRVDeviceAssetPath(base + "-v4");
  if (TRVActiveWatchIsCompatibleWithVersions(registry, 2, 4)) return TRVDeviceAssetPath(base + "-v2");
  return TRVDeviceAssetPath(base);
}

// Once per page: the wrist device must have the rules before its passcode entry starts.
void sendRestrictions(const std::shared_ptr<TRVSetupController>& flow) {
  // The flow is null when the page's engine is not the set-up controller; nothing is sent then.
  if (flow) flow->vazudaController().sendKivraPasscodeRestrictions();
}

// The caller must keep the returned token and hand it to removeObserver. The closure holds the
// page weakly, so a registration does not keep a closed page alive, and a notification arriving
// after that does nothing. The step itself makes no change of thread; callers do that with
// TRVOnMainQueue.
std::uint64_t observe(const char* name, std::weak_ptr<UIViewController> weak, std::function<void(UIViewController&)> step) {
  return NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, [weak, step](const NSNotification&) {
    if (auto page = weak.lock()) step(*page);
  });
}

}  // namespace

// The setting is compared with the explicit yes, so any other answer, including one that is
// neither yes nor no, reads as not required.
bool TRVPasscodePolicy::passcodeRequired() {
  return MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
             platform::policy::MCFeaturePasscodeRequired) == platform::policy::MCBoolYes;
}

// This one answer switches the whole path: when true, the choice page and the long-passcode page
// do not run and both unlock pages take their mandatory form.
bool TRVPasscodePolicy::alphanumericRequired() {
  return MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
             platform::policy::MCFeatureAlphanumericPasscodeRequired) == platform::policy::MCBoolYes;
}

// A policy without a minimum length counts as 0. A minimum of 4 gives false and a minimum of 6
// gives true, since the comparison is strict.
bool TRVPasscodePolicy::longPasscodeForced() {
  return MCProfileConnection::sharedConnection()
             .effectiveValueForSetting(platform::policy::MCFeatureMinimumPasscodeLength)
             .value_or(0) > 4;
}

bool TRVPasscodePolicy::phoneHasPasscode() { return MCProfileConnection::sharedConnection().isPasscodeSet(); }

void TRVPresentResetGuidrelPrompt(UIViewController& page) {
  // The parameter is a plain view controller so that pages of both bases can call this. The cast
  // reaches across to the set-up side of the object for its services; a page without that side
  // gets default ones.
  const auto* guidrel = dynamic_cast<const TRVGuidrelController*>(&page);
  const TRVAppServices services = guidrel ? guidrel->appServices() : TRVAppServices{};
  mgb_setup_log().log("User Backed Out Past a Set Passcode: Present Option to Reset Guidrel");
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("RESET_GUIDREL_TITLE"),
                                                           TRVWatchFormat("RESET_GUIDREL_MESSAGE_%@"),
                                                           UIAlertControllerStyle::Alert);
  // The handler captures the flow host and not the page, so it does not depend on the page still
  // existing when the button is pressed. With a null host the press is logged and nothing is
  // reset.
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("RESET_GUIDREL_ACTION"), UIAlertActionStyle::Default,
                                                  [host = services.setupFlow](UIAlertAction&) {
                                                    mgb_setup_log().log("User Reset Guidrel!");
                                                    if (auto app = host) {
                                                      app->resetSetupFlowAnimated(true, 17, {});
                                                    }
                                                  }));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("CANCEL_RESET_GUIDREL_ACTION"),
                                                  UIAlertActionStyle::Cancel, [](UIAlertAction&) {
                                                    mgb_setup_log().log("User Did Not Reset Guidrel.");
                                                  }));
  page.presentViewController(alert, true);
}

// ---- passcode choice

TRVPasscodeChoiceViewController::TRVPasscodeChoiceViewController() {
  // The style is picked once, at construction; a policy that changes while the page exists does
  // not restyle it.
  setStyle(TRVPasscodePolicy::passcodeRequired() ? 82 : 90);
}

// With a forced minimum length of 6 and no alphanumeric rule, the second test is false and this
// page is skipped in favour of the long-passcode page.
std::optional<bool> TRVPasscodeChoiceViewController::needsToRun() {
  return !TRVPasscodePolicy::alphanumericRequired() && !TRVPasscodeAdvancedViewController::isMandatory();
}

void TRVPasscodeChoiceViewController::setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> d) {
  // The base must take the delegate first: flow() reads it back, and without it sendRestrictions
  // would get a null flow. A second adoption of the same page stops at sent_.
  TRVOptinViewController::setDelegate(std::move(d));
  if (sent_) return;
  sent_ = true;
  sendRestrictions(flow());
}

std::string TRVPasscodeChoiceViewController::titleString() { return TRVLocalizedString("PASSCODE_OPTIONS_TITLE"); }
std::string TRVPasscodeChoiceViewController::detailString() { return TRVWatchFormat("PASSCODE_DESCRIPTION_%@"); }
std::string TRVPasscodeChoiceViewController::detailTitleString() { return TRVLocalizedString("WHAT_IS_THIS"); }
std::string TRVPasscodeChoiceViewController::imageResource() { return versionedPasscodeImage(appServices().registry(), "Screen-Passcode"); }
std::string TRVPasscodeChoiceViewController::suggestedButtonTitle() { return TRVLocalizedString("ADD_PASSCODE"); }
std::string TRVPasscodeChoiceViewController::alternateButtonTitle() { return TRVLocalizedString("PASSCODE_MORE_OPTIONS"); }
// The "learn more" slot carries a real answer on this page. Pressing it goes straight to the
// health page by name, past both passcode creation and the unlock step.
std::string TRVPasscodeChoiceViewController::learnMoreButtonTitle() { return TRVLocalizedString("DO_NOT_ADD_PASSCODE"); }

// ---- long passcode

TRVPasscodeAdvancedViewController::TRVPasscodeAdvancedViewController() { setStyle(66); }

// Rules out only the alphanumeric case. True does not mean that a long passcode is forced, because
// the user may also come here by choice; isMandatory() tells those two apart.
std::optional<bool> TRVPasscodeAdvancedViewController::needsToRun() {
  return !TRVUnlockConfirmationViewController::isMandatory();
}

void TRVPasscodeAdvancedViewController::setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> d) {
  TRVOptinViewController::setDelegate(std::move(d));
  if (sent_) return;
  // Set even when nothing is sent below, so the first adoption settles the matter for this page.
  sent_ = true;
  // Reached through "more options", the choice page has sent them already.
  if (isMandatory()) sendRestrictions(flow());
}

std::string TRVPasscodeAdvancedViewController::titleString() { return TRVLocalizedString("LONG_PASSCODE_TITLE"); }
std::string TRVPasscodeAdvancedViewController::detailString() { return TRVLocalizedString("LONG_PASSCODE_DESCRIPTION"); }
std::string TRVPasscodeAdvancedViewController::detailTitleString() { return TRVLocalizedString("WHAT_IS_THIS"); }
std::string TRVPasscodeAdvancedViewController::imageResource() {
  return versionedPasscodeImage(appServices().registry(), "Screen-LongPasscode");
}
std::string TRVPasscodeAdvancedViewController::suggestedButtonTitle() { return TRVLocalizedString("ADD_LONG_PASSCODE"); }

// ---- creation

TRVPasscodeCreateViewController::~TRVPasscodeCreateViewController() { stopObserving(); }

std::string TRVPasscodeCreateViewController::titleString() { return TRVLocalizedString("PASSCODE_CREATING_TITLE"); }

void TRVPasscodeCreateViewController::viewDidLoad() {
  TRVSetupPageViewController::viewDidLoad();
  setTitle("");
  // The page owns its navigation item, which owns the button and its closure. A strong pointer in
  // the closure would close that ring and the page would never be destroyed.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>(
      TRVLocalizedString("BACK"), UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem&) {
        if (auto self = std::dynamic_pointer_cast<TRVPasscodeCreateViewController>(weak.lock())) self->back();
      }));
  // isComplex() is virtual, so the complex page gets its own text from this shared code. That
  // works here but would not in the constructor, where the call would reach the base version. The
  // text is kept so that instructionText() returns what the label shows.
  instruction_ = TRVWatchFormat(isComplex() ? "PASSCODE_CREATING_TEXT_COMPLEX_%@" : "PASSCODE_CREATING_TEXT_SIMPLE_%@");
  auto label = TRVPageLabel(instruction_, {45, 255, 285, 100}, "setup.passcodeCreating");
  label->setTextColor(UIColor::whiteColor());
  label->setNumberOfLines(0);
  label->setTextAlignment(NSTextAlignment::Center);
  contentView().addSubview(label);
}

void TRVPasscodeCreateViewController::viewWillAppear(bool animated) {
  TRVSetupPageViewController::viewWillAppear(animated);
  // A page can appear more than once. Registering again while token_ is set would lose the first
  // token and leave an observer that nobody can remove, and a completed page has nothing left to
  // wait for.
  if (token_ || completed_) return;
  token_ = observe(MGVazudaDidCompletePasscodeCreationNotification, weak_from_this(), [](UIViewController& vc) {
    // Posted on any thread; the page acts on the main queue.
    TRVOnMainQueue<TRVPasscodeCreateViewController>(vc.weak_from_this(), [](TRVPasscodeCreateViewController& page) {
      // Runs later than the notification, so the page may have completed in between;
      // passcodeCreationComplete checks for that itself.
      page.passcodeCreationComplete();
    });
  });
}

void TRVPasscodeCreateViewController::viewWillDisappear(bool animated) {
  TRVSetupPageViewController::viewWillDisappear(animated);
  // Pairs with viewWillAppear, which registers again if the page comes back before it has
  // completed.
  stopObserving();
}

// Can be called repeatedly, as happens when completion, disappearing and the destructor follow one
// another. Zero means not observing, so resetting the token prevents a second removal and lets
// viewWillAppear register anew.
void TRVPasscodeCreateViewController::stopObserving() {
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
  token_ = 0;
}

void TRVPasscodeCreateViewController::passcodeCreationComplete() {
  if (completed_) return;
  // Set before reporting, so that a second completion already queued on the main queue ends at the
  // check above instead of moving the flow on twice.
  completed_ = true;
  stopObserving();
  const bool autolock = TRVActiveWatchSupportsCapability(appServices().registry(), kTRVAutolockCapability);
  const bool phonePasscode = TRVPasscodePolicy::phoneHasPasscode();
  mgb_setup_log().log("Passcode created on the watch; phone passcode %@, watch autolock %@", phonePasscode ? "YES" : "NO",
                      autolock ? "YES" : "NO");
  // The unlock page is named directly only when the phone has a passcode and the watch lacks the
  // autolock capability. A phone passcode with autolock, or no phone passcode at all, leaves the
  // next page to the engine.
  if (phonePasscode && !autolock) {
    // Removes the item that asks the reset question before the flow moves on to the unlock page.
    navigationItem().setBackBarButtonItem(nullptr);
    reportDone("TRVUnlockPlaceholderViewController");
  } else {
    reportDone();
  }
}

void TRVPasscodeCreateViewController::back() { TRVPresentResetGuidrelPrompt(*this); }

// ---- unlock placeholder

TRVUnlockPlaceholderViewController::TRVUnlockPlaceholderViewController() { setStyle(isMandatory() ? 96 : 64); }

TRVUnlockPlaceholderViewController::~TRVUnlockPlaceholderViewController() {
  // The token is still set when the page closes without pairing, and also after the okay button,
  // which leaves the observer registered.
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
}

bool TRVUnlockPlaceholderViewController::isMandatory() {
  const bool mandatory = TRVPasscodePolicy::alphanumericRequired();
  mgb_setup_log().log("TRVUnlockPlaceholderViewController isMandatory %@", mandatory ? "YES" : "NO");
  return mandatory;
}

std::optional<bool> TRVUnlockPlaceholderViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  // Either policy settles the answer without asking the watch. Otherwise the page runs when
  // autolock is not supported, and because a missing active watch also counts as not supported,
  // the page runs then too.
  bool runs = isMandatory() || TRVPasscodeAdvancedViewController::isMandatory();
  if (!runs) {
    const bool autolock = TRVActiveWatchSupportsCapability(registry, kTRVAutolockCapability);
    mgb_setup_log().log("TRVUnlockPlaceholderViewController hasAutolockCapability %@", autolock ? "YES" : "NO");
    runs = !autolock;
  }
  mgb_setup_log().log("TRVUnlockPlaceholderViewController controllerNeedsToRun %@", runs ? "YES" : "NO");
  return runs;
}

void TRVUnlockPlaceholderViewController::setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> d) {
  TRVOptinViewController::setDelegate(std::move(d));
  if (sent_) return;
  sent_ = true;
  // Listening starts at adoption, not when the page appears, and before the restrictions go out,
  // so a quick answer from the wrist device finds the observer in place.
  token_ = observe(MGVazudaDidCompleteUnlockPairingNotification, weak_from_this(), [](UIViewController& vc) {
    TRVOnMainQueue<TRVUnlockPlaceholderViewController>(vc.weak_from_this(), [](TRVUnlockPlaceholderViewController& page) {
      page.unlockPairingComplete();
    });
  });
  sendRestrictions(flow());
}

std::string TRVUnlockPlaceholderViewController::titleString() { return TRVLocalizedString("UNLOCK_OPTION_TITLE"); }
std::string TRVUnlockPlaceholderViewController::detailString() {
  // Reads the style chosen in the constructor instead of asking the policy again, so text and
  // buttons agree even if the policy has changed since.
  return TRVLocalizedString(style() == 96 ? "UNLOCK_OPTION_MANDATORY_TEXT" : "UNLOCK_OPTION_TEXT");
}
std::string TRVUnlockPlaceholderViewController::detailTitleString() { return TRVLocalizedString("WHAT_IS_THIS"); }
std::string TRVUnlockPlaceholderViewController::okayButtonTitle() {
  return TRVLocalizedString("UNLOCK_MANDATORY_BUTTON_TEXT");
}
std::string TRVUnlockPlaceholderViewController::imageResource() {
  // One test from version 2 upwards, without the separate picture for 4 that the passcode pages
  // have: a watch on 5 gets "Screen-Passcode-v2" here.
  return TRVDeviceAssetPath(std::string("Screen-Passcode") + (TRVActiveWatchIsCompatibleWithVersions(appServices().registry(), 2) ? "-v2" : ""));
}

// Names the health page itself, while pairing reports done without a name. Both share completed_,
// so whichever comes first decides and the other has no effect.
void TRVUnlockPlaceholderViewController::okayButtonPressed() {
  if (completed_) return;
  completed_ = true;
  reportDone("TRVHealthChoiceViewController");
}

void TRVUnlockPlaceholderViewController::unlockPairingComplete() {
  // Once: a second word of the wrist device must not push the health page again.
  if (completed_) {
    mgb_setup_log().log("Unlock pairing reported again; the page is done already");
    return;
  }
  completed_ = true;
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
  token_ = 0;
  mgb_setup_log().log("Unlock Screen Done: Notification!");
  reportDone();
}

// ---- unlock confirmation

TRVUnlockConfirmationViewController::TRVUnlockConfirmationViewController() : mandatory_(isMandatory()) {}

TRVUnlockConfirmationViewController::~TRVUnlockConfirmationViewController() {
  // Needed after a pairing notification too, since unlockPairingComplete leaves the observer
  // registered and only confirmed() removes it early.
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
}

void TRVUnlockConfirmationViewController::setDelegate(
    std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> d) {
  TRVSetupPageViewController::setDelegate(std::move(d));
  if (sent_) return;
  sent_ = true;
  token_ = observe(MGVazudaDidCompleteUnlockPairingNotification, weak_from_this(), [](UIViewController& vc) {
    TRVOnMainQueue<TRVUnlockConfirmationViewController>(
        vc.weak_from_this(), [](TRVUnlockConfirmationViewController& page) { page.unlockPairingComplete(); });
  });
  // Only the mandatory form sends the rules itself; the observer above is registered in both
  // forms.
  if (mandatory_) sendRestrictions(flow());
}

std::string TRVUnlockConfirmationViewController::titleString() { return TRVLocalizedString("UNLOCK_OPTION_TITLE"); }

void TRVUnlockConfirmationViewController::viewDidLoad() {
  TRVSetupPageViewController::viewDidLoad();
  contentView().addSubview(TRVPageLabel(TRVLocalizedString(mandatory_ ? "UNLOCK_MANDATORY_TEXT" : "UNLOCK_OPTION_TEXT"),
                                        {20, 120, 335, 80}, "setup.unlockDetail"));
  auto confirm = TRVPageButton(TRVLocalizedString("UNLOCK_MANDATORY_BUTTON_TEXT"), {20, 260, 335, 44}, "setup.unlockConfirm");
  // The button exists in both forms but shows only in the mandatory one. In the optional form the
  // user has nothing to press, and the page finishes through the pairing notification.
  confirm->setHidden(!mandatory_);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  confirm->addTarget(this, [weak](UIControl&) {
    if (auto self = std::dynamic_pointer_cast<TRVUnlockConfirmationViewController>(weak.lock())) self->confirmed();
  }, UIControlEventTouchUpInside);
  contentView().addSubview(confirm);
  std::weak_ptr<UIViewController> back = weak_from_this();
  // A left item takes the place of the standard back button, so a tap opens the reset question
  // instead of leaving the page.
  navigationItem().setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(
      TRVLocalizedString("BACK"), UIBarButtonItemStyle::Plain, [back](UIBarButtonItem&) {
        if (auto self = back.lock()) TRVPresentResetGuidrelPrompt(*self);
      }), true);
}

void TRVUnlockConfirmationViewController::confirmed() {
  if (completed_) return;
  completed_ = true;
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
  token_ = 0;
  mgb_setup_log().log("Unlock Screen Done: Confirmed!");
  reportDone();
}

// May run after the user has confirmed, if the notification was already queued for the main queue;
// the check keeps the flow from advancing twice.
void TRVUnlockConfirmationViewController::unlockPairingComplete() {
  if (completed_) return;
  completed_ = true;
  mgb_setup_log().log("Unlock Screen Done: Notification!");
  reportDone();
}

void TRVRegisterPasscodePages() {
  // The names must match the strings passed to reportDone, such as
  // "TRVPasscodeCreateViewController". This page's test needs nothing from the flow, so the
  // variant that receives the delegate stays empty.
  TRVRegisterGuidrelClass<TRVPasscodeChoiceViewController>(
      "TRVPasscodeChoiceViewController", {.controllerNeedsToRunForGuidrelControllerDelegate = {},
                                          .controllerNeedsToRun = [] { return TRVPasscodeChoiceViewController::needsToRun(); }});
  TRVRegisterGuidrelClass<TRVPasscodeAdvancedViewController>(
      "TRVPasscodeAdvancedViewController",
      {.controllerNeedsToRunForGuidrelControllerDelegate = {},
       .controllerNeedsToRun = [] { return TRVPasscodeAdvancedViewController::needsToRun(); }});
  // Registered without a test of their own for running; the choice and long-passcode pages reach
  // them by name.
  TRVRegisterGuidrelClass<TRVPasscodeCreateViewController>("TRVPasscodeCreateViewController");
  TRVRegisterGuidrelClass<TRVPasscodeCreateComplexViewController>("TRVPasscodeCreateComplexViewController");
  // This test asks about the active watch, so it goes through the helper that works with the
  // flow's registry.
  TRVRegisterGuidrelClass<TRVUnlockPlaceholderViewController>(
      "TRVUnlockPlaceholderViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVUnlockPlaceholderViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVUnlockConfirmationViewController>("TRVUnlockConfirmationViewController");
  // The lambda reads the policy at each call instead of storing today's answer. It also bypasses
  // the placeholder's isMandatory(), so these queries do not write that function's log line.
  TRVRegisterUnlockIsMandatory("TRVUnlockPlaceholderViewController", [] { return TRVPasscodePolicy::alphanumericRequired(); });
  TRVRegisterUnlockIsMandatory("TRVUnlockConfirmationViewController", [] { return TRVPasscodePolicy::alphanumericRequired(); });
}

}  // namespace vazuda
