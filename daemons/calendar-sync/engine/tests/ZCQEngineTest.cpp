/*
 * Exercises the calendar sync engine on real SQLite files in a temporary folder: the record map
 * and how it survives damage, the records built for the wrist device, the records and requests
 * that come back from it, and the outcome reported to the sync coordinator. The apply tests give
 * the phone's store to a controller and look at the same file through a second connection, so they
 * check what really reached the file. An item counts as sent to the wrist device when the record
 * map has a row for it, written as "identifier::calendar"; tests leave that row out to see a
 * request refused. Item times are seconds since 2001, while deletion requests carry Unix time,
 * which is why 978307200 is added to them.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <cmath>
#include <ctime>
#include <fstream>
#include <set>

#include "daemons/calendar-sync/Models/ZCQProtobufSerializer.h"
#include "daemons/calendar-sync/engine/ZCQChangeSet.h"
#include "daemons/calendar-sync/engine/ZCQRecordBuilder.h"
#include "daemons/calendar-sync/engine/ZCQRecordMap.h"
#include "daemons/calendar-sync/engine/ZCQSyncController.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/paired-sync/PairedSync.h"

namespace calendarsync {
namespace {

namespace fs = std::filesystem;
namespace cal = platform::calendar;

// GoogleTest constructs a new fixture for each test, so each gets an empty folder and no file
// passes from one test to another. The folder goes in the destructor, which runs after the members
// of a derived fixture are destroyed; stores and maps held there are closed before their files are
// deleted.
class ZCQEngineTest : public ::testing::Test {
 protected:
  fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zcq-engine-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's writable
    // buffer and not a constant one.
    return fs::path(mkdtemp(pattern.data()));
  }();
  ~ZCQEngineTest() override { fs::remove_all(folder); }

  // Opens the store at a fixed name in the folder, which lets a test open a second connection to
  // the same data later. The checks are EXPECT because the ASSERT macros return without a value
  // and can't be used in a function that returns one.
  std::unique_ptr<cal::CalendarDatabase> phoneStore() {
    auto db = cal::CalendarDatabase::open(folder / "Calendar.sqlitedb");
    EXPECT_TRUE(db);
    EXPECT_TRUE((*db)->ensureLocalStore());
    return std::move(*db);
  }
};

TEST_F(ZCQEngineTest, ADamagedRecordMapIsSetAsideAndStartsOver) {
  // Nothing here creates the two folders above the file, so opening the map has to make them.
  fs::path path = folder / "pairing" / "CalendarSync" / "RecordMap.db";
  {
    auto map = ZCQRecordMap::open(path);
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->startedOver());
    // The text is split at "::": "E-7::CAL-1" gives the item identifier "E-7" and the calendar
    // identifier "CAL-1", as the two lookups below expect. The inner scope then closes the map, so
    // the next open reads from disk as a restarted process would.
    map->set({kEntityEvent, 7}, "E-7::CAL-1");
    map->setSequenceNumber(42);
    EXPECT_EQ(map->identifierInRowMapping({kEntityEvent, 7}), "E-7");
    EXPECT_EQ(map->calendarIdentifierInRowMapping({kEntityEvent, 7}), "CAL-1");
  }
  {
    auto map = ZCQRecordMap::open(path);
    EXPECT_EQ(map->sequenceNumber(), 42) << "kept across a restart";
    EXPECT_EQ(map->all().size(), 1u);
  }
  // SQLite can read pages from a write-ahead log in place of those in the main file. The side
  // files are removed so that the garbage written next is all there is to find. Removing a file
  // that is already gone is no error here.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(path.string() + suffix);
  // A SQLite file has to begin with a fixed 16-byte signature, so 8192 letters can't pass for a
  // database. Opening must still give a usable map: an empty one without a sequence number, with
  // the bad file kept beside it under the added suffix ".damaged".
  std::ofstream(path, std::ios::trunc) << std::string(8192, 'x');
  auto map = ZCQRecordMap::open(path);
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->startedOver());
  EXPECT_FALSE(map->sequenceNumber());
  EXPECT_TRUE(map->all().empty());
  EXPECT_TRUE(fs::exists(path.string() + ".damaged"));
}

// A reset that was begun is kept across a restart until its sequence number is stored, so
// a later process can tell an unfinished reset from a pairing never synced.
TEST_F(ZCQEngineTest, ABegunResetIsKeptUntilItsSequenceNumberIsStored) {
  const fs::path path = folder / "pairing" / "CalendarSync" / "RecordMap.db";
  {
    auto map = ZCQRecordMap::open(path);
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->resetBegun()) << "a new pairing has begun nothing";
    map->set({kEntityEvent, 3}, "E-3::CAL-1");
    map->setSequenceNumber(17);
    // The map holds a row and the number 17 at this point. Beginning the reset drops both and
    // leaves a mark, and the reopened map below has to show all three effects.
    map->beginReset();
    EXPECT_TRUE(map->all().empty());
  }
  {
    auto map = ZCQRecordMap::open(path);
    EXPECT_TRUE(map->resetBegun()) << "kept across a restart";
    EXPECT_FALSE(map->sequenceNumber());
    EXPECT_TRUE(map->all().empty());
    // Storing an empty number must not count as finishing. The mark goes only with the real number
    // 23, and the third open shows that both the number and the cleared mark were written to the
    // file.
    map->setSequenceNumber(std::nullopt);
    EXPECT_TRUE(map->resetBegun()) << "only a stored number ends the reset";
    map->setSequenceNumber(23);
  }
  auto map = ZCQRecordMap::open(path);
  EXPECT_FALSE(map->resetBegun());
  EXPECT_EQ(map->sequenceNumber(), 23);
}

// Each kind of damage to the record map is found at open: it is set aside and starts over
// (a full sync follows), never read as a map that lost rows.
TEST_F(ZCQEngineTest, EveryKindOfDamageToTheRecordMapSetsItAside) {
  const fs::path made = folder / "whole" / "RecordMap.db";
  {
    auto map = ZCQRecordMap::open(made);
    ASSERT_TRUE(map);
    // The padding makes the file big enough to damage in different places. An identifier is 50 to
    // 52 characters long, so 400 of them take about 20 kB, more than the four blocks of 4096 bytes
    // (16384) asserted below.
    for (int i = 0; i < 400; ++i) map->set({kEntityEvent, i}, "E-" + std::to_string(i) + std::string(40, 'e') + "::CAL-1");
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &db), SQLITE_OK);
    // Moves whatever is still in the write-ahead log into the main file and empties the log. The
    // test copies only the main file, so rows left in the log would be missing from the copy.
    sqlite3_exec(db, "pragma wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::ifstream in(made, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_GT(whole.size(), 4u * 4096);
  std::string random(whole.size(), '\0');
  std::uint32_t state = 19;
  // A small generator with a fixed seed gives the same bytes on every run, so a failure can be
  // repeated. The unsigned arithmetic wraps by definition, and the top byte is used because the
  // low bits of such a generator repeat after a short cycle.
  for (auto& ch : random) ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  std::string page = whole;
  // Only the last 4096 bytes change. The header and the file's length stay right, so this damage
  // shows only to a check that looks into the pages.
  page.replace(whole.size() - 4096, 4096, std::string(4096, 'Z'));
  // The extra 10 bytes in the truncated case put the cut inside a page and not on a page boundary.
  // The header case overwrites the first 100 bytes, which is the whole SQLite database header, and
  // leaves the pages after it as they were.
  const std::vector<std::pair<const char*, std::string>> cases = {{"truncated", whole.substr(0, whole.size() / 2 + 10)},
                                                                  {"header", std::string(100, 'h') + whole.substr(100)},
                                                                  {"one page", page},
                                                                  {"random bytes", random}};
  for (const auto& [name, damaged] : cases) {
    // A folder for each kind of damage keeps the ".damaged" file of one case from satisfying the
    // check of the next.
    const fs::path path = folder / name / "RecordMap.db";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << damaged;
    auto map = ZCQRecordMap::open(path);
    ASSERT_TRUE(map) << name;
    EXPECT_TRUE(map->startedOver()) << name;
    EXPECT_TRUE(fs::exists(path.string() + ".damaged")) << name;
  }
}

// The phone's calendar store is the user's, not pelcord's: each kind of damage either keeps
// it from opening or fails the whole-read check that every sending session makes first, and
// the file stays where it is (never set aside for pelcord's own).
TEST_F(ZCQEngineTest, EveryKindOfDamageToThePhonesStoreIsFoundAndTheStoreLeftInPlace) {
  const fs::path made = folder / "whole" / "Calendar.sqlitedb";
  {
    auto db = cal::CalendarDatabase::open(made);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->ensureLocalStore());
    const auto events = (*db)->defaultCalendar(cal::kEvent)->rowID;
    (*db)->begin();
    // The summaries alone come to about 72 characters times 300, some 21 kB. The other columns and
    // the indexes have to bring the file over the 32768 bytes asserted below, so that the
    // overwritten block lies well inside it.
    for (int i = 0; i < 300; ++i) {
      cal::Item item;
      item.calendarRowID = events;
      item.uniqueIdentifier = "EV-" + std::to_string(i);
      item.summary = "Planning " + std::to_string(i) + std::string(60, 'p');
      item.start = 820000000 + 3600.0 * i;
      item.end = item.start + 1800;
      ASSERT_TRUE((*db)->addItem(item));
    }
    ASSERT_TRUE((*db)->save());
    // The undamaged store has to pass the check first. Otherwise the failures below would prove
    // nothing about the damage.
    ASSERT_TRUE((*db)->readsWhole());
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "pragma wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::ifstream in(made, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_GT(whole.size(), 8u * 4096);
  std::string random(whole.size(), '\0');
  std::uint32_t state = 23;
  for (auto& ch : random) ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  std::string page = whole;
  // Overwrites the third block of 4096 bytes from the end, so there are intact blocks on both
  // sides of it.
  page.replace(whole.size() - 3 * 4096, 4096, std::string(4096, 'Z'));
  const std::vector<std::pair<const char*, std::string>> cases = {{"truncated", whole.substr(0, whole.size() / 2 + 10)},
                                                                  {"header", std::string(100, 'h') + whole.substr(100)},
                                                                  {"one page", page},
                                                                  {"random bytes", random}};
  for (const auto& [name, damaged] : cases) {
    const fs::path path = folder / name / "Calendar.sqlitedb";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << damaged;
    {
      auto db = cal::CalendarDatabase::open(path);
      // Either result is right here. SQLite does not read the whole file on opening, so damage
      // deep inside may let the store open; then the whole-read check must fail, with the code for
      // damage and a description that isn't empty.
      if (db) {
        auto check = (*db)->readsWhole();
        ASSERT_FALSE(check) << name << ": a damaged store passed the check";
        EXPECT_EQ(check.error().code(), cal::kErrorDamaged) << name;
        EXPECT_FALSE(check.error().localizedDescription().empty()) << name;
      }
    }
    // Checked after the inner scope has closed the store, so a file moved away while closing would
    // be noticed too.
    EXPECT_TRUE(fs::exists(path)) << name;
    EXPECT_FALSE(fs::exists(path.string() + ".damaged")) << name;
  }
}

TEST_F(ZCQEngineTest, MutationsTouchOnlyRecordsTheWristDeviceWasSent) {
  auto store = phoneStore();
  auto& db = *store;
  auto list = *db.defaultCalendar(cal::kTask);
  cal::Item milk;
  milk.entityType = cal::kTask;
  milk.calendarRowID = list.rowID;
  milk.uniqueIdentifier = "MILK-1";
  milk.summary = "Buy milk";
  // Adding returns the new row's ID, which the record map uses as its key. The same struct is then
  // changed and added again, so the two reminders differ in their identifier alone.
  std::int64_t synced = *db.addItem(milk);
  milk.uniqueIdentifier = "MILK-2";  // same title, never sent
  std::int64_t unsynced = *db.addItem(milk);
  auto events = *db.defaultCalendar(cal::kEvent);
  cal::Item lunch;
  lunch.calendarRowID = events.rowID;
  lunch.uniqueIdentifier = "LUNCH-1";
  lunch.summary = "Lunch";
  // An attendee is given as address, name, status, whether it is the user, and whether it is the
  // organizer. An answer from the wrist device changes the status of the user's own entry, which
  // starts at 1 here.
  lunch.attendees = {{"me@example.org", "", 1, true, false}};
  std::int64_t lunchRow = *db.addItem(lunch);

  fs::path pairing = folder / "pairing";
  {
    auto map = ZCQRecordMap::open(pairing / "CalendarSync" / "RecordMap.db");
    // Only the first reminder and the lunch get rows; the second reminder stays unknown to the
    // map. The scope closes the map before the controller exists, so the controller has to find
    // these rows in the file under the pairing's folder.
    map->set({cal::kTask, synced}, "MILK-1::" + list.uuid);
    map->set({cal::kEvent, lunchRow}, "LUNCH-1::" + events.uuid);
  }
  auto controller = std::make_shared<ZCQSyncController>(
      std::move(store), [&] { return std::optional<ZCQPairing>(ZCQPairing{"P-1", pairing}); }, folder / "received");
  // The store itself has moved into the controller, so results are read through a separate
  // connection to the same file.
  auto check = cal::CalendarDatabase::open(folder / "Calendar.sqlitedb");

  ZCQPBSetReminderComplete complete;
  complete.setIsComplete(true);
  complete.setExternalIdentifier("MILK-2");
  EXPECT_FALSE(controller->applyReminderComplete(complete)) << "a reminder that was never sent";
  // Without an identifier the reminder is looked up by calendar name and title. Two reminders in
  // the list are called "Buy milk", but the title is not ambiguous, because only one of them was
  // sent.
  complete.setExternalIdentifier(std::nullopt);
  complete.setCalendarName(list.title);
  complete.setReminderTitle("Buy milk");
  EXPECT_TRUE(controller->applyReminderComplete(complete)) << "the one synced reminder of that title";
  EXPECT_TRUE((*check)->item(synced)->completionDate);
  EXPECT_FALSE((*check)->item(unsynced)->completionDate);

  ZCQPBSetParticipantStatus answer;
  answer.setStatus(2);
  answer.setItemIdentifier("NOT-THERE");
  EXPECT_FALSE(controller->applyParticipantStatus(answer));
  answer.setItemIdentifier("LUNCH-1");
  EXPECT_TRUE(controller->applyParticipantStatus(answer));
  EXPECT_EQ((*check)->item(lunchRow)->attendees[0].status, 2);

  ZCQPBDeleteEvent deletion;
  deletion.setEventTitle("Lunch");  // a title alone names nothing
  EXPECT_FALSE(controller->applyDeleteEvent(deletion));
  // The reminder with this identifier is in the record map, so being unknown can't be the reason
  // for the refusal. It is refused because of its type.
  deletion.setEventIdentifier("MILK-1");
  EXPECT_FALSE(controller->applyDeleteEvent(deletion)) << "a reminder is no event";
  deletion.setEventIdentifier("LUNCH-1");
  EXPECT_TRUE(controller->applyDeleteEvent(deletion));
  EXPECT_FALSE((*check)->item(lunchRow));
}

TEST_F(ZCQEngineTest, ARecurringEventTravelsAsOneRecordWithItsOccurrencesFacts) {
  auto store = phoneStore();
  auto calendar = *store->defaultCalendar(cal::kEvent);
  cal::Item series;
  series.calendarRowID = calendar.rowID;
  series.uniqueIdentifier = "S-1";
  series.summary = "Standup";
  series.start = 800000000;
  series.end = 800000900;
  series.recurrenceRule = "FREQ=DAILY;COUNT=3";
  std::int64_t row = *store->addItem(series);
  cal::Item moved = series;
  moved.masterRowID = row;
  // 800086400 is the series' start plus 86400 seconds, so this item stands for the second of the
  // three daily occurrences. The master's row ID ties it to the series, and the original start
  // says which occurrence it replaces.
  moved.originalStart = 800086400;
  std::int64_t movedRow = *store->addItem(moved);

  ZCQRecordBuilder builder(*store);
  // The builder is asked for the detached occurrence's row but returns a record for the master's.
  // A change to one occurrence therefore sends the whole series again.
  auto record = builder.item(movedRow);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->record, (ZCQRecordID{kEntityEvent, row})) << "the series stands for its occurrence";
  EXPECT_EQ(record->mapIdentifier, "S-1::" + calendar.uuid);
  auto item = std::dynamic_pointer_cast<ZCQICSWrapper>(record->change);
  ASSERT_TRUE(item);
  // The series and its detached occurrence count as two items. The occurrence's facts are filed
  // under the series' identifier, "/RID=" and its original start.
  EXPECT_EQ(item->calendarItemCount, 2u);
  EXPECT_TRUE(item->metadata().contains("S-1/RID=800086400"));
  EXPECT_TRUE(item->isDefaultLocalCalendar());
}


// An invitation's status travels only for the new invitations the sync names (the wrist
// device then offers the answer); what its organizer changed and the owner's addresses
// travel always. Both survive the wire.
TEST_F(ZCQEngineTest, AnInvitationsStatusTravelsOnlyWhenItIsNamedAndItsChangedPropertiesAlways) {
  auto store = phoneStore();
  cal::Item invitation;
  invitation.calendarRowID = store->defaultCalendar(cal::kEvent)->rowID;
  invitation.uniqueIdentifier = "INVITE-1";
  invitation.summary = "Design review";
  invitation.start = 800000000;
  invitation.end = 800003600;
  invitation.invitationStatus = 1;
  invitation.invitationChangedProperties = cal::kInvitationChangedTime | cal::kInvitationChangedLocation;
  // The user is an attendee and someone else organizes. That is why the record carries the user's
  // attendee address but no address of the user as organizer.
  invitation.attendees = {{"host@example.org", "Host", 0, false, true}, {"me@example.org", "", 0, true, false}};
  const std::int64_t row = *store->addItem(invitation);

  struct Case {
    const char* what;
    std::optional<std::set<std::string>> needsInvite;
    std::uint64_t status;
  };
  // The stored status is 1 in all three cases, so the expected 0, 0 and 1 come only from the set
  // of names. A full sync passes no set at all, which differs from a set that names some other
  // event.
  for (const auto& c : std::vector<Case>{{"a full sync names none", std::nullopt, 0},
                                         {"another new invitation is named", std::set<std::string>{"OTHER-1"}, 0},
                                         {"this one is named", std::set<std::string>{"INVITE-1"}, 1}}) {
    SCOPED_TRACE(c.what);
    ZCQRecordBuilder builder(*store);
    auto record = builder.item(row, false, c.needsInvite ? &*c.needsInvite : nullptr);
    ASSERT_TRUE(record);
    // Through the wire and back, as the wrist device reads it.
    ZCQProtobufSerializer serializer;
    // The record is turned into bytes and read back before it is checked, so a field missing from
    // either the writing or the reading side makes the test fail.
    auto bytes = serializer.dataFromChange(*record->change);
    ASSERT_TRUE(bytes);
    auto back = std::dynamic_pointer_cast<ZCQICSWrapper>(serializer.changeFromData(*bytes, record->change->changeType()));
    ASSERT_TRUE(back);
    const auto& facts = back->metadata().at("INVITE-1");
    EXPECT_EQ(facts.invitationStatus.value_or(0), c.status);
    EXPECT_EQ(facts.calInvitationChangePropertyFlags,
              static_cast<std::uint32_t>(cal::kInvitationChangedTime | cal::kInvitationChangedLocation));
    EXPECT_EQ(facts.selfAttendeeEmail, "me@example.org");
    EXPECT_EQ(facts.selfAttendeeUUID, "mailto:me@example.org");
    EXPECT_FALSE(facts.selfOrganizerEmail);
  }
}

// A change set visits what its flags and entity type name: inserts, then updates, then
// deletes, each in change-log order; 101 stands for events and tasks together.
TEST(ZCQChangeSetTest, ChangesAreVisitedByFlagAndTypeInLogOrder) {
  using R = cal::RecordID;
  // The lists are the inserts, the updates and the deletes, in that order. Each mixes entity
  // types, so a visit has to filter by type and still keep the list's order: task 7 comes before
  // event 3 because it was logged first.
  const ZCQChangeSet set({{R{cal::kTask, 7}, R{cal::kCalendar, 2}, R{cal::kEvent, 3}}}, {{R{cal::kEvent, 9}}},
                         {{R{cal::kStore, 1}, R{cal::kEvent, 4}}}, 12);
  struct Case {
    int flags;
    std::int32_t type;
    std::vector<std::pair<R, int>> visited;
  };
  for (const auto& c : std::vector<Case>{
           {kZCQChangeInsert | kZCQChangeUpdate | kZCQChangeDelete, kZCQEntityTypeCalendarItem,
            {{R{cal::kTask, 7}, 1}, {R{cal::kEvent, 3}, 1}, {R{cal::kEvent, 9}, 2}, {R{cal::kEvent, 4}, 4}}},
           {kZCQChangeInsert, cal::kEvent, {{R{cal::kEvent, 3}, 1}}},
           {kZCQChangeUpdate | kZCQChangeDelete, cal::kEvent, {{R{cal::kEvent, 9}, 2}, {R{cal::kEvent, 4}, 4}}},
           {kZCQChangeDelete, cal::kStore, {{R{cal::kStore, 1}, 4}}},
           {kZCQChangeUpdate, cal::kCalendar, {}}}) {
    std::vector<std::pair<R, int>> visited;
    // The flags passed in are a mask, but the callback gets the one flag that applies to its
    // change: 1 for an insert, 2 for an update, 4 for a delete. In the first case calendar 2 and
    // store 1 are left out, since neither is an event or a task.
    set.enumerateChanges(c.flags, c.type, [&](const R& id, int flag) { visited.emplace_back(id, flag); });
    EXPECT_EQ(visited, c.visited) << "flags " << c.flags << " type " << c.type;
  }
  EXPECT_FALSE(set.isEmpty());
  EXPECT_TRUE(ZCQChangeSet().isEmpty());
  // A list that is present but holds nothing counts as empty, just as an absent one does.
  EXPECT_TRUE(ZCQChangeSet(std::nullopt, ZCQChangeSet::RecordIDs{}, std::nullopt, 3).isEmpty());
}

// Which stores the wrist device gets: never a native one (type 5); the local one (type 0)
// only from build 14S on, builds compared by their first three characters with digit runs
// as numbers; one whose build is not known yet counts as current.
TEST(ZCQSyncabilityTest, StoresByTypeAndWristBuild) {
  // The build cases sit on both sides of the limit. "14R9" is cut to "14R" and falls just below
  // "14S", while "100A" is cut to "100", which is above 14 as a number. An empty build is treated
  // like an unknown one, and the build has no effect on stores of types 2, 3 and 5.
  struct Case {
    std::optional<std::int32_t> type;  // none: no store
    std::optional<std::string> build;
    bool syncable;
  } const cases[] = {
      {std::nullopt, "20R100", false}, {5, "20R100", false},  {5, std::nullopt, false},
      {0, "20R100", true},             {0, "14S5", true},     {0, "14R9", false},
      {0, "13A1", false},              {0, "9Z1", false},     {0, "100A", true},
      {0, std::nullopt, true},         {0, "", true},         {2, "13A1", true},
      {3, "9Z1", true},
  };
  for (const auto& c : cases) {
    std::optional<cal::Store> store;
    if (c.type) store = cal::Store{1, "Somewhere", *c.type, "ACCOUNT-1", *c.type == 0};
    EXPECT_EQ(ZCQStoreIsSyncable(store, c.build), c.syncable)
        << "type " << (c.type ? std::to_string(*c.type) : "none") << ", build " << c.build.value_or("unknown");
  }
  // Compared as text, "9" would come after "1" and this older build would pass for a newer one. As
  // numbers, 9 is less than 14.
  EXPECT_LT(ZCQCompareBuildPrefixes("9A", "14S"), 0);
  EXPECT_EQ(ZCQCompareBuildPrefixes("14S99", "14S"), 0) << "only the first three characters count";
  EXPECT_GT(ZCQCompareBuildPrefixes("14T", "14S"), 0);
}

// A native store, its calendars and their items never become records; the local store's
// calendars still go to a wrist device too old for the local store itself.
TEST_F(ZCQEngineTest, WhatTheWristDeviceDoesNotGetMakesNoRecord) {
  auto db = phoneStore();
  const auto local = *db->localStore();
  // The third field is the store's type, and 5 marks it as native. The calendar and the event made
  // next are ordinary; they are held back only because of the store they belong to.
  const std::int64_t native = *db->addStore(cal::Store{0, "On the device", 5, "NATIVE-1", false});
  cal::Calendar calendar;
  calendar.storeRowID = native;
  calendar.uuid = "CAL-NATIVE";
  calendar.title = "Device";
  const std::int64_t nativeCalendar = *db->addCalendar(calendar);
  cal::Item event;
  event.calendarRowID = nativeCalendar;
  event.uniqueIdentifier = "NATIVE-EVENT-1";
  event.summary = "Kept home";
  const std::int64_t nativeEvent = *db->addItem(event);
  const auto home = *db->defaultCalendar(cal::kEvent);
  // The same event goes in again under another identifier, now in the local store's default
  // calendar. Apart from the identifier only the calendar differs, so the calendar explains why
  // this one gets a record.
  event.calendarRowID = home.rowID;
  event.uniqueIdentifier = "HOME-EVENT-1";
  const std::int64_t homeEvent = *db->addItem(event);

  // No record map is given, so these records are built from the store and the build number alone.
  ZCQRecordBuilder current(*db, nullptr, std::string("20R100"));
  EXPECT_FALSE(current.store(native));
  EXPECT_FALSE(current.calendar(nativeCalendar));
  EXPECT_FALSE(current.item(nativeEvent));
  EXPECT_TRUE(current.store(local.rowID));
  EXPECT_TRUE(current.item(homeEvent));

  cal::Calendar work;
  work.storeRowID = local.rowID;
  work.uuid = "CAL-WORK";
  work.title = "Work";
  const std::int64_t workCalendar = *db->addCalendar(work);
  const auto reminders = *db->defaultCalendar(cal::kTask);
  cal::Item task;
  task.entityType = cal::kTask;
  task.calendarRowID = reminders.rowID;
  task.uniqueIdentifier = "HOME-TASK-1";
  task.summary = "Water the plants";
  const std::int64_t homeTask = *db->addItem(task);

  // The default local calendar (the local store's own) never goes as a record, for no
  // build; its items go, flagged, and name the calendar too. The local store's other
  // calendars go even to a build that does not take the store, and their items unflagged.
  ZCQRecordBuilder old(*db, nullptr, std::string("13A1"));
  EXPECT_FALSE(old.store(local.rowID));
  EXPECT_TRUE(old.calendar(workCalendar));
  // Both builders must give the same answers in this loop. The old build loses the record for the
  // local store, but nothing inside that store.
  for (auto* builder : {&current, &old}) {
    EXPECT_FALSE(builder->calendar(home.rowID));
    EXPECT_TRUE(builder->calendar(reminders.rowID));
    // Both calendars are defaults of the local store, but only the event calendar is the default
    // local calendar in the sense of the flag. The reminder list travels as a record of its own,
    // so its task goes unflagged.
    for (auto [row, uuid, flagged] : {std::tuple{homeEvent, home.uuid, true}, std::tuple{homeTask, reminders.uuid, false}}) {
      auto record = builder->item(row);
      ASSERT_TRUE(record);
      auto item = std::dynamic_pointer_cast<ZCQICSWrapper>(record->change);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->isDefaultLocalCalendar(), flagged) << uuid;
      EXPECT_EQ(item->calendarIdentifier(), uuid);
    }
  }
  event.calendarRowID = workCalendar;
  event.uniqueIdentifier = "WORK-EVENT-1";
  // An event in the local store but outside its default calendar. This shows that the flag depends
  // on the calendar and not on the store.
  auto other = current.item(*db->addItem(event));
  ASSERT_TRUE(other);
  EXPECT_FALSE(std::dynamic_pointer_cast<ZCQICSWrapper>(other->change)->isDefaultLocalCalendar());

  // The user's default calendar for new events in another store changes nothing of that:
  // it goes, its items go unflagged under its identifier, and the default local calendar
  // still stays home.
  const std::int64_t account = *db->addStore(cal::Store{0, "Account", 1, "ACCOUNT-1", false});
  cal::Calendar shared;
  shared.storeRowID = account;
  shared.uuid = "CAL-ACCOUNT";
  shared.title = "Family";
  const std::int64_t sharedCalendar = *db->addCalendar(shared);
  // From here the user's default for new events and the local store's own default calendar are two
  // different calendars. The existing builder is used again, so it must not take one for the other
  // after the change.
  ASSERT_TRUE(db->setDefaultCalendar(cal::kEvent, sharedCalendar));
  EXPECT_TRUE(current.calendar(sharedCalendar));
  EXPECT_FALSE(current.calendar(home.rowID)) << "still the default local calendar";
  event.calendarRowID = sharedCalendar;
  event.uniqueIdentifier = "ACCOUNT-EVENT-1";
  auto onAccount = current.item(*db->addItem(event));
  ASSERT_TRUE(onAccount);
  EXPECT_FALSE(std::dynamic_pointer_cast<ZCQICSWrapper>(onAccount->change)->isDefaultLocalCalendar());
}

// With the record map, a record names where the wrist device held what it carries: a
// calendar under its old identifier, an item's old calendar, and for a changed item its
// old and new identifiers.
TEST_F(ZCQEngineTest, RecordsNameWhatTheWristDeviceHeldBefore) {
  auto db = phoneStore();
  cal::Calendar home;
  home.storeRowID = db->localStore()->rowID;
  home.uuid = "CAL-HOME";
  home.title = "Home";
  home.rowID = *db->addCalendar(home);
  cal::Item event;
  event.calendarRowID = home.rowID;
  event.uniqueIdentifier = "LUNCH-1";
  event.summary = "Lunch";
  const std::int64_t row = *db->addItem(event);
  auto map = ZCQRecordMap::open(folder / "RecordMap.db");
  ASSERT_TRUE(map);
  // The builder is given a plain pointer to the map and doesn't own it, so the map has to outlive
  // it. Rows set later in the test are seen by this same builder.
  ZCQRecordBuilder builder(*db, map.get());

  auto unmoved = std::dynamic_pointer_cast<ZCQCalendarWrapper>(builder.calendar(home.rowID)->change);
  EXPECT_FALSE(unmoved->oldCalendarIdentifier) << "a calendar the wrist device never held";
  // The row says the wrist device holds this calendar under another identifier. The next record
  // has to carry both, so that the device can tell which of its calendars is meant.
  map->set({kEntityCalendar, home.rowID}, "CAL-BEFORE-MOVE");
  auto moved = std::dynamic_pointer_cast<ZCQCalendarWrapper>(builder.calendar(home.rowID)->change);
  EXPECT_EQ(moved->oldCalendarIdentifier, "CAL-BEFORE-MOVE");
  EXPECT_EQ(moved->calendarIdentifier(), home.uuid);

  // Example: the row "LUNCH-OLD::" plus the home calendar gives the old identifier "LUNCH-OLD",
  // while the new one is the event's present "LUNCH-1". Without a row, the event's present
  // calendar is named as the old one. A row without "::" yields no calendar and no identifiers.
  struct Case {
    const char* what;
    std::optional<std::string> row;  // the record map's row for the item
    bool changed;
    std::optional<std::string> oldCalendar, oldIdentifier, nuevoIdentifier;
  } const cases[] = {
      {"never sent", std::nullopt, true, home.uuid, std::nullopt, std::nullopt},
      {"held where it is", "LUNCH-1::" + home.uuid, true, home.uuid, "LUNCH-1", "LUNCH-1"},
      {"moved from another calendar", "LUNCH-1::CAL-OTHER", true, "CAL-OTHER", "LUNCH-1", "LUNCH-1"},
      {"held under another identifier", "LUNCH-OLD::" + home.uuid, true, home.uuid, "LUNCH-OLD", "LUNCH-1"},
      {"a row of the plain form", "LUNCH-1", true, std::nullopt, std::nullopt, std::nullopt},
      {"an insert names no identifiers", "LUNCH-1::CAL-OTHER", false, "CAL-OTHER", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one item, so the case without a row has to remove it explicitly for the
    // lookup to find nothing.
    c.row ? map->set({cal::kEvent, row}, *c.row) : map->remove({cal::kEvent, row});
    auto record = std::dynamic_pointer_cast<ZCQICSWrapper>(builder.item(row, c.changed)->change);
    ASSERT_TRUE(record) << c.what;
    EXPECT_EQ(record->oldCalendarIdentifier, c.oldCalendar) << c.what;
    EXPECT_EQ(record->oldIdentifier, c.oldIdentifier) << c.what;
    EXPECT_EQ(record->nuevoIdentifier, c.nuevoIdentifier) << c.what;
  }
}

// The wrist device's records, applied by the controller as a receiving session does.
class ZCQApplyTest : public ZCQEngineTest {
 protected:
  // Seeds two events that differ in what the record map knows. "LUNCH-1" and its calendar have
  // rows and count as sent; "SECRET-1" has none, so requests that name it must be refused. The map
  // therefore starts with exactly two rows, a number later tests count on.
  void SetUp() override {
    auto db = phoneStore();
    events = *db->defaultCalendar(cal::kEvent);
    cal::Item lunch;
    lunch.calendarRowID = events.rowID;
    lunch.uniqueIdentifier = "LUNCH-1";
    lunch.summary = "Lunch";
    lunch.start = 800000000;
    lunch.end = 800003600;
    lunch.alarms = {{"ALARM-1", -600, std::nullopt}};
    lunchRow = *db->addItem(lunch);
    // The struct is reused, so this event has the same times and the same alarm "ALARM-1" as the
    // lunch. Only its identifier, its title and the missing map row set it apart.
    lunch.uniqueIdentifier = "SECRET-1";  // never sent
    lunch.summary = "Not sent";
    secretRow = *db->addItem(lunch);
    {
      // The fixture keeps this map open beside the controller. Tests use it to mark more items as
      // sent and to read the rows the controller has written.
      map = ZCQRecordMap::open(pairing / "CalendarSync" / "RecordMap.db");
      map->set({cal::kCalendar, events.rowID}, events.uuid);
      map->set({cal::kEvent, lunchRow}, "LUNCH-1::" + events.uuid);
    }
    // The pairing callback reads a member of the fixture, so work still on the controller's queue
    // needs the fixture alive. That is why TearDown waits for the queue.
    controller = std::make_shared<ZCQSyncController>(
        std::move(db), [this] { return std::optional<ZCQPairing>(ZCQPairing{"P-1", pairing}); }, folder / "received");
    // A second connection to the store the controller now owns. Tests read results through it and
    // also add items with it, which the controller then has to find.
    auto opened = cal::CalendarDatabase::open(folder / "Calendar.sqlitedb");
    ASSERT_TRUE(opened);
    check = std::move(opened.value());
  }

  void TearDown() override {
    controller->queue()->sync([] {});  // what an apply queued runs before the fixture goes
  }

  // Makes the record the wrist device would send for a plain event: iCalendar text with the CRLF
  // line ends the format requires, and beside it the facts filed under the same identifier. No old
  // identifier or old calendar is set, so tests of renames and moves add those themselves.
  std::shared_ptr<ZCQICSWrapper> event(const std::string& uid, const std::string& title, const std::string& calendar) {
    auto record = std::make_shared<ZCQICSWrapper>(calendar, false);
    record->syncId_ = uid;
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title +
                       "\r\nDTSTART:20260101T100000Z\r\nDTEND:20260101T110000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    record->setICSData(platform::Data(text.begin(), text.end()));
    ZCQICSWrapperMetadata facts;
    facts.identifier = uid;
    facts.entityType = cal::kEvent;
    // The external identifier goes only into the facts and not into the text, so a saved item that
    // has it shows that both parts were merged.
    facts.externalID = "EXT-" + uid;
    record->setMetadata(facts);
    return record;
  }
  // Without a mask the record has no attributes at all, which is different from a mask of 0. The
  // store it names doesn't exist, so a calendar made from it has to end up in the local store.
  std::shared_ptr<ZCQCalendarWrapper> calendar(const std::string& uuid, std::optional<std::uint64_t> mask) {
    std::shared_ptr<ZCQPBCalendarAttributes> attributes;
    if (mask) {
      attributes = std::make_shared<ZCQPBCalendarAttributes>();
      attributes->setTitle("Made on the wrist");
      attributes->setSupportedEntityTypes(*mask);
    }
    return std::make_shared<ZCQCalendarWrapper>(std::string("NO-SUCH-STORE"), false, attributes, uuid);
  }
  // Whether the controller answered success.
  bool apply(std::vector<std::shared_ptr<platform::companionsync::SYChange>> changes) {
    // An optional tells a completion that was never called from one that reported failure. The
    // callback writes to this local by reference, so the controller has to answer before the call
    // returns.
    std::optional<bool> answer;
    controller->syncSessionApplyChanges(nullptr, changes, [&](bool ok, const std::optional<platform::Error>&) { answer = ok; });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(false);
  }

  fs::path pairing = folder / "pairing";
  cal::Calendar events;
  std::int64_t lunchRow = 0, secretRow = 0;
  std::shared_ptr<ZCQRecordMap> map;
  std::shared_ptr<ZCQSyncController> controller;
  std::unique_ptr<cal::CalendarDatabase> check;
};

TEST_F(ZCQApplyTest, ANewEventIsSavedAndMappedAfterTheSave) {
  ASSERT_TRUE(apply({event("WRIST-1", "Coffee", events.uuid)}));
  auto made = check->itemWithUniqueIdentifier("WRIST-1");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->summary, "Coffee");
  EXPECT_EQ(made->externalID, "EXT-WRIST-1") << "the facts the text cannot carry";
  // The controller files the new event under the row ID the store gave it, in the same form used
  // for items the phone sent. Later edits and requests from the wrist device depend on this row.
  EXPECT_EQ(map->syncIdentifier({cal::kEvent, made->rowID}), "WRIST-1::" + events.uuid);

  // An edit of an event the wrist device holds is taken.
  ASSERT_TRUE(apply({event("LUNCH-1", "Lunch at noon", events.uuid)}));
  EXPECT_EQ(check->item(lunchRow)->summary, "Lunch at noon");

  // What an invitation's organizer changed is kept, and the owner is found by address.
  auto invitation = event("WRIST-2", "Planning", events.uuid);
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:WRIST-2\r\nSUMMARY:Planning\r\n"
                     "DTSTART:20260102T100000Z\r\nDTEND:20260102T110000Z\r\n"
                     "ORGANIZER:mailto:host@example.org\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:me@example.org\r\n"
                     "END:VEVENT\r\nEND:VCALENDAR\r\n";
  invitation->setICSData(platform::Data(text.begin(), text.end()));
  ZCQICSWrapperMetadata facts = invitation->metadata().at("WRIST-2");
  // The flags are joined in one mask and have to be stored unchanged.
  facts.calInvitationChangePropertyFlags = cal::kInvitationChangedDate | cal::kInvitationChangedLocation;
  // Nothing in the text says which attendee is the user. This address is the only link, and the
  // controller has to match it to the ATTENDEE line to mark that entry as the user's own.
  facts.selfAttendeeUUID = "mailto:me@example.org";
  invitation->setMetadata(facts);
  ASSERT_TRUE(apply({invitation}));
  auto planning = check->itemWithUniqueIdentifier("WRIST-2");
  ASSERT_TRUE(planning);
  EXPECT_EQ(planning->invitationChangedProperties, cal::kInvitationChangedDate | cal::kInvitationChangedLocation);
  bool found = false;
  for (const auto& attendee : planning->attendees) found = found || (attendee.email == "me@example.org" && attendee.isSelf);
  EXPECT_TRUE(found) << "the owner, named by address only";
}

TEST_F(ZCQApplyTest, WhatTheWristDeviceWasNeverSentIsRefusedAndTheBatchLeavesNothing) {
  // Both records look well formed. The first is refused because the item exists on the phone
  // without a map row, the second because its calendar can't be found.
  struct Case {
    const char* what;
    std::shared_ptr<platform::companionsync::SYChange> record;
  } const cases[] = {
      {"an edit of an item never sent", event("SECRET-1", "Hijacked", events.uuid)},
      {"an item of a calendar that does not exist", event("WRIST-2", "Lost", "NO-SUCH-CALENDAR")},
  };
  for (const auto& c : cases) {
    // A good record first: the refusal of the second takes it back, with no row left.
    EXPECT_FALSE(apply({event("WRIST-3", "Fine", events.uuid), c.record})) << c.what;
    EXPECT_FALSE(check->itemWithUniqueIdentifier("WRIST-3")) << c.what;
    // The two rows are the ones the fixture made, for the calendar and the lunch. A third would
    // mean that the map kept a row for an event the store had taken back.
    EXPECT_EQ(map->all().size(), 2u) << c.what;
  }
  EXPECT_EQ(check->item(secretRow)->summary, "Not sent");

  // The old identifier of a renamed item may remove only an item the wrist device holds.
  auto renamed = event("WRIST-4", "Renamed", events.uuid);
  // "WRIST-4" by itself would be a valid new event. The record is refused for its old identifier,
  // since applying the rename would delete an event the wrist device was never given.
  renamed->oldIdentifier = "SECRET-1";
  renamed->nuevoIdentifier = "WRIST-4";
  EXPECT_FALSE(apply({renamed}));
  EXPECT_TRUE(check->item(secretRow));
}

TEST_F(ZCQApplyTest, CalendarRecordsCreateOnlyWhatTheirMaskAsksFor) {
  // The mask is a set of bits: 1 allows events and 2 allows tasks, so 3 allows both and 0 asks for
  // nothing.
  struct Case {
    const char* uuid;
    std::optional<std::uint64_t> mask;
    bool made;
    bool events, tasks;
  } const cases[] = {
      {"CAL-NONE", std::nullopt, false, false, false},  // a default marker for an unknown calendar
      {"CAL-0", 0, false, false, false},
      {"CAL-1", 1, true, true, false},
      {"CAL-2", 2, true, false, true},
      {"CAL-3", 3, true, true, true},
  };
  for (const auto& c : cases) {
    // The record is answered as applied in every case, also when no calendar is made. A calendar
    // that isn't wanted is no reason to refuse the batch.
    ASSERT_TRUE(apply({calendar(c.uuid, c.mask)})) << c.uuid;
    auto made = check->calendarWithUUID(c.uuid);
    ASSERT_EQ(made.has_value(), c.made) << c.uuid;
    if (!made) continue;
    EXPECT_EQ(made->allowsEvents, c.events) << c.uuid;
    EXPECT_EQ(made->allowsTasks, c.tasks) << c.uuid;
    EXPECT_EQ(made->storeRowID, check->localStore()->rowID) << "an unknown store gives the local one";
    EXPECT_EQ(map->syncIdentifier({cal::kCalendar, made->rowID}), c.uuid);
  }
}

TEST_F(ZCQApplyTest, StatusChangesAndDeletionsReachOnlySyncedItemsAndDeletionsWaitForTheSwitch) {
  auto list = *check->defaultCalendar(cal::kTask);
  cal::Item milk;
  milk.entityType = cal::kTask;
  milk.calendarRowID = list.rowID;
  milk.uniqueIdentifier = "MILK-1";
  milk.completionDate = 800000000;
  std::int64_t milkRow = *check->addItem(milk);
  map->set({cal::kCalendar, list.rowID}, list.uuid);
  map->set({cal::kTask, milkRow}, "MILK-1::" + list.uuid);

  // A status record without a completion date says nothing of it: the phone's stays.
  // With a date, the wrist device's date is taken.
  struct Completion {
    const char* what;
    std::optional<double> recordDate;
    std::optional<double> phoneAfter;
  } const completions[] = {
      {"a record without a completion date", std::nullopt, 800000000},
      {"a record completed at another time", 800000500, 800000500},
  };
  for (const auto& c : completions) {
    // The record has facts but no iCalendar text, so it changes the state of an item that exists
    // and doesn't replace the item.
    auto status = std::make_shared<ZCQICSWrapper>(list.uuid, false);
    status->syncId_ = "MILK-1";
    ZCQICSWrapperMetadata facts;
    facts.identifier = "MILK-1";
    facts.entityType = cal::kTask;
    status->setMetadata(facts);
    // An empty date can't mean that the reminder was reopened, so the phone's 800000000 has to
    // stay. A date that is present replaces it: 800000500 is taken over exactly.
    status->taskCompletionDate = c.recordDate;
    ASSERT_TRUE(apply({status})) << c.what;
    EXPECT_EQ(check->item(milkRow)->completionDate, c.phoneAfter) << c.what;
  }

  // Deletions from the wrist device are off by default.
  auto deletion = std::make_shared<ZCQDeletionWrapper>("LUNCH-1", events.uuid, kDeletionEvent);
  // The deletion is answered as applied although the lunch stays. This is a deletion inside a sync
  // record; the deletion requests in the next test take another way into the controller and do
  // remove events.
  ASSERT_TRUE(apply({deletion}));
  EXPECT_TRUE(check->item(lunchRow));
}

// The wrist device's answers and deletions for a weekly series: an answer must name the
// occurrence (its own identifier) or the whole series; a deletion takes out the occurrence
// that starts at the time it names, or that one and those after it, or the series, and a
// start the series does not have deletes nothing. A plain event is answered and deleted
// whatever the span; an answer clears the invitation's waiting state; a completed reminder
// keeps its completion date when the wrist device completes it again.
TEST_F(ZCQApplyTest, AnswersAndDeletionsChangeOnlyTheOccurrencesTheyName) {
  cal::Item weekly;
  weekly.calendarRowID = events.rowID;
  weekly.uniqueIdentifier = "WEEKLY-1";
  weekly.summary = "Choir";
  weekly.start = 800000000;
  weekly.end = 800003600;
  weekly.recurrenceRule = "FREQ=WEEKLY;COUNT=10";
  weekly.invitationStatus = 1;
  weekly.attendees = {{"me@example.org", "", 1, true, false}, {"lead@example.org", "", 2, false, true}};
  const std::int64_t weeklyRow = *check->addItem(weekly);
  map->set({cal::kEvent, weeklyRow}, "WEEKLY-1::" + events.uuid);
  constexpr double kWeek = 7 * 86400;
  // Tells whether an occurrence starts at exactly this time. The copy is shortened to one second,
  // because an hour-long occurrence would also overlap a probe anywhere within its hour. With one
  // second on both sides, a start of a whole second matches only itself.
  auto occurs = [&](double start) {
    cal::Item probe = *check->item(weeklyRow);
    probe.rowID = 0;
    probe.end = probe.start + 1;
    return check->hasOccurrenceBetween(probe, start, start + 1);
  };

  // Weeks are counted from zero, so week one is the second occurrence. The outcome Kept also means
  // that the controller must report that nothing was applied.
  enum class Outcome { Kept, WeekOneTakenOut, EndedBeforeWeekThree, Answered, Removed };
  // The cases run in this order on one series, each starting from what the one before left. The
  // occurrence removed in week one must therefore still be missing once the later weeks are cut
  // off, and the deletion of the series has to come last.
  struct Case {
    const char* what;
    bool deletion;
    std::uint32_t span;
    double start;  // of the occurrence a deletion names
    Outcome outcome;
  } const cases[] = {
      {"an answer for one occurrence without its identifier", false, kZCQSpanThisOccurrence, 0, Outcome::Kept},
      {"an answer for this and later occurrences", false, kZCQSpanFutureOccurrences, 0, Outcome::Kept},
      {"the deletion of one occurrence", true, kZCQSpanThisOccurrence, 800000000 + kWeek, Outcome::WeekOneTakenOut},
      {"the deletion of a start the series lacks", true, kZCQSpanThisOccurrence, 800000000 + kWeek + 60, Outcome::Kept},
      {"an unknown span", true, 7, 800000000 + 2 * kWeek, Outcome::Kept},
      {"the deletion of this and later occurrences", true, kZCQSpanFutureOccurrences, 800000000 + 3 * kWeek,
       Outcome::EndedBeforeWeekThree},
      {"an answer for the series", false, kZCQSpanWholeSeries, 0, Outcome::Answered},
      {"the deletion of the series", true, kZCQSpanWholeSeries, 800000000, Outcome::Removed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read again for every case, since an earlier case may have changed the series. Where the
    // outcome is Kept, the whole item is compared with this copy, not just the fields the request
    // was about.
    const auto before = check->item(weeklyRow);
    ASSERT_TRUE(before);
    bool applied;
    if (c.deletion) {
      ZCQPBDeleteEvent deletion;
      deletion.setEventIdentifier("WEEKLY-1");
      deletion.setEventTitle("Choir");
      // The request carries Unix time while the store counts from 2001. The start 800000000 is
      // sent as 1778307200, and the controller has to convert it before looking for the
      // occurrence.
      deletion.setEventStart(c.start + 978307200.0);
      deletion.setSpan(c.span);
      applied = controller->applyDeleteEvent(deletion);
    } else {
      ZCQPBSetParticipantStatus answer;
      answer.setItemIdentifier("WEEKLY-1");
      answer.setStatus(2);
      answer.setSpan(c.span);
      applied = controller->applyParticipantStatus(answer);
    }
    EXPECT_EQ(applied, c.outcome != Outcome::Kept);
    auto after = check->item(weeklyRow);
    switch (c.outcome) {
      case Outcome::Kept:
        ASSERT_TRUE(after) << "the series is kept";
        EXPECT_EQ(*after, *before);
        break;
      case Outcome::WeekOneTakenOut:
        ASSERT_TRUE(after);
        // Taking out one occurrence adds its start to the series' exception dates. The rule itself
        // stays, so the other weeks go on as before.
        EXPECT_EQ(after->exceptionDates, std::vector<double>{800000000 + kWeek});
        EXPECT_FALSE(occurs(800000000 + kWeek));
        EXPECT_TRUE(occurs(800000000) && occurs(800000000 + 2 * kWeek)) << "the others stay";
        break;
      case Outcome::EndedBeforeWeekThree:
        ASSERT_TRUE(after);
        // The iCalendar format doesn't allow COUNT and UNTIL in the same rule, so cutting the
        // series short has to replace one by the other. Of the ten weeks, numbers 0 and 2 are
        // left: week 1 is an exception, and 3 to 9 lie beyond the new end.
        EXPECT_EQ(after->recurrenceRule.find("COUNT"), std::string::npos) << after->recurrenceRule;
        EXPECT_NE(after->recurrenceRule.find("UNTIL="), std::string::npos) << after->recurrenceRule;
        EXPECT_TRUE(occurs(800000000 + 2 * kWeek));
        EXPECT_FALSE(occurs(800000000 + 3 * kWeek));
        EXPECT_FALSE(occurs(800000000 + 4 * kWeek));
        EXPECT_FALSE(occurs(800000000 + kWeek)) << "the earlier exception holds";
        break;
      case Outcome::Answered:
        ASSERT_TRUE(after);
        EXPECT_EQ(after->attendees.at(0).status, 2);
        EXPECT_EQ(after->attendees.at(1).status, 2) << "the organiser's own answer is not the user's";
        EXPECT_EQ(after->invitationStatus, 0) << "answered: no longer waiting";
        break;
      case Outcome::Removed:
        EXPECT_FALSE(after);
        break;
    }
  }

  // From the first occurrence on is the whole series, its detached occurrences too.
  weekly.rowID = 0;
  // The struct from the start of the test is added once more as a series of its own, with the row
  // ID cleared first. The first series is gone by now.
  weekly.uniqueIdentifier = "WEEKLY-2";
  const std::int64_t secondRow = *check->addItem(weekly);
  cal::Item moved = weekly;
  moved.recurrenceRule.clear();
  moved.masterRowID = secondRow;
  // This occurrence belongs to week one but starts an hour later. It is a row of its own in the
  // store, so removing the master alone would leave it behind.
  moved.originalStart = 800000000 + kWeek;
  moved.start = *moved.originalStart + 3600;
  moved.end = moved.start + 3600;
  ASSERT_TRUE(check->addItem(moved));
  map->set({cal::kEvent, secondRow}, "WEEKLY-2::" + events.uuid);
  ZCQPBDeleteEvent fromFirst;
  fromFirst.setEventIdentifier("WEEKLY-2");
  // The start named is that of the first occurrence, so ending the series before it would leave
  // nothing. The controller has to remove the series, where the same span in the table above only
  // shortened it.
  fromFirst.setEventStart(800000000 + 978307200.0);
  fromFirst.setSpan(kZCQSpanFutureOccurrences);
  EXPECT_TRUE(controller->applyDeleteEvent(fromFirst));
  EXPECT_FALSE(check->item(secondRow));
  EXPECT_TRUE(check->detachedItems(secondRow).empty());

  // A plain event: the span does not matter; the same answer again changes nothing.
  ZCQPBSetParticipantStatus answer;
  answer.setItemIdentifier("LUNCH-1");
  answer.setStatus(3);
  // For the weekly series this span was refused without the occurrence's identifier. An event that
  // doesn't repeat has just one occurrence, so there is nothing left to name.
  answer.setSpan(kZCQSpanThisOccurrence);
  // The fixture's lunch has no attendees. It needs the user's own entry before an answer has
  // anything to change.
  cal::Item lunch = *check->item(lunchRow);
  lunch.attendees = {{"me@example.org", "", 1, true, false}};
  lunch.invitationStatus = 1;
  ASSERT_TRUE(check->updateItem(lunch));
  EXPECT_TRUE(controller->applyParticipantStatus(answer));
  EXPECT_EQ(check->item(lunchRow)->attendees.at(0).status, 3);
  EXPECT_EQ(check->item(lunchRow)->invitationStatus, 0);
  EXPECT_FALSE(controller->applyParticipantStatus(answer)) << "nothing to change";
  ZCQPBDeleteEvent deletion;
  deletion.setEventIdentifier("LUNCH-1");
  deletion.setSpan(kZCQSpanThisOccurrence);
  EXPECT_TRUE(controller->applyDeleteEvent(deletion));
  EXPECT_FALSE(check->item(lunchRow));

  // Completing a completed reminder again keeps the day it was done.
  auto list = *check->defaultCalendar(cal::kTask);
  cal::Item milk;
  milk.entityType = cal::kTask;
  milk.calendarRowID = list.rowID;
  milk.uniqueIdentifier = "MILK-9";
  milk.summary = "Buy milk";
  milk.completionDate = 800000000;
  const std::int64_t milkRow = *check->addItem(milk);
  map->set({cal::kTask, milkRow}, "MILK-9::" + list.uuid);
  ZCQPBSetReminderComplete complete;
  complete.setExternalIdentifier("MILK-9");
  complete.setIsComplete(true);
  // Completing the reminder again is reported as applied although its date stays the same. That
  // differs from the repeated answer to an invitation above, which is reported as no change.
  EXPECT_TRUE(controller->applyReminderComplete(complete));
  EXPECT_EQ(check->item(milkRow)->completionDate, 800000000);
  complete.setIsComplete(false);
  EXPECT_TRUE(controller->applyReminderComplete(complete));
  EXPECT_FALSE(check->item(milkRow)->completionDate) << "reopened";
}

// An answer for one occurrence of a series, by the wrist device's request or inside its
// sync record ("UID/RID=<start>"), is kept on that occurrence alone; the series and the
// other occurrences keep theirs.
TEST_F(ZCQApplyTest, AnAnswerForOneOccurrenceIsKeptOnThatOccurrence) {
  cal::Item weekly;
  weekly.calendarRowID = events.rowID;
  weekly.uniqueIdentifier = "WEEKLY-2";
  weekly.summary = "Choir";
  weekly.start = 800000000;
  weekly.end = 800003600;
  weekly.recurrenceRule = "FREQ=WEEKLY";
  weekly.invitationStatus = 1;
  weekly.attendees = {{"me@example.org", "", 1, true, false}};
  const std::int64_t weeklyRow = *check->addItem(weekly);
  map->set({cal::kEvent, weeklyRow}, "WEEKLY-2::" + events.uuid);
  // Read back after adding, so the later comparison includes whatever the store filled in, such as
  // the row ID.
  const auto master = *check->item(weeklyRow);
  const double second = 800000000 + 7 * 86400.0, third = 800000000 + 14 * 86400.0;
  // Looks for the detached occurrence by its original start. That identifies its place in the
  // series even when the occurrence has been moved to another time.
  auto occurrenceAt = [&](double start) -> std::optional<cal::Item> {
    for (const auto& d : check->detachedItems(weeklyRow)) {
      if (d.originalStart == start) return d;
    }
    return std::nullopt;
  };

  ZCQPBSetParticipantStatus answer;
  answer.setStatus(2);
  answer.setSpan(kZCQSpanThisOccurrence);
  // The identifier is the series' own followed by "/RID=" and the start in whole seconds since
  // 2001, here 800604800. Unlike the start in a deletion request, it is not Unix time.
  answer.setItemIdentifier("WEEKLY-2/RID=" + std::to_string(std::llround(second)));
  EXPECT_TRUE(controller->applyParticipantStatus(answer));
  auto answered = occurrenceAt(second);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->attendees.at(0).status, 2);
  EXPECT_EQ(answered->invitationStatus, 0);
  // The series has no row for a single week, so the answer has to create a detached occurrence. It
  // takes its start from the week and its one-hour length from the series, and has no rule, since
  // it would otherwise repeat by itself.
  EXPECT_EQ(answered->start, second);
  EXPECT_EQ(answered->end - answered->start, 3600);
  EXPECT_TRUE(answered->recurrenceRule.empty());
  EXPECT_EQ(*check->item(weeklyRow), master) << "the series keeps its own answer";
  EXPECT_FALSE(controller->applyParticipantStatus(answer)) << "the same answer again changes nothing";
  // Ten minutes into the occurrence is still within its hour. Overlapping isn't enough: the start
  // has to match exactly.
  answer.setItemIdentifier("WEEKLY-2/RID=" + std::to_string(std::llround(second + 600)));
  EXPECT_FALSE(controller->applyParticipantStatus(answer)) << "no occurrence starts then";
  answer.setItemIdentifier("SECRET-1/RID=" + std::to_string(std::llround(second)));
  EXPECT_FALSE(controller->applyParticipantStatus(answer)) << "an event never sent";
  answer.setItemIdentifier("WEEKLY-2/RID=12x");
  EXPECT_FALSE(controller->applyParticipantStatus(answer)) << "not a start";
  // One detached occurrence, from the single answer that was accepted. The refused ones must not
  // leave a half-made one behind.
  EXPECT_EQ(check->detachedItems(weeklyRow).size(), 1u);

  // Inside a sync record: the master's facts unchanged, the third occurrence declined.
  auto status = std::make_shared<ZCQICSWrapper>(events.uuid, false);
  status->syncId_ = "WEEKLY-2";
  ZCQICSWrapperMetadata own;
  own.identifier = "WEEKLY-2";
  own.entityType = cal::kEvent;
  // The same status the series already has, so this entry asks for no change. Only the entry for
  // the third occurrence does.
  own.attendeeStatus = 1;
  status->setMetadata(own);
  ZCQICSWrapperMetadata declined;
  // The third week starts at 801209600. It has no detached row yet, so applying the record has to
  // make one, as the direct request did for the second week.
  declined.identifier = "WEEKLY-2/RID=" + std::to_string(std::llround(third));
  declined.entityType = cal::kEvent;
  declined.attendeeStatus = 3;
  status->setMetadata(declined);
  ASSERT_TRUE(apply({status}));
  auto third_ = occurrenceAt(third);
  ASSERT_TRUE(third_) << "applied, not dropped";
  EXPECT_EQ(third_->attendees.at(0).status, 3);
  EXPECT_EQ(occurrenceAt(second)->attendees.at(0).status, 2);
  EXPECT_EQ(check->item(weeklyRow)->attendees.at(0).status, 1);
}

// The same series kept in two calendars, edited on the wrist device: the record names the
// calendar the device held it in, and only that calendar's copy is replaced (or moved); the
// other calendar's copy stays. The occurrence the series keeps detached takes its own facts
// (what its organizer changed, whether it waits for an answer) from the record.
TEST_F(ZCQApplyTest, AnEditedSeriesLeavesItsTwinInAnotherCalendarAndItsOccurrenceKeepsItsFacts) {
  // Adds a calendar and marks it as sent in one step, so that records may place items in it.
  auto addCalendar = [&](const std::string& uuid) {
    cal::Calendar c;
    c.storeRowID = check->localStore()->rowID;
    c.uuid = uuid;
    c.title = uuid;
    const std::int64_t row = *check->addCalendar(c);
    map->set({cal::kCalendar, row}, uuid);
    return row;
  };
  const std::int64_t club = addCalendar("CLUB-CAL"), trips = addCalendar("TRIPS-CAL");
  const double start = 800000000, week = 7 * 86400.0;
  const std::string rid = "CHOIR-1/RID=" + std::to_string(std::llround(start + week));
  // The series in the events calendar and in the club's, each with its second week moved.
  auto addSeries = [&](std::int64_t calendarRow, const std::string& uuid) {
    // Both copies share the identifier, and only the calendar tells them apart. The events
    // calendar also starts with a detached second week, two hours later than the series has it, so
    // the exported text contains two events.
    cal::Item series;
    series.calendarRowID = calendarRow;
    series.uniqueIdentifier = "CHOIR-1";
    series.summary = "Choir";
    series.start = start;
    series.end = start + 3600;
    series.recurrenceRule = "FREQ=WEEKLY;COUNT=6";
    series.attendees = {{"me@example.org", "", 1, true, false}};
    const std::int64_t row = *check->addItem(series);
    cal::Item moved = series;
    moved.recurrenceRule.clear();
    moved.masterRowID = row;
    moved.originalStart = start + week;
    moved.start = start + week + 7200;
    moved.end = moved.start + 3600;
    EXPECT_TRUE(check->addItem(moved));
    map->set({cal::kEvent, row}, "CHOIR-1::" + uuid);
    return row;
  };
  // The identifier alone could find either copy, so the search is limited to one calendar.
  auto seriesIn = [&](std::int64_t calendarRow) { return check->itemWithUniqueIdentifier("CHOIR-1", calendarRow); };

  // The old calendar decides which copy the edit replaces. When a record names none, the device's
  // copy can't be told from its twin, and both are replaced by the one in the target calendar. The
  // third case leaves out the series' own facts, to show that finding the copy doesn't depend on
  // them.
  struct Case {
    const char* what;
    std::string target;                       // the calendar the record puts the series in
    std::optional<std::string> oldCalendar;   // where the wrist device held it
    bool eventsKeepsIt, clubKeepsIt;
    bool masterFacts = true;                  // the metadata names the series itself
  } const cases[] = {
      {"edited where it was", events.uuid, events.uuid, true, true},
      {"moved to another calendar", "TRIPS-CAL", events.uuid, false, true},
      {"moved, its metadata naming the occurrence alone", "TRIPS-CAL", events.uuid, false, true, false},
      {"a record of an older map, which names no calendar", "TRIPS-CAL", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away what the case before left in any of the three calendars, so every case begins
    // with exactly two copies.
    for (std::int64_t row : {events.rowID, club, trips}) {
      if (auto old = seriesIn(row)) {
        ASSERT_TRUE(check->removeItem(old->rowID));
      }
    }
    const std::int64_t eventsRow = addSeries(events.rowID, events.uuid);
    ASSERT_TRUE(eventsRow);
    const std::int64_t clubRow = addSeries(club, "CLUB-CAL");
    // The wrist device's edit: the series renamed, its text with the moved occurrence.
    auto text = *check->exportICS(eventsRow);
    // Replaces the first match only, 13 characters long, and that has to be the series' own title
    // for the check below to hold. The occurrence keeps its old title and its place in the text.
    text.replace(text.find("SUMMARY:Choir"), 13, "SUMMARY:Choir practice");
    auto record = std::make_shared<ZCQICSWrapper>(c.target, false);
    record->syncId_ = "CHOIR-1";
    record->oldCalendarIdentifier = c.oldCalendar;
    record->setICSData(platform::Data(text.begin(), text.end()));
    ZCQICSWrapperMetadata master;
    master.identifier = "CHOIR-1";
    master.entityType = cal::kEvent;
    if (c.masterFacts) record->setMetadata(master);
    ZCQICSWrapperMetadata occurrence = master;
    // These facts are for the detached week alone. They have to reach the row that is made from
    // the text, which may be a new one if the series was replaced or moved.
    occurrence.identifier = rid;
    occurrence.invitationStatus = 1;
    occurrence.calInvitationChangePropertyFlags = cal::kInvitationChangedTime | cal::kInvitationChangedDate;
    record->setMetadata(occurrence);
    ASSERT_TRUE(apply({record}));

    const std::int64_t targetRow = c.target == events.uuid ? events.rowID : trips;
    auto edited = seriesIn(targetRow);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->summary, "Choir practice");
    auto detached = check->detachedItems(edited->rowID);
    ASSERT_EQ(detached.size(), 1u);
    EXPECT_EQ(detached[0].invitationStatus, 1);
    EXPECT_EQ(detached[0].invitationChangedProperties, cal::kInvitationChangedTime | cal::kInvitationChangedDate);
    // In the first case the events calendar is the target, and its copy has been checked above.
    // The check is needed only when the series has moved away.
    if (targetRow != events.rowID) {
      EXPECT_EQ(seriesIn(events.rowID).has_value(), c.eventsKeepsIt);
    }
    EXPECT_EQ(seriesIn(club).has_value(), c.clubKeepsIt);
    if (c.clubKeepsIt) {
      // The same row and the old title show that the club's copy was left alone, and not deleted
      // and added again.
      EXPECT_EQ(seriesIn(club)->rowID, clubRow);
      EXPECT_EQ(seriesIn(club)->summary, "Choir");
      EXPECT_EQ(check->detachedItems(clubRow).size(), 1u);
    }
  }
}

// An event renamed on the wrist device (a new identifier) whose old identifier another
// calendar keeps as well: only the copy in the calendar the device held it in goes.
TEST_F(ZCQApplyTest, ARenameOnTheWristRemovesTheOldIdentifierOnlyWhereTheDeviceHeldIt) {
  cal::Calendar club;
  club.storeRowID = check->localStore()->rowID;
  club.uuid = "CLUB-CAL";
  club.title = "Club";
  club.rowID = *check->addCalendar(club);
  map->set({cal::kCalendar, club.rowID}, club.uuid);
  // The order matters. A search by identifier alone could come to the club's copy first and remove
  // the wrong one, so the test would catch a rename that ignores the calendar.
  for (const auto* calendar : {&club, &events}) {  // the club's copy first in the store
    cal::Item quiz;
    quiz.calendarRowID = calendar->rowID;
    quiz.uniqueIdentifier = "OLD-1";
    quiz.summary = "Quiz";
    quiz.start = 800000000;
    quiz.end = 800003600;
    map->set({cal::kEvent, *check->addItem(quiz)}, "OLD-1::" + calendar->uuid);
  }
  auto renamed = event("NEW-1", "Quiz night", events.uuid);
  renamed->oldIdentifier = "OLD-1";
  renamed->nuevoIdentifier = "NEW-1";
  // Both copies have map rows, so having been sent doesn't tell them apart. This field does: it
  // names the calendar the device held the event in.
  renamed->oldCalendarIdentifier = events.uuid;
  ASSERT_TRUE(apply({renamed}));
  EXPECT_FALSE(check->itemWithUniqueIdentifier("OLD-1", events.rowID));
  EXPECT_TRUE(check->itemWithUniqueIdentifier("NEW-1", events.rowID));
  auto kept = check->itemWithUniqueIdentifier("OLD-1", club.rowID);
  ASSERT_TRUE(kept) << "the club's copy stays";
  EXPECT_EQ(kept->summary, "Quiz");
}

// The same event kept in two calendars (of two accounts), deleted or answered on the wrist
// device: the calendar a deletion names decides which copy goes, and a deletion that leaves
// both open deletes nothing; an answer goes to the copy of the store it names, else to the
// first copy the wrist device holds.
TEST_F(ZCQApplyTest, AWristRequestForAnEventKeptInTwoCalendarsReachesTheCopyItNames) {
  cal::Store account{0, "Club account", 2, "CLUB-ACCOUNT", false};
  const std::int64_t accountRow = *check->addStore(account);
  cal::Calendar club;
  club.storeRowID = accountRow;
  club.uuid = "CLUB-CAL";
  club.title = "Club";
  club.rowID = *check->addCalendar(club);
  map->set({cal::kCalendar, club.rowID}, club.uuid);
  // Both copies afresh, each sent to the wrist device unless said otherwise.
  auto twins = [&](bool eventsCopySent = true) {
    // The cases change or remove copies, so both are made again for each one. The map rows go with
    // them, so a copy that should count as never sent can't inherit an old row.
    for (std::int64_t row : {events.rowID, club.rowID}) {
      if (auto old = check->itemWithUniqueIdentifier("TEA-1", row)) {
        ASSERT_TRUE(check->removeItem(old->rowID));
        map->remove({cal::kEvent, old->rowID});  // the store may give the row out again
      }
    }
    // The events calendar's copy is added first. The answers below rely on this order when no
    // store decides between the two.
    for (const auto* calendar : {&events, &club}) {
      cal::Item tea;
      tea.calendarRowID = calendar->rowID;
      tea.uniqueIdentifier = "TEA-1";
      tea.summary = "Tea";
      tea.start = 800000000;
      tea.end = 800001800;
      tea.attendees = {{"me@example.org", "", 1, true, false}};
      const std::int64_t row = *check->addItem(tea);
      if (calendar == &club || eventsCopySent) map->set({cal::kEvent, row}, "TEA-1::" + calendar->uuid);
    }
  };
  auto copy = [&](const cal::Calendar& calendar) { return check->itemWithUniqueIdentifier("TEA-1", calendar.rowID); };

  // The calendar's identifier comes first, then its title. An identifier that matches no copy
  // leaves the choice open, so both stay; the deletion doesn't fall back to either of them.
  struct Deletion {
    const char* what;
    std::optional<std::string> calendarIdentifier, calendarTitle;
    bool eventsKeepsIt, clubKeepsIt;
  } const deletions[] = {
      {"named by the calendar's identifier", "CLUB-CAL", std::nullopt, true, false},
      {"named by the calendar's title", std::nullopt, events.title, false, true},
      {"the identifier before the title", "CLUB-CAL", events.title, true, false},
      {"no calendar named", std::nullopt, std::nullopt, true, true},
      {"a calendar that holds neither", "NO-SUCH-CAL", std::nullopt, true, true},
  };
  for (const auto& c : deletions) {
    SCOPED_TRACE(c.what);
    twins();
    ZCQPBDeleteEvent deletion;
    deletion.setEventIdentifier("TEA-1");
    deletion.setEventTitle("Tea");
    deletion.setEventStart(800000000 + 978307200.0);
    deletion.setSpan(kZCQSpanWholeSeries);
    deletion.setCalendarIdentifier(c.calendarIdentifier);
    deletion.setCalendarTitle(c.calendarTitle);
    // The request succeeds exactly when one copy has gone. With both still there, it must report
    // that nothing was deleted.
    EXPECT_EQ(controller->applyDeleteEvent(deletion), !(c.eventsKeepsIt && c.clubKeepsIt));
    EXPECT_EQ(copy(events).has_value(), c.eventsKeepsIt);
    EXPECT_EQ(copy(club).has_value(), c.clubKeepsIt);
  }

  // Both copies start at status 1 and the answer is 2, so the numbers show which one was reached.
  // A store that matches nothing falls back to the first copy sent, where a deletion would do
  // nothing. In the last case the first copy has no map row, so the club's takes the answer.
  struct Answer {
    const char* what;
    std::optional<std::string> store;
    bool eventsCopySent;
    std::int32_t eventsStatus, clubStatus;
  } const answers[] = {
      {"of the club's account", "CLUB-ACCOUNT", true, 1, 2},
      {"of no store", std::nullopt, true, 2, 1},
      {"of a store that holds neither", "NO-SUCH-STORE", true, 2, 1},
      {"the first copy never sent", std::nullopt, false, 1, 2},
  };
  for (const auto& c : answers) {
    SCOPED_TRACE(c.what);
    twins(c.eventsCopySent);
    ZCQPBSetParticipantStatus answer;
    answer.setItemIdentifier("TEA-1");
    answer.setStatus(2);
    answer.setSpan(kZCQSpanThisOccurrence);
    answer.setStoreIdentifier(c.store);
    EXPECT_TRUE(controller->applyParticipantStatus(answer));
    EXPECT_EQ(copy(events)->attendees.at(0).status, c.eventsStatus);
    EXPECT_EQ(copy(club)->attendees.at(0).status, c.clubStatus);
  }
}

// A status record names each item it changes; one the phone no longer holds is logged and
// skipped, not a reason to refuse the batch (which the wrist device would send again and
// again): the other items are answered. An answer for one occurrence alone leaves the
// series' own answer as it is.
TEST_F(ZCQApplyTest, AStatusRecordSkipsWhatThePhoneNoLongerHoldsAndAnswersTheRest) {
  cal::Item weekly;
  weekly.calendarRowID = events.rowID;
  weekly.uniqueIdentifier = "WEEKLY-3";
  weekly.start = 800000000;
  weekly.end = 800003600;
  weekly.recurrenceRule = "FREQ=WEEKLY";
  weekly.attendees = {{"me@example.org", "", 2, true, false}};
  const std::int64_t weeklyRow = *check->addItem(weekly);
  map->set({cal::kEvent, weeklyRow}, "WEEKLY-3::" + events.uuid);
  // The fixture's lunch gets the user as an attendee and a waiting invitation, so that the last
  // entry of the record has something to answer.
  cal::Item plain = *check->item(lunchRow);
  plain.attendees = {{"me@example.org", "", 1, true, false}};
  plain.invitationStatus = 1;
  ASSERT_TRUE(check->updateItem(plain));

  auto status = std::make_shared<ZCQICSWrapper>(events.uuid, false);
  status->syncId_ = "GONE-1";  // the record's own item went too
  // Adds one entry to the same record with each call. Entries are filed by identifier, so the four
  // calls below leave four separate entries.
  auto facts = [&](const std::string& identifier, std::uint64_t answer) {
    ZCQICSWrapperMetadata m;
    m.identifier = identifier;
    m.entityType = cal::kEvent;
    m.attendeeStatus = answer;
    status->setMetadata(m);
  };
  // The two missing items come before the two that exist. If the controller stopped at the first
  // one it can't find, the checks below would see no answers at all.
  facts("GONE-1", 2);                                                       // deleted on the phone
  facts("GONE-2/RID=800604800", 2);                                         // a series that went
  facts("WEEKLY-3/RID=" + std::to_string(800000000 + 7 * 86400), 3);       // one occurrence
  facts("LUNCH-1", 4);
  ASSERT_TRUE(apply({status}));
  auto lunch = check->item(lunchRow);
  EXPECT_EQ(lunch->attendees.at(0).status, 4);
  EXPECT_EQ(lunch->invitationStatus, 0) << "answered: no longer waiting";
  EXPECT_EQ(check->item(weeklyRow)->attendees.at(0).status, 2) << "the series keeps its own answer";
  auto detached = check->detachedItems(weeklyRow);
  // The answer for the one week has created its detached occurrence, with status 3 there, while
  // the series stays at 2.
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].attendees.at(0).status, 3);
}

// Each refused request differs from the accepted one in a single field, so each failure has one
// possible cause.
TEST_F(ZCQApplyTest, ASnoozeHoldsTheNamedAlarmOfASyncedEventBack) {
  ZCQPBSetAlarmSnooze snooze;
  snooze.setSnoozeAmount(300);
  snooze.setItemIdentifier("LUNCH-1");
  snooze.setStoreIdentifier("local");
  snooze.setAlarmIdentifier("NO-SUCH-ALARM");
  EXPECT_FALSE(controller->applyAlarmSnooze(snooze)) << "no such alarm";
  snooze.setAlarmIdentifier("ALARM-1");
  // A plain range check can let this value through, because comparing it with any number is false.
  // It has to be tested for directly.
  snooze.setSnoozeAmount(std::nan(""));
  EXPECT_FALSE(controller->applyAlarmSnooze(snooze)) << "a snooze that is not a number";
  snooze.setSnoozeAmount(300);
  // This event has an alarm of the same name, copied from the lunch in the fixture. The request is
  // refused only because the event has no row in the record map.
  snooze.setItemIdentifier("SECRET-1");
  EXPECT_FALSE(controller->applyAlarmSnooze(snooze)) << "an event never sent";
  snooze.setItemIdentifier("LUNCH-1");
  ASSERT_TRUE(controller->applyAlarmSnooze(snooze));
  auto alarm = check->item(lunchRow)->alarms.at(0);
  ASSERT_TRUE(alarm.snoozedUntil);
  // The snooze counts from the moment it is applied, not from the event or the alarm: now plus 300
  // seconds, converted to seconds since 2001. The 5 seconds allow for the time between applying it
  // and this check.
  EXPECT_NEAR(*alarm.snoozedUntil, static_cast<double>(std::time(nullptr)) - 978307200.0 + 300, 5);

  ZCQPBSetAlarmSnooze neither;
  neither.setSnoozeAmount(300);
  EXPECT_FALSE(controller->applyAlarmSnooze(neither)) << "neither a reminder nor an event";
}

}  // namespace
}  // namespace calendarsync

namespace calendarsync {
namespace {

namespace ps = platform::pairedsync;
namespace sy = platform::companionsync;

// The coordinator hears a sending session's real outcome: completion only when the
// framework reported no error and the wrist device acknowledged every record sent.
TEST_F(ZCQApplyTest, TheCoordinatorHearsCompletionOnlyWhenEveryRecordWasAcknowledged) {
  // A calendar the reset carries beside the store (the default local ones stay home).
  cal::Calendar work;
  work.storeRowID = check->localStore()->rowID;
  work.uuid = "CAL-WORK";
  work.title = "Work";
  ASSERT_TRUE(check->addCalendar(work));
  // A missing acknowledgement without a framework error is the case that tells most. The session
  // ended normally, yet the coordinator has to hear a failure, and with an error attached.
  struct Case {
    const char* what;
    bool acknowledgeLast;
    std::optional<platform::Error> frameworkError;
    bool completed;
  } const cases[] = {
      {"every record acknowledged", true, std::nullopt, true},
      {"one record not acknowledged, no framework error", false, std::nullopt, false},
      {"the framework failed the session", true, sy::SYError(sy::SYErrorMessageTimedOut, "no answer"), false},
  };
  int sessions = 0;
  for (const auto& c : cases) {
    // Stays empty until the coordinator's request is answered, so silence can be told from a
    // reported failure.
    std::optional<std::pair<bool, bool>> heard;  // (success, an error came with it)
    ps::PSYSyncOptions options;
    options.sessionIdentifier = "S-" + std::to_string(++sessions);
    options.pairingIdentifier = "P-1";
    options.syncSessionType = ps::SyncSessionType::Reunion;
    using Activity = platform::ipc::Definition<ps::PSYActivityHLN>;
    // The session needs the request it will answer. It is built here from the method's definition
    // with a callback in place of a real connection, which lets the test read the reply: a success
    // value first, then an error or null.
    const auto& begin = Activity::methods()[Activity::slotOf(ps::PSYActivityHLN::kBeginSyncWithOptions)];
    auto coordinatorSession = std::make_shared<ps::PSYServiceSyncSession>(
        ps::PSYServiceSyncSession::Private{}, std::weak_ptr<ps::PSYSyncCoordinator>(), options,
        ps::PSYServiceSyncSession::BeginRequest(begin, platform::ipc::Answer([&](platform::Result<platform::Array> answer) {
          ASSERT_TRUE(answer.ok());
          heard = std::pair{answer.value().at(0).boolValue(), !answer.value().at(1).isNull()};
        })),
        ps::PSYServiceSyncSession::Progress());
    auto session = std::make_shared<sy::SYSession>(sy::SYSession::Private{}, std::weak_ptr<sy::SYService>(),
                                                   controller->queue(), options.sessionIdentifier, true, true);
    std::vector<std::shared_ptr<sy::SYChange>> sent;
    // The whole exchange runs on the controller's own queue, and the call returns only when it is
    // done. The result can then be read without further waiting.
    controller->queue()->sync([&] {
      // The coordinator's session comes first, so that the controller already has someone to
      // report to when the sending session starts.
      controller->syncCoordinatorBeginSyncSession(nullptr, coordinatorSession);
      ASSERT_TRUE(controller->serviceStartSession(nullptr, session, nullptr));
      // Changes are handed over in portions, and the controller is asked again for as long as it
      // says there are more. Accepting every change collects exactly what the device would have to
      // acknowledge.
      while (controller->syncSessionEnqueueChanges(session, [&](const std::shared_ptr<sy::SYChange>& change) {
        sent.push_back(change);
        return true;
      }, nullptr) == sy::SYChangeEnqueueResult::More) {
      }
      // The store and the extra calendar are at least two records. With the last one taken off
      // below, some are still acknowledged, so the second case tests a partial acknowledgement and
      // not an absent one.
      ASSERT_GE(sent.size(), 2u) << c.what;
      if (!c.acknowledgeLast) sent.pop_back();
      controller->syncSessionSuccessfullySynced(session, sent);
      controller->serviceSessionEnded(nullptr, session, c.frameworkError);
    });
    ASSERT_TRUE(heard) << c.what << ": the coordinator heard nothing";
    EXPECT_EQ(heard->first, c.completed) << c.what;
    EXPECT_EQ(heard->second, !c.completed) << c.what << ": a failure carries its error";
    // The session has to be closed after a failure as well, not only after success.
    EXPECT_TRUE(coordinatorSession->isFinished()) << c.what;
  }
}

// The switches of internal builds: with "internal_disableSync" the wrist device's records
// are answered as applied and dropped, and its reset request is answered and ignored; with
// "internal_disablePhoneMutator" its mutations change nothing. Off again, both are taken.
TEST_F(ZCQApplyTest, TheInternalSwitchesLeaveThePhonesStoreAlone) {
  platform::testing::TemporaryDeviceRoot root("zcq-switches");
  auto& defaults = platform::UserDefaults::shared();
  // Builds the deletion once, wrapped as it would arrive from the wrist device, and uses it in
  // both passes. Going through the message tests the switch where requests come in, which a direct
  // call to the controller might not reach.
  auto deletion = [] {
    ZCQPBDeleteEvent request;
    request.setEventIdentifier("LUNCH-1");
    auto body = std::make_shared<ZCQPBDeleteEvent>(request);
    ZCQPBProtoBuffMessage envelope;
    envelope.setDeleteEvent(body);
    platform::messaging::peer::Envelope message;
    message.type = ZCQMutationProtocol::kDeleteEvent.type;
    message.payload = platform::Data(envelope.data());
    return message;
  }();

  // The pass with the switches on has to come first. It must leave everything as it was, while the
  // second pass adds an event and deletes the lunch.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "switches on" : "switches off");
    ASSERT_TRUE(defaults.setAppValue("internal_disableSync", platform::Value(on), kPreferenceDomain).ok());
    ASSERT_TRUE(defaults.setAppValue("internal_disablePhoneMutator", platform::Value(on), kPreferenceDomain).ok());
    EXPECT_TRUE(apply({event("WRIST-5", "Tea", events.uuid)})) << "answered as applied either way";
    EXPECT_EQ(check->itemWithUniqueIdentifier("WRIST-5").has_value(), !on);
    // Two rows are the fixture's own. The third appears only when the new event was really saved,
    // so a dropped record leaves nothing in the map either.
    EXPECT_EQ(map->all().size(), on ? 2u : 3u);
    std::optional<platform::Error> error;
    // The device gets the same successful reply in both passes, so it can't tell from it whether
    // the request was ignored.
    EXPECT_TRUE(controller->syncSessionResetDataStoreWithError(nullptr, &error));
    EXPECT_FALSE(error);
    auto mutations = ZCQSyncController::makeEndpoint(controller, nullptr);
    // Requests are handled on the controller's queue, so the message is delivered there and the
    // call waits for it. The reply is discarded; what counts is whether the lunch is still in the
    // store.
    controller->queue()->sync([&] { (void)mutations->receive(deletion); });
    EXPECT_EQ(check->item(lunchRow).has_value(), on) << "the wrist device's deletion of a synced event";
  }
}

}  // namespace
}  // namespace calendarsync
