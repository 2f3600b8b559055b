// gorvand, quellind and small sync services as real processes on a private bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
#include "daemons/paired-sync/gorvand/PSDaemon.h"
#include "daemons/paired-sync/state/PSDWatchSyncState.h"
#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/testing/SingleInstance.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/PairedForSync.h"
#include "platform/base/testing/WaitUntil.h"

namespace gorvand {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;
using platform::pairedsync::ActivityState;

constexpr double kWait = 30.0;

// Waits, in real time, for something another process does.
bool eventually(const std::function<bool()>& done, double seconds = kWait) {
  return platform::testing::waitUntil(done, seconds);
}

class GorvandIntegrationTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = bus_.deviceRoot();
    pairingID_ = Uuid::random();
    store_ = fs::path(root_) / "pairings" / pairingID_.string();
    fs::create_directories(store_);

    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, pairingID_, Uuid::random(), "test wrist", store_));
    ASSERT_TRUE(eventually([&] {
      auto active = registry_->getActiveDevice();
      return active && *active &&
             (*active)->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().asString();
    })) << "the registry has no active device with a pairing data store";

    advice_ = platform::notify::registerCheck(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
    ASSERT_TRUE(advice_.ok());
    platform::notify::setState(advice_.token, 0);
    // The registry's first question about the device has started gorvand on the bus.
    ASSERT_TRUE(eventually([&] { return (gorvand_ = platform::testing::findProcessOnThisBus(GORVAND_PATH)) > 0; })) << "gorvand was not started";
  }

  void TearDown() override {
    stopGorvand(SIGKILL);
    for (auto& service : services_) service->stop();
    registry_.reset();
    PrivateBusTest::TearDown();
  }

  void registerService(const std::string& label, const std::string& mode, std::optional<double> timeout = {},
                       const std::string& prelaunch = {}) {
    std::string name = "com.example.sync." + label;
    platform::Dictionary d{{"label", label}, {"machServiceName", name}};
    if (timeout) d.set("timeoutSeconds", *timeout);
    if (!prelaunch.empty()) d.set("rearholdPrelaunchBundleIdentifier", prelaunch);
    fs::path dir = platform::pairedsync::PSYGetClientListDirectory();
    fs::create_directories(dir);
    auto bytes = platform::plist::encode(d, platform::plist::Format::Xml);
    ASSERT_TRUE(platform::files::writeAtomically(dir / (label + ".plist"), *bytes, platform::files::DataProtection::None).ok());
    startService(label, mode);
  }
  void startService(const std::string& label, const std::string& mode) {
    auto child = std::make_unique<platform::testing::ChildProcess>();
    ASSERT_TRUE(child->start({FAKE_SYNC_SERVICE_PATH, "com.example.sync." + label, mode}, kWait));
    services_.push_back(std::move(child));
  }
  int begins(const std::string& label) {
    std::ifstream in(fs::path(root_) / ("com.example.sync." + label + ".begins"));
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Advises the sync: gorvand evaluates with the services registered by now.
  void advise() {
    platform::notify::setState(advice_.token, 1);
    platform::notify::post(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  }
  struct SyncStateAnswer {
    bool answered = false;
    std::optional<platform::Error> failure;
  };
  // Asks gorvand's sync state service about the test's pairing; the bus starts gorvand for
  // it when none runs.
  SyncStateAnswer askSyncState() {
    SyncStateAnswer answer;
    using Provider = platform::pairedsync::PSYSyncStateProviderHLN;
    auto connection = platform::ipc::Connection::create(platform::pairedsync::PSYInitialSyncStateMachServiceName);
    platform::ipc::Client<Provider> provider(connection, std::chrono::seconds(20));
    connection->resume();
    auto entries = provider.call(Provider::kRequestDeviceSyncStateEntriesForPairingIDs,
                                 std::vector<std::string>{pairingID_.string()});
    answer.answered = entries.ok();
    if (!entries) answer.failure = entries.error();
    connection->invalidate();
    return answer;
  }
  // gorvand comes back the way it does in use, started by the bus on the next request for
  // it. The registry may already have made that request after the kill; a gorvand started
  // by hand next to that one would run the resumed session a second time.
  void restartGorvand() {
    (void)askSyncState();
    ASSERT_TRUE(eventually([&] { return (gorvand_ = platform::testing::findProcessOnThisBus(GORVAND_PATH)) > 0; }))
        << "the bus did not start gorvand again";
  }
  void stopGorvand(int signal) {
    if (gorvand_ <= 0) return;
    ::kill(gorvand_, signal);
    int status = 0;
    // One the bus started is not our child: wait until it is gone.
    if (::waitpid(gorvand_, &status, 0) < 0) eventually([&] { return ::kill(gorvand_, 0) != 0; });
    gorvand_ = -1;
  }

  fs::path resumeContextPath() const { return store_ / "PairedSync" / "resumeContext.dat"; }
  std::optional<platform::pairedsync::PSYSyncSession> savedSession() {
    if (!fs::exists(resumeContextPath())) return std::nullopt;
    return PSDResumeContext::contextWithURL(resumeContextPath())->syncSession();
  }
  bool syncRecorded() {
    auto domain = platform::SyncedDomainAccessor::make(platform::pairedsync::PSYRerovoRoroDomainName,
                                                       pairingID_.string(), store_);
    (void)domain->synchronize();
    return domain->copyValue("hasCompletedInitialSync").asBool().value_or(false);
  }

  std::string root_;
  Uuid pairingID_;
  fs::path store_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  std::vector<std::unique_ptr<platform::testing::ChildProcess>> services_;
  pid_t gorvand_ = -1;
  platform::notify::Registration advice_;
};

TEST_F(GorvandIntegrationTest, HangsTimeOutVanishingServicesFailAndAKilledDaemonResumes) {
  registerService("a-finish", "finish");
  registerService("b-vanish", "vanish");
  registerService("c-hang", "hang", 2.0);
  registerService("d-hang", "hang-once", 600.0);
  advise();

  // While the last service hangs, the saved session shows how the others ended. The
  // activity is saved as running before its request reaches the service, and the kill
  // below must come after the service has it.
  ASSERT_TRUE(eventually([&] {
    auto s = savedSession();
    return s && s->activityForLabel("d-hang") &&
           s->activityForLabel("d-hang")->activityState == ActivityState::Running && begins("d-hang") == 1;
  })) << "the session never reached its last activity";
  auto saved = *savedSession();
  EXPECT_EQ(saved.pairingIdentifier, pairingID_.string());
  auto a = *saved.activityForLabel("a-finish");
  EXPECT_EQ(a.activityState, ActivityState::Ended);
  EXPECT_FALSE(a.error);
  auto b = *saved.activityForLabel("b-vanish");
  EXPECT_EQ(b.activityState, ActivityState::Ended);
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.interruptionCount, 3u);
  EXPECT_TRUE(b.error->is("com.orvek.pairedsync", 42));
  auto c = *saved.activityForLabel("c-hang");
  ASSERT_TRUE(c.error);
  // No wrist device is linked here, so the registry publishes its link as down and the
  // time-out is one after a dropout.
  EXPECT_EQ(c.error->code(), platform::pairedsync::PSYErrorTimedOutWithDropout);
  EXPECT_EQ(begins("c-hang"), 1);  // a time-out is not retried
  EXPECT_TRUE(fs::exists(platform::files::devicePath("/var/mobile/Library/PairedSyncKeepAlive")));

  // kill -9 in the middle of the session; the next start goes on from the saved context.
  // The registry may have the bus start gorvand again at once, and the stuck service
  // finishes the resumed session's request, so the sync is looked at before the kill.
  EXPECT_FALSE(syncRecorded());
  stopGorvand(SIGKILL);
  ASSERT_NO_FATAL_FAILURE(restartGorvand());
  ASSERT_TRUE(eventually([&] { return syncRecorded(); })) << "the resumed session never completed";
  EXPECT_EQ(begins("a-finish"), 1);  // ended activities are not run again
  EXPECT_EQ(begins("d-hang"), 2);    // begun again by the resumed session, which it finishes
  EXPECT_TRUE(eventually([&] { return !fs::exists(resumeContextPath()); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(platform::files::devicePath("/var/mobile/Library/PairedSyncKeepAlive")); }));
}

