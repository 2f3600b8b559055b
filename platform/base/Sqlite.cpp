/*
 * Wraps a SQLite connection, its prepared statements and its transactions in owning types, and
 * turns result codes into Error values. Database::open checks the file, applies the journal
 * settings and may hand a damaged file to setAsideDamaged; upgrade then moves the schema forward
 * by version. Statements remember their last step result, and the error of a failed prepare, so a
 * chain of binds and steps can be written without checks and asked for its error at the end. A
 * Transaction rolls back when destroyed unless commit succeeded first.
 */
#include "platform/base/Sqlite.h"

#include <sqlite3.h>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"

namespace platform::sqlite {

namespace {

// Extended result codes carry the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267, and
// 267 & 0xff is 11, SQLITE_CORRUPT, so it maps to kSqliteErrorDamaged.
std::int64_t codeOf(int resultCode) {
  const int primary = resultCode & 0xff;
  if (isDamageCode(primary)) return kSqliteErrorDamaged;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return kSqliteErrorBusy;
  return kSqliteErrorFailed;
}

// The error's own code is the coarse class from codeOf; the unmasked SQLite code and the bare
// message, without the "what" prefix, go into the user info, where resultCodeOf reads the code
// back.
Error sqliteError(int resultCode, const std::string& message, const std::string& what) {
  Error error =
      Error::withDescription(kSqliteErrorDomain, codeOf(resultCode), what.empty() ? message : what + ": " + message);
  error.userInfo().set(kSqliteResultCodeKey, Value(static_cast<std::int64_t>(resultCode)));
  error.userInfo().set(kSqliteMessageKey, Value(message));
  return error;
}

// sqlite3_errmsg describes the latest call on the connection, so this must run before anything
// else uses or closes it. Without a handle only the generic text for the code is available.
Error errorOf(sqlite3* db, int resultCode, const std::string& what) {
  return sqliteError(resultCode, db ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode), what);
}

}  // namespace

// Errors built without the key, such as the one for a transaction that has ended, read as
// SQLITE_ERROR.
int resultCodeOf(const Error& error) {
  const Value* code = error.userInfo().find(kSqliteResultCodeKey);
  return code ? static_cast<int>(code->int64Value(SQLITE_ERROR)) : SQLITE_ERROR;
}

