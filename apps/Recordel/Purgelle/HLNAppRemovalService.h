// Purgelle, the voice-memo application's removal service: when the app is deleted it
// removes the app's preferences and then every recording of the voice-memo store.
//
// Contract:
// - The preference domain "com.orvek.Recordel" loses every key; when that cannot be written
//   the first code -1 error of kPurgelleErrorDomain is the answer and no recording is
//   touched.
// - Otherwise the saved-recording service removes all user data; without it the answer is
//   the second code -1 error, else the service's own error or none, given only once the
//   service has finished (after removeAppWithReply itself returned).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace purgelle {

inline constexpr const char* kPurgelleErrorDomain = "com.orvek.Purgelle.errorDomain";
inline constexpr const char* kRecordelBundleIdentifier = "com.orvek.Recordel";

struct PurgelleEnvironment {
  // Removes every recording, calling back once when done; none when the saved-recording
  // service cannot be had.
  using RemoveAll = std::function<void(std::function<void(platform::Status)>)>;
  std::function<std::optional<RemoveAll>()> savedRecordingService;
  // Between the preferences and the recordings (the lag setting).
  std::function<void()> pause;
  static PurgelleEnvironment phone();
};

class HLNAppRemovalService {
 public:
  explicit HLNAppRemovalService(PurgelleEnvironment environment) : environment_(std::move(environment)) {}
  void removeAppWithReply(std::function<void(std::optional<platform::Error>)> reply);

 private:
  std::optional<platform::Error> deleteAllUserDefaults();
  PurgelleEnvironment environment_;
};

}  // namespace purgelle
