#include "daemons/registry/core/unpair/ZRUnpairTriggerFile.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"

namespace quellind {

namespace {

namespace files = platform::files;
constexpr std::string_view kLegacyText = "don't delete me unless you want to unpair\n";
static_assert(kLegacyText.size() == ZRUnpairTriggerFile::kLegacyLength);

ZRUnpairTriggerFileState missing(const char* why, ZRUnpairTriggerFileState state) {
  ZRDaemonLog().log(why);
  ZRDaemonLog().log("unpairTriggerFileDoesNotExist or doesn't match restore date");
  return state;
}

}  // namespace

const char* ZRUnpairTriggerFileStateName(ZRUnpairTriggerFileState state) {
  switch (state) {
    case ZRUnpairTriggerFileState::Present: return "present";
    case ZRUnpairTriggerFileState::Missing: return "missing";
    case ZRUnpairTriggerFileState::Mismatched: return "mismatched";
    case ZRUnpairTriggerFileState::Unknown: return "unknown";
    case ZRUnpairTriggerFileState::Damaged: return "damaged";
  }
  return "unknown";
}

ZRUnpairTriggerFile::ZRUnpairTriggerFile(std::weak_ptr<ZRBackupHashSource> backupHash,
                                         std::function<void(bool)> setWatchRelatedAppRemovalAllowed)
    : backupHash_(std::move(backupHash)), setWatchRelatedAppRemovalAllowed_(std::move(setWatchRelatedAppRemovalAllowed)) {}

platform::Result<platform::Data> ZRUnpairTriggerFile::backupHash() {
  auto source = backupHash_.lock();
  if (!source) return platform::Error::withDescription("ZRRootCommanding", 1, "no root helper");
  return source->backupHash();
}

platform::Data ZRUnpairTriggerFile::legacyUnpairTriggerFileContents() {
  return platform::Data(kLegacyText.begin(), kLegacyText.end());
}

platform::Data ZRUnpairTriggerFile::unpairTriggerFileContents() {
  auto contents = legacyUnpairTriggerFileContents();
  auto marker = backupHash();
  if (!marker.ok()) return contents;
  auto archived = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value(*marker));
  if (!archived.ok()) {
    ZRDaemonLog().error("Error archiving trigger file %@", archived.error());
    return contents;
  }
  contents.insert(contents.end(), archived->begin(), archived->end());
  return contents;
}

void ZRUnpairTriggerFile::createUnpairTriggerFile(bool create) {
  auto directory = ZRDataFilePaths::_pathToVeskRegistryUnpairTriggerFileDirectory();
  if (create) {
    auto made = files::createDirectory(directory, files::Intermediates::Create);
    auto written = made.ok() ? files::writeAtomically(ZRDataFilePaths::_pathToUnpairTriggerFile(),
                                                      unpairTriggerFileContents(), files::DataProtection::None)
                             : made;
    if (!written.ok()) ZRDaemonLog().error("Can't write unpair trigger file because of %{public}@", written.error());
  } else if (files::isDirectory(directory)) {
    auto removed = files::removeItem(directory);
    if (!removed.ok()) {
      ZRDaemonLog().error("Deleting unpair trigger directory at %{public}@ error %{public}@", directory.string(),
                          removed.error());
    }
  }
  if (setWatchRelatedAppRemovalAllowed_) setWatchRelatedAppRemovalAllowed_(!create);
}

ZRUnpairTriggerFileState ZRUnpairTriggerFile::damaged(const char* why) {
  const auto path = ZRDataFilePaths::_pathToUnpairTriggerFile();
  auto aside = files::setAsideDamagedFile(path);
  if (aside.ok()) {
    ZRDaemonLog().error("%{public}s: the unpair trigger file is damaged; set aside as %{public}@, keeping devices", why,
                        aside->string());
  } else {
    ZRDaemonLog().error("%{public}s: the unpair trigger file is damaged and cannot be set aside (%@), keeping devices",
                        why, aside.error());
    (void)files::removeItem(path);
  }
  createUnpairTriggerFile(true);
  return ZRUnpairTriggerFileState::Damaged;
}

ZRUnpairTriggerFileState ZRUnpairTriggerFile::check() {
  auto data = files::readFile(ZRDataFilePaths::_pathToUnpairTriggerFile());
  if (!data.ok()) {
    if (data.error().is(files::kErrorDomain, files::kErrorNotFound)) {
      return missing("unpairTriggerFileDoesNotExist- trigger file not present", ZRUnpairTriggerFileState::Missing);
    }
    return damaged("unpairTriggerFileDoesNotExist- trigger file cannot be read");
  }
  if (data->empty()) return damaged("unpairTriggerFileDoesNotExist- trigger file is empty");

  const auto legacy = legacyUnpairTriggerFileContents();
  if (*data == legacy) {
    createUnpairTriggerFile(true);
    ZRDaemonLog().log("unpairTriggerFileDoesNotExist- legacy file found (match)");
    return ZRUnpairTriggerFileState::Present;
  }
  if (data->size() <= kLegacyLength) {
    return damaged("unpairTriggerFileDoesNotExist- restore date not present in trigger file");
  }

  // The legacy prefix is not compared: the marker alone identifies the restore.
  auto stored = platform::archive::KeyedUnarchiver::unarchiveRootValue(data->data() + kLegacyLength,
                                                                      data->size() - kLegacyLength);
  if (!stored.ok() || !stored->isData()) {
    return damaged("unpairTriggerFileDoesNotExist- could not unarchive trigger file");
  }

  auto current = backupHash();
  if (!current.ok()) {
    // Without the helper's answer nothing says the phone was restored; unpairing on that
    // would cost the user every paired device whenever the helper is down.
    ZRDaemonLog().error("unpairTriggerFileDoesNotExist- restore date unknown (%{public}@), keeping devices",
                        current.error());
    return ZRUnpairTriggerFileState::Unknown;
  }
  if (*stored->asData() == *current) {
    ZRDaemonLog().log("unpairTriggerFileDoesNotExist- restore date match");
    return ZRUnpairTriggerFileState::Present;
  }
  return missing("unpairTriggerFileDoesNotExist- restore date mismatch", ZRUnpairTriggerFileState::Mismatched);
}

}  // namespace quellind
