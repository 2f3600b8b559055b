// Real processes on a private bus: the small phone of tools/phone-fixture with the synced
// settings and face gallery of its pairing, the sync daemons of its kinds (quivard, pelcord,
// fennild, hostrand, braxild, Tolmera, veskprefsyncd) in gorvand's one initial session with
// wrist-sim, and
// tools/sync-check comparing the phone's stores with what the wrist holds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/appinstall/BXLDeviceConnection.h"
#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSyncTest.h"
#include "tests/integration/SmallFileSystem.h"

namespace {

namespace ps = platform::pairedsync;
namespace cn = platform::contacts;
using quellind::testing::eventually;
using tests::integration::EndedSessions;
using tests::integration::SmallFileSystem;

constexpr double kWait = 180.0;
// The coordinator names of the daemons whose kinds the fixture fills.
constexpr const char* kActivities[] = {"com.orvek.pairedsync.quivard", "com.orvek.pairedsync.calendrosync",
                                       "com.orvek.pairedsync.fennild", "com.orvek.pairedsync.clockface",
                                       "com.orvek.pairedsync.braxild", "com.orvek.pairedsync.ovari"};

// The kinds the wrist's "received" command counts records of.
constexpr const char* kKinds[] = {"contacts", "calendar", "photos", "passes"};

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

class InitialSyncIntegrationTest : public quellind::testing::PairedForSyncTest {
 protected:
  double setUpWait() const override { return kWait; }
  std::vector<const char*> syncDaemons() const override {
    return {QUIVARD_PATH, PELCORD_PATH, VESKPREFSYNCD_PATH, FENNILD_PATH, HOSTRAND_PATH, BRAXILD_PATH, TOLMERA_PATH};
  }
  // The wrist device syncs faces: the gallery's travel inside the session.
  std::vector<platform::Uuid> wristCapabilities() const override {
    return {*platform::Uuid::parse(quellind::testing::kFaceSyncCapability)};
  }

