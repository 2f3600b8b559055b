// The calculator application's delegate: it builds the window and the root controller at
// launch, answers the copy-result quick action and opened links, and saves the state and
// refreshes the quick action when the application goes to the background.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/calculator/interface/CalculatorController.h"
#include "platform/ui/Application.h"

namespace calculator {

inline constexpr const char* kCalculatorAppDelegateClass = "AppDelegate";

class CalculatorWindow : public platform::ui::UIWindow {
 public:
  explicit CalculatorWindow(platform::ui::CGRect frame);
  std::string className() const override { return "CalculatorWindow"; }
  static bool isSecure() { return true; }
};

class AppDelegate : public platform::ui::UIApplicationDelegate {
 public:
  static void registerClass();

  bool applicationDidFinishLaunchingWithOptions(platform::ui::UIApplication& app, const platform::Dictionary& options) override;
  void applicationPerformActionForShortcutItem(platform::ui::UIApplication& app, const platform::ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  bool applicationOpenURL(platform::ui::UIApplication& app, const std::string& url, const platform::Dictionary& options) override;
  void applicationDidEnterBackground(platform::ui::UIApplication& app) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }

  const std::shared_ptr<CalculatorController>& controller() const { return controller_; }

 private:
  std::shared_ptr<CalculatorWindow> window_;
  std::shared_ptr<CalculatorController> controller_;
};

// The host of a URL ("calc://12.5" gives "12.5"); nothing when it has none.
std::optional<std::string> urlHost(const std::string& url);

}  // namespace calculator
