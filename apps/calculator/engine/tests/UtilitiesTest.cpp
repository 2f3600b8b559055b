// The module's general utilities: ranges, attributed text, character and index sets, coder
// helpers, sequences, texts, iterators and values.
#include <gtest/gtest.h>

#include <cmath>

#include "apps/calculator/engine/PlatformAdditions.h"
#include "apps/calculator/engine/Sequences.h"
#include "apps/calculator/engine/TextUtilities.h"
#include "apps/calculator/engine/TokenReference.h"
#include "apps/calculator/engine/Values.h"
#include "platform/dispatch/ManualClock.h"

namespace calculator {
namespace {

// A TextRange is a start and a length, while textRange() takes a start and an end that is not
// included: 2 to 5 gives length 3. The same end rule holds for contains(), so {3, 4} holds 3 to 6
// and its endIndex() of 7 is outside.
TEST(PlatformAdditionsTest, Ranges) {
  EXPECT_EQ(textRange(2, 5), (TextRange{2, 3}));
  EXPECT_NE(textRange(2, 5), (TextRange{2, 4}));
  TextRange r{3, 4};
  EXPECT_EQ(r.endIndex(), 7);
  EXPECT_TRUE(r.contains(3));
  EXPECT_TRUE(r.contains(6));
  EXPECT_FALSE(r.contains(2));
  EXPECT_FALSE(r.contains(7));
  // Offsetting moves the start and keeps the length.
  EXPECT_EQ(r.offsetBy(-3), (TextRange{0, 4}));
  // A clamped range lies inside its bounds.
  EXPECT_EQ((TextRange{2, 10}).clampedToRange({5, 3}), (TextRange{5, 3}));
  // 0 to 10 meets the bounds 5 to 15 in 5 to 10, so five positions remain.
  EXPECT_EQ((TextRange{0, 10}).clampedToRange({5, 10}), (TextRange{5, 5}));
  // Without an overlap the result is empty but still placed at the nearer edge of the bounds: 5
  // for a range before them, 15 (5 + 10) for one after them.
  EXPECT_EQ((TextRange{0, 3}).clampedToRange({5, 10}), (TextRange{5, 0}));
  EXPECT_EQ((TextRange{20, 3}).clampedToRange({5, 10}), (TextRange{15, 0}));
}

TEST(PlatformAdditionsTest, WholeStringAttributesAndRuns) {
  const std::string name = "tokenReference";
  AttributedString empty;
  EXPECT_FALSE(empty.attributeForWholeString(name));
  AttributedString text("12+34");
  text.addAttribute(name, std::string("left"), {0, 2});
  EXPECT_FALSE(text.attributeForWholeString(name));  // only the first part carries it
  auto reference = std::make_shared<TokenReference>(Token(Operand("12")), 9);
  // This overwrites "left" on the first two characters, so one value now covers the full text and
  // the lookup succeeds.
  text.setAttributeForWholeString(name, reference);
  auto read = text.attributeForWholeString(name);
  ASSERT_TRUE(read);
  // The any holds exactly a shared_ptr<TokenReference>; any_cast to another type would throw, so
  // readers must name the stored type.
  EXPECT_EQ(std::any_cast<std::shared_ptr<TokenReference>>(*read)->id(), 9u);
  // Setting no value removes the attribute instead of storing an empty one.
  text.setAttributeForWholeString(name, std::nullopt);
  EXPECT_FALSE(text.attributeForWholeString(name));

  int calls = 0;
  // With the third argument true, runs without a value are skipped, and here no run has one. With
  // false, the same text is reported as a single run of five characters with no value.
  text.enumerateAttribute(name, std::nullopt, true, [&](const auto&, TextRange, bool&) { ++calls; });
  EXPECT_EQ(calls, 0);
  text.enumerateAttribute(name, std::nullopt, false, [&](const std::optional<std::any>& v, TextRange run, bool&) {
    ++calls;
    EXPECT_FALSE(v);
    EXPECT_EQ(run, (TextRange{0, 5}));
  });
  EXPECT_EQ(calls, 1);
  // Two values with a gap at positions 1 and 2, so the searches below have a first and a last run
  // to tell apart.
  text.addAttribute(name, 1, {0, 1});
  text.addAttribute(name, 2, {3, 2});
  // The last argument picks the end to search from: false finds the first run with a value, true
  // the last.
  EXPECT_EQ(text.rangeOfAttribute(name, {0, 5}, false), (TextRange{0, 1}));
  EXPECT_EQ(text.rangeOfAttribute(name, {0, 5}, true), (TextRange{3, 2}));
  // A substring keeps its attributes, moved to its own positions: the run {3, 2} becomes the whole
  // of "34".
  AttributedString tail = text.substring({3, 2});
  EXPECT_EQ(tail.string(), "34");
  EXPECT_EQ(std::any_cast<int>(*tail.attributeForWholeString(name)), 2);
  // Appended plain text carries no attribute, so the value no longer covers the whole string.
  tail += "5";
  EXPECT_FALSE(tail.attributeForWholeString(name));
  EXPECT_EQ(tail.string(), "345");
}

TEST(PlatformAdditionsTest, CharacterAndIndexSets) {
  // One member character is enough for true, so "a1" passes; an empty string has none and fails.
  EXPECT_TRUE(CharacterSet::decimalDigits().stringIsMember("a1"));
  EXPECT_FALSE(CharacterSet::decimalDigits().stringIsMember(""));
  EXPECT_FALSE(CharacterSet::decimalDigits().stringIsMember("ab"));
  auto runs = [](std::vector<std::int64_t> indexes) {
    std::vector<TextRange> out;
    // The IndexSet is a temporary that ends with this statement, so the loop below relies on an
    // iterator that does not refer back to it.
    auto it = IndexSet(indexes).rangeIterator();
    while (auto run = it.next()) out.push_back(*run);
    return out;
  };
  EXPECT_EQ(runs({1, 2, 3, 7, 9, 10}), (std::vector<TextRange>{{1, 3}, {7, 1}, {9, 2}}));
  EXPECT_TRUE(runs({}).empty());
  // A repeated index counts once, so 5, 5, 6 is a run of two.
  EXPECT_EQ(runs({5, 5, 6}), (std::vector<TextRange>{{5, 2}}));
}

// A record holding an optional reference, written and read with the coder helpers.
class Holder : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "CalculatorTestHolder";
  std::shared_ptr<TokenReference> reference;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    // The key must be the same text that initWithCoder() reads, or the reference would come back
    // null.
    encodeValue(coder, reference, "reference");
  }
  static std::shared_ptr<Holder> initWithCoder(platform::archive::KeyedUnarchiver& coder) {
    auto holder = std::make_shared<Holder>();
    holder->reference = decodeValue<TokenReference>(coder, "reference");
    return holder;
  }
};

