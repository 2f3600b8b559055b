/*
 * Turns the reporters' apps and categories into one list of rows and carries deletions back to the
 * reporter that owns the data. Every change comes round to loadSpecifiers, which rebuilds the
 * whole list: a reporter's change handler asks for a reload, and so does a finished deletion.
 * Answers from reporters are passed to the main queue first, so the rows and the deletion notes
 * are touched there. Callbacks hold the controller weakly and do nothing once it is gone.
 */
#include "tools/phone-storage/screen/StorageUsageController.h"

#include <cstdio>
#include <map>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Controllers.h"

namespace phonestorage {

namespace ps = platform::settings;
namespace su = platform::storageusage;
namespace ui = platform::ui;
using platform::Value;

StorageUsageController::StorageUsageController(std::vector<std::shared_ptr<su::PSStorageReporting>> reporters)
    : reporters_(std::move(reporters)) {
  setTitle("Storage");
}

void StorageUsageController::viewDidLoad() {
  PSListController::viewDidLoad();
  // The reporters keep these handlers and the controller keeps the reporters, so a strong pointer
  // here would form a cycle that never frees either.
  std::weak_ptr<StorageUsageController> weak = std::dynamic_pointer_cast<StorageUsageController>(shared_from_this());
  for (const auto& reporter : reporters_)
    reporter->setChangeHandler([weak] {
      // The reload is queued rather than run in place, so a reporter may call its handler from
      // another queue or in the middle of its own work.
      platform::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->reloadSpecifiers();
      });
    });
}

// Picks the reporter's own name first, then the table, then the bundle identifier, so the result
// is empty only if the identifier is. An unnamed "com.orvek.dralven" shows as "Dralven"; an
// unnamed app outside the table shows its identifier.
std::string StorageUsageController::displayNameForApp(const su::PSUsageBundleApp& app) {
  if (!app.name.empty()) return app.name;
  static const std::map<std::string, std::string> names{
      {"com.orvek.Recordel", "Recordel"}, {"com.orvek.Vazuda", "Vazuda"}, {"com.orvek.dralven", "Dralven"}, {"com.orvek.Viduva", "Viduva"}};
  auto found = names.find(app.bundleIdentifier());
  return found != names.end() ? found->second : app.bundleIdentifier();
}

bool StorageUsageController::anyGathering() const {
  for (const auto& reporter : reporters_)
    if (reporter->isGathering()) return true;
  return false;
}

