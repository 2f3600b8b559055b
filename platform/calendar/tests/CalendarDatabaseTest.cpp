/*
 * Runs CalendarDatabase against a real SQLite database in a temporary folder that the fixture
 * makes for one test and deletes after it. Tests that add records first call ensureLocalStore and
 * then take the default calendar of a type, since its row number is what ties an item to a
 * calendar. From there they write through the fixture's connection and read back, or open a second
 * connection on the same path to see what has been committed and what still waits for a save.
 * Times are plain seconds near 800000000, so an hour later is +3600 and a day later +86400.
 */
#include "platform/calendar/CalendarDatabase.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace platform::calendar {
namespace {

namespace fs = std::filesystem;

// The members are initialized in the order they are declared, and each needs the one before: the
// folder gives the path, and the path is what the database opens. Reordering them would read a
// member before it is built. GoogleTest builds a new fixture for each test, so no records pass
// from one test to the next.
class CalendarDatabaseTest : public ::testing::Test {
 protected:
  fs::path folder = [] {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a named,
    // writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "calendar-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  fs::path path = folder / "Calendar.sqlitedb";
  std::unique_ptr<CalendarDatabase> db = [this] {
    auto opened = CalendarDatabase::open(path);
    // An EXPECT is used because an ASSERT returns without a value, which does not compile in a
    // lambda that returns the pointer.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().description());
    return std::move(*opened);
  }();

  ~CalendarDatabaseTest() override {
    // The connection is closed before its folder goes, so SQLite has no database open while the
    // files under it are deleted.
    db.reset();
    fs::remove_all(folder);
  }

  // An hour's event of that calendar.
  static Item eventOf(const std::string& uid, const std::string& title, double start, std::int64_t calendarRow) {
    Item event;
    event.calendarRowID = calendarRow;
    event.uniqueIdentifier = uid;
    event.summary = title;
    event.start = start;
    event.end = start + 3600;
    return event;
  }
  std::int64_t addEvent(const std::string& uid, const std::string& title, double start, std::int64_t calendarRow) {
    // The write goes through the fixture's connection, so after begin it belongs to that
    // transaction and goes away with a revert. The result is the new row number, which tests use
    // to name the record.
    return *db->addItem(eventOf(uid, title, start, calendarRow));
  }
};

// The client's position is taken before the first write, and each later call passes the sequence
// the last one returned. That way every check covers just the writes made between two known
// points.
TEST_F(CalendarDatabaseTest, TheChangeLogGivesEachRecordOnceByItsLastKindAndSaysWhenItIsTruncated) {
  ASSERT_TRUE(db->ensureLocalStore());
  std::int64_t base = db->registerClient("sync");
  auto calendar = *db->defaultCalendar(kEvent);

  std::int64_t lunch = addEvent("E-1", "Lunch", 800000000, calendar.rowID);
  std::int64_t dentist = addEvent("E-2", "Dentist", 800010000, calendar.rowID);
  auto changes = db->changesSince("sync", base);
  // Both inserts come back in the order they were made, each as a pair of type and row number.
  EXPECT_EQ(changes.inserted, (std::vector<RecordID>{{kEvent, lunch}, {kEvent, dentist}}));
  std::int64_t afterInserts = changes.sequence;

  auto moved = *db->item(dentist);
  // Two different kinds of change follow the same starting point: the dentist is updated and the
  // lunch removed. Both were inserted before afterInserts, so neither may show up as inserted
  // again.
  moved.start += 3600;
  ASSERT_TRUE(db->updateItem(moved));
  ASSERT_TRUE(db->removeItem(lunch));
  changes = db->changesSince("sync", afterInserts);
  EXPECT_FALSE(changes.truncated);
  EXPECT_TRUE(changes.inserted.empty());
  EXPECT_EQ(changes.updated, (std::vector<RecordID>{{kEvent, dentist}}));
  EXPECT_EQ(changes.deleted, (std::vector<RecordID>{{kEvent, lunch}}));
  EXPECT_GT(changes.sequence, afterInserts);

  // Clearing up to the latest sequence drops the entries a reader at afterInserts would still
  // need. That reader must be told the log is truncated, while one already at changes.sequence has
  // missed nothing and gets an empty, complete answer.
  ASSERT_TRUE(db->clearChanges("sync", changes.sequence));
  EXPECT_TRUE(db->changesSince("sync", afterInserts).truncated) << "the log no longer reaches back";
  auto nothing = db->changesSince("sync", changes.sequence);
  EXPECT_FALSE(nothing.truncated);
  EXPECT_TRUE(nothing.inserted.empty() && nothing.updated.empty() && nothing.deleted.empty());
}

TEST_F(CalendarDatabaseTest, RevertDropsEverythingSinceBeginAndRemovalsCascade) {
  ASSERT_TRUE(db->ensureLocalStore());
  auto calendar = *db->defaultCalendar(kEvent);
  // The sequence is noted before begin, so the check after the revert shows that the change log
  // went back along with the item and did not keep an entry for a row that is gone.
  std::int64_t before = db->currentSequence();
  db->begin();
  addEvent("E-1", "Lunch", 800000000, calendar.rowID);
  db->revert();
  EXPECT_TRUE(db->items(calendar.rowID).empty());
  EXPECT_EQ(db->currentSequence(), before);

  std::int64_t series = addEvent("S-1", "Standup", 800000000, calendar.rowID);
  Item moved = *db->item(series);
  // The copy was read from the store and still carries the series' row number. It is cleared so
  // that the add makes a second record, tied to the first by masterRowID.
  moved.rowID = 0;
  moved.masterRowID = series;
  // The occurrence is named by the start it had, one day after the series' start (800000000 +
  // 86400), and takes place an hour later, at 800090000. The two fields differ for a moved
  // occurrence, and the first is what finds it.
  moved.originalStart = 800086400;
  moved.start = 800090000;
  ASSERT_TRUE(db->addItem(moved));
  auto store = *db->localStore();
  // One removal has to reach four levels: the store, its calendars, the series in one of them and
  // the occurrence detached from that series. The checks below look at each level in turn.
  ASSERT_TRUE(db->removeStore(store.rowID));
  EXPECT_TRUE(db->stores().empty());
  EXPECT_TRUE(db->calendars().empty());
  EXPECT_FALSE(db->item(series));
  EXPECT_TRUE(db->detachedItems(series).empty());
}

TEST_F(CalendarDatabaseTest, AnOwnersValueIsSavedOrRevertedWithTheItemsBesideIt) {
  ASSERT_TRUE(db->ensureLocalStore());
  auto calendar = *db->defaultCalendar(kEvent);
  // The bytes include a zero, which would cut the value short if it were kept as a C string, and
  // 0xFE, which does not occur in UTF-8 text. The value therefore comes back whole only if it is
  // kept as raw bytes.
  const std::vector<std::uint8_t> state{0, 3, 0xFE};
  db->begin();
  addEvent("E-1", "Lunch", 800000000, calendar.rowID);
  ASSERT_TRUE(db->setInfo("owner.state", state));
  ASSERT_TRUE(db->save());
  db->begin();
  addEvent("E-2", "Dinner", 800100000, calendar.rowID);
  // This overwrites a value that is already saved. The revert must bring back the three earlier
  // bytes, not just drop the key, and must take the dinner away in the same step, which leaves one
  // item.
  ASSERT_TRUE(db->setInfo("owner.state", std::vector<std::uint8_t>{9}));
  db->revert();
  EXPECT_EQ(db->items(calendar.rowID).size(), 1u);
  EXPECT_EQ(db->info("owner.state"), state);

  // The store's own values in the same table are not the owner's.
  EXPECT_FALSE(db->info("purged_through"));
  // Closing first makes the next read come from the database on disk and not from anything the old
  // connection held.
  db.reset();
  auto reopened = CalendarDatabase::open(path);
  ASSERT_TRUE(reopened);
  db = std::move(*reopened);
  EXPECT_EQ(db->info("owner.state"), state);
  // Setting no value removes the key, so a later read gives nothing, which is different from an
  // empty list of bytes.
  ASSERT_TRUE(db->setInfo("owner.state", std::nullopt));
  EXPECT_FALSE(db->info("owner.state"));
}

// The statements stay prepared from read to read: each read binds its own values, sees
// what was written since, even by another connection, and holds no snapshot once it is over.
TEST_F(CalendarDatabaseTest, ReadsAgainOfTheSameKindAnswerAfreshWhateverWasWrittenBetween) {
  ASSERT_TRUE(db->ensureLocalStore());
  const auto calendar = *db->defaultCalendar(kEvent);
  const std::int64_t first = addEvent("K-1", "Pottery", 800000000, calendar.rowID);
  const std::int64_t second = addEvent("K-2", "Choir", 800100000, calendar.rowID);
  // The second round repeats every lookup after both a hit and a miss. A value left bound from an
  // earlier read, or a statement not reset after it, would show here as the wrong title or as a
  // row where none is expected.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(db->item(first)->summary, "Pottery");
    EXPECT_EQ(db->item(second)->summary, "Choir");
    EXPECT_FALSE(db->item(second + 100));
    EXPECT_EQ(db->itemWithUniqueIdentifier("K-2")->rowID, second);
    EXPECT_FALSE(db->itemWithUniqueIdentifier("K-3"));
  }
  Item changed = *db->item(first);
  changed.summary = "Pottery, moved";
  // The update brings an attendee to an item that had none, so the next read has to pick up the
  // attendees as well as the changed title.
  changed.attendees = {Attendee{"wren@example.test", "Wren Olabode", 2, false, true}};
  ASSERT_TRUE(db->updateItem(changed));
  EXPECT_EQ(db->item(first)->summary, "Pottery, moved");
  EXPECT_EQ(db->item(first)->attendees, changed.attendees);

