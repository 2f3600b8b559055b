// telephonyd as the phone reaches it: on a private bus, with carrier-sim playing the
// network (started by the test, or telephonyd itself, when it is to be killed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PostedState.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/telephony/CTTelephonyCenter.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/service/TDServer.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

#include <cmath>
#include <cstdlib>

using namespace platform;
using namespace platform::telephony;

namespace {

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

std::string ctl(const std::string& verbs) { return run(std::string(CARRIER_SIM_PATH) + " ctl " + verbs + " 2>&1"); }

// Waits (real time: the other side is other processes) until `done` holds; at most 30 s.
bool eventually(const std::function<bool()>& done) {
  return platform::testing::waitUntil(done, 30);
}

template <typename T>
T await(const std::function<void(std::function<void(T)>)>& call) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> out;
  call([&](T r) {
    std::lock_guard g(m);
    out.emplace(std::move(r));
    cv.notify_all();
  });
  std::unique_lock l(m);
  cv.wait_for(l, std::chrono::seconds(30), [&] { return out.has_value(); });
  if (!out) return T(Error::withDescription("test", 1, "no answer in 30 s"));
  return std::move(*out);
}

class TelephonydTest : public ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    ASSERT_TRUE(carrier_.start({CARRIER_SIM_PATH, "--configure"}));
  }
  void TearDown() override {
    center_.reset();
    carrier_.stop();
    PrivateBusTest::TearDown();
  }
  TUCallCenter& center() {
    if (!center_) center_ = TUCallCenter::create();
    return *center_;
  }
  Result<std::int64_t> dial(const std::string& url) {
    return await<Result<std::int64_t>>([&](auto done) { center().dialURL(url, done); });
  }
  std::vector<Dictionary> recents() {
    auto r = await<Result<std::vector<Dictionary>>>([&](auto done) { center().recentCalls(0, done); });
    return r.ok() ? *r : std::vector<Dictionary>{};
  }
  std::vector<Dictionary> current() {
    auto r = await<Result<std::vector<Dictionary>>>([&](auto done) { center().currentCalls(done); });
    return r.ok() ? *r : std::vector<Dictionary>{};
  }
  std::string historyPath() const { return bus_.deviceRoot() + kCHCallHistoryPath; }

  platform::testing::ChildProcess carrier_;
  std::shared_ptr<TUCallCenter> center_;
};

}  // namespace

TEST_F(TelephonydTest, ADialReachesTheNetworkAndLandsInTheHistoryOnce) {
  auto id = dial("tel:+15550100142");
  ASSERT_TRUE(id.ok()) << id.error().description();
  EXPECT_GT(*id, 0);
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  const Dictionary row = recents()[0];
  EXPECT_EQ(row["callerID"].stringValue(), "+15550100142");
  EXPECT_EQ(row["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Answered));
  EXPECT_EQ(row["disconnectReason"].int64Value(), kTUDisconnectRemoteHangup);
  // The user's own processes read the file itself; nobody else does.
  EXPECT_EQ(run("sqlite3 '" + historyPath() + "' 'SELECT caller_id, status FROM calls'"), "+15550100142|1\n");
  EXPECT_EQ(run("stat -c %a '" + historyPath() + "' '" + std::filesystem::path(historyPath()).parent_path().string() + "' '" +
                bus_.deviceRoot() + std::filesystem::path(kTUCallsInProgressPath).parent_path().string() + "'"),
            "600\n700\n700\n");
  const std::string seen = ctl("status");
  EXPECT_NE(seen.find("registered the phone"), std::string::npos) << seen;
  EXPECT_NE(seen.find("dial +15550100142 -> answered"), std::string::npos) << seen;
  EXPECT_TRUE(current().empty());
}

// Started in a run with its own clock, telephonyd stamps the history from it (the apps of
// the run live on that morning too); without one, from the real clock.
TEST_F(TelephonydTest, ACallIsStampedFromTheRunsClockWhenTheDaemonWasStartedWithOne) {
  const double realNow = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // 08:00 UTC of a day two years before today: far from any real time of the test.
  const double runClock = std::floor(realNow / 86400 - 730) * 86400 + 8 * 3600;
  ::setenv("RUN_CLOCK", std::to_string(static_cast<long long>(runClock)).c_str(), 1);
  platform::testing::ChildProcess daemon;
  const bool started = daemon.start({TELEPHONYD_PATH});
  ::unsetenv("RUN_CLOCK");
  ASSERT_TRUE(started);
  ASSERT_TRUE(dial("tel:5550100148").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  const double date = recents()[0]["date"].doubleValue();
  // Within the minutes the test takes, from the run's clock on.
  EXPECT_GE(date, runClock);
  EXPECT_LT(date, runClock + 600) << std::fixed << date << " against the run's " << runClock;
}

TEST_F(TelephonydTest, BusyAndLocalHangupsAreRecordedWithTheirReasons) {
  ASSERT_EQ(ctl("busy").rfind("ok", 0), 0u);
  ASSERT_TRUE(dial("tel:5550100143").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  EXPECT_EQ(recents()[0]["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Busy));
  ASSERT_EQ(ctl("never").rfind("ok", 0), 0u);
  auto id = dial("tel:5550100144");
  ASSERT_TRUE(id.ok());
  // Tones go into the call; what is no tone is refused.
  EXPECT_TRUE(await<Status>([&](auto done) { center().sendDTMF(*id, "12#", done); }).ok());
  EXPECT_FALSE(await<Status>([&](auto done) { center().sendDTMF(*id, "12; rm", done); }).ok());
  EXPECT_FALSE(await<Status>([&](auto done) { center().sendDTMF(*id + 100, "1", done); }).ok());
  ASSERT_TRUE(eventually([&] { return ctl("status").find("tones 12#") != std::string::npos; }));
  auto ended = await<Status>([&](auto done) { center().endCall(*id, done); });
  EXPECT_TRUE(ended.ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 2; }));
  EXPECT_EQ(recents()[0]["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Cancelled));
  EXPECT_EQ(recents()[0]["disconnectReason"].int64Value(), kTUDisconnectLocalHangup);
  EXPECT_NE(ctl("status").find("by the phone"), std::string::npos);
  // An unknown call and a call id that is no positive integer are refused.
  EXPECT_FALSE(await<Status>([&](auto done) { center().endCall(999, done); }).ok());
  EXPECT_FALSE(await<Status>([&](auto done) { center().endCall(-3, done); }).ok());
}

// A program without telephonyd's entitlements, or with them as the text "YES", is refused
// every method of the call service and the baseband manager, and nothing it asked reaches
// the calls, the history, the SIM or the modem.
TEST_F(TelephonydTest, AClientWithoutTheEntitlementsIsRefusedEveryMethodAndChangesNothing) {
  ASSERT_EQ(ctl("never").rfind("ok", 0), 0u);
  ASSERT_TRUE(dial("tel:5550100160").ok());
  ASSERT_EQ(ctl("incoming 5550100161").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return current().size() == 2; }));
  const std::vector<Dictionary> before = current();
  for (const char* probe : {PROBE_PATH, PROBE_STRING_PATH}) {
    const std::string answers = "\n" + run(std::string(probe) + " 2>/dev/null");
    for (const char* method : {"dial", "dial-emergency", "endCall", "sendDTMF", "sendServiceCode", "answerCall", "setCallHeld",
                               "swapCalls", "mergeCalls", "currentCalls", "networkStatus", "recentCalls", "markRecentCallsRead",
                               "setMuted", "declineCallWithMessage", "sendCallToVoicemail", "splitCall", "open", "perform", "registerForEvent", "setEventDelivery"})
      EXPECT_NE(answers.find(std::string("\n") + method + " refused-not-entitled\n"), std::string::npos)
          << probe << " " << method << ":\n" << answers;
    EXPECT_EQ(answers.find("answered"), std::string::npos) << answers;
  }
  const std::vector<Dictionary> after = current();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]["status"], before[i]["status"]);
  EXPECT_TRUE(recents().empty());
  const std::string seen = ctl("status");
  for (const char* never : {"5550100177", "dial 5550100100", "SIM PIN", "baseband: clear", "tones"})
    EXPECT_EQ(seen.find(never), std::string::npos) << never << " in\n" << seen;
}

// The history's read marks and deletions through the call center: the audio calls' mark
// leaves a video call unread, a deletion takes exactly the calls named, Clear takes the rest,
// each is announced; and a program without the history's entitlement changes none of it.
TEST_F(TelephonydTest, TheHistorysMarksAndDeletionsReachItThroughTheCenterAndOnlyWithTheEntitlement) {
  {
    auto store = CHCallHistoryStore::open(historyPath());
    ASSERT_TRUE(store.ok());
    const struct {
      const char* id;
      const char* provider;
      double date;
    } seeded[] = {{"h1", kTUTelephonyProviderIdentifier, 1000}, {"h2", "com.orvek.video", 2000}, {"h3", kTUTelephonyProviderIdentifier, 3000}};
    for (const auto& c : seeded) {
      CHRecentCall call;
      call.uniqueID = c.id;
      call.callerID = "5550100181";
      call.provider = c.provider;
      call.date = c.date;
      call.status = CHCallStatus::Missed;
      call.originated = false;
      call.read = false;
      ASSERT_TRUE((*store)->addCall(call).ok());
    }
  }
  auto unreadIDs = [&] {
    std::vector<std::string> ids;
    for (const auto& c : recents())
      if (!c["read"].boolValue()) ids.push_back(c["uniqueID"].stringValue());
    return ids;
  };
  for (const char* probe : {PROBE_PATH, PROBE_STRING_PATH}) {
    const std::string answers = "\n" + run(std::string(probe) + " 2>/dev/null");
    for (const char* method : {"markRecentAudioCallsRead", "deleteRecentCalls", "deleteAllRecentCalls"})
      EXPECT_NE(answers.find(std::string("\n") + method + " refused-not-entitled\n"), std::string::npos) << probe << " " << method;
  }
  EXPECT_EQ(unreadIDs(), (std::vector<std::string>{"h3", "h2", "h1"}));

  auto changed = notify::registerCheck(kCHRecentCallsChangedNotification);
  ASSERT_TRUE(changed.ok());
  (void)notify::check(changed.token);
  ASSERT_TRUE(await<Status>([&](auto done) { center().markRecentAudioCallsRead(done); }).ok());
  EXPECT_TRUE(eventually([&] { return notify::check(changed.token); }));
  EXPECT_EQ(unreadIDs(), std::vector<std::string>{"h2"});

  auto deleted = await<Result<std::int64_t>>([&](auto done) { center().deleteRecentCalls({"h3", "h9"}, done); });
  ASSERT_TRUE(deleted.ok()) << deleted.error().description();
  EXPECT_EQ(*deleted, 1);
  EXPECT_TRUE(eventually([&] { return notify::check(changed.token); }));
  auto records = await<Result<std::vector<CHRecentCall>>>([&](auto done) { center().recentCallRecords(0, done); });
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].uniqueID, "h2");
  EXPECT_EQ((*records)[1].uniqueID, "h1");

  auto cleared = await<Result<std::int64_t>>([&](auto done) { center().deleteAllRecentCalls(done); });
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(*cleared, 2);
  EXPECT_TRUE(recents().empty());
}

