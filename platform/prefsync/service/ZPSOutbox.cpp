/*
 * Keeps a list of unsent entries in memory and on disk, as a snapshot file plus a log of additions
 * and removals. append() and remove() write a log record first and change the memory only when
 * that succeeded; load() reads the snapshot and replays the log over it. Snapshots may be written
 * later than they were taken, so each carries a generation and a guard shared with its outbox,
 * which keep stale or dropped ones off the disk. After a file that could not be read,
 * `unreadable_` makes later changes fail with that error.
 */
#include "platform/prefsync/service/ZPSOutbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/FramedRecords.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace platform::prefsync {
namespace {

constexpr const char* kEntriesKey = "entries";
constexpr const char* kAddKey = "add";
constexpr const char* kRemoveKey = "remove";

const log::Logger& logger() { return log::Logger::get("com.orvek.veskprefsyncd", "outbox"); }

// Either outcome is only logged, and the caller goes on without the damaged content.
void setAside(const std::filesystem::path& path, const std::string& why) {
  auto aside = files::setAsideDamagedFile(path);
  if (aside) {
    logger().error("The outbox %{public}@ is damaged (%{public}@); set aside as %{public}@", path.string(), why,
                   aside->string());
  } else {
    logger().error("The outbox %{public}@ is damaged (%{public}@) and cannot be set aside: %{public}@", path.string(),
                   why, aside.error().localizedDescription());
  }
}

// Takes the error number as an argument, because later calls may change errno. ENOENT becomes
// kErrorNotFound, everything else kErrorIO.
Error logError(const std::filesystem::path& path, int err, const std::string& what) {
  Dictionary info;
  info.set(kLocalizedDescriptionKey, Value(what + " " + path.string() + ": " + std::system_category().message(err)));
  info.set(files::kErrnoKey, Value(static_cast<std::int64_t>(err)));
  return Error(files::kErrorDomain, err == ENOENT ? files::kErrorNotFound : files::kErrorIO, std::move(info));
}

}  // namespace

// The log lies beside its snapshot under the same name, with only the extension replaced.
std::filesystem::path ZPSOutbox::logPathFor(const std::filesystem::path& path) {
  std::filesystem::path log = path;
  log.replace_extension(kLogExtension);
  return log;
}

// The descriptor is exchanged for -1, so the moved-from outbox does not close a log that now
// belongs to this one.
ZPSOutbox::ZPSOutbox(ZPSOutbox&& other) noexcept
    : path_(std::move(other.path_)),
      entries_(std::move(other.entries_)),
      unreadable_(std::move(other.unreadable_)),
      logFd_(std::exchange(other.logFd_, -1)),
      logSize_(other.logSize_),
      logOnDisk_(other.logOnDisk_),
      snapshotLags_(other.snapshotLags_),
      generation_(other.generation_),
      guard_(std::move(other.guard_)) {}

ZPSOutbox& ZPSOutbox::operator=(ZPSOutbox&& other) noexcept {
  // Without this check a self-move would close its own log. For a real move, closeLog() must run
  // before `logFd_` is overwritten, or the old descriptor would leak.
  if (this == &other) return *this;
  closeLog();
  path_ = std::move(other.path_);
  entries_ = std::move(other.entries_);
  unreadable_ = std::move(other.unreadable_);
  logFd_ = std::exchange(other.logFd_, -1);
  logSize_ = other.logSize_;
  logOnDisk_ = other.logOnDisk_;
  snapshotLags_ = other.snapshotLags_;
  generation_ = other.generation_;
  guard_ = std::move(other.guard_);
  return *this;
}

ZPSOutbox::~ZPSOutbox() { closeLog(); }

void ZPSOutbox::closeLog() {
  if (logFd_ >= 0) ::close(logFd_);
  logFd_ = -1;
}

