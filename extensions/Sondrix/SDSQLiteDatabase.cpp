#include "extensions/Sondrix/SDSQLiteDatabase.h"

#include <sqlite3.h>

#include <utility>

namespace sondrix {

using platform::Error;
namespace sqlite = platform::sqlite;

namespace {

// SQLite's own code and message, as this wrapper has always answered them.
Error errorFrom(const Error& failure, const std::string& suffix = {}) {
  const platform::Value* message = failure.userInfo().find(sqlite::kSqliteMessageKey);
  return Error::withDescription(kSDSQLiteErrorDomain, sqlite::resultCodeOf(failure),
                                (message ? message->stringValue() : failure.localizedDescription()) + suffix);
}

}  // namespace

std::int64_t SDSQLiteRow::int64(int column) const { return statement_.integer(column); }
double SDSQLiteRow::number(int column) const { return statement_.real(column); }
bool SDSQLiteRow::isNull(int column) const { return statement_.isNull(column); }
std::string SDSQLiteRow::string(int column) const { return statement_.text(column); }

SDSQLiteDatabase::SDSQLiteDatabase(std::filesystem::path url) : url_(std::move(url)) {}
SDSQLiteDatabase::~SDSQLiteDatabase() { close(); }

int SDSQLiteDatabase::openForReading(std::optional<Error>& error) {
  close();
  // No busy wait for the first read: a file another process holds says so at once.
  auto opened = sqlite::Database::open(url_, {.readOnly = true, .busyTimeoutMilliseconds = 0});
  if (!opened) {
    error = errorFrom(opened.error(), " (" + url_.string() + ")");
    return static_cast<int>(error->code());
  }
  db_ = std::move(*opened);
  // A file that is no database opens; the first read finds out. Say so now.
  std::optional<Error> probe;
  if (!executeSQL("SELECT count(*) FROM sqlite_master", probe, [](const SDSQLiteRow&) { return false; })) {
    error = probe;
    const int code = probe ? static_cast<int>(probe->code()) : SQLITE_ERROR;
    close();
    return code ? code : SQLITE_ERROR;
  }
  db_->setBusyTimeout(2000);
  return 0;
}

bool SDSQLiteDatabase::executeSQL(const std::string& sql, std::optional<Error>& error, const RowHandler& rows) {
  if (!db_) {
    error = Error::withDescription(kSDSQLiteErrorDomain, SQLITE_MISUSE, "database is not open");
    return false;
  }
  auto statement = db_->prepare(sql);
  if (!statement) {
    error = errorFrom(statement.error());
    return false;
  }
  for (;;) {
    auto row = statement->step();
    if (!row) {
      error = errorFrom(row.error());
      return false;
    }
    if (!*row || (rows && !rows(SDSQLiteRow(*statement)))) return true;
  }
}

platform::Result<SDSQLiteSchemaDump> SDSQLiteDatabase::dumpSchema() {
  // Table names come from the file: they are bound, never pasted into SQL.
  std::optional<Error> failed;
  auto bound = [&](const char* sql, const std::string& table, const std::function<void(const sqlite::Statement&)>& row) {
    auto statement = db_->statement(sql);
    statement.bind(1, table);
    while (statement.row()) row(statement);
    if (statement.failed()) failed = errorFrom(statement.error());
    return !statement.failed();
  };
  auto text = [](const sqlite::Statement& s, int column) -> std::optional<std::string> {
    if (s.isNull(column)) return std::nullopt;
    return s.text(column);
  };

  SDSQLiteDatabaseSchema schema;
  std::vector<std::pair<std::string, std::string>> tables;
  std::optional<Error> error;
  if (!executeSQL("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                  error, [&](const SDSQLiteRow& row) {
                    tables.emplace_back(row.string(0), row.string(1));
                    return true;
                  }))
    return *error;
  for (const auto& [name, sql] : tables) {
    SDSQLiteDatabaseTableSchema table;
    table.name = name;
    const bool autoincrement = sql.find("AUTOINCREMENT") != std::string::npos;
    bool read = bound("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", name, [&](const auto& s) {
      SDSQLiteDatabaseColumnSchema column;
      column.name = text(s, 0).value_or("");
      column.type = text(s, 1).value_or("");
      column.isNullable = s.integer(2) == 0;
      column.defaultValue = text(s, 3);
      column.isPrimaryKey = s.integer(4) != 0;
      column.isAutoincrement = column.isPrimaryKey && autoincrement;
      table.columns[column.name] = std::move(column);
    });
    if (read)
      read = bound("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)", name, [&](const auto& s) {
        auto found = table.columns.find(text(s, 0).value_or(""));
        if (found == table.columns.end()) return;
        found->second.foreignKeyTargetTable = text(s, 1);
        found->second.foreignKeyTargetColumn = text(s, 2);
        found->second.deletionAction = SDSQLiteDeletionActionFromSQL(text(s, 3).value_or(""));
      });
    std::vector<std::pair<std::string, bool>> indexNames;
    if (read)
      read = bound("SELECT name, \"unique\" FROM pragma_index_list(?1) ORDER BY name", name, [&](const auto& s) {
        indexNames.emplace_back(text(s, 0).value_or(""), s.integer(1) != 0);
      });
    for (const auto& [indexName, unique] : indexNames) {
      if (!read) break;
      SDSQLiteDatabaseIndexSchema index;
      index.name = indexName;
      index.isUnique = unique;
      read = bound("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", indexName,
                 [&](const auto& s) { index.columns.push_back(text(s, 0).value_or("")); });
      table.indices.push_back(std::move(index));
    }
    if (!read) return *failed;
    schema.tables[name] = std::move(table);
  }
  return SDSQLiteSchemaDump{{"main", std::move(schema)}};
}

void SDSQLiteDatabase::close() { db_.reset(); }

}  // namespace sondrix
