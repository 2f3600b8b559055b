// The drawing context the chart engine's renderer draws through: a cairo bitmap of a size in
// points at a scale (top-left origin, y downwards), a cairo context someone else made (a
// view's or an image's), or a recording of the same calls for tests that check geometry
// where pixels would be brittle.
//
// Contract:
// - Path calls build the current path; fill, stroke and clip consume it (as cairo does).
// - Clips: the current path with the non-zero or even-odd rule; a mask (drawing between
//   beginMask and endMask shows only where the mask image is white).
// - Blend modes apply to every later fill, stroke, gradient and image until restored.
// - Safe off the main queue: a canvas is used by one render job only.
// - Laid-out text (`drawTextLayout`) leaves the current path as it was, so shapes gathered
//   for one fill may have labels drawn between them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/charts/Marks.h"  // LineCap, the ends a stroke draws with
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"

namespace platform::charts {

enum class BlendMode { Normal, Overlay, ColorDodge, ColorBurn, SoftLight, PlusLighter };

// Colours at locations (0 … 1) along a line. Valid with at least one location and as many
// colours as locations; where locations are missing the colours spread evenly.
class Gradient {
 public:
  Gradient(std::vector<platform::ui::UIColor> colors, std::vector<double> locations)
      : colors_(std::move(colors)), locations_(std::move(locations)) {}
  const std::vector<platform::ui::UIColor>& colors() const { return colors_; }
  const std::vector<double>& locations() const { return locations_; }
  bool isValid() const { return !locations_.empty() && colors_.size() == locations_.size(); }

 private:
  std::vector<platform::ui::UIColor> colors_;
  std::vector<double> locations_;
};

class Canvas {
 public:
  using CGPoint = platform::ui::CGPoint;
  using CGRect = platform::ui::CGRect;
  using CGSize = platform::ui::CGSize;
  using UIColor = platform::ui::UIColor;
  using UIImage = platform::ui::UIImage;

  virtual ~Canvas() = default;
  virtual CGSize size() const = 0;
  virtual double scale() const = 0;
  virtual void saveGState() = 0;
  virtual void restoreGState() = 0;
  virtual void newPath() = 0;
  virtual void moveTo(CGPoint p) = 0;
  virtual void lineTo(CGPoint p) = 0;
  virtual void quadCurveTo(CGPoint control, CGPoint p) = 0;
  virtual void closePath() = 0;
  virtual void addEllipseInRect(const CGRect& r) = 0;
  virtual void addRect(const CGRect& r) = 0;
  // An arc of a circle from angle `from` to `to` (radians, clockwise on screen), joined by a
  // line to the current point if there is one.
  virtual void addArc(CGPoint centre, double radius, double from, double to) = 0;
  // A rectangle with its corners rounded by `radius` (at most half its width or height).
  virtual void addRoundedRect(const CGRect& r, double radius) = 0;
  // A rectangle far larger than any chart, for "everything but" clips.
  void addInfiniteRect() { addRect({{-1e6, -1e6}, {2e6, 2e6}}); }
  virtual void clip(bool evenOdd) = 0;
  virtual void setLineWidth(double width) = 0;
  virtual void setLineCap(LineCap cap) = 0;
  virtual void setLineJoinRound() = 0;
  virtual void setDash(std::vector<double> pattern, double phase) = 0;
  virtual void setBlendMode(BlendMode mode) = 0;
  virtual void setAlpha(double alpha) = 0;
  virtual void strokePath(const UIColor& color) = 0;
  virtual void fillPath(const UIColor& color) = 0;
  // The gradient from p0 to p1 over the clip (no extension beyond its ends).
  virtual void drawLinearGradient(const Gradient& gradient, CGPoint p0, CGPoint p1) = 0;
  // Fills the current path with the gradient from p0 to p1, its end colours carried on
  // beyond its ends.
  virtual void fillPathWithGradient(const Gradient& gradient, CGPoint p0, CGPoint p1) = 0;
  // Strokes the current path into a mask and paints the gradient through it.
  virtual void strokePathWithGradient(const Gradient& gradient, CGPoint p0, CGPoint p1) = 0;
  // `flipped`: the raw image call of a top-left context, which shows the bitmap upside down.
  virtual void drawImage(const UIImage& image, const CGRect& rect, bool flipped) = 0;
  virtual void drawText(const std::string& text, const platform::ui::UIFont& font, const UIColor& color,
                        CGPoint origin) = 0;
  // Text laid out as the parameters say (font, colour, width, alignment) with its top-left at
  // `origin`.
  virtual void drawTextLayout(const platform::ui::TextLayoutParams& params, CGPoint origin) = 0;
  virtual CGSize measureText(const std::string& text, const platform::ui::UIFont& font) const;
  // Drawing between the two shows only where the mask (a grey image of the canvas's size,
  // white lets through) allows.
  virtual void beginMask() = 0;
  virtual void endMask(const UIImage& mask) = 0;
};

// Draws into a new ARGB bitmap (image() takes the result), or onto a cairo context someone
// else made (an image or a view being drawn), which it leaves as it is beyond what is drawn.
class CairoCanvas : public Canvas {
 public:
  CairoCanvas(CGSize size, double scale);
  // Onto `cr`: its size is that of its clip, its scale that of its transform.
  explicit CairoCanvas(cairo_t* cr);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;
  // The bitmap drawn so far; null onto someone else's context.
  std::shared_ptr<UIImage> image() const;
  cairo_t* cairo() const { return cr_; }

