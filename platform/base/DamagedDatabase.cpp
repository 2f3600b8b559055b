#include "platform/base/DamagedDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/PropertyList.h"

namespace platform::files {

namespace {

std::filesystem::path noticeOf(const std::filesystem::path& path) { return path.string() + ".set-aside"; }

Error fileError(int err, const std::filesystem::path& path, const std::string& what) {
  return Error::withDescription(kErrorDomain, err == ENOENT ? kErrorNotFound : kErrorIO,
                               what + " " + path.string() + ": " + std::strerror(err));
}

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
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = createDirectory(folder, Intermediates::Create); !made) return made;
    if (::chmod(folder.c_str(), 0700) != 0) return fileError(errno, folder, "Could not make private the folder");
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fileError(errno, path, "Could not create");
  const bool narrowed = ::fchmod(fd, 0600) == 0;
  const int err = errno;
  ::close(fd);
  if (!narrowed) return fileError(err, path, "Could not make private");
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string side = path.string() + suffix;
    if (::chmod(side.c_str(), 0600) != 0 && errno != ENOENT) return fileError(errno, side, "Could not make private");
  }
  return ok();
}

}  // namespace platform::files
