/*
 * Clears the voice-memo app's preferences, then has the saved-recording service remove every
 * recording, and answers its caller once. The order is fixed: a failed preference clean-up ends
 * the run before the recordings are reached. Both outside dependencies, the recording service and
 * the pause between the two halves, come in through the environment, so a caller can replace
 * either. The final answer comes from the recording service's own callback.
 */
#include "apps/Recordel/Purgelle/HLNAppRemovalService.h"

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/voicememos/RCSavedRecordingService.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace purgelle {

using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

const platform::log::Logger& log() { return platform::log::Logger::get(kRecordelBundleIdentifier, "HLNAppRemovalService"); }

Error purgelleError(const char* description) {
  return Error(kPurgelleErrorDomain, -1,
               Dictionary{{platform::kLocalizedDescriptionKey, Value(description)},
                          {"BundleId", Value(kRecordelBundleIdentifier)}});
}

}  // namespace

PurgelleEnvironment PurgelleEnvironment::phone() {
  PurgelleEnvironment environment;
  // Two steps, so that "no service" (an empty optional) stays distinct from "the removal failed"
  // (a Status given to the callback).
  environment.savedRecordingService = []() -> std::optional<RemoveAll> {
    return RemoveAll([](std::function<void(platform::Status)> done) {
      platform::voicememos::RCSavedRecordingService::sharedService().removeAllUserData(
          platform::files::devicePath(platform::voicememos::kRCRecordingsFolder), std::move(done));
    });
  };
  // Does nothing, yet has to be set: removeAppWithReply calls pause unconditionally, and calling
  // an empty std::function throws.
  environment.pause = [] {};
  return environment;
}

// Returns nothing on success. Results of the single removals are ignored; the check after the loop
// decides for all of them.
std::optional<Error> HLNAppRemovalService::deleteAllUserDefaults() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kRecordelBundleIdentifier);
  for (const auto& key : defaults.copyKeyList(kRecordelBundleIdentifier)) {
    log().error("Removing User Default key %{public}@", key);
    (void)defaults.setAppValue(key, Value(), kRecordelBundleIdentifier);
  }
  // Success needs both a completed write and an empty key list, so a key that survived its removal
  // is reported too.
  if (!defaults.synchronize(kRecordelBundleIdentifier) || !defaults.copyKeyList(kRecordelBundleIdentifier).empty()) {
    return purgelleError("Unable to synchronize YSUserDefaults for AppRemoval.");
  }
  return std::nullopt;
}

void HLNAppRemovalService::removeAppWithReply(std::function<void(std::optional<Error>)> reply) {
  log().error("Removing User Defaults for %{public}@", std::string(kRecordelBundleIdentifier));
  if (auto error = deleteAllUserDefaults()) {
    log().error("Error: %{public}@", error->description());
    reply(error);
    return;
  }
  environment_.pause();
  log().error("Removing voice recordings...");
  auto service = environment_.savedRecordingService();
  if (!service) {
    Error error = purgelleError("Unable to connect to RCSavedRecordingService.  Aborting.");
    log().error("Error: %{public}@", error.description());
    reply(error);
    return;
  }
  (*service)([reply = std::move(reply)](platform::Status removed) {
    // May run long after removeAppWithReply returned. It captures only the reply, never this,
    // because main.cpp calls the method on a temporary that is gone by then.
    if (!removed) {
      log().error("Error removing all user data: %{public}@", removed.error().description());
      reply(removed.error());
    } else {
      log().error("Completed AppRemoval Successfully.");
      reply(std::nullopt);
    }
  });
}

}  // namespace purgelle
