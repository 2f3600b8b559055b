// Writes a folder tree as a streamable zip archive (each entry's sizes follow its data,
// and a central directory closes the archive) into an open file.
#pragma once

#include <filesystem>

#include "platform/base/Result.h"

namespace platform::zip {

struct SZZipWriteOptions {
  // Deflate the files' contents; off stores them as they are.
  bool compress = true;
};

// Entry names are relative to `folder`; regular files and folders only, links are left
// out. `fd` stays open.
Status writeStreamableZip(const std::filesystem::path& folder, int fd, const SZZipWriteOptions& options = {});

}  // namespace platform::zip
