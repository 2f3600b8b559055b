/*
 * Draws chart paths, gradients, images, masks and text through cairo, and turns recorded calls
 * into text for tests. A CairoCanvas owns a new bitmap or holds a reference to a context made
 * elsewhere; path calls gather cairo's current path, which stroke, fill and clip then use up.
 * Opacity is kept in the stack `alpha_`, which grows and shrinks with cairo's saved states and is
 * multiplied into colours, gradient stops, images and text as they are drawn. Saves and restores,
 * and the two mask calls, therefore have to be paired.
 */
#include "platform/charts/Canvas.h"
#include "platform/ui/DrawnImage.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

namespace platform::charts {

namespace ui = platform::ui;
using ui::CGPoint;
using ui::CGRect;
using ui::CGSize;
using ui::UIColor;
using ui::UIImage;

// Uses the same layout parameters as CairoCanvas::drawText apart from the colour, so the size
// measured is that of the text as drawn.
CGSize Canvas::measureText(const std::string& text, const ui::UIFont& font) const {
  ui::TextLayoutParams params;
  params.text = ui::NSAttributedString(text);
  params.font = font;
  return ui::measureText(params).size;
}

CairoCanvas::CairoCanvas(CGSize size, double scale) : size_(size), scale_(scale > 0 ? scale : 1) {
  // Rounded up so that a partly covered pixel is kept: 10.2 points at scale 2 give 21 pixels. An
  // empty size still gets one pixel.
  const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale_)));
  const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale_)));
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cr_ = cairo_create(surface_);
  cairo_scale(cr_, scale_, scale_);
}

// Takes its own reference, so the context lives at least as long as the canvas. Clip extents are
// in user units, so the size comes out in the caller's points.
CairoCanvas::CairoCanvas(cairo_t* cr) : size_{}, scale_(1), surface_(nullptr), cr_(cairo_reference(cr)) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
  size_ = {x1 - x0, y1 - y0};
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // A mirrored or quarter-turned transform has no positive xx; the scale then stays 1.
  if (m.xx > 0) scale_ = m.xx;
}

CairoCanvas::~CairoCanvas() {
  cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

std::shared_ptr<UIImage> CairoCanvas::image() const {
  if (!surface_) return nullptr;
  cairo_surface_flush(surface_);
  // The image keeps its own copy, so the context can draw on or go.
  const int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
  return platform::ui::drawnImage(w, h, scale_, [this](cairo_t* c) {
    cairo_set_source_surface(c, surface_, 0, 0);
    // SOURCE copies the pixels, transparency included, instead of blending them onto the new
    // image.
    cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
    cairo_paint(c);
  });
}

void CairoCanvas::saveGState() {
  cairo_save(cr_);
  // The saved state starts with the alpha in force, as cairo's own copy of its state does.
  alpha_.push_back(alpha_.back());
}
void CairoCanvas::restoreGState() {
  cairo_restore(cr_);
  // The bottom entry is never popped, so `alpha_.back()` can be read at any time.
  if (alpha_.size() > 1) alpha_.pop_back();
}
void CairoCanvas::newPath() { cairo_new_path(cr_); }
void CairoCanvas::moveTo(CGPoint p) { cairo_move_to(cr_, p.x, p.y); }
void CairoCanvas::lineTo(CGPoint p) {
  if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, p.x, p.y);
  else cairo_line_to(cr_, p.x, p.y);
}
void CairoCanvas::quadCurveTo(CGPoint c, CGPoint p) {
  // With no current point the curve starts at its control point. The cubic's controls lie two
  // thirds of the way from each end to c: from (0, 0) by (3, 3) to (6, 0) they are (2, 2) and (4,
  // 2).
  double x0 = c.x, y0 = c.y;
  if (cairo_has_current_point(cr_)) cairo_get_current_point(cr_, &x0, &y0);
  else cairo_move_to(cr_, x0, y0);
  // A quadratic as the cubic with the same shape.
  cairo_curve_to(cr_, x0 + 2.0 / 3 * (c.x - x0), y0 + 2.0 / 3 * (c.y - y0), p.x + 2.0 / 3 * (c.x - p.x),
                 p.y + 2.0 / 3 * (c.y - p.y), p.x, p.y);
}
void CairoCanvas::closePath() { cairo_close_path(cr_); }
void CairoCanvas::addEllipseInRect(const CGRect& r) {
  // Written as negations so that NaN is turned away too. A zero scale would make the matrix
  // singular and put the context into an error state.
  if (!(r.size.width > 0) || !(r.size.height > 0)) return;
  cairo_save(cr_);
  cairo_translate(cr_, r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
  cairo_scale(cr_, r.size.width / 2, r.size.height / 2);
  // Keeps the arc from being joined by a line to whatever point came before. The restore below
  // undoes only the transform: the path is not part of cairo's saved state, so the ellipse stays
  // in it and a later stroke has an even width.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr_);
  cairo_restore(cr_);
}
void CairoCanvas::addRect(const CGRect& r) { cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height); }
// Cairo adds full turns to `to` while it is less than `from`: from 0 to -π/2 draws three quarters
// of a circle, not one.
void CairoCanvas::addArc(CGPoint c, double radius, double from, double to) { cairo_arc(cr_, c.x, c.y, radius, from, to); }
void CairoCanvas::addRoundedRect(const CGRect& r, double radius) { ui::roundedRectPath(cr_, r, radius); }
void CairoCanvas::clip(bool evenOdd) {
  cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr_);
  // The rule is put back because it would also govern later fills. The clip itself only ever
  // narrows, until a restore.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}
