// Small operations on text ranges, attributed text, character and index sets, and keyed
// coders, as the calculator's display code and expression trees use them.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/calculator/engine/Sequences.h"
#include "platform/base/Archive.h"

namespace calculator {

// A run of positions (location, length), signed.
struct TextRange {
  std::int64_t location = 0, length = 0;
  std::int64_t startIndex() const { return location; }
  std::int64_t endIndex() const { return location + length; }
  bool contains(std::int64_t i) const { return location <= i && i < location + length; }
  TextRange offsetBy(std::int64_t n) const { return {location + n, length}; }
  // The part of this range inside `bounds`: it never reaches past either end of `bounds`
  // (empty, at the nearer end, when the two do not meet).
  TextRange clampedToRange(const TextRange& bounds) const;
  bool operator==(const TextRange&) const = default;
};
// The half-open integer range lower..<upper as a TextRange.
inline TextRange textRange(std::int64_t lower, std::int64_t upper) { return {lower, upper - lower}; }

// Text with named attributes over runs of UTF-16 positions; a value is any copyable object.
class AttributedString {
 public:
  AttributedString() = default;
  explicit AttributedString(std::string text) : text_(std::move(text)) {}
  const std::string& string() const { return text_; }
  std::int64_t length() const;

  // The value of the attribute when one run of it covers the whole text; none otherwise.
  std::optional<std::any> attributeForWholeString(const std::string& name) const;
  // A value over the whole text, or none to remove the attribute from it.
  void setAttributeForWholeString(const std::string& name, std::optional<std::any> value);
  void addAttribute(const std::string& name, std::any value, TextRange range);
  void removeAttribute(const std::string& name, TextRange range);
  // The value at a position and the run it belongs to (a run without a value too).
  std::optional<std::any> attributeAt(const std::string& name, std::int64_t index, TextRange* effective) const;

  // The runs of the attribute within the range (the whole text without one), in order; a
  // run without a value is skipped when ignoreNilValues. The callback may set its stop flag.
  void enumerateAttribute(const std::string& name, std::optional<TextRange> inRange, bool ignoreNilValues,
                          const std::function<void(const std::optional<std::any>&, TextRange, bool&)>& enumerator,
                          bool reverse = false) const;
  // The first run (the last with reverse) that carries a value.
  std::optional<TextRange> rangeOfAttribute(const std::string& name, TextRange inRange, bool reverse) const;
  AttributedString substring(TextRange range) const;

  AttributedString& operator+=(const AttributedString& other);
  // Plain text brings no attributes.
  AttributedString& operator+=(std::string_view text);

 private:
  struct Run {
    TextRange range;
    std::any value;
  };
  // Per attribute, runs with values, sorted and apart.
  std::map<std::string, std::vector<Run>> attributes_;
  std::string text_;
};

// A set of UTF-16 code units.
class CharacterSet {
 public:
  explicit CharacterSet(std::function<bool(char16_t)> member) : member_(std::move(member)) {}
  static CharacterSet decimalDigits();
  bool characterIsMember(char16_t unit) const { return member_(unit); }
  // True when one of the text's code units is a member; false for the empty text.
  bool stringIsMember(std::string_view utf8) const;
  // One user-perceived character, tested through stringIsMember.
  bool characterIsMemberOfText(std::string_view character) const { return stringIsMember(character); }

 private:
  std::function<bool(char16_t)> member_;
};

class IndexSet {
 public:
  IndexSet() = default;
  template <typename Range>
  explicit IndexSet(const Range& indexes) {
    for (auto i : indexes) indexes_.insert(static_cast<std::int64_t>(i));
  }
  const std::set<std::int64_t>& indexes() const { return indexes_; }

  // The maximal runs of consecutive indexes, ascending.
  class RangeIterator {
   public:
    explicit RangeIterator(const IndexSet& set)
        : peek_(VectorIterator<std::int64_t>(std::vector<std::int64_t>(set.indexes_.begin(), set.indexes_.end()))) {}
    std::optional<TextRange> next();

   private:
    PeekIterator<VectorIterator<std::int64_t>> peek_;
  };
  RangeIterator rangeIterator() const { return RangeIterator(*this); }

 private:
  std::set<std::int64_t> indexes_;
};

// The object under the key when it is of class T (decoding nothing else there).
template <platform::archive::CodableClass T>
std::shared_ptr<T> decodeValue(platform::archive::KeyedUnarchiver& coder, std::string_view key) {
  if (!coder.containsValueForKey(key)) return nullptr;
  return coder.decodeObjectOfClass<T>(key);
}
// Nothing is written for no value.
inline void encodeValue(platform::archive::KeyedArchiver& coder, const std::shared_ptr<const platform::archive::Codable>& value,
                        std::string_view key) {
  if (value) coder.encodeObject(key, value);
}

}  // namespace calculator