// The call-history tool shows the history as telephonyd serves it, a call a line, newest
// first, each kind of call in its words; a command it does not know asks nothing.
TEST_F(TelephonydTest, TheCallHistoryToolListsWhatTelephonydServesInWords) {
  {
    auto store = CHCallHistoryStore::open(historyPath());
    ASSERT_TRUE(store.ok());
    const struct {
      const char* id;
      const char* caller;
      double date;
      CHCallStatus status;
      bool originated, read, withheld;
      std::int64_t tty;
      double duration;
    } seeded[] = {
        {"k1", "2015550188", 1000, CHCallStatus::AnsweredElsewhere, false, true, false, kCHTTYTypeNone, 0},
        {"k2", "", 2000, CHCallStatus::Missed, false, false, true, kCHTTYTypeNone, 0},
        {"k3", "2015550166", 3000, CHCallStatus::Missed, false, false, false, kCHTTYTypeRelay, 0},
        {"k4", "5550100142", 4000, CHCallStatus::Answered, true, true, false, kCHTTYTypeDirect, 61.6},
        {"k5", "5550100143", 5000, CHCallStatus::Busy, true, true, false, kCHTTYTypeNone, 0},
    };
    for (const auto& c : seeded) {
      CHRecentCall call;
      call.uniqueID = c.id;
      call.callerID = c.caller;
      call.provider = kTUTelephonyProviderIdentifier;
      call.date = c.date;
      call.status = c.status;
      call.originated = c.originated;
      call.read = c.read;
      call.callerIdIsBlocked = c.withheld;
      call.ttyType = c.tty;
      call.duration = c.duration;
      ASSERT_TRUE((*store)->addCall(call).ok()) << c.id;
    }
  }
  const std::string tool = CALL_HISTORY_PATH;
  EXPECT_EQ(run(tool + " list 2>&1"),
            "k5\t5550100143\tbusy\tread\toutgoing\tshown\tvoice\t0 s\n"
            "k4\t5550100142\tanswered\tread\toutgoing\tshown\ttty\t62 s\n"
            "k3\t2015550166\tmissed\tunread\tincoming\tshown\ttty-relay\t0 s\n"
            "k2\t\tmissed\tunread\tincoming\twithheld\tvoice\t0 s\n"
            "k1\t2015550188\tanswered-elsewhere\tread\tincoming\tshown\tvoice\t0 s\n");
  EXPECT_EQ(run(tool + " count 2>&1"), "5\n");
  EXPECT_EQ(run(tool + " clear 2>/dev/null; echo $?"), "2\n");
  EXPECT_EQ(recents().size(), 5u);
}

// telephonyd's server in this process, on the virtual clock: its time-outs come due when
// the test moves the clock, whatever the machine's speed.
class TelephonydClockTest : public TelephonydTest {
 protected:
  void SetUp() override {
    TelephonydTest::SetUp();
    clock_.emplace();
    server_ = TDServer::create(TDServer::Environment::production());
    ASSERT_TRUE(server_->start().ok());
  }
  void TearDown() override {
    center_.reset();
    if (server_) server_->stop();
    server_.reset();
    clock_->runUntilIdle();
    clock_.reset();
    TelephonydTest::TearDown();
  }
  // The answer of a call of the center, running this process's work while waiting.
  template <typename T>
  T ask(const std::function<void(std::function<void(T)>)>& call) {
    auto out = std::make_shared<std::optional<T>>();
    call([out](T r) { out->emplace(std::move(r)); });
    if (!clock_->runUntil([&] { return out->has_value(); }, 20.0)) return T(Error::withDescription("test", 1, "no answer"));
    return std::move(**out);
  }
  std::vector<Dictionary> calls() {
    auto r = ask<Result<std::vector<Dictionary>>>([&](auto done) { center().currentCalls(done); });
    return r.ok() ? *r : std::vector<Dictionary>{};
  }
  std::vector<Dictionary> history() {
    auto r = ask<Result<std::vector<Dictionary>>>([&](auto done) { center().recentCalls(0, done); });
    return r.ok() ? *r : std::vector<Dictionary>{};
  }

  std::optional<dispatch::testing::ManualClock> clock_;
  std::shared_ptr<TDServer> server_;
};

// A network that takes the dial and never says another word of it: the call is given up
// once the time-out is over, never before, told to the network and recorded as failed.
TEST_F(TelephonydClockTest, ADialTheNetworkNeverAnswersEndsFailedAtTheTimeOutAndIsRecorded) {
  ASSERT_EQ(ctl("silent").rfind("ok", 0), 0u);
  auto id = ask<Result<std::int64_t>>([&](auto done) { center().dialURL("tel:5550100170", done); });
  ASSERT_TRUE(id.ok()) << id.error().description();
  ASSERT_TRUE(eventually([&] { return ctl("status").find("dial 5550100170") != std::string::npos; }));
  clock_->advance(kTDDialTimeout - 0.5);
  auto waiting = calls();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["status"].int64Value(), static_cast<std::int64_t>(TUCallStatus::Sending));
  EXPECT_TRUE(history().empty());
  clock_->advance(0.5);
  EXPECT_TRUE(calls().empty());
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["callerID"].stringValue(), "5550100170");
  EXPECT_EQ(rows[0]["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Failed));
  EXPECT_EQ(rows[0]["disconnectReason"].int64Value(), kTUDisconnectFailed);
  ASSERT_TRUE(eventually([&] { return ctl("status").find("by the phone") != std::string::npos; }));
  // A call the network answered in time is its own, whatever the clock does after.
  ASSERT_EQ(ctl("normal").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("end-after 0").rfind("ok", 0), 0u);
  auto kept = ask<Result<std::int64_t>>([&](auto done) { center().dialURL("tel:5550100171", done); });
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(clock_->runUntil([&] {
    auto c = calls();
    return c.size() == 1 && c[0]["status"].int64Value() == static_cast<std::int64_t>(TUCallStatus::Active);
  }));
  clock_->advance(kTDDialTimeout * 2);
  auto active = calls();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["status"].int64Value(), static_cast<std::int64_t>(TUCallStatus::Active));
}

