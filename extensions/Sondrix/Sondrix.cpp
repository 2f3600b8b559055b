#include "extensions/Sondrix/Sondrix.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"

namespace sondrix {

namespace fs = std::filesystem;
using platform::Date;
using platform::Error;
using platform::diagnostics::DEAttachment;
using platform::diagnostics::DEAttachmentGroup;
using platform::diagnostics::DEAttachmentItem;

namespace {

const platform::log::Logger& systemLog() { return platform::log::Logger::get("com.orvek.healthd", "default"); }

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::string dateText(double absoluteTime) { return Date{absoluteTime}.iso8601(); }

std::string errorText(const std::optional<Error>& error) { return error ? error->localizedDescription() : "unknown error"; }

// The sync entities' class names, by their type number.
std::string syncEntityClassName(std::int64_t type) {
  static const std::map<std::int64_t, std::string> names = {
      {0, "SDSampleSyncEntity"},       {1, "SDWorkoutSyncEntity"}, {2, "SDActivityCacheSyncEntity"},
      {3, "SDSourceSyncEntity"},       {4, "SDMedicalIDSyncEntity"}, {5, "SDAuthorizationSyncEntity"}};
  auto found = names.find(type);
  return found != names.end() ? found->second : "SDSyncEntity(" + std::to_string(type) + ")";
}

bool writeUTF8(const fs::path& path, const std::string& text) {
  return platform::files::writeAtomically(path, platform::dataFromString(text), platform::files::DataProtection::None)
      .ok();
}

}  // namespace

std::string SondrixLockStateName(int state) {
  switch (state) {
    case 0: return "Unlocked";
    case 1: return "Locked";
    case 2: return "Locking";
    case 3: return "Disabled";
    case 4: return "Unlock In Progress";
    case 5: return "Grace Period";
    case 6: return "Assert Delay";
    case 7: return "Bio Unlock";
    default: return "Unknown (" + std::to_string(state) + ")";
  }
}

std::string SondrixPrettyFileSize(std::int64_t n) {
  char text[96];
  const long long v = n;
  if (n <= 1023)
    std::snprintf(text, sizeof text, "%lld bytes", v);
  else if (n < 1048576)
    std::snprintf(text, sizeof text, "%0.3lfK (%lld bytes)", static_cast<double>(n) / 1024.0, v);
  else if (n <= 1073741823)
    std::snprintf(text, sizeof text, "%0.3lfM (%lld bytes)", static_cast<double>(n) / 1048576.0, v);
  else
    std::snprintf(text, sizeof text, "%0.3lfG (%lld bytes)", static_cast<double>(n) / 1073741824.0, v);
  return text;
}

double SondrixAbsoluteTime(std::int64_t seconds, std::int64_t nanoseconds) {
  return static_cast<double>(seconds - 978307200) + static_cast<double>(nanoseconds) / 1000000000.0;
}

Sondrix::Sondrix(SondrixEnvironment environment)
    : environment_(std::move(environment)),
      logQueue_(platform::dispatch::Queue::serial("logging")),
      notifyQueue_(platform::dispatch::Queue::serial("com.orvek.Sondrix.lock-status")) {
  setLoggingConsent(kSondrixLoggingConsent);
}

Sondrix::~Sondrix() {
  cancelContentProtectionRegistration();
  // Queued lines refer to this object.
  logQueue_->sync([] {});
}

void Sondrix::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  const double timestamp = Date::now().secondsSinceReferenceDate;
  logQueue_->async([this, message = std::move(message), timestamp] {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%0.3lf] ", timestamp - captureStartTime_);
    collectionLog_ += stamp + message + "\n";
    systemLog().info("%s", message);
  });
}

void Sondrix::append(std::string text) {
  logQueue_->async([this, text = std::move(text)] { collectionLog_ += text; });
}

std::string Sondrix::collectionLog() {
  std::string out;
  logQueue_->sync([&] { out = collectionLog_; });
  return out;
}

