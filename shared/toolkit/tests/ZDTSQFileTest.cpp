/*
 * Exercises ZDTSQFile through schemas and run blocks: version bookkeeping, the bind and fetch
 * cursors, more statements than the cache holds, errors, flushing and threads. Much of it concerns
 * the bootstrap, the move to a new database file when a connection turns out unusable. A block
 * that answers SQLITE_READONLY sets it off: the file asks its delegate for a name, opens that
 * file, has the schemas make their tables and runs the block once more. NotesSchema and
 * NextTemplate record what the file asked of them, so the tests can count those calls.
 */
#include "shared/toolkit/ZDTSQFile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "shared/toolkit/ZDTSQKeyValueStore.h"
#include "shared/toolkit/ZDTSQSchema.h"

namespace toolkit {
namespace {

namespace fs = std::filesystem;

// Tests declare it before the files they open, so it is destroyed after them and removes the
// folder once they are gone.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zdtsq-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code error;
    // With an error_code a failed removal is ignored rather than thrown from a destructor.
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A schema with one table that records what the file asked of it.
class NotesSchema : public ZDTSQSchema {
 public:
  explicit NotesSchema(std::int64_t version = 1) : version_(version) {}
  void createTables() override {
    ++created;
    // "if not exists" is needed because adding a schema again runs createTables again on the same
    // file.
    executeSql("create table if not exists notes (body text)");
    if (failCreateAsReadOnly) parseSql("select 1", [](ZDTSQStatement&) { return SQLITE_READONLY; });
  }
  std::int64_t currentVersion() override { return version_; }
  void migrateFrom(std::int64_t version) override { migratedFrom.push_back(version); }
  // The name its version is stored under. It is the same for every instance, so a second
  // NotesSchema counts as another version of the first.
  std::string instanceName() override { return "Notes"; }

  void add(const std::string& body) {
    parseSql("insert into notes (body) values (?)", [&](ZDTSQStatement& s) {
      s.bindString(body);
      return s.step();
    });
  }
  std::vector<std::string> all() {
    std::vector<std::string> bodies;
    parseSql("select body from notes order by rowid", [&](ZDTSQStatement& s) {
      int code;
      while ((code = s.step()) == SQLITE_ROW) bodies.push_back(s.fetchString().value_or("<null>"));
      // The code that ended the loop goes back to the file, so a failed read is raised and does
      // not pass for a short list.
      return code;
    });
    return bodies;
  }

  int created = 0;
  // When set, createTables ends in a statement that answers SQLITE_READONLY, so making the tables
  // itself calls for a bootstrap.
  bool failCreateAsReadOnly = false;
  std::vector<std::int64_t> migratedFrom;

