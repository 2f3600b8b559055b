#include "apps/Vazuda/setup/pages/TRVSetupPages.h"

#include <mutex>

#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;

namespace {

std::shared_ptr<UILabel> pageLabel(const std::string& text, CGRect frame, const char* identifier) {
  auto label = std::make_shared<UILabel>(frame);
  label->setText(text);
  label->setNumberOfLines(0);
  label->setTextAlignment(NSTextAlignment::Center);
  label->setTextColor(UIColor::whiteColor());
  label->setAccessibilityIdentifier(identifier);
  return label;
}

std::shared_ptr<UIButton> pageButton(const std::string& title, CGRect frame, const char* identifier) {
  auto button = UIButton::buttonWithType(UIButtonType::System);
  button->setTitle(title, UIControlStateNormal);
  button->setFrame(frame);
  button->setAccessibilityIdentifier(identifier);
  return button;
}

// A page of one text and a button that runs `action`.
void buildContinuePage(TRVGuidrelPage& page, const std::string& text, const char* identifier,
                       std::function<void(TRVGuidrelPage&)> action) {
  page.view()->setBackgroundColor(UIColor::blackColor());
  page.view()->addSubview(pageLabel(text, {20, 120, 335, 80}, identifier));
  auto done = pageButton("Continue", {20, 220, 335, 44}, "setup.continue");
  std::weak_ptr<UIViewController> weak = page.weak_from_this();
  done->addTarget(&page, [weak, action](UIControl&) {
    auto self = std::dynamic_pointer_cast<TRVGuidrelPage>(weak.lock());
    if (self) action(*self);
  }, UIControlEventTouchUpInside);
  page.view()->addSubview(done);
}

}  // namespace

void TRVRegisterSetupPages() {
  static std::once_flag once;
  std::call_once(once, [] {
    TRVRegisterGuidrelClass<TRVResetWatchNoticeViewController>("TRVResetWatchNoticeViewController");
    TRVRegisterGuidrelClass<TRVCrownOrientationChoiceViewController>("TRVCrownOrientationChoiceViewController");
    TRVRegisterGuidrelClass<TRVInitialProperyExchangeViewController>(
        "TRVInitialProperyExchangeViewController",
        {.controllerNeedsToRunForGuidrelControllerDelegate = {},
         .controllerNeedsToRun = [] { return TRVInitialProperyExchangeViewController::exchangeNeedsToRun(); }});
    TRVRegisterGuidrelClass<TRVSetupFinishedViewController>("TRVSetupFinishedViewController");
  });
}

// ---- reset notice and crown

void TRVResetWatchNoticeViewController::viewDidLoad() {
  buildContinuePage(*this, TRVLocalizedString("RESET_WATCHES", "Pairing"), "setup.resetNotice",
                    [](TRVGuidrelPage& page) { page.reportDone(); });
}

void TRVCrownOrientationChoiceViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(pageLabel("Where is the crown of your watch?", {20, 120, 335, 80}, "setup.crown"));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto choose = [weak](UIControl&) {
    if (auto self = std::dynamic_pointer_cast<TRVGuidrelPage>(weak.lock())) self->reportDone();
  };
  auto left = pageButton("Crown on the Left", {20, 220, 335, 44}, "setup.crown.left");
  left->addTarget(this, choose, UIControlEventTouchUpInside);
  view()->addSubview(left);
  auto right = pageButton("Crown on the Right", {20, 280, 335, 44}, "setup.crown.right");
  right->addTarget(this, choose, UIControlEventTouchUpInside);
  view()->addSubview(right);
}

// ---- the initial property exchange

TRVInitialProperyExchangeViewController::~TRVInitialProperyExchangeViewController() {
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
}

std::optional<bool> TRVInitialProperyExchangeViewController::exchangeNeedsToRun() {
  // Without the language and region step (not built), state 3 alone ends the exchange.
  return ZRAppRegistry::sharedInstance()->compatibilityState() != platform::registry::ZRCompatibilityStateConfigure;
}

std::string TRVInitialProperyExchangeViewController::localizedDescription() {
  return TRVLocalizedString("INITIAL_PROPERTY_EXCHANGE_HOLD_DESCRIPTION");
}

