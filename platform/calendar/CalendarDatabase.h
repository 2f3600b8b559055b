// The calendar store: stores (accounts), calendars, events with detached occurrences,
// reminders (tasks) and their attendees, in one SQLite file, with a change log that sync
// clients read by sequence number.
//
// Contract:
// - Record identifiers are (entity type, row): 1 calendar, 2 event, 3 task, 6 store.
// - Every change is written into the change log with the next sequence number: 1 insert,
//   2 update, 4 delete. Sequence numbers only grow. A client registers once and then reads
//   the changes after the number it holds; clearing up to a number drops what every client
//   has read. A client whose number lies before what is left of the log reads "truncated":
//   it must read everything again.
// - Writes between begin() and save() are one transaction: revert() drops them all, and
//   readers see them only after save(). A write outside begin() saves at once.
// - A record added between begin() and save() has a temporary identifier until the save:
//   isTemporary() says so, and a revert drops the row (SQLite may give its number to the
//   next record), so nothing may keep a temporary identifier past the transaction.
// - Removing a store removes its calendars, a calendar its items, an event its detached
//   occurrences, each with a delete in the log.
// - Times are seconds since 2001-01-01 00:00:00 UTC.
// - One object is used from one thread at a time; several processes may open the file
//   (SQLite's locking serialises them).
// - A file that is not a calendar store (or is damaged) does not open: the caller sets it
//   aside (files::setAsideDamagedFile) and starts over; nothing here overwrites it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"

namespace platform::calendar {

inline constexpr const char* kErrorDomain = "platform.calendar";
enum ErrorCode : std::int64_t {
  kErrorDatabase = 1,   // SQLite refused: the message says why
  kErrorDamaged = 2,    // the file is not a calendar store
  kErrorNotFound = 3,   // no record with that identifier
  kErrorBadCalendarData = 4,  // iCalendar text that does not parse
};

enum EntityType : std::int32_t { kCalendar = 1, kEvent = 2, kTask = 3, kStore = 6 };
enum ChangeKind : std::int32_t { kInsert = 1, kUpdate = 2, kDelete = 4 };

struct RecordID {
  std::int32_t entityType = 0;
  std::int64_t rowID = 0;
  auto operator<=>(const RecordID&) const = default;
};

// What an account's store lets its calendars do, kept as one set of flags.
enum StoreFlag : std::uint32_t {
  kStoreEnabled = 1 << 0,
  kStoreAllowsEvents = 1 << 1,
  kStoreAllowsTasks = 1 << 2,
  kStoreAllowsCalendarAddDeleteModify = 1 << 3,
  kStoreIsFacebook = 1 << 4,
  kStoreUsesSelfAttendee = 1 << 5,
  kStoreSupportsSharedCalendars = 1 << 6,
  kStoreOnlyCreatorCanModify = 1 << 7,
  kStoreSnoozeAlarmRequiresDetach = 1 << 8,
  kStoreSupportsAlarmAcknowledgedDate = 1 << 9,
};
// What a store made without saying otherwise may do (and what stores kept before the flags
// were kept are taken to allow).
inline constexpr std::uint32_t kStoreDefaultFlags =
    kStoreEnabled | kStoreAllowsEvents | kStoreAllowsTasks | kStoreAllowsCalendarAddDeleteModify;

struct Store {
  Store() = default;
  Store(std::int64_t row, std::string storeName, std::int32_t storeType, std::string persistentID, bool local)
      : rowID(row), name(std::move(storeName)), type(storeType), accountPersistentID(std::move(persistentID)),
        isLocal(local) {}

  std::int64_t rowID = 0;
  std::string name;
  std::int32_t type = 0;  // 0 local, 1 exchange, 2 caldav, 3 cloud, 4 subscribed, 5 native, 6 other
  std::string accountPersistentID;
  bool isLocal = false;
  std::uint32_t flags = kStoreDefaultFlags;
  std::optional<std::int64_t> defaultAlarmOffset;  // seconds; none when the account sets none
  std::optional<std::string> constraintsDescriptionPath;
  std::optional<std::string> externalID;
  std::optional<std::string> externalModificationTag;
  std::optional<std::string> creatorBundleID;
  std::optional<std::string> creatorCodeSigningIdentity;
  bool operator==(const Store&) const = default;

