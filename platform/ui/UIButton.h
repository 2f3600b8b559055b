// A button: a title and an image per control state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace platform::ui {

// The values are fixed and 6 is not among them, so a raw number can't be checked by range alone
// before it is cast to this type.
enum class UIButtonType { Custom = 0, System = 1, DetailDisclosure = 2, InfoLight = 3, InfoDark = 4, ContactAdd = 5, Close = 7 };

class UIButton : public UIControl {
 public:
  explicit UIButton(UIButtonType type = UIButtonType::Custom, CGRect frame = {});
  // Builds a plain UIButton with an empty frame whatever the type; a subclass needs a factory of
  // its own to get its own class.
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type) { return std::make_shared<UIButton>(type); }
  std::string className() const override { return "UIButton"; }

  UIButtonType buttonType() const { return type_; }
  void setTitle(std::optional<std::string> title, unsigned state);
  std::optional<std::string> titleForState(unsigned state) const;
  std::string currentTitle() const;
  void setTitleColor(std::optional<UIColor> c, unsigned state);
  UIColor titleColorForState(unsigned state) const;
  void setImage(std::shared_ptr<UIImage> i, unsigned state);
  std::shared_ptr<UIImage> imageForState(unsigned state) const;
  void setBackgroundImage(std::shared_ptr<UIImage> i, unsigned state);
  std::shared_ptr<UIImage> backgroundImageForState(unsigned state) const;
  void setAttributedTitle(std::optional<NSAttributedString> t, unsigned state);
  // Dereferenced without a check, as is imageView_ below: both pointers must be non-null for as
  // long as the button is in use.
  UILabel& titleLabel() const { return *titleLabel_; }
  UIImageView& imageView() const { return *imageView_; }
  UIEdgeInsets contentEdgeInsets, titleEdgeInsets, imageEdgeInsets;
  bool adjustsImageWhenHighlighted = true;

  CGSize sizeThatFits(CGSize size) const override;
  // Passes a zero size, so sizeThatFits has to take zero as "no limit given" and not as a box to
  // shrink into.
  CGSize intrinsicContentSize() const override { return sizeThatFits({}); }
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  void setEnabled(bool e) override;
  void setHighlighted(bool h) override;
  void setSelected(bool s) override;
  std::string visibleText() const override { return currentTitle(); }
  double firstBaselineFromTop() const override;
  double lastBaselineFromTop() const override;

 private:
  // The value comes back as a copy, so it stays usable after the map changes; an empty optional
  // means that no value was found.
  template <typename T>
  static std::optional<T> forState(const std::map<unsigned, T>& m, unsigned state);
  void refresh();
  UIButtonType type_;
  // The maps are keyed by UIControlState bits, so a combined state is a key of its own:
  // highlighted and selected is 1 | 4 = 5, separate from 1 and 4.
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, NSAttributedString> attributedTitles_;
  std::map<unsigned, UIColor> titleColors_;
  std::map<unsigned, std::shared_ptr<UIImage>> images_, backgrounds_;
  std::shared_ptr<UILabel> titleLabel_;
  std::shared_ptr<UIImageView> imageView_;
};

}  // namespace platform::ui
