/*
 * Decodes the text one code point at a time and stops at the first that counts as an emoji; empty
 * text gives false.
 */
#include "platform/contacts/DQEmoji.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace platform::contacts {

bool DQStringContainsEmojiCharacters(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence but still moves i on, so the loop
    // continues past bad bytes.
    if (c < 0) continue;
    if (c == 0xFE0F || (c >= 0x1F1E6 && c <= 0x1F1FF)) return true;
    if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) {
      return true;
    }
  }
  return false;
}

}  // namespace platform::contacts
