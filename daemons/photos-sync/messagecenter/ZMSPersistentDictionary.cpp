/*
 * Contexts go into the table as keyed archives made by ContextArchive and come back through
 * decodeBlob, which turns anything unreadable into none. open() runs openAndPrepare at most twice,
 * the second time after the failed file and its log are moved out of the way, and only a prepared
 * database reaches the constructor. Later calls each make their own statement on that one
 * connection and share nothing else but a test switch that setObject reads. SQL errors end in the
 * log; setObject alone also tells its caller that a write failed.
 */
#include "daemons/photos-sync/messagecenter/ZMSPersistentDictionary.h"

#include <atomic>

#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;
namespace archive = platform::archive;
namespace sqlite = platform::sqlite;

auto& syncLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

// The archived form of a context.
class ContextArchive : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZMSMessagePersistentContext";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override {
    // These one-letter keys are the format on disk and must match initWithCoder. Under a renamed
    // key, the strings, user info and date of rows already stored would read back empty.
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
    // Checked before the cast, which would wrap: 65537 would become 1 and the context would pass
    // for another message's.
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

// Prefers SQLite's own text from the user info, and falls back to the error's general description
// when there is none.
std::string messageOf(const platform::Error& error) {
  const platform::Value* message = error.userInfo().find(sqlite::kSqliteMessageKey);
  return message ? message->stringValue() : error.localizedDescription();
}

void logSQL(const platform::Error& error) {
  syncLog().error("SQL error: (%d) %s", sqlite::resultCodeOf(error), messageOf(error));
}

// Answers null with the reason in `failure`, or a database whose table exists and whose pages were
// checked. Each early return destroys the Database it opened.
std::unique_ptr<sqlite::Database> openAndPrepare(const fs::path& path, std::string& failure) {
  auto opened = sqlite::Database::open(path, {.busyTimeoutMilliseconds = 60000, .connectionMutex = true});
  if (!opened) {
    failure = messageOf(opened.error());
    return nullptr;
  }
  std::unique_ptr<sqlite::Database> db = std::move(*opened);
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
  if (auto made = db->exec(schema); !made) {
    failure = made.error().localizedDescription();
    return nullptr;
  }
  // Every page once: a damaged page would lose pending contexts quietly, one by one.
  auto check = db->statement("PRAGMA quick_check;");
  // quick_check answers the single row "ok" for a sound file and a description of the damage
  // otherwise, so no row, a null and other text all count as damage.
  if (!check.row() || check.isNull(0) || check.text(0) != "ok") {
    failure = "the file does not check";
    return nullptr;
  }
  return db;
}

// Bytes that are empty, of another class or refused by initWithCoder all give none, so one bad row
// costs its own context and no other.
std::optional<ZMSMessagePersistentContext> decodeBlob(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  auto decoded = archive::KeyedUnarchiver::unarchiveObject<ContextArchive>(bytes.data(), bytes.size(),
                                                                           archive::ClassSet::of<ContextArchive>());
  if (!decoded.ok() || !*decoded) return std::nullopt;
  return (*decoded)->context;
}

}  // namespace

// For the log: the file path appears only for files, and the user info is left out.
std::string ZMSMessagePersistentContext::description() const {
  return "<ZMSMessagePersistentContext m:" + std::to_string(messageID) + " i:" + rvxIdentifier +
         " d:" + date.iso8601() + (fromRequest ? " request" : "") + (fromFile ? " file:" + filePath : "") + ">";
}

std::unique_ptr<ZMSPersistentDictionary> ZMSPersistentDictionary::open(const fs::path& path) {
  (void)platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create);
  std::string failure;
  std::unique_ptr<sqlite::Database> db = openAndPrepare(path, failure);
  // The failed attempt has already given up its connection inside openAndPrepare, so the file can
  // be moved here.
  if (!db) {
    syncLog().error("Could not open database (%s): %s", path.string(), failure);
    (void)platform::files::setAsideDamagedFile(path);
    // The log belongs to the file set aside; a fresh file must not replay it.
    std::error_code ec;
    if (fs::exists(path.string() + "-wal", ec)) (void)platform::files::setAsideDamagedFile(path.string() + "-wal");
    // The shared-memory file is only SQLite's index into the old log and is rebuilt when needed,
    // so it is removed rather than kept.
    fs::remove(path.string() + "-shm", ec);
    db = openAndPrepare(path, failure);
  }
  if (!db) {
    syncLog().error("Could not open database (%s) again: %s; pending messages will not outlive the daemon",
                    path.string(), failure);
    return nullptr;
  }
  return std::unique_ptr<ZMSPersistentDictionary>(new ZMSPersistentDictionary(std::move(db)));
}

ZMSPersistentDictionary::~ZMSPersistentDictionary() = default;

namespace {
// Atomic because a test sets it from its own thread while a center's queue reads it in setObject.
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
  // The unique index on k0 makes this a replacement: storing key "a" with expiry 100 and then 200
  // leaves one row, with d0 200.
  auto s = db_->statement("INSERT OR REPLACE INTO kvs (k0, d0, v0) VALUES (?, ?, ?)");
  // The expiry is stored as plain seconds, so that ORDER BY d0 sorts by time and the walk can
  // rebuild the Date from the same number.
  s.bind(1, key).bind(2, expires.secondsSinceReferenceDate).bind(3, *bytes);
  if (auto written = s.run(); !written) {
    logSQL(written.error());
    return false;
  }
  return true;
}

// None can mean no such key, an SQL error or a row that does not decode; only the SQL error is
// logged here.
std::optional<ZMSMessagePersistentContext> ZMSPersistentDictionary::objectForKey(const std::string& key) {
  auto s = db_->statement("SELECT v0 FROM kvs WHERE k0 = ?");
  s.bind(1, key);
  auto row = s.step();
  if (!row) {
    logSQL(row.error());
    return std::nullopt;
  }
  if (*row) return decodeBlob(s.blobView(0));
  return std::nullopt;
}

// A key that is not there deletes no row, which SQLite does not count as an error.
void ZMSPersistentDictionary::removeObjectForKey(const std::string& key) {
  auto s = db_->statement("DELETE FROM kvs WHERE k0 = ?");
  if (auto removed = s.bind(1, key).run(); !removed) logSQL(removed.error());
}

void ZMSPersistentDictionary::removeAllObjects() {
  if (auto removed = db_->statement("DELETE FROM kvs").run(); !removed) logSQL(removed.error());
}

void ZMSPersistentDictionary::enumerateObjectsSortedByExpirationDate(
    const std::function<void(const std::string&, const std::optional<ZMSMessagePersistentContext>&,
                             const platform::Date&, bool&)>& block) {
  auto s = db_->statement("SELECT k0, d0, v0 FROM kvs ORDER BY d0 ASC");
  if (s.failed()) {
    logSQL(s.error());
    return;
  }
  bool stop = false;
  // `stop` is looked at before the next step, so no further row is read once the block sets it. An
  // error midway ends the walk too, with the earlier rows already handed over.
  while (!stop) {
    auto row = s.step();
    if (!row) {
      syncLog().error("SQL Error %d: %s", sqlite::resultCodeOf(row.error()), messageOf(row.error()));
      break;
    }
    if (!*row) break;
    const platform::Date expires{s.real(1)};
    // A row that does not decode is still handed over, with its key and no context, so the caller
    // can remove it.
    block(s.text(0), decodeBlob(s.blobView(2)), expires, stop);
  }
}

}  // namespace photossync