// What an end costs on disk: the calls in progress rewritten once with the call ended (what
// a telephonyd killed from there on records at its next start), and the count of calls; once
// the row is in the history the file holding the same bytes is removed, not flushed again.
TEST_F(TelephonydClockTest, AnEndedCallIsWrittenOnceBeforeItsRowAndTheFileThenGoes) {
  ASSERT_EQ(ctl("end-after 0").rfind("ok", 0), 0u);
  auto id = ask<Result<std::int64_t>>([&](auto done) { center().dialURL("tel:5550100178", done); });
  ASSERT_TRUE(id.ok()) << id.error().description();
  ASSERT_TRUE(clock_->runUntil(
      [&] {
        const auto now = calls();
        return now.size() == 1 && now[0]["status"].int64Value() == static_cast<std::int64_t>(TUCallStatus::Active);
      },
      20.0));
  auto writes = std::make_shared<std::atomic<int>>(0);
  files::testing::setAtomicWriteHook([writes](files::AtomicWriteStep step) {
    if (step == files::AtomicWriteStep::CreatedTemporary) ++*writes;
    return false;
  });
  ASSERT_TRUE(ask<Status>([&](auto done) { center().endCall(*id, done); }).ok());
  ASSERT_TRUE(clock_->runUntil([&] { return history().size() == 1 && calls().empty(); }, 20.0));
  files::testing::setAtomicWriteHook({});
  EXPECT_EQ(writes->load(), 2) << "the ended call once, and the count of calls in progress";
  EXPECT_FALSE(files::fileExists(bus_.deviceRoot() + kTUCallsInProgressPath));
}

TEST_F(TelephonydTest, JunkGarbageAndLongCallersGetErrorsAndTheServiceServesOn) {
  // Its log, where what the network sent is refused aloud.
  ::setenv("LOG_FILE", "1", 1);
  platform::testing::ChildProcess daemon;
  const bool started = daemon.start({TELEPHONYD_PATH});
  ::unsetenv("LOG_FILE");
  ASSERT_TRUE(started);
  for (const char* url : {"tel:", "mailto:x", "tel:12%", "tel:555?dialType=nope"}) {
    auto refused = dial(url);
    ASSERT_FALSE(refused.ok()) << url;
    EXPECT_EQ(refused.error().code(), kTUErrorInvalidRequest);
  }
  ASSERT_TRUE(dial("tel:5550100145").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  ASSERT_EQ(ctl("garbage long-caller").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("garbage junk").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("garbage unknown-call").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("incoming \"12';DROP\"").rfind("ok", 0), 0u);
  ASSERT_TRUE(dial("tel:5550100146").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 2; }));
  EXPECT_TRUE(current().empty());  // neither the long caller nor the junk made a call
  EXPECT_EQ(run("sqlite3 '" + historyPath() + "' 'SELECT caller_id FROM calls ORDER BY date'"), "5550100145\n5550100146\n");
  const std::string log = run("cat '" + bus_.deviceRoot() + "/var/log/telephonyd.log'");
  for (const char* refused : {"A dial request is refused", "An incoming call with an unreadable caller is refused",
                              "A line of the network holds control bytes and is dropped", "The network named a call that is not in progress (ANSWERED)",
                              "The network named a call that is not in progress (ENDED)",
                              "A data usage the network gave for no video call here is dropped"})
    EXPECT_NE(log.find(refused), std::string::npos) << refused;
  EXPECT_EQ(log.find(std::string(64, '5')), std::string::npos);  // the long caller id is not copied out
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(::kill(daemon.pid(), 0), 0);
}

TEST_F(TelephonydTest, ASIMCodeGoesToTheSIMAndNeverIntoTheHistory) {
  auto accepted = await<Result<std::string>>([&](auto done) { center().sendServiceCode("**04*1234*4321*4321#", done); });
  ASSERT_TRUE(accepted.ok()) << accepted.error().description();
  auto refused = await<Result<std::string>>([&](auto done) { center().sendServiceCode("**04*1234*5555*5555#", done); });
  EXPECT_FALSE(refused.ok());  // the PIN is 4321 now
  EXPECT_FALSE(dial("tel:**04*4321*1111*1111%23").ok());
  const std::string seen = ctl("status");
  EXPECT_NE(seen.find("SIM PIN change accepted"), std::string::npos);
  EXPECT_EQ(seen.find("4321"), std::string::npos) << seen;
  EXPECT_TRUE(recents().empty());
}

