/*
 * Runs SQL on one SQLite connection. Public calls that touch the connection go through onQueue(),
 * which moves them to the serial queue q_ and carries results and exceptions back.
 * bootstrapOnQueue() opens the file, sets up the version store and re-attaches the schemas still
 * alive; it runs from open(), at the next use when there is no connection, and after a read-only
 * or I/O error, when the failed SQL gets one more try. Prepared statements are cached for one
 * connection, so a bootstrap empties the cache. Path, template and delegate are guarded by
 * namesLock_ instead.
 */
#include "shared/toolkit/ZDTSQFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "shared/toolkit/ZDTSQKeyValueStore.h"
#include "shared/toolkit/ZDTSQSchema.h"

namespace toolkit {
namespace {

bool isRetryable(int code) {
  // Only a connection that can no longer write, or whose file can no longer be read,
  // is worth re-creating. A generic error is what every bad statement and constraint
  // answers: retrying it under a new file would abandon the database for nothing.
  int primary = code & 0xff;
  // Extended codes keep the primary code in the low byte: 266, a failed read, gives 266 & 0xff =
  // 10, which is SQLITE_IOERR.
  return primary == SQLITE_READONLY || primary == SQLITE_IOERR;
}

// A run block may return the code of its last step, so a row counts as success too.
bool isSuccess(int code) { return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE; }

// Restores the bootstrap counter however the bootstrap ends.
class DepthGuard {
 public:
  // fetch_add() returns the count from before this guard: the outermost bootstrap sees 0, one
  // started inside it sees 1.
  explicit DepthGuard(std::atomic<int>& depth) : depth_(depth), previous_(depth.fetch_add(1)) {}
  ~DepthGuard() { depth_.fetch_sub(1); }
  bool nested() const { return previous_ != 0; }

 private:
  std::atomic<int>& depth_;
  int previous_;
};

void createParentDirectory(const std::string& path) {
  if (path == ":memory:") return;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return;
  // Another process may make the same folder at the same moment; a few tries settle it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (!error) {
      // create_directories() does not fail on an existing folder, so the mode of such a folder is
      // replaced as well.
      std::filesystem::permissions(parent, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      return;
    }
    if (error != std::errc::file_exists) return;  // opening then fails with the reason
  }
}

}  // namespace

std::string ZDTSQFile::pathFromTemplate(std::string_view pathTemplate) {
  std::string result(pathTemplate);
  auto marker = result.find("%t");
  if (marker == std::string::npos) return result;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  while (marker != std::string::npos) {
    result.replace(marker, 2, stamp);
    // The search goes on behind the inserted text. In a%t%t the first marker is at 1; after a
    // stamp of 15 characters the search resumes at 16, where the second marker now stands.
    marker = result.find("%t", marker + std::char_traits<char>::length(stamp));
  }
  return result;
}

ZDTSQFile::ZDTSQFile(Private, std::string pathTemplate, std::weak_ptr<ZDTSQFileDelegate> delegate)
    : q_(platform::dispatch::Queue::serial("ZDTSQFile")),
      pathTemplate_(std::move(pathTemplate)),
      delegate_(std::move(delegate)) {
  memberSchemas_.reserve(4);
}

std::shared_ptr<ZDTSQFile> ZDTSQFile::open(std::string pathTemplate, std::weak_ptr<ZDTSQFileDelegate> delegate) {
  auto file = std::make_shared<ZDTSQFile>(Private{}, std::move(pathTemplate), std::move(delegate));
  // The bootstrap uses shared_from_this(), which works only once a shared_ptr owns the object, so
  // it cannot run in the constructor. If it throws, open() throws and no file is returned.
  file->onQueue([&] { file->bootstrapOnQueue(); });
  return file;
}

// The cached statements and the version store go before the connection they depend on: SQLite does
// not fully close a connection that still has unfinalised statements.
ZDTSQFile::~ZDTSQFile() {
  lastEntry_ = nullptr;
  statementCache_.clear();
  instanceVersions_.reset();
  db_.reset();
}

