/*
 * Keeps stores, calendars, items and a log of their changes in one SQLite file, and brings files
 * of older layouts up to date when it opens them. Reads copy rows into plain values; writes
 * replace a record together with its dependent rows and then add a line to the change log. Between
 * begin() and save() the writes are kept or undone together; outside a transaction SQLite commits
 * each statement by itself. Clients follow the log by sequence number: they register, ask for what
 * changed since a number, then clear up to one, which lets old log rows go.
 */
#include "platform/calendar/CalendarDatabase.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/base/Files.h"

namespace platform::calendar {
namespace {

// Raising this needs an upgrade step in open() and the old number added to the versions accepted
// there, or existing files are refused as unknown.
constexpr int kSchemaVersion = 4;

// Run at each open, so everything is IF NOT EXISTS. A column added here reaches new files only;
// existing tables need an ALTER TABLE in open(). No foreign keys are declared, so the remove
// methods delete dependent rows themselves. UNIQUE on persistent_id and uuid makes a second record
// with the same identifier fail to insert.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS Store (ROWID INTEGER PRIMARY KEY, name TEXT, type INTEGER, persistent_id TEXT UNIQUE,
  is_local INTEGER, flags INTEGER, default_alarm_offset INTEGER, constraints_path TEXT, external_id TEXT,
  external_modification_tag TEXT, creator_bundle_id TEXT, creator_code_signing_identity TEXT);
CREATE TABLE IF NOT EXISTS Calendar (ROWID INTEGER PRIMARY KEY, store_id INTEGER, uuid TEXT UNIQUE, title TEXT,
  color TEXT, allows_events INTEGER, allows_tasks INTEGER, default_events INTEGER, default_tasks INTEGER,
  readonly INTEGER, hidden INTEGER, display_order INTEGER);
CREATE TABLE IF NOT EXISTS CalendarProperty (calendar_id INTEGER, name TEXT, value TEXT,
  PRIMARY KEY (calendar_id, name));
CREATE TABLE IF NOT EXISTS CalendarItem (ROWID INTEGER PRIMARY KEY, entity_type INTEGER, calendar_id INTEGER,
  unique_identifier TEXT, summary TEXT, location TEXT, notes TEXT, start_date REAL, end_date REAL, all_day INTEGER,
  due_date REAL, completion_date REAL, rrule TEXT, master_id INTEGER, original_start REAL,
  invitation_status INTEGER, external_id TEXT, exception_dates TEXT, extra_dates TEXT, status INTEGER,
  invitation_changed_properties INTEGER);
CREATE INDEX IF NOT EXISTS CalendarItemByCalendar ON CalendarItem (calendar_id);
CREATE INDEX IF NOT EXISTS CalendarItemByUID ON CalendarItem (unique_identifier);
CREATE INDEX IF NOT EXISTS CalendarItemByMaster ON CalendarItem (master_id);
CREATE TABLE IF NOT EXISTS Attendee (ROWID INTEGER PRIMARY KEY, item_id INTEGER, email TEXT, name TEXT,
  status INTEGER, is_self INTEGER, is_organizer INTEGER);
CREATE INDEX IF NOT EXISTS AttendeeByItem ON Attendee (item_id);
CREATE TABLE IF NOT EXISTS Alarm (ROWID INTEGER PRIMARY KEY, item_id INTEGER, external_id TEXT, trigger_offset REAL,
  snoozed_until REAL);
CREATE INDEX IF NOT EXISTS AlarmByItem ON Alarm (item_id);
CREATE TABLE IF NOT EXISTS ChangeLog (seq INTEGER PRIMARY KEY AUTOINCREMENT, entity_type INTEGER, row_id INTEGER,
  kind INTEGER);
CREATE TABLE IF NOT EXISTS ChangeClient (name TEXT PRIMARY KEY, seq INTEGER);
CREATE TABLE IF NOT EXISTS Meta (key TEXT PRIMARY KEY, value INTEGER);
)sql";

// The text is read from the connection at the time of the call, so call this before another
// statement runs on it.
Error databaseError(const sqlite::Database& db, std::int64_t code = kErrorDatabase) {
  return Error::withDescription(kErrorDomain, code, db.error().localizedDescription());
}

// One statement prepared for its use alone; or one the database keeps, reset and unbound
// when its use ends. A text whose kept statement is in use (a read nested in another of the
// same) is prepared afresh. Binds count up from the first parameter.
class Statement {
 public:
  // Relies on own_ being declared before s_: members are set up in that order, and s_ points into
  // own_.
  Statement(sqlite::Database& db, const char* sql) : own_(db.statement(sql)), s_(&*own_) {}
  // Looks the text up in the cache, prepares it on first use and marks it as taken. Because the
  // text is the key, callers pass fixed SQL and bind the values; values written into the text
  // would add an entry for each one.
  Statement(std::map<std::string, PreparedStatement, std::less<>>& kept, sqlite::Database& db, const std::string& sql) {
    auto found = kept.find(sql);
    if (found == kept.end()) {
      // A text that fails to prepare is not cached; the use falls back to a statement of its own.
      auto made = db.prepare(sql);
      if (!made) {
        own_.emplace(db.statement(sql));
        s_ = &*own_;
        return;
      }
      found = kept.emplace(sql, PreparedStatement{std::move(*made), false}).first;
    }
    // Sharing the statement here would reset the outer read and overwrite its parameters in the
    // middle of its loop.
    if (found->second.inUse) {
      own_.emplace(db.statement(sql));
      s_ = &*own_;
      return;
    }
    // A std::map does not move its entries when others are added, so this pointer holds while
    // nested uses add more texts.
    kept_ = &found->second;
    kept_->inUse = true;
    s_ = &kept_->statement;
  }
  // Hands a kept statement back. Without the reset it could go on holding a read open and carry
  // old values into the next use; a statement in own_ is simply destroyed.
  ~Statement() {
    if (!kept_) return;
    s_->reset(true);
    kept_->inUse = false;
  }
  // A copy would clear inUse twice and release the statement while the other object still used it.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  template <typename T>
  Statement& bind(const T& v) {
    // n_ never goes back, so one object serves one set of values: the first bind fills parameter
    // 1, the next 2. Loops that write several rows therefore make a new Statement in each pass.
    s_->bind(++n_, v);
    return *this;
  }
  bool row() { return s_->row(); }
  // For statements that give no rows: true when the step ran to the end, false when it failed or
  // when a row came back.
  bool done() {
    auto stepped = s_->step();
    return stepped && !*stepped;
  }
  std::int64_t integer(int c) { return s_->integer(c); }
  double real(int c) { return s_->real(c); }
  // The optional readers keep a null column apart from a stored 0 or empty text, which the plain
  // readers can't show.
  std::optional<double> optionalReal(int c) {
    if (s_->isNull(c)) return std::nullopt;
    return real(c);
  }
  std::optional<std::int64_t> optionalInteger(int c) {
    if (s_->isNull(c)) return std::nullopt;
    return integer(c);
  }
  std::optional<std::string> optionalText(int c) {
    if (s_->isNull(c)) return std::nullopt;
    return text(c);
  }
  std::string text(int c) { return s_->text(c); }

