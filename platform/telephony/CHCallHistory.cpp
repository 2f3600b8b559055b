#include "platform/telephony/CHCallHistory.h"

#include <sys/stat.h>

#include <array>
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
  media_type INTEGER NOT NULL DEFAULT 1,
  iso_country_code TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS calls_date ON calls(date);
)SQL";

constexpr const char* kColumns =
    "id, unique_id, caller_id, provider, date, duration, status, originated, read, disconnect_reason, data_usage, blocked, "
    "network_name, tty_type, media_type, iso_country_code";

// Columns later than the first files: a file written before them gets them, with their
// defaults, when it is opened.
constexpr std::pair<const char*, const char*> kAddedColumns[] = {
    {"blocked", "ALTER TABLE calls ADD COLUMN blocked INTEGER NOT NULL DEFAULT 0"},
    {"network_name", "ALTER TABLE calls ADD COLUMN network_name TEXT NOT NULL DEFAULT ''"},
    {"tty_type", "ALTER TABLE calls ADD COLUMN tty_type INTEGER NOT NULL DEFAULT 0"},
    {"media_type", "ALTER TABLE calls ADD COLUMN media_type INTEGER NOT NULL DEFAULT 1"},
    {"iso_country_code", "ALTER TABLE calls ADD COLUMN iso_country_code TEXT NOT NULL DEFAULT ''"},
};

Error historyError(std::int64_t code, const std::string& text) { return Error::withDescription(kCHErrorDomain, code, text); }

bool isDamage(const Error& error) { return error.is(sqlite::kSqliteErrorDomain, sqlite::kSqliteErrorDamaged); }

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

namespace {
// The keys of a call's dictionary, in the order it is written: the order of its bytes on
// the bus.
enum CallKey : std::size_t {
  kKeyRowID, kKeyUniqueID, kKeyCallerID, kKeyProvider, kKeyDate, kKeyDuration, kKeyStatus, kKeyOriginated, kKeyRead,
  kKeyDisconnectReason, kKeyBytesOfDataUsed, kKeyCallerIdIsBlocked, kKeyCallerNetworkName, kKeyTTYType, kKeyMediaType,
  kKeyISOCountryCode, kCallKeyCount
};
constexpr std::array<std::string_view, kCallKeyCount> kCallKeys = {
    "rowID", "uniqueID", "callerID", "provider", "date", "duration", "status", "originated", "read",
    "disconnectReason", "bytesOfDataUsed", "callerIdIsBlocked", "callerNetworkName", "ttyType", "mediaType",
    "isoCountryCode"};
}  // namespace

Dictionary CHRecentCall::dictionary() const {
  // Filled in place, each value made once: a history answers thousands of these.
  Dictionary d;
  d.reserve(kCallKeyCount);
  auto put = [&d](CallKey key, Value value) { d.set(std::string(kCallKeys[key]), std::move(value)); };
  put(kKeyRowID, Value(rowID));
  put(kKeyUniqueID, Value(uniqueID));
  put(kKeyCallerID, Value(callerID));
  put(kKeyProvider, Value(provider));
  put(kKeyDate, Value(date));
  put(kKeyDuration, Value(duration));
  put(kKeyStatus, Value(static_cast<std::int64_t>(status)));
  put(kKeyOriginated, Value(originated));
  put(kKeyRead, Value(read));
  put(kKeyDisconnectReason, Value(disconnectReason));
  put(kKeyBytesOfDataUsed, Value(bytesOfDataUsed));
  put(kKeyCallerIdIsBlocked, Value(callerIdIsBlocked));
  put(kKeyCallerNetworkName, Value(callerNetworkName));
  put(kKeyTTYType, Value(ttyType));
  put(kKeyMediaType, Value(mediaType));
  put(kKeyISOCountryCode, Value(isoCountryCode));
  return d;
}

