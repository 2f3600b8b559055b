// diagnostics-host on a private bus, with health-service started on demand: Sondrix's
// report holds health-service's diagnostics, a copy of the health sync message database
// equal to it row by row and the triage log of the health database's checks, and the
// extension's own folder is gone afterwards; a health-service that never answers costs the
// report its diagnostics only; a caller without the all-data grant is refused them.
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> rows(const fs::path& path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_exec(db, "SELECT id, kind, hex(body) FROM messages ORDER BY id",
               [](void* o, int n, char** v, char**) {
                 std::string row;
                 for (int i = 0; i < n; ++i) row += std::string(v[i] ? v[i] : "NULL") + "|";
                 static_cast<std::vector<std::string>*>(o)->push_back(row);
                 return 0;
               },
               &out, nullptr);
  sqlite3_close(db);
  return out;
}

class DiagnosticsHostProgramTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    root_ = platform::files::devicePath("/");
    const std::string out = platform::testing::commandOutput(std::string(HEALTH_TOOL_PATH) +
                                                             " add HeartRate 61 count/min --start 1800000000 2>&1");
    ASSERT_EQ(out.size(), 37u) << out;  // the sample's UUID
    // The health sync message database, as the health sync service leaves it.
    sync_ = platform::files::devicePath("/var/mobile/Library/Health/VeskSync/com.orvek.private.velmet.health.sync.db");
    fs::create_directories(sync_.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sync_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; CREATE TABLE messages (id INTEGER PRIMARY KEY, kind TEXT, body BLOB);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                           " INSERT INTO messages SELECT i, 'change', randomblob(64) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Left open with rows still in its write-ahead log: the copy must hold them too.
    syncDB_ = db;
  }
  void TearDown() override {
    if (syncDB_) sqlite3_close(syncDB_);
    PrivateBusTest::TearDown();
  }
  int runHost(const fs::path& report, const std::string& env = "") {
    const std::string command = env + " '" + std::string(DIAGNOSTICS_HOST_PATH) + "' '" + root_.string() + "' --report '" +
                                report.string() + "' >'" + report.string() + ".out' 2>'" + report.string() + ".err'; echo $?";
    return std::atoi(platform::testing::commandOutput(command).c_str());
  }

  fs::path root_, sync_;
  sqlite3* syncDB_ = nullptr;
};

TEST_F(DiagnosticsHostProgramTest, ReportHoldsDiagnosticsSyncCopyAndTriageAndNothingIsLeftBehind) {
  const fs::path report = root_ / "report";
  ASSERT_EQ(runHost(report), 0) << readFile(report.string() + ".out") << readFile(report.string() + ".err");
  const std::string out = readFile(report.string() + ".out");
  EXPECT_NE(out.find("diagnostics: Sondrix asks consent: The attached logs may contain"), std::string::npos) << out;
  EXPECT_NE(out.find("diagnostics: attachment welmard-diagnostics.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("diagnostics: group Viduva VeskSync Database: com.orvek.private.velmet.health.sync.db"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("was removed"), std::string::npos) << out;
  EXPECT_LT(out.find("welmard-diagnostics.txt"), out.find("HealthTriage.txt")) << "the triage log comes last";

  const std::string diagnostics = readFile(report / "welmard-diagnostics.txt");
  EXPECT_NE(diagnostics.find("database: healthdb.sqlite"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("HeartRate from com.orvek.health-tool: 1"), std::string::npos) << diagnostics;

  const auto original = rows(sync_);
  ASSERT_EQ(original.size(), 300u);
  EXPECT_EQ(rows(report / "Viduva VeskSync Database" / "com.orvek.private.velmet.health.sync.db"), original);

  const std::string triage = readFile(report / "HealthTriage.txt");
  for (const char* line : {"Successfully captured welmard diagnostics to 'welmard-diagnostics.txt'.",
                           "Collecting and analyzing VeskSync message database...", "Analyzing protected database...",
                           "Checking integrity for protected database...\n", "\tok\n", "\t1 samples\n",
                           "Current content protection state is: Unlocked"})
    EXPECT_NE(triage.find(line), std::string::npos) << line << "\n" << triage;
  // No copy of health data stays behind the report.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::files::devicePath("/private/var/tmp"), ec))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(DiagnosticsHostProgramTest, SilentHealthServiceTimesOutAndTheRestOfTheReportComes) {
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("DiagnosticsSilent", platform::Value(true), platform::health::kSMHealthServiceName)
                  .ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(platform::health::kSMHealthServiceName).ok());
  // health-service reads its faults as it starts.
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName));
  const fs::path report = root_ / "silent";
  ASSERT_EQ(runHost(report, "DIAGNOSTICS_HOST_TIMEOUT=2"), 0) << readFile(report.string() + ".err");
  EXPECT_FALSE(fs::exists(report / "welmard-diagnostics.txt"));
  EXPECT_TRUE(fs::exists(report / "Viduva VeskSync Database" / "com.orvek.private.velmet.health.sync.db"));
  const std::string triage = readFile(report / "HealthTriage.txt");
  EXPECT_NE(triage.find("Timed out attempting collect welmard diagnostics."), std::string::npos) << triage;
  EXPECT_NE(triage.find("Analyzing protected database..."), std::string::npos) << triage;
}

// This test program has an identity but not the all-data grant: health-service, as its own process, must refuse
// it the store's account and still give it to diagnostics-host afterwards.
TEST_F(DiagnosticsHostProgramTest, CallerWithoutAllDataIsRefusedDiagnosticsAndTheEntitledHostStillGetsThem) {
  auto store = platform::health::SMHealthStore::create();
  for (const std::vector<std::string>& keys : {std::vector<std::string>{}, std::vector<std::string>{"samples"}}) {
    auto answer = store->client().call(platform::health::SMHealthServiceInterface::kDiagnostics, keys);
    ASSERT_FALSE(answer.ok()) << *answer;
    EXPECT_EQ(answer.error().domain(), platform::health::kSMHealthErrorDomain);
    EXPECT_EQ(answer.error().code(), platform::health::kSMHealthErrorNotAuthorized) << answer.error().description();
    EXPECT_NE(answer.error().description().find("may not read the store's diagnostics"), std::string::npos)
        << answer.error().description();
    EXPECT_EQ(answer.error().description().find("HeartRate"), std::string::npos) << "the refusal tells nothing of the store";
  }
  const fs::path report = root_ / "after-refusal";
  ASSERT_EQ(runHost(report), 0) << readFile(report.string() + ".err");
  EXPECT_NE(readFile(report / "welmard-diagnostics.txt").find("HeartRate from com.orvek.health-tool: 1"), std::string::npos);
}

}  // namespace
