/*
 * These tests check how store and calendar attributes are read from a record, sent, compared and
 * written back into another record. Each starts from a filled-in store or calendar and builds
 * attributes from it. It then either passes them through serialized bytes or edits one value, and
 * applies the result. The return value of the store's write, and the calendar's separate change
 * test, must say whether anything differed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "daemons/calendar-sync/Models/ZCQAttributes.h"
#include "daemons/calendar-sync/Models/ZCQProtobufSerializer.h"
#include "daemons/calendar-sync/Models/ZCQRecords.h"

namespace calendarsync {
namespace {

namespace cal = platform::calendar;

// The store mixes flags that are on with one that is off, and has an alarm offset, an external ID
// and a creator, so a value lost on the way shows up in a whole-store comparison.
cal::Store teamAccount() {
  cal::Store s{4, "Team account", 2, "ACCOUNT-9", false};
  s.set(cal::kStoreAllowsTasks, false);
  s.set(cal::kStoreSupportsSharedCalendars, true);
  s.set(cal::kStoreSnoozeAlarmRequiresDetach, true);
  s.defaultAlarmOffset = -900;
  s.externalID = "https://dav.example.test/team/";
  s.creatorBundleID = "org.example.planner";
  return s;
}

// What a store's record says reaches the other side's store whole, over the wire: every
// flag, also those that are off, and the offset before the start.
TEST(ZCQAttributesTest, AStoresAttributesCrossTheWireAndMakeTheSameStore) {
  // The attributes are serialized and parsed into a second message before use, so the checks below
  // see what the bytes carry and not the objects they were made from.
  const cal::Store phone = teamAccount();
  auto wire = ZCQPBStoreWrapperFromChange(ZCQStoreWrapper(ZCQStoreAttributes::fromStore(phone)));
  ZCQPBStoreWrapper back;
  ASSERT_TRUE(back.readFromData(wire->data()));
  ASSERT_TRUE(back.attributes());
  EXPECT_TRUE(back.attributes()->hasAllowsTasks()) << "a flag that is off still travels";
  EXPECT_FALSE(back.attributes()->isLocalStore());

  cal::Store copy;
  EXPECT_TRUE(ZCQStoreAttributes::applyToStore(*back.attributes(), copy));
  // The row number is filled in by hand, since the test does not expect the attributes to bring
  // it; the remaining values must match through applyToStore alone.
  copy.rowID = phone.rowID;
  EXPECT_EQ(copy, phone);
  EXPECT_FALSE(ZCQStoreAttributes::applyToStore(*back.attributes(), copy)) << "nothing differs: nothing written";
}

// Each case takes attributes from the very store they are later applied to, so the edit is the
// sole difference and the returned flag can be traced to it.
TEST(ZCQAttributesTest, OnlyWhatDiffersIsWrittenAndTheLocalFlagNever) {
  struct Case {
    const char* what;
    std::function<void(ZCQPBStoreAttributes&)> edit;
    bool changed;
    std::function<bool(const cal::Store&)> holds;
  };
  // A value the attributes lack clears the store's value; it does not mean "leave as it is". The
  // local flag is the exception to writing: setting it changes nothing and reports no change.
  const Case cases[] = {
      {"an external id the record lacks is cleared", [](auto& a) { a.setExternalID(std::nullopt); }, true,
       [](const cal::Store& s) { return !s.externalID; }},
      {"no offset on either side is no change", [](auto&) {}, false, [](const cal::Store&) { return true; }},
      {"an offset the record lacks is cleared", [](auto& a) { a.setHasDefaultAlarmOffset(false); }, true,
       [](const cal::Store& s) { return !s.defaultAlarmOffset; }},
      {"the local flag is not written", [](auto& a) { a.setIsLocalStore(true); }, false,
       [](const cal::Store& s) { return !s.isLocal; }},
      {"a flag switched off", [](auto& a) { a.setIsEnabled(false); }, true,
       [](const cal::Store& s) { return !s.has(cal::kStoreEnabled) && s.has(cal::kStoreAllowsEvents); }},
      {"a new name", [](auto& a) { a.setName("Renamed"); }, true, [](const cal::Store& s) { return s.name == "Renamed"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cal::Store store = teamAccount();
    // This case needs the offset gone before the attributes are built, so that both sides lack it.
    // It is recognised by the start of its text, so rewording the case also means changing this
    // test.
    if (std::string(c.what).rfind("no offset", 0) == 0) store.defaultAlarmOffset.reset();
    auto attributes = ZCQStoreAttributes::fromStore(store);
    c.edit(*attributes);
    EXPECT_EQ(ZCQStoreAttributes::applyToStore(*attributes, store), c.changed);
    EXPECT_TRUE(c.holds(store));
  }
}

// Compares and writes are checked as a pair: didCalendarChange must report the edit, and after
// applyToCalendar it must report nothing more, or an update would be seen again each time.
TEST(ZCQAttributesTest, ACalendarChangesOnlyByWhatItKeeps) {
  cal::Calendar tasks;
  tasks.uuid = "CAL-T";
  tasks.title = "Chores";
  tasks.allowsEvents = false;
  tasks.allowsTasks = true;
  tasks.properties = {{"notes", "Weekly"}, {"syncToken", "token-1"}, {"sharingStatus", "1"}};
  struct Case {
    const char* what;
    std::function<void(ZCQPBCalendarAttributes&, cal::Calendar&)> edit;
    bool changed;
  };
  // The entity types are bits, 1 for events and 2 for tasks. The task calendar gives 2 and matches
  // itself; with events allowed as well it stands for 3, which differs from the attributes' 1.
  const Case cases[] = {
      {"a task calendar against bit 2 alone", [](auto&, auto&) {}, false},
      {"events and tasks against bit 1", [](auto& a, auto& c) { c.allowsEvents = true; a.setSupportedEntityTypes(1); }, true},
      {"a colour the calendar does not store", [](auto& a, auto&) { a.setColorString("#00AA55"); }, true},
      {"another title", [](auto& a, auto&) { a.setTitle("Errands"); }, true},
      {"hidden", [](auto& a, auto&) { a.setIsHidden(true); }, true},
      {"another place in the list", [](auto& a, auto&) { a.setDisplayOrder(3); }, true},
      {"only a new sync token and tags", [](auto& a, auto&) {
         a.setSyncToken("token-2");
         a.setExternalModificationTag("etag-2");
       }, false},
      {"notes the attributes lack", [](auto& a, auto&) { a.setNotes(std::nullopt); }, true},
      {"another sharing status", [](auto& a, auto&) { a.setSharingStatus(2); }, true},
      {"subscribed", [](auto& a, auto&) { a.setIsSubscribed(true); }, true},
      {"another owner", [](auto& a, auto&) { a.setOwnerIdentityEmail("rowan@example.test"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cal::Calendar calendar = tasks;
    // Attributes are taken before the edit because an edit may alter the calendar too, as the
    // events and tasks case does, and the two must then disagree.
    auto attributes = ZCQCalendarAttributes::fromCalendar(calendar);
    c.edit(*attributes, calendar);
    EXPECT_EQ(ZCQCalendarAttributes::didCalendarChange(*attributes, calendar), c.changed);
    // Written, the calendar matches, but for the entity types: they are fixed when a
    // calendar is made.
    const bool entityTypes = std::string(c.what).rfind("events and tasks", 0) == 0;
    ZCQCalendarAttributes::applyToCalendar(*attributes, calendar);
    EXPECT_EQ(ZCQCalendarAttributes::didCalendarChange(*attributes, calendar), entityTypes);
  }
  // With no calendar to compare against, even unedited attributes count as a change.
  EXPECT_TRUE(ZCQCalendarAttributes::didCalendarChange(*ZCQCalendarAttributes::fromCalendar(tasks), std::nullopt));
}

// What a calendar keeps besides its title and flags crosses the wire and is written whole
// into the other side's calendar.
TEST(ZCQAttributesTest, ACalendarsPropertiesCrossTheWireAndAreWrittenWhole) {
  cal::Calendar phone;
  phone.uuid = "CAL-S";
  phone.title = "Team";
  phone.color = "#3366ff";
  phone.properties = {{"isSubscribed", "1"},          {"sharingStatus", "2"},
                      {"sharedOwnerName", "Rowan"},    {"ownerIdentityEmail", "rowan@example.test"},
                      {"digest", "00ff10"},            {"publishedURLString", "https://cal.example.test/team"},
                      {"syncToken", "token-9"}};
  auto wire = ZCQPBCalendarWrapperFromChange(ZCQCalendarWrapper(std::nullopt, true, ZCQCalendarAttributes::fromCalendar(phone), phone.uuid));
  ZCQPBCalendarWrapper back;
  ASSERT_TRUE(back.readFromData(wire->data()));
  ASSERT_TRUE(back.attributes());
  cal::Calendar copy;
  // The target starts with notes the phone's calendar lacks. Comparing the whole property map then
  // shows both that the sent entries arrive and that the stale one goes.
  copy.properties = {{"notes", "left from before"}};
  ZCQCalendarAttributes::applyToCalendar(*back.attributes(), copy);
  EXPECT_EQ(copy.properties, phone.properties) << "what the attributes lack is cleared";
  EXPECT_EQ(copy.title, "Team");
  EXPECT_EQ(copy.color, "#3366ff");
}

}  // namespace
}  // namespace calendarsync
