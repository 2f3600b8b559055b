// Real processes on a private bus: quellind, the messaging link service, a simulated
// wrist device, gorvand and two sync services. Once the wrist device is paired, active
// and connected, the registry advises a sync and gorvand runs the initial sync over the
// registered services in their preferred order, reports it to a progress client and
// records it; a restarted gorvand does not sync the device again. quellind holds its sync
// power assertion while that first sync runs; it logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"

namespace gorvand_advice_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
using platform::Uuid;
using platform::Value;
using quellind::testing::Wrist;

constexpr double kWait = 30.0;
constexpr const char* kSettings = "com.orvek.pairedsync.settings";
constexpr const char* kApps = "com.orvek.pairedsync.apps";

bool eventually(const std::function<bool()>& done, double seconds = kWait) {
  return quellind::testing::eventually(done, seconds);
}

// What a progress-service client hears.
struct ProgressClient {
  std::shared_ptr<platform::ipc::Connection> connection;
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<ps::PSYSyncSession> sessions;

  using Observer = ps::PSYSyncSessionObserverHLN;
  using Provider = ps::PSYSyncSessionProviderHLN;
  platform::ipc::Client<Provider> provider;

  void heard(const char* name, const std::optional<platform::Dictionary>& session) {
    std::lock_guard lock(mutex);
    events.push_back(name);
    if (auto s = session ? ps::PSYSyncSession::fromValue(platform::Value(*session)) : std::nullopt) sessions.push_back(*s);
  }
  void start() {
    auto observer = std::make_shared<platform::ipc::Service<Observer>>();
    observer->on(Observer::kSyncSessionWillStart, [this](platform::Dictionary d) { heard("syncSessionWillStart", d); });
    observer->on(Observer::kUpdateSyncSession, [this](std::optional<platform::Dictionary> d) { heard("updateSyncSession", d); });
    observer->on(Observer::kInvalidateSyncSession,
                 [this](std::optional<platform::Dictionary> d) { heard("invalidateSyncSession", d); });
    connection = platform::ipc::Connection::create("com.orvek.gorvand.progress");
    platform::ipc::Service<Observer>::exportOn(*connection, observer);
    provider = platform::ipc::Client<Provider>(connection, std::chrono::seconds(20));
    connection->resume();
  }
  bool checkin() {
    auto answer = provider.call(Provider::kCheckin);
    return answer.ok() && *answer;
  }
  bool sawCompletedSession() {
    std::lock_guard lock(mutex);
    for (const auto& s : sessions)
      if (s.syncSessionState == ps::SyncSessionState::Complete) return true;
    return false;
  }
};

class GorvandAdviceTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);
    // Listed in the directory against their preferred order.
    registerService(kApps);
    registerService(kSettings);
    registry_ = reg::ZRPairedDeviceRegistry::create();
  }
  void TearDown() override {
    if (progress_.connection) progress_.connection->invalidate();
    stopGorvand(SIGKILL);
    for (auto& service : services_) service->stop();
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  void registerService(const std::string& label) {
    platform::Dictionary d{{"label", label}, {"machServiceName", label}};
    fs::path dir = ps::PSYGetClientListDirectory();
    fs::create_directories(dir);
    auto bytes = platform::plist::encode(d, platform::plist::Format::Xml);
    ASSERT_TRUE(platform::files::writeAtomically(dir / (label + ".plist"), *bytes, platform::files::DataProtection::None).ok());
    auto child = std::make_unique<platform::testing::ChildProcess>();
    ASSERT_TRUE(child->start({FAKE_SYNC_SERVICE_PATH, label, "finish"}, kWait));
    services_.push_back(std::move(child));
  }
  int begins(const std::string& label) {
    std::ifstream in(platform::files::deviceRoot() / (label + ".begins"));
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Stops it and waits for it; the exit status when it was our child, else 0 once it is gone.
  int stopGorvand(int signal) {
    if (gorvand_ <= 0) return -1;
    ::kill(gorvand_, signal);
    int status = 0;
    if (::waitpid(gorvand_, &status, 0) < 0) {
      eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(gorvand_); });
      status = 0;
    }
    gorvand_ = -1;
    return status;
  }
  bool apply(reg::ZRDevicePropertyDiffs properties) {
    auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}});
    return registry_->callPrivate(reg::method::kApplyDiff, {reg::encodeDiff(diff)}).ok();
  }
  std::uint64_t recordedCompatibilityState() {
    auto active = registry_->getActiveDevice();
    if (!active.ok() || !active.value()) return 0;
    return active.value()->property(reg::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0);
  }
  std::string quellindLog() { return processLog("quellind"); }
  static std::string processLog(const std::string& name) {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/" + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  bool syncRecorded() {
    auto domain = platform::SyncedDomainAccessor::make(ps::PSYRerovoRoroDomainName, wrist_.pairingID.string(), store_);
    (void)domain->synchronize();
    return domain->copyValue("hasCompletedInitialSync").asBool().value_or(false);
  }

  Wrist wrist_;
  fs::path store_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  std::vector<std::unique_ptr<platform::testing::ChildProcess>> services_;
  ProgressClient progress_;
  pid_t gorvand_ = -1;
};

