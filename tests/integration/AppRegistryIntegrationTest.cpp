// Real processes on a private bus for the small sync daemons: the messaging link service,
// wrist-sim playing the wrist device's app registry, icons and pictures, the registry
// daemon, gorvand, and dunmard and trogand, which the bus starts for gorvand's sessions and
// for their clients; pixmard, which one test starts itself and the others leave to the bus,
// woken by the link service for the pictures that wait for it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/appcatalog/ZRGIconService.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/purge/Purvane.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/registry-client/ZRPairingStore.h"
#include "tests/integration/BurstHelpers.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSyncTest.h"
#include "tests/integration/SmallFileSystem.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
namespace ac = platform::appcatalog;
using quellind::testing::eventually;

constexpr double kWait = 60.0;
constexpr const char* kLabel = "com.orvek.pairedsync.veskappregistry";
constexpr const char* kIconsLabel = "com.orvek.pairedsync.vesktrogan";
// The refusal's text a workspace client hears while dunmard knows of no paired watch.
constexpr const char* kNoPairedDevice = "no paired device";

class AppRegistryIntegrationTest : public quellind::testing::PairedForSyncTest {
 protected:
  std::vector<std::string> wristArguments() const override { return {"--os-version", "9.0"}; }
  void beforeAdvice() override {
    ASSERT_NO_FATAL_FAILURE(giveSystemVersion("9.0"));
    ASSERT_NO_FATAL_FAILURE(setDeviceProperty(reg::ZRDevicePropertySystemBuildVersion, "20R100"));
  }
  std::vector<const char*> syncDaemons() const override { return {DUNMARD_PATH, TROGAND_PATH, PIXMARD_PATH}; }

  // The registry's record of the wrist device names its system version.
  void giveSystemVersion(const std::string& version) { setDeviceProperty(reg::ZRDevicePropertySystemVersion, version); }
  void setDeviceProperty(const std::string& property, const std::string& value) {
    reg::ZRDevicePropertyDiffs properties;
    properties[property] = reg::ZRDevicePropertyDiffType::set(platform::Value(value));
    auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}});
    const platform::Value archive = reg::encodeDiff(diff);
    ASSERT_TRUE(archive.asData());
    auto applied = registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
    ASSERT_TRUE(applied.ok()) << applied.error().description();
  }

  static pid_t dunmard() { return platform::testing::findProcessOnThisBus(DUNMARD_PATH); }
  static pid_t trogand() { return platform::testing::findProcessOnThisBus(TROGAND_PATH); }
  static pid_t pixmard() { return platform::testing::findProcessOnThisBus(PIXMARD_PATH); }

  // The bus starts dunmard at its first request; it registers with the coordinator.
  void startDunmard() { startDaemon(kLabel); }
  void startTrogand() { startDaemon(kIconsLabel); }
  void startDaemon(const char* label) {
    const auto ask = [label] {
      auto connection = platform::ipc::Connection::create(label);
      platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
      connection->resume();
      const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
      connection->invalidate();
      return answered;
    };
    ASSERT_TRUE(eventually(ask, kWait)) << label << " did not start";
    ASSERT_TRUE(fs::exists(ps::PSYGetClientListDirectory() / (std::string(label) + ".plist")));
  }



  // The identifiers a workspace client is told, or nothing when the service does not answer.
  static std::optional<std::set<std::string>> listed(ac::ZARHiddenApps hidden = ac::ZARHiddenApps::Exclude) {
    auto workspace = ac::ZARApplicationWorkspace::create();
    auto info = workspace->getWorkspaceInfo(hidden);
    if (!info.ok()) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& app : info->applications) ids.insert(app.applicationIdentifier());
    return ids;
  }
  // What wrist-sim holds.
  std::set<std::string> wristApps() const {
    std::istringstream words(wrist_.command("app-registry list"));
    std::set<std::string> out;
    std::string word;
    while (words >> word) {
      if (word == "ok" || word.find('=') != std::string::npos) continue;
      out.insert(word);
    }
    return out;
  }
  static std::size_t completions(bool success, const char* label = kLabel) {
    return count(logOf("gorvand"), std::string("Activity ") + label + " finished with success: " + (success ? "1" : "0"));
  }
  std::size_t cachedIconCount() const { return ac::LSPairedDeviceIconCache::cachedIcons(store_).size(); }
  std::string cachedIcon(const std::string& bundle, std::int32_t variant) const {
    auto data = ac::LSPairedDeviceIconCache::icon(variant, bundle, store_);
    return data ? std::string(data->begin(), data->end()) : std::string();
  }
  // Starts a session of the type once gorvand takes it: a session asked for while the last
  // one still winds down (its last activity reported, the session not yet cleared) is
  // refused, and asked for again.
  void startSessionWhenFree(ps::SyncSessionType type) {
    std::pair<std::size_t, std::size_t> before{count(logOf("gorvand"), "Scheduling syncSession "),
                                               count(logOf("gorvand"), "Tried to schedule a sync session ")};
    const auto accepted = [&] {
      ps::PSYSyncOptions options;
      options.pairingIdentifier = wrist_.pairingID.string();
      options.sessionIdentifier = platform::Uuid::random().string();
      options.syncSessionType = type;
      auto connection = platform::ipc::Connection::create("com.orvek.gorvand.connection");
      platform::ipc::Client<ps::PSYConnectionHLN> gorvand(connection);
      connection->resume();
      const platform::Value encoded = options.toValue();
      gorvand.send(ps::PSYConnectionHLN::kStartSyncWithOptions, *encoded.asDictionary());
      connections_.push_back(connection);
      // gorvand names the session it makes itself: its answer is told by counting.
      const auto answers = [] {
        const std::string log = logOf("gorvand");
        return std::pair(count(log, "Scheduling syncSession "), count(log, "Tried to schedule a sync session "));
      };
      const std::size_t scheduled = before.first, refused = before.second;
      const bool answered = eventually(
          [&] {
            const auto now = answers();
            return now.first > scheduled || now.second > refused;
          },
          kWait);
      before = answers();
      return answered && before.first > scheduled;
    };
    ASSERT_TRUE(eventually(accepted, kWait)) << "gorvand took no session";
  }
  static std::string tail(const std::string& text) { return text.size() > 20000 ? text.substr(text.size() - 20000) : text; }
  std::string dump() const {
    return wrist_.command("app-registry list") + "\n--- dunmard\n" + logOf("dunmard").substr(0, 20000) +
           "\n--- trogand\n" + tail(logOf("trogand")) + "\n--- gorvand (last part)\n" + tail(logOf("gorvand"));
  }

};

