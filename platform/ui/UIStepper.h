// A stepper that counts a value up and down.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"

namespace platform::ui {

class UIStepper : public UIControl {
 public:
  explicit UIStepper(CGRect frame = {});
  std::string className() const override { return "UIStepper"; }
  double value() const { return value_; }
  void setValue(double v);
  // Plain fields: lowering maximumValue from 100 to 50 leaves a value_ of 80 as it is until
  // something sets the value again.
  double minimumValue = 0, maximumValue = 100, stepValue = 1;
  bool wraps = false, autorepeat = true, continuous = true;
  CGSize intrinsicContentSize() const override { return {94, 32}; }
  // The offered size is ignored. Keep this equal to intrinsicContentSize(), so the stepper
  // measures the same whichever one a caller asks.
  CGSize sizeThatFits(CGSize) const override { return {94, 32}; }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 protected:
  void touchUpInside(const UITouch& t) override;

 private:
  double value_ = 0;
};

}  // namespace platform::ui
