/*
 * Draws the list icons with cairo and keeps each finished image for the life of the process. A
 * lookup by icon name walks the display types, takes the glyph from the type's sample type and the
 * tile colour from its category; a lookup by category takes both from the category itself. Both
 * paths end in one cache, which on a miss has the tile painted in points and the glyph painted
 * over it in a unit square. The first drawing under a cache key decides the look, since later
 * calls get the same image back.
 */
#include "platform/healthui/SMListIcons.h"

#include <cairo.h>

#include <cmath>
#include <map>
#include <mutex>

#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"

namespace platform::healthui {

namespace {

// Every value needs its case in drawGlyph: the switch has no default, so a value without one would
// leave a plain coloured tile. Leaf and Document are used by the category icons only.
enum class Glyph {
  Heart, Gauge, Footsteps, Flame, Figure, Stairs, Stopwatch, Scale, Moon, Rings,
  Ruler, Drop, Syringe, Sun, Calendar, Petal, Dot, Leaf, Document,
};

// What each listed type shows, by its sample type.
const std::map<std::string, Glyph>& glyphs() {
  // A local static is built on the first call and then only read, so it does not depend on the
  // order in which other files' globals are set up. Several types may share a glyph; a type absent
  // here gets no icon at all.
  static const std::map<std::string, Glyph> table{
      {"HeartRate", Glyph::Heart},      {"RestingHeartRate", Glyph::Heart}, {"WalkingHeartRateAverage", Glyph::Heart},
      {"HeartRateVariabilitySDNN", Glyph::Heart},
      {"BloodPressure", Glyph::Gauge},  {"StepCount", Glyph::Footsteps},    {"ActiveEnergyBurned", Glyph::Flame},
      {"StandHour", Glyph::Figure},     {"FlightsClimbed", Glyph::Stairs},  {"Workout", Glyph::Stopwatch},
      {"BodyMass", Glyph::Scale},       {"SleepAnalysis", Glyph::Moon},     {"MindfulSession", Glyph::Rings},
      {"Height", Glyph::Ruler},         {"BodyMassIndex", Glyph::Figure},
      {"BloodGlucose", Glyph::Drop},    {"InsulinDelivery", Glyph::Syringe},
      {"UVExposure", Glyph::Sun},       {"CervicalMucusQuality", Glyph::Petal},
      {"OvulationTestResult", Glyph::Calendar},                             {"SexualActivity", Glyph::Heart},
      {"MenstrualFlow", Glyph::Drop},   {"IntermenstrualBleeding", Glyph::Dot},
  };
  return table;
}

// In a unit square (0..1 each way), white.
void drawGlyph(cairo_t* cr, Glyph glyph) {
  // Lengths are fractions of the icon's side: the 0.08 pen comes out at 0.08 * 29 = 2.32 points.
  // Cairo reads the pen width when it strokes, so a case may change it after building its path, as
  // long as it does so before cairo_stroke.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 0.08);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (glyph) {
    case Glyph::Heart:
      // Two discs make the lobes and a triangle the point. The triangle's top edge runs from 0.215
      // to 0.785, just inside the discs' outer edges at 0.21 and 0.79, so the three fills join
      // into one shape.
      cairo_arc(cr, 0.36, 0.40, 0.15, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_arc(cr, 0.64, 0.40, 0.15, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_move_to(cr, 0.215, 0.45);
      cairo_line_to(cr, 0.785, 0.45);
      cairo_line_to(cr, 0.5, 0.78);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case Glyph::Gauge:
      // Cairo's y axis points down, so going from pi to 2 pi passes over the top: this is the
      // upper half of the circle, from y 0.6 up to 0.3.
      cairo_arc(cr, 0.5, 0.6, 0.3, M_PI, 2 * M_PI);
      cairo_stroke(cr);
      cairo_move_to(cr, 0.5, 0.6);
      cairo_line_to(cr, 0.68, 0.42);
      cairo_stroke(cr);
      break;
    case Glyph::Footsteps:
      for (const auto& [x, y] : {std::pair{0.38, 0.40}, std::pair{0.62, 0.58}}) {
        // The unit circle is squeezed into an ellipse 0.09 by 0.16 in radius. The path is not part
        // of the saved state, so it survives the restore and is filled under the ordinary scale.
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, 0.09, 0.16);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
        cairo_fill(cr);
      }
      break;
    case Glyph::Flame:
      cairo_move_to(cr, 0.5, 0.18);
      cairo_curve_to(cr, 0.78, 0.42, 0.78, 0.82, 0.5, 0.82);
      cairo_curve_to(cr, 0.22, 0.82, 0.22, 0.50, 0.5, 0.18);
      cairo_fill(cr);
      break;
    case Glyph::Figure:
      cairo_arc(cr, 0.5, 0.28, 0.09, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_set_line_width(cr, 0.12);
      cairo_move_to(cr, 0.5, 0.45);
      cairo_line_to(cr, 0.5, 0.78);
      cairo_stroke(cr);
      break;
    case Glyph::Stairs:
      cairo_move_to(cr, 0.2, 0.78);
      cairo_line_to(cr, 0.4, 0.78);
      cairo_line_to(cr, 0.4, 0.58);
      cairo_line_to(cr, 0.6, 0.58);
      cairo_line_to(cr, 0.6, 0.38);
      cairo_line_to(cr, 0.8, 0.38);
      cairo_line_to(cr, 0.8, 0.22);
      cairo_stroke(cr);
      break;
    case Glyph::Stopwatch:
      cairo_arc(cr, 0.5, 0.55, 0.26, 0, 2 * M_PI);
      cairo_stroke(cr);
      cairo_move_to(cr, 0.5, 0.55);
      cairo_line_to(cr, 0.5, 0.38);
      cairo_move_to(cr, 0.44, 0.2);
      cairo_line_to(cr, 0.56, 0.2);
      cairo_stroke(cr);
      break;
    case Glyph::Scale:
      cairo_rectangle(cr, 0.22, 0.25, 0.56, 0.52);
      cairo_stroke(cr);
      cairo_arc(cr, 0.5, 0.5, 0.13, M_PI, 2 * M_PI);
      cairo_stroke(cr);
      break;
    case Glyph::Moon:
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_arc(cr, 0.5, 0.5, 0.3, 0, 2 * M_PI);
      cairo_new_sub_path(cr);
      cairo_arc(cr, 0.64, 0.40, 0.25, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      break;
    case Glyph::Rings:
      // cairo_arc joins an existing current point to its start with a line, so each circle opens
      // its own sub-path; otherwise spokes would link the rings. One stroke then draws all three.
      for (double radius : {0.1, 0.2, 0.3}) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0.5, 0.5, radius, 0, 2 * M_PI);
      }
      cairo_set_line_width(cr, 0.06);
      cairo_stroke(cr);
      break;
    case Glyph::Ruler:
      cairo_rectangle(cr, 0.36, 0.18, 0.28, 0.64);
      cairo_stroke(cr);
      for (double y : {0.32, 0.46, 0.60}) {
        cairo_move_to(cr, 0.36, y);
        cairo_line_to(cr, 0.50, y);
      }
      cairo_set_line_width(cr, 0.05);
      cairo_stroke(cr);
      break;
    case Glyph::Drop:
      cairo_move_to(cr, 0.5, 0.18);
      // The curve ends at (0.72, 0.60), exactly where the arc of radius 0.22 around (0.5, 0.60)
      // starts. The arc runs through the bottom to (0.28, 0.60), where the second curve takes
      // over, so the outline has no gap.
      cairo_curve_to(cr, 0.60, 0.36, 0.72, 0.46, 0.72, 0.60);
      cairo_arc(cr, 0.5, 0.60, 0.22, 0, M_PI);
      cairo_curve_to(cr, 0.28, 0.46, 0.40, 0.36, 0.5, 0.18);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case Glyph::Syringe:
      cairo_rectangle(cr, 0.40, 0.30, 0.20, 0.38);
      cairo_fill(cr);
      cairo_move_to(cr, 0.5, 0.68);
      cairo_line_to(cr, 0.5, 0.84);
      cairo_move_to(cr, 0.5, 0.30);
      cairo_line_to(cr, 0.5, 0.18);
      cairo_move_to(cr, 0.38, 0.18);
      cairo_line_to(cr, 0.62, 0.18);
      cairo_set_line_width(cr, 0.05);
      cairo_stroke(cr);
      break;
    case Glyph::Sun:
      cairo_arc(cr, 0.5, 0.5, 0.14, 0, 2 * M_PI);
      cairo_fill(cr);
      // Eight rays, 45 degrees apart, from 0.22 to 0.32 of the side away from the centre, which
      // clears the disc of radius 0.14.
      for (int ray = 0; ray < 8; ++ray) {
        const double angle = ray * M_PI / 4;
        cairo_move_to(cr, 0.5 + 0.22 * std::cos(angle), 0.5 + 0.22 * std::sin(angle));
        cairo_line_to(cr, 0.5 + 0.32 * std::cos(angle), 0.5 + 0.32 * std::sin(angle));
      }
      cairo_set_line_width(cr, 0.06);
      cairo_stroke(cr);
      break;
    case Glyph::Calendar:
      cairo_rectangle(cr, 0.22, 0.28, 0.56, 0.50);
      cairo_stroke(cr);
      cairo_rectangle(cr, 0.22, 0.28, 0.56, 0.12);
      cairo_fill(cr);
      cairo_arc(cr, 0.5, 0.58, 0.08, 0, 2 * M_PI);
      cairo_fill(cr);
      break;
    case Glyph::Petal:
      for (int petal = 0; petal < 5; ++petal) {
        // Subtracting a quarter turn puts the first petal at the top, at (0.5, 0.33). Neighbouring
        // centres are about 0.20 apart and the radii add up to 0.24, so petals overlap; under the
        // winding rule the overlaps stay filled.
        const double angle = petal * 2 * M_PI / 5 - M_PI / 2;
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0.5 + 0.17 * std::cos(angle), 0.5 + 0.17 * std::sin(angle), 0.12, 0, 2 * M_PI);
      }
      cairo_fill(cr);
      break;
    case Glyph::Leaf:
      cairo_move_to(cr, 0.26, 0.76);
      cairo_curve_to(cr, 0.22, 0.40, 0.46, 0.22, 0.78, 0.22);
      cairo_curve_to(cr, 0.80, 0.56, 0.58, 0.78, 0.26, 0.76);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case Glyph::Document:
      cairo_move_to(cr, 0.28, 0.18);
      cairo_line_to(cr, 0.60, 0.18);
      cairo_line_to(cr, 0.72, 0.30);
      cairo_line_to(cr, 0.72, 0.82);
      cairo_line_to(cr, 0.28, 0.82);
      cairo_close_path(cr);
      cairo_stroke(cr);
      for (double y : {0.44, 0.58, 0.70}) {
        cairo_move_to(cr, 0.38, y);
        cairo_line_to(cr, 0.62, y);
      }
      cairo_set_line_width(cr, 0.05);
      cairo_stroke(cr);
      break;
    case Glyph::Dot:
      cairo_arc(cr, 0.5, 0.5, 0.12, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_arc(cr, 0.5, 0.5, 0.26, 0, 2 * M_PI);
      cairo_set_line_width(cr, 0.05);
      cairo_stroke(cr);
      break;
  }
}

std::shared_ptr<ui::UIImage> draw(Glyph glyph, unsigned color) {
  double scale = ui::UIScreen::mainScreen().scale();
  // Written as a negation so that NaN is replaced too, not just zero and negative scales.
  if (!(scale > 0)) scale = 2;
  // The bitmap is sized in pixels: 58 at scale 2, 87 at scale 3. Rounding matters only for
  // fractional scales.
  const int pixels = static_cast<int>(std::lround(kSMListIconSize * scale));
  auto image = ui::drawnImage(pixels, pixels, scale, [&](cairo_t* cr) {
    // From here on coordinates are points, so the tile and its 6.5 corner radius look the same at
    // any scale.
    cairo_scale(cr, scale, scale);
    ui::roundedRectPath(cr, {{0, 0}, {kSMListIconSize, kSMListIconSize}}, 6.5);
    // The colour is packed as 0xRRGGBB; 0x888888 gives 136 / 255, about 0.53, in each channel.
    cairo_set_source_rgb(cr, ((color >> 16) & 0xff) / 255.0, ((color >> 8) & 0xff) / 255.0, (color & 0xff) / 255.0);
    cairo_fill(cr);
    // Stretches the unit square over the whole tile for drawGlyph. It must come after the tile is
    // filled, since the tile is laid out in points.
    cairo_scale(cr, kSMListIconSize, kSMListIconSize);
    drawGlyph(cr, glyph);
  });
  return image;
}

// Drawn once per name: an image never changes once made.
std::shared_ptr<ui::UIImage> drawnOnce(const std::string& name, Glyph glyph, unsigned color) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<ui::UIImage>> drawn;
  // Held while drawing as well, so two threads asking for the same new name cannot both draw it.
  std::lock_guard lock(mutex);
  // A new name gets an empty slot here. If drawing yields no image the slot stays empty and the
  // next call tries again. The glyph and colour are not part of the key, so they count only on the
  // first successful drawing.
  auto& image = drawn[name];
  if (!image) image = draw(glyph, color);
  return image;
}

}  // namespace