const std::set<std::string> kShown{"com.orvek.wrist.Kettle", "com.orvek.wrist.Lumen", "com.orvek.wrist.Pacer"};

TEST_F(AppRegistryIntegrationTest, TheInitialSyncMirrorsTheWristAppsAndAReunionWithTheSameMetadataDoesNotResync) {
  ASSERT_NO_FATAL_FAILURE(startDunmard());
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true) == 1; }, kWait)) << dump();
  EXPECT_EQ(listed(), kShown) << dump();
  auto all = listed(ac::ZARHiddenApps::Include);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, wristApps());
  EXPECT_TRUE(fs::exists(store_ / "VeskAppRegistry" / "Applications" / "com.orvek.wrist.Kettle" / "Application.dat"));

  // A reunion: the wrist's registry has not changed, so nothing is sent again.
  ASSERT_NO_FATAL_FAILURE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] { return completions(true) == 2; }, kWait)) << dump();
  EXPECT_EQ(count(logOf("dunmard"), "Metadata matches existing store"), 1u) << dump();

  // Changes on the wrist device come as deltas, outside any coordinator session.
  EXPECT_EQ(wrist_.command("app-registry add com.orvek.wrist.Quill Quill").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return listed() && listed()->count("com.orvek.wrist.Quill"); }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("app-registry remove com.orvek.wrist.Lumen").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return listed() && !listed()->count("com.orvek.wrist.Lumen"); }, kWait)) << dump();
  EXPECT_EQ(completions(false), 0u);
}

// dunmard killed while the watch is paired and started again by its clients' requests:
// several clients ask at once as each new process starts, and none of them is told that no
// device is paired (a request waits until dunmard has read the registry).
TEST_F(AppRegistryIntegrationTest, ARestartedDunmardNeverTellsItsClientsThatNoDeviceIsPaired) {
  ASSERT_NO_FATAL_FAILURE(startDunmard());
  ASSERT_TRUE(eventually([&] { return listed().has_value(); }, kWait)) << dump();
  constexpr int kRestarts = 5, kClients = 4, kAsks = 5;
  std::atomic<int> answered{0}, toldUnpaired{0};
  std::string other;
  std::mutex otherMutex;
  for (int restart = 0; restart < kRestarts; ++restart) {
    const pid_t before = dunmard();
    ASSERT_GT(before, 0);
    ASSERT_EQ(::kill(before, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return dunmard() != before; }, kWait));
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        for (int ask = 0; ask < kAsks; ++ask) {
          auto workspace = ac::ZARApplicationWorkspace::create();
          auto info = workspace->getWorkspaceInfo(ac::ZARHiddenApps::Include);
          if (info.ok()) {
            ++answered;
          } else if (info.error().description().find(kNoPairedDevice) != std::string::npos) {
            ++toldUnpaired;
          } else {
            std::lock_guard lock(otherMutex);
            other += info.error().description() + "\n";
          }
        }
      });
    }
    for (auto& client : clients) client.join();
  }
  EXPECT_EQ(toldUnpaired.load(), 0) << dump();
  // A request handed to the killed process as it went may end in an error of the bus; the
  // rest are answered.
  EXPECT_GE(answered.load(), kRestarts * kClients * kAsks / 2) << other;
}

