// An on/off switch.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"

namespace platform::ui {

class UISwitch : public UIControl {
 public:
  explicit UISwitch(CGRect frame = {});
  std::string className() const override { return "UISwitch"; }
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  std::optional<UIColor> onTintColor, thumbTintColor;
  // Asked to fit 20 by 20, the switch still answers 51 by 31. Change this together with
  // intrinsicContentSize(), or its size will depend on which of the two is asked.
  CGSize sizeThatFits(CGSize) const override { return {51, 31}; }
  CGSize intrinsicContentSize() const override { return {51, 31}; }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 protected:
  void touchUpInside(const UITouch& t) override;

 private:
  // A new switch is off until setOn() or a touch changes it.
  bool on_ = false;
};

}  // namespace platform::ui
