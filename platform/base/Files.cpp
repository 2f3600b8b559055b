/*
 * Maps phone paths to host paths and wraps POSIX and std::filesystem calls so that failures come
 * back as errors of one domain. An atomic write checks the key bag, fills a temporary beside the
 * target, flushes it, renames it over the target and flushes the directory; that order is what
 * keeps the old content intact until the new is complete. Setting a damaged file aside rests on
 * moveItem refusing to replace. The state shared between threads is the test hook, guarded by a
 * mutex.
 */
#include "platform/base/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/KeyBag.h"

namespace platform::files {
namespace {

// An err of 0 means the failure did not come from the system; the details then carry no kErrnoKey.
Error makeError(std::int64_t code, const std::filesystem::path& path, std::string description, int err = 0) {
  Dictionary info;
  info.set(kLocalizedDescriptionKey, Value(std::move(description)));
  info.set(kPathKey, Value(path.string()));
  if (err != 0) info.set(kErrnoKey, Value(err));
  return Error(kErrorDomain, code, std::move(info));
}

// EACCES or ENOSPC, for example, both become kErrorIO; a caller tells them apart by the errno that
// systemError keeps in the details.
std::int64_t codeForErrno(int err) {
  switch (err) {
    case ENOENT: return kErrorNotFound;
    case EEXIST: return kErrorExists;
    default: return kErrorIO;
  }
}

Error systemError(int err, const std::filesystem::path& path, std::string_view action) {
  std::string text = std::string(action) + " " + path.string() + ": " + std::system_category().message(err);
  return makeError(codeForErrno(err), path, std::move(text), err);
}

Error invalidPath(const std::filesystem::path& path) {
  return makeError(kErrorInvalidPath, path, "An empty path names no file");
}

std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}

testing::AtomicWriteHook& hookStorage() {
  static testing::AtomicWriteHook hook;
  return hook;
}

// Answers a copy, so the mutex is free while the hook runs: a hook may itself call
// setAtomicWriteHook without a deadlock.
testing::AtomicWriteHook currentHook() {
  std::lock_guard lock(hookMutex());
  return hookStorage();
}

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // pw_dir points into buffer, so it is copied into the returned path before the buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// Writes everything, riding out short writes and signals.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  // A short write moves the pointer on by what was taken and tries the rest. A length of 0
  // succeeds without a call. On false, errno is still that of the failed write, which the callers
  // read.
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

Status checkProtectionAvailable(const std::filesystem::path& path, DataProtection protection) {
  switch (protection) {
    case DataProtection::None:
      return ok();
    case DataProtection::CompleteUntilFirstUserAuthentication:
      if (!keybag::hasUnlockedSinceBoot()) {
        return makeError(kErrorProtectedDataUnavailable, path,
                         "Protected data is unavailable until the phone is first unlocked after boot");
      }
      return ok();
    case DataProtection::Complete:
      if (keybag::isLocked()) {
        return makeError(kErrorProtectedDataUnavailable, path,
                         "Protected data is unavailable while the phone is locked");
      }
      return ok();
  }
  return ok();
}

}  // namespace

std::filesystem::path deviceRoot() {
  if (const char* root = std::getenv("DEVICE_ROOT"); root && root[0] != '\0') return root;
  // Relative values of XDG_DATA_HOME are to be ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    return std::filesystem::path(data) / "companion-phone" / "device-root";
  }
  return homeDirectory() / ".local" / "share" / "companion-phone" / "device-root";
}

// Resolves the path by its text alone, without looking at the disk. "/var//mobile/./../log"
// collects var and mobile, drops mobile at "..", then adds log: <root>/var/log.
std::filesystem::path devicePath(std::string_view phonePath) {
  if (phonePath.find('\0') != std::string_view::npos) return {};
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // With <= the loop also takes the part that ends at the end of the text; start then becomes
  // size() + 1 and the loop ends. An empty path yields one empty part, hence the root itself.
  while (start <= phonePath.size()) {
    std::size_t end = phonePath.find('/', start);
    if (end == std::string_view::npos) end = phonePath.size();
    std::string_view part = phonePath.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::filesystem::path result = deviceRoot();
  for (std::string_view part : parts) result /= std::string(part);
  return result;
}

Status createDirectory(const std::filesystem::path& path, Intermediates intermediates) {
  if (path.empty()) return invalidPath(path);
  if (intermediates == Intermediates::Create) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return systemError(ec.value(), path, "Could not create directory");
    // create_directories accepts an existing entry of any kind at the end.
    if (!isDirectory(path)) return makeError(kErrorExists, path, "Not a directory: " + path.string(), ENOTDIR);
    return ok();
  }
  if (::mkdir(path.c_str(), 0777) == 0) return ok();
  int err = errno;
  if (err == EEXIST && isDirectory(path)) return ok();
  return systemError(err, path, "Could not create directory");
}