  // A second connection on the same path stands for another process: its writes reach the first
  // one only through the database itself.
  auto other = CalendarDatabase::open(path);
  ASSERT_TRUE(other) << other.error().description();
  const Item third = eventOf("K-3", "Kiln day", 800200000, calendar.rowID);
  const auto added = (*other)->addItem(third);
  ASSERT_TRUE(added) << added.error().description();
  // K-3 was looked up twice above and not found. Finding it now shows that an earlier miss is not
  // remembered.
  EXPECT_EQ(db->itemWithUniqueIdentifier("K-3")->summary, "Kiln day");
  EXPECT_EQ(db->items(calendar.rowID).size(), 3u);
  ASSERT_TRUE(db->removeItem(first));
  // The other way round: a removal by the first connection is seen by the second, which now counts
  // two of the three items.
  EXPECT_FALSE((*other)->item(first));
  EXPECT_EQ((*other)->items(calendar.rowID).size(), 2u);
}

TEST_F(CalendarDatabaseTest, AReadSnapshotSeesOneStateUntilItEndsAndLeavesAnOpenTransactionAlone) {
  ASSERT_TRUE(db->ensureLocalStore());
  const auto calendar = *db->defaultCalendar(kEvent);
  addEvent("S-1", "Rowing", 800000000, calendar.rowID);
  auto other = CalendarDatabase::open(path);
  ASSERT_TRUE(other) << other.error().description();
  const Item later = eventOf("S-2", "Regatta", 800100000, calendar.rowID);
  {
    // The inner block sets the snapshot's life, as it ends with the object. The sequence and the
    // item count are read before the other connection writes, so the same reads after that write
    // have something to be compared with.
    CalendarDatabase::ReadSnapshot snapshot(*db);
    const std::int64_t sequence = db->currentSequence();
    ASSERT_EQ(db->items(calendar.rowID).size(), 1u);
    // The write is made and committed while the snapshot is open. It must succeed at once, yet
    // stay out of sight here by count, by identifier and by sequence until the block ends.
    const auto added = (*other)->addItem(later);
    ASSERT_TRUE(added) << "a snapshot holds no writer back: " << added.error().description();
    EXPECT_EQ(db->items(calendar.rowID).size(), 1u);
    EXPECT_FALSE(db->itemWithUniqueIdentifier("S-2"));
    EXPECT_EQ(db->currentSequence(), sequence);
  }
  EXPECT_EQ(db->items(calendar.rowID).size(), 2u);
  EXPECT_TRUE(db->itemWithUniqueIdentifier("S-2"));

  db->begin();
  const std::int64_t kept = addEvent("S-3", "Coxing", 800200000, calendar.rowID);
  {
    // This time the connection is already in a transaction when the snapshot is taken. The
    // snapshot must join it: ending it early would commit or drop the caller's unsaved event, and
    // the save below would have nothing to finish.
    CalendarDatabase::ReadSnapshot snapshot(*db);
    EXPECT_EQ(db->item(kept)->summary, "Coxing") << "the transaction's own write is seen";
  }
  EXPECT_TRUE(db->inTransaction());
  ASSERT_TRUE(db->save()) << "the snapshot did not end the transaction";
  // The other connection finds the event only now that the save has committed it.
  EXPECT_EQ((*other)->item(kept)->summary, "Coxing");
}

TEST_F(CalendarDatabaseTest, RecordsAddedInATransactionAreTemporaryUntilTheSave) {
  ASSERT_TRUE(db->ensureLocalStore());
  auto calendar = *db->defaultCalendar(kEvent);
  // With no begin before it, this add is its own transaction and is complete when the call
  // returns.
  std::int64_t outside = addEvent("E-0", "Before", 800000000, calendar.rowID);
  EXPECT_FALSE(db->isTemporary({kEvent, outside})) << "saved at once";

  db->begin();
  std::int64_t dropped = addEvent("E-1", "Lunch", 800000000, calendar.rowID);
  EXPECT_TRUE(db->isTemporary({kEvent, dropped}));
  db->revert();
  // After the revert the number names no record, and it must also have left the set of temporary
  // ones. Otherwise the next record given that number could be taken for unsaved whatever its
  // state.
  EXPECT_FALSE(db->isTemporary({kEvent, dropped}));
  EXPECT_FALSE(db->item(dropped));

  db->begin();
  std::int64_t kept = addEvent("E-2", "Dinner", 800000000, calendar.rowID);
  EXPECT_EQ(kept, dropped) << "the reverted row's number is given again: why a temporary one must not be kept";
  EXPECT_TRUE(db->isTemporary({kEvent, kept}));
  ASSERT_TRUE(db->save());
  EXPECT_FALSE(db->isTemporary({kEvent, kept}));
  EXPECT_EQ(db->item(kept)->summary, "Dinner");
}

TEST_F(CalendarDatabaseTest, AnOccurrenceTestFollowsTheSeriesAndItsDetachedOccurrences) {
  ASSERT_TRUE(db->ensureLocalStore());
  auto calendar = *db->defaultCalendar(kEvent);
  Item series;
  series.calendarRowID = calendar.rowID;
  series.uniqueIdentifier = "S-1";
  series.start = 800000000;
  series.end = 800003600;
  series.recurrenceRule = "FREQ=DAILY;COUNT=3";
  // The series starts daily at 800000000 and lasts an hour, three times, so its starts lie 0, 1
  // and 2 days on. The third case runs from the first occurrence's end to the second's start
  // exactly: touching a span at either edge does not count as being in it.
  struct Case {
    double from, to;
    bool found;
  } const cases[] = {
      {800000000 + 2 * 86400, 800000000 + 2 * 86400 + 60, true},   // the third day
      {800000000 + 3 * 86400, 800000000 + 30 * 86400, false},      // after the count ran out
      {800003600, 800086400, false},                               // between two occurrences
      {800000000 - 60, 800000000 + 1, true},                       // its own first one
  };
  for (const auto& c : cases) EXPECT_EQ(db->hasOccurrenceBetween(series, c.from, c.to), c.found) << c.from;

  // A rule ended before one of its starts keeps every earlier occurrence, timed or by day.
  for (bool allDay : {false, true}) {
    Item s = series;
    s.allDay = allDay;
    // 799977600 is 9259 whole days of 86400 seconds, while 800000000 lies 22400 seconds into that
    // same day.
    s.start = allDay ? 799977600 : 800000000;  // a day series starts at a midnight
    s.end = s.start + (allDay ? 86400 : 3600);
    s.recurrenceRule = "FREQ=DAILY;COUNT=30";
    // The cut falls exactly on the third start, which must go, while the starts at 0 and 1 day
    // stay. COUNT has to leave the rule, since iCalendar does not allow COUNT and UNTIL together
    // and a count of 30 would not stop here.
    auto rule = CalendarDatabase::recurrenceRuleEndingBefore(s, s.start + 2 * 86400);
    ASSERT_TRUE(rule) << allDay;
    EXPECT_EQ(rule->find("COUNT"), std::string::npos) << *rule;
    s.recurrenceRule = *rule;
    EXPECT_TRUE(db->hasOccurrenceBetween(s, s.start + 86400, s.start + 86400 + 1)) << *rule;
    EXPECT_FALSE(db->hasOccurrenceBetween(s, s.start + 2 * 86400, s.start + 40 * 86400)) << *rule;
  }
  // An item without a rule has nothing to shorten, so the answer is no rule at all and not an
  // empty one.
  Item plain = series;
  plain.recurrenceRule.clear();
  EXPECT_FALSE(CalendarDatabase::recurrenceRuleEndingBefore(plain, 800000000));
}

TEST_F(CalendarDatabaseTest, ItemsTravelAsICalendarWithTheirOccurrencesAndAttendees) {
  ASSERT_TRUE(db->ensureLocalStore());
  auto calendar = *db->defaultCalendar(kEvent);
  Item series;
  series.calendarRowID = calendar.rowID;
  series.uniqueIdentifier = "S-1";
  series.summary = "Standup";
  series.location = "Room 4";
  series.start = 800000000;
  series.end = 800000900;
  series.recurrenceRule = "FREQ=DAILY;COUNT=5";
  series.attendees = {{"ana@example.org", "Ana", 0, false, true}, {"me@example.org", "", 2, true, false}};
  std::int64_t seriesRow = *db->addItem(series);
  // The copy keeps the series' unique identifier on purpose. In iCalendar a moved occurrence
  // shares its series' UID and is told apart by RECURRENCE-ID, which originalStart supplies.
  Item moved = series;
  moved.masterRowID = seriesRow;
  moved.originalStart = 800086400;
  moved.start = 800090000;
  moved.end = 800090900;
  moved.summary = "Standup (moved)";
  ASSERT_TRUE(db->addItem(moved));

  auto text = db->exportICS(seriesRow);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("RRULE:FREQ=DAILY;COUNT=5"), std::string::npos);
  EXPECT_NE(text->find("RECURRENCE-ID"), std::string::npos);