TEST_F(TelephonydTest, AKilledTelephonydEndsItsDanglingCallOnceAtTheNextStart) {
  ASSERT_EQ(ctl("end-after 0").rfind("ok", 0), 0u);
  platform::testing::ChildProcess daemon;
  ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
  auto id = dial("tel:5550100147");
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(eventually([&] {
    auto calls = current();
    return calls.size() == 1 && calls[0]["status"].int64Value() == static_cast<std::int64_t>(TUCallStatus::Active);
  }));
  // The call center every process asks counts it.
  EXPECT_EQ(CTCallCenter::sharedCenter().callsInProgress(), 1);
  ::kill(daemon.pid(), SIGKILL);
  daemon.wait();
  center_.reset();
  ASSERT_TRUE(files::fileExists(bus_.deviceRoot() + kTUCallsInProgressPath));
  // The next start (here, on demand) ends it.
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  EXPECT_EQ(recents()[0]["disconnectReason"].int64Value(), kTUDisconnectServiceRestart);
  EXPECT_EQ(recents()[0]["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Answered));
  EXPECT_FALSE(files::fileExists(bus_.deviceRoot() + kTUCallsInProgressPath));
  const std::string seen = ctl("status");
  std::size_t ends = 0;
  for (std::size_t at = seen.find("by the phone"); at != std::string::npos; at = seen.find("by the phone", at + 1)) ++ends;
  EXPECT_EQ(ends, 1u) << seen;
  EXPECT_TRUE(current().empty());
  EXPECT_EQ(CTCallCenter::sharedCenter().callsInProgress(), 0);
}

// A run killed between its last call's file going and the count being rewritten leaves a
// count of a call that is gone, beside no file or one that does not read.
TEST_F(TelephonydTest, ACountLeftByAKilledRunIsSetRightAtTheNextStartWhateverItsCallsFileSays) {
  const std::string callsFile = bus_.deviceRoot() + kTUCallsInProgressPath;
  for (const bool damagedFile : {false, true}) {
    SCOPED_TRACE(damagedFile ? "a calls file that does not read" : "no calls file");
    CTCallCenter::sharedCenter().setCallsInProgress(1);
    if (damagedFile) {
      ASSERT_TRUE(files::createPrivateDirectory(std::filesystem::path(callsFile).parent_path()));
      ASSERT_TRUE(files::writeAtomically(callsFile, Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'},
                                         files::DataProtection::None));
    }
    platform::testing::ChildProcess daemon;
    ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
    EXPECT_TRUE(current().empty());
    EXPECT_EQ(CTCallCenter::sharedCenter().callsInProgress(), 0);
    EXPECT_FALSE(files::fileExists(callsFile));
    center_.reset();
    daemon.stop();
  }
}

// A damaged history is set aside whole, never served as empty, and the calls after it go
// into a fresh one: each of them, not only the first.
TEST_F(TelephonydTest, ADamagedHistoryIsSetAsideAndTheCallsAfterItAreRecordedInAFreshOne) {
  ASSERT_EQ(ctl("end-after 0.2").rfind("ok", 0), 0u);
  ASSERT_TRUE(files::createDirectory(std::filesystem::path(historyPath()).parent_path(), files::Intermediates::Create).ok());
  const std::string junk(8192, 'x');
  { std::ofstream(historyPath()) << junk; }
  for (const char* number : {"5550100148", "5550100152"}) {
    ASSERT_TRUE(dial(std::string("tel:") + number).ok());
    ASSERT_TRUE(eventually([&] { return run("sqlite3 '" + historyPath() + "' \"SELECT count(*) FROM calls WHERE caller_id = '" +
                                            number + "'\" 2>&1") == "1\n"; }))
        << number;
  }
  EXPECT_EQ(recents().size(), 2u);
  auto notice = files::damagedDatabaseNotice(historyPath());
  ASSERT_TRUE(notice.has_value());
  std::ifstream in(notice->setAsideAt, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

namespace {

// The calls telephonyd keeps in its calls-in-progress file, ended ones with them.
std::vector<Dictionary> callsKept(const std::string& root) {
  auto bytes = files::readFile(root + kTUCallsInProgressPath);
  if (!bytes.ok()) return {};
  auto decoded = plist::decode(*bytes);
  const Dictionary* saved = decoded.ok() ? decoded->asDictionary() : nullptr;
  const Array* list = saved ? (*saved)["calls"].asArray() : nullptr;
  std::vector<Dictionary> out;
  if (list)
    for (const Value& v : *list)
      if (const Dictionary* d = v.asDictionary()) out.push_back(*d);
  return out;
}

// The history's folder on a small file system of its own (a tmpfs), standing for a full
// disk: filled up and freed again. Mounting one needs root.
class SmallDisk {
 public:
  ~SmallDisk() { unmount(); }
  std::optional<std::string> mount(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return "a small file system of its own needs root";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) return std::string("no tmpfs: ") + std::strerror(errno);
    folder_ = folder;
    return std::nullopt;
  }
  void unmount() {
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    folder_.clear();
  }
  // Every byte taken, to the last one.
  void fill() const {
    std::FILE* f = std::fopen((folder_ / "filler").c_str(), "wb");
    ASSERT_TRUE(f);
    for (const std::size_t block : {std::size_t{4096}, std::size_t{1}}) {
      const std::string bytes(block, 'f');
      while (std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0) {
      }
      std::clearerr(f);
    }
    std::fclose(f);
  }
  void free() const { std::filesystem::remove(folder_ / "filler"); }

 private:
  std::filesystem::path folder_;
};

bool keptAsEnded(const std::vector<Dictionary>& kept, const std::string& number) {
  return kept.size() == 1 && kept[0]["handle"].stringValue() == number &&
         kept[0]["status"].int64Value() == static_cast<std::int64_t>(TUCallStatus::Disconnected);
}

}  // namespace

// The history on a small file system of its own (a tmpfs; mounting one needs root), filled
// up across a call's end: the call is kept, ended, in the calls-in-progress file and is in
// the history once after the space comes back: through telephonyd still running, or through
// the next start after a kill -9.
TEST_F(TelephonydTest, ACallEndedOnAFullDiskIsRecordedOnceWhenTheSpaceComesBack) {
  ASSERT_EQ(ctl("end-after 0.2").rfind("ok", 0), 0u);
  SmallDisk disk;
  if (auto why = disk.mount(std::filesystem::path(historyPath()).parent_path())) GTEST_SKIP() << *why;
  const struct {
    const char* number;
    bool killed;
  } cases[] = {{"5550100153", false}, {"5550100154", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killed ? "killed while the disk is full" : "running on");
    platform::testing::ChildProcess daemon;
    ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
    ASSERT_EQ(recents().size(), c.killed ? 1u : 0u);  // the history is open before the disk fills
    disk.fill();
    ASSERT_TRUE(dial(std::string("tel:") + c.number).ok());
    ASSERT_TRUE(eventually([&] { return current().empty() && keptAsEnded(callsKept(bus_.deviceRoot()), c.number); }))
        << ctl("status");
    EXPECT_EQ(run("sqlite3 '" + historyPath() + "' \"SELECT count(*) FROM calls WHERE caller_id = '" + c.number + "'\" 2>&1"), "0\n");
    if (c.killed) {
      center_.reset();
      ::kill(daemon.pid(), SIGKILL);
      daemon.wait();
    }
    disk.free();
    // Running on, it tries again; killed, the next start records it.
    platform::testing::ChildProcess next;
    if (c.killed) {
      ASSERT_TRUE(next.start({TELEPHONYD_PATH}));
    }
    ASSERT_TRUE(eventually([&] {
      return run("sqlite3 '" + historyPath() + "' \"SELECT count(*) FROM calls WHERE caller_id = '" + c.number + "'\" 2>&1") == "1\n";
    })) << ctl("status");
    ASSERT_TRUE(eventually([&] { return !files::fileExists(bus_.deviceRoot() + kTUCallsInProgressPath); }));
    const auto rows = recents();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0]["callerID"].stringValue(), c.number);
    EXPECT_EQ(rows[0]["disconnectReason"].int64Value(), kTUDisconnectRemoteHangup);
    EXPECT_EQ(rows[0]["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Answered));
    center_.reset();
    if (c.killed) next.stop();
    else daemon.stop();
  }
  EXPECT_EQ(run("sqlite3 '" + historyPath() + "' 'SELECT count(*) FROM calls' 2>&1"), "2\n");
  EXPECT_EQ(ctl("status").find("by the phone"), std::string::npos) << ctl("status");
  // No daemon writes on it any more.
  disk.unmount();
}

// Another connection holds the history's write lock past telephonyd's wait as a call ends:
// the call is kept as ended and written once the lock is let go.
TEST_F(TelephonydTest, ACallEndedWhileAnotherConnectionHoldsTheWriteLockIsRecordedOnceAfterIt) {
  ASSERT_EQ(ctl("end-after 0.2").rfind("ok", 0), 0u);
  ASSERT_TRUE(recents().empty());  // telephonyd is up, its history made
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(historyPath().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(dial("tel:5550100155").ok());
  ASSERT_TRUE(eventually([&] { return keptAsEnded(callsKept(bus_.deviceRoot()), "5550100155"); })) << ctl("status");
  // telephonyd gave up waiting for the lock: the call is still kept after its wait is over.
  ASSERT_TRUE(eventually([&] { return current().empty(); }));
  EXPECT_TRUE(keptAsEnded(callsKept(bus_.deviceRoot()), "5550100155"));
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  ASSERT_TRUE(eventually([&] {
    return run("sqlite3 '" + historyPath() + "' \"SELECT count(*) FROM calls WHERE caller_id = '5550100155'\" 2>&1") == "1\n";
  }));
  ASSERT_TRUE(eventually([&] { return !files::fileExists(bus_.deviceRoot() + kTUCallsInProgressPath); }));
  EXPECT_EQ(recents().size(), 1u);
}

// Killed as the ended call's row is on its way into the history, and just after it is in:
// the next start records it once either way, with the network's own reason, and tells the
// network nothing of a call it ended itself.
TEST_F(TelephonydTest, AKillAroundTheHistoryWriteRecordsTheCallOnceAndTellsTheNetworkNothing) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  ASSERT_EQ(ctl("end-after 0.2").rfind("ok", 0), 0u);
  const struct {
    const char* point;
    const char* number;
  } cases[] = {{"telephonyd:history-writing", "5550100149"}, {"telephonyd:history-written", "5550100150"}};
  std::size_t recorded = 0;
  for (const auto& c : cases) {
    const std::string once = bus_.deviceRoot() + "/kill-once-" + c.number;
    ::setenv(files::testing::kKillPointVariable, c.point, 1);
    ::setenv(files::testing::kKillPointOnceVariable, once.c_str(), 1);
    platform::testing::ChildProcess daemon;
    const bool started = daemon.start({TELEPHONYD_PATH});
    ::unsetenv(files::testing::kKillPointVariable);
    ::unsetenv(files::testing::kKillPointOnceVariable);
    ASSERT_TRUE(started) << c.point;
    ASSERT_TRUE(dial(std::string("tel:") + c.number).ok()) << c.point;
    daemon.wait();  // it stops itself at the point
    center_.reset();
    ASSERT_TRUE(files::fileExists(once)) << c.point;
    // The next start records it from what the killed one left.
    platform::testing::ChildProcess next;
    ASSERT_TRUE(next.start({TELEPHONYD_PATH})) << c.point;
    ++recorded;
    ASSERT_TRUE(eventually([&] { return recents().size() >= recorded && !files::fileExists(bus_.deviceRoot() + kTUCallsInProgressPath); }))
        << c.point;
    const auto rows = recents();
    ASSERT_EQ(rows.size(), recorded) << c.point;
    EXPECT_EQ(rows[0]["callerID"].stringValue(), c.number) << c.point;
    EXPECT_EQ(rows[0]["disconnectReason"].int64Value(), kTUDisconnectRemoteHangup) << c.point;
    EXPECT_EQ(run("sqlite3 '" + historyPath() + "' \"SELECT count(*) FROM calls WHERE caller_id = '" + c.number + "'\""), "1\n")
        << c.point;
    center_.reset();
    next.stop();  // the next case starts its own, with its kill point
  }
  const std::string seen = ctl("status");
  EXPECT_NE(seen.find("by the network"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("by the phone"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("again"), std::string::npos) << seen;
}

// Killed inside a deletion's or a Clear's transaction, before it commits: every call is in
// the history still, the next start serves them all, and the same deletion without the
// kill takes exactly the calls it named.
TEST_F(TelephonydTest, AKillInADeletionOrAClearLeavesTheHistoryWholeAndTheNextStartServesIt) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const struct {
    const char* what;
    std::function<Result<std::int64_t>(TUCallCenter&)> change;
  } cases[] = {{"deletion", [](TUCallCenter& c) {
                  return await<Result<std::int64_t>>([&](auto done) { c.deleteRecentCalls({"k3", "k2"}, done); });
                }},
               {"clear", [](TUCallCenter& c) { return await<Result<std::int64_t>>([&](auto done) { c.deleteAllRecentCalls(done); }); }}};
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& c : recents()) out.push_back(c["uniqueID"].stringValue());
    return out;
  };
  for (const auto& c : cases) {
    std::filesystem::remove(historyPath());
    std::filesystem::remove(historyPath() + "-wal");
    std::filesystem::remove(historyPath() + "-shm");
    {
      auto store = CHCallHistoryStore::open(historyPath());
      ASSERT_TRUE(store.ok()) << c.what;
      const struct {
        const char* id;
        const char* caller;
        double date;
        CHCallStatus status;
      } seeded[] = {{"k1", "2015550111", 1000, CHCallStatus::Answered},
                    {"k2", "2015550177", 2000, CHCallStatus::Missed},
                    {"k3", "2015550177", 2100, CHCallStatus::Missed}};
      for (const auto& s : seeded) {
        CHRecentCall call;
        call.uniqueID = s.id;
        call.callerID = s.caller;
        call.provider = kTUTelephonyProviderIdentifier;
        call.date = s.date;
        call.status = s.status;
        call.originated = s.status == CHCallStatus::Answered;
        ASSERT_TRUE((*store)->addCall(call).ok()) << c.what;
      }
    }
    const std::string once = bus_.deviceRoot() + "/kill-once-" + c.what;
    ::setenv(files::testing::kKillPointVariable, "callhistory:deleting", 1);
    ::setenv(files::testing::kKillPointOnceVariable, once.c_str(), 1);
    platform::testing::ChildProcess daemon;
    const bool started = daemon.start({TELEPHONYD_PATH});
    ::unsetenv(files::testing::kKillPointVariable);
    ::unsetenv(files::testing::kKillPointOnceVariable);
    ASSERT_TRUE(started) << c.what;
    // The change is never answered as done: telephonyd stops at the point.
    EXPECT_FALSE(c.change(center()).ok()) << c.what;
    daemon.wait();
    center_.reset();
    ASSERT_TRUE(files::fileExists(once)) << c.what;
    // The transaction never committed: every call is there still, and served.
    platform::testing::ChildProcess next;
    ASSERT_TRUE(next.start({TELEPHONYD_PATH})) << c.what;
    EXPECT_EQ(ids(), (std::vector<std::string>{"k3", "k2", "k1"})) << c.what;
    // Without the kill the deletion takes the two calls it named, and only they.
    if (std::string(c.what) == "deletion") {
      auto deleted = c.change(center());
      ASSERT_TRUE(deleted.ok()) << deleted.error().description();
      EXPECT_EQ(*deleted, 2);
      EXPECT_EQ(ids(), (std::vector<std::string>{"k1"}));
    }
    center_.reset();
    next.stop();  // the next case starts its own, with its kill point
  }
}

// The mailbox is cubrand's: telephonyd tells it what the network says through the
// telephony notifications (the indicator, a registration and what changed with it) and
// tells the server nothing of the mailbox itself.
TEST_F(TelephonydTest, TheNetworksIndicatorAndRegistrationsAreToldAndTheMailboxIsLeftAlone) {
  struct Watch {
    explicit Watch(const char* n) : name(n) {}
    const char* name;
    notify::Token token = notify::kInvalidToken;
    bool posted() const { return notify::check(token); }
  } indicator{kCTIndicatorsVoiceMailNotification}, registered{kCTRegistrationStatusChangedNotification},
      data{kCTDataServiceAvailabilityNotification}, carrier{kCTNewCarrierChangeNotification},
      number{kCTSettingPhoneNumberChangedNotification}, available{kCTSettingPhoneNumberAvailableNotification};
  for (Watch* w : {&indicator, &registered, &data, &carrier, &number, &available}) {
    auto r = notify::registerCheck(w->name);
    ASSERT_TRUE(r.ok()) << w->name;
    w->token = r.token;
  }
  auto registeredWith = [&](const char* key, const std::string& value) {
    return eventually([&] {
      auto now = await<Result<Dictionary>>([&](auto done) { center().networkStatus(done); });
      return now.ok() && (*now)[key].stringValue() == value;
    });
  };
  // The registration status comes last of a registration's notifications.
  ASSERT_TRUE(registeredWith("carrier", "Orlen Mobile"));
  ASSERT_TRUE(eventually([&] { return registered.posted(); }));
  EXPECT_TRUE(data.posted());
  EXPECT_FALSE(carrier.posted());
  EXPECT_FALSE(number.posted());
  // The first registration brings the own number: who asked before has it now.
  EXPECT_TRUE(available.posted());
  ASSERT_EQ(ctl("leave-message 5550100142 1.5 call me back").rfind("ok", 0), 0u);
  EXPECT_TRUE(eventually([&] { return indicator.posted(); }));

  struct Change {
    std::string verbs;
    const char* key;
    std::string value;
    bool carrier, number;
  } changes[] = {{"carrier Velmora", "carrier", "Velmora", true, false},
                 {"number +15550100777", "number", "+15550100777", false, true},
                 {"carrier Velmora", "carrier", "Velmora", false, false}};
  for (const auto& c : changes) {
    ASSERT_EQ(ctl(c.verbs).rfind("ok", 0), 0u) << c.verbs;
    ASSERT_TRUE(eventually([&] { return registered.posted(); })) << c.verbs;
    EXPECT_TRUE(registeredWith(c.key, c.value)) << c.verbs;
    EXPECT_EQ(carrier.posted(), c.carrier) << c.verbs;
    EXPECT_EQ(number.posted(), c.number) << c.verbs;
    EXPECT_FALSE(data.posted()) << c.verbs;  // the same link
    EXPECT_FALSE(available.posted()) << c.verbs;  // a number was known already
  }
  const std::string seen = ctl("status");
  EXPECT_EQ(seen.find("mailbox line on the phone's call link"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("does not read"), std::string::npos) << seen;
  for (Watch* w : {&indicator, &registered, &data, &carrier, &number, &available}) (void)notify::cancel(w->token);
}

// The carrier's other events each become their notification; the two whose user info
// matters set their name's state first, since the centre carries none.
TEST_F(TelephonydTest, TheCarriersOtherEventsArePostedWithTheStateTheirReceiversRead) {
  auto status = await<Result<Dictionary>>([&](auto done) { center().networkStatus(done); });
  ASSERT_TRUE(status.ok());
  const char* names[] = {kCTNewOperatorChangeNotification, kCTSMSReadyStateNotification, kCTSettingRequestSuccessNotification,
                         kCTVoicemailDatabaseResetNotification, kCTVoiceCarrierBundleChangedNotification};
  std::map<std::string, notify::Token> tokens;
  for (const char* name : names) {
    auto r = notify::registerCheck(name);
    ASSERT_TRUE(r.ok()) << name;
    tokens[name] = r.token;
  }
  struct Case {
    const char* verbs;
    const char* posted;  // nullptr: nothing, which the bundle's post after it shows
    std::uint64_t state;
  } cases[] = {{"operator Tamsel-Roam", kCTNewOperatorChangeNotification, 0},
               {"operator Tamsel-Roam", nullptr, 0},
               {"sms-ready yes", kCTSMSReadyStateNotification, 1},
               {"sms-ready no", kCTSMSReadyStateNotification, 0},
               {"setting-done smsc", kCTSettingRequestSuccessNotification, kCTSettingTypeServiceCentreAddressState},
               {"setting-done callwaiting", kCTSettingRequestSuccessNotification, 0},
               {"voicemail-reset", kCTVoicemailDatabaseResetNotification, 0},
               {"carrier-bundle 47.1", kCTVoiceCarrierBundleChangedNotification, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(ctl(c.verbs).rfind("ok", 0), 0u) << c.verbs;
    const char* awaited = c.posted ? c.posted : kCTVoiceCarrierBundleChangedNotification;
    if (!c.posted) {
      ASSERT_EQ(ctl("carrier-bundle 47.0").rfind("ok", 0), 0u);
    }
    ASSERT_TRUE(eventually([&] { return notify::check(tokens[awaited]); })) << c.verbs;
    for (const char* name : names) {
      if (name != awaited) {
        EXPECT_FALSE(notify::check(tokens[name])) << c.verbs << ": " << name;
      }
    }
    if (c.posted == kCTSMSReadyStateNotification || c.posted == kCTSettingRequestSuccessNotification) {
      EXPECT_EQ(notify::stateOf(c.posted), c.state) << c.verbs;
    }
  }
  for (const auto& [name, token] : tokens) (void)notify::cancel(token);
}

// A SIM taken out leaves the phone on no network and without a number of its own, which the
// SIM-status notice says in its state; a SIM put in is told, and its registration brings the
// number back. A phone that starts with no SIM is not registered at all.
TEST_F(TelephonydTest, ASIMTakenOutLeavesNoNumberAndOnePutInRegistersItAgain) {
  platform::testing::ChildProcess daemon;
  ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
  auto networkStatus = [&] { return await<Result<Dictionary>>([&](auto done) { center().networkStatus(done); }); };
  ASSERT_TRUE(eventually([&] {
    auto now = networkStatus();
    return now.ok() && (*now)["registered"].boolValue();
  }));
  const char* names[] = {kCTSIMSupportSIMStatusChangeNotification, kCTSIMSupportSIMNewInsertionNotification,
                         kCTSettingPhoneNumberAvailableNotification, kCTSettingPhoneNumberChangedNotification};
  std::map<std::string, notify::Token> tokens;
  for (const char* name : names) {
    auto r = notify::registerCheck(name);
    ASSERT_TRUE(r.ok()) << name;
    tokens[name] = r.token;
  }
  auto posted = [&](const char* name) { return notify::check(tokens[name]); };

  ASSERT_EQ(ctl("sim absent").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return posted(kCTSIMSupportSIMStatusChangeNotification); }));
  EXPECT_EQ(notify::stateOf(kCTSIMSupportSIMStatusChangeNotification), kCTSIMSupportSIMStatusNotInsertedState);
  auto without = networkStatus();
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE((*without)["registered"].boolValue());
  EXPECT_EQ((*without)["number"].stringValue(), "");
  EXPECT_FALSE(posted(kCTSIMSupportSIMNewInsertionNotification));

  // Restarted without a SIM (here, on demand), telephonyd stays unregistered.
  daemon.stop();
  center_.reset();
  ASSERT_TRUE(eventually([&] {
    (void)networkStatus();
    return ctl("status").find("the phone has no SIM: not registered") != std::string::npos;
  }));
  without = networkStatus();
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE((*without)["registered"].boolValue());

  ASSERT_EQ(ctl("sim inserted").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return posted(kCTSettingPhoneNumberAvailableNotification); }));
  EXPECT_TRUE(posted(kCTSIMSupportSIMNewInsertionNotification));
  EXPECT_EQ(notify::stateOf(kCTSIMSupportSIMStatusChangeNotification), kCTSIMSupportSIMStatusReadyState);
  EXPECT_FALSE(posted(kCTSettingPhoneNumberChangedNotification));  // from none, not from another
  auto with = networkStatus();
  ASSERT_TRUE(with.ok());
  EXPECT_TRUE((*with)["registered"].boolValue());
  EXPECT_EQ((*with)["number"].stringValue(), "+15550100199");
  for (const auto& [name, token] : tokens) (void)notify::cancel(token);
}

