// The circular bottom-bar button: shows a configuration's icon on its coloured circle and
// its title under the circle, darkens while pressed and changes its look when disabled,
// selected or turned with the device.
//
// Contract:
// - Made from a configuration (never from none); the button's tag is the action.
// - A press lays a 40% black overlay on top; releasing a selected button takes it off at
//   once, any other release fades it out over 0.5 s and then takes it off.
// - Only the call, decline, end actions (1, 5, 9, 10) change their look with enabled:
//   disabled is a nearly clear white circle with a black glyph blended over what lies
//   beneath; enabled is the green (1) or red circle with a white glyph again.
// - The title, when there is one, lies below the circle, at most 45 points high; a title
//   that needs all of that height shrinks to fit its width.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "apps/Dralven/bottombar/PHBottomBarButtonConfiguration.h"
#include "platform/ui/UIButton.h"

namespace dralven {

class PHRingHighlightView;

class PHBottomBarButton : public platform::ui::UIButton {
 public:
  explicit PHBottomBarButton(const PHBottomBarButtonConfiguration& configuration);
  std::string className() const override { return "PHBottomBarButton"; }

  static platform::ui::UIFont defaultFont();

  double diameter() const { return diameter_; }
  std::int64_t action() const { return PHBottomBarAction(*this); }
  std::int64_t orientation() const { return orientation_; }
  void setOrientation(std::int64_t orientation);
  bool usesSmallerFontSize() const { return usesSmallerFontSize_; }
  void setUsesSmallerFontSize(bool smaller);
  const std::optional<platform::ui::UIColor>& originalBackgroundColor() const { return originalBackground_; }
  std::shared_ptr<platform::ui::UIView> overlayView() const { return overlay_; }
  std::shared_ptr<PHRingHighlightView> ringView;
  platform::ui::CGSize buttonSize;

  platform::ui::CGSize intrinsicContentSize() const override { return {diameter_, diameter_}; }
  platform::ui::CGRect imageRectForContentRect(const platform::ui::CGRect& content) const;
  platform::ui::CGRect titleRectForContentRect(const platform::ui::CGRect& content);
  virtual std::shared_ptr<platform::ui::UIView> newOverlayView();
  void setEnabled(bool enabled) override;
  void setHighlighted(bool highlighted) override;
  void setSelected(bool selected) override;
  void refreshForCallState(std::int64_t callState);
  void layoutSubviews() override;

 private:
  double diameter_;
  std::int64_t orientation_ = 0;
  bool usesSmallerFontSize_ = false;
  std::optional<platform::ui::UIColor> originalBackground_;
  std::shared_ptr<platform::ui::UIView> overlay_;
};

}  // namespace dralven
