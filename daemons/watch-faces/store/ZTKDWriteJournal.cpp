/*
 * Collects file writes, removals and links below one base directory in memory, then makes the
 * whole batch durable as one checksummed record. A change goes through record() into the pending
 * list, commit() writes that list to one of two slots in the journal file, and checkpoint()
 * carries it out on the real files and clears it. Until then the read methods look at the pending
 * list before the disk, so callers see their own changes. recover() must run before new work is
 * recorded, since it replaces the pending list and picks up the generation and slot. Nothing here
 * locks; the owner has to serialize calls.
 */
#include "daemons/watch-faces/store/ZTKDWriteJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

constexpr auto kJournalProtection = platform::files::DataProtection::CompleteUntilFirstUserAuthentication;
// A record: "ZTJ1", 4 spare bytes, then little-endian generation, payload length and
// checksum (of generation, length and payload), then the payload.
constexpr char kMagic[4] = {'Z', 'T', 'J', '1'};
// 4 magic bytes, 4 spare and three 8-byte numbers: 4 + 4 + 24 = 32. recover() reads the same
// offsets that writeRecord() fills.
constexpr std::size_t kHeader = 32;
// Reaching a quarter of a slot makes commit() checkpoint instead. The rest of the slot is headroom
// for checkpoint(), which may record a larger batch when applying it fails.
constexpr std::size_t kCheckpointBytes = ZTKDWriteJournal::kSlotSize / 4;

// Shifts rather than copies memory, so the file has the same bytes on any host: 0x0102 is stored
// as 02 01 followed by six zeros.
void putU64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t getU64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}
// Unsigned wraparound is intended in the multiplication. The constants and the mixing order belong
// to the file format: change either and records already on disk no longer verify. Covering
// generation and length too means a damaged header is rejected like a damaged payload.
std::uint64_t checksum(std::uint64_t generation, std::uint64_t length, const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::uint8_t b) {
    h ^= b;
    h *= 1099511628211ULL;
  };
  for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(generation >> (8 * i)));
  for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(length >> (8 * i)));
  for (std::size_t i = 0; i < size; ++i) mix(bytes[i]);
  return h;
}

auto& journalFilesLog() { return platform::watchface::ZTKLoggingObjectForDomain(10); }

// A relative path that stays below its base: no root, no "..", not empty.
bool staysBelow(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
  for (const auto& part : relative) {
    // Refusing "." keeps the base itself from being a target, so no entry can remove the whole
    // directory.
    if (part == ".." || part == "." || part.empty()) return false;
  }
  return true;
}

// Compares whole components, not characters: "Faces/A" is under "Faces" and under itself, while
// "Faces2" is not under "Faces".
bool isUnder(const fs::path& path, const fs::path& tree) {
  auto p = path.begin();
  for (auto t = tree.begin(); t != tree.end(); ++t, ++p) {
    if (p == path.end() || *p != *t) return false;
  }
  return true;
}

// These words are stored in the record and matched again by recover(). The numbers are Op values
// cast by encodeEntries(), so reordering Op means changing the cases here.
const char* opName(int op) {
  switch (op) {
    case 0: return "write";
    case 1: return "remove";
    default: return "link";
  }
}

}  // namespace

ZTKDWriteJournal::ZTKDWriteJournal(fs::path base, std::string name)
    : base_(std::move(base)), file_(base_ / std::move(name)) {}

// Accepts absolute and relative paths and normalizes them first, so the same file gives the same
// key however it was spelled; record() and decisive() compare keys by equality. A path that leaves
// the base is logged and gives none.
std::optional<fs::path> ZTKDWriteJournal::relativeOf(const fs::path& path) const {
  fs::path relative = path.is_absolute() ? path.lexically_normal().lexically_relative(base_.lexically_normal())
                                         : path.lexically_normal();
  if (!staysBelow(relative)) {
    journalFilesLog().error("Refusing journaled work on %{public}@: not below %{public}@", path.string(), base_.string());
    return std::nullopt;
  }
  return relative;
}

void ZTKDWriteJournal::record(Entry entry) {
  std::vector<Entry> kept;
  kept.reserve(entries_.size() + 1);
  for (auto& e : entries_) {
    // A removal makes all earlier work beneath it pointless, while a write or link replaces just
    // the entry for its own path. After removing "Faces/X" and writing "Faces/X/face.json" both
    // stay, in that order, because playback must clear the old folder before filling it.
    const bool superseded = entry.op == Op::Remove ? isUnder(e.relative, entry.relative) : e.relative == entry.relative;
    if (!superseded) kept.push_back(std::move(e));
  }
  kept.push_back(std::move(entry));
  entries_ = std::move(kept);
  bytes_ = 0;
  for (const auto& e : entries_) bytes_ += e.bytes.size() + e.relative.native().size() + e.target.native().size();
  uncommitted_ = true;
}

// Each operation gives the same result when repeated, which recovery relies on: a crash halfway
// through a checkpoint leads to the whole list being applied again.
bool ZTKDWriteJournal::apply(const fs::path& base, const Entry& entry) {
  const fs::path path = base / entry.relative;
  std::error_code ec;
  switch (entry.op) {
    case Op::Write: {
      fs::create_directories(path.parent_path(), ec);
      // Flushing is deferred because checkpoint() flushes the files after all operations have been
      // applied.
      auto written = platform::files::writeAtomically(path, entry.bytes, kJournalProtection, platform::files::Durability::Deferred);
      if (!written.ok()) journalFilesLog().error("Could not write %{public}@: %@", path.string(), written.error());
      return written.ok();
    }
    case Op::Remove:
      // A path that is already gone is no error for remove_all, so a repeated removal succeeds.
      fs::remove_all(path, ec);
      return !ec;
    case Op::Link:
      // A link can't be created over an existing name, so the old one goes first. Errors from this
      // and the next step are overwritten; the link call alone decides the result.
      fs::remove(path, ec);
      fs::create_directories(path.parent_path(), ec);
      fs::create_directory_symlink(base / entry.target, path, ec);
      if (ec) journalFilesLog().error("Could not link %{public}@: %{public}@", path.string(), ec.message());
      return !ec;
  }
  return false;
}

// True means the bytes are pending in memory, not that they are on disk; that takes a commit() or
// checkpoint(). False means the path was refused.
bool ZTKDWriteJournal::write(const fs::path& path, const platform::Data& bytes) {
  auto relative = relativeOf(path);
  if (!relative) return false;
  record(Entry{Op::Write, *relative, bytes, {}});
  return true;
}

bool ZTKDWriteJournal::writeText(const fs::path& path, const std::string& text) {
  return write(path, platform::Data(text.begin(), text.end()));
}

void ZTKDWriteJournal::remove(const fs::path& path) {
  auto relative = relativeOf(path);
  if (!relative) return;
  record(Entry{Op::Remove, *relative, {}, {}});
}

// The target must lie below the base as well. It is kept relative and joined to the base only when
// applied or read back.
void ZTKDWriteJournal::link(const fs::path& path, const fs::path& target) {
  auto relative = relativeOf(path);
  auto relativeTarget = relativeOf(target);
  if (!relative || !relativeTarget) return;
  record(Entry{Op::Link, *relative, {}, *relativeTarget});
}

// Searches newest first, as the latest entry wins. With "Faces/X" removed and "Faces/X/face.json"
// written afterwards, face.json finds its write, while any other file in that folder finds the
// removal. Null means that the disk has the answer.
const ZTKDWriteJournal::Entry* ZTKDWriteJournal::decisive(const fs::path& relative) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->relative == relative) return &*it;
    if (it->op == Op::Remove && isUnder(relative, it->relative)) return &*it;
  }
  return nullptr;
}

std::optional<platform::Data> ZTKDWriteJournal::read(const fs::path& path) const {
  auto relative = relativeOf(path);
  if (!relative) return std::nullopt;
  if (const Entry* e = decisive(*relative)) {
    if (e->op == Op::Write) return e->bytes;
    // A pending removal or link hides whatever the disk still holds at this path, so the old file
    // must not be read.
    return std::nullopt;
  }
  auto data = platform::files::readFile(base_ / *relative);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

bool ZTKDWriteJournal::exists(const fs::path& path) const {
  auto relative = relativeOf(path);
  if (!relative) return false;
  if (const Entry* e = decisive(*relative)) return e->op != Op::Remove;
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is missing still counts as
  // existing.
  return fs::exists(fs::symlink_status(base_ / *relative, ec));
}

std::optional<fs::path> ZTKDWriteJournal::readLink(const fs::path& path) const {
  auto relative = relativeOf(path);
  if (!relative) return std::nullopt;
  if (const Entry* e = decisive(*relative)) {
    if (e->op == Op::Link) return base_ / e->target;
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path onDisk = base_ / *relative;
  if (!fs::is_symlink(fs::symlink_status(onDisk, ec))) return std::nullopt;
  fs::path target = fs::read_symlink(onDisk, ec);
  if (ec) return std::nullopt;
  return target;
}

// Closes the descriptor without checkpointing. Work already committed stays in the journal file
// for recover(); entries that were never committed are lost.
ZTKDWriteJournal::~ZTKDWriteJournal() {
  if (fd_ >= 0) ::close(fd_);
}

// Array order is the order of the operations, and recover() plays them back in it. An empty list
// still encodes to an empty array, which checkpoint() uses to say that nothing is pending.
platform::Data ZTKDWriteJournal::encodeEntries() const {
  platform::Array array;
  array.reserve(entries_.size());
  for (const auto& e : entries_) {
    Dictionary d{{"op", Value(opName(static_cast<int>(e.op)))}, {"path", Value(e.relative.string())}};
    if (e.op == Op::Write) d.set("data", Value(e.bytes));
    if (e.op == Op::Link) d.set("target", Value(e.target.string()));
    array.push_back(Value(std::move(d)));
  }
  auto bytes = platform::plist::encode(Value(std::move(array)), platform::plist::Format::Binary);
  return bytes.ok() ? std::move(bytes).value() : platform::Data{};
}

// The file is made once at its full size with every block written, so a commit later
// changes data only.
bool ZTKDWriteJournal::openFile() {
  if (fd_ >= 0) return true;
  int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  // Any other size means a new or half-made file. Zeros carry no magic, so recover() skips both
  // slots until a record is written.
  if (static_cast<std::size_t>(st.st_size) != 2 * kSlotSize) {
    const platform::Data zeros(2 * kSlotSize, 0);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size()) ||
        ::fsync(fd) != 0) {
      ::close(fd);
      return false;
    }
    (void)platform::files::flushFile(file_);
  }
  fd_ = fd;
  return true;
}

bool ZTKDWriteJournal::writeRecord(const platform::Data& payload, bool flush) {
  if (kHeader + payload.size() > kSlotSize || !openFile()) return false;
  const std::uint64_t generation = generation_ + 1;
  platform::Data record(kHeader + payload.size(), 0);
  std::memcpy(record.data(), kMagic, 4);
  putU64(record.data() + 8, generation);
  putU64(record.data() + 16, payload.size());
  putU64(record.data() + 24, checksum(generation, payload.size(), payload.data(), payload.size()));
  if (!payload.empty()) std::memcpy(record.data() + kHeader, payload.data(), payload.size());
  // Writes go to the slot that does not hold the last flushed record, so a torn write can't damage
  // that one. With generation 5 flushed in slot 0, an unflushed 6 goes to slot 1 and a following 7
  // overwrites it there, leaving 5 intact.
  const std::size_t slot = 1 - flushedSlot_;
  const off_t offset = static_cast<off_t>(slot * kSlotSize);
  if (::pwrite(fd_, record.data(), record.size(), offset) != static_cast<ssize_t>(record.size())) return false;
  if (flush) {
    // fdatasync is enough because openFile() already gave the file its full size. The slot changes
    // over only after the flush succeeds; on failure the next try reuses the same slot and
    // generation.
    if (::fdatasync(fd_) != 0) return false;
    flushedSlot_ = slot;
  }
  generation_ = generation;
  return true;
}

bool ZTKDWriteJournal::commit(bool flush) {
  if (!uncommitted_) return durable_;
  const platform::Data payload = encodeEntries();
  if (kHeader + payload.size() > kCheckpointBytes) {
    // Every commit rewrites all that is pending: past this, flushing the files themselves
    // once costs less than carrying them in every record until the owner is idle.
    (void)checkpoint();
    // Not the result of checkpoint(): it can fail to apply the files and still have put the batch
    // in the journal, which keeps the changes durable.
    return isDurable();
  }
  if (writeRecord(payload, flush)) {
    uncommitted_ = false;
    durable_ = true;
    return true;
  }
  journalFilesLog().error("Could not write the journal %{public}@", file_.string());
  (void)checkpoint();
  return isDurable();
}

bool ZTKDWriteJournal::checkpoint() {
  if (entries_.empty()) {
    uncommitted_ = false;
    durable_ = true;
    return true;
  }
  bool applied = true;
  std::set<fs::path> directories;
  // apply() stands first in the expression so that one failure does not stop the later operations
  // from being tried.
  for (const auto& e : entries_) applied = apply(base_, e) && applied;
  for (const auto& e : entries_) {
    const fs::path path = base_ / e.relative;
    if (e.op == Op::Write) {
      std::error_code ec;
      if (fs::exists(path, ec)) applied = platform::files::flushFile(path).ok() && applied;
    }
    // Creating, replacing or removing a name changes its parent directory, which needs its own
    // flush. The set makes that one flush per directory, however many entries share it.
    directories.insert(path.parent_path());
  }
  for (const auto& dir : directories) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) applied = platform::files::flushFile(dir).ok() && applied;
  }
  if (!applied) {
    // A full disk, say: the files do not hold what was recorded. The operations stay, and
    // so does a record that holds them, to be done again at the next checkpoint or start;
    // dropping them here would lose changes the owner already told of as kept.
    journalFilesLog().error("The journaled file operations in %{public}@ did not all reach the disk; they stay journaled",
                     base_.string());
    // When nothing is uncommitted, the record written earlier already holds these operations.
    // Otherwise they are recorded now, with the full slot as the limit instead of commit()'s
    // quarter.
    if (uncommitted_) {
      const platform::Data payload = encodeEntries();
      durable_ = kHeader + payload.size() <= kSlotSize && writeRecord(payload);
      if (durable_) uncommitted_ = false;
    }
    return false;
  }
  uncommitted_ = false;
  durable_ = true;
  entries_.clear();
  bytes_ = 0;
  // An older record played back later would undo what is now on disk: the newest says
  // nothing is pending.
  if (!writeRecord(encodeEntries())) {
    // If the empty record can't be written, deleting the file serves the same purpose. The
    // descriptor is reset so that the next record creates a new file.
    std::error_code ec;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fs::remove(file_, ec);
    (void)platform::files::flushFile(base_);
  }
  return true;
}

std::size_t ZTKDWriteJournal::recover() {
  auto data = platform::files::readFile(file_);
  if (!data.ok()) return 0;
  const platform::Data& bytes = data.value();
  // The newest whole record of the two slots.
  std::optional<platform::Data> payload;
  bool any = false;
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const std::size_t at = slot * kSlotSize;
    if (bytes.size() < at + kHeader || std::memcmp(bytes.data() + at, kMagic, 4) != 0) continue;
    const std::uint64_t generation = getU64(bytes.data() + at + 8);
    const std::uint64_t length = getU64(bytes.data() + at + 16);
    // The length is bounded before it is added to the offset, so a damaged huge value can't wrap
    // the sum and pass.
    if (length > kSlotSize - kHeader || bytes.size() < at + kHeader + length) continue;
    const std::uint8_t* body = bytes.data() + at + kHeader;
    if (checksum(generation, length, body, length) != getU64(bytes.data() + at + 24)) continue;
    // The higher generation wins. If slot 0 holds 8 and the write of 9 to slot 1 was torn, 9 fails
    // its checksum and 8 is played back. Remembering the slot sends the next record to the other
    // one.
    if (!any || generation > generation_) {
      generation_ = generation;
      flushedSlot_ = slot;
      payload = platform::Data(body, body + length);
      any = true;
    }
  }
  if (!payload) {
    journalFilesLog().log("No whole record in the journal %{public}@", file_.string());
    return 0;
  }
  if (payload->empty()) return 0;
  auto value = platform::plist::decode(*payload);
  std::vector<Entry> loaded;
  bool damaged = !value.ok() || !value.value().asArray();
  if (!damaged) {
    for (const Value& v : *value.value().asArray()) {
      const Dictionary* d = v.asDictionary();
      const std::string op = d ? d->get("op").stringValue() : std::string();
      Entry e{Op::Write, fs::path(d ? d->get("path").stringValue() : std::string()), {}, {}};
      if (op == "write" && d->get("data").isData()) {
        e.bytes = *d->get("data").asData();
      } else if (op == "remove") {
        e.op = Op::Remove;
      } else if (op == "link" && d->get("target").isString()) {
        e.op = Op::Link;
        e.target = d->get("target").stringValue();
        if (!staysBelow(e.target)) continue;
      } else {
        // An unknown or malformed operation discards the whole record, since playing back part of
        // a batch would leave a state that never existed. Entries with a path outside the base are
        // skipped one by one instead.
        damaged = true;
        break;
      }
      if (!staysBelow(e.relative)) {
        journalFilesLog().error("Skipping a journal entry outside %{public}@: %{public}@", base_.string(), e.relative.string());
        continue;
      }
      loaded.push_back(std::move(e));
    }
  }
  if (damaged) {
    journalFilesLog().error("Ignoring the unreadable journal record in %{public}@", file_.string());
    return 0;
  }
  journalFilesLog().log("Playing back %zu journaled file operations in %{public}@", loaded.size(), base_.string());
  const std::size_t count = loaded.size();
  // Set directly rather than through record(), as the journal on disk already holds these entries.
  // If the checkpoint fails they stay pending, and reads go on seeing them.
  entries_ = std::move(loaded);
  checkpoint();
  return count;
}

// Reads through the journal, so a version written but not yet checkpointed is seen. Text that does
// not start with a number gives 0, the same as a missing file.
float ZTKDReadVersion(const ZTKDWriteJournal& journal, const std::filesystem::path& directory) {
  auto data = journal.read(directory / kZTKDVersionFileName);
  if (!data) return 0;
  const std::string text(data->begin(), data->end());
  return std::strtof(text.c_str(), nullptr);
}

std::string ZTKDVersionText(float version) {
  // The longest finite float needs a sign, 39 digits, a point and 6 decimals, 47 characters, so 64
  // is never cut short. 2.5 becomes "2.500000".
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(version));
  return text;
}

}  // namespace hostrand