TEST(PlatformAdditionsTest, CoderHelpersWriteNothingForNoValue) {
  for (bool present : {true, false}) {
    Holder holder;
    if (present) holder.reference = std::make_shared<TokenReference>(Token(Operand("4")), 44);
    auto data = platform::archive::KeyedArchiver::archivedData(holder);
    ASSERT_TRUE(data);
    auto back = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<Holder>(data.value());
    // A reference that was never written must still let the object decode; it is then simply null.
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value()->reference != nullptr, present);
    if (present) {
      EXPECT_EQ(back.value()->reference->id(), 44u);
    }
  }
}

TEST(SequencesTest, ListsAndIterators) {
  int asked = 0;
  std::vector<int> numbers{1, 2, 3, 2};
  // The search returns the first match and stops there: the predicate sees 1 and 2, not the
  // remaining 3 and 2.
  EXPECT_EQ(findElement(numbers, [&](int v) { ++asked; return v == 2; }), 2);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(findElement(std::vector<int>{}, [](int) { return true; }));
  std::vector<char> abc{'a', 'b', 'c'};
  EXPECT_EQ(lastElement(abc), 'c');
  // The second argument counts back from the end and is 1 by default, so 3 reaches the first of
  // three elements and 4 finds nothing.
  EXPECT_EQ(lastElement(abc, 3), 'a');
  EXPECT_FALSE(lastElement(abc, 4));
  EXPECT_EQ(lastIndex(abc), 2);
  // The index is the size less the count: 3 - 1 = 2 by default, and a count of 0 gives 3, one past
  // the last element.
  EXPECT_EQ(lastIndex(abc, 0), 3);
  EXPECT_FALSE(lastIndex(abc, 4));
  EXPECT_FALSE(lastElement(std::vector<char>{}));
  // The new element goes behind the given index: -1 puts it in front, and an index beyond the last
  // element appends.
  for (auto [after, expected] : std::vector<std::pair<int, std::string>>{{-1, "xab"}, {0, "axb"}, {1, "abx"}, {2, "abx"}}) {
    std::vector<char> list{'a', 'b'};
    insert(list, 'x', after);
    EXPECT_EQ(std::string(list.begin(), list.end()), expected);
  }
  std::vector<char> abcd{'a', 'b', 'c', 'd'};
  // The end index is not included, so 1 to 3 takes two elements and 2 to 2 none.
  auto middle = slice(abcd, 1, 3);
  EXPECT_EQ(std::string(middle.begin(), middle.end()), "bc");
  EXPECT_TRUE(slice(abcd, 2, 2).empty());
  std::vector<int> source{1, 2, 3};
  auto reversed = reverseSequenceLazy(source);
  // The reversed sequence must not see this change; its last element below is still 1.
  source[0] = 9;
  EXPECT_EQ(reversed[0], 3);
  EXPECT_EQ(reversed[2], 1);

  PeekIterator peek(VectorIterator<int>({1, 2}));
  // Peeking does not consume, so the next next() returns the same element.
  EXPECT_EQ(peek.peek(), 1);
  EXPECT_EQ(peek.peek(), 1);
  EXPECT_EQ(peek.next(), 1);
  EXPECT_EQ(peek.peek(), 2);
  // This drops the 2 and looks at what follows, which is the end.
  EXPECT_EQ(peek.advanceAndPeek(), std::nullopt);
  EXPECT_EQ(peek.next(), std::nullopt);
  EXPECT_EQ(PeekIterator(VectorIterator<int>({})).peek(), std::nullopt);

  // The transform gets the position as well as the element: position 1 with 20 gives 21.
  LazyMapCollection<int, std::vector<int>> mapped({10, 20, 30}, [](std::size_t p, int v) { return static_cast<int>(p) + v; });
  EXPECT_EQ(mapped[1], 21);
  auto it = mapped.makeIterator();
  EXPECT_EQ(it.next(), 10);
  EXPECT_EQ(it.next(), 21);
  EXPECT_EQ(it.next(), 32);
  EXPECT_EQ(it.next(), std::nullopt);
  // An iterator that has ended stays ended.
  EXPECT_EQ(it.next(), std::nullopt);
}

