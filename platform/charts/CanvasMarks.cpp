/*
 * Turns lists of pixel marks into calls on a Canvas. `render` walks a list in order and picks the
 * `draw` overload for each mark's type; strokes and fills first lay their shapes into the current
 * path through `addShapes` and `addPath`, then paint it. Groups and masks call `render` again for
 * the marks they hold. Canvas state carries over from mark to mark, bounded by the save and
 * restore of a group.
 */
#include "platform/charts/CanvasMarks.h"

namespace platform::charts::canvas {

namespace ui = platform::ui;

namespace {

void addPath(Canvas& c, const Path& path) {
  const auto& p = path.points;
  if (p.empty()) return;
  switch (path.curve) {
    case Curve::Polyline:
      c.moveTo(p[0]);
      for (std::size_t k = 1; k < p.size(); ++k) c.lineTo(p[k]);
      break;
    case Curve::Segments:
      for (std::size_t k = 1; k < p.size(); ++k) {
        c.moveTo(p[k - 1]);
        c.lineTo(p[k]);
      }
      break;
    case Curve::Pairs:
      for (std::size_t k = 0; k < p.size(); ++k) {
        if (k % 2 == 0) c.moveTo(p[k]);
        else c.lineTo(p[k]);
      }
      break;
    case Curve::Dots:
      for (const ui::CGPoint& at : p) {
        c.moveTo(at);
        c.lineTo(at);
      }
      break;
    case Curve::Steps:
      c.moveTo(p[0]);
      for (std::size_t k = 1; k < p.size(); ++k) {
        c.lineTo({p[k].x, p[k - 1].y});
        c.lineTo(p[k]);
      }
      break;
    // Each inner corner is cut short on both sides by the fraction `smoothing` and bridged by a
    // quadratic with the corner as its control point. At 0.5 the points (0,0), (10,10), (20,0)
    // give a line to (5,5), a curve to (15,5) and a line to (20,0). Two points skip the loop and
    // leave one straight line.
    case Curve::Smoothed: {
      const double f = path.smoothing;
      c.moveTo(p[0]);
      for (std::size_t k = 1; k + 1 < p.size(); ++k) {
        c.lineTo({p[k].x - (p[k].x - p[k - 1].x) * f, p[k].y - (p[k].y - p[k - 1].y) * f});
        c.quadCurveTo(p[k], {p[k].x + (p[k + 1].x - p[k].x) * f, p[k].y + (p[k + 1].y - p[k].y) * f});
      }
      if (p.size() >= 2) c.lineTo(p.back());
      break;
    }
  }
  if (path.baseline) {
    c.lineTo({p.back().x, *path.baseline});
    c.lineTo({p.front().x, *path.baseline});
    c.closePath();
  } else if (path.closed) {
    c.closePath();
  }
}

void addShapes(Canvas& c, const std::vector<Shape>& shapes) {
  for (const Shape& shape : shapes) {
    if (const auto* rect = std::get_if<ui::CGRect>(&shape)) c.addRect(*rect);
    else if (const auto* ellipse = std::get_if<Ellipse>(&shape)) c.addEllipseInRect(ellipse->bounds);
    else addPath(c, std::get<Path>(shape));
  }
}

// False where the clip leaves nothing to draw.
bool apply(Canvas& c, const Clip& clip) {
  if (!clip.outside && clip.shapes.empty()) return false;
  addShapes(c, clip.shapes);
  if (clip.outside) c.addInfiniteRect();
  // With the infinite rectangle added, ground inside one shape is covered twice, an even count, so
  // the even-odd rule cuts it out and keeps the rest.
  c.clip(clip.outside);
  return true;
}

void draw(Canvas& c, const Stroke& s) {
  addShapes(c, s.shapes);
  c.setLineWidth(s.width);
  if (s.cap) c.setLineCap(*s.cap);
  if (s.roundJoin) c.setLineJoinRound();
  if (s.dash) c.setDash(s.dash->pattern, s.dash->phase);
  if (const auto* color = std::get_if<ui::UIColor>(&s.paint)) {
    c.strokePath(*color);
  } else {
    const auto& g = std::get<GradientPaint>(s.paint);
    c.setAlpha(g.alpha);
    c.strokePathWithGradient(g.gradient, g.from, g.to);
  }
}

void draw(Canvas& c, const Fill& f) {
  addShapes(c, f.shapes);
  c.fillPath(f.color);
}

void draw(Canvas& c, const GradientFill& g) { c.drawLinearGradient(g.gradient, g.from, g.to); }

void draw(Canvas& c, const Stamps& s) {
  for (const Stamps::Stamp& stamp : s.stamps) {
    if (!stamp.image) continue;
    const ui::CGSize m = stamp.image->size();
    if (s.isolated) c.saveGState();
    c.drawImage(*stamp.image, {{stamp.centre.x - m.width / 2, stamp.centre.y - m.height / 2}, m}, false);
    if (s.isolated) c.restoreGState();
  }
}

void draw(Canvas& c, const Text& t) { c.drawText(t.text, t.font, t.color, t.origin); }

void draw(Canvas& c, const Group& g) {
  c.saveGState();
  bool shows = true;
  for (const Clip& clip : g.clips)
    if (!(shows = apply(c, clip))) break;
  if (shows) render(c, g.marks);
  c.restoreGState();
}

void draw(Canvas& c, const Masked& m) {
  // The mask is finished on a bitmap of its own before the content starts, at this canvas's scale
  // so that the two match in resolution.
  CairoCanvas mask(m.size, c.scale());
  render(mask, m.mask);
  c.beginMask();
  render(c, m.content);
  c.endMask(*mask.image());
}

}  // namespace

void render(Canvas& canvas, const Marks& marks) {
  for (const Mark& mark : marks)
    std::visit([&canvas](const auto& m) { draw(canvas, m); }, static_cast<const Mark::variant&>(mark));
}

}  // namespace platform::charts::canvas