TEST_F(TelephonydTest, AnIncomingCallTheNetworkEndsUnansweredIsMissedAndUnread) {
  auto status = await<Result<Dictionary>>([&](auto done) { center().networkStatus(done); });
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(ctl("incoming 5550100151").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return current().size() == 1; }));
  EXPECT_EQ(current()[0]["status"].int64Value(), static_cast<std::int64_t>(TUCallStatus::Ringing));
  ASSERT_EQ(ctl("hangup").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  EXPECT_EQ(recents()[0]["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Missed));
  EXPECT_FALSE(recents()[0]["read"].boolValue());
  EXPECT_FALSE(recents()[0]["originated"].boolValue());
}

// The settings file tells other processes how many calls are in progress. A change that
// keeps the count (answered, held, resumed) leaves the file as it is: no flushed rewrite on
// the queue the next dial waits on; a change of the count still reaches it.
TEST_F(TelephonydTest, TheCountOfCallsInProgressIsRewrittenOnlyWhenItChanges) {
  ASSERT_EQ(ctl("end-after 0").rfind("ok", 0), 0u);
  const std::filesystem::path settings = UserDefaults::pathForDomain(kCTSettingsDomain);
  // The file as it is, held open: a replace unlinks it (and its number cannot come back to
  // another file while it is held).
  auto replaced = [](int held) {
    struct stat st {};
    return ::fstat(held, &st) != 0 || st.st_nlink == 0;
  };
  auto statusOf = [&](std::int64_t id) -> std::int64_t {
    for (const Dictionary& c : current())
      if (c["callID"].int64Value() == id) return c["status"].int64Value();
    return 0;
  };
  // telephonyd on the network first, so that the network's call reaches it.
  ASSERT_TRUE(await<Result<Dictionary>>([&](auto done) { center().networkStatus(done); }).ok());
  ASSERT_EQ(ctl("incoming 5550100177").rfind("ok", 0), 0u);
  std::int64_t id = 0;
  ASSERT_TRUE(eventually([&] {
    for (const Dictionary& c : current())
      if (c["status"].int64Value() == static_cast<std::int64_t>(TUCallStatus::Ringing)) id = c["callID"].int64Value();
    return id != 0;
  }));
  EXPECT_EQ(CTCallCenter::sharedCenter().callsInProgress(), 1);
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } const ringing{::open(settings.c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_GE(ringing.fd, 0) << settings;

  ASSERT_TRUE(await<Status>([&](auto done) { center().answerCall(id, done); }).ok());
  ASSERT_TRUE(eventually([&] { return statusOf(id) == static_cast<std::int64_t>(TUCallStatus::Active); }));
  ASSERT_TRUE(await<Status>([&](auto done) { center().setCallHeld(id, true, done); }).ok());
  ASSERT_TRUE(eventually([&] { return statusOf(id) == static_cast<std::int64_t>(TUCallStatus::Held); }));
  ASSERT_TRUE(await<Status>([&](auto done) { center().setCallHeld(id, false, done); }).ok());
  ASSERT_TRUE(eventually([&] { return statusOf(id) == static_cast<std::int64_t>(TUCallStatus::Active); }));
  EXPECT_FALSE(replaced(ringing.fd)) << "answered, held and resumed, the count stayed 1";
  EXPECT_EQ(CTCallCenter::sharedCenter().callsInProgress(), 1);

  ASSERT_TRUE(await<Status>([&](auto done) { center().endCall(id, done); }).ok());
  ASSERT_TRUE(eventually([&] { return current().empty(); }));
  EXPECT_TRUE(replaced(ringing.fd));
  EXPECT_EQ(CTCallCenter::sharedCenter().callsInProgress(), 0);
}

TEST_F(TelephonydTest, InAirplaneModeNoCallButAnEmergencyOneIsPlaced) {
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kTUAirplaneModeKey, Value(true), kCTSettingsDomain).ok());
  auto refused = dial("tel:5550100152");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().description().find("airplane mode"), std::string::npos);
  EXPECT_TRUE(dial("tel:5550100100?dialType=emergency").ok());
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kTUAirplaneModeKey, Value(false), kCTSettingsDomain).ok());
  EXPECT_TRUE(dial("tel:5550100152").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 2; }));
}