 private:
  // Filled only when the statement isn't from the cache. s_ points to whichever statement is in
  // use, and kept_ is null unless there is a cache entry to release.
  std::optional<sqlite::Statement> own_;
  sqlite::Statement* s_ = nullptr;
  PreparedStatement* kept_ = nullptr;
  int n_ = 0;
};

// readStore reads by position, 0 to 11 in this order. A column added or moved here must be added
// or moved there too.
constexpr const char* kStoreColumns =
    "ROWID, name, type, persistent_id, is_local, flags, default_alarm_offset, constraints_path, external_id, "
    "external_modification_tag, creator_bundle_id, creator_code_signing_identity";
Store readStore(Statement& s) {
  Store store{s.integer(0), s.text(1), static_cast<std::int32_t>(s.integer(2)), s.text(3), s.integer(4) != 0};
  // A null flags column stands for the default flags, not for no flags at all.
  store.flags = static_cast<std::uint32_t>(s.optionalInteger(5).value_or(kStoreDefaultFlags));
  store.defaultAlarmOffset = s.optionalInteger(6);
  store.constraintsDescriptionPath = s.optionalText(7);
  store.externalID = s.optionalText(8);
  store.externalModificationTag = s.optionalText(9);
  store.creatorBundleID = s.optionalText(10);
  store.creatorCodeSigningIdentity = s.optionalText(11);
  return store;
}

// The values of a store's columns after name, type, persistent_id and is_local, in order.
Statement& bindStoreAttributes(Statement& s, const Store& store) {
  return s.bind(static_cast<std::int64_t>(store.flags))
      .bind(store.defaultAlarmOffset)
      .bind(store.constraintsDescriptionPath)
      .bind(store.externalID)
      .bind(store.externalModificationTag)
      .bind(store.creatorBundleID)
      .bind(store.creatorCodeSigningIdentity);
}

// Positions 0 to 11 of readCalendar. The properties live in a table of their own and are filled in
// by withProperties.
constexpr const char* kCalendarColumns =
    "ROWID, store_id, uuid, title, color, allows_events, allows_tasks, default_events, default_tasks, readonly, hidden, "
    "display_order";
Calendar readCalendar(Statement& s) {
  Calendar c;
  c.rowID = s.integer(0);
  c.storeRowID = s.integer(1);
  c.uuid = s.text(2);
  c.title = s.text(3);
  c.color = s.text(4);
  c.allowsEvents = s.integer(5) != 0;
  c.allowsTasks = s.integer(6) != 0;
  c.isDefaultForEvents = s.integer(7) != 0;
  c.isDefaultForTasks = s.integer(8) != 0;
  c.isReadonly = s.integer(9) != 0;
  c.isHidden = s.integer(10) != 0;
  c.displayOrder = static_cast<std::int32_t>(s.integer(11));
  return c;
}

// A list of dates as its column holds it: whole seconds since 2001, comma-separated.
std::string datesText(const std::vector<double>& dates) {
  std::string text;
  // Fractions of a second are rounded away: 3600.6 and 7200 become "3601,7200". An empty list
  // becomes empty text, which datesFrom turns back into an empty list.
  for (double d : dates) text += (text.empty() ? "" : ",") + std::to_string(std::llround(d));
  return text;
}
// Cuts the text at its commas. For "3601,7200" the first comma is at 4, so the pieces are
// characters 0 to 3 and then 5 to the end.
std::vector<double> datesFrom(const std::string& text) {
  std::vector<double> dates;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    // std::stoll throws on a piece that holds no number or one out of range. Such a piece is
    // dropped and the rest still read: "100,,x,200" gives 100 and 200.
    try {
      dates.push_back(static_cast<double>(std::stoll(text.substr(at, comma - at))));
    } catch (...) {
    }
    at = comma + 1;
  }
  return dates;
}

// Positions 0 to 20 of readItem; the two must change together.
constexpr const char* kItemColumns =
    "ROWID, entity_type, calendar_id, unique_identifier, summary, location, notes, start_date, end_date, all_day, "
    "due_date, completion_date, rrule, master_id, original_start, invitation_status, external_id, exception_dates, "
    "extra_dates, status, invitation_changed_properties";
// Fills the item's own columns only. Attendees and alarms are in other tables, and the callers add
// them.
Item readItem(Statement& s) {
  Item i;
  i.rowID = s.integer(0);
  i.entityType = static_cast<std::int32_t>(s.integer(1));
  i.calendarRowID = s.integer(2);
  i.uniqueIdentifier = s.text(3);
  i.summary = s.text(4);
  i.location = s.text(5);
  i.notes = s.text(6);
  i.start = s.real(7);
  i.end = s.real(8);
  i.allDay = s.integer(9) != 0;
  i.dueDate = s.optionalReal(10);
  i.completionDate = s.optionalReal(11);
  i.recurrenceRule = s.text(12);
  i.masterRowID = s.optionalInteger(13);
  i.originalStart = s.optionalReal(14);
  i.invitationStatus = static_cast<std::int32_t>(s.integer(15));
  i.externalID = s.text(16);
  i.exceptionDates = datesFrom(s.text(17));
  i.extraDates = datesFrom(s.text(18));
  i.status = static_cast<std::int32_t>(s.integer(19));
  i.invitationChangedProperties = static_cast<std::int32_t>(s.integer(20));
  return i;
}

// The parts passed in are constants, so each kind of read always gives the same text and finds its
// kept statement again.
std::string select(const char* columns, const char* table, const char* rest) {
  return std::string("SELECT ") + columns + " FROM " + table + " " + rest;
}

}  // namespace