// A burst of 50 workspace clients: every one is answered, dunmard's threads stay few, and
// its memory goes back near its resting size once the burst is over.
TEST_F(AppRegistryIntegrationTest, ABurstOfWorkspaceClientsIsServedByABoundedPoolAndMemoryReturns) {
  ASSERT_NO_FATAL_FAILURE(startDunmard());
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true) == 1; }, kWait)) << dump();
  ASSERT_EQ(listed(), kShown) << dump();
  const pid_t pid = dunmard();
  ASSERT_GT(pid, 0);
  const long restingKB = platform::testing::processStatus(pid, "VmRSS");
  const long restingThreads = platform::testing::processStatus(pid, "Threads");
  ASSERT_GT(restingKB, 0);

  constexpr int kClients = 50;
  constexpr int kCallsEach = 200;
  std::atomic<int> errors{0}, answered{0};
  std::atomic<long> peakThreads{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto workspace = ac::ZARApplicationWorkspace::create();
      for (int i = 0; i < kCallsEach; ++i) {
        auto info = workspace->getWorkspaceInfo(i % 2 ? ac::ZARHiddenApps::Include : ac::ZARHiddenApps::Exclude);
        if (!info.ok() || info->applications.empty()) {
          ++errors;
        } else {
          ++answered;
        }
        if (c == 0 && i % 10 == 0) {
          long now = platform::testing::processStatus(pid, "Threads");
          if (now > peakThreads) peakThreads = now;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(answered.load(), kClients * kCallsEach);
  EXPECT_LE(peakThreads.load(), restingThreads + 8) << "dunmard grew a thread per client";
  // A sanitizer's allocator keeps what is freed in quarantine: memory is measured without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kMemoryReturns = false;
#else
  constexpr bool kMemoryReturns = true;
#endif
  if (kMemoryReturns) {
    EXPECT_TRUE(eventually([&] { return platform::testing::processStatus(pid, "VmRSS") <= 2 * restingKB; }, kWait))
        << "resting " << restingKB << " kB, now " << platform::testing::processStatus(pid, "VmRSS") << " kB";
  }
  EXPECT_EQ(dunmard(), pid);
}

// dunmard started before any watch is paired serves its workspace name at once, answering
// that no device is paired, and serves the wrist's apps once the watch pairs.
// dunmard's store on a small file system of its own (a tmpfs; mounting one needs root), the
// wrist device's files outside it.
class FullDiskAppRegistryTest : public AppRegistryIntegrationTest {
 protected:
  void SetUp() override {
    AppRegistryIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = store_ / "VeskAppRegistry";
    if (auto why = disk_.mount(folder_, "2m")) GTEST_SKIP() << *why;
  }
  void TearDown() override {
    if (disk_.mounted()) {
      if (const pid_t pid = dunmard(); pid > 0) ::kill(pid, SIGKILL);
      eventually([] { return dunmard() <= 0; }, kWait);
      disk_.unmount();
    }
    AppRegistryIntegrationTest::TearDown();
  }
  fs::path folder_;
  tests::integration::SmallFileSystem disk_;
};

// On a full disk the initial session fails with its reason rather than count as done, and
// once there is room the next one mirrors the wrist's apps.
TEST_F(FullDiskAppRegistryTest, TheInitialSessionFailsOnAFullDiskAndTheNextCompletesOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(startDunmard());
  const fs::path filler = disk_.fill(4 * 1024);
  advise();
  ASSERT_TRUE(eventually([&] { return completions(false) >= 1; }, kWait)) << dump();
  EXPECT_EQ(completions(true), 0u);
  // gorvand ends the session with the reason, which its progress clients (the companion app) read.
  EXPECT_TRUE(eventually([&] { return logOf("gorvand").find("ended as failed, the disk is full") != std::string::npos; }, kWait))
      << logOf("gorvand");
  fs::remove(filler);
  ASSERT_NO_FATAL_FAILURE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] { return completions(true) >= 1 && listed() == kShown; }, kWait)) << dump();
}

