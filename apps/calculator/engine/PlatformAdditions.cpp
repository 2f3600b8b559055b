/*
 * Implements text with attributes over ranges, plus small helpers for character and index sets.
 * The text is stored as UTF-8, but positions and lengths count UTF-16 units, so the methods
 * convert whenever they measure or cut. Each attribute name has its own list of runs, which
 * lookups expect to be sorted by position and free of overlaps; addAttribute keeps it so by
 * clearing a range before filling it. Enumeration, search and the whole-string query are built on
 * attributeAt, which reports a gap without the attribute as a range too.
 */
#include "apps/calculator/engine/PlatformAdditions.h"

#include <algorithm>

#include <unicode/unistr.h>

namespace calculator {
namespace {

std::u16string utf16(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

std::string utf8(const std::u16string& text) {
  std::string out;
  icu::UnicodeString(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

}  // namespace

// The result lies within the bounds even when the two do not meet. Within {0, 5}, {3, 10} becomes
// {3, 2} and {8, 2} becomes {5, 0}; {0, 2} within {4, 3} becomes {4, 0}.
TextRange TextRange::clampedToRange(const TextRange& bounds) const {
  std::int64_t start = std::max(location, bounds.location);
  std::int64_t end = std::min(endIndex(), bounds.endIndex());
  if (start > bounds.endIndex()) start = bounds.endIndex();
  return {start, std::max<std::int64_t>(0, end - start)};
}

// Converts the whole text at each call, so loops should keep the result. A character outside the
// basic plane, such as an emoji, counts as two.
std::int64_t AttributedString::length() const { return static_cast<std::int64_t>(utf16(text_).size()); }

void AttributedString::addAttribute(const std::string& name, std::any value, TextRange range) {
  range = range.clampedToRange({0, length()});
  if (range.length == 0) return;
  // Clears the range first, so that the new value replaces older ones instead of overlapping them.
  removeAttribute(name, range);
  auto& runs = attributes_[name];
  runs.push_back({range, std::move(value)});
  // attributeAt walks the runs in order and would report wrong gaps from an unsorted list.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.range.location < b.range.location; });
}

void AttributedString::removeAttribute(const std::string& name, TextRange range) {
  auto found = attributes_.find(name);
  if (found == attributes_.end()) return;
  std::vector<Run> kept;
  for (auto& run : found->second) {
    if (run.range.endIndex() <= range.location || run.range.location >= range.endIndex()) {
      kept.push_back(run);
      continue;
    }
    // A run that reaches past the removed range keeps its outer parts: {0, 10} without {3, 4}
    // leaves {0, 3} and {7, 3}, both with the old value.
    if (run.range.location < range.location) kept.push_back({{run.range.location, range.location - run.range.location}, run.value});
    if (run.range.endIndex() > range.endIndex()) {
      kept.push_back({{range.endIndex(), run.range.endIndex() - range.endIndex()}, run.value});
    }
  }
  found->second = std::move(kept);
}

std::optional<std::any> AttributedString::attributeAt(const std::string& name, std::int64_t index,
                                                      TextRange* effective) const {
  const std::int64_t total = length();
  std::int64_t gapStart = 0;
  auto found = attributes_.find(name);
  if (found != attributes_.end()) {
    for (const auto& run : found->second) {
      if (run.range.contains(index)) {
        if (effective != nullptr) *effective = run.range;
        return run.value;
      }
      // Remembers where the gap around the index begins. With runs {2, 3} and {8, 1}, index 6 lies
      // in the gap {5, 3}.
      if (run.range.endIndex() <= index) gapStart = run.range.endIndex();
      if (run.range.location > index) {
        if (effective != nullptr) *effective = {gapStart, run.range.location - gapStart};
        return std::nullopt;
      }
    }
  }
  if (effective != nullptr) *effective = {gapStart, total - gapStart};
  return std::nullopt;
}

std::optional<std::any> AttributedString::attributeForWholeString(const std::string& name) const {
  const std::int64_t total = length();
  if (total == 0) return std::nullopt;
  TextRange effective;
  auto value = attributeAt(name, 0, &effective);
  // A single run must cover the text. Two adjoining runs do not count, even with equal values,
  // since runs are not merged.
  if (effective != TextRange{0, total}) return std::nullopt;
  return value;
}

void AttributedString::setAttributeForWholeString(const std::string& name, std::optional<std::any> value) {
  if (value) {
    addAttribute(name, std::move(*value), {0, length()});
  } else {
    removeAttribute(name, {0, length()});
  }
}

void AttributedString::enumerateAttribute(
    const std::string& name, std::optional<TextRange> inRange, bool ignoreNilValues,
    const std::function<void(const std::optional<std::any>&, TextRange, bool&)>& enumerator, bool reverse) const {
  const TextRange range = inRange.value_or(TextRange{0, length()}).clampedToRange({0, length()});
  // The runs are collected before the first callback, which allows the reverse order and keeps the
  // walk independent of what the callback does to the attributes.
  std::vector<std::pair<std::optional<std::any>, TextRange>> runs;
  for (std::int64_t i = range.location; i < range.endIndex();) {
    TextRange effective;
    auto value = attributeAt(name, i, &effective);
    TextRange part = effective.clampedToRange(range);
    // An empty part would leave the position where it is and the loop would not end.
    if (part.length <= 0) break;
    runs.emplace_back(std::move(value), part);
    i = part.endIndex();
  }
  if (reverse) std::reverse(runs.begin(), runs.end());
  for (const auto& [value, part] : runs) {
    if (!value && ignoreNilValues) continue;
    bool stop = false;
    enumerator(value, part, stop);
    if (stop) return;
  }
}

std::optional<TextRange> AttributedString::rangeOfAttribute(const std::string& name, TextRange inRange,
                                                            bool reverse) const {
  std::optional<TextRange> found;
  // Gaps are passed in as well and skipped by the test on the value. The first run met wins, which
  // is the last one in the text when reversed, and it is cut to the searched range.
  enumerateAttribute(
      name, inRange, false,
      [&](const std::optional<std::any>& value, TextRange run, bool& stop) {
        if (value) {
          found = run;
          stop = true;
        }
      },
      reverse);
  return found;
}

AttributedString AttributedString::substring(TextRange range) const {
  range = range.clampedToRange({0, length()});
  std::u16string text = utf16(text_).substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
  AttributedString out(utf8(text));
  for (const auto& [name, runs] : attributes_) {
    for (const auto& run : runs) {
      TextRange part = run.range.clampedToRange(range);
      // Runs are cut to the range and moved to the new start: for the range {4, 4}, a run {2, 5}
      // is cut to {4, 3} and stored as {0, 3}.
      if (part.length > 0) out.addAttribute(name, run.value, part.offsetBy(-range.location));
    }
  }
  return out;
}

AttributedString& AttributedString::operator+=(const AttributedString& other) {
  // Measured before the text grows, because the added runs start where the old text ended: {0, 1}
  // appended to "ab" becomes {2, 1}.
  const std::int64_t shift = length();
  text_ += other.text_;
  for (const auto& [name, runs] : other.attributes_) {
    for (const auto& run : runs) attributes_[name].push_back({run.range.offsetBy(shift), run.value});
  }
  return *this;
}

// The added text carries no attributes; a run that reached the old end does not stretch over it.
AttributedString& AttributedString::operator+=(std::string_view text) {
  text_ += text;
  return *this;
}

CharacterSet CharacterSet::decimalDigits() {
  return CharacterSet([](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// One matching unit is enough: "a1" counts for the decimal digits, and an empty text does not.
bool CharacterSet::stringIsMember(std::string_view text) const {
  for (char16_t unit : utf16(text)) {
    if (member_(unit)) return true;
  }
  return false;
}

// Joins consecutive indexes into one range. Indexes 1, 2, 3, 7 give {1, 3}, then {7, 1}, then
// none; the index that breaks a run is only peeked at, so it starts the next one.
std::optional<TextRange> IndexSet::RangeIterator::next() {
  auto start = peek_.peek();
  if (!start) return std::nullopt;
  TextRange run{*start, 1};
  auto ahead = peek_.advanceAndPeek();
  while (ahead && *ahead == run.location + run.length) {
    ++run.length;
    ahead = peek_.advanceAndPeek();
  }
  return run;
}

}  // namespace calculator
