// The layout aid the shell starts at launch: while either switch of "com.orvek.voicememos"
// is on ("DebugAutolayout_Show" marks the views on screen, "DebugAutolayout_Logging" only
// logs), every 1.5 s the key window's views whose frames their constraints leave open are
// found, and each open variable of a view is logged once ("AMBIGUOUS LAYOUT: ...") and
// marked by an orange bracket along the view's edge.
//
// Contract:
// - With both switches off a pass does nothing and none follows.
// - A view's variable is reported once for the view's life, however many passes see it.
// - Layout guides are not views the user sees and are passed over.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/LayoutAmbiguity.h"
#include "platform/ui/View.h"

namespace recordel {

namespace ui = platform::ui;

inline constexpr double kRCAutolayoutDebuggingInterval = 1.5;

// One pass, and the next 1.5 s later while a switch is on.
void RCBeginDebuggingAutolayout();

// Every view below `view` whose frame is open, each subview's own descendants before it.
std::vector<ui::UIView*> RCDescendantsWithAmbiguousLayout(ui::UIView& view);

// The bracket over one open variable of a view: across the top for a width, beside the
// view for a height, a line along its left or top edge for a position.
class RCAmbigousLayoutView : public ui::UIView {
 public:
  explicit RCAmbigousLayoutView(ui::CGRect frame) : ui::UIView(frame) {}
  std::string className() const override { return "RCAmbigousLayoutView"; }
  ui::UIView* hitTest(ui::CGPoint) override { return nullptr; }
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;

  // Reports `variable` of `view`, and marks it when the marks are shown; nothing when it was
  // reported before. The marker's frame in the view's coordinates is frameForVariable's.
  static void installOnView(ui::UIView& view, ui::UILayoutVariable variable);
  static ui::CGRect frameForVariable(const ui::UIView& view, ui::UILayoutVariable variable);
  // The markers put on `view` so far (shown or not), for tests.
  static std::vector<std::shared_ptr<RCAmbigousLayoutView>> markersOfView(const ui::UIView& view);
};

}  // namespace recordel