TEST(TextUtilitiesTest, UserPerceivedCharacters) {
  // A carriage return and line feed form one perceived character but two scalars, hence 3 against
  // 4.
  EXPECT_EQ(characterCount("a\r\nb"), 3u);
  EXPECT_EQ(unicodeScalarLength("a\r\nb"), 4u);
  // In bytes the letter is at 0, its accent at 1 and 2, and x at 3. The index conversions below
  // map between these byte offsets and character positions 0 and 1.
  const std::string accented = "e\xCC\x81x";  // e, combining acute, x
  EXPECT_EQ(characterCount(accented), 2u);
  EXPECT_EQ(unicodeScalarLength(accented), 3u);
  EXPECT_EQ(characterAt(accented, 1), "x");
  // The letter goes together with its accent; dropping just the last scalar would leave a bare
  // "e".
  EXPECT_EQ(removingLastCharacter("e\xCC\x81"), "");
  EXPECT_EQ(removingLastCharacter("-5"), "-");
  // The position after the last character is not an index, in characters here or in bytes below.
  EXPECT_FALSE(stringIndexForIndex(accented, 2));
  EXPECT_EQ(stringIndexForIndex(accented, 0), 0u);
  EXPECT_FALSE(stringIndexForIndex("", 0));
  EXPECT_FALSE(indexForStringIndex(accented, accented.size()));
  EXPECT_EQ(indexForStringIndex(accented, 0), 0u);
  EXPECT_FALSE(indexForStringIndex(accented, 1));  // between the letter and its accent
  EXPECT_EQ(indexForStringIndex(accented, 3), 1u);
}

