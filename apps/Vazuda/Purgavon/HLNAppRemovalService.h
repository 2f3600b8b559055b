// Purgavon, the companion application's removal service: when the app is deleted it
// clears what the app and the wrist-device services it brought leave behind: their
// preference domains, the icon and asset caches, the preferences-sync and registry
// folders, and has the pairing assets purged and the wrist-app install service and the
// face library clean up after the app.
//
// Contract:
// - Every step runs, in a fixed order, whatever an earlier one met; a path or domain that
//   is not there is no failure.
// - The answer names every domain or path that could not be removed (code 1 of
//   kPurgavonErrorDomain, the list in its description), else none: a failure is never
//   reported as success, and a second call finishes what a failed or interrupted one left.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace purgavon {

inline constexpr const char* kPurgavonErrorDomain = "com.orvek.Purgavon.errorDomain";

struct PurgavonEnvironment {
  // Each clean-up of a service the app brought answers what it could not remove, or none.
  using Cleanup = std::function<std::optional<std::string>()>;
  // The pairing support services' assets manager: purge every downloaded asset, locally.
  Cleanup purgeLocalAssets;
  // The wrist-app install service's device connection: its clean-up after the removal.
  Cleanup installServiceCleanup;
  // The watch-face library's clean-up after the removal.
  Cleanup faceLibraryCleanup;
  // Between two steps (the lag setting).
  std::function<void()> pause;
  static PurgavonEnvironment phone();
};

class HLNAppRemovalService {
 public:
  explicit HLNAppRemovalService(PurgavonEnvironment environment) : environment_(std::move(environment)) {}
  // Runs every step; replies once with the failures, if any.
  void removeAppWithReply(const std::function<void(std::optional<platform::Error>)>& reply);

  // Both answer whether it worked (an absent domain or path counts as done); a failure is
  // logged. Paths are under the device root.
  static bool clearUserDefaultsDomain(const std::string& domain);
  static bool removeFileAtPath(const std::string& path);

 private:
  void clearDomain(const std::string& domain);
  void removeFile(const std::string& path);
  void clean(const char* what, const PurgavonEnvironment::Cleanup& cleanup);
  std::vector<std::string> failures_;
  PurgavonEnvironment environment_;
};

}  // namespace purgavon
