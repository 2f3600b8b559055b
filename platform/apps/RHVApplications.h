// The phone's applications: executables installed under the device root, each with a data
// container of its own, and the names shared by the application-lifecycle service.
//
// Layout under the device root:
//   /Applications/<Name>.app/Info.plist   "CFBundleIdentifier", "CFBundleExecutable"
//   /Applications/<Name>.app/<executable> the program (a file or a link to one)
//   /var/mobile/Containers/Data/Application/<bundle identifier>/   its data container
//   /var/run/apps/<bundle identifier>.state   the running process (pid, start time, state)
//
// Contract:
// - A bundle identifier names files, so only letters, digits, "-", "_" and "." are taken,
//   and never "." or ".." alone; any other identifier is not installed and has no container.
// - Listing reads the bundles as they are now; one whose Info.plist cannot be read, names
//   no identifier or an executable outside its bundle is left out.
// - Device settings of the domain kRHVSettingsDomain make launches fail or lag, so tests
//   and the demo can play a platform that refuses or is slow:
//     "LaunchFailures"  array of bundle identifiers whose launch fails
//     "LaunchDelays"    dictionary: bundle identifier to seconds before the launch happens
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace platform::apps {

// Open options.
inline constexpr const char* RHVOpenApplicationOptionKeyActivateSuspended = "ActivateSuspended";  // bool
inline constexpr const char* RHVOpenApplicationOptionKeyPayloadURL = "PayloadURL";                // string
inline constexpr const char* RHVOpenApplicationOptionKeyLSSequenceNumber = "LSSequenceNumber";    // integer
inline constexpr const char* RHVOpenApplicationOptionKeyLSCacheGUID = "LSCacheGUID";              // string

// Application states, as the state monitor reports them.
enum RHVApplicationState : std::int64_t {
  RHVApplicationStateUnknown = 0,
  RHVApplicationStateTerminated = 1,
  RHVApplicationStateBackgroundTaskSuspended = 2,
  RHVApplicationStateBackgroundRunning = 4,
  RHVApplicationStateForegroundRunning = 8,
  RHVApplicationStateProcessServer = 16,
  RHVApplicationStateForegroundRunningObscured = 32,
};

inline constexpr const char* kRHVErrorDomain = "platform.apps";
enum RHVErrorCode : std::int64_t {
  kRHVErrorNoSuchApplication = 1,
  kRHVErrorLaunchFailed = 2,
  kRHVErrorInvalidOptions = 3,
};

inline constexpr const char* kRHVSettingsDomain = "com.orvek.ApplicationLifecycle";
inline constexpr const char* kRHVLaunchFailuresKey = "LaunchFailures";
inline constexpr const char* kRHVLaunchDelaysKey = "LaunchDelays";

// What a launched application finds in its environment.
inline constexpr const char* kRHVBundleIdentifierEnvironment = "APP_BUNDLE_IDENTIFIER";
inline constexpr const char* kRHVContainerEnvironment = "APP_DATA_CONTAINER";
inline constexpr const char* kRHVPayloadURLEnvironment = "APP_PAYLOAD_URL";

struct RHVApplicationRecord {
  std::string bundleIdentifier;
  std::filesystem::path bundlePath;
  std::filesystem::path executablePath;
};

class RHVApplications {
 public:
  static bool isValidBundleIdentifier(std::string_view bundleIdentifier);
  static std::vector<RHVApplicationRecord> installedApplications();
  static std::optional<RHVApplicationRecord> applicationForBundleIdentifier(std::string_view bundleIdentifier);
  static bool applicationIsInstalled(std::string_view bundleIdentifier) {
    return applicationForBundleIdentifier(bundleIdentifier).has_value();
  }
  // The application's data container, made when it is not there yet.
  static Result<std::filesystem::path> dataContainerForBundleIdentifier(std::string_view bundleIdentifier);
  // Writes a bundle for `executable` (linked, not copied) under the device root: for tests
  // and the demo, which install their sample applications this way.
  static Result<RHVApplicationRecord> install(std::string_view bundleIdentifier, const std::filesystem::path& executable);
};

}  // namespace platform::apps
