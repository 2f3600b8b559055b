/*
 * Turns a calculator key and a font configuration into what the key shows: styled text from
 * attributedStringValue() or a drawn picture from titlePicture(). Both read the same
 * ButtonFontConfiguration, and its optional scientific font steers them: without one, scientific
 * keys get neither text nor picture, and the percent key gains a picture. The text styling
 * addresses characters by fixed positions in the strings of plainTitle(), so those strings and the
 * range tables here must change together.
 */
#include "apps/calculator/interface/ButtonTitles.h"

#include "apps/calculator/interface/Constants.h"
#include "apps/calculator/interface/Geometry.h"

#include <cairo.h>

#include <cmath>

namespace calculator {

using platform::ui::NSAttributedString;
using platform::ui::NSRange;
using platform::ui::NSTextAttributes;
using platform::ui::UIFont;
using platform::ui::UIFontWeight;

const ButtonFontConfiguration& ButtonFontConfiguration::basicKeypadFontConfiguration() {
  // The static is built on the first call and lives until the program ends, so callers may keep
  // the reference. The empty last entry marks a keypad without scientific keys.
  static const ButtonFontConfiguration c{UIFont::systemFontOfSize(30), UIFont::systemFontOfSize(36),
                                         UIFont::systemFontOfSize(42), std::nullopt};
  return c;
}

const ButtonFontConfiguration& ButtonFontConfiguration::basicCompactKeypadFontConfiguration() {
  static const ButtonFontConfiguration c{UIFont::systemFontOfSize(26), UIFont::systemFontOfSize(32),
                                         UIFont::systemFontOfSize(38), std::nullopt};
  return c;
}

const ButtonFontConfiguration& ButtonFontConfiguration::scientificKeypadFontConfiguration() {
  // The fourth font is what opens the scientific branches of both title functions.
  static const ButtonFontConfiguration c{UIFont::systemFontOfSize(18, UIFontWeight::Medium), UIFont::systemFontOfSize(24),
                                         UIFont::systemFontOfSize(27, UIFontWeight::Medium),
                                         UIFont::systemFontOfSize(15, UIFontWeight::Medium)};
  return c;
}

namespace {

using B = CalculatorButton;

// Without a baseline the attribute stays unset, which differs from passing 0.0.
NSAttributedString titled(std::string_view text, const UIFont& font, std::optional<double> baseline = std::nullopt) {
  NSTextAttributes a;
  a.font = font;
  a.baselineOffset = baseline;
  return NSAttributedString(std::string(text), a);
}

// The whole text is styled first and the script range is then overridden. The offset is a fraction
// of the full font size, not of the reduced one: at 15 points, 0.5 raises the script by 7.5 and
// -0.25 lowers it by 3.75.
NSAttributedString scriptTitle(std::string_view text, const UIFont& f, NSRange range, double scale, double offset) {
  NSAttributedString s = titled(text, f, 0.0);
  NSTextAttributes part;
  part.font = f.fontWithSize(f.pointSize() * scale);
  part.baselineOffset = f.pointSize() * offset;
  s.addAttributes(part, range);
  return s;
}

// Each range is a start and a length within the key's plain title: {3, 2} skips three characters
// and raises the next two. A range that no longer fits its title would style the wrong characters.
std::optional<NSRange> superscriptRange(B key) {
  switch (key) {
    case B::Shift: return NSRange{1, 2};
    case B::Square: case B::Cube: case B::Power: case B::Exponential: case B::ReversePower: case B::ExponentialBase2:
      return NSRange{1, 1};
    case B::ExponentialBase10: return NSRange{2, 1};
    case B::InverseSine: case B::InverseCosine: case B::InverseTangent: return NSRange{3, 2};
    case B::InverseHyperbolicSine: case B::InverseHyperbolicCosine: case B::InverseHyperbolicTangent:
      return NSRange{4, 2};
    default: return std::nullopt;
  }
}

// No key is listed both here and in superscriptRange(), so the order in which the two are asked
// does not matter.
std::optional<NSRange> subscriptRange(B key) {
  switch (key) {
    case B::LogarithmBase10: return NSRange{3, 2};
    case B::Logarithm: case B::LogarithmBase2: return NSRange{3, 1};
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<NSAttributedString> attributedStringValue(CalculatorButton key, const ButtonFontConfiguration& c) {
  const auto plain = plainTitle(key);
  // Delete gets no text even if it has a plain title.
  if (!plain || key == B::Delete) return std::nullopt;
  const std::string_view t = *plain;
  switch (key) {
    case B::Clear: case B::Percent: case B::AllClear: return titled(t, c.basicFont);
    // The title is styled as three characters on a rising diagonal, the first high and the third
    // low around a slightly lifted middle. For a 40-point font b is 2, so they sit at 10, 2 and
    // -6.
    case B::Invert: {
      const double p = c.basicFont.pointSize(), b = 0.05 * p;
      NSAttributedString s = titled(t, c.basicFont, b);
      NSTextAttributes up, down;
      up.baselineOffset = b + 0.2 * p;
      down.baselineOffset = b - 0.2 * p;
      s.addAttributes(up, {0, 1});
      s.addAttributes(down, {2, 1});
      return s;
    }
    case B::Divide: case B::Multiply: case B::Subtract: case B::Add: case B::Equals:
      // Operator signs are lifted by a twentieth of their font size.
      return titled(t, c.basicOperatorFont, 0.05 * c.basicOperatorFont.pointSize());
    case B::Decimal:
      // Character alternatives, set 1: the round point.
      return titled(t, UIFont::systemFontOfSize(c.digitFont.pointSize(), UIFontWeight::Semibold).fontWithFeatureSettings({{17, 1}}));
    case B::Digit0: case B::Digit1: case B::Digit2: case B::Digit3: case B::Digit4: case B::Digit5:
    case B::Digit6: case B::Digit7: case B::Digit8: case B::Digit9: case B::Comma:
      return titled(t, c.digitFont);
    default: break;
  }
  // The keys shared by both keypads have returned by now; what remains needs the scientific font.
  if (!c.scientificFont) return std::nullopt;
  const UIFont& f = *c.scientificFont;
  if (auto r = superscriptRange(key)) return scriptTitle(t, f, *r, kSuperscriptFontScale, 0.5);
  if (auto r = subscriptRange(key)) return scriptTitle(t, f, *r, kSubscriptFontScale, -0.25);
  return titled(t, f);
}

namespace {

// It sets the same text and font as drawWhite(), so boxes measured here fit what is drawn later.
platform::ui::CGSize drawnSize(const std::string& text, const UIFont& font) {
  platform::ui::TextLayoutParams p;
  p.text = NSAttributedString(text);
  p.font = font;
  return platform::ui::measureText(p).size;
}

void drawWhite(cairo_t* cr, const std::string& text, const UIFont& font, platform::ui::CGPoint at) {
  platform::ui::TextLayoutParams p;
  p.text = NSAttributedString(text);
  p.font = font;
  p.color = platform::ui::UIColor::whiteColor();
  platform::ui::drawText(cr, p, at);
}

// Colour and width are set on each call, so a caller need not prepare them, and cairo_stroke()
// clears the path for the next shape.
void strokeWhite(cairo_t* cr, double width, double x0, double y0, double x1, double y1) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

}  // namespace

std::shared_ptr<platform::ui::UIImage> titlePicture(CalculatorButton key, const ButtonFontConfiguration& c) {
  // With a scientific font this key falls through to the final nullptr and has just its text.
  if (key == B::Percent && !c.scientificFont) {
    // The basic keypad's percent sign is drawn, two rings and a bar in the box of the
    // font's own "%", as a template the key tints with its title colour.
    const auto box = drawnSize("%", c.basicFont);
    const double s = UIScreenScale();
    // The line is a whole number of device pixels and at least one, which keeps it crisp: at scale
    // 2 a 30-point font gives floor(4.2) = 4 pixels, or 2 points.
    const double line = std::max(1.0, std::floor(s * c.basicFont.pointSize() * 0.07)) / s;
    const double ring = box.width * 0.17;
    const double top = box.height * 0.30, bottom = box.height * 0.78;
    auto drawn = drawInGraphicsContext(box, false, [&](cairo_t* cr) {
      cairo_set_source_rgba(cr, 1, 1, 1, 1);
      cairo_set_line_width(cr, line);
      // cairo_arc() draws a line from the current point to the start of the arc if there is one; a
      // new sub-path has none, so the ring stays clean.
      cairo_new_sub_path(cr);
      cairo_arc(cr, box.width * 0.27, top, ring, 0, 2 * M_PI);
      cairo_stroke(cr);
      cairo_new_sub_path(cr);
      cairo_arc(cr, box.width * 0.73, bottom, ring, 0, 2 * M_PI);
      cairo_stroke(cr);
      // Vertical positions grow downward, so the bar runs from the upper right, level with the top
      // of the first ring, to the lower left, level with the bottom of the second.
      strokeWhite(cr, line, box.width * 0.82, top - ring, box.width * 0.18, bottom + ring);
    });
    // Drawing may yield no image, which must be caught before asking for the template version.
    return drawn ? drawn->imageWithRenderingMode(platform::ui::UIImageRenderingMode::AlwaysTemplate) : nullptr;
  }
  if (!c.scientificFont) return nullptr;
  const UIFont& f = *c.scientificFont;
  const double p = f.pointSize();
  const double s = UIScreenScale();
  if (key == B::SquareRoot || key == B::CubeRoot || key == B::Root) {
    const std::string index = key == B::SquareRoot ? "2" : key == B::CubeRoot ? "3" : "y";
    const UIFont indexFont = f.fontWithSize(p * 0.5);
    // The named radical face is not on this system: the radical takes the key's font.
    const UIFont& radicalFont = f;
    const auto radical = drawnSize("\u221A", radicalFont);
    const auto radicand = drawnSize("x", f);
    // The bar's thickness is rounded down to whole pixels and turned back into points: at scale 2
    // an 18-point font gives floor(3.6) = 3 pixels, so w is 1.5.
    const double n = std::floor(s * (p * 0.1));
    const double w = n / s;
    // The space above the font's ascender is rounded down to a pixel, and the bar is then moved up
    // by half a pixel.
    const double y = std::floor(s * (radical.height - f.ascender())) / s - 1 / (2 * s);
    // The picture is as wide as the radical and the x side by side; the small index shares the
    // radical's top left corner.
    return drawInGraphicsContext({radical.width + radicand.width, radical.height}, false, [&](cairo_t* cr) {
      drawWhite(cr, index, indexFont, {0, 0});
      drawWhite(cr, "\u221A", radicalFont, {0, 0});
      drawWhite(cr, "x", f, {radical.width, 0});
      // The bar starts half its thickness inside the radical's box, so that the two strokes
      // overlap and show no gap.
      strokeWhite(cr, w, radical.width - w / 2, y, radical.width + radicand.width, y);
    });
  }
  if (key == B::Reciprocal) {
    const auto one = drawnSize("1", f), ex = drawnSize("x", f);
    double w = std::floor(s * (p * 0.04)) / s;
    // Doubling comes after the rounding, so the bold bar is still a whole number of pixels: one
    // pixel becomes two.
    if (isBoldTextEnabled()) w *= 2;
    const double W = std::max(one.width, ex.width);
    // Half of the spare width centres the 1 when the x is the wider of the two.
    const double dx = (W - one.width) * 0.5;
    return drawInGraphicsContext({W, one.height + ex.height}, false, [&](cairo_t* cr) {
      drawWhite(cr, "1", f, {dx, 0});
      drawWhite(cr, "x", f, {dx, one.height});
      strokeWhite(cr, w, 0, one.height + w, W, one.height + w);
    });
  }
  // No picture exists for the remaining keys.
  return nullptr;
}

}  // namespace calculator
