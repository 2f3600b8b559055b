// The unpair trigger file: "DeviceRegistry.dontBackUp/deleteMeToUnpair2" in the user's
// library, kept out of the phone's backups by the platform's backup configuration. It
// exists while the phone has paired devices and names the phone's last restore from
// backup, so a device history restored from a backup (which says devices are paired) can
// be told apart from the phone it was made on.
//
// Contents: the 42 legacy bytes "don't delete me unless you want to unpair\n", then, when
// the root helper gave a restore marker, a keyed archive whose root is that marker (a
// data object: the SHA-256 of the last restore date's text, or empty data when the phone
// was never restored). A file of the legacy bytes alone is accepted and rewritten.
//
// Contract:
// - Runs on the caller's thread (the registry daemon queue); backupHash() may block for
//   the root commander's bounded wait.
// - check() answers Unknown when the file holds a marker but the root helper did not
//   answer: a helper that cannot be reached tells nothing about a restore, and the caller
//   must keep the devices. A file that is there but cannot be read or decoded (emptied,
//   truncated, overwritten, a directory in its place) tells nothing either: a restore from
//   backup leaves no file at all. check() sets it aside, writes a good one in its place
//   and answers Damaged, which keeps the devices too. unpairTriggerFileDoesNotExist() is
//   true only for Missing: no file, or the marker of another restore.
// - Every write and delete ends with setWatchRelatedAppRemovalAllowed: true after
//   deleting, false after creating, whether or not the file operation succeeded.
#pragma once

#include <functional>
#include <memory>

#include "daemons/registry/core/seams/ZRUnpairTriggerFileState.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace quellind {

// The restore marker, from ZRRootCommander::backupHash(): an error when the helper gave
// no answer.
class ZRBackupHashSource {
 public:
  virtual ~ZRBackupHashSource() = default;
  virtual platform::Result<platform::Data> backupHash() = 0;
};


class ZRUnpairTriggerFile {
 public:
  static constexpr std::size_t kLegacyLength = 42;

  ZRUnpairTriggerFile(std::shared_ptr<ZRBackupHashSource> backupHash,
                      std::function<void(bool allowed)> setWatchRelatedAppRemovalAllowed);

  static platform::Data legacyUnpairTriggerFileContents();
  // The legacy bytes, followed by the archived marker when the helper answered.
  platform::Data unpairTriggerFileContents();
  // Create: writes the file (atomically, no data protection), making its directory.
  // Delete: removes the whole "DeviceRegistry.dontBackUp" directory.
  void createUnpairTriggerFile(bool create);
  // Reads the file; a legacy file is rewritten with the marker and counts as present.
  ZRUnpairTriggerFileState check();
  bool unpairTriggerFileDoesNotExist() { return check() == ZRUnpairTriggerFileState::Missing; }

 private:
  ZRUnpairTriggerFileState damaged(const char* why);

  std::shared_ptr<ZRBackupHashSource> backupHash_;
  std::function<void(bool)> setWatchRelatedAppRemovalAllowed_;
};

}  // namespace quellind
