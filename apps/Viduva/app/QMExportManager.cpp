/*
 * Writes the samples of the health store as XML records and zips the folder that holds the
 * document. A start claims the exporting flag, disables the idle timer and queues the work; on the
 * serial queue the old files go, the types are listed, their samples are written and the archive
 * is made. Two atomic flags link callers and queue: one admits a single export, the other carries
 * a cancel to the writer. The manager must be owned by a shared pointer, since the queued work
 * keeps it alive through one.
 */
#include "apps/Viduva/app/QMExportManager.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/health/SMHealthService.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/zip/SZMemoryArchive.h"

namespace viduva {

namespace fs = std::filesystem;
namespace health = platform::health;
using platform::Error;

namespace {

platform::log::Logger& exportLog() { return platform::log::Logger::get("com.orvek.Viduva", "export"); }

Error exportError() {
  return Error::withDescription(kQMExportErrorDomain, 100, "Export file(s) could not be created.");
}

// Goes character by character, so an ampersand it has just written is not escaped again. The quote
// is included because the values stand inside double-quoted attributes.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Formats seconds since 1970 in UTC and drops the fraction: 0.9 gives 1970-01-01T00:00:00Z.
std::string isoDate(double t) {
  std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

}  // namespace

QMExportManager::QMExportManager(std::shared_ptr<health::SMHealthStore> store)
    : store_(std::move(store)), queue_(platform::dispatch::Queue::serial("com.orvek.Viduva.export")) {}

fs::path QMExportManager::exportDirectory() const { return platform::files::devicePath(kQMDocumentsPath) / "health_export"; }
fs::path QMExportManager::archivePath() const { return platform::files::devicePath(kQMDocumentsPath) / "export.zip"; }

void QMExportManager::createExportFileWithCompletion(Completion completion) {
  // The exchange tests and sets in one step, so of two callers at the same moment only one goes
  // on. The completion of a refused start is not called.
  if (exporting_.exchange(true)) {
    exportLog().log("An export is already running; the new one is not started");
    return;
  }
  failed_ = false;
  platform::ui::UIApplication::sharedApplication().setIdleTimerDisabled(true);
  queue_->async([self = shared_from_this(), completion] {
    bool wroteAny = false;
    std::optional<Error> error = self->write(wroteAny);
    std::optional<std::string> url;
    if (self->failed_) {
      error.reset();  // cancelled
    } else if (!error && wroteAny) {
      url = "file://" + self->archivePath().string();
    }
    // Cleared before the completion runs, so the completion may itself start another export.
    self->exporting_ = false;
    platform::dispatch::Queue::main()->async([] { platform::ui::UIApplication::sharedApplication().setIdleTimerDisabled(false); });
    if (completion) completion(url, error);
  });
}

void QMExportManager::cancelCurrentExport() {
  if (exporting_) failed_ = true;
}

std::optional<Error> QMExportManager::write(bool& wroteAny) {
  using I = health::SMHealthServiceInterface;
  cleanupExportFiles();
  auto ranges = store_->client().call(I::kDateRanges);
  if (!ranges.ok()) {
    exportLog().error("The export could not list the store's types: %{public}@", ranges.error().description());
    return exportError();
  }
  const fs::path folder = exportDirectory();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path document = folder / "export.xml";
  std::ofstream out(document, std::ios::trunc);
  if (!out) return exportError();
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HealthData>\n";
  for (const auto& [type, range] : *ranges) {
    // A cancel is noticed between types and once more before zipping; the samples of a type
    // already being written are finished first.
    if (failed_) return std::nullopt;
    auto found = store_->client().call(I::kSamples, type, platform::Dictionary{}, std::int64_t{0}, std::int64_t{0});
    if (!found.ok()) return exportError();
    auto samples = health::decodeSamples(*found);
    if (!samples) return exportError();
    for (const health::SMSample& s : *samples) {
      out << " <Record type=\"" << escaped(s.type) << "\" sourceName=\"" << escaped(s.source) << "\" unit=\""
          << escaped(s.unit) << "\" startDate=\"" << isoDate(s.startDate) << "\" endDate=\"" << isoDate(s.endDate)
          << "\" value=\"" << (s.kind == health::SMSampleKind::Category ? static_cast<double>(s.categoryValue) : s.value)
          << "\"/>\n";
      wroteAny = true;
    }
  }
  out << "</HealthData>\n";
  // Closing flushes the buffered text, so a full disk may show only in the stream's state after
  // this; the check has to follow it.
  out.close();
  if (!out) return exportError();
  // With types listed but no samples, the document stays in the folder and no archive is made.
  if (!wroteAny || failed_) return std::nullopt;
  auto zipped = platform::zip::zippedDataForFolder(folder);
  if (!zipped.ok()) return exportError();
  if (auto written = platform::files::writeAtomically(archivePath(), *zipped, platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
      !written)
    return exportError();
  return std::nullopt;
}

void QMExportManager::cleanupExportFiles() {
  std::error_code ec;
  fs::remove_all(exportDirectory(), ec);
  fs::remove(archivePath(), ec);
}

}  // namespace viduva
