#include "platform/base/DamagedDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/PropertyList.h"

namespace platform::files {

namespace {

std::filesystem::path noticeOf(const std::filesystem::path& path) { return path.string() + ".set-aside"; }

}  // namespace

Result<std::filesystem::path> setAsideDamagedDatabase(const std::filesystem::path& path) {
  auto aside = setAsideDamagedFile(path);
  if (!aside.ok()) return aside;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path side = path.string() + suffix;
    std::error_code ec;
    if (std::filesystem::exists(side, ec)) std::filesystem::rename(side, aside->string() + suffix, ec);
  }
  return aside;
}

Result<DamagedDatabaseNotice> setAsideDamagedDatabase(const std::filesystem::path& path, const std::string& reason) {
  auto aside = setAsideDamagedDatabase(path);
  if (!aside.ok()) return aside.error();
  // The copy holds what the store held: as private as the store.
  for (const char* suffix : {"", "-wal", "-shm"}) (void)::chmod((aside->string() + suffix).c_str(), 0600);
  DamagedDatabaseNotice notice;
  notice.setAsideAt = *aside;
  notice.reason = reason;
  notice.date = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const Value record(Dictionary{{"setAsideAt", Value(notice.setAsideAt.string())},
                                {"reason", Value(notice.reason)},
                                {"date", Value(notice.date)}});
  auto encoded = plist::encode(record, plist::Format::Binary);
  if (!encoded.ok()) return encoded.error();
  if (auto kept = writeAtomically(noticeOf(path), *encoded, DataProtection::None); !kept) return kept.error();
  return notice;
}

std::optional<DamagedDatabaseNotice> damagedDatabaseNotice(const std::filesystem::path& path) {
  auto bytes = readFile(noticeOf(path));
  if (!bytes.ok()) return std::nullopt;
  DamagedDatabaseNotice notice;
  auto decoded = plist::decode(*bytes);
  const Dictionary* record = decoded.ok() ? decoded->asDictionary() : nullptr;
  if (record && record->get("setAsideAt").isString()) {
    notice.setAsideAt = record->get("setAsideAt").stringValue();
    notice.reason = record->get("reason").stringValue();
    notice.date = record->get("date").asDouble().value_or(0);
  } else {
    // A marker of the older form holds only where the copy went.
    notice.setAsideAt = std::string(bytes->begin(), bytes->end());
    notice.reason = "The database did not read";
  }
  return notice;
}

std::optional<DamagedDatabaseNotice> takeDamagedDatabaseNotice(const std::filesystem::path& path) {
  auto notice = damagedDatabaseNotice(path);
  if (notice) ::unlink(noticeOf(path).c_str());
  return notice;
}

Status prepareOwnDatabaseFiles(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto made = createPrivateDirectory(path.parent_path()); !made) return made;
  }
  // A database that exists is never opened here: closing a descriptor of a file SQLite holds
  // open in this process would drop every lock the process has on it.
  if (fileExists(path)) {
    if (auto narrowed = restrictToOwner(path); !narrowed) return narrowed;
  } else if (auto made = createPrivateFile(path); !made) {
    return made;
  }
  // SQLite gives its journal files the database's mode; ones an earlier build left are narrowed.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    if (auto narrowed = restrictToOwner(path.string() + suffix); !narrowed) return narrowed;
  }
  return ok();
}

}  // namespace platform::files
