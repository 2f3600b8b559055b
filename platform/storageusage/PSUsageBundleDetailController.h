// The storage screen's page of one app: a header row, then one row per category with its
// size, opened from the app's entry (whose row holds the app record under
// PSUsageBundleAppKey).
//
// Contract:
// - loadSpecifiers gives the header group (named as the opening row) and one
//   PSUsageBundleCell row per category, the category under PSUsageBundleCategoryKey and
//   its identifier as the row's; a row's getter answers the reporter's size text.
// - Rows the reporter lets delete can be deleted in editing mode (setEditable(true)):
//   the reporter is asked off the main queue, and the row leaves the list only once the
//   reporter answered success; a failure is shown in an alert and the row stays. Either
//   way the parent list reloads, so its sizes and rows are current.
// - Main queue only.
#pragma once

#include <memory>
#include <string>

#include "platform/settings/list/PSListFamily.h"
#include "platform/storageusage/PSStorageReporting.h"

namespace platform::storageusage {

class PSUsageBundleDetailController : public settings::PSEditableListController {
 public:
  std::string className() const override { return "PSUsageBundleDetailController"; }
  settings::PSSpecifierArray loadSpecifiers() override;

  // What the opening row stands for, and its reporter; none when the row holds no app.
  PSUsageBundleAppRef usageBundleApp() const;
  std::shared_ptr<PSStorageReporting> reporter() const;
  static PSUsageBundleCategoryRef categoryOfSpecifier(const settings::PSSpecifier& specifier);

  ui::UITableViewCellEditingStyle editingStyleForSpecifier(const settings::PSSpecifier& specifier) override;
  bool performDeletionActionForSpecifier(const std::shared_ptr<settings::PSSpecifier>& specifier) override;

  // An alert that tells why data was not deleted, with its one OK.
  static std::shared_ptr<ui::UIAlertController> failureAlert(std::string title, std::string message);

 protected:
  // The parent list's rows again (the parent is a settings list).
  void reloadParent();
};

}  // namespace platform::storageusage