// Steps in order: tell whether the file is a calendar store, alter tables of older versions,
// create what is missing, then stamp the version. `made` owns the connection from early on, so an
// early return closes it.
Result<std::unique_ptr<CalendarDatabase>> CalendarDatabase::open(const std::filesystem::path& path) {
  std::error_code error;
  // The error isn't looked at: if the folder can't be made, opening the file below fails and
  // reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  // SQLite's own locking: the store's object is handed between threads.
  auto opened = sqlite::Database::open(path, {.busyTimeoutMilliseconds = 5000, .connectionMutex = true});
  if (!opened) return Error::withDescription(kErrorDomain, kErrorDatabase, opened.error().localizedDescription());
  sqlite::Database& db = **opened;
  // Only the owning pointer moves, not the database object, so `db` stays valid.
  std::unique_ptr<CalendarDatabase> made(new CalendarDatabase(std::move(*opened)));
  // A file that is not a database fails the first read; one of another schema has tables
  // of other names, which the check of its version tells apart.
  int version = -1;
  {
    // The inner block ends this read before the journal mode and the tables change.
    Statement s(db, "PRAGMA user_version");
    if (!s.row()) return databaseError(db, kErrorDamaged);
    version = static_cast<int>(s.integer(0));
  }
  if (version != 0 && version != 1 && version != 2 && version != 3 && version != kSchemaVersion) {
    return Error::withDescription(kErrorDomain, kErrorDamaged, "not a calendar store of a known version");
  }
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the new columns have to be
  // added by ALTER TABLE.
  if (version == 1) {
    // A store of the first version gains the recurrence exceptions, extra dates and status.
    for (const char* column : {"exception_dates TEXT", "extra_dates TEXT", "status INTEGER"}) {
      if (auto added = made->exec((std::string("ALTER TABLE CalendarItem ADD COLUMN ") + column).c_str()); !added) {
        return added.error();
      }
    }
  }
  // Version 1 passes through this step as well as the one above; version 2 needs just this one.
  if (version == 1 || version == 2) {
    // Then which properties of an invitation its organizer changed.
    if (auto added = made->exec("ALTER TABLE CalendarItem ADD COLUMN invitation_changed_properties INTEGER"); !added) {
      return added.error();
    }
  }
  // SQLite reports 0 for a brand-new file and for a database that never set the number. Only a
  // file without tables, indexes or other schema entries is taken as new.
  if (version == 0) {
    Statement tables(db, "SELECT count(*) FROM sqlite_master");
    if (!tables.row()) return databaseError(db, kErrorDamaged);
    if (tables.integer(0) != 0) return Error::withDescription(kErrorDomain, kErrorDamaged, "not a calendar store");
  }
  // Comes after the checks, so a file refused above does not have its journal mode changed. In WAL
  // mode readers and a writer on other connections don't block each other.
  if (auto status = made->exec("PRAGMA journal_mode=wal"); !status) return status.error();
  if (!db.exec(kSchema)) return databaseError(db, kErrorDamaged);
  // A new file comes through here too, but the schema above gave its Store table these columns
  // already, so nothing is added.
  if (version != kSchemaVersion) {
    // Stores kept before their attributes were: each column they lack is added, the flags
    // with what such stores were always taken to allow. Asked of the table itself, so that
    // a process stopped halfway adds the rest at its next open.
    std::set<std::string> columns;
    {
      Statement info(db, "PRAGMA table_info(Store)");
      while (info.row()) columns.insert(info.text(1));
    }
    // SQLite adds a NOT NULL column to an existing table only with a default that isn't null;
    // existing rows then read as that default.
    const std::string flags = "flags INTEGER NOT NULL DEFAULT " + std::to_string(kStoreDefaultFlags);
    for (const std::string& column :
         {flags, std::string("default_alarm_offset INTEGER"), std::string("constraints_path TEXT"),
          std::string("external_id TEXT"), std::string("external_modification_tag TEXT"),
          std::string("creator_bundle_id TEXT"), std::string("creator_code_signing_identity TEXT")}) {
      // The name is the text before the first space: "flags INTEGER NOT NULL ..." gives "flags".
      if (columns.count(column.substr(0, column.find(' ')))) continue;
      if (auto added = made->exec(("ALTER TABLE Store ADD COLUMN " + column).c_str()); !added) return added.error();
    }
  }
  // Stamped last, so the file doesn't claim the current version before its tables have the
  // columns.
  if (auto status = made->exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()); !status) return status.error();
  return made;
}

// quick_check answers with a single row "ok", or with rows that each describe a problem, of which
// the first goes into the error. It reads through the whole file, so its cost grows with the
// store, and it doesn't compare indexes with their tables.
Status CalendarDatabase::readsWhole() {
  Statement check(prepared_, *db_, "PRAGMA quick_check");
  if (!check.row()) return databaseError(*db_, kErrorDamaged);
  const std::string first = check.text(0);
  if (first != "ok") return Error::withDescription(kErrorDomain, kErrorDamaged, "the calendar store is damaged: " + first);
  return Success{};
}

// Opens the file at the phone's usual path and makes sure it has a local store. If that can't be
// added, the open as a whole fails and the connection closes.
Result<std::unique_ptr<CalendarDatabase>> CalendarDatabase::openDefault() {
  auto opened = open(files::devicePath(kDefaultDatabasePhonePath));
  if (!opened) return opened;
  if (auto made = (*opened)->ensureLocalStore(); !made) return made.error();
  return opened;
}

// An open transaction rolls back as it goes, before the statements and the connection.
CalendarDatabase::~CalendarDatabase() = default;

Status CalendarDatabase::exec(const char* sql) {
  if (!db_->exec(sql)) return databaseError(*db_);
  return Success{};
}

// A null value deletes the key; deleting one that isn't there succeeds.
Status CalendarDatabase::setInfo(const std::string& key, const std::optional<std::vector<std::uint8_t>>& value) {
  // The owner's keys live apart from the store's own in the same table.
  const std::string stored = "info." + key;
  auto s = db_->statement(value ? "INSERT OR REPLACE INTO Meta (key, value) VALUES (?1, ?2)" : "DELETE FROM Meta WHERE key = ?1");
  s.bind(1, stored);
  if (value) s.bind(2, *value);
  if (!s.run()) return databaseError(*db_);
  return Success{};
}

// Gives nullopt for a key that was never set. The cast returns bytes whatever type the value was
// stored as.
std::optional<std::vector<std::uint8_t>> CalendarDatabase::info(const std::string& key) {
  const std::string stored = "info." + key;
  auto s = db_->statement("SELECT CAST(value AS BLOB) FROM Meta WHERE key = ?1");
  s.bind(1, stored);
  std::optional<std::vector<std::uint8_t>> found;
  if (s.row()) found = s.blob(0);
  return found;
}

// Transactions don't nest: a call while one is open does nothing, and the first save() or revert()
// ends it for everyone who called begin().
void CalendarDatabase::begin() {
  if (transaction_) return;
  if (auto begun = sqlite::Transaction::begin(*db_)) transaction_.emplace(std::move(*begun));
}

