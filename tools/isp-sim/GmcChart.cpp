// isp-sim-chart ITEM FILE.png: a geometry check's spots charted by their epipolar distance
// under the calibration sent and under the one that came back, each curve sorted from the
// closest spot to the farthest, on a log scale of pixels. Exit status 0 with the chart
// written and one line of medians printed; 1 when the item is not a completed
// three-buffer geometry check or the file cannot be written; 2 for a usage error.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/isp-sim/GmcScene.h"
#include "tools/isp-sim/WorkItems.h"

namespace ispsim {

namespace {

// The first two are exact byte sizes that chartGmc demands of the sent buffers before it hands raw
// pointers to epipolarDistances; the third is a byte offset into the 820-byte buffer.
constexpr std::size_t kCalibrationSize = 13128, kWorkSize = 820, kDepthConfigAt = 8;
constexpr double kWidth = 720, kHeight = 420, kLeft = 70, kRight = 20, kTop = 40, kBottom = 50;
// Both ends must be above zero because yOf takes their logarithms.
constexpr double kLowest = 1e-3, kHighest = 100;  // the chart's pixel range

struct Curve {
  // Holds the distances in spot order at first; chartGmc filters and sorts it before median or
  // draw reads it.
  std::vector<double> sorted;
  double r, g, b;
  const char* label;
};

// Needs ascending input. An even count takes the upper of the two middle values, so four distances
// give the one at index 2; an empty curve gives 0.
double median(const std::vector<double>& sorted) { return sorted.empty() ? 0 : sorted[sorted.size() / 2]; }

// Maps a distance to a y coordinate, larger distances higher up. With these constants a decade is
// 330 / 5 = 66 pixels: 1 px has t = 0.6 and lands at 370 - 198 = 172. Clamping first keeps a
// distance of 0 away from log10 and pins outliers to the plot's edges.
double yOf(double distance) {
  const double clipped = std::clamp(distance, kLowest, kHighest);
  const double t = (std::log10(clipped) - std::log10(kLowest)) / (std::log10(kHighest) - std::log10(kLowest));
  return kHeight - kBottom - t * (kHeight - kTop - kBottom);
}

void text(cairo_t* cr, double x, double y, const std::string& line) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, line.c_str());
}

// Cairo keeps errors inside its objects and turns later calls into no-ops, so the status of the
// PNG write also reports a surface that could not be created.
bool draw(const char* path, const Curve (&curves)[2]) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth), static_cast<int>(kHeight));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  const double plotWidth = kWidth - kLeft - kRight;
  // Decades of pixels, with their grid lines.
  cairo_set_line_width(cr, 1);
  // Repeated multiplication by ten gathers rounding error; the 1 % slack still admits the line at
  // 100 and stops before 1000.
  for (double d = kLowest; d <= kHighest * 1.01; d *= 10) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    // The half pixel centres the one-pixel line on a pixel row, where a whole coordinate would
    // smear it over two.
    cairo_move_to(cr, kLeft, yOf(d) + 0.5);
    cairo_line_to(cr, kWidth - kRight, yOf(d) + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    char label[16];
    std::snprintf(label, sizeof label, "%g", d);
    text(cr, 10, yOf(d) + 4, label);
  }
  for (int percent = 0; percent <= 100; percent += 25) {
    const double x = kLeft + plotWidth * percent / 100.0;
    text(cr, x - 12, kHeight - kBottom + 18, std::to_string(percent) + " %");
  }
  text(cr, kLeft, kHeight - 12, "spots, from the closest to its epipolar line to the farthest");
  cairo_set_font_size(cr, 14);
  text(cr, kLeft, 24, "epipolar distance of each spot (pixels, log scale)");
  cairo_set_font_size(cr, 12);
  cairo_set_line_width(cr, 2);
  for (std::size_t c = 0; c < 2; ++c) {
    const Curve& curve = curves[c];
    if (curve.sorted.empty()) continue;
    cairo_set_source_rgb(cr, curve.r, curve.g, curve.b);
    const std::size_t n = curve.sorted.size();
    for (std::size_t k = 0; k < n; ++k) {
      // Each curve is stretched over the full width by its own count, so curves of different
      // lengths still compare by percentile: k = 2 of 5 spots sits at 70 + 630 * 0.5 = 385. A
      // single spot would otherwise divide zero by zero.
      const double x = kLeft + plotWidth * (n == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(n - 1));
      if (k == 0)
        cairo_move_to(cr, x, yOf(curve.sorted[k]));
      else
        cairo_line_to(cr, x, yOf(curve.sorted[k]));
    }
    cairo_stroke(cr);
    char legend[96];
    std::snprintf(legend, sizeof legend, "%s: median %.3f px", curve.label, median(curve.sorted));
    text(cr, kLeft + 10, kTop + 18 + 16 * static_cast<double>(c), legend);
  }
  // The context goes first, but the surface must live until the PNG is written.
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

int chartGmc(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: isp-sim-chart ITEM FILE.png\n");
    return 2;
  }
  const int id = std::atoi(argv[1]);
  const auto sent = workItemBuffers(id, false);
  const auto back = workItemBuffers(id, true);
  // The order matters: both results are tested before they are dereferenced, and the count of
  // three before any indexing. The 64-byte minimum keeps the header reads in bounds and the
  // unsigned subtraction below from wrapping.
  if (!sent || !back || sent->size() != 3 || (*sent)[1].size() != kCalibrationSize || (*sent)[2].size() != kWorkSize ||
      (*sent)[0].size() < 64) {
    std::fprintf(stderr, "isp-sim-chart: item %d is not a completed geometry check of three buffers\n", id);
    return 1;
  }
  const platform::Data& spots = (*sent)[0];
  // The header's first two bytes hold the count, low byte first, capped by the whole 8-byte words
  // after the header. Bytes 0x2C 0x01 claim 300 spots, but a 1664-byte buffer yields (1664 - 64) /
  // 8 = 200.
  const std::size_t count = std::min<std::size_t>(spots[0] | spots[1] << 8, (spots.size() - 64) / 8);
  std::vector<std::uint64_t> words(count);
  if (count != 0) std::memcpy(words.data(), spots.data() + 64, 8 * count);
  const std::uint8_t* depthConfig = (*sent)[2].data() + kDepthConfigAt;
  // Both curves share the sent spots and depth configuration, so only the calibration can make
  // them differ.
  Curve curves[2] = {
      {epipolarDistances(words.data(), count, depthConfig, (*sent)[1].data()), 0.85, 0.25, 0.2, "before the check"},
      {epipolarDistances(words.data(), count, depthConfig, (*back)[1].data()), 0.15, 0.35, 0.85, "after the check"},
  };
  for (auto& curve : curves) {
    // Has to come before the sort, since a NaN breaks the ordering std::sort relies on. It can
    // leave a curve shorter than count, or empty.
    std::erase_if(curve.sorted, [](double d) { return !std::isfinite(d); });
    std::sort(curve.sorted.begin(), curve.sorted.end());
  }
  if (!draw(argv[2], curves)) {
    std::fprintf(stderr, "isp-sim-chart: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("epipolar distances of %zu spots: median %.3f px before the check, %.3f px after\n", count,
              median(curves[0].sorted), median(curves[1].sorted));
  return 0;
}

}  // namespace
}  // namespace ispsim

int main(int argc, char** argv) { return ispsim::chartGmc(argc, argv); }
