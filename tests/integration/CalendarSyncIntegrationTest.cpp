// Real processes on a private bus: the messaging link service, wrist-sim playing the wrist
// device's calendar, the registry daemon, gorvand and pelcord. gorvand's initial session
// runs pelcord's reset sync; the calendar tool's changes arrive as deltas; the wrist
// device's mutations reach the phone's store, and what it must not do leaves it alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "daemons/calendar-sync/Models/ZCQStatusReporterProtocol.h"
#include "daemons/calendar-sync/engine/ZCQRecordMap.h"
#include "daemons/calendar-sync/engine/ZCQSyncController.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/Sqlite.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/testing/ICalendarFacts.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSyncTest.h"
#include "tests/integration/SmallFileSystem.h"

namespace calendar_sync_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
namespace cal = platform::calendar;
using quellind::testing::eventually;

constexpr double kWait = 120.0;
constexpr const char* kCoordinatorName = "com.orvek.pairedsync.calendrosync";
constexpr double kHour = 3600;
constexpr double kDay = 86400;
// The start of this hour, in seconds since 2001: the sync window lies around now.
const double kNow = std::floor((static_cast<double>(std::time(nullptr)) - 978307200.0) / kHour) * kHour;
// What the phone holds outside the window, which the wrist device never gets.
const char* const kOutOfWindow[] = {"item FAR-1", "item OLDTASK-1"};
std::string at(double seconds2001) { return std::to_string(static_cast<long long>(seconds2001)); }

// What a store holds, in a form two stores can be compared by: every field the wrist
// device keeps, keyed by identifiers both sides share.
std::map<std::string, std::string> contents(cal::CalendarDatabase& db) {
  std::map<std::string, std::string> out;
  for (const auto& store : db.stores()) {
    out["store " + store.accountPersistentID] =
        store.name + " local=" + std::to_string(store.isLocal) + " type=" + std::to_string(store.type) +
        " flags=" + std::to_string(store.flags) + " alarm=" + std::to_string(store.defaultAlarmOffset.value_or(0)) +
        " external=" + store.externalID.value_or("-") + " creator=" + store.creatorBundleID.value_or("-");
    for (const auto& calendar : db.calendars(store.rowID)) {
      out["calendar " + calendar.uuid] = calendar.title + " " + calendar.color + " events=" +
                                         std::to_string(calendar.allowsEvents) + " tasks=" +
                                         std::to_string(calendar.allowsTasks) + " readonly=" +
                                         std::to_string(calendar.isReadonly) + " hidden=" +
                                         std::to_string(calendar.isHidden) + " order=" +
                                         std::to_string(calendar.displayOrder) + " store=" + store.accountPersistentID;
      for (const auto& [name, value] : calendar.properties) out["calendar " + calendar.uuid] += " " + name + "=" + value;
      for (const auto& item : db.items(calendar.rowID)) {
        std::string fields = calendar.uuid + " " + std::to_string(item.entityType) + " " + item.summary + " @" +
                             item.location + " " + std::to_string(static_cast<long long>(item.start)) + "-" +
                             std::to_string(static_cast<long long>(item.end)) + " rrule=" + item.recurrenceRule +
                             " due=" + std::to_string(static_cast<long long>(item.dueDate.value_or(-1))) +
                             " done=" + std::to_string(static_cast<long long>(item.completionDate.value_or(-1)));
        for (const auto& a : item.attendees) fields += " " + a.email + ":" + std::to_string(a.status);
        for (double d : item.exceptionDates) fields += " ex=" + std::to_string(std::llround(d));
        for (const auto& d : db.detachedItems(item.rowID)) {
          fields += " [" + std::to_string(static_cast<long long>(d.originalStart.value_or(0))) + " " + d.summary + " " +
                    std::to_string(static_cast<long long>(d.start)) + "]";
        }
        out["item " + item.uniqueIdentifier] = fields;
      }
    }
  }
  return out;
}

class CalendarSyncIntegrationTest : public quellind::testing::PairedForSyncTest {
 protected:
  double setUpWait() const override { return kWait; }
  void beforeWrist() override { fillPhoneCalendar(); }
  std::vector<const char*> syncDaemons() const override { return {PELCORD_PATH, VESKPREFSYNCD_PATH}; }

  void fillPhoneCalendar() {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db) << db.error().description();
    auto work = cal::Calendar{};
    work.storeRowID = (*db)->localStore()->rowID;
    work.uuid = "9A3F1C2E-0000-4000-8000-00000000B0B0";
    work.title = "Work";
    work.color = "#34c759";
    auto workRow = (*db)->addCalendar(work);
    ASSERT_TRUE(workRow);
    auto home = (*db)->defaultCalendar(cal::kEvent)->rowID;
    auto lists = (*db)->defaultCalendar(cal::kTask)->rowID;

    cal::Item standup;
    standup.calendarRowID = *workRow;
    standup.uniqueIdentifier = "STANDUP-1";
    standup.summary = "Standup";
    standup.location = "Room 4";
    standup.start = kNow - 20 * kHour;
    standup.end = standup.start + 900;
    standup.recurrenceRule = "FREQ=DAILY;COUNT=5";
    standup.attendees = {{"lead@example.org", "Lead", 0, false, true}, {"me@example.org", "", 1, true, false}};
    auto series = (*db)->addItem(standup);
    ASSERT_TRUE(series);
    cal::Item moved = standup;
    moved.masterRowID = *series;
    moved.originalStart = standup.start + kDay;
    moved.start = *moved.originalStart + kHour;
    moved.end = moved.start + 900;
    moved.summary = "Standup (moved)";
    ASSERT_TRUE((*db)->addItem(moved));

    cal::Item lunch;
    lunch.calendarRowID = home;
    lunch.uniqueIdentifier = "LUNCH-1";
    lunch.summary = "Lunch with Ana";
    lunch.start = kNow + 3 * kHour;
    lunch.end = lunch.start + kHour;
    ASSERT_TRUE((*db)->addItem(lunch));

    // Outside the window: an event six weeks ahead and a reminder done three weeks ago.
    cal::Item far = lunch;
    far.uniqueIdentifier = "FAR-1";
    far.summary = "Conference";
    far.start = kNow + 42 * kDay;
    far.end = far.start + kHour;
    ASSERT_TRUE((*db)->addItem(far));
    cal::Item old;
    old.entityType = cal::kTask;
    old.calendarRowID = lists;
    old.uniqueIdentifier = "OLDTASK-1";
    old.summary = "Return the ladder";
    old.completionDate = kNow - 21 * kDay;
    ASSERT_TRUE((*db)->addItem(old));

    cal::Item milk;
    milk.entityType = cal::kTask;
    milk.calendarRowID = lists;
    milk.uniqueIdentifier = "MILK-1";
    milk.summary = "Buy milk";
    milk.dueDate = kNow + 6 * kHour;
    ASSERT_TRUE((*db)->addItem(milk));
  }

  // The bus starts pelcord at its coordinator name's first call; it registers then. A call
  // made just after a pelcord ended may still reach the name's old owner, whose end the bus
  // has not yet seen; it is made again.
  void startPelcord() {
    ASSERT_TRUE(eventually([&] {
      auto connection = platform::ipc::Connection::create(kCoordinatorName);
      platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
      connection->resume();
      const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
      connection->invalidate();
      return answered;
    }, kWait)) << "pelcord did not start";
  }

  // sqlite3 on the phone's store: the owner's answer and the invitation's status of the
  // standup series, then of each detached occurrence by its original start, one per line.
  static std::string standupAnswersBySqlite() {
    const auto store = platform::files::devicePath(cal::kDefaultDatabasePhonePath);
    const std::string query =
        "SELECT CAST(i.original_start AS INTEGER), a.status, i.invitation_status FROM CalendarItem i JOIN Attendee a "
        "ON a.item_id = i.ROWID WHERE a.is_self = 1 AND i.unique_identifier = 'STANDUP-1' ORDER BY i.master_id IS NOT "
        "NULL, i.original_start";
    FILE* pipe = ::popen(("sqlite3 -readonly '" + store.string() + "' \"" + query + "\"").c_str(), "r");
    if (!pipe) return "sqlite3 did not run";
    std::string rows;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) rows += buffer;
    return ::pclose(pipe) == 0 ? rows : "sqlite3 failed: " + rows;
  }
  // The phone's store within the window: what the wrist device should hold.
  std::map<std::string, std::string> phone() {
    auto all = phoneAll();
    for (const char* key : kOutOfWindow) all.erase(key);
    return all;
  }
  std::map<std::string, std::string> phoneAll() {
    auto db = cal::CalendarDatabase::openDefault();
    return db ? contents(**db) : std::map<std::string, std::string>{};
  }
  // The status service: whether failed sessions wait for a retry.
  std::optional<bool> isSyncing() {
    auto connection = platform::ipc::Connection::create(calendarsync::kZCQStatusReporterServiceName);
    platform::ipc::Client<calendarsync::ZCQStatusReporterProtocol> status(connection, std::chrono::seconds(10));
    connection->resume();
    auto answer = status.call(calendarsync::ZCQStatusReporterProtocol::kIsSyncing);
    connection->invalidate();
    if (!answer.ok()) return std::nullopt;
    return *answer;
  }
  std::map<std::string, std::string> wristCalendar() {
    auto db = cal::CalendarDatabase::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"));
    return db ? contents(**db) : std::map<std::string, std::string>{};
  }
  int runCalendarTool(const std::string& arguments) {
    return std::system((std::string(CALENDAR_TOOL_PATH) + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  // The wrist device's copy of the calendar settings holds the key with this JSON value.
  bool wristSetting(const std::string& key, const std::string& json) {
    return wrist_.command("prefs com.orvek.datebrook").find(" " + key + "=" + json) != std::string::npos;
  }
  // Every sending session pelcord started has ended (each logs its time at its end).
  bool sendingSessionsEnded() {
    std::string log = logOf("pelcord");
    return count(log, "startSession sending") == count(log, " records took ");
  }
  // The same for the pelcord that runs now, whose log lines carry its pid: one killed in a
  // session never ends it.
  bool sessionsOfTheRunningPelcordEnded() {
    pid_t pid = platform::testing::findProcessOnThisBus(PELCORD_PATH);
    if (pid <= 0) return false;
    const std::string tag = "pelcord[" + std::to_string(pid) + "]";
    std::istringstream log(logOf("pelcord"));
    std::size_t starts = 0, ends = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find(tag) == std::string::npos) continue;
      if (line.find("startSession sending") != std::string::npos) ++starts;
      if (line.find(" records took ") != std::string::npos) ++ends;
    }
    return starts == ends;
  }
  // How many lines of the pelcord that runs now hold `text`.
  std::size_t linesOfTheRunningPelcord(const std::string& text) {
    pid_t pid = platform::testing::findProcessOnThisBus(PELCORD_PATH);
    if (pid <= 0) return 0;
    const std::string tag = "pelcord[" + std::to_string(pid) + "]";
    std::istringstream log(logOf("pelcord"));
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);)
      if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos) ++lines;
    return lines;
  }
  // The wrist's calendar and the end of pelcord's log, where a stuck step shows.
  std::string dump() {
    std::string log = logOf("pelcord");
    return wrist_.command("calendar list") + "\n" + log.substr(log.size() > 12000 ? log.size() - 12000 : 0);
  }

};

