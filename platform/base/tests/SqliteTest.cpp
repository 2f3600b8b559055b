#include "platform/base/Sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace platform::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return root_.path() / name; }

  std::unique_ptr<Database> openOrFail(const fs::path& path, const OpenOptions& options = {}) {
    auto opened = Database::open(path, options);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().description());
    return opened ? std::move(*opened) : nullptr;
  }

  platform::testing::TemporaryDeviceRoot root_{"sqlite-test"};
};

// Each kind of value goes in through its bind and comes back through its column as it was,
// NULL included, and a reset statement runs again with new binds.
TEST_F(SqliteTest, EachBoundValueReadsBackThroughItsColumn) {
  auto db = openOrFail(file("values.sqlite"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v)"));
  auto insert = db->prepare("INSERT INTO t(k, v) VALUES(?, ?)");
  ASSERT_TRUE(insert);
  auto read = db->prepare("SELECT v, typeof(v) FROM t WHERE k = ?");
  ASSERT_TRUE(read);

  const std::string withNul("a\0b", 3);
  struct Case {
    const char* name;
    std::function<void(Statement&)> bind;
    const char* type;
    std::function<void(const Statement&)> check;
  };
  const std::vector<Case> cases = {
      {"int64", [](Statement& s) { s.bind(2, std::int64_t{-9007199254740993}); }, "integer",
       [](const Statement& s) { EXPECT_EQ(s.integer(0), std::int64_t{-9007199254740993}); }},
      {"int", [](Statement& s) { s.bind(2, 42); }, "integer", [](const Statement& s) { EXPECT_EQ(s.integer(0), 42); }},
      {"bool", [](Statement& s) { s.bind(2, true); }, "integer", [](const Statement& s) { EXPECT_EQ(s.integer(0), 1); }},
      {"double", [](Statement& s) { s.bind(2, 0.1 + 0.2); }, "real",
       [](const Statement& s) { EXPECT_DOUBLE_EQ(s.real(0), 0.1 + 0.2); }},
      {"text", [](Statement& s) { s.bind(2, std::string("Grünwald café")); }, "text",
       [](const Statement& s) { EXPECT_EQ(s.text(0), "Grünwald café"); }},
      {"text with a NUL", [&](Statement& s) { s.bind(2, withNul); }, "text",
       [&](const Statement& s) { EXPECT_EQ(s.text(0), withNul); }},
      {"C string", [](Statement& s) { s.bind(2, "plain"); }, "text", [](const Statement& s) { EXPECT_EQ(s.text(0), "plain"); }},
      {"blob", [](Statement& s) { s.bind(2, Data{0x00, 0xff, 0x10}); }, "blob",
       [](const Statement& s) { EXPECT_EQ(s.blob(0), (Data{0x00, 0xff, 0x10})); }},
      {"blob read in place", [](Statement& s) { s.bind(2, Data{0x07, 0x00, 0x09}); }, "blob", [](const Statement& s) {
         auto view = s.blobView(0);
         EXPECT_EQ(Data(view.begin(), view.end()), (Data{0x07, 0x00, 0x09}));
       }},
      {"empty blob", [](Statement& s) { s.bind(2, Data{}); }, "blob", [](const Statement& s) {
         EXPECT_FALSE(s.isNull(0));
         EXPECT_TRUE(s.blob(0).empty());
         EXPECT_TRUE(s.blobView(0).empty());
       }},
      {"null", [](Statement& s) { s.bind(2, nullptr); }, "null", [](const Statement& s) {
         EXPECT_TRUE(s.isNull(0));
         EXPECT_EQ(s.integer(0), 0);
         EXPECT_EQ(s.text(0), "");
         EXPECT_TRUE(s.blob(0).empty());
         EXPECT_TRUE(s.blobView(0).empty());
       }},
      {"empty optional", [](Statement& s) { s.bind(2, std::optional<double>{}); }, "null",
       [](const Statement& s) { EXPECT_TRUE(s.isNull(0)); }},
      {"full optional", [](Statement& s) { s.bind(2, std::optional<std::string>("kept")); }, "text",
       [](const Statement& s) { EXPECT_EQ(s.text(0), "kept"); }},
  };
  std::int64_t key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++key;
    insert->reset();
    insert->bind(1, key);
    c.bind(*insert);
    ASSERT_TRUE(insert->run());
    read->reset();
    read->bind(1, key);
    auto row = read->step();
    ASSERT_TRUE(row);
    ASSERT_TRUE(*row);
    EXPECT_EQ(read->text(1), c.type);
    c.check(*read);
    auto end = read->step();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
  EXPECT_EQ(db->lastInsertRowid(), key);
}

// A failure says what SQLite said, once, in the error of the call that failed.
TEST_F(SqliteTest, AFailureCarriesTheConnectionsMessage) {
  auto db = openOrFail(file("errors.sqlite"));
  ASSERT_TRUE(db);
  auto bad = db->prepare("SELECT FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().domain(), kSqliteErrorDomain);
  EXPECT_NE(bad.error().localizedDescription().find("syntax error"), std::string::npos);

  // The same SQL as a statement of the store's own fails at its first step with that text,
  // and binds and reads nothing before.
  auto unprepared = db->statement("SELECT FROM nowhere");
  unprepared.bind(1, 5).bind(2, "ignored");
  EXPECT_TRUE(unprepared.failed());
  EXPECT_FALSE(unprepared.row());
  EXPECT_EQ(unprepared.text(0), "");
  EXPECT_EQ(unprepared.error().localizedDescription(), bad.error().localizedDescription());

  ASSERT_TRUE(db->exec("CREATE TABLE u(v TEXT UNIQUE)"));
  auto insert = db->prepare("INSERT INTO u(v) VALUES(?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, "once").run());
  insert->reset();
  auto again = insert->run();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), kSqliteErrorFailed);
  EXPECT_NE(again.error().localizedDescription().find("UNIQUE"), std::string::npos);

  auto missing = Database::open(file("absent.sqlite"), {.readOnly = true});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(file("absent.sqlite")));
}