// Only gorvand may abort a service's part of its session: a stranger's abort in the middle
// of the initial session is refused, and the service's part and the session run to their end.
TEST_F(GorvandIntegrationTest, AStrangersAbortDuringTheInitialSessionLeavesItRunning) {
  registerService("a-step", "client-step");
  advise();
  ASSERT_TRUE(eventually([&] { return begins("a-step") == 1; })) << "the session never began the service's part";

  platform::testing::ChildProcess stranger;
  ASSERT_TRUE(stranger.start({SYNC_ACTIVITY_STRANGER_PATH, "abort", "com.example.sync.a-step"}, kWait));
  EXPECT_EQ(stranger.readyField("code"),
            std::string(platform::ipc::kErrorDomain) + ":" +
                std::to_string(static_cast<int>(platform::ipc::ErrorCode::NotEntitled)));
  stranger.wait();

  std::ofstream(fs::path(root_) / "com.example.sync.a-step.go") << "go\n";
  ASSERT_TRUE(eventually([&] { return syncRecorded(); })) << "the session never completed";
  EXPECT_EQ(begins("a-step"), 1);
  EXPECT_FALSE(fs::exists(fs::path(root_) / "com.example.sync.a-step.drops")) << "the service's part was dropped";
  auto saved = savedSession();
  if (saved && saved->activityForLabel("a-step")) {
    EXPECT_FALSE(saved->activityForLabel("a-step")->error);
  }
}

