#include "platform/base/instance/SingleInstance.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace platform::files {

namespace {

// How long a daemon the bus started waits for the process that holds its state folder.
constexpr auto kPreviousInstanceWait = std::chrono::seconds(10);
constexpr auto kLockRetry = std::chrono::milliseconds(20);

// The bus starts a daemon for a name nobody owns: whoever holds the state folder then has
// let its names go, which is most often the previous process of this daemon on its way
// out (asked to end, its files still being closed). A start from anywhere else finds a
// holder that serves on.
bool startedByTheBus() {
  const char* starter = std::getenv("DBUS_STARTER_ADDRESS");
  return starter && *starter;
}

}  // namespace

void holdStateFolderOrExit(std::string_view daemonName, const std::filesystem::path& stateFolder, const log::Logger& log) {
  auto lock = lockDirectory(stateFolder);
  if (!lock.ok() && lock.error().code() == kErrorLocked && startedByTheBus()) {
    // Failing now would fail the bus's start of the name, and with it every request that
    // waits on it: the previous process gets a while to end, and its lock goes with it.
    const auto until = std::chrono::steady_clock::now() + kPreviousInstanceWait;
    while (!lock.ok() && lock.error().code() == kErrorLocked && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kLockRetry);
      lock = lockDirectory(stateFolder);
    }
  }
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
