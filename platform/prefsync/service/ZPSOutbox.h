// One pairing's outbox: the keyed sync requests not yet acknowledged by its wrist device,
// oldest first, in one property-list file ({"entries": [entry, ...]}).
//
// Every change replaces the file atomically (files::writeAtomically) before it counts, so
// after a killed process the file holds the entries as of the last change that returned.
// An entry is durable (flushed, file and folder) once append(Flushed) returned, or once the
// file is flushed (files::flushFile) after append(Deferred).
// A removal is not flushed: after a power cut an entry the device acknowledged may be back,
// and it goes again under its identifier, which the device applies once. A file
// that does not decode, or holds anything else, is set aside (files::setAsideDamagedFile)
// and reported, and the outbox starts empty; it is never written over. A file that cannot
// be read at all (it may be fine) leaves the outbox unusable: every change fails, so the
// file is not replaced by what this process does not know of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/Result.h"
#include "platform/prefsync/ZPSSyncService.h"

namespace platform::prefsync {

class ZPSOutbox {
 public:
  static ZPSOutbox load(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  const std::vector<ZPSSyncEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  const ZPSSyncEntry* front() const { return entries_.empty() ? nullptr : &entries_.front(); }

  // On failure the outbox is as it was. Deferred, the entry holds across a killed process at
  // once and across a power cut once the file is flushed.
  Status append(ZPSSyncEntry entry, files::Durability durability = files::Durability::Flushed);
  // Removing an identifier that is not there changes nothing.
  Status remove(const std::string& identifier);

 private:
  explicit ZPSOutbox(std::filesystem::path path) : path_(std::move(path)) {}
  Status write(const std::vector<ZPSSyncEntry>& entries, files::Durability durability) const;

  std::filesystem::path path_;
  std::vector<ZPSSyncEntry> entries_;
  std::optional<Error> unreadable_;
};

}  // namespace platform::prefsync
