// One key: a pill in the key's colour with its title centred, a lighter pill laid over it
// while pressed (highlighted), and an inverted look while the calculator reports it active.
#pragma once

#include <memory>
#include <optional>

#include "apps/calculator/engine/CalculatorButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace calculator {

class CalculatorKeypadButton : public platform::ui::UIView {
 public:
  class HighlightView : public platform::ui::UIView {
   public:
    explicit HighlightView(platform::ui::CGRect frame);
    std::string className() const override { return "HighlightView"; }
    std::optional<platform::ui::UIColor> fillColor;
    void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
  };

  CalculatorKeypadButton(platform::ui::CGRect frame, CalculatorButton id);
  std::string className() const override { return "CalculatorKeypadButton"; }

  CalculatorButton calculatorButtonID() const { return id_; }
  void setCalculatorButtonID(CalculatorButton id);
  bool isHighlighted() const { return highlighted_; }
  bool isActive() const { return active_; }
  void setHighlighted(bool highlighted, bool animated);
  void setActive(bool active, bool animated);
  void setAttributedText(const std::optional<platform::ui::NSAttributedString>& text);
  // A picture shown centred in the label's place instead of the title (nothing: the title).
  void setTitlePicture(std::shared_ptr<platform::ui::UIImage> picture);
  const platform::ui::NSAttributedString& attributedText() const { return label_->attributedText(); }
  const std::optional<platform::ui::CGRect>& labelFrame() const { return labelFrame_; }
  void setLabelFrame(std::optional<platform::ui::CGRect> frame);
  platform::ui::UILabel& label() const { return *label_; }
  const HighlightView& highlightView() const { return *highlightView_; }

  // The colours by key group.
  static platform::ui::UIColor fillColor(CalculatorButton id);
  static platform::ui::UIColor highlightColor(CalculatorButton id);
  static std::optional<platform::ui::UIColor> activeFillColor(CalculatorButton id);
  static platform::ui::UIColor titleColor(CalculatorButton id, bool active);
  // The colour the pill is drawn in now.
  platform::ui::UIColor currentFillColor() const;

  void layoutSubviews() override;
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
  std::string visibleText() const override { return label_->text(); }

 private:
  void updateLabelTextColor();
  CalculatorButton id_;
  std::shared_ptr<platform::ui::UILabel> label_;
  std::shared_ptr<HighlightView> highlightView_;
  std::shared_ptr<platform::ui::UIImageView> picture_;
  bool highlighted_ = false;
  bool active_ = false;
  std::optional<platform::ui::CGRect> labelFrame_;
};

// "key.<identifier>" (the accessibility identifier the runner's scripts tap).
std::string keyAccessibilityIdentifier(CalculatorButton id);

}  // namespace calculator
