// The block of the day's details at the foot of a city page: each detail a small
// upper-case title over a large value, two details to a row with a thin divider between
// rows. When any title or value of any pair is wider than half the block, the whole block
// shows one detail to a row instead.
//
// Detail indices, in the order the page fills them: 0 sunrise, 1 sunset, 2 chance of
// precipitation, 3 humidity, 4 wind, 5 felt temperature, 6 past day's precipitation,
// 7 pressure, 8 visibility, 9 UV index, 10 air-quality index, 11 air-quality category.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace weather {

namespace ui = platform::ui;

class WACityDetailsView : public ui::UIView {
 public:
  static constexpr std::size_t kCapacity = 12;
  WACityDetailsView();
  std::string className() const override { return "WACityDetailsView"; }

  // The title shows upper-cased; the labels of a detail are made the first time it is set.
  void setDetail(std::size_t index, const std::string& title, const std::string& value);
  void setDetail(std::size_t index, const std::string& title, const ui::NSAttributedString& value);
  void clearDetailsText(std::size_t index);
  void clearDetailsText();
  // "Title value" as the page's story reads a detail; empty for one never set or cleared.
  std::string detailText(std::size_t index) const;
  ui::UILabel* titleLabel(std::size_t index) const { return index < kCapacity ? titles_[index].get() : nullptr; }
  ui::UILabel* valueLabel(std::size_t index) const { return index < kCapacity ? values_[index].get() : nullptr; }

  const ui::UIFont& titleFont() const { return titleFont_; }
  const ui::UIFont& valueFont() const { return valueFont_; }

  // The highest index shown: 11 with air-quality data, else 9. A new value decides the
  // stacking anew.
  void setLastDetailToShow(std::size_t last);
  std::size_t lastDetailToShow() const { return last_; }
  // Decides the stacking from the current width and makes the dividers for it. A block
  // without width yet stacks; the next pass with its width decides again.
  void prepareLayoutForSubviews();
  bool weatherDetailStacked() const { return stacked_; }
  std::size_t rowCount() const;
  const std::vector<std::shared_ptr<ui::UIView>>& dividers() const { return dividers_; }
  double lineHeight() const { return lineHeight_; }
  // The room above and below the titles and the values that Thai and Hindi glyphs need;
  // zero in any other language.
  const ui::UIEdgeInsets& titleLabelInsets() const { return titleInsets_; }
  const ui::UIEdgeInsets& valueLabelInsets() const { return valueInsets_; }
  static const std::set<std::string>& excessiveHeightLanguages();

  ui::CGSize intrinsicContentSize() const override;
  void layoutSubviews() override;

 private:
  void ensureLabels(std::size_t index);
  double defaultLineHeight();
  ui::UIFont titleFont_, valueFont_;
  ui::UIEdgeInsets titleInsets_, valueInsets_;
  double lineHeight_ = 0;
  std::size_t last_ = 0;
  bool stacked_ = false;
  std::array<std::string, kCapacity> rawTitles_;
  std::array<std::shared_ptr<ui::UILabel>, kCapacity> titles_, values_;
  std::vector<std::shared_ptr<ui::UIView>> dividers_;
};

}  // namespace weather
