/*
 * These tests fix the wire form of the sync messages and the way back from bytes to records.
 * Records go through ZCQProtobufSerializer into a numbered envelope and are read back from it,
 * while single messages are compared with exact bytes. Further cases cover input that yields no
 * record, metadata lists of unequal length, and deletions built from what an in-memory record map
 * still knows about a record.
 */
#include <gtest/gtest.h>

#include <map>

#include "daemons/calendar-sync/Models/ZCQPBMessages.h"
#include "daemons/calendar-sync/Models/ZCQProtobufSerializer.h"
#include "daemons/calendar-sync/Models/ZCQRecords.h"

namespace calendarsync {
namespace {

using platform::Data;
using platform::companionsync::SYChangeType;

// Writes two lowercase digits for each byte, the high half first, so byte 0x1a becomes "1a" and
// leading zeros are kept.
std::string hex(const Data& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

// The expected strings are the protobuf encoding itself. A changed field number or type would
// still pass a round trip within one build, but fails here.
TEST(ZCQWireTest, MutationsArePinnedToTheirBytes) {
  ZCQPBSetReminderComplete complete;
  complete.setIsComplete(false);
  // 08 is field 1 as a varint and 00 is false. A value that was set is written even when it is
  // false, so the reader can tell "not complete" from "not said".
  EXPECT_EQ(hex(complete.data()), "0800");
  ZCQPBSetReminderComplete back;
  ASSERT_TRUE(back.readFromData(complete.data()));
  EXPECT_TRUE(back.hasIsComplete());
  EXPECT_FALSE(back.isComplete());

  ZCQPBDeleteEvent deletion;
  deletion.setEventStart(1.0);
  // 19 is field 3 as a 64-bit value, followed by the double 1.0 (0x3ff0000000000000) with its
  // lowest byte first.
  EXPECT_EQ(hex(deletion.data()), "19000000000000f03f");

  ZCQPBSetParticipantStatus withSpan, withoutSpan;
  withSpan.setItemIdentifier("E1");
  withoutSpan.setItemIdentifier("E1");
  withSpan.setSpan(0);
  EXPECT_FALSE(withSpan.isEqual(withoutSpan)) << "a span of 0 is still a span";
  // 10 00 is field 2, the span, with value 0; 1a 02 45 31 is field 3 with the two bytes of "E1".
  // Fields go out by number, although the identifier was set first.
  EXPECT_EQ(hex(withSpan.data()), "10001a024531");
}

TEST(ZCQWireTest, EnvelopesAreNumberedOneAfterAnotherAndWrap) {
  ZCQProtobufSerializer serializer;
  // The counter is shared by all serializers and is raised before use: from 0xfffffffe the first
  // envelope gets 0xffffffff and the second wraps to 0.
  ZCQProtobufSerializer::setPacketCounterForTesting(0xfffffffe);
  ZCQDeletionWrapper deletion("C1", std::nullopt, kDeletionCalendar);
  std::vector<std::uint32_t> numbers;
  for (int i = 0; i < 2; ++i) {
    ZCQPBProtoBuffMessage envelope;
    ASSERT_TRUE(envelope.readFromData(*serializer.dataFromChange(deletion)));
    numbers.push_back(envelope.packetNumber());
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0xffffffff, 0}));
}

// Stores, calendars, calendar items and deletions each make the trip, and each result is cast to
// its own record type, so an envelope read as the wrong kind fails before its fields are compared.
TEST(ZCQWireTest, EachRecordComesBackFromItsEnvelopeFieldByField) {
  ZCQProtobufSerializer serializer;

  auto storeAttributes = std::make_shared<ZCQPBStoreAttributes>();
  storeAttributes->setName("Home");
  storeAttributes->setAccountPersistentID("S-1");
  ZCQStoreWrapper store(storeAttributes);
  store.setDefaultAlarmOffset(-900);
  auto storeBack = std::dynamic_pointer_cast<ZCQStoreWrapper>(
      serializer.changeFromData(*serializer.dataFromChange(store), SYChangeType::Update));
  ASSERT_TRUE(storeBack);
  EXPECT_EQ(storeBack->defaultAlarmOffset(), -900) << "an offset before the event stays negative";
  // The store's object identifier comes from the account's persistent ID in the attributes; the
  // wrapper was given no other.
  EXPECT_EQ(storeBack->objectIdentifier(), "S-1");
  EXPECT_TRUE(storeBack->attributes()->hasIsEnabled()) << "every scalar travels";

  auto calendarAttributes = std::make_shared<ZCQPBCalendarAttributes>();
  calendarAttributes->setTitle("Work");
  calendarAttributes->setUUID("CAL-1");
  calendarAttributes->setType("private type");
  // A calendar names its store in one of two ways: a local store by its flag without an ID,
  // another store by its persistent ID without the flag. Both forms are checked.
  for (bool local : {true, false}) {
    ZCQCalendarWrapper calendar(local ? std::nullopt : std::optional<std::string>("S-1"), local, calendarAttributes,
                                "CAL-1");
    calendar.isDefaultEventCalendar = true;
    calendar.oldCalendarIdentifier = "CAL-0";
    auto envelope = ZCQProtobufSerializer::envelopeFromChange(calendar);
    const auto& storeID = *envelope.calendarWrapper()->storeIdentifier();
    EXPECT_EQ(storeID.hasIsLocalStore(), local);
    EXPECT_EQ(storeID.hasPersistentID(), !local);
    // The calendar's type was set on the attributes above, yet it must not be found in the
    // envelope.
    EXPECT_FALSE(envelope.calendarWrapper()->attributes()->hasType());
    auto back = std::dynamic_pointer_cast<ZCQCalendarWrapper>(ZCQProtobufSerializer::changeFromEnvelope(envelope));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->attributes()->title(), "Work");
    EXPECT_TRUE(back->isDefaultEventCalendar);
    EXPECT_FALSE(back->oldCalendarIdentifier) << "not carried back";
  }