std::vector<DEAttachment> Sondrix::attachmentsForParameters(const platform::Dictionary&) {
  std::vector<DEAttachment> attachments;
  // A report's triage log holds only its own capture.
  logQueue_->sync([&] { collectionLog_.clear(); });
  captureStartTime_ = Date::now().secondsSinceReferenceDate;
  std::error_code ec;
  fs::create_directories(environment_.temporaryRoot, ec);
  std::string folder = (environment_.temporaryRoot / kSondrixTemporaryTemplate).string();
  if (!::mkdtemp(folder.data())) {
    systemLog().error("Could not make the diagnostics folder in %{public}s: %{public}s",
                      environment_.temporaryRoot.string(), std::strerror(errno));
    temporaryDirectory_.clear();
    return attachments;
  }
  temporaryDirectory_ = folder;
  log("Beginning diagnostic capture at %s", dateText(captureStartTime_).c_str());
  systemLog().info("Writing diagnostics to '%s'", temporaryDirectory_.string());
  beginMonitoringContentProtection();
  const fs::path profile = environment_.profileDirectory;
  for (auto& a : attachmentsForWelmardAnalysis()) attachments.push_back(std::move(a));
  for (auto& a : attachmentsForVeskSync(profile)) attachments.push_back(std::move(a));
  analyzeDatabases(profile);
  endMonitoringContentProtection();
  const fs::path triage = temporaryDirectory_ / kSondrixTriageFileName;
  if (writeUTF8(triage, collectionLog())) {
    DEAttachmentItem item = DEAttachmentItem::attachmentWithPathURL(triage);
    item.shouldCompress = false;
    item.displayName = kSondrixTriageFileName;
    attachments.push_back(std::move(item));
  }
  return attachments;
}

void Sondrix::attachmentsDelivered() {
  // The folder holds health data (the diagnostics, the sync database's copy): it goes as
  // soon as the report has its copy.
  if (temporaryDirectory_.empty()) return;
  std::error_code ec;
  fs::remove_all(temporaryDirectory_, ec);
  temporaryDirectory_.clear();
}

std::vector<DEAttachment> Sondrix::attachmentsForWelmardAnalysis() {
  struct Answer {
    std::mutex mutex;
    bool done = false;
    std::optional<std::string> text;
  };
  auto answer = std::make_shared<Answer>();
  platform::dispatch::Semaphore answered;
  // The completion may come after the wait gave up: it then changes nothing.
  if (environment_.diagnostics) {
    environment_.diagnostics([this, answer, answered](std::optional<std::string> text, std::optional<Error> error) mutable {
      {
        std::lock_guard lock(answer->mutex);
        if (answer->done) return;
        if (text)
          answer->text = std::move(text);
        else
          log("Failed to collect welmard diagnostics: %s", errorText(error).c_str());
      }
      answered.signal();
    });
  }
  bool inTime = environment_.diagnostics && answered.wait(environment_.diagnosticsTimeout);
  std::optional<std::string> text;
  {
    std::lock_guard lock(answer->mutex);
    answer->done = true;
    text = answer->text;
  }
  if (!inTime) log("Timed out attempting collect welmard diagnostics.");
  if (!text) return {};
  const fs::path file = temporaryDirectory_ / kSondrixDiagnosticsFileName;
  if (!writeUTF8(file, *text)) {
    // The text is health data: the log says why, not what.
    log("Failed to write out welmard diagnostics to '%s'", kSondrixDiagnosticsFileName);
    return {};
  }
  log("Successfully captured welmard diagnostics to '%s'.", kSondrixDiagnosticsFileName);
  DEAttachmentItem item = DEAttachmentItem::attachmentWithPathURL(file);
  item.shouldCompress = false;
  item.displayName = kSondrixDiagnosticsFileName;
  return {item};
}

std::vector<DEAttachment> Sondrix::attachmentsForVeskSync(const fs::path& profileDirectory) {
  const fs::path database = profileDirectory / kSondrixSyncDirectory / kSondrixSyncDatabaseName;
  std::error_code ec;
  if (!fs::exists(database, ec)) {
    log("No VeskSync message database present at %s; skipping sync collection and analysis.", database.c_str());
    return {};
  }
  log("Collecting and analyzing VeskSync message database...");
  const fs::path copy = temporaryDirectory_ / kSondrixSyncDatabaseName;
  if (!copyDatabase(database, copy)) {
    log("Failed to collect VeskSync message database.");
    return {};
  }
  DEAttachmentItem item = DEAttachmentItem::attachmentWithPathURL(copy);
  item.shouldCompress = false;
  item.displayName = kSondrixSyncDatabaseName;
  return {DEAttachmentGroup::createWithName(kSondrixSyncGroupName, temporaryDirectory_, {item})};
}