// Success without an open transaction, since there is nothing left to keep.
Status CalendarDatabase::save() {
  if (!transaction_) return Success{};
  // Holds the records added in the open transaction. They count as temporary only until it ends,
  // either way.
  temporary_.clear();
  // A commit that fails rolls back: nothing half-kept.
  auto committed = transaction_->commit();
  // Dropped whether or not the commit worked, so the next begin() starts a new one.
  transaction_.reset();
  if (!committed) return Error::withDescription(kErrorDomain, kErrorDatabase, committed.error().localizedDescription());
  return Success{};
}

// Holds one read transaction for the object's lifetime, so several reads see the same state even
// if another connection writes between them. SQLite refuses a BEGIN inside a transaction, so with
// one already open this does nothing and relies on that one.
CalendarDatabase::ReadSnapshot::ReadSnapshot(CalendarDatabase& db) : db_(db) {
  if (db_.transaction_ || db_.db_->inTransaction()) return;
  // DEFERRED takes no lock yet; the view is fixed at the first read. owned_ is true only if the
  // BEGIN worked, so the destructor doesn't end a transaction it didn't start.
  owned_ = static_cast<bool>(db_.exec("BEGIN DEFERRED"));
}

CalendarDatabase::ReadSnapshot::~ReadSnapshot() {
  // The transaction may already have ended, for example when SQLite rolled it back after an error.
  if (!owned_ || !db_.db_->inTransaction()) return;
  // A commit that fails can leave the transaction open, which would make the next BEGIN fail;
  // hence the rollback.
  if (!db_.exec("COMMIT")) (void)db_.db_->exec("ROLLBACK");
}

// Undoes everything since begin(), change log rows included, as they were written in the same
// transaction.
void CalendarDatabase::revert() {
  temporary_.clear();
  if (!transaction_) return;
  transaction_->rollback();
  transaction_.reset();
}

// Appends one row, which takes the next sequence number. In a transaction it is kept or undone
// together with the change it describes, so call it from the method that makes the change.
Status CalendarDatabase::logChange(std::int32_t entityType, std::int64_t rowID, ChangeKind kind) {
  Statement s(prepared_, *db_, "INSERT INTO ChangeLog (entity_type, row_id, kind) VALUES (?, ?, ?)");
  if (!s.bind(entityType).bind(rowID).bind(static_cast<int>(kind)).done()) return databaseError(*db_);
  return Success{};
}

// Stores

std::vector<Store> CalendarDatabase::stores() {
  std::vector<Store> out;
  Statement s(prepared_, *db_, select(kStoreColumns, "Store", "ORDER BY ROWID").c_str());
  while (s.row()) out.push_back(readStore(s));
  return out;
}

// Gives nullopt when there is no such row, as the other single-record lookups here do.
std::optional<Store> CalendarDatabase::store(std::int64_t rowID) {
  Statement s(prepared_, *db_, select(kStoreColumns, "Store", "WHERE ROWID = ?").c_str());
  if (s.bind(rowID).row()) return readStore(s);
  return std::nullopt;
}

std::optional<Store> CalendarDatabase::storeWithPersistentID(const std::string& id) {
  Statement s(prepared_, *db_, select(kStoreColumns, "Store", "WHERE persistent_id = ?").c_str());
  if (s.bind(id).row()) return readStore(s);
  return std::nullopt;
}

// If several stores are marked local, the one with the lowest row number is taken.
std::optional<Store> CalendarDatabase::localStore() {
  Statement s(prepared_, *db_, select(kStoreColumns, "Store", "WHERE is_local = 1 ORDER BY ROWID LIMIT 1").c_str());
  if (s.row()) return readStore(s);
  return std::nullopt;
}

// The row number in `store` is ignored; SQLite picks one and it is returned. A persistent ID
// already in use fails on the UNIQUE column.
Result<std::int64_t> CalendarDatabase::addStore(Store store) {
  Statement s(prepared_, *db_,
              "INSERT INTO Store (name, type, persistent_id, is_local, flags, default_alarm_offset, constraints_path, "
              "external_id, external_modification_tag, creator_bundle_id, creator_code_signing_identity) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!bindStoreAttributes(s.bind(store.name).bind(store.type).bind(store.accountPersistentID).bind(store.isLocal), store)
           .done()) {
    return databaseError(*db_);
  }
  // Has to be read before logChange, which inserts a row of its own and would change the answer.
  std::int64_t row = db_->lastInsertRowid();
  if (auto logged = logChange(kStore, row, kInsert); !logged) return logged.error();
  // Outside a transaction the row is already committed, so it isn't marked as temporary.
  if (transaction_) temporary_.insert({kStore, row});
  return row;
}

// Writes the columns from `store`, so pass one that was read in full; a field left empty
// overwrites the stored value.
Status CalendarDatabase::updateStore(const Store& store) {
  Statement s(prepared_, *db_,
              "UPDATE Store SET name = ?, type = ?, persistent_id = ?, is_local = ?, flags = ?, default_alarm_offset = ?, "
              "constraints_path = ?, external_id = ?, external_modification_tag = ?, creator_bundle_id = ?, "
              "creator_code_signing_identity = ? WHERE ROWID = ?");
  if (!bindStoreAttributes(s.bind(store.name).bind(store.type).bind(store.accountPersistentID).bind(store.isLocal), store)
           .bind(store.rowID)
           .done()) {
    return databaseError(*db_);
  }
  // An UPDATE that matches no row is no error to SQLite; the count tells. It must be read before
  // logChange, whose insert sets the count to 1.
  if (db_->changes() == 0) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such store");
  return logChange(kStore, store.rowID, kUpdate);
}

// Removes the calendars first, through removeCalendar, so that their items go too and each gets
// its own entry in the log. Several statements run, so wrap the call in begin() and save() to have
// them kept or undone as one.
Status CalendarDatabase::removeStore(std::int64_t rowID) {
  for (const auto& calendar : calendars(rowID)) {
    if (auto removed = removeCalendar(calendar.rowID); !removed) return removed;
  }
  Statement s(prepared_, *db_, "DELETE FROM Store WHERE ROWID = ?");
  if (!s.bind(rowID).done()) return databaseError(*db_);
  if (db_->changes() == 0) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such store");
  return logChange(kStore, rowID, kDelete);
}

