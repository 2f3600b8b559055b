// Texts as the user sees them: user-perceived characters (extended grapheme clusters), so a
// combining accent or a CR LF pair counts, and is deleted, as one character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calculator {

// The UTF-8 byte offsets where each character starts, and the text's end last.
std::vector<std::size_t> characterBoundaries(std::string_view text);
std::size_t characterCount(std::string_view text);
std::string lastCharacter(std::string_view text);
std::string removingLastCharacter(std::string_view text);
// The character at a position counted in characters; none at or after the end.
std::optional<std::string> characterAt(std::string_view text, std::size_t index);
// The character position of a byte offset (an offset inside a character gives that
// character); none at or after the end.
std::optional<std::size_t> indexForStringIndex(std::string_view text, std::size_t byteOffset);
// The byte offset where the i-th character starts; none at or after the character count.
std::optional<std::size_t> stringIndexForIndex(std::string_view text, std::size_t index);
// Code points (a surrogate pair, or a four-byte UTF-8 sequence, counts once).
std::size_t unicodeScalarLength(std::string_view text);

}  // namespace calculator
