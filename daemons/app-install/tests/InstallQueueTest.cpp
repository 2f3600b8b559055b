// The install queue: one completion per request, whatever duplicates and bad priorities
// come, the sentinel that names the running install, and installs that wait while the
// queue's device is unreachable; and a socket manager without its messaging service,
// which fails each take at once instead of hanging. On a scripted wrist, under the
// virtual clock: every app's placeholder install before its actual one, failures and
// cancellations of either, the progress clients hear and the wait for the wrist's
// acknowledgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "daemons/app-install/Companion/Daemon/BXLInstallQueue.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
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
  // On the virtual clock the queue takes the requests in turn: the first install is running
  // and the others wait when the cancellations come, and the first one's end (which comes
  // back through the queue) is queued behind them.
  platform::dispatch::testing::ManualClock clock;
  std::mutex mutex;
  std::vector<std::string> started;
  auto queue = BXLInstallQueue::create(nullptr, [&](const std::string& companion, const std::string& watch) {
    {
      std::lock_guard lock(mutex);
      started.push_back(watch);
    }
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
  clock.runUntilIdle();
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

// An install in a process whose daemon made no socket manager (none is shared) ends with
// the socket's error instead of taking a socket from nobody.
TEST_F(InstallQueueTest, AnInstallWithNoSocketManagerInTheProcessFailsWithNoSocket) {
  const std::filesystem::path source = root.path() / "source/Kettle.app";
  auto writeInfo = [](const std::filesystem::path& bundle, const platform::Dictionary& info) {
    std::filesystem::create_directories(bundle);
    auto bytes = platform::plist::encode(platform::Value(info), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::files::writeAtomically(bundle / "Info.plist", *bytes, platform::files::DataProtection::None));
  };
  writeInfo(source, {{"CFBundleIdentifier", platform::Value("com.example.Kettle")}});
  writeInfo(source / "Watch/Wrist.app", {{"CFBundleIdentifier", platform::Value("com.example.Kettle.wrist")}});
  ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(source));
  ASSERT_EQ(BXLRVXSocketManager::sharedSocketManager(), nullptr);
  auto queue = BXLInstallQueue::create(nullptr, [](const std::string& companion, const std::string& watch) {
    return BXLServerInstallOperation::installOperationForCompanionAppBundleIdentifier(companion, watch);
  });
  Completions done;
  queue->installApp("com.example.Kettle", "com.example.Kettle.wrist", 3, false, done.add());
  ASSERT_TRUE(done.waitFor(1));
  std::lock_guard lock(done.mutex);
  ASSERT_TRUE(done.results.front().has_value());
  EXPECT_TRUE(done.results.front()->is(kBXLErrorDomain, kBXLErrorNoSocket)) << done.results.front()->description();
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

using platform::Error;

// The wrist's side of each install, played by the test: an operation that records how it
// was begun and ends when the test says, with the test's result.
class ScriptedWrist {
 public:
  struct Run {
    std::string watch;
    bool placeholder = false;
    BXLServerInstallOperation::ProgressBlock progress;
    BXLServerInstallOperation::Completion completion;
    std::optional<platform::Dictionary> settings;
    std::optional<platform::Dictionary> capabilities;
    bool cancelled = false;
  };

  BXLInstallQueue::OperationFactory factory() {
    return [this](const std::string& companion, const std::string& watch) {
      return std::make_shared<Operation>(this, companion, watch);
    };
  }
  // "A.wrist:p" for a placeholder install, "A.wrist" for an actual one, in the order begun.
  std::vector<std::string> started() const {
    std::vector<std::string> names;
    for (const auto& run : runs) names.push_back(run.watch + (run.placeholder ? ":p" : ""));
    return names;
  }
  Run& current() { return runs.back(); }
  // The running install ends (once).
  void end(const std::optional<Error>& error = std::nullopt) {
    ASSERT_FALSE(runs.empty());
    ASSERT_TRUE(current().completion) << "it ended already";
    auto completion = std::move(current().completion);
    current().completion = nullptr;
    completion(error);
  }

  std::vector<Run> runs;

 private:
  class Operation : public BXLServerInstallOperation {
   public:
    Operation(ScriptedWrist* wrist, const std::string& companion, const std::string& watch)
        : BXLServerInstallOperation(Private{}, companion, watch, nullptr), wrist_(wrist) {}
    void beginWithCompletionBlock(Completion completion) override {
      wrist_->runs.push_back(Run{watchAppBundleID(), installPlaceholder, progressBlock, std::move(completion),
                                 appSettingsDict, requiredDeviceCapabilities});
      index_ = wrist_->runs.size() - 1;
    }
    void cancel() override { wrist_->runs[index_].cancelled = true; }

   private:
    ScriptedWrist* wrist_;
    std::size_t index_ = 0;
  };
};

// Results by app, in the order they came.
struct Results {
  std::vector<std::pair<std::string, std::optional<Error>>> all;
  BXLInstallQueue::Completion to(const std::string& watch) {
    return [this, watch](const std::optional<Error>& error) { all.emplace_back(watch, error); };
  }
  std::size_t count(const std::string& watch) const {
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.first == watch; }));
  }
  std::optional<Error> of(const std::string& watch) const {
    for (const auto& [app, error] : all) {
      if (app == watch) return error;
    }
    return Error::withDescription("test", 1, "no result");
  }
};