class AppRegistryBeforePairingTest : public AppRegistryIntegrationTest {
 protected:
  void beforeWrist() override {
    // dunmard reads the registry before it answers, so the registry starts now: its test
    // mode must be set first.
    ASSERT_TRUE(quellind::testing::setRegistryTestMode());
    ASSERT_NO_FATAL_FAILURE(startDunmard());
    // The refusal comes once the registry has said that no watch is paired; a daemon that
    // waited for a pairing instead would answer none within the bound.
    auto workspace = ac::ZARApplicationWorkspace::create(std::chrono::seconds(20));
    unpaired_ = workspace->getWorkspaceInfo(ac::ZARHiddenApps::Include);
    // The registry has settled with no watch; the fixture's pairing is a record applied as
    // the registry starts, so the registry goes and the pairing starts it again (dunmard's
    // wait follows it there).
    ASSERT_NO_FATAL_FAILURE(stopRegistry());
  }
  void beforeAdvice() override {
    // dunmard and gorvand (which the first registry started) may bring the registry back
    // before the pairing reaches it, and a registry that settled unpaired takes the record
    // without making it the active watch: then it goes again and the pairing meets its
    // next start.
    bool retried = false;
    for (int attempt = 0; attempt < 5 && !eventually([&] { return pairingIsActive(); }, 15.0); ++attempt) {
      retried = true;
      ASSERT_NO_FATAL_FAILURE(stopRegistry());
      ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist",
                                                             store_, wristCapabilities()));
    }
    ASSERT_TRUE(pairingIsActive()) << "the registry never made the pairing its active watch";
    // Such a registry also purged the wrist device, its link key with it, from the link
    // service, as it does every device it holds no record of: the device is paired with the
    // link service again, now that the registry keeps it.
    if (retried) {
      ASSERT_TRUE(wrist_.pairWithLinkService()) << "the wrist device could not be paired with the link service again";
    }
    AppRegistryIntegrationTest::beforeAdvice();
  }
  void stopRegistry() {
    if (const pid_t registry = quellind::testing::quellindPidFor(platform::files::deviceRoot()); registry > 0) {
      ASSERT_EQ(::kill(registry, SIGKILL), 0);
      // Gone from the bus too: until the bus has let its names go, the pairing applied next
      // would reach the killed process and be interrupted with it.
      ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(registry); }, kWait));
    }
  }
  bool pairingIsActive() const {
    auto found = reg::ZRPairingStoreOf(*registry_);
    return found && found->pairingID == wrist_.pairingID;
  }
  std::optional<platform::Result<ac::ZARWorkspaceInfo>> unpaired_;
};

TEST_F(AppRegistryBeforePairingTest, DunmardAnswersAtOnceWithoutAPairingAndServesTheAppsOnceOneComes) {
  ASSERT_TRUE(unpaired_);
  ASSERT_FALSE(unpaired_->ok()) << "a workspace was served with no paired device";
  EXPECT_TRUE(platform::ipc::isError(unpaired_->error(), platform::ipc::ErrorCode::RequestRefused))
      << unpaired_->error().description();
  EXPECT_NE(unpaired_->error().description().find("no paired device"), std::string::npos)
      << unpaired_->error().description();

  const pid_t pid = dunmard();
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true) == 1; }, kWait)) << dump();
  EXPECT_EQ(listed(), kShown) << dump();
  EXPECT_EQ(dunmard(), pid) << "dunmard was started again";
  EXPECT_TRUE(fs::exists(store_ / "VeskAppRegistry" / "Applications" / "com.orvek.wrist.Kettle" / "Application.dat"));
}

TEST_F(AppRegistryIntegrationTest, HostileOrUndecodableWristRecordsFailTheSessionAndTheDaemonKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(startDunmard());
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true) == 1; }, kWait)) << dump();
  const pid_t pid = dunmard();
  std::size_t failed = 0;
  for (const char* fault : {"hostile", "garbage", "unmapped", "error"}) {
    EXPECT_EQ(wrist_.command(std::string("app-registry fault ") + fault), std::string("ok fault=") + fault);
    ASSERT_NO_FATAL_FAILURE(startSessionWhenFree(ps::SyncSessionType::Initial));  // the reset carries the fault
    ASSERT_TRUE(eventually([&] { return completions(false) == failed + 1; }, kWait)) << fault << "\n" << dump();
    ++failed;
    EXPECT_EQ(listed(), kShown) << fault;
  }
  EXPECT_FALSE(fs::exists(store_ / "escaped"));
  EXPECT_FALSE(fs::exists(store_ / "VeskAppRegistry" / "escaped"));
  EXPECT_EQ(dunmard(), pid) << "dunmard stopped";

  // Honest again: the next change reaches the mirror in the same process.
  EXPECT_EQ(wrist_.command("app-registry fault none"), "ok fault=none");
  EXPECT_EQ(wrist_.command("app-registry add com.orvek.wrist.Quill Quill").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return listed() && listed()->count("com.orvek.wrist.Quill"); }, kWait)) << dump();
  EXPECT_EQ(dunmard(), pid);
}

TEST_F(AppRegistryIntegrationTest, AKillInTheMiddleOfACommitLeavesTheWholeTransactionAndTheNextSessionCompletes) {
  const fs::path marker = platform::files::deviceRoot() / "kill-once";
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable,
                                                             "write:Application.dat:renamed"));
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointOnceVariable,
                                                             marker.string()));
  ASSERT_NO_FATAL_FAILURE(startDunmard());
  const pid_t first = dunmard();
  advise();
  // The first application written kills dunmard, its journal written and its commit half done.
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && dunmard() != first; }, kWait)) << dump();
  EXPECT_TRUE(fs::exists(store_ / "VeskAppRegistry" / "Transaction.journal"));

  // The next process (a workspace client starts it) finishes the commit before it answers.
  ASSERT_TRUE(eventually([&] { return listed() == kShown; }, kWait)) << dump();
  EXPECT_FALSE(fs::exists(store_ / "VeskAppRegistry" / "Transaction.journal"));
  EXPECT_NE(logOf("dunmard").find("Finished the commit an earlier process left in the journal"), std::string::npos);

  // And the next session runs to its end.
  ASSERT_NO_FATAL_FAILURE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] { return completions(true) >= 1; }, kWait)) << dump();
}

