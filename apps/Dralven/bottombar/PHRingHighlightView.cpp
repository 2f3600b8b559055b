/*
 * Builds a button's ring and discs from layers whose opacity carries the state, and steps a label
 * through texts on a timer. The ring view makes its layers once, in the constructor, and its
 * setters then only move opacities; highlighting and selecting both write the dodge disc, so the
 * order of those calls matters. The label's timer doubles as its cycling flag. Texts of the cycle
 * go through the base class's setText, because the label's own one ends the cycle.
 */
#include "apps/Dralven/bottombar/PHRingHighlightView.h"

#include <cairo.h>

#include <atomic>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// Shared by all ring views and read only when setEnabled runs, so a new quality does not touch a
// ring that is already dimmed.
std::atomic<int> gGraphicsQuality{0};
constexpr double kCycleInterval = 2.5;
constexpr double kCycleFade = 0.7;

std::shared_ptr<ui::CALayer> discLayer(const ui::CGRect& frame, double radius, std::optional<ui::UIColor> colour, const char* filter) {
  auto layer = ui::CALayer::layer();
  layer->frame = frame;
  layer->cornerRadius = radius;
  layer->backgroundColor = colour;
  layer->compositingFilter = filter;
  // Discs start invisible and show only once a setter raises their opacity.
  layer->opacity = 0;
  return layer;
}

// Opacity changes share one transaction, so the discs and rings of a state change move
// together.
template <typename F>
void inStateTransaction(F&& change) {
  ui::CATransaction::begin();
  change();
  ui::CATransaction::commit();
}

// The label's cross-fade between two texts.
struct FadeTransition : ui::CAAnimation {
  std::string type = "fade";
  std::string timingFunction = "easeInEaseOut";
};

}  // namespace

void PHRingHighlightView::setGraphicsQuality(int quality) { gGraphicsQuality = quality; }

ui::CGSize PHRingHighlightView::ringSize() {
  if (ui::UIDevice::currentDevice().userInterfaceIdiom == ui::UIUserInterfaceIdiom::Pad) return {75, 75};
  const double side = ui::UIScreen::mainScreen().bounds().height() > 480 ? 75 : 65;
  return {side, side};
}

