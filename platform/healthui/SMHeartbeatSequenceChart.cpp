/*
 * Collects heartbeat points into sections and draws every added sequence on one cairo chart, over
 * grid lines labelled with rates. The controller keeps each sequence with its style; loadView
 * makes the view, which holds a reference back to the controller and reads the sequences afresh at
 * every draw. A sequence added once the view is loaded therefore only has to ask for a redraw.
 * Because of that reference the controller must live as long as the view is drawn.
 */
#include "platform/healthui/SMHeartbeatSequenceChart.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>

#include "platform/ui/View.h"

namespace platform::healthui {

// Points keep the order of the calls, and the line is drawn in that order, so callers add them by
// rising time. A first point for section 2 leaves sections 0 and 1 empty.
void SMHeartbeatSequenceChartData::addSequencePoint(SMHeartbeatSequencePoint p, std::size_t section) {
  if (section >= sections_.size()) sections_.resize(section + 1);
  sections_[section].push_back(p);
}

std::size_t SMHeartbeatSequenceChartData::pointCount() const {
  std::size_t n = 0;
  for (const auto& s : sections_) n += s.size();
  return n;
}

namespace {

// One minute across, 20 to 160 beats per minute up; each section a polyline with markers.
class SMHeartbeatSequenceChartView : public ui::UIView {
 public:
  explicit SMHeartbeatSequenceChartView(const SMHeartbeatSequenceChartViewController& owner) : owner_(owner) {}
  std::string className() const override { return "SMHeartbeatSequenceChartView"; }
  ui::CGSize sizeThatFits(ui::CGSize size) const override { return {size.width, owner_.minimumHeight()}; }
  void drawRect(ui::CGContext& ctx, const ui::CGRect&) override {
    cairo_t* cr = ctx.cairo();
    const ui::CGRect b = bounds();
    constexpr double kLeft = 36, kRight = 12, kTop = 12, kBottom = 24, kMinBpm = 20, kMaxBpm = 160, kSeconds = 60;
    // The margins take 48 of the width and 36 of the height; a smaller view still gets a plot of 1
    // by 1 rather than a negative one.
    const double w = std::max(1.0, b.width() - kLeft - kRight), h = std::max(1.0, b.height() - kTop - kBottom);
    // In a view 375 wide the plot is 327 wide, so 30 s lands at 36 + 163.5 = 199.5. Times past 60
    // s pile up on the right edge.
    auto x = [&](double t) { return kLeft + w * std::clamp(t / kSeconds, 0.0, 1.0); };
    // Cairo's y grows downwards, hence the 1 minus. A rate of 90 is (90 - 20) / 140 = 0.5, the
    // middle; rates outside 20 to 160 sit on the edge.
    auto y = [&](double bpm) { return kTop + h * (1 - std::clamp((bpm - kMinBpm) / (kMaxBpm - kMinBpm), 0.0, 1.0)); };
    cairo_set_source_rgba(cr, 0.85, 0.85, 0.85, 1);
    cairo_set_line_width(cr, 1);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (double bpm = 40; bpm <= kMaxBpm; bpm += 40) {
      cairo_move_to(cr, kLeft, y(bpm));
      cairo_line_to(cr, kLeft + w, y(bpm));
      cairo_stroke(cr);
      char label[8];
      std::snprintf(label, sizeof label, "%.0f", bpm);
      cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1);
      cairo_move_to(cr, 4, y(bpm) + 3);
      cairo_show_text(cr, label);
      cairo_set_source_rgba(cr, 0.85, 0.85, 0.85, 1);
    }
    for (const auto& seq : owner_.sequences()) {
      const auto& c = seq.style.color;
      cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
      cairo_set_line_width(cr, seq.style.lineWidth);
      const double dash[] = {6, 4};
      // A dash count of 0 makes cairo draw solid, so every style but 1 is solid.
      cairo_set_dash(cr, dash, seq.style.dashStyle == 1 ? 2 : 0, 0);
      for (const auto& section : seq.data.sections()) {
        for (std::size_t i = 0; i < section.size(); ++i) {
          const double px = x(section[i].timeInterval), py = y(section[i].beatsPerMinute);
          if (i == 0) cairo_move_to(cr, px, py);
          else cairo_line_to(cr, px, py);
        }
        // Stroking also clears the path, so the next section starts anew and the gap stays open. A
        // section of one point has no line and shows only through its marker.
        cairo_stroke(cr);
      }
      // The dash is state of the context and would otherwise carry over to later strokes.
      cairo_set_dash(cr, nullptr, 0, 0);
      if (seq.style.markerRadius > 0)
        for (const auto& section : seq.data.sections())
          for (const auto& p : section) {
            // The circle's radius is half of markerRadius, so 6 gives a dot 6 across. The fill
            // clears the path, which keeps one dot from being joined to the next.
            cairo_arc(cr, x(p.timeInterval), y(p.beatsPerMinute), seq.style.markerRadius / 2, 0, 6.2832);
            cairo_fill(cr);
          }
      if (seq.style.annotate && !seq.data.empty()) {
        // The sequence's range of rates beside its first point.
        double lo = 1e9, hi = -1e9;
        for (const auto& section : seq.data.sections())
          for (const auto& p : section) lo = std::min(lo, p.beatsPerMinute), hi = std::max(hi, p.beatsPerMinute);
        char label[48];
        std::snprintf(label, sizeof label, "%.0f-%.0f BPM", lo, hi);
        // The last section is never empty, since addSequencePoint only adds sections in order to
        // put a point in the last of them.
        const auto& first = seq.data.sections().front().empty() ? seq.data.sections().back().front()
                                                                 : seq.data.sections().front().front();
        // The text sits 8 above the point, but its baseline stays at 22 or lower so that a high
        // rate does not push it off the top.
        cairo_move_to(cr, x(first.timeInterval) + 4, std::max(kTop + 10, y(first.beatsPerMinute) - 8));
        cairo_show_text(cr, label);
      }
    }
  }

 private:
  const SMHeartbeatSequenceChartViewController& owner_;
};

}  // namespace

void SMHeartbeatSequenceChartViewController::addSequenceData(SMHeartbeatSequenceChartData data, ui::UIColor color,
                                                             double lineWidth, double markerRadius, int dashStyle,
                                                             bool annotate) {
  sequences_.push_back({std::move(data), {color, lineWidth, markerRadius, dashStyle, annotate}});
  // Before loading there is nothing to redraw: the first draw reads the stored sequences anyway.
  if (isViewLoaded()) view()->setNeedsDisplay();
}

void SMHeartbeatSequenceChartViewController::loadView() {
  auto v = std::make_shared<SMHeartbeatSequenceChartView>(*this);
  v->setFrame({{0, 0}, {375, minimumHeight_}});
  v->setBackgroundColor(ui::UIColor::whiteColor());
  v->setAccessibilityIdentifier("heartbeat-sequence-chart");
  setView(v);
}

}  // namespace platform::healthui
