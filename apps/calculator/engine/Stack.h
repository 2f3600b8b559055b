// A last-in, first-out container of values. Items are held and handed out as copies, so a
// value taken from the stack never changes with it, and two stacks never share items.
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
    while (top_) top_ = std::move(top_->next);
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  virtual void push(T item) { top_ = std::make_unique<Node>(std::move(item), std::move(top_)); }
  virtual std::optional<T> pop() {
    if (!top_) return std::nullopt;
    T item = top_->item;
    top_ = std::move(top_->next);
    return item;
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

 private:
  struct Node {
    Node(T i, std::unique_ptr<Node> n) : item(std::move(i)), next(std::move(n)) {}
    T item;
    std::unique_ptr<Node> next;
  };
  std::unique_ptr<Node> top_;
};

}  // namespace calculator