  // Into another store's calendar, as the wrist device would.
  auto other = CalendarDatabase::open(folder / "Other.sqlitedb");
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->ensureLocalStore());
  auto target = *(*other)->defaultCalendar(kEvent);
  auto written = (*other)->importICS(*text, target.rowID);
  ASSERT_TRUE(written) << written.error().description();
  // The text holds two VEVENTs but one identifier, so the import reports one row, the series. The
  // moved occurrence is reached from it through detachedItems.
  ASSERT_EQ(written->size(), 1u);
  auto copy = *(*other)->item(written->front());
  EXPECT_EQ(copy.summary, "Standup");
  EXPECT_EQ(copy.location, "Room 4");
  EXPECT_EQ(copy.start, 800000000);
  EXPECT_EQ(copy.recurrenceRule, "FREQ=DAILY;COUNT=5");
  EXPECT_EQ(copy.attendees, series.attendees);
  auto detached = (*other)->detachedItems(copy.rowID);
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].summary, "Standup (moved)");
  EXPECT_EQ(detached[0].originalStart, 800086400);

  // The same text again updates in place.
  ASSERT_TRUE((*other)->importICS(*text, target.rowID));
  EXPECT_EQ((*other)->items(target.rowID).size(), 1u);
  EXPECT_EQ((*other)->detachedItems(copy.rowID).size(), 1u);

  // The series ended before its moved occurrence: the next text no longer names it, and
  // the copy loses it too.
  auto ended = *db->item(seriesRow);
  auto rule = CalendarDatabase::recurrenceRuleEndingBefore(ended, 800086400);
  ASSERT_TRUE(rule);
  ended.recurrenceRule = *rule;
  ASSERT_TRUE(db->updateItem(ended));
  // The moved occurrence is a record of its own and is removed here by its own row number, in
  // addition to the shortened rule. The next export then has no RECURRENCE-ID for it.
  ASSERT_TRUE(db->removeItem(db->detachedItems(seriesRow).front().rowID));
  text = db->exportICS(seriesRow);
  ASSERT_TRUE(text);
  ASSERT_TRUE((*other)->importICS(*text, target.rowID));
  EXPECT_TRUE((*other)->detachedItems(copy.rowID).empty());
  auto copied = *(*other)->item(copy.rowID);
  EXPECT_TRUE((*other)->hasOccurrenceBetween(copied, 800000000, 800000001));
  // The span covers the four starts that followed the first under COUNT=5, from 800086400 on. The
  // copy must have none of them left, although it was imported with all five.
  EXPECT_FALSE((*other)->hasOccurrenceBetween(copied, 800086400, 800086400 + 4 * 86400));

  EXPECT_FALSE((*other)->importICS("BEGIN:VCALENDAR\nnot really", target.rowID));
}

