/*
 * Two schemas share one SQLite file here: the record_map table, one row per entity type and row
 * number, and a key-value store named "tiny". Because they share the file, one transaction can
 * change the rows and the sequence number together, which the reset bookkeeping relies on. Objects
 * come from open, which attaches the file and the tiny store that the other methods use. Toolkit
 * errors arrive as ZDTSQException; open catches them and ends with a fresh file or null, while the
 * other methods let them pass to the caller.
 */
#include "daemons/calendar-sync/engine/ZCQRecordMap.h"

#include <sqlite3.h>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/paired-sync/PairedSync.h"

namespace calendarsync {
namespace {

auto& daemonLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

// The types whose stored identifier has a calendar part after the plain one.
bool isItem(const ZCQRecordID& record) { return record.entityType == kEntityEvent || record.entityType == kEntityTask; }

}  // namespace

std::shared_ptr<ZCQRecordMap> ZCQRecordMap::open(const std::filesystem::path& path) {
  // Runs up to twice, first on the file as found and then on a fresh one. The flag ends up in
  // startedOver(), which makes the controller's next coordinator session a reset.
  auto attach = [&](bool startedOver) -> std::shared_ptr<ZCQRecordMap> {
    auto map = std::make_shared<ZCQRecordMap>();
    map->file_ = toolkit::ZDTSQFile::open(path.string());
    map->file_->addSchema(map);
    map->tiny_ = std::make_shared<toolkit::ZDTSQKeyValueStore>("tiny");
    map->file_->addSchema(map->tiny_);
    map->all();  // reads every row once: a damaged file fails here, not in a session
    map->startedOver_ = startedOver;
    return map;
  };
  try {
    return attach(false);
  } catch (const toolkit::ZDTSQException& e) {
    // A full disk damages nothing: the map stays as it is, for when there is room again
    // (setting it aside would cost the wrist device a full sync).
    if ((e.sqliteCode() & 0xff) == SQLITE_FULL || platform::pairedsync::PSYFileSystemIsFull(path.parent_path())) {
      // The low byte of an extended SQLite code is its primary code, so each variant of
      // SQLITE_FULL counts. Free space is asked as well, since a full disk can show up as another
      // error.
      daemonLog().error("The record map cannot be opened for want of room (%{public}@: %{public}@)", e.name(), e.reason());
      return nullptr;
    }
    daemonLog().error("The record map cannot be read (%{public}@: %{public}@); it is set aside", e.name(), e.reason());
  }
  // The write-ahead log and shared-memory file go with the database: left behind, they would lie
  // beside a new file they do not belong to.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path part = path.string() + suffix;
    if (std::filesystem::exists(part)) (void)platform::files::setAsideDamagedFile(part);
  }
  try {
    return attach(true);
  } catch (const toolkit::ZDTSQException& e) {
    daemonLog().error("A new record map cannot be made: %{public}@", e.reason());
    return nullptr;
  }
}

void ZCQRecordMap::createTables() {
  // The pair of type and row is the key, so an event and a calendar may share a row number, and a
  // second set for a record replaces its identifier.
  executeSql(
      "CREATE TABLE IF NOT EXISTS record_map (entity_type INTEGER, row_id INTEGER, sync_id TEXT, "
      "PRIMARY KEY (entity_type, row_id))");
}

std::optional<std::string> ZCQRecordMap::syncIdentifier(const ZCQRecordID& record) {
  std::optional<std::string> found;
  parseSql("SELECT sync_id FROM record_map WHERE entity_type = ? AND row_id = ?", [&](toolkit::ZDTSQStatement& s) {
    s.bindInteger(record.entityType);
    s.bindInteger(record.rowID);
    int code = s.step();
    // Without a matching row `found` stays empty; that is how callers see that the wrist device
    // does not hold the record.
    if (code == SQLITE_ROW) found = s.fetchString();
    return code;
  });
  return found;
}

void ZCQRecordMap::set(const ZCQRecordID& record, const std::string& syncIdentifier) {
  parseSql("INSERT OR REPLACE INTO record_map (entity_type, row_id, sync_id) VALUES (?, ?, ?)",
           [&](toolkit::ZDTSQStatement& s) {
             s.bindInteger(record.entityType);
             s.bindInteger(record.rowID);
             s.bindString(syncIdentifier);
             return s.step();
           });
}

void ZCQRecordMap::remove(const ZCQRecordID& record) {
  parseSql("DELETE FROM record_map WHERE entity_type = ? AND row_id = ?", [&](toolkit::ZDTSQStatement& s) {
    s.bindInteger(record.entityType);
    s.bindInteger(record.rowID);
    return s.step();
  });
}

void ZCQRecordMap::inOneCommit(const std::function<void()>& work) { file_->inTransaction(work); }

void ZCQRecordMap::clear() { executeSql("DELETE FROM record_map"); }

std::map<ZCQRecordID, std::string> ZCQRecordMap::all() {
  std::map<ZCQRecordID, std::string> rows;
  parseSql("SELECT entity_type, row_id, sync_id FROM record_map", [&](toolkit::ZDTSQStatement& s) {
    int code;
    while ((code = s.step()) == SQLITE_ROW) {
      // Braces evaluate their initializers from left to right, and each fetch takes the next
      // column. With parentheses the type and the row could be swapped.
      ZCQRecordID id{static_cast<std::int32_t>(s.fetchInteger()), s.fetchInteger()};
      rows[id] = s.fetchString().value_or("");
    }
    // The code that ended the loop, SQLITE_DONE or an error, goes back to parseSql; without it a
    // read cut short would look like a complete map.
    return code;
  });
  return rows;
}

std::optional<std::int64_t> ZCQRecordMap::sequenceNumber() {
  // A missing key and a stored -1 both read as no number, while 0 is a valid one.
  std::int64_t value = tiny_->getInteger("SequenceNumber", -1);
  if (value < 0) return std::nullopt;
  return value;
}

void ZCQRecordMap::setSequenceNumber(std::optional<std::int64_t> number) {
  inOneCommit([&] {
    tiny_->setInteger(number.value_or(-1), "SequenceNumber");
    // Storing nothing leaves the mark alone, so an unfinished reset is still known afterwards.
    if (number) tiny_->setInteger(0, "ResetBegun");
  });
}

void ZCQRecordMap::beginReset() {
  inOneCommit([&] {
    tiny_->setInteger(1, "ResetBegun");
    // Empties record_map alone; the tiny store's other values, such as the learned rates, outlive
    // a reset.
    clear();
    tiny_->setInteger(-1, "SequenceNumber");
  });
}

bool ZCQRecordMap::resetBegun() { return tiny_->getInteger("ResetBegun", 0) != 0; }

std::optional<std::string> ZCQRecordMap::identifierInRowMapping(const ZCQRecordID& record) {
  auto stored = syncIdentifier(record);
  if (!stored) return std::nullopt;
  // For an event stored as "ev1::cal9" this gives "ev1", and calendarIdentifierInRowMapping gives
  // "cal9". Stores and calendars are kept under a plain identifier, returned whole.
  return isItem(record) ? ZCQPlainPartOfCompoundIdentifier(*stored) : *stored;
}

std::optional<std::string> ZCQRecordMap::calendarIdentifierInRowMapping(const ZCQRecordID& record) {
  if (!isItem(record)) return std::nullopt;
  auto stored = syncIdentifier(record);
  if (!stored) return std::nullopt;
  return ZCQCalendarPartOfCompoundIdentifier(*stored);
}

}  // namespace calendarsync
