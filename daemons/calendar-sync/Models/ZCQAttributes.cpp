/*
 * Turns the records of calendar stores and calendars into messages for the peer, and compares such
 * messages with records and writes them back. Store flags and calendar properties are described
 * once, in tables of accessors that both directions walk, so an attribute is read and written by
 * one rule. A store is compared and written in a single pass by applyToStore. A calendar takes two
 * steps: didCalendarChange only answers whether a write is due, and applyToCalendar writes without
 * comparing. Most calendar attributes are kept as text under the attribute's own name, where an
 * absent flag or number stands for false or 0.
 */
#include "daemons/calendar-sync/Models/ZCQAttributes.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/log/Log.h"
#include "shared/toolkit/ZDTLog.h"

namespace calendarsync {

namespace cal = platform::calendar;
using toolkit::ZDTObfuscateForLog;

namespace {
auto& attributesLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

// Ties one flag of the store record to the getter and setter of the message. fromStore calls set
// for each row and applyToStore calls get, so a flag added to a table is handled in both
// directions without further code.
struct FlagAttribute {
  const char* label;
  cal::StoreFlag flag;
  bool (ZCQPBStoreAttributes::*get)() const;
  void (ZCQPBStoreAttributes::*set)(bool);
};

// In the order the attributes are compared and written; `enabled` is how the log names
// isEnabled.
constexpr FlagAttribute kLeadingFlags[] = {
    {"enabled", cal::kStoreEnabled, &ZCQPBStoreAttributes::isEnabled, &ZCQPBStoreAttributes::setIsEnabled},
    {"isFacebook", cal::kStoreIsFacebook, &ZCQPBStoreAttributes::isFacebook, &ZCQPBStoreAttributes::setIsFacebook},
    {"usesSelfAttendee", cal::kStoreUsesSelfAttendee, &ZCQPBStoreAttributes::usesSelfAttendee,
     &ZCQPBStoreAttributes::setUsesSelfAttendee},
};
// Kept apart from the leading flags because applyToStore handles the texts and the account ID
// between the two groups.
constexpr FlagAttribute kTrailingFlags[] = {
    {"supportsSharedCalendars", cal::kStoreSupportsSharedCalendars, &ZCQPBStoreAttributes::supportsSharedCalendars,
     &ZCQPBStoreAttributes::setSupportsSharedCalendars},
    {"allowsTasks", cal::kStoreAllowsTasks, &ZCQPBStoreAttributes::allowsTasks, &ZCQPBStoreAttributes::setAllowsTasks},
    {"allowsEvents", cal::kStoreAllowsEvents, &ZCQPBStoreAttributes::allowsEvents, &ZCQPBStoreAttributes::setAllowsEvents},
    {"allowsCalendarAddDeleteModify", cal::kStoreAllowsCalendarAddDeleteModify,
     &ZCQPBStoreAttributes::allowsCalendarAddDeleteModify, &ZCQPBStoreAttributes::setAllowsCalendarAddDeleteModify},
    {"onlyCreatorCanModify", cal::kStoreOnlyCreatorCanModify, &ZCQPBStoreAttributes::onlyCreatorCanModify,
     &ZCQPBStoreAttributes::setOnlyCreatorCanModify},
    {"snoozeAlarmRequiresDetach", cal::kStoreSnoozeAlarmRequiresDetach, &ZCQPBStoreAttributes::snoozeAlarmRequiresDetach,
     &ZCQPBStoreAttributes::setSnoozeAlarmRequiresDetach},
    {"supportsAlarmAcknowledgedDate", cal::kStoreSupportsAlarmAcknowledgedDate,
     &ZCQPBStoreAttributes::supportsAlarmAcknowledgedDate, &ZCQPBStoreAttributes::setSupportsAlarmAcknowledgedDate},
};

// Describes a text for applyToStore only, so it has no setter. fromStore sets each text by name,
// and a new text needs both a row here and a line there.
struct TextAttribute {
  const char* label;
  std::optional<std::string> cal::Store::*field;
  const std::optional<std::string>& (ZCQPBStoreAttributes::*get)() const;
  bool obfuscated;
};
constexpr TextAttribute kTexts[] = {
    {"constraintsDescriptionPath", &cal::Store::constraintsDescriptionPath,
     &ZCQPBStoreAttributes::constraintsDescriptionPath, false},
    {"externalID", &cal::Store::externalID, &ZCQPBStoreAttributes::externalID, true},
    {"externalModificationTag", &cal::Store::externalModificationTag, &ZCQPBStoreAttributes::externalModificationTag,
     false},
    {"creatorBundleID", &cal::Store::creatorBundleID, &ZCQPBStoreAttributes::creatorBundleID, true},
    {"creatorCodeSigningIdentity", &cal::Store::creatorCodeSigningIdentity,
     &ZCQPBStoreAttributes::creatorCodeSigningIdentity, true},
};

// The wire carries the offset as an unsigned number; an offset before the start is negative.
std::uint32_t offsetOnWire(std::int64_t seconds) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds)); }
// Going through int32 brings the sign back: -900 travels as 4294966396 and is read as -900 again.
// Widening the unsigned value straight to 64 bits would give a large positive offset.
std::int64_t offsetFromWire(std::uint32_t value) { return static_cast<std::int32_t>(value); }

