#include "apps/Dralven/app/DralvenApplication.h"

#include "apps/Dralven/app/PHPreferences.h"
#include "apps/Dralven/app/PhoneBadge.h"
#include "platform/telephony/TUCallCenter.h"

namespace dralven {

namespace ui = platform::ui;
using platform::Value;

// ---- Tab bar -------------------------------------------------------------------------------

PhoneTabBarController::PhoneTabBarController() : keypad_(std::make_shared<DVKeypadViewController>()) {
  PHRegisterBadgeProducer(kDVKeypadClass, [] { return kPhoneEmptyBadge; });
  setViewControllers({keypad_});
  badgeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPhoneBadgeChangedNotification, nullptr, [this](const ui::NSNotification& n) { updateBadge(n.userInfo["class"].stringValue()); });
  for (const auto& vc : viewControllers()) updateBadge(classOfTab(*vc));
}

PhoneTabBarController::~PhoneTabBarController() { ui::NSNotificationCenter::defaultCenter().removeObserver(badgeObserver_); }

std::string PhoneTabBarController::classOfTab(const ui::UIViewController& controller) {
  if (dynamic_cast<const DVKeypadViewController*>(&controller)) return kDVKeypadClass;
  return {};
}

void PhoneTabBarController::updateBadge(const std::string& className) {
  // The badge goes to the item of the controller of that class, wherever its tab stands.
  for (const auto& vc : viewControllers()) {
    if (classOfTab(*vc) != className) continue;
    const auto badge = PHBadgeOfClass(className);
    vc->tabBarItem().setBadgeValue(badge ? PHLocalizedBadgeString(*badge) : std::nullopt);
  }
}

std::int32_t PhoneTabBarController::currentTabViewType() const {
  return selectedViewController() == keypad_.get() ? DVKeypadViewController::kTabViewType : 0;
}

void PhoneTabBarController::switchToMostRecentlyUsedTabType() {
  std::int32_t type = DVKeypadViewController::kTabViewType;
  const Value stored = PHPreferencesGetValueInDomain(kPHLastTabTypeKey, kPHApplicationDomain);
  if (stored.isInteger()) {
    const std::int64_t value = stored.int64Value();
    // Only the tabs this application has; anything else (another build's, a damaged
    // value) falls back to the keypad.
    if (value == DVKeypadViewController::kTabViewType) type = static_cast<std::int32_t>(value);
    else PHDefaultLog().error("The last tab type %lld is no tab here; the keypad is shown", static_cast<long long>(value));
  }
  PHDefaultLog().log("Resuming to tab type: %d", type);
  setSelectedIndex(0);
}

void PhoneTabBarController::saveLastTabType() {
  const std::int32_t type = currentTabViewType();
  if (PHPreferencesSetValueInDomain(kPHLastTabTypeKey, Value(static_cast<std::int64_t>(type)), kPHApplicationDomain))
    PHDefaultLog().log("Wrote out last tab type: %d", type);
}

// ---- Root --------------------------------------------------------------------------------

void PhoneRootViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::whiteColor());
  auto content = std::make_shared<ui::UIView>(root->bounds());
  content->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  root->addSubview(content);
  auto base = baseViewController();
  base->view()->setFrame(content->bounds());
  base->view()->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  content->addSubview(base->view());
  setView(root);
}

std::shared_ptr<PhoneTabBarController> PhoneRootViewController::baseViewController() {
  if (!base_) {
    base_ = std::make_shared<PhoneTabBarController>();
    addChildViewController(base_);
  }
  return base_;
}

// ---- Application -------------------------------------------------------------------------

void DralvenApplication::registerClass() {
  ui::UIClassRegistry::registerApplicationClass(kDralvenApplicationClass, [] {
    auto app = std::make_shared<DralvenApplication>();
    app->setWeakDelegate(app);
    return app;
  });
}

std::shared_ptr<DralvenApplication> DralvenApplication::shared() {
  return std::dynamic_pointer_cast<DralvenApplication>(ui::UIApplication::sharedApplication().delegate());
}

bool DralvenApplication::applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  platform::telephony::TUCallCenter::registerTelURLHandler();
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  window_->setBackgroundColor(ui::UIColor::clearColor());
  root_ = std::make_shared<PhoneRootViewController>();
  root_->baseViewController()->switchToMostRecentlyUsedTabType();
  window_->setRootViewController(root_);
  window_->makeKeyAndVisible();
  return true;
}

void DralvenApplication::applicationWillResignActive(ui::UIApplication&) {
  if (root_) root_->baseViewController()->saveLastTabType();
}

void DralvenApplication::applicationDidEnterBackground(ui::UIApplication&) {
  if (root_) root_->baseViewController()->saveLastTabType();
}

void DralvenApplication::applicationWillTerminate(ui::UIApplication&) {
  if (root_) root_->baseViewController()->saveLastTabType();
}

}  // namespace dralven
