// Setting aside an SQLite database that does not read, and keeping a store's files its own.
//
// Contract:
// - A damaged database is set aside once, under its own name with ".damaged" (numbered
//   when one is kept already), with its log and index; the reason goes into a notice kept
//   beside it ("<file>.set-aside") until the user has been told (takeDamagedDatabaseNotice).
//   The store then opens a fresh database at the file's name, so that what comes after is
//   kept, and the damaged copy stays where the user or a repair tool can take it.
// - prepareOwnDatabaseFiles makes the database's folder (0700) and file (0600) for the
//   process's own user only, and narrows an older file, log or index left wider; it never
//   opens a database that exists, which SQLite may hold open in this process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Files.h"

namespace platform::files {

// As setAsideDamagedFile, for an SQLite database, whose write-ahead log and shared-memory
// index ("-wal", "-shm"), where there are any, go with it to the copy's name: left behind,
// SQLite would replay the damaged file's log into the fresh database made in its place.
Result<std::filesystem::path> setAsideDamagedDatabase(const std::filesystem::path& path);

// What was set aside, where to, why, and when (seconds since 1970).
struct DamagedDatabaseNotice {
  std::filesystem::path setAsideAt;
  std::string reason;
  double date = 0;
};

// Sets the database aside and keeps the notice of it (replacing an older notice not yet
// taken: the older copy stays on disk under its own name). An error, with the database
// left where it is, when it could not be moved: nothing may then be made over it.
Result<DamagedDatabaseNotice> setAsideDamagedDatabase(const std::filesystem::path& path, const std::string& reason);

// The notice kept for the database at `path`, if any; take removes it, so it is told once.
std::optional<DamagedDatabaseNotice> damagedDatabaseNotice(const std::filesystem::path& path);
std::optional<DamagedDatabaseNotice> takeDamagedDatabaseNotice(const std::filesystem::path& path);

Status prepareOwnDatabaseFiles(const std::filesystem::path& path);

}  // namespace platform::files
