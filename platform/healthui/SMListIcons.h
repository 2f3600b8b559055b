// The health UI library's list icons: the small glyph shown beside a data type's name in
// lists (a display type's listIconImageName names it).
//
// Contract:
// - SMListIconImageNamed gives the icon of a name some display type carries: 29 by 29
//   points at the screen's scale (2 when unknown), a rounded square in the colour of the
//   type's category with a white glyph. Nothing for any other name.
// - SMDisplayCategoryListIcon gives a browsed category's icon the same way, in its own
//   colour; nothing for the characteristics or an unknown category.
// - The icons are drawn here; the library ships no image files.
#pragma once

#include <memory>
#include <string>

#include "platform/healthui/SMDisplayCategory.h"
#include "platform/ui/Graphics.h"

namespace platform::healthui {

inline constexpr double kSMListIconSize = 29;

std::shared_ptr<ui::UIImage> SMListIconImageNamed(const std::string& name);
std::shared_ptr<ui::UIImage> SMDisplayCategoryListIcon(const SMDisplayCategory& category);

}  // namespace platform::healthui
