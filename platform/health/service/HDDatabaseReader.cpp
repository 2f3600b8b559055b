// The read-only connections that answer queries beside the writer: WAL lets each read see
// the last committed state while a write goes on.
#include <sqlite3.h>

#include "platform/health/SMHealthService.h"
#include "platform/health/service/HDDatabase.h"

namespace platform::health {

namespace {

Error readerError(const std::string& text) { return Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorDatabase, text); }

}  // namespace

Result<std::unique_ptr<HDDatabase>> HDDatabase::openReader(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // Opened read-write but kept to queries: a read-only opening cannot join a WAL whose
  // shared-memory file it may not map.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) sqlite3_busy_timeout(db, 10000);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA query_only=1;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return readerError("A reader of the health database does not open: " + why);
  }
  return std::make_unique<HDDatabase>(Private{}, db, path);
}

Status HDDatabase::beginRead() {
  // The anchor is read inside the transaction, so that it and every row read after it are
  // of one committed state.
  if (auto begun = exec("BEGIN"); !begun) return begun.error();
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT anchor FROM sequence WHERE id = 0", -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) anchor_ = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    const Error error = failure("The anchor does not read");
    (void)exec("ROLLBACK");
    return error;
  }
  return platform::ok();
}

void HDDatabase::endRead() { (void)exec("COMMIT"); }

}  // namespace platform::health