// A service that names an application has it started, suspended, before the service is
// asked to begin; a service whose application cannot be started is never asked.
TEST_F(GorvandIntegrationTest, AServicesApplicationIsStartedSuspendedBeforeItsSyncBegins) {
  namespace apps = platform::apps;
  constexpr const char* kApp = "com.example.syncapp";
  auto installed = apps::RHVApplications::install(kApp, SAMPLE_APP_PATH);
  ASSERT_TRUE(installed.ok()) << installed.error().description();
  registerService("a-app", "finish", {}, kApp);
  registerService("b-missing", "finish", {}, "com.example.notinstalled");
  advise();

  auto lifecycle = apps::RHVSystemService::create();
  ASSERT_TRUE(eventually([&] { return begins("a-app") == 1; })) << "the service with an application never began";
  // Started before the begin, and still held stopped: nothing asked it to the front.
  const int pid = lifecycle->pidForApplication(kApp);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(lifecycle->applicationState(kApp), apps::RHVApplicationStateBackgroundTaskSuspended);
  ASSERT_TRUE(eventually([&] { return syncRecorded() && !fs::exists(resumeContextPath()); }))
      << "the session never ended";
  EXPECT_EQ(begins("b-missing"), 0);
  if (pid > 0) ::kill(pid, SIGKILL);
}

TEST_F(GorvandIntegrationTest, TheSyncStateServiceRefusesCallersWithoutItsEntitlement) {
  // This test process is not granted com.orvek.pairedsync.syncstate.
  ASSERT_TRUE(eventually([&] { return fs::exists(store_ / "PairedSync"); }));
  auto answer = askSyncState();
  EXPECT_FALSE(answer.answered);
  ASSERT_TRUE(answer.failure);
  EXPECT_TRUE(platform::ipc::isError(*answer.failure, platform::ipc::ErrorCode::ConnectionRefused))
      << answer.failure->description();
}

// A gorvand started by hand beside the one the bus started cannot own the names: it leaves
// at once, before it touches the storage, and the first one goes on serving.
TEST_F(GorvandIntegrationTest, ASecondGorvandOnTheBusExits) {
  ASSERT_TRUE(eventually([&] { return fs::exists(store_ / "PairedSync"); }));
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(GORVAND_PATH, "gorvand", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << "the second gorvand ran on";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EXIT_FAILURE);
  EXPECT_EQ(platform::testing::findProcessOnThisBus(GORVAND_PATH), gorvand_);
  // The sync state service still answers (with its refusal for this test process).
  auto answer = askSyncState();
  ASSERT_TRUE(answer.failure);
  EXPECT_TRUE(platform::ipc::isError(*answer.failure, platform::ipc::ErrorCode::ConnectionRefused))
      << answer.failure->description();
}