// Does nothing once a local store exists, even if its calendars were removed since. The two
// calendars have fixed identifiers, so they are the same in each newly made database.
Status CalendarDatabase::ensureLocalStore() {
  if (localStore()) return Success{};
  // The 0 is a placeholder for the row number, which addStore doesn't use.
  auto store = addStore(Store{0, "On My Phone", 0, "local", true});
  if (!store) return store.error();
  Calendar events;
  events.storeRowID = *store;
  events.uuid = "00000000-0000-4000-8000-00000000CA1E";
  events.title = "Calendar";
  events.color = "#1badf8";
  events.isDefaultForEvents = true;
  if (auto added = addCalendar(events); !added) return added.error();
  Calendar reminders;
  reminders.storeRowID = *store;
  reminders.uuid = "00000000-0000-4000-8000-0000000074A5";
  reminders.title = "Reminders";
  reminders.color = "#ff9500";
  // Sets both flags, as a reminders list takes tasks and no events; the events calendar above
  // keeps the defaults of Calendar.
  reminders.allowsEvents = false;
  reminders.allowsTasks = true;
  reminders.isDefaultForTasks = true;
  if (auto added = addCalendar(reminders); !added) return added.error();
  return Success{};
}

// Calendars

std::vector<Calendar> CalendarDatabase::calendars(std::optional<std::int64_t> storeRowID) {
  // Without a store number the calendars of all stores are returned, in row order.
  std::vector<Calendar> out;
  if (storeRowID) {
    Statement s(prepared_, *db_, select(kCalendarColumns, "Calendar", "WHERE store_id = ? ORDER BY ROWID").c_str());
    s.bind(*storeRowID);
    while (s.row()) out.push_back(readCalendar(s));
  } else {
    Statement s(prepared_, *db_, select(kCalendarColumns, "Calendar", "ORDER BY ROWID").c_str());
    while (s.row()) out.push_back(readCalendar(s));
  }
  // Runs one more read per calendar for its properties, after the list itself is complete.
  for (auto& c : out) c = withProperties(std::move(c));
  return out;
}

std::optional<Calendar> CalendarDatabase::calendar(std::int64_t rowID) {
  Statement s(prepared_, *db_, select(kCalendarColumns, "Calendar", "WHERE ROWID = ?").c_str());
  // The statement is still on its row here; withProperties uses a different text and so a
  // different kept statement.
  if (s.bind(rowID).row()) return withProperties(readCalendar(s));
  return std::nullopt;
}

std::optional<Calendar> CalendarDatabase::calendarWithUUID(const std::string& uuid) {
  Statement s(prepared_, *db_, select(kCalendarColumns, "Calendar", "WHERE uuid = ?").c_str());
  if (s.bind(uuid).row()) return withProperties(readCalendar(s));
  return std::nullopt;
}

// Nothing in the table keeps two calendars from being marked as default, so the lowest row number
// decides. Any type but kTask is answered with the events default.
std::optional<Calendar> CalendarDatabase::defaultCalendar(EntityType type) {
  const char* where = type == kTask ? "WHERE default_tasks = 1 ORDER BY ROWID LIMIT 1"
                                    : "WHERE default_events = 1 ORDER BY ROWID LIMIT 1";
  Statement s(prepared_, *db_, select(kCalendarColumns, "Calendar", where).c_str());
  if (s.row()) return withProperties(readCalendar(s));
  return std::nullopt;
}

Result<std::int64_t> CalendarDatabase::addCalendar(Calendar c) {
  Statement s(prepared_, *db_,
              "INSERT INTO Calendar (store_id, uuid, title, color, allows_events, allows_tasks, default_events, "
              "default_tasks, readonly, hidden, display_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!s.bind(c.storeRowID).bind(c.uuid).bind(c.title).bind(c.color).bind(c.allowsEvents).bind(c.allowsTasks)
           .bind(c.isDefaultForEvents).bind(c.isDefaultForTasks).bind(c.isReadonly).bind(c.isHidden)
           .bind(c.displayOrder).done()) {
    return databaseError(*db_);
  }
  // Read before writeProperties and logChange, since both insert rows and would change it.
  std::int64_t row = db_->lastInsertRowid();
  // writeProperties files the properties under c.rowID, which the caller's value doesn't have yet.
  c.rowID = row;
  if (auto written = writeProperties(c); !written) return written.error();
  if (auto logged = logChange(kCalendar, row, kInsert); !logged) return logged.error();
  if (transaction_) temporary_.insert({kCalendar, row});
  return row;
}

// Replaces the columns and the full set of properties. A Calendar built by hand with no properties
// therefore deletes the stored ones: read it, change it, then pass it here.
Status CalendarDatabase::updateCalendar(const Calendar& c) {
  Statement s(prepared_, *db_,
              "UPDATE Calendar SET store_id = ?, uuid = ?, title = ?, color = ?, allows_events = ?, allows_tasks = ?, "
              "default_events = ?, default_tasks = ?, readonly = ?, hidden = ?, display_order = ? WHERE ROWID = ?");
  if (!s.bind(c.storeRowID).bind(c.uuid).bind(c.title).bind(c.color).bind(c.allowsEvents).bind(c.allowsTasks)
           .bind(c.isDefaultForEvents).bind(c.isDefaultForTasks).bind(c.isReadonly).bind(c.isHidden)
           .bind(c.displayOrder).bind(c.rowID).done()) {
    return databaseError(*db_);
  }
  // Checked before the properties are written, so an unknown row number leaves no properties
  // behind.
  if (db_->changes() == 0) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such calendar");
  if (auto written = writeProperties(c); !written) return written;
  return logChange(kCalendar, c.rowID, kUpdate);
}

Calendar CalendarDatabase::withProperties(Calendar calendar) {
  Statement s(prepared_, *db_, "SELECT name, value FROM CalendarProperty WHERE calendar_id = ?");
  s.bind(calendar.rowID);
  while (s.row()) calendar.properties[s.text(0)] = s.text(1);
  return calendar;
}

// Deletes the stored properties and inserts the given ones, so a name missing from the map is gone
// afterwards. An empty map just clears them.
Status CalendarDatabase::writeProperties(const Calendar& calendar) {
  Statement cleared(prepared_, *db_, "DELETE FROM CalendarProperty WHERE calendar_id = ?");
  if (!cleared.bind(calendar.rowID).done()) return databaseError(*db_);
  for (const auto& [name, value] : calendar.properties) {
    Statement s(prepared_, *db_, "INSERT INTO CalendarProperty (calendar_id, name, value) VALUES (?, ?, ?)");
    if (!s.bind(calendar.rowID).bind(name).bind(value).done()) return databaseError(*db_);
  }
  return Success{};
}

