/*
 * Lists the offline speech models by reading folder names under the device root, and answers the
 * internal-build question from a device property. The fetch runs the same read on a background
 * queue and brings its result, list or error, to the main queue unchanged.
 */
#include "apps/Dralven/voicemail/SFSpeechRecognizer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/device/DeviceProperties.h"
#include "platform/dispatch/Queue.h"

namespace dralven {

namespace fs = std::filesystem;

platform::Result<std::vector<std::string>> SFSpeechRecognizer::supportedForcedOfflineLocales() {
  // relative_path drops the leading slash; joining an absolute path would discard the device root
  // and look at the host's own "/var/mobile" instead.
  const fs::path folder = platform::files::deviceRoot() / fs::path(kSFOfflineModelsPhonePath).relative_path();
  std::error_code ec;
  // A missing folder gives false with ec clear and so an empty list; false with ec set means the
  // look itself failed.
  if (!fs::exists(folder, ec)) {
    if (ec) return platform::Error::withDescription(platform::files::kErrorDomain, ec.value(), "The speech models' folder cannot be looked at: " + folder.string());
    return std::vector<std::string>{};
  }
  std::vector<std::string> locales;
  fs::directory_iterator it(folder, ec);
  if (ec) return platform::Error::withDescription(platform::files::kErrorDomain, ec.value(), "The speech models' folder cannot be read: " + folder.string());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return platform::Error::withDescription(platform::files::kErrorDomain, ec.value(), "The speech models' folder cannot be read: " + folder.string());
    // Plain files are passed over; the name of each subfolder is taken as the locale without
    // further checks.
    if (it->is_directory(ec)) locales.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end one, so the loop stops before its own check
  // can see the error. Without this test a half-read folder would pass for a full list.
  if (ec) return platform::Error::withDescription(platform::files::kErrorDomain, ec.value(), "The speech models' folder cannot be read: " + folder.string());
  // Directory order is unspecified, so sorting gives callers a stable list.
  std::sort(locales.begin(), locales.end());
  return locales;
}

// The completion is called without a test, so it must not be empty.
void SFSpeechRecognizer::fetchSupportedForcedOfflineLocales(std::function<void(platform::Result<std::vector<std::string>>)> completion) {
  platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async([completion = std::move(completion)] {
    auto locales = supportedForcedOfflineLocales();
    platform::dispatch::Queue::main()->async([completion, locales] { completion(locales); });
  });
}

bool CPIsInternalDevice() { return platform::device::TBGetBoolAnswer(platform::device::kPropertyInternalBuild); }

}  // namespace dralven