  bool has(StoreFlag flag) const { return (flags & flag) != 0; }
  void set(StoreFlag flag, bool on) { flags = on ? (flags | flag) : (flags & ~static_cast<std::uint32_t>(flag)); }
};

struct Calendar {
  std::int64_t rowID = 0;
  std::int64_t storeRowID = 0;
  std::string uuid;
  std::string title;
  std::string color;
  bool allowsEvents = true;
  bool allowsTasks = false;
  bool isDefaultForEvents = false;
  bool isDefaultForTasks = false;
  bool isReadonly = false;
  bool isHidden = false;
  std::int32_t displayOrder = 0;
  // What the calendar's account says of it besides the above (sharing, publishing, the
  // user's and the owner's identities, the server's tags), by name; what is not set is
  // absent. The store keeps the texts as they are given.
  std::map<std::string, std::string> properties;
  bool operator==(const Calendar&) const = default;
};

struct Attendee {
  std::string email;
  std::string name;
  std::int32_t status = 0;  // 0 unknown, 1 pending, 2 accepted, 3 declined, 4 tentative, 5 delegated
  bool isSelf = false;
  bool isOrganizer = false;
  bool operator==(const Attendee&) const = default;
};

// An alarm of an event or reminder: when it goes off, relative to the item's start (its
// due date for a reminder), and until when a snooze holds it back.
struct Alarm {
  std::string externalID;
  double triggerOffset = 0;            // seconds; negative: before the start
  std::optional<double> snoozedUntil;  // seconds since 2001
  bool operator==(const Alarm&) const = default;
};

// What an item says of itself: an event is tentative, confirmed or cancelled; a reminder
// needs action, is in process, completed or cancelled.
inline constexpr std::int32_t kItemStatusNone = 0;
inline constexpr std::int32_t kItemStatusTentative = 1;
inline constexpr std::int32_t kItemStatusConfirmed = 2;
inline constexpr std::int32_t kItemStatusCancelled = 3;
inline constexpr std::int32_t kItemStatusNeedsAction = 4;
inline constexpr std::int32_t kItemStatusInProcess = 5;
inline constexpr std::int32_t kItemStatusCompleted = 6;

inline constexpr std::int32_t kInvitationChangedDate = 1;
inline constexpr std::int32_t kInvitationChangedTime = 2;
inline constexpr std::int32_t kInvitationChangedTitle = 4;
inline constexpr std::int32_t kInvitationChangedLocation = 8;
inline constexpr std::int32_t kInvitationChangedAttendeeComment = 0x10;
inline constexpr std::int32_t kInvitationChangedAttendeeStatus = 0x20;

struct Item {
  std::int64_t rowID = 0;
  std::int32_t entityType = kEvent;
  std::int64_t calendarRowID = 0;
  std::string uniqueIdentifier;
  std::string summary;
  std::string location;
  std::string notes;
  double start = 0;
  double end = 0;
  bool allDay = false;
  std::optional<double> dueDate;         // tasks
  std::optional<double> completionDate;  // a completed task
  std::string recurrenceRule;            // RRULE value, empty when not recurring
  // The series' starts taken out of it and added to it (seconds since 2001).
  std::vector<double> exceptionDates;
  std::vector<double> extraDates;
  std::int32_t status = kItemStatusNone;
  std::optional<std::int64_t> masterRowID;  // a detached occurrence: its series
  std::optional<double> originalStart;      // a detached occurrence: the start it replaces
  std::int32_t invitationStatus = 0;
  // Which properties of an invitation its organizer changed since the owner saw it:
  // kInvitationChanged* flags.
  std::int32_t invitationChangedProperties = 0;
  std::string externalID;
  std::vector<Attendee> attendees;
  std::vector<Alarm> alarms;
  bool operator==(const Item&) const = default;

  bool isDetached() const { return masterRowID.has_value(); }
};

struct ChangeSet {
  std::int64_t sequence = 0;  // what the set reaches
  bool truncated = false;
  std::vector<RecordID> inserted, updated, deleted;
};

// Posted (platform/notify) by the programs that change the store, for its sync clients.
inline constexpr const char* kDatabaseChangedNotification = "com.orvek.calendar.databasechanged";
// Posted around a save made of several parts, during which sync clients hold back.
inline constexpr const char* kSyncClientBeginningMultiSaveNotification = "com.orvek.calendar.beginningmultisave";
inline constexpr const char* kSyncClientFinishedMultiSaveNotification = "com.orvek.calendar.finishedmultisave";
// Posted, besides the database-changed notice, when the default calendar for new events or
// new reminders becomes another one.
inline constexpr const char* kDefaultCalendarChangedNotification = "CalDefaultCalendarChangedNotification";

// Where the device keeps its calendar store (under the device root).
inline constexpr const char* kDefaultDatabasePhonePath = "/var/mobile/Library/Calendar/Calendar.sqlitedb";

// A statement the database keeps prepared under its text, and whether a read is using it.
struct PreparedStatement {
  sqlite::Statement statement;
  bool inUse = false;
};

class CalendarDatabase {
 public:
  static Result<std::unique_ptr<CalendarDatabase>> open(const std::filesystem::path& path);
  // The device's own store, with its local store and first calendars made when new.
  static Result<std::unique_ptr<CalendarDatabase>> openDefault();
  ~CalendarDatabase();
  CalendarDatabase(const CalendarDatabase&) = delete;
  CalendarDatabase& operator=(const CalendarDatabase&) = delete;

