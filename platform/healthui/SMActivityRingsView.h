// The activity rings: move (outer), exercise and stand (inner), as groups of three
// concentric rings drawn with cairo. One view draws many groups (a month of weeks, a week
// palette), each with its own centre, size and opacity, so a calendar redraw is one view's
// drawing rather than one view per day.
//
// Contract:
// - A ring's fraction is its value over its goal; 0 draws only the faint track, 1 a full
//   ring, above 1 the ring goes round again over itself. A fraction that is not finite
//   or is negative draws as 0.
// - A group marked `empty` (a day with no ring: before the first stored day, after
//   today) draws only faint tracks, fainter than a day at zero.
// - Drawing keeps no state between calls and never changes the context's state for the
//   caller (saved and restored).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

namespace platform::healthui {

struct SMRingColors {
  ui::UIColor start, end;  // the gradient along the ring
};
// 0 move, 1 exercise, 2 stand.
const SMRingColors& SMRingColorsForRing(int ring);

struct SMRingGroup {
  ui::CGPoint centre;
  double diameter = 40;
  double thickness = 4;
  double interspacing = 1.5;
  double opacity = 1;
  // Each ring's own opacity (0 move, 1 exercise, 2 stand), on top of the group's.
  std::array<double, 3> ringOpacity{1, 1, 1};
  std::array<double, 3> fractions{0, 0, 0};
  bool empty = false;
};

void SMDrawRingGroup(cairo_t* cr, const SMRingGroup& group);

// A view drawing any number of ring groups, in its own coordinates.
class SMActivityRingsView : public ui::UIView {
 public:
  using UIView::UIView;
  std::string className() const override { return "SMActivityRingsView"; }
  void setGroups(std::vector<SMRingGroup> groups) { groups_ = std::move(groups); }
  const std::vector<SMRingGroup>& groups() const { return groups_; }
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;

 private:
  std::vector<SMRingGroup> groups_;
};

}  // namespace platform::healthui
