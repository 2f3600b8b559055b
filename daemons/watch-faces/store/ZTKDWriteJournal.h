// A write-ahead journal that makes the file work of one change (several small files
// replaced, trees removed, links made, all below one base directory) durable with a single
// flush of the disk.
//
// Operations are recorded, not yet done; `commit` writes every operation recorded since
// the last checkpoint into the journal file and flushes it. The file holds two fixed-size
// slots written in turn, each a record with a generation number and a checksum, so a
// commit overwrites blocks already on disk (no new file, no rename, no size change: one
// data flush) and a torn write leaves the other slot whole. A checkpoint does the recorded
// operations on the files (each replacement a rename a killed process leaves whole),
// flushes them and records that nothing is pending; it runs when a record grows past a
// quarter of its slot, and whenever the owner finds itself idle. Opening again (`recover`) does what
// the newest whole record holds, so what was committed is there whatever moment the
// process or the power went, and what was recorded but not committed is lost as a whole.
//
// Until a checkpoint the files on disk lag behind: the owner reads through `read`,
// `exists` and `readLink`, which answer what is recorded.
//
// Contract:
// - One owner, one queue: no call is made from two threads at once.
// - Paths are below the base directory; a journal entry naming anything else (absolute,
//   "..", a link target outside the base) is refused, and skipped on playback.
// - A failed write is logged and the change goes on in memory, as every store file does;
//   a journal that cannot be written falls back to a checkpoint at each commit, and a
//   checkpoint whose files do not all write keeps what it could not do. `isDurable` tells
//   the owner whether it may acknowledge what it recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace hostrand {

class ZTKDWriteJournal {
 public:
  // The journal file lives in `base` under `name`.
  ZTKDWriteJournal(std::filesystem::path base, std::string name = "journal");
  ~ZTKDWriteJournal();
  ZTKDWriteJournal(const ZTKDWriteJournal&) = delete;
  ZTKDWriteJournal& operator=(const ZTKDWriteJournal&) = delete;

  const std::filesystem::path& base() const { return base_; }
  // Plays back what an earlier run committed and checkpoints it. Answers how many entries
  // were played back.
  std::size_t recover();

  bool write(const std::filesystem::path& path, const platform::Data& bytes);
  bool writeText(const std::filesystem::path& path, const std::string& text);
  // Removes a file or a whole tree.
  void remove(const std::filesystem::path& path);
  // Replaces whatever is at `path` by a link to `target` (below the base).
  void link(const std::filesystem::path& path, const std::filesystem::path& target);

  // What the file at `path` holds once the recorded operations are done.
  std::optional<platform::Data> read(const std::filesystem::path& path) const;
  bool exists(const std::filesystem::path& path) const;
  std::optional<std::filesystem::path> readLink(const std::filesystem::path& path) const;

  // Whether operations were recorded since the last commit.
  bool hasUncommitted() const { return uncommitted_; }
  // Whether the journal file holds entries not yet checkpointed.
  bool hasJournaled() const { return !entries_.empty(); }
  // One flushed write of the journal; a checkpoint instead when the record outgrows a
  // quarter of a slot. An unflushed commit survives the process, not the power: for what
  // its owner can make again (the record never goes where the last flushed one is, so a
  // power loss leaves that one whole).
  // Answers whether everything recorded is now kept: in the journal or in the files.
  bool commit(bool flush = true);
  // Answers whether the files now hold everything recorded. When one does not (a full
  // disk), nothing recorded is dropped: the operations stay, with a record of them in the
  // journal where it can be written, for the next checkpoint or the next start.
  bool checkpoint();
  // Whether everything recorded so far is kept (committed or checkpointed): what the owner
  // may acknowledge.
  bool isDurable() const { return durable_ && !uncommitted_; }

  // Each slot's size, the record's header included.
  static constexpr std::size_t kSlotSize = 64 * 1024;

 private:
  enum class Op { Write, Remove, Link };
  struct Entry {
    Op op;
    std::filesystem::path relative;
    platform::Data bytes;
    std::filesystem::path target;
  };
  std::optional<std::filesystem::path> relativeOf(const std::filesystem::path& path) const;
  void record(Entry entry);
  static bool apply(const std::filesystem::path& base, const Entry& entry);
  // The newest entry that decides what is at `relative` (its own, or a removal of a folder
  // above it); none when the disk decides.
  const Entry* decisive(const std::filesystem::path& relative) const;
  platform::Data encodeEntries() const;
  bool openFile();
  bool writeRecord(const platform::Data& payload, bool flush = true);

  const std::filesystem::path base_;
  const std::filesystem::path file_;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
  bool uncommitted_ = false;
  bool durable_ = true;
  int fd_ = -1;
  std::uint64_t generation_ = 0;
  // The slot of the newest record known to be on disk; every write goes to the other.
  std::size_t flushedSlot_ = 0;
};

// A store's version file: the number as text with six decimals ("%f"), 0 when absent.
inline constexpr const char* kZTKDVersionFileName = "version.string";
float ZTKDReadVersion(const ZTKDWriteJournal& journal, const std::filesystem::path& directory);
std::string ZTKDVersionText(float version);

}  // namespace hostrand