TEST_F(AppRegistryIntegrationTest, TheInitialSyncCachesTheWristIconsLookupsAndABuildChangeRefreshesThem) {
  ASSERT_NO_FATAL_FAILURE(startTrogand());
  advise();
  // Three apps in the two variants of the phone's icon library.
  ASSERT_TRUE(eventually([&] { return completions(true, kIconsLabel) >= 1 && cachedIconCount() == 6; }, kWait)) << dump();
  EXPECT_NE(cachedIcon("com.orvek.wrist.Kettle", 2).find("Kettle@2#20R100"), std::string::npos);

  // A lookup that the cache holds, then one the wrist device is asked for (and that is kept).
  ac::ZRGWristAppIconClient client;
  auto cached = client.iconForBundleID("com.orvek.wrist.Kettle", 3, 5);
  ASSERT_TRUE(cached.ok()) << cached.error().description();
  ASSERT_TRUE(cached.value());
  EXPECT_EQ(std::string(cached.value()->begin(), cached.value()->end()), cachedIcon("com.orvek.wrist.Kettle", 3));
  auto asked = client.iconForBundleID("com.orvek.wrist.Lumen", 7, 5);
  ASSERT_TRUE(asked.ok() && asked.value()) << dump();
  EXPECT_NE(std::string(asked.value()->begin(), asked.value()->end()).find("Lumen@7"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !cachedIcon("com.orvek.wrist.Lumen", 7).empty(); }, kWait));
  auto unknown = client.iconForBundleID("com.orvek.wrist.Nothing", 2, 5);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown.value());

  // A process without the entitlements is told nothing, by either daemon.
  platform::testing::ChildProcess unentitled;
  ASSERT_TRUE(unentitled.start({UNENTITLED_CLIENT_PATH}, kWait));
  EXPECT_EQ(unentitled.readyLine(), "ready workspace=refused icon=refused purge=refused");
  EXPECT_NE(logOf("dunmard").find("Refusing a workspace connection"), std::string::npos);
  EXPECT_NE(logOf("trogand").find("No entitlement com.orvek.vesk.vesktrogan"), std::string::npos);

  // The wrist device asks for the phone's first-party icons; other apps are not told of.
  const fs::path bundle = platform::files::deviceRoot() / "staging" / "Ledger.app";
  fs::create_directories(bundle);
  std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                       << "<key>CFBundleIdentifier</key><string>com.orvek.Ledger</string></dict></plist>\n";
  std::ofstream(bundle / "Icon-2.png", std::ios::binary) << "\x89PNG\r\n\x1a\nledger";
  ASSERT_TRUE(ac::LSApplicationCatalog::registerBundle(bundle, ac::kLSSystemApplicationType).ok());
  EXPECT_EQ(wrist_.command("icons ask com.orvek.Ledger 2").rfind("ok", 0), 0u);
  EXPECT_EQ(wrist_.command("icons ask com.orvek.Elsewhere 2").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("icons got").rfind("ok count=2", 0) == 0; }, kWait)) << dump();
  const std::string got = wrist_.command("icons got");
  EXPECT_NE(got.find("com.orvek.Ledger:2:14"), std::string::npos) << got;
  EXPECT_NE(got.find("com.orvek.Elsewhere:2:0"), std::string::npos) << got;

  // And for all of them, in two variants: a system app tagged hidden is left out, and a
  // variant the app has no icon for is left out of the answer.
  const fs::path hidden = platform::files::deviceRoot() / "staging" / "Quarry.app";
  fs::create_directories(hidden);
  std::ofstream(hidden / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                       << "<key>CFBundleIdentifier</key><string>com.orvek.Quarry</string>"
                                       << "<key>DMAppTags</key><array><string>hidden</string></array></dict></plist>\n";
  std::ofstream(hidden / "Icon-2.png", std::ios::binary) << "\x89PNG\r\n\x1a\nquarry";
  ASSERT_TRUE(ac::LSApplicationCatalog::registerBundle(hidden, ac::kLSSystemApplicationType).ok());
  EXPECT_EQ(wrist_.command("icons ask-all 2 3").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("icons got").rfind("ok count=2", 0) != 0; }, kWait)) << dump();
  const std::string all = wrist_.command("icons got");
  EXPECT_NE(all.find("com.orvek.Ledger:2:14"), all.rfind("com.orvek.Ledger:2:14")) << "asked twice, told twice: " << all;
  EXPECT_EQ(all.find("com.orvek.Ledger:3:"), std::string::npos) << all;
  EXPECT_EQ(all.find("com.orvek.Quarry"), std::string::npos) << all;
  EXPECT_NE(logOf("trogand").find("received full sync request"), std::string::npos);

  // A new build on the wrist device: its icons are fetched again without a session.
  EXPECT_EQ(wrist_.command("icons build 20R200"), "ok build=20R200");
  ASSERT_NO_FATAL_FAILURE(setDeviceProperty(reg::ZRDevicePropertySystemBuildVersion, "20R200"));
  ASSERT_TRUE(eventually([&] { return cachedIcon("com.orvek.wrist.Kettle", 2).find("#20R200") != std::string::npos; },
                         kWait))
      << dump();
  EXPECT_EQ(cachedIconCount(), 6u) << "the refresh replaces the whole set";

  // The storage purge: only its urgency 3, given as a number, drops the pairing's icons.
  namespace pg = platform::purge;
  constexpr const char* kPurge = "com.orvek.mobile.purvane_vesk_trogan";
  for (std::int64_t urgency : {1, 2, 4}) {
    auto answer = pg::requestPurge(kPurge, urgency);
    ASSERT_TRUE(answer.ok()) << answer.error().description();
    EXPECT_TRUE(answer.value().empty());
    EXPECT_EQ(cachedIconCount(), 6u) << urgency;
  }
  // A purge service that fails, or stays silent, drops nothing.
  auto& defaults = platform::UserDefaults::shared();
  for (const char* fault : {"fail", "silent"}) {
    ASSERT_TRUE(defaults.setAppValue("PurgeFault", platform::Value(fault), pg::kPurvaneSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(pg::kPurvaneSettingsDomain).ok());
    EXPECT_EQ(pg::requestPurge(kPurge, 3).ok(), std::string(fault) == "silent") << fault;
    EXPECT_EQ(cachedIconCount(), 6u) << fault;
  }
  ASSERT_TRUE(defaults.setAppValue("PurgeFault", platform::Value(), pg::kPurvaneSettingsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(pg::kPurvaneSettingsDomain).ok());
  auto purged = pg::requestPurge(kPurge, 3);
  ASSERT_TRUE(purged.ok()) << purged.error().description();
  EXPECT_TRUE(purged.value().empty());
  EXPECT_EQ(cachedIconCount(), 0u);
  EXPECT_NE(logOf("trogand").find("for the storage purge"), std::string::npos);
}

// A burst of 50 icon clients asking for cached icons: every one is answered, trogand's
// threads stay few, and its memory goes back near its resting size once the burst is over.
TEST_F(AppRegistryIntegrationTest, ABurstOfIconClientsIsAnsweredWithFewThreadsAndMemoryReturns) {
  ASSERT_NO_FATAL_FAILURE(startTrogand());
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true, kIconsLabel) >= 1 && cachedIconCount() == 6; }, kWait)) << dump();
  const pid_t pid = trogand();
  ASSERT_GT(pid, 0);
  const long restingKB = quellind::testing::procStatus(pid, "VmRSS");
  const long restingThreads = quellind::testing::procStatus(pid, "Threads");
  ASSERT_GT(restingKB, 0);
  constexpr int kClients = 50, kCalls = 100;
  const auto burst = quellind::testing::runBurst(pid, kClients, kCalls, [] {
    auto client = std::make_shared<ac::ZRGWristAppIconClient>();
    return [client] {
      auto icon = client->iconForBundleID("com.orvek.wrist.Kettle", 2, 30);
      return icon.ok() && icon.value().has_value();
    };
  });
  EXPECT_EQ(burst.errors, 0);
  EXPECT_EQ(burst.answered, kClients * kCalls);
  EXPECT_LE(burst.peakThreads, restingThreads + quellind::testing::kBurstThreadGrowth) << "trogand grew a thread per client";
  if (quellind::testing::kBurstMemoryIsMeasured) {
    EXPECT_TRUE(eventually([&] { return quellind::testing::procStatus(pid, "VmRSS") <= 2 * restingKB; }, kWait))
        << "resting " << restingKB << " kB, now " << quellind::testing::procStatus(pid, "VmRSS") << " kB";
  }
  EXPECT_EQ(trogand(), pid);
}

