// The titles of the keys: styled texts composed from each key's plain title and the fonts
// of its keypad, with raised exponents and lowered logarithm bases.
#pragma once

#include <memory>
#include <optional>

#include "apps/calculator/engine/CalculatorButton.h"
#include "platform/ui/Graphics.h"

namespace calculator {

struct ButtonFontConfiguration {
  platform::ui::UIFont basicFont;
  platform::ui::UIFont digitFont;
  platform::ui::UIFont basicOperatorFont;
  std::optional<platform::ui::UIFont> scientificFont;

  static const ButtonFontConfiguration& basicKeypadFontConfiguration();
  static const ButtonFontConfiguration& basicCompactKeypadFontConfiguration();
  static const ButtonFontConfiguration& scientificKeypadFontConfiguration();
};

// The key's title, or nothing (None, Delete, and the scientific keys without a
// scientific font).
std::optional<platform::ui::NSAttributedString> attributedStringValue(CalculatorButton key,
                                                                      const ButtonFontConfiguration& fontConfiguration);

// The picture a key shows in place of its title, at the screen's scale: the root and
// reciprocal keys white on clear, the basic keypad's percent key as a template tinted
// with the title colour; nothing for every other key.
std::shared_ptr<platform::ui::UIImage> titlePicture(CalculatorButton key, const ButtonFontConfiguration& fontConfiguration);

}  // namespace calculator