std::optional<CHRecentCall> CHRecentCall::fromDictionary(const Dictionary& d) {
  // A dictionary this side wrote has its keys in their places and is read entry by entry;
  // one in another order (or with keys missing or added) is read by name.
  auto field = [&d](CallKey key) -> const Value& {
    if (key < d.size()) {
      const auto& entry = *(d.begin() + static_cast<std::ptrdiff_t>(key));
      if (entry.first == kCallKeys[key]) return entry.second;
    }
    return d[kCallKeys[key]];
  };
  CHRecentCall c;
  const Value& uniqueID = field(kKeyUniqueID);
  const Value& callerID = field(kKeyCallerID);
  if (!uniqueID.isString() || !callerID.isString()) return std::nullopt;
  const std::int64_t status = field(kKeyStatus).int64Value();
  if (status < 1 || status > kCHCallStatusLast) return std::nullopt;
  c.rowID = field(kKeyRowID).int64Value();
  c.uniqueID = *uniqueID.asString();
  c.callerID = *callerID.asString();
  c.provider = field(kKeyProvider).stringValue();
  c.date = field(kKeyDate).asDouble().value_or(0);
  c.duration = field(kKeyDuration).asDouble().value_or(0);
  c.status = static_cast<CHCallStatus>(status);
  c.originated = field(kKeyOriginated).boolValue();
  c.read = field(kKeyRead).boolValue();
  c.disconnectReason = field(kKeyDisconnectReason).int64Value();
  c.bytesOfDataUsed = field(kKeyBytesOfDataUsed).int64Value();
  c.callerIdIsBlocked = field(kKeyCallerIdIsBlocked).boolValue();
  c.callerNetworkName = field(kKeyCallerNetworkName).stringValue();
  // A peer of before the media kind sends none: its calls were audio calls.
  c.mediaType = field(kKeyMediaType).int64Value(kCHMediaTypeAudio) == kCHMediaTypeVideo ? kCHMediaTypeVideo : kCHMediaTypeAudio;
  c.ttyType = field(kKeyTTYType).int64Value();
  // A peer of before the country sends none: its calls name no country.
  c.isoCountryCode = field(kKeyISOCountryCode).stringValue();
  return c;
}

CHCallHistoryStore::CHCallHistoryStore(Private, std::unique_ptr<sqlite::Database> db, std::string path)
    : db_(std::move(db)), path_(std::move(path)) {}
CHCallHistoryStore::~CHCallHistoryStore() = default;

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

// Makes the file a sound history on the connection; what stops it, damage told as
// kSqliteErrorDamaged. `checked`: this process has checked the file as it is now.
Status readyHistory(sqlite::Database& db, bool checked) {
  if (!checked) {
    auto check = db.prepare("PRAGMA quick_check");
    if (!check) return check.error();
    auto row = check->step();
    if (!row) return row.error();
    if (*row && check->text(0) != "ok") {
      const std::string found = check->text(0);
      return Error::withDescription(sqlite::kSqliteErrorDomain, sqlite::kSqliteErrorDamaged,
                                    found.empty() ? "integrity check failed" : found);
    }
  }
  // A file this process checked is in WAL mode (which the file keeps) and has its table:
  // only the connection's own setting is made again, without touching the file.
  for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;", kSchema}) {
    if (checked && sql != std::string_view("PRAGMA synchronous=FULL;")) continue;
    if (auto done = db.exec(sql); !done) return done;
  }
  // Once per file and process, with the integrity check: a file this process checked has
  // its columns already.
  if (checked) return ok();
  for (const auto& [column, alter] : kAddedColumns) {
    bool present = false;
    {
      auto has = db.prepare(std::string("SELECT COUNT(*) FROM pragma_table_info('calls') WHERE name = '") + column + "'");
      if (!has) return has.error();
      present = has->row() && has->integer(0) > 0;
    }
    if (!present)
      if (auto added = db.exec(alter); !added) return added;
  }
  return ok();
}

