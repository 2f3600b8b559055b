/*
 * Checks the UTF-8 helpers from three sides: whether a whole text is well formed, what one
 * decoding step yields at a byte offset, and which bytes a code point is appended as. The tests
 * share no state.
 */
#include "platform/base/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Utf8Test, AcceptsWellFormedTextAndRefusesEveryKindOfMalformedSequence) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The NUL case gives its length, since a string built from the bare literal would stop at the
  // NUL. The last case splits its literal, because otherwise the "a" would be read as one more hex
  // digit of \x82.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"two-byte", "\xC3\xA9", true},
      {"three-byte", "\xE2\x82\xAC", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"last code point", "\xF4\x8F\xBF\xBF", true},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"first after the surrogates", "\xEE\x80\x80", true},
      {"lone continuation byte", "\x80", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong two-byte C1", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF byte", "a\xFF", false},
      {"cut off at the end", "a\xE2\x82", false},
      {"interrupted by ASCII", "\xE2\x82" "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

TEST(Utf8Test, DecodesOneSequenceAtATime) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  auto first = decodeUtf8(text, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->codePoint, 0x61u);
  EXPECT_EQ(first->length, 1u);
  auto second = decodeUtf8(text, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->codePoint, 0xE9u);
  EXPECT_EQ(second->length, 2u);
  // Offsets count bytes: "a" takes one and the next character two, so the third starts at 1 + 2 =
  // 3.
  auto third = decodeUtf8(text, 3);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->codePoint, 0x1F600u);
  EXPECT_EQ(third->length, 4u);
  EXPECT_FALSE(decodeUtf8(text, 2)) << "a continuation byte starts nothing";
  EXPECT_FALSE(decodeUtf8(text, text.size()));
}

TEST(Utf8Test, EncodesCodePointsAndReplacesWhatIsNoCharacter) {
  std::string out;
  // The last two points, a surrogate and one past U+10FFFF, each come out as EF BF BD, the bytes
  // of U+FFFD.
  for (std::uint32_t point : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0xD800u, 0x110000u}) appendUtf8(out, point);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform
