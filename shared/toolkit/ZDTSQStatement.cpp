/*
 * Wraps a prepared statement with two running positions, so callers bind parameters and fetch
 * columns in order without giving indexes. setParsed comes first, as it supplies the statement and
 * its counts; then come the binds, a step and the fetches of that row. Going past either count
 * raises an exception.
 */
#include "shared/toolkit/ZDTSQStatement.h"

#include <sqlite3.h>

#include "shared/toolkit/ZDTSQException.h"

namespace toolkit {

ZDTSQStatement::~ZDTSQStatement() = default;

void ZDTSQStatement::setParsed(platform::sqlite::Statement parsed) {
  parsed_.emplace(std::move(parsed));
  bindPosition_ = 0;
  fetchPosition_ = 0;
  columnCount_ = parsed_->columnCount();
  bindCount_ = parsed_->parameterCount();
}

void ZDTSQStatement::clear() {
  if (parsed_) parsed_->reset(/*clearBinds=*/true);
}

// With two parameters the calls give 1, 2 and then raise.
int ZDTSQStatement::nextBind() {
  if (bindPosition_ >= bindCount_) throw ZDTSQException("SQLBindError", "Index out of bounds");
  return ++bindPosition_;  // SQLite counts parameters from 1
}

// Columns count from 0, unlike parameters: two columns give 0, 1 and then raise.
int ZDTSQStatement::nextFetch() {
  if (fetchPosition_ >= columnCount_) throw ZDTSQException("SQLFetchError", "Column out of bounds");
  return fetchPosition_++;
}

bool ZDTSQStatement::bindInteger(std::int64_t value) {
  const int at = nextBind();
  return parsed_->bind(at, value).bindResultCode() == SQLITE_OK;
}

bool ZDTSQStatement::bindUint64(std::uint64_t value) {
  // The bits are kept: 2^64 - 1 is stored as -1 and fetchUint64 turns it back, but SQL compares it
  // as a negative number.
  return bindInteger(static_cast<std::int64_t>(value));
}

bool ZDTSQStatement::bindString(std::string_view value) {
  const int at = nextBind();
  return parsed_->bind(at, value).bindResultCode() == SQLITE_OK;
}

bool ZDTSQStatement::bindString(std::nullopt_t) {
  const int at = nextBind();
  return parsed_->bind(at, nullptr).bindResultCode() == SQLITE_OK;
}

bool ZDTSQStatement::bindDouble(double value) {
  const int at = nextBind();
  return parsed_->bind(at, value).bindResultCode() == SQLITE_OK;
}

bool ZDTSQStatement::bindBlob(const platform::Data& value) {
  // A zero-length blob still binds as a blob, not as NULL (the layer sees to it).
  const int at = nextBind();
  return parsed_->bind(at, value).bindResultCode() == SQLITE_OK;
}

bool ZDTSQStatement::bindBlob(std::nullopt_t) {
  const int at = nextBind();
  return parsed_->bind(at, nullptr).bindResultCode() == SQLITE_OK;
}

int ZDTSQStatement::step() {
  // Each row is read from its first column again.
  fetchPosition_ = 0;
  if (!parsed_) return SQLITE_MISUSE;
  (void)parsed_->step();
  return parsed_->resultCode();
}

std::int64_t ZDTSQStatement::fetchInteger() {
  const int column = nextFetch();
  return parsed_->integer(column);
}

std::uint64_t ZDTSQStatement::fetchUint64() { return static_cast<std::uint64_t>(fetchInteger()); }

std::optional<std::string> ZDTSQStatement::fetchString() {
  const int column = nextFetch();
  // Tested before reading, so that NULL and an empty text stay distinct.
  if (parsed_->isNull(column)) return std::nullopt;
  return parsed_->text(column);
}

double ZDTSQStatement::fetchDouble() {
  const int column = nextFetch();
  return parsed_->real(column);
}

std::optional<platform::Data> ZDTSQStatement::fetchBlob() {
  const int column = nextFetch();
  const auto bytes = parsed_->blobView(column);
  if (bytes.empty()) return std::nullopt;
  // Copied out of the view, so the result does not depend on the current row.
  return platform::Data(bytes.begin(), bytes.end());
}

// Looks at the column the next fetch will read without moving on, so it has to be called before
// that fetch. Past the last column it answers SQLITE_NULL where a fetch would raise.
int ZDTSQStatement::peekType() const {
  if (fetchPosition_ >= columnCount_) return SQLITE_NULL;
  return parsed_->columnType(fetchPosition_);
}

}  // namespace toolkit