ZPSOutbox ZPSOutbox::load(std::filesystem::path path) {
  ZPSOutbox outbox(std::move(path));
  auto bytes = files::readFile(outbox.path_);
  if (!bytes) {
    if (bytes.error().code() != files::kErrorNotFound) {
      logger().error("Cannot read the outbox %{public}@: %{public}@", outbox.path_.string(),
                     bytes.error().localizedDescription());
      // The file exists but its content is unknown. Keeping the error stops a later snapshot from
      // replacing entries that were never read. A missing file is no error: the outbox starts
      // empty and the log is still replayed.
      outbox.unreadable_ = bytes.error();
      return outbox;
    }
  } else if (auto decoded = plist::decode(*bytes); !decoded) {
    setAside(outbox.path_, decoded.error().localizedDescription());
  } else {
    const Dictionary* top = decoded->asDictionary();
    const Array* entries = top ? top->get(kEntriesKey).asArray() : nullptr;
    std::vector<ZPSSyncEntry> loaded;
    // The snapshot counts as a whole or not at all: one bad entry sets the file aside, and only
    // what the log holds is then loaded.
    bool whole = entries != nullptr;
    for (std::size_t i = 0; whole && i < entries->size(); ++i) {
      const Dictionary* dictionary = (*entries)[i].asDictionary();
      auto entry = dictionary ? ZPSSyncEntry::fromDictionary(*dictionary) : std::nullopt;
      if (entry) loaded.push_back(std::move(*entry));
      else whole = false;
    }
    if (whole) outbox.entries_ = std::move(loaded);
    else setAside(outbox.path_, entries ? "an entry that does not decode" : "no list of entries");
  }

  // The log, replayed over the snapshot: it may be newer.
  const std::filesystem::path logPath = logPathFor(outbox.path_);
  auto log = files::readFile(logPath);
  if (!log) {
    if (log.error().code() != files::kErrorNotFound) {
      logger().error("Cannot read the outbox log %{public}@: %{public}@", logPath.string(),
                     log.error().localizedDescription());
      outbox.unreadable_ = log.error();
    }
    return outbox;
  }
  const Data& data = *log;
  std::size_t at = 0;
  bool damaged = false;
  // A record cut short by a kill ends the replay: it was never acknowledged.
  while (auto framed = plist::nextFramedRecord(data, at)) {
    const Dictionary* record = framed->record ? &*framed->record : nullptr;
    const Dictionary* added = record ? record->get(kAddKey).asDictionary() : nullptr;
    const std::string* removed = record ? record->get(kRemoveKey).asString() : nullptr;
    auto entry = added ? ZPSSyncEntry::fromDictionary(*added) : std::nullopt;
    // A frame whose content is neither a usable addition nor a removal is damage, unlike a
    // cut-short tail, which merely ends the loop.
    if (!entry && !removed) {
      damaged = true;
      break;
    }
    auto held = std::find_if(outbox.entries_.begin(), outbox.entries_.end(), [&](const ZPSSyncEntry& e) {
      return e.identifier == (entry ? entry->identifier : *removed);
    });
    // Replay must tolerate records the snapshot already covers, so a held identifier is not added
    // again and an absent one is not removed. With snapshot [B] and log add A, add B, remove A,
    // the list goes [B, A], stays so, and ends as [B].
    if (entry && held == outbox.entries_.end()) outbox.entries_.push_back(std::move(*entry));
    if (removed && held != outbox.entries_.end()) outbox.entries_.erase(held);
    at = framed->next;
  }
  // Any replayed record means the snapshot on disk may be behind.
  outbox.snapshotLags_ = at > 0;
  if (damaged) {
    // What came before the damage is kept in a flushed snapshot before the log goes aside.
    if (Status kept = outbox.writeSnapshot(files::Durability::Flushed); !kept) {
      logger().error("Cannot keep the outbox %{public}@ before its damaged log goes aside: %{public}@",
                     outbox.path_.string(), kept.error().localizedDescription());
      outbox.unreadable_ = kept.error();
      return outbox;
    }
    setAside(logPath, "a log record that does not decode");
    return outbox;
  }
  // `logSize_` is the end of the last whole record, `logOnDisk_` the real length. With 300 good
  // bytes and a broken tail of 40 they are 300 and 340, and the next append cuts the file back to
  // 300.
  outbox.logSize_ = at;
  outbox.logOnDisk_ = data.size();
  return outbox;
}