TEST_F(TelephonydTest, WithheldNamedTTYAndElsewhereAnsweredCallersReachTheHistoryAsTheNetworkGaveThem) {
  // A call out first brings telephonyd onto the network.
  ASSERT_TRUE(dial("tel:5550100146").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  ASSERT_EQ(ctl("incoming -").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return current().size() == 1; }));
  ASSERT_EQ(ctl("hangup").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return recents().size() == 2; }));
  ASSERT_EQ(ctl("incoming 5550100147 tty=2 Orrin Vale").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return current().size() == 1; }));
  ASSERT_EQ(ctl("hangup").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return recents().size() == 3; }));
  // A name no screen could show whole is no caller.
  ASSERT_EQ(ctl("incoming 5550100149 " + std::string(80, 'x')).rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("answered-elsewhere 5550100148").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return recents().size() == 4; }));
  EXPECT_TRUE(current().empty());
  EXPECT_EQ(run("sqlite3 '" + historyPath() +
                "' 'SELECT caller_id, status, read, blocked, network_name, tty_type FROM calls WHERE originated = 0 ORDER BY id'"),
            "|2|0|1||0\n"
            "5550100147|2|0|0|Orrin Vale|2\n"
            "5550100148|6|1|0||0\n");
  EXPECT_NE(ctl("status").find("answered on another device"), std::string::npos);
}

