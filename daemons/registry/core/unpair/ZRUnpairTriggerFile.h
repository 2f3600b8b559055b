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
//   and answers Damaged, which keeps the devices too. No file at all is Missing; a marker
//   of another restore is Mismatched. unpairTriggerFileDoesNotExist() is true for both.
// - Every write and delete ends with setWatchRelatedAppRemovalAllowed: true after
//   deleting, false after creating, whether or not the file operation succeeded.
#pragma once

#include <functional>
#include <memory>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace quellind {

// The daemon's trigger-file seam (seams.unpairTriggerFile) once the daemon runs it.
class ZRUnpairTriggerFile final : public ZRUnpairTrigger {
 public:
  static constexpr std::size_t kLegacyLength = 42;

  // The restore marker is asked of `backupHash` (the daemon's root commander, which the
  // daemon owns): when it is gone, or none was given, the helper gave no answer.
  ZRUnpairTriggerFile(std::weak_ptr<ZRBackupHashSource> backupHash,
                      std::function<void(bool allowed)> setWatchRelatedAppRemovalAllowed);

  static platform::Data legacyUnpairTriggerFileContents();
  // The legacy bytes, followed by the archived marker when the helper answered.
  platform::Data unpairTriggerFileContents();
  // Create: writes the file (atomically, no data protection), making its directory.
  // Delete: removes the whole "DeviceRegistry.dontBackUp" directory.
  void createUnpairTriggerFile(bool create) override;
  // Reads the file; a legacy file is rewritten with the marker and counts as present.
  ZRUnpairTriggerFileState check() override;
  bool unpairTriggerFileDoesNotExist() override {
    auto state = check();
    return state == ZRUnpairTriggerFileState::Missing || state == ZRUnpairTriggerFileState::Mismatched;
  }

 private:
  ZRUnpairTriggerFileState damaged(const char* why);
  platform::Result<platform::Data> backupHash();

  std::weak_ptr<ZRBackupHashSource> backupHash_;
  std::function<void(bool)> setWatchRelatedAppRemovalAllowed_;
};

}  // namespace quellind