  ZCQICSWrapper item("CAL-1", false);
  item.syncId_ = "EV-1";
  item.calendarItemCount = 2;
  item.taskCompletionDate = 800000000.0;
  item.setICSData(bytesOf("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
  ZCQICSWrapperMetadata facts;
  facts.identifier = "EV-1";
  facts.entityType = kEntityEvent;
  facts.selfAttendeeEmail = "ana@example.org";
  facts.invitationStatus = 2;
  facts.calInvitationChangePropertyFlags = 0x21;
  item.setMetadata(facts);
  auto envelope = ZCQProtobufSerializer::envelopeFromChange(item);
  EXPECT_EQ(envelope.iCSWrapper()->dictionaryRepresentation().get("iCSData"), platform::Value("<private>"))
      << "the iCalendar text stays out of the dictionary form, which goes to logs";
  auto itemBack = std::dynamic_pointer_cast<ZCQICSWrapper>(
      serializer.changeFromData(envelope.data(), SYChangeType::Update));
  ASSERT_TRUE(itemBack);
  EXPECT_EQ(itemBack->ICSData(), item.ICSData());
  EXPECT_EQ(itemBack->taskCompletionDate, 800000000.0);
  // The metadata is compared as a whole, so each fact set above has to survive, including the
  // invitation status and the change flags.
  EXPECT_EQ(itemBack->metadata(), item.metadata());
  EXPECT_EQ(itemBack->calendarIdentifier(), "CAL-1");

  ZCQDeletionWrapper deletion("EV-2", "CAL-1", kDeletionEvent);
  auto deletionBack = std::dynamic_pointer_cast<ZCQDeletionWrapper>(
      serializer.changeFromData(*serializer.dataFromChange(deletion), SYChangeType::Delete));
  ASSERT_TRUE(deletionBack);
  EXPECT_EQ(deletionBack->identifier(), "EV-2");
  EXPECT_EQ(deletionBack->calendarIdentifier(), "CAL-1");
  EXPECT_EQ(deletionBack->type(), kDeletionEvent);
}

// Without iCalendar data the item's metadata is cut down to the entity type and attendee status.
// The email is set here to show that it is left out.
TEST(ZCQWireTest, AnItemWithoutICalendarDataSendsOnlyTypesAndAttendeeStatus) {
  ZCQICSWrapper item("CAL-1", true);
  item.syncId_ = "T-1";
  ZCQICSWrapperMetadata facts;
  facts.identifier = "T-1";
  facts.entityType = kEntityTask;
  facts.attendeeStatus = 3;
  facts.selfAttendeeEmail = "not sent";
  item.setMetadata(facts);
  auto wire = ZCQPBICSWrapperFromChange(item);
  EXPECT_FALSE(wire->hasICSData());
  EXPECT_FALSE(wire->hasTaskCompletionDate());
  ASSERT_EQ(wire->metadataValues().size(), 1u);
  // The full dictionary is compared, so any extra field sent would fail the test as surely as a
  // lost one.
  EXPECT_EQ(wire->metadataValues()[0]->dictionaryRepresentation(),
            (platform::Dictionary{{"entityType", 3u}, {"attendeeStatus", 3u}}));
  // No completion date was sent, and a record read without one counts as not completed.
  EXPECT_FALSE(ZCQICSWrapperFromPB(*wire)->isTaskCompleted());
}

// Two kinds of failure must both end in a null record: bytes that cannot be parsed, and a
// well-formed envelope that carries a mutation but no record.
TEST(ZCQWireTest, WhatCannotBeReadGivesNoRecord) {
  ZCQProtobufSerializer serializer;
  ZCQDeletionWrapper deletion("C1", std::nullopt, kDeletionCalendar);
  Data good = *serializer.dataFromChange(deletion);
  Data truncated(good.begin(), good.end() - 3);

  ZCQPBProtoBuffMessage mutationOnly;
  auto complete = std::make_shared<ZCQPBSetReminderComplete>();
  complete->setIsComplete(true);
  mutationOnly.setSetReminderComplete(complete);

  ZCQPBProtoBuffMessage both;
  both.setStoreWrapper(ZCQPBStoreWrapperFromChange(ZCQStoreWrapper(nullptr)));
  both.setCalendarWrapper(std::make_shared<ZCQPBCalendarWrapper>());

  EXPECT_FALSE(serializer.changeFromData(truncated, SYChangeType::Update));
  EXPECT_FALSE(serializer.changeFromData(mutationOnly.data(), SYChangeType::Update));
  // 0a announces field 1 with a length, and 7f gives that length as 127, but no bytes follow.
  EXPECT_FALSE(serializer.changeFromData(Data{0x0a, 0x7f}, SYChangeType::Update)) << "a length past the end";
  EXPECT_TRUE(std::dynamic_pointer_cast<ZCQStoreWrapper>(serializer.changeFromData(both.data(), SYChangeType::Update)))
      << "the store record comes first";
}

// Keys and values travel as two lists matched by position. With two keys and one value, "EV-1"
// gets the value and the second key is dropped rather than given empty metadata.
TEST(ZCQWireTest, MetadataKeysWithoutValuesAreIgnored) {
  ZCQPBICSWrapper wire;
  wire.setSyncID("EV-1");
  wire.addMetadataKeys("EV-1");
  wire.addMetadataKeys("EV-1/RID=800000000");
  auto value = std::make_shared<ZCQPBICSWrapperMetadata>();
  value->setEntityType(kEntityEvent);
  wire.addMetadataValues(value);
  ZCQPBICSWrapper read;
  ASSERT_TRUE(read.readFromData(wire.data()));
  auto record = ZCQICSWrapperFromPB(read);
  ASSERT_EQ(record->metadata().size(), 1u);
  EXPECT_TRUE(record->metadata().contains("EV-1"));
}

// An event store kept in a map. Rows for events and tasks hold a compound "item::calendar" string,
// which the two lookups split; other rows hold one plain identifier.
class MapStore : public ZCQEventStore {
 public:
  std::map<ZCQRecordID, std::string> rows;
  std::optional<std::string> identifierInRowMapping(const ZCQRecordID& record) override {
    auto found = rows.find(record);
    if (found == rows.end()) return std::nullopt;
    // For "EV-1::CAL-1" this gives "EV-1", and the calendar lookup below gives "CAL-1".
    if (record.entityType == kEntityEvent || record.entityType == kEntityTask) {
      return ZCQPlainPartOfCompoundIdentifier(found->second);
    }
    return found->second;
  }
  std::optional<std::string> calendarIdentifierInRowMapping(const ZCQRecordID& record) override {
    auto found = rows.find(record);
    if (found == rows.end()) return std::nullopt;
    // Other entity types have no calendar part, so a known calendar row also gives nothing here.
    if (record.entityType != kEntityEvent && record.entityType != kEntityTask) return std::nullopt;
    return ZCQCalendarPartOfCompoundIdentifier(found->second);
  }
};

TEST(ZCQWireTest, DeletionsAreMadeFromWhatTheRecordMapHeld) {
  MapStore store;
  store.rows[{kEntityCalendar, 1}] = "CAL-1";
  store.rows[{kEntityEvent, 2}] = "EV-1::CAL-1";
  // Entity type 4 gets a row on purpose: the refusal below then comes from its type and not from
  // an unknown record.
  store.rows[{4, 3}] = "X";

  auto calendar = ZCQDeletionWrapper::forRecordID({kEntityCalendar, 1}, &store);
  ASSERT_TRUE(calendar);
  EXPECT_EQ(calendar->type(), kDeletionCalendar);
  EXPECT_EQ(calendar->identifier(), "CAL-1");
  EXPECT_FALSE(calendar->calendarIdentifier());

  auto event = ZCQDeletionWrapper::forRecordID({kEntityEvent, 2}, &store);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type(), kDeletionEvent);
  EXPECT_EQ(event->identifier(), "EV-1");
  EXPECT_EQ(event->calendarIdentifier(), "CAL-1");

  EXPECT_FALSE(ZCQDeletionWrapper::forRecordID({4, 3}, &store));
  EXPECT_FALSE(ZCQDeletionWrapper::forRecordID({kEntityTask, 9}, &store)) << "unknown to the map";
  // Record 1 is in the map, but without a store to ask there is no deletion to make.
  EXPECT_FALSE(ZCQDeletionWrapper::forRecordID({kEntityCalendar, 1}, nullptr));
  // A type number without a name must still be printable, as "(null)".
  EXPECT_NE(ZCQDeletionWrapper("x", std::nullopt, 7).description().find("type=(null)"), std::string::npos);
}

}  // namespace
}  // namespace calendarsync
