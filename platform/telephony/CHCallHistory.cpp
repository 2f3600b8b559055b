#include "platform/telephony/CHCallHistory.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string_view>
#include <tuple>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace platform::telephony {

namespace {

log::Logger& historyLog() { return log::Logger::get("com.orvek.callhistory", "store"); }

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS calls (
  id INTEGER PRIMARY KEY,
  unique_id TEXT NOT NULL UNIQUE,
  caller_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  date REAL NOT NULL,
  duration REAL NOT NULL,
  status INTEGER NOT NULL,
  originated INTEGER NOT NULL,
  read INTEGER NOT NULL,
  disconnect_reason INTEGER NOT NULL,
  data_usage INTEGER NOT NULL,
  blocked INTEGER NOT NULL DEFAULT 0,
  network_name TEXT NOT NULL DEFAULT '',
  tty_type INTEGER NOT NULL DEFAULT 0,
  media_type INTEGER NOT NULL DEFAULT 1);
CREATE INDEX IF NOT EXISTS calls_date ON calls(date);
)SQL";

constexpr const char* kColumns =
    "id, unique_id, caller_id, provider, date, duration, status, originated, read, disconnect_reason, data_usage, blocked, "
    "network_name, tty_type, media_type";

// Columns later than the first files: a file written before them gets them, with their
// defaults, when it is opened.
constexpr std::pair<const char*, const char*> kAddedColumns[] = {
    {"blocked", "ALTER TABLE calls ADD COLUMN blocked INTEGER NOT NULL DEFAULT 0"},
    {"network_name", "ALTER TABLE calls ADD COLUMN network_name TEXT NOT NULL DEFAULT ''"},
    {"tty_type", "ALTER TABLE calls ADD COLUMN tty_type INTEGER NOT NULL DEFAULT 0"},
    {"media_type", "ALTER TABLE calls ADD COLUMN media_type INTEGER NOT NULL DEFAULT 1"},
};

Error historyError(std::int64_t code, const std::string& text) { return Error::withDescription(kCHErrorDomain, code, text); }

struct Statement {
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  std::string text(int column) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
  }
  sqlite3_stmt* s = nullptr;
};

