// The watch's synced domain, and its two keys that say how it is worn: on which wrist, and
// on which side its crown sits. The orientation pane and the set-up's choices both write
// them, so they are spelled once.
#pragma once

namespace vazuda {

inline constexpr const char* kTRVWatchDomain = "com.orvek.vesk";
inline constexpr const char* kTRVWornOnRightArmKey = "wornOnRightArm";
inline constexpr const char* kTRVInvertUIKey = "invertUI";

}  // namespace vazuda