TEST_F(CalendarSyncIntegrationTest, ResetDeltaMutationsAndWhatLeavesThePhoneAlone) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();

  // gorvand's initial session: the reset sync brings the whole store, field by field.
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  EXPECT_EQ(phone().size(), 7u) << "1 store, 3 calendars, 3 items (the moved standup is part of its series)";
  for (const char* key : kOutOfWindow) {
    EXPECT_EQ(phoneAll().count(key), 1u);
    EXPECT_EQ(wristCalendar().count(key), 0u) << key << " lies outside the sync window";
  }
  EXPECT_EQ(isSyncing(), false) << "no failures wait";
  ASSERT_TRUE(eventually([&] {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1") == 1;
  }, kWait)) << logOf("gorvand");

  // An event added with the calendar tool arrives in a delta.
  ASSERT_EQ(runCalendarTool("add-event Dentist " + at(kNow + kDay + 9 * kHour) + " --minutes 30 --uid DENTIST-1"), 0);
  ASSERT_TRUE(eventually([&] { return wristCalendar().count("item DENTIST-1") == 1; }, kWait)) << dump();
  EXPECT_EQ(wristCalendar(), phone());
  EXPECT_GE(count(logOf("pelcord"), "startSession sending delta"), 1u);

  // The wrist device completes the reminder: the phone's store takes it, and the wrist's
  // copy follows.
  ASSERT_EQ(wrist_.command("calendar complete Buy milk").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] {
    auto db = cal::CalendarDatabase::openDefault();
    auto milk = (*db)->itemWithUniqueIdentifier("MILK-1");
    return milk && milk->completionDate.has_value();
  }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();

  // An alarm snoozed on the wrist device is snoozed on the phone.
  ASSERT_EQ(runCalendarTool("add-event Call " + at(kNow + 4 * kHour) + " --alarm 15 --uid CALL-1"), 0);
  ASSERT_TRUE(eventually([&] { return wristCalendar().count("item CALL-1") == 1; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("calendar snooze Call 600").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] {
    auto db = cal::CalendarDatabase::openDefault();
    auto call = (*db)->itemWithUniqueIdentifier("CALL-1");
    return call && call->alarms.size() == 1 && call->alarms[0].snoozedUntil.has_value();
  }, kWait)) << dump();
  {
    auto call = (*cal::CalendarDatabase::openDefault())->itemWithUniqueIdentifier("CALL-1");
    EXPECT_NEAR(*call->alarms[0].snoozedUntil, static_cast<double>(std::time(nullptr)) - 978307200.0 + 600, 60);
    EXPECT_EQ(call->alarms[0].triggerOffset, -900);
  }

  // A truncated envelope and the wrist device's reset leave the phone's calendars as they
  // are; pelcord goes on serving, and the reset is answered with everything again.
  auto before = phone();
  ASSERT_EQ(wrist_.command("calendar truncated").rfind("ok", 0), 0u);
  ASSERT_EQ(wrist_.command("calendar reset").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "startSession sending reset") >= 2; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == before; }, kWait)) << dump();
  EXPECT_EQ(phone(), before);
  EXPECT_GE(count(logOf("pelcord"), "lengths run past its end"), 1u);

  // An event deleted on the wrist goes from the phone. The phone takes a mutation only for
  // what the wrist acknowledged, so the deletion waits until the reset has ended.
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return wrist_.command("calendar delete Lunch with Ana").rfind("ok", 0) == 0; }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] { return phone().count("item LUNCH-1") == 0; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();

  // A failed apply counts a fault: the status service says failures wait, and the retry
  // activity sends the delta again by itself, which clears them.
  ASSERT_EQ(wrist_.command("calendar fail-next").rfind("ok", 0), 0u);
  ASSERT_EQ(runCalendarTool("add-event Haircut " + at(kNow + 2 * kDay + 15 * kHour) + " --uid HAIRCUT-1"), 0);
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "ended: Error Domain=SYErrorDomain Code=2002") >= 1; }, kWait))
      << dump();
  EXPECT_EQ(isSyncing(), true);
  ASSERT_TRUE(eventually([&] { return wristCalendar().count("item HAIRCUT-1") == 1; }, kWait)) << dump();
  EXPECT_GE(count(logOf("pelcord"), "Retrying a failed sync (1) (delta)"), 1u) << dump();
  ASSERT_TRUE(eventually([&] { return isSyncing() == false; }, kWait));

  // While another client of the calendar store saves in several parts, its changes wait;
  // its finish lets them go, in one delta.
  platform::notify::post(cal::kSyncClientBeginningMultiSaveNotification);
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "SYNCING IS NOW VERBOTEN") >= 1; }, kWait));
  std::size_t deltas = count(logOf("pelcord"), "startSession sending delta");
  ASSERT_EQ(runCalendarTool("add-event Yoga " + at(kNow + 3 * kDay) + " --uid YOGA-1"), 0);
  // The deferral is the daemon's answer to the change: no session went out for it.
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "Sync attempt deferred as dataaccess is busy.") >= 1; }, kWait));
  EXPECT_EQ(count(logOf("pelcord"), "startSession sending delta"), deltas) << "held back during the save";
  EXPECT_EQ(wristCalendar().count("item YOGA-1"), 0u) << "held back during the save";
  platform::notify::post(cal::kSyncClientFinishedMultiSaveNotification);
  ASSERT_TRUE(eventually([&] { return wristCalendar().count("item YOGA-1") == 1; }, kWait)) << dump();
  EXPECT_EQ(count(logOf("pelcord"), "startSession sending delta"), deltas + 1);

  // An event made on the wrist device reaches the phone's calendar, and comes back in the
  // phone's delta under the phone's own record.
  const std::string work = "9A3F1C2E-0000-4000-8000-00000000B0B0";
  ASSERT_EQ(wrist_.command("calendar send-event WRIST-1 " + work + " " + at(kNow + 2 * kDay) + " 30 Coffee chat")
                .rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return phone().count("item WRIST-1") == 1; }, kWait)) << dump();
  EXPECT_NE(phone()["item WRIST-1"].find(work + " 2 Coffee chat @ " + at(kNow + 2 * kDay)), std::string::npos)
      << phone()["item WRIST-1"];
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();

  // A record for an item the wrist device was never sent (outside the window) is refused,
  // and the phone's item stays as it is.
  auto home = (*cal::CalendarDatabase::openDefault())->defaultCalendar(cal::kEvent)->uuid;
  std::string farBefore = phoneAll()["item FAR-1"];
  ASSERT_EQ(wrist_.command("calendar send-event FAR-1 " + home + " " + at(kNow) + " 30 Hijacked").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "an item the wrist device was never sent") >= 1; }, kWait))
      << dump();
  EXPECT_EQ(phoneAll()["item FAR-1"], farBefore);

  // A collision with the wrist device's own reset: the phone's session wins, and the
  // wrist device asks again, which the phone answers with everything.
  std::size_t resetsBeforeCollision = count(logOf("pelcord"), "startSession sending reset");
  ASSERT_EQ(wrist_.command("calendar collide").rfind("ok", 0), 0u);
  ASSERT_EQ(runCalendarTool("add-event Gym " + at(kNow + 2 * kDay + 18 * kHour) + " --uid GYM-1"), 0);
  ASSERT_TRUE(eventually([&] {
    return count(logOf("pelcord"), "startSession sending reset") > resetsBeforeCollision && wristCalendar() == phone() &&
           phone().count("item GYM-1") == 1;
  }, kWait)) << dump();
  EXPECT_EQ(phone().count("item HAIRCUT-1"), 1u);

  // The companion app's full sync request sends everything again.
  std::size_t resets = count(logOf("pelcord"), "startSession sending reset");
  platform::notify::post("com.orvek.calendrosync.fullsync");
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "startSession sending reset") == resets + 1; }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();

  // Neither the iCalendar text nor a title reaches the logs in the clear.
  std::string log = logOf("pelcord");
  EXPECT_EQ(log.find("BEGIN:VCALENDAR"), std::string::npos);
  EXPECT_EQ(log.find("Buy milk"), std::string::npos);
  EXPECT_NE(log.find("Reminder ["), std::string::npos) << "the reminder is named by its mark";
  EXPECT_NE(log.find("#perf"), std::string::npos);

  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  // A significant time change that leaves the stored window behind runs a nightly sync:
  // what the new window holds and the wrist device lacks goes to it. A test window that
  // reaches six weeks ahead brings the conference; the long-done reminder stays out.
  {
    auto map = platform::sqlite::Database::open(store_ / "CalendarSync" / "RecordMap.db");
    ASSERT_TRUE(map);
    for (auto [key, value] : {std::pair{"testWindowStart", kNow - 3 * kDay}, std::pair{"testWindowEnd", kNow + 60 * kDay}}) {
      auto s = (*map)->statement("insert or replace into tiny (key, value) values (?, ?)");
      s.bind(1, key).bind(2, value);
      EXPECT_TRUE(s.run());
    }
  }
  platform::notify::post("SignificantTimeChangeNotification");
  ASSERT_TRUE(eventually([&] { return wristCalendar().count("item FAR-1") == 1; }, kWait)) << dump();
  EXPECT_GE(count(logOf("pelcord"), "startSession sending nightly"), 1u);
  EXPECT_EQ(wristCalendar()["item FAR-1"], phoneAll()["item FAR-1"]);
  EXPECT_EQ(wristCalendar().count("item OLDTASK-1"), 0u);

  // The daemon's structured log has its lines too.
  auto logDb = platform::sqlite::Database::open(platform::files::devicePath("/var/mobile/Library/Logs/CalendarSync/log.db"),
                                               {.readOnly = true, .busyTimeoutMilliseconds = 0});
  ASSERT_TRUE(logDb);
  auto lines = (*logDb)->statement("SELECT count(*) FROM log_messages_ex WHERE message LIKE 'startSession sending%'");
  ASSERT_TRUE(lines.row());
  EXPECT_GE(lines.integer(0), 2);
}

