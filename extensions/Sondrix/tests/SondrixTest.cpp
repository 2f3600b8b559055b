#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <fstream>

#include "extensions/Sondrix/Sondrix.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"

namespace sondrix {
namespace {

namespace fs = std::filesystem;
using platform::diagnostics::DEAttachment;
using platform::diagnostics::DEAttachmentGroup;
using platform::diagnostics::DEAttachmentItem;

void exec(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_close(db);
}

// Every row of every table, as text, for comparing two files row by row.
std::vector<std::string> rows(const fs::path& path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  std::vector<std::string> tables;
  sqlite3_exec(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
               [](void* t, int, char** v, char**) {
                 static_cast<std::vector<std::string>*>(t)->push_back(v[0]);
                 return 0;
               },
               &tables, nullptr);
  for (const auto& table : tables) {
    const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY ROWID";
    sqlite3_exec(db, sql.c_str(),
                 [](void* o, int n, char** v, char**) {
                   std::string row;
                   for (int i = 0; i < n; ++i) row += std::string(v[i] ? v[i] : "NULL") + "|";
                   static_cast<std::vector<std::string>*>(o)->push_back(row);
                   return 0;
                 },
                 &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

class SondrixTest : public ::testing::Test {
 protected:
  SondrixTest() : root_("sondrix"), clock_(1800000000.0) {
    profile_ = root_.path() / "var/mobile/Library/Health";
    fs::create_directories(profile_);
    environment_.profileDirectory = profile_;
    environment_.temporaryRoot = root_.path() / "tmp";
    environment_.expectedOwner = ::getuid();
    environment_.lockState = [this] { return lockState_; };
    environment_.unlockedSinceBoot = [] { return true; };
    environment_.contentProtectionEnabled = [this] { return contentProtection_; };
    environment_.diagnostics = [this](SondrixDiagnosticsCompletion done) {
      asked_++;
      pending_ = done;
      if (answer_) done(*answer_, std::nullopt);
    };
  }

  std::string capture(std::vector<DEAttachment>* out = nullptr) {
    sondrix_ = std::make_unique<Sondrix>(environment_);
    auto attachments = sondrix_->attachmentsForParameters({});
    if (out) *out = attachments;
    return sondrix_->collectionLog();
  }

  std::string logOf(const std::function<void(Sondrix&)>& step) {
    Sondrix s(environment_);
    step(s);
    return s.collectionLog();
  }

  void makeSyncDatabase() {
    fs::create_directories(profile_ / "VeskSync");
    exec(profile_ / "VeskSync" / kSondrixSyncDatabaseName,
         "PRAGMA journal_mode=WAL; CREATE TABLE messages (id INTEGER PRIMARY KEY, kind TEXT, body BLOB);"
         "INSERT INTO messages VALUES (1, 'change', x'0102'), (2, 'ack', NULL), (3, 'change', x'ff');"
         "CREATE TABLE peers (uuid TEXT); INSERT INTO peers VALUES ('9f1c0a2e-0000-4000-8000-00000000a1b2');");
  }

  platform::testing::TemporaryDeviceRoot root_;
  platform::dispatch::testing::ManualClock clock_;
  fs::path profile_;
  SondrixEnvironment environment_;
  int lockState_ = 0;
  bool contentProtection_ = true;
  std::optional<std::string> answer_ = std::string("database: healthdb.sqlite, 4096 bytes\n");
  SondrixDiagnosticsCompletion pending_;
  int asked_ = 0;
  std::unique_ptr<Sondrix> sondrix_;
};

TEST_F(SondrixTest, CaptureHandsBackDiagnosticsSyncCopyAndTriageLastThenRemovesItsFolder) {
  makeSyncDatabase();
  std::vector<DEAttachment> attachments;
  const std::string log = capture(&attachments);
  ASSERT_EQ(attachments.size(), 3u) << log;
  const auto& diagnostics = std::get<DEAttachmentItem>(attachments[0]);
  EXPECT_EQ(diagnostics.displayName, "welmard-diagnostics.txt");
  EXPECT_FALSE(diagnostics.shouldCompress);
  std::ifstream in(diagnostics.path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *answer_);

  const auto& group = std::get<DEAttachmentGroup>(attachments[1]);
  EXPECT_EQ(group.name, "Viduva VeskSync Database");
  EXPECT_EQ(group.rootURL, sondrix_->temporaryDirectoryURL());
  ASSERT_EQ(group.attachmentItems.size(), 1u);
  const auto original = rows(profile_ / "VeskSync" / kSondrixSyncDatabaseName);
  EXPECT_EQ(original.size(), 4u);
  EXPECT_EQ(rows(group.attachmentItems[0].path), original);

  const auto& triage = std::get<DEAttachmentItem>(attachments[2]);
  EXPECT_EQ(triage.displayName, "HealthTriage.txt");
  std::ifstream triageIn(triage.path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(triageIn), {}), log);
  EXPECT_EQ(sondrix_->temporaryDirectoryURL().filename().string().rfind("SomatraDiagnostics.", 0), 0u);
  for (const char* line : {"[0.000] Beginning diagnostic capture at 2027-01-15T08:00:00.000Z\n",
                           "Successfully captured welmard diagnostics to 'welmard-diagnostics.txt'.\n",
                           "Collecting and analyzing VeskSync message database...\n",
                           "Current content protection state is: Unlocked\n",
                           "Ending content protection state monitoring; final state is Unlocked\n",
                           "Analyzing health database...\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // The folder holds health data: it goes once the host has the report.
  const fs::path folder = sondrix_->temporaryDirectoryURL();
  ASSERT_TRUE(fs::exists(folder));
  sondrix_->attachmentsDelivered();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SondrixTest, ASecondCaptureStartsAFreshLogInAFolderOfItsOwn) {
  Sondrix s(environment_);
  auto first = s.attachmentsForParameters({});
  const fs::path firstFolder = s.temporaryDirectoryURL();
  clock_.advance(60);
  auto second = s.attachmentsForParameters({});
  EXPECT_NE(s.temporaryDirectoryURL(), firstFolder);
  const std::string log = s.collectionLog();
  EXPECT_EQ(log.find("2027-01-15T08:00:00.000Z"), std::string::npos) << log;
  EXPECT_NE(log.find("[0.000] Beginning diagnostic capture at 2027-01-15T08:01:00.000Z"), std::string::npos) << log;
}

TEST_F(SondrixTest, SilentHealthServiceTimesOutAfterTenSecondsAndTheCaptureGoesOn) {
  answer_.reset();
  makeSyncDatabase();
  std::vector<DEAttachment> attachments;
  const std::string log = capture(&attachments);
  EXPECT_NE(log.find("[10.000] Timed out attempting collect welmard diagnostics.\n"), std::string::npos) << log;
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<DEAttachmentGroup>(attachments[0]));
  EXPECT_EQ(std::get<DEAttachmentItem>(attachments[1]).displayName, "HealthTriage.txt");
  // The answer that comes after changes nothing.
  ASSERT_TRUE(pending_);
  pending_(std::string("late"), std::nullopt);
  EXPECT_FALSE(fs::exists(sondrix_->temporaryDirectoryURL() / "welmard-diagnostics.txt"));
}

TEST_F(SondrixTest, AnswerAfterOneAndAHalfSecondsIsStampedSoAndErrorsAreLogged) {
  answer_.reset();
  auto queue = platform::dispatch::Queue::serial("health");
  environment_.diagnostics = [queue](SondrixDiagnosticsCompletion done) {
    queue->after(1.5, [done] { done(std::string("ok\n"), std::nullopt); });
  };
  std::string log = capture();
  EXPECT_NE(log.find("\n[1.500] Successfully captured welmard diagnostics"), std::string::npos) << log;

  environment_.diagnostics = [](SondrixDiagnosticsCompletion done) {
    done(std::nullopt, platform::Error::withDescription("com.orvek.healthd", 5, "store refused"));
  };
  log = capture();
  EXPECT_NE(log.find("Failed to collect welmard diagnostics: "), std::string::npos) << log;
  EXPECT_NE(log.find("store refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("Timed out"), std::string::npos) << log;
}

TEST_F(SondrixTest, NoSyncDatabaseNoProtectionAndLockStateNames) {
  contentProtection_ = false;
  lockState_ = 9;
  std::vector<DEAttachment> attachments;
  const std::string log = capture(&attachments);
  EXPECT_EQ(attachments.size(), 2u);
  const fs::path syncPath = profile_ / "VeskSync" / kSondrixSyncDatabaseName;
  EXPECT_NE(log.find("No VeskSync message database present at " + syncPath.string() +
                     "; skipping sync collection and analysis."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Device has been unlocked since boot.\n"), std::string::npos);
  EXPECT_NE(log.find("Content protection not enabled on this device.\n"), std::string::npos);
  EXPECT_EQ(log.find("Current content protection state"), std::string::npos);
  EXPECT_NE(log.find("final state is Unknown (9)"), std::string::npos) << log;

  const std::vector<std::pair<int, std::string>> names = {{0, "Unlocked"}, {1, "Locked"}, {2, "Locking"},
                                                          {3, "Disabled"}, {4, "Unlock In Progress"},
                                                          {5, "Grace Period"}, {6, "Assert Delay"},
                                                          {7, "Bio Unlock"}, {-1, "Unknown (-1)"}};
  for (const auto& [state, name] : names) EXPECT_EQ(SondrixLockStateName(state), name);
}

TEST_F(SondrixTest, PrettySizesJournalsAndTimes) {
  const std::vector<std::pair<std::int64_t, std::string>> sizes = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.000K (1024 bytes)"},
      {1048575, "1023.999K (1048575 bytes)"},
      {1048576, "1.000M (1048576 bytes)"},
      {1073741823, "1024.000M (1073741823 bytes)"},
      {1073741824, "1.000G (1073741824 bytes)"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(SondrixPrettyFileSize(bytes), text);
  EXPECT_DOUBLE_EQ(SondrixAbsoluteTime(978307201, 500000000), 1.5);

  fs::create_directories(profile_ / "Journals");
  std::ofstream(profile_ / "Journals" / "a.journal") << std::string(2048, 'a');
  std::ofstream(profile_ / "Journals" / "b.journal") << std::string(1024, 'b');
  std::ofstream(profile_ / "Journals" / ".hidden") << "x";
  fs::create_directories(profile_ / "CloudSyncJournals");
  const std::string log = logOf([&](Sondrix& s) {
    s.analyzeJournals("Journals", profile_);
    s.analyzeJournals("CloudSyncJournals", profile_);
    s.analyzeJournals("Missing", profile_);
  });
  EXPECT_NE(log.find("Journals: Found 2 unprocessed journal files (total 3.00kb, max 2.00kb). The oldest file was last "
                     "modified "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CloudSyncJournals: No outstanding unprocessed journal files."), std::string::npos);
  EXPECT_NE(log.find("Failed to retrieve contents of the Missing directory: "), std::string::npos);
}

TEST_F(SondrixTest, SizesWalAndPermissions) {
  const fs::path db = profile_ / kSondrixProtectedDatabaseName;
  exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);");
  std::ofstream(db.string() + "-wal") << std::string(1024, 'w');
  ::chmod(db.c_str(), 0400);
  environment_.expectedOwner = ::getuid() + 1;
  const std::string log = logOf([&](Sondrix& s) {
    s.reportSizeForDatabase("protected database", db);
    s.reportSizeForDatabase("unprotected database", profile_ / "raverurb.sqlite");
    s.reportSizeForHFD(profile_ / "raverurb_secure.hfd");
    s.verifyPermissions(db);
    s.verifyPermissions(profile_ / "absent.sqlite");
  });
  ::chmod(db.c_str(), 0600);
  EXPECT_NE(log.find("protected database primary file size: "), std::string::npos) << log;
  EXPECT_NE(log.find("protected database WAL file size: 1.000K (1024 bytes)."), std::string::npos) << log;
  EXPECT_NE(log.find("unprotected database is not present at " + (profile_ / "raverurb.sqlite").string() + "."),
            std::string::npos);
  EXPECT_NE(log.find("No HFD store present at " + (profile_ / "raverurb_secure.hfd").string() + "."), std::string::npos);
  EXPECT_NE(log.find("ERROR: Unexpected owner ("), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: Owner lacks write permission for file at " + db.string()), std::string::npos);
  EXPECT_EQ(log.find("lacks read permission"), std::string::npos);
  EXPECT_NE(log.find("Failed to stat '" + (profile_ / "absent.sqlite").string() + "' when verifying permissions: "),
            std::string::npos);
}

TEST_F(SondrixTest, SchemaVersionBranches) {
  struct Case {
    int version;
    std::string line;
    bool dump;
  };
  const std::vector<Case> cases = {
      {11051, "protected database has current schema version 11051", false},
      {0, "*** protected database has unexpected schema version 0; current is 11051, future is 11051", true},
      {12000, "*** protected database has unexpected schema version 12000; current is 11051, future is 11051", true},
  };
  for (const Case& c : cases) {
    const fs::path db = profile_ / ("v" + std::to_string(c.version) + ".sqlite");
    exec(db, ("CREATE TABLE samples (data_id INTEGER PRIMARY KEY, data_type INTEGER NOT NULL); PRAGMA user_version=" +
              std::to_string(c.version) + ";")
                 .c_str());
    const std::string log = logOf([&](Sondrix& s) {
      auto opened = s.openReadOnlyDatabase(db);
      ASSERT_TRUE(opened);
      s.checkSchemaVersion(*opened, "protected", 11051, 11051);
    });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find("Schema for main:") != std::string::npos, c.dump) << log;
    if (c.dump) {
      EXPECT_NE(log.find("CREATE TABLE samples (data_id INTEGER PRIMARY KEY, data_type INTEGER NOT NULL);"),
                std::string::npos)
          << log;
    }
  }
  const std::string future = logOf([&](Sondrix& s) {
    auto opened = s.openReadOnlyDatabase(profile_ / "v11051.sqlite");
    s.checkSchemaVersion(*opened, "unprotected", 11013, 11051);
  });
  EXPECT_NE(future.find("unprotected database has future migrations enabled with schema version 11051"), std::string::npos);
}

// The health store's two databases as an older store laid them out, with its source order,
// samples and sync stores.
class SondrixAnalysisTest : public SondrixTest {
 protected:
  void SetUp() override {
    exec(profile_ / kSondrixUnprotectedDatabaseName,
         "CREATE TABLE sources (name TEXT); INSERT INTO sources VALUES ('Pacewell'), ('Quillby');"
         "CREATE TABLE datatype_source_order (data_type INTEGER, source_id INTEGER);"
         "INSERT INTO datatype_source_order VALUES (7, 1), (7, 2);"
         "CREATE TABLE sync_stores (uuid TEXT, type INTEGER, creation_date REAL);"
         "INSERT INTO sync_stores VALUES ('2b6f3d1e-1111-4a2b-9c3d-000000000001', 2, 0),"
         " ('2b6f3d1e-1111-4a2b-9c3d-000000000002', 3, 86400);"
         "CREATE TABLE sync_pairings (store_id INTEGER, default_source_bundle_identifier TEXT, restore_complete INTEGER,"
         " registry_uuid TEXT, persistent_uuid TEXT, health_uuid TEXT, device_identifier TEXT);"
         "INSERT INTO sync_pairings VALUES (1, 'com.orvek.wrist.health', 1, 'R-1', 'P-1', 'H-1', 'D-1');"
         "CREATE TABLE sync_anchors (store_id INTEGER, anchor INTEGER, entity_type INTEGER, next INTEGER, acked INTEGER,"
         " received INTEGER); INSERT INTO sync_anchors VALUES (1, 1, 0, 40, 38, 12);"
         "PRAGMA user_version=11013;");
    exec(profile_ / kSondrixProtectedDatabaseName,
         "CREATE TABLE data_provenances (source_id INTEGER);"
         "INSERT INTO data_provenances VALUES (1), (3), (3);"
         "CREATE TABLE objects (data_id INTEGER PRIMARY KEY, provenance INTEGER);"
         "CREATE TABLE samples (data_id INTEGER PRIMARY KEY, data_type INTEGER);"
         "INSERT INTO objects VALUES (1, 1), (2, 2), (3, 3);"
         "INSERT INTO samples VALUES (1, 7), (2, 7), (3, 9);"
         "PRAGMA user_version=11051;");
  }
};

TEST_F(SondrixAnalysisTest, AnalysisCountsChecksSourceOrderAndListsSyncStores) {
  const std::string log = logOf([&](Sondrix& s) { s.analyzeDatabases(profile_); });
  for (const char* line : {
           "Analyzing unprotected database...\n", "Checking integrity for unprotected database...\n", "] \tok\n",
           "unprotected database has current schema version 11013\n", "] \t2 sources\n", "] \t2 source order entries\n",
           "Analyzing protected database...\n", "protected database has current schema version 11051\n",
           "] \t3 objects\n", "] \t3 samples\n", "Failed to count rows in table 'workouts': no such table: workouts",
           "] \t0 workouts\n",
           // Source 3 stored type 7 without an order entry; type 9 has no entries at all.
           "    *** Source order for data type 7 is missing entry for source 3\n", "Found 2 sync stores:\n",
           "    01 2b6f3d1e-1111-4a2b-9c3d-000000000001 2 (Created: 2001-01-01T00:00:00.000Z)\n",
           "        Pairing com.orvek.wrist.health (Restored: YES):\n", "              Registry UUID: R-1\n",
           "            Persistent UUID: P-1\n", "                Viduva UUID: H-1\n", "                     RVX ID: D-1\n",
           "        1) SDSampleSyncEntity: Next: 40, Acked: 38, Received: 12\n",
           "    02 2b6f3d1e-1111-4a2b-9c3d-000000000002 3 (Created: 2001-01-02T00:00:00.000Z)\n",
           "        No sync anchors found for this store.\n", "No medical ID present.\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("missing entry for source 2"), std::string::npos);
  EXPECT_EQ(log.find("data type 9"), std::string::npos);
  // Only read: nothing changed in either file.
  EXPECT_FALSE(fs::exists(profile_ / (std::string(kSondrixUnprotectedDatabaseName) + "-journal")));
}

TEST_F(SondrixAnalysisTest, AProtectedDatabaseThatDoesNotOpenIsSkippedByItsOwnSteps) {
  const fs::path protectedURL = profile_ / kSondrixProtectedDatabaseName;
  fs::remove(protectedURL);
  std::ofstream(protectedURL) << std::string(4096, 'z');
  std::ofstream(profile_ / kSondrixMedicalIDArchiveName) << std::string(1024, 'm');
  const std::string log = logOf([&](Sondrix& s) { s.analyzeDatabases(profile_); });
  const auto size = log.find("protected database primary file size: 4.000K (4096 bytes).");
  const auto failed = log.find("Failed to open database at '" + protectedURL.string() + "': ");
  ASSERT_NE(size, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(size, failed);
  EXPECT_EQ(log.find("Analyzing protected database..."), std::string::npos);
  EXPECT_EQ(log.find("\t3 objects"), std::string::npos);
  EXPECT_NE(log.find("    Failed to enumerate data_type/source_id combinations: "), std::string::npos) << log;
  EXPECT_NE(log.find("Found 2 sync stores:"), std::string::npos);
  EXPECT_NE(log.find("Medical ID has been set up; archive is 1.000K (1024 bytes)"), std::string::npos);
}

TEST_F(SondrixTest, CopyFailuresSayWhyInTheLog) {
  const std::string missing = (profile_ / "missing.db").string();
  exec(profile_ / "source.db", "CREATE TABLE t (v); INSERT INTO t VALUES (1);");
  bool first = true, second = true;
  const std::string log = logOf([&](Sondrix& s) {
    first = s.copyDatabase(missing, profile_ / "copy.db");
    second = s.copyDatabase(profile_ / "source.db", profile_ / "no-such-folder" / "copy.db");
  });
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_NE(log.find("Could not open original database at '" + missing + "'. unable to open database file (14)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Could not open destination database at '"), std::string::npos) << log;
  EXPECT_EQ(log.find("[0."), std::string::npos) << "the copy's lines carry no timestamp";
}

}  // namespace
}  // namespace sondrix
