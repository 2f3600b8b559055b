// Text: measuring, wrapping, truncation in both directions, baselines, text styles by
// content size, and text fields and text views asking their delegate before each change.
#include <gtest/gtest.h>

#include "platform/ui/Layout.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// Latin, Hebrew and Arabic samples share one need: at 17 points they take three lines or more when
// wrapped to 120 points, yet fit on one line at 1000. Shortening one would defeat the wrapping and
// truncation tests before any layout rule is checked.
const char* kLatin = "The quick brown fox jumps over the lazy dog near the river bank";
const char* kHebrew = "\u05D4\u05E9\u05E2\u05D5\u05DF \u05E9\u05DC \u05D4\u05D9\u05D3 \u05DE\u05E6\u05D9\u05D2 \u05D0\u05EA "
                      "\u05D4\u05D6\u05DE\u05DF \u05D5\u05D0\u05EA \u05D4\u05D4\u05D5\u05D3\u05E2\u05D5\u05EA \u05D4\u05D0\u05D7\u05E8\u05D5\u05E0\u05D5\u05EA";
const char* kArabic = "\u0627\u0644\u0633\u0627\u0639\u0629 \u062A\u0639\u0631\u0636 \u0627\u0644\u0648\u0642\u062A "
                      "\u0648\u0627\u0644\u0631\u0633\u0627\u0626\u0644 \u0627\u0644\u062C\u062F\u064A\u062F\u0629 \u0643\u0644 \u064A\u0648\u0645";

// Builds a label whose frame has exactly the height it asks for at the given width. The frame
// keeps the width passed in, not the measured one, so wrapping and truncation are judged against
// the same width that was measured.
std::shared_ptr<UILabel> label(const std::string& text, double width, std::size_t lines, NSLineBreakMode mode) {
  auto l = std::make_shared<UILabel>();
  l->setText(text);
  l->setFont(UIFont::systemFontOfSize(17));
  l->setNumberOfLines(lines);
  l->setLineBreakMode(mode);
  // A height of 0 sets no limit here: the wrapping test gets three lines or more out of this call.
  // Font, line count and break mode have to be set before it, since the answer depends on them.
  CGSize s = l->sizeThatFits({width, 0});
  l->setFrame({0, 0, width, s.height});
  return l;
}

TEST(TextTest, WrappingGrowsHeightByLinesAndKeepsWithinTheWidth) {
  AppDriver d;
  struct Case {
    const char* text;
    bool rtl;
  };
  for (Case c : {Case{kLatin, false}, Case{kHebrew, true}, Case{kArabic, true}}) {
    SCOPED_TRACE(c.text);
    // With a limit of one line and ample width this gives the height of a single line, the
    // yardstick for the wrapped label below, where a limit of 0 lets the lines run on.
    auto one = label(c.text, 1000, 1, NSLineBreakMode::ByWordWrapping);
    auto wrapped = label(c.text, 120, 0, NSLineBreakMode::ByWordWrapping);
    EXPECT_EQ(one->visibleLines().size(), 1u);
    auto lines = wrapped->visibleLines();
    EXPECT_GE(lines.size(), 3u);
    EXPECT_LE(wrapped->sizeThatFits({120, 0}).width, 120);
    // Three lines would be about three times the height of one. The factor 2.5 leaves room for
    // rounding and still fails if only two lines were made room for.
    EXPECT_GT(wrapped->frame().height(), one->frame().height() * 2.5);
    EXPECT_FALSE(wrapped->isTruncated());
    // Only the text is set, with no direction, so rightToLeft has to be worked out from the
    // characters themselves.
    TextLayoutParams p;
    p.text = NSAttributedString(c.text);
    EXPECT_EQ(measureText(p).rightToLeft, c.rtl);
  }
}

// Measurements are remembered; a question that differs in anything that changes the
// answer must not get an old one.
TEST(TextTest, ARememberedMeasurementIsNeverTheAnswerToAnotherQuestion) {
  AppDriver d;
  TextLayoutParams p;
  p.text = NSAttributedString("Remembered width");
  p.font = UIFont::systemFontOfSize(12);
  // The base question is asked before its variants, so its answer is already there to be wrongly
  // reused. Each variant is a copy with one thing changed, which ties a failure to the one
  // property that was overlooked.
  TextMetrics first = measureText(p);
  TextLayoutParams bigger = p;
  bigger.font = UIFont::systemFontOfSize(24);
  TextLayoutParams bold = p;
  bold.font = UIFont::boldSystemFontOfSize(12);
  TextLayoutParams runs = p;
  NSTextAttributes large;
  large.font = UIFont::systemFontOfSize(30);
  // The range covers the ten letters of "Remembered". The base font stays at 12 points, so this
  // question differs from the first only in its attribute runs, and the 30 point letters must make
  // the line taller.
  runs.text.addAttributes(large, {0, 10});
  TextLayoutParams narrow = p;
  narrow.width = 40;
  // Copied from narrow rather than from p, so these two differ only in the line limit: at 40
  // points wide one wraps to several lines, the other stops at one and reports that it was cut.
  TextLayoutParams oneLine = narrow;
  oneLine.numberOfLines = 1;
  EXPECT_GT(measureText(bigger).size.width, first.size.width);
  EXPECT_GT(measureText(bold).size.width, first.size.width);
  EXPECT_GT(measureText(runs).size.height, first.size.height);
  EXPECT_GT(measureText(narrow).lineCount, 1u);
  EXPECT_EQ(measureText(oneLine).lineCount, 1u);
  EXPECT_TRUE(measureText(oneLine).truncated);
  // The first question is repeated after all the others, which shows that none of their answers
  // has taken its place.
  TextMetrics again = measureText(p);
  EXPECT_EQ(again.size, first.size);
  EXPECT_EQ(again.lineCount, first.lineCount);
}