// Moves the default mark for one entity type from the present calendar to the chosen one. It fails
// if the calendar doesn't exist or doesn't take that type, and writes nothing if the mark is
// already there.
Status CalendarDatabase::setDefaultCalendar(EntityType type, std::int64_t calendarRowID) {
  auto chosen = calendar(calendarRowID);
  if (!chosen) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such calendar");
  const bool task = type == kTask;
  if (task ? !chosen->allowsTasks : !chosen->allowsEvents) {
    return Error::withDescription(kErrorDomain, kErrorNotFound,
                                  task ? "the calendar takes no reminders" : "the calendar takes no events");
  }
  auto previous = defaultCalendar(type);
  if (previous && previous->rowID == calendarRowID) return Success{};
  // Both updates must land together, or there could be no default at all. If the caller has a
  // transaction open, the writes join it and the caller decides whether to save or revert;
  // otherwise this method opens and ends its own.
  const bool own = !transaction_;
  if (own) begin();
  // Takes the calendar by value, changes the one mark and writes the whole record back, properties
  // included, since both calendars were read with them.
  auto flag = [&](Calendar c, bool on) {
    (task ? c.isDefaultForTasks : c.isDefaultForEvents) = on;
    return updateCalendar(c);
  };
  // With no earlier default there is nothing to clear, so the step counts as done.
  Status written = previous ? flag(*previous, false) : Status(Success{});
  if (written) written = flag(*chosen, true);
  if (!own) return written;
  if (!written) {
    revert();
    return written;
  }
  return save();
}

// Items go first, through removeItem, so each is logged as deleted. items() returns a finished
// list, so deleting rows doesn't disturb the loop, and detached occurrences, which that list
// leaves out, go with their series.
Status CalendarDatabase::removeCalendar(std::int64_t rowID) {
  for (const auto& item : items(rowID)) {
    if (auto removed = removeItem(item.rowID); !removed) return removed;
  }
  Statement s(prepared_, *db_, "DELETE FROM Calendar WHERE ROWID = ?");
  if (!s.bind(rowID).done()) return databaseError(*db_);
  // Known only after the delete: for an unknown row number the loop above normally finds no items
  // and this is the first sign of it.
  if (db_->changes() == 0) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such calendar");
  Statement properties(prepared_, *db_, "DELETE FROM CalendarProperty WHERE calendar_id = ?");
  if (!properties.bind(rowID).done()) return databaseError(*db_);
  return logChange(kCalendar, rowID, kDelete);
}

// Items

std::vector<Attendee> CalendarDatabase::attendeesOf(std::int64_t itemRowID) {
  std::vector<Attendee> out;
  Statement s(prepared_, *db_, "SELECT email, name, status, is_self, is_organizer FROM Attendee WHERE item_id = ? ORDER BY ROWID");
  s.bind(itemRowID);
  while (s.row()) {
    out.push_back(Attendee{s.text(0), s.text(1), static_cast<std::int32_t>(s.integer(2)), s.integer(3) != 0,
                           s.integer(4) != 0});
  }
  return out;
}

// Despite its name this replaces the alarms as well as the attendees. Old rows are deleted and the
// lists written in their order, which the readers get back by sorting on ROWID. item.rowID must
// already be set.
Status CalendarDatabase::writeAttendees(const Item& item) {
  Statement clear(prepared_, *db_, "DELETE FROM Attendee WHERE item_id = ?");
  if (!clear.bind(item.rowID).done()) return databaseError(*db_);
  for (const auto& a : item.attendees) {
    // Made anew in each pass: its end resets the kept statement, so the next pass can take it
    // again with the binds starting at 1.
    Statement s(prepared_, *db_, "INSERT INTO Attendee (item_id, email, name, status, is_self, is_organizer) VALUES (?, ?, ?, ?, ?, ?)");
    if (!s.bind(item.rowID).bind(a.email).bind(a.name).bind(a.status).bind(a.isSelf).bind(a.isOrganizer).done()) {
      return databaseError(*db_);
    }
  }
  Statement clearAlarms(prepared_, *db_, "DELETE FROM Alarm WHERE item_id = ?");
  if (!clearAlarms.bind(item.rowID).done()) return databaseError(*db_);
  for (const auto& a : item.alarms) {
    Statement s(prepared_, *db_, "INSERT INTO Alarm (item_id, external_id, trigger_offset, snoozed_until) VALUES (?, ?, ?, ?)");
    if (!s.bind(item.rowID).bind(a.externalID).bind(a.triggerOffset).bind(a.snoozedUntil).done()) {
      return databaseError(*db_);
    }
  }
  return Success{};
}

// snoozed_until may be null, for an alarm that isn't snoozed, so it is read as an optional.
std::vector<Alarm> CalendarDatabase::alarmsOf(std::int64_t itemRowID) {
  std::vector<Alarm> out;
  Statement s(prepared_, *db_, "SELECT external_id, trigger_offset, snoozed_until FROM Alarm WHERE item_id = ? ORDER BY ROWID");
  s.bind(itemRowID);
  while (s.row()) out.push_back(Alarm{s.text(0), s.real(1), s.optionalReal(2)});
  return out;
}

// Returns the calendar's single items and series, with attendees and alarms. Detached occurrences
// have a master_id and are left out; detachedItems gives those for one series.
std::vector<Item> CalendarDatabase::items(std::int64_t calendarRowID, std::optional<EntityType> type) {
  std::vector<Item> out;
  Statement s(prepared_, *db_, select(kItemColumns, "CalendarItem",
                          "WHERE calendar_id = ? AND master_id IS NULL AND (? = 0 OR entity_type = ?) ORDER BY ROWID")
                       .c_str());
  // Bound twice: 0 makes "? = 0" true and lets both types through, otherwise the second use
  // compares entity_type with it.
  const int entity = type ? static_cast<int>(*type) : 0;
  s.bind(calendarRowID).bind(entity).bind(entity);
  while (s.row()) out.push_back(readItem(s));
  if (out.empty()) return out;
  // The calendar's attendees and alarms come in one read each, not two statements per item:
  // a walk over years of a calendar would otherwise prepare thousands of them.
  std::unordered_map<std::int64_t, Item*> byRow;
  // Points into `out`, so nothing may be added to or removed from the vector after this.
  for (auto& item : out) byRow.emplace(item.rowID, &item);
  // Must select the same items as the first read, with the same three binds. If they drift apart,
  // items silently come back without their attendees or alarms.
  constexpr const char* kItemsOfCalendar =
      "item_id IN (SELECT ROWID FROM CalendarItem WHERE calendar_id = ? AND master_id IS NULL AND (? = 0 OR entity_type = ?))";
  Statement attendees(prepared_, *db_, (std::string("SELECT item_id, email, name, status, is_self, is_organizer FROM Attendee WHERE ") +
                            kItemsOfCalendar + " ORDER BY ROWID")
                               .c_str());
  attendees.bind(calendarRowID).bind(entity).bind(entity);
  while (attendees.row()) {
    // Another connection may add an item between the two reads; its rows have no match here and
    // are skipped. A ReadSnapshot around the call keeps the reads on one state.
    if (auto found = byRow.find(attendees.integer(0)); found != byRow.end()) {
      found->second->attendees.push_back(Attendee{attendees.text(1), attendees.text(2),
                                                  static_cast<std::int32_t>(attendees.integer(3)),
                                                  attendees.integer(4) != 0, attendees.integer(5) != 0});
    }
  }
  Statement alarms(prepared_, *db_, (std::string("SELECT item_id, external_id, trigger_offset, snoozed_until FROM Alarm WHERE ") +
                         kItemsOfCalendar + " ORDER BY ROWID")
                            .c_str());
  alarms.bind(calendarRowID).bind(entity).bind(entity);
  while (alarms.row()) {
    if (auto found = byRow.find(alarms.integer(0)); found != byRow.end()) {
      found->second->alarms.push_back(Alarm{alarms.text(1), alarms.real(2), alarms.optionalReal(3)});
    }
  }
  return out;
}

