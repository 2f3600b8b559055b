// The device's file system, rooted under one directory.
//
// Every absolute path of the phone ("/var/mobile/Library/...") maps under the device
// root: $DEVICE_ROOT when set, otherwise $XDG_DATA_HOME/companion-phone/device-root
// (or ~/.local/share/companion-phone/device-root). The root is looked up afresh on every
// call, so a test may point DEVICE_ROOT at a new directory between cases.
//
// The operations below take host paths (the result of devicePath) and report failures
// as errors of kErrorDomain, with the path under kPathKey and, where the system gave one,
// the errno under kErrnoKey. None of them throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::files {

inline constexpr const char* kErrorDomain = "platform.files";
inline constexpr const char* kErrnoKey = "errno";
inline constexpr const char* kPathKey = "path";

enum ErrorCode : std::int64_t {
  kErrorNotFound = 1,               // the file or a directory on its way does not exist
  kErrorExists = 2,                 // the destination of a move is already there
  kErrorInvalidPath = 3,            // an empty path, for one devicePath refused
  kErrorIO = 4,                     // any other failure of the system; see kErrnoKey
  kErrorProtectedDataUnavailable = 5,  // the key bag does not allow the requested protection now
  kErrorInterrupted = 6,            // a test hook stopped an atomic write part-way
  kErrorLocked = 7,                 // another process holds the lock (lockDirectory)
};

std::filesystem::path deviceRoot();
// "/var/mobile/Library/X" -> <root>/var/mobile/Library/X. A relative path is taken as
// relative to the root; ".." components that would leave the root are refused (empty),
// and so is a path holding a NUL character.
std::filesystem::path devicePath(std::string_view phonePath);

enum class Intermediates { DoNotCreate, Create };

// A directory that already exists counts as success; a file in its place does not.
Status createDirectory(const std::filesystem::path& path, Intermediates intermediates);

// A store's own directory, for its owner alone: created with mode 0700 (the directories
// on its way as createDirectory creates them); an existing one loses what group and
// others were allowed.
Status createPrivateDirectory(const std::filesystem::path& path);
// A file for its owner alone: created empty with mode 0600 when missing; an existing one
// loses what group and others were allowed. A symbolic link in its place is refused.
Status createPrivateFile(const std::filesystem::path& path);
// Takes from an existing file or directory what group and others were allowed; a missing
// one is left missing.
Status restrictToOwner(const std::filesystem::path& path);

// True for any kind of entry (file, directory, link) at the path.
bool fileExists(const std::filesystem::path& path);
bool isDirectory(const std::filesystem::path& path);

// The whole file. A missing file gives kErrorNotFound, so callers can tell "never written"
// from "unreadable".
Result<Data> readFile(const std::filesystem::path& path);

// Removes a file, or a directory with everything in it. A missing item gives kErrorNotFound.
Status removeItem(const std::filesystem::path& path);

// Renames within one file system. An existing destination is not replaced (kErrorExists).
Status moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Data-protection classes. A file of class Complete can be written only while the phone
// is unlocked; one of class CompleteUntilFirstUserAuthentication once the phone has been
// unlocked after boot; one of class None at any time. The class is recorded on the file
// as the extended attribute kProtectionClassAttribute where the file system allows it.
enum class DataProtection { None, CompleteUntilFirstUserAuthentication, Complete };
inline constexpr const char* kProtectionClassAttribute = "user.protection-class";
const char* protectionClassName(DataProtection protection);  // "none", "complete", ...

// Replaces the file at the path so that a reader, even after a crash at any moment, finds
// either the old content or the new one, never a mix: the data goes to a temporary file
// in the same directory, is flushed to disk, renamed over the path, and the directory is
// flushed. The directory must exist. New files are readable only by their owner.
// A crash can leave a temporary file (".<name>.tmp-XXXXXX") behind; it never disturbs a
// later write, and removeAtomicWriteTemporaries() clears them away.
//
// Deferred durability keeps the temporary-and-rename (a killed process still leaves the old
// content or the new one) but skips both flushes: after a power loss the file may be older.
// It is for files whose writer keeps a flushed record of their content to restore them
// from (a write-ahead journal), and makes them durable later with flushFile().
enum class Durability { Flushed, Deferred };
Status writeAtomically(const std::filesystem::path& path, const Data& data, DataProtection protection,
                       Durability durability = Durability::Flushed);

// Flushes a file (or a directory) and the directory holding it to disk.
Status flushFile(const std::filesystem::path& path);

// Removes the temporaries that interrupted atomic writes left in the directory (not in
// its subdirectories) and answers how many went. Only for a directory whose writers are
// all of this process: a live writer's temporary would go too. A missing directory
// removes nothing.
std::size_t removeAtomicWriteTemporaries(const std::filesystem::path& directory);

// Moves a file (or directory) that could not be read aside, so that the fresh state
// written in its place never overwrites the only copy: to "<name>.damaged", or
// "<name>.damaged-<n>" with the lowest free n when earlier copies are there. Answers
// where it went. Reporting the damage is the caller's: it knows what the file held.
Result<std::filesystem::path> setAsideDamagedFile(const std::filesystem::path& path);

// An exclusive lock on a directory, held until the object goes or the process ends
// (however it ends: the system drops the lock of a killed process). One process at a
// time owns what is in the directory; the lock is advisory, for the processes that take it.
class DirectoryLock {
 public:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

// Takes the lock of the directory without waiting, creating the directory (and those on
// its way) when missing; nothing is written in it. A lock another process holds gives
// kErrorLocked.
Result<std::unique_ptr<DirectoryLock>> lockDirectory(const std::filesystem::path& directory);

// The points of an atomic write after which a test can stop it.
enum class AtomicWriteStep {
  CreatedTemporary,
  WroteHalf,
  WroteAll,
  SyncedTemporary,
  Renamed,
  SyncedDirectory,
};

namespace testing {
// Kill points for crash tests of real processes. In builds with test hooks (every build
// type but Release), a process whose environment names a point in kKillPointVariable
// stops itself with SIGKILL when it reaches that point; elsewhere nothing happens.
// Every atomic write passes the points "write:<file name>:<step>", the step being one of
// created-temporary, wrote-half, wrote-all, synced-temporary, renamed, synced-directory.
inline constexpr const char* kKillPointVariable = "DEVICE_TEST_KILL_POINT";
// With a path in kKillPointOnceVariable as well, only the first process to reach the point
// stops there (it creates that file first); a daemon started again on the same bus runs on.
inline constexpr const char* kKillPointOnceVariable = "DEVICE_TEST_KILL_POINT_ONCE";
bool killPointsAvailable();
void killPoint(std::string_view name);

// Called after each step of every atomic write in the process; returning true stops the
// write right there as if the process had died: nothing is cleaned up and the write
// reports kErrorInterrupted. An empty hook removes it.
using AtomicWriteHook = std::function<bool(AtomicWriteStep)>;
void setAtomicWriteHook(AtomicWriteHook hook);
}  // namespace testing

}  // namespace platform::files