TEST(ValuesTest, ComparisonsClampsAndOptionals) {
  EXPECT_EQ(compare(2, 3), ComparisonResult::Ascending);
  EXPECT_EQ(compare(3, 3), ComparisonResult::Same);
  EXPECT_EQ(compare(4, 3), ComparisonResult::Descending);
  // NaN is neither equal to nor greater than a number, and the answer is Ascending on both sides.
  // Sorting values that include NaN by compare() would therefore have no consistent order.
  EXPECT_EQ(compare(std::nan(""), 1.0), ComparisonResult::Ascending);
  EXPECT_EQ(compare(1.0, std::nan("")), ComparisonResult::Ascending);
  for (auto [x, expected] : std::vector<std::pair<int, int>>{{5, 5}, {-1, 0}, {11, 10}, {0, 0}, {10, 10}}) {
    EXPECT_EQ(clamp(0, x, 10), expected);
    // With crossed bounds the lower one wins whatever x is, as if the upper bound were applied
    // first: 5 drops to 0, then rises to 10.
    EXPECT_EQ(clamp(10, x, 0), 10);
  }
  // NaN becomes the lower bound and does not pass through.
  EXPECT_EQ(clamp(0.0, std::nan(""), 10.0), 0.0);
  EXPECT_EQ((ClosedRange<int>{1, 3}).clampValue(0), 1);
  EXPECT_EQ((ClosedRange<int>{1, 3}).clampValue(5), 3);
  // One missing value makes the whole result missing; otherwise the values come back together as a
  // tuple.
  EXPECT_FALSE(unwrap(std::optional<int>(1), std::optional<int>()));
  EXPECT_EQ(unwrap(std::optional<int>(1), std::optional<std::string>("t")), std::make_tuple(1, std::string("t")));
  EXPECT_FALSE(unwrap(std::optional<int>(1), std::optional<int>(2), std::optional<int>()));
  // Equal values give no difference at all, so a caller can test the result before reading
  // toValue.
  EXPECT_FALSE(diffValues(3, 3));
  EXPECT_EQ(diffValues(3, 4)->toValue, 4);
  EXPECT_NE(EnumerationResult::Continue, EnumerationResult::Stop);
  Result<int> ok{Result<int>::Success{4}};
  EXPECT_TRUE(ok.isSuccess());
}

TEST(ValuesTest, LaterWorkRunsOnItsQueueNeverInTheCall) {
  // The clock is set up before any work is scheduled, so the test moves time itself and never
  // waits.
  platform::dispatch::testing::ManualClock clock;
  std::vector<std::string> ran;
  async([&] { ran.push_back("async"); });
  after(1.5, [&] { ran.push_back("after"); });
  // A delay of zero still goes through the queue; it does not run inside the call.
  after(0, [&] { ran.push_back("now"); });
  EXPECT_TRUE(ran.empty());
  // This runs what is due now, in the order it was posted, and leaves the 1.5-second work waiting.
  clock.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"async", "now"}));
  clock.advance(1.4);
  EXPECT_EQ(ran.size(), 2u);
  // 1.4 and 0.1 together reach the delay of 1.5, so the work becomes due at this step and not
  // before.
  clock.advance(0.1);
  EXPECT_EQ(ran.back(), "after");
}

}  // namespace
}  // namespace calculator