bool isDamageCode(int resultCode) {
  const int primary = resultCode & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      statement_(other.statement_),
      lastResult_(other.lastResult_),
      lastBind_(other.lastBind_),
      unprepared_(std::move(other.unprepared_)) {
  // Two owners would finalize the same statement twice. The emptied source ignores binds and
  // counts as failed.
  other.statement_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be released before its pointer is overwritten. Finalizing
    // null does nothing, so an empty target needs no check.
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = other.statement_;
    lastResult_ = other.lastResult_;
    lastBind_ = other.lastBind_;
    unprepared_ = std::move(other.unprepared_);
    other.statement_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// Parameter indexes start at 1 in SQLite. Without a prepared statement each bind does nothing and
// still returns the object, so a chain runs on to step(), which reports the prepare error. The
// result goes to lastBind_, apart from the lastResult_ that failed() reads.
Statement& Statement::bind(int index, std::int64_t value) {
  if (!statement_) return *this;
  lastBind_ = sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (!statement_) return *this;
  lastBind_ = sqlite3_bind_double(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  if (!statement_) return *this;
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may dangle as soon
  // as bind returns.
  lastBind_ = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, const Data& value) {
  if (!statement_) return *this;
  // An empty blob is still a blob, not NULL: the pointer handed over must not be null.
  static const std::uint8_t kNothing = 0;
  lastBind_ = sqlite3_bind_blob64(statement_, index, value.empty() ? &kNothing : value.data(), value.size(),
                                  SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  if (!statement_) return *this;
  lastBind_ = sqlite3_bind_null(statement_, index);
  return *this;
}

// True means a row is ready to read, false that the statement has finished; busy, constraint and
// other codes become errors.
Result<bool> Statement::step() {
  if (!statement_) return error();
  lastResult_ = sqlite3_step(statement_);
  if (lastResult_ == SQLITE_ROW) return true;
  if (lastResult_ == SQLITE_DONE) return false;
  return error();
}

// Folds the end of the rows and a failure into the same false. After a loop on row(), failed()
// tells the two apart.
bool Statement::row() {
  auto stepped = step();
  return stepped && *stepped;
}

bool Statement::failed() const { return !statement_ || (lastResult_ != SQLITE_OK && lastResult_ != SQLITE_ROW && lastResult_ != SQLITE_DONE); }

// Steps to the end and discards the rows, so a statement that happens to return some still
// completes.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return ok();
  }
}

void Statement::reset(bool clearBinds) {
  if (!statement_) return;
  // Resetting repeats the error of the last step, which step() has already reported, so the result
  // is ignored. Bindings survive a reset: without clearBinds the statement reruns with the same
  // values.
  sqlite3_reset(statement_);
  if (clearBinds) sqlite3_clear_bindings(statement_);
  lastResult_ = SQLITE_OK;
}

// With no statement, columns read as NULL, zero or empty, so the accessors can be called after a
// failed prepare.
bool Statement::isNull(int column) const { return !statement_ || sqlite3_column_type(statement_, column) == SQLITE_NULL; }
int Statement::columnType(int column) const { return statement_ ? sqlite3_column_type(statement_, column) : SQLITE_NULL; }
int Statement::parameterCount() const { return statement_ ? sqlite3_bind_parameter_count(statement_) : 0; }
std::int64_t Statement::integer(int column) const { return statement_ ? sqlite3_column_int64(statement_, column) : 0; }
double Statement::real(int column) const { return statement_ ? sqlite3_column_double(statement_, column) : 0; }
int Statement::columnCount() const { return statement_ ? sqlite3_column_count(statement_) : 0; }

std::string Statement::text(int column) const {
  if (!statement_) return {};
  // The text must be fetched before its length, because this call may convert the value to UTF-8
  // and change the byte count. Taking the length from SQLite also keeps embedded NUL characters.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

Data Statement::blob(int column) const {
  if (!statement_) return {};
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back
  // empty; isNull() distinguishes them.
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes ? Data(bytes, bytes + size) : Data();
}

// Nothing is copied: the bytes belong to SQLite and last until the statement is stepped, reset or
// finalized, or the column is converted, for example by text().
std::span<const std::uint8_t> Statement::blobView(int column) const {
  if (!statement_) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  return bytes ? std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
               : std::span<const std::uint8_t>();
}

// A prepare error takes precedence, since then there is no statement to ask. If the last step left
// SQLITE_OK, the connection's current code is used instead.
Error Statement::error() const {
  if (unprepared_) return *unprepared_;
  return errorOf(db_, lastResult_ == SQLITE_OK ? sqlite3_errcode(db_) : lastResult_, {});
}

// Database

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path, const OpenOptions& options) {
  const int flags = (options.readOnly ? SQLITE_OPEN_READONLY
                                      : SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0)) |
                    (options.connectionMutex ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. The message is taken from it first, then the
    // handle is either passed on to setAsideDamaged or closed here.
    Error failure = errorOf(db, rc, "the database " + path.string() + " does not open");
    if (db && isDamageCode(rc) && (options.checkDamage || options.setAsideDamaged))
      return setAsideDamaged(std::unique_ptr<Database>(new Database(db, path)), failure.localizedDescription());
    sqlite3_close_v2(db);
    return failure;
  }
  std::unique_ptr<Database> database(new Database(db, path));
  // Set before the checks below, so that they too wait for another connection's lock instead of
  // failing at once.
  sqlite3_busy_timeout(db, options.busyTimeoutMilliseconds);

  std::string why;
  bool damaged = false;
  if (options.checkDamage) {
    // A sound database answers with the single row "ok"; otherwise the rows describe problems, and
    // the first becomes the reason. An error that is not damage, such as a busy file, is returned
    // as it is and the file stays in place. The statement is finalized when this block ends,
    // before the connection may be closed.
    auto check = database->prepare("PRAGMA quick_check");
    if (!check) {
      damaged = check.error().code() == kSqliteErrorDamaged;
      if (!damaged) return check.error();
      why = check.error().localizedDescription();
    } else {
      auto row = check->step();
      if (!row) {
        damaged = row.error().code() == kSqliteErrorDamaged;
        if (!damaged) return row.error();
        why = row.error().localizedDescription();
      } else if (*row && check->text(0) != "ok") {
        damaged = true;
        why = check->text(0);
      }
    }
  }
  // Switching to WAL writes to the file, hence not on a read-only connection or after damage was
  // found.
  if (!damaged && !options.readOnly) {
    std::string setup;
    if (options.writeAheadLog) setup += "PRAGMA journal_mode=WAL;";
    if (options.fullSync) setup += "PRAGMA synchronous=FULL;";
    if (!setup.empty()) {
      if (auto done = database->exec(setup); !done) {
        // SQLite opens files lazily, so without the quick check a file that is no database may
        // first be noticed here.
        damaged = (options.checkDamage || options.setAsideDamaged) && done.error().code() == kSqliteErrorDamaged;
        if (!damaged) return done.error();
        why = done.error().localizedDescription();
      }
    }
  }
  if (!damaged) return database;

  return setAsideDamaged(std::move(database), why);
}

Error setAsideDamaged(std::unique_ptr<Database> database, const std::string& reason) {
  // Copied because the next line destroys the database, and with it the connection, before the
  // file is moved.
  const std::filesystem::path path = database->path();
  database.reset();
  auto aside = files::setAsideDamagedDatabase(path);
  Error damaged = Error::withDescription(
      kSqliteErrorDomain, kSqliteErrorDamaged,
      "the database " + path.string() + " does not read (" + reason + "); " +
          (aside ? "set aside at " + aside->string() : "it could not be set aside: " + aside.error().localizedDescription()));
  // The code is kSqliteErrorDamaged whether or not the move worked; kSqliteSetAsideAtKey is
  // present only when it did.
  damaged.userInfo().set(kSqliteDamageReasonKey, Value(reason));
  if (aside) damaged.userInfo().set(kSqliteSetAsideAtKey, Value(aside->string()));
  return damaged;
}

// With sqlite3_close_v2 the connection lingers until its last statement is finalized, so a
// Statement may be destroyed after its Database.
Database::~Database() { sqlite3_close_v2(db_); }

// Compiles only the first statement in the text; exec() is for several. Kept hints to SQLite that
// the statement will be held for long.
Result<Statement> Database::prepare(const std::string& sql, Lifetime lifetime) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    lifetime == Lifetime::Kept ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return errorOf(db_, rc, {});
  }
  return Statement(db_, statement);
}