void CairoCanvas::setLineWidth(double w) { cairo_set_line_width(cr_, w); }
void CairoCanvas::setLineCap(LineCap cap) {
  cairo_set_line_cap(cr_, cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
}
void CairoCanvas::setLineJoinRound() { cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND); }
void CairoCanvas::setDash(std::vector<double> pattern, double phase) {
  // An empty pattern turns dashing off and gives a solid line.
  cairo_set_dash(cr_, pattern.data(), static_cast<int>(pattern.size()), phase);
}
void CairoCanvas::setBlendMode(BlendMode mode) {
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  switch (mode) {
    case BlendMode::Normal: op = CAIRO_OPERATOR_OVER; break;
    case BlendMode::Overlay: op = CAIRO_OPERATOR_OVERLAY; break;
    case BlendMode::ColorDodge: op = CAIRO_OPERATOR_COLOR_DODGE; break;
    case BlendMode::ColorBurn: op = CAIRO_OPERATOR_COLOR_BURN; break;
    case BlendMode::SoftLight: op = CAIRO_OPERATOR_SOFT_LIGHT; break;
    case BlendMode::PlusLighter: op = CAIRO_OPERATOR_ADD; break;
  }
  cairo_set_operator(cr_, op);
}
// Replaces the current level and does not multiply it: 0.5 set inside a saved 0.5 draws at 0.5,
// not 0.25.
void CairoCanvas::setAlpha(double alpha) { alpha_.back() = alpha; }
void CairoCanvas::strokePath(const UIColor& c) {
  cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha * alpha_.back());
  cairo_stroke(cr_);
}
void CairoCanvas::fillPath(const UIColor& c) {
  cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha * alpha_.back());
  cairo_fill(cr_);
}

namespace {

cairo_pattern_t* linear(const Gradient& g, CGPoint p0, CGPoint p1, double alpha) {
  cairo_pattern_t* pattern = cairo_pattern_create_linear(p0.x, p0.y, p1.x, p1.y);
  for (std::size_t i = 0; i < g.colors().size(); ++i) {
    const UIColor& c = g.colors()[i];
    const double at = i < g.locations().size() ? g.locations()[i]
                                               : (g.colors().size() > 1 ? double(i) / double(g.colors().size() - 1) : 0);
    cairo_pattern_add_color_stop_rgba(pattern, at, c.red, c.green, c.blue, c.alpha * alpha);
  }
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
  return pattern;
}

}  // namespace

void CairoCanvas::drawLinearGradient(const Gradient& g, CGPoint p0, CGPoint p1) {
  cairo_new_path(cr_);
  cairo_pattern_t* pattern = linear(g, p0, p1, alpha_.back());
  cairo_set_source(cr_, pattern);
  cairo_paint(cr_);
  // The context holds its own reference to its source, so this releases only ours.
  cairo_pattern_destroy(pattern);
}

void CairoCanvas::fillPathWithGradient(const Gradient& g, CGPoint p0, CGPoint p1) {
  cairo_pattern_t* pattern = linear(g, p0, p1, alpha_.back());
  // Overrides the setting made in linear, under which the parts of the path beyond p0 and p1 would
  // stay unpainted.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_source(cr_, pattern);
  cairo_fill(cr_);
  cairo_pattern_destroy(pattern);
}