class ScriptedInstallQueueTest : public InstallQueueTest {
 protected:
  platform::dispatch::testing::ManualClock clock;
  ScriptedWrist wrist;
  Results results;
  std::vector<std::tuple<std::string, double, std::uint64_t>> progress;
  std::shared_ptr<BXLInstallQueue> make(std::shared_ptr<BXLDevice> device = nullptr) {
    return BXLInstallQueue::create(
        std::move(device),
        [this](const std::string& watch, double fraction, std::uint64_t phase) { progress.emplace_back(watch, fraction, phase); },
        wrist.factory());
  }
  void install(const std::shared_ptr<BXLInstallQueue>& queue, const std::string& watch, std::int64_t priority,
               BXLInstallQueue::Extras extras = {}) {
    queue->installApp(watch.substr(0, watch.size() - 6), watch, priority, false, std::move(extras), results.to(watch));
    clock.runUntilIdle();
  }
  void end(const std::optional<Error>& error = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(wrist.end(error));
    clock.runUntilIdle();
  }
};

constexpr const char* kA = "com.example.A.wrist";
constexpr const char* kB = "com.example.B.wrist";
constexpr const char* kC = "com.example.C.wrist";
constexpr const char* kD = "com.example.D.wrist";

// Requests that come while an install runs: every waiting placeholder goes before any
// actual install, first come first, and the actual installs go by priority. A requester
// hears only once its app's actual install ended, and the settings and capabilities it
// gave travel with both installs.
TEST_F(ScriptedInstallQueueTest, EveryPlaceholderGoesBeforeAnyActualInstallWhichGoByPriority) {
  auto queue = make();
  platform::Dictionary settings{{"Units", platform::Value("metric")}};
  platform::Dictionary capabilities{{"gyroscope", platform::Value(true)}};
  install(queue, kA, 2, {settings, std::nullopt, capabilities});
  install(queue, kB, 3);
  install(queue, kC, 1);
  ASSERT_EQ(wrist.started(), (std::vector<std::string>{"com.example.A.wrist:p"}));
  EXPECT_TRUE(queue->installIsPendingForWatchApp(kA));
  EXPECT_TRUE(queue->installIsPendingForWatchApp(kB)) << "waiting for its placeholder";
  for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(end());
  EXPECT_EQ(wrist.started(), (std::vector<std::string>{"com.example.A.wrist:p", "com.example.B.wrist:p", "com.example.C.wrist:p",
                                                       kC, kA, kB}));
  ASSERT_EQ(results.all.size(), 3u);
  for (const auto& [watch, error] : results.all) EXPECT_FALSE(error.has_value()) << watch;
  EXPECT_EQ(results.all[0].first, kC);
  for (const auto& run : wrist.runs) {
    if (run.watch != kA) continue;
    EXPECT_EQ(run.settings, settings) << (run.placeholder ? "placeholder" : "actual");
    EXPECT_EQ(run.capabilities, capabilities) << (run.placeholder ? "placeholder" : "actual");
  }
  EXPECT_FALSE(queue->installIsPendingForWatchApp(kB));
  EXPECT_FALSE(BXLInstallQueue::sentinelApp().has_value());
}