TEST_F(AppRegistryIntegrationTest, HostileDamagedOrUnmatchedIconAnswersKeepTheOldIcons) {
  ASSERT_NO_FATAL_FAILURE(startTrogand());
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true, kIconsLabel) >= 1 && cachedIconCount() == 6; }, kWait)) << dump();
  const std::string before = cachedIcon("com.orvek.wrist.Pacer", 3);
  const pid_t pid = trogand();
  std::size_t failed = completions(false, kIconsLabel);
  for (const char* fault : {"hostile", "garbage"}) {
    EXPECT_EQ(wrist_.command(std::string("icons fault ") + fault), std::string("ok fault=") + fault);
    ASSERT_NO_FATAL_FAILURE(startSessionWhenFree(ps::SyncSessionType::Initial));
    ASSERT_TRUE(eventually([&] { return completions(false, kIconsLabel) == failed + 1; }, kWait)) << fault << dump();
    ++failed;
    EXPECT_EQ(cachedIconCount(), 6u) << fault;
    EXPECT_EQ(cachedIcon("com.orvek.wrist.Pacer", 3), before) << fault;
  }
  EXPECT_FALSE(fs::exists(store_ / "escaped"));
  EXPECT_FALSE(fs::exists(store_ / ac::kLSPairedDeviceIconCacheFolder / "escaped"));

  // An answer that names another request is dropped; the session waits for its own answer.
  EXPECT_EQ(wrist_.command("icons fault unmatched"), "ok fault=unmatched");
  EXPECT_EQ(wrist_.command("icons build 20R300"), "ok build=20R300");
  ASSERT_NO_FATAL_FAILURE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] { return logOf("trogand").find("mismatched identifer") != std::string::npos; }, kWait))
      << dump();
  EXPECT_EQ(cachedIcon("com.orvek.wrist.Pacer", 3), before);
  // The next full sync (a build change) ends the one waiting, which fails its session, and
  // brings the new icons.
  EXPECT_EQ(wrist_.command("icons fault none"), "ok fault=none");
  ASSERT_NO_FATAL_FAILURE(setDeviceProperty(reg::ZRDevicePropertySystemBuildVersion, "20R300"));
  ASSERT_TRUE(eventually([&] { return completions(false, kIconsLabel) == failed + 1; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return cachedIcon("com.orvek.wrist.Pacer", 3).find("#20R300") != std::string::npos; },
                         kWait))
      << dump();
  EXPECT_EQ(trogand(), pid) << "trogand stopped";
}