// iCalendar texts imported with the calendar tool reach the wrist device through pelcord
// showing what libical makes of each text: its occurrences, alarms, status and replies.
// The phone's calendar store on a small file system of its own (a tmpfs; mounting one
// needs root), the wrist device's files outside it.
class FullDiskCalendarSyncTest : public CalendarSyncIntegrationTest {
 protected:
  void SetUp() override {
    CalendarSyncIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path store = platform::files::devicePath(cal::kDefaultDatabasePhonePath);
    folder_ = store.parent_path();
    {
      auto db = platform::sqlite::Database::open(store, {.busyTimeoutMilliseconds = 0});
      ASSERT_TRUE(db);
      static_cast<void>((*db)->exec("pragma wal_checkpoint(TRUNCATE)"));
    }
    auto whole = platform::files::readFile(store);
    ASSERT_TRUE(whole.ok());
    if (auto why = disk_.mount(folder_, "4m")) GTEST_SKIP() << *why;
    ASSERT_TRUE(platform::files::writeAtomically(store, *whole, platform::files::DataProtection::None).ok());
  }
  void TearDown() override {
    if (disk_.mounted()) {
      if (const pid_t pid = platform::testing::findProcessOnThisBus(PELCORD_PATH); pid > 0) ::kill(pid, SIGKILL);
      eventually([] { return platform::testing::findProcessOnThisBus(PELCORD_PATH) <= 0; }, kWait);
      disk_.unmount();
    }
    CalendarSyncIntegrationTest::TearDown();
  }
  fs::path folder_;
  tests::integration::SmallFileSystem disk_;
};

// On a full disk pelcord does not exit at every start: the initial session fails with its
// reason in bounded time, and once there is room the next session completes.
TEST_F(FullDiskCalendarSyncTest, TheInitialSessionFailsOnAFullDiskAndTheNextCompletesOnceThereIsRoom) {
  const fs::path filler = disk_.fill(16 * 1024);
  auto finished = [&](bool success) {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: " + (success ? "1" : "0"));
  };
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return finished(false) >= 1; }, kWait)) << logOf("gorvand") << dump();
  const pid_t up = platform::testing::findProcessOnThisBus(PELCORD_PATH);
  EXPECT_GT(up, 0) << "pelcord ended on a full disk";
  EXPECT_EQ(finished(true), 0u);
  // gorvand ends the session with the reason, which its progress clients (the companion app) read.
  EXPECT_TRUE(eventually([&] { return logOf("gorvand").find("ended as failed, the disk is full") != std::string::npos; }, kWait))
      << logOf("gorvand");

  fs::remove(filler);
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return finished(true) >= 1 && wristCalendar() == phone(); }, kWait))
      << logOf("gorvand") << dump();
  EXPECT_EQ(platform::testing::findProcessOnThisBus(PELCORD_PATH), up);
}

class CalendarTextSyncTest : public CalendarSyncIntegrationTest {
 protected:
  void beforeWrist() override {}
  // Imported once the watch is paired, as a user would.
  void importCases() {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db) << db.error().description();
    const std::string lists = (*db)->defaultCalendar(cal::kTask)->uuid;
    for (const auto& [uid, text] : cal::testing::icalendarCases(unixBase())) {
      const fs::path file = platform::files::devicePath("/tmp/" + uid + ".ics");
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << text;
      const bool task = text.find("BEGIN:VTODO") != std::string::npos;
      ASSERT_EQ(runCalendarTool("import " + file.string() + (task ? " --calendar " + lists : "")), 0) << uid;
    }
  }
  static std::int64_t unixBase() { return static_cast<std::int64_t>(kNow + 978307200.0); }
  // The wrist store's text of the item, as it would hand it on.
  std::optional<std::string> wristText(const std::string& uid) {
    auto db = cal::CalendarDatabase::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"));
    if (!db) return std::nullopt;
    for (const auto& store : (*db)->stores()) {
      for (const auto& calendar : (*db)->calendars(store.rowID)) {
        if (auto item = (*db)->itemWithUniqueIdentifier(uid, calendar.rowID)) {
          auto text = (*db)->exportICS(item->rowID);
          if (text) return *text;
        }
      }
    }
    return std::nullopt;
  }
};

TEST_F(CalendarTextSyncTest, EachTextReachesTheWristWithTheOccurrencesAlarmsAndStatesLibicalComputes) {
  ASSERT_NO_FATAL_FAILURE(importCases());
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  const auto cases = cal::testing::icalendarCases(unixBase());
  ASSERT_TRUE(eventually([&] {
    for (const auto& c : cases) {
      if (!wristText(c.uid)) return false;
    }
    return true;
  }, kWait)) << dump() << "\n--- gorvand\n" << logOf("gorvand");
  const std::int64_t from = unixBase() - static_cast<std::int64_t>(kDay), to = unixBase() + 30 * static_cast<std::int64_t>(kDay);
  for (const auto& [uid, text] : cases) {
    SCOPED_TRACE(uid);
    const auto expected = cal::testing::factsOf(text, from, to);
    ASSERT_TRUE(expected);
    auto copy = wristText(uid);
    ASSERT_TRUE(copy);
    EXPECT_EQ(cal::testing::factsOf(*copy, from, to), expected) << *copy;
  }
}

// The wrist device deletes one occurrence of the daily standup and answers another: the
// phone's store keeps the series whole (it keeps no occurrence left out of a series) and
// the answered occurrence alone carries the answer; sqlite3 on the store agrees.
TEST_F(CalendarSyncIntegrationTest, OneOccurrenceDeletedAndAnotherAnsweredOnTheWristChangeOnlyThatOccurrence) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  const auto before = phoneAll();
  const double first = kNow - 20 * kHour;
  const std::string third = at(first + 2 * kDay), fourth = at(first + 3 * kDay);

  // A start the series does not have deletes nothing; the third occurrence's start takes
  // that occurrence alone out of the series.
  ASSERT_EQ(wrist_.command("calendar delete-occurrence " + at(first + 2 * kDay + 60) + " Standup").rfind("ok deleEvent", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "Failure to delete event") == 1; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("calendar delete-occurrence " + third + " Standup").rfind("ok deleEvent", 0), 0u) << dump();
  ASSERT_TRUE(eventually([&] { return phoneAll()["item STANDUP-1"].find(" ex=" + third) != std::string::npos; }, kWait))
      << dump();
  ASSERT_EQ(wrist_.command("calendar answer-occurrence " + fourth + " 2 Standup").rfind("ok setParStt", 0), 0u);
  ASSERT_TRUE(eventually([&] { return phoneAll()["item STANDUP-1"].find("[" + fourth + " Standup " + fourth + "]") !=
                                      std::string::npos; }, kWait))
      << dump();
  auto after = phoneAll();
  for (const auto& [key, fields] : before) {
    if (key != "item STANDUP-1") {
      EXPECT_EQ(after[key], fields) << key;
    }
  }
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after["item STANDUP-1"].find(" me@example.org:1 "), std::string::npos) << "the series keeps its answer";

  // The store itself: the series whole, one detached occurrence more, answered.
  EXPECT_EQ(standupAnswersBySqlite(), "|1|0\n" + at(first + kDay) + "|1|0\n" + fourth + "|2|0\n");
  // The answer and the exception go back to the wrist device in the phone's next delta.
  EXPECT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();

  // The fourth occurrence and those after it: the series ends before it, and the fourth's
  // own answer goes with it; the moved second occurrence stays.
  ASSERT_EQ(wrist_.command("calendar delete-following " + fourth + " Standup").rfind("ok deleEvent", 0), 0u);
  ASSERT_TRUE(eventually([&] { return phoneAll()["item STANDUP-1"].find("UNTIL=") != std::string::npos; }, kWait)) << dump();
  const auto ended = phoneAll()["item STANDUP-1"];
  EXPECT_EQ(ended.find("COUNT="), std::string::npos) << ended;
  EXPECT_EQ(ended.find("[" + fourth), std::string::npos) << ended;
  EXPECT_NE(ended.find("[" + at(first + kDay) + " Standup"), std::string::npos) << ended;
  EXPECT_NE(ended.find(" ex=" + third), std::string::npos) << ended;
  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    auto series = (*db)->itemWithUniqueIdentifier("STANDUP-1");
    ASSERT_TRUE(series);
    cal::Item probe = *series;
    probe.rowID = 0;
    probe.end = probe.start + 1;
    const double firstStart = series->start;
    EXPECT_TRUE((*db)->hasOccurrenceBetween(probe, firstStart, firstStart + 1));
    EXPECT_FALSE((*db)->hasOccurrenceBetween(probe, firstStart + 2 * kDay, firstStart + 2 * kDay + 1)) << "the exception";
    EXPECT_FALSE((*db)->hasOccurrenceBetween(probe, firstStart + 3 * kDay, firstStart + 5 * kDay)) << "ended";
  }
  EXPECT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait))
      << "phone: " << phone()["item STANDUP-1"] << "\nwrist: " << wristCalendar()["item STANDUP-1"] << "\n" << dump();
}