Status createPrivateDirectory(const std::filesystem::path& path) {
  if (path.empty()) return invalidPath(path);
  // The root directory is its own parent, so nothing on its way needs making.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto made = createDirectory(path.parent_path(), Intermediates::Create); !made) return made;
  }
  // Giving the mode to mkdir itself means a new directory is at no moment open to others; a chmod
  // afterwards would leave a gap.
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int err = errno;
    if (err != EEXIST || !isDirectory(path)) return systemError(err, path, "Could not create directory");
  }
  return restrictToOwner(path);
}

Status createPrivateFile(const std::filesystem::path& path) {
  if (path.empty()) return invalidPath(path);
  // Without O_TRUNC or O_EXCL an existing file is opened with its content untouched. O_NOFOLLOW
  // makes the open fail when the last component is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return systemError(errno, path, "Could not create");
  struct stat info {};
  // 077 selects the bits of group and others, and 07700 keeps the owner's and the special bits:
  // 0644 becomes 0600. Working on the descriptor checks and changes the very file that was opened.
  if (::fstat(fd, &info) != 0 || ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 07700) != 0)) {
    const int err = errno;
    ::close(fd);
    return systemError(err, path, "Could not make private");
  }
  ::close(fd);
  return ok();
}

Status restrictToOwner(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty()) return invalidPath(path);
  // A missing path is a success, so callers can pass journal names that may not exist.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? ok() : systemError(errno, path, "Could not make private");
  // chmod would follow the link and change its target, so a link is left as it is.
  if (S_ISLNK(info.st_mode)) return ok();
  if ((info.st_mode & 077) == 0) return ok();
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return systemError(errno, path, "Could not make private");
  return ok();
}