  CGSize size() const override { return size_; }
  double scale() const override { return scale_; }
  void saveGState() override;
  void restoreGState() override;
  void newPath() override;
  void moveTo(CGPoint p) override;
  void lineTo(CGPoint p) override;
  void quadCurveTo(CGPoint control, CGPoint p) override;
  void closePath() override;
  void addEllipseInRect(const CGRect& r) override;
  void addRect(const CGRect& r) override;
  void addArc(CGPoint centre, double radius, double from, double to) override;
  void addRoundedRect(const CGRect& r, double radius) override;
  void clip(bool evenOdd) override;
  void setLineWidth(double width) override;
  void setLineCap(LineCap cap) override;
  void setLineJoinRound() override;
  void setDash(std::vector<double> pattern, double phase) override;
  void setBlendMode(BlendMode mode) override;
  void setAlpha(double alpha) override;
  void strokePath(const UIColor& color) override;
  void fillPath(const UIColor& color) override;
  void drawLinearGradient(const Gradient& gradient, CGPoint p0, CGPoint p1) override;
  void fillPathWithGradient(const Gradient& gradient, CGPoint p0, CGPoint p1) override;
  void strokePathWithGradient(const Gradient& gradient, CGPoint p0, CGPoint p1) override;
  void drawImage(const UIImage& image, const CGRect& rect, bool flipped) override;
  void drawText(const std::string& text, const platform::ui::UIFont& font, const UIColor& color,
                CGPoint origin) override;
  void drawTextLayout(const platform::ui::TextLayoutParams& params, CGPoint origin) override;
  void beginMask() override;
  void endMask(const UIImage& mask) override;

 private:
  CGSize size_;
  double scale_;
  cairo_surface_t* surface_;  // null onto someone else's context
  cairo_t* cr_;
  std::vector<double> alpha_{1.0};
};

// Records the calls, one line each ("moveTo 10 20", "stroke 1 1 1 1", ...), with the
// current line width, dash and clip count kept for the stroke and fill lines.
class RecordingCanvas : public Canvas {
 public:
  RecordingCanvas(CGSize size, double scale = 1) : size_(size), scale_(scale) {}
  struct Call {
    std::string op;
    std::vector<double> args;
    std::string text;
  };
  const std::vector<Call>& calls() const { return calls_; }
  // The calls of one kind, in order.
  std::vector<Call> callsNamed(const std::string& op) const;
  std::string transcript() const;

  CGSize size() const override { return size_; }
  double scale() const override { return scale_; }
  void saveGState() override { add("save"); }
  void restoreGState() override { add("restore"); }
  void newPath() override { add("newPath"); }
  void moveTo(CGPoint p) override { add("moveTo", {p.x, p.y}); }
  void lineTo(CGPoint p) override { add("lineTo", {p.x, p.y}); }
  void quadCurveTo(CGPoint c, CGPoint p) override { add("quadTo", {c.x, c.y, p.x, p.y}); }
  void closePath() override { add("close"); }
  void addEllipseInRect(const CGRect& r) override { add("ellipse", {r.origin.x, r.origin.y, r.size.width, r.size.height}); }
  void addRect(const CGRect& r) override { add("rect", {r.origin.x, r.origin.y, r.size.width, r.size.height}); }
  void addArc(CGPoint c, double radius, double from, double to) override { add("arc", {c.x, c.y, radius, from, to}); }
  void addRoundedRect(const CGRect& r, double radius) override {
    add("roundedRect", {r.origin.x, r.origin.y, r.size.width, r.size.height, radius});
  }
  void clip(bool evenOdd) override { add(evenOdd ? "clipEvenOdd" : "clip"); }
  void setLineWidth(double w) override { add("lineWidth", {w}); }
  void setLineCap(LineCap cap) override { add("lineCap", {static_cast<double>(cap)}); }
  void setLineJoinRound() override { add("lineJoinRound"); }
  void setDash(std::vector<double> pattern, double phase) override {
    pattern.push_back(phase);
    add("dash", pattern);
  }
  void setBlendMode(BlendMode mode) override { add("blend", {static_cast<double>(mode)}); }
  void setAlpha(double alpha) override { add("alpha", {alpha}); }
  void strokePath(const UIColor& c) override { add("stroke", {c.red, c.green, c.blue, c.alpha}); }
  void fillPath(const UIColor& c) override { add("fill", {c.red, c.green, c.blue, c.alpha}); }
  void drawLinearGradient(const Gradient&, CGPoint p0, CGPoint p1) override { add("gradient", {p0.x, p0.y, p1.x, p1.y}); }
  void fillPathWithGradient(const Gradient&, CGPoint p0, CGPoint p1) override {
    add("fillGradient", {p0.x, p0.y, p1.x, p1.y});
  }
  void strokePathWithGradient(const Gradient&, CGPoint p0, CGPoint p1) override {
    add("strokeGradient", {p0.x, p0.y, p1.x, p1.y});
  }
  void drawImage(const UIImage& image, const CGRect& r, bool flipped) override {
    add("image", {r.origin.x, r.origin.y, r.size.width, r.size.height, flipped ? 1.0 : 0.0,
                  static_cast<double>(image.pixelWidth())});
  }
  void drawText(const std::string& text, const platform::ui::UIFont&, const UIColor&, CGPoint origin) override {
    calls_.push_back({"text", {origin.x, origin.y}, text});
  }
  void drawTextLayout(const platform::ui::TextLayoutParams& params, CGPoint origin) override {
    calls_.push_back({"text", {origin.x, origin.y}, params.text.string()});
  }
  void beginMask() override { add("beginMask"); }
  void endMask(const UIImage& mask) override { add("endMask", {static_cast<double>(mask.pixelWidth())}); }

 private:
  void add(std::string op, std::vector<double> args = {}) { calls_.push_back({std::move(op), std::move(args), {}}); }
  CGSize size_;
  double scale_;
  std::vector<Call> calls_;
};

}  // namespace platform::charts
