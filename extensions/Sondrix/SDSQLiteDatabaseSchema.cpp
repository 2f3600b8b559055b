#include "extensions/Sondrix/SDSQLiteDatabaseSchema.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace sondrix {

namespace {

std::size_t hashText(const std::optional<std::string>& text) { return text ? std::hash<std::string>{}(*text) : 0; }

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string orNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// A foreign-key or default text compared as the differences do: absent on the left
// matches only absent on the right.
bool sameText(const std::optional<std::string>& left, const std::optional<std::string>& right) {
  if (!left) return !right;
  return right && *left == *right;
}

}  // namespace

std::string SDSQLiteDeletionActionSQL(std::int64_t action) {
  switch (action) {
    case kSDSQLiteDeletionRestrict: return "RESTRICT";
    case kSDSQLiteDeletionSetNull: return "SET NULL";
    case kSDSQLiteDeletionSetDefault: return "SET DEFAULT";
    case kSDSQLiteDeletionCascade: return "CASCADE";
    default: return "NO ACTION";
  }
}

std::int64_t SDSQLiteDeletionActionFromSQL(const std::string& text) {
  for (std::int64_t action : {kSDSQLiteDeletionRestrict, kSDSQLiteDeletionSetNull, kSDSQLiteDeletionSetDefault,
                              kSDSQLiteDeletionCascade})
    if (SDSQLiteDeletionActionSQL(action) == text) return action;
  return kSDSQLiteDeletionNoAction;
}

bool SDSQLiteDatabaseColumnSchema::isEqual(const SDSQLiteSchemaObject& other) const {
  const auto* o = dynamic_cast<const SDSQLiteDatabaseColumnSchema*>(&other);
  if (!o) return false;
  return name == o->name && type == o->type && sameText(defaultValue, o->defaultValue) &&
         isAutoincrement == o->isAutoincrement && isPrimaryKey == o->isPrimaryKey && isNullable == o->isNullable &&
         sameText(foreignKeyTargetTable, o->foreignKeyTargetTable) &&
         sameText(foreignKeyTargetColumn, o->foreignKeyTargetColumn) && deletionAction == o->deletionAction;
}

std::size_t SDSQLiteDatabaseColumnSchema::hash() const {
  return std::hash<std::string>{}(name) ^ std::hash<std::string>{}(type) ^ hashText(defaultValue) ^
         hashText(foreignKeyTargetTable) ^ hashText(foreignKeyTargetColumn) ^ std::size_t(isAutoincrement) ^
         std::size_t(isPrimaryKey) ^ std::size_t(isNullable) ^ static_cast<std::size_t>(deletionAction);
}

std::string SDSQLiteDatabaseColumnSchema::description() const {
  std::string out = name + " " + type;
  if (isPrimaryKey) out += " PRIMARY KEY";
  if (isAutoincrement) out += " AUTOINCREMENT";
  if (!isNullable) out += " NOT NULL";
  if (foreignKeyTargetTable)
    out += " REFERENCES " + *foreignKeyTargetTable + "(" + orNull(foreignKeyTargetColumn) + ") ON DELETE " +
           SDSQLiteDeletionActionSQL(deletionAction);
  return out;
}

bool SDSQLiteDatabaseIndexSchema::isEqual(const SDSQLiteSchemaObject& other) const {
  const auto* o = dynamic_cast<const SDSQLiteDatabaseIndexSchema*>(&other);
  return o && columns == o->columns && isUnique == o->isUnique;
}

std::size_t SDSQLiteDatabaseIndexSchema::hash() const {
  std::size_t h = 0;
  for (const auto& column : columns) h = h * 31 + std::hash<std::string>{}(column);
  return h ^ std::size_t(isUnique);
}

std::string SDSQLiteDatabaseIndexSchema::description() const { return "(" + join(columns, ", ") + ")"; }

bool SDSQLiteDatabaseTableSchema::isEqual(const SDSQLiteSchemaObject& other) const {
  const auto* o = dynamic_cast<const SDSQLiteDatabaseTableSchema*>(&other);
  if (!o || name != o->name || columns.size() != o->columns.size() || indices.size() != o->indices.size())
    return false;
  for (const auto& [columnName, column] : columns) {
    auto found = o->columns.find(columnName);
    if (found == o->columns.end() || !column.isEqual(found->second)) return false;
  }
  // As sets: every index has an equal one on the other side, both ways.
  auto covered = [](const auto& from, const auto& in) {
    return std::all_of(from.begin(), from.end(), [&](const SDSQLiteDatabaseIndexSchema& index) {
      return std::any_of(in.begin(), in.end(), [&](const auto& candidate) { return index.isEqual(candidate); });
    });
  };
  return covered(indices, o->indices) && covered(o->indices, indices);
}