TEST_F(CalendarDatabaseTest, ACompletedReminderKeepsItsCompletion) {
  ASSERT_TRUE(db->ensureLocalStore());
  auto list = *db->defaultCalendar(kTask);
  Item task;
  task.entityType = kTask;
  task.calendarRowID = list.rowID;
  task.uniqueIdentifier = "T-1";
  task.summary = "Buy milk";
  task.dueDate = 800000000;
  task.completionDate = 800001000;
  std::int64_t row = *db->addItem(task);
  auto text = *db->exportICS(row);
  EXPECT_NE(text.find("BEGIN:VTODO"), std::string::npos);
  // The reminder is removed before the import, so the completion and the due date can come back
  // only from the text.
  ASSERT_TRUE(db->removeItem(row));
  auto again = db->importICS(text, list.rowID);
  ASSERT_TRUE(again);
  auto back = *db->item(again->front());
  EXPECT_EQ(back.entityType, kTask);
  EXPECT_EQ(back.completionDate, 800001000);
  EXPECT_EQ(back.dueDate, 800000000);
}

TEST_F(CalendarDatabaseTest, AFileThatIsNotACalendarStoreDoesNotOpenAndIsLeftAsItIs) {
  fs::path junk = folder / "junk.sqlitedb";
  // The stream is a temporary, closed at the end of this statement, so all of the text is on disk
  // before its size is taken.
  std::ofstream(junk) << "this is not a database at all, only text long enough to be read";
  auto before = fs::file_size(junk);
  auto opened = CalendarDatabase::open(junk);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), kErrorDamaged);
  EXPECT_EQ(fs::file_size(junk), before);
}

