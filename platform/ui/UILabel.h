// A label: one or more lines of text, or an attributed string, in its bounds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class UILabel : public UIView {
 public:
  explicit UILabel(CGRect frame = {});
  std::string className() const override { return "UILabel"; }

  const std::string& text() const { return text_.string(); }
  void setText(const std::string& t);
  const NSAttributedString& attributedText() const { return text_; }
  void setAttributedText(const NSAttributedString& t);
  const UIFont& font() const { return font_; }
  void setFont(const UIFont& f);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(const UIColor& c) { textColor_ = c; }
  const std::optional<UIColor>& highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(std::optional<UIColor> c) { highlightedTextColor_ = c; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a) { alignment_ = a; }
  std::size_t numberOfLines() const { return lines_; }
  void setNumberOfLines(std::size_t n);
  NSLineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(NSLineBreakMode m);
  bool adjustsFontSizeToFitWidth() const { return adjustsToFit_; }
  void setAdjustsFontSizeToFitWidth(bool a) { adjustsToFit_ = a; }
  double minimumScaleFactor() const { return minimumScale_; }
  void setMinimumScaleFactor(double s) { minimumScale_ = s; }
  bool adjustsFontForContentSizeCategory() const { return adjustsForCategory_; }
  void setAdjustsFontForContentSizeCategory(bool a) { adjustsForCategory_ = a; }
  bool allowsDefaultTighteningForTruncation = false;
  double hyphenationFactor = 0;
  double preferredMaxLayoutWidth = 0;

  CGSize sizeThatFits(CGSize size) const override;
  CGSize intrinsicContentSize() const override;
  // Baselines and the top of the first line's capitals, from the label's top as the text
  // sits in the current bounds.
  double firstBaselineFromTop() const override;
  double lastBaselineFromTop() const override;
  double capTopFromTop() const;
  // The font size drawn after shrinking to fit the width, and the shrink that applied (1
  // for a label drawn at its font's size).
  double effectiveFontSize() const;
  double actualScaleFactor() const { return font_.pointSize() > 0 ? effectiveFontSize() / font_.pointSize() : 1; }
  // The lines as drawn, ellipsis included.
  std::vector<std::string> visibleLines() const;
  bool isTruncated() const;

  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override { return text_.string(); }
  std::string dumpState() const override;
  // Re-reads the text style's font after a content-size change.
  void traitCollectionDidChange(const UITraitCollection& previous) override;

 private:
  TextLayoutParams params(double width) const;
  double textTop(const TextMetrics& m) const;
  TextMetrics lineMetrics() const;
  NSAttributedString text_;
  UIFont font_ = UIFont::systemFontOfSize(17);
  UIColor textColor_ = UIColor::blackColor();
  std::optional<UIColor> highlightedTextColor_;
  bool highlighted_ = false;
  bool enabled_ = true;
  NSTextAlignment alignment_ = NSTextAlignment::Natural;
  std::size_t lines_ = 1;
  NSLineBreakMode lineBreak_ = NSLineBreakMode::ByTruncatingTail;
  bool adjustsToFit_ = false;
  double minimumScale_ = 0;
  bool adjustsForCategory_ = false;
  struct ShrinkMemo {
    bool valid = false;
    NSAttributedString text;
    UIFont font;
    double width = 0;
    double size = 0;
  };
  mutable ShrinkMemo shrinkMemo_;
};

}  // namespace platform::ui
