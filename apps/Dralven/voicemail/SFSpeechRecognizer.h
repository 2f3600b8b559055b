// The speech recogniser's word on which languages it can transcribe without the network.
// Its models are folders under the device root's "/var/mobile/Library/Speech/OfflineModels",
// one a locale ("en_CA", ...). No folder there is no model, an empty list; a folder that
// cannot be read is an error, never taken as empty.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace dralven {

inline constexpr const char* kSFOfflineModelsPhonePath = "/var/mobile/Library/Speech/OfflineModels";

class SFSpeechRecognizer {
 public:
  // Read off the main queue; the answer comes on the main queue.
  static void fetchSupportedForcedOfflineLocales(std::function<void(platform::Result<std::vector<std::string>>)> completion);
  // The same read, done here.
  static platform::Result<std::vector<std::string>> supportedForcedOfflineLocales();
};

// The internal-build switch: the device's "InternalBuild" property, false when unset.
bool CPIsInternalDevice();

}  // namespace dralven
