/*
 * Checks the chart engine from its arithmetic up to its pixels. Scales and ticks are tested as
 * plain numbers, with edge ranges such as no span, bounds near the largest double and values that
 * are not numbers. Series and axes are then rendered onto a bare Cairo image and sampled by alpha,
 * which shows where something was drawn and where a gap stayed empty. Label and grid line geometry
 * is compared with the helpers' results and with the calls recorded from the renderer, so that
 * faces placing their own views agree with what the renderer draws.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/charts/Canvas.h"
#include "platform/charts/Renderer.h"
#include "platform/charts/Ticks.h"

namespace platform::charts {
namespace {

namespace ui = platform::ui;
// The span from -kMax to kMax overflows to infinity, which drives the scales and ticks into their
// halved arithmetic.
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The scale is held by value, so each row sets up its own bounds, run, zero-span place and
// clamping.
struct ScaleCase {
  const char* name;
  LinearScale scale;
  double value, position;
};

TEST(ChartScaleTest, PlacesValuesOverEdgeRanges) {
  // A position is origin + fraction * extent. For the axis that grows upwards, 1 of 4 is a
  // quarter, and 200 - 0.25 * 100 = 175. For the bounds at both ends of the double range, halving
  // gives a fraction of 0.5 and so 50.
  const ScaleCase cases[] = {
      {"lower bound at the origin", LinearScale(10, 20, 100, 50), 10, 100},
      {"upper bound at the end", LinearScale(10, 20, 100, 50), 20, 150},
      {"y grows upwards", LinearScale(0, 4, 200, -100), 1, 175},
      {"outside the bounds runs past the end", LinearScale(0, 10, 0, 100), 15, 150},
      {"clamped to the bounds", LinearScale(0, 10, 0, 100, ZeroSpan::AtStart, Clamp::ToBounds), 15, 100},
      {"clamped below", LinearScale(0, 10, 0, 100, ZeroSpan::AtStart, Clamp::ToBounds), -3, 0},
      {"negative range", LinearScale(-40, -20, 0, 80), -30, 40},
      {"range across zero", LinearScale(-5, 5, 0, -10), 0, -5},
      {"zero span at the start", LinearScale(7, 7, 30, 60), 7, 30},
      {"zero span in the middle", LinearScale(7, 7, 30, 60, ZeroSpan::InMiddle), 7, 60},
      {"zero span whatever the value", LinearScale(7, 7, 30, 60), 1e9, 30},
      {"huge bounds do not overflow", LinearScale(-kMax, kMax, 0, 100), 0, 50},
      {"huge upper bound", LinearScale(0, kMax, 0, 100), kMax / 2, 50},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(c.scale.position(c.value), c.position);
  }
  // A value that is not a number has to come out as one, because the series treat it as a gap; a
  // real position here would draw a point that does not exist.
  EXPECT_TRUE(std::isnan(LinearScale(0, 1, 0, 10).position(kNaN)));
  // Clamping must not turn it into a bound either, which is why the scale tests for it before it
  // clamps.
  EXPECT_TRUE(std::isnan(LinearScale(0, 1, 0, 10, ZeroSpan::AtStart, Clamp::ToBounds).position(kNaN)));
  // A bar's length is the same whichever way its axis runs.
  EXPECT_DOUBLE_EQ(LinearScale(0, 8, 90, -60).length(2), 15);
  // 2 of 8 is a quarter of the run, 15 of 60 pixels, since the length uses the extent without its
  // sign.
  EXPECT_DOUBLE_EQ(LinearScale(0, 8, 90, 60).length(2), 15);
}

TEST(ChartScaleTest, BandsCutTheRunIntoEqualSlots) {
  const BandScale band(10, 240, 24);
  EXPECT_EQ(band.count(), 24u);
  EXPECT_DOUBLE_EQ(band.slot(), 10);
  EXPECT_DOUBLE_EQ(band.start(0), 10);
  // The last slot starts at 10 + 23 * 10 = 240 and ends at 250, the end of the run.
  EXPECT_DOUBLE_EQ(band.start(23), 240);
  // With no items there is nothing to divide the run by, so the slot is 0 rather than infinite.
  EXPECT_DOUBLE_EQ(BandScale(0, 100, 0).slot(), 0);
}

// One row of the tick table: the bounds and the limit go in, the tick values come out. A row with
// no values expects an empty answer.
struct TicksCase {
  const char* name;
  double lower, upper;
  int maxTicks;
  std::vector<double> values;  // empty: no ticks
};

TEST(ChartTicksTest, NiceTicksCoverEdgeRanges) {
  // The step starts from half the span and widens until the ticks fit. For 3 to 97 with 6 ticks,
  // 47 / 5 = 9.4 gives a step of 10, which needs 11 ticks; the next step, 20, needs 6 and is
  // taken. In the last row the padding underflows to 0, so the step is 0 and no ticks come back.
  const TicksCase cases[] = {
      {"steps of two", 0, 10, 6, {0, 2, 4, 6, 8, 10}},
      {"rounded out to whole steps", 3, 97, 6, {0, 20, 40, 60, 80, 100}},
      {"one value widened around it", 5, 5, 5, {4, 4.5, 5, 5.5, 6}},
      {"zero widened by one", 0, 0, 5, {-1, -0.5, 0, 0.5, 1}},
      {"negative", -37, -3, 5, {-40, -30, -20, -10, 0}},
      {"bounds the wrong way round", 10, 0, 6, {0, 2, 4, 6, 8, 10}},
      {"huge", -kMax, kMax, 5, {-kMax, -1e308, 0, 1e308, kMax}},
      {"huge and one-sided", 1e307, kMax, 3, {0, 1e308, kMax}},
      {"small fractions", 0.01, 0.049, 5, {0.01, 0.02, 0.03, 0.04, 0.05}},
      {"not a number", 0, kNaN, 5, {}},
      {"infinite", 0, std::numeric_limits<double>::infinity(), 5, {}},
      {"no room for two ticks", 0, 10, 1, {}},
      {"the smallest double has no step", 5e-324, 5e-324, 5, {}},
  };
  for (const TicksCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NiceTicks t = niceTicks(c.lower, c.upper, c.maxTicks);
    // A wrong count has to stop the test here, as the loop below indexes both lists by the
    // expected size.
    ASSERT_EQ(t.values.size(), c.values.size());
    // The tolerance grows with the value, as ticks near 1e308 cannot match to a fixed distance;
    // the constant part covers a tick at 0, where the relative part vanishes.
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(t.values[i], c.values[i], std::abs(c.values[i]) * 1e-12 + 1e-12);
    // An empty list has no first or last tick, so the checks on the bounds must not be reached.
    if (c.values.empty()) continue;
    EXPECT_DOUBLE_EQ(t.bounds.lower, t.values.front());
    EXPECT_DOUBLE_EQ(t.bounds.upper, t.values.back());
    EXPECT_LE(t.values.size(), static_cast<std::size_t>(c.maxTicks));
  }
}

TEST(ChartTicksTest, RangesSkipGapsAndRoundOut) {
  const Values values{std::nullopt, 71.0, kNaN, 64.0, std::nullopt, 88.0};
  EXPECT_EQ(rangeOf(values), (Range{64, 88}));
  // A range passed in is widened, never narrowed: 50 stays the lower end although the smallest
  // value is 64, and the upper end moves from 60 to 88.
  EXPECT_EQ(rangeOf(values, Range{50, 60}), (Range{50, 88}));
  const Values gaps{std::nullopt, kNaN};
  EXPECT_EQ(rangeOf(gaps), std::nullopt);
  EXPECT_EQ(rangeOf(Values{42.0}), (Range{42, 42}));
  // The margin is added before rounding: 64 - 5 = 59 goes down to 50, and 88 + 5 = 93 goes up to
  // 100.
  EXPECT_EQ(roundedOut({64, 88}, 5, 10), (Range{50, 100}));
  EXPECT_EQ(roundedOut({60, 60}, 5, 10), (Range{50, 70}));
  EXPECT_EQ(evenTicks(10, 30, 4), (std::vector<double>{10, 15, 20, 25, 30}));
  EXPECT_EQ(evenTicks(10, 30, 0), std::vector<double>{});
}

// A picture of a chart drawn onto a bare image, read back pixel by pixel.
class Picture {
 public:
  // The context is created from the surface, so the surface must stay declared first; members are
  // also destroyed in reverse, which releases the context before the surface.
  Picture(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy),
        cr_(cairo_create(surface_.get()), cairo_destroy) {}
  // Cairo may hold drawing back, so the surface is flushed before its bytes are read directly.
  // Drawing again adds to the same image, since nothing clears it.
  void draw(const Chart& chart) {
    render(cr_.get(), chart);
    cairo_surface_flush(surface_.get());
  }
  // The alpha of the pixel at (x, y): 0 where nothing was drawn.
  int alphaAt(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    // Rows are stride bytes apart, which may be more than width * 4. Each pixel is a 32-bit number
    // in the machine's own byte order with alpha in its top 8 bits, so it is read whole and
    // shifted rather than picked out by byte.
    const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    return static_cast<int>(pixel >> 24);
  }
  // Lets a test set state on the context before drawing and check it afterwards.
  cairo_t* cairo() const { return cr_.get(); }

 private:
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface_;
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr_;
};

TEST(ChartRendererTest, LineBreaksAtGapsAndEachRunKeepsItsArea) {
  // Five values 10 px apart; the third is missing, so 20..30 holds no line and no area.
  Picture picture(60, 40);
  Chart chart;
  // The points fall at x = 5, 15, 25, 35 and 45, and a value of 5 at y = 35 - 0.5 * 30 = 20. The
  // stroke covers rows 19 and 20, and the area runs from there down to 35, so row 30 tests the
  // area alone.
  chart.add(LineSeries{.values = {5.0, 5.0, std::nullopt, 5.0, 5.0},
                       .x = LinearScale(0, 4, 5, 40),
                       .y = LinearScale(0, 10, 35, -30),
                       .color = ui::UIColor::whiteColor(),
                       .width = 2,
                       .area = LineSeries::Area{35, ui::UIColor::whiteColor()}});
  picture.draw(chart);
  EXPECT_EQ(picture.alphaAt(10, 20), 255) << "the first run's line";
  EXPECT_EQ(picture.alphaAt(10, 30), 255) << "the first run's area";
  EXPECT_EQ(picture.alphaAt(25, 20), 0) << "no line across the gap";
  EXPECT_EQ(picture.alphaAt(25, 30), 0) << "no area across the gap";
  EXPECT_EQ(picture.alphaAt(40, 20), 255) << "the second run's line";
  EXPECT_EQ(picture.alphaAt(40, 30), 255) << "the second run's area";
  EXPECT_EQ(picture.alphaAt(10, 10), 0) << "nothing above the line";
}

TEST(ChartRendererTest, BarsAndMarkersLeaveOutGapsAndKeepTheContextsState) {
  // Four slots of 10 px; a bar where the value is positive and finite, a marker where present.
  Picture picture(40, 40);
  // A width other than Cairo's default, so that a renderer that failed to restore it would be
  // noticed at the end.
  cairo_set_line_width(picture.cairo(), 3);
  Chart chart;
  // Each bar starts 2 px into its 10 px slot and is 6 px wide, so the first covers x 2 to 8. The
  // value 8 fills the whole 20 px, rows 20 to 39; the value 4 fills 10 px, rows 30 to 39.
  chart.add(BarSeries{.values = {8.0, 0.0, kNaN, 4.0},
                      .x = BandScale(0, 40, 4),
                      .placement = {.inset = 0.2, .width = 0.6},
                      .y = LinearScale(0, 8, 40, -20, ZeroSpan::AtStart, Clamp::ToBounds),
                      .color = ui::UIColor::whiteColor()});
  // The value 4 lies at y = 10 - 0.5 * 10 = 5, so the 4 px marker covers rows 3 to 6 of the second
  // slot. Its rows are clear of the bars, and the two series cannot hide each other's mistakes.
  chart.add(PointSeries{.values = {std::nullopt, 4.0, std::nullopt, std::nullopt},
                        .x = BandScale(0, 40, 4),
                        .placement = {.inset = 0.2, .width = 0.6},
                        .y = LinearScale(0, 8, 10, -10),
                        .height = 4,
                        .color = ui::UIColor::whiteColor()});
  picture.draw(chart);
  EXPECT_EQ(picture.alphaAt(5, 25), 255) << "a full bar reaches 20 px up";
  EXPECT_EQ(picture.alphaAt(5, 19), 0);
  EXPECT_EQ(picture.alphaAt(15, 38), 0) << "a zero draws no bar";
  EXPECT_EQ(picture.alphaAt(25, 38), 0) << "a value that is not a number draws no bar";
  EXPECT_EQ(picture.alphaAt(35, 35), 255) << "half the value, half the height";
  EXPECT_EQ(picture.alphaAt(35, 29), 0);
  EXPECT_EQ(picture.alphaAt(15, 5), 255) << "the marker centred on its value";
  EXPECT_EQ(picture.alphaAt(15, 1), 0);
  EXPECT_EQ(picture.alphaAt(5, 5), 0) << "no marker for a missing value";
  EXPECT_DOUBLE_EQ(cairo_get_line_width(picture.cairo()), 3);
  // A path left over on the context would be picked up by whatever its owner draws next.
  EXPECT_FALSE(cairo_has_current_point(picture.cairo()));
}

TEST(ChartRendererTest, AxisDrawsItsGridLinesAtTheTicks) {
  // Filled lines start at their tick; stroked lines are centred on it.
  for (const GridDrawing drawing : {GridDrawing::Filled, GridDrawing::Stroked}) {
    SCOPED_TRACE(drawing == GridDrawing::Filled ? "filled" : "stroked");
    Picture picture(40, 40);
    Chart chart;
    Axis axis{.orientation = AxisOrientation::Horizontal, .ticks = {{.position = 10}, {.position = 30}}};
    axis.grid = GridLines{.from = 0, .to = 20, .color = ui::UIColor::whiteColor(), .thickness = 2, .drawing = drawing};
    axis.line = Rule{{0, 38, 40, 2}, ui::UIColor::whiteColor()};
    chart.add(axis);
    picture.draw(chart);
    const int first = drawing == GridDrawing::Filled ? 10 : 9;
    EXPECT_EQ(picture.alphaAt(first, 10), 255);
    EXPECT_EQ(picture.alphaAt(first + 20, 10), 255);
    EXPECT_EQ(picture.alphaAt(20, 10), 0) << "nothing between the ticks";
    EXPECT_EQ(picture.alphaAt(first, 25), 0) << "nothing past the grid's end";
    EXPECT_EQ(picture.alphaAt(20, 39), 255) << "the axis line";
  }
}

// The calls of one kind the renderer makes for a chart of one axis, on a recording.
std::vector<RecordingCanvas::Call> drawnCalls(const Axis& axis, const std::string& op) {
  RecordingCanvas canvas({400, 80});
  Chart chart;
  chart.add(axis);
  render(canvas, chart);
  return canvas.callsNamed(op);
}

// A label stands on its place by the point its anchor names, then moves by the axis's
// offset and its own shift; a grid line's rectangle is the one the renderer fills.
TEST(ChartAxisTest, LabelsStandOnTheirPlacesByTheirAnchorsAndGridLinesCoverTheirTicks) {
  struct Case {
    const char* name;
    AxisOrientation orientation;
    AxisTick tick;
    ui::CGPoint origin;
  };
  // The origin is the place, less the anchor's share of the label's size, plus the offset and the
  // shift. For the centred label, x is 30 - 0.5 * 20 + 1 = 21 and y is 100 - 0.5 * 10 + 2 = 97.
  // Along y the tick gives the y and the label line gives the x.
  const Case cases[] = {
      {"top-left along x", AxisOrientation::Horizontal, {.position = 30, .labelShift = {3, 4}}, {34, 106}},
      {"ending at its place along x", AxisOrientation::Horizontal,
       {.position = 30, .labelAnchor = {1, 0}, .labelSize = {20, 10}}, {11, 102}},
      {"centred along x", AxisOrientation::Horizontal, {.position = 30, .labelAnchor = {0.5, 0.5}, .labelSize = {20, 10}},
       {21, 97}},
      {"top-left along y", AxisOrientation::Vertical, {.position = 30, .labelShift = {3, 4}}, {104, 36}},
      {"bottom-right along y", AxisOrientation::Vertical, {.position = 30, .labelAnchor = {1, 1}, .labelSize = {20, 10}},
       {81, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Axis axis{.orientation = c.orientation, .ticks = {c.tick}, .labelLine = 100, .labelOffset = {1, 2}};
    const ui::CGPoint origin = labelOrigin(axis, axis.ticks[0]);
    EXPECT_DOUBLE_EQ(origin.x, c.origin.x);
    EXPECT_DOUBLE_EQ(origin.y, c.origin.y);
  }
  // The parts add in that order, to the last bit: a face placing label views from them at
  // 3x floors to the pixels it had (a label 38.48 points wide, a pixel in and 4 points back).
  const double line = 1232.0 / 3, width = 38.4818641927973, pixel = 1.0 / 3;
  const Axis right{.orientation = AxisOrientation::Vertical,
                   .ticks = {{.position = 0, .labelShift = {-4, 2}, .labelAnchor = {1, 0}, .labelSize = {width, 12}}},
                   .labelLine = line,
                   .labelOffset = {pixel, 0}};
  // Compared exactly, and with the terms in the order the helper adds them: another order may
  // differ in the last bit, and flooring can turn that into a whole pixel.
  EXPECT_EQ(labelOrigin(right, right.ticks[0]).x, line - width + pixel - 4);

  Axis grid{.orientation = AxisOrientation::Vertical, .ticks = {{.position = 0}, {.position = 40}}};
  EXPECT_EQ(gridLineRect(grid, grid.ticks[0]), ui::CGRect{}) << "no grid, no line";
  grid.grid = GridLines{.from = 12, .to = 363, .thickness = pixel};
  // The line runs along x from 12 to 363, a width of 351, and its thickness extends down from the
  // tick at 40.
  EXPECT_EQ(gridLineRect(grid, grid.ticks[1]), (ui::CGRect{12, 40, 351, pixel}));
  grid.grid->centred = true;
  EXPECT_EQ(gridLineRect(grid, grid.ticks[1]), (ui::CGRect{12, 40 - pixel / 2, 351, pixel}));
  grid.orientation = AxisOrientation::Horizontal;
  // Turning the axis swaps the roles of x and y: the thickness is now the width, still centred on
  // the tick.
  EXPECT_EQ(gridLineRect(grid, grid.ticks[1]), (ui::CGRect{40 - pixel / 2, 12, pixel, 351}));
  const auto rects = drawnCalls(grid, "rect");
  ASSERT_EQ(rects.size(), 2u);
  // The renderer's own rectangle must equal the helper's, or a face keeping its lines as views
  // would show them elsewhere than a drawn chart does.
  EXPECT_EQ(rects[1].args, (std::vector<double>{40 - pixel / 2, 12, pixel, 351}));
}

// An anchored label given no size is measured where it is drawn, so it still ends at its
// place.
TEST(ChartAxisTest, TheRendererMeasuresAnAnchoredLabelThatCameWithoutItsSize) {
  Axis axis{.orientation = AxisOrientation::Vertical,
            .ticks = {{.position = 50, .label = "182 BPM", .labelAnchor = {1, 1}}},
            .labelLine = 200};
  axis.labelStyle.font = ui::UIFont::systemFontOfSize(10);
  // Measured with the axis's own style, so that the expected size comes from the same font as the
  // drawn label.
  ui::TextLayoutParams measured = axis.labelStyle;
  measured.text = ui::NSAttributedString("182 BPM");
  const ui::CGSize size = ui::measureText(measured).size;
  // With a width of 0 the position check below would pass even if the label had never been
  // measured.
  ASSERT_GT(size.width, 0);
  const auto texts = drawnCalls(axis, "text");
  ASSERT_EQ(texts.size(), 1u);
  // Anchored at its bottom right, the label starts its full width left of 200 and its full height
  // above 50.
  EXPECT_DOUBLE_EQ(texts[0].args.at(0), 200 - size.width);
  EXPECT_DOUBLE_EQ(texts[0].args.at(1), 50 - size.height);
}

}  // namespace
}  // namespace platform::charts
