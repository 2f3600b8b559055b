// Writing and reading the registry daemon's state files.
//
// Every archive is a secure keyed archive of one root object, written atomically (a reader
// finds the old file or the new one, never a mix) and read back naming the one class it
// accepts at the root. The helpers keep no state and run on the caller's thread.
//
// Loading tells the caller what it found, because the caller must act differently on each:
// - Loaded: the object.
// - Missing: no file; starting from nothing is right.
// - Unreadable: the file is there but could not be read now (for example protected data
//   while the phone is locked); the file is left alone.
// - Damaged: the bytes are not an archive of the expected class. The file is renamed aside
//   ("<name>.damaged", or "<name>.damaged-<n>" when that is taken) and the failure is logged
//   at the error level, so the next save does not overwrite the only copy. A caller that
//   starts from an empty object after Unreadable or Damaged must not act as if the state
//   were known to be empty (for example, it must not clean up stores of devices that the
//   lost history may still name).
//
// Nothing here writes the pairing state machine's out-of-band key or passcode by itself:
// what a state-machine file holds is what its root object encodes, and the file is written
// without data protection so it can be read before the first unlock. The state machine
// must therefore keep those two values out of encodeWithCoder() (they are needed only
// during one pairing) and clear them when pairing ends.
#pragma once

#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/Result.h"

namespace quellind {

enum class ZRLoadStatus { Loaded, Missing, Unreadable, Damaged };
const char* ZRLoadStatusName(ZRLoadStatus status);

template <typename T>
struct ZRLoadResult {
  ZRLoadStatus status = ZRLoadStatus::Missing;
  std::shared_ptr<T> object;
  std::optional<platform::Error> error;
  // Where a damaged file now lies, when it could be moved.
  std::optional<std::filesystem::path> setAsidePath;

  bool loaded() const { return status == ZRLoadStatus::Loaded; }
  // True only when there was no file at all: the state is known to be empty.
  bool missing() const { return status == ZRLoadStatus::Missing; }
};

// A root object that knows whether it has changes not yet saved.
template <typename T>
concept ZRDirtyTracking = requires(const T& object) {
  { object.isDirty() } -> std::convertible_to<bool>;
};

enum class ZRLogLevelOnFailure { Default, Error };

class ZRDataFileHelpers {
 public:
  // Archives the root and writes it atomically. Failures are logged at the error level.
  static bool archiveRootObjectToFile(const platform::archive::Codable& root, const std::filesystem::path& path,
                                      platform::files::DataProtection protection);
  // The root, which must be of `allowed` and a T. See the file comment for the outcomes.
  template <typename T>
  static ZRLoadResult<T> unarchiveRootObjectFromFile(const std::filesystem::path& path,
                                                     const platform::archive::ClassSet& allowed,
                                                     ZRLogLevelOnFailure level) {
    auto read = readArchive(path);
    ZRLoadResult<T> result;
    result.status = read.status;
    result.error = read.error;
    if (read.status != ZRLoadStatus::Loaded) return result;
    auto object = platform::archive::KeyedUnarchiver::unarchiveObject<T>(*read.data, allowed);
    if (object.ok()) {
      result.object = std::move(object).value();
      return result;
    }
    result.status = ZRLoadStatus::Damaged;
    result.error = object.error();
    result.setAsidePath = reportDamagedFile(path, object.error(), level);
    return result;
  }
  // Moves a damaged file out of the way; nothing when it could not be moved.
  static std::optional<std::filesystem::path> setAsideDamagedFile(const std::filesystem::path& path);

  // The state machine of a pairing, or of the active slot when no UUID is given.
  template <platform::archive::CodableClass StateMachine>
  static bool archiveStateMachine(const std::optional<platform::Uuid>& pairingID, const StateMachine& stateMachine) {
    return archiveRootObjectToFile(stateMachine, ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(pairingID),
                                   platform::files::DataProtection::None);
  }
  template <platform::archive::CodableClass StateMachine>
  static ZRLoadResult<StateMachine> unarchiveStateMachine(const std::optional<platform::Uuid>& pairingID) {
    return unarchiveRootObjectFromFile<StateMachine>(
        ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(pairingID),
        platform::archive::ClassSet::of<StateMachine>(), ZRLogLevelOnFailure::Error);
  }
  // Failures, a missing file included, are not reported.
  static void deleteStateMachine(const std::optional<platform::Uuid>& pairingID);