TEST_F(CalendarDatabaseTest, ADefaultCalendarMovesAsAWholeAndOnlyToACalendarThatTakesTheType) {
  ASSERT_TRUE(db->ensureLocalStore());
  const auto home = *db->defaultCalendar(kEvent);
  const auto lists = *db->defaultCalendar(kTask);
  Calendar work;
  work.storeRowID = db->localStore()->rowID;
  work.uuid = "0C1D2E3F-0000-4000-8000-00000000AA01";
  work.title = "Work";
  work.allowsTasks = false;
  const std::int64_t workRow = *db->addCalendar(work);
  // The client is registered after the new calendar is added, so that insert lies before its
  // starting point and the log below holds just the move.
  std::int64_t base = db->registerClient("sync");

  ASSERT_TRUE(db->setDefaultCalendar(kEvent, workRow));
  EXPECT_EQ(db->defaultCalendar(kEvent)->rowID, workRow);
  EXPECT_FALSE(db->calendar(home.rowID)->isDefaultForEvents) << "one default at a time";
  EXPECT_EQ(db->defaultCalendar(kTask)->rowID, lists.rowID) << "the other type keeps its default";
  auto changes = db->changesSince("sync", base);
  // Moving the default changes two records, the calendar that loses the mark and the one that
  // gains it, and both must be logged for a client to follow.
  EXPECT_EQ(changes.updated, (std::vector<RecordID>{{kCalendar, home.rowID}, {kCalendar, workRow}}));

  // A calendar without reminders cannot take them; nothing changes.
  EXPECT_FALSE(db->setDefaultCalendar(kTask, workRow));
  // No calendar has this row number. The call must fail before it takes the mark from the present
  // default, or the type would be left without one.
  EXPECT_FALSE(db->setDefaultCalendar(kEvent, workRow + 100));
  EXPECT_EQ(db->defaultCalendar(kTask)->rowID, lists.rowID);
  EXPECT_EQ(db->changesSince("sync", changes.sequence).updated.size(), 0u);
  // Inside the caller's transaction the move waits for its save.
  db->begin();
  ASSERT_TRUE(db->setDefaultCalendar(kEvent, home.rowID));
  db->revert();
  EXPECT_EQ(db->defaultCalendar(kEvent)->rowID, workRow);
}

