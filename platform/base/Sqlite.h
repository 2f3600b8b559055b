// One way to reach an SQLite database for every store of the phone.
//
// Contract:
// - Database::open opens (or makes) a file with the flags every store uses (read-write,
//   created when missing, no shared connection mutex: a connection belongs to one thread
//   at a time), waits up to the busy time-out for a lock another connection holds, and
//   puts the file in write-ahead mode when the store asks. Read-only opens make nothing.
//   A store whose connection is shared between threads asks for SQLite's own mutex.
// - With checkDamage set, a file that SQLite cannot read or whose quick check fails is set
//   aside (with setAsideDamaged, one it cannot read while opening) (DamagedDatabase.h) and open answers kSqliteErrorDamaged naming where it went,
//   so that the store never takes it as empty; the next open makes a fresh file.
// - A Statement is prepared once and run again after reset; its binds copy what they are
//   given. One kept for the connection's life (a walk asks it thousands of times) is
//   prepared as Lifetime::Kept. error() holds the connection's message of the failure at
//   that moment (or, for one that did not prepare, of that failure), and its details
//   SQLite's own result code and message (kSqliteResultCodeKey, kSqliteMessageKey).
// - A Transaction begins at once (BEGIN IMMEDIATE) and rolls back unless commit() ran; a
//   process killed inside one leaves the file as it was before it began. Its commit passes
//   the kill point (Files.h) "sqlite:<file name>:before-commit".
// - upgrade() takes the file from its PRAGMA user_version to the store's version one step at
//   a time, each step with its new version in one transaction, so that a step stopped
//   halfway runs again whole at the next open. A version newer than the store knows is an
//   error: nothing is written to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {

inline constexpr const char* kSqliteErrorDomain = "SqliteErrorDomain";
inline constexpr std::int64_t kSqliteErrorFailed = 1;
inline constexpr std::int64_t kSqliteErrorDamaged = 2;
inline constexpr std::int64_t kSqliteErrorBusy = 3;
inline constexpr std::int64_t kSqliteErrorNewerVersion = 4;
// In the details of a kSqliteErrorDamaged error: where the file went (absent when it could
// not be moved, and then it stayed where it was) and what SQLite said of it.
inline constexpr const char* kSqliteSetAsideAtKey = "SetAsideAt";
inline constexpr const char* kSqliteDamageReasonKey = "DamageReason";
// In the details of an error SQLite gave: its own result code and message, for a face that
// hands them to its callers as they were.
inline constexpr const char* kSqliteResultCodeKey = "ResultCode";
inline constexpr const char* kSqliteMessageKey = "SqliteMessage";

struct OpenOptions {
  bool readOnly = false;
  // Without it, a file that is not there is an error: opening never makes one.
  bool create = true;
  bool writeAheadLog = false;
  // synchronous=FULL: a commit is on disk when it returns, log and all.
  bool fullSync = false;
  int busyTimeoutMilliseconds = 10000;
  // Runs PRAGMA quick_check first; a file that fails it is set aside.
  bool checkDamage = false;
  // Without the check: a file that SQLite finds damaged while opening is set aside.
  bool setAsideDamaged = false;
  // SQLite's own mutex on the connection, for one that more than one thread may use.
  bool connectionMutex = false;
};

enum class Lifetime { Short, Kept };

class Database;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in the SQL.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const Data& value);
  Statement& bind(int index, std::nullptr_t);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // The next row: true with one, false when done; an error otherwise.
  Result<bool> step();
  // Steps as step(); false when done or failed, and then error() tells which.
  bool row();
  bool failed() const;
  // Runs a statement that answers no rows to its end.
  Status run();
  // Ready to run again; binds are kept unless cleared.
  void reset(bool clearBinds = false);
  // SQLite's own code of the last step (0 before one and after a reset), and of the last
  // bind (0 when it took the value).
  int resultCode() const { return lastResult_; }
  int bindResultCode() const { return lastBind_; }
  int parameterCount() const;

  // Columns count from 0. A NULL reads as 0, "" or empty data.
  bool isNull(int column) const;
  // SQLite's type code of the column's value (1 integer, 2 real, 3 text, 4 blob, 5 NULL).
  int columnType(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  Data blob(int column) const;
  // The blob where SQLite holds it, without a copy: valid until the next step, reset or read
  // of that column as another type. A NULL or empty blob is an empty span.
  std::span<const std::uint8_t> blobView(int column) const;
  int columnCount() const;

  // The connection's message and result code, as an Error of kSqliteErrorDomain.
  Error error() const;
  sqlite3_stmt* handle() const { return statement_; }

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  Statement(sqlite3* db, Error unprepared) : db_(db), unprepared_(std::move(unprepared)) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  int lastResult_ = 0;
  int lastBind_ = 0;
  std::optional<Error> unprepared_;
};

class Database {
 public:
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& path, const OpenOptions& options = {});
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Result<Statement> prepare(const std::string& sql, Lifetime lifetime = Lifetime::Short);
  // As prepare, for SQL of the store's own: one that does not prepare binds nothing, reads
  // no column and fails at its first step with what SQLite said of it.
  Statement statement(const std::string& sql, Lifetime lifetime = Lifetime::Short);
  // Runs one or more statements that answer no rows.
  Status exec(const std::string& sql);

  Result<int> userVersion();
  Status setUserVersion(int version);
  std::int64_t lastInsertRowid() const;
  int changes() const;
  // True while a transaction is open on the connection, whoever began it.
  bool inTransaction() const;
  // In place of the one it opened with.
  void setBusyTimeout(int milliseconds);

  // The connection's current message as an Error of kSqliteErrorDomain.
  Error error(const std::string& what = {}) const;
  const std::filesystem::path& path() const { return path_; }
  sqlite3* handle() const { return db_; }

 private:
  Database(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
};

class Transaction {
 public:
  static Result<Transaction> begin(Database& database);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();
  void rollback();

 private:
  explicit Transaction(Database* database) : database_(database) {}
  Database* database_ = nullptr;
};

// One step takes the file from version (index) to (index + 1); the store's version is
// steps.size(). A fresh file is at version 0.
using UpgradeStep = std::function<Status(Database&)>;
Status upgrade(Database& database, const std::vector<UpgradeStep>& steps);

// Closes a database found damaged after it opened (a store's own first read failed) and
// sets its file aside as open does; the kSqliteErrorDamaged error to answer.
Error setAsideDamaged(std::unique_ptr<Database> database, const std::string& reason);

// The result code SQLite gave for an error of kSqliteErrorDomain (1, its generic error,
// when the error holds none).
int resultCodeOf(const Error& error);

// True for the result codes SQLite gives a file that is not a database or is damaged.
bool isDamageCode(int resultCode);

}  // namespace platform::sqlite
