#include "platform/healthui/SMListIcons.h"

#include <cairo.h>

#include <cmath>
#include <map>
#include <mutex>

#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/ui/Application.h"

namespace platform::healthui {

namespace {

enum class Glyph { Heart, Gauge, Footsteps, Flame, Figure, Stairs, Stopwatch, Scale, Moon, Rings };

// What each listed type shows, by its sample type.
const std::map<std::string, Glyph>& glyphs() {
  static const std::map<std::string, Glyph> table{
      {"HeartRate", Glyph::Heart},      {"RestingHeartRate", Glyph::Heart}, {"WalkingHeartRateAverage", Glyph::Heart},
      {"BloodPressure", Glyph::Gauge},  {"StepCount", Glyph::Footsteps},    {"ActiveEnergyBurned", Glyph::Flame},
      {"StandHour", Glyph::Figure},     {"FlightsClimbed", Glyph::Stairs},  {"Workout", Glyph::Stopwatch},
      {"BodyMass", Glyph::Scale},       {"SleepAnalysis", Glyph::Moon},     {"MindfulSession", Glyph::Rings},
  };
  return table;
}

void roundedSquare(cairo_t* cr, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// In a unit square (0..1 each way), white.
void drawGlyph(cairo_t* cr, Glyph glyph) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 0.08);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (glyph) {
    case Glyph::Heart:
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
      cairo_arc(cr, 0.5, 0.6, 0.3, M_PI, 2 * M_PI);
      cairo_stroke(cr);
      cairo_move_to(cr, 0.5, 0.6);
      cairo_line_to(cr, 0.68, 0.42);
      cairo_stroke(cr);
      break;
    case Glyph::Footsteps:
      for (const auto& [x, y] : {std::pair{0.38, 0.40}, std::pair{0.62, 0.58}}) {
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
      for (double radius : {0.1, 0.2, 0.3}) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0.5, 0.5, radius, 0, 2 * M_PI);
      }
      cairo_set_line_width(cr, 0.06);
      cairo_stroke(cr);
      break;
  }
}

std::shared_ptr<ui::UIImage> draw(Glyph glyph, unsigned color) {
  double scale = ui::UIScreen::mainScreen().scale();
  if (!(scale > 0)) scale = 2;
  const int pixels = static_cast<int>(std::lround(kSMListIconSize * scale));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  roundedSquare(cr, kSMListIconSize, 6.5);
  cairo_set_source_rgb(cr, ((color >> 16) & 0xff) / 255.0, ((color >> 8) & 0xff) / 255.0, (color & 0xff) / 255.0);
  cairo_fill(cr);
  cairo_scale(cr, kSMListIconSize, kSMListIconSize);
  drawGlyph(cr, glyph);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  auto image = std::make_shared<ui::UIImage>(surface, scale);
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace

std::shared_ptr<ui::UIImage> SMListIconImageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  for (const SMDisplayType& type : SMDisplayTypeController::shared().allDisplayTypes()) {
    if (type.listIconImageName != name) continue;
    auto glyph = glyphs().find(type.sampleType);
    if (glyph == glyphs().end()) return nullptr;
    auto category = SMDisplayCategoryController::shared().categoryWithID(type.categoryIdentifier);
    // Drawn once per name: an image never changes once made.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<ui::UIImage>> drawn;
    std::lock_guard lock(mutex);
    auto& image = drawn[name];
    if (!image) image = draw(glyph->second, category ? category->color : 0x888888);
    return image;
  }
  return nullptr;
}

}  // namespace platform::healthui