// Sorted by the time each occurrence had in the series, not by the time it was moved to. An item
// without detached occurrences gives an empty list.
std::vector<Item> CalendarDatabase::detachedItems(std::int64_t masterRowID) {
  std::vector<Item> out;
  Statement s(prepared_, *db_, select(kItemColumns, "CalendarItem", "WHERE master_id = ? ORDER BY original_start, ROWID").c_str());
  s.bind(masterRowID);
  while (s.row()) out.push_back(readItem(s));
  for (auto& item : out) {
    item.attendees = attendeesOf(item.rowID);
    item.alarms = alarmsOf(item.rowID);
  }
  return out;
}

// Finds detached occurrences as well as series and single items, since it goes by row number
// alone.
std::optional<Item> CalendarDatabase::item(std::int64_t rowID) {
  std::optional<Item> out;
  {
    Statement s(prepared_, *db_, select(kItemColumns, "CalendarItem", "WHERE ROWID = ?").c_str());
    if (s.bind(rowID).row()) out = readItem(s);
  }
  if (out) {
    out->attendees = attendeesOf(out->rowID);
    out->alarms = alarmsOf(out->rowID);
  }
  return out;
}

// Looks among single items and series only, leaving detached occurrences out. If several match,
// the lowest row number wins; without a calendar number all calendars are searched.
std::optional<Item> CalendarDatabase::itemWithUniqueIdentifier(const std::string& uid,
                                                               std::optional<std::int64_t> calendarRowID) {
  std::optional<Item> out;
  {
    Statement s(prepared_, *db_, select(kItemColumns, "CalendarItem",
                            "WHERE unique_identifier = ? AND master_id IS NULL AND (? = 0 OR calendar_id = ?) "
                            "ORDER BY ROWID LIMIT 1")
                         .c_str());
    // The 1 or 0 switches the calendar filter: with 0 the condition is true for each row and the
    // third value, also 0, is not used.
    s.bind(uid).bind(calendarRowID ? 1 : 0).bind(calendarRowID.value_or(0));
    if (s.row()) out = readItem(s);
  }
  if (out) {
    out->attendees = attendeesOf(out->rowID);
    out->alarms = alarmsOf(out->rowID);
  }
  return out;
}