const char* yesNo(bool value) { return value ? "YES" : "NO"; }
}  // namespace

std::shared_ptr<ZCQPBStoreAttributes> ZCQStoreAttributes::fromStore(const cal::Store& store) {
  auto a = std::make_shared<ZCQPBStoreAttributes>();
  a->setName(store.name);
  // A store without an offset leaves the field absent instead of sending 0, since applyToStore
  // treats "no offset" and "offset 0" as different.
  if (store.defaultAlarmOffset) a->setDefaultAlarmOffset(offsetOnWire(*store.defaultAlarmOffset));
  a->setType(static_cast<std::uint32_t>(store.type));
  for (const auto& f : kLeadingFlags) (a.get()->*f.set)(store.has(f.flag));
  a->setConstraintsDescriptionPath(store.constraintsDescriptionPath);
  a->setExternalID(store.externalID);
  a->setExternalModificationTag(store.externalModificationTag);
  a->setCreatorBundleID(store.creatorBundleID);
  a->setCreatorCodeSigningIdentity(store.creatorCodeSigningIdentity);
  a->setAccountPersistentID(store.accountPersistentID);
  for (const auto& f : kTrailingFlags) (a.get()->*f.set)(store.has(f.flag));
  // Derived from the type instead of being read from a flag, so the two agree in a message made
  // here.
  a->setIsLocalStore(store.type == 0);
  return a;
}

// Goes through the attributes in a fixed order and compares each with the store before writing it,
// so a second call with the same attributes writes nothing and returns false.
bool ZCQStoreAttributes::applyToStore(const ZCQPBStoreAttributes& a, cal::Store& store) {
  const auto persistentID = ZDTObfuscateForLog(a.accountPersistentID());
  attributesLog().log("Starting configuration of store with persistent ID: [%{public}@].", persistentID);
  bool changed = false;
  // Must run before the store is assigned, because it logs the old value. It also records the
  // change, so a branch that writes without calling it has to set changed itself.
  auto note = [&](const char* label, const auto& from, const auto& to) {
    attributesLog().log("Store's '%@' property has changed from [%@] to [%@].  Store's persistent ID: [%{public}@]", label,
                    from, to, persistentID);
    changed = true;
  };
  // Takes the list as a generic parameter because the two flag tables are arrays of different
  // lengths.
  auto flags = [&](const auto& list) {
    for (const auto& f : list) {
      const bool wanted = (a.*f.get)();
      if (wanted == store.has(f.flag)) continue;
      note(f.label, yesNo(store.has(f.flag)), yesNo(wanted));
      store.set(f.flag, wanted);
    }
  };

  // The store keeps its name as a plain string, so a missing name is compared and written as an
  // empty one.
  const std::string name = a.name().value_or("");
  if (name != store.name) {
    attributesLog().log("Store's 'name' has changed from [%@] to [%@].  Store's persistent ID: [%{public}@]",
                    ZDTObfuscateForLog(store.name), ZDTObfuscateForLog(name), persistentID);
    store.name = name;
    changed = true;
  }
  // Both sides are optional, so the comparison covers presence too: a stored offset of 0 differs
  // from none, and attributes without an offset clear the stored one.
  std::optional<std::int64_t> offset;
  if (a.hasDefaultAlarmOffset()) offset = offsetFromWire(a.defaultAlarmOffset());
  if (offset != store.defaultAlarmOffset) {
    auto text = [](const std::optional<std::int64_t>& o) { return o ? std::to_string(*o) : std::string("(null)"); };
    note("defaultAlarmOffset", text(store.defaultAlarmOffset), text(offset));
    store.defaultAlarmOffset = offset;
  }
  // The wire type is unsigned and the store's is signed. Casting before the comparison keeps a
  // negative type from looking changed each time.
  if (static_cast<std::int32_t>(a.type()) != store.type) {
    note("type", std::to_string(store.type), std::to_string(static_cast<std::int32_t>(a.type())));
    store.type = static_cast<std::int32_t>(a.type());
  }
  flags(kLeadingFlags);
  for (const auto& t : kTexts) {
    const auto& wanted = (a.*t.get)();
    // A reference into the store, so the assignment at the end of the loop writes the record
    // itself. An absent wanted value clears the text there.
    auto& current = store.*t.field;
    if (wanted == current) continue;
    if (t.obfuscated) {
      note(t.label, ZDTObfuscateForLog(current), ZDTObfuscateForLog(wanted));
    } else {
      note(t.label, current, wanted);
    }
    current = wanted;
  }
  const std::string account = a.accountPersistentID().value_or("");
  if (account != store.accountPersistentID) {
    note("accountPersistentID", ZDTObfuscateForLog(store.accountPersistentID), ZDTObfuscateForLog(account));
    store.accountPersistentID = account;
  }
  flags(kTrailingFlags);
  attributesLog().log("Completed configuration of store with persistent ID: [%{public}@].", persistentID);
  return changed;
}

