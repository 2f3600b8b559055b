// Kills in the middle of the initial sync, on the small phone of tools/phone-fixture with its
// pairing's settings, faces and wrist apps: for a seed, one process of the sync (a sync daemon, the
// synced-preferences service, gorvand, the link service or wrist-sim) is killed with SIGKILL
// inside a chosen activity of gorvand's initial session (after a seeded count of the lines
// gorvand and the victim have logged since it started, or once it has finished), and nothing
// on the phone is started again by the test: the bus, the launch events and gorvand start
// what the system starts (the link service and wrist-sim come back as the phone's and the
// device's own start would, from what they keep on disk). The session then completes once
// and tools/sync-check finds the wrist equal to the phone. ctest runs one seed;
// tests/initial-sync-kills runs more (INITIAL_SYNC_KILL_SEEDS=N, INITIAL_SYNC_KILL_FIRST=S).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/appinstall/BXLDeviceConnection.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSyncTest.h"

namespace {

namespace ps = platform::pairedsync;
using quellind::testing::eventually;

constexpr double kWait = 180.0;

struct Daemon {
  const char* path;
  const char* activity;  // its coordinator name, which the bus starts it by
};
const Daemon kDaemons[] = {{QUIVARD_PATH, "com.orvek.pairedsync.quivard"},
                           {PELCORD_PATH, "com.orvek.pairedsync.calendrosync"},
                           {FENNILD_PATH, "com.orvek.pairedsync.fennild"},
                           {HOSTRAND_PATH, "com.orvek.pairedsync.clockface"},
                           {BRAXILD_PATH, "com.orvek.pairedsync.braxild"},
                           {TOLMERA_PATH, "com.orvek.pairedsync.ovari"}};
// The victims: the activities' daemons, the synced-preferences service (which carries the
// settings and gorvand's sync state to the wrist), gorvand, the link service under every
// daemon, and the wrist device's end of the link (wrist-sim).
constexpr std::size_t kPrefsVictim = std::size(kDaemons);
constexpr std::size_t kGorvandVictim = kPrefsVictim + 1;
constexpr std::size_t kLinkVictim = kGorvandVictim + 1;
constexpr std::size_t kWristVictim = kLinkVictim + 1;
constexpr std::size_t kVictims = kWristVictim + 1;

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome run(const std::string& command) {
  Outcome r;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) r.out += buffer;
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

int envNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

class InitialSyncKillIntegrationTest : public quellind::testing::PairedForSyncTest,
                                       public ::testing::WithParamInterface<int> {
 protected:
  double setUpWait() const override { return kWait; }
  std::vector<const char*> syncDaemons() const override {
    return {QUIVARD_PATH, PELCORD_PATH, VESKPREFSYNCD_PATH, FENNILD_PATH, HOSTRAND_PATH, BRAXILD_PATH, TOLMERA_PATH};
  }
  // The wrist device syncs faces, so a kill may fall inside hostrand's reset as well.
  std::vector<platform::Uuid> wristCapabilities() const override {
    return {*platform::Uuid::parse(quellind::testing::kFaceSyncCapability)};
  }

  static bool start(const char* name) {
    return eventually([&] {
      auto connection = platform::ipc::Connection::create(name);
      platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
      connection->resume();
      const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
      connection->invalidate();
      return answered;
    }, kWait);
  }
  std::string state() {
    return "gorvand:\n" + logOf("gorvand").substr(0, 20000) + "\ncheck:\n" + check().out;
  }
  Outcome check() { return run(std::string(SYNC_CHECK_PATH) + " --control " + wrist_.control); }
};

TEST_P(InitialSyncKillIntegrationTest, AKillAnywhereLeavesOneCompletedSessionAndTheWristEqual) {
  const int seed = GetParam();
  std::mt19937 random(static_cast<unsigned>(seed));
  const Outcome filled = run(std::string(PHONE_FIXTURE_PATH) + " --small --seed " + std::to_string(seed));
  ASSERT_EQ(filled.status, 0) << filled.out;
  const Outcome settings = run(std::string(PHONE_FIXTURE_PATH) + " --settings --small --seed " + std::to_string(seed));
  ASSERT_EQ(settings.status, 0) << settings.out;
  // The user chose at set-up to have the wrist apps of the phone's apps on the new watch.
  ASSERT_TRUE(platform::appinstall::BXLDeviceConnection::sharedDeviceConnection()
                  .setAllExistingAppsShouldBeInstalled(true, wrist_.pairingID.string(), store_)
                  .ok());
  for (const auto& d : kDaemons) ASSERT_TRUE(start(d.activity)) << d.activity << " did not start";

  // The victim and the moment: inside the chosen activity, after a count of log lines
  // since it started (none: at its start), or once it has finished (braxild then holds
  // back the wrist apps until the session's end).
  const std::size_t victim = random() % kVictims;
  const Daemon& moment = kDaemons[random() % std::size(kDaemons)];
  const bool afterItsEnd = random() % 4 == 0;
  const std::size_t lines = random() % 40;
  const char* victimPath = victim < std::size(kDaemons) ? kDaemons[victim].path
                           : victim == kPrefsVictim     ? VESKPREFSYNCD_PATH
                           : victim == kGorvandVictim   ? GORVAND_PATH
                           : victim == kLinkVictim      ? MESSAGING_LINKD_PATH
                                                        : WRIST_SIM_PATH;
  SCOPED_TRACE(std::string("seed ") + std::to_string(seed) + ": kill " + victimPath +
               (afterItsEnd ? " once " + std::string(moment.activity) + " has finished"
                            : " " + std::to_string(lines) + " log lines into " + moment.activity));
  const std::string victimName = std::filesystem::path(victimPath).filename().string();
  const auto lineCount = [&] { return count(logOf("gorvand"), "\n") + count(logOf(victimName), "\n"); };
  advise();
  const std::string started = std::string("Starting activity ") + moment.activity;
  const std::string finished = std::string("Activity ") + moment.activity + " finished";
  ASSERT_TRUE(eventually([&] { return logOf("gorvand").find(started) != std::string::npos; }, kWait)) << state();
  if (afterItsEnd) {
    ASSERT_TRUE(eventually([&] { return logOf("gorvand").find(finished) != std::string::npos; }, kWait)) << state();
  } else {
    // Inside the activity: a count of lines, or its end, whichever comes first.
    const std::size_t from = lineCount();
    ASSERT_TRUE(eventually([&] {
      return lineCount() >= from + lines || logOf("gorvand").find(finished) != std::string::npos ||
             count(logOf("gorvand"), "All scheduled activities completed") >= 1;
    }, kWait)) << state();
  }
  if (victim == kLinkVictim) {
    // The daemons keep running: each finds the link service again once it is back.
    ASSERT_EQ(::kill(linkd_.pid(), SIGKILL), 0);
    linkd_.wait();
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH})) << "the link service did not start again";
  } else if (victim == kWristVictim) {
    ASSERT_EQ(::kill(wrist_.process.pid(), SIGKILL), 0);
    wrist_.process.wait();
    // Back as the same device with the link key it keeps: nothing is paired again.
    ASSERT_TRUE(wrist_.process.start({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    ASSERT_EQ(platform::Uuid::parse(wrist_.process.readyField("uuid")), wrist_.bluetoothID)
        << "wrist-sim came back as another device";
    wrist_.control = wrist_.process.readyField("control");
  } else if (const pid_t pid = platform::testing::findProcessOnThisBus(victimPath); pid > 0) {
    // Nothing is started again here: gorvand sends an interrupted activity again (the bus
    // starts its daemon), the bus starts the others at their clients' next call, and the
    // session's end starts braxild.
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(victimPath) != pid; }, kWait));
  }

  ASSERT_TRUE(eventually([&] { return count(logOf("gorvand"), "All scheduled activities completed") >= 1; }, kWait))
      << state();
  Outcome equal;
  ASSERT_TRUE(eventually([&] { return (equal = check()).status == 0; }, kWait)) << equal.out << state();
  EXPECT_EQ(count(logOf("gorvand"), "All scheduled activities completed"), 1u) << state();
  // Nothing half-written stays behind in the wrist's stores (one being written now goes).
  std::string left;
  EXPECT_TRUE(eventually([&] {
    left.clear();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(platform::files::devicePath("/wrist-sim"), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().find(".tmp") != std::string::npos) left += it->path().string() + "\n";
    }
    return left.empty();
  }, 30.0)) << left;
}

