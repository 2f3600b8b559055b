#include "daemons/pairing-helpers/sprendald/quarantine/ZRSyncDataDeleter.h"

#include <algorithm>

#include "daemons/pairing-helpers/sprendald/ZRRootDaemonLog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace sprendald {

namespace files = platform::files;
using platform::Error;
using platform::Status;
using platform::Uuid;
using platform::Value;

namespace {

// A relative path that cannot climb out of the directory it is joined to.
bool isConfinedRelativePath(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  std::filesystem::path path(text);
  if (path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

std::string join(const std::string& base, const std::string& relative) {
  return (std::filesystem::path(base) / relative).lexically_normal().string();
}

}  // namespace

ZRSyncDataDeleterQuarantineJobItem::ZRSyncDataDeleterQuarantineJobItem(std::string source)
    : sourcePath(std::move(source)), quarantinePath(sourcePath) {
  std::replace(quarantinePath.begin(), quarantinePath.end(), '/', '_');
}

ZRSyncDataDeleter::ZRSyncDataDeleter(const Uuid& storeUUID, const std::optional<std::set<std::string>>& services,
                                     std::string descriptionPath)
    : job_(buildQuarantineJobWithStoreUUID(storeUUID, services,
                                           descriptionPath.empty() ? deleterDataDescriptionPath()
                                                                   : descriptionPath)) {}

std::string ZRSyncDataDeleter::deleterDataDescriptionPath() {
  return "/System/Library/PrivateFrameworks/VeskRegistry.framework/DeleterDataDescription.plist";
}
std::string ZRSyncDataDeleter::mobileLibraryPath() { return "/var/mobile/Library"; }
std::string ZRSyncDataDeleter::getLocalPairingStorePath() { return join(mobileLibraryPath(), "DeviceRegistry"); }
std::string ZRSyncDataDeleter::getLocalPairingStorePairingID(const Uuid& storeUUID) {
  return join(getLocalPairingStorePath(), storeUUID.string());
}
std::string ZRSyncDataDeleter::quarantineBasePathWithStoreUUID(const Uuid& storeUUID) {
  return join(getLocalPairingStorePairingID(storeUUID), "MigrationQuarantine");
}

void ZRSyncDataDeleter::addPathJobsTo(ZRSyncDataDeleterQuarantineJob& job, const std::string& basePath,
                                      const Value& paths) {
  const platform::Array* list = paths.asArray();
  if (!list) return;
  for (const Value& element : *list) {
    const std::string* relative = element.asString();
    if (!relative || !isConfinedRelativePath(*relative)) {
      RootDaemonLog().error("Ignoring sync data path %{public}@ outside %{public}@", element, basePath);
      continue;
    }
    ZRSyncDataDeleterQuarantineJobItem item(join(basePath, *relative));
    // Two paths that flatten to one name would share one place in the area, and the second
    // would overwrite the first: the later one stays where it is.
    const bool collides = std::any_of(job.items.begin(), job.items.end(), [&](const auto& other) {
      return other.quarantinePath == item.quarantinePath;
    });
    if (collides) {
      RootDaemonLog().error("Ignoring sync data path %{public}@: its quarantine name %{public}@ is taken", item.sourcePath,
                            item.quarantinePath);
      continue;
    }
    job.items.push_back(std::move(item));
  }
}

ZRSyncDataDeleterQuarantineJob ZRSyncDataDeleter::buildQuarantineJobWithStoreUUID(
    const Uuid& storeUUID, const std::optional<std::set<std::string>>& services, const std::string& descriptionPath) {
  ZRSyncDataDeleterQuarantineJob job;
  job.pairingStoreUUID = storeUUID;

  Value description;
  if (auto data = files::readFile(files::devicePath(descriptionPath)); data.ok()) {
    if (auto parsed = platform::plist::decode(*data); parsed.ok()) description = *parsed;
  }
  RootDaemonLog().log("Read plist %@ %@", descriptionPath, description);

  const Value& table = description["Services"];
  const platform::Dictionary* entries = table.asDictionary();
  if (!entries) return job;

  std::vector<std::string> names;
  if (services) {
    names.assign(services->begin(), services->end());
  } else {
    names = entries->keys();
  }
  for (const std::string& name : names) {
    const Value& entry = table[name];
    if (!entry.isDictionary()) continue;
    addPathJobsTo(job, mobileLibraryPath(), entry["MobileLibrary"]);
    addPathJobsTo(job, getLocalPairingStorePairingID(storeUUID), entry["PairingStorePath"]);
  }
  return job;
}

std::string ZRSyncDataDeleter::quarantinePlace(const ZRSyncDataDeleterQuarantineJobItem& item) const {
  return join(quarantineBasePathWithStoreUUID(job_.pairingStoreUUID), item.quarantinePath);
}

void ZRSyncDataDeleter::quarantineDataWithCompletion(const ErrorCompletion& completion) {
  auto finish = [&](const std::optional<Error>& error) {
    if (completion) completion(error);
  };
  const std::string base = quarantineBasePathWithStoreUUID(job_.pairingStoreUUID);
  const auto marker = files::devicePath(join(base, kZRQuarantineIncompleteMarker));
  if (files::fileExists(files::devicePath(base))) {
    if (!files::fileExists(marker)) {
      RootDaemonLog().log("Quarantine base path %@ already exists", base);
      return finish(std::nullopt);
    }
    // A quarantine cut short (the helper died in it): what was not moved yet goes now.
    RootDaemonLog().log("Finishing the quarantine begun at %@", base);
  } else {
    RootDaemonLog().log("Creating quarantine base path %@", base);
    // The area appears at once with its marker, so that an area without one is always a
    // quarantine that ran to its end.
    const auto partial = files::devicePath(base + ".partial");
    (void)files::removeItem(partial);
    if (Status made = files::createDirectory(partial, files::Intermediates::Create); !made.ok()) {
      return finish(made.error());
    }
    if (Status marked = files::writeAtomically(partial / kZRQuarantineIncompleteMarker, platform::Data{},
                                               files::DataProtection::None);
        !marked.ok()) {
      return finish(marked.error());
    }
    if (Status placed = files::moveItem(partial, files::devicePath(base)); !placed.ok()) return finish(placed.error());
  }
  std::optional<Error> firstError;
  for (const auto& item : job_.items) {
    const auto source = files::devicePath(item.sourcePath);
    const std::string place = quarantinePlace(item);
    if (files::fileExists(files::devicePath(place))) {
      // Moved before the quarantine was cut short: the copy in the area is the one kept.
      RootDaemonLog().log("Quarantine path %@ already holds %@", place, item.sourcePath);
      continue;
    }
    if (!files::fileExists(source)) {
      RootDaemonLog().log("Source path %@ does not exist", item.sourcePath);
      continue;
    }
    RootDaemonLog().log("Moving source path %@ to quarantine path %@", item.sourcePath, place);
    if (Status moved = files::moveItem(source, files::devicePath(place)); !moved.ok()) {
      if (!firstError) firstError = moved.error();
      continue;
    }
    files::testing::killPoint("sprendald.quarantine.moved");
  }
  // Not done while an item failed to move: a rerun goes on with it.
  if (firstError) return finish(firstError);
  if (Status removed = files::removeItem(marker); !removed.ok()) return finish(removed.error());
  finish(std::nullopt);
}

void ZRSyncDataDeleter::unquarantineDataWithCompletion(const ErrorCompletion& completion) {
  auto finish = [&](const std::optional<Error>& error) {
    if (completion) completion(error);
  };
  const std::string base = quarantineBasePathWithStoreUUID(job_.pairingStoreUUID);
  if (!files::fileExists(files::devicePath(base))) {
    RootDaemonLog().log("No quarantine base path %@", base);
    return finish(std::nullopt);
  }
  std::optional<Error> firstError;
  for (const auto& item : job_.items) {
    const std::string place = quarantinePlace(item);
    if (!files::fileExists(files::devicePath(place))) {
      RootDaemonLog().log("Quarantine path %@ does not exist", place);
      continue;
    }
    const auto source = files::devicePath(item.sourcePath);
    (void)files::removeItem(source);
    RootDaemonLog().log("Moving quarantine path %@ to source path %@", place, item.sourcePath);
    if (Status moved = files::moveItem(files::devicePath(place), source); !moved.ok() && !firstError) {
      firstError = moved.error();
    }
  }
  // An item that could not be moved back stays in the area rather than being destroyed
  // with it; the area then remains and the first move error is reported.
  if (firstError) return finish(firstError);
  RootDaemonLog().log("Deleting quarantine base path %@", base);
  if (Status removed = files::removeItem(files::devicePath(base)); !removed.ok()) return finish(removed.error());
  finish(std::nullopt);
}

void ZRSyncDataDeleter::deleteQuarantinedDataWithCompletion(const std::function<void()>& completion) {
  const std::string base = quarantineBasePathWithStoreUUID(job_.pairingStoreUUID);
  RootDaemonLog().log("Deleting quarantine base path %@", base);
  if (files::fileExists(files::devicePath(base))) (void)files::removeItem(files::devicePath(base));
  if (completion) completion();
}

}  // namespace sprendald