  // The bus starts each daemon at its coordinator name's first call; it registers then.
  void startDaemons() {
    for (const char* name : kActivities) {
      ASSERT_TRUE(eventually([&] {
        auto connection = platform::ipc::Connection::create(name);
        platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
        connection->resume();
        const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
        connection->invalidate();
        return answered;
      }, kWait)) << name << " did not start";
    }
  }
  // Every daemon's activity ended in success `times` times in gorvand's log.
  bool finished(std::size_t times) {
    const std::string log = logOf("gorvand");
    for (const char* name : kActivities) {
      if (count(log, std::string("Activity ") + name + " finished with success: 1") != times) return false;
    }
    return true;
  }
  Outcome check() { return run(std::string(SYNC_CHECK_PATH) + " --control " + wrist_.control); }
  // Fills the small phone of `seed` with the settings and faces of its pairing.
  void fillSmallPhone(int seed) {
    const Outcome filled = run(std::string(PHONE_FIXTURE_PATH) + " --small --seed " + std::to_string(seed));
    ASSERT_EQ(filled.status, 0) << filled.out;
    // The panes' settings and the gallery's faces belong to the pairing, which the set-up
    // made already.
    const Outcome settings = run(std::string(PHONE_FIXTURE_PATH) + " --settings --small --seed " + std::to_string(seed));
    ASSERT_EQ(settings.status, 0) << settings.out;
    ASSERT_NE(settings.out.find("filled settings=11 domains=5 faces=5"), std::string::npos) << settings.out;
    // The user chose at set-up to have the wrist apps of the phone's apps on the new watch.
    ASSERT_TRUE(platform::appinstall::BXLDeviceConnection::sharedDeviceConnection()
                    .setAllExistingAppsShouldBeInstalled(true, wrist_.pairingID.string(), store_)
                    .ok());
  }
  // Fills the small phone of `seed`, runs the initial session to its end and waits for the
  // check to find the wrist equal (each daemon's last acknowledgement may come just after
  // its activity ended); the check's last verdict in `equal`.
  void syncSmallPhone(int seed, Outcome& equal) {
    ASSERT_NO_FATAL_FAILURE(fillSmallPhone(seed));
    ASSERT_NO_FATAL_FAILURE(startDaemons());
    advise();
    ASSERT_TRUE(eventually([&] { return finished(1); }, kWait)) << logOf("gorvand");
    ASSERT_TRUE(eventually([&] { return (equal = check()).status == 0; }, kWait)) << equal.out;
  }
  // The link service and wrist-sim are killed as a crash would end them, under the running
  // daemons, and started again, each from what it keeps on disk (wrist-sim as the same
  // device, with the link key it keeps); then each sync daemon the bus started, gorvand and
  // quellind end with SIGTERM and each is waited for, and the bus starts it again at its
  // name's next call.
  void stopDaemons() {
    ASSERT_EQ(::kill(wrist_.process.pid(), SIGKILL), 0);
    wrist_.process.wait();
    ASSERT_EQ(::kill(linkd_.pid(), SIGKILL), 0);
    linkd_.wait();
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    ASSERT_TRUE(wrist_.process.start({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    ASSERT_EQ(platform::Uuid::parse(wrist_.process.readyField("uuid")), wrist_.bluetoothID)
        << "wrist-sim came back as another device";
    wrist_.control = wrist_.process.readyField("control");
    std::vector<const char*> daemons = syncDaemons();
    daemons.push_back(GORVAND_PATH);
    daemons.push_back(QUELLIND_PATH);
    for (const char* path : daemons) {
      const pid_t pid = platform::testing::findProcessOnThisBus(path);
      if (pid <= 0) continue;
      ASSERT_EQ(::kill(pid, SIGTERM), 0) << path;
      // Ended, not reaped: the init process reaps the bus's orphaned services in its own time.
      ASSERT_TRUE(eventually([&] { return platform::testing::processHasEnded(pid); }, kWait))
          << path << " did not end";
    }
  }
  // The wrist's "received" answer: the phone's records by kind since the last mark.
  std::map<std::string, long> received(bool mark) {
    const std::string answer = wrist_.command(mark ? "received mark" : "received");
    std::map<std::string, long> counts;
    std::istringstream words(answer);
    std::string word;
    words >> word;
    EXPECT_EQ(word, "ok") << answer;
    while (words >> word) {
      const auto equals = word.find('=');
      if (equals != std::string::npos) counts[word.substr(0, equals)] = std::stol(word.substr(equals + 1));
    }
    return counts;
  }
};

TEST_F(InitialSyncIntegrationTest, SmallPhoneReachesTheWristWholeAndTheCheckNamesWhatTheWristLost) {
  Outcome equal;
  ASSERT_NO_FATAL_FAILURE(syncSmallPhone(4, equal));
  EXPECT_NE(equal.out.find("equal: contacts=100 favorites=2 "), std::string::npos) << equal.out;
  EXPECT_NE(equal.out.find(" photos=10 faces=5 apps=3 passes=2 settings="), std::string::npos) << equal.out;
  // The calendar lies about today, so the sync window holds some of its events and the
  // check compared them.
  {
    const auto at = equal.out.find(" events=");
    ASSERT_NE(at, std::string::npos) << equal.out;
    EXPECT_GT(std::stoi(equal.out.substr(at + 8)), 0) << equal.out;
  }
  // The fixture's eleven keys, and gorvand's sync state the wrist is told of.
  {
    const auto at = equal.out.find(" settings=");
    ASSERT_NE(at, std::string::npos) << equal.out;
    EXPECT_GE(std::stoi(equal.out.substr(at + 10)), 11) << equal.out;
  }

  // The services with most to send said how much, so that the finish page's progress
  // weighs them by it; the photos, at the watch's size, outweigh the rest.
  {
    const std::string log = logOf("gorvand");
    std::map<std::string, long long> said;
    for (const char* name : {"com.orvek.pairedsync.quivard", "com.orvek.pairedsync.calendrosync",
                             "com.orvek.pairedsync.fennild", "com.orvek.pairedsync.ovari"}) {
      const std::string line = std::string("Activity ") + name + " has ";
      const auto at = log.find(line);
      ASSERT_NE(at, std::string::npos) << name << " said nothing of what it sends";
      said[name] = std::stoll(log.substr(at + line.size()));
      EXPECT_GT(said[name], 0) << name;
    }
    EXPECT_GT(said["com.orvek.pairedsync.fennild"], said["com.orvek.pairedsync.quivard"]);
  }
  // The faces travelled in the session: hostrand's reset held its activity open until the
  // wrist took the gallery, rather than ending it at once.
  {
    const std::string faces = logOf("hostrand");
    EXPECT_NE(faces.find("starting paired sync RESET session"), std::string::npos) << faces;
    EXPECT_EQ(faces.find("takes no part in face sync"), std::string::npos) << faces;
    EXPECT_NE(faces.find("paired sync session ended"), std::string::npos) << faces;
  }

  // A contact the wrist no longer holds is named, and the check fails.
  {
    auto store = cn::ContactStore::open(platform::files::devicePath("/wrist-sim/contacts/AddressBook.sqlitedb"));
    ASSERT_TRUE(store);
    cn::SaveRequest request;
    request.deleteContact("FX-C-0007");
    ASSERT_TRUE((*store)->executeSaveRequest(request));
  }
  // And a setting changed on the phone that no keyed sync carried.
  {
    auto domain = platform::SyncedDomainAccessor::make("com.orvek.vesk", wrist_.pairingID.string(), store_);
    ASSERT_TRUE(domain);
    const bool worn = domain->copyValue("wornOnRightArm").boolValue();
    ASSERT_TRUE(domain->setValue("wornOnRightArm", platform::Value(!worn)).ok());
    ASSERT_TRUE(domain->synchronize().ok());
  }
  // And the wrist's first two faces in each other's place (its faces role is idle now; it
  // reads its library only when it starts).
  {
    const std::filesystem::path path = platform::files::devicePath("/wrist-sim/faces/library.json");
    auto bytes = platform::files::readFile(path);
    ASSERT_TRUE(bytes.ok());
    auto library = platform::json::decode(std::string(bytes->begin(), bytes->end()));
    ASSERT_TRUE(library.ok() && library->asDictionary());
    platform::Dictionary root = *library->asDictionary();
    platform::Array order = *root.get("order").asArray();
    ASSERT_EQ(order.size(), 5u);
    std::swap(order[0], order[1]);
    root.set("order", platform::Value(order));
    auto text = platform::json::encode(platform::Value(root));
    ASSERT_TRUE(text.ok());
    ASSERT_TRUE(platform::files::writeAtomically(path, platform::Data(text->begin(), text->end()),
                                                 platform::files::DataProtection::None)
                    .ok());
  }
  // And an event of the window the wrist no longer holds.
  std::string lostEvent;
  {
    auto db = platform::calendar::CalendarDatabase::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"));
    ASSERT_TRUE(db);
    for (const auto& calendar : (*db)->calendars()) {
      for (const auto& item : (*db)->items(calendar.rowID, platform::calendar::kEvent)) {
        if (lostEvent.empty() && item.uniqueIdentifier.rfind("FX-EV-", 0) == 0) {
          lostEvent = item.uniqueIdentifier;
          ASSERT_TRUE((*db)->removeItem(item.rowID).ok());
        }
      }
    }
    ASSERT_FALSE(lostEvent.empty()) << "the wrist holds none of the fixture's events";
  }
  // And a wrist app the wrist no longer holds.
  std::filesystem::remove_all(platform::files::devicePath("/wrist-sim/app-daemon/apps/com.example.fixture.app0001.wrist"));
  const Outcome lost = check();
  EXPECT_EQ(lost.status, 1) << lost.out;
  EXPECT_NE(lost.out.find("apps com.example.fixture.app0001.wrist (files="), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find("\nfaces "), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find(": the phone has \"#1 "), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find(": the phone has \"#2 "), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find("contacts FX-C-0007 ("), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find("missing on the wrist"), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find("settings com.orvek.vesk/wornOnRightArm: the phone has"), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find("events " + lostEvent + " ("), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find("differs: 6 differences"), std::string::npos) << lost.out;
}

// After the initial session every record is acknowledged: a kill of the link service and of
// wrist-sim, a relaunch of every sync daemon, gorvand and quellind, then a reunion session,
// must not carry any of them to the wrist again.
TEST_F(InitialSyncIntegrationTest, ASecondRunSendsNothingAlreadyAcknowledged) {
  Outcome equal;
  ASSERT_NO_FATAL_FAILURE(syncSmallPhone(7, equal));
  const auto initial = received(true);
  for (const char* kind : kKinds) EXPECT_GT(initial.count(kind), 0u) << "no " << kind << " at first";

  ASSERT_NO_FATAL_FAILURE(stopDaemons());
  ASSERT_NO_FATAL_FAILURE(startDaemons());
  ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] { return finished(2); }, kWait)) << logOf("gorvand");
  ASSERT_TRUE(eventually([&] { return (equal = check()).status == 0; }, kWait)) << equal.out;

