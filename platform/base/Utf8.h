// The one UTF-8 validator of the tree: every layer that takes text from outside (property
// lists, archives, IPC values, notification names, metric keys) checks it here, and the
// writers of escaped text decode and encode with it.
//
// Well-formed means what the Unicode standard means: no byte that starts no sequence, no
// sequence cut off or interrupted, no overlong form, no surrogate, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Utf8Sequence {
  std::uint32_t codePoint = 0;
  std::size_t length = 0;  // bytes, 1 to 4
};

// The sequence that starts at text[at], or none when it is not well-formed (or at is past
// the end).
std::optional<Utf8Sequence> decodeUtf8(std::string_view text, std::size_t at);

bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of a code point; a surrogate or a value past U+10FFFF becomes
// U+FFFD, so that what is written is always well-formed.
void appendUtf8(std::string& out, std::uint32_t codePoint);

}  // namespace platform
