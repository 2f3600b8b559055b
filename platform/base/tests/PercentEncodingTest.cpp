/*
 * Checks percent encoding from a table of texts, extra characters to keep, and expected results.
 */
#include "platform/base/PercentEncoding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PercentEncodingTest, OnlyUnreservedAndTheCallersCharactersStayAndEveryOtherByteIsEscaped) {
  struct Case {
    std::string_view text, alsoKept, encoded;
  };
  // Both NUL cases need an explicit length, since a literal alone would end at the NUL. The second
  // asks to keep it and still gets %00.
  const Case cases[] = {
      {"Az09-._~", "", "Az09-._~"},
      {"a b&c=d+e", "", "a%20b%26c%3Dd%2Be"},
      {"a/b:c,d@e", "/:,@", "a/b:c,d@e"},
      {"a/b&c", "/:,@", "a/b%26c"},
      {"\xC3\xA9", "", "%C3%A9"},
      {std::string_view("a\0b", 3), "", "a%00b"},
      {std::string_view("a\0b", 3), std::string_view("\0", 1), "a%00b"},
      {"%", "", "%25"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percentEncoded(c.text, c.alsoKept), c.encoded);
  }
}

}  // namespace
}  // namespace platform