ps::PSSpecifierArray StorageUsageController::loadSpecifiers() {
  ps::PSSpecifierArray rows;
  // Records from the previous load are dropped first; otherwise each reload would add the same
  // apps again.
  apps_.clear();
  auto self = std::dynamic_pointer_cast<StorageUsageController>(shared_from_this());
  bool gathering = false;
  double all = 0;
  for (const auto& reporter : reporters_) {
    // Read once per reporter, so the footer and the Details row below agree even if the reporter
    // finishes during this load.
    const bool pending = reporter->isGathering();
    gathering = gathering || pending;
    for (const auto& app : reporter->usageBundleApps()) {
      all += app->totalSize;
      apps_.push_back(app);
      const std::string name = displayNameForApp(*app);
      auto group = ps::PSSpecifier::groupSpecifierWithName(name);
      group->setIdentifier("app:" + app->bundleIdentifier());
      const auto error = reporter->usageError();
      // The first case that holds wins: gathering, then an error, then a past deletion, then the
      // total. After a category "Backups" is deleted the footer reads "Deleted Backups" in place
      // of the total, and stays so on later loads, as entries are not removed from deletedIn_.
      group->setProperty(ps::PSFooterTextGroupKey,
                         Value(pending                                    ? std::string("Looking for its data…")
                               : error                                    ? "Not available: " + error->localizedDescription()
                               : deletedIn_.count(app->bundleIdentifier()) ? "Deleted " + deletedIn_[app->bundleIdentifier()]
                                                                           : "Total " + su::PSStorageSizeText(app->totalSize)));
      // Printing waits until no reporter at all is gathering, not just this one, so a partial load
      // leaves no size lines in the output.
      if (!error && !pending && !anyGathering())
        std::printf("storage: %s takes %s in %zu categories\n", name.c_str(), su::PSStorageSizeText(app->totalSize).c_str(),
                    app->categories.size());
      if (error && !anyGathering()) std::printf("storage: %s: not available: %s\n", name.c_str(), error->description().c_str());
      rows.push_back(group);
      // The app's own page, where its bundle has one.
      if (const std::string detail = reporter->usageDetailControllerClassForUsageBundleApp(*app); !detail.empty() && !pending && !error) {
        auto open = ps::PSSpecifier::preferenceSpecifierNamed(name + " Details", self, "", "", detail, ps::PSLinkCell);
        open->setIdentifier("detail:" + app->bundleIdentifier());
        open->setObject(su::PSUsageBundleAppKey, app);
        rows.push_back(open);
      }
      for (const auto& category : app->categories) {
        // The getter outlives this loop inside the row, so it holds the reporter weakly and gives
        // an empty text if the reporter is gone. The size is asked for anew at each call.
        std::weak_ptr<su::PSStorageReporting> weakReporter = reporter;
        auto row = ps::PSSpecifier::preferenceSpecifierNamed(category->name(), self, "", "", "", ps::PSTitleValueCell);
        row->setIdentifier("category:" + category->identifier());
        row->setGetter([weakReporter, category](const ps::PSSpecifier&) {
          auto r = weakReporter.lock();
          const auto size = r ? r->sizeForCategory(*category) : std::nullopt;
          return Value(size ? su::PSStorageSizeText(*size) : std::string());
        });
        rows.push_back(row);
        const auto size = reporter->sizeForCategory(*category);
        if (!anyGathering()) std::printf("storage: %s: %s %s\n", name.c_str(), category->name().c_str(), size ? su::PSStorageSizeText(*size).c_str() : "-");
        if (reporter->allowDeletionForCategory(*category)) {
          auto remove = ps::PSSpecifier::deleteButtonSpecifierWithName("Delete " + category->name(), self, "");
          remove->setIdentifier("delete:" + category->identifier());
          // The list asks first, in its confirmation sheet; the action runs once confirmed.
          if (auto* confirmation = dynamic_cast<ps::PSConfirmationSpecifier*>(remove.get()))
            confirmation->setupWithDictionary(platform::Dictionary{{ps::PSConfirmationTitleKey, Value("Delete " + category->name() + "?")},
                                                                   {ps::PSConfirmationPromptKey, Value("This cannot be undone.")},
                                                                   {ps::PSConfirmationOKKey, Value("Delete")},
                                                                   {ps::PSConfirmationDestructiveKey, Value(true)}});
          // A strong pointer in the action would let the row keep its own controller alive.
          std::weak_ptr<StorageUsageController> weakSelf = self;
          remove->setButtonAction([weakSelf, category](ps::PSSpecifier&) {
            if (auto s = weakSelf.lock()) s->deleteCategory(category);
          });
          rows.push_back(remove);
        }
      }
    }
  }
  // Once every reporter has its data, the sum of them all closes the list.
  if (!gathering) {
    rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
    auto total = ps::PSSpecifier::preferenceSpecifierNamed("All Data", self, "", "", "", ps::PSTitleValueCell);
    total->setIdentifier("all-data");
    // The sum is captured by value and stays that of this load; a new load makes a new row. Apps
    // of 300 and 200 give 500, whichever reporters they came from.
    total->setGetter([all](const ps::PSSpecifier&) { return Value(su::PSStorageSizeText(all)); });
    rows.push_back(total);
    std::printf("storage: all data %s\n", su::PSStorageSizeText(all).c_str());
  }
  std::fflush(stdout);
  return rows;
}

// Finds the reporter through the category's app, either of which may be gone by the time the user
// confirms. Both outcomes leave through the same callback and end in deletionEnded.
void StorageUsageController::deleteCategory(const su::PSUsageBundleCategoryRef& category) {
  // The reporter answers when its service did; the outcome comes back to the main queue.
  std::weak_ptr<StorageUsageController> weak = std::dynamic_pointer_cast<StorageUsageController>(shared_from_this());
  auto app = category->usageBundleApp();
  auto reporter = app ? app->usageBundleStorageReporter.lock() : nullptr;
  auto back = [weak, category](platform::Status done) {
    // The category is captured along with the result, so it is still there to be named when the
    // block runs.
    platform::dispatch::Queue::main()->async([weak, category, done] {
      if (auto self = weak.lock()) self->deletionEnded(category, done);
    });
  };
  // A missing reporter is reported as a failed deletion, so the user gets the alert instead of
  // silence.
  if (!reporter) return back(platform::Error::withDescription(su::kPSStorageErrorDomain, 2, "The app's reporter is gone"));
  reporter->deleteDataForCategory(*category, back);
}

void StorageUsageController::deletionEnded(const su::PSUsageBundleCategoryRef& category, const platform::Status& done) {
  if (done) {
    // Noted before the reload below, which reads it for the group's footer. The map has one entry
    // per app, so a second deletion in the same app replaces the first.
    if (auto app = category->usageBundleApp()) deletedIn_[app->bundleIdentifier()] = category->name();
    std::printf("storage: deleted %s\n", category->name().c_str());
    std::fflush(stdout);
    reloadSpecifiers();
    return;
  }
  // A failure does not reload: nothing was removed, so the rows stand as they are. The output gets
  // the full description and the alert the localized one.
  std::printf("storage: %s was not deleted: %s\n", category->name().c_str(), done.error().description().c_str());
  std::fflush(stdout);
  auto alert = ui::UIAlertController::alertControllerWithTitle("Not Deleted", done.error().localizedDescription(),
                                                               ui::UIAlertControllerStyle::Alert);
  alert->addAction(std::make_shared<ui::UIAlertAction>("OK", ui::UIAlertActionStyle::Default));
  presentViewController(alert, true, nullptr);
}

}  // namespace phonestorage
