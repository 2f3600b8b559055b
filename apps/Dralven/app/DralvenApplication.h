// The telephone application Dralven: its application object (its own delegate), the root
// view controller whose content view holds the tab bar controller, and the tab bar, which
// shows the tabs built so far (the keypad) and returns to the last tab at each launch.
//
// Contract:
// - "tel:" URLs the application opens go to telephonyd (TUCallCenter).
// - The tab shown is written under "PHLastTabTypeKey" (domain "com.orvek.dralven") when the
//   application resigns active, and selected again at the next launch; a stored tab type
//   that is no tab of this application selects the keypad.
// - A changed badge (PhoneBadge.h) goes to the tab item of the controller of its class.
#pragma once

#include <memory>
#include <string>

#include "apps/Dralven/keypad/DialerController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace dralven {

inline constexpr const char* kDralvenApplicationClass = "DralvenApplication";

class PhoneTabBarController : public platform::ui::UITabBarController {
 public:
  PhoneTabBarController();
  ~PhoneTabBarController() override;
  std::shared_ptr<DVKeypadViewController> keypad() const { return keypad_; }
  std::int32_t currentTabViewType() const;
  void switchToMostRecentlyUsedTabType();
  void saveLastTabType();
  // Each tab's controller class, by its tab.
  static std::string classOfTab(const platform::ui::UIViewController& controller);
  void updateBadge(const std::string& className);

 private:
  std::shared_ptr<DVKeypadViewController> keypad_;
  platform::ui::NSNotificationCenter::Token badgeObserver_ = 0;
};

class PhoneRootViewController : public platform::ui::UIViewController {
 public:
  void loadView() override;
  std::shared_ptr<PhoneTabBarController> baseViewController();

 private:
  std::shared_ptr<PhoneTabBarController> base_;
};

class DralvenApplication : public platform::ui::UIApplication,
                           public platform::ui::UIApplicationDelegate,
                           public std::enable_shared_from_this<DralvenApplication> {
 public:
  static void registerClass();
  static std::shared_ptr<DralvenApplication> shared();
  std::string className() const override { return kDralvenApplicationClass; }

  bool applicationWillFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  void applicationWillResignActive(platform::ui::UIApplication&) override;
  void applicationDidEnterBackground(platform::ui::UIApplication&) override;
  void applicationWillTerminate(platform::ui::UIApplication&) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }
  std::shared_ptr<PhoneRootViewController> rootViewController() const { return root_; }

 private:
  std::shared_ptr<platform::ui::UIWindow> window_;
  std::shared_ptr<PhoneRootViewController> root_;
};

}  // namespace dralven
