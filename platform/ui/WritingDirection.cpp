/*
 * Carries a writing direction inside the text itself, as bidirectional control characters around a
 * range, and reads it back from there. Setting a direction builds a new string and then moves the
 * old attribute runs onto it; reading one looks for opening controls at a single offset. Callers
 * count in UTF-16 units while the string is UTF-8, so offsets are converted before bytes are cut.
 */
#include "platform/ui/WritingDirection.h"

#include <algorithm>
#include <string>

namespace platform::ui {

namespace {

// U+202A..U+202E in UTF-8: E2 80 AA..AE; each one UTF-16 unit.
constexpr unsigned char kLead0 = 0xE2, kLead1 = 0x80;
constexpr unsigned char kLRE = 0xAA, kRLE = 0xAB, kPDF = 0xAC, kLRO = 0xAD, kRLO = 0xAE;

std::string control(unsigned char last) { return std::string{char(kLead0), char(kLead1), char(last)}; }

// The four sums are 0 to 3, so 3 is right to left with override and gives U+202E. Natural (-1) and
// other values return false and leave `out` alone.
bool controlFor(int value, unsigned char& out) {
  switch (value) {
    case NSWritingDirectionLeftToRight | NSWritingDirectionEmbedding: out = kLRE; return true;
    case NSWritingDirectionRightToLeft | NSWritingDirectionEmbedding: out = kRLE; return true;
    case NSWritingDirectionLeftToRight | NSWritingDirectionOverride: out = kLRO; return true;
    case NSWritingDirectionRightToLeft | NSWritingDirectionOverride: out = kRLO; return true;
    default: return false;
  }
}

}  // namespace

NSAttributedString NSAttributedStringWithWritingDirection(const NSAttributedString& text, NSRange range,
                                                          const std::vector<int>& directions) {
  const std::size_t length = text.length();
  if (directions.empty() || range.length == 0 || range.location >= length) return text;
  // Clamped by subtraction, so a huge length cannot overflow: in 10 units, location 7 with length
  // 9 is cut to 3.
  range.length = std::min(range.length, length - range.location);
  std::string opens, closes;
  for (int value : directions) {
    unsigned char c = 0;
    if (!controlFor(value, c)) return text;
    opens += control(c);
    closes += control(kPDF);
  }
  // Each control is three bytes but one UTF-16 unit, so run positions shift by the number of
  // directions, not of bytes.
  const std::size_t k = directions.size();
  const std::string& s = text.string();
  const std::size_t from = utf8OffsetOfUtf16(s, range.location), to = utf8OffsetOfUtf16(s, range.end());
  NSAttributedString out(s.substr(0, from) + opens + s.substr(from, to - from) + closes + s.substr(to));
  // A run that starts at the range's start takes the opening controls, one that ends at its
  // end the closing ones, so the controls carry the range's own attributes.
  const auto begin = [&](std::size_t b) { return b <= range.location ? b : b < range.end() ? b + k : b + 2 * k; };
  // With range 2 to 5 and one direction, a run end at 2 stays, one at 3 moves to 4 and one at 5
  // moves to 7, past the closing control.
  const auto end = [&](std::size_t e) { return e <= range.location ? e : e < range.end() ? e + k : e + 2 * k; };
  for (const auto& run : text.runs()) {
    const std::size_t b = begin(run.range.location), e = end(run.range.end());
    out.addAttributes(run.attributes, {b, e > b ? e - b : 0});
  }
  return out;
}

std::vector<int> NSWritingDirectionAtIndex(const NSAttributedString& text, std::size_t index) {
  const std::string& s = text.string();
  std::vector<int> out;
  if (index >= text.length()) return out;
  for (std::size_t at = utf8OffsetOfUtf16(s, index);
       at + 2 < s.size() && static_cast<unsigned char>(s[at]) == kLead0 && static_cast<unsigned char>(s[at + 1]) == kLead1;
       at += 3) {
    switch (static_cast<unsigned char>(s[at + 2])) {
      case kLRE: out.push_back(NSWritingDirectionLeftToRight | NSWritingDirectionEmbedding); break;
      case kRLE: out.push_back(NSWritingDirectionRightToLeft | NSWritingDirectionEmbedding); break;
      case kLRO: out.push_back(NSWritingDirectionLeftToRight | NSWritingDirectionOverride); break;
      case kRLO: out.push_back(NSWritingDirectionRightToLeft | NSWritingDirectionOverride); break;
      // A closing pop also starts with E2 80 and ends the list here, as does an ellipsis (E2 80
      // A6).
      default: return out;
    }
  }
  return out;
}

}  // namespace platform::ui