TEST_F(AppRegistryIntegrationTest, AScreenshotReachesThePhotoLibraryAndAFacePictureTheSendersStore) {
  platform::testing::ChildProcess pixmard;
  ASSERT_TRUE(pixmard.start({PIXMARD_PATH}, kWait));
  const fs::path face = store_ / "ActiveWatchFace@2x.png";
  auto library = platform::photos::PHPhotoLibrary::sharedPhotoLibrary();
  const auto screenshots = [&] {
    (void)library->reload();
    return library->snapshot()->assets.size();
  };

  EXPECT_EQ(wrist_.command("pictures face 312 390").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return fs::exists(face); }, kWait)) << logOf("pixmard");
  EXPECT_EQ(wrist_.command("pictures screenshot").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return screenshots() == 1; }, kWait)) << logOf("pixmard");

  // Pictures that are no image, and bytes that are no archive: dropped, and pixmard goes on.
  const auto before = platform::files::readFile(face);
  for (const char* bad : {"pictures garbage face", "pictures garbage screenshot", "pictures junk"}) {
    EXPECT_EQ(wrist_.command(bad).rfind("ok", 0), 0u) << bad;
  }
  ASSERT_TRUE(eventually([&] { return count(logOf("pixmard"), "Finished processing image") >= 5; }, kWait))
      << logOf("pixmard");
  EXPECT_EQ(screenshots(), 1u);
  EXPECT_EQ(*platform::files::readFile(face), *before);
  EXPECT_EQ(wrist_.command("pictures face 100 100").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return platform::files::readFile(face).ok() && *platform::files::readFile(face) != *before; },
                         kWait))
      << logOf("pixmard");
  EXPECT_TRUE(pixmard.running());
}

// No test starts pixmard here: the link service holds the pictures and wakes pixmard's wake
// name, and the bus starts it.
TEST_F(AppRegistryIntegrationTest, PicturesThatWaitInTheLinkServiceStartPixmardThroughItsWakeName) {
  ASSERT_EQ(pixmard(), -1);
  auto library = platform::photos::PHPhotoLibrary::sharedPhotoLibrary();
  const auto screenshots = [&] {
    (void)library->reload();
    return library->snapshot()->assets.size();
  };
  const fs::path face = store_ / "ActiveWatchFace@2x.png";
  EXPECT_EQ(wrist_.command("pictures face 312 390").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return fs::exists(face); }, kWait)) << logOf("pixmard");
  const pid_t woken = pixmard();
  EXPECT_GT(woken, 0);
  // The held message may reach it before the wake itself does.
  EXPECT_TRUE(eventually([] { return count(logOf("pixmard"), "Woken for the traffic of com.orvek.private.velmet.vistrel") >= 1; },
                         kWait))
      << logOf("pixmard");

  // Running, it takes the next picture straight away.
  EXPECT_EQ(wrist_.command("pictures screenshot").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return screenshots() == 1; }, kWait)) << logOf("pixmard");
  EXPECT_EQ(pixmard(), woken);
}