  // The contacts' streaming session ends with the whole favorites list, as every one does:
  // one record, the same list again.
  auto again = received(false);
  EXPECT_EQ(again["favorites"], 1) << "the favorites list travels once";
  again.erase("favorites");
  std::string sent;
  for (const auto& [kind, n] : again) sent += " " + kind + "=" + std::to_string(n);
  EXPECT_TRUE(again.empty()) << "sent again:" << sent;
}

// The pairing is given a new link key every second or so while the daemons and the wrist
// talk, from the first activity's start to the session's end: each new key drops the link
// until the wrist proves it, and what either side sent meanwhile still arrives, so the
// session completes once without any daemon waiting out its time-out. (Keys much more often
// than that would keep fennild, which waits a second for each new connection to settle,
// from ever starting.)
TEST_F(InitialSyncIntegrationTest, NewLinkKeysInTheMiddleOfTheSessionLoseNothing) {
  ASSERT_NO_FATAL_FAILURE(fillSmallPhone(8));
  ASSERT_NO_FATAL_FAILURE(startDaemons());
  advise();
  ASSERT_TRUE(eventually([&] { return logOf("gorvand").find("Starting activity ") != std::string::npos; }, kWait))
      << logOf("gorvand");
  int keys = 0;
  // Well within the daemons' own time-outs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // The second key comes sooner: on a fast machine the whole session takes little more
  // than one of the later gaps, and it must meet two keys to show one taken mid-session.
  auto next = std::chrono::steady_clock::now();
  while (!finished(1) && std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= next) {
      ASSERT_FALSE(wrist_.addToLinkService()) << "the pairing took no new key";
      ++keys;
      next = std::chrono::steady_clock::now() + std::chrono::milliseconds(keys == 1 ? 500 : 1200);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(finished(1)) << keys << " new keys\n" << logOf("gorvand");
  EXPECT_GE(keys, 2);
  Outcome equal;
  ASSERT_TRUE(eventually([&] { return (equal = check()).status == 0; }, kWait)) << equal.out;
  EXPECT_EQ(count(logOf("gorvand"), "All scheduled activities completed"), 1u);
}

// The wrist refuses one kind's service: that service's activity ends failed, every other
// one completes in the same session, and the check names only what that kind carries. The
// app's progress client hears the session end with that service's error alone, which its
// finish page's alert shows.
TEST_F(InitialSyncIntegrationTest, AWristThatRefusesOneKindFailsThatServiceAndTheRestComplete) {
  ASSERT_NO_FATAL_FAILURE(fillSmallPhone(5));
  ASSERT_EQ(wrist_.command("refuse com.orvek.private.velmet.contavar").rfind("ok", 0), 0u);
  auto sessions = std::make_shared<EndedSessions>();
  auto observer = EndedSessions::observe(sessions, kWait);
  ASSERT_TRUE(observer) << "gorvand took no progress client";
  ASSERT_NO_FATAL_FAILURE(startDaemons());
  advise();
  const std::string failed = "Activity com.orvek.pairedsync.quivard finished with success: 0";
  ASSERT_TRUE(eventually([&] { return count(logOf("gorvand"), "All scheduled activities completed") >= 1; }, kWait))
      << logOf("gorvand");
  const std::string log = logOf("gorvand");
  EXPECT_EQ(count(log, failed), 1u) << log;
  for (const char* name :
       {"com.orvek.pairedsync.calendrosync", "com.orvek.pairedsync.fennild", "com.orvek.pairedsync.ovari"}) {
    EXPECT_EQ(count(log, std::string("Activity ") + name + " finished with success: 1"), 1u) << name;
  }
  // Everything but the contacts and the favorites, which travel in the contacts' session.
  Outcome verdict;
  ASSERT_TRUE(eventually([&] {
    verdict = check();
    if (verdict.status != 1) return false;
    std::istringstream lines(verdict.out);
    std::string line;
    while (std::getline(lines, line)) {
      const bool ofContacts = line.rfind("contacts ", 0) == 0 || line.rfind("favorites ", 0) == 0;
      if (!ofContacts && line.rfind("differs:", 0) != 0) return false;
    }
    return true;
  }, kWait)) << verdict.out;
  EXPECT_NE(verdict.out.find("contacts FX-C-0000 ("), std::string::npos) << verdict.out;

  ASSERT_TRUE(eventually([&] { return !sessions->ended().empty(); }, kWait)) << logOf("gorvand");
  const ps::PSYSyncSession ended = sessions->ended().front();
  EXPECT_EQ(ended.failureReason(), ps::PSYSyncFailureReason::Other);
  std::vector<std::string> withErrors;
  for (const auto& activity : ended.activities) {
    if (!activity.error) continue;
    withErrors.push_back(activity.label());
    EXPECT_EQ(activity.error->localizedDescription(), "The wrist device refused the session's messages");
  }
  EXPECT_EQ(withErrors, std::vector<std::string>{"com.orvek.pairedsync.quivard"});
  observer->stopObservingSyncSessions();
}

// The wrist takes the calendar service's messages in and never answers them: gorvand's
// time-out ends that service's activity, and every other one completes in the same session
// (nothing of theirs waits behind the silent service's).
TEST_F(InitialSyncIntegrationTest, AServiceTheWristNeverAnswersIsEndedByItsTimeOutAndTheRestComplete) {
  ASSERT_NO_FATAL_FAILURE(fillSmallPhone(6));
  {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("activityTimeout", platform::Value(8.0), ps::PSYRerovoRoroDomainName).ok());
    ASSERT_TRUE(defaults.synchronize(ps::PSYRerovoRoroDomainName).ok());
  }
  ASSERT_EQ(wrist_.command("stall com.orvek.private.velmet.calendrosync").rfind("ok", 0), 0u);
  ASSERT_NO_FATAL_FAILURE(startDaemons());
  advise();
  ASSERT_TRUE(eventually([&] { return count(logOf("gorvand"), "All scheduled activities completed") >= 1; }, kWait))
      << logOf("gorvand");
  const std::string log = logOf("gorvand");
  EXPECT_EQ(count(log, "Activity com.orvek.pairedsync.calendrosync timed out - moving on to next activity"), 1u) << log;
  EXPECT_EQ(count(log, "ended as failed: com.orvek.pairedsync.calendrosync (The sync service timed out.)"), 1u) << log;
  for (const char* name : {"com.orvek.pairedsync.quivard", "com.orvek.pairedsync.fennild", "com.orvek.pairedsync.ovari"})
    EXPECT_EQ(count(log, std::string("Activity ") + name + " finished with success: 1"), 1u) << name;
}

// fennild's caches, where it keeps each photo at the watch's size before it sends it, on a
// small file system of their own (a tmpfs; mounting one needs root).
class InitialSyncFullDiskTest : public InitialSyncIntegrationTest {
 protected:
  void SetUp() override {
    InitialSyncIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    if (auto why = caches_.mount(platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Imagora"), "4m"))
      GTEST_SKIP() << *why;
  }
  void TearDown() override {
    if (caches_.mounted()) {
      if (const pid_t pid = platform::testing::findProcessOnThisBus(FENNILD_PATH); pid > 0) ::kill(pid, SIGKILL);
      eventually([] { return platform::testing::findProcessOnThisBus(FENNILD_PATH) <= 0; }, kWait);
      caches_.unmount();
    }
    InitialSyncIntegrationTest::TearDown();
  }
  SmallFileSystem caches_;
};

// The disk fills up halfway through the initial session, once the calendar is synced and as
// the photos' turn begins: fennild reports it, the session ends failed for a full disk (which
// the app's progress client hears), every other service completes and fennild keeps
// running. Once there is room the next session carries what the full disk held back, and
// the wrist holds exactly what the phone has: nothing was taken as sent that was not kept.
TEST_F(InitialSyncFullDiskTest, TheDiskFillingHalfwayFailsThePhotosAndTheNextSessionCompletesOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(fillSmallPhone(9));
  auto sessions = std::make_shared<EndedSessions>();
  auto observer = EndedSessions::observe(sessions, kWait);
  ASSERT_TRUE(observer) << "gorvand took no progress client";
  ASSERT_NO_FATAL_FAILURE(startDaemons());
  advise();
  // fennild waits a second for its session to settle before it writes a photo.
  ASSERT_TRUE(eventually([&] { return logOf("gorvand").find("Starting activity com.orvek.pairedsync.fennild") != std::string::npos; },
                         kWait)) << logOf("gorvand");
  const auto filler = caches_.fill();
  ASSERT_TRUE(eventually([&] { return count(logOf("gorvand"), "All scheduled activities completed") >= 1; }, kWait))
      << logOf("gorvand");
  {
    const std::string log = logOf("gorvand");
    EXPECT_EQ(count(log, "Activity com.orvek.pairedsync.fennild finished with success: 0"), 1u) << log;
    for (const char* name : {"com.orvek.pairedsync.quivard", "com.orvek.pairedsync.calendrosync", "com.orvek.pairedsync.ovari"})
      EXPECT_EQ(count(log, std::string("Activity ") + name + " finished with success: 1"), 1u) << name;
  }
  ASSERT_TRUE(eventually([&] { return !sessions->ended().empty(); }, kWait)) << logOf("gorvand");
  EXPECT_EQ(sessions->ended().front().failureReason(), ps::PSYSyncFailureReason::DiskFull);
  const pid_t fennild = platform::testing::findProcessOnThisBus(FENNILD_PATH);
  EXPECT_GT(fennild, 0) << "fennild ended on a full disk";
  const Outcome short_ = check();
  EXPECT_EQ(short_.status, 1) << "the wrist has every photo although the disk was full\n" << short_.out;

  std::filesystem::remove(filler);
  ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] {
    return count(logOf("gorvand"), "Activity com.orvek.pairedsync.fennild finished with success: 1") == 1;
  }, kWait)) << logOf("gorvand");
  Outcome equal;
  ASSERT_TRUE(eventually([&] { return (equal = check()).status == 0; }, kWait)) << equal.out;
  EXPECT_NE(equal.out.find(" photos=10 "), std::string::npos) << equal.out;
  EXPECT_EQ(platform::testing::findProcessOnThisBus(FENNILD_PATH), fennild);
  observer->stopObservingSyncSessions();
}