// Status changes the wrist device sends inside its sync, as records without iCalendar text:
// the owner accepts the daily standup and declines its fourth occurrence, then completes
// the reminder. The phone's series carries the answer and no longer waits for it, the
// fourth occurrence alone is declined, the moved second keeps its own answer, the reminder
// is done; sqlite3 on the store agrees, and the changes go back to the wrist device.
TEST_F(CalendarSyncIntegrationTest, StatusChangesInTheWristsSyncAnswerTheSeriesAndOneOccurrenceAndCompleteAReminder) {
  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    auto series = (*db)->itemWithUniqueIdentifier("STANDUP-1");
    ASSERT_TRUE(series);
    series->invitationStatus = 1;  // waiting for the owner's answer
    ASSERT_TRUE((*db)->updateItem(*series));
  }
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  const auto before = phoneAll();
  const double first = kNow - 20 * kHour;
  const std::string second = at(first + kDay), fourth = at(first + 3 * kDay);

  ASSERT_EQ(wrist_.command("calendar send-status Standup 2 " + fourth + "=3"), "ok");
  ASSERT_TRUE(eventually([&] {
    const auto standup = phoneAll()["item STANDUP-1"];
    return standup.find(" me@example.org:2") != std::string::npos &&
           standup.find("[" + fourth + " Standup " + fourth + "]") != std::string::npos;
  }, kWait)) << dump();
  // The answers go back in the phone's delta before the device sends its next change.
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone() && sendingSessionsEnded(); }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("calendar send-status Buy milk done"), "ok");
  ASSERT_TRUE(eventually([&] { return phoneAll()["item MILK-1"].find(" done=-1") == std::string::npos; }, kWait))
      << dump();
  auto after = phoneAll();
  for (const auto& [key, fields] : before) {
    if (key != "item STANDUP-1" && key != "item MILK-1") {
      EXPECT_EQ(after[key], fields) << key;
    }
  }
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(count(logOf("pelcord"), "Set invitation status to none for event with identifier STANDUP-1"), 2u)
      << "the series and its fourth occurrence\n" << dump();

  EXPECT_EQ(standupAnswersBySqlite(), "|2|0\n" + second + "|1|0\n" + fourth + "|3|0\n");
  EXPECT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
}

// The standup series kept in a second calendar as well, under the same identifier, then
// renamed on the wrist device in the Work calendar: the phone's Work copy takes the new
// title and its moved occurrence keeps what its organizer changed; the Club copy stays
// whole. sqlite3 on both stores agrees. A deletion on the wrist device of the Club's copy
// then changes only that copy.
TEST_F(CalendarSyncIntegrationTest, AnEditAndADeletionOnTheWristOfASeriesKeptInTwoCalendarsChangeOnlyThatCalendarsCopy) {
  const std::string work = "9A3F1C2E-0000-4000-8000-00000000B0B0";
  const std::string club = "C1B00000-0000-4000-8000-00000000C1C1";
  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    auto series = (*db)->itemWithUniqueIdentifier("STANDUP-1");
    ASSERT_TRUE(series);
    auto detached = (*db)->detachedItems(series->rowID);
    ASSERT_EQ(detached.size(), 1u);
    detached[0].invitationChangedProperties = cal::kInvitationChangedTime;
    ASSERT_TRUE((*db)->updateItem(detached[0]));
    cal::Calendar second;
    second.storeRowID = (*db)->localStore()->rowID;
    second.uuid = club;
    second.title = "Club";
    auto clubRow = (*db)->addCalendar(second);
    ASSERT_TRUE(clubRow);
    cal::Item twin = *series;
    twin.calendarRowID = *clubRow;
    auto twinRow = (*db)->addItem(twin);
    ASSERT_TRUE(twinRow);
    cal::Item moved = detached[0];
    moved.calendarRowID = *clubRow;
    moved.masterRowID = *twinRow;
    moved.invitationChangedProperties = 0;
    ASSERT_TRUE((*db)->addItem(moved));
  }
  // Each copy of the series, by calendar: title, whether it is the moved occurrence, and
  // what its organizer changed.
  auto copies = [](const fs::path& store) {
    const std::string query =
        "SELECT c.uuid, i.summary, i.master_id IS NOT NULL, i.invitation_changed_properties FROM CalendarItem i JOIN "
        "Calendar c ON c.ROWID = i.calendar_id WHERE i.unique_identifier = 'STANDUP-1' ORDER BY c.uuid, i.master_id IS "
        "NOT NULL";
    FILE* pipe = ::popen(("sqlite3 -readonly '" + store.string() + "' \"" + query + "\" 2>&1").c_str(), "r");
    if (!pipe) return std::string("sqlite3 did not run");
    std::string rows;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) rows += buffer;
    return ::pclose(pipe) == 0 ? rows : "sqlite3 failed: " + rows;
  };
  const auto phoneStore = platform::files::devicePath(cal::kDefaultDatabasePhonePath);
  const auto wristStore = platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb");
  const std::string before = work + "|Standup|0|0\n" + work + "|Standup (moved)|1|2\n" + club + "|Standup|0|0\n" + club +
                             "|Standup (moved)|1|0\n";
  ASSERT_EQ(copies(phoneStore), before);

  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return copies(wristStore) == before; }, kWait)) << copies(wristStore) << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();

  ASSERT_EQ(wrist_.command("calendar send-edit " + work + " Standup = Standup at nine"), "ok");
  const std::string after = work + "|Standup at nine|0|0\n" + work + "|Standup (moved)|1|2\n" + club +
                            "|Standup|0|0\n" + club + "|Standup (moved)|1|0\n";
  ASSERT_TRUE(eventually([&] { return copies(phoneStore).find("Standup at nine") != std::string::npos; }, kWait))
      << dump();
  EXPECT_EQ(copies(phoneStore), after) << dump();
  EXPECT_EQ(count(logOf("pelcord"), "Calendars match, so event didn't move: old calendar id = " + work), 1u) << dump();
  EXPECT_TRUE(eventually([&] { return copies(wristStore) == after && sendingSessionsEnded(); }, kWait))
      << copies(wristStore) << dump();

  // The wrist device deletes the first occurrence of the Club's copy (the one still called
  // "Standup" there): the Club's series takes the exception, the Work series none.
  auto exceptions = [&](const std::string& calendarUUID) {
    auto db = cal::CalendarDatabase::openDefault();
    auto calendar = db ? (*db)->calendarWithUUID(calendarUUID) : std::nullopt;
    auto series = calendar ? (*db)->itemWithUniqueIdentifier("STANDUP-1", calendar->rowID) : std::nullopt;
    return series ? series->exceptionDates : std::vector<double>{-1};
  };
  ASSERT_EQ(wrist_.command("calendar delete Standup").rfind("ok deleEvent", 0), 0u) << dump();
  ASSERT_TRUE(eventually([&] { return !exceptions(club).empty(); }, kWait)) << dump();
  EXPECT_EQ(exceptions(club), std::vector<double>{kNow - 20 * kHour});
  EXPECT_EQ(exceptions(work), std::vector<double>{});
}

// A native store (type 5), its calendar and its event never reach the wrist device. A
// calendar moved to another store under a new identifier arrives as a remap: wrist-sim
// renames the calendar it holds, which keeps its row and its items, and its copy of the
// new store carries the store's own flags and attributes, the calendar its sharing.
// The phone's default local calendar (its local store's own) never goes as a calendar
// record: the wrist device has its own, and the phone's items of it arrive flagged and go
// into it. Retitled on the phone, the wrist's own keeps its title. An event the wrist device
// makes in its default local calendar reaches the phone's.
TEST_F(CalendarSyncIntegrationTest, TheDefaultLocalCalendarStaysHomeWhileItsItemsArriveFlagged) {
  std::string home, lists;
  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    auto calendar = *(*db)->defaultCalendar(cal::kEvent);
    home = calendar.uuid;
    lists = (*db)->defaultCalendar(cal::kTask)->uuid;
    calendar.title = "Family plans";
    ASSERT_TRUE((*db)->updateCalendar(calendar));
  }
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] {
    auto wrist = wristCalendar();
    return wrist.count("item LUNCH-1") && wrist.count("item MILK-1") && wrist.count("item STANDUP-1");
  }, kWait)) << dump();
  auto wrist = wristCalendar();
  ASSERT_EQ(wrist.count("calendar " + home), 1u) << dump();
  EXPECT_EQ(wrist["calendar " + home].rfind("Calendar ", 0), 0u) << "the wrist's own title: " << wrist["calendar " + home];
  EXPECT_EQ(wrist["calendar " + home].find("Family plans"), std::string::npos)
      << "the phone's default local calendar went as a record";
  EXPECT_EQ(wrist["item LUNCH-1"].rfind(home + " ", 0), 0u) << wrist["item LUNCH-1"];
  EXPECT_EQ(wrist["item MILK-1"].rfind(lists + " ", 0), 0u) << wrist["item MILK-1"];
  // Another calendar of the local store goes as it always did.
  EXPECT_EQ(wrist.count("calendar 9A3F1C2E-0000-4000-8000-00000000B0B0"), 1u) << dump();
  const std::string listing = wrist_.command("calendar list");
  const auto flagged = listing.find(" flagged=");
  ASSERT_NE(flagged, std::string::npos) << listing;
  EXPECT_GE(std::stoul(listing.substr(flagged + 9)), 1u) << "the lunch came flagged: " << listing;

  // The wrist device's own event in its default local calendar: the phone takes it into its
  // default local calendar, which it never sent.
  ASSERT_EQ(wrist_.command("calendar send-event WRIST-5 " + home + " " + at(kNow + 2 * kDay) + " 30 Picnic").rfind("ok", 0),
            0u);
  ASSERT_TRUE(eventually([&] { return phone().count("item WRIST-5") == 1; }, kWait)) << dump();
  EXPECT_EQ(phone()["item WRIST-5"].rfind(home + " 2 Picnic", 0), 0u) << phone()["item WRIST-5"];
  EXPECT_EQ(count(logOf("pelcord"), "a calendar the wrist device was never sent"), 0u);
}