// The photo library answering never, then late: each screenshot is kept, the one never
// answered is reported as a failure once pixmard's wait is over, and pixmard goes on. The
// first screenshot is what wakes pixmard here.
TEST_F(AppRegistryIntegrationTest, AScreenshotTheLibraryNeverAnswersIsKeptAndReportedAndPixmardGoesOn) {
  namespace ph = platform::photos;
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("ChangeAnswer", platform::Value("never"), ph::kPHPhotoLibrarySettingsDomain).ok());
  auto library = ph::PHPhotoLibrary::sharedPhotoLibrary();
  const auto screenshots = [&] {
    (void)library->reload();
    return library->snapshot()->assets.size();
  };
  const auto finished = [](bool success) {
    return count(logOf("pixmard"), std::string("Finished with success: ") + (success ? "1" : "0"));
  };

  EXPECT_EQ(wrist_.command("pictures screenshot").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return finished(false) == 1; }, kWait)) << logOf("pixmard");
  EXPECT_NE(logOf("pixmard").find("The photo library did not answer within"), std::string::npos) << logOf("pixmard");
  EXPECT_EQ(screenshots(), 1u);

  ASSERT_TRUE(defaults.setAppValue("ChangeAnswer", platform::Value("late"), ph::kPHPhotoLibrarySettingsDomain).ok());
  ASSERT_TRUE(defaults.setAppValue("ChangeDelaySeconds", platform::Value(1.0), ph::kPHPhotoLibrarySettingsDomain).ok());
  EXPECT_EQ(wrist_.command("pictures screenshot").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return finished(true) == 1; }, kWait)) << logOf("pixmard");
  EXPECT_EQ(finished(false), 1u);
  EXPECT_EQ(screenshots(), 2u);
  EXPECT_GT(pixmard(), 0);
  ASSERT_TRUE(defaults.setAppValue("ChangeAnswer", platform::Value(), ph::kPHPhotoLibrarySettingsDomain).ok());
}

TEST_F(AppRegistryIntegrationTest, ThePreLaunchPhaseRelaysTheWristsProgressAndOnlyItsOwnEndCompletesIt) {
  constexpr const char* kPrelaunch = "com.orvek.pairedsync.vesktrogan.prelaunch";
  constexpr const char* kDomain = "com.orvek.Wendril.Prelaunch";
  const auto onWrist = [&] { return wrist_.command(std::string("prefs ") + kDomain); };
  const auto trogandSaid = [&](const std::string& what) {
    return eventually([&] { return logOf("trogand").find(what) != std::string::npos; }, kWait);
  };
  const auto write = [&](const std::string& key, const std::string& json, const std::string& pairing = {}) {
    const std::string answer =
        wrist_.command("prefs write " + std::string(kDomain) + " " + key + " " + json + (pairing.empty() ? "" : " " + pairing));
    EXPECT_EQ(answer.rfind("ok sent=", 0), 0u) << answer;
  };
  EXPECT_EQ(wrist_.command("prefs prelaunch silent"), "ok prelaunch=silent");
  ASSERT_NO_FATAL_FAILURE(startTrogand());
  ASSERT_TRUE(eventually([&] { return fs::exists(ps::PSYGetClientListDirectory() / (std::string(kPrelaunch) + ".plist")); },
                         kWait));
  advise();
  // The phone opens the phase: "StartDate" in the device's copy, and on the device.
  ASSERT_TRUE(eventually([&] { return onWrist().find("StartDate=") != std::string::npos; }, kWait)) << dump();
  EXPECT_TRUE(fs::exists(store_ / "SyncedPrefs" / (std::string(kDomain) + ".plist")));
  ASSERT_TRUE(eventually([&] { return completions(true, kIconsLabel) >= 1; }, kWait)) << dump();

  // An end from before the phase began, and one the device sends for another pairing: the
  // session stays open.
  write("EndDate", "1");
  ASSERT_TRUE(trogandSaid("Ignoring an end of the pre-launch phase from before it began")) << dump();
  write("EndDate", "4000000000", platform::Uuid::random().string());
  ASSERT_TRUE(eventually([] { return logOf("veskprefsyncd").find("sent a change for pairing") != std::string::npos; },
                         kWait));
  // A domain that is no plain name is kept nowhere.
  EXPECT_EQ(wrist_.command("prefs write ../escaped EndDate 4000000000").rfind("ok sent=", 0), 0u);
  write("Progress", "0.25");
  ASSERT_TRUE(trogandSaid("Pre-launch progress 0.250000")) << dump();
  EXPECT_EQ(completions(true, kPrelaunch) + completions(false, kPrelaunch), 0u) << dump();
  EXPECT_FALSE(fs::exists(store_ / "escaped.plist"));
  EXPECT_FALSE(fs::exists(store_ / "SyncedPrefs" / "escaped.plist"));

  // The device's end completes the session; a second end finds no phase.
  write("EndDate", "4000000000");
  ASSERT_TRUE(eventually([&] { return completions(true, kPrelaunch) == 1; }, kWait)) << dump();
  write("EndDate", "4000000001");
  ASSERT_TRUE(trogandSaid("Ignoring the pre-launch end: no phase runs")) << dump();

  // A device older than 3.0 has no such phase: its session completes at once, nothing is sent.
  const std::string before = onWrist();
  ASSERT_NO_FATAL_FAILURE(giveSystemVersion("2.9"));
  ASSERT_NO_FATAL_FAILURE(startSessionWhenFree(ps::SyncSessionType::Initial));
  ASSERT_TRUE(eventually([&] { return completions(true, kPrelaunch) == 2; }, kWait)) << dump();
  EXPECT_NE(logOf("trogand").find("has no pre-launch phase"), std::string::npos);
  EXPECT_EQ(onWrist(), before);
  EXPECT_EQ(completions(false, kPrelaunch), 0u);
}

}  // namespace
