// Generic operations on sequences, lists and collections, and two iteration types: an
// iterator with one element of look-ahead, and a collection whose elements are computed
// from another one on every read.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

namespace calculator {

// The first element the predicate holds for; the predicate is not asked after it.
template <typename Range, typename Predicate>
auto findElement(const Range& range, Predicate&& predicate) -> std::optional<std::decay_t<decltype(*std::begin(range))>> {
  for (const auto& element : range) {
    if (predicate(element)) return element;
  }
  return std::nullopt;
}

// A read-only view of a copy of the elements, last first.
template <typename T>
class ReversedView {
 public:
  explicit ReversedView(std::vector<T> elements) : elements_(std::move(elements)) {}
  std::size_t size() const { return elements_.size(); }
  const T& operator[](std::size_t i) const { return elements_[elements_.size() - 1 - i]; }
  auto begin() const { return elements_.rbegin(); }
  auto end() const { return elements_.rend(); }

 private:
  std::vector<T> elements_;
};
template <typename Range>
auto reverseSequenceLazy(const Range& range) {
  using T = std::decay_t<decltype(*std::begin(range))>;
  return ReversedView<T>(std::vector<T>(std::begin(range), std::end(range)));
}

// The n-th element from the end (1: the last); none when the list is shorter.
template <typename T>
std::optional<T> lastElement(const std::vector<T>& list, std::int64_t n = 1) {
  const auto count = static_cast<std::int64_t>(list.size());
  if (count < n || n < 1) return std::nullopt;
  return list[static_cast<std::size_t>(count - n)];
}
template <typename T>
std::optional<std::int64_t> lastIndex(const std::vector<T>& list, std::int64_t n = 1) {
  const auto count = static_cast<std::int64_t>(list.size());
  if (count < n || n < 0) return std::nullopt;
  return count - n;
}
// Inserted after position i: -1 puts it first; count - 1 and count both append.
template <typename T>
void insert(std::vector<T>& list, T element, std::int64_t afterIndex) {
  const auto count = static_cast<std::int64_t>(list.size());
  std::int64_t at = afterIndex >= count ? count : afterIndex + 1;
  if (at < 0) at = 0;
  list.insert(list.begin() + at, std::move(element));
}
// The elements at offsets lower..<upper.
template <typename T>
std::span<const T> slice(const std::vector<T>& list, std::int64_t lower, std::int64_t upper) {
  return std::span<const T>(list).subspan(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
}

// An iterator is anything with `std::optional<Element> next()`.
template <typename Base>
class PeekIterator {
 public:
  using Element = typename decltype(std::declval<Base&>().next())::value_type;
  explicit PeekIterator(Base base) : iterator_(std::move(base)) { nextElement_ = iterator_.next(); }
  std::optional<Element> peek() const { return nextElement_; }
  std::optional<Element> next() {
    auto result = nextElement_;
    nextElement_ = iterator_.next();
    return result;
  }
  void advance() { next(); }
  std::optional<Element> advanceAndPeek() {
    advance();
    return peek();
  }
  Base iterator() const { return iterator_; }

 private:
  Base iterator_;
  std::optional<Element> nextElement_;
};

// The iterator of a vector, in the `next()` form.
template <typename T>
class VectorIterator {
 public:
  explicit VectorIterator(std::vector<T> elements) : elements_(std::move(elements)) {}
  std::optional<T> next() {
    if (position_ >= elements_.size()) return std::nullopt;
    return elements_[position_++];
  }

 private:
  std::vector<T> elements_;
  std::size_t position_ = 0;
};

// Elements computed on every read from a random-access collection's positions and elements.
template <typename Element, typename Base>
class LazyMapCollection {
 public:
  using Position = std::size_t;
  using Map = std::function<Element(Position, const typename Base::value_type&)>;
  LazyMapCollection(Base collection, Map map) : collection_(std::move(collection)), mapFunction_(std::move(map)) {}
  Position startIndex() const { return 0; }
  Position endIndex() const { return collection_.size(); }
  Position indexAfter(Position p) const { return p + 1; }
  Element operator[](Position p) const { return mapFunction_(p, collection_[p]); }
  std::size_t count() const { return collection_.size(); }

  class Iterator {
   public:
    explicit Iterator(LazyMapCollection owner) : owner_(std::move(owner)), position_(owner_.startIndex()) {}
    std::optional<Element> next() {
      if (!position_ || *position_ >= owner_.endIndex()) {
        position_.reset();
        return std::nullopt;
      }
      Element element = owner_[*position_];
      position_ = owner_.indexAfter(*position_);
      return element;
    }

   private:
    LazyMapCollection owner_;
    std::optional<Position> position_;
  };
  Iterator makeIterator() const { return Iterator(*this); }

 private:
  Base collection_;
  Map mapFunction_;
};

}  // namespace calculator
