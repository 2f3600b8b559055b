#include "platform/base/instance/SingleInstance.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace platform::files {

void holdStateFolderOrExit(std::string_view daemonName, const std::filesystem::path& stateFolder, const log::Logger& log) {
  auto lock = lockDirectory(stateFolder);
  if (!lock.ok()) {
    if (lock.error().code() == kErrorLocked) {
      log.error("Another %{public}@ serves this device root (its state folder %{public}@ is locked: %{public}@); "
                "exiting without touching it",
                std::string(daemonName), stateFolder.string(), lock.error());
    } else {
      log.error("%{public}@ cannot lock its state folder %{public}@ (%{public}@); exiting", std::string(daemonName),
                stateFolder.string(), lock.error());
    }
    // Nothing of the daemon has run yet; its exit handlers would only tear down statics.
    std::_Exit(EXIT_FAILURE);
  }
  // Held until the process ends; the system drops the lock however it ends.
  static std::mutex mutex;
  static auto* held = new std::vector<std::unique_ptr<DirectoryLock>>();
  std::lock_guard guard(mutex);
  held->push_back(std::move(lock).value());
}

}  // namespace platform::files
