// The writing direction of a part of an attributed text. The text layer lays out with pango,
// which honours the bidirectional embedding and override controls, so a direction set on a
// range is carried in the text itself: the range is enclosed in the control each value names
// and a closing pop, and the runs move with their characters.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/ui/Graphics.h"

namespace platform::ui {

// A direction, plus a format type: an embedding keeps the characters' own order inside the
// range, an override lays every character out in the direction given.
inline constexpr int NSWritingDirectionNatural = -1;
inline constexpr int NSWritingDirectionLeftToRight = 0;
inline constexpr int NSWritingDirectionRightToLeft = 1;
inline constexpr int NSWritingDirectionEmbedding = 0;
inline constexpr int NSWritingDirectionOverride = 2;

// `text` with `directions` (outermost first, each a direction plus a format type: 2 is left to
// right with override) set on `range`. The controls take the attributes of the range's first
// character. An empty range or list, a range past the end or a value that names no direction
// leaves the text as it was.
NSAttributedString NSAttributedStringWithWritingDirection(const NSAttributedString& text, NSRange range,
                                                          const std::vector<int>& directions);

// The directions set on the range that opens at the UTF-16 offset `index`, outermost first;
// empty when none opens there.
std::vector<int> NSWritingDirectionAtIndex(const NSAttributedString& text, std::size_t index);

}  // namespace platform::ui
