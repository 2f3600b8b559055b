#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "daemons/calendar-sync/engine/ZCQRecordBuilder.h"
#include "daemons/calendar-sync/engine/ZCQRecordMap.h"
#include "daemons/calendar-sync/engine/ZCQSyncController.h"

namespace calendarsync {
namespace {

namespace fs = std::filesystem;
namespace cal = platform::calendar;

class ZCQEngineTest : public ::testing::Test {
 protected:
  fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zcq-engine-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  ~ZCQEngineTest() override { fs::remove_all(folder); }

  std::unique_ptr<cal::CalendarDatabase> phoneStore() {
    auto db = cal::CalendarDatabase::open(folder / "Calendar.sqlitedb");
    EXPECT_TRUE(db);
    EXPECT_TRUE((*db)->ensureLocalStore());
    return std::move(*db);
  }
};

TEST_F(ZCQEngineTest, ADamagedRecordMapIsSetAsideAndStartsOver) {
  fs::path path = folder / "pairing" / "CalendarSync" / "RecordMap.db";
  {
    auto map = ZCQRecordMap::open(path);
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->startedOver());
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
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(path.string() + suffix);
  std::ofstream(path, std::ios::trunc) << std::string(8192, 'x');
  auto map = ZCQRecordMap::open(path);
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->startedOver());
  EXPECT_FALSE(map->sequenceNumber());
  EXPECT_TRUE(map->all().empty());
  EXPECT_TRUE(fs::exists(path.string() + ".damaged"));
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
  std::int64_t synced = *db.addItem(milk);
  milk.uniqueIdentifier = "MILK-2";  // same title, never sent
  std::int64_t unsynced = *db.addItem(milk);
  auto events = *db.defaultCalendar(cal::kEvent);
  cal::Item lunch;
  lunch.calendarRowID = events.rowID;
  lunch.uniqueIdentifier = "LUNCH-1";
  lunch.summary = "Lunch";
  lunch.attendees = {{"me@example.org", "", 1, true, false}};
  std::int64_t lunchRow = *db.addItem(lunch);

  fs::path pairing = folder / "pairing";
  {
    auto map = ZCQRecordMap::open(pairing / "CalendarSync" / "RecordMap.db");
    map->set({cal::kTask, synced}, "MILK-1::" + list.uuid);
    map->set({cal::kEvent, lunchRow}, "LUNCH-1::" + events.uuid);
  }
  auto controller = std::make_shared<ZCQSyncController>(
      std::move(store), [&] { return std::optional<ZCQPairing>(ZCQPairing{"P-1", pairing}); }, folder / "received");
  auto check = cal::CalendarDatabase::open(folder / "Calendar.sqlitedb");

  ZCQPBSetReminderComplete complete;
  complete.setIsComplete(true);
  complete.setExternalIdentifier("MILK-2");
  EXPECT_FALSE(controller->applyReminderComplete(complete)) << "a reminder that was never sent";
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
  moved.originalStart = 800086400;
  std::int64_t movedRow = *store->addItem(moved);

  ZCQRecordBuilder builder(*store);
  auto record = builder.item(movedRow);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->record, (ZCQRecordID{kEntityEvent, row})) << "the series stands for its occurrence";
  EXPECT_EQ(record->mapIdentifier, "S-1::" + calendar.uuid);
  auto item = std::dynamic_pointer_cast<ZCQICSWrapper>(record->change);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->calendarItemCount, 2u);
  EXPECT_TRUE(item->metadata().contains("S-1/RID=800086400"));
  EXPECT_TRUE(item->isDefaultLocalCalendar());
}

}  // namespace
}  // namespace calendarsync
