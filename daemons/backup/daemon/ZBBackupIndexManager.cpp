#include "daemons/backup/daemon/ZBBackupIndexManager.h"

#include <system_error>

#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace vorlind {

namespace fs = std::filesystem;
using platform::Error;
using platform::Uuid;
using platform::Value;
using platform::backup::ZBBackup;

namespace {

const platform::log::Logger& indexLog() { return platform::log::Logger::get("com.orvek.VeskBackup", "index"); }

constexpr const char* kStagingPrefix = ".incoming-";

Error fileError(const std::error_code& code, const fs::path& path, const char* what) {
  return Error::withDescription(platform::files::kErrorDomain, platform::files::kErrorIO,
                                std::string(what) + " " + path.string() + ": " + code.message());
}

// The index file's records, or an error when it is not a sound index.
platform::Result<std::map<std::string, ZBBackup>> decodeIndex(const platform::Data& bytes) {
  auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(bytes);
  if (!root.ok()) return root.error();
  const platform::Dictionary* entries = root->asDictionary();
  if (!entries) return Error::withDescription(platform::archive::kErrorDomain, platform::archive::kErrorCorrupt,
                                              "the index is not a dictionary");
  std::map<std::string, ZBBackup> index;
  for (const auto& [key, value] : *entries) {
    const platform::Dictionary* record = value.asDictionary();
    auto backup = record ? ZBBackup::fromDictionary(*record) : std::nullopt;
    if (!backup || backup->identifier() != key) {
      return Error::withDescription(platform::archive::kErrorDomain, platform::archive::kErrorCorrupt,
                                    "the index holds a damaged record under " + key);
    }
    index.emplace(key, std::move(*backup));
  }
  return index;
}

}  // namespace

std::map<std::string, ZBBackup>& ZBBackupIndexManager::metadataIndexReadFromDiskIfNeeded() {
  if (index_) return *index_;
  damaged_ = false;
  std::error_code error;
  // Folders of creations a crash cut short were never complete backups.
  for (const auto& entry : fs::directory_iterator(root_, error)) {
    if (entry.path().filename().string().rfind(kStagingPrefix, 0) == 0) fs::remove_all(entry.path(), error);
  }
  index_.emplace();
  const fs::path path = pathToBackupIndex();
  auto bytes = platform::files::readFile(path);
  if (!bytes.ok()) {
    if (bytes.error().code() != platform::files::kErrorNotFound) {
      indexLog().error("Failed to read index file (%{public}@): (%{public}@)", path.string(), bytes.error());
      damaged_ = true;
    }
    return *index_;
  }
  auto decoded = decodeIndex(*bytes);
  if (decoded.ok()) {
    *index_ = std::move(*decoded);
    return *index_;
  }
  damaged_ = true;
  auto aside = platform::files::setAsideDamagedFile(path);
  indexLog().error("Backup index (%{public}@) is damaged (%{public}@); set aside at (%{public}@)", path.string(),
                   decoded.error(), aside.ok() ? aside->string() : std::string("(not moved)"));
  return *index_;
}

std::vector<ZBBackup> ZBBackupIndexManager::allBackups() {
  std::vector<ZBBackup> out;
  for (const auto& [id, backup] : metadataIndexReadFromDiskIfNeeded()) out.push_back(backup);
  return out;
}

std::optional<ZBBackup> ZBBackupIndexManager::backupForID(const Uuid& id) {
  auto& index = metadataIndexReadFromDiskIfNeeded();
  auto it = index.find(id.string());
  if (it == index.end()) return std::nullopt;
  return it->second;
}

Uuid ZBBackupIndexManager::newBackupUUID() {
  auto& index = metadataIndexReadFromDiskIfNeeded();
  for (;;) {
    Uuid id = Uuid::random();
    if (index.count(id.string())) continue;
    std::error_code error;
    if (fs::exists(pathToBackupID(id), error) || error) continue;
    if (fs::exists(root_ / (kStagingPrefix + id.string()), error) || error) continue;
    return id;
  }
}

std::optional<Error> ZBBackupIndexManager::persist(const std::map<std::string, ZBBackup>& index) {
  const fs::path path = pathToBackupIndex();
  if (!index.empty()) {
    platform::Dictionary entries;
    for (const auto& [id, backup] : index) entries.set(id, Value(backup.toDictionary()));
    auto data = platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(std::move(entries)));
    if (!data.ok()) return data.error();
    if (auto created = platform::files::createDirectory(root_, platform::files::Intermediates::Create); !created) {
      return created.error();
    }
    auto written = platform::files::writeAtomically(path, *data, platform::files::DataProtection::None);
    if (!written) {
      indexLog().error("Failed to write index file (%{public}@) with error: (%{public}@)", path.string(), written.error());
      return written.error();
    }
    return std::nullopt;
  }
  // No backup left: the index goes, and the root with it when nothing else is in it.
  if (auto removed = platform::files::removeItem(path);
      !removed && removed.error().code() != platform::files::kErrorNotFound) {
    indexLog().error("Failed to delete index file (%{public}@) with error: (%{public}@)", path.string(), removed.error());
    return removed.error();
  }
  std::error_code error;
  if (fs::is_empty(root_, error) && !error) fs::remove(root_, error);
  return std::nullopt;
}

void ZBBackupIndexManager::createNewBackup(const Creator& creator) {
  const Uuid id = newBackupUUID();
  const fs::path staging = root_ / (kStagingPrefix + id.string());
  bool called = false;
  Completion completion = [this, id, staging, &called](std::optional<ZBBackup> backup) -> std::optional<Error> {
    called = true;
    std::error_code error;
    if (!backup) {
      fs::remove_all(staging, error);
      return std::nullopt;
    }
    const fs::path final = pathToBackupID(id);
    fs::rename(staging, final, error);
    if (error) {
      fs::remove_all(staging, error);
      return fileError(error, final, "Failed to move the new backup into");
    }
    auto index = metadataIndexReadFromDiskIfNeeded();
    index[id.string()] = *backup;
    if (auto failed = persist(index)) {
      // The index on disk does not name it: neither does the one in memory, and its folder goes.
      fs::remove_all(final, error);
      return failed;
    }
    *index_ = std::move(index);
    return std::nullopt;
  };
  creator(id, staging, completion);
  if (!called) completion(std::nullopt);
}

std::optional<Error> ZBBackupIndexManager::deleteBackupWithID(const Uuid& id) {
  auto index = metadataIndexReadFromDiskIfNeeded();
  auto it = index.find(id.string());
  if (it == index.end()) {
    indexLog().log("Backup (%{public}@) could not be found", id.string());
    return platform::backup::ZBError(platform::backup::kZBErrorNoSuchBackup, "No backup " + id.string());
  }
  index.erase(it);
  const fs::path folder = pathToBackupID(id);
  // The record goes first: a crash in between leaves a folder no index names, which is
  // never handed out again, rather than a record without its backup.
  if (auto failed = persist(index)) return failed;
  *index_ = std::move(index);
  if (auto removed = platform::files::removeItem(folder);
      !removed && removed.error().code() != platform::files::kErrorNotFound) {
    indexLog().error("Failed to delete backup folder (%{public}@): (%{public}@)", folder.string(), removed.error());
  }
  std::error_code error;
  if (index_->empty() && fs::is_empty(root_, error) && !error) fs::remove(root_, error);
  return std::nullopt;
}

}  // namespace vorlind