void CairoCanvas::strokePathWithGradient(const Gradient& g, CGPoint p0, CGPoint p1) {
  cairo_push_group(cr_);
  // Opaque, because only the stroke's coverage serves as the mask. The canvas alpha enters once,
  // through the gradient's stops; using it here as well would apply it twice.
  cairo_set_source_rgba(cr_, 0, 0, 0, 1);
  cairo_stroke(cr_);
  cairo_pattern_t* mask = cairo_pop_group(cr_);
  cairo_pattern_t* pattern = linear(g, p0, p1, alpha_.back());
  cairo_set_source(cr_, pattern);
  cairo_mask(cr_, mask);
  cairo_pattern_destroy(pattern);
  cairo_pattern_destroy(mask);
}

void CairoCanvas::drawImage(const UIImage& image, const CGRect& r, bool flipped) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  if (flipped) {
    // Mirrors about the middle of the rectangle, so it stays in place: with y = 10 and height 20
    // the shift is 40, and the edges 10 and 30 change places.
    cairo_translate(cr_, 0, r.origin.y * 2 + r.size.height);
    cairo_scale(cr_, 1, -1);
  }
  image.drawInRect(cr_, r, std::nullopt, alpha_.back());
  cairo_restore(cr_);
}

void CairoCanvas::drawText(const std::string& text, const ui::UIFont& font, const UIColor& color,
                                   CGPoint origin) {
  ui::TextLayoutParams params;
  params.text = ui::NSAttributedString(text);
  params.font = font;
  params.color = color.colorWithAlphaComponent(color.alpha * alpha_.back());
  // Drops any path being gathered, which drawTextLayout does not do.
  cairo_new_path(cr_);
  ui::drawText(cr_, params, origin);
}

void CairoCanvas::drawTextLayout(const ui::TextLayoutParams& params, CGPoint origin) {
  if (alpha_.back() == 1) {
    ui::drawText(cr_, params, origin);
    return;
  }
  ui::TextLayoutParams faded = params;
  faded.color = params.color.colorWithAlphaComponent(params.color.alpha * alpha_.back());
  ui::drawText(cr_, faded, origin);
}

// Drawing now goes to an offscreen group, and reaches the canvas only when endMask paints it
// through the mask.
void CairoCanvas::beginMask() { cairo_push_group(cr_); }

void CairoCanvas::endMask(const UIImage& mask) {
  cairo_pop_group_to_source(cr_);
  // The mask is grey without alpha: its luminance becomes the alpha the drawing shows with.
  const int w = mask.pixelWidth(), h = mask.pixelHeight();
  cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_surface_t* src = mask.surface();
  cairo_surface_flush(src);
  const unsigned char* in = cairo_image_surface_get_data(src);
  unsigned char* out = cairo_image_surface_get_data(alpha);
  const int inStride = cairo_image_surface_get_stride(src), outStride = cairo_image_surface_get_stride(alpha);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // ARGB32 pixels are native-endian words, so bits 8 to 15 hold green on any machine. In a
      // grey image that equals the luminance: 0xFF808080 gives 0x80.
      const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(in + y * inStride)[x];
      out[y * outStride + x] = static_cast<unsigned char>((v >> 8) & 0xff);
    }
  // The bytes were written behind cairo's back, so it must be told before it uses the surface.
  cairo_surface_mark_dirty(alpha);
  cairo_save(cr_);
  // Lays the mask pixel for pixel on the bitmap; under a scale of 2 it would cover twice its width
  // and height. The group's placement was fixed when it became the source, so this does not move
  // it.
  cairo_identity_matrix(cr_);
  cairo_mask_surface(cr_, alpha, 0, 0);
  cairo_restore(cr_);
  cairo_surface_destroy(alpha);
}

std::vector<RecordingCanvas::Call> RecordingCanvas::callsNamed(const std::string& op) const {
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.op == op) out.push_back(c);
  return out;
}

// Numbers print with the stream's default six significant digits, so 1234.5678 reads 1234.57, and
// expected text must be written that way. A call with empty text gets no quotes.
std::string RecordingCanvas::transcript() const {
  std::ostringstream out;
  for (const Call& c : calls_) {
    out << c.op;
    for (double a : c.args) out << ' ' << a;
    if (!c.text.empty()) out << " \"" << c.text << '"';
    out << '\n';
  }
  return out.str();
}

}  // namespace platform::charts
