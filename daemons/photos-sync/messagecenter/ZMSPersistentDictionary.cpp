#include "daemons/photos-sync/messagecenter/ZMSPersistentDictionary.h"

#include <atomic>
#include <sqlite3.h>

#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;
namespace archive = platform::archive;

auto& syncLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

// The archived form of a context.
class ContextArchive : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZMSMessagePersistentContext";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override {
    coder.encodeInt64("m", context.messageID);
    coder.encodeString("i", context.rvxIdentifier);
    coder.encodeValue("u", platform::Value(context.userInfo));
    coder.encodeDate("d", context.date);
    coder.encodeBool("r", context.fromRequest);
    coder.encodeBool("f", context.fromFile);
    coder.encodeString("p", context.filePath);
    coder.encodeBool("x", context.shouldUnlinkFile);
  }
  static std::shared_ptr<ContextArchive> initWithCoder(archive::KeyedUnarchiver& coder) {
    auto made = std::make_shared<ContextArchive>();
    const std::int64_t id = coder.decodeInt64ForKey("m");
    if (id < 0 || id > 0xFFFF) return nullptr;
    made->context.messageID = static_cast<std::uint16_t>(id);
    made->context.rvxIdentifier = coder.decodeStringForKey("i").value_or("");
    const platform::Value info = coder.decodeValueForKey("u");
    if (const platform::Dictionary* d = info.asDictionary()) made->context.userInfo = *d;
    made->context.date = coder.decodeDateForKey("d").value_or(platform::Date{});
    made->context.fromRequest = coder.decodeBoolForKey("r");
    made->context.fromFile = coder.decodeBoolForKey("f");
    made->context.filePath = coder.decodeStringForKey("p").value_or("");
    made->context.shouldUnlinkFile = coder.decodeBoolForKey("x");
    return made;
  }
  ZMSMessagePersistentContext context;
};

void logSQL(sqlite3* db) { syncLog().error("SQL error: (%d) %s", sqlite3_errcode(db), sqlite3_errmsg(db)); }

sqlite3* openAndPrepare(const fs::path& path, std::string& failure) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    failure = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 60000);
  // A write-ahead log synced at checkpoints only: a context written is in the file system
  // at once, so it outlives a killed daemon, without a flush to disk for every message
  // sent. A power cut may lose the last few contexts; their answers then meet no run,
  // which the daemon takes as a reason to sync again.
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS kvs (k0 TEXT, d0 REAL, v0 BLOB);"
      "CREATE UNIQUE INDEX IF NOT EXISTS kvs_k0 ON kvs (k0);"
      "CREATE INDEX IF NOT EXISTS kvs_d0 ON kvs (d0);";
  char* message = nullptr;
  if (sqlite3_exec(db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    failure = message ? message : "cannot make the table";
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  // Every page once: a damaged page would lose pending contexts quietly, one by one.
  sqlite3_stmt* check = nullptr;
  const bool whole = sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &check, nullptr) == SQLITE_OK &&
                     sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0) &&
                     std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
  sqlite3_finalize(check);
  if (!whole) {
    failure = "the file does not check";
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

struct Statement {
  Statement(sqlite3* db, const char* sql) : db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      logSQL(db);
      stmt = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt); }
  sqlite3* db;
  sqlite3_stmt* stmt = nullptr;
};

std::optional<ZMSMessagePersistentContext> decodeBlob(const void* blob, int size) {
  if (!blob || size <= 0) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(blob);
  auto decoded = archive::KeyedUnarchiver::unarchiveObject<ContextArchive>(
      bytes, static_cast<std::size_t>(size), archive::ClassSet::of<ContextArchive>());
  if (!decoded.ok() || !*decoded) return std::nullopt;
  return (*decoded)->context;
}

}  // namespace

std::string ZMSMessagePersistentContext::description() const {
  return "<ZMSMessagePersistentContext m:" + std::to_string(messageID) + " i:" + rvxIdentifier +
         " d:" + date.iso8601() + (fromRequest ? " request" : "") + (fromFile ? " file:" + filePath : "") + ">";
}