TEST(TextTest, TruncationPutsTheEllipsisAtTheLogicalEndInBothDirections) {
  AppDriver d;
  for (const char* text : {kLatin, kHebrew}) {
    SCOPED_TRACE(text);
    auto tail = label(text, 120, 1, NSLineBreakMode::ByTruncatingTail);
    ASSERT_TRUE(tail->isTruncated());
    auto lines = tail->visibleLines();
    ASSERT_EQ(lines.size(), 1u);
    // The logical end of the text is replaced; its start survives.
    std::string first = std::string(text).substr(0, 3);
    // The comparison is by bytes. Three bytes are "The" in Latin but one and a half letters in
    // Hebrew, where each letter takes two bytes in UTF-8; that is enough for a prefix test. rfind
    // with position 0 can match only at the start of the line.
    EXPECT_EQ(lines[0].rfind(first, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\u2026"), std::string::npos) << lines[0];
    auto head = label(text, 120, 1, NSLineBreakMode::ByTruncatingHead);
    auto hl = head->visibleLines();
    ASSERT_EQ(hl.size(), 1u);
    // visibleLines gives text in logical order, so a line cut at its head begins with the ellipsis
    // in the string for Hebrew too, although it is drawn at the right.
    EXPECT_EQ(hl[0].rfind("\u2026", 0), 0u) << hl[0];
    // Two lines then an ellipsis.
    auto two = label(text, 120, 2, NSLineBreakMode::ByTruncatingTail);
    EXPECT_EQ(two->visibleLines().size(), 2u);
    EXPECT_TRUE(two->isTruncated());
  }
}

TEST(TextTest, NaturalAlignmentIsTheLeadingEdgeOfTheLayoutDirection) {
  AppDriver d;
  // Where the ink sits in a wide label: the left or right half.
  auto inkSide = [](const char* text, NSTextAlignment alignment, bool rtl) {
    // Renders a label of its own for each call and tells the side by counting dark pixels, so the
    // result rests on what is drawn and not on a reported alignment.
    auto l = std::make_shared<UILabel>(CGRect{0, 0, 300, 30});
    l->setText(text);
    l->setTextAlignment(alignment);
    // The white background keeps every pixel without ink above the 0.5 threshold used below, so
    // only the text is counted.
    l->setBackgroundColor(UIColor::whiteColor());
    if (rtl) l->setSemanticContentAttribute(UISemanticContentAttribute::ForceRightToLeft);
    // Scale 1 makes one pixel of one point, so the loops can walk the image with the label's own
    // 300 by 30 size and split it at x = 150.
    UIGraphicsBeginImageContextWithOptions({300, 30}, true, 1);
    l->renderTree(*UIGraphicsGetCurrentContext());
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    int left = 0, right = 0;
    for (int x = 0; x < 300; ++x) {
      for (int y = 0; y < 30; ++y) {
        if (img->pixelAt(x, y).red < 0.5) (x < 150 ? left : right)++;
      }
    }
    return left > right ? "left" : "right";
  };
  const char* hebrew = "\u05E9\u05DC\u05D5\u05DD";
  EXPECT_STREQ(inkSide("Short", NSTextAlignment::Natural, false), "left");
  // Natural follows the direction of the label and not the script of its text: Hebrew in a
  // left-to-right label still sits at the left, and Latin in a right-to-left one at the right.
  EXPECT_STREQ(inkSide(hebrew, NSTextAlignment::Natural, false), "left");
  EXPECT_STREQ(inkSide("Short", NSTextAlignment::Natural, true), "right");
  EXPECT_STREQ(inkSide(hebrew, NSTextAlignment::Natural, true), "right");
  // An explicit Left or Right is a physical side and is not mirrored when the label is forced
  // right to left.
  EXPECT_STREQ(inkSide(hebrew, NSTextAlignment::Left, true), "left");
  EXPECT_STREQ(inkSide("Short", NSTextAlignment::Right, false), "right");
}

TEST(TextTest, BaselinesAndCapTopSitWhereTheFontPutsThem) {
  AppDriver d;
  // The line break in the text, not the width, makes the second line, so first and last baseline
  // are exactly one line apart.
  auto l = label("Baseline\nsecond line", 300, 0, NSLineBreakMode::ByWordWrapping);
  UIFont f = l->font();
  EXPECT_NEAR(l->firstBaselineFromTop(), f.ascender(), 1.0);
  EXPECT_NEAR(l->lastBaselineFromTop() - l->firstBaselineFromTop(), f.lineHeight(), 1.5);
  EXPECT_NEAR(l->capTopFromTop(), l->firstBaselineFromTop() - f.capHeight(), 0.01);
  EXPECT_GT(f.capHeight(), f.xHeight());
  // The descender is measured from the baseline with up as positive, so it is a negative number.
  // Code that adds up a line's height has to subtract it.
  EXPECT_LT(f.descender(), 0);
  // A taller frame centres the text: every baseline moves by half the extra height.
  double before = l->firstBaselineFromTop();
  // The 40 extra points are shared evenly above and below the text, which is where the 20 in the
  // check comes from.
  l->setFrame({0, 0, 300, l->frame().height() + 40});
  EXPECT_NEAR(l->firstBaselineFromTop(), before + 20, 0.01);
}

TEST(TextTest, TextStylesScaleWithTheContentSizeCategory) {
  AppDriver d;
  struct Case {
    UIContentSizeCategory category;
    double body;
  };
  for (Case c : {Case{UIContentSizeCategory::ExtraSmall, 14}, Case{UIContentSizeCategory::Large, 17},
                 Case{UIContentSizeCategory::ExtraExtraExtraLarge, 23},
                 Case{UIContentSizeCategory::AccessibilityExtraExtraExtraLarge, 53}}) {
    // The category is passed in, so these sizes do not depend on the application's current
    // setting.
    EXPECT_EQ(UIFont::preferredFontForTextStyle(UIFontTextStyle::Body, c.category).pointSize(), c.body);
  }
  // Scaling a plain number gives a whole result here: 17 becomes 19 one step above Large.
  EXPECT_EQ(UIFontMetrics().scaledValueForValue(17, UIContentSizeCategory::ExtraLarge), 19);
  EXPECT_LT(UIContentSizeCategory::Large, UIContentSizeCategory::AccessibilityMedium);
  EXPECT_TRUE(isAccessibilityCategory(UIContentSizeCategory::AccessibilityMedium));

  // A label that follows the category gets the new size, and the change is announced.
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto l = std::make_shared<UILabel>();
  l->setFont(UIFont::preferredFontForTextStyle(UIFontTextStyle::Footnote));
  // The flag and a font made from a text style are both set before the category changes. The test
  // then touches the label no further, so the new size can come only from the label following the
  // change.
  l->setAdjustsFontForContentSizeCategory(true);
  vc->view()->addSubview(l);
  int posts = 0;
  NSNotificationCenter::defaultCenter().addObserverForName(UIContentSizeCategoryDidChangeNotification, nullptr,
                                                          [&](const NSNotification&) { ++posts; });
  d.application().setPreferredContentSizeCategory(UIContentSizeCategory::ExtraExtraExtraLarge);
  EXPECT_EQ(posts, 1);
  // 13 points is the size of Footnote at the Large category, so anything above it shows that the
  // label took up the larger category.
  EXPECT_GT(l->font().pointSize(), 13);
}

// A text style's descriptor with traits: bold and italic as asked, at the style's size now
// or at a size given; tight leading sets a wrapped text's lines closer than the style's own
// (its baselines nearer each other) and leaves one line's height as it was.
TEST(TextTest, ADescriptorsTraitsMakeTheStylesFontBoldItalicOrTightlyLed) {
  AppDriver d;
  const auto descriptor = UIFontDescriptor::preferredFontDescriptorWithTextStyle(UIFontTextStyle::Subheadline);
  EXPECT_EQ(descriptor.pointSize, 15);
  // A size of 0 keeps the descriptor's own 15 points; any other size replaces it, as in the italic
  // row, which asks for 20 and gets 20. The fields after size are what the font made from them
  // must report.
  struct Case {
    std::uint32_t traits;
    double size;
    UIFontWeight weight;
    bool italic, tight;
    double pointSize;
  } cases[] = {
      {0, 0, UIFontWeight::Regular, false, false, 15},
      {UIFontDescriptorTraitBold, 0, UIFontWeight::Bold, false, false, 15},
      {UIFontDescriptorTraitItalic, 20, UIFontWeight::Regular, true, false, 20},
      {UIFontDescriptorTraitTightLeading, 0, UIFontWeight::Regular, false, true, 15},
      {UIFontDescriptorTraitBold | UIFontDescriptorTraitTightLeading, 0, UIFontWeight::Bold, false, true, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traits);
    const UIFont f = UIFont::fontWithDescriptor(descriptor.fontDescriptorWithSymbolicTraits(c.traits), c.size);
    EXPECT_EQ(f.pointSize(), c.pointSize);
    EXPECT_EQ(f.weight(), c.weight);
    EXPECT_EQ(f.isItalic(), c.italic);
    EXPECT_EQ(f.hasTightLeading(), c.tight);
    // Tight leading shows as a negative leading value, and fonts without the trait must not have
    // one. The height comparison further down relies on that sign.
    EXPECT_EQ(f.leading() < 0, c.tight);
  }
  // The descriptor is of the category it was made in.
  d.application().setPreferredContentSizeCategory(UIContentSizeCategory::ExtraExtraExtraLarge);
  // A descriptor made after the change is larger, while the one at the top of the test was made at
  // Large with 15 points.
  EXPECT_GT(UIFontDescriptor::preferredFontDescriptorWithTextStyle(UIFontTextStyle::Subheadline).pointSize, 15);
  // The category is put back before the Body descriptors below are made, since each takes its size
  // from the category in force: 17 points at Large.
  d.application().setPreferredContentSizeCategory(UIContentSizeCategory::Large);

  const UIFont plain = UIFont::fontWithDescriptor(UIFontDescriptor::preferredFontDescriptorWithTextStyle(UIFontTextStyle::Body), 0);
  const UIFont tight = UIFont::fontWithDescriptor(
      UIFontDescriptor::preferredFontDescriptorWithTextStyle(UIFontTextStyle::Body).fontDescriptorWithSymbolicTraits(UIFontDescriptorTraitTightLeading), 0);
  // Only font and width vary between calls, so any difference between two results comes from the
  // leading.
  auto measured = [](const UIFont& font, double width) {
    TextLayoutParams p;
    p.text = NSAttributedString(kLatin);
    p.font = font;
    p.width = width;
    return measureText(p);
  };
  const TextMetrics oneLine = measured(plain, 2000), oneTight = measured(tight, 2000);
  EXPECT_EQ(oneTight.size.height, oneLine.size.height);
  const TextMetrics wrapped = measured(plain, 120), wrappedTight = measured(tight, 120);
  // The formula below compares gaps one by one, so it holds only if both fonts break the text into
  // the same number of lines.
  ASSERT_EQ(wrapped.lineCount, wrappedTight.lineCount);
  ASSERT_GE(wrapped.lineCount, 3u);
  // Leading acts between lines, and n lines have n - 1 gaps. With four lines and a leading of -2
  // the tight text would be 2 * 3 = 6 points shorter.
  EXPECT_NEAR(wrapped.size.height - wrappedTight.size.height, -tight.leading() * double(wrapped.lineCount - 1), 0.5);
  EXPECT_LT(wrappedTight.lastBaseline, wrapped.lastBaseline);
}

// The text needs far less than the minimum scale to fit 60 points, so the size stops at 17 * 0.8 =
// 13.6. Widening the frame brings it back to 17 and no higher: the size is worked out from the
// current frame, and fitting only ever shrinks.
TEST(TextTest, ShrinkingToFitStopsAtTheMinimumScale) {
  AppDriver d;
  auto l = std::make_shared<UILabel>(CGRect{0, 0, 60, 20});
  l->setText(kLatin);
  l->setAdjustsFontSizeToFitWidth(true);
  l->setMinimumScaleFactor(0.8);
  EXPECT_DOUBLE_EQ(l->effectiveFontSize(), 17 * 0.8);
  l->setFrame({0, 0, 2000, 20});
  EXPECT_DOUBLE_EQ(l->effectiveFontSize(), 17);
}

// Drawing a line that was measured shows the measured layout: no second layout, and the
// same pixels as a layout made for the drawing, at the screen's scale, for every alignment
// and direction (the measured layout has no width, so its line is placed as wrapping would).
TEST(TextTest, AMeasuredLineDrawsWithoutASecondLayoutAndAsAFreshOneWould) {
  AppDriver d;
  constexpr double kWidth = 240, kHeight = 40, kScale = 3;
  // Each call draws into a fresh opaque bitmap of the same size, filled first, so two images can
  // differ only through the layout that was drawn. Begin and end of the image context must stay
  // paired, and the image has to be taken before the end.
  auto draw = [&](const TextLayoutParams& p) {
    UIGraphicsBeginImageContextWithOptions({kWidth, kHeight}, true, kScale);
    CGContext* ctx = UIGraphicsGetCurrentContext();
    ctx->fillRect({0, 0, kWidth, kHeight});
    drawText(ctx->cairo(), p, {0, 4});
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return img;
  };
  struct Case {
    const char* text;
    NSTextAlignment alignment;
    UIUserInterfaceLayoutDirection direction;
  };
  using A = NSTextAlignment;
  const auto ltr = UIUserInterfaceLayoutDirection::LeftToRight, rtl = UIUserInterfaceLayoutDirection::RightToLeft;
  // Counts the cases and so makes each text unique: case n gets n spaces. The full stop after them
  // keeps the spaces inside the line, where they count towards its width, instead of trailing at
  // its end.
  int n = 0;
  for (const char* text : {"Quarterly 12", "\u05E9\u05DC\u05D5\u05DD 12", "1,234.5"}) {
    for (A alignment : {A::Left, A::Center, A::Right, A::Natural, A::Justified}) {
      for (auto direction : {ltr, rtl}) {
        Case c{text, alignment, direction};
        SCOPED_TRACE(std::string(c.text) + " alignment " + std::to_string(static_cast<int>(c.alignment)) +
                     (c.direction == rtl ? " rtl" : " ltr"));
        TextLayoutParams p;
        // A text of its own per case, so that nothing measured before stands in for it.
        p.text = NSAttributedString(std::string(c.text) + std::string(static_cast<std::size_t>(++n), ' ') + ".");
        p.font = UIFont::systemFontOfSize(19);
        p.color = UIColor::whiteColor();
        p.width = kWidth;
        p.numberOfLines = 1;
        p.lineBreakMode = NSLineBreakMode::ByTruncatingTail;
        p.alignment = c.alignment;
        p.direction = c.direction;
        // This drawing has to come before the measurement below. Afterwards a measured layout
        // exists, and there would be no independently made image to compare with.
        auto fresh = draw(p);
        TextLayoutParams unwrapped = p;
        unwrapped.width = -1;
        // The reuse under test applies to a line that fits the drawing width. The padding grows to
        // 30 spaces in the last case, so this guards against a text that has become too wide.
        ASSERT_LT(measureText(unwrapped).size.width, kWidth);
        // The counter is read after measuring and just before drawing, so a layout built in
        // between can only be the drawing's own.
        const auto before = detail::textLayoutsBuilt();
        auto reused = draw(p);
        EXPECT_EQ(detail::textLayoutsBuilt(), before);
        EXPECT_EQ(imageDifference(*fresh, *reused, 8), 0);
      }
    }
  }
  // A line too wide for the drawing width is laid out afresh, with its ellipsis.
  TextLayoutParams wide;
  wide.text = NSAttributedString(kLatin);
  wide.font = UIFont::systemFontOfSize(19);
  wide.width = 100;
  wide.numberOfLines = 1;
  wide.lineBreakMode = NSLineBreakMode::ByTruncatingTail;
  TextLayoutParams unwrapped = wide;
  unwrapped.width = -1;
  // Measured for its effect alone: a layout without a width now exists for this text, and the
  // drawing must still not use it, because the line is wider than 100 points.
  measureText(unwrapped);
  auto before = detail::textLayoutsBuilt();
  draw(wide);
  EXPECT_EQ(detail::textLayoutsBuilt(), before + 1);
  // Wrapped lines measured at the drawing width draw as measured.
  TextLayoutParams wrapped = wide;
  // The added word makes this a text that has not been drawn or measured above, so the first
  // drawing really lays it out.
  wrapped.text = NSAttributedString(std::string(kLatin) + " again");
  wrapped.numberOfLines = 0;
  wrapped.lineBreakMode = NSLineBreakMode::ByWordWrapping;
  auto fresh = draw(wrapped);
  ASSERT_GT(measureText(wrapped).lineCount, 1u);
  before = detail::textLayoutsBuilt();
  auto reused = draw(wrapped);
  EXPECT_EQ(detail::textLayoutsBuilt(), before);
  EXPECT_EQ(imageDifference(*fresh, *reused, 8), 0);

  // A label that shrinks its line to fit lays it out only to measure it.
  auto l = std::make_shared<UILabel>(CGRect{0, 0, 260, 40});
  l->setText("12,345,678,901.5");
  l->setFont(UIFont::systemFontOfSize(40));
  l->setTextAlignment(A::Right);
  l->setAdjustsFontSizeToFitWidth(true);
  EXPECT_LT(l->effectiveFontSize(), 40);
  EXPECT_FALSE(l->isTruncated());
  // The result is not needed. The call lets the label do whatever layout its baseline takes before
  // the counter is read, so that rendering is charged only with layouts of its own.
  l->firstBaselineFromTop();
  const auto measured = detail::textLayoutsBuilt();
  UIGraphicsBeginImageContextWithOptions({260, 40}, false, kScale);
  l->renderTree(*UIGraphicsGetCurrentContext());
  UIGraphicsEndImageContext();
  EXPECT_EQ(detail::textLayoutsBuilt(), measured);
}

TEST(TextTest, AttributedStringsMeasureAndKeepAttributesByRange) {
  AppDriver d;
  NSAttributedString s("Heading and body");
  NSTextAttributes bold;
  bold.font = UIFont::boldSystemFontOfSize(30);
  // The range covers the seven letters of "Heading". Index 3 falls inside it; index 9, in "and",
  // lies outside, and its font stays empty rather than holding a default.
  s.addAttributes(bold, {0, 7});
  EXPECT_EQ(s.attributesAtIndex(3).font, bold.font);
  EXPECT_FALSE(s.attributesAtIndex(9).font.has_value());
  CGRect plain = NSAttributedString("Heading and body").boundingRectWithSize({1000, 0});
  CGRect mixed = s.boundingRectWithSize({1000, 0});
  EXPECT_GT(mixed.height(), plain.height());
  // Lengths and ranges count UTF-16 units: "a" and the Hebrew letter take one each, the emoji a
  // pair of two, which makes 4.
  EXPECT_EQ(utf16Length("a\u05D0\U0001F600"), 4u);
  // The range {1, 2} spans both halves of the emoji's pair, so the whole character is replaced and
  // "a" and "b" remain.
  EXPECT_EQ(replaceUtf16Range("a\U0001F600b", {1, 2}, "x"), "axb");
}

// Writes every question and event into the test's journal, so order can be checked as one list.
// The journal is borrowed, not owned: it has to be set before the field makes its first call and
// must outlive the editing.
class FieldDelegate : public UITextFieldDelegate {
 public:
  std::vector<std::string>* journal;
  std::size_t limit = 6;
  // Judges the text as it would be after the change, not its present length. With "123456" in the
  // field a further digit gives 7 and is refused, while a deletion gives 5 and is allowed even at
  // the limit.
  bool textFieldShouldChangeCharactersInRange(UITextField& f, NSRange r, const std::string& s) override {
    journal->push_back("should " + std::to_string(r.location) + "+" + std::to_string(r.length) + " '" + s + "'");
    return utf16Length(replaceUtf16Range(f.text(), r, s)) <= limit;
  }
  bool textFieldShouldBeginEditing(UITextField&) override {
    journal->push_back("shouldBegin");
    return true;
  }
  void textFieldDidBeginEditing(UITextField&) override { journal->push_back("didBegin"); }
  bool textFieldShouldEndEditing(UITextField&) override {
    journal->push_back("shouldEnd");
    return true;
  }
  void textFieldDidEndEditing(UITextField&) override { journal->push_back("didEnd"); }
  // Resigning happens inside the question, so "shouldEnd" and "didEnd" are journalled before the
  // answer goes back. The false is what pressReturn later reports for the field.
  bool textFieldShouldReturn(UITextField& f) override {
    journal->push_back("return");
    f.resignFirstResponder();
    return false;
  }
};

TEST(TextFieldTest, TypingAsksTheDelegateBeforeEachChangeThenNotifies) {
  AppDriver d;
  std::vector<std::string> journal;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto field = std::make_shared<UITextField>(CGRect{20, 100, 200, 40});
  field->setAccessibilityIdentifier("passkey");
  field->keyboardType = UIKeyboardType::NumberPad;
  auto delegate = std::make_shared<FieldDelegate>();
  delegate->journal = &journal;
  field->setDelegate(delegate);
  vc->view()->addSubview(field);
  auto& nc = NSNotificationCenter::defaultCenter();
  // Registered for this field alone, while the keyboard observer below takes the notification from
  // any sender. The text is read at the moment of posting, so the journal shows that the change
  // was already made.
  nc.addObserverForName(UITextFieldTextDidChangeNotification, field.get(),
                        [&](const NSNotification& n) { journal.push_back("changed " + static_cast<const UITextField*>(n.object)->text()); });
  nc.addObserverForName(UIKeyboardDidShowNotification, nullptr, [&](const NSNotification& n) {
    journal.push_back("keyboard " + n.userInfo.get(UIKeyboardFrameEndUserInfoKey).description());
  });
  EXPECT_EQ(d.typeText("id:passkey", "12"), 2u);
  // Typing starts the editing by itself, so the beginning and the keyboard come before the first
  // digit. After that each digit is one question followed by one change, with the range at the
  // current end and a length of 0.
  EXPECT_EQ(journal, (std::vector<std::string>{"shouldBegin", "didBegin", "keyboard \"{{0, 451}, {375, 216}}\"",
                                               "should 0+0 '1'", "changed 1", "should 1+0 '2'", "changed 12"}));
  journal.clear();
  // The delegate refuses a seventh character: no change, no notification.
  EXPECT_EQ(d.typeText("id:passkey", "34567"), 4u);
  EXPECT_EQ(field->text(), "123456");
  EXPECT_EQ(journal.back(), "should 6+0 '7'");
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(), [](auto& e) { return e.rfind("changed", 0) == 0; }), 4);
  journal.clear();
  EXPECT_TRUE(field->deleteBackward());
  // Deleting goes through the same question as typing, with an empty replacement: the last of six
  // characters is location 5, length 1.
  EXPECT_EQ(journal, (std::vector<std::string>{"should 5+1 ''", "changed 12345"}));
  journal.clear();
  EXPECT_FALSE(d.pressReturn("id:passkey"));
  EXPECT_EQ(journal, (std::vector<std::string>{"return", "shouldEnd", "didEnd"}));
  EXPECT_FALSE(field->isFirstResponder());
  // Setting from code asks nobody.
  journal.clear();
  field->setText("999");
  EXPECT_TRUE(journal.empty());
}

