#include <sqlite3.h>
#include <gtest/gtest.h>

#include "extensions/Sondrix/SDSQLiteDatabase.h"
#include "extensions/Sondrix/SDSQLiteDatabaseSchema.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace sondrix {
namespace {

SDSQLiteDatabaseColumnSchema column(std::string name, std::string type) {
  SDSQLiteDatabaseColumnSchema c;
  c.name = std::move(name);
  c.type = std::move(type);
  return c;
}

SDSQLiteDatabaseTableSchema table(std::string name, std::vector<SDSQLiteDatabaseColumnSchema> columns) {
  SDSQLiteDatabaseTableSchema t;
  t.name = std::move(name);
  for (auto& c : columns) t.columns[c.name] = c;
  return t;
}

SDSQLiteSchemaDump dump(std::vector<SDSQLiteDatabaseTableSchema> tables, const std::string& database = "main") {
  SDSQLiteDatabaseSchema schema;
  for (auto& t : tables) schema.tables[t.name] = t;
  return {{database, schema}};
}

TEST(SDSQLiteDatabaseSchemaTest, DescriptionsReadAsSQL) {
  auto id = column("id", "INTEGER");
  EXPECT_EQ(id.description(), "id INTEGER");
  id.isPrimaryKey = true;
  id.isAutoincrement = true;
  id.isNullable = false;
  EXPECT_EQ(id.description(), "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL");

  auto owner = column("owner", "INTEGER");
  owner.defaultValue = "7";  // not shown
  owner.foreignKeyTargetTable = "people";
  owner.foreignKeyTargetColumn = "id";
  owner.deletionAction = kSDSQLiteDeletionCascade;
  EXPECT_EQ(owner.description(), "owner INTEGER REFERENCES people(id) ON DELETE CASCADE");

  auto t = table("pairs", {column("a", "TEXT"), column("b", "TEXT")});
  SDSQLiteDatabaseIndexSchema ix;
  ix.name = "ix";
  ix.isUnique = true;
  ix.columns = {"a", "b"};
  t.indices.push_back(ix);
  EXPECT_EQ(t.description(), "CREATE TABLE pairs (a TEXT, b TEXT); CREATE UNIQUE INDEX ix on (a, b);");

  SDSQLiteDatabaseSchema schema;
  schema.tables["pairs"] = t;
  const std::string text = schema.description();
  EXPECT_EQ(text.rfind("<SDSQLiteDatabaseSchema: ", 0), 0u) << text;
  EXPECT_NE(text.find(": \nCREATE TABLE pairs (a TEXT, b TEXT); CREATE UNIQUE INDEX ix on (a, b);\n>"), std::string::npos) << text;
}

TEST(SDSQLiteDatabaseSchemaTest, EqualityAndHash) {
  SDSQLiteDatabaseIndexSchema first, second;
  first.name = "one";
  second.name = "two";
  first.columns = second.columns = {"a"};
  EXPECT_TRUE(first.isEqual(second)) << "an index's name takes no part";
  EXPECT_EQ(first.hash(), second.hash());
  second.isUnique = true;
  EXPECT_FALSE(first.isEqual(second));

  auto a = column("note", "TEXT");
  auto b = column("note", "TEXT");
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_EQ(a.hash(), b.hash());
  b.defaultValue = "''";
  EXPECT_FALSE(a.isEqual(b)) << "a default present on one side only does not match";
  a.defaultValue = "''";
  EXPECT_TRUE(a.isEqual(b));

  auto t1 = table("notes", {a});
  auto t2 = table("notes", {b});
  t1.indices = {first};
  t2.indices = {first};
  t2.indices[0].name = "renamed";
  EXPECT_TRUE(t1.isEqual(t2));
  EXPECT_EQ(t1.hash(), t2.hash());

  // Objects of two classes are never equal, whichever side asks.
  EXPECT_FALSE(a.isEqual(first));
  EXPECT_FALSE(first.isEqual(a));
  EXPECT_FALSE(t1.isEqual(a));
  SDSQLiteDatabaseSchema schema;
  EXPECT_FALSE(schema.isEqual(t1));
}

TEST(SDSQLiteDatabaseSchemaTest, DifferencesListEachDifferenceOnce) {
  EXPECT_TRUE(SDSQLiteDatabaseSchemaDifferences({}, {}).empty());

  auto leftID = column("id", "INTEGER");
  auto rightID = column("id", "TEXT");
  rightID.isNullable = false;
  rightID.isPrimaryKey = true;
  rightID.isAutoincrement = true;
  auto leftNote = column("note", "TEXT");
  auto rightNote = column("note", "TEXT");
  rightNote.defaultValue = "''";
  auto leftRef = column("ref", "INTEGER");
  leftRef.foreignKeyTargetTable = "people";
  leftRef.foreignKeyTargetColumn = "id";
  auto rightRef = leftRef;
  // Only the target column and the action differ: no line.
  rightRef.foreignKeyTargetColumn = "rowid";
  rightRef.deletionAction = kSDSQLiteDeletionCascade;
  auto leftOwner = column("owner", "INTEGER");
  auto rightOwner = column("owner", "INTEGER");
  rightOwner.foreignKeyTargetTable = "people";
  rightOwner.foreignKeyTargetColumn = "id";
  auto left = table("t", {leftID, leftNote, leftRef, leftOwner, column("gone", "TEXT")});
  auto right = table("t", {rightID, rightNote, rightRef, rightOwner, column("added", "TEXT")});
  SDSQLiteDatabaseIndexSchema index;
  index.name = "only_left";
  index.columns = {"note"};
  left.indices.push_back(index);  // indices are not compared

  SDSQLiteSchemaDump lhs = dump({left, table("left_only", {})});
  SDSQLiteSchemaDump rhs = dump({right, table("right_only", {})});
  lhs["extra_left"] = {};
  rhs["extra_right"] = {};

  const std::vector<std::string> expected = {
      "LHS has extra database 'extra_left'",
      "LHS: main: extra table 'left_only'",
      "LHS: main: t: extra column 'gone'",
      "main: t: Column id types differ: INTEGER vs TEXT",
      "main: t: Column id nullability differs: 1 vs 0",
      "main: t: Column id pk status differs: 0 vs 1",
      "main: t: Column id autoincrement status differs: 0 vs 1",
      "main: t: Column note default values differ: (null) vs ''",
      "main: t: Column owner foreign key differs: (null)((null)) NO ACTION vs people(id) NO ACTION",
      "RHS: main: t: extra column 'added'",
      "RHS: main: extra table 'right_only'",
      "RHS has extra database 'extra_right'",
  };
  std::vector<std::string> lines = SDSQLiteDatabaseSchemaDifferences(lhs, rhs);
  std::vector<std::string> sortedLines = lines, sortedExpected = expected;
  std::sort(sortedLines.begin(), sortedLines.end());
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(sortedLines, sortedExpected);
  EXPECT_TRUE(SDSQLiteDatabaseSchemaDifferences(lhs, lhs).empty());
}

TEST(SDSQLiteDatabaseSchemaTest, DumpReadsTablesColumnsKeysAndIndices) {
  platform::testing::TemporaryDeviceRoot root("sondrix-schema");
  const auto path = root.path() / "fixture.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE people (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name TEXT DEFAULT 'x');"
                         "CREATE TABLE pets (pid INTEGER PRIMARY KEY, owner INTEGER REFERENCES people(id) ON DELETE CASCADE,"
                         " tag TEXT NOT NULL); CREATE UNIQUE INDEX pets_tag ON pets(tag, owner);"
                         "CREATE TABLE \"odd'; DROP TABLE people; --\" (v TEXT);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  SDSQLiteDatabase database(path);
  std::optional<platform::Error> error;
  ASSERT_EQ(database.openForReading(error), 0) << (error ? error->description() : "");
  auto schema = database.dumpSchema();
  ASSERT_TRUE(schema.ok()) << schema.error().description();
  const auto& tables = schema->at("main").tables;
  ASSERT_EQ(tables.size(), 3u) << "a table name that reads as SQL is only a name";
  const auto& people = tables.at("people");
  EXPECT_EQ(people.columns.at("id").description(), "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL");
  EXPECT_EQ(people.columns.at("name").defaultValue, std::optional<std::string>("'x'"));
  EXPECT_EQ(tables.at("pets").description(),
            "CREATE TABLE pets (owner INTEGER REFERENCES people(id) ON DELETE CASCADE, pid INTEGER PRIMARY KEY, tag TEXT "
            "NOT NULL); CREATE UNIQUE INDEX pets_tag on (tag, owner);");
  // Reading never wrote: the file's tables are still all there.
  EXPECT_TRUE(tables.count("odd'; DROP TABLE people; --"));
}

}  // namespace
}  // namespace sondrix