// A placeholder that fails, or is cancelled, ends its app's request there: no actual
// install follows. An app cancelled while it waits for its actual install never gets it.
TEST_F(ScriptedInstallQueueTest, AFailedOrCancelledPlaceholderOrACancelledWaitEndsTheRequestWithNoActualInstall) {
  auto queue = make();
  install(queue, kA, 2);
  install(queue, kB, 2);
  install(queue, kC, 2);
  install(queue, kD, 2);
  ASSERT_NO_FATAL_FAILURE(end(BXL_ERROR(kBXLErrorTransferFailed, "The stream broke")));  // A's placeholder
  ASSERT_EQ(results.count(kA), 1u);
  ASSERT_TRUE(results.of(kA).has_value());
  EXPECT_TRUE(results.of(kA)->is(kBXLErrorDomain, kBXLErrorTransferFailed));

  // B's placeholder runs: cancelled, it still ends without an error on the wrist's side.
  ASSERT_EQ(wrist.current().watch, kB);
  EXPECT_TRUE(queue->cancelInstall(kB));
  EXPECT_TRUE(wrist.current().cancelled);
  ASSERT_NO_FATAL_FAILURE(end());
  ASSERT_EQ(results.count(kB), 1u);
  ASSERT_TRUE(results.of(kB).has_value());
  EXPECT_TRUE(results.of(kB)->is(kBXLErrorDomain, kBXLErrorCancelled)) << results.of(kB)->description();

  // C's placeholder ends well; called off while waiting for its actual install behind
  // D's placeholder.
  ASSERT_NO_FATAL_FAILURE(end());
  EXPECT_TRUE(queue->installIsPendingForWatchApp(kC));
  EXPECT_TRUE(queue->cancelInstall(kC));
  clock.runUntilIdle();
  ASSERT_EQ(results.count(kC), 1u);
  ASSERT_TRUE(results.of(kC).has_value());
  EXPECT_TRUE(results.of(kC)->is(kBXLErrorDomain, kBXLErrorCancelled));
  EXPECT_FALSE(queue->installIsPendingForWatchApp(kC));
  ASSERT_NO_FATAL_FAILURE(end());  // D's placeholder
  ASSERT_NO_FATAL_FAILURE(end());  // D
  EXPECT_EQ(wrist.started(), (std::vector<std::string>{"com.example.A.wrist:p", "com.example.B.wrist:p", "com.example.C.wrist:p",
                                                       "com.example.D.wrist:p", kD}));
  EXPECT_EQ(results.count(kD), 1u);
  EXPECT_FALSE(queue->cancelInstall("com.example.Unknown.wrist"));
}