TEST(TextFieldTest, SecureEntryShowsDotsAndEndEditingResigns) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto field = std::make_shared<UITextField>(CGRect{20, 100, 200, 40});
  field->secureTextEntry = true;
  field->placeholder = "Code";
  vc->view()->addSubview(field);
  // The placeholder is shown as it is while the field is empty; dots stand only for text that was
  // entered, one for each character.
  EXPECT_EQ(field->visibleText(), "Code");
  field->becomeFirstResponder();
  field->insertText("ab");
  EXPECT_EQ(field->visibleText(), "\u2022\u2022");
  EXPECT_TRUE(field->isFirstResponder());
  // Called on the containing view and not on the field, so it has to find the first responder
  // among its subviews.
  vc->view()->endEditing(true);
  EXPECT_FALSE(field->isFirstResponder());
}

TEST(TextViewTest, LinksAskTheDelegateBeforeOpening) {
  AppDriver d;
  struct Delegate : UITextViewDelegate {
    bool allow = false;
    std::vector<std::string> asked;
    bool textViewShouldInteractWithURL(UITextView&, const std::string& url, NSRange, UITextItemInteraction) override {
      asked.push_back(url);
      return allow;
    }
  };
  auto tv = std::make_shared<UITextView>(CGRect{0, 0, 300, 200});
  NSAttributedString text("Read the terms or visit https://example.invalid/help today");
  NSTextAttributes link;
  link.link = "terms://full";
  // Location 9, length 5 is the word "terms".
  text.addAttributes(link, {9, 5});
  tv->setAttributedText(text);
  tv->dataDetectorTypes = UIDataDetectorTypeLink;
  auto delegate = std::make_shared<Delegate>();
  tv->setTextViewDelegate(delegate);
  // One link comes from the attribute, the other is the web address found by the detector, so both
  // sources have to be merged.
  EXPECT_EQ(tv->links().size(), 2u);
  // The delegate refuses, so the tap reports false and nothing is opened, though the question
  // itself is recorded and counts as the first of the two below.
  EXPECT_FALSE(tv->tapLink("terms://full"));
  EXPECT_TRUE(d.application().openedURLs().empty());
  delegate->allow = true;
  EXPECT_TRUE(tv->tapLink("https://example.invalid/help"));
  EXPECT_EQ(d.application().openedURLs(), (std::vector<std::string>{"https://example.invalid/help"}));
  EXPECT_EQ(delegate->asked.size(), 2u);
  EXPECT_FALSE(tv->tapLink("https://not-in-the-text.invalid"));
}


