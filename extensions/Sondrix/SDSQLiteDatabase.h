// The health store's read-side wrapper over an SQLite file, as the diagnostic checks use it:
// open for reading, run one statement row by row, read the schema, close.
//
// Contract:
// - openForReading() opens the file read-only and never creates it; 0 means opened, any
//   other value is SQLite's result code, with the error set.
// - executeSQL() calls the handler once per result row until it answers false; it answers
//   whether the statement ran to its end (or was stopped by the handler) without an error.
// - SQL comes from the caller's fixed texts only; what a database file holds (its table
//   names) reaches SQL as bound parameters only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "extensions/Sondrix/SDSQLiteDatabaseSchema.h"
#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"

namespace sondrix {

inline constexpr const char* kSDSQLiteErrorDomain = "com.orvek.healthd.sqlite";

class SDSQLiteRow {
 public:
  explicit SDSQLiteRow(const platform::sqlite::Statement& statement) : statement_(statement) {}
  std::int64_t int64(int column) const;
  double number(int column) const;
  // NULL reads as an empty text.
  std::string string(int column) const;
  bool isNull(int column) const;

 private:
  const platform::sqlite::Statement& statement_;
};

class SDSQLiteDatabase {
 public:
  explicit SDSQLiteDatabase(std::filesystem::path url);
  ~SDSQLiteDatabase();
  SDSQLiteDatabase(const SDSQLiteDatabase&) = delete;
  SDSQLiteDatabase& operator=(const SDSQLiteDatabase&) = delete;

  const std::filesystem::path& url() const { return url_; }
  int openForReading(std::optional<platform::Error>& error);
  using RowHandler = std::function<bool(const SDSQLiteRow&)>;
  bool executeSQL(const std::string& sql, std::optional<platform::Error>& error, const RowHandler& rows = {});
  // The main database's tables with their columns and indices.
  platform::Result<SDSQLiteSchemaDump> dumpSchema();
  void close();

 private:
  std::filesystem::path url_;
  std::unique_ptr<platform::sqlite::Database> db_;
};

}  // namespace sondrix