// A gorvand started on another bus (where its names are free) but on the device root a
// running one serves: it leaves at once with a line that says why, and changes none of
// the files of the one that runs.
TEST_F(GorvandIntegrationTest, ASecondGorvandOnTheSameDeviceRootExitsAndTouchesNothing) {
  using platform::ipc::testing::filesUnder;
  ASSERT_TRUE(eventually([&] { return fs::exists(store_ / "PairedSync"); }));
  // gorvand's own folders (the keep-alive file comes and goes with the running one's work).
  const std::vector<fs::path> kept = {platform::files::devicePath(kStateDirectory), store_ / "PairedSync"};
  const auto before = filesUnder(kept);

  const auto second = platform::ipc::testing::startOnAnotherBus(GORVAND_PATH);
  ASSERT_TRUE(second.ended) << "the second gorvand ran on beside the first";
  EXPECT_EQ(second.exitStatus, EXIT_FAILURE);
  EXPECT_NE(second.output.find("Another gorvand serves this device root"), std::string::npos) << second.output;
  EXPECT_EQ(filesUnder(kept), before);
  EXPECT_EQ(platform::testing::findProcessOnThisBus(GORVAND_PATH), gorvand_);
}

// Clients of each of gorvand's four names arriving while none runs (first use, or after a
// crash) start one process, which serves them all.
TEST(GorvandFirstCallTest, ConcurrentFirstCallsOnEveryNameStartOneProcess) {
  using namespace platform::pairedsync;
  using platform::ipc::testing::FirstCall;
  using Connection = std::shared_ptr<platform::ipc::Connection>;
  auto refusedOrAnswered = [](const auto& result) {
    return result.ok() || platform::ipc::isError(result.error(), platform::ipc::ErrorCode::ConnectionRefused);
  };
  // Each call is answered (with its refusal: this test holds none of the entitlements),
  // which takes a gorvand owning that name.
  const std::vector<FirstCall> calls = {
      {kToolServiceName,
       [&](const Connection& connection) {
         platform::ipc::Client<PSYToolInterfaceHLN> client(connection, std::chrono::seconds(20));
         connection->resume();
         return refusedOrAnswered(client.call(PSYToolInterfaceHLN::kGetOrderedActivityInfos));
       }},
      {kProgressServiceName,
       [&](const Connection& connection) {
         platform::ipc::Client<PSYSyncSessionProviderHLN> client(connection, std::chrono::seconds(20));
         connection->resume();
         return refusedOrAnswered(client.call(PSYSyncSessionProviderHLN::kCheckin));
       }},
      {PSYInitialSyncStateMachServiceName,
       [&](const Connection& connection) {
         platform::ipc::Client<PSYSyncStateProviderHLN> client(connection, std::chrono::seconds(20));
         connection->resume();
         return refusedOrAnswered(client.call(PSYSyncStateProviderHLN::kRequestDeviceSyncStateEntriesForPairingIDs,
                                              std::vector<std::string>{}));
       }},
      // The client name has only one-way requests; a refused connection drops it. Sent
      // here, it still asks the bus for the name's owner at the same moment as the others.
      {kClientServiceName,
       [&](const Connection& connection) {
         platform::ipc::Client<PSYConnectionHLN> client(connection, std::chrono::seconds(20));
         connection->resume();
         client.send(PSYConnectionHLN::kStartSyncWithOptions, platform::Dictionary{});
         return true;
       }},
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto outcome = platform::ipc::testing::callEveryNameAtOnce("gorvand", calls);
    EXPECT_EQ(outcome.answered, std::vector<bool>(calls.size(), true));
    EXPECT_EQ(platform::ipc::testing::processesInLog(outcome.log).size(), 1u)
        << "each name started a gorvand of its own:\n" << outcome.log;
    EXPECT_EQ(outcome.log.find("Another gorvand serves this device root"), std::string::npos);
    EXPECT_EQ(outcome.log.find("cannot own the name"), std::string::npos);
  }
}

}  // namespace
}  // namespace gorvand