// Journals like the text field's delegate, but can also refuse to end the editing. The comma
// expressions write the entry first and then give the answer, so a refused request is recorded
// too.
struct ViewDelegate : UITextViewDelegate {
  std::vector<std::string>* journal = nullptr;
  bool mayEnd = true;
  bool textViewShouldBeginEditing(UITextView&) override { return journal->push_back("shouldBegin"), true; }
  void textViewDidBeginEditing(UITextView&) override { journal->push_back("didBegin"); }
  bool textViewShouldEndEditing(UITextView&) override { return journal->push_back("shouldEnd"), mayEnd; }
  void textViewDidEndEditing(UITextView&) override { journal->push_back("didEnd"); }
  // The entry is written before the editing is ended, so "should" precedes "shouldEnd". The change
  // is refused whether or not resigning succeeds: with mayEnd false the view stays first responder
  // and its text still gets no line break.
  bool textViewShouldChangeTextInRange(UITextView& v, NSRange r, const std::string& text) override {
    journal->push_back("should " + std::to_string(r.location) + "+" + std::to_string(r.length) + " '" + text + "'");
    // Return ends the editing instead of breaking the line.
    if (text == "\n") return v.resignFirstResponder(), false;
    return true;
  }
};

// Editing a text view begins and ends as first responder does, with the delegate asked
// first; the return key is a line break the delegate may take as the end instead.
TEST(TextViewTest, EditingBeginsAndEndsThroughTheDelegateAndReturnIsALineBreakItMayRefuse) {
  AppDriver d;
  std::vector<std::string> journal;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto tv = std::make_shared<UITextView>(CGRect{20, 100, 240, 80});
  tv->setAccessibilityIdentifier("note");
  auto delegate = std::make_shared<ViewDelegate>();
  delegate->journal = &journal;
  tv->setTextViewDelegate(delegate);
  vc->view()->addSubview(tv);
  auto& nc = NSNotificationCenter::defaultCenter();
  for (const char* name : {UITextViewTextDidBeginEditingNotification, UITextViewTextDidEndEditingNotification, UIKeyboardDidHideNotification}) {
    // The name is captured by value because the loop variable is gone by the time a notification
    // arrives; the journal is captured by reference so that all entries land in the one list.
    nc.addObserverForName(name, nullptr, [&, name](const NSNotification&) { journal.push_back(name); });
  }
  EXPECT_FALSE(d.pressReturn("id:note"));  // not being edited: the key goes nowhere
  EXPECT_EQ(d.typeText("id:note", "Tide"), 4u);
  // The notification follows the delegate's didBegin and comes before the first character is asked
  // about. Unlike the text field's test, this one does not observe the keyboard appearing, so no
  // entry for it is expected.
  EXPECT_EQ(journal, (std::vector<std::string>{"shouldBegin", "didBegin", UITextViewTextDidBeginEditingNotification, "should 0+0 'T'",
                                               "should 1+0 'i'", "should 2+0 'd'", "should 3+0 'e'"}));
  journal.clear();
  EXPECT_TRUE(tv->deleteBackward());
  EXPECT_EQ(tv->text(), "Tid");
  EXPECT_EQ(journal, (std::vector<std::string>{"should 3+1 ''"}));
  // A delegate that keeps the editing going keeps the text view first responder.
  delegate->mayEnd = false;
  journal.clear();
  // True means the key reached a text view that is being edited, not that the text changed: here
  // the line break is refused and the editing goes on.
  EXPECT_TRUE(d.pressReturn("id:note"));
  EXPECT_TRUE(tv->isFirstResponder());
  EXPECT_EQ(tv->text(), "Tid");
  delegate->mayEnd = true;
  journal.clear();
  EXPECT_TRUE(d.pressReturn("id:note"));
  EXPECT_FALSE(tv->isFirstResponder());
  EXPECT_EQ(tv->text(), "Tid");
  // The whole ending runs inside the question about the line break: the delegate is asked, then
  // told, then the notification is posted, and the keyboard's disappearance comes last.
  EXPECT_EQ(journal, (std::vector<std::string>{"should 3+0 '\n'", "shouldEnd", "didEnd", UITextViewTextDidEndEditingNotification,
                                               UIKeyboardDidHideNotification}));
  // Without a delegate that takes it, return breaks the line.
  tv->setTextViewDelegate({});
  // Editing ended above, and return does nothing without it, so the view must be first responder
  // again before the key is pressed.
  ASSERT_TRUE(tv->becomeFirstResponder());
  EXPECT_TRUE(d.pressReturn("id:note"));
  EXPECT_EQ(tv->text(), "Tid\n");
}

