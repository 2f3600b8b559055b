/*
 * Mirrors laid-out views and hands out the fonts and metric colours of the fitness screens. Fonts
 * by text style and the colour sets are made on first use and then kept for the process. The
 * colours come from the activity rings 0, 1 and 2, so a metric always matches its ring.
 */
#include "platform/fitnessui/FIUIExtensions.h"

#include <map>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMActivityRingsView.h"

namespace platform::fitnessui {

void ch_transformViewsForRightToLeftLanguages(const std::vector<ui::UIView*>& views) {
  for (ui::UIView* view : views) {
    if (!view) continue;
    const double width = view->superview() ? view->superview()->bounds().width() : 0;
    ui::CGRect frame = view->frame();
    // In a superview 200 wide, a view 50 wide at x 10 moves to 140. A second call moves it back to
    // 10, so this must run once after each layout that sets the frames afresh.
    frame.origin.x = width - frame.width() - frame.origin.x;
    view->setFrame(frame);
  }
}

std::optional<ui::UIFont> ch_largeFontForTextStyle(ui::UIFontTextStyle style) {
  if (!dispatch::Queue::main()->isCurrent()) return std::nullopt;
  // Only the main queue reaches the table, so it needs no lock.
  static auto* cache = new std::map<ui::UIFontTextStyle, ui::UIFont>();
  auto found = cache->find(style);
  if (found == cache->end())
    found = cache->emplace(style, ui::UIFont::preferredFontForTextStyle(style, ui::UIContentSizeCategory::Large)).first;
  return found->second;
}

ui::UIFont fu_sausageFontOfSize(double size) {
  return ui::UIFont("Noto Sans, DejaVu Sans", size, ui::UIFontWeight::Bold, ui::UIFontDesign::Rounded);
}

namespace {
FIUIMetricColors colorsOfRing(int ring) {
  const healthui::SMRingColors& ring_colors = healthui::SMRingColorsForRing(ring);
  // The ring's end colour serves twice, as the dark end of the gradient and as the plain text
  // colour.
  return {ring_colors.start, ring_colors.end, ring_colors.end};
}
}  // namespace

const FIUIMetricColors& FIUIMetricColors::energyColors() {
  static const FIUIMetricColors colors = colorsOfRing(0);
  return colors;
}
const FIUIMetricColors& FIUIMetricColors::keyColors() {
  static const FIUIMetricColors colors = colorsOfRing(1);
  return colors;
}
const FIUIMetricColors& FIUIMetricColors::sedentaryColors() {
  static const FIUIMetricColors colors = colorsOfRing(2);
  return colors;
}

}  // namespace platform::fitnessui
