// The install queue: one completion per request, whatever duplicates and bad priorities
// come, the sentinel that names the running install, and installs that wait while the
// queue's device is unreachable; and a socket manager without its messaging service,
// which fails each take at once instead of hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "daemons/app-install/Companion/Daemon/BXLInstallQueue.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/registry/RegistryNames.h"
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

// A wrist device record whose reachability the test sets.
class ReachableDevice {
 public:
  ReachableDevice() {
    BXLDevice::Sources sources;
    auto record = std::make_shared<platform::registry::ZRMutableDevice>(platform::registry::ZRDeviceProperties{
        {platform::registry::ZRDevicePropertyPairingID, platform::Value(platform::Uuid::random())}});
    sources.registryDevice = [record](const platform::messaging::RVXDevice&) { return record; };
    device = BXLDevice::initWithRVXDevice(listed(true), sources);
  }
  std::shared_ptr<platform::messaging::RVXDevice> listed(bool connected) {
    platform::messaging::RVXDevice::Fields fields;
    fields.uniqueID = "wrist-7";
    fields.name = "Testwrist";
    fields.isConnected = connected;
    fields.isActive = true;
    fields.isLocallyPaired = true;
    return std::make_shared<platform::messaging::RVXDevice>(fields);
  }
  // The record's observers hear of the change on their own; the queue is also told here,
  // so that the test goes on once it has taken the change in.
  void set(const std::shared_ptr<BXLInstallQueue>& queue, bool reachable) {
    device->updateRVXDevice(listed(reachable));
    ASSERT_EQ(device->isReachable(), reachable);
    queue->reachabilityChangedForDevice(device);
  }
  std::shared_ptr<BXLDevice> device;
};

TEST_F(InstallQueueTest, InstallsWaitWhileTheDeviceIsUnreachableAndStartInOrderOnceItIsReachable) {
  ReachableDevice wrist;
  ASSERT_TRUE(wrist.device);
  std::mutex mutex;
  std::vector<std::string> started;
  auto queue = BXLInstallQueue::create(wrist.device, nullptr, [&](const std::string& companion, const std::string& watch) {
    {
      std::lock_guard lock(mutex);
      started.push_back(watch);
    }
    return BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(companion, watch, sockets);
  });
  auto startedSoFar = [&] {
    // A synchronous call runs after every request made before it.
    (void)queue->cancelInstall("com.example.Nothing.wrist");
    std::lock_guard lock(mutex);
    return started;
  };
  ASSERT_NO_FATAL_FAILURE(wrist.set(queue, false));
  Completions done;
  queue->installApp("com.example.B", "com.example.B.wrist", 3, false, done.add());
  queue->installApp("com.example.A", "com.example.A.wrist", 1, false, done.add());
  Completions cancelled;
  queue->installApp("com.example.C", "com.example.C.wrist", 2, false, cancelled.add());
  EXPECT_TRUE(startedSoFar().empty());
  // Told again, or told that it is still unreachable, the queue stays as it is.
  ASSERT_NO_FATAL_FAILURE(wrist.set(queue, false));
  EXPECT_TRUE(startedSoFar().empty());
  // A waiting install can still be called off.
  EXPECT_TRUE(queue->cancelInstall("com.example.C.wrist"));
  ASSERT_TRUE(cancelled.waitFor(1));

  ASSERT_NO_FATAL_FAILURE(wrist.set(queue, true));
  ASSERT_TRUE(done.waitFor(2));
  EXPECT_EQ(startedSoFar(), (std::vector<std::string>{"com.example.A.wrist", "com.example.B.wrist"}));
  std::lock_guard lock(cancelled.mutex);
  ASSERT_TRUE(cancelled.results.front().has_value());
  EXPECT_TRUE(cancelled.results.front()->is(kBXLErrorDomain, kBXLErrorCancelled));
}

