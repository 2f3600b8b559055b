/*
 * Starts the Storage screen: it makes the reporters, hands them to a StorageUsageController and
 * shows that list in a navigation controller. The delegate keeps the window and the list for as
 * long as it lives.
 */
#include "tools/phone-storage/screen/StorageAppDelegate.h"

#include "bundles/plug-ins/Sizelet/RCStorageReporter.h"
#include "bundles/plug-ins/Storlane/QMWellnessUsageDetailController.h"
#include "bundles/plug-ins/Storlane/QMWellnessUsageStorageReporter.h"
#include "bundles/plug-ins/Stovelle/ZBUsageDetailController.h"
#include "bundles/plug-ins/Stovelle/ZBUsageStorageReporter.h"
#include "bundles/plug-ins/Tallisk/VMUsageBundleStorageReporter.h"
#include "platform/ui/Controllers.h"

namespace phonestorage {

namespace ui = platform::ui;

void StorageAppDelegate::registerClass() {
  ui::UIClassRegistry::registerDelegateClass(kStorageAppDelegateClass, [] { return std::make_shared<StorageAppDelegate>(); });
}

bool StorageAppDelegate::applicationDidFinishLaunchingWithOptions(ui::UIApplication& app, const platform::Dictionary&) {
  app.setApplicationIdentifier("com.orvek.Preferences");
  // The usage bundles' classes are registered before the list exists, since a reporter names its
  // detail page by class name and the row carries just that string.
  stovelle::ZBUsageRegisterClasses();
  storlane::QMWellnessRegisterClasses();
  // The order here is the order of the groups in the list.
  std::vector<std::shared_ptr<platform::storageusage::PSStorageReporting>> reporters{
      stovelle::ZBUsageStorageReporter::create(), storlane::QMWellnessUsageStorageReporter::create(),
      std::make_shared<sizelet::RCStorageReporter>(),
      std::make_shared<tallisk::VMUsageBundleStorageReporter>()};
  storage_ = std::make_shared<StorageUsageController>(std::move(reporters));
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  window_->setRootViewController(std::make_shared<ui::UINavigationController>(storage_));
  window_->makeKeyAndVisible();
  return true;
}

}  // namespace phonestorage