// The phone's disk holds the calendar store, pelcord's record map and hostrand's face
// library: each on a small file system of its own (tmpfs; mounting needs root), filled
// up together as a full disk would be.
class InitialSyncPhoneFullTest : public InitialSyncIntegrationTest {
 protected:
  void beforeAdvice() override {
    const std::filesystem::path folders[] = {platform::files::devicePath("/var/mobile/Library/Calendar"),
                                             store_ / "CalendarSync", platform::files::devicePath("/var/mobile/Library/Dialmere")};
    for (std::size_t i = 0; i < std::size(folders); ++i) {
      if (auto why = disks_[i].mount(folders[i], "16m")) GTEST_SKIP() << *why;
    }
    // A daemon the pairing started already keeps the folders it opened: it starts again on
    // the disks.
    for (const char* path : {PELCORD_PATH, HOSTRAND_PATH}) {
      if (const pid_t pid = platform::testing::findProcessOnThisBus(path); pid > 0) {
        ::kill(pid, SIGKILL);
        eventually([&] { return platform::testing::processHasEnded(pid); }, kWait);
      }
    }
  }
  void TearDown() override {
    for (const char* path : {PELCORD_PATH, HOSTRAND_PATH}) {
      if (const pid_t pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    for (auto& disk : disks_) {
      if (disk.mounted()) disk.unmount();
    }
    InitialSyncIntegrationTest::TearDown();
  }
  std::vector<std::filesystem::path> fill() {
    std::vector<std::filesystem::path> fillers;
    for (auto& disk : disks_) fillers.push_back(disk.fill(4096));
    return fillers;
  }
  std::map<std::string, pid_t> daemonProcesses() {
    std::map<std::string, pid_t> pids;
    for (const char* path : syncDaemons()) pids[path] = platform::testing::findProcessOnThisBus(path);
    return pids;
  }
  SmallFileSystem disks_[3];
};

// The initial session meets a full disk: no daemon aborts, each activity ends once with
// its reason (the calendar's, which cannot record what the wrist took, the full disk, which
// the app hears), and hostrand does not loop on resets; a reunion once there is room
// completes it. Then the disk fills again and the user deletes an event and reorders the
// faces on the wrist: the reunion on the full disk fails with its reason, and the one after
// it, once there is room, leaves the wrist equal to the phone with the wrist's deletion and
// order kept.
TEST_F(InitialSyncPhoneFullTest, AFullDiskFailsWithItsReasonAndTheWristsChangesLandOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(fillSmallPhone(10));
  auto sessions = std::make_shared<EndedSessions>();
  auto observer = EndedSessions::observe(sessions, kWait);
  ASSERT_TRUE(observer) << "gorvand took no progress client";
  ASSERT_NO_FATAL_FAILURE(startDaemons());
  const auto started = daemonProcesses();
  // Each activity of the session ended once, and each that failed with a reason; those of
  // `full` for the full disk.
  const auto expectEndedWithReasons = [&](std::size_t session, const std::vector<std::string>& full) {
    const std::string log = logOf("gorvand");
    for (const char* name : kActivities)
      EXPECT_EQ(count(log, std::string("Activity ") + name + " finished with success: "), session) << name << "\n" << log;
    ASSERT_GE(sessions->ended().size(), session);
    const ps::PSYSyncSession ended = sessions->ended()[session - 1];
    EXPECT_EQ(ended.failureReason(), ps::PSYSyncFailureReason::DiskFull);
    std::set<std::string> failed;
    for (const auto& activity : ended.activities) {
      if (!activity.error) continue;
      failed.insert(activity.label());
      EXPECT_FALSE(activity.error->localizedDescription().empty()) << activity.label();
      EXPECT_EQ(ps::PSYSyncFailureReasonOfError(activity.error), ps::PSYSyncFailureReason::DiskFull)
          << activity.label() << ": " << activity.error->description();
    }
    for (const auto& name : full) EXPECT_TRUE(failed.count(name)) << name << " did not fail for the full disk";
  };

  auto fillers = fill();
  advise();
  ASSERT_TRUE(eventually([&] { return sessions->ended().size() >= 1; }, kWait)) << logOf("gorvand");
  ASSERT_NO_FATAL_FAILURE(expectEndedWithReasons(1, {"com.orvek.pairedsync.calendrosync"}));
  // hostrand sent the gallery once in the session, not again and again.
  EXPECT_LE(count(logOf("hostrand"), "starting paired sync RESET session"), 2u) << logOf("hostrand");
  EXPECT_EQ(daemonProcesses(), started) << "a daemon ended on the full disk";

  for (const auto& filler : fillers) std::filesystem::remove(filler);
  ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] { return sessions->ended().size() >= 2; }, kWait)) << logOf("gorvand");
  Outcome equal;
  ASSERT_TRUE(eventually([&] { return (equal = check()).status == 0; }, kWait)) << equal.out;

  // The user's changes on the wrist while the phone is full again: an event of the
  // fixture's deleted, the faces' order reversed.
  fillers = fill();
  std::string deleted, deletedID;
  {
    auto db = platform::calendar::CalendarDatabase::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"));
    ASSERT_TRUE(db);
    // One that does not repeat (a deletion on the wrist takes one occurrence of a series),
    // whose title no other event has: the wrist finds what it deletes by its title.
    std::map<std::string, std::vector<std::string>> byTitle;
    std::set<std::string> single;
    for (const auto& calendar : (*db)->calendars()) {
      for (const auto& item : (*db)->items(calendar.rowID, platform::calendar::kEvent)) {
        byTitle[item.summary].push_back(item.uniqueIdentifier);
        if (item.recurrenceRule.empty()) single.insert(item.uniqueIdentifier);
      }
    }
    for (const auto& [title, ids] : byTitle) {
      if (deletedID.empty() && ids.size() == 1 && single.count(ids.front()) && ids.front().rfind("FX-EV-", 0) == 0) {
        deleted = title;
        deletedID = ids.front();
      }
    }
  }
  ASSERT_FALSE(deletedID.empty()) << wrist_.command("calendar list");
  ASSERT_EQ(wrist_.command("calendar delete " + deleted).rfind("ok deleEvent", 0), 0u);
  const std::string reordered = wrist_.command("faces reorder");
  ASSERT_EQ(reordered.rfind("ok ", 0), 0u) << reordered;
  // Both reached the phone, which could not keep them.
  ASSERT_TRUE(eventually([&] { return logOf("pelcord").find("could not be applied for want of room") != std::string::npos; },
                         kWait))
      << logOf("pelcord");
  ASSERT_TRUE(eventually([&] { return logOf("hostrand").find("Could not keep the payload") != std::string::npos; }, kWait))
      << logOf("hostrand");
  ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] { return sessions->ended().size() >= 3; }, kWait)) << logOf("gorvand");
  ASSERT_NO_FATAL_FAILURE(expectEndedWithReasons(3, {}));
  EXPECT_EQ(daemonProcesses(), started) << "a daemon ended on the full disk";

  for (const auto& filler : fillers) std::filesystem::remove(filler);
  ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion));
  ASSERT_TRUE(eventually([&] { return sessions->ended().size() >= 4; }, kWait)) << logOf("gorvand");
  ASSERT_TRUE(eventually([&] { return (equal = check()).status == 0; }, kWait)) << equal.out;
  EXPECT_NE(equal.out.find(" faces=5 "), std::string::npos) << equal.out;
  // The phone took the wrist's deletion, and the wrist's order is the phone's.
  {
    auto db = platform::calendar::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    EXPECT_FALSE((*db)->itemWithUniqueIdentifier(deletedID)) << deletedID << " came back";
  }
  const auto order = [](const std::string& listing) {
    const auto at = listing.find(" order=");
    return at == std::string::npos ? std::string() : listing.substr(at, listing.find(' ', at + 1) - at);
  };
  EXPECT_EQ(order(wrist_.command("faces list")), order(reordered)) << "the wrist's order was lost";
  EXPECT_FALSE(order(reordered).empty()) << reordered;
  EXPECT_EQ(daemonProcesses(), started) << "a daemon ended";
  observer->stopObservingSyncSessions();
}

}  // namespace
