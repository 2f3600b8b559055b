// The device's properties ("HasSEP", ...), kept in a settings file under the device root
// so that tests can give the phone hardware it has not got. A missing or damaged file, or a
// missing key, answers false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace platform::device {

inline constexpr const char* kDevicePropertiesPhonePath = "/var/mobile/Library/DeviceProperties.json";
inline constexpr const char* kPropertyHasSEP = "HasSEP";
// Whether the phone's hardware pairs with wrist devices.
inline constexpr const char* kPropertyWatchCompanion = "watch-companion";
// Whether the phone has the face-recognition camera (and so a side button that opens the wallet).
inline constexpr const char* kPropertyFaceRecognitionCamera = "FaceRecognitionCamera";
// Whether the user has the phone in low-power mode.
inline constexpr const char* kPropertyLowPowerMode = "LowPowerMode";

bool TBGetBoolAnswer(const std::string& key);
Status setBoolAnswer(const std::string& key, bool value);

// Text answers ("BuildVersion", ...): none for a missing key or one that holds no text.
inline constexpr const char* kPropertyBuildVersion = "BuildVersion";
inline constexpr const char* kPropertyInternalBuild = "InternalBuild";
std::optional<std::string> TBGetStringAnswer(const std::string& key);
Status setStringAnswer(const std::string& key, const std::string& value);

// The phone's own secure element: its identifiers, comma-separated text; none when the
// phone has none.
inline constexpr const char* kPropertySecureElementIdentifiers = "SecureElementIdentifiers";

// The phone's hardware product type, an opaque 32-bit code; 0 when the file names none.
inline constexpr const char* kPropertyProductType = "ProductType";
std::uint32_t TBGetProductType();
Status setProductType(std::uint32_t productType);

}  // namespace platform::device