TEST_F(CalendarSyncIntegrationTest, ANativeStoreStaysHomeAndAMovedCalendarArrivesAsARemap) {
  const std::string work = "9A3F1C2E-0000-4000-8000-00000000B0B0";
  const std::string moved = "5C0FFEE0-0000-4000-8000-00000000D0D0";
  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    auto native = (*db)->addStore(cal::Store{0, "On the device", 5, "NATIVE-STORE-1", false});
    ASSERT_TRUE(native);
    cal::Calendar calendar;
    calendar.storeRowID = *native;
    calendar.uuid = "0DEF0000-0000-4000-8000-00000000AAAA";
    calendar.title = "Device";
    auto nativeCalendar = (*db)->addCalendar(calendar);
    ASSERT_TRUE(nativeCalendar);
    cal::Item event;
    event.calendarRowID = *nativeCalendar;
    event.uniqueIdentifier = "NATIVE-1";
    event.summary = "Kept home";
    event.start = kNow + 2 * kHour;
    event.end = event.start + kHour;
    ASSERT_TRUE((*db)->addItem(event));
  }
  // What the wrist device should hold: the phone's window without the native store.
  auto expected = [&] {
    auto all = phone();
    for (const char* key : {"store NATIVE-STORE-1", "calendar 0DEF0000-0000-4000-8000-00000000AAAA", "item NATIVE-1"}) {
      EXPECT_EQ(all.erase(key), 1u) << key;
    }
    return all;
  };
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == expected(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  auto wristRow = [&](const std::string& uuid) -> std::int64_t {
    auto db = cal::CalendarDatabase::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"));
    auto found = db ? (*db)->calendarWithUUID(uuid) : std::nullopt;
    return found ? found->rowID : 0;
  };
  const std::int64_t workRow = wristRow(work);
  ASSERT_GT(workRow, 0);

  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    (*db)->begin();
    // An account that takes no reminders, shares its calendars and alerts a quarter of an
    // hour ahead: the wrist device's copy says the same.
    cal::Store team{0, "Team account", 2, "ACCOUNT-7", false};
    team.set(cal::kStoreAllowsTasks, false);
    team.set(cal::kStoreSupportsSharedCalendars, true);
    team.defaultAlarmOffset = -900;
    team.externalID = "https://dav.example.test/team/";
    team.creatorBundleID = "org.example.planner";
    auto account = (*db)->addStore(team);
    ASSERT_TRUE(account);
    auto calendar = (*db)->calendarWithUUID(work);
    ASSERT_TRUE(calendar);
    calendar->storeRowID = *account;
    calendar->uuid = moved;
    // A shared calendar of the account: its owner and sharing go with it.
    calendar->properties = {{"sharedOwnerName", "Rowan"}, {"sharingStatus", "2"}, {"isSubscribed", "1"}};
    ASSERT_TRUE((*db)->updateCalendar(*calendar));
    ASSERT_TRUE((*db)->save());
  }
  ASSERT_EQ(platform::notify::post(cal::kDatabaseChangedNotification), platform::notify::StatusCode::Ok);
  ASSERT_TRUE(eventually([&] { return wristCalendar() == expected(); }, kWait)) << dump();
  EXPECT_EQ(wristRow(moved), workRow) << "renamed in place, not deleted and added";
  EXPECT_EQ(wristRow(work), 0);
  EXPECT_NE(wristCalendar()["calendar " + moved].find("store=ACCOUNT-7 isSubscribed=1 sharedOwnerName=Rowan sharingStatus=2"),
            std::string::npos)
      << wristCalendar()["calendar " + moved];
  EXPECT_NE(wristCalendar()["store ACCOUNT-7"].find(" alarm=-900 external=https://dav.example.test/team/"),
            std::string::npos)
      << wristCalendar()["store ACCOUNT-7"];
  EXPECT_EQ(wristCalendar().count("item STANDUP-1"), 1u) << "the calendar's items stay with it";
  EXPECT_EQ(count(logOf("pelcord"), "CalendarID remap detected: " + work + " => " + moved), 1u) << dump();
}

// A new invitation reaches the wrist device waiting for its answer, with what its organizer
// changed; once its organizer moves it, the update carries the changes and no status, as
// only new invitations do.
TEST_F(CalendarSyncIntegrationTest, ANewInvitationReachesTheWristWaitingAndItsUpdateCarriesWhatChanged) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  std::int64_t row = 0;
  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    cal::Item review;
    review.calendarRowID = (*db)->defaultCalendar(cal::kEvent)->rowID;
    review.uniqueIdentifier = "REVIEW-1";
    review.summary = "Design review";
    review.start = kNow + 5 * kHour;
    review.end = review.start + kHour;
    review.invitationStatus = 1;
    review.invitationChangedProperties = cal::kInvitationChangedTitle;
    review.attendees = {{"host@example.org", "Host", 0, false, true}, {"me@example.org", "", 0, true, false}};
    auto added = (*db)->addItem(review);
    ASSERT_TRUE(added);
    row = *added;
  }
  ASSERT_EQ(platform::notify::post(cal::kDatabaseChangedNotification), platform::notify::StatusCode::Ok);
  auto wristFacts = [&]() -> std::optional<std::pair<std::int32_t, std::int32_t>> {
    auto db = cal::CalendarDatabase::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"));
    auto item = db ? (*db)->itemWithUniqueIdentifier("REVIEW-1") : std::nullopt;
    if (!item) return std::nullopt;
    return std::pair(item->invitationStatus, item->invitationChangedProperties);
  };
  ASSERT_TRUE(eventually([&] { return wristFacts() == std::pair(1, cal::kInvitationChangedTitle); }, kWait)) << dump();

  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db);
    auto moved = (*db)->item(row);
    ASSERT_TRUE(moved);
    moved->start += kHour;
    moved->end += kHour;
    moved->location = "Room 9";
    moved->invitationChangedProperties |= cal::kInvitationChangedTime | cal::kInvitationChangedLocation;
    ASSERT_TRUE((*db)->updateItem(*moved));
  }
  ASSERT_EQ(platform::notify::post(cal::kDatabaseChangedNotification), platform::notify::StatusCode::Ok);
  const std::int32_t all = cal::kInvitationChangedTitle | cal::kInvitationChangedTime | cal::kInvitationChangedLocation;
  ASSERT_TRUE(eventually([&] { return wristFacts() == std::pair(0, all); }, kWait)) << dump();
  EXPECT_EQ(wristCalendar(), phone());
}

TEST_F(CalendarSyncIntegrationTest, AKilledDaemonResumesWithTheRecordMapTheWristAcknowledged) {
  {
    auto db = cal::CalendarDatabase::openDefault();
    auto calendar = (*db)->defaultCalendar(cal::kEvent)->rowID;
    (*db)->begin();
    for (int i = 0; i < 4000; ++i) {
      cal::Item event;
      event.calendarRowID = calendar;
      event.uniqueIdentifier = "BULK-" + std::to_string(i);
      event.summary = "Meeting " + std::to_string(i);
      event.start = kNow - 12 * kHour + 300.0 * i;  // five minutes apart: all within the window
      event.end = event.start + 1800;
      ASSERT_TRUE((*db)->addItem(event));
    }
    ASSERT_TRUE((*db)->save());
  }
  auto wristItems = [&] {
    auto db = platform::sqlite::Database::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"),
                                               {.readOnly = true, .busyTimeoutMilliseconds = 5000});
    if (!db) return std::int64_t{0};
    auto s = (*db)->statement("SELECT count(*) FROM CalendarItem");
    return s.row() ? s.integer(0) : std::int64_t{0};
  };
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();

  // kill -9 in the middle of the reset: gorvand begins the activity again, the bus starts
  // pelcord again, and its framework turns the unfinished session into a new reset.
  ASSERT_TRUE(eventually([&] { return wristItems() >= 200; }, kWait)) << dump();
  pid_t first = platform::testing::findProcessOnThisBus(PELCORD_PATH);
  ASSERT_GT(first, 0);
  ASSERT_LT(wristItems(), 4004) << "the reset ended before the kill";
  ::kill(first, SIGKILL);
  EXPECT_GE(count(logOf("pelcord"), "Lying about progress: "), 1u) << "the coordinator saw an estimate meanwhile";
  ASSERT_TRUE(eventually([&] {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1") == 1;
  }, kWait)) << logOf("gorvand");
  EXPECT_NE(platform::testing::findProcessOnThisBus(PELCORD_PATH), first);
  EXPECT_EQ(wristCalendar(), phone());

  // The record map holds every record once, and the number the wrist device reached.
  auto map = calendarsync::ZCQRecordMap::open(store_ / "CalendarSync" / "RecordMap.db");
  ASSERT_TRUE(map);
  // (the default local calendar is never sent: two calendars of three)
  EXPECT_EQ(map->all().size(), 1u + 2u + 4003u);
  auto db = cal::CalendarDatabase::openDefault();
  EXPECT_EQ(map->sequenceNumber(), (*db)->currentSequence());
}

// pelcord killed after the phone's store took a batch of the wrist device's records and
// before its record map did. The next pelcord finishes the map from the batch it noted:
// the event is the phone's once, and the wrist device's next edit of it is taken, not
// refused as an item it was never sent.
class CalendarSyncKillTest : public CalendarSyncIntegrationTest {
 protected:
  void SetUp() override {
    once_ = fs::temp_directory_path() / ("pelcord-kill-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)));
    ::setenv(platform::files::testing::kKillPointVariable, "pelcord.apply.saved", 1);
    ::setenv(platform::files::testing::kKillPointOnceVariable, once_.c_str(), 1);
    CalendarSyncIntegrationTest::SetUp();
  }
  void TearDown() override {
    CalendarSyncIntegrationTest::TearDown();
    ::unsetenv(platform::files::testing::kKillPointVariable);
    ::unsetenv(platform::files::testing::kKillPointOnceVariable);
    std::error_code ignored;
    fs::remove(once_, ignored);
  }
  fs::path once_;
};

TEST_F(CalendarSyncKillTest, AKillBetweenTheStoresSaveAndTheRecordMapLosesNothing) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const std::string work = "9A3F1C2E-0000-4000-8000-00000000B0B0";
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  const pid_t first = platform::testing::findProcessOnThisBus(PELCORD_PATH);
  ASSERT_GT(first, 0);