 private:
  std::int64_t version_;
};

class NextTemplate : public ZDTSQFileDelegate {
 public:
  std::optional<std::string> newFileName(ZDTSQFile&) override {
    // Counted even when there is no name to give, so zero means the file never asked.
    ++asked;
    return next;
  }
  std::optional<std::string> next;
  int asked = 0;
};

// Gives the name of the ZDTSQException raised, or a text that matches no name. Exceptions of other
// types pass through and fail the test.
std::string expectThrows(const std::function<void()>& work) {
  try {
    work();
  } catch (const ZDTSQException& e) {
    return e.name();
  }
  return "<nothing raised>";
}

TEST(ZDTSQFileTest, SchemaVersionsAreWrittenOnlyAfterAMigration) {
  TempFolder folder;
  auto file = ZDTSQFile::open((folder.path() / "a.db").string());

  auto plain = std::make_shared<NotesSchema>(1);
  file->addSchema(plain);
  EXPECT_EQ(plain->created, 1);
  EXPECT_TRUE(plain->migratedFrom.empty());
  // The default -7 is no schema's version, so getting it back proves that nothing is stored.
  EXPECT_EQ(file->instanceVersions()->getInteger("Notes", -7), -7) << "version 1 is never written";

  auto third = std::make_shared<NotesSchema>(3);
  file->addSchema(third);
  // With no stored version the file counts the schema as version 1, so going to 3 migrates from 1
  // and then stores 3.
  EXPECT_EQ(third->migratedFrom, std::vector<std::int64_t>{1});
  EXPECT_EQ(file->instanceVersions()->getInteger("Notes", -7), 3);
  file->addSchema(third);
  EXPECT_EQ(third->migratedFrom, std::vector<std::int64_t>{1}) << "equal versions migrate nothing";
  // The tables were asked for on both adds, while the migration ran on the first only.
  EXPECT_EQ(third->created, 2);
}

TEST(ZDTSQFileTest, CursorsBindAndFetchInColumnOrderWithinBounds) {
  auto file = ZDTSQFile::open(":memory:");
  file->executeSql("pragma journal_mode=wal");  // answers a row, still a success
  file->executeSql("create table t (a, b)");
  file->parseSql("insert into t values (?, ?)", [](ZDTSQStatement& s) {
    // All 64 bits set: read back below as -1 when signed, and as UINT64_MAX when unsigned.
    EXPECT_TRUE(s.bindUint64(UINT64_MAX));
    EXPECT_TRUE(s.bindString(""));
    // The third bind for two parameters raises. The two values bound before it stay, so the step
    // below still inserts the row.
    EXPECT_EQ(expectThrows([&] { s.bindInteger(3); }), "SQLBindError");
    return s.step();
  });
  file->parseSql("insert into t values (?, ?)", [](ZDTSQStatement& s) {
    s.bindBlob(platform::Data{});
    s.bindString(std::nullopt);
    return s.step();
  });
  std::vector<std::string> seen;
  file->parseSql("select a, b from t order by rowid", [&](ZDTSQStatement& s) {
    EXPECT_EQ(s.step(), SQLITE_ROW);
    EXPECT_EQ(s.fetchInteger(), -1);
    // The empty string comes back as a string, unlike the NULL of the second row.
    EXPECT_EQ(s.fetchString(), std::optional<std::string>(""));
    EXPECT_EQ(expectThrows([&] { s.fetchInteger(); }), "SQLFetchError");
    EXPECT_EQ(s.step(), SQLITE_ROW);  // the cursor starts over
    EXPECT_EQ(s.fetchBlob(), std::nullopt) << "an empty blob has no bytes";
    EXPECT_EQ(s.fetchString(), std::nullopt) << "NULL";
    // The rows are used up, so this answers SQLITE_DONE, which the file takes as success.
    return s.step();
  });
  file->parseSql("select a from t where rowid = 1", [&](ZDTSQStatement& s) {
    s.step();
    EXPECT_EQ(s.fetchUint64(), UINT64_MAX);
    return SQLITE_OK;
  });
}

TEST(ZDTSQFileTest, MoreStatementsThanTheCacheHoldsStillRunAndReadTheirOwnRows) {
  auto file = ZDTSQFile::open(":memory:");
  // Each number makes a different SQL text and so a statement of its own. The second round asks
  // for all 60 again, including those the cache had to let go.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 60; ++i) {
      file->parseSql("select " + std::to_string(i), [&](ZDTSQStatement& s) {
        EXPECT_EQ(s.step(), SQLITE_ROW);
        // A statement mixed up with another would answer a different number.
        EXPECT_EQ(s.fetchInteger(), i);
        return SQLITE_OK;
      });
    }
  }
}

