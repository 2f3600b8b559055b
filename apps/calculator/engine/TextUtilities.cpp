/*
 * Splits UTF-8 text into user-perceived characters and answers questions about them. Apart from
 * the code point count, each function calls characterBoundaries afresh and works on the byte
 * offsets it returns, so a call costs a pass over the whole text. That list is never empty and its
 * last entry is the text's end, so n characters give n + 1 entries.
 */
#include "apps/calculator/engine/TextUtilities.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace calculator {

std::vector<std::size_t> characterBoundaries(std::string_view text) {
  std::vector<std::size_t> bounds;
  bool ascii = true;
  for (char c : text) {
    // CR LF is one character although both bytes are ASCII, so a CR must go through ICU: "a\r\nb"
    // gives 0, 1, 3, 4.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') ascii = false;
  }
  // Plain ASCII without CR is one character per byte; the number texts always are.
  if (ascii) {
    for (std::size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
    return bounds;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    utext_close(ut);
    for (std::size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
    return bounds;
  }
  // A UText opened over UTF-8 reports native positions in bytes, so the breaks need no conversion
  // from UTF-16.
  it->setText(ut, status);
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) bounds.push_back(static_cast<std::size_t>(b));
  utext_close(ut);
  if (bounds.empty()) bounds.push_back(0);
  return bounds;
}

std::size_t characterCount(std::string_view text) { return characterBoundaries(text).size() - 1; }

std::string lastCharacter(std::string_view text) {
  // The second-to-last boundary is where the last character starts. An "e" with a combining acute
  // takes three bytes and gives 0, 3, so both come back together; empty text has one boundary and
  // gives an empty string.
  auto bounds = characterBoundaries(text);
  if (bounds.size() < 2) return {};
  std::size_t start = bounds[bounds.size() - 2];
  return std::string(text.substr(start));
}

std::string removingLastCharacter(std::string_view text) {
  auto bounds = characterBoundaries(text);
  if (bounds.size() < 2) return {};
  return std::string(text.substr(0, bounds[bounds.size() - 2]));
}

std::optional<std::string> characterAt(std::string_view text, std::size_t index) {
  auto bounds = characterBoundaries(text);
  if (index + 1 >= bounds.size()) return std::nullopt;
  return std::string(text.substr(bounds[index], bounds[index + 1] - bounds[index]));
}

std::optional<std::size_t> indexForStringIndex(std::string_view text, std::size_t byteOffset) {
  // Only the start of a character has an index: the end of the text, or a position inside a
  // character (between a letter and its accent), has none.
  auto bounds = characterBoundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (byteOffset == bounds[i]) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> stringIndexForIndex(std::string_view text, std::size_t index) {
  auto bounds = characterBoundaries(text);
  if (index + 1 >= bounds.size()) return std::nullopt;
  return bounds[index];
}

std::size_t unicodeScalarLength(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so one byte per code point is
    // counted. An "e" with a combining acute (65 CC 81) counts 2 here but 1 in characterCount.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace calculator
