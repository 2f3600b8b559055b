// The car keypad's view, the dialer view of dialer type 1: the static pad at the left, the
// car's display to its right with the round call button under it and the delete button
// (a backspace glyph, its accessibility label "Delete") beside that, in one container of at most 356 by 196 points centred in the view and drawn
// larger, to scale, as far as the view leaves a 24-point margin round it. The view is made
// 360 by 180 points whatever frame it is given. The knob goes through the pad's keys, then
// Call, then Delete, without looping. Its parts are named "car.keypad.key.N",
// "car.keypad.display", "car.keypad.call" and "car.keypad.delete".
#pragma once

#include <memory>
#include <vector>

#include "apps/Dralven/drivane/PHDrivaneDialerLCDView.h"
#include "apps/Dralven/keypad/PHDialerViews.h"

namespace dralven {

class PHDrivaneDialerView : public PHAbstractDialerView {
 public:
  explicit PHDrivaneDialerView(platform::ui::CGRect frame = {});
  std::string className() const override { return "PHDrivaneDialerView"; }
  void layoutSubviews() override;

  const std::shared_ptr<PHDrivaneDialerLCDView>& display() const { return display_; }
  PHStaticDialerPad& pad() const { return *pad_; }
  std::vector<std::weak_ptr<platform::ui::UIView>> linearFocusMovementSequence() const;

  static constexpr double kWidth = 360, kHeight = 180;
  // Delete's glyph, white, in the focus colour while the knob is on it.
  static constexpr double kDeleteGlyphWidth = 30, kDeleteGlyphHeight = 22;

 private:
  std::shared_ptr<platform::ui::UIView> container_;
  std::shared_ptr<PHDrivaneDialerLCDView> display_;
  std::shared_ptr<PHStaticDialerPad> pad_;
};

}  // namespace dralven
