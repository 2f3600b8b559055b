// Setting aside an SQLite database that does not read.
#pragma once

#include <filesystem>

#include "platform/base/Files.h"

namespace platform::files {

// As setAsideDamagedFile, for an SQLite database, whose write-ahead log and shared-memory
// index ("-wal", "-shm"), where there are any, go with it to the copy's name: left behind,
// SQLite would replay the damaged file's log into the fresh database made in its place.
Result<std::filesystem::path> setAsideDamagedDatabase(const std::filesystem::path& path);

}  // namespace platform::files