// A text view that does not scroll is as tall as its text at its width, within the line
// limit of its container; layout gives it that height for the width it solves.
TEST(TextViewTest, ANonScrollingTextViewIsAsTallAsItsLinesWithinItsContainersLimit) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto tv = std::make_shared<UITextView>();
  tv->scrollEnabled = false;
  tv->font = UIFont::systemFontOfSize(17);
  // Without inset and padding the frame holds nothing but lines, and the text gets the full 150
  // points, so the height can be compared with a plain multiple of the line height.
  tv->textContainerInset = {};
  tv->textContainer.lineFragmentPadding = 0;
  tv->setText(kLatin);
  // Otherwise the view's frame would be turned into constraints of its own, which would compete
  // with those activated below.
  tv->setTranslatesAutoresizingMaskIntoConstraints(false);
  vc->view()->addSubview(tv);
  // Position and width are fixed but no height is given, so the height can come only from the text
  // at the width that was solved.
  NSLayoutConstraint::activateConstraints({tv->leadingAnchor().constraintEqualToAnchor(vc->view()->leadingAnchor(), 20),
                                           tv->topAnchor().constraintEqualToAnchor(vc->view()->topAnchor(), 100),
                                           tv->widthAnchor().constraintEqualToConstant(150)});
  vc->view()->layoutIfNeeded();
  const double line = UIFont::systemFontOfSize(17).lineHeight();
  // A function rather than a stored number, so each use counts the lines of the layout as it then
  // stands.
  const auto lines = [&] { return static_cast<double>(tv->visibleLines().size()); };
  ASSERT_GT(lines(), 2);
  EXPECT_NEAR(tv->frame().height(), lines() * line, 1.0);
  EXPECT_DOUBLE_EQ(tv->frame().width(), 150);
  // Two lines at most, cut at the tail: two lines tall, the second ending in an ellipsis.
  tv->textContainer.maximumNumberOfLines = 2;
  tv->textContainer.lineBreakMode = NSLineBreakMode::ByTruncatingTail;
  // The limits were set directly on the container, so the test itself asks for a new measurement
  // and then marks the parent as needing layout; layoutIfNeeded acts only on layout that is
  // pending.
  tv->invalidateIntrinsicContentSize();
  vc->view()->setNeedsLayout();
  vc->view()->layoutIfNeeded();
  ASSERT_EQ(tv->visibleLines().size(), 2u);
  EXPECT_NE(tv->visibleLines().back().find("\u2026"), std::string::npos);
  EXPECT_NEAR(tv->frame().height(), 2 * line, 1.0);
  // Its last baseline is that of its second line.
  EXPECT_NEAR(tv->lastBaselineFromTop() - tv->firstBaselineFromTop(), line, 1.0);
  // Emptied, it keeps the height of one line, where the caret stands.
  tv->setText("");
  // The same sequence as above: the size is declared out of date first, then the layout is
  // requested and run, so the check reads the height for the empty text and not the two-line one.
  tv->invalidateIntrinsicContentSize();
  vc->view()->setNeedsLayout();
  vc->view()->layoutIfNeeded();
  EXPECT_NEAR(tv->frame().height(), line, 1.0);
}

}  // namespace
}  // namespace platform::ui