std::shared_ptr<ui::UIImage> SMListIconImageNamed(const std::string& name) {
  // An empty name would otherwise match a display type that has no icon name of its own.
  if (name.empty()) return nullptr;
  for (const SMDisplayType& type : SMDisplayTypeController::shared().allDisplayTypes()) {
    if (type.listIconImageName != name) continue;
    auto glyph = glyphs().find(type.sampleType);
    // The first type with the name settles the answer: without a glyph for it the search ends,
    // even if a later type carries the same name.
    if (glyph == glyphs().end()) return nullptr;
    auto category = SMDisplayCategoryController::shared().categoryWithID(type.categoryIdentifier);
    // Mid grey stands in when the type's category is not known.
    return drawnOnce(name, glyph->second, category ? category->color : 0x888888);
  }
  return nullptr;
}

std::shared_ptr<ui::UIImage> SMDisplayCategoryListIcon(const SMDisplayCategory& category) {
  // Keyed by category identifier; an identifier left out of the table means the category has no
  // icon.
  static const std::map<long, Glyph> table{
      {1, Glyph::Ruler}, {kSMDisplayCategoryActivity, Glyph::Flame}, {3, Glyph::Leaf}, {4, Glyph::Gauge},
      {kSMDisplayCategorySleep, Glyph::Moon}, {6, Glyph::Rings}, {kSMDisplayCategoryClinicalDocuments, Glyph::Document},
      {10, Glyph::Petal}, {kSMDisplayCategoryHeart, Glyph::Heart},
  };
  auto glyph = table.find(category.categoryID);
  if (glyph == table.end()) return nullptr;
  // The prefix keeps category keys apart from the display types' icon names in the shared cache:
  // category 1 is kept as "SMListIconCategory1".
  return drawnOnce("SMListIconCategory" + std::to_string(category.categoryID), glyph->second, category.color);
}

}  // namespace platform::healthui
