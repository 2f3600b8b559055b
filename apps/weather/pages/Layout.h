// Where the pages, the hourly belt and the picker mirror their layout, and how a page
// position maps to the pager's offset when they do.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/ui/Application.h"

namespace weather {

inline bool IsUIRTL() {
  return platform::ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() ==
         platform::ui::UIUserInterfaceLayoutDirection::RightToLeft;
}

// The page under the pager offset `x` for pages `width` wide: the nearest one, halves away
// from zero, counted from the right in a right-to-left layout of two pages or more. It may
// lie outside the list; callers check.
inline std::int32_t WAPageForOffset(double x, double width, std::size_t count, bool rightToLeft) {
  if (!(width > 0)) return 0;
  const auto page = static_cast<std::int32_t>(std::round(static_cast<float>(x) / static_cast<float>(width)));
  return rightToLeft && count >= 2 ? static_cast<std::int32_t>(count) - 1 - page : page;
}

// The pager offset that shows page `index`.
inline double WAOffsetForPage(std::int64_t index, double width, std::size_t count, bool rightToLeft) {
  const float w = static_cast<float>(width);
  return rightToLeft ? w * static_cast<float>(count) - static_cast<float>(index) * w - w : static_cast<float>(index) * w;
}

}  // namespace weather