bool fileExists(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a dangling link exists here, while isDirectory uses stat
  // and judges what a link points to.
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::filesystem::path& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<Data> readFile(const std::filesystem::path& path) {
  if (path.empty()) return invalidPath(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError(errno, path, "Could not open");
  Data data;
  struct stat info {};
  // The size is only a hint for the reservation. The loop below reads until the end, so a file
  // that grows or reports size 0 is still read whole.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) data.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return systemError(err, path, "Could not read");
    }
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  ::close(fd);
  return data;
}

Status removeItem(const std::filesystem::path& path) {
  if (path.empty()) return invalidPath(path);
  // remove_all treats a missing path as success, so kErrorNotFound has to come from this check.
  if (!fileExists(path)) return systemError(ENOENT, path, "Could not remove");
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return systemError(ec.value(), path, "Could not remove");
  return ok();
}

Status moveItem(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (from.empty()) return invalidPath(from);
  if (to.empty()) return invalidPath(to);
  // RENAME_NOREPLACE makes the test for a destination and the rename one step in the kernel, so no
  // other process can slip a file in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok();
  int err = errno;
  // ENOSYS means the kernel lacks the call, EINVAL that the file system lacks the flag. EINVAL
  // also comes from moving a directory into itself, which the plain rename below refuses again.
  if (err != EINVAL && err != ENOSYS) {
    return systemError(err, err == EEXIST ? to : from, "Could not move");
  }
  // The file system cannot refuse replacement by itself; check first.
  if (fileExists(to)) return systemError(EEXIST, to, "Could not move");
  if (::rename(from.c_str(), to.c_str()) == 0) return ok();
  return systemError(errno, from, "Could not move");
}

// These texts are stored on disk as the value of kProtectionClassAttribute, so changing one
// changes what new files record.
const char* protectionClassName(DataProtection protection) {
  switch (protection) {
    case DataProtection::None: return "none";
    case DataProtection::CompleteUntilFirstUserAuthentication: return "complete-until-first-user-authentication";
    case DataProtection::Complete: return "complete";
  }
  return "none";
}

namespace {

// The names form the last part of a kill point, so they must match those a test puts in its
// environment.
const char* stepName(AtomicWriteStep step) {
  switch (step) {
    case AtomicWriteStep::CreatedTemporary: return "created-temporary";
    case AtomicWriteStep::WroteHalf: return "wrote-half";
    case AtomicWriteStep::WroteAll: return "wrote-all";
    case AtomicWriteStep::SyncedTemporary: return "synced-temporary";
    case AtomicWriteStep::Renamed: return "renamed";
    case AtomicWriteStep::SyncedDirectory: return "synced-directory";
  }
  return "unknown";
}

constexpr std::string_view kTemporaryMarker = ".tmp-";

// ".<name>.tmp-XXXXXX" as mkostemp makes it.
bool isAtomicWriteTemporary(const std::string& name) {
  // The shortest match has 13 characters: the dot, one of the name, five of the marker and six
  // random ones. For ".a.tmp-XXXXXX" the marker is then looked for at 13 - 6 - 5 = 2.
  if (name.size() < 1 + kTemporaryMarker.size() + 6 + 1 || name[0] != '.') return false;
  std::size_t marker = name.size() - 6 - kTemporaryMarker.size();
  return name.compare(marker, kTemporaryMarker.size(), kTemporaryMarker) == 0;
}

}  // namespace

std::size_t removeAtomicWriteTemporaries(const std::filesystem::path& directory) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator entries(directory, ec);
  if (ec) return 0;
  for (const auto& entry : entries) {
    if (!isAtomicWriteTemporary(entry.path().filename().string())) continue;
    if (!entry.is_regular_file(ec)) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<std::filesystem::path> setAsideDamagedFile(const std::filesystem::path& path) {
  // A path ending in a slash has no file name; appending ".damaged" to "a/b/" would name an entry
  // inside b.
  if (path.empty() || !path.has_filename()) return invalidPath(path);
  constexpr int kMaxCopies = 1000;
  for (int copy = 0; copy < kMaxCopies; ++copy) {
    std::filesystem::path target = path;
    // For "store.db" the tries are "store.db.damaged", "store.db.damaged-1" and so on up to
    // "store.db.damaged-999".
    target += copy == 0 ? std::string(".damaged") : ".damaged-" + std::to_string(copy);
    Status moved = moveItem(path, target);
    if (moved) return target;
    // Only a taken name leads to the next number; another failure would repeat for every name, so
    // it ends the search.
    if (!moved.error().is(kErrorDomain, kErrorExists)) return moved.error();
  }
  return makeError(kErrorExists, path, "Too many damaged copies of " + path.string() + " are kept already");
}

Status writeAtomically(const std::filesystem::path& path, const Data& data, DataProtection protection,
                       Durability durability) {
  const bool flushed = durability == Durability::Flushed;
  if (path.empty() || !path.has_filename()) return invalidPath(path);
  if (auto available = checkProtectionAvailable(path, protection); !available) return available;

  // One copy serves the whole write, so a hook replaced meanwhile takes effect from the next
  // write.
  const testing::AtomicWriteHook hook = currentHook();
  const std::string fileName = path.filename().string();
  // The kill point comes before the hook, and its name is built only where kill points exist.
  auto stopsAfter = [&hook, &fileName](AtomicWriteStep step) {
    if (testing::killPointsAvailable()) testing::killPoint("write:" + fileName + ":" + stepName(step));
    return hook && hook(step);
  };
  auto interrupted = [&path](AtomicWriteStep step) {
    return makeError(kErrorInterrupted, path,
                     "Write interrupted after step " + std::to_string(static_cast<int>(step)));
  };

  std::filesystem::path directory = path.parent_path();
  // A bare file name has an empty parent, which open could not take when the directory is flushed
  // at the end.
  if (directory.empty()) directory = ".";
  // rename works only within one file system, hence the same directory. mkostemp replaces the six
  // X in place and creates the file with mode 0600; isAtomicWriteTemporary must recognise this
  // pattern.
  std::string temporary = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return systemError(errno, path, "Could not create a temporary file for");
  if (stopsAfter(AtomicWriteStep::CreatedTemporary)) {
    ::close(fd);
    return interrupted(AtomicWriteStep::CreatedTemporary);
  }

  // For use while fd is still open. The errno arrives as an argument, read before close and unlink
  // can change it.
  auto failBeforeRename = [&](int err, std::string_view action) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return systemError(err, path, action);
  };

  // Two parts let a test stop with a partly filled temporary: 5 bytes go as 2 and 3, a single byte
  // as 0 and 1.
  const std::size_t half = data.size() / 2;
  if (!writeAll(fd, data.data(), half)) return failBeforeRename(errno, "Could not write");
  if (stopsAfter(AtomicWriteStep::WroteHalf)) {
    ::close(fd);
    return interrupted(AtomicWriteStep::WroteHalf);
  }
  if (!writeAll(fd, data.data() + half, data.size() - half)) return failBeforeRename(errno, "Could not write");
  if (stopsAfter(AtomicWriteStep::WroteAll)) {
    ::close(fd);
    return interrupted(AtomicWriteStep::WroteAll);
  }

  // File systems without user attributes simply do not record the class.
  const char* className = protectionClassName(protection);
  (void)::fsetxattr(fd, kProtectionClassAttribute, className, std::char_traits<char>::length(className), 0);

  // The data must reach the disk before the rename does, or a power loss could leave the path
  // naming an incomplete file.
  if (flushed && ::fsync(fd) != 0) return failBeforeRename(errno, "Could not flush");
  if (stopsAfter(AtomicWriteStep::SyncedTemporary)) {
    ::close(fd);
    return interrupted(AtomicWriteStep::SyncedTemporary);
  }
  // close can report a late write error. The descriptor is not closed again after a failure, as
  // its number may already belong to another file.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return systemError(err, path, "Could not close");
  }
  // From here the path holds the new content, so an error from a later step does not mean that the
  // old one is still there.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return systemError(err, path, "Could not replace");
  }
  if (stopsAfter(AtomicWriteStep::Renamed)) return interrupted(AtomicWriteStep::Renamed);
  if (!flushed) {
    // A deferred write announces this step too, though nothing was flushed, so hooks see the same
    // sequence in both modes.
    if (stopsAfter(AtomicWriteStep::SyncedDirectory)) return interrupted(AtomicWriteStep::SyncedDirectory);
    return ok();
  }

  int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) return systemError(errno, directory, "Could not open the directory of");
  int syncResult = ::fsync(directoryFd);
  int syncErr = errno;
  ::close(directoryFd);
  // Some file systems cannot flush a directory at all; the rename is then as durable as it gets.
  if (syncResult != 0 && syncErr != EINVAL) return systemError(syncErr, directory, "Could not flush the directory of");
  if (stopsAfter(AtomicWriteStep::SyncedDirectory)) return interrupted(AtomicWriteStep::SyncedDirectory);
  return ok();
}

