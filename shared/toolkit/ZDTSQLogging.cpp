/*
 * Writes log lines as rows that refer to their file, function, subsystem and category by row id.
 * createTables prepares the tables, resolves the two fixed names and empties the caches; writeLine
 * then finds the ids of file and function, in memory or through rowFor, and inserts the row. The
 * insert also counts down to the next trim, which runs on a global queue after the insert has
 * finished. One lock guards the name caches, another the number of running trims that waitForTrims
 * watches.
 */
#include "shared/toolkit/ZDTSQLogging.h"

#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>

#include "platform/dispatch/Queue.h"

namespace toolkit {
namespace {

constexpr std::size_t kCacheLimit = 100;

// Seconds since the Unix epoch with their fraction, the form the view's datetime(walltime,
// 'unixepoch') expects.
double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ZDTSQLogging::ZDTSQLogging(std::optional<std::string> subsystem, std::optional<std::string> category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

// Gives the row id of a name, adding the name first when it is new. The insert is ignored for a
// known name and then sets no new last row id, so the id is always read by the select. Without an
// attached file the block never runs and kNoRow comes back.
std::uint64_t ZDTSQLogging::rowFor(const char* table, const char* column, const std::string& name) {
  std::uint64_t row = kNoRow;
  std::string insert = std::string("INSERT OR IGNORE INTO ") + table + " (" + column + ") VALUES (?)";
  std::string select = std::string("SELECT rowid FROM ") + table + " WHERE " + column + " = ?";
  parseMultipleSql({insert, select}, [&](std::vector<ZDTSQStatement*>& s) {
    s[0]->bindString(name);
    s[1]->bindString(name);
    int code = s[0]->step();
    if (code != SQLITE_DONE) return code;
    code = s[1]->step();
    if (code == SQLITE_ROW) row = s[1]->fetchUint64();
    return code;
  });
  return row;
}

void ZDTSQLogging::createTables() {
  executeSql("PRAGMA user_version=1;");
  executeSql(
      "CREATE TABLE IF NOT EXISTS log_messages (walltime REAL, machtime REAL, pid INT, tid INT, subsystem INT, "
      "category INT, level INT, file INT, line INT, function INT, message TEXT)");
  executeSql("CREATE TABLE IF NOT EXISTS subsystems (subsystem TEXT UNIQUE)");
  executeSql("CREATE TABLE IF NOT EXISTS categories (category TEXT UNIQUE)");
  executeSql("CREATE TABLE IF NOT EXISTS filenames (filename TEXT UNIQUE)");
  executeSql("CREATE TABLE IF NOT EXISTS functions (function TEXT UNIQUE)");
  executeSql(
      "CREATE VIEW IF NOT EXISTS log_messages_ex AS SELECT  L.rowid rowid,           datetime(walltime, "
      "'unixepoch', 'localtime') localtime,           L.walltime unixepoch,           L.machtime machtime,     "
      "      L.pid pid,           SB.subsystem subsystem,           CA.category category,           L.level "
      "level,           F.filename file,           L.line line,           PF.function function,           "
      "L.message message       FROM log_messages L               JOIN subsystems SB ON L.subsystem = "
      "SB.rowid               JOIN categories CA ON L.category = CA.rowid               JOIN filenames F ON "
      "L.file = F.rowid               JOIN functions PF ON L.function = PF.rowid;");
  // These lookups need the name tables created above. A name that was not given stays kNoRow,
  // which is bound as -1; the view's inner joins leave out lines with such an id, though
  // log_messages holds them.
  categoryIndex_ = category_ ? rowFor("categories", "category", *category_) : kNoRow;
  subsystemIndex_ = subsystem_ ? rowFor("subsystems", "subsystem", *subsystem_) : kNoRow;
  // Row ids of a re-created database differ from the old one's.
  std::lock_guard lock(cacheLock_);
  filenames_.clear();
  functions_.clear();
}

void ZDTSQLogging::writeLine(int level, std::string_view file, int line, std::string_view function, double machTime,
                             const std::string& message) {
  // Without this test the lookups below would put kNoRow into the caches.
  if (!isAttached()) return;
  std::string filePath(file);
  std::string functionName(function);
  std::optional<std::uint64_t> fileRow;
  std::optional<std::uint64_t> functionRow;
  {
    // The lock is released before rowFor, which waits for the file's queue: createTables takes the
    // same lock, so holding it across that wait could block both. Two threads may miss the same
    // name at once; the unique column gives them the same row.
    std::lock_guard lock(cacheLock_);
    if (auto found = filenames_.find(filePath); found != filenames_.end()) fileRow = found->second;
    if (auto found = functions_.find(functionName); found != functions_.end()) functionRow = found->second;
  }
  if (!fileRow) {
    // The cache is keyed by the full path but the table holds only the last component: "/a/x.cpp"
    // and "/b/x.cpp" are two cache entries with one row.
    fileRow = rowFor("filenames", "filename", std::filesystem::path(filePath).filename().string());
    std::lock_guard lock(cacheLock_);
    // A full cache is emptied as a whole, which costs only new lookups.
    if (filenames_.size() >= kCacheLimit) filenames_.clear();
    filenames_[filePath] = *fileRow;
  }
  if (!functionRow) {
    functionRow = rowFor("functions", "function", functionName);
    std::lock_guard lock(cacheLock_);
    if (functions_.size() >= kCacheLimit) functions_.clear();
    functions_[functionName] = *functionRow;
  }

  std::optional<std::int64_t> trimLimit;
  // The insert names no columns, so the binds must follow the column order of log_messages.
  parseSql("INSERT INTO log_messages VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )", [&](ZDTSQStatement& s) {
    s.bindDouble(wallSeconds());
    bool bound = s.bindDouble(machTime) && s.bindInteger(getpid()) &&
                 s.bindInteger(static_cast<std::int64_t>(syscall(SYS_gettid))) && s.bindUint64(subsystemIndex_) &&
                 s.bindUint64(categoryIndex_) && s.bindInteger(level) && s.bindUint64(*fileRow) &&
                 s.bindInteger(line) && s.bindUint64(*functionRow) && s.bindString(message);
    // A code other than 0, 100 or 101 makes parseSql raise, so the row is not inserted.
    if (!bound) return SQLITE_PERM;
    int code = s.step();
    if (--rowCount_ <= 0) {
      rowCount_ = trimProbabilityDenominator_;
      // Read inside the block, where no other statement can change the last row id. Row 5000 with
      // an amount of 1000 gives 4000, so rows up to 3999 go; row 1 gives -999 and nothing is
      // deleted.
      trimLimit = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db()->db())) -
                  static_cast<std::int64_t>(trimAmount_.load());
    }
    return code;
  });
  if (trimLimit) startTrim(*trimLimit);
}

void ZDTSQLogging::startTrim(std::int64_t limit) {
  auto trim = [limit](ZDTSQLogging& log) {
    try {
      log.parseSql("DELETE FROM log_messages WHERE rowid < ?", [&](ZDTSQStatement& s) {
        s.bindInteger(limit);
        return s.step();
      });
    } catch (const ZDTSQException&) {
      // A trim that fails leaves more rows than wanted; the next one catches up.
    }
  };
  auto self = weak_from_this().lock();
  if (!self) {  // not owned by a shared pointer: nothing could keep it alive for later
    trim(*this);
    return;
  }
  {
    // Counted before the work is queued, so a waitForTrims that follows cannot miss it.
    std::lock_guard lock(trimLock_);
    ++trimsRunning_;
  }
  // The captured pointer keeps the log alive until its trim is done.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->async([self, trim] {
    trim(*self);
    std::lock_guard lock(self->trimLock_);
    --self->trimsRunning_;
    self->trimDone_.notify_all();
  });
}

// Trims started during the wait prolong it. It must not be called on the file's queue, which the
// trims need for their delete.
void ZDTSQLogging::waitForTrims() {
  std::unique_lock lock(trimLock_);
  trimDone_.wait(lock, [&] { return trimsRunning_ == 0; });
}

}  // namespace toolkit