  ASSERT_EQ(wrist_.command("calendar send-event WRIST-7 " + work + " " + at(kNow + 2 * kDay) + " 30 Tea break")
                .rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return fs::exists(once_) && platform::testing::findProcessOnThisBus(PELCORD_PATH) != first; },
                         kWait))
      << "pelcord did not reach its kill point\n" << dump();
  auto items = [&](const std::string& uid) {
    auto db = cal::CalendarDatabase::openDefault();
    std::size_t n = 0;
    for (const auto& calendar : (*db)->calendars()) {
      for (const auto& item : (*db)->items(calendar.rowID)) n += item.uniqueIdentifier == uid;
    }
    return n;
  };
  EXPECT_EQ(items("WRIST-7"), 1u) << "the store's save went through before the kill";

  // The next pelcord (the wrist device's session going on may start it first) finishes the
  // batch's rows before it takes anything else: a record the wrist device sends again is
  // the same event, not a refused one.
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "An applied batch cut short is finished: 1 rows mapped") == 1; },
                         kWait))
      << dump();
  ASSERT_EQ(platform::notify::post(cal::kDatabaseChangedNotification), platform::notify::StatusCode::Ok);
  // The phone's delta that follows runs first: a wrist session colliding with it would lose.
  auto deltasOfTheRunningPelcord = [&] {
    const std::string tag = "pelcord[" + std::to_string(platform::testing::findProcessOnThisBus(PELCORD_PATH)) + "]";
    std::istringstream log(logOf("pelcord"));
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      n += line.find(tag) != std::string::npos && line.find("startSession sending delta") != std::string::npos;
    }
    return n;
  };
  ASSERT_TRUE(eventually([&] { return deltasOfTheRunningPelcord() >= 1 && sessionsOfTheRunningPelcordEnded(); }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  EXPECT_EQ(count(logOf("pelcord"), "an item the wrist device was never sent"), 0u) << dump();
  ASSERT_EQ(wrist_.command("calendar send-event WRIST-7 " + work + " " + at(kNow + 2 * kDay) + " 30 Tea at four")
                .rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return phone()["item WRIST-7"].find(" Tea at four @") != std::string::npos; }, kWait))
      << dump();
  EXPECT_EQ(items("WRIST-7"), 1u);
  EXPECT_EQ(count(logOf("pelcord"), "an item the wrist device was never sent"), 0u) << dump();
  auto map = calendarsync::ZCQRecordMap::open(store_ / "CalendarSync" / "RecordMap.db");
  ASSERT_TRUE(map);
  std::size_t rows = 0;
  for (const auto& [record, identifier] : map->all()) rows += identifier == "WRIST-7::" + work;
  EXPECT_EQ(rows, 1u);
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
}

// The wrist device's own change starts a session while the phone's delta is starting: the
// phone's store is the master and its session goes on, the wrist's loses the collision.
// The wrist sends its change again once the phone's session is over, as the loser of a
// collision asks for its session again; nothing of it is lost.
TEST_F(CalendarSyncIntegrationTest, AWristChangeThatLostACollisionWithThePhonesDeltaGoesAgain) {
  const std::string work = "9A3F1C2E-0000-4000-8000-00000000B0B0";
  const std::string service = "com.orvek.private.velmet.calendrosync";
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();

  // The phone's start (and its answer to the wrist's) reaches the wrist three seconds late,
  // so that the wrist's start meets the phone's session while it waits to be accepted.
  ASSERT_EQ(wrist_.command("delay 3 " + service).rfind("ok", 0), 0u);
  const std::size_t deltas = count(logOf("pelcord"), "startSession sending delta");
  ASSERT_EQ(runCalendarTool("add-event Dentist " + at(kNow + kDay + 9 * kHour) + " --minutes 30 --uid DENTIST-3"), 0);
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "startSession sending delta") > deltas; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("calendar send-event WRIST-9 " + work + " " + at(kNow + 2 * kDay) + " 30 Tea break")
                .rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "collides with") >= 1; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("accept " + service).rfind("ok", 0), 0u);

  ASSERT_TRUE(eventually([&] { return phone()["item WRIST-9"].find(" Tea break @") != std::string::npos; }, kWait))
      << "the wrist's change that lost the collision never came again\n" << dump();
  ASSERT_TRUE(eventually([&] { return wristCalendar().count("item DENTIST-3") == 1; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded() && wristCalendar() == phone(); }, kWait)) << dump();
}

TEST_F(CalendarSyncIntegrationTest, ADamagedRecordMapIsSetAsideAndAFullSyncFollows) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  auto successes = [&] {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1");
  };
  ASSERT_TRUE(eventually([&] { return successes() == 1; }, kWait)) << logOf("gorvand");

  // pelcord stops; its record map is damaged; the next reunion session is a full sync.
  pid_t first = platform::testing::findProcessOnThisBus(PELCORD_PATH);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(PELCORD_PATH) <= 0; }, kWait));
  fs::path map = store_ / "CalendarSync" / "RecordMap.db";
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(map.string() + suffix);
  std::ofstream(map, std::ios::trunc) << std::string(8192, '#');
  ASSERT_EQ(runCalendarTool("add-event Dentist " + at(kNow + kDay + 9 * kHour) + " --uid DENTIST-2"), 0);
  std::size_t resetsBefore = count(logOf("pelcord"), "startSession sending reset");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return successes() == 2; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_TRUE(fs::exists(map.string() + ".damaged"));
  EXPECT_EQ(count(logOf("pelcord"), "startSession sending reset"), resetsBefore + 1) << dump();
  EXPECT_EQ(wristCalendar(), phone());
}

// A phone calendar store that does not open: pelcord stays up (no exit at every start for
// the coordinator to give up on), says so once, fails the session, and syncs again once
// the store opens.
TEST_F(CalendarSyncIntegrationTest, AStoreThatDoesNotOpenFailsTheSessionAndPelcordStaysUpUntilItOpens) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  auto finished = [&](bool success) {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: " + (success ? "1" : "0"));
  };
  ASSERT_TRUE(eventually([&] { return finished(true) == 1; }, kWait)) << logOf("gorvand");
  const auto held = wristCalendar();

  ::kill(platform::testing::findProcessOnThisBus(PELCORD_PATH), SIGKILL);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(PELCORD_PATH) <= 0; }, kWait));
  const fs::path store = platform::files::devicePath(cal::kDefaultDatabasePhonePath);
  {
    auto db = platform::sqlite::Database::open(store, {.busyTimeoutMilliseconds = 0});
    ASSERT_TRUE(db);
    static_cast<void>((*db)->exec("pragma wal_checkpoint(TRUNCATE)"));
  }
  auto whole = platform::files::readFile(store);
  ASSERT_TRUE(whole.ok());
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(store.string() + suffix);
  std::ofstream(store, std::ios::binary | std::ios::trunc) << std::string(8192, '#');

  startReunionSession();
  ASSERT_TRUE(eventually([&] { return finished(false) >= 1; }, kWait)) << logOf("gorvand") << dump();
  const pid_t up = platform::testing::findProcessOnThisBus(PELCORD_PATH);
  ASSERT_GT(up, 0) << "pelcord ended on a store that does not open";
  // A second session retries the store: its error is not told again.
  ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion)) << logOf("gorvand");
  ASSERT_TRUE(eventually([&] { return finished(false) >= 2; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(count(logOf("pelcord"), "ZCQSyncController NOT started: the calendar store does not open"), 1u) << dump();
  EXPECT_EQ(count(logOf("pelcord"), "The calendar store does not open: "), 1u) << dump();
  EXPECT_EQ(wristCalendar(), held) << "the wrist device's calendar changed from a store that did not open";

  ASSERT_TRUE(platform::files::writeAtomically(store, *whole, platform::files::DataProtection::None).ok());
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return finished(true) == 2; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(platform::testing::findProcessOnThisBus(PELCORD_PATH), up);
  EXPECT_EQ(wristCalendar(), phone());
}

// Each kind of damage to the phone's calendar store, with pelcord started on it: the session
// fails with a clear line in pelcord's log, the wrist device's calendar is left as it was (no
// reset and no deletions from a store that was not read), and once the store is whole again
// the next session brings the wrist device level with the phone.
TEST_F(CalendarSyncIntegrationTest, EveryKindOfDamageToThePhonesStoreFailsTheSessionAndLeavesTheWristAlone) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  auto finished = [&](bool success) {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: " + (success ? "1" : "0"));
  };
  ASSERT_TRUE(eventually([&] { return finished(true) == 1; }, kWait)) << logOf("gorvand");
  // Enough events that the store spans many pages, so that one of them can be damaged alone.
  {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db) << db.error().description();
    const auto home = (*db)->defaultCalendar(cal::kEvent)->rowID;
    (*db)->begin();
    for (int i = 0; i < 120; ++i) {
      cal::Item review;
      review.calendarRowID = home;
      review.uniqueIdentifier = "REVIEW-" + std::to_string(i);
      review.summary = "Review " + std::to_string(i);
      review.location = "Room " + std::to_string(i) + std::string(150, '.');
      review.start = kNow + kDay + i * 600;
      review.end = review.start + 300;
      ASSERT_TRUE((*db)->addItem(review));
    }
    ASSERT_TRUE((*db)->save());
  }
  ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion)) << logOf("gorvand");
  ASSERT_TRUE(eventually([&] { return finished(true) == 2 && wristCalendar() == phone(); }, kWait)) << dump();
  const auto held = wristCalendar();

  const fs::path store = platform::files::devicePath(cal::kDefaultDatabasePhonePath);
  auto stopPelcord = [&] {
    if (const pid_t pid = platform::testing::findProcessOnThisBus(PELCORD_PATH); pid > 0) ::kill(pid, SIGKILL);
    return eventually([&] { return platform::testing::findProcessOnThisBus(PELCORD_PATH) <= 0; }, kWait);
  };
  ASSERT_TRUE(stopPelcord());
  {
    auto db = platform::sqlite::Database::open(store, {.busyTimeoutMilliseconds = 0});
    ASSERT_TRUE(db);
    static_cast<void>((*db)->exec("pragma wal_checkpoint(TRUNCATE)"));
  }
  auto read = platform::files::readFile(store);
  ASSERT_TRUE(read.ok());
  const std::string whole(read->begin(), read->end());
  ASSERT_GT(whole.size(), 8u * 4096);
  std::string random(whole.size(), '\0');
  std::uint32_t state = 29;
  for (auto& ch : random) ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  std::string page = whole;
  page.replace(whole.size() - 2 * 4096, 4096, std::string(4096, 'Z'));
  const std::vector<std::pair<const char*, std::string>> cases = {{"truncated", whole.substr(0, whole.size() / 2 + 10)},
                                                                  {"header", std::string(100, 'h') + whole.substr(100)},
                                                                  {"one page", page},
                                                                  {"random bytes", random}};
  const auto refusals = [&] {
    const std::string log = logOf("pelcord");
    return count(log, "The calendar store does not open") + count(log, "The calendar store does not read whole");
  };
  for (const auto& [name, damaged] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(stopPelcord());
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(store.string() + suffix);
    std::ofstream(store, std::ios::binary | std::ios::trunc) << damaged;
    const std::size_t failedBefore = finished(false), refusedBefore = refusals();
    const std::size_t resetsBefore = count(logOf("pelcord"), "startSession sending");
    ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion)) << logOf("gorvand");
    ASSERT_TRUE(eventually([&] { return finished(false) > failedBefore; }, kWait)) << logOf("gorvand") << dump();
    EXPECT_GT(refusals(), refusedBefore) << dump();
    EXPECT_EQ(count(logOf("pelcord"), "startSession sending"), resetsBefore) << "something was sent from it\n" << dump();
    EXPECT_EQ(wristCalendar(), held) << "the wrist device's calendar changed from a damaged store";
  }

  ASSERT_TRUE(stopPelcord());
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(store.string() + suffix);
  ASSERT_TRUE(platform::files::writeAtomically(store, *read, platform::files::DataProtection::None).ok());
  ASSERT_TRUE(startSessionWhenFree(ps::SyncSessionType::Reunion)) << logOf("gorvand");
  ASSERT_TRUE(eventually([&] { return finished(true) == 3 && wristCalendar() == phone(); }, kWait))
      << logOf("gorvand") << dump();
}