// Clients hear the progress of actual installs only. An app whose actual install began on
// the wrist awaits the wrist's acknowledgement: meanwhile it counts as pending and a
// request for it queues nothing, whether or not another install runs; the acknowledgement, or 60 s
// without one, ends that.
TEST_F(ScriptedInstallQueueTest, OnlyActualInstallsReportProgressAndOneBegunOnTheWristIsAwaitedUntilAcknowledged) {
  auto queue = make();
  install(queue, kA, 2);
  EXPECT_FALSE(wrist.current().progress) << "a placeholder's progress goes nowhere";
  ASSERT_NO_FATAL_FAILURE(end());
  ASSERT_EQ(wrist.current().watch, kA);
  ASSERT_FALSE(wrist.current().placeholder);
  auto reported = wrist.current().progress;
  ASSERT_TRUE(reported);
  reported(1, 1.5);
  reported(2, 0.0);  // the wrist's install start
  EXPECT_EQ(progress, (std::vector<std::tuple<std::string, double, std::uint64_t>>{{kA, 1.0, 1}, {kA, 0.0, 2}}));
  ASSERT_NO_FATAL_FAILURE(end());
  ASSERT_EQ(results.count(kA), 1u);
  EXPECT_TRUE(queue->installIsPendingForWatchApp(kA)) << "not acknowledged yet";
  EXPECT_FALSE(queue->installIsPendingForWatchApp(kB));

  // Asked for again with nothing running (the reunion and the catalogue can each ask), A is
  // answered at once: a second install would send the wrist all of what it is installing.
  install(queue, kA, 2);
  EXPECT_EQ(results.count(kA), 2u);
  EXPECT_FALSE(results.all.back().second.has_value());
  EXPECT_EQ(wrist.started(), (std::vector<std::string>{"com.example.A.wrist:p", kA}));

  // Asked for again while B's install runs, A is answered at once and is not queued.
  install(queue, kB, 2);
  install(queue, kA, 2);
  EXPECT_EQ(results.count(kA), 3u);
  EXPECT_FALSE(results.all.back().second.has_value());
  ASSERT_NO_FATAL_FAILURE(end());  // B's placeholder
  ASSERT_NO_FATAL_FAILURE(end());  // B
  EXPECT_EQ(wrist.started(), (std::vector<std::string>{"com.example.A.wrist:p", kA, "com.example.B.wrist:p", kB}));

  queue->acknowledgeInstallationForWatchApp(kA);
  EXPECT_FALSE(queue->installIsPendingForWatchApp(kA));
  queue->acknowledgeInstallationForWatchApp(kA);  // a second word changes nothing

  // Never acknowledged, it is dropped; progress on the wrist restarts its time.
  reported(2, 0.0);
  clock.advance(kBXLInstallAcknowledgementTimeout - 1);
  reported(2, 0.5);
  clock.advance(kBXLInstallAcknowledgementTimeout - 1);
  EXPECT_TRUE(queue->installIsPendingForWatchApp(kA)) << "its progress restarted its time";
  clock.advance(kBXLInstallAcknowledgementTimeout + 1);
  EXPECT_FALSE(queue->installIsPendingForWatchApp(kA));
}

// While the device is unreachable nothing starts; back in reach the placeholders go first
// come first, then the actual installs by priority. A device that goes away during a
// placeholder lets it finish and holds its app's actual install until it is back.
TEST_F(ScriptedInstallQueueTest, InstallsWaitWhileTheDeviceIsUnreachableAndAnActualInstallWaitsBehindItsPlaceholder) {
  ReachableDevice device;
  ASSERT_TRUE(device.device);
  auto queue = make(device.device);
  ASSERT_NO_FATAL_FAILURE(device.set(queue, false));
  install(queue, kB, 3);
  install(queue, kA, 1);
  install(queue, kC, 2);
  EXPECT_TRUE(wrist.runs.empty());
  ASSERT_NO_FATAL_FAILURE(device.set(queue, false));  // told again, it stays as it is
  EXPECT_TRUE(wrist.runs.empty());
  EXPECT_TRUE(queue->cancelInstall(kC));  // a waiting install can still be called off
  clock.runUntilIdle();
  ASSERT_EQ(results.count(kC), 1u);

  ASSERT_NO_FATAL_FAILURE(device.set(queue, true));
  clock.runUntilIdle();
  ASSERT_EQ(wrist.started(), (std::vector<std::string>{"com.example.B.wrist:p"}));
  ASSERT_NO_FATAL_FAILURE(end());
  // Away during A's placeholder: it finishes, and the actual installs wait.
  ASSERT_NO_FATAL_FAILURE(device.set(queue, false));
  ASSERT_NO_FATAL_FAILURE(end());
  EXPECT_EQ(wrist.started(), (std::vector<std::string>{"com.example.B.wrist:p", "com.example.A.wrist:p"}));
  EXPECT_TRUE(queue->installIsPendingForWatchApp(kA));
  EXPECT_EQ(results.count(kA), 0u);

  ASSERT_NO_FATAL_FAILURE(device.set(queue, true));
  clock.runUntilIdle();
  ASSERT_NO_FATAL_FAILURE(end());
  ASSERT_NO_FATAL_FAILURE(end());
  EXPECT_EQ(wrist.started(), (std::vector<std::string>{"com.example.B.wrist:p", "com.example.A.wrist:p", kA, kB}));
  EXPECT_EQ(results.count(kA), 1u);
  EXPECT_EQ(results.count(kB), 1u);
}

}  // namespace
}  // namespace braxil