// Writes one framed record after the last whole one, opening or creating the log on first use.
// `newLog` is set only on success, so callers give it a starting value.
Status ZPSOutbox::appendRecord(const Dictionary& record, bool flushed, bool* newLog) {
  if (unreadable_) return *unreadable_;
  const Data frame = plist::framedRecord(record);
  if (frame.empty()) {
    return Error::withDescription(files::kErrorDomain, files::kErrorIO, "An outbox record that does not encode");
  }
  const std::filesystem::path logPath = logPathFor(path_);
  bool created = false;
  if (logFd_ < 0) {
    if (auto made = files::createDirectory(path_.parent_path(), files::Intermediates::Create); !made) return made;
    logFd_ = ::open(logPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (logFd_ < 0 && errno == ENOENT) {
      logFd_ = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      created = logFd_ >= 0;
      if (created) logSize_ = logOnDisk_ = 0;
    }
    if (logFd_ < 0) return logError(logPath, errno, "Cannot open the outbox log");
  }
  // Overwriting alone would not do: a new record shorter than the broken one would leave old bytes
  // behind it for replay to trip over.
  if (logOnDisk_ > logSize_) {
    // A record a kill cut short goes before the next one is written after the last whole one.
    if (::ftruncate(logFd_, static_cast<off_t>(logSize_)) != 0) {
      return logError(logPath, errno, "Cannot cut a broken record off the outbox log");
    }
    logOnDisk_ = logSize_;
  }
  std::size_t written = 0;
  while (written < frame.size()) {
    // Writes at an explicit offset, so a short write continues where it stopped: after 50 of 120
    // bytes, the next call writes 70 at `logSize_` + 50.
    const ssize_t n =
        ::pwrite(logFd_, frame.data() + written, frame.size() - written, static_cast<off_t>(logSize_ + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error number is saved before ftruncate can change it. `logSize_` has not moved, so the
      // next record starts at the same place.
      const int err = n < 0 ? errno : EIO;
      (void)::ftruncate(logFd_, static_cast<off_t>(logSize_));
      return logError(logPath, err, "Cannot write the outbox log");
    }
    written += static_cast<std::size_t>(n);
  }
  logSize_ += frame.size();
  logOnDisk_ = logSize_;
  if (flushed) {
    // fdatasync on a file does not promise that a new file's directory entry is on disk, so a log
    // just created takes the other path.
    if (Status synced = created ? files::flushFile(logPath)
                                : (::fdatasync(logFd_) == 0 ? ok() : Status(logError(logPath, errno, "Cannot flush")));
        !synced) {
      return synced;
    }
  }
  if (newLog) *newLog = created;
  return ok();
}

// Works from the path alone, with a descriptor of its own, and touches none of the outbox's state.
// `newLog` is the value append() reported, and it picks the same way of flushing as there.
Status ZPSOutbox::flush(const std::filesystem::path& path, bool newLog) {
  const std::filesystem::path logPath = logPathFor(path);
  if (newLog) return files::flushFile(logPath);
  const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return logError(logPath, errno, "Cannot open the outbox log");
  const int result = ::fdatasync(fd);
  const int err = errno;
  ::close(fd);
  if (result != 0) return logError(logPath, err, "Cannot flush the outbox log");
  return ok();
}

Status ZPSOutbox::cutLog() {
  if (unreadable_) return *unreadable_;
  if (logFd_ < 0) {
    logFd_ = ::open(logPathFor(path_).c_str(), O_WRONLY | O_CLOEXEC);
    if (logFd_ < 0) {
      // No log means there is nothing to cut.
      if (errno == ENOENT) return ok();
      return logError(logPathFor(path_), errno, "Cannot open the outbox log");
    }
  }
  if (::ftruncate(logFd_, 0) != 0) return logError(logPathFor(path_), errno, "Cannot cut the outbox log");
  logSize_ = logOnDisk_ = 0;
  return ok();
}

// Gives nothing when the snapshot on disk is current. Otherwise the result holds all that
// writeSnapshotBytes() needs, so writing it does not read the outbox again.
Result<std::optional<ZPSOutbox::Snapshot>> ZPSOutbox::takeSnapshot() {
  if (unreadable_) return *unreadable_;
  if (!snapshotLags_) return std::optional<Snapshot>();
  Array list;
  for (const auto& entry : entries_) list.emplace_back(entry.toDictionary());
  auto bytes = plist::encode(Value(Dictionary{{kEntriesKey, Value(std::move(list))}}), plist::Format::Binary);
  if (!bytes) return bytes.error();
  // Cleared when the snapshot is taken, not when it is written; whoever fails to write it must set
  // the flag again, or the change would not be offered for a later snapshot.
  snapshotLags_ = false;
  return std::optional<Snapshot>(Snapshot{path_, std::move(*bytes), generation_, guard_});
}

Status ZPSOutbox::writeSnapshotBytes(const Snapshot& snapshot) {
  std::lock_guard lock(snapshot.guard->mutex);
  // A stale snapshot is skipped and counts as success: if generation 7 is already written, a late
  // generation 5 must not replace it. After drop() nothing is written, so the file does not come
  // back.
  if (snapshot.guard->dropped || snapshot.generation < snapshot.guard->written) return ok();
  if (auto made = files::createDirectory(snapshot.path.parent_path(), files::Intermediates::Create); !made) return made;
  if (Status written = files::writeAtomically(snapshot.path, snapshot.bytes, files::DataProtection::None,
                                              files::Durability::Deferred);
      !written) {
    return written;
  }
  snapshot.guard->written = snapshot.generation;
  return ok();
}

// Waits for a snapshot write in progress, since that holds the same mutex; writes that start later
// see the flag. The files themselves are left alone here.
void ZPSOutbox::drop() {
  std::lock_guard lock(guard_->mutex);
  guard_->dropped = true;
}

void ZPSOutbox::snapshotWritten(const Snapshot& snapshot) {
  // Nothing left, the log has nothing to add to the snapshot. A power cut that keeps the cut
  // but not the snapshot brings back only acknowledged entries. A snapshot of an outbox
  // dropped since (and perhaps made again) says nothing of this one.
  if (snapshot.guard != guard_ || snapshot.generation != generation_ || !entries_.empty()) return;
  if (Status cut = cutLog(); !cut) {
    logger().error("Cannot cut the outbox log of %{public}@: %{public}@", path_.string(),
                   cut.error().localizedDescription());
  }
}

Status ZPSOutbox::writeSnapshot(files::Durability durability) {
  if (unreadable_) return *unreadable_;
  // Forces takeSnapshot() to give a snapshot, which makes the dereferences below valid.
  snapshotLags_ = true;
  auto snapshot = takeSnapshot();
  if (!snapshot) return snapshot.error();
  if (durability == files::Durability::Deferred) {
    Status written = writeSnapshotBytes(**snapshot);
    if (!written) snapshotLags_ = true;
    return written;
  }
  // No generation check is needed here: the snapshot was taken just now from the current list.
  std::lock_guard lock(guard_->mutex);
  if (guard_->dropped) return ok();
  if (Status written = files::writeAtomically(path_, (*snapshot)->bytes, files::DataProtection::None); !written) {
    snapshotLags_ = true;
    return written;
  }
  guard_->written = generation_;
  return ok();
}

Status ZPSOutbox::writeSnapshot() {
  if (!snapshotLags_) return ok();
  auto snapshot = takeSnapshot();
  if (!snapshot) return snapshot.error();
  if (Status written = writeSnapshotBytes(**snapshot); !written) {
    snapshotLags_ = true;
    return written;
  }
  // Only this form tries to cut the log afterwards; after writeSnapshot(durability) that is left
  // to the caller.
  snapshotWritten(**snapshot);
  return ok();
}

// With deferred durability the record is written but not flushed, and flush() can do that later
// with the `newLog` given here. Duplicates are not looked for, while replay takes an identifier
// once, so the identifier must be new to this outbox.
Status ZPSOutbox::append(ZPSSyncEntry entry, files::Durability durability, bool* newLog) {
  if (newLog) *newLog = false;
  if (Status kept = appendRecord(Dictionary{{kAddKey, Value(entry.toDictionary())}},
                                 durability == files::Durability::Flushed, newLog);
      !kept) {
    return kept;
  }
  entries_.push_back(std::move(entry));
  snapshotLags_ = true;
  ++generation_;
  return ok();
}

Status ZPSOutbox::remove(const std::string& identifier) {
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const ZPSSyncEntry& entry) { return entry.identifier == identifier; });
  if (at == entries_.end()) return ok();
  // The removal is not flushed. If a power cut loses it, the entry comes back at the next load and
  // is sent again, and the device knows it by its identifier. An unknown identifier writes no
  // record at all.
  if (Status noted = appendRecord(Dictionary{{kRemoveKey, Value(identifier)}}, false, nullptr); !noted) return noted;
  entries_.erase(at);
  snapshotLags_ = true;
  ++generation_;
  // Folding happens only on removal, once the log has outgrown kCompactBytes. The snapshot must be
  // flushed before the log is cut, or a power cut between them could lose entries. A failure here
  // is only logged, because the removal is already in the log.
  if (logSize_ > kCompactBytes) {
    if (Status folded = writeSnapshot(files::Durability::Flushed); !folded) {
      logger().error("Cannot fold the outbox log %{public}@ into its snapshot: %{public}@", path_.string(),
                     folded.error().localizedDescription());
    } else if (Status cut = cutLog(); !cut) {
      logger().error("Cannot cut the outbox log of %{public}@: %{public}@", path_.string(),
                     cut.error().localizedDescription());
    }
  }
  return ok();
}

}  // namespace platform::prefsync
