// A zip archive written file by file: each file added under the path it is to have in
// the archive, then closed.
//
// Contract:
// - The archive file is made owner-only (0600); an archive already at the path is emptied.
// - addFile reads the file whole and stores it (deflated) under `pathInArchive`, whose
//   parts are joined with "/"; a name that is not a safe relative UTF-8 name, a file that
//   cannot be read, or a failed write makes the archive not valid, and it stays so: every
//   later addition is refused and close() reports the failure.
// - close() writes the central directory; the archive is whole only when it answers ok.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/Result.h"

namespace platform::zip {

class SZArchiveWriter {
 public:
  static Result<std::unique_ptr<SZArchiveWriter>> create(const std::filesystem::path& path);
  ~SZArchiveWriter();
  SZArchiveWriter(const SZArchiveWriter&) = delete;
  SZArchiveWriter& operator=(const SZArchiveWriter&) = delete;

  bool addFile(const std::filesystem::path& file, const std::string& pathInArchive);
  bool isValid() const { return valid_; }
  Status close();

  struct State;
  explicit SZArchiveWriter(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
  bool valid_ = true;
  bool closed_ = false;
};

}  // namespace platform::zip