std::unique_ptr<ZMSPersistentDictionary> ZMSPersistentDictionary::open(const fs::path& path) {
  (void)platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create);
  std::string failure;
  sqlite3* db = openAndPrepare(path, failure);
  if (!db) {
    syncLog().error("Could not open database (%s): %s", path.string(), failure);
    (void)platform::files::setAsideDamagedFile(path);
    // The log belongs to the file set aside; a fresh file must not replay it.
    std::error_code ec;
    if (fs::exists(path.string() + "-wal", ec)) (void)platform::files::setAsideDamagedFile(path.string() + "-wal");
    fs::remove(path.string() + "-shm", ec);
    db = openAndPrepare(path, failure);
  }
  if (!db) {
    syncLog().error("Could not open database (%s) again: %s; pending messages will not outlive the daemon",
                    path.string(), failure);
    return nullptr;
  }
  return std::unique_ptr<ZMSPersistentDictionary>(new ZMSPersistentDictionary(db));
}

ZMSPersistentDictionary::~ZMSPersistentDictionary() { sqlite3_close(db_); }

namespace {
std::atomic<bool> writesFailForTesting{false};
}  // namespace

void ZMSPersistentDictionary::failWritesForTesting(bool fail) { writesFailForTesting = fail; }

bool ZMSPersistentDictionary::setObject(const ZMSMessagePersistentContext& context, const std::string& key,
                                        const platform::Date& expires) {
  ContextArchive object;
  object.context = context;
  auto bytes = archive::KeyedArchiver::archivedData(object);
  if (!bytes.ok()) {
    syncLog().error("Cannot archive %s: %s", context.description(), bytes.error().description());
    return false;
  }
  if (writesFailForTesting) {
    syncLog().error("Cannot store %s: database or disk is full (a failure made by a test)", context.description());
    return false;
  }
  Statement s(db_, "INSERT OR REPLACE INTO kvs (k0, d0, v0) VALUES (?, ?, ?)");
  if (!s.stmt) return false;
  sqlite3_bind_text(s.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_double(s.stmt, 2, expires.secondsSinceReferenceDate);
  sqlite3_bind_blob(s.stmt, 3, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s.stmt) != SQLITE_DONE) {
    logSQL(db_);
    return false;
  }
  return true;
}

std::optional<ZMSMessagePersistentContext> ZMSPersistentDictionary::objectForKey(const std::string& key) {
  Statement s(db_, "SELECT v0 FROM kvs WHERE k0 = ?");
  if (!s.stmt) return std::nullopt;
  sqlite3_bind_text(s.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int step = sqlite3_step(s.stmt);
  if (step == SQLITE_ROW) return decodeBlob(sqlite3_column_blob(s.stmt, 0), sqlite3_column_bytes(s.stmt, 0));
  if (step != SQLITE_DONE) logSQL(db_);
  return std::nullopt;
}

void ZMSPersistentDictionary::removeObjectForKey(const std::string& key) {
  Statement s(db_, "DELETE FROM kvs WHERE k0 = ?");
  if (!s.stmt) return;
  sqlite3_bind_text(s.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s.stmt) != SQLITE_DONE) logSQL(db_);
}

void ZMSPersistentDictionary::removeAllObjects() {
  Statement s(db_, "DELETE FROM kvs");
  if (s.stmt && sqlite3_step(s.stmt) != SQLITE_DONE) logSQL(db_);
}

void ZMSPersistentDictionary::enumerateObjectsSortedByExpirationDate(
    const std::function<void(const std::string&, const std::optional<ZMSMessagePersistentContext>&,
                             const platform::Date&, bool&)>& block) {
  Statement s(db_, "SELECT k0, d0, v0 FROM kvs ORDER BY d0 ASC");
  if (!s.stmt) return;
  bool stop = false;
  while (!stop) {
    const int step = sqlite3_step(s.stmt);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      syncLog().error("SQL Error %d: %s", sqlite3_errcode(db_), sqlite3_errmsg(db_));
      break;
    }
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
    const platform::Date expires{sqlite3_column_double(s.stmt, 1)};
    block(key ? key : "", decodeBlob(sqlite3_column_blob(s.stmt, 2), sqlite3_column_bytes(s.stmt, 2)), expires, stop);
  }
}

}  // namespace photossync
