// Real processes on a private bus: the messaging link service, wrist-sim playing the wrist
// device's pass agent, the registry daemon and Tolmera, started by the bus. Passes added,
// changed and removed with the passes tool reach the wrist device under the phone's
// library hash; a wrist device that holds something else asks for a resync and is brought
// in line, also after Tolmera was killed in the middle of one; what the wrist device
// sends that does not read or names a path is refused and the agent keeps serving.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
using quellind::testing::eventually;

constexpr double kWait = 120.0;
constexpr const char* kCoordinatorName = "com.orvek.pairedsync.ovari";

class TolmeraIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist", store_));
  }

  void TearDown() override {
    if (auto pid = tolmera(); pid > 0) ::kill(pid, SIGKILL);
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  static pid_t tolmera() { return platform::testing::findProcessOnThisBus(TOLMERA_PATH); }

  // The bus starts Tolmera at its coordinator name's first call (asked again while the
  // bus still drops the name of a process just killed).
  void startTolmera() {
    const bool answered = eventually([] {
      auto connection = platform::ipc::Connection::create(kCoordinatorName);
      platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
      connection->resume();
      const bool ok = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
      connection->invalidate();
      return ok;
    }, kWait);
    ASSERT_TRUE(answered) << "Tolmera did not start";
  }

  static std::string run(const std::string& arguments, int* status = nullptr) {
    const std::string command = std::string(PASSES_TOOL_PATH) + " " + arguments + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      const int rc = ::pclose(pipe);
      if (status) *status = rc;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static std::string phoneHash() { return run("hash"); }
  std::string wristList() { return wrist_.command("passes"); }
  std::string wristHash() {
    const std::string list = wristList();
    auto at = list.find(" hash=");
    if (at == std::string::npos) return "?";
    return list.substr(at + 6, list.find(' ', at + 6) - at - 6);
  }
  std::optional<std::int64_t> wristCount(const std::string& field) { return quellind::testing::statusNumber(wristList(), field); }
  bool inStep(std::int64_t passes) { return wristCount("passes") == passes && wristHash() == phoneHash(); }
  static std::string logOf(const char* name) {
    auto data = platform::files::readFile(platform::files::devicePath(std::string("/var/log/") + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  std::string dump() {
    std::string log = logOf("Tolmera");
    if (log.size() > 12000) log = log.substr(log.size() - 12000);
    return wristList() + "\n" + wrist_.command("passes log") + "\nphone " + phoneHash() + "\n" + log;
  }

  quellind::testing::Wrist wrist_;
  fs::path store_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
};

TEST_F(TolmeraIntegrationTest, APassReachesTheWristUnderThePhonesHashAndAnUpdateThenARemovalArriveInOrder) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add boarding-7 --type pass.example.skylane --description \"Seat 4C\" --file icon.png=square"),
            "boarding-7");
  ASSERT_NE(phoneHash(), "none");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  EXPECT_NE(wristList().find("|boarding-7"), std::string::npos);
  EXPECT_NE(wrist_.command("passes log").find("add:boarding-7 match"), std::string::npos) << dump();

  // A payment card in the library stays on the phone: the mirror holds what belongs there.
  ASSERT_EQ(run("add card-1 --style payment"), "card-1");
  ASSERT_EQ(run("add coupon-3 --style coupon"), "coupon-3");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  EXPECT_EQ(wristList().find("|card-1"), std::string::npos);

  // An update and at once the removal of the same pass: the removal comes last.
  ASSERT_EQ(run("update boarding-7 --description \"Seat 9F\""), "");
  ASSERT_EQ(run("remove boarding-7"), "");
  ASSERT_TRUE(eventually([&] { return inStep(1) && wristList().find("|boarding-7") == std::string::npos; }, kWait))
      << dump();
  const std::string log = wrist_.command("passes log");
  const auto removal = log.rfind("remove:boarding-7");
  ASSERT_NE(removal, std::string::npos) << log;
  EXPECT_EQ(log.find("add:boarding-7", removal), std::string::npos) << log;
  EXPECT_EQ(log.find("update:boarding-7", removal), std::string::npos) << log;
  EXPECT_EQ(wristCount("rejected"), 0);
}

TEST_F(TolmeraIntegrationTest, BeforeTheFirstUnlockNothingIsBuiltOrSentAndTheUnlockCatchesUp) {
  // A pass in the library from before a restart of the phone.
  ASSERT_EQ(run("add early-1"), "early-1");
  ASSERT_TRUE(platform::keybag::simulateBoot().ok());
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] {
    return logOf("Tolmera").find("Notice: deferring work until device unlocked") != std::string::npos;
  }, kWait)) << dump();
  EXPECT_EQ(logOf("Tolmera").find("Notice: Performing initialization after first unlock"), std::string::npos);
  EXPECT_EQ(wristCount("passes"), 0);

  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  platform::notify::post(platform::keybag::kLockStatusNotification);
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
}

