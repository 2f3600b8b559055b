/*
 * Wraps a zip writer that exists from a successful construction until closeArchive.
 */
#include "platform/health/SMArchiveCreator.h"

#include "platform/zip/SZArchiveWriter.h"

namespace platform::health {

SMArchiveCreator::SMArchiveCreator(const std::string& url, ArchiveType type) {
  if (type != kZip) return;
  const std::string path = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
  auto made = zip::SZArchiveWriter::create(path);
  if (!made.ok()) return;
  writer_ = std::move(*made);
  valid_ = true;
}

// Defined here because destroying the unique_ptr needs the complete writer type, which the header
// only declares.
SMArchiveCreator::~SMArchiveCreator() = default;

bool SMArchiveCreator::addFileToArchive(const std::filesystem::path& file, const std::string& pathInArchive) {
  if (!valid_ || !writer_) return false;
  // After one failure, later additions return before they reach the writer.
  valid_ = writer_->addFile(file, pathInArchive);
  return valid_;
}

bool SMArchiveCreator::closeArchive() {
  if (!writer_) return false;
  if (!writer_->close().ok()) valid_ = false;
  writer_.reset();
  return valid_;
}

}  // namespace platform::health