// Each call keeps the country of the network it was made on, in which its national number
// is read when it is dialled again from elsewhere: none before the network names one, the
// one named since for calls out and in alike, and a country line that is no country code
// changes nothing.
TEST_F(TelephonydTest, EachCallKeepsTheCountryOfTheNetworkItWasMadeOn) {
  ASSERT_TRUE(dial("tel:5550100151").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  ASSERT_EQ(ctl("country fr").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("garbage country").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("incoming 0123456789").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return current().size() == 1; }));
  ASSERT_EQ(ctl("hangup").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return recents().size() == 2; }));
  ASSERT_TRUE(dial("tel:0123456788").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 3; }));
  EXPECT_EQ(run("sqlite3 '" + historyPath() + "' 'SELECT caller_id, iso_country_code FROM calls ORDER BY id'"),
            "5550100151|\n0123456789|FR\n0123456788|FR\n");
  // The bus's record of a call carries it too.
  EXPECT_EQ(recents()[0]["isoCountryCode"].stringValue(), "FR");
}

TEST_F(TelephonydTest, AVideoCallIsTheVideoCallServicesAndKeepsTheDataTheNetworkCounted) {
  ASSERT_TRUE(dial("tel:5550100146").ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 1; }));
  ASSERT_EQ(ctl("incoming-video 5550100163 1843200").rfind("ok", 0), 0u);
  std::int64_t video = 0;
  ASSERT_TRUE(eventually([&] {
    for (const Dictionary& c : current()) video = c["callID"].int64Value();
    return video != 0;
  }));
  ASSERT_TRUE(await<Status>([&](auto done) { center().answerCall(video, done); }).ok());
  ASSERT_TRUE(eventually([&] { return ctl("status").find("answer 5550100163") != std::string::npos; }));
  ASSERT_EQ(ctl("end 5550100163").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return recents().size() == 2; }));
  // A usage for no video call, or one that is no count, changes nothing.
  ASSERT_EQ(ctl("incoming-video 5550100164 lots").rfind("error", 0), 0u);
  EXPECT_EQ(run("sqlite3 '" + historyPath() + "' 'SELECT caller_id, provider, media_type, data_usage, status FROM calls ORDER BY id'"),
            "5550100146|com.orvek.telephony|1|0|1\n"
            "5550100163|com.orvek.videocall|2|1843200|1\n");
}

