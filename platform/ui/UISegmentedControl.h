// A row of segments, one of them selected.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"

namespace platform::ui {

class UISegmentedControl : public UIControl {
 public:
  // Indexes are signed to make room for this value. Rule it out before comparing an index with
  // numberOfSegments(): converted to the unsigned std::size_t, -1 becomes the largest value there
  // is.
  static constexpr long UISegmentedControlNoSegment = -1;
  explicit UISegmentedControl(std::vector<std::string> items = {});
  std::string className() const override { return "UISegmentedControl"; }
  std::size_t numberOfSegments() const { return titles_.size(); }
  void insertSegmentWithTitle(const std::string& title, std::size_t index, bool animated = false);
  void removeAllSegments();
  void setTitle(const std::string& title, std::size_t segment);
  // An index past the end gives an empty string instead of reading outside the vector: with two
  // segments, index 2 answers "".
  std::string titleForSegmentAtIndex(std::size_t i) const { return i < titles_.size() ? titles_[i] : ""; }
  long selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(long i);
  // Replaces whatever was set for the same state and leaves other states alone. Attributes can
  // change how large the titles are, so the cached layout size has to be dropped too.
  void setTitleTextAttributes(const NSTextAttributes& a, unsigned state) { attributes_[state] = a; invalidateIntrinsicContentSize(); }
  std::optional<NSTextAttributes> titleTextAttributesForState(unsigned state) const;
  void setEnabledForSegmentAtIndex(bool e, std::size_t i);
  bool isEnabledForSegmentAtIndex(std::size_t i) const;
  CGSize sizeThatFits(CGSize) const override;
  // Asks sizeThatFits() with a zero size, so both answers come from one calculation and cannot
  // drift apart.
  CGSize intrinsicContentSize() const override { return sizeThatFits({}); }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override;
  std::string dumpState() const override;

 protected:
  void touchUpInside(const UITouch& t) override;

 private:
  UIFont fontFor(unsigned state) const;
  std::vector<std::string> titles_;
  std::vector<bool> enabled_;
  // A new control starts with nothing selected.
  long selected_ = UISegmentedControlNoSegment;
  std::map<unsigned, NSTextAttributes> attributes_;
};

}  // namespace platform::ui