// A burst of 50 clients of pelcord's status service: every one is answered, pelcord's
// threads stay few, and its memory goes back near its resting size once the burst is over.
TEST_F(CalendarSyncIntegrationTest, ABurstOfStatusClientsIsAnsweredWithFewThreadsAndMemoryReturns) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return isSyncing() == false; }, kWait));
  ASSERT_NO_FATAL_FAILURE(
      expectStatusBurstAnswered<calendarsync::ZCQStatusReporterProtocol>(PELCORD_PATH, "pelcord", calendarsync::kZCQStatusReporterServiceName, kWait));
}

// The data migrator's end is only thought about; SIGUSR1 asks for a state dump, which is a
// line in the log; SIGQUIT ends the daemon as SIGTERM does, and the next call starts it again.
TEST_F(CalendarSyncIntegrationTest, TheMigratorsEndAndTheSignalsAreAnswered) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  const pid_t first = platform::testing::findProcessOnThisBus(PELCORD_PATH);
  ASSERT_GT(first, 0);
  // Posted until heard: pelcord answers the coordinator before it has registered every notice.
  ASSERT_TRUE(eventually([&] {
    platform::notify::post("com.orvek.datamigrator.migrationDidFinish");
    return count(logOf("pelcord"), "Thinking about a migration sync.") >= 1;
  }, kWait)) << dump();
  ::kill(first, SIGUSR1);
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "Manually triggered state dump") == 1; }, kWait)) << dump();
  EXPECT_EQ(platform::testing::findProcessOnThisBus(PELCORD_PATH), first) << "SIGUSR1 must not end the daemon";
  ::kill(first, SIGQUIT);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(PELCORD_PATH) <= 0; }, kWait));
  EXPECT_EQ(count(logOf("pelcord"), "SignalHandler, SIGTERM/SIGQUIT"), 1u);
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  EXPECT_GT(platform::testing::findProcessOnThisBus(PELCORD_PATH), 0);
}

TEST_F(CalendarSyncIntegrationTest, ThePhonesCalendarSettingsFollowToTheWristDevice) {
  // Changed before pelcord runs: the first coordinator session sends both settings.
  ASSERT_EQ(runCalendarTool("show-declined on"), 0);
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] {
    return wristSetting("ShowDeclinedEvents-rebroadcast", "true") && wristSetting("InviteeDeclineAlerts-rebroadcast", "true");
  }, kWait)) << wrist_.command("prefs com.orvek.datebrook") << dump();

  // A change on the phone follows at once, through its notice.
  ASSERT_EQ(runCalendarTool("invitee-declines off"), 0);
  ASSERT_TRUE(eventually([&] { return wristSetting("InviteeDeclineAlerts-rebroadcast", "false"); }, kWait))
      << wrist_.command("prefs com.orvek.datebrook") << dump();
  // The overlay calendar is copied as the phone holds it.
  ASSERT_EQ(runCalendarTool("overlay 5D0C7E11-2A4B-4C3D-9E8F-0A1B2C3D4E5F"), 0);
  ASSERT_TRUE(eventually([&] { return wristSetting("overlayCalendarID", "\"5D0C7E11-2A4B-4C3D-9E8F-0A1B2C3D4E5F\""); },
                         kWait))
      << wrist_.command("prefs com.orvek.datebrook") << dump();
  EXPECT_TRUE(wristSetting("ShowDeclinedEvents-rebroadcast", "true"));
  EXPECT_EQ(count(logOf("pelcord"), "Calling pref observer for notification: overlayCalendarID"), 1u);

  // A stored number beyond the store's change log (a store put back from an older copy)
  // turns the next delta into a full sync.
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  {
    auto map = platform::sqlite::Database::open(store_ / "CalendarSync" / "RecordMap.db");
    ASSERT_TRUE(map);
    EXPECT_TRUE((*map)->exec("update tiny set value = 1000000 where key = 'SequenceNumber'"));
    EXPECT_EQ((*map)->changes(), 1);
  }
  std::size_t resetsBefore = count(logOf("pelcord"), "startSession sending reset");
  ASSERT_EQ(runCalendarTool("add-event Picnic " + at(kNow + 2 * kDay) + " --uid PICNIC-1"), 0);
  ASSERT_TRUE(eventually([&] { return wristCalendar().count("item PICNIC-1") == 1 && sendingSessionsEnded(); }, kWait))
      << dump();
  EXPECT_GE(count(logOf("pelcord"), "Change log numbers went backward, forcing full sync"), 1u) << dump();
  EXPECT_GT(count(logOf("pelcord"), "startSession sending reset"), resetsBefore);
  EXPECT_EQ(wristCalendar(), phone());

  // A test's full sync request sends everything again.
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded(); }, kWait)) << dump();
  std::size_t resets = count(logOf("pelcord"), "startSession sending reset");
  platform::notify::post("CalendroSyncTesting");
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "startSession sending reset") == resets + 1; }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded() && wristCalendar() == phone(); }, kWait)) << dump();
}

// A phone not unlocked since it started: pelcord answers the coordinator and holds its
// session, syncs nothing and drops a test's full sync request after its wait; the first
// unlock starts the sync controller, which runs the held session.
TEST_F(CalendarSyncIntegrationTest, BeforeTheFirstUnlockNothingIsSyncedAndTheUnlockRunsTheHeldSession) {
  // gorvand writes its protected state as it starts: it has it before the phone "restarts".
  ASSERT_TRUE(eventually([&] { return count(logOf("gorvand"), "Initializing PSDSyncInitiator") >= 1; }, kWait));
  ASSERT_TRUE(platform::keybag::simulateBoot().ok());
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] {
    std::string log = logOf("pelcord");
    return count(log, "Waiting for first unlock") == 1 && count(log, "Registered for notifications.") == 1 &&
           count(log, "holds session") >= 1;
  }, kWait)) << dump();
  platform::notify::post("CalendroSyncTesting");
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "Class C locked, full sync request ignored") == 1; }, kWait))
      << dump();
  {
    std::string log = logOf("pelcord");
    EXPECT_GE(count(log, "ZCQSyncController NOT started."), 1u);
    EXPECT_EQ(count(log, "Protected data available: 0"), 1u);
    EXPECT_EQ(count(log, "startSession sending"), 0u);
    auto wrist = wristCalendar();
    for (const char* key : {"item STANDUP-1", "item LUNCH-1", "item MILK-1", "calendar 9A3F1C2E-0000-4000-8000-00000000B0B0"}) {
      EXPECT_EQ(wrist.count(key), 0u) << key << " reached the wrist device before the first unlock";
    }
    EXPECT_EQ(count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished"), 0u);
  }

  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  platform::notify::post(platform::keybag::kLockStatusNotification);
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1") == 1;
  }, kWait)) << logOf("gorvand");
  EXPECT_EQ(count(logOf("pelcord"), "Got first unlock notification"), 1u);
  EXPECT_EQ(count(logOf("pelcord"), "pelcord serves"), 1u) << "the controller starts once";
  EXPECT_EQ(count(logOf("pelcord"), "startSession sending reset"), 1u);
}

