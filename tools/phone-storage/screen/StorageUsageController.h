// General > Storage: the apps the usage bundles report, each a group of its categories with
// their sizes, and a delete row where a reporter allows deleting a category.
//
// Contract:
// - The reporters are asked for their apps each time the list loads (so sizes are current)
//   and for a category's size when its row shows.
// - A reporter still gathering its data (from a service) has its group say so; the list
//   reloads when it tells it is done, and the "All Data" row closes the list once none is.
// - A deletion runs only after the user confirmed it, off the main queue; its failure is
//   shown in an alert with the reporter's error and the row stays; a success reloads the list,
//   whose app group then says "Deleted <category>".
// - An app whose reporter names a page (usageDetailControllerClassForUsageBundleApp) gets
//   an "<App> Details" row that opens it, with the app record under PSUsageBundleAppKey.
// - Each load with every reporter's data prints one "storage: APP: CATEGORY SIZE" line per
//   category, for the story.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings/list/PSListController.h"
#include "platform/storageusage/PSStorageReporting.h"

namespace phonestorage {

class StorageUsageController : public platform::settings::PSListController {
 public:
  explicit StorageUsageController(std::vector<std::shared_ptr<platform::storageusage::PSStorageReporting>> reporters);
  std::string className() const override { return "StorageUsageController"; }
  platform::settings::PSSpecifierArray loadSpecifiers() override;
  void viewDidLoad() override;

  // The app's name as the list shows it.
  static std::string displayNameForApp(const platform::storageusage::PSUsageBundleApp& app);

 private:
  bool anyGathering() const;
  void deleteCategory(const platform::storageusage::PSUsageBundleCategoryRef& category);
  void deletionEnded(const platform::storageusage::PSUsageBundleCategoryRef& category, const platform::Status& done);
  std::vector<std::shared_ptr<platform::storageusage::PSStorageReporting>> reporters_;
  std::vector<platform::storageusage::PSUsageBundleAppRef> apps_;  // held while the rows show
  std::map<std::string, std::string> deletedIn_;                   // app -> the category last deleted
};

}  // namespace phonestorage