// A connection asked for SQLite's own mutex has one (the shared flags leave it out), and a
// statement kept for the connection's life runs again and again after its resets.
TEST_F(SqliteTest, AStoresConnectionAndStatementOptionsReachSqlite) {
  auto plain = openOrFail(file("plain.sqlite"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(sqlite3_db_mutex(plain->handle()), nullptr);
  auto shared = openOrFail(file("shared.sqlite"), {.connectionMutex = true});
  ASSERT_TRUE(shared);
  EXPECT_NE(sqlite3_db_mutex(shared->handle()), nullptr);

  ASSERT_TRUE(shared->exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1), (2), (3)"));
  auto kept = shared->prepare("SELECT count(*) FROM t WHERE v >= ?", Lifetime::Kept);
  ASSERT_TRUE(kept);
  for (int from = 1; from <= 4; ++from) {
    ASSERT_TRUE(kept->bind(1, from).row()) << kept->error().description();
    EXPECT_EQ(kept->integer(0), 4 - from);
    kept->reset();
  }
  auto bad = shared->statement("SELECT FROM nowhere", Lifetime::Kept);
  EXPECT_FALSE(bad.row());
  EXPECT_NE(bad.error().localizedDescription().find("syntax error"), std::string::npos);
}

// SQLite's own result codes and messages come along, for a face that hands them on: of each
// step and bind, and in the details of each kind of error.
TEST_F(SqliteTest, SqlitesOwnCodesComeWithEachResultAndError) {
  auto db = openOrFail(file("codes.sqlite"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(v TEXT UNIQUE, n)"));
  auto insert = db->prepare("INSERT INTO t(v, n) VALUES(?, ?)");
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->parameterCount(), 2);
  EXPECT_EQ(insert->bind(1, std::string_view("only").substr(0, 2)).bindResultCode(), SQLITE_OK);
  EXPECT_EQ(insert->bind(3, 1).bindResultCode(), SQLITE_RANGE);
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(insert->resultCode(), SQLITE_DONE);
  insert->reset();
  EXPECT_EQ(insert->resultCode(), SQLITE_OK);
  auto twice = insert->run();
  ASSERT_FALSE(twice);
  EXPECT_EQ(insert->resultCode() & 0xff, SQLITE_CONSTRAINT);

  auto read = db->prepare("SELECT v, n, 1.5, x'00' FROM t");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->row());
  EXPECT_EQ(read->resultCode(), SQLITE_ROW);
  EXPECT_EQ(read->text(0), "on");
  const std::vector<int> types = {SQLITE_TEXT, SQLITE_NULL, SQLITE_FLOAT, SQLITE_BLOB};
  for (int column = 0; column < 4; ++column) EXPECT_EQ(read->columnType(column), types[static_cast<std::size_t>(column)]);

  auto occupied = file("occupied");
  fs::create_directories(occupied);
  auto notOpened = Database::open(occupied);
  ASSERT_FALSE(notOpened);
  auto notPrepared = db->prepare("SELECT FROM nowhere");
  ASSERT_FALSE(notPrepared);
  auto notRun = db->exec("INSERT INTO nowhere VALUES(1)");
  ASSERT_FALSE(notRun);
  struct Case {
    const char* name;
    Error error;
    int code;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{"open", notOpened.error(), SQLITE_CANTOPEN, "unable to open"},
                                         {"prepare", notPrepared.error(), SQLITE_ERROR, "syntax error"},
                                         {"step", twice.error(), SQLITE_CONSTRAINT, "UNIQUE"},
                                         {"exec", notRun.error(), SQLITE_ERROR, "no such table"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resultCodeOf(c.error) & 0xff, c.code);
    const Value* message = c.error.userInfo().find(kSqliteMessageKey);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(message->stringValue().find(c.message), std::string::npos) << message->stringValue();
  }
  EXPECT_EQ(resultCodeOf(Error::withDescription(kSqliteErrorDomain, kSqliteErrorFailed, "made here")), SQLITE_ERROR);
}

// Without create, a file that is not there fails to open and is not made; one that is
// there opens for writing as with it.
TEST_F(SqliteTest, WithoutCreateOnlyAFileThatIsThereOpens) {
  const auto path = file("kept.sqlite");
  auto missing = Database::open(path, {.create = false});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(path));

  auto maker = openOrFail(path);
  ASSERT_TRUE(maker);
  ASSERT_TRUE(maker->exec("CREATE TABLE t(v)"));
  auto second = openOrFail(path, {.create = false});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->statement("INSERT INTO t(v) VALUES(1)").run());
}