void TRVInitialProperyExchangeViewController::setDelegate(
    std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) {
  TRVWaitScreenGuidrelController::setDelegate(std::move(delegate));
  if (token_) return;
  if (ZRAppRegistry::sharedInstance()->compatibilityState() == platform::registry::ZRCompatibilityStateConfigure) {
    completedInitialProperyExchangePhase();
    return;
  }
  mgb_setup_log().log("IPE has begun observing for Compatibility State Changes");
  std::weak_ptr<UIViewController> weak = weak_from_this();
  token_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [weak](const NSNotification& n) {
        auto self = std::dynamic_pointer_cast<TRVInitialProperyExchangeViewController>(weak.lock());
        if (!self) return;
        self->enteredCompatibilityState(
            static_cast<std::uint64_t>(n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value()));
      });
}

void TRVInitialProperyExchangeViewController::enteredCompatibilityState(std::uint64_t state) {
  const auto low = static_cast<unsigned>(state & 0xFFFF);
  mgb_setup_log().log("IPE: Entered Compatibility State: %@", std::to_string(low));
  if (low != platform::registry::ZRCompatibilityStateConfigure) return;
  if (token_) NSNotificationCenter::defaultCenter().removeObserver(token_);
  token_ = 0;
  completedInitialProperyExchangePhase();
}

void TRVInitialProperyExchangeViewController::completedInitialProperyExchangePhase() { completedHoldTasks(); }

void TRVInitialProperyExchangeViewController::completedHoldTasks() {
  mgb_setup_log().log("completedHoldTasks");
  completed_ = true;
  // The exchange can end before the engine has placed its hold (the page learns of the
  // state as soon as it is made): the release then waits for the hold, else the flow
  // would stay on the page before for ever.
  auto flow = delegate();
  if (!flow || released_ || !flow->guidrelControllerIsBeingHeldOff(*this)) return;
  released_ = true;
  flow->guidrelControllerReleaseHoldAndSkip(*this);
}

void TRVInitialProperyExchangeViewController::didEstablishHold() {
  if (completed_) completedHoldTasks();
}

// ---- finish

TRVSetupFinishedViewController::~TRVSetupFinishedViewController() {
  if (compatibilityToken_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
}

void TRVSetupFinishedViewController::viewDidLoad() {
  setTitle("Set Up");
  buildContinuePage(*this, "Your watch is ready.", "setup.finished", [](TRVGuidrelPage& page) {
    static_cast<TRVSetupFinishedViewController&>(page).dismissSetup();
  });
}

void TRVSetupFinishedViewController::dismissSetup() {
  if (auto app = TRVPreferencesAppController::shared()) app->dismissSetupFlowComplete(true, true);
}

void TRVSetupFinishedViewController::viewDidAppear(bool animated) {
  TRVGuidrelPage::viewDidAppear(animated);
  // Once per page: coming back to it from an alert or the background reports nothing again.
  if (askedForNormalMode_ || compatibilityToken_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  compatibilityToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [weak](const NSNotification& n) {
        auto self = std::dynamic_pointer_cast<TRVSetupFinishedViewController>(weak.lock());
        if (!self) return;
        auto id = platform::Uuid::parse(n.userInfo.get(ZRPairedDeviceRegistryDeviceKey).stringValue());
        auto device = id ? ZRAppRegistry::sharedInstance()->deviceForPairingID(*id) : nullptr;
        self->askForNormalModeIfConfiguring(
            id, static_cast<std::uint64_t>(n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value()),
            device && device->isPaired());
      });
  if (auto active = TRVActivePairedDevice()) {
    askForNormalModeIfConfiguring(
        active->pairingID(),
        active->property(platform::registry::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0),
        active->isPaired());
  }
}

void TRVSetupFinishedViewController::askForNormalModeIfConfiguring(const std::optional<platform::Uuid>& pairingID,
                                                                   std::uint64_t state, bool paired) {
  if (askedForNormalMode_ || !pairingID || paired) return;
  if ((state & 0xFFFF) != platform::registry::ZRCompatibilityStateConfigure) return;
  askedForNormalMode_ = true;
  NSNotificationCenter::defaultCenter().removeObserver(compatibilityToken_);
  compatibilityToken_ = 0;
  mgb_setup_log().log("Telling the registry to enter the normal state for %@", pairingID->string());
  ZRAppRegistry::sharedInstance()->enterCompatibilityStateForDevice(platform::registry::ZRCompatibilityStateNormal,
                                                                   *pairingID);
}

}  // namespace vazuda
