// The health UI library's splash screen: a title over a list of items (title, icon,
// description) of what a version of an app brings, with a continue button.
//
// Contract:
// - The versions already shown are the library's own memory ("SplashScreenSeenVersions" in
//   "com.orvek.healthui"); a version is due while it is not seen and the install offers it
//   (the device setting "SplashScreenVersion" of the behaviour domain, 0 when none is).
// - A screen marks its version seen once it has appeared, so a process ended while it is
//   up does not show it again.
// - Seen marks that cannot be read count as none seen: the screen shows again rather than
//   never.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"

namespace platform::healthui {

inline constexpr const char* kSMSplashScreenDomain = "com.orvek.healthui";
inline constexpr const char* kSMSplashScreenSeenVersionsKey = "SplashScreenSeenVersions";
inline constexpr const char* kSMSplashScreenOfferedVersionSetting = "SplashScreenVersion";

struct SMSplashScreenItem {
  std::string title, iconName, fullDescription;
  static SMSplashScreenItem splashScreenItemWithTitle(std::string title, std::string icon, std::string description) {
    return {std::move(title), std::move(icon), std::move(description)};
  }
};

class SMSplashScreenViewController : public ui::UIViewController {
 public:
  explicit SMSplashScreenViewController(std::int64_t version) : version_(version) {}
  // Whether the splash screen of this version is still to be shown on this install.
  static bool isSplashScreenDueAtVersion(std::int64_t version);
  // Records the version as seen; false (and logged) when the mark could not be stored.
  static bool markSplashScreenAtVersion(std::int64_t version);

  std::int64_t version() const { return version_; }
  void addSplashScreenViewControllerItem(SMSplashScreenItem item);
  const std::vector<SMSplashScreenItem>& items() const { return items_; }
  // The continue button (accessibility identifier "splash-continue"); its action is the
  // presenter's, set with setContinueAction.
  const std::shared_ptr<ui::UIButton>& continueButton();
  void setContinueAction(std::function<void()> action) { continueAction_ = std::move(action); }

  // The title shows as the screen's headline.
  void setTitle(std::string t) override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  std::int64_t version_;
  std::vector<SMSplashScreenItem> items_;
  std::vector<std::shared_ptr<ui::UIView>> itemViews_;
  std::shared_ptr<ui::UIView> titleLabel_;
  std::shared_ptr<ui::UIButton> continue_;
  std::function<void()> continueAction_;
};

}  // namespace platform::healthui