std::size_t SDSQLiteDatabaseTableSchema::hash() const {
  std::size_t h = std::hash<std::string>{}(name);
  for (const auto& [columnName, column] : columns) h ^= std::hash<std::string>{}(columnName) ^ column.hash();
  for (const auto& index : indices) h ^= index.hash();
  return h;
}

std::string SDSQLiteDatabaseTableSchema::description() const {
  std::vector<std::string> parts;
  for (const auto& [columnName, column] : columns) parts.push_back(column.description());
  std::string out = "CREATE TABLE " + name + " (" + join(parts, ", ") + ");";
  for (const auto& index : indices)
    out += std::string(" CREATE ") + (index.isUnique ? "UNIQUE " : "") + "INDEX " + index.name + " on " +
           index.description() + ";";
  return out;
}

bool SDSQLiteDatabaseSchema::isEqual(const SDSQLiteSchemaObject& other) const {
  const auto* o = dynamic_cast<const SDSQLiteDatabaseSchema*>(&other);
  if (!o || tables.size() != o->tables.size()) return false;
  for (const auto& [tableName, table] : tables) {
    auto found = o->tables.find(tableName);
    if (found == o->tables.end() || !table.isEqual(found->second)) return false;
  }
  return true;
}

std::size_t SDSQLiteDatabaseSchema::hash() const {
  std::size_t h = 0;
  for (const auto& [tableName, table] : tables) h ^= std::hash<std::string>{}(tableName) ^ table.hash();
  return h;
}

std::string SDSQLiteDatabaseSchema::description() const {
  std::vector<std::string> parts;
  for (const auto& [tableName, table] : tables) parts.push_back(table.description());
  char identity[64];
  std::snprintf(identity, sizeof identity, "SDSQLiteDatabaseSchema: %p", static_cast<const void*>(this));
  return "<" + std::string(identity) + ": \n" + join(parts, "\n") + "\n>";
}

std::vector<std::string> SDSQLiteDatabaseSchemaDifferences(const SDSQLiteSchemaDump& lhs,
                                                           const SDSQLiteSchemaDump& rhs) {
  std::vector<std::string> lines;
  for (const auto& [database, left] : lhs) {
    auto right = rhs.find(database);
    if (right == rhs.end()) {
      lines.push_back("LHS has extra database '" + database + "'");
      continue;
    }
    for (const auto& [tableName, leftTable] : left.tables) {
      auto rightTable = right->second.tables.find(tableName);
      if (rightTable == right->second.tables.end()) {
        lines.push_back("LHS: " + database + ": extra table '" + tableName + "'");
        continue;
      }
      const std::string prefix = database + ": " + tableName;
      for (const auto& [columnName, l] : leftTable.columns) {
        auto found = rightTable->second.columns.find(columnName);
        if (found == rightTable->second.columns.end()) {
          lines.push_back("LHS: " + prefix + ": extra column '" + columnName + "'");
          continue;
        }
        const SDSQLiteDatabaseColumnSchema& r = found->second;
        const std::string column = prefix + ": Column " + columnName;
        if (l.type != r.type) lines.push_back(column + " types differ: " + l.type + " vs " + r.type);
        if (!sameText(l.defaultValue, r.defaultValue))
          lines.push_back(column + " default values differ: " + orNull(l.defaultValue) + " vs " + orNull(r.defaultValue));
        auto flags = [&](const char* what, bool a, bool b) {
          if (a != b) lines.push_back(column + " " + what + " differs: " + std::to_string(int(a)) + " vs " + std::to_string(int(b)));
        };
        flags("nullability", l.isNullable, r.isNullable);
        flags("pk status", l.isPrimaryKey, r.isPrimaryKey);
        flags("autoincrement status", l.isAutoincrement, r.isAutoincrement);
        if (!sameText(l.foreignKeyTargetTable, r.foreignKeyTargetTable))
          lines.push_back(column + " foreign key differs: " + orNull(l.foreignKeyTargetTable) + "(" +
                          orNull(l.foreignKeyTargetColumn) + ") " + SDSQLiteDeletionActionSQL(l.deletionAction) + " vs " +
                          orNull(r.foreignKeyTargetTable) + "(" + orNull(r.foreignKeyTargetColumn) + ") " +
                          SDSQLiteDeletionActionSQL(r.deletionAction));
      }
      for (const auto& [columnName, r] : rightTable->second.columns)
        if (!leftTable.columns.count(columnName)) lines.push_back("RHS: " + prefix + ": extra column '" + columnName + "'");
    }
    for (const auto& [tableName, rightTable] : right->second.tables)
      if (!left.tables.count(tableName)) lines.push_back("RHS: " + database + ": extra table '" + tableName + "'");
  }
  for (const auto& [database, right] : rhs)
    if (!lhs.count(database)) lines.push_back("RHS has extra database '" + database + "'");
  return lines;
}

}  // namespace sondrix
