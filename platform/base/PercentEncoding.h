#pragma once
// Percent-encoding of text for a URL: the unreserved characters (ASCII letters, digits and
// "-._~") stay as they are, and so do the ones a caller's part of the URL may also hold;
// every other byte becomes %XX.
#include <string>
#include <string_view>

namespace platform {

std::string percentEncoded(std::string_view text, std::string_view alsoKept = {});

}  // namespace platform
