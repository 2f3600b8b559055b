// The strip at the top of the calculator: the value in large white digits, right-aligned,
// shrunk to fit the width, with a small mode label ("Rad") at its left end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace calculator {

enum class CalculationViewStyle { Large = 0, Regular = 1, Compact = 2 };

// The operand shown: the engine's value text and whether the user typed it.
struct DisplayedOperand {
  std::string value;
  bool userEntered = false;
};

// Where a label's glyphs lie at the size it draws them.
platform::ui::UIFont scaledFont(const platform::ui::UILabel& label);
platform::ui::CGRect effectiveTextBounds(const platform::ui::UILabel& label);
platform::ui::CGRect effectiveTextFrame(const platform::ui::UILabel& label);

class DisplayView : public platform::ui::UIView {
 public:
  explicit DisplayView(platform::ui::CGRect frame);
  std::string className() const override { return "DisplayView"; }

  const std::optional<DisplayedOperand>& operand() const { return operand_; }
  void setOperand(std::optional<DisplayedOperand> operand);
  const std::optional<std::string>& modeLabelText() const { return modeText_; }
  void setModeLabelText(std::optional<std::string> text);
  std::int64_t maximumResultDigits() const { return maximumResultDigits_; }
  void setMaximumResultDigits(std::int64_t digits);
  CalculationViewStyle style() const { return style_; }
  void setStyle(CalculationViewStyle style);

  void updateLabelText();
  void flashValue();
  platform::ui::CGRect effectiveValueFrame() const { return effectiveTextFrame(*valueLabel_); }
  void configureValueLabel();
  void prepareForSizeTransition();
  void animateTransitionToSize(platform::ui::CGSize size);
  void completeSizeTransition();
  const std::shared_ptr<platform::ui::UIImageView>& resizeSnapshot() const { return snapshot_; }

  const platform::ui::UILabel& valueLabel() const { return *valueLabel_; }
  const platform::ui::UILabel& modeLabel() const { return *modeLabel_; }
  void layoutSubviews() override;

 private:
  platform::ui::CGRect modeLabelRect() const;
  platform::ui::CGRect labelFrameForSize(platform::ui::CGSize size) const;
  std::optional<DisplayedOperand> operand_;
  std::optional<std::string> modeText_;
  std::int64_t maximumResultDigits_;
  CalculationViewStyle style_ = CalculationViewStyle::Large;
  std::shared_ptr<platform::ui::UILabel> valueLabel_, modeLabel_;
  std::shared_ptr<platform::ui::UIImageView> snapshot_;
};

}  // namespace calculator
