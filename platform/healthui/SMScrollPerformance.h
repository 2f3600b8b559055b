// The option of a scroll performance test that names the display category to scroll.
#pragma once

namespace platform::healthui {

inline constexpr const char* kSMScrollPerformanceOptionCategoryKey = "SMScrollPerformanceOptionCategory";

}  // namespace platform::healthui
