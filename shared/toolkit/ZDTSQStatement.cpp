#include "shared/toolkit/ZDTSQStatement.h"

#include <sqlite3.h>

#include "shared/toolkit/ZDTSQException.h"

namespace toolkit {

ZDTSQStatement::~ZDTSQStatement() {
  if (parsed_ != nullptr) sqlite3_finalize(parsed_);
}

void ZDTSQStatement::setParsed(sqlite3_stmt* parsed) {
  if (parsed_ != nullptr && parsed_ != parsed) sqlite3_finalize(parsed_);
  parsed_ = parsed;
  bindPosition_ = 0;
  fetchPosition_ = 0;
  columnCount_ = parsed ? sqlite3_column_count(parsed) : 0;
  bindCount_ = parsed ? sqlite3_bind_parameter_count(parsed) : 0;
}

int ZDTSQStatement::nextBind() {
  if (bindPosition_ >= bindCount_) throw ZDTSQException("SQLBindError", "Index out of bounds");
  return ++bindPosition_;  // SQLite counts parameters from 1
}

int ZDTSQStatement::nextFetch() {
  if (fetchPosition_ >= columnCount_) throw ZDTSQException("SQLFetchError", "Column out of bounds");
  return fetchPosition_++;
}

bool ZDTSQStatement::bindInteger(std::int64_t value) {
  return sqlite3_bind_int64(parsed_, nextBind(), value) == SQLITE_OK;
}

bool ZDTSQStatement::bindUint64(std::uint64_t value) {
  return bindInteger(static_cast<std::int64_t>(value));
}

bool ZDTSQStatement::bindString(std::string_view value) {
  return sqlite3_bind_text64(parsed_, nextBind(), value.data(), value.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}

bool ZDTSQStatement::bindString(std::nullopt_t) {
  return sqlite3_bind_null(parsed_, nextBind()) == SQLITE_OK;
}

bool ZDTSQStatement::bindDouble(double value) {
  return sqlite3_bind_double(parsed_, nextBind(), value) == SQLITE_OK;
}

bool ZDTSQStatement::bindBlob(const platform::Data& value) {
  // A zero-length blob still binds as a blob, not as NULL.
  static const std::uint8_t kEmpty = 0;
  const void* bytes = value.empty() ? &kEmpty : value.data();
  return sqlite3_bind_blob64(parsed_, nextBind(), bytes, value.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool ZDTSQStatement::bindBlob(std::nullopt_t) {
  return sqlite3_bind_null(parsed_, nextBind()) == SQLITE_OK;
}

int ZDTSQStatement::step() {
  fetchPosition_ = 0;
  return sqlite3_step(parsed_);
}

std::int64_t ZDTSQStatement::fetchInteger() { return sqlite3_column_int64(parsed_, nextFetch()); }

std::uint64_t ZDTSQStatement::fetchUint64() { return static_cast<std::uint64_t>(fetchInteger()); }

std::optional<std::string> ZDTSQStatement::fetchString() {
  int column = nextFetch();
  const unsigned char* text = sqlite3_column_text(parsed_, column);
  if (text == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(parsed_, column)));
}

double ZDTSQStatement::fetchDouble() { return sqlite3_column_double(parsed_, nextFetch()); }

std::optional<platform::Data> ZDTSQStatement::fetchBlob() {
  int column = nextFetch();
  const void* bytes = sqlite3_column_blob(parsed_, column);
  int size = sqlite3_column_bytes(parsed_, column);
  if (bytes == nullptr || size <= 0) return std::nullopt;
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  return platform::Data(begin, begin + size);
}

int ZDTSQStatement::peekType() const {
  if (fetchPosition_ >= columnCount_) return SQLITE_NULL;
  return sqlite3_column_type(parsed_, fetchPosition_);
}

}  // namespace toolkit
