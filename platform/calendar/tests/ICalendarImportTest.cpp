// iCalendar text through the store: what libical makes of a text is what the store keeps,
// exports and, imported again elsewhere, shows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/testing/ICalendarFacts.h"

namespace platform::calendar::icalendar_import {
namespace {

namespace fs = std::filesystem;
using testing::factsOf;
using testing::icalendarCases;

// The store counts seconds from the start of 2001 in UTC, and iCalendar facts are in Unix seconds.
// Adding this to a store time gives the Unix time, and subtracting it goes back.
constexpr double kSince1970 = 978307200.0;
// It is also a midnight in UTC (21915 * 86400), so an offset of 3 days and 9 hours means nine
// o'clock on the day numbered 3.
constexpr std::int64_t kBase = 1893456000;  // a whole hour, Unix seconds
constexpr std::int64_t kDay = 86400;

class ICalendarImportTest : public ::testing::Test {
 protected:
  fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "icalendar-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  ~ICalendarImportTest() override { fs::remove_all(folder); }

  std::unique_ptr<CalendarDatabase> open(const std::string& name) {
    auto opened = CalendarDatabase::open(folder / name);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().description());
    // A caller gets null when the open failed, which is why the test checks both pointers before
    // it uses them.
    if (!opened) return nullptr;
    EXPECT_TRUE((*opened)->ensureLocalStore());
    return std::move(*opened);
  }
};

// The facts of the original text are the one measure for all later stages: the first store's
// records, its export, and the export of a second store that saw just the first one's text. A loss
// at any stage therefore shows against the original and is not hidden by comparing two damaged
// copies.
TEST_F(ICalendarImportTest, EachTextKeepsItsOccurrencesAlarmsAndStatesThroughTheStoreAndAnotherStore) {
  auto phone = open("phone.sqlitedb");
  auto wrist = open("wrist.sqlitedb");
  ASSERT_TRUE(phone && wrist);
  for (const auto& [uid, text] : icalendarCases(kBase)) {
    SCOPED_TRACE(uid);
    // The span runs from a day before the base to 30 days after it, wide enough for the last extra
    // date, on day 11.
    const auto expected = factsOf(text, kBase - kDay, kBase + 30 * kDay);
    ASSERT_TRUE(expected);
    const bool task = text.find("BEGIN:VTODO") != std::string::npos;
    auto phoneCalendar = *phone->defaultCalendar(task ? kTask : kEvent);
    auto imported = phone->importICS(text, phoneCalendar.rowID);
    ASSERT_TRUE(imported) << imported.error().description();
    auto item = phone->itemWithUniqueIdentifier(uid, phoneCalendar.rowID);
    ASSERT_TRUE(item);

    // The store's own alarms go off when libical says.
    std::multiset<std::int64_t> alarms;
    // Offsets count from the due date for a reminder that has one and from the start otherwise,
    // whatever the text related them to. The train runs from 8:00 to 11:00, so its alarm 10
    // minutes before the end, at 10:50, must be held as +10200 seconds.
    const double base = task && item->dueDate ? *item->dueDate : item->start;
    // Store times are doubles, so the sum is rounded to the nearest second; plain truncation could
    // land one second early.
    for (const auto& alarm : item->alarms) alarms.insert(std::llround(base + alarm.triggerOffset + kSince1970));
    EXPECT_EQ(alarms, expected->alarms);
    // Its occurrence test agrees with libical's occurrences.
    for (const auto& [start, end] : expected->occurrences) {
      // Reminders list no occurrences in the facts, so this loop checks events alone.
      EXPECT_TRUE(phone->hasOccurrenceBetween(*item, start - kSince1970, end - kSince1970)) << start;
    }

    auto exported = phone->exportICS(item->rowID);
    ASSERT_TRUE(exported) << exported.error().description();
    EXPECT_EQ(factsOf(*exported, kBase - kDay, kBase + 30 * kDay), expected) << *exported;
    auto wristCalendar = *wrist->defaultCalendar(task ? kTask : kEvent);
    ASSERT_TRUE(wrist->importICS(*exported, wristCalendar.rowID));
    auto copy = wrist->itemWithUniqueIdentifier(uid, wristCalendar.rowID);
    ASSERT_TRUE(copy);
    auto again = wrist->exportICS(copy->rowID);
    ASSERT_TRUE(again);
    EXPECT_EQ(factsOf(*again, kBase - kDay, kBase + 30 * kDay), expected) << *again;
  }

  // The series' taken-out days have no occurrence; its extra dates have one.
  auto series = *phone->itemWithUniqueIdentifier("SERIES-1", phone->defaultCalendar(kEvent)->rowID);
  // The base as a store time, so that day + n * kDay is midnight on the day numbered n.
  const double day = static_cast<double>(kBase) - kSince1970;
  // The rule alone would put an occurrence at 9:00 on day 3, well within these twelve hours, so
  // only the EXDATE can keep the span empty.
  EXPECT_FALSE(phone->hasOccurrenceBetween(series, day + 3 * kDay, day + 3 * kDay + 12 * 3600));
  EXPECT_TRUE(phone->hasOccurrenceBetween(series, day + 9 * kDay, day + 10 * kDay));
  // Day 10 lies between the two extra dates, on days 9 and 11, and after the rule's last day, 6.
  // An extra date must add its own day and nothing beside it.
  EXPECT_FALSE(phone->hasOccurrenceBetween(series, day + 10 * kDay, day + 11 * kDay));
  // A length given as a duration ends the event after it.
  auto workshop = *phone->itemWithUniqueIdentifier("LENGTH-1", phone->defaultCalendar(kEvent)->rowID);
  EXPECT_EQ(workshop.end - workshop.start, 5400);
  auto review = *phone->itemWithUniqueIdentifier("DELEGATED-1", phone->defaultCalendar(kEvent)->rowID);
  // The text has three ATTENDEE lines, and the organizer makes the fourth entry. With the
  // organizer first, index 1 is the first ATTENDEE line, the one with PARTSTAT=DELEGATED.
  ASSERT_EQ(review.attendees.size(), 4u);
  EXPECT_EQ(review.attendees[1].status, 5) << "delegated";
}

TEST_F(ICalendarImportTest, AStoreOfTheFirstVersionOpensWithItsItemsAndTakesTheNewFields) {
  const fs::path path = folder / "old.sqlitedb";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The table is written out by hand with the columns of version 1, which has none for exception
    // dates or status. user_version is what tells the store how old the layout is.
    const char* old =
        "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, entity_type INTEGER, calendar_id INTEGER, "
        "unique_identifier TEXT, summary TEXT, location TEXT, notes TEXT, start_date REAL, end_date REAL, all_day "
        "INTEGER, due_date REAL, completion_date REAL, rrule TEXT, master_id INTEGER, original_start REAL, "
        "invitation_status INTEGER, external_id TEXT);"
        "INSERT INTO CalendarItem (entity_type, calendar_id, unique_identifier, summary, start_date, end_date, rrule) "
        "VALUES (2, 1, 'OLD-1', 'Choir', 800000000, 800003600, 'FREQ=WEEKLY');"
        "PRAGMA user_version=1;";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto opened = CalendarDatabase::open(path);
  ASSERT_TRUE(opened) << opened.error().description();
  auto items = (*opened)->items(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].summary, "Choir");
  EXPECT_EQ(items[0].recurrenceRule, "FREQ=WEEKLY");
  EXPECT_TRUE(items[0].exceptionDates.empty());
  Item choir = items[0];
  // One week after the start is the second occurrence of the weekly rule, so the exception names a
  // real start.
  choir.exceptionDates = {800000000 + 7 * kDay};
  choir.status = kItemStatusConfirmed;
  ASSERT_TRUE((*opened)->updateItem(choir));
  // The arrow reaches the owning pointer inside the result, so this closes the database. The
  // reopened one must then find the new fields on disk, in a layout already brought up to date.
  opened->reset();
  auto reopened = CalendarDatabase::open(path);
  ASSERT_TRUE(reopened) << reopened.error().description();
  auto kept = (*reopened)->item(choir.rowID);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->exceptionDates, choir.exceptionDates);
  EXPECT_EQ(kept->status, kItemStatusConfirmed);
}

