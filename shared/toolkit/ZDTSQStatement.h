// One prepared statement with a bind cursor and a fetch cursor, so that callers bind and
// fetch in column order without counting positions. It owns its prepared statement and
// finalises it when it goes. A bind past the last parameter raises "SQLBindError", a fetch
// past the last column "SQLFetchError" (ZDTSQException, without user info).
//
// A statement handed to a run block (ZDTSQFile::parseSql) may be used only while the
// block runs, on the file's queue: it is reset and its bindings cleared afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Sqlite.h"
#include "platform/base/Value.h"

namespace toolkit {

class ZDTSQStatement {
 public:
  ZDTSQStatement() = default;
  explicit ZDTSQStatement(platform::sqlite::Statement parsed) { setParsed(std::move(parsed)); }
  ~ZDTSQStatement();
  ZDTSQStatement(const ZDTSQStatement&) = delete;
  ZDTSQStatement& operator=(const ZDTSQStatement&) = delete;

  // Each binds the next parameter and advances the cursor; true when SQLite accepted
  // the value. Strings and bytes are copied.
  bool bindInteger(std::int64_t value);
  // The same 64 bits as a signed integer.
  bool bindUint64(std::uint64_t value);
  bool bindString(std::string_view value);
  // NULL.
  bool bindString(std::nullopt_t);
  bool bindDouble(double value);
  bool bindBlob(const platform::Data& value);
  bool bindBlob(std::nullopt_t);

  // Starts fetching at the first column again; SQLite's result (100 row, 101 done, or an
  // error code).
  int step();

  std::int64_t fetchInteger();
  std::uint64_t fetchUint64();
  // Nothing for NULL.
  std::optional<std::string> fetchString();
  double fetchDouble();
  // Nothing when SQLite has no bytes for the column: NULL or an empty blob.
  std::optional<platform::Data> fetchBlob();
  // The SQLite type of the column at the fetch cursor (SQLITE_INTEGER...), without moving.
  int peekType() const;

  void resetBindCursor() { bindPosition_ = 0; }
  void resetFetchCursor() { fetchPosition_ = 0; }

  sqlite3_stmt* parsed() const { return parsed_ ? parsed_->handle() : nullptr; }
  // Also takes the column and parameter counts from it; finalises a previous one.
  void setParsed(platform::sqlite::Statement parsed);

  int bindPosition() const { return bindPosition_; }
  int fetchPosition() const { return fetchPosition_; }
  int columnCount() const { return columnCount_; }
  int bindCount() const { return bindCount_; }

 private:
  friend class ZDTSQFile;
  int nextBind();
  int nextFetch();
  // Ready for the next run block: reset, bindings cleared.
  void clear();

  int bindPosition_ = 0;
  int fetchPosition_ = 0;
  int columnCount_ = 0;
  int bindCount_ = 0;
  std::optional<platform::sqlite::Statement> parsed_;
};

}  // namespace toolkit
