// The phone's own settings application: its root list and Privacy, whose rows are the
// settings bundles installed in the phone's privacy folder (Health is one), opened from
// their rows. Later phone-side bundles load here the same way.
#pragma once

#include <memory>

#include "platform/settings/list/PSController.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Application.h"

namespace phonesettings {

inline constexpr const char* kPhoneSettingsAppDelegateClass = "PhoneSettingsAppDelegate";
inline constexpr const char* kPhoneSettingsBundleIdentifier = "com.orvek.Preferences";
// Where the privacy settings bundles are installed (a phone path).
inline constexpr const char* kPrivacyBundlesFolder = "/System/Library/PreferenceBundles/Privacy";

// Settings: the lists the phone's settings open from the top.
class PhoneSettingsRootController : public platform::settings::PSListController {
 public:
  PhoneSettingsRootController() { setTitle("Settings"); }
  std::string className() const override { return "PhoneSettingsRootController"; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

// Settings > Privacy: one row per bundle of the privacy folder, titled by its display name.
class PhoneSettingsPrivacyController : public platform::settings::PSListController {
 public:
  PhoneSettingsPrivacyController() { setTitle("Privacy"); }
  std::string className() const override { return "PhoneSettingsPrivacyController"; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

class PhoneSettingsAppDelegate : public platform::ui::UIApplicationDelegate {
 public:
  static void registerClass();
  bool applicationDidFinishLaunchingWithOptions(platform::ui::UIApplication& app, const platform::Dictionary& options) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }

 private:
  std::shared_ptr<platform::ui::UIWindow> window_;
};

}  // namespace phonesettings