// A writer waits out another connection's lock up to its busy time-out, then answers busy;
// with the lock gone it writes.
TEST_F(SqliteTest, ABusyDatabaseAnswersBusyAfterItsTimeOutAndWritesOnceFree) {
  const auto path = file("busy.sqlite");
  auto holder = openOrFail(path, {.writeAheadLog = true});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("CREATE TABLE t(v)"));
  auto other = openOrFail(path, {.writeAheadLog = true, .busyTimeoutMilliseconds = 0});
  ASSERT_TRUE(other);

  auto held = Transaction::begin(*holder);
  ASSERT_TRUE(held);
  ASSERT_TRUE(holder->exec("INSERT INTO t VALUES(1)"));
  auto blocked = Transaction::begin(*other);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code(), kSqliteErrorBusy);
  // A reader still reads what was committed before, in write-ahead mode.
  auto count = other->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count);
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->integer(0), 0);
  count->reset();
  ASSERT_TRUE(held->commit());

  auto free = Transaction::begin(*other);
  ASSERT_TRUE(free) << free.error().description();
  ASSERT_TRUE(other->exec("INSERT INTO t VALUES(2)"));
  ASSERT_TRUE(free->commit());
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->integer(0), 2);
}

// A transaction not committed leaves nothing behind.
TEST_F(SqliteTest, ATransactionNotCommittedIsRolledBack) {
  auto db = openOrFail(file("rollback.sqlite"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(v)"));
  EXPECT_FALSE(db->inTransaction());
  {
    auto transaction = Transaction::begin(*db);
    ASSERT_TRUE(transaction);
    EXPECT_TRUE(db->inTransaction());
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES(1)"));
  }
  EXPECT_FALSE(db->inTransaction());
  auto count = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count);
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->integer(0), 0);
  // And the connection is free for the next one.
  auto next = Transaction::begin(*db);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->commit());
  EXPECT_FALSE(next->commit());
}

