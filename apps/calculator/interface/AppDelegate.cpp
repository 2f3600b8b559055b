/*
 * Connects the system's application callbacks to a single CalculatorController, which launch
 * creates and the later callbacks test for null before use. A link passes two filters on its way
 * to the model: urlHost() cuts out the host, then cleanPastedNumber() must find a number in it.
 */
#include "apps/calculator/interface/AppDelegate.h"

#include "apps/calculator/interface/Constants.h"
#include "apps/calculator/interface/NumberFormatter.h"
#include "apps/calculator/interface/PasteCleaner.h"
#include "platform/ui/Accessibility.h"

namespace calculator {

using platform::ui::UIApplication;

CalculatorWindow::CalculatorWindow(platform::ui::CGRect frame) : UIWindow(frame) {
  // Inside a constructor className() resolves to this class's own version, even when a subclass is
  // being built.
  platform::ui::UISecureWindowMark::mark(className());
}

void AppDelegate::registerClass() {
  platform::ui::UIClassRegistry::registerDelegateClass(kCalculatorAppDelegateClass, [] { return std::make_shared<AppDelegate>(); });
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication& app, const platform::Dictionary&) {
  // The copy-result quick action stays on the home screen after the app has gone.
  app.setApplicationIdentifier(std::string(kCalculatorDefaultsDomain));
  window_ = std::make_shared<CalculatorWindow>(platform::ui::UIScreen::mainScreen().bounds());
  window_->setBackgroundColor(platform::ui::UIColor::blackColor());
  controller_ = CalculatorController::create();
  // The controller is attached before the window is shown, so the window never appears without
  // content.
  window_->setRootViewController(controller_);
  window_->makeKeyAndVisible();
  return true;
}

void AppDelegate::applicationPerformActionForShortcutItem(UIApplication&, const platform::ui::UIApplicationShortcutItem& item,
                                                          std::function<void(bool)> completion) {
  if (item.type == kCopyResultShortcutItemType && controller_) controller_->displayViewCopy();
  // Calling an empty std::function throws, hence the test.
  if (completion) completion(true);
}

std::optional<std::string> urlHost(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  std::string rest = url.substr(scheme + 3);
  const auto end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  return authority;
}

bool AppDelegate::applicationOpenURL(UIApplication&, const std::string& url, const platform::Dictionary&) {
  const auto host = urlHost(url);
  if (!host) return false;
  // A link comes from anywhere: only a number of its host reaches the display, as a paste
  // would; a host without one is refused.
  const auto number = cleanPastedNumber(*host, currentLocaleIdentifier());
  if (!number) return false;
  if (controller_) controller_->model().setDisplayValueFromPasteboard(*number);
  return true;
}

void AppDelegate::applicationDidEnterBackground(UIApplication&) {
  if (controller_) controller_->savePrefs();
  if (controller_) controller_->updateShortcutItem();
}

}  // namespace calculator