TEST(ZDTSQFileTest, APlainSqlErrorIsRaisedAndNeverReplacesTheFile) {
  TempFolder folder;
  auto delegate = std::make_shared<NextTemplate>();
  // A usable path, so that a bootstrap started by mistake would succeed and show in the checks
  // below.
  delegate->next = (folder.path() / "replacement.db").string();
  auto file = ZDTSQFile::open((folder.path() / "kept.db").string());
  auto notes = std::make_shared<NotesSchema>();
  file->addSchema(notes);
  notes->add("first");
  file->setDelegate(delegate);

  struct Case {
    const char* what;
    std::function<void()> work;
    const char* raised;
  };
  const Case cases[] = {
      {"a block answering a generic error", [&] { notes->parseSql("select 1", [](ZDTSQStatement&) { return SQLITE_ERROR; }); }, "ZDTSQParse"},
      {"a statement that does not prepare", [&] { notes->parseSql("select nothing from nowhere", [](ZDTSQStatement&) { return SQLITE_OK; }); }, "ZDTSQParse"},
      {"a constraint", [&] {
         // The second insert of 1 breaks the unique column. It goes through executeSql, hence the
         // different name of the exception.
         notes->executeSql("create table if not exists once (k unique)");
         notes->executeSql("insert into once values (1)");
         notes->executeSql("insert into once values (1)");
       }, "SQLExecuteError"},
      {"several statements, one bad", [&] { notes->parseMultipleSql({"select 1", "select bad from"}, [](auto&) { return SQLITE_OK; }); }, "SQLParseError"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expectThrows(c.work), c.raised) << c.what;
  }
  EXPECT_EQ(delegate->asked, 0) << "no bootstrap";
  EXPECT_EQ(file->path(), (folder.path() / "kept.db").string());
  EXPECT_FALSE(fs::exists(folder.path() / "replacement.db"));
  // The row written before the errors is still readable through the same file.
  EXPECT_EQ(notes->all(), std::vector<std::string>{"first"});
}