Status flushFile(const std::filesystem::path& path) {
  if (path.empty()) return invalidPath(path);
  // The file goes first, then its directory: "a/b" flushes "a/b" and "a", a bare name itself and
  // ".".
  for (const std::filesystem::path& target : {path, path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()}) {
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError(errno, target, "Could not open");
    int result = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (result != 0 && err != EINVAL) return systemError(err, target, "Could not flush");
  }
  return ok();
}

// The lock belongs to the open descriptor, so closing it is the release.
DirectoryLock::~DirectoryLock() { ::close(fd_); }

Result<std::unique_ptr<DirectoryLock>> lockDirectory(const std::filesystem::path& directory) {
  if (directory.empty()) return invalidPath(directory);
  auto made = createDirectory(directory, Intermediates::Create);
  if (!made.ok()) return made.error();
  // The directory itself is locked, so no lock file is needed. Each call opens its own descriptor,
  // and flock sets those against each other even within one process: a second call here while the
  // first lock lives also gives kErrorLocked.
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemError(errno, directory, "open");
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return makeError(kErrorLocked, directory, "Another process holds the lock of " + directory.string(), err);
    }
    return systemError(err, directory, "lock");
  }
  // The descriptor now belongs to the DirectoryLock, which closes it.
  return std::make_unique<DirectoryLock>(fd);
}

namespace testing {

bool killPointsAvailable() {
#ifdef PLATFORM_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

void killPoint(std::string_view name) {
#ifdef PLATFORM_TEST_HOOKS
  // Read on every call: a test may set the variable in its own process between cases.
  const char* wanted = std::getenv(kKillPointVariable);
  // The whole name must match, as in "write:store.db:renamed".
  if (!wanted || name != wanted) return;
  if (const char* once = std::getenv(kKillPointOnceVariable); once && *once) {
    // O_EXCL lets exactly one process create the marker; one that finds it there, or cannot create
    // it, runs on.
    int marker = ::open(once, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (marker < 0) return;
    ::close(marker);
  }
  std::fprintf(stderr, "kill point %.*s reached; stopping with SIGKILL\n", static_cast<int>(name.size()), name.data());
  std::fflush(stderr);
  ::kill(::getpid(), SIGKILL);
  // Keeps the caller from going a step further should the signal not have taken effect yet.
  for (;;) ::pause();
#else
  (void)name;
#endif
}

void setAtomicWriteHook(AtomicWriteHook hook) {
  std::lock_guard lock(hookMutex());
  hookStorage() = std::move(hook);
}
}  // namespace testing

}  // namespace platform::files
