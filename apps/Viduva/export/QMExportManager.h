// The export of all health data: every exported type of the store written into the
// export document and the clinical document, the clinical health records beside them,
// all packed into one zip archive in the app's documents folder.
//
// Contract:
// - One export at a time: a start while one runs does nothing, and its completion is
//   never called. Otherwise the completion runs exactly once, on the export's thread:
//   the archive's file URL when the export succeeded; no URL when it failed or was
//   cancelled (with the error "HealthExport" 100 when its files could not be made).
// - Both flags are cleared before the completion runs, so a caller may start the next
//   export from it.
// - Every wait on the store is bounded (the client's time limit a request) and a cancel is
//   seen after the request under way; the export then fails, and a failed export leaves
//   nothing behind.
// - A failed document write, a query without answer or a health record not stored fails
//   the export: nothing half-written is ever offered.
// - Everything it writes is inside the documents folder and owner-only (files 0600,
//   folders 0700). cleanupExportFilesWithError removes the export folder, the archive and
//   any archive or document a run cut short left there (the app calls it at launch).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/Viduva/Models/QMProfileServices.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthTypes.h"

namespace viduva {

inline constexpr const char* kQMDocumentsPath = "/var/mobile/Containers/Data/Viduva/Documents";
inline constexpr const char* kQMExportErrorDomain = "HealthExport";
inline constexpr const char* kQMExportFolderName = "orvek_health_export";

class QMExportDocumentWriter;
class QMCDADocumentWriter;
class QMExportDateFormatter;

class QMExportManager : public std::enable_shared_from_this<QMExportManager> {
 public:
  using Completion = std::function<void(std::optional<std::string> fileURL, std::optional<platform::Error> error)>;
  explicit QMExportManager(std::shared_ptr<QMProfileServices> profile);
  ~QMExportManager();

  void createExportFileWithCompletion(Completion completion);
  void cancelCurrentExport();
  void cleanupExportFilesWithError(const std::optional<platform::Error>& error = std::nullopt);
  void cleanupExportFiles() { cleanupExportFilesWithError(); }

  bool exportInProgress() const { return exportInProgress_; }
  bool exportFailed() const { return exportFailed_; }
  bool isExporting() const { return exportInProgress_; }

  std::filesystem::path documentsPath() const { return documentsPath_; }
  std::filesystem::path exportDirectory() const { return exportPath_; }
  std::filesystem::path exportDocumentPath() const { return filePath_; }
  std::filesystem::path clinicalDocumentPath() const { return cdaFilePath_; }
  std::filesystem::path archivePath() const { return archivePath_; }

  // What the last successful export wrote: records per type identifier, and the totals.
  std::map<std::string, std::int64_t> lastCounts() const;

 private:
  struct Run;
  void run(Completion completion, long offset);
  bool queryForDateRanges(Run& r);
  void writeQuantityType(Run& r, int code);
  void writeCategoryType(Run& r, int code);
  void writeCorrelationType(Run& r, int code);
  void writeWorkouts(Run& r);
  void writeActivitySummaries(Run& r);
  void writeHRV(Run& r);
  void exportHealthRecords(Run& r);
  bool archiveExportDirectory();
  std::optional<std::vector<platform::health::SMSample>> samples(const std::string& type,
                                                                const platform::health::SMPredicate& predicate,
                                                                std::int64_t sort);
  std::pair<std::string, double> preferred(const platform::health::SMSample& sample) const;

  std::shared_ptr<QMProfileServices> profile_;
  std::filesystem::path documentsPath_, exportPath_, filePath_, cdaFilePath_, archivePath_;
  std::atomic<bool> exportInProgress_{false};
  std::atomic<bool> exportFailed_{false};
  mutable std::mutex countsLock_;
  std::map<std::string, std::int64_t> counts_, lastCounts_;
};

}  // namespace viduva
