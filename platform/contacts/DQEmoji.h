// Whether a text holds an emoji: a pictographic character, one shown as an emoji by
// default, a regional-indicator flag letter, or the emoji variation selector.
#pragma once

#include <string_view>

namespace platform::contacts {

bool DQStringContainsEmojiCharacters(std::string_view utf8);

}  // namespace platform::contacts
