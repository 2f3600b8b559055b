#include "extensions/Sondrix/SDSQLiteDatabase.h"

#include <utility>

namespace sondrix {

using platform::Error;

std::int64_t SDSQLiteRow::int64(int column) const { return sqlite3_column_int64(statement_, column); }
double SDSQLiteRow::number(int column) const { return sqlite3_column_double(statement_, column); }
bool SDSQLiteRow::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::string SDSQLiteRow::string(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

SDSQLiteDatabase::SDSQLiteDatabase(std::filesystem::path url) : url_(std::move(url)) {}
SDSQLiteDatabase::~SDSQLiteDatabase() { close(); }

Error SDSQLiteDatabase::lastError(int code) const {
  return Error::withDescription(kSDSQLiteErrorDomain, code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
}

int SDSQLiteDatabase::openForReading(std::optional<Error>& error) {
  close();
  const int rc = sqlite3_open_v2(url_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = Error::withDescription(kSDSQLiteErrorDomain, rc,
                                   std::string(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)) + " (" + url_.string() + ")");
    close();
    return rc;
  }
  // A file that is no database opens; the first read finds out. Say so now.
  std::optional<Error> probe;
  if (!executeSQL("SELECT count(*) FROM sqlite_master", probe, [](const SDSQLiteRow&) { return false; })) {
    error = probe;
    const int code = probe ? static_cast<int>(probe->code()) : SQLITE_ERROR;
    close();
    return code ? code : SQLITE_ERROR;
  }
  sqlite3_busy_timeout(db_, 2000);
  return 0;
}

bool SDSQLiteDatabase::executeSQL(const std::string& sql, std::optional<Error>& error, const RowHandler& rows) {
  if (!db_) {
    error = Error::withDescription(kSDSQLiteErrorDomain, SQLITE_MISUSE, "database is not open");
    return false;
  }
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (rc != SQLITE_OK) {
    error = lastError(rc);
    return false;
  }
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (rows && !rows(SDSQLiteRow(statement))) {
      rc = SQLITE_DONE;
      break;
    }
  }
  if (rc != SQLITE_DONE) {
    error = lastError(rc);
    sqlite3_finalize(statement);
    return false;
  }
  sqlite3_finalize(statement);
  return true;
}

platform::Result<SDSQLiteSchemaDump> SDSQLiteDatabase::dumpSchema() {
  // Table names come from the file: they are bound, never pasted into SQL.
  auto bound = [this](const char* sql, const std::string& table, const std::function<void(sqlite3_stmt*)>& row) -> int {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  auto text = [](sqlite3_stmt* s, int column) -> std::optional<std::string> {
    const unsigned char* t = sqlite3_column_text(s, column);
    if (!t) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(t));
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
    int rc = bound("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", name, [&](sqlite3_stmt* s) {
      SDSQLiteDatabaseColumnSchema column;
      column.name = text(s, 0).value_or("");
      column.type = text(s, 1).value_or("");
      column.isNullable = sqlite3_column_int(s, 2) == 0;
      column.defaultValue = text(s, 3);
      column.isPrimaryKey = sqlite3_column_int(s, 4) != 0;
      column.isAutoincrement = column.isPrimaryKey && autoincrement;
      table.columns[column.name] = std::move(column);
    });
    if (rc == SQLITE_OK)
      rc = bound("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)", name, [&](sqlite3_stmt* s) {
        auto found = table.columns.find(text(s, 0).value_or(""));
        if (found == table.columns.end()) return;
        found->second.foreignKeyTargetTable = text(s, 1);
        found->second.foreignKeyTargetColumn = text(s, 2);
        found->second.deletionAction = SDSQLiteDeletionActionFromSQL(text(s, 3).value_or(""));
      });
    std::vector<std::pair<std::string, bool>> indexNames;
    if (rc == SQLITE_OK)
      rc = bound("SELECT name, \"unique\" FROM pragma_index_list(?1) ORDER BY name", name, [&](sqlite3_stmt* s) {
        indexNames.emplace_back(text(s, 0).value_or(""), sqlite3_column_int(s, 1) != 0);
      });
    for (const auto& [indexName, unique] : indexNames) {
      if (rc != SQLITE_OK) break;
      SDSQLiteDatabaseIndexSchema index;
      index.name = indexName;
      index.isUnique = unique;
      rc = bound("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", indexName,
                 [&](sqlite3_stmt* s) { index.columns.push_back(text(s, 0).value_or("")); });
      table.indices.push_back(std::move(index));
    }
    if (rc != SQLITE_OK) return lastError(rc);
    schema.tables[name] = std::move(table);
  }
  return SDSQLiteSchemaDump{{"main", std::move(schema)}};
}

void SDSQLiteDatabase::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace sondrix
