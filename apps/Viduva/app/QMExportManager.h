// The export of all health data: every sample of the store written as XML into the export
// folder of the app's documents, zipped into the archive beside it.
//
// Contract:
// - One export at a time: a start while one runs does nothing.
// - The completion runs once on the export's own queue: the archive's file URL; or no URL
//   and the error ("HealthExport" 100, "Export file(s) could not be created.") when the
//   files were not made; or no URL and no error when the store holds nothing or the export
//   was cancelled.
// - cleanupExportFiles removes the export folder and the archive; the app also calls it at
//   launch, so an export cut short by the app's end never stays on disk.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"

namespace viduva {

inline constexpr const char* kQMDocumentsPath = "/var/mobile/Containers/Data/Viduva/Documents";
inline constexpr const char* kQMExportErrorDomain = "HealthExport";

class QMExportManager : public std::enable_shared_from_this<QMExportManager> {
 public:
  using Completion = std::function<void(std::optional<std::string> fileURL, std::optional<platform::Error> error)>;
  explicit QMExportManager(std::shared_ptr<platform::health::SMHealthStore> store);
  void createExportFileWithCompletion(Completion completion);
  void cancelCurrentExport();
  void cleanupExportFiles();
  bool isExporting() const { return exporting_; }
  std::filesystem::path exportDirectory() const;
  std::filesystem::path archivePath() const;

 private:
  std::optional<platform::Error> write(bool& wroteAny);
  std::shared_ptr<platform::health::SMHealthStore> store_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::atomic<bool> exporting_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace viduva