TEST_F(CalendarDatabaseTest, ACalendarsListGivesEachItemItsOwnAttendeesAndAlarms) {
  ASSERT_TRUE(db->ensureLocalStore());
  const auto home = *db->defaultCalendar(kEvent);
  const auto lists = *db->defaultCalendar(kTask);
  Calendar work;
  work.storeRowID = db->localStore()->rowID;
  work.uuid = "0C1D2E3F-0000-4000-8000-00000000AB02";
  work.title = "Orchard";
  const std::int64_t workRow = *db->addCalendar(work);
  // Items of both calendars and both kinds, interleaved, with none, one or several of each;
  // a detached occurrence carries its own attendee.
  struct Fill {
    std::int64_t calendar;
    EntityType type;
    int attendees, alarms;
  } const fills[] = {
      {home.rowID, kEvent, 2, 1}, {workRow, kEvent, 1, 2}, {home.rowID, kEvent, 0, 0},
      {lists.rowID, kTask, 0, 2}, {home.rowID, kEvent, 3, 0}, {workRow, kEvent, 0, 1},
  };
  int n = 0;
  std::int64_t firstHome = 0;
  for (const auto& fill : fills) {
    Item item;
    item.entityType = fill.type;
    item.calendarRowID = fill.calendar;
    item.uniqueIdentifier = "L-" + std::to_string(++n);
    // The starts lie an hour apart by n, so no two of the six items are alike even where they have
    // no attendees or alarms.
    item.start = 800000000 + n * 3600;
    item.end = item.start + 1800;
    for (int a = 0; a < fill.attendees; ++a) {
      // The identifiers and addresses carry the item's number, so an attendee handed to a
      // neighbouring item makes the comparison at the end fail.
      item.attendees.push_back({"guest" + std::to_string(n) + "-" + std::to_string(a) + "@quillmere.test",
                                "Guest " + std::to_string(a), a % 3, a == 0, a == 1});
    }
    for (int a = 0; a < fill.alarms; ++a) {
      item.alarms.push_back({"A-" + std::to_string(n) + "-" + std::to_string(a), -600.0 * (a + 1),
                             a == 1 ? std::optional<double>(800000100) : std::nullopt});
    }
    const std::int64_t row = *db->addItem(item);
    // Zero means not found yet, so this keeps the first home item's row, the one with two
    // attendees and one alarm.
    if (!firstHome && fill.calendar == home.rowID) firstHome = row;
  }
  // The detached occurrence sits in the home calendar with an attendee of its own. It must neither
  // be listed there nor lend that attendee to its series.
  Item detached = *db->item(firstHome);
  detached.rowID = 0;
  detached.masterRowID = firstHome;
  detached.originalStart = detached.start;
  detached.attendees = {{"late@quillmere.test", "Late", 1, false, false}};
  ASSERT_TRUE(db->addItem(detached));

  // Each listed item is what reading it alone gives.
  struct List {
    std::int64_t calendar;
    std::optional<EntityType> type;
  } const listings[] = {{home.rowID, std::nullopt}, {workRow, std::nullopt}, {workRow, kEvent}, {lists.rowID, kTask},
                        {home.rowID, kEvent}};
  for (const auto& listing : listings) {
    const auto listed = db->items(listing.calendar, listing.type);
    // The expected count comes from the table alone: three for home, two for work and one for the
    // reminders list. Home would give four if the detached occurrence were counted.
    const auto expected = std::count_if(std::begin(fills), std::end(fills), [&](const Fill& fill) {
      return fill.calendar == listing.calendar && (!listing.type || fill.type == *listing.type);
    });
    EXPECT_EQ(static_cast<std::ptrdiff_t>(listed.size()), expected) << listing.calendar;
    for (const auto& item : listed) {
      EXPECT_FALSE(item.masterRowID);
      // The whole item is compared with what a single read gives, so the order of attendees and
      // alarms has to agree too.
      EXPECT_EQ(item, *db->item(item.rowID)) << item.uniqueIdentifier;
    }
  }
}

}  // namespace
}  // namespace platform::calendar
