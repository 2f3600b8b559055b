/*
 * Builds the health data page and drives the erase from button to result. The button opens a
 * confirmation sheet, the confirmed action starts the erase through the reporter, and its
 * completion returns to the main queue, records the outcome and asks for the size again. The new
 * size then goes into the app record and the opening row before the lists reload. The erasing flag
 * and the outcome text live in the controller, so they survive a rebuild of the rows. Callbacks
 * hold the page weakly, so leaving it does not stop an erase already asked for.
 */
#include "bundles/plug-ins/Storlane/QMWellnessUsageDetailController.h"

#include <cstdio>
#include <mutex>

#include "bundles/plug-ins/Storlane/QMWellnessUsageStorageReporter.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"

namespace storlane {

namespace ps = platform::settings;
namespace su = platform::storageusage;
namespace ui = platform::ui;
using platform::Value;

namespace {
platform::log::Logger& detailHealthLog() { return platform::log::Logger::get("com.orvek.healthd", "default"); }
}  // namespace

// May be called repeatedly; the class is registered once, and the factory makes a new controller
// each time.
void QMWellnessRegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>(
        kQMWellnessDetailControllerClass, [] { return std::make_shared<QMWellnessUsageDetailController>(); });
  });
}

// On a pad "DELETE_HEALTH_DATA_MESSAGE" becomes "DELETE_HEALTH_DATA_MESSAGE_PAD"; every other
// idiom gets "_PHONE". The text table holds this message only under the suffixed keys, so looking
// up the bare key would show the key itself.
std::string QMModelSpecificLocalizedStringKeyForKey(const std::string& key) {
  return key + (ui::UIDevice::currentDevice().userInterfaceIdiom == ui::UIUserInterfaceIdiom::Pad ? "_PAD" : "_PHONE");
}

ps::PSSpecifierArray QMWellnessUsageDetailController::loadSpecifiers() {
  ps::PSSpecifierArray rows = PSUsageBundleDetailController::loadSpecifiers();
  // When the host has no rows, the page stays empty and offers no erase.
  if (rows.empty()) return rows;
  // The way to the erase: a button of its own below the host's rows.
  auto button = std::make_shared<ps::PSSpecifier>(QMLocalizedString("DELETE_HEALTH_DATA"), ps::PSButtonCell);
  button->setTarget(std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this()));
  button->setIdentifier(kQMWellnessDeleteButtonID);
  // Taken from the flag, so rows rebuilt in the middle of an erase keep the button disabled.
  button->setProperty(ps::PSEnabledKey, Value(!erasing_));
  // The page holds its rows and a row holds this action, so a strong reference here would form a
  // cycle.
  std::weak_ptr<QMWellnessUsageDetailController> weak = std::dynamic_pointer_cast<QMWellnessUsageDetailController>(shared_from_this());
  button->setButtonAction([weak](ps::PSSpecifier&) {
    if (auto self = weak.lock()) self->showDeleteDataConfirmationAlert();
  });
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  // The footer stays absent until an erase has ended in this controller.
  if (!outcome_.empty()) group->setProperty(ps::PSFooterTextGroupKey, Value(outcome_));
  rows.push_back(group);
  rows.push_back(button);
  return rows;
}

// Only asks; nothing is erased unless the destructive action is chosen.
void QMWellnessUsageDetailController::showDeleteDataConfirmationAlert() {
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      std::nullopt, QMLocalizedString(QMModelSpecificLocalizedStringKeyForKey("DELETE_HEALTH_DATA_MESSAGE")),
      ui::UIAlertControllerStyle::ActionSheet);
  alert->addAction(std::make_shared<ui::UIAlertAction>(QMLocalizedString("CANCEL"), ui::UIAlertActionStyle::Cancel));
  std::weak_ptr<QMWellnessUsageDetailController> weak = std::dynamic_pointer_cast<QMWellnessUsageDetailController>(shared_from_this());
  alert->addAction(std::make_shared<ui::UIAlertAction>(QMLocalizedString("DELETE_HEALTH_DATA"), ui::UIAlertActionStyle::Destructive,
                                                       [weak](ui::UIAlertAction&) {
                                                         if (auto self = weak.lock()) self->deleteRaveruRata();
                                                       }));
  presentViewController(alert, true, nullptr);
}

void QMWellnessUsageDetailController::deleteRaveruRata() {
  auto reporter = std::dynamic_pointer_cast<QMWellnessUsageStorageReporter>(this->reporter());
  // Does nothing if the page's reporter is of another type, or if an erase is already running, so
  // a second confirmation cannot start another.
  if (!reporter || erasing_) return;
  detailHealthLog().log("User requested Viduva data obliteration");
  erasing_ = true;
  // The flag alone does not change a row already on screen, so the button is disabled and reloaded
  // here.
  if (auto button = specifierForID(kQMWellnessDeleteButtonID)) {
    button->setProperty(ps::PSEnabledKey, Value(false));
    reloadSpecifier(button, false);
  }
  std::weak_ptr<QMWellnessUsageDetailController> weak = std::dynamic_pointer_cast<QMWellnessUsageDetailController>(shared_from_this());
  reporter->obliterate([weak](bool ok, std::optional<platform::Error> error) {
    // Logged before the page is looked up, so a failure is recorded even when the page has gone.
    if (!ok) detailHealthLog().error("Obliteration failed: %{public}@", error ? error->description() : std::string("no reason given"));
    // The completion may arrive on the store's own thread; the controller's state and views are
    // touched on the main queue.
    platform::dispatch::Queue::main()->async([weak, ok, error] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before updateUsage, whose reload builds the button anew from this flag and so
      // enables it again.
      self->erasing_ = false;
      self->outcome_ = ok ? "Health data erased." : "Health data not erased.";
      // The success format has no placeholder; the extra argument is then ignored.
      std::printf(ok ? "storage: erased the health data\n" : "storage: the health data was not erased: %s\n",
                  error ? error->description().c_str() : "");
      std::fflush(stdout);
      if (!ok) {
        self->presentViewController(
            failureAlert("Health Data Not Deleted", error ? error->localizedDescription() : std::string("The health store did not erase it.")),
            true, nullptr);
      }
      // Runs after a failure too, so the page shows the size the store reports rather than an
      // assumed one.
      self->updateUsage();
    });
  });
}

void QMWellnessUsageDetailController::updateUsage() {
  auto app = usageBundleApp();
  auto reporter = std::dynamic_pointer_cast<QMWellnessUsageStorageReporter>(this->reporter());
  // Without an app record or a matching reporter there is no size to ask for, but the rows still
  // reload to show the outcome.
  if (!app || !reporter) return reloadSpecifiers();
  std::weak_ptr<QMWellnessUsageDetailController> weak = std::dynamic_pointer_cast<QMWellnessUsageDetailController>(shared_from_this());
  // The callback comes once the store answered or the wait ran out; in the second case the size is
  // the last one known, or 0 if there was none.
  reporter->reloadTotalSize([weak](double size) {
    platform::dispatch::Queue::main()->async([weak, size] {
      auto self = weak.lock();
      if (!self) return;
      // The record and the row are updated before the reloads below, so that the rebuilt rows read
      // the new size.
      if (auto app = self->usageBundleApp()) app->totalSize = size;
      if (auto row = self->specifier()) {
        row->setProperty(kQMWellnessTotalSizeKey, Value(size));
        if (auto parent = std::dynamic_pointer_cast<ps::PSListController>(self->parentController())) parent->reloadSpecifier(row);
      }
      self->reloadParent();
      self->reloadSpecifiers();
    });
  });
}

}  // namespace storlane