template <typename F>
auto ZDTSQFile::onQueue(F&& work) -> decltype(work()) {
  // A sync() from a turn of the same serial queue would wait for itself, so nested calls run in
  // place. The executeSql() calls inside a bootstrap and calls made from a run block depend on
  // this.
  if (q_->isCurrent()) return work();
  if constexpr (std::is_void_v<decltype(work())>) {
    // The exception is caught inside the block and rethrown in the caller, so it does not have to
    // unwind through the queue's own code.
    std::exception_ptr failure;
    q_->sync([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<decltype(work())> result;
    std::exception_ptr failure;
    q_->sync([&] {
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

void ZDTSQFile::bootstrapOnQueue() {
  DepthGuard depth(bootstrapDepth_);
  if (depth.nested()) {
    throw ZDTSQException("ZDTSQBootstrapLoop", "Attempt to create database failed.",
                         ZDTSQException::errorDictionary(db()));
  }
  // Statements belong to the connection that prepared them, so the cache goes with it, and
  // lastEntry_, which points into the cache, must not outlive it.
  lastEntry_ = nullptr;
  lastSql_ = {};
  statementCache_.clear();
  db_.reset();

  std::string path;
  {
    auto delegate = [&] {
      std::lock_guard lock(namesLock_);
      return delegate_.lock();
    }();
    std::optional<std::string> newTemplate;
    // Called without namesLock_ held, so the delegate may itself use path() or setPathTemplate(),
    // which take that lock.
    if (delegate) newTemplate = delegate->newFileName(*this);
    std::lock_guard lock(namesLock_);
    if (newTemplate) pathTemplate_ = *newTemplate;
    // The template is expanded anew at each bootstrap. With %t a retry moves to a new file once
    // the clock shows another second; without it the same path is opened again.
    path_ = pathFromTemplate(pathTemplate_);
    path = path_;
  }
  createParentDirectory(path);

  // SQLite's own mutex and no busy handler: a busy database is the caller's to hear of.
  auto opened = platform::sqlite::Database::open(path, {.busyTimeoutMilliseconds = 0, .connectionMutex = true});
  if (!opened) {
    // There is no connection to ask here, so the keys that errorDictionary() would set are filled
    // from the open error.
    const int code = platform::sqlite::resultCodeOf(opened.error());
    const platform::Value* message = opened.error().userInfo().find(platform::sqlite::kSqliteMessageKey);
    platform::Dictionary info;
    info.set(kSQLErrString, std::string(sqlite3_errstr(code)));
    info.set(kSQLErrMessage, message ? message->stringValue() : opened.error().localizedDescription());
    info.set(kSQLErrCode, static_cast<std::int64_t>(code));
    throw ZDTSQException("ZDTSQOpenDatabase", "Cannot open database for writing", std::move(info));
  }
  db_ = std::move(*opened);

  executeSql("pragma journal_mode=wal");
  // With flushing on, a new connection simply keeps SQLite's default level.
  if (!flushesEachCommit_) executeSql("pragma synchronous=normal");
  instanceVersions_ = std::make_shared<ZDTSQKeyValueStore>(kVersionsStoreName);
  // The file owns this store, so the store must not own the file in return, or the two would keep
  // each other alive. Member schemas are the reverse: attached as owning, held weakly.
  instanceVersions_->setDb(shared_from_this(), /*owning=*/false);
  instanceVersions_->createTables();

  // Strong pointers are collected first because attachOnQueue() erases from and may append to
  // memberSchemas_, which would break a loop over it.
  std::vector<std::shared_ptr<ZDTSQSchema>> members;
  for (auto& weak : memberSchemas_) {
    if (auto schema = weak.lock()) members.push_back(std::move(schema));
  }
  for (auto& schema : members) attachOnQueue(schema);
}

void ZDTSQFile::addSchema(const std::shared_ptr<ZDTSQSchema>& schema) {
  onQueue([&] { attachOnQueue(schema); });
}

void ZDTSQFile::attachOnQueue(const std::shared_ptr<ZDTSQSchema>& schema) {
  schema->setDb(shared_from_this(), /*owning=*/true);
  std::erase_if(memberSchemas_, [](const std::weak_ptr<ZDTSQSchema>& weak) { return weak.expired(); });
  bool present = std::any_of(memberSchemas_.begin(), memberSchemas_.end(),
                             [&](const std::weak_ptr<ZDTSQSchema>& weak) { return weak.lock() == schema; });
  if (!present) memberSchemas_.push_back(schema);

  schema->createTables();
  std::string name = schema->instanceName();
  std::int64_t current = schema->currentVersion();
  std::int64_t stored = instanceVersions_->getInteger(name, 1);
  // Any difference counts, also a stored version above the current one. With 2 stored and 4
  // current, migrateFrom(2) runs and 4 is written after it; if the migration throws, 2 stays
  // stored and the next attach tries again.
  if (current != stored) {
    schema->migrateFrom(stored);
    instanceVersions_->setInteger(current, name);
  }
}

// Steps the statement once, so rows after the first are not fetched. Prepare errors and retryable
// step errors are returned for executeSql() to judge; other step errors throw here.
int ZDTSQFile::executeOnceOnQueue(std::string_view sql) {
  auto statement = db_->prepare(std::string(sql));
  if (!statement) return platform::sqlite::resultCodeOf(statement.error());
  if (statement->handle() == nullptr) return SQLITE_OK;  // only whitespace or a comment
  (void)statement->step();
  const int code = statement->resultCode();
  if (isSuccess(code)) return SQLITE_OK;
  if (isRetryable(code)) return code;
  throw ZDTSQException("SQLExecuteError", "Error in executing SQL", ZDTSQException::errorDictionary(db()));
}

void ZDTSQFile::ensureOpenOnQueue() {
  // A bootstrap that failed left no connection; the next use tries again.
  if (db_ == nullptr) bootstrapOnQueue();
}

void ZDTSQFile::executeSql(std::string_view sql) {
  onQueue([&] {
    ensureOpenOnQueue();
    int code = executeOnceOnQueue(sql);
    if (isRetryable(code)) {
      bootstrapOnQueue();
      code = executeOnceOnQueue(sql);
    }
    if (code != SQLITE_OK) {
      throw ZDTSQException("ZDTSQExecuteSql", "Error parsing or executing SQL in executeSql:",
                           ZDTSQException::errorDictionary(db()));
    }
  });
}

// Returns null with the reason in `code`. Text without a statement is an error here, though
// executeOnceOnQueue() accepts it, because a run block needs something to bind and step.
std::shared_ptr<ZDTSQStatement> ZDTSQFile::statementOnQueue(std::string_view sql, int& code) {
  code = SQLITE_OK;
  // Stores run the same statement many times in a row: the last one answers without
  // hashing its text.
  if (lastEntry_ != nullptr && lastSql_ == sql) {
    lastEntry_->lastUse = ++useCounter_;
    return lastEntry_->statement;
  }
  auto found = statementCache_.find(sql);
  if (found != statementCache_.end()) {
    found->second.lastUse = ++useCounter_;
    // lastSql_ follows the key stored in the cache rather than the caller's text, which may be
    // gone by the next call.
    lastSql_ = found->first;
    lastEntry_ = &found->second;
    return found->second.statement;
  }
  auto parsed = db_->prepare(std::string(sql));
  if (!parsed) {
    code = platform::sqlite::resultCodeOf(parsed.error());
    return nullptr;
  }
  if (parsed->handle() == nullptr) {
    code = SQLITE_MISUSE;  // no statement in the text
    return nullptr;
  }
  auto statement = std::make_shared<ZDTSQStatement>(std::move(*parsed));
  if (statementCache_.size() >= kStatementCacheLimit) {
    // The least recently used goes; a run still holding it keeps it alive until it ends.
    auto oldest = std::min_element(statementCache_.begin(), statementCache_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    // Erasing the entry would leave lastEntry_ pointing at freed memory.
    if (&oldest->second == lastEntry_) lastEntry_ = nullptr;
    statementCache_.erase(oldest);
  }
  auto [entry, inserted] = statementCache_.emplace(std::string(sql), CachedStatement{statement, ++useCounter_});
  lastSql_ = entry->first;
  lastEntry_ = &entry->second;
  return statement;
}

// `run` may be called twice, the second time on a new connection and perhaps another file, so it
// must start from the beginning and bear repetition.
void ZDTSQFile::parseSql(std::string_view sql, const ZDTSQRunBlock& run) {
  onQueue([&] {
    ensureOpenOnQueue();
    auto attempt = [&]() -> int {
      int code = SQLITE_OK;
      auto statement = statementOnQueue(sql, code);
      if (!statement) return code;
      statement->resetBindCursor();
      // Clears the statement however run() ends, also by an exception, because the cache will hand
      // the same object to the next caller.
      struct Reset {
        ZDTSQStatement& statement;
        ~Reset() { statement.clear(); }
      } reset{*statement};
      return run(*statement);
    };
    int code = attempt();
    if (isRetryable(code)) {
      bootstrapOnQueue();
      code = attempt();
    }
    if (!isSuccess(code)) {
      throw ZDTSQException("ZDTSQParse", "Error parsing or executing SQL in parseSql:andExecute:",
                           ZDTSQException::errorDictionary(db()));
    }
  });
}

void ZDTSQFile::parseMultipleSql(const std::vector<std::string>& sqls, const ZDTSQMultipleRunBlock& run) {
  onQueue([&] {
    ensureOpenOnQueue();
    auto attempt = [&]() -> int {
      // Holding the statements keeps the raw pointers valid when preparing a later text pushes an
      // earlier one out of the cache.
      std::vector<std::shared_ptr<ZDTSQStatement>> held;
      std::vector<ZDTSQStatement*> statements;
      held.reserve(sqls.size());
      statements.reserve(sqls.size());
      for (const auto& sql : sqls) {
        int code = SQLITE_OK;
        auto statement = statementOnQueue(sql, code);
        if (!statement) return code;
        statement->resetBindCursor();
        statements.push_back(statement.get());
        held.push_back(std::move(statement));
      }
      struct Reset {
        std::vector<std::shared_ptr<ZDTSQStatement>>& held;
        ~Reset() {
          for (auto& statement : held) statement->clear();
        }
      } reset{held};
      return run(statements);
    };
    int code = attempt();
    if (isRetryable(code)) {
      bootstrapOnQueue();
      code = attempt();
    }
    if (!isSuccess(code)) {
      throw ZDTSQException("SQLParseError", "Error parsing or executing SQL in parseMultipleSql:andExecute:",
                           ZDTSQException::errorDictionary(db()));
    }
  });
}

// There is no re-creation and second try here: a new connection would know nothing of the
// transaction, so the failure goes to the caller.
void ZDTSQFile::transactionOnQueue(const char* sql, const char* reason) {
  ensureOpenOnQueue();
  if (!db_->exec(sql)) {
    throw ZDTSQException("SQLTransactionError", reason, ZDTSQException::errorDictionary(db()));
  }
}

void ZDTSQFile::begin() {
  onQueue([&] { transactionOnQueue("BEGIN", "Error executing begin."); });
}
void ZDTSQFile::commit() {
  onQueue([&] { transactionOnQueue("COMMIT", "Error executing commit."); });
}
void ZDTSQFile::rollback() {
  onQueue([&] { transactionOnQueue("ROLLBACK", "Error executing rollback."); });
}

void ZDTSQFile::inTransaction(const std::function<void()>& work) {
  // The whole transaction is one turn of q_, so calls from other threads cannot get between its
  // statements, as they can with separate begin() and commit(). Calls that `work` makes on this
  // file run in place.
  onQueue([&] {
    transactionOnQueue("BEGIN", "Error executing begin.");
    try {
      work();
    } catch (...) {
      // The outcome is ignored so that the caller gets the original exception. db_ may be empty
      // when a bootstrap failed inside work().
      if (db_) (void)db_->exec("ROLLBACK");
      throw;
    }
    transactionOnQueue("COMMIT", "Error executing commit.");
  });
}

std::uint64_t ZDTSQFile::lastInsertedRowId() {
  // Gives 0 when there is no connection, and does not open one.
  return onQueue([&] { return db_ ? static_cast<std::uint64_t>(db_->lastInsertRowid()) : 0; });
}

std::string ZDTSQFile::path() const {
  std::lock_guard lock(namesLock_);
  return path_;
}
std::string ZDTSQFile::pathTemplate() const {
  std::lock_guard lock(namesLock_);
  return pathTemplate_;
}
// The open file stays in use; the new template counts from the next bootstrap, unless the delegate
// names another then.
void ZDTSQFile::setPathTemplate(std::string pathTemplate) {
  std::lock_guard lock(namesLock_);
  pathTemplate_ = std::move(pathTemplate);
}
void ZDTSQFile::setDelegate(std::weak_ptr<ZDTSQFileDelegate> delegate) {
  std::lock_guard lock(namesLock_);
  delegate_ = std::move(delegate);
}

void ZDTSQFile::setFlushesEachCommit(bool flushes) {
  onQueue([&] {
    flushesEachCommit_ = flushes;
    if (db_ != nullptr) executeSql(flushes ? "pragma synchronous=full" : "pragma synchronous=normal");
  });
}

}  // namespace toolkit