void Sondrix::beginMonitoringContentProtection() {
  const bool sinceBoot = environment_.unlockedSinceBoot && environment_.unlockedSinceBoot();
  log("Device %s been unlocked since boot.", sinceBoot ? "has" : "has not");
  if (!environment_.contentProtectionEnabled || !environment_.contentProtectionEnabled()) {
    log("Content protection not enabled on this device.");
    return;
  }
  if (!environment_.lockStatusNotification.empty()) {
    auto registration = platform::notify::registerDispatch(
        environment_.lockStatusNotification, notifyQueue_, [this](platform::notify::Token) {
          log("Content protection state changed: %s", SondrixLockStateName(environment_.lockState()).c_str());
        });
    if (registration.status == platform::notify::StatusCode::Ok) contentProtectionToken_ = registration.token;
  }
  log("Current content protection state is: %s", SondrixLockStateName(environment_.lockState ? environment_.lockState() : 0).c_str());
}

void Sondrix::endMonitoringContentProtection() {
  log("Ending content protection state monitoring; final state is %s",
      SondrixLockStateName(environment_.lockState ? environment_.lockState() : 0).c_str());
  cancelContentProtectionRegistration();
}

void Sondrix::cancelContentProtectionRegistration() {
  if (contentProtectionToken_ == platform::notify::kInvalidToken) return;
  platform::notify::cancel(contentProtectionToken_);
  contentProtectionToken_ = platform::notify::kInvalidToken;
}

// ---- the database checks

void Sondrix::analyzeDatabases(const fs::path& profile) {
  log("Analyzing health database...\n");
  const fs::path unprotectedURL = profile / kSondrixUnprotectedDatabaseName;
  const fs::path protectedURL = profile / kSondrixProtectedDatabaseName;
  reportSizeForDatabase("unprotected database", unprotectedURL);
  reportSizeForDatabase("protected database", protectedURL);
  reportSizeForHFD(profile / kSondrixHFDName);
  analyzeJournals("Journals", profile);
  analyzeJournals("CloudSyncJournals", profile);

  verifyPermissions(unprotectedURL);
  verifyPermissions(protectedURL);
  auto unprotectedDB = openReadOnlyDatabase(unprotectedURL);
  if (unprotectedDB) {
    log("Analyzing unprotected database...");
    checkIntegrity(*unprotectedDB, "unprotected");
    checkSchemaVersion(*unprotectedDB, "unprotected", kSondrixUnprotectedSchemaVersion, kSondrixUnprotectedSchemaVersion);
    log("\t%lld sources", static_cast<long long>(countOfObjectsInTable("sources", *unprotectedDB)));
    log("\t%lld source order entries", static_cast<long long>(countOfObjectsInTable("datatype_source_order", *unprotectedDB)));
  }
  auto protectedDB = openReadOnlyDatabase(protectedURL);
  if (protectedDB) {
    log("Analyzing protected database...");
    checkIntegrity(*protectedDB, "protected");
    checkSchemaVersion(*protectedDB, "protected", kSondrixProtectedSchemaVersion, kSondrixProtectedSchemaVersion);
    static const std::pair<const char*, const char*> counts[] = {
        {"objects", "objects"},
        {"samples", "samples"},
        {"quantity_samples", "quantity samples"},
        {"category_samples", "category samples"},
        {"data_series", "data series"},
        {"workouts", "workouts"},
        {"activity_caches", "activity caches"},
        {"correlations", "associations"},
        {"pending_associations", "pending associations"},
    };
    for (const auto& [table, label] : counts)
      log("\t%lld %s", static_cast<long long>(countOfObjectsInTable(table, *protectedDB)), label);
  }
  checkForMissingSourceOrderEntries(unprotectedDB.get(), protectedDB.get());
  if (protectedDB) protectedDB->close();
  if (unprotectedDB) {
    analyzeVeskSyncRecords(*unprotectedDB);
    unprotectedDB->close();
  }
  const fs::path medicalID = profile / kSondrixMedicalIDArchiveName;
  std::error_code ec;
  if (fs::exists(medicalID, ec))
    log("Medical ID has been set up; archive is %s", SondrixPrettyFileSize(fileSize(medicalID)).c_str());
  else
    log("No medical ID present.");
}

