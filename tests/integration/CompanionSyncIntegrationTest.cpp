// Real processes on a private bus: the messaging link service, wrist-sim playing the
// companion sync peer of a service, the registry daemon, gorvand, and a test sync service
// (CompanionSyncTestService.cpp) that syncs its records over the companion sync framework
// inside gorvand's sessions, registered through the paired-sync client.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace companion_sync_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
using platform::Uuid;
using platform::Value;
using quellind::testing::eventually;

constexpr double kWait = 120.0;
constexpr const char* kLabel = "com.example.companionsync.test";
constexpr const char* kSyncService = "com.orvek.private.velmet.companionsynctest";

// What wrist-sim's store holds: for each record, the sequencers applied since the last reset.
struct Journal {
  int resets = 0;
  std::map<std::string, std::vector<std::string>> applied;  // since the last reset
  std::size_t appliesSinceReset = 0;

  static Journal read(const fs::path& file) {
    Journal j;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string what, type, id, seq;
      words >> what;
      if (what == "reset") {
        ++j.resets;
        j.applied.clear();
        j.appliesSinceReset = 0;
      } else if (what == "apply" && (words >> type >> id >> seq)) {
        j.applied[id].push_back(seq);
        ++j.appliesSinceReset;
      }
    }
    return j;
  }
  // Every record r0 ... r<count-1> applied exactly once with `seq`.
  bool eachOnce(int count, const std::string& seq) const {
    for (int i = 0; i < count; ++i) {
      auto it = applied.find("r" + std::to_string(i));
      if (it == applied.end() || std::count(it->second.begin(), it->second.end(), seq) != 1) return false;
    }
    return true;
  }
  std::size_t withSequencer(const std::string& seq) const {
    std::size_t n = 0;
    for (auto& [id, seqs] : applied) n += static_cast<std::size_t>(std::count(seqs.begin(), seqs.end(), seq));
    return n;
  }
};

class CompanionSyncIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    storeDir_ = platform::files::deviceRoot() / "wrist-store";
    ASSERT_NO_FATAL_FAILURE(startWrist());
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);

    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist", store_));
    advice_ = platform::notify::registerCheck(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
    ASSERT_TRUE(advice_.ok());
    platform::notify::setState(advice_.token, 0);
    sessionEnded_ = platform::notify::registerCheck(ps::PSYDeviceSyncDidCompleteKarstNotification);
    ASSERT_TRUE(sessionEnded_.ok());
    (void)platform::notify::check(sessionEnded_.token);
    ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(GORVAND_PATH) > 0; }, kWait))
        << "gorvand was not started";
  }

  void TearDown() override {
    if (auto pid = platform::testing::findProcessOnThisBus(GORVAND_PATH); pid > 0) ::kill(pid, SIGKILL);
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  void startWrist() {
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist",
                                    "--handle", std::string(kSyncService) + "=companion-sync", "-x",
                                    "sync store " + std::string(kSyncService) + " " + storeDir_.string()},
                                   kWait))
        << wrist_.process.readyLine();
  }
  void killWrist() {
    ::kill(wrist_.process.pid(), SIGKILL);
    wrist_.process.wait();
  }

  static void writePlan(const std::string& plan) {
    std::ofstream(platform::files::deviceRoot() / "companion-sync-test.plan", std::ios::trunc) << plan;
  }
  // The bus starts the service at its first request; it registers with the coordinator.
  void startTestService() {
    auto connection = platform::ipc::Connection::create(kLabel);
    platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
    connection->resume();
    const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
    connection->invalidate();
    ASSERT_TRUE(answered) << "the test sync service did not start";
    ASSERT_TRUE(fs::exists(ps::PSYGetClientListDirectory() / (std::string(kLabel) + ".plist")));
  }
  pid_t testServicePid() { return platform::testing::findProcessOnThisBus(COMPANION_SYNC_TEST_SERVICE_PATH); }

  void advise() {
    platform::notify::setState(advice_.token, 1);
    platform::notify::post(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  }
  // gorvand's session ended: every activity of it, not only the test service's, has run.
  // gorvand takes no new session while one is current, so the next one waits for this.
  bool sessionEnded() {
    return eventually([&] { return platform::notify::check(sessionEnded_.token); }, kWait);
  }
  // A reunion session through gorvand's client service.
  void startReunionSession() {
    ps::PSYSyncOptions options;
    options.pairingIdentifier = wrist_.pairingID.string();
    options.sessionIdentifier = Uuid::random().string();
    options.syncSessionType = ps::SyncSessionType::Reunion;
    auto connection = platform::ipc::Connection::create("com.orvek.gorvand.connection");
    platform::ipc::Client<ps::PSYConnectionHLN> gorvand(connection);
    connection->resume();
    const platform::Value encoded = options.toValue();
    const platform::Dictionary* values = encoded.asDictionary();
    gorvand.send(ps::PSYConnectionHLN::kStartSyncWithOptions, values ? *values : platform::Dictionary{});
    connections_.push_back(connection);
  }

  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    std::ifstream in(platform::files::deviceRoot() / "companion-sync-test.events");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::size_t eventCount(const std::string& prefix) const {
    std::size_t n = 0;
    for (auto& line : events()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  Journal journal() const { return Journal::read(storeDir_ / "journal"); }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static std::string gorvandLog() {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/gorvand.log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  std::size_t gorvandCompletions(bool success) const {
    return count(gorvandLog(), std::string("Activity ") + kLabel + " finished with success: " + (success ? "1" : "0"));
  }
  bool syncRecorded() {
    auto domain = platform::SyncedDomainAccessor::make(ps::PSYRerovoRoroDomainName, wrist_.pairingID.string(), store_);
    (void)domain->synchronize();
    return domain->copyValue("hasCompletedInitialSync").asBool().value_or(false);
  }
  std::string dump() const {
    std::string all;
    for (auto& line : events()) all += line + "\n";
    return all + wrist_.command(std::string("sync status ") + kSyncService);
  }

  quellind::testing::Wrist wrist_;
  fs::path storeDir_;
  fs::path store_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  platform::notify::Registration advice_;
  platform::notify::Registration sessionEnded_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

TEST_F(CompanionSyncIntegrationTest, ResetDeltaCollisionAndCancelInsideGorvandSessions) {
  writePlan("records 10000\ndelta 100\nper-message 5\n");
  ASSERT_NO_FATAL_FAILURE(startTestService());

  // The initial session: a reset of 10,000 records, each applied once.
  advise();
  ASSERT_TRUE(eventually([&] { return eventCount("complete") == 1; }, kWait)) << dump();
  Journal reset = journal();
  EXPECT_EQ(reset.resets, 1);
  EXPECT_EQ(reset.appliesSinceReset, 10000u);
  EXPECT_TRUE(reset.eachOnce(10000, "1"));
  ASSERT_TRUE(eventually([&] { return gorvandCompletions(true) == 1; }, kWait)) << gorvandLog();
  EXPECT_TRUE(eventually([&] { return syncRecorded(); }, kWait));
  ASSERT_TRUE(sessionEnded()) << gorvandLog();

  // A reunion session whose delta collides with the wrist device's own reset: the phone
  // prefers the reset, its delta loses with 2023 and is asked for again, then runs.
  ASSERT_EQ(wrist_.command(std::string("sync collide ") + kSyncService + " 5"), "ok collide armed");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return eventCount("complete") == 2; }, kWait)) << dump();
  EXPECT_EQ(eventCount("again delta"), 1u) << dump();
  bool lost = false;
  for (auto& line : events()) lost = lost || (line.rfind("end ", 0) == 0 && line.find(" 2023") != std::string::npos);
  EXPECT_TRUE(lost) << dump();
  EXPECT_EQ(eventCount("start receiving reset"), 1u);
  EXPECT_EQ(eventCount("applied 5"), 1u);
  Journal delta = journal();
  EXPECT_EQ(delta.resets, 1);  // the wrist device sent its reset; its own store was not reset
  EXPECT_EQ(delta.withSequencer("2"), 100u);
  EXPECT_TRUE(delta.eachOnce(100, "2"));
  ASSERT_TRUE(eventually([&] { return gorvandCompletions(true) == 2; }, kWait)) << gorvandLog();
  ASSERT_TRUE(sessionEnded()) << gorvandLog();

  // A cancelled session reports -128 to gorvand, once.
  writePlan("records 10000\ndelta 5000\ncancel-after 2\nper-message 5\n");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return eventCount("fail -128") == 1; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return gorvandCompletions(false) == 1; }, kWait)) << gorvandLog();
  std::string log = gorvandLog();
  auto at = log.find(std::string("Activity ") + kLabel + " finished with success: 0");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("Code=-128"), std::string::npos) << log.substr(at, 300);
  EXPECT_EQ(gorvandCompletions(true), 2u);
  EXPECT_TRUE(eventually([&] {
    return wrist_.command(std::string("sync status ") + kSyncService).find("last=-128") != std::string::npos;
  }));
}