Attempt openSound(const std::filesystem::path& path) {
  Attempt out;
  // The calls of the user are for the user's processes alone.
  Status own = files::prepareOwnDatabaseFiles(path);
  if (!own) {
    out.error = own.error();
    return out;
  }
  // Every connection waits out another's write (the layer's busy time-out); not only the
  // one that checks the file.
  auto opened = sqlite::Database::open(path);
  // Taken before the check, so that a change made while this one checks is checked again.
  const auto identity = identityOf(path);
  out.identity = identity;
  const bool checked = wasChecked(identity);
  Status ready = opened ? readyHistory(**opened, checked) : Status(opened.error());
  if (ready) {
    if (!checked) rememberChecked(identity);
    out.store = std::make_unique<CHCallHistoryStore>(CHCallHistoryStore::Private{}, std::move(*opened), path.string());
    return out;
  }
  forgetChecked(path.string());
  out.why = ready.error().localizedDescription();
  // A file that cannot be told is not set aside: what lies there now is not what was read.
  out.damaged = isDamage(ready.error()) && identity.has_value();
  out.error = historyError(out.damaged ? kCHErrorDamaged : kCHErrorDatabase, "The call history does not open: " + out.why);
  return out;
}

}  // namespace

namespace {

// The history's error for what SQLite answered.
Error storeError(const Error& error, const std::string& what, const std::string& path) {
  // Damage SQLite met on the way: the next open checks the whole file again and sets it aside.
  if (isDamage(error)) forgetChecked(path);
  return historyError(isDamage(error) ? kCHErrorDamaged : kCHErrorDatabase, what + ": " + error.localizedDescription());
}

}  // namespace

Error CHCallHistoryStore::failure(const std::string& what) const { return storeError(db_->error(), what, path_); }

// The texts that were bound up to their first NUL stay so (c_str()): a row's key matches
// the key it was written with.
Result<bool> CHCallHistoryStore::addCall(const CHRecentCall& call) {
  if (call.uniqueID.empty()) return historyError(kCHErrorInvalidArgument, "A call without a unique identifier is not recorded");
  auto put = db_->prepare(
      "INSERT OR IGNORE INTO calls (unique_id, caller_id, provider, date, duration, status, originated, read, "
      "disconnect_reason, data_usage, blocked, network_name, tty_type, media_type, iso_country_code) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  if (!put) return failure("A call does not prepare");
  put->bind(1, call.uniqueID.c_str()).bind(2, call.callerID).bind(3, call.provider.c_str()).bind(4, call.date);
  put->bind(5, call.duration).bind(6, static_cast<std::int64_t>(call.status)).bind(7, call.originated).bind(8, call.read);
  put->bind(9, call.disconnectReason).bind(10, call.bytesOfDataUsed).bind(11, call.callerIdIsBlocked);
  put->bind(12, call.callerNetworkName).bind(13, call.ttyType);
  put->bind(14, call.mediaType == kCHMediaTypeVideo ? kCHMediaTypeVideo : kCHMediaTypeAudio);
  put->bind(15, call.isoCountryCode);
  // One statement in autocommit is its own transaction.
  if (!put->run()) return failure("A call was not recorded");
  return db_->changes() > 0;
}

Result<std::vector<CHRecentCall>> CHCallHistoryStore::recentCalls(const CHFilter& filter) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM calls WHERE 1";
  if (filter.status) sql += " AND status = ?1";
  if (filter.originated) sql += " AND originated = ?2";
  if (filter.read) sql += " AND read = ?3";
  if (filter.callerID) sql += " AND caller_id = ?4";
  sql += " ORDER BY date DESC, id DESC";
  if (filter.limit > 0) sql += " LIMIT ?5";
  auto q = db_->prepare(sql);
  if (!q) return failure("The recent calls do not prepare");
  if (filter.status) q->bind(1, static_cast<std::int64_t>(*filter.status));
  if (filter.originated) q->bind(2, *filter.originated);
  if (filter.read) q->bind(3, *filter.read);
  if (filter.callerID) q->bind(4, filter.callerID->c_str());
  if (filter.limit > 0) q->bind(5, filter.limit);
  std::vector<CHRecentCall> out;
  while (q->row()) {
    CHRecentCall c;
    c.rowID = q->integer(0);
    c.uniqueID = q->text(1);
    c.callerID = q->text(2);
    c.provider = q->text(3);
    c.date = q->real(4);
    c.duration = q->real(5);
    const std::int64_t status = q->integer(6);
    c.status = status >= 1 && status <= kCHCallStatusLast ? static_cast<CHCallStatus>(status) : CHCallStatus::Failed;
    c.originated = q->integer(7) != 0;
    c.read = q->integer(8) != 0;
    c.disconnectReason = q->integer(9);
    c.bytesOfDataUsed = q->integer(10);
    c.callerIdIsBlocked = q->integer(11) != 0;
    c.callerNetworkName = q->text(12);
    c.ttyType = q->integer(13);
    c.mediaType = q->integer(14) == kCHMediaTypeVideo ? kCHMediaTypeVideo : kCHMediaTypeAudio;
    c.isoCountryCode = q->text(15);
    out.push_back(std::move(c));
  }
  if (q->failed()) return failure("The recent calls do not read");
  return out;
}