// Turns a type and row number into a record ID, but only if that record exists now.
std::optional<RecordID> CalendarDatabase::recordForRow(std::int32_t entityType, std::int64_t rowID) {
  switch (entityType) {
    case kStore:
      return store(rowID) ? std::optional<RecordID>(RecordID{kStore, rowID}) : std::nullopt;
    case kCalendar:
      return calendar(rowID) ? std::optional<RecordID>(RecordID{kCalendar, rowID}) : std::nullopt;
    case kEvent:
    case kTask: {
      auto found = item(rowID);
      // Events and tasks share one table and its row numbers, so the stored type must match: row 7
      // holding a task gives nullopt when asked for as an event.
      return found && found->entityType == entityType ? std::optional<RecordID>(RecordID{entityType, rowID})
                                                      : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Inserts the item, then its attendees and alarms, then the log entry. As these are several
// statements, use begin() and save() if they must be kept or undone as one. The caller's row
// number is ignored and the new one returned.
Result<std::int64_t> CalendarDatabase::addItem(Item i) {
  Statement s(prepared_, *db_,
              "INSERT INTO CalendarItem (entity_type, calendar_id, unique_identifier, summary, location, notes, "
              "start_date, end_date, all_day, due_date, completion_date, rrule, master_id, original_start, "
              "invitation_status, external_id, exception_dates, extra_dates, status, invitation_changed_properties) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!s.bind(i.entityType).bind(i.calendarRowID).bind(i.uniqueIdentifier).bind(i.summary).bind(i.location)
           .bind(i.notes).bind(i.start).bind(i.end).bind(i.allDay).bind(i.dueDate).bind(i.completionDate)
           .bind(i.recurrenceRule).bind(i.masterRowID).bind(i.originalStart).bind(i.invitationStatus)
           .bind(i.externalID).bind(datesText(i.exceptionDates)).bind(datesText(i.extraDates)).bind(i.status)
           .bind(i.invitationChangedProperties).done()) {
    return databaseError(*db_);
  }
  // Read before writeAttendees inserts its rows, and stored in the item because those rows are
  // filed under it.
  i.rowID = db_->lastInsertRowid();
  if (auto written = writeAttendees(i); !written) return written.error();
  // A detached occurrence is part of its series: the series changed.
  if (i.masterRowID) {
    // Example: adding a detached occurrence as row 12 of series 7 logs an update of 7 and nothing
    // about 12, so clients must read the series again to find it.
    if (auto logged = logChange(i.entityType, *i.masterRowID, kUpdate); !logged) return logged.error();
  } else if (auto logged = logChange(i.entityType, i.rowID, kInsert); !logged) {
    return logged.error();
  }
  if (transaction_) temporary_.insert({i.entityType, i.rowID});
  return i.rowID;
}

// Replaces the whole record, attendees and alarms included, so pass an item read through one of
// the lookups. One with empty lists deletes the stored attendees and alarms.
Status CalendarDatabase::updateItem(const Item& i) {
  Statement s(prepared_, *db_,
              "UPDATE CalendarItem SET entity_type = ?, calendar_id = ?, unique_identifier = ?, summary = ?, "
              "location = ?, notes = ?, start_date = ?, end_date = ?, all_day = ?, due_date = ?, completion_date = ?, "
              "rrule = ?, master_id = ?, original_start = ?, invitation_status = ?, external_id = ?, "
              "exception_dates = ?, extra_dates = ?, status = ?, invitation_changed_properties = ? WHERE ROWID = ?");
  if (!s.bind(i.entityType).bind(i.calendarRowID).bind(i.uniqueIdentifier).bind(i.summary).bind(i.location)
           .bind(i.notes).bind(i.start).bind(i.end).bind(i.allDay).bind(i.dueDate).bind(i.completionDate)
           .bind(i.recurrenceRule).bind(i.masterRowID).bind(i.originalStart).bind(i.invitationStatus)
           .bind(i.externalID).bind(datesText(i.exceptionDates)).bind(datesText(i.extraDates)).bind(i.status)
           .bind(i.invitationChangedProperties).bind(i.rowID).done()) {
    return databaseError(*db_);
  }
  if (db_->changes() == 0) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such item");
  if (auto written = writeAttendees(i); !written) return written;
  // A change to a detached occurrence is logged under its series, as in addItem.
  return logChange(i.entityType, i.masterRowID.value_or(i.rowID), kUpdate);
}

// Removes an item and, if it is a series, its detached occurrences. Those aren't logged one by
// one; the delete logged for the series stands for them.
Status CalendarDatabase::removeItem(std::int64_t rowID) {
  // Read first, because the type and the series are needed for the log after the row is gone.
  auto found = item(rowID);
  if (!found) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such item");
  for (const auto& detached : detachedItems(rowID)) {
    Statement s(prepared_, *db_, "DELETE FROM CalendarItem WHERE ROWID = ?");
    if (!s.bind(detached.rowID).done()) return databaseError(*db_);
    Statement a(prepared_, *db_, "DELETE FROM Attendee WHERE item_id = ?");
    a.bind(detached.rowID).done();
    Statement alarms(prepared_, *db_, "DELETE FROM Alarm WHERE item_id = ?");
    alarms.bind(detached.rowID).done();
  }
  Statement s(prepared_, *db_, "DELETE FROM CalendarItem WHERE ROWID = ?");
  if (!s.bind(rowID).done()) return databaseError(*db_);
  Statement a(prepared_, *db_, "DELETE FROM Attendee WHERE item_id = ?");
  a.bind(rowID).done();
  Statement alarms(prepared_, *db_, "DELETE FROM Alarm WHERE item_id = ?");
  alarms.bind(rowID).done();
  // Removing one detached occurrence leaves its series in place, so it counts as an update of the
  // series.
  if (found->masterRowID) return logChange(found->entityType, *found->masterRowID, kUpdate);
  return logChange(found->entityType, rowID, kDelete);
}

// Change tracking

std::int64_t CalendarDatabase::currentSequence() {
  // AUTOINCREMENT keeps the highest number ever given in sqlite_sequence. The highest seq in
  // ChangeLog would not do: if rows up to 40 were logged and all cleared, this still answers 40.
  // With nothing logged yet there is no row and the answer is 0.
  Statement s(prepared_, *db_, "SELECT seq FROM sqlite_sequence WHERE name = 'ChangeLog'");
  return s.row() ? s.integer(0) : 0;
}

// Stores the current number as the client's starting point, so the log from here on is held for
// it. A name already registered keeps its stored number, while the return is the current number in
// both cases.
std::int64_t CalendarDatabase::registerClient(const std::string& client) {
  std::int64_t now = currentSequence();
  Statement s(prepared_, *db_, "INSERT OR IGNORE INTO ChangeClient (name, seq) VALUES (?, ?)");
  s.bind(client).bind(now).done();
  return now;
}

ChangeSet CalendarDatabase::changesSince(const std::string& client, std::int64_t sequence) {
  ChangeSet set;
  // Read before the log: a change that another connection adds in between may be reported twice,
  // but isn't lost.
  set.sequence = currentSequence();
  std::int64_t purged = 0;
  {
    Statement s(prepared_, *db_, "SELECT value FROM Meta WHERE key = 'purged_through'");
    if (s.row()) purged = s.integer(0);
  }
  (void)client;
  // Rows up to `purged` are gone, so a client that stopped before it can't be given the full list,
  // and a number beyond the current one doesn't belong to this log. Either way the client must
  // read everything again. A number equal to `purged` is fine, as only later rows are needed.
  if (sequence < purged || sequence > set.sequence) {
    set.truncated = true;
    return set;
  }
  // What happened to each record since the number: a delete wins, then an insert.
  std::map<RecordID, int> kinds;
  std::vector<RecordID> order;
  Statement s(prepared_, *db_, "SELECT entity_type, row_id, kind FROM ChangeLog WHERE seq > ? ORDER BY seq");
  s.bind(sequence);
  while (s.row()) {
    RecordID id{static_cast<std::int32_t>(s.integer(0)), s.integer(1)};
    int kind = static_cast<int>(s.integer(2));
    // 0 marks a record seen for the first time, before its kind is set.
    auto [it, inserted] = kinds.emplace(id, 0);
    // The map sorts by ID, so this list keeps the order in which the records first appear in the
    // log.
    if (inserted) order.push_back(id);
    if (kind == kDelete) {
      it->second = kDelete;
    } else if (kind == kInsert) {
      it->second = kInsert;
    } else if (it->second == 0) {
      it->second = kUpdate;
    }
  }
  for (const auto& id : order) {
    switch (kinds[id]) {
      case kInsert: set.inserted.push_back(id); break;
      case kDelete: set.deleted.push_back(id); break;
      default: set.updated.push_back(id); break;
    }
  }
  return set;
}

// Notes how far this client has read and drops the log rows that no registered client still needs.
// A client that registered but never clears therefore keeps the log growing.
Status CalendarDatabase::clearChanges(const std::string& client, std::int64_t upToSequence) {
  Statement s(prepared_, *db_, "INSERT OR REPLACE INTO ChangeClient (name, seq) VALUES (?, ?)");
  if (!s.bind(client).bind(upToSequence).done()) return databaseError(*db_);
  Statement low(prepared_, *db_, "SELECT min(seq) FROM ChangeClient");
  if (!low.row()) return databaseError(*db_);
  // Never null, as the row written above is in the table. With clients at 10 and 25 the floor is
  // 10: rows up to 10 go, and 11 to 25 stay for the slower client.
  std::int64_t floor = low.integer(0);
  Statement drop(prepared_, *db_, "DELETE FROM ChangeLog WHERE seq <= ?");
  if (!drop.bind(floor).done()) return databaseError(*db_);
  // The max keeps the mark from moving back. If a client later sets a number below it, the rows
  // already deleted are still gone, and changesSince has to go on saying so.
  Statement mark(prepared_, *db_, "INSERT OR REPLACE INTO Meta (key, value) VALUES ('purged_through', max(?, coalesce((SELECT value FROM Meta WHERE key = 'purged_through'), 0)))");
  if (!mark.bind(floor).done()) return databaseError(*db_);
  return Success{};
}

}  // namespace platform::calendar