// wrist-sim takes the passes' sync from the link service and is killed before it reads it
// (here: it drops what it takes, then goes): the link service counted the messages delivered,
// so neither side sends them again, and the wrist device, back, knows of no sync to
// acknowledge. The passes' agent gives the library hash again to the device that is back,
// which then asks for what it lacks; the session completes and the wrist holds the passes.
TEST_F(InitialSyncKillIntegrationTest, AWristGoneBeforeReadingThePassesSyncIsGivenItsHashAgainOnceBack) {
  const Outcome filled = run(std::string(PHONE_FIXTURE_PATH) + " --small --seed 39");
  ASSERT_EQ(filled.status, 0) << filled.out;
  for (const auto& d : kDaemons) ASSERT_TRUE(start(d.activity)) << d.activity << " did not start";
  // The agent's own first sync, at its start, is acknowledged before the session.
  ASSERT_TRUE(eventually([&] { return count(logOf("Tolmera"), "The wrist device has the newest library hash") >= 1; }, kWait))
      << logOf("Tolmera");
  ASSERT_EQ(wrist_.command("passes silent on"), "ok");
  const std::size_t sentBefore = count(logOf("Tolmera"), "sent: YES");
  advise();
  // The session's messages have reached wrist-sim, which dropped them.
  ASSERT_TRUE(eventually([&] {
    const std::string agent = logOf("Tolmera");
    return agent.find("Sync session") != std::string::npos && count(agent, "sent: YES") > sentBefore;
  }, kWait)) << state();
  ASSERT_EQ(::kill(wrist_.process.pid(), SIGKILL), 0);
  wrist_.process.wait();
  ASSERT_TRUE(wrist_.process.start({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
      << wrist_.process.readyLine();
  wrist_.control = wrist_.process.readyField("control");
  ASSERT_TRUE(eventually([&] { return count(logOf("gorvand"), "All scheduled activities completed") >= 1; }, kWait))
      << state();
  Outcome equal;
  ASSERT_TRUE(eventually([&] { return (equal = check()).status == 0; }, kWait)) << equal.out << state();
}

// Kills that once left the wrist unequal. Seed 10 kills gorvand once the faces' activity has
// started, after braxild's part of the session: the next gorvand must still tell braxild of
// the session's end, or the wrist apps braxild holds back until then never go. Seed 18
// kills the synced-preferences service as the calendar's activity starts, under the
// calendar's keyed sync of its settings, which must reach the wrist all the same. Seed 117
// kills braxild once its own activity has finished, holding back the wrist apps: the
// session's end must start it again to send them.
INSTANTIATE_TEST_SUITE_P(OnceUnequal, InitialSyncKillIntegrationTest, ::testing::Values(10, 18, 117));

INSTANTIATE_TEST_SUITE_P(Seeds, InitialSyncKillIntegrationTest,
                         ::testing::Range(envNumber("INITIAL_SYNC_KILL_FIRST", 1),
                                          envNumber("INITIAL_SYNC_KILL_FIRST", 1) +
                                              envNumber("INITIAL_SYNC_KILL_SEEDS", 1)));

}  // namespace