TEST_F(InstallQueueTest, AQueueHearsItsDevicesReachabilityAsItsObserver) {
  ReachableDevice wrist;
  ASSERT_TRUE(wrist.device);
  std::atomic<int> operations{0};
  auto queue = BXLInstallQueue::create(wrist.device, nullptr, [&](const std::string& companion, const std::string& watch) {
    ++operations;
    return BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(companion, watch, sockets);
  });
  // Only the record is changed: the queue learns of it as the record's observer.
  wrist.device->updateRVXDevice(wrist.listed(false));
  wrist.device->updateRVXDevice(wrist.listed(true));
  Completions done;
  queue->installApp("com.example.A", "com.example.A.wrist", 2, false, done.add());
  ASSERT_TRUE(done.waitFor(1)) << "reachable again, the queue runs its installs";
  EXPECT_EQ(operations.load(), 1);
  queue.reset();
  wrist.device->updateRVXDevice(wrist.listed(false));  // the queue that is gone hears nothing
}

}  // namespace
}  // namespace braxil

namespace braxil {
namespace {

// An app whose install began on the wrist awaits the wrist's acknowledgement: meanwhile it
// counts as pending and a request for it while another install runs queues nothing; the
// acknowledgement, or 60 s without one, ends that.
TEST_F(InstallQueueTest, AnInstallBegunOnTheWristIsAwaitedUntilAcknowledgedOrSixtySecondsPass) {
  platform::dispatch::testing::ManualClock clock;
  std::map<std::string, std::shared_ptr<BXLServerInstallOperation>> operations;
  std::vector<std::string> started;
  auto queue = BXLInstallQueue::create(nullptr, [&](const std::string& companion, const std::string& watch) {
    auto operation = BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(companion, watch, sockets);
    started.push_back(watch);
    operations[watch] = operation;
    return operation;
  });
  const std::string a = "com.example.A.wrist";
  std::vector<std::optional<platform::Error>> results;
  auto record = [&results](const std::optional<platform::Error>& error) { results.push_back(error); };
  queue->installApp("com.example.A", a, 2, false, record);
  // The operation drops its progress callback when it ends: it is taken as it begins.
  BXLServerInstallOperation::ProgressBlock reported;
  while (!reported && clock.runOne()) {
    if (operations[a]) reported = operations[a]->progressBlock;
  }
  ASSERT_TRUE(reported);
  clock.runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  // The wrist's install start of A, as the operation reports it.
  auto progress = [&](double fraction) { reported(2, fraction); };
  ASSERT_NO_FATAL_FAILURE(progress(0.0));
  EXPECT_TRUE(queue->installIsPendingForWatchApp(a));
  EXPECT_FALSE(queue->installIsPendingForWatchApp("com.example.Other.wrist"));

  // Asked for again while B's install runs, A is answered at once and is not queued.
  queue->installApp("com.example.B", "com.example.B.wrist", 2, false, record);
  queue->installApp("com.example.A", a, 2, false, record);
  clock.runUntilIdle();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(started, (std::vector<std::string>{a, "com.example.B.wrist"}));
  EXPECT_EQ(std::count(results.begin(), results.end(), std::nullopt), 1) << "only A's second request succeeds";

  queue->acknowledgeInstallationForWatchApp(a);
  EXPECT_FALSE(queue->installIsPendingForWatchApp(a));
  queue->acknowledgeInstallationForWatchApp(a);  // a second word changes nothing

  // Never acknowledged, it is dropped; progress on the wrist restarts its time.
  ASSERT_NO_FATAL_FAILURE(progress(0.0));
  clock.advance(kBXLInstallAcknowledgementTimeout - 1);
  ASSERT_NO_FATAL_FAILURE(progress(0.5));
  clock.advance(kBXLInstallAcknowledgementTimeout - 1);
  EXPECT_TRUE(queue->installIsPendingForWatchApp(a)) << "its progress restarted its time";
  clock.advance(kBXLInstallAcknowledgementTimeout + 1);
  EXPECT_FALSE(queue->installIsPendingForWatchApp(a));
}

}  // namespace
}  // namespace braxil
