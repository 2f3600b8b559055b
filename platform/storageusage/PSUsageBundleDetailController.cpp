/*
 * Shows one app's storage categories as rows with their sizes and lets the user delete a category
 * where its reporter allows it. The app record comes from the specifier that opened the screen,
 * the reporter from that record, and each row carries its category, so sizing and deletion find
 * their way back from the row alone. Deletion is asynchronous: the row stays until the reporter
 * answers, and the outcome is handled on the main queue.
 */
#include "platform/storageusage/PSUsageBundleDetailController.h"

#include "platform/dispatch/Queue.h"
#include "platform/settings/list/PSTableCell.h"

namespace platform::storageusage {

namespace ps = platform::settings;
namespace ui = platform::ui;

PSUsageBundleAppRef PSUsageBundleDetailController::usageBundleApp() const {
  const auto* app = specifier() ? specifier()->object<PSUsageBundleAppRef>(PSUsageBundleAppKey) : nullptr;
  return app ? *app : nullptr;
}

// The app holds its reporter weakly, so this can turn null while the screen is open, and callers
// check it every time.
std::shared_ptr<PSStorageReporting> PSUsageBundleDetailController::reporter() const {
  auto app = usageBundleApp();
  return app ? app->usageBundleStorageReporter.lock() : nullptr;
}

PSUsageBundleCategoryRef PSUsageBundleDetailController::categoryOfSpecifier(const ps::PSSpecifier& specifier) {
  const auto* category = specifier.object<PSUsageBundleCategoryRef>(PSUsageBundleCategoryKey);
  return category ? *category : nullptr;
}

ps::PSSpecifierArray PSUsageBundleDetailController::loadSpecifiers() {
  auto app = usageBundleApp();
  if (!app) return {};
  if (specifier()) setTitle(specifier()->name());
  ps::PSSpecifierArray rows{ps::PSSpecifier::groupSpecifierWithName(specifier() ? specifier()->name() : app->bundleIdentifier())};
  // The getters below capture this weak pointer, so rows left on screen do not keep the reporter
  // alive.
  std::weak_ptr<PSStorageReporting> weakReporter = app->usageBundleStorageReporter;
  for (const auto& category : app->categories) {
    auto row = std::make_shared<ps::PSSpecifier>(category->name(), ps::PSTitleValueCell);
    row->setIdentifier(category->identifier());
    row->setObject(PSUsageBundleCategoryKey, category);
    row->setProperty(ps::PSCellClassKey, Value(std::string("PSUsageBundleCell")));
    row->setTarget(std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this()));
    // The size is asked for each time the getter runs, not fixed when the row is built. A reporter
    // that is gone, or a category without a size, gives an empty text instead of "0 bytes".
    row->setGetter([weakReporter, category](const ps::PSSpecifier&) {
      auto reporter = weakReporter.lock();
      const auto size = reporter ? reporter->sizeForCategory(*category) : std::nullopt;
      return Value(size ? PSStorageSizeText(*size) : std::string());
    });
    rows.push_back(row);
  }
  return rows;
}

ui::UITableViewCellEditingStyle PSUsageBundleDetailController::editingStyleForSpecifier(const ps::PSSpecifier& specifier) {
  auto category = categoryOfSpecifier(specifier);
  auto r = reporter();
  if (!editable() || !category || !r || !r->allowDeletionForCategory(*category)) return ui::UITableViewCellEditingStyle::None;
  return ui::UITableViewCellEditingStyle::Delete;
}

// Returns false even when a deletion has begun, because the row must not go before the reporter
// has answered; the completion removes it later.
bool PSUsageBundleDetailController::performDeletionActionForSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  auto category = specifier ? categoryOfSpecifier(*specifier) : nullptr;
  auto r = reporter();
  // Permission is asked again here, since the reporter's answer may have changed after the editing
  // style was given.
  if (!category || !r || !r->allowDeletionForCategory(*category)) return false;
  // Both references are weak because the deletion may outlast the screen or the row; if the screen
  // is gone by then, the outcome is dropped.
  std::weak_ptr<PSUsageBundleDetailController> weak =
      std::dynamic_pointer_cast<PSUsageBundleDetailController>(shared_from_this());
  std::weak_ptr<ps::PSSpecifier> row = specifier;
  // The row goes only once the data is gone; until then it stays as it is.
  r->deleteDataForCategory(*category, [weak, row, name = category->name()](Status done) {
    // The reporter may answer on any thread, so the interface work moves to the main queue.
    dispatch::Queue::main()->async([weak, row, name, done] {
      auto self = weak.lock();
      if (!self) return;
      if (done) {
        if (auto r = row.lock()) self->removeSpecifier(r, true);
      } else {
        self->presentViewController(failureAlert("Not Deleted", done.error().localizedDescription()), true, nullptr);
      }
      // The parent is reloaded after a failure too, so its rows are built anew whatever the
      // outcome.
      self->reloadParent();
    });
  });
  return false;
}

std::shared_ptr<ui::UIAlertController> PSUsageBundleDetailController::failureAlert(std::string title, std::string message) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(std::move(title), std::move(message), ui::UIAlertControllerStyle::Alert);
  alert->addAction(std::make_shared<ui::UIAlertAction>("OK", ui::UIAlertActionStyle::Default));
  return alert;
}

void PSUsageBundleDetailController::reloadParent() {
  // Does nothing when the parent is absent or is not a list controller.
  if (auto parent = std::dynamic_pointer_cast<ps::PSListController>(parentController())) parent->reloadSpecifiers();
}

}  // namespace platform::storageusage
