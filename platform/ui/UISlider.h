// A slider over a range of values.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"

namespace platform::ui {

class UISlider : public UIControl {
 public:
  explicit UISlider(CGRect frame = {});
  std::string className() const override { return "UISlider"; }
  float value() const { return value_; }
  void setValue(float v, bool animated = false);
  float minimumValue = 0, maximumValue = 1;
  bool continuous = true;
  std::shared_ptr<UIImage> minimumValueImage, maximumValueImage;
  std::optional<UIColor> minimumTrackTintColor, maximumTrackTintColor;
  // The value a touch at this x (in the slider's bounds) chooses.
  float valueForX(double x) const;
  CGRect trackRect() const;
  CGSize intrinsicContentSize() const override { return {UIViewNoIntrinsicMetric, 31}; }
  void touchesBegan(const UITouch& t) override;
  void touchesMoved(const UITouch& t) override;
  void touchesEnded(const UITouch& t) override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 private:
  // Tracking sends each value once: the value last sent during this touch.
  void sendValueChangedIfNew();
  float value_ = 0;
  std::optional<float> sent_;
};

}  // namespace platform::ui
