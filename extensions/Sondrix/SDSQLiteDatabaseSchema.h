// A value model of an SQLite database's schema, as SDSQLiteDatabase::dumpSchema() reads it:
// a database holds its tables, a table its columns and indices. Each class has value
// equality with a matching hash, and a description that reads like SQL (what the triage log
// shows of a database whose schema version is unexpected).
//
// Contract:
// - Optional texts (a default value, a foreign key's target) match when absent on both
//   sides or present and equal on both; absent on one side only does not match.
// - An index's name takes no part in its equality or hash.
// - isEqual() between objects of two different classes answers false.
// - SDSQLiteDatabaseSchemaDifferences lists differences as text lines (LHS, RHS sides);
//   indices, a foreign key's target column and its deletion action are not compared.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sondrix {

// ON DELETE actions, as the health store codes them.
enum SDSQLiteDeletionAction : std::int64_t {
  kSDSQLiteDeletionNoAction = 0,
  kSDSQLiteDeletionRestrict = 1,
  kSDSQLiteDeletionSetNull = 2,
  kSDSQLiteDeletionSetDefault = 3,
  kSDSQLiteDeletionCascade = 4,
};
// Both directions of the same table.
std::string SDSQLiteDeletionActionSQL(std::int64_t action);
std::int64_t SDSQLiteDeletionActionFromSQL(const std::string& text);

class SDSQLiteSchemaObject {
 public:
  virtual ~SDSQLiteSchemaObject() = default;
  virtual bool isEqual(const SDSQLiteSchemaObject& other) const = 0;
  virtual std::size_t hash() const = 0;
  virtual std::string description() const = 0;
};

class SDSQLiteDatabaseColumnSchema : public SDSQLiteSchemaObject {
 public:
  bool isAutoincrement = false;
  bool isPrimaryKey = false;
  bool isNullable = true;
  std::string name;
  std::string type;
  std::optional<std::string> defaultValue;
  std::optional<std::string> foreignKeyTargetTable;
  std::optional<std::string> foreignKeyTargetColumn;
  std::int64_t deletionAction = kSDSQLiteDeletionNoAction;

  bool isEqual(const SDSQLiteSchemaObject& other) const override;
  std::size_t hash() const override;
  std::string description() const override;
};

class SDSQLiteDatabaseIndexSchema : public SDSQLiteSchemaObject {
 public:
  bool isUnique = false;
  std::string name;
  std::vector<std::string> columns;

  bool isEqual(const SDSQLiteSchemaObject& other) const override;
  std::size_t hash() const override;
  std::string description() const override;
};

class SDSQLiteDatabaseTableSchema : public SDSQLiteSchemaObject {
 public:
  std::string name;
  std::map<std::string, SDSQLiteDatabaseColumnSchema> columns;
  // A set: order does not count for equality.
  std::vector<SDSQLiteDatabaseIndexSchema> indices;

  bool isEqual(const SDSQLiteSchemaObject& other) const override;
  std::size_t hash() const override;
  std::string description() const override;
};

class SDSQLiteDatabaseSchema : public SDSQLiteSchemaObject {
 public:
  std::map<std::string, SDSQLiteDatabaseTableSchema> tables;

  bool isEqual(const SDSQLiteSchemaObject& other) const override;
  std::size_t hash() const override;
  std::string description() const override;
};

// Database name ("main", ...) to its schema.
using SDSQLiteSchemaDump = std::map<std::string, SDSQLiteDatabaseSchema>;

std::vector<std::string> SDSQLiteDatabaseSchemaDifferences(const SDSQLiteSchemaDump& lhs,
                                                           const SDSQLiteSchemaDump& rhs);

}  // namespace sondrix
