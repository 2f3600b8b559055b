// A writing direction set on part of a text: the controls the layout honours, the runs moved
// with their characters, and what is refused.
#include <gtest/gtest.h>

#include "platform/ui/WritingDirection.h"

namespace ui = platform::ui;

namespace {

const std::string kLRO = "\u202D", kRLE = "\u202B", kPDF = "\u202C";

ui::NSTextAttributes sized(double points) {
  ui::NSTextAttributes a;
  a.font = ui::UIFont::systemFontOfSize(points);
  return a;
}

double pointsAt(const ui::NSAttributedString& s, std::size_t index) {
  auto font = s.attributesAtIndex(index).font;
  return font ? font->pointSize() : 0;
}

}  // namespace

TEST(WritingDirectionTest, ARangeIsEnclosedInItsControlsAndTheRunsMoveWithTheirCharacters) {
  // "5'12\"" in 30 pt, then "/KM" in 18 pt: the value carries the override.
  ui::NSAttributedString pace("5'12\"/KM", sized(30));
  pace.addAttributes(sized(18), {5, 3});
  const auto out = ui::NSAttributedStringWithWritingDirection(
      pace, {0, 5}, {ui::NSWritingDirectionLeftToRight | ui::NSWritingDirectionOverride});
  EXPECT_EQ(out.string(), kLRO + "5'12\"" + kPDF + "/KM");
  EXPECT_EQ(ui::NSWritingDirectionAtIndex(out, 0), std::vector<int>{2});
  EXPECT_TRUE(ui::NSWritingDirectionAtIndex(out, 1).empty());
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(pointsAt(out, i), 30) << i;
  for (std::size_t i = 7; i < 10; ++i) EXPECT_EQ(pointsAt(out, i), 18) << i;

  // Nested, in the middle of a text beyond ASCII.
  const ui::NSAttributedString mixed("é12ab", sized(10));
  const auto nested = ui::NSAttributedStringWithWritingDirection(mixed, {1, 2}, {1, 2});
  EXPECT_EQ(nested.string(), "é" + kRLE + kLRO + "12" + kPDF + kPDF + "ab");
  EXPECT_EQ(ui::NSWritingDirectionAtIndex(nested, 1), (std::vector<int>{1, 2}));
  EXPECT_EQ(nested.length(), 9u);
}

TEST(WritingDirectionTest, NothingToSetLeavesTheTextAsItWas) {
  const ui::NSAttributedString text("42KM", sized(12));
  const struct {
    ui::NSRange range;
    std::vector<int> directions;
  } cases[] = {
      {{0, 2}, {}},        // no direction
      {{0, 0}, {2}},       // an empty range
      {{4, 1}, {2}},       // past the end
      {{0, 2}, {-1}},      // natural names no control
      {{0, 2}, {2, 7}},    // one value names none
  };
  for (const auto& c : cases) EXPECT_EQ(ui::NSAttributedStringWithWritingDirection(text, c.range, c.directions), text);
}
