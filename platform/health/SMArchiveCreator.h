// The health store's archive creator: a zip archive at a file URL, files added under
// their path in the archive, and a validity that stays false once an addition failed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace platform::zip {
class SZArchiveWriter;
}

namespace platform::health {

class SMArchiveCreator {
 public:
  enum ArchiveType { kZip = 0 };
  // "file://" URLs and plain paths alike; an archive that cannot be made is not valid.
  SMArchiveCreator(const std::string& url, ArchiveType type = kZip);
  ~SMArchiveCreator();
  bool addFileToArchive(const std::filesystem::path& file, const std::string& pathInArchive);
  bool archiveIsValid() const { return valid_; }
  // Writes the archive's directory; false (and not valid) when it could not.
  bool closeArchive();

 private:
  std::unique_ptr<zip::SZArchiveWriter> writer_;
  bool valid_ = false;
};

}  // namespace platform::health
