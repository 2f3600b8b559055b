// The read-only connections that answer queries beside the writer: WAL lets each read see
// the last committed state while a write goes on.
#include "platform/health/SMHealthService.h"
#include "platform/health/service/HDDatabase.h"

namespace platform::health {

namespace {

Error readerError(const std::string& text) { return Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorDatabase, text); }

}  // namespace

Result<std::unique_ptr<HDDatabase>> HDDatabase::openReader(const std::filesystem::path& path) {
  // Opened read-write but kept to queries: a read-only opening cannot join a WAL whose
  // shared-memory file it may not map.
  auto opened = sqlite::Database::open(path, {.create = false});
  if (!opened) return readerError("A reader of the health database does not open: " + opened.error().localizedDescription());
  if (auto queryOnly = (*opened)->exec("PRAGMA query_only=1;"); !queryOnly)
    return readerError("A reader of the health database does not open: " + queryOnly.error().localizedDescription());
  return std::make_unique<HDDatabase>(Private{}, std::move(*opened), path);
}

Status HDDatabase::beginRead() {
  // The anchor is read inside the transaction, so that it and every row read after it are
  // of one committed state.
  if (auto begun = exec("BEGIN"); !begun) return begun.error();
  auto s = db_->statement("SELECT anchor FROM sequence WHERE id = 0");
  auto found = s.step();
  if (!found) {
    const Error error = failure("The anchor does not read");
    (void)exec("ROLLBACK");
    return error;
  }
  if (*found) anchor_ = s.integer(0);
  return platform::ok();
}

void HDDatabase::endRead() { (void)exec("COMMIT"); }

}  // namespace platform::health
