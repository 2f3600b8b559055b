/*
 * Builds the settings root list and the Privacy list beneath it, and puts the root in a window at
 * launch. Pages are joined by class name: the root's Privacy row carries a string, and
 * registerClass enters the controller under that same string. The application finds its delegate
 * by name too, so registerClass has to run before the application starts.
 */
#include "tools/phone-settings/host/PhoneSettingsAppDelegate.h"

#include <cstdio>

#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/settings/PSSpecifierLoading.h"
#include "platform/ui/Controllers.h"

namespace phonesettings {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

ps::PSSpecifierArray PhoneSettingsRootController::loadSpecifiers() {
  // The target is an empty weak pointer because the row only links to a page. The controller's
  // name here must equal the one given in registerClass.
  auto privacy = ps::PSSpecifier::preferenceSpecifierNamed("Privacy", std::weak_ptr<ps::PSSpecifierTarget>(), "", "",
                                                           "PhoneSettingsPrivacyController", ps::PSLinkCell);
  privacy->setIdentifier("PRIVACY");
  return {ps::PSSpecifier::emptyGroupSpecifier(), privacy};
}

ps::PSSpecifierArray PhoneSettingsPrivacyController::loadSpecifiers() {
  platform::Array rows;
  for (Value& row : ps::PSBundleRowDescriptionsInFolder(kPrivacyBundlesFolder, {})) {
    // An entry that is not a dictionary is skipped, so one odd entry does not cost the other rows.
    platform::Dictionary* description = row.asDictionary();
    if (!description) continue;
    // The bundle by its whole phone path: the companion's folders are not searched here.
    const std::string name = description->get(ps::PSBundlePathKey).stringValue();
    // A description whose path value is "Veilmont" becomes
    // "/System/Library/PreferenceBundles/Privacy/Veilmont.bundle".
    description->set(ps::PSBundlePathKey, std::string(kPrivacyBundlesFolder) + "/" + name + ".bundle");
    description->erase(ps::PSSearchWatchAppSettingsBundleKey);
    // description points into row, so the move has to come after its last use.
    rows.push_back(std::move(row));
  }
  ps::PSSpecifierArray out{ps::PSSpecifier::emptyGroupSpecifier()};
  auto self = std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this());
  // The rows are wrapped under "items", the shape of a settings plist, so the ordinary plist
  // loader turns them into specifiers.
  auto loaded = ps::SpecifiersFromPlist(Value(platform::Dictionary{{"items", Value(std::move(rows))}}), self, nullptr);
  if (!loaded.ok()) {
    std::fprintf(stderr, "phone-settings: the privacy rows do not load: %s\n", loaded.error().description().c_str());
    // After a failed load the page still opens, with just its empty group.
    return out;
  }
  for (auto& row : loaded->specifiers) out.push_back(std::move(row));
  return out;
}

void PhoneSettingsAppDelegate::registerClass() {
  ui::UIClassRegistry::registerDelegateClass(kPhoneSettingsAppDelegateClass,
                                             [] { return std::make_shared<PhoneSettingsAppDelegate>(); });
  auto& classes = platform::bundle::ClassRegistry::shared();
  classes.registerClass<PhoneSettingsPrivacyController, ui::UIViewController>("PhoneSettingsPrivacyController");
}

bool PhoneSettingsAppDelegate::applicationDidFinishLaunchingWithOptions(ui::UIApplication& app, const platform::Dictionary&) {
  app.setApplicationIdentifier(kPhoneSettingsBundleIdentifier);
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  auto root = std::make_shared<PhoneSettingsRootController>();
  window_->setRootViewController(std::make_shared<ps::PSRootController>(root));
  window_->makeKeyAndVisible();
  return true;
}

}  // namespace phonesettings
