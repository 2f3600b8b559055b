// A last-in, first-out container of values. Items are held and handed out as copies, so a
// value taken from the stack never changes with it. Nodes never change once made, so a copy
// of one stack into another (copyItemsFrom) shares them and costs nothing; a later push or
// pop on either stack leaves the other as it was.
#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace calculator {

template <typename T>
class Stack {
 public:
  Stack() = default;
  virtual ~Stack() {
    // Unlinked one by one: a long chain must not recurse through its destructors.
    while (top_ && top_.use_count() == 1) {
      std::shared_ptr<const Node> next = top_->next;
      top_ = std::move(next);
    }
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  virtual void push(T item) { top_ = std::make_shared<const Node>(std::move(item), std::move(top_)); }
  virtual std::optional<T> pop() {
    if (!top_) return std::nullopt;
    T item = top_->item;
    std::shared_ptr<const Node> next = top_->next;
    top_ = std::move(next);
    return item;
  }
  // Takes the top item off without handing out a copy of it.
  void dropTop() {
    if (!top_) return;
    std::shared_ptr<const Node> next = top_->next;
    top_ = std::move(next);
  }
  virtual void popAll() {
    while (!isEmpty()) pop();
  }
  virtual std::optional<T> peek() const {
    if (!top_) return std::nullopt;
    return top_->item;
  }
  // Top first, bottom last.
  virtual std::vector<T> items() const {
    std::vector<T> list;
    for (const Node* node = top_.get(); node != nullptr; node = node->next.get()) list.push_back(node->item);
    return list;
  }
  // The list's first element becomes the top.
  virtual void setItems(const std::vector<T>& list) {
    popAll();
    for (auto it = list.rbegin(); it != list.rend(); ++it) push(*it);
  }
  template <typename F>
  void changeItems(F&& change) {
    auto list = items();
    change(list);
    setItems(list);
  }
  virtual bool isEmpty() const { return top_ == nullptr; }
  // The same items as `other`, top to bottom: what setItems(other.items()) gives.
  void copyItemsFrom(const Stack& other) { top_ = other.top_; }
  // The top item in place, for a caller that only reads it; null when empty.
  const T* top() const { return top_ ? &top_->item : nullptr; }

 private:
  struct Node {
    Node(T i, std::shared_ptr<const Node> n) : item(std::move(i)), next(std::move(n)) {}
    T item;
    std::shared_ptr<const Node> next;
  };
  std::shared_ptr<const Node> top_;
};

}  // namespace calculator
