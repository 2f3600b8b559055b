// One pairing's outbox: the keyed sync requests not yet acknowledged by its wrist device,
// oldest first.
//
// Two files keep it. The log (<name>.plist-log) is the record of every change: one framed
// record an append or a removal ({"add": entry} or {"remove": identifier}, a 4-byte
// big-endian length before each), written at the end of the file, never rewritten. The
// snapshot (<name>.plist, {"entries": [entry, ...]}) holds the entries as a whole for a
// reader; it is replaced atomically (files::writeAtomically) and is never the only copy of
// anything: loading replays the log over it, so a snapshot that lags, or is missing after a
// power cut, loses nothing the log has.
//
// After a killed process the outbox holds the entries as of the last change that returned.
// An entry is durable once append(Flushed) returned, or once flush() returned after
// append(Deferred): one synchronized write of the log (and, for a new log, its folder).
// A removal is not flushed: after a power cut an entry the device acknowledged may be back,
// and it goes again under its identifier, which the device applies once. The log is cut to
// nothing once the snapshot of an empty outbox is written, and, once it grows long, after a
// flushed snapshot.
//
// A snapshot that does not decode, or holds anything else, and a log with a whole record
// that does not decode, are set aside (files::setAsideDamagedFile) and reported; they are
// never written over. A record cut short at the log's end (a kill while it was written) is
// dropped. A file that cannot be read at all (it may be fine) leaves the outbox unusable:
// every change fails, so the files are not replaced by what this process does not know.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/Result.h"
#include "platform/prefsync/ZPSSyncService.h"

namespace platform::prefsync {

class ZPSOutbox {
 public:
  static constexpr const char* kLogExtension = ".plist-log";
  // A log this long is folded into a flushed snapshot and cut.
  static constexpr std::uint64_t kCompactBytes = 64 * 1024;

  static ZPSOutbox load(std::filesystem::path path);
  ZPSOutbox(ZPSOutbox&& other) noexcept;
  ZPSOutbox& operator=(ZPSOutbox&& other) noexcept;
  ZPSOutbox(const ZPSOutbox&) = delete;
  ZPSOutbox& operator=(const ZPSOutbox&) = delete;
  ~ZPSOutbox();

  // The snapshot's path; the log's is logPathFor() of it.
  const std::filesystem::path& path() const { return path_; }
  static std::filesystem::path logPathFor(const std::filesystem::path& path);
  const std::vector<ZPSSyncEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  const ZPSSyncEntry* front() const { return entries_.empty() ? nullptr : &entries_.front(); }

  // On failure the outbox is as it was. Deferred, the entry holds across a killed process at
  // once and across a power cut once flush() returned. `newLog`, when given, is set when
  // this append made the log file (its folder must be flushed too).
  Status append(ZPSSyncEntry entry, files::Durability durability = files::Durability::Flushed,
                bool* newLog = nullptr);
  // Removing an identifier that is not there changes nothing.
  Status remove(const std::string& identifier);

  // Makes what the log of the outbox at `path` holds durable; callable from any thread.
  static Status flush(const std::filesystem::path& path, bool newLog);

  // Replaces the snapshot with the entries as they are, when it lags (not flushed); the
  // snapshot of an empty outbox cuts the log.
  Status writeSnapshot();
  bool snapshotLags() const { return snapshotLags_; }

  // The same in two steps, the writing on another thread: the snapshot's bytes as the
  // outbox is now (nothing when it does not lag), counted as written; written by
  // writeSnapshotBytes(); and snapshotWritten() once it is, which cuts the log when it was
  // this outbox's, nothing changed since and the outbox is empty.
  // Writes of the snapshot, from whichever thread, go one at a time and never put an older
  // one over a newer; none goes once the outbox was dropped.
  struct SnapshotGuard {
    std::mutex mutex;
    bool dropped = false;
    std::uint64_t written = 0;
  };
  struct Snapshot {
    std::filesystem::path path;
    Data bytes;
    std::uint64_t generation = 0;
    std::shared_ptr<SnapshotGuard> guard;
  };
  Result<std::optional<Snapshot>> takeSnapshot();
  static Status writeSnapshotBytes(const Snapshot& snapshot);
  void snapshotWritten(const Snapshot& snapshot);
  // Before the outbox's files go: no snapshot is written after this returns.
  void drop();

 private:
  explicit ZPSOutbox(std::filesystem::path path) : path_(std::move(path)) {}
  Status writeSnapshot(files::Durability durability);
  Status appendRecord(const Dictionary& record, bool flushed, bool* newLog);
  Status cutLog();
  void closeLog();

  std::filesystem::path path_;
  std::vector<ZPSSyncEntry> entries_;
  std::optional<Error> unreadable_;
  int logFd_ = -1;
  std::uint64_t logSize_ = 0;    // where the next record goes
  std::uint64_t logOnDisk_ = 0;  // the file's size when loaded (a torn record past logSize_)
  bool snapshotLags_ = false;
  std::uint64_t generation_ = 0;  // one more each change
  std::shared_ptr<SnapshotGuard> guard_ = std::make_shared<SnapshotGuard>();
};

}  // namespace platform::prefsync