TEST_F(TelephonydTest, ASecondCallWaitsIsAnsweredOverTheHeldFirstSwapsMergesAndEndsOneAtATime) {
  ASSERT_EQ(ctl("end-after 0").rfind("ok", 0), 0u);
  auto statusOf = [&](std::int64_t id) -> std::int64_t {
    for (const Dictionary& c : current())
      if (c["callID"].int64Value() == id) return c["status"].int64Value();
    return 0;
  };
  auto conferenceOf = [&](std::int64_t id) -> std::int64_t {
    for (const Dictionary& c : current())
      if (c["callID"].int64Value() == id) return c["conference"].int64Value();
    return -1;
  };
  auto status = [&](std::function<void(std::function<void(Status)>)> call) { return await<Status>(call); };
  constexpr auto kActive = static_cast<std::int64_t>(TUCallStatus::Active);
  constexpr auto kHeld = static_cast<std::int64_t>(TUCallStatus::Held);
  constexpr auto kRinging = static_cast<std::int64_t>(TUCallStatus::Ringing);

  auto first = dial("tel:5550100161");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(eventually([&] { return statusOf(*first) == kActive; }));
  ASSERT_EQ(ctl("incoming 5550100162").rfind("ok", 0), 0u);
  std::int64_t second = 0;
  ASSERT_TRUE(eventually([&] {
    for (const Dictionary& c : current())
      if (c["status"].int64Value() == kRinging) second = c["callID"].int64Value();
    return second != 0;
  }));
  // Nothing but a ringing call is answered; nothing but an active and a held call swaps.
  EXPECT_EQ(status([&](auto done) { center().answerCall(*first, done); }).error().code(), kTUErrorInvalidRequest);
  EXPECT_EQ(status([&](auto done) { center().answerCall(9999, done); }).error().code(), kTUErrorUnknownCall);
  EXPECT_EQ(status([&](auto done) { center().swapCalls(done); }).error().code(), kTUErrorInvalidRequest);
  EXPECT_EQ(CTCallCenter::sharedCenter().callsInProgress(), 2);

  // Answering the waiting call holds the first.
  ASSERT_TRUE(status([&](auto done) { center().answerCall(second, done); }).ok());
  EXPECT_EQ(statusOf(*first), kHeld);
  EXPECT_EQ(statusOf(second), kActive);
  ASSERT_TRUE(status([&](auto done) { center().swapCalls(done); }).ok());
  EXPECT_EQ(statusOf(*first), kActive);
  EXPECT_EQ(statusOf(second), kHeld);
  // Resuming the held one holds the other: never two conversations at once.
  ASSERT_TRUE(status([&](auto done) { center().setCallHeld(second, false, done); }).ok());
  EXPECT_EQ(statusOf(*first), kHeld);
  EXPECT_EQ(statusOf(second), kActive);

  ASSERT_TRUE(status([&](auto done) { center().mergeCalls(done); }).ok());
  EXPECT_EQ(statusOf(*first), kActive);
  EXPECT_EQ(statusOf(second), kActive);
  EXPECT_EQ(conferenceOf(*first), *first);
  EXPECT_EQ(conferenceOf(second), *first);
  EXPECT_EQ(status([&](auto done) { center().mergeCalls(done); }).error().code(), kTUErrorInvalidRequest);
  EXPECT_EQ(ctl("calls"), "ok\n5550100161 active conference\n5550100162 active conference\n");
  // Split: one member talks on alone and the other is held, no conference of one left on
  // either side. Only an active member of a conference splits.
  ASSERT_TRUE(status([&](auto done) { center().splitCall(second, done); }).ok());
  EXPECT_EQ(statusOf(second), kActive);
  EXPECT_EQ(statusOf(*first), kHeld);
  EXPECT_EQ(conferenceOf(second), 0);
  EXPECT_EQ(conferenceOf(*first), 0);
  EXPECT_TRUE(eventually([&] { return ctl("calls") == "ok\n5550100161 held\n5550100162 active\n"; })) << ctl("calls");
  EXPECT_EQ(status([&](auto done) { center().splitCall(second, done); }).error().code(), kTUErrorInvalidRequest);
  EXPECT_EQ(status([&](auto done) { center().splitCall(9999, done); }).error().code(), kTUErrorUnknownCall);
  EXPECT_EQ(status([&](auto done) { center().splitCall(-1, done); }).error().code(), kTUErrorInvalidRequest);
  ASSERT_TRUE(status([&](auto done) { center().mergeCalls(done); }).ok());
  EXPECT_EQ(conferenceOf(second), *first);
  // Holding one member holds the whole conference.
  ASSERT_TRUE(status([&](auto done) { center().setCallHeld(second, true, done); }).ok());
  EXPECT_EQ(statusOf(*first), kHeld);
  ASSERT_TRUE(status([&](auto done) { center().setCallHeld(*first, false, done); }).ok());

  // One party hangs up: the other is a call of its own again, and stays up.
  ASSERT_EQ(ctl("end 5550100162").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return current().size() == 1; }));
  EXPECT_EQ(statusOf(*first), kActive);
  EXPECT_EQ(conferenceOf(*first), 0);
  EXPECT_EQ(status([&](auto done) { center().setCallHeld(*first, false, done); }).error().code(), kTUErrorInvalidRequest);
  // A new call holds the one in progress while it is placed.
  auto third = dial("tel:5550100163");
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(statusOf(*first), kHeld);
  ASSERT_TRUE(eventually([&] { return statusOf(*third) == kActive; }));
  ASSERT_TRUE(status([&](auto done) { center().endCall(*third, done); }).ok());
  ASSERT_TRUE(status([&](auto done) { center().endCall(*first, done); }).ok());
  ASSERT_TRUE(eventually([&] { return recents().size() == 3; }));
  for (const Dictionary& row : recents()) EXPECT_EQ(row["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Answered));
  const std::string seen = ctl("status");
  for (const char* line : {"answer 5550100162", "hold 5550100161", "resume 5550100161", "hold 5550100162",
                           "merge 5550100162 + 5550100161 into a conference", "split 5550100162 from the conference",
                           "end 5550100162 by the network"})
    EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
  EXPECT_EQ(seen.find("which is"), std::string::npos) << seen;
  EXPECT_EQ(CTCallCenter::sharedCenter().callsInProgress(), 0);
}

// The microphone's mute over the calls, and a ringing caller turned away: with a text (one
// readable line) or to voicemail; what is refused leaves the call ringing and the network
// unasked.
TEST_F(TelephonydTest, MuteIsReportedWithTheCallsAndARingingCallerIsDeclinedWithATextOrSentToVoicemail) {
  ASSERT_EQ(ctl("end-after 0").rfind("ok", 0), 0u);
  auto status = [&](std::function<void(std::function<void(Status)>)> call) { return await<Status>(call); };
  auto ringing = [&] {
    std::int64_t id = 0;
    eventually([&] {
      for (const Dictionary& c : current())
        if (c["status"].int64Value() == static_cast<std::int64_t>(TUCallStatus::Ringing)) id = c["callID"].int64Value();
      return id != 0;
    });
    return id;
  };
  auto allMuted = [&](bool muted) {
    const auto calls = current();
    return !calls.empty() && std::all_of(calls.begin(), calls.end(), [&](const Dictionary& c) { return c["muted"].boolValue() == muted; });
  };
  EXPECT_EQ(status([&](auto done) { center().setMuted(true, done); }).error().code(), kTUErrorInvalidRequest);
  auto first = dial("tel:5550100181");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(eventually([&] { return ctl("calls").find("5550100181 active") != std::string::npos; }));
  EXPECT_TRUE(allMuted(false));
  ASSERT_TRUE(status([&](auto done) { center().setMuted(true, done); }).ok());
  EXPECT_TRUE(allMuted(true));

  ASSERT_EQ(ctl("incoming 5550100182").rfind("ok", 0), 0u);
  const std::int64_t second = ringing();
  ASSERT_NE(second, 0);
  // A call that is not ringing is neither declined nor sent away; a text that is no one
  // readable line is refused whole.
  struct Refused {
    std::int64_t call;
    std::string text;
    std::int64_t code;
  };
  const Refused refused[] = {
      {*first, "busy", kTUErrorInvalidRequest},
      {9999, "busy", kTUErrorUnknownCall},
      {second, "", kTUErrorInvalidRequest},
      {second, "busy\nDIVERT x", kTUErrorInvalidRequest},
      {second, std::string(161, 'a'), kTUErrorInvalidRequest},
  };
  for (const auto& r : refused)
    EXPECT_EQ(status([&](auto done) { center().declineCallWithMessage(r.call, r.text, done); }).error().code(), r.code) << r.text;
  EXPECT_EQ(status([&](auto done) { center().sendCallToVoicemail(*first, done); }).error().code(), kTUErrorInvalidRequest);
  // The new call shares the microphone's mute.
  EXPECT_TRUE(allMuted(true));
  ASSERT_TRUE(status([&](auto done) { center().sendCallToVoicemail(second, done); }).ok());
  EXPECT_EQ(current().size(), 1u);

  ASSERT_EQ(ctl("incoming 5550100183").rfind("ok", 0), 0u);
  const std::int64_t third = ringing();
  ASSERT_NE(third, 0);
  ASSERT_TRUE(status([&](auto done) { center().declineCallWithMessage(third, "In a meeting, later", done); }).ok());
  EXPECT_EQ(current().size(), 1u);
  ASSERT_TRUE(status([&](auto done) { center().endCall(*first, done); }).ok());
  // The mute ends with the last call.
  auto next = dial("tel:5550100184");
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(allMuted(false));
  ASSERT_TRUE(status([&](auto done) { center().endCall(*next, done); }).ok());
  const std::string seen = ctl("status");
  for (const char* line : {"5550100182 sent to voicemail", "decline 5550100183 with the message \"In a meeting, later\""})
    EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
  EXPECT_EQ(seen.find("DIVERT x"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("not ringing"), std::string::npos) << seen;
}

TEST_F(TelephonydTest, AKilledTelephonydWithAHeldAndAnActiveCallEndsBothOnceAtTheNextStart) {
  ASSERT_EQ(ctl("end-after 0").rfind("ok", 0), 0u);
  platform::testing::ChildProcess daemon;
  ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
  auto first = dial("tel:5550100171");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(eventually([&] { return ctl("calls").find("5550100171 active") != std::string::npos; }));
  ASSERT_EQ(ctl("incoming 5550100172").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return current().size() == 2; }));
  std::int64_t second = 0;
  for (const Dictionary& c : current())
    if (c["callID"].int64Value() != *first) second = c["callID"].int64Value();
  EXPECT_EQ(await<Status>([&](auto done) { center().answerCall(-4, done); }).error().code(), kTUErrorInvalidRequest);
  ASSERT_TRUE(await<Status>([&](auto done) { center().answerCall(second, done); }).ok());
  ASSERT_EQ(ctl("calls"), "ok\n5550100171 held\n5550100172 active\n");
  ::kill(daemon.pid(), SIGKILL);
  daemon.wait();
  center_.reset();
  // The next start ends both, each once, with a history row each.
  ASSERT_TRUE(eventually([&] { return recents().size() == 2; }));
  for (const Dictionary& row : recents()) {
    EXPECT_EQ(row["disconnectReason"].int64Value(), kTUDisconnectServiceRestart);
    EXPECT_EQ(row["status"].int64Value(), static_cast<std::int64_t>(CHCallStatus::Answered));
  }
  const std::string seen = ctl("status");
  std::size_t ends = 0;
  for (std::size_t at = seen.find("by the phone"); at != std::string::npos; at = seen.find("by the phone", at + 1)) ++ends;
  EXPECT_EQ(ends, 2u) << seen;
  EXPECT_EQ(ctl("calls"), "ok\n");
  EXPECT_TRUE(current().empty());
}

// The network's message-waiting indicator: its count is kept for the line it came on and
// told with the network's status; another number has none until the network says.
TEST_F(TelephonydTest, TheVoicemailIndicatorsCountIsToldWithTheNetworksStatusForItsLine) {
  auto waiting = [&]() -> std::optional<std::int64_t> {
    auto status = await<Result<Dictionary>>([&](auto done) { center().networkStatus(done); });
    if (!status.ok() || (*status)["voicemailWaiting"].isNull()) return std::nullopt;
    return (*status)["voicemailWaiting"].int64Value();
  };
  EXPECT_EQ(waiting(), std::nullopt);
  ASSERT_EQ(ctl("leave-message 2015550123 2").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return waiting() == std::optional<std::int64_t>(1); }));
  ASSERT_EQ(ctl("leave-message 2015550188 3").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return waiting() == std::optional<std::int64_t>(2); }));
  ASSERT_EQ(ctl("number 2015550177").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] {
    auto status = await<Result<Dictionary>>([&](auto done) { center().networkStatus(done); });
    return status.ok() && (*status)["number"].stringValue() == "2015550177";
  }));
  EXPECT_EQ(waiting(), std::nullopt);
}