std::int64_t Sondrix::fileSize(const fs::path& url) {
  struct stat st {};
  if (::stat(url.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

void Sondrix::reportSizeForDatabase(const std::string& name, const fs::path& url) {
  std::error_code ec;
  if (!fs::exists(url, ec)) {
    log("%s is not present at %s.", name.c_str(), url.c_str());
    return;
  }
  const std::int64_t size = fileSize(url);
  if (size >= 0)
    log("%s primary file size: %s.", name.c_str(), SondrixPrettyFileSize(size).c_str());
  else
    log("Failed to get primary file size for %s: %s", name.c_str(), std::strerror(errno));
  const fs::path wal = url.string() + "-wal";
  if (fs::exists(wal, ec)) {
    const std::int64_t walSize = fileSize(wal);
    if (walSize >= 0)
      log("%s WAL file size: %s.", name.c_str(), SondrixPrettyFileSize(walSize).c_str());
    else
      log("Failed to get WAL file size for %s: %s", name.c_str(), std::strerror(errno));
  } else {
    log("%s WAL file is not present at %s.", name.c_str(), wal.c_str());
  }
}

void Sondrix::reportSizeForHFD(const fs::path& url) {
  std::error_code ec;
  if (!fs::exists(url, ec)) {
    log("No HFD store present at %s.", url.c_str());
    return;
  }
  const std::int64_t size = fileSize(url);
  if (size >= 0) log("HFD is %s.", SondrixPrettyFileSize(size).c_str());
}

void Sondrix::analyzeJournals(const std::string& directory, const fs::path& profile) {
  const fs::path folder = profile / directory;
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind('.', 0) != 0) entries.push_back(it->path());
  if (ec) {
    log("Failed to retrieve contents of the %s directory: %s", directory.c_str(), ec.message().c_str());
    return;
  }
  if (entries.empty()) {
    log("%s: No outstanding unprocessed journal files.", directory.c_str());
    return;
  }
  std::int64_t total = 0, largest = 0;
  std::optional<double> oldest;
  for (const auto& entry : entries) {
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) continue;
    total += st.st_size;
    largest = std::max<std::int64_t>(largest, st.st_size);
    const double modified = SondrixAbsoluteTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (!oldest || modified < *oldest) oldest = modified;
  }
  log("%s: Found %ld unprocessed journal files (total %0.2lfkb, max %0.2lfkb). The oldest file was last modified %s",
      directory.c_str(), static_cast<long>(entries.size()), static_cast<double>(total) / 1024.0,
      static_cast<double>(largest) / 1024.0, dateText(oldest.value_or(0)).c_str());
}

void Sondrix::verifyPermissions(const fs::path& url) {
  struct stat st {};
  if (::stat(url.c_str(), &st) != 0) {
    log("Failed to stat '%s' when verifying permissions: %s", url.c_str(), std::strerror(errno));
    return;
  }
  if (st.st_uid != environment_.expectedOwner) {
    const passwd* owner = ::getpwuid(st.st_uid);
    const std::string name = owner && owner->pw_name ? owner->pw_name : "uid " + std::to_string(st.st_uid);
    log("ERROR: Unexpected owner (%s) of file at %s", name.c_str(), url.c_str());
  }
  if (!(st.st_mode & S_IRUSR)) log("ERROR: Owner lacks read permission for file at %s", url.c_str());
  if (!(st.st_mode & S_IWUSR)) log("ERROR: Owner lacks write permission for file at %s", url.c_str());
}

std::unique_ptr<SDSQLiteDatabase> Sondrix::openReadOnlyDatabase(const fs::path& url) {
  auto database = std::make_unique<SDSQLiteDatabase>(url);
  std::optional<Error> error;
  if (database->openForReading(error) != 0) {
    log("Failed to open database at '%s': %s", url.c_str(), errorText(error).c_str());
    database->close();
    return nullptr;
  }
  return database;
}

void Sondrix::checkIntegrity(SDSQLiteDatabase& database, const std::string& name) {
  log("Checking integrity for %s database...", name.c_str());
  std::optional<Error> error;
  if (!database.executeSQL("PRAGMA INTEGRITY_CHECK", error, [&](const SDSQLiteRow& row) {
        log("\t%s", row.string(0).c_str());
        return true;
      }))
    log("\t*** Failed to perform integrity check: %s", errorText(error).c_str());
  log("Checking foreign keys for %s database...", name.c_str());
  error.reset();
  if (!database.executeSQL("PRAGMA FOREIGN_KEY_CHECK", error, [&](const SDSQLiteRow& row) {
        log("\t%s row %lld has invalid reference to %s (%s)", row.string(0).c_str(), static_cast<long long>(row.int64(1)),
            row.string(2).c_str(), row.string(3).c_str());
        return true;
      }))
    log("\t*** Failed to perform foreign key check: %s", errorText(error).c_str());
}

void Sondrix::checkSchemaVersion(SDSQLiteDatabase& database, const std::string& name, std::int32_t current,
                                 std::int32_t future) {
  std::int64_t version = 0;
  std::optional<Error> error;
  if (!database.executeSQL("PRAGMA USER_VERSION;", error, [&](const SDSQLiteRow& row) {
        version = row.int64(0);
        return false;
      })) {
    log("Failed to check schema version for %s database: %s", name.c_str(), errorText(error).c_str());
    version = 0;
  }
  if (version == static_cast<std::int64_t>(current)) {
    log("%s database has current schema version %lld", name.c_str(), static_cast<long long>(version));
  } else if (version == static_cast<std::int64_t>(future)) {
    log("%s database has future migrations enabled with schema version %lld", name.c_str(), static_cast<long long>(version));
  } else {
    log("*** %s database has unexpected schema version %lld; current is %d, future is %d", name.c_str(),
        static_cast<long long>(version), current, future);
    auto dump = database.dumpSchema();
    if (!dump.ok()) {
      log("Failed to extract schema for %s database: %s", name.c_str(), dump.error().localizedDescription().c_str());
      return;
    }
    for (const auto& [databaseName, schema] : *dump) {
      log("Schema for %s:", databaseName.c_str());
      log("%s", schema.description().c_str());
    }
  }
}

std::int64_t Sondrix::countOfObjectsInTable(const std::string& table, SDSQLiteDatabase& database) {
  // Only this file's own table names reach here.
  std::int64_t count = 0;
  std::optional<Error> error;
  if (!database.executeSQL("SELECT COUNT(*) FROM " + table, error, [&](const SDSQLiteRow& row) {
        count = row.int64(0);
        return false;
      })) {
    log("Failed to count rows in table '%s': %s", table.c_str(), errorText(error).c_str());
    return 0;
  }
  return count;
}

void Sondrix::checkForMissingSourceOrderEntries(SDSQLiteDatabase* unprotectedDB, SDSQLiteDatabase* protectedDB) {
  log("Checking for missing source order entries...");
  std::map<std::int64_t, std::vector<std::int64_t>> order;
  std::optional<Error> error;
  auto fail = [](std::optional<Error>& e) {
    e = Error::withDescription(kSDSQLiteErrorDomain, SQLITE_MISUSE, "database is not open");
    return false;
  };
  const bool ordered =
      unprotectedDB ? unprotectedDB->executeSQL(
                          "SELECT data_type, source_id FROM datatype_source_order ORDER BY data_type ASC, ROWID ASC", error,
                          [&](const SDSQLiteRow& row) {
                            order[row.int64(0)].push_back(row.int64(1));
                            return true;
                          })
                    : fail(error);
  if (!ordered) {
    log("    Unable to look up source order information: %s", errorText(error).c_str());
    return;
  }
  error.reset();
  const bool enumerated =
      protectedDB ? protectedDB->executeSQL(
                        "SELECT samples.data_type, data_provenances.source_id FROM samples INNER JOIN objects USING "
                        "(data_id) INNER JOIN data_provenances ON objects.provenance=data_provenances.ROWID GROUP BY "
                        "samples.data_type, data_provenances.source_id",
                        error,
                        [&](const SDSQLiteRow& row) {
                          auto found = order.find(row.int64(0));
                          if (found != order.end() &&
                              std::find(found->second.begin(), found->second.end(), row.int64(1)) == found->second.end())
                            log("    *** Source order for data type %lld is missing entry for source %lld",
                                static_cast<long long>(row.int64(0)), static_cast<long long>(row.int64(1)));
                          return true;
                        })
                  : fail(error);
  if (!enumerated) log("    Failed to enumerate data_type/source_id combinations: %s", errorText(error).c_str());
}

void Sondrix::analyzeVeskSyncRecords(SDSQLiteDatabase& database) {
  std::int64_t stores = 0;
  std::optional<Error> error;
  if (database.executeSQL("SELECT COUNT(*) FROM sync_stores", error, [&](const SDSQLiteRow& row) {
        stores = row.int64(0);
        return false;
      }) == false)
    stores = 0;
  if (stores == 0) {
    log("No sync stores found; skipping VeskSync analysis.");
    return;
  }
  log("Found %lld sync stores:", static_cast<long long>(stores));
  struct Store {
    std::int64_t id, type;
    std::string uuid;
    double created;
  };
  std::vector<Store> found;
  error.reset();
  if (!database.executeSQL("SELECT ROWID, uuid, type, creation_date FROM sync_stores ORDER BY ROWID", error,
                           [&](const SDSQLiteRow& row) {
                             found.push_back({row.int64(0), row.int64(2), row.string(1), row.number(3)});
                             return true;
                           })) {
    log("Failed to analyze sync store information: %s", errorText(error).c_str());
    return;
  }
  for (const Store& store : found) {
    log("    %02lld %s %lld (Created: %s)", static_cast<long long>(store.id), store.uuid.c_str(),
        static_cast<long long>(store.type), dateText(store.created).c_str());
    // Its pairings, then its anchors; the store's number is an integer of the file, written as digits.
    std::optional<Error> pairingError;
    const std::string id = std::to_string(store.id);
    if (!database.executeSQL(
            "SELECT default_source_bundle_identifier, restore_complete, registry_uuid, persistent_uuid, health_uuid, "
            "device_identifier FROM sync_pairings WHERE store_id = " + id + " ORDER BY ROWID",
            pairingError, [&](const SDSQLiteRow& row) {
              log("        Pairing %s (Restored: %s):", row.string(0).c_str(), row.int64(1) ? "YES" : "NO");
              log("              Registry UUID: %s", row.string(2).c_str());
              log("            Persistent UUID: %s", row.string(3).c_str());
              log("                Viduva UUID: %s", row.string(4).c_str());
              log("                     RVX ID: %s", row.string(5).c_str());
              return true;
            }))
      log("        *** Failed to retrieve pairing information: %s", errorText(pairingError).c_str());
    std::optional<Error> anchorError;
    int anchors = 0;
    if (!database.executeSQL(
            "SELECT anchor, entity_type, next, acked, received FROM sync_anchors WHERE store_id = " + id + " ORDER BY anchor",
            anchorError, [&](const SDSQLiteRow& row) {
              ++anchors;
              log("        %lld) %s: Next: %lld, Acked: %lld, Received: %lld", static_cast<long long>(row.int64(0)),
                  syncEntityClassName(row.int64(1)).c_str(), static_cast<long long>(row.int64(2)),
                  static_cast<long long>(row.int64(3)), static_cast<long long>(row.int64(4)));
              return true;
            }))
      log("        *** Failed to retrieve sync anchor information: %s", errorText(anchorError).c_str());
    else if (anchors == 0)
      log("        No sync anchors found for this store.");
  }
}

bool Sondrix::copyDatabase(const fs::path& from, const fs::path& to) {
  sqlite3* source = nullptr;
  int rc = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    char line[1024];
    std::snprintf(line, sizeof line, "Could not open original database at '%s'. %s (%d)\n", from.c_str(),
                  source ? sqlite3_errmsg(source) : sqlite3_errstr(rc), rc);
    append(line);
    sqlite3_close_v2(source);
    return false;
  }
  sqlite3* destination = nullptr;
  rc = sqlite3_open_v2(to.c_str(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    char line[1024];
    std::snprintf(line, sizeof line, "Could not open destination database at '%s'. %s (%d)\n", to.c_str(),
                  destination ? sqlite3_errmsg(destination) : sqlite3_errstr(rc), rc);
    append(line);
    sqlite3_close_v2(destination);
    sqlite3_close_v2(source);
    return false;
  }
  const bool copied = copyOpenDatabase(source, destination);
  sqlite3_close_v2(destination);
  sqlite3_close_v2(source);
  return copied;
}

bool Sondrix::copyOpenDatabase(sqlite3* source, sqlite3* destination) {
  // Page for page through the online backup: the destination's main database becomes the
  // source's whole content.
  int rc = SQLITE_ERROR;
  if (sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main")) {
    rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE) rc = finished;
  } else {
    rc = sqlite3_errcode(destination);
  }
  if (rc != SQLITE_OK) {
    char line[512];
    std::snprintf(line, sizeof line, "Could not perform database copy: %s (%d)", sqlite3_errmsg(destination), rc);
    append(line);
    return false;
  }
  rc = sqlite3_exec(destination, "PRAGMA wal_checkpoint(RESTART);", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    char line[512];
    std::snprintf(line, sizeof line, "Could not checkpoint copied SQLite file: %s (%d)", sqlite3_errmsg(destination), rc);
    append(line);
    return false;
  }
  return true;
}

}  // namespace sondrix
