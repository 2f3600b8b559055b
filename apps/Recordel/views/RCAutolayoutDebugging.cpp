/*
 * Finds views whose layout is ambiguous, logs each finding and, if asked, draws a marker on the
 * view. A pass reads the two settings, plans the next pass on the main queue, collects the
 * ambiguous views of the key window and hands each ambiguous variable to installOnView. A table
 * shared by the passes remembers what was already marked, so a finding is reported once for as
 * long as its view lives. The passes stop when both settings are off.
 */
#include "apps/Recordel/views/RCAutolayoutDebugging.h"

#include <cstdio>
#include <map>

#include "apps/Recordel/common/RCShared.h"
#include "apps/Recordel/views/RCViewLayout.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace recordel {

namespace {

// Set at the start of each pass and read by installOnView, which otherwise only logs.
bool gShowAmbiguity = false;

// The markers of each view, by the variable's name. The view is held weakly: an entry of
// a view that went (and an address used again) is dropped when next looked at.
struct Marked {
  std::weak_ptr<ui::UIView> view;
  std::map<std::string, std::shared_ptr<RCAmbigousLayoutView>> markers;
};
std::map<const ui::UIView*, Marked>& MarkedViews() {
  static std::map<const ui::UIView*, Marked> marked;
  return marked;
}

// Clears out entries of views that are gone before looking up this one. A new entry holds an empty
// weak pointer, so the comparison below fills it in.
Marked& MarkedEntry(const ui::UIView& view) {
  auto& marked = MarkedViews();
  for (auto it = marked.begin(); it != marked.end();) it = it->second.view.expired() ? marked.erase(it) : std::next(it);
  auto& entry = marked[&view];
  auto self = const_cast<ui::UIView&>(view).weak_from_this().lock();
  if (entry.view.lock() != self) entry = Marked{self, {}};
  return entry;
}

std::string Describe(const ui::UIView& v) {
  const auto f = v.frame();
  char frame[96];
  std::snprintf(frame, sizeof frame, "(%g %g; %g %g)", f.minX(), f.minY(), f.width(), f.height());
  std::string name = v.className();
  if (!v.accessibilityIdentifier().empty()) name += " '" + v.accessibilityIdentifier() + "'";
  return "<" + name + "; frame = " + frame + ">";
}

void DebuggingPass() {
  gShowAmbiguity = vm::RCSetting("DebugAutolayout_Show");
  const bool logging = vm::RCSetting("DebugAutolayout_Logging");
  if (!gShowAmbiguity && !logging) return;
  // Planned before the early returns that follow, so a missing window or a clean layout does not
  // end the series.
  platform::dispatch::Queue::main()->after(kRCAutolayoutDebuggingInterval, [] { DebuggingPass(); });
  ui::UIWindow* window = ui::UIApplication::sharedApplication().keyWindow();
  if (!window || !ui::hasAmbiguousLayout(*window)) return;
  for (ui::UIView* v : RCDescendantsWithAmbiguousLayout(*window)) {
    if (dynamic_cast<ui::UILayoutGuide*>(v)) continue;
    for (ui::UILayoutVariable x : ui::layoutVariablesWithAmbiguousValue(*v)) RCAmbigousLayoutView::installOnView(*v, x);
  }
}

}  // namespace

void RCBeginDebuggingAutolayout() { DebuggingPass(); }

// Children come before their parent, and the view passed in is not itself included. The list is
// complete before markers are added, so adding subviews cannot disturb the walk.
std::vector<ui::UIView*> RCDescendantsWithAmbiguousLayout(ui::UIView& view) {
  std::vector<ui::UIView*> out;
  for (const auto& sub : view.subviews()) {
    auto below = RCDescendantsWithAmbiguousLayout(*sub);
    out.insert(out.end(), below.begin(), below.end());
    if (!ui::layoutVariablesWithAmbiguousValue(*sub).empty()) out.push_back(sub.get());
  }
  return out;
}

// In the view's own coordinates. The width bar spans y from -11 to -1, just above the view. The
// height bar sits to the left, or to the right if the view starts at x 0: a view 100 wide gets it
// at 101.
ui::CGRect RCAmbigousLayoutView::frameForVariable(const ui::UIView& view, ui::UILayoutVariable variable) {
  const auto frame = view.frame();
  const auto bounds = view.bounds();
  switch (variable) {
    case ui::UILayoutVariable::Width: return {0, -11, frame.width(), 10};
    case ui::UILayoutVariable::Height: return {frame.minX() == 0 ? bounds.width() + 1 : -11, 0, 10, bounds.height()};
    case ui::UILayoutVariable::MinX: return {0, 0, 1, bounds.height()};
    case ui::UILayoutVariable::MinY: return {0, 0, bounds.width(), 1};
  }
  return {};
}

void RCAmbigousLayoutView::installOnView(ui::UIView& view, ui::UILayoutVariable variable) {
  const std::string name = ui::layoutVariableName(variable);
  auto& entry = MarkedEntry(view);
  if (entry.markers.count(name)) return;
  RCLogDefault().log("[RCAutolayoutDebugging] AMBIGUOUS LAYOUT: %{public}@ - %{public}@", Describe(view), view.className() + name);
  auto marker = std::make_shared<RCAmbigousLayoutView>(frameForVariable(view, variable));
  if (gShowAmbiguity) {
    marker->setOpaque(false);
    marker->setTintColor(ui::UIColor::orangeColor());
    view.addSubview(marker);
    // The width and height bars lie outside the bounds and would be cut off otherwise.
    view.setClipsToBounds(false);
  }
  // Recorded even when only logging, as this entry is what prevents a repeat.
  entry.markers[name] = std::move(marker);
}

std::vector<std::shared_ptr<RCAmbigousLayoutView>> RCAmbigousLayoutView::markersOfView(const ui::UIView& view) {
  std::vector<std::shared_ptr<RCAmbigousLayoutView>> out;
  for (auto& [name, marker] : MarkedEntry(view).markers) out.push_back(marker);
  return out;
}

void RCAmbigousLayoutView::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  ctx.setFillColor(tintColor());
  const double w = bounds().width(), h = bounds().height();
  // Draws a measuring bar with a tick at both ends. For 100 by 10 the ticks are at x 0 and 99,
  // joined by a line at y 5.
  if (w > h) {
    ctx.fillRect({0, 0, 1, h});
    ctx.fillRect({w - 1, 0, 1, h});
    ctx.fillRect({0, h / 2, w, 1});
  } else {
    ctx.fillRect({0, 0, w, 1});
    ctx.fillRect({0, h - 1, w, 1});
    ctx.fillRect({w / 2, 0, 1, h});
  }
  (void)rect;
}

}  // namespace recordel