std::shared_ptr<ui::UIImage> PHRingHighlightView::createRingImage(ui::CGSize size, double strokeWidth, const ui::UIColor& color) {
  ui::UIGraphicsBeginImageContextWithOptions(size, false, 0);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  const double radius = ringCornerRadius();
  // The two rounded shapes filled even-odd leave only the band between them painted.
  ui::roundedRectPath(cr, {{0, 0}, size}, radius);
  // For a 75-point ring with a 1.5 stroke the outer radius is 37.5 and the inner shape is 72 wide
  // with radius 36. Both are full circles, so the band is 1.5 wide all round.
  ui::roundedRectPath(cr, {strokeWidth, strokeWidth, size.width - 2 * strokeWidth, size.height - 2 * strokeWidth}, radius - strokeWidth);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  ui::setSourceColor(cr, color);
  cairo_fill(cr);
  // The image has to be taken before the context ends, while it is still the current one.
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

std::shared_ptr<ui::UIImage> PHRingHighlightView::ringImageForLuminance() {
  // Drawn on first use and then shared by every ring view; size, stroke and colour are read only
  // that once.
  static const auto image = createRingImage(ringSize(), ringStroke(), colorForLuminance());
  return image;
}

std::shared_ptr<ui::UIImage> PHRingHighlightView::ringImageForDodge() {
  static const auto image = createRingImage(ringSize(), ringStroke(), colorForDodge());
  return image;
}

PHRingHighlightView::PHRingHighlightView(ui::CGRect frame) : ui::UIView(frame) {
  // Touches pass through the ring to the button it surrounds.
  setUserInteractionEnabled(false);
  setOpaque(false);
  setBackgroundColor(ui::UIColor::clearColor());
  layer().allowsGroupOpacity = false;
  const ui::CGSize size = ringSize();
  const double s = ringStroke();
  luminanceRingLayer = ui::CALayer::layer();
  luminanceRingLayer->contents = ringImageForLuminance();
  luminanceRingLayer->compositingFilter = "plusL";
  luminanceRingLayer->frame = {{0, 0}, size};
  dodgeRingLayer = ui::CALayer::layer();
  dodgeRingLayer->contents = ringImageForDodge();
  dodgeRingLayer->compositingFilter = "colorDodgeBlendMode";
  dodgeRingLayer->frame = {{0, 0}, size};
  // The highlight discs fill just the hole of the ring: 72 points square at an offset of 1.5 for a
  // 75-point ring. The selection disc takes the full size and covers the ring too.
  const ui::CGRect inner{s, s, size.width - 2 * s, size.height - 2 * s};
  highlightDodgeLayer = discLayer(inner, ringCornerRadius() - s, colorForDodge(), "colorDodgeBlendMode");
  highlightLuminanceLayer = discLayer(inner, ringCornerRadius() - s, colorForLuminance(), "plusL");
  selectionLayer = discLayer({{0, 0}, size}, ringCornerRadius(), ui::UIColor::whiteColor(), "");
  for (const auto& l : {luminanceRingLayer, dodgeRingLayer, highlightLuminanceLayer, highlightDodgeLayer, selectionLayer}) layer().addSublayer(l);
}

void PHRingHighlightView::setHighlighted(bool highlighted) {
  inStateTransaction([&] {
    highlightDodgeLayer->opacity = highlighted ? 1 : 0;
    highlightLuminanceLayer->opacity = highlighted ? 1 : 0;
  });
}

// Deselecting hides only the white disc. The dodge disc that selecting cleared stays hidden until
// the next setHighlighted(true).
void PHRingHighlightView::setSelected(bool selected) {
  inStateTransaction([&] {
    if (selected) {
      highlightDodgeLayer->opacity = 0;
      selectionLayer->opacity = 1;
    } else {
      selectionLayer->opacity = 0;
    }
  });
}

void PHRingHighlightView::setEnabled(bool enabled) {
  const double dimmed = gGraphicsQuality == 10 ? 0.8 : 0.4;
  inStateTransaction([&] {
    luminanceRingLayer->opacity = enabled ? 1 : dimmed;
    dodgeRingLayer->opacity = enabled ? 1 : dimmed;
  });
}

PHTextCycleLabel::PHTextCycleLabel(ui::CGRect frame) : ui::UILabel(frame) {}

PHTextCycleLabel::~PHTextCycleLabel() { stopTimer(); }

void PHTextCycleLabel::stopTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void PHTextCycleLabel::startCyclingStrings() {
  // With no strings the label keeps its text, and a timer that is already running is not stopped.
  if (cycleStrings.empty()) return;
  index_ = 0;
  ui::UILabel::setText(cycleStrings.front());
  // A second start replaces the running timer, so two timers never step the same label.
  stopTimer();
  timer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  // The timer must not keep the label: a label that nothing shows ends, its timer with it.
  std::weak_ptr<ui::UIView> weakSelf = weak_from_this();
  // Locking keeps the label alive for the whole step. A label not owned by a shared_ptr yields an
  // empty weak pointer, and its timer would then change nothing, so it must be shared before
  // cycling starts.
  timer_->setEventHandler([weakSelf] {
    if (auto self = std::static_pointer_cast<PHTextCycleLabel>(weakSelf.lock())) self->cycleToNextString();
  });
  timer_->scheduleRepeating(kCycleInterval, kCycleInterval);
  timer_->start();
}

void PHTextCycleLabel::cycleToNextString() {
  // The list is public and may be emptied between two ticks; the modulo below would then divide by
  // zero.
  if (cycleStrings.empty()) return;
  // With three strings, index 2 wraps to 0. If the list shrank from five strings to two while the
  // index was 4, the result is 5 % 2 = 1, still in range.
  index_ = (index_ + 1) % static_cast<std::int64_t>(cycleStrings.size());
  auto fade = std::make_shared<FadeTransition>();
  fade->duration = kCycleFade;
  // Added before the text changes, so the fade runs from the old text to the new. The fixed key
  // makes a new fade replace one still running.
  layer().addAnimation(fade, "labelTextChangeTransition");
  ui::UILabel::setText(cycleStrings[static_cast<std::size_t>(index_)]);
}

void PHTextCycleLabel::setText(const std::string& text) {
  ui::UILabel::setText(text);
  // The index goes back to 0 only when a timer was running; a label stepped by hand through
  // cycleToNextString keeps its index.
  if (timer_) {
    stopTimer();
    index_ = 0;
  }
}

}  // namespace dralven