// Stores of both earlier versions open with their items and keep what an invitation's
// organizer changed from then on.
TEST_F(ICalendarImportTest, StoresOfEarlierVersionsTakeAnInvitationsChangedProperties) {
  for (const char* version : {"1", "2"}) {
    SCOPED_TRACE(version);
    const fs::path path = folder / (std::string("v") + version + ".sqlitedb");
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      std::string old =
          "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, entity_type INTEGER, calendar_id INTEGER, "
          "unique_identifier TEXT, summary TEXT, location TEXT, notes TEXT, start_date REAL, end_date REAL, all_day "
          "INTEGER, due_date REAL, completion_date REAL, rrule TEXT, master_id INTEGER, original_start REAL, "
          "invitation_status INTEGER, external_id TEXT";
      // Version 2 differs from version 1 by three columns. Both lack the one for changed
      // properties, so each has to gain it on opening, and version 2 must do so without adding its
      // own three again.
      old += std::string(version) == "2" ? ", exception_dates TEXT, extra_dates TEXT, status INTEGER);" : ");";
      old += "INSERT INTO CalendarItem (entity_type, calendar_id, unique_identifier, summary, start_date, end_date, "
             "invitation_status) VALUES (2, 1, 'INV-1', 'Board meeting', 800000000, 800003600, 1);";
      old += std::string("PRAGMA user_version=") + version + ";";
      ASSERT_EQ(sqlite3_exec(db, old.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    auto opened = CalendarDatabase::open(path);
    ASSERT_TRUE(opened) << opened.error().description();
    auto items = (*opened)->items(1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].invitationStatus, 1);
    // The old row has no value for this field, and it must read as no change.
    EXPECT_EQ(items[0].invitationChangedProperties, 0);
    Item meeting = items[0];
    // Two flags are set together, so keeping just one of them would fail the check after the
    // reopening.
    meeting.invitationChangedProperties = kInvitationChangedDate | kInvitationChangedTitle;
    ASSERT_TRUE((*opened)->updateItem(meeting));
    opened->reset();
    auto reopened = CalendarDatabase::open(path);
    ASSERT_TRUE(reopened) << reopened.error().description();
    EXPECT_EQ((*reopened)->item(meeting.rowID)->invitationChangedProperties, kInvitationChangedDate | kInvitationChangedTitle);
  }
}

// A store of the third version keeps its stores, which take the attributes' columns: what
// such a store always claimed (enabled, events, tasks, calendars to add) stays claimed,
// and what is set from then on is kept.
TEST_F(ICalendarImportTest, StoresOfTheThirdVersionKeepTheirAccountsAndTakeTheirAttributes) {
  const fs::path path = folder / "v3.sqlitedb";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // This Store table has no columns for flags, a default alarm or an external identifier. One
    // local row and one account row show that both kinds are carried over.
    const char* old =
        "CREATE TABLE Store (ROWID INTEGER PRIMARY KEY, name TEXT, type INTEGER, persistent_id TEXT UNIQUE, "
        "is_local INTEGER);"
        "INSERT INTO Store (name, type, persistent_id, is_local) VALUES ('On My Phone', 0, 'local', 1);"
        "INSERT INTO Store (name, type, persistent_id, is_local) VALUES ('Team account', 2, 'ACCOUNT-3', 0);"
        "PRAGMA user_version=3;";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto opened = CalendarDatabase::open(path);
  ASSERT_TRUE(opened) << opened.error().description();
  auto stores = (*opened)->stores();
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_TRUE(stores[0].isLocal);
  Store account = stores[1];
  EXPECT_EQ(account.name, "Team account");
  EXPECT_EQ(account.accountPersistentID, "ACCOUNT-3");
  EXPECT_EQ(account.flags, kStoreDefaultFlags);
  EXPECT_FALSE(account.defaultAlarmOffset);
  EXPECT_FALSE(account.externalID);
  // One flag set by default is turned off and another is changed beside it, so a reopening that
  // put the defaults back over saved values would be noticed.
  account.set(kStoreAllowsTasks, false);
  account.set(kStoreSupportsSharedCalendars, true);
  account.defaultAlarmOffset = -900;
  account.externalID = "https://dav.example.test/team/";
  account.creatorBundleID = "org.example.planner";
  ASSERT_TRUE((*opened)->updateStore(account));
  opened->reset();
  auto reopened = CalendarDatabase::open(path);
  ASSERT_TRUE(reopened) << reopened.error().description();
  EXPECT_EQ(*(*reopened)->store(account.rowID), account);
  // The local store was not updated, so it must still have the defaults: the update of the account
  // touched its own row alone.
  EXPECT_EQ((*reopened)->localStore()->flags, kStoreDefaultFlags);
}

}  // namespace
}  // namespace platform::calendar::icalendar_import
