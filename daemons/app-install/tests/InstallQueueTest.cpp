// The install queue: one completion per request, whatever duplicates and bad priorities
// come, and the sentinel that names the running install; and a socket manager without its
// messaging service, which fails each take at once instead of hanging.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "daemons/app-install/Companion/Daemon/BXLInstallQueue.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/Notify.h"

namespace braxil {
namespace {

struct Completions {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<platform::Error>> results;
  BXLInstallQueue::Completion add() {
    return [this](const std::optional<platform::Error>& error) {
      std::lock_guard lock(mutex);
      results.push_back(error);
      changed.notify_all();
    };
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return results.size() >= n; });
  }
};

class InstallQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::notify::useInProcess(); }
  platform::testing::TemporaryDeviceRoot root;
  // No messaging service: every install that gets as far as the socket fails there.
  std::shared_ptr<BXLRVXSocketManager> sockets = BXLRVXSocketManager::create(nullptr);
};

TEST_F(InstallQueueTest, EveryRequestCompletesOnceWhateverDuplicatesOrPrioritiesCome) {
  std::atomic<int> operations{0};
  auto queue = BXLInstallQueue::create(nullptr, [&](const std::string& companion, const std::string& watch) {
    ++operations;
    return BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(companion, watch, sockets);
  });
  Completions done;
  queue->installApp("com.example.A", "com.example.A.wrist", 2, false, done.add());
  queue->installApp("com.example.A", "com.example.A.wrist", 1, true, done.add());
  queue->installApp("com.example.A", "com.example.A.wrist", 3, false, done.add());
  queue->installApp("com.example.B", "com.example.B.wrist", 0, false, done.add());
  queue->installApp("com.example.B", "com.example.B.wrist", 99, false, done.add());
  queue->installApp("com.example.C", "com.example.C.wrist", 3, false, done.add());
  ASSERT_TRUE(done.waitFor(6));
  std::lock_guard lock(done.mutex);
  ASSERT_EQ(done.results.size(), 6u);
  std::size_t badPriority = 0;
  for (const auto& result : done.results) {
    ASSERT_TRUE(result.has_value()) << "no app is in the catalogue, so nothing succeeds";
    if (result->is(kBXLErrorDomain, kBXLErrorGeneral)) ++badPriority;
  }
  EXPECT_EQ(badPriority, 2u);
  EXPECT_LE(operations.load(), 2) << "the duplicates joined the first request";
  EXPECT_FALSE(BXLInstallQueue::sentinelApp().has_value()) << "removed once the installs ended";
}

TEST_F(InstallQueueTest, ACancelledWaitingInstallCompletesAtOnceWithCancelledAndNeverRuns) {
  std::mutex mutex;
  std::vector<std::string> started;
  auto queue = BXLInstallQueue::create(nullptr, [&](const std::string& companion, const std::string& watch) {
    {
      std::lock_guard lock(mutex);
      started.push_back(watch);
    }
    // The first install holds the queue a while, so the requests below are all waiting
    // when the cancellations come.
    if (watch == "com.example.A.wrist") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(companion, watch, sockets);
  });
  Completions done;
  queue->installApp("com.example.A", "com.example.A.wrist", 3, false, done.add());
  Completions cancelled;
  queue->installApp("com.example.B", "com.example.B.wrist", 3, false, cancelled.add());
  queue->installApp("com.example.B", "com.example.B.wrist", 3, false, cancelled.add());
  queue->installApp("com.example.C", "com.example.C.wrist", 3, false, done.add());
  EXPECT_TRUE(queue->cancelInstall("com.example.B.wrist"));
  EXPECT_FALSE(queue->cancelInstall("com.example.Unknown.wrist"));
  ASSERT_TRUE(cancelled.waitFor(2));
  ASSERT_TRUE(done.waitFor(2));
  {
    std::lock_guard lock(cancelled.mutex);
    for (const auto& result : cancelled.results) {
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE(result->is(kBXLErrorDomain, kBXLErrorCancelled)) << result->description();
    }
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(started, (std::vector<std::string>{"com.example.A.wrist", "com.example.C.wrist"}));
}

TEST_F(InstallQueueTest, AnUnsafeIdentifierNeverLeavesTheStagingFolder) {
  auto queue = BXLInstallQueue::create(nullptr, [&](const std::string& companion, const std::string& watch) {
    return BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(companion, watch, sockets);
  });
  Completions done;
  for (const char* companion : {"..", "../../outside", "a/b"}) queue->installApp(companion, "w", 2, false, done.add());
  ASSERT_TRUE(done.waitFor(3));
  std::lock_guard lock(done.mutex);
  for (const auto& result : done.results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is(kBXLErrorDomain, kBXLErrorSnapshotFailed)) << result->description();
  }
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(BXLStagingDirectoryURL().parent_path() / "outside_", ec));
  for (auto it = std::filesystem::directory_iterator(BXLStagingDirectoryURL().parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); ++it) {
    EXPECT_EQ(it->path().filename().string().find('_'), std::string::npos) << it->path();
  }
}

TEST_F(InstallQueueTest, ATakeWithoutTheMessagingServiceFailsAtOnceAndFreesTheSocket) {
  struct Holder : BXLRVXSocketManagerDelegate {
    void receivedDictionaryOrData(const platform::Value&) override {}
    void socketDidCloseWithError(const platform::Error&) override {}
  };
  auto holder = std::make_shared<Holder>();
  auto queue = platform::dispatch::Queue::serial("test.holder");
  Completions done;
  for (int i = 0; i < 2; ++i) {
    sockets->beginUsingSocketAsDelegate(holder, queue, false, done.add());
    ASSERT_TRUE(done.waitFor(static_cast<std::size_t>(i + 1)));
  }
  std::lock_guard lock(done.mutex);
  for (const auto& result : done.results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is(kBXLErrorDomain, kBXLErrorNoSocket));
  }
  EXPECT_FALSE(sockets->writeDictionary({}).ok());
}

}  // namespace
}  // namespace braxil