TEST(ZDTSQFileTest, AReadOnlyConnectionMovesToANewFileWithItsTablesAndRetriesOnce) {
  TempFolder folder;
  auto delegate = std::make_shared<NextTemplate>();
  auto file = ZDTSQFile::open((folder.path() / "log-%t.db").string(), delegate);
  // The %t in the name is replaced by eight digits, a dash and six digits.
  EXPECT_TRUE(std::regex_match(fs::path(file->path()).filename().string(),
                               std::regex(R"(log-\d{8}-\d{6}\.db)")))
      << file->path();
  auto notes = std::make_shared<NotesSchema>();
  file->addSchema(notes);

  // The folder "sub" does not exist yet; the move has to create it.
  delegate->next = (folder.path() / "sub" / "fresh.db").string();
  int runs = 0;
  notes->parseSql("insert into notes (body) values (?)", [&](ZDTSQStatement& s) {
    // The first run gives up before it binds or writes, so the row is inserted by the retry alone.
    if (++runs == 1) return SQLITE_READONLY;
    s.bindString("after");
    return s.step();
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(file->path(), (folder.path() / "sub" / "fresh.db").string());
  EXPECT_EQ(notes->created, 2) << "the schema's tables were made in the new file";
  EXPECT_EQ(notes->all(), std::vector<std::string>{"after"});
  struct stat info{};
  ASSERT_EQ(stat((folder.path() / "sub").c_str(), &info), 0);
  // The mask leaves the permission bits: the new folder is open to its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Failing again after the retry raises with the connection's last error.
  try {
    notes->parseSql("select 1", [](ZDTSQStatement&) { return SQLITE_IOERR; });
    // Without this, the test would pass when nothing is raised.
    ADD_FAILURE() << "nothing raised";
  } catch (const ZDTSQException& e) {
    EXPECT_EQ(e.name(), "ZDTSQParse");
    EXPECT_TRUE(e.userInfo().contains(kSQLErrMessage));
    EXPECT_TRUE(e.userInfo().contains(kSQLErrString));
  }
}

// SQLite's "synchronous" of the file's connection: 2 flushes each commit, 1 leaves it
// to the checkpoints.
int synchronousOf(ZDTSQFile& file) {
  // -1 is not a value SQLite answers here, so a setting that could not be read fails the
  // comparison.
  int value = -1;
  file.parseSql("pragma synchronous", [&](ZDTSQStatement& s) {
    int code = s.step();
    if (code == SQLITE_ROW) value = static_cast<int>(s.fetchInteger());
    return code;
  });
  return value;
}

TEST(ZDTSQFileTest, CommitsFlushUnlessTheFileIsToldOtherwiseAndABootstrapKeepsTheChoice) {
  TempFolder folder;
  auto delegate = std::make_shared<NextTemplate>();
  auto kept = ZDTSQFile::open((folder.path() / "kept.db").string());
  EXPECT_EQ(synchronousOf(*kept), 2) << "a file's commits are durable unless it says otherwise";

  auto file = ZDTSQFile::open((folder.path() / "a.db").string(), delegate);
  auto notes = std::make_shared<NotesSchema>();
  file->addSchema(notes);
  file->setFlushesEachCommit(false);
  EXPECT_EQ(synchronousOf(*file), 1);
  delegate->next = (folder.path() / "b.db").string();
  // The counter n lives in the lambda: the first run answers read-only and starts the move, the
  // second steps normally in b.db.
  notes->parseSql("select 1", [n = 0](ZDTSQStatement& s) mutable { return ++n == 1 ? SQLITE_READONLY : s.step(); });
  ASSERT_EQ(file->path(), (folder.path() / "b.db").string());
  EXPECT_EQ(synchronousOf(*file), 1) << "the new connection keeps the choice";
  notes->add("kept");
  EXPECT_EQ(notes->all(), std::vector<std::string>{"kept"});
  file->setFlushesEachCommit(true);
  EXPECT_EQ(synchronousOf(*file), 2);
  // This connection was open all along and was never told anything, so it keeps the default.
  EXPECT_EQ(synchronousOf(*kept), 2) << "one file's choice is its own";
}

TEST(ZDTSQFileTest, ABootstrapThatFailsLetsTheNextOneRunButANestedOneIsRefused) {
  TempFolder folder;
  auto delegate = std::make_shared<NextTemplate>();
  auto file = ZDTSQFile::open((folder.path() / "a.db").string(), delegate);
  auto notes = std::make_shared<NotesSchema>();
  file->addSchema(notes);

  fs::create_directories(folder.path() / "occupied.db");  // a folder cannot be opened
  delegate->next = (folder.path() / "occupied.db").string();
  EXPECT_EQ(expectThrows([&] { notes->parseSql("select 1", [](ZDTSQStatement&) { return SQLITE_READONLY; }); }),
            "ZDTSQOpenDatabase");
  delegate->next = (folder.path() / "b.db").string();
  // It goes through although the one before raised, so a failed bootstrap must not leave the file
  // marked as still being in one.
  notes->parseSql("select 1", [n = 0](ZDTSQStatement& s) mutable { return ++n == 1 ? SQLITE_READONLY : s.step(); });
  EXPECT_EQ(file->path(), (folder.path() / "b.db").string());

  notes->failCreateAsReadOnly = true;
  // Making the tables answers read-only and starts a bootstrap, which makes the tables again and
  // gets the same answer. That second request comes from inside the first and is refused, where it
  // would otherwise repeat without end.
  EXPECT_EQ(expectThrows([&] { file->addSchema(notes); }), "ZDTSQBootstrapLoop");
}

TEST(ZDTSQFileTest, StatementsFromManyThreadsNeverRunTogether) {
  TempFolder folder;
  auto file = ZDTSQFile::open((folder.path() / "a.db").string());
  auto store = std::make_shared<ZDTSQKeyValueStore>("counters");
  file->addSchema(store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run; what is taken by reference
    // lives until they are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Keys such as "k2-17" are never shared, so 4 threads with 100 keys must leave 400 rows.
        // The store's own statement runs inside the transaction on the same file, so that nesting
        // must not block.
        file->inTransaction([&] { store->setInteger(i, "k" + std::to_string(t) + "-" + std::to_string(i)); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::int64_t rows = 0;
  file->parseSql("select count(*) from counters", [&](ZDTSQStatement& s) {
    s.step();
    rows = s.fetchInteger();
    return SQLITE_OK;
  });
  EXPECT_EQ(rows, 400);
}

}  // namespace
}  // namespace toolkit