bool isDamage(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// The files this process has seen pass the integrity check, by path and by what the file is
// now (device, inode, size, modification time): the check reads every page, so it runs once
// per file and process, and again once the file was replaced or rewritten in place, or once
// SQLite reported damage in it.
using CheckedFile = std::tuple<std::string, dev_t, ino_t, off_t, std::int64_t>;
std::mutex gCheckedMutex;
std::set<CheckedFile>& checkedFiles() {
  static std::set<CheckedFile> files;
  return files;
}

std::optional<CheckedFile> identityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return CheckedFile{path.string(), st.st_dev, st.st_ino, st.st_size,
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool wasChecked(const std::optional<CheckedFile>& identity) {
  if (!identity) return false;
  std::lock_guard lock(gCheckedMutex);
  return checkedFiles().count(*identity) > 0;
}

void rememberChecked(const std::optional<CheckedFile>& identity) {
  if (!identity) return;
  std::lock_guard lock(gCheckedMutex);
  checkedFiles().insert(*identity);
}

void forgetChecked(const std::string& path) {
  std::lock_guard lock(gCheckedMutex);
  auto& files = checkedFiles();
  for (auto it = files.begin(); it != files.end();) it = std::get<0>(*it) == path ? files.erase(it) : std::next(it);
}

// One open of the file as a sound history: the store, or why not and whether the file
// itself is damaged (then set aside) rather than out of reach.
struct Attempt {
  std::unique_ptr<CHCallHistoryStore> store;
  std::optional<CheckedFile> identity;  // what the file was when it was opened
  bool damaged = false;
  std::string why;
  Error error;
};

Attempt openSound(const std::filesystem::path& path);

}  // namespace

Dictionary CHRecentCall::dictionary() const {
  return Dictionary{{"rowID", Value(rowID)},
                    {"uniqueID", Value(uniqueID)},
                    {"callerID", Value(callerID)},
                    {"provider", Value(provider)},
                    {"date", Value(date)},
                    {"duration", Value(duration)},
                    {"status", Value(static_cast<std::int64_t>(status))},
                    {"originated", Value(originated)},
                    {"read", Value(read)},
                    {"disconnectReason", Value(disconnectReason)},
                    {"bytesOfDataUsed", Value(bytesOfDataUsed)},
                    {"callerIdIsBlocked", Value(callerIdIsBlocked)},
                    {"callerNetworkName", Value(callerNetworkName)},
                    {"ttyType", Value(ttyType)},
                    {"mediaType", Value(mediaType)}};
}

std::optional<CHRecentCall> CHRecentCall::fromDictionary(const Dictionary& d) {
  CHRecentCall c;
  if (!d["uniqueID"].isString() || !d["callerID"].isString()) return std::nullopt;
  c.rowID = d["rowID"].int64Value();
  c.uniqueID = d["uniqueID"].stringValue();
  c.callerID = d["callerID"].stringValue();
  c.provider = d["provider"].stringValue();
  c.date = d["date"].asDouble().value_or(0);
  c.duration = d["duration"].asDouble().value_or(0);
  const std::int64_t status = d["status"].int64Value();
  if (status < 1 || status > kCHCallStatusLast) return std::nullopt;
  c.status = static_cast<CHCallStatus>(status);
  c.originated = d["originated"].boolValue();
  c.read = d["read"].boolValue();
  c.disconnectReason = d["disconnectReason"].int64Value();
  c.bytesOfDataUsed = d["bytesOfDataUsed"].int64Value();
  c.callerIdIsBlocked = d["callerIdIsBlocked"].boolValue();
  c.callerNetworkName = d["callerNetworkName"].stringValue();
  // A peer of before the media kind sends none: its calls were audio calls.
  c.mediaType = d["mediaType"].int64Value(kCHMediaTypeAudio) == kCHMediaTypeVideo ? kCHMediaTypeVideo : kCHMediaTypeAudio;
  c.ttyType = d["ttyType"].int64Value();
  return c;
}

CHCallHistoryStore::CHCallHistoryStore(Private, sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
CHCallHistoryStore::~CHCallHistoryStore() { sqlite3_close_v2(db_); }

Result<std::unique_ptr<CHCallHistoryStore>> CHCallHistoryStore::open(const std::filesystem::path& path) {
  // Twice at most: a file found damaged goes aside once and a fresh one takes its name; a
  // file another process had just put in place of the damaged one is opened as it is.
  for (int attempt = 0;; ++attempt) {
    Attempt tried = openSound(path);
    if (tried.store) return std::move(tried.store);
    if (!tried.damaged || attempt > 0) return std::move(tried.error);
    const auto now = identityOf(path);
    if (!now || std::get<1>(*now) != std::get<1>(*tried.identity) || std::get<2>(*now) != std::get<2>(*tried.identity)) {
      historyLog().log("The damaged call history was set aside by another process already");
      continue;
    }
    auto aside = files::setAsideDamagedDatabase(path, "The call history did not read (" + tried.why + ")");
    if (!aside.ok()) {
      historyLog().error("The damaged call history was not set aside (%{public}@): %{public}@", tried.why, aside.error());
      return historyError(kCHErrorDamaged, "The call history is damaged and could not be set aside; it is not served as empty");
    }
    historyLog().error("The call history does not read (%{public}@); set aside at %{public}@, a fresh one is opened", tried.why,
                       aside->setAsideAt.string());
  }
}

namespace {

Attempt openSound(const std::filesystem::path& path) {
  Attempt out;
  // The calls of the user are for the user's processes alone.
  Status own = files::prepareOwnDatabaseFiles(path);
  if (!own) {
    out.error = own.error();
    return out;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string why;
  bool sound = true;
  // Taken before the open, so that a change made while this one checks is checked again.
  const auto identity = identityOf(path);
  out.identity = identity;
  const bool checked = wasChecked(identity);
  // Every connection waits out another's write; not only the one that checks the file.
  if (rc == SQLITE_OK) sqlite3_busy_timeout(db, 10000);
  if (rc == SQLITE_OK && !checked) {
    sqlite3_stmt* check = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
      const int step = sqlite3_step(check);
      if (step == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        sound = t && std::string(t) == "ok";
        if (!sound) why = t ? t : "integrity check failed";
      } else if (step != SQLITE_DONE) {
        rc = step;
      }
    }
    sqlite3_finalize(check);
  }
  // A file this process checked is in WAL mode (which the file keeps) and has its table:
  // only the connection's own setting is made again, without touching the file.
  for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;", kSchema}) {
    if (rc != SQLITE_OK || !sound) break;
    if (checked && sql != std::string_view("PRAGMA synchronous=FULL;")) continue;
    char* message = nullptr;
    rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (message) why = message;
    sqlite3_free(message);
  }
  // Once per file and process, with the integrity check: a file this process checked has
  // its columns already.
  for (const auto& [column, alter] : kAddedColumns) {
    if (rc != SQLITE_OK || !sound || checked) break;
    sqlite3_stmt* has = nullptr;
    const std::string ask = std::string("SELECT COUNT(*) FROM pragma_table_info('calls') WHERE name = '") + column + "'";
    rc = sqlite3_prepare_v2(db, ask.c_str(), -1, &has, nullptr);
    const bool present = rc == SQLITE_OK && sqlite3_step(has) == SQLITE_ROW && sqlite3_column_int(has, 0) > 0;
    sqlite3_finalize(has);
    if (rc == SQLITE_OK && !present) {
      char* message = nullptr;
      rc = sqlite3_exec(db, alter, nullptr, nullptr, &message);
      if (message) why = message;
      sqlite3_free(message);
    }
  }
  if (rc == SQLITE_OK && sound) {
    if (!checked) rememberChecked(identity);
    out.store = std::make_unique<CHCallHistoryStore>(CHCallHistoryStore::Private{}, db, path.string());
    return out;
  }
  forgetChecked(path.string());
  if (why.empty() && db) why = sqlite3_errmsg(db);
  sqlite3_close_v2(db);
  out.why = why;
  // A file that cannot be told is not set aside: what lies there now is not what was read.
  out.damaged = (!sound || isDamage(rc)) && identity.has_value();
  out.error = historyError(out.damaged ? kCHErrorDamaged : kCHErrorDatabase, "The call history does not open: " + why);
  return out;
}

}  // namespace

Error CHCallHistoryStore::failure(const std::string& what) const {
  const int code = sqlite3_errcode(db_);
  // Damage SQLite met on the way: the next open checks the whole file again and sets it aside.
  if (isDamage(code)) forgetChecked(path_);
  return historyError(isDamage(code) ? kCHErrorDamaged : kCHErrorDatabase, what + ": " + sqlite3_errmsg(db_));
}

Result<bool> CHCallHistoryStore::addCall(const CHRecentCall& call) {
  if (call.uniqueID.empty()) return historyError(kCHErrorInvalidArgument, "A call without a unique identifier is not recorded");
  Statement put(db_,
                "INSERT OR IGNORE INTO calls (unique_id, caller_id, provider, date, duration, status, originated, read, "
                "disconnect_reason, data_usage, blocked, network_name, tty_type, media_type) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  if (!put.s) return failure("A call does not prepare");
  sqlite3_bind_text(put.s, 1, call.uniqueID.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(put.s, 2, call.callerID.c_str(), static_cast<int>(call.callerID.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(put.s, 3, call.provider.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(put.s, 4, call.date);
  sqlite3_bind_double(put.s, 5, call.duration);
  sqlite3_bind_int64(put.s, 6, static_cast<std::int64_t>(call.status));
  sqlite3_bind_int(put.s, 7, call.originated ? 1 : 0);
  sqlite3_bind_int(put.s, 8, call.read ? 1 : 0);
  sqlite3_bind_int64(put.s, 9, call.disconnectReason);
  sqlite3_bind_int64(put.s, 10, call.bytesOfDataUsed);
  sqlite3_bind_int(put.s, 11, call.callerIdIsBlocked ? 1 : 0);
  sqlite3_bind_text(put.s, 12, call.callerNetworkName.c_str(), static_cast<int>(call.callerNetworkName.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(put.s, 13, call.ttyType);
  sqlite3_bind_int64(put.s, 14, call.mediaType == kCHMediaTypeVideo ? kCHMediaTypeVideo : kCHMediaTypeAudio);
  // One statement in autocommit is its own transaction.
  if (sqlite3_step(put.s) != SQLITE_DONE) return failure("A call was not recorded");
  return sqlite3_changes(db_) > 0;
}

Result<std::vector<CHRecentCall>> CHCallHistoryStore::recentCalls(const CHFilter& filter) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM calls WHERE 1";
  if (filter.status) sql += " AND status = ?1";
  if (filter.originated) sql += " AND originated = ?2";
  if (filter.read) sql += " AND read = ?3";
  if (filter.callerID) sql += " AND caller_id = ?4";
  sql += " ORDER BY date DESC, id DESC";
  if (filter.limit > 0) sql += " LIMIT ?5";
  Statement q(db_, sql.c_str());
  if (!q.s) return failure("The recent calls do not prepare");
  if (filter.status) sqlite3_bind_int64(q.s, 1, static_cast<std::int64_t>(*filter.status));
  if (filter.originated) sqlite3_bind_int(q.s, 2, *filter.originated ? 1 : 0);
  if (filter.read) sqlite3_bind_int(q.s, 3, *filter.read ? 1 : 0);
  if (filter.callerID) sqlite3_bind_text(q.s, 4, filter.callerID->c_str(), -1, SQLITE_TRANSIENT);
  if (filter.limit > 0) sqlite3_bind_int64(q.s, 5, filter.limit);
  std::vector<CHRecentCall> out;
  int rc;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
    CHRecentCall c;
    c.rowID = sqlite3_column_int64(q.s, 0);
    c.uniqueID = q.text(1);
    c.callerID = q.text(2);
    c.provider = q.text(3);
    c.date = sqlite3_column_double(q.s, 4);
    c.duration = sqlite3_column_double(q.s, 5);
    const std::int64_t status = sqlite3_column_int64(q.s, 6);
    c.status = status >= 1 && status <= kCHCallStatusLast ? static_cast<CHCallStatus>(status) : CHCallStatus::Failed;
    c.originated = sqlite3_column_int(q.s, 7) != 0;
    c.read = sqlite3_column_int(q.s, 8) != 0;
    c.disconnectReason = sqlite3_column_int64(q.s, 9);
    c.bytesOfDataUsed = sqlite3_column_int64(q.s, 10);
    c.callerIdIsBlocked = sqlite3_column_int(q.s, 11) != 0;
    c.callerNetworkName = q.text(12);
    c.ttyType = sqlite3_column_int64(q.s, 13);
    c.mediaType = sqlite3_column_int64(q.s, 14) == kCHMediaTypeVideo ? kCHMediaTypeVideo : kCHMediaTypeAudio;
    out.push_back(std::move(c));
  }
  if (rc != SQLITE_DONE) return failure("The recent calls do not read");
  return out;
}

Result<std::int64_t> CHCallHistoryStore::unreadCallCount() {
  Statement q(db_, "SELECT COUNT(*) FROM calls WHERE read = 0 AND status = 2");
  if (!q.s || sqlite3_step(q.s) != SQLITE_ROW) return failure("The unread count does not read");
  return static_cast<std::int64_t>(sqlite3_column_int64(q.s, 0));
}

Status CHCallHistoryStore::markAllCallsRead() {
  Statement q(db_, "UPDATE calls SET read = 1 WHERE read = 0");
  if (!q.s || sqlite3_step(q.s) != SQLITE_DONE) return failure("The calls were not marked read");
  return platform::ok();
}

Status CHCallHistoryStore::markAudioCallsRead() {
  Statement q(db_, "UPDATE calls SET read = 1 WHERE read = 0 AND instr(provider, 'video') = 0");
  if (!q.s || sqlite3_step(q.s) != SQLITE_DONE) return failure("The audio calls were not marked read");
  return platform::ok();
}

Result<std::int64_t> CHCallHistoryStore::deleteCalls(const std::vector<std::string>& uniqueIDs) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failure("A deletion does not begin");
  Statement q(db_, "DELETE FROM calls WHERE unique_id = ?");
  std::int64_t count = 0;
  for (const std::string& id : uniqueIDs) {
    sqlite3_reset(q.s);
    sqlite3_bind_text(q.s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (!q.s || sqlite3_step(q.s) != SQLITE_DONE) {
      Error error = failure("A call was not deleted");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return error;
    }
    count += sqlite3_changes(db_);
  }
  files::testing::killPoint("callhistory:deleting");
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = failure("A deletion does not commit");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
  }
  return count;
}

Result<std::int64_t> CHCallHistoryStore::deleteAllCalls() {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failure("A deletion does not begin");
  if (sqlite3_exec(db_, "DELETE FROM calls", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = failure("The calls were not deleted");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
  }
  const std::int64_t count = sqlite3_changes(db_);
  files::testing::killPoint("callhistory:deleting");
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = failure("A deletion does not commit");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
  }
  return count;
}

}  // namespace platform::telephony