  // Reads, in database order.
  std::vector<Store> stores();
  std::optional<Store> store(std::int64_t rowID);
  std::optional<Store> storeWithPersistentID(const std::string& accountPersistentID);
  std::optional<Store> localStore();
  std::vector<Calendar> calendars(std::optional<std::int64_t> storeRowID = std::nullopt);
  std::optional<Calendar> calendar(std::int64_t rowID);
  std::optional<Calendar> calendarWithUUID(const std::string& uuid);
  std::optional<Calendar> defaultCalendar(EntityType type);
  // The masters and plain items of a calendar (no detached occurrences), of one type or both.
  std::vector<Item> items(std::int64_t calendarRowID, std::optional<EntityType> type = std::nullopt);
  std::vector<Item> detachedItems(std::int64_t masterRowID);
  std::optional<Item> item(std::int64_t rowID);
  std::optional<Item> itemWithUniqueIdentifier(const std::string& uniqueIdentifier,
                                               std::optional<std::int64_t> calendarRowID = std::nullopt);
  std::optional<RecordID> recordForRow(std::int32_t entityType, std::int64_t rowID);
  // Whether every page of the file reads: the reads above stop quietly at a damaged page,
  // so what is sent whole (a reset) is read only from a store that passed this check.
  // kErrorDamaged with SQLite's first complaint when it does not.
  Status readsWhole();

  // Writes: the row of what was added.
  Result<std::int64_t> addStore(Store store);
  Status updateStore(const Store& store);
  Status removeStore(std::int64_t rowID);
  Result<std::int64_t> addCalendar(Calendar calendar);
  Status updateCalendar(const Calendar& calendar);
  // Makes the calendar the default for new items of the type, in place of the one before
  // (both in one save). Refused for a calendar that does not take items of the type.
  Status setDefaultCalendar(EntityType type, std::int64_t calendarRowID);
  Status removeCalendar(std::int64_t rowID);
  Result<std::int64_t> addItem(Item item);
  Status updateItem(const Item& item);
  Status removeItem(std::int64_t rowID);
  // The local store and its first calendars, made once.
  Status ensureLocalStore();

  // A value of the owner's beside the calendars (nothing: removed), written in the open
  // transaction when one is: what its owner keeps about the items it saves.
  Status setInfo(const std::string& key, const std::optional<std::vector<std::uint8_t>>& value);
  std::optional<std::vector<std::uint8_t>> info(const std::string& key);

  void begin();
  Status save();
  void revert();
  bool inTransaction() const { return transaction_.has_value(); }

  // While it lives, the reads see one state of the store, and take the store's lock once
  // rather than once a statement. Only for reads: begin() inside it is refused. Inside a
  // transaction it adds nothing.
  class ReadSnapshot {
   public:
    explicit ReadSnapshot(CalendarDatabase& db);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

   private:
    CalendarDatabase& db_;
    bool owned_ = false;
  };
  // Added in the open transaction (its identifier becomes permanent with the save).
  bool isTemporary(const RecordID& record) const { return temporary_.contains(record); }

  // Change tracking.
  std::int64_t registerClient(const std::string& client);
  ChangeSet changesSince(const std::string& client, std::int64_t sequence);
  Status clearChanges(const std::string& client, std::int64_t upToSequence);
  std::int64_t currentSequence();

  // An item and its detached occurrences as one VCALENDAR text.
  Result<std::string> exportICS(std::int64_t rowID);
  // Adds or updates the items of the text in the calendar (by UID, and RECURRENCE-ID for
  // a detached occurrence); answers the rows of the masters and plain items it wrote. A
  // series' text names all its detached occurrences: those of a series in the text that
  // it no longer names are removed.
  Result<std::vector<std::int64_t>> importICS(const std::string& text, std::int64_t calendarRowID);

  // Whether an occurrence of the item (its own dates, each start of its recurrence rule,
  // and its detached occurrences' dates) overlaps [from, to): it starts before `to` and
  // ends after `from`. Series are followed at most 10,000 occurrences deep.
  bool hasOccurrenceBetween(const Item& item, double from, double to);
  // The series' rule ended just before `start` (seconds since 2001): its count dropped
  // and an end that keeps every occurrence before `start` and none from it on. Nothing
  // for an item without a rule this parser reads.
  static std::optional<std::string> recurrenceRuleEndingBefore(const Item& series, double start);

  sqlite3* handle() const { return db_->handle(); }

 private:
  explicit CalendarDatabase(std::unique_ptr<sqlite::Database> db) : db_(std::move(db)) {}
  Status exec(const char* sql);
  Status logChange(std::int32_t entityType, std::int64_t rowID, ChangeKind kind);
  Status writeAttendees(const Item& item);
  std::vector<Attendee> attendeesOf(std::int64_t itemRowID);
  Calendar withProperties(Calendar calendar);
  Status writeProperties(const Calendar& calendar);
  std::vector<Alarm> alarmsOf(std::int64_t itemRowID);

  std::unique_ptr<sqlite::Database> db_;
  // Whether a series has a detached occurrence in a span: asked once per event of a store's
  // walk, so it is prepared once.
  std::optional<sqlite::Statement> detachedInSpan_;
  // Every other statement, by its text: a walk over years of a calendar asks the same few
  // thousands of times, and preparing each anew was most of a read's cost.
  std::map<std::string, PreparedStatement, std::less<>> prepared_;
  // The one begin() opened, until save() or revert().
  std::optional<sqlite::Transaction> transaction_;
  std::set<RecordID> temporary_;
};

}  // namespace platform::calendar