// For chained use: a prepare failure is stored in the returned Statement and surfaces from step(),
// run() or error().
Statement Database::statement(const std::string& sql, Lifetime lifetime) {
  auto prepared = prepare(sql, lifetime);
  if (prepared) return std::move(*prepared);
  return Statement(db_, prepared.error());
}

// Runs all statements in the text in order and stops at the first failure. SQLite allocates the
// message, so it is copied and then released with sqlite3_free.
Status Database::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  if (rc == SQLITE_OK) return ok();
  if (text.empty()) text = sqlite3_errmsg(db_);
  return sqliteError(rc, text, {});
}

Result<int> Database::userVersion() {
  auto statement = prepare("PRAGMA user_version");
  if (!statement) return statement.error();
  auto row = statement->step();
  if (!row) return row.error();
  if (!*row) return Error::withDescription(kSqliteErrorDomain, kSqliteErrorFailed, "the database has no version");
  return static_cast<int>(statement->integer(0));
}

Status Database::setUserVersion(int version) { return exec("PRAGMA user_version=" + std::to_string(version)); }

std::int64_t Database::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }
// SQLite turns autocommit off from BEGIN until COMMIT or ROLLBACK.
bool Database::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

Error Database::error(const std::string& what) const { return errorOf(db_, sqlite3_errcode(db_), what); }

// Transaction

Result<Transaction> Transaction::begin(Database& database) {
  // IMMEDIATE takes the write lock now, so a competing writer is met here rather than midway
  // through the work.
  if (auto begun = database.exec("BEGIN IMMEDIATE"); !begun) return begun.error();
  return Transaction(&database);
}

Transaction::Transaction(Transaction&& other) noexcept : database_(other.database_) { other.database_ = nullptr; }

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!database_) return Error::withDescription(kSqliteErrorDomain, kSqliteErrorFailed, "the transaction has ended");
  if (files::testing::killPointsAvailable())
    files::testing::killPoint("sqlite:" + database_->path().filename().string() + ":before-commit");
  auto done = database_->exec("COMMIT");
  if (!done) {
    // A COMMIT that fails, for example as busy, can leave the transaction open; rolling back keeps
    // it from swallowing later statements.
    rollback();
    return done;
  }
  // Ends ownership, so the destructor does not roll back and a second commit() gives an error.
  database_ = nullptr;
  return ok();
}

void Transaction::rollback() {
  if (!database_) return;
  // A failed statement may have ended the transaction already; then there is nothing to undo.
  (void)database_->exec("ROLLBACK");
  database_ = nullptr;
}

// Upgrades

Status upgrade(Database& database, const std::vector<UpgradeStep>& steps) {
  // steps[i] takes the database from version i to i + 1. With three steps and version 1, steps[1]
  // and steps[2] run and the version ends at 3; an up-to-date database runs none.
  auto version = database.userVersion();
  if (!version) return version.error();
  const int target = static_cast<int>(steps.size());
  if (*version > target) {
    return Error::withDescription(kSqliteErrorDomain, kSqliteErrorNewerVersion,
                                  "the database " + database.path().string() + " is of version " +
                                      std::to_string(*version) + ", newer than " + std::to_string(target));
  }
  for (int from = *version < 0 ? 0 : *version; from < target; ++from) {
    // Each step commits together with its version number. If steps[2] fails, returning destroys
    // the transaction and rolls it back, the version stays 2, and the next call resumes there. A
    // step must not begin or end a transaction itself.
    auto transaction = Transaction::begin(database);
    if (!transaction) return transaction.error();
    if (auto stepped = steps[static_cast<std::size_t>(from)](database); !stepped) return stepped;
    if (auto set = database.setUserVersion(from + 1); !set) return set;
    if (auto committed = transaction->commit(); !committed) return committed;
  }
  return ok();
}

}  // namespace platform::sqlite