// A message of the wrist device for pelcord's mutation or sync service, while pelcord does
// not run, is held by the link service, whose wake starts pelcord; the message then reaches
// it. A notice of the calendar store starts it as well.
TEST_F(CalendarSyncIntegrationTest, TheWristDevicesMessagesAndTheStoresNoticesStartAStoppedDaemon) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] { return wristCalendar() == phone(); }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1") == 1 &&
           sessionsOfTheRunningPelcordEnded();
  }, kWait)) << dump();
  auto stop = [&] {
    pid_t running = platform::testing::findProcessOnThisBus(PELCORD_PATH);
    ASSERT_GT(running, 0);
    ::kill(running, SIGKILL);
    ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(PELCORD_PATH) <= 0; }, kWait));
  };

  // The link and notification services learn of a killed process a moment after it ended;
  // what reached them before went to the dead process. So each step is sent again while no
  // pelcord runs: once one was held, its wake (or launch) starts pelcord, and a copy sent
  // meanwhile is taken as well. The first copy goes whatever runs: a message the killed
  // pelcord had not acknowledged (the wrist device's end of its last session) is handed over
  // again, and its wake may start pelcord before the step is first looked at; waiting for no
  // pelcord then would never send the step at all.
  auto whileStopped = [&](const std::function<void()>& send) {
    return [&, send, sent = false]() mutable {
      if (!sent || platform::testing::findProcessOnThisBus(PELCORD_PATH) <= 0) {
        send();
        sent = true;
      }
    };
  };

  ASSERT_NO_FATAL_FAILURE(stop());
  auto complete = whileStopped([&] { EXPECT_EQ(wrist_.command("calendar complete Buy milk").rfind("ok", 0), 0u); });
  ASSERT_TRUE(eventually([&] {
    complete();
    auto milk = (*cal::CalendarDatabase::openDefault())->itemWithUniqueIdentifier("MILK-1");
    return milk && milk->completionDate.has_value();
  }, kWait)) << dump();
  EXPECT_GE(count(logOf("pelcord"), "Woken for the traffic of com.orvek.private.velmet.calendromutation"), 1u);

  // The wrist device's reset request goes through the sync service; the phone answers it
  // with everything.
  // (A copy of the completion may bring one more delta, which the kill can cut short: the
  // wrist device's side of it then ends by its time-out before its reset goes.)
  ASSERT_TRUE(eventually([&] { return sessionsOfTheRunningPelcordEnded() && wristCalendar() == phone(); }, kWait))
      << dump();
  ASSERT_NO_FATAL_FAILURE(stop());
  std::size_t resets = count(logOf("pelcord"), "startSession sending reset");
  auto reset = whileStopped([&] { EXPECT_EQ(wrist_.command("calendar reset").rfind("ok", 0), 0u); });
  ASSERT_TRUE(eventually([&] {
    reset();
    return count(logOf("pelcord"), "startSession sending reset") > resets && sessionsOfTheRunningPelcordEnded() &&
           wristCalendar() == phone();
  }, kWait)) << dump();
  EXPECT_GE(count(logOf("pelcord"), "Woken for the traffic of com.orvek.private.velmet.calendrosync"), 1u);
  EXPECT_GE(count(logOf("pelcord"), "Launched from RVX"), 2u);

  // The calendar store's notices start pelcord too: a new default calendar for events, set
  // with the calendar tool while pelcord does not run, reaches the wrist device.
  ASSERT_NO_FATAL_FAILURE(stop());
  const std::string work = "9A3F1C2E-0000-4000-8000-00000000B0B0";
  ASSERT_EQ(runCalendarTool("default-calendar events " + work), 0);
  auto notice = whileStopped([] { platform::notify::post(cal::kDefaultCalendarChangedNotification); });
  ASSERT_TRUE(eventually([&] {
    notice();
    auto wrist = cal::CalendarDatabase::open(platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb"));
    auto chosen = wrist ? (*wrist)->defaultCalendar(cal::kEvent) : std::nullopt;
    return chosen && chosen->uuid == work;
  }, kWait)) << dump();
  EXPECT_GE(count(logOf("pelcord"), "Default Calendar Changed"), 1u);
  EXPECT_EQ(wristCalendar(), phone());
}


// A run that gives its clock (RUN_CLOCK) lives sixty days from the machine's time: pelcord
// sends the window around the run's today, where the run's fixtures are, and dates a
// completion from the wrist device on the run's day, as the apps show it.
class CalendarOnTheRunsClockTest : public CalendarSyncIntegrationTest {
 protected:
  static double runNow() { return kNow + 60 * kDay; }
  void SetUp() override {
    ::setenv("RUN_CLOCK", at(runNow() + 978307200.0).c_str(), 1);
    CalendarSyncIntegrationTest::SetUp();
  }
  void TearDown() override {
    CalendarSyncIntegrationTest::TearDown();
    ::unsetenv("RUN_CLOCK");
  }
  void beforeWrist() override {
    auto db = cal::CalendarDatabase::openDefault();
    ASSERT_TRUE(db) << db.error().description();
    cal::Item dentist;
    dentist.calendarRowID = (*db)->defaultCalendar(cal::kEvent)->rowID;
    dentist.uniqueIdentifier = "RUNDAY-1";
    dentist.summary = "Dentist";
    dentist.start = runNow() + kDay + 9 * kHour;
    dentist.end = dentist.start + 1800;
    ASSERT_TRUE((*db)->addItem(dentist));
    // Tomorrow of the machine's time: two months before the run's today.
    cal::Item past = dentist;
    past.uniqueIdentifier = "REALDAY-1";
    past.summary = "Haircut";
    past.start = kNow + kDay;
    past.end = past.start + kHour;
    ASSERT_TRUE((*db)->addItem(past));
    cal::Item tea;
    tea.entityType = cal::kTask;
    tea.calendarRowID = (*db)->defaultCalendar(cal::kTask)->rowID;
    tea.uniqueIdentifier = "TEA-1";
    tea.summary = "Buy tea";
    tea.dueDate = runNow() + 6 * kHour;
    ASSERT_TRUE((*db)->addItem(tea));
  }
};

TEST_F(CalendarOnTheRunsClockTest, TheWindowAndACompletionFromTheWristAreOnTheRunsClock) {
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] {
    const auto wrist = wristCalendar();
    return wrist.count("item RUNDAY-1") == 1 && wrist.count("item TEA-1") == 1;
  }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1") == 1;
  }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(wristCalendar().count("item REALDAY-1"), 0u) << "outside the run's window\n" << dump();

  ASSERT_EQ(wrist_.command("calendar complete Buy tea").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] {
    auto db = cal::CalendarDatabase::openDefault();
    auto tea = (*db)->itemWithUniqueIdentifier("TEA-1");
    return tea && tea->completionDate.has_value();
  }, kWait)) << dump();
  auto tea = (*cal::CalendarDatabase::openDefault())->itemWithUniqueIdentifier("TEA-1");
  EXPECT_NEAR(*tea->completionDate, runNow(), kDay) << "completed on the run's day";
}

// pelcord killed in a reset it began outside any coordinator session: the reset cleared
// the record map's sequence number, and the next pelcord asks for the reset again rather
// than take the pairing as one that never had its first full sync.
TEST_F(CalendarSyncIntegrationTest, AResetKilledBeforeItsNumberIsStoredIsAskedForAgain) {
  {
    auto db = cal::CalendarDatabase::openDefault();
    auto calendar = (*db)->defaultCalendar(cal::kEvent)->rowID;
    (*db)->begin();
    for (int i = 0; i < 3000; ++i) {
      cal::Item event;
      event.calendarRowID = calendar;
      event.uniqueIdentifier = "ROUND-" + std::to_string(i);
      event.summary = "Standup " + std::to_string(i);
      event.start = kNow - 12 * kHour + 300.0 * i;
      event.end = event.start + 900;
      ASSERT_TRUE((*db)->addItem(event));
    }
    ASSERT_TRUE((*db)->save());
  }
  ASSERT_NO_FATAL_FAILURE(startPelcord());
  advise();
  ASSERT_TRUE(eventually([&] {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1") == 1;
  }, kWait)) << logOf("gorvand");
  ASSERT_TRUE(eventually([&] { return sendingSessionsEnded() && wristCalendar() == phone(); }, kWait)) << dump();

  const std::size_t resets = count(logOf("pelcord"), "startSession sending reset");
  platform::notify::post("CalendroSyncTesting");
  ASSERT_TRUE(eventually([&] { return count(logOf("pelcord"), "startSession sending reset") > resets; }, kWait)) << dump();
  const pid_t first = platform::testing::findProcessOnThisBus(PELCORD_PATH);
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(PELCORD_PATH) <= 0; }, kWait));
  // The kill landed before the framework kept the session it could restart: nothing but
  // pelcord's own state is left to say that a reset was under way.
  fs::remove_all(platform::files::devicePath("/var/mobile/Library/CompanionSync") / calendarsync::kCalendarSyncService);
  {
    auto map = calendarsync::ZCQRecordMap::open(store_ / "CalendarSync" / "RecordMap.db");
    ASSERT_TRUE(map);
    ASSERT_TRUE(map->resetBegun() || !map->sequenceNumber()) << "the reset ended before the kill";
  }

  ASSERT_EQ(runCalendarTool("add-event Harvest " + at(kNow + 2 * kDay + 10 * kHour) + " --uid HARVEST-3"), 0);
  ASSERT_TRUE(eventually([&] { return wristCalendar().count("item HARVEST-3") == 1 && sessionsOfTheRunningPelcordEnded(); },
                         kWait))
      << dump();
  EXPECT_GE(count(logOf("pelcord"), "A reset sync was begun and never finished"), 1u) << dump();
  // Asked at launch and again for the change that launched it: one reset serves both.
  EXPECT_EQ(linesOfTheRunningPelcord("startSession sending reset"), 1u) << dump();
  EXPECT_EQ(wristCalendar(), phone());
  auto map = calendarsync::ZCQRecordMap::open(store_ / "CalendarSync" / "RecordMap.db");
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->resetBegun());
  EXPECT_TRUE(map->sequenceNumber());
}

}  // namespace
}  // namespace calendar_sync_test
