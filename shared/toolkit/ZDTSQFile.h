// A toolkit database file: one SQLite connection, the serial queue "ZDTSQFile" on which
// everything that touches the connection runs, a cache of prepared statements and the
// schemas attached to it, whose versions it keeps in its own key-value table
// "_SQ_Versions".
//
// Contract:
// - Statements, transactions and bootstraps all run on the file's queue while the caller
//   waits, so one file may be used from any thread and nothing on its connection ever
//   runs at the same time as anything else. begin() and commit() from several threads
//   still interleave with each other's statements; inTransaction() does not. A run block that calls back into the same
//   file runs inline on the queue (it does not deadlock); it must not run the statement
//   it was handed from inside itself.
// - Every failure raises ZDTSQException; results come back only as the SQLite codes the
//   run blocks return.
// - Only a connection that has turned read-only, or an input/output error, re-creates the
//   connection (a bootstrap: under a new file name when the path template holds "%t") and
//   retries the statement once. A plain SQL error, a constraint, a busy database or a
//   bad statement is raised to the caller and never replaces the file.
// - A bootstrap that fails leaves the file able to bootstrap again: only a bootstrap
//   started from inside another one raises "ZDTSQBootstrapLoop".
// - The parent folder of a new file is made private to the owner (0700).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/Sqlite.h"
#include "platform/dispatch/Queue.h"
#include "shared/toolkit/ZDTSQException.h"
#include "shared/toolkit/ZDTSQStatement.h"

namespace toolkit {

class ZDTSQFile;
class ZDTSQSchema;
class ZDTSQKeyValueStore;

class ZDTSQFileDelegate {
 public:
  virtual ~ZDTSQFileDelegate() = default;
  // A new path template for the next bootstrap, or nothing to keep the current one.
  virtual std::optional<std::string> newFileName(ZDTSQFile& file) = 0;
};

using ZDTSQRunBlock = std::function<int(ZDTSQStatement&)>;
using ZDTSQMultipleRunBlock = std::function<int(std::vector<ZDTSQStatement*>&)>;

class ZDTSQFile : public std::enable_shared_from_this<ZDTSQFile> {
 public:
  static constexpr std::size_t kStatementCacheLimit = 50;
  static constexpr const char* kVersionsStoreName = "_SQ_Versions";

  // Opens (creating when missing) the database at the template's path and bootstraps it.
  // "%t" in the template becomes the local time "YYYYMMDD-hhmmss"; ":memory:" is an
  // in-memory database. Raises when the bootstrap fails.
  static std::shared_ptr<ZDTSQFile> open(std::string pathTemplate,
                                         std::weak_ptr<ZDTSQFileDelegate> delegate = {});
  ~ZDTSQFile();
  ZDTSQFile(const ZDTSQFile&) = delete;
  ZDTSQFile& operator=(const ZDTSQFile&) = delete;

  // Attaches a schema (held weakly) and brings its tables to its current version.
  void addSchema(const std::shared_ptr<ZDTSQSchema>& schema);

  // Runs the first statement of the text once; for statements whose rows nobody needs.
  void executeSql(std::string_view sql);
  // The block binds, steps and fetches; it answers a SQLite result code. Any answer but
  // 0, 100 or 101 raises "ZDTSQParse".
  void parseSql(std::string_view sql, const ZDTSQRunBlock& run);
  // The same for several distinct texts; the block gets their statements in order.
  // Raises "SQLParseError".
  void parseMultipleSql(const std::vector<std::string>& sqls, const ZDTSQMultipleRunBlock& run);

  // BEGIN, COMMIT, ROLLBACK. Raise "SQLTransactionError".
  void begin();
  void commit();
  void rollback();
  // BEGIN, the work, COMMIT as one unit on the queue: statements of other threads wait
  // for it instead of landing inside it. An exception from the work rolls back and is
  // raised again.
  void inTransaction(const std::function<void()>& work);

  std::uint64_t lastInsertedRowId();

  std::string path() const;
  std::string pathTemplate() const;
  void setPathTemplate(std::string pathTemplate);
  void setDelegate(std::weak_ptr<ZDTSQFileDelegate> delegate);
  // Whether each commit is on the disk before it returns (the default). A file that is a
  // convenience copy of what is kept elsewhere (a structured log beside the system log)
  // may leave the flush to SQLite's checkpoints: a killed process still leaves every
  // committed row, a power loss may take the last ones. Kept across bootstraps.
  void setFlushesEachCommit(bool flushes);
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return q_; }
  // The connection, for code that runs on the queue (tests, diagnostics).
  sqlite3* db() const { return db_ ? db_->handle() : nullptr; }
  // The versions of the attached schemas, by instance name.
  const std::shared_ptr<ZDTSQKeyValueStore>& instanceVersions() const { return instanceVersions_; }

  // The path for a template at the current local time.
  static std::string pathFromTemplate(std::string_view pathTemplate);

 private:
  struct Private {};

 public:
  ZDTSQFile(Private, std::string pathTemplate, std::weak_ptr<ZDTSQFileDelegate> delegate);

 private:
  struct CachedStatement {
    std::shared_ptr<ZDTSQStatement> statement;
    std::uint64_t lastUse = 0;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  template <typename F>
  auto onQueue(F&& work) -> decltype(work());

  void bootstrapOnQueue();
  void ensureOpenOnQueue();
  void attachOnQueue(const std::shared_ptr<ZDTSQSchema>& schema);
  int executeOnceOnQueue(std::string_view sql);
  // Nothing when the text does not prepare; the prepare's code is in `code`.
  std::shared_ptr<ZDTSQStatement> statementOnQueue(std::string_view sql, int& code);
  void transactionOnQueue(const char* sql, const char* reason);

  const std::shared_ptr<platform::dispatch::Queue> q_;
  std::atomic<int> bootstrapDepth_{0};
  std::unordered_map<std::string, CachedStatement, StringHash, std::equal_to<>> statementCache_;
  std::uint64_t useCounter_ = 0;
  // The entry used last and its key (node-based map: both stay valid until erased).
  std::string_view lastSql_;
  CachedStatement* lastEntry_ = nullptr;
  std::shared_ptr<ZDTSQKeyValueStore> instanceVersions_;
  std::vector<std::weak_ptr<ZDTSQSchema>> memberSchemas_;
  std::unique_ptr<platform::sqlite::Database> db_;

  mutable std::mutex namesLock_;  // path_, pathTemplate_ and delegate_ may be read anywhere
  std::string path_;
  std::string pathTemplate_;
  std::weak_ptr<ZDTSQFileDelegate> delegate_;
  bool flushesEachCommit_ = true;  // read and written on the queue
};

}  // namespace toolkit