  // True while the earlier layout's secure-properties file exists.
  static bool isWaitingForSecureMigration();

 private:
  struct ReadOutcome {
    ZRLoadStatus status;
    std::optional<platform::Data> data;
    std::optional<platform::Error> error;
  };
  static ReadOutcome readArchive(const std::filesystem::path& path);
  static std::optional<std::filesystem::path> reportDamagedFile(const std::filesystem::path& path,
                                                                const platform::Error& error,
                                                                ZRLogLevelOnFailure level);
};

class ZRDataFileHistoryHelpers {
 public:
  // Saves what is dirty of the two; with no history nothing is saved and the result is
  // true. True when every save attempted succeeded.
  template <typename History, typename SecureProperties>
    requires ZRDirtyTracking<History> && ZRDirtyTracking<SecureProperties>
  static bool archiveDeviceHistoryAndSecureProperties(const History* history, const SecureProperties* secureProperties) {
    if (!history) return true;
    bool secureSaved = true;
    bool historySaved = true;
    if (secureProperties && secureProperties->isDirty()) {
      secureSaved = archiveSecureProperties(*secureProperties);
      logSaveOutcome("secure properties", secureSaved);
    }
    if (history->isDirty()) {
      historySaved = archiveDeviceHistory(*history);
      logSaveOutcome("device history", historySaved);
    }
    return finishSave(secureSaved && historySaved);
  }
  // The history only (no secure store to save).
  template <typename History>
    requires ZRDirtyTracking<History>
  static bool archiveDeviceHistoryAndSecureProperties(const History* history, std::nullptr_t) {
    if (!history) return true;
    bool saved = true;
    if (history->isDirty()) {
      saved = archiveDeviceHistory(*history);
      logSaveOutcome("device history", saved);
    }
    return finishSave(saved);
  }

  static bool archiveDeviceHistory(const platform::archive::Codable& history);
  static bool archiveSecureProperties(const platform::archive::Codable& secureProperties);

  template <platform::archive::CodableClass History>
  static ZRLoadResult<History> unarchiveDeviceHistory() {
    return ZRDataFileHelpers::unarchiveRootObjectFromFile<History>(
        ZRDataFilePaths::pathToVeskRegistryHistoryFile(), platform::archive::ClassSet::of<History>(),
        ZRLogLevelOnFailure::Default);
  }
  template <platform::archive::CodableClass SecureProperties>
  static ZRLoadResult<SecureProperties> unarchiveHistorySecureProperties() {
    return ZRDataFileHelpers::unarchiveRootObjectFromFile<SecureProperties>(
        ZRDataFilePaths::pathToVeskRegistryHistorySecurePropertiesFile(),
        platform::archive::ClassSet::of<SecureProperties>(), ZRLogLevelOnFailure::Default);
  }

  template <platform::archive::CodableClass RoutingSlip>
  static bool archiveMigrationRoutingSlip(const RoutingSlip& routingSlip) {
    return ZRDataFileHelpers::archiveRootObjectToFile(routingSlip, ZRDataFilePaths::pathToVeskRegistryMigrationRoutingSlip(),
                                                      platform::files::DataProtection::None);
  }
  template <platform::archive::CodableClass RoutingSlip>
  static ZRLoadResult<RoutingSlip> unarchiveMigrationRoutingSlip() {
    return ZRDataFileHelpers::unarchiveRootObjectFromFile<RoutingSlip>(
        ZRDataFilePaths::pathToVeskRegistryMigrationRoutingSlip(), platform::archive::ClassSet::of<RoutingSlip>(),
        ZRLogLevelOnFailure::Default);
  }
  // Any failure, a missing file included, is logged and gives false.
  static bool removeMigrationRoutingSlip();

  // The marker that a file of the strictest protection class can be written. It is not
  // rewritten when it exists; while the phone is locked its creation fails.
  static bool createClassAFile();
  static bool hasClassAFile();

 private:
  static void logSaveOutcome(const char* what, bool saved);
  static bool finishSave(bool allSaved);
};

}  // namespace quellind