Result<std::int64_t> CHCallHistoryStore::unreadCallCount() {
  auto q = db_->statement("SELECT COUNT(*) FROM calls WHERE read = 0 AND status = 2");
  if (!q.row()) return failure("The unread count does not read");
  return q.integer(0);
}

Status CHCallHistoryStore::markAllCallsRead() {
  if (!db_->statement("UPDATE calls SET read = 1 WHERE read = 0").run()) return failure("The calls were not marked read");
  return platform::ok();
}

Status CHCallHistoryStore::markAudioCallsRead() {
  if (!db_->statement("UPDATE calls SET read = 1 WHERE read = 0 AND instr(provider, 'video') = 0").run())
    return failure("The audio calls were not marked read");
  return platform::ok();
}

Result<std::int64_t> CHCallHistoryStore::deleteCalls(const std::vector<std::string>& uniqueIDs) {
  auto transaction = sqlite::Transaction::begin(*db_);
  if (!transaction) return failure("A deletion does not begin");
  auto q = db_->statement("DELETE FROM calls WHERE unique_id = ?");
  std::int64_t count = 0;
  for (const std::string& id : uniqueIDs) {
    q.reset();
    if (!q.bind(1, id.c_str()).run()) return failure("A call was not deleted");
    count += db_->changes();
  }
  return commitDeletion(*transaction, count);
}

Result<std::int64_t> CHCallHistoryStore::deleteAllCalls() {
  auto transaction = sqlite::Transaction::begin(*db_);
  if (!transaction) return failure("A deletion does not begin");
  if (!db_->exec("DELETE FROM calls")) return failure("The calls were not deleted");
  return commitDeletion(*transaction, db_->changes());
}

Result<std::int64_t> CHCallHistoryStore::commitDeletion(sqlite::Transaction& transaction, std::int64_t count) {
  files::testing::killPoint("callhistory:deleting");
  // What COMMIT met, taken before the rollback that follows a failed one.
  if (auto committed = transaction.commit(); !committed) return storeError(committed.error(), "A deletion does not commit", path_);
  return count;
}

std::optional<files::DamagedDatabaseNotice> CHCallHistorySetAsideNotice() {
  return files::damagedDatabaseNotice(files::devicePath(kCHCallHistoryPath));
}

std::optional<files::DamagedDatabaseNotice> CHTakeCallHistorySetAsideNotice() {
  return files::takeDamagedDatabaseNotice(files::devicePath(kCHCallHistoryPath));
}

}  // namespace platform::telephony