TEST_F(CompanionSyncIntegrationTest, AKilledServiceOrWristDeviceResumesOrResetsTheNextSession) {
  writePlan("records 10000\ndelta 4000\nper-message 2\n");
  ASSERT_NO_FATAL_FAILURE(startTestService());
  advise();

  // kill -9 of the phone's side in the middle of the reset. gorvand begins the activity
  // again, the bus starts the service again, and its framework restarts or resets.
  ASSERT_TRUE(eventually([&] { return journal().appliesSinceReset >= 2000; }, kWait)) << dump();
  ASSERT_EQ(eventCount("complete"), 0u) << "the session ended before the kill";
  pid_t first = testServicePid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return eventCount("complete") == 1; }, kWait)) << dump();
  EXPECT_NE(testServicePid(), first);
  Journal afterPhoneKill = journal();
  EXPECT_TRUE(afterPhoneKill.eachOnce(10000, "1")) << dump();
  bool restarted = false;
  for (auto& line : events()) restarted = restarted || line.find(" restarted") != std::string::npos;
  EXPECT_EQ(afterPhoneKill.resets, restarted ? 1 : 2) << dump();
  ASSERT_TRUE(eventually([&] { return gorvandCompletions(true) == 1; }, kWait)) << gorvandLog();
  ASSERT_TRUE(sessionEnded()) << gorvandLog();

  // kill -9 of wrist-sim in the middle of a delta: the phone sends on, the restarted device
  // takes the session up from its disk buffer and the session completes.
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return journal().withSequencer("2") >= 1000; }, kWait)) << dump();
  ASSERT_EQ(eventCount("complete"), 1u) << "the session ended before the kill";
  killWrist();
  ASSERT_NO_FATAL_FAILURE(startWrist());
  ASSERT_TRUE(eventually([&] { return eventCount("complete") == 2; }, kWait)) << dump();
  Journal afterWristKill = journal();
  EXPECT_EQ(afterWristKill.resets, afterPhoneKill.resets);  // taken up, not reset
  for (int i = 0; i < 4000; ++i) {
    auto it = afterWristKill.applied.find("r" + std::to_string(i));
    ASSERT_NE(it, afterWristKill.applied.end());
    auto n = std::count(it->second.begin(), it->second.end(), "2");
    // A record the device applied just as it was killed may come again; none is lost.
    ASSERT_GE(n, 1) << "r" << i;
    ASSERT_LE(n, 2) << "r" << i;
  }
  EXPECT_LE(afterWristKill.withSequencer("2"), 4000u + 100u);
  EXPECT_NE(wrist_.command(std::string("sync status ") + kSyncService).find("sessions=1 "), std::string::npos);
  ASSERT_TRUE(eventually([&] { return gorvandCompletions(true) == 2; }, kWait)) << gorvandLog();
  EXPECT_EQ(gorvandCompletions(false), 0u);
}

}  // namespace
}  // namespace companion_sync_test
