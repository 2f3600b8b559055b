// What camera-start's benchmark and its baseline daemon share.
#pragma once

namespace camerastart {

inline constexpr const char* kBusName = "com.orvek.camera-start.baseline";
inline constexpr const char* kLaunchEvent = "com.orvek.camera-start.baseline.launch";
// Under the device root: the files varstind wrote at its start, left by the benchmark; the
// baseline's copies of them; its word on the round.
inline constexpr const char* kInputFolder = "/var/db/camera-start-baseline/in";
inline constexpr const char* kOutputFolder = "/var/db/camera-start-baseline/out";
inline constexpr const char* kResultFile = "/var/db/camera-start-baseline/result";

}  // namespace camerastart
