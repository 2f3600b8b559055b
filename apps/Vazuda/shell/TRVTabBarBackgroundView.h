// The tab bar's background: a backdrop filling the bar, in the style of the selected tab
// (the light store look 10060, or the dark 11050 of every other tab), under a hairline
// along the top edge whose colour follows the style. It only draws: it takes no touches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/Views.h"

namespace vazuda {

inline constexpr std::int64_t kTRVLightBackdropStyle = 10060;
inline constexpr std::int64_t kTRVDarkBackdropStyle = 11050;

// The backdrop: a plain view standing for the toolkit's blur, tinted by its style.
class TRVBackdropView : public platform::ui::UIView {
 public:
  explicit TRVBackdropView(std::int64_t style);
  std::string className() const override { return "TRVBackdropView"; }
  std::int64_t style() const { return style_; }
  void transitionToStyle(std::int64_t style);
  const std::string& groupName() const { return groupName_; }
  void setGroupName(std::string name) { groupName_ = std::move(name); }

 private:
  std::int64_t style_;
  std::string groupName_;
};

class TRVTabBarBackgroundView : public platform::ui::UIView {
 public:
  explicit TRVTabBarBackgroundView(platform::ui::CGRect frame = {});
  std::string className() const override { return "TRVTabBarBackgroundView"; }
  void layoutSubviews() override;

  const std::string& backdropGroupName() const { return backdrop_->groupName(); }
  void setBackdropGroupName(const std::string& name);
  std::int64_t backdropStyle() const { return backdropStyle_; }
  void setBackdropStyle(std::int64_t style);
  const std::shared_ptr<TRVBackdropView>& backdropView() const { return backdrop_; }
  const std::shared_ptr<platform::ui::UIView>& borderView() const { return border_; }

  bool barWantsAdaptiveBackdrop = false;
  bool translucent = true;
  bool isTranslucent() const { return translucent; }
  std::int64_t barStyle = 0;
  std::optional<platform::ui::UIColor> barTintColor;

  // The hairline colours: of the default bar, and of a black-style bar.
  static platform::ui::UIColor barHairlineShadowColor();
  static platform::ui::UIColor blackBarHairlineShadowColor();

 private:
  std::shared_ptr<TRVBackdropView> backdrop_;
  std::shared_ptr<platform::ui::UIView> border_;
  std::int64_t backdropStyle_ = kTRVLightBackdropStyle;
};

}  // namespace vazuda
