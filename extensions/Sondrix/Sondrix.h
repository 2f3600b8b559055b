// Sondrix: the health store's diagnostic extension. Asked for a report's attachments, it
// collects health-service's own diagnostics, a copy of the health sync message database and
// an analysis of the health databases written into a timestamped triage log, and hands back
// the files.
//
// Contract:
// - attachmentsForParameters() blocks its caller for at most the diagnostics time-out (10 s)
//   while health-service answers; no failing step stops the capture: each is logged into
//   the triage log and contributes no attachment. The triage log, when written, is the last
//   attachment.
// - Each capture starts a fresh triage log, in a temporary folder of its own, which
//   attachmentsDelivered() removes once the host has copied the report.
// - The databases are only read: every check opens them read-only, and the copy writes
//   only to its destination. Every SQL text is one of this file's fixed texts.
// - Lines go to the system log too, their text private (health data stays out of it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "extensions/Sondrix/SDSQLiteDatabase.h"
#include "platform/base/Error.h"
#include "platform/diagnostics/DEExtension.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace sondrix {

inline constexpr const char* kSondrixLoggingConsent =
    "The attached logs may contain some of your personal information, including sensitive health information from "
    "Somatra.";
inline constexpr const char* kSondrixDiagnosticsFileName = "welmard-diagnostics.txt";
inline constexpr const char* kSondrixTriageFileName = "HealthTriage.txt";
inline constexpr const char* kSondrixSyncGroupName = "Viduva VeskSync Database";
inline constexpr const char* kSondrixTemporaryTemplate = "SomatraDiagnostics.XXXXXX";
inline constexpr const char* kSondrixSyncDirectory = "VeskSync";
inline constexpr const char* kSondrixSyncDatabaseName = "com.orvek.private.velmet.health.sync.db";
// The files of the health profile directory. health-service keeps its samples (the
// protected data) in its one database; the others are looked for beside it.
inline constexpr const char* kSondrixUnprotectedDatabaseName = "raverurb.sqlite";
inline constexpr const char* kSondrixProtectedDatabaseName = "healthdb.sqlite";
inline constexpr const char* kSondrixHFDName = "raverurb_secure.hfd";
inline constexpr const char* kSondrixMedicalIDArchiveName = "MedicalIDData.archive";
inline constexpr std::int32_t kSondrixUnprotectedSchemaVersion = 11013;
inline constexpr std::int32_t kSondrixProtectedSchemaVersion = 11051;

// The answer of health-service's diagnostics: the text, or the error.
using SondrixDiagnosticsCompletion = std::function<void(std::optional<std::string>, std::optional<platform::Error>)>;

struct SondrixEnvironment {
  std::filesystem::path profileDirectory;
  // Where each capture's "SomatraDiagnostics.XXXXXX" folder is made.
  std::filesystem::path temporaryRoot;
  // Asks health-service for its diagnostics (all of them); the completion may come on any
  // thread, late or never.
  std::function<void(SondrixDiagnosticsCompletion)> diagnostics;
  double diagnosticsTimeout = 10;
  // The key bag: its device lock state (0 unlocked ... 7), whether the phone was unlocked
  // since boot, whether its storage is formatted for content protection.
  std::function<int()> lockState;
  std::function<bool()> unlockedSinceBoot;
  std::function<bool()> contentProtectionEnabled;
  // The phone's mobile user, who must own the databases.
  uid_t expectedOwner = 501;
  // The key bag's lock-status notification.
  std::string lockStatusNotification;
};

// The key bag's lock state by name ("Unknown (n)" past the known ones).
std::string SondrixLockStateName(int state);
std::string SondrixPrettyFileSize(std::int64_t bytes);
// Seconds since 2001 of a file time.
double SondrixAbsoluteTime(std::int64_t seconds, std::int64_t nanoseconds);

class Sondrix : public platform::diagnostics::DEExtensionProvider {
 public:
  explicit Sondrix(SondrixEnvironment environment);
  ~Sondrix() override;

  std::vector<platform::diagnostics::DEAttachment> attachmentsForParameters(const platform::Dictionary& parameters) override;
  void attachmentsDelivered() override;

  // The triage log so far, once every queued line is in.
  std::string collectionLog();
  const std::filesystem::path& temporaryDirectoryURL() const { return temporaryDirectory_; }

  // The steps, for the tests of each.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::vector<platform::diagnostics::DEAttachment> attachmentsForWelmardAnalysis();
  std::vector<platform::diagnostics::DEAttachment> attachmentsForVeskSync(const std::filesystem::path& profileDirectory);
  void analyzeDatabases(const std::filesystem::path& profileDirectory);
  void reportSizeForDatabase(const std::string& name, const std::filesystem::path& url);
  void reportSizeForHFD(const std::filesystem::path& url);
  void analyzeJournals(const std::string& directory, const std::filesystem::path& profileDirectory);
  void verifyPermissions(const std::filesystem::path& url);
  std::unique_ptr<SDSQLiteDatabase> openReadOnlyDatabase(const std::filesystem::path& url);
  void checkIntegrity(SDSQLiteDatabase& database, const std::string& name);
  void checkSchemaVersion(SDSQLiteDatabase& database, const std::string& name, std::int32_t current, std::int32_t future);
  std::int64_t countOfObjectsInTable(const std::string& table, SDSQLiteDatabase& database);
  void checkForMissingSourceOrderEntries(SDSQLiteDatabase* unprotectedDatabase, SDSQLiteDatabase* protectedDatabase);
  void analyzeVeskSyncRecords(SDSQLiteDatabase& database);
  bool copyDatabase(const std::filesystem::path& from, const std::filesystem::path& to);
  std::int64_t fileSize(const std::filesystem::path& url);

 private:
  void append(std::string text);  // straight into the log, on its queue, no timestamp
  void beginMonitoringContentProtection();
  void endMonitoringContentProtection();
  void cancelContentProtectionRegistration();
  bool copyOpenDatabase(sqlite3* source, sqlite3* destination);

  SondrixEnvironment environment_;
  double captureStartTime_ = 0;
  platform::notify::Token contentProtectionToken_ = platform::notify::kInvalidToken;
  std::shared_ptr<platform::dispatch::Queue> logQueue_;
  std::shared_ptr<platform::dispatch::Queue> notifyQueue_;
  std::string collectionLog_;
  std::filesystem::path temporaryDirectory_;
};

}  // namespace sondrix
