#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Data;
using platform::Error;
using std::filesystem::path;
namespace archive = platform::archive;
namespace files = platform::files;

const char* ZRLoadStatusName(ZRLoadStatus status) {
  switch (status) {
    case ZRLoadStatus::Loaded: return "loaded";
    case ZRLoadStatus::Missing: return "missing";
    case ZRLoadStatus::Unreadable: return "unreadable";
    case ZRLoadStatus::Damaged: return "damaged";
  }
  return "unknown";
}

bool ZRDataFileHelpers::archiveRootObjectToFile(const archive::Codable& root, const path& path,
                                                files::DataProtection protection) {
  auto data = archive::KeyedArchiver::archivedData(root);
  if (!data) {
    ZRDaemonLog().error("Archiver returned nil for %{public}@: %{public}@", path.string(), data.error());
    return false;
  }
  auto written = files::writeAtomically(path, *data, protection);
  if (!written) {
    ZRDaemonLog().error("Failed to write %{public}@ error=%{public}@", path.string(), written.error());
    return false;
  }
  return true;
}

ZRDataFileHelpers::ReadOutcome ZRDataFileHelpers::readArchive(const path& path) {
  auto data = files::readFile(path);
  if (data.ok()) {
    return {ZRLoadStatus::Loaded, std::move(data).value(), std::nullopt};
  }
  if (data.error().is(files::kErrorDomain, files::kErrorNotFound)) {
    ZRDaemonLog().log("No file at %{public}@", path.string());
    return {ZRLoadStatus::Missing, std::nullopt, data.error()};
  }
  ZRDaemonLog().error("Cannot read %{public}@ error=%{public}@", path.string(), data.error());
  return {ZRLoadStatus::Unreadable, std::nullopt, data.error()};
}

std::optional<path> ZRDataFileHelpers::reportDamagedFile(const path& path, const Error& error,
                                                         ZRLogLevelOnFailure level) {
  if (error.is(archive::kErrorDomain, archive::kErrorClassNotAllowed)) {
    ZRDaemonLog().error("File has incorrect object %{public}@ %{public}@", path.string(),
                        error.userInfo().get(archive::kErrorClassNameKey).stringValue());
  } else if (level == ZRLogLevelOnFailure::Error) {
    ZRDaemonLog().error("Unarchiver returned nil for %{public}@ error=%{public}@", path.string(), error);
  } else {
    ZRDaemonLog().log("Unarchiver returned nil for %{public}@ error=%{public}@", path.string(), error);
  }
  auto setAside = setAsideDamagedFile(path);
  if (setAside) {
    ZRDaemonLog().error("Damaged state file %{public}@ set aside as %{public}@", path.string(), setAside->string());
  }
  return setAside;
}

std::optional<path> ZRDataFileHelpers::setAsideDamagedFile(const path& damaged) {
  auto moved = files::setAsideDamagedFile(damaged);
  if (moved.ok()) return *moved;
  ZRDaemonLog().error("Cannot set aside damaged file %{public}@ error=%{public}@", damaged.string(), moved.error());
  return std::nullopt;
}

void ZRDataFileHelpers::deleteStateMachine(const std::optional<platform::Uuid>& pairingID) {
  (void)files::removeItem(ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(pairingID));
}

bool ZRDataFileHelpers::isWaitingForSecureMigration() {
  return files::fileExists(ZRDataFilePaths::_pathToSecureDevicePropertiesFile());
}

bool ZRDataFileHistoryHelpers::archiveDeviceHistory(const archive::Codable& history) {
  return ZRDataFileHelpers::archiveRootObjectToFile(history, ZRDataFilePaths::pathToVeskRegistryHistoryFile(),
                                                    files::DataProtection::None);
}

// Secure values are read only after the first unlock, so their file is kept shut until
// then.
bool ZRDataFileHistoryHelpers::archiveSecureProperties(const archive::Codable& secureProperties) {
  return ZRDataFileHelpers::archiveRootObjectToFile(secureProperties,
                                                    ZRDataFilePaths::pathToVeskRegistryHistorySecurePropertiesFile(),
                                                    files::DataProtection::CompleteUntilFirstUserAuthentication);
}

void ZRDataFileHistoryHelpers::logSaveOutcome(const char* what, bool saved) {
  if (saved) {
    ZRDaemonLog().log("ZRDataFileHistoryHelpers: %{public}s saved", what);
  } else {
    ZRDaemonLog().error("ZRDataFileHistoryHelpers: %{public}s failed", what);
  }
}

bool ZRDataFileHistoryHelpers::finishSave(bool allSaved) {
  if (!allSaved) ZRDaemonLog().error("ZRDataFileHistoryHelpers: failed to save all data");
  return allSaved;
}

bool ZRDataFileHistoryHelpers::removeMigrationRoutingSlip() {
  auto path = ZRDataFilePaths::pathToVeskRegistryMigrationRoutingSlip();
  auto removed = files::removeItem(path);
  if (!removed) {
    ZRClientLog().error("Failed to remove %{public}@ error=%{public}@", path.string(), removed.error());
    return false;
  }
  return true;
}

bool ZRDataFileHistoryHelpers::createClassAFile() {
  auto path = ZRDataFilePaths::pathToVeskRegistryClassAFile();
  if (files::fileExists(path)) {
    ZRDaemonLog().log("Class A file already exists");
    return true;
  }
  auto written = files::writeAtomically(path, platform::dataFromString("Class A file\n"), files::DataProtection::Complete);
  if (!written) {
    ZRDaemonLog().error("Failed to create Class A file error=%{public}@", written.error());
    return false;
  }
  return true;
}

bool ZRDataFileHistoryHelpers::hasClassAFile() {
  bool found = files::fileExists(ZRDataFilePaths::pathToVeskRegistryClassAFile());
  ZRDaemonLog().log("Class A file %{public}sfound!", found ? "" : "NOT ");
  return found;
}

}  // namespace quellind
