// The index of backups: root/"index" maps each backup's identifier to its record, and
// root/<UUID> holds the backup itself. Used only on the server's work queue.
//
// Contract:
// - The index follows the disk: a change is kept in memory only once its write succeeded,
//   so a failed write leaves the index as it was and reports the error.
// - A backup is made in a staging folder (".incoming-<UUID>", removed at the next load if
//   a crash left it) and renamed into place before its record is written, so after a
//   crash at any point the index is whole and names only complete backups.
// - An index file that cannot be read is set aside ("index.damaged"), never taken as the
//   truth of an empty index, and is reported; the backups on disk stay where they are.
// - The root goes only when no backup, orphan or set-aside index is left in it, and never
//   while the index is not loaded.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/backup/ZBBackup.h"
#include "platform/base/Error.h"

namespace vorlind {

class ZBBackupIndexManager {
 public:
  explicit ZBBackupIndexManager(std::filesystem::path root) : root_(std::move(root)) {}

  std::vector<platform::backup::ZBBackup> allBackups();
  std::optional<platform::backup::ZBBackup> backupForID(const platform::Uuid& id);
  std::filesystem::path pathToBackupID(const platform::Uuid& id) const { return root_ / id.string(); }
  std::filesystem::path pathToBackupIndex() const { return root_ / "index"; }

  // The completion takes the finished record (or none for a failed creation) and answers
  // the error of putting it in place, or none.
  using Completion = std::function<std::optional<platform::Error>(std::optional<platform::backup::ZBBackup>)>;
  // The creator gets the new identifier, the folder to fill (it creates it) and the completion.
  using Creator = std::function<void(const platform::Uuid&, const std::filesystem::path&, const Completion&)>;
  void createNewBackup(const Creator& creator);
  std::optional<platform::Error> deleteBackupWithID(const platform::Uuid& id);
  void purgeCache() { index_.reset(); }
  // Whether the last load found a damaged index (and set it aside).
  bool lastLoadFoundDamage() const { return damaged_; }

 private:
  std::map<std::string, platform::backup::ZBBackup>& metadataIndexReadFromDiskIfNeeded();
  std::optional<platform::Error> persist(const std::map<std::string, platform::backup::ZBBackup>& index);
  platform::Uuid newBackupUUID();

  std::filesystem::path root_;
  std::optional<std::map<std::string, platform::backup::ZBBackup>> index_;
  bool damaged_ = false;
};

}  // namespace vorlind