// Upgrades: from each earlier version the file reaches the store's version with every later
// step run once; a step that fails leaves the file at the version before it; a newer file is
// refused and kept as it is.
TEST_F(SqliteTest, AnUpgradeRunsEachLaterStepOnceAndStopsWhole) {
  std::vector<std::string> ran;
  bool failSecond = false;
  const std::vector<UpgradeStep> steps = {
      [&](Database& db) {
        ran.push_back("make");
        return db.exec("CREATE TABLE notes(title TEXT)");
      },
      [&](Database& db) -> Status {
        ran.push_back("add date");
        if (auto added = db.exec("ALTER TABLE notes ADD COLUMN date REAL"); !added) return added;
        if (failSecond) return Error::withDescription("Test", 1, "stopped");
        return ok();
      },
  };
  const auto path = file("upgrade.sqlite");
  {
    // The previous schema: version 1, one note kept in it.
    auto db = openOrFail(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(upgrade(*db, {steps[0]}));
    ASSERT_TRUE(db->exec("INSERT INTO notes(title) VALUES('kept')"));
    EXPECT_EQ(*db->userVersion(), 1);
  }
  ran.clear();
  {
    failSecond = true;
    auto db = openOrFail(path);
    ASSERT_TRUE(db);
    auto failed = upgrade(*db, steps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(*db->userVersion(), 1);
    auto columns = db->prepare("SELECT count(*) FROM pragma_table_info('notes')");
    ASSERT_TRUE(columns);
    ASSERT_TRUE(columns->step());
    EXPECT_EQ(columns->integer(0), 1) << "the failed step's column was kept";
  }
  {
    failSecond = false;
    auto db = openOrFail(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(upgrade(*db, steps));
    EXPECT_EQ(*db->userVersion(), 2);
    ASSERT_TRUE(upgrade(*db, steps));
    auto note = db->prepare("SELECT title, date FROM notes");
    ASSERT_TRUE(note);
    ASSERT_TRUE(*note->step());
    EXPECT_EQ(note->text(0), "kept");
    EXPECT_TRUE(note->isNull(1));
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"add date", "add date"}));
  {
    auto db = openOrFail(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->setUserVersion(7));
    auto newer = upgrade(*db, steps);
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().code(), kSqliteErrorNewerVersion);
    EXPECT_EQ(*db->userVersion(), 7);
  }
}

// A file that does not read is set aside, never opened as empty; the next open starts a
// fresh file in its place. Without the check the layer leaves the file where it is.
TEST_F(SqliteTest, ADamagedFileIsSetAsideAndAFreshOneMadeInItsPlace) {
  const auto path = file("damaged.sqlite");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(8192, 'x');
  }
  auto unchecked = Database::open(path, {.readOnly = true});
  ASSERT_TRUE(unchecked);
  unchecked->reset();
  EXPECT_TRUE(fs::exists(path));

  auto opened = Database::open(path, {.writeAheadLog = true, .checkDamage = true});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), kSqliteErrorDamaged);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(path.string() + ".damaged"));
  const Value* at = opened.error().userInfo().find(kSqliteSetAsideAtKey);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->stringValue(), path.string() + ".damaged");
  ASSERT_NE(opened.error().userInfo().find(kSqliteDamageReasonKey), nullptr);

  auto fresh = openOrFail(path, {.writeAheadLog = true, .checkDamage = true});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh->userVersion(), 0);
}

// A process killed inside a transaction leaves the file as before it began: the next open
// reads every earlier row and none of the interrupted ones.
TEST_F(SqliteTest, AKillInsideATransactionLeavesTheFileAsBefore) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  const auto path = file("killed.sqlite");
  const OpenOptions options{.writeAheadLog = true, .fullSync = true, .checkDamage = true};
  {
    auto db = openOrFail(path, options);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(v); INSERT INTO t VALUES('before')"));
  }
  ::setenv(files::testing::kKillPointVariable, "sqlite:killed.sqlite:before-commit", 1);
  const pid_t child = ::fork();
  if (child == 0) {
    auto db = Database::open(path, options);
    if (!db) ::_exit(2);
    auto transaction = Transaction::begin(**db);
    if (!transaction) ::_exit(3);
    for (int i = 0; i < 100; ++i)
      if (!(*db)->exec("INSERT INTO t VALUES('interrupted')")) ::_exit(4);
    (void)transaction->commit();
    ::_exit(0);
  }
  ::unsetenv(files::testing::kKillPointVariable);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;

  auto db = openOrFail(path, options);
  ASSERT_TRUE(db);
  auto rows = db->prepare("SELECT v FROM t");
  ASSERT_TRUE(rows);
  std::vector<std::string> values;
  while (*rows->step()) values.push_back(rows->text(0));
  EXPECT_EQ(values, std::vector<std::string>{"before"});
}

}  // namespace
}  // namespace platform::sqlite
