// Stovelle's reporter over an in-process backup service.
#include "bundles/plug-ins/Stovelle/ZBUsageStorageReporter.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/FakeService.h"

namespace stovelle {
namespace {

namespace bk = platform::backup;
namespace su = platform::storageusage;
using I = bk::ZBServerInterface;

// A random identifier keeps records apart; a size of 0 stands for a backup whose size is missing.
bk::ZBBackup Backup(const std::string& name, std::uint64_t size) {
  bk::ZBBackup b;
  b.uuid = platform::Uuid::random();
  b.name = name;
  b.sizeInBytes = size;
  b.systemVersion = "4.0";
  return b;
}

// Runs the reporter against a fake service and waits on semaphores for its answers. The service's
// behaviour is set through the members before the call that depends on it: backups_, listError_
// and hold_ before Make(), deleteError_ before Delete().
class ReporterTest : public ::testing::Test {
 protected:
  platform::ipc::testing::FakeService<I> service_;
  std::vector<bk::ZBBackup> backups_;
  std::optional<platform::Error> listError_, deleteError_;
  std::vector<std::string> deleted_;
  bool hold_ = false;
  std::vector<platform::ipc::RequestFor<I::kListBackups>> held_;
  platform::dispatch::Semaphore arrived_;

  void SetUp() override {
    service_.on(I::kListBackups, [this](platform::ipc::RequestFor<I::kListBackups> request) {
      if (hold_) {
        // The request is kept unanswered, which holds the reporter in its gathering state until
        // the test replies. The signal comes after the push, so a test that has waited on arrived_
        // finds the request in held_.
        held_.push_back(std::move(request));
        arrived_.signal();
        return;
      }
      std::vector<platform::Dictionary> records;
      for (const auto& b : backups_) records.push_back(b.toDictionary());
      request.replyError(listError_, listError_ ? std::vector<platform::Dictionary>{} : records);
    });
    service_.on(I::kDeleteBackup, [this](platform::ipc::RequestFor<I::kDeleteBackup> request, std::optional<platform::Uuid> id) {
      if (!deleteError_ && id) deleted_.push_back(id->string());
      request.replyError(deleteError_);
    });
  }
  // The outcome of a deletion, once it came.
  static platform::Status Delete(ZBUsageStorageReporter& reporter, const su::PSUsageBundleCategory& category) {
    // Shared with the completion and not kept on the stack, so an answer that comes after the wait
    // has given up still writes to live memory. The status is stored before the signal, so the
    // waiting side reads it complete.
    auto answer = std::make_shared<std::pair<platform::dispatch::Semaphore, std::optional<platform::Status>>>();
    reporter.deleteDataForCategory(category, [answer](platform::Status s) {
      answer->second = s;
      answer->first.signal();
    });
    EXPECT_TRUE(answer->first.wait(20)) << "the deletion was never answered";
    // If no answer came, an error stands in for it, so the caller sees a failed status and does
    // not read an empty optional.
    return answer->second.value_or(platform::Error::withDescription("test", 0, "no answer"));
  }
  std::shared_ptr<ZBUsageStorageReporter> Make() {
    return ZBUsageStorageReporter::create([this](std::shared_ptr<platform::dispatch::Queue> queue) {
      return bk::ZBManager::initWithClient(service_.client(), std::move(queue));
    });
  }
  // A reporter whose listing has come back.
  std::shared_ptr<ZBUsageStorageReporter> Reporter(std::shared_ptr<ZBUsageStorageReporter> reporter = nullptr) {
    if (!reporter) reporter = Make();
    // The reporter may keep the handler after this function returns, so the handler shares
    // ownership of the semaphore.
    auto listed = std::make_shared<platform::dispatch::Semaphore>();
    reporter->setChangeHandler([listed] { listed->signal(); });
    // The handler is set before this check. In the other order, a listing that came back in
    // between would go unheard and the wait would run out. If it had already come back, there is
    // nothing to wait for.
    if (reporter->isGathering()) {
      EXPECT_TRUE(listed->wait(20)) << "the listing never came back";
    }
    EXPECT_FALSE(reporter->isGathering());
    return reporter;
  }
};

TEST_F(ReporterTest, BackupsComeLargestFirstWithAMissingSizeCountedAsOneKilobyte) {
  backups_ = {Backup("Orlem", 5'000'000), Backup("Tavish", 9'000'000), Backup("Quill", 2'000'000), Backup("Empty", 0)};
  // Until the service answers, the app shows with nothing in it, and nothing is cached.
  hold_ = true;
  // Creating the reporter sends the listing request, so hold_ must be set by then.
  auto waiting = Make();
  EXPECT_TRUE(waiting->isGathering());
  // Asking this early must not fix the empty list as the final one; the same reporter is asked
  // again below and has four categories.
  EXPECT_TRUE(waiting->usageBundleApps()[0]->categories.empty());
  std::vector<platform::Dictionary> records;
  for (const auto& b : backups_) records.push_back(b.toDictionary());
  ASSERT_TRUE(arrived_.wait(20)) << "the listing was never asked for";
  EXPECT_TRUE(waiting->isGathering());
  held_[0].replyError(std::nullopt, records);
  auto reporter = Reporter(waiting);
  auto apps = reporter->usageBundleApps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]->bundleIdentifier(), "com.orvek.Vazuda");
  std::vector<std::string> names;
  for (const auto& c : apps[0]->categories) names.push_back(c->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Tavish", "Orlem", "Quill", "Empty"}));
  // 9,000,000 + 5,000,000 + 2,000,000 + 1,024 for the backup without a size.
  EXPECT_EQ(apps[0]->totalSize, 16'001'024);
  EXPECT_EQ(reporter->sizeForCategory(*apps[0]->categories[3]), 1024);
  EXPECT_EQ(reporter->veskBackup(*apps[0]->categories[0])->name, "Tavish");
  EXPECT_FALSE(reporter->usageError());
  EXPECT_EQ(reporter->usageBundleApps()[0], apps[0]);  // built once
}

TEST_F(ReporterTest, DeletingRemovesOneBackupAndAFailureKeepsIt) {
  backups_ = {Backup("Orlem", 5'000'000), Backup("Tavish", 9'000'000)};
  auto reporter = Reporter();
  auto app = reporter->usageBundleApps()[0];
  // Keeps its own reference to the category, which is used again after it has left the app's list.
  auto tavish = app->categories[0];
  ASSERT_TRUE(Delete(*reporter, *tavish));
  EXPECT_EQ(deleted_, std::vector<std::string>{tavish->identifier()});
  // The app fetched earlier is the one that changes: its list shrinks in place, without asking the
  // reporter for it again.
  ASSERT_EQ(app->categories.size(), 1u);
  // The total does not follow the deletion: 9,000,000 + 5,000,000, though only the smaller backup
  // is left.
  EXPECT_EQ(app->totalSize, 14'000'000);  // as built
  EXPECT_EQ(reporter->sizeForCategory(*app->categories[0]), 5'000'000);
  // Gone already: refused without asking the service.
  EXPECT_FALSE(Delete(*reporter, *tavish));
  EXPECT_EQ(deleted_.size(), 1u);

  deleteError_ = platform::Error::withDescription(bk::kZBErrorDomain, bk::kZBErrorDamagedBackup, "locked");
  auto failed = Delete(*reporter, *app->categories[0]);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), bk::kZBErrorDamagedBackup);
  EXPECT_EQ(app->categories.size(), 1u);

  auto stray = su::PSUsageBundleCategory::categoryNamed("Stray", "not-a-uuid", app);
  auto refused = Delete(*reporter, *stray);
  ASSERT_FALSE(refused);
  // deleteError_ is still set, so the service would have answered with the damaged-backup code.
  // This other code shows that the reporter refused by itself.
  EXPECT_EQ(refused.error().code(), bk::kZBErrorInvalidParameters);
}

TEST_F(ReporterTest, AFailedListingIsReportedNotShownAsNoBackups) {
  listError_ = platform::Error::withDescription(bk::kZBErrorDomain, bk::kZBErrorNoPairingDataStore, "no store");
  // The change handler hears of a failed listing too, so the same wait works here.
  auto reporter = Reporter();
  auto apps = reporter->usageBundleApps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(apps[0]->categories.empty());
  ASSERT_TRUE(reporter->usageError());
  EXPECT_EQ(reporter->usageError()->code(), bk::kZBErrorNoPairingDataStore);
}

}  // namespace
}  // namespace stovelle