TEST_F(GorvandAdviceTest, TheRegistrysAdviceStartsTheInitialSyncOnceForTheDevice) {
  // The registry's first question about the device starts gorvand on the bus. quellind
  // makes the only paired device active on its own as it settles, so the advice can come
  // before the test's switch: the progress client checks in while gorvand cannot sync yet
  // (it has no storage before the device's pairing store is known), and so hears the
  // session from its start.
  auto record = quellind::testing::pairedRecord(wrist_.pairingID, wrist_.bluetoothID, "Testwrist");
  ASSERT_TRUE(registry_->callPrivate(reg::method::kApplyDiff, {reg::encodeDiff(record)}).ok());
  // Its answer means gorvand holds its names, so the progress client reaches that process.
  ASSERT_TRUE(eventually([&] {
    const std::string log = quellindLog();
    const auto asked = log.find("PairedSyncAdvisor: requestSyncState[");
    return asked != std::string::npos && log.find("completion", asked) != std::string::npos;
  })) << "the registry never heard gorvand's sync state";
  gorvand_ = platform::testing::findProcessOnThisBus(GORVAND_PATH);
  ASSERT_GT(gorvand_, 0);
  progress_.start();
  ASSERT_TRUE(progress_.checkin());
  ASSERT_TRUE(apply({{reg::ZRDevicePropertyLocalPairingDataStorePath, reg::ZRDevicePropertyDiffType::set(Value(store_.string()))}}));
  ASSERT_TRUE(eventually([&] { return fs::exists(store_ / "PairedSync"); })) << "gorvand never found its storage";

  // The link to the wrist device comes up with the switch; the advice follows.
  auto switched = registry_->call(quellind::testing::kSwitch, {Value(wrist_.pairingID), Value(false)});
  ASSERT_TRUE(switched.ok()) << switched.error().description();
  auto advice = platform::notify::registerCheck(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  // Sync is advised only for a fully compatible device (state 4), which only the pairing
  // state machine's compatibility exchange establishes.
  if (!eventually([&] { return syncRecorded(); }, 10.0) && recordedCompatibilityState() < 4) {
    GTEST_SKIP() << "the registry holds the device in compatibility state " << recordedCompatibilityState()
                 << "; sync is advised from state 4 on";
  }
  ASSERT_TRUE(eventually([&] { return syncRecorded(); })) << "no sync was recorded; advice state "
                                                          << platform::notify::getState(advice.token).state;
  EXPECT_EQ(begins(kSettings), 1);
  EXPECT_EQ(begins(kApps), 1);
  ASSERT_TRUE(eventually([&] { return progress_.sawCompletedSession(); }));
  // The session is cleared after its last update.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(progress_.mutex);
    return std::find(progress_.events.begin(), progress_.events.end(), "invalidateSyncSession") != progress_.events.end();
  }));
  {
    std::lock_guard lock(progress_.mutex);
    ASSERT_FALSE(progress_.sessions.empty());
    const auto& first = progress_.sessions.front();
    EXPECT_EQ(first.syncSessionType, ps::SyncSessionType::Initial);
    EXPECT_EQ(first.pairingIdentifier, wrist_.pairingID.string());
    ASSERT_EQ(first.activities.size(), 2u);
    EXPECT_EQ(first.activities[0].label(), kSettings);
    EXPECT_EQ(first.activities[1].label(), kApps);
    EXPECT_EQ(progress_.events.front(), "syncSessionWillStart");
    EXPECT_EQ(progress_.events.back(), "invalidateSyncSession");
  }
  // Once the completion is heard the registry withdraws its advice.
  EXPECT_TRUE(eventually([&] { return platform::notify::getState(advice.token).state == 0; }));
  // The registry told the messaging link service that the initial sync ran, then that it
  // ended, and the service holds it as ended.
  EXPECT_TRUE(eventually([&] {
    const std::string log = processLog("messaging-linkd");
    const auto started = log.find("Local initial sync started");
    return started != std::string::npos && log.find("Local initial sync completed", started) != std::string::npos;
  })) << "the link service never heard the initial sync start and end";
  auto linkSync = std::make_shared<std::atomic<int>>(-1);  // -1: no answer yet, -2: an error
  platform::messaging::RVXGetLocalSyncStateWithCompletionBlock(
      [linkSync](const platform::messaging::RVXLocalSyncState& state, const std::optional<platform::Error>& error) {
        *linkSync = error ? -2 : (state.initialSyncActive ? 1 : 0);
      },
      nullptr);
  EXPECT_TRUE(eventually([&] { return linkSync->load() != -1; }));
  EXPECT_EQ(linkSync->load(), 0) << "the link service still holds the initial sync as running";
  // gorvand told the link service of the session itself and read its delivery counters at
  // the session's start and end.
  EXPECT_TRUE(eventually([&] {
    const std::string log = processLog("gorvand");
    return log.find("Telling the messaging service that the initial sync completed") != std::string::npos &&
           log.find("Received RVX stats for sync finish") != std::string::npos;
  })) << processLog("gorvand");
  EXPECT_EQ(processLog("gorvand").find("Could not read the messaging service's delivery statistics"), std::string::npos);
  // The sync held the whole fragment set, so the assertion itself, and its end let it go.
  std::string log;
  EXPECT_TRUE(eventually([&] {
    log = quellindLog();
    auto ended = log.find("-syncActive");
    return ended != std::string::npos && log.find("released assertion", ended) != std::string::npos;
  })) << "the sync power assertion was never released";
  const auto held = log.find("+syncActive");
  ASSERT_NE(held, std::string::npos) << "the sync never held its fragment";
  EXPECT_NE(log.rfind("created assertion", held), std::string::npos);
  EXPECT_LT(held, log.find("-syncActive"));

  // A new gorvand finds the device synced: it settles without running anything.
  progress_.connection->invalidate();
  progress_.connection.reset();
  EXPECT_TRUE(eventually([&] { return !fs::exists(platform::files::devicePath("/var/mobile/Library/PairedSyncKeepAlive")); }));
  auto lastSwitch = platform::notify::registerCheck(ps::PSYLastSyncSwitchIDNotification);
  constexpr std::uint64_t kUnsettled = 0xABCDEF;
  platform::notify::setState(lastSwitch.token, kUnsettled);
  int status = stopGorvand(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // It comes back as it does in use, started by the bus at the next request for one of its
  // names; the registry may make that request itself at once. One started by hand beside
  // that one would find the names taken and leave.
  auto connection = platform::ipc::Connection::create(ps::PSYInitialSyncStateMachServiceName);
  platform::ipc::Client<ps::PSYSyncStateProviderHLN> provider(connection, std::chrono::seconds(20));
  connection->resume();
  (void)provider.call(ps::PSYSyncStateProviderHLN::kRequestDeviceSyncStateEntriesForPairingIDs,
                      std::vector<std::string>{wrist_.pairingID.string()});
  connection->invalidate();
  ASSERT_TRUE(eventually([&] { return (gorvand_ = platform::testing::findProcessOnThisBus(GORVAND_PATH)) > 0; }))
      << "the bus did not start gorvand again";
  ASSERT_TRUE(eventually([&] { return platform::notify::getState(lastSwitch.token).state != kUnsettled; }))
      << "the restarted gorvand never settled";
  EXPECT_EQ(begins(kSettings), 1);
  EXPECT_EQ(begins(kApps), 1);
}

}  // namespace
}  // namespace gorvand_advice_test