TEST_F(TolmeraIntegrationTest, AWristHoldingSomethingElseResyncsToThePhonesHash) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  for (const char* id : {"event-1", "event-2", "store-3"}) ASSERT_EQ(run(std::string("add ") + id + " --style eventTicket"), id);
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();

  // The wrist loses one pass; its next check mismatches and its resync brings it back.
  ASSERT_EQ(wrist_.command("passes forget event-2"), "ok");
  ASSERT_NE(wristHash(), phoneHash());
  ASSERT_EQ(wrist_.command("passes resync").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();
  EXPECT_NE(logOf("Tolmera").find("Resync requested"), std::string::npos);

  // A full resync rebuilds the phone's mirror and sends everything under the same hash.
  const std::string full = wrist_.command("passes resync full");
  ASSERT_EQ(full.rfind("ok resyncID=", 0), 0u) << full;
  const std::string line = "Notice: Full sync (resync ID " + full.substr(12) + ")";
  ASSERT_TRUE(eventually([&] { return logOf("Tolmera").find(line) != std::string::npos; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return inStep(3); }, kWait)) << dump();
}

TEST_F(TolmeraIntegrationTest, AKillInTheMiddleOfAResyncIsMadeGoodAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  for (int i = 0; i < 6; ++i) ASSERT_EQ(run("add ticket-" + std::to_string(i)), "ticket-" + std::to_string(i));
  ASSERT_TRUE(eventually([&] { return inStep(6); }, kWait)) << dump();

  // The agent's next start runs with a kill point in its resyncs.
  const fs::path marker = platform::files::deviceRoot() / "kill-once";
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable,
                                                             "tolmera:resync-midway"));
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointOnceVariable,
                                                             marker.string()));
  ::kill(tolmera(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return tolmera() <= 0; }, kWait));
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  const pid_t first = tolmera();
  ASSERT_GT(first, 0);

  // The wrist device forgets what it holds and asks for all of it: the agent dies after
  // sending the first pass of six.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(wrist_.command("passes forget ticket-" + std::to_string(i)), "ok");
  ASSERT_EQ(wrist_.command("passes resync").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && tolmera() != first; }, kWait)) << dump();
  EXPECT_LT(wristCount("passes").value_or(99), 6) << dump();

  // The next start finds the resync cut short and sends the whole mirror again.
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_TRUE(eventually([&] { return inStep(6); }, kWait)) << dump();
  EXPECT_NE(logOf("Tolmera").find("Notice: A resync was cut short; doing full sync"), std::string::npos);
}

TEST_F(TolmeraIntegrationTest, UnsafeIDsBadRecordsAndDamagedBundlesAreRefusedAndTheAgentKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(startTolmera());
  ASSERT_EQ(run("add gate-1"), "gate-1");
  ASSERT_TRUE(eventually([&] { return inStep(1); }, kWait)) << dump();
  const pid_t pid = tolmera();

  ASSERT_EQ(wrist_.command("passes bad-id").rfind("ok", 0), 0u);
  ASSERT_EQ(wrist_.command("passes garbage"), "ok");
  ASSERT_EQ(wrist_.command("passes old-completion"), "ok");
  ASSERT_TRUE(eventually([&] {
    const std::string log = logOf("Tolmera");
    return log.find("Error: Ignoring the unsafe pass ID") != std::string::npos &&
           log.find("Error: Ignoring a wrist deletion of the unsafe pass ID") != std::string::npos &&
           log.find("Error: Ignoring a resync request that does not decode") != std::string::npos &&
           log.find("Error: Ignoring a wrist deletion that does not decode") != std::string::npos &&
           log.find("Error: Ignoring a wrist addition that does not decode") != std::string::npos &&
           log.find("Notice: Ignoring the acknowledgement of sync 12648430") != std::string::npos;
  }, kWait)) << dump();
  // The unsafe ID was never sent back as a removal, and the resync still answered.
  EXPECT_EQ(wrist_.command("passes log").find("remove:../"), std::string::npos);
  EXPECT_EQ(wristCount("rejected"), 0);

  // The tool refuses an ID that names a path; a damaged bundle is set aside, not synced.
  int status = 0;
  EXPECT_NE(run("add ../outside", &status).find("no valid pass ID"), std::string::npos);
  EXPECT_NE(status, 0);
  const fs::path cards = platform::files::devicePath("/var/mobile/Library/Passes/Cards");
  fs::create_directories(cards / "broken.qbpass");
  std::ofstream(cards / "broken.qbpass" / "pass.json") << "{ not json";

  // A pass saved by a tool killed before its bundle was swapped in: the old one stays whole.
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable, "none"));
  setenv(platform::files::testing::kKillPointVariable, "pass-bundle:staged", 1);
  run("update gate-1 --description \"Gate 12\"");
  unsetenv(platform::files::testing::kKillPointVariable);
  EXPECT_NE(run("list").find("gate-1 boardingPass"), std::string::npos);

  ASSERT_EQ(run("add gate-2"), "gate-2");
  ASSERT_TRUE(eventually([&] { return inStep(2); }, kWait)) << dump();
  EXPECT_EQ(tolmera(), pid) << "the agent kept serving";
  EXPECT_TRUE(fs::exists(cards / "Damaged"));
  EXPECT_EQ(wristList().find("|broken"), std::string::npos);
}

}  // namespace