namespace {
using CA = ZCQPBCalendarAttributes;

// Writes two lowercase digits for each byte, high half first: 0x3F becomes "3f". dataOfHex accepts
// just this form.
std::string hexOf(const platform::Data& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
// The reverse of hexOf. An odd length or any character outside 0-9 and a-f, capitals included,
// gives no data at all instead of a part. "3f" becomes 3 * 16 + 15 = 63, and an empty text gives
// data that is present but empty.
std::optional<platform::Data> dataOfHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  platform::Data out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// An attribute the calendar keeps among its properties, as text: a flag as "1" (absent:
// off), a number in decimal (absent: 0), bytes in hexadecimal; a text or an address as it is.
struct CalendarProperty {
  // Serves as the key in the calendar's properties and as the label in the comparison log.
  // Renaming an entry would leave values stored under the old key unread.
  const char* name;
  bool isObject;  // compared as present or absent, not as a truth value or number
  // When false, didCalendarChange passes the entry over, while fromCalendar and applyToCalendar
  // still carry it.
  bool compared;
  std::function<std::optional<std::string>(const CA&)> get;
  std::function<void(CA&, const std::optional<std::string>&)> set;
};

// The getter gives no text for false, so a flag that is off takes no property. The setter runs for
// a missing property as well and stores false, which keeps the field present in the message. Any
// text other than "1" reads as off.
#define ZCQ_FLAG(field, Setter) \
  {#field, false, true, [](const CA& a) { return a.field() ? std::optional<std::string>("1") : std::nullopt; }, \
   [](CA& a, const std::optional<std::string>& v) { a.set##Setter(v == "1"); }}
// Zero is kept as a missing property, as with the flags. Text that does not start with a number
// reads as 0, by the rule of strtoull.
#define ZCQ_NUMBER(field, Setter) \
  {#field, false, true, \
   [](const CA& a) { return a.field() ? std::optional<std::string>(std::to_string(a.field())) : std::nullopt; }, \
   [](CA& a, const std::optional<std::string>& v) { a.set##Setter(v ? std::strtoull(v->c_str(), nullptr, 10) : 0); }}
#define ZCQ_TEXT(field, Setter, isCompared) \
  {#field, true, isCompared, [](const CA& a) { return a.field(); }, \
   [](CA& a, const std::optional<std::string>& v) { a.set##Setter(v); }}
// Stored text that dataOfHex refuses leaves the field absent in the message instead of carrying
// wrong bytes.
#define ZCQ_BYTES(field, Setter) \
  {#field, true, true, \
   [](const CA& a) { return a.field() ? std::optional<std::string>(hexOf(*a.field())) : std::nullopt; }, \
   [](CA& a, const std::optional<std::string>& v) { a.set##Setter(v ? dataOfHex(*v) : std::nullopt); }}

// In the order they are compared: the flags and numbers, then the objects.
const std::vector<CalendarProperty>& calendarProperties() {
  // Built at the first call and then shared by all callers, so the rows must not depend on a
  // particular calendar.
  static const std::vector<CalendarProperty> table = {
      ZCQ_FLAG(isImmutable, IsImmutable),
      ZCQ_FLAG(isInbox, IsInbox),
      ZCQ_FLAG(isNotificationsCollection, IsNotificationsCollection),
      ZCQ_FLAG(isSharingInvitation, IsSharingInvitation),
      ZCQ_FLAG(isSubscribed, IsSubscribed),
      ZCQ_FLAG(isHolidayCalendar, IsHolidayCalendar),
      ZCQ_FLAG(isFamilyCalendar, IsFamilyCalendar),
      ZCQ_FLAG(isIgnoringEventAlerts, IsIgnoringEventAlerts),
      ZCQ_FLAG(isIgnoringSharedCalendarNotifications, IsIgnoringSharedCalendarNotifications),
      ZCQ_FLAG(isSchedulingProhibited, IsSchedulingProhibited),
      ZCQ_FLAG(isDefaultCalendarForStore, IsDefaultCalendarForStore),
      ZCQ_NUMBER(sharingStatus, SharingStatus),
      ZCQ_NUMBER(sharingInvitationResponse, SharingInvitationResponse),
      ZCQ_FLAG(canBePublished, CanBePublished),
      ZCQ_FLAG(canBeShared, CanBeShared),
      ZCQ_FLAG(isPublished, IsPublished),
      ZCQ_NUMBER(invitationStatus, InvitationStatus),
      ZCQ_FLAG(hasBeenAlerted, HasBeenAlerted),
      ZCQ_BYTES(digest, Digest),
      ZCQ_TEXT(symbolicColorName, SymbolicColorName, true),
      ZCQ_TEXT(notes, Notes, true),
      ZCQ_TEXT(subCalAccountID, SubCalAccountID, true),
      ZCQ_TEXT(pushKey, PushKey, true),
      ZCQ_TEXT(sharedOwnerName, SharedOwnerName, true),
      ZCQ_TEXT(sharedOwnerAddress, SharedOwnerAddress, true),
      ZCQ_TEXT(publishedURLString, PublishedURLString, true),
      ZCQ_TEXT(externalID, ExternalID, true),
      ZCQ_BYTES(externalRepresentation, ExternalRepresentation),
      ZCQ_TEXT(selfIdentityDisplayName, SelfIdentityDisplayName, true),
      ZCQ_TEXT(selfIdentityEmail, SelfIdentityEmail, true),
      ZCQ_TEXT(selfIdentityAddressString, SelfIdentityAddressString, true),
      ZCQ_TEXT(selfIdentityFirstName, SelfIdentityFirstName, true),
      ZCQ_TEXT(selfIdentityLastName, SelfIdentityLastName, true),
      ZCQ_TEXT(ownerIdentityDisplayName, OwnerIdentityDisplayName, true),
      ZCQ_TEXT(ownerIdentityAddressString, OwnerIdentityAddressString, true),
      ZCQ_TEXT(ownerIdentityEmail, OwnerIdentityEmail, true),
      ZCQ_TEXT(ownerIdentityFirstName, OwnerIdentityFirstName, true),
      ZCQ_TEXT(ownerIdentityLastName, OwnerIdentityLastName, true),
      // The server's tags: carried and written, never a reason to write a calendar again.
      ZCQ_TEXT(externalIdentificationTag, ExternalIdentificationTag, false),
      ZCQ_TEXT(syncToken, SyncToken, false),
      ZCQ_TEXT(externalModificationTag, ExternalModificationTag, false),
  };
  return table;
}
#undef ZCQ_FLAG
#undef ZCQ_NUMBER
#undef ZCQ_TEXT
#undef ZCQ_BYTES

std::optional<std::string> propertyOf(const cal::Calendar& calendar, const char* name) {
  auto it = calendar.properties.find(name);
  return it == calendar.properties.end() ? std::nullopt : std::optional<std::string>(it->second);
}
}  // namespace

std::shared_ptr<ZCQPBCalendarAttributes> ZCQCalendarAttributes::fromCalendar(const cal::Calendar& calendar) {
  auto a = std::make_shared<ZCQPBCalendarAttributes>();
  a->setUUID(calendar.uuid);
  a->setTitle(calendar.title);
  a->setIsReadonly(calendar.isReadonly);
  a->setIsHidden(calendar.isHidden);
  // An empty colour is sent as absent, which matches didCalendarChange, where an empty stored
  // colour counts as none.
  if (!calendar.color.empty()) a->setColorString(calendar.color);
  a->setDisplayOrder(calendar.displayOrder);
  // Each setter is called, with none for a missing property, so the flags and numbers of the table
  // end up present in the message even when the calendar lacks them.
  for (const auto& p : calendarProperties()) p.set(*a, propertyOf(calendar, p.name));
  // Bit 1 stands for events and bit 2 for tasks, so a calendar that allows both sends 3.
  // didCalendarChange takes the same bits apart.
  a->setSupportedEntityTypes((calendar.allowsEvents ? 1u : 0u) | (calendar.allowsTasks ? 2u : 0u));
  return a;
}

// Returns at the first difference. Plain fields, flags and numbers come first and are not logged
// one by one; texts and bytes follow, each with a log line. A calendar that does not exist yet
// counts as changed.
bool ZCQCalendarAttributes::didCalendarChange(const ZCQPBCalendarAttributes& a,
                                              const std::optional<cal::Calendar>& calendar) {
  if (!calendar) return true;
  const auto title = ZDTObfuscateForLog(a.title());
  // Used for the log only; the identifier takes no part in the comparison.
  const auto uuid = a.uUID().value_or(calendar->uuid);
  attributesLog().log("Checking to see if calendar with title %{public}@ identifier %{public}@ and syncToken %{public}@ and "
                  "externalModificationTag %{public}@ and externalIdentificationTag %{public}@ has changed. New "
                  "syncToken and externalModificationTag and externalIdentificationTag are %{public}@ and %{public}@ "
                  "and %{public}@",
                  title, uuid, ZDTObfuscateForLog(propertyOf(*calendar, "syncToken")),
                  ZDTObfuscateForLog(propertyOf(*calendar, "externalModificationTag")),
                  ZDTObfuscateForLog(propertyOf(*calendar, "externalIdentificationTag")), ZDTObfuscateForLog(a.syncToken()),
                  ZDTObfuscateForLog(a.externalModificationTag()), ZDTObfuscateForLog(a.externalIdentificationTag()));
  if (a.isReadonly() != calendar->isReadonly || a.isHidden() != calendar->isHidden ||
      a.displayOrder() != calendar->displayOrder) {
    return true;
  }
  for (const auto& p : calendarProperties()) {
    // Both sides are brought to the stored text form, where false and 0 are "no value". A flag
    // sent as false therefore equals a property that the calendar does not have.
    if (!p.isObject && p.get(a) != propertyOf(*calendar, p.name)) return true;
  }
  if (calendar->allowsTasks != ((a.supportedEntityTypes() & 2) != 0) ||
      calendar->allowsEvents != ((a.supportedEntityTypes() & 1) != 0)) {
    return true;
  }
  // A calendar without a stored value equals only attributes without one.
  auto same = [](const char* property, const std::optional<std::string>& attribute,
                 const std::optional<std::string>& kept) {
    if (kept == attribute) {
      attributesLog().log("_calendarPropertyIsEqualToAttributeProperty: Calendar and attributes property %{public}@ is the "
                      "same: %{public}@",
                      property, ZDTObfuscateForLog(kept));
      return true;
    }
    attributesLog().log("_calendarPropertyIsEqualToAttributeProperty: Calendar and attributes property %{public}@ are "
                    "different: (calendar) %{public}@ != (attributes) %{public}@",
                    property, ZDTObfuscateForLog(kept), ZDTObfuscateForLog(attribute));
    return false;
  };
  // The calendar holds title and colour as plain strings, the attributes as optional ones, so an
  // empty stored string is turned into "none" before the two are compared.
  auto stored = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional<std::string>(text); };
  if (!same("title", a.title(), stored(calendar->title)) ||
      !same("colorString", a.colorString(), stored(calendar->color))) {
    return true;
  }
  for (const auto& p : calendarProperties()) {
    if (p.isObject && p.compared && !same(p.name, p.get(a), propertyOf(*calendar, p.name))) return true;
  }
  attributesLog().log("No changes for calendar with title %{public}@, identifier %{public}@", title, uuid);
  return false;
}

void ZCQCalendarAttributes::applyToCalendar(const ZCQPBCalendarAttributes& a, cal::Calendar& calendar) {
  // Without an identifier in the attributes the calendar keeps its own, unlike the title and
  // colour below, which become empty.
  if (a.uUID()) calendar.uuid = *a.uUID();
  calendar.title = a.title().value_or("");
  calendar.isReadonly = a.isReadonly();
  calendar.isHidden = a.isHidden();
  calendar.color = a.colorString().value_or("");
  calendar.displayOrder = a.displayOrder();
  for (const auto& p : calendarProperties()) {
    // No value removes the key, so a flag that turns false or a number that turns 0 leaves no
    // property behind, and a later comparison finds the two sides equal.
    if (auto value = p.get(a)) {
      calendar.properties[p.name] = *value;
    } else {
      calendar.properties.erase(p.name);
    }
  }
}

}  // namespace calendarsync
