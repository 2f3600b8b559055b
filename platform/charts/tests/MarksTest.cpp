#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/charts/Renderer.h"
#include "platform/charts/Steps.h"

namespace platform::charts {
namespace {

namespace ui = platform::ui;
const ui::UIColor kWhite = ui::UIColor::whiteColor();
const ui::UIColor kRed = ui::UIColor::redColor();

// What a chart drew on a bare image: its pixels (premultiplied ARGB) and the state the
// context was left in, having had a line width of 3 before.
struct Drawn {
  int width = 0;
  std::vector<std::uint32_t> argb{};
  double lineWidth = 0;
  int dashCount = 0;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  bool hasCurrentPoint = false;
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y * width + x)]; }
  int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }
  int red(int x, int y) const { return static_cast<int>((at(x, y) >> 16) & 0xff); }
  int green(int x, int y) const { return static_cast<int>((at(x, y) >> 8) & 0xff); }
};

// One pixel's expected alpha, red or green, and what it shows.
enum class Channel { Alpha, Red, Green };
struct Pixel {
  int x, y;
  Channel channel;
  int value;
  const char* what;
};

void expectPixels(const Drawn& image, std::initializer_list<Pixel> pixels) {
  for (const Pixel& p : pixels) {
    const int value = p.channel == Channel::Alpha ? image.alpha(p.x, p.y)
                      : p.channel == Channel::Red ? image.red(p.x, p.y)
                                                  : image.green(p.x, p.y);
    EXPECT_EQ(value, p.value) << p.what << " at " << p.x << "," << p.y;
  }
}

Drawn drawn(const Chart& chart, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_line_width(cr, 3);
  render(cr, chart);
  cairo_surface_flush(surface);
  Drawn out{.width = width,
            .lineWidth = cairo_get_line_width(cr),
            .dashCount = cairo_get_dash_count(cr),
            .cap = cairo_get_line_cap(cr),
            .hasCurrentPoint = cairo_has_current_point(cr) != 0};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface));
    out.argb.insert(out.argb.end(), row, row + width);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

// Value and pixel alike: a scale over 0..100 onto 0..100 px.
LinearScale same() { return LinearScale(0, 100, 0, 100); }

TEST(ChartStepsTest, StepsComeFromTheCallersTableAndTicksStandOnWholeSteps) {
  struct Case {
    double x;
    bool quarters;
    double step;
  };
  const Case cases[] = {
      {0.3, false, 0.5}, {2.2, false, 5},   {2.2, true, 2.5},  {2, true, 2},      {2500, true, 2500},
      {2600, true, 5000}, {7, false, 10},   {7, true, 10},     {1e-3, false, 1e-3}, {130, false, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << (c.quarters ? " with quarters" : ""));
    EXPECT_DOUBLE_EQ(stepAtLeast(c.x, c.quarters ? std::span<const double>(kStepsOneTwoTwoAndAHalfFive)
                                                 : std::span<const double>(kStepsOneTwoFive)),
                     c.step);
  }
  EXPECT_EQ(steppedTicks(3, 20, 5, 1e-9, 12), (std::vector<double>{5, 10, 15, 20}));
  EXPECT_EQ(steppedTicks(-7, 1, 2.5, 0, 12), (std::vector<double>{-5, -2.5, 0}));
  EXPECT_EQ(steppedTicks(0, 19.9999, 5, 1e-3, 12), (std::vector<double>{0, 5, 10, 15, 20})) << "the slack takes a step";
  EXPECT_EQ(steppedTicks(0, 1000, 1, 0, 3), (std::vector<double>{0, 1, 2})) << "no more than asked";
  EXPECT_TRUE(steppedTicks(0, 10, 0, 0, 12).empty());
}

TEST(ChartMarksTest, StrokesDrawTheirDashesAndEndsAndLeaveNeitherBehind) {
  // Three horizontal segments at y 10, 30, 50 from x 20 to 80: solid, dashed 10 on 10 off,
  // and 6 px wide with round ends.
  Chart chart;
  chart.add(SegmentSeries{.segments = {{{20, 10}, {80, 10}}}, .x = same(), .y = same(), .stroke = {.color = kWhite, .width = 4}});
  chart.add(SegmentSeries{.segments = {{{20, 30}, {80, 30}}}, .x = same(), .y = same(),
                          .stroke = {.color = kWhite, .width = 4, .dashes = {10, 10}}});
  chart.add(SegmentSeries{.segments = {{{20, 50}, {80, 50}}}, .x = same(), .y = same(),
                          .stroke = {.color = kWhite, .width = 6, .cap = LineCap::Round}});
  const Drawn image = drawn(chart, 100, 60);
  expectPixels(image, {
      {35, 10, Channel::Alpha, 255, "solid"},
      {25, 30, Channel::Alpha, 255, "a dash"},
      {35, 30, Channel::Alpha, 0, "a gap between dashes"},
      {45, 30, Channel::Alpha, 255, "the next dash"},
      {18, 10, Channel::Alpha, 0, "a butt end stops at the point"},
      {18, 50, Channel::Alpha, 255, "a round end runs past it"},
  });
  EXPECT_DOUBLE_EQ(image.lineWidth, 3);
  EXPECT_EQ(image.dashCount, 0);
  EXPECT_EQ(image.cap, CAIRO_LINE_CAP_BUTT);
  EXPECT_FALSE(image.hasCurrentPoint);
}

TEST(ChartMarksTest, APolylineRunsOnFlatAndFadesItsAreaDownwards) {
  // Up from (10, 40) to (40, 20), then flat to x 90; the area down to y 60 fades from the top
  // of the plot (y 0) to nothing at its bottom.
  Chart chart;
  chart.add(PolylineSeries{.points = {{10, 40}, {40, 20}}, .x = same(), .y = same(),
                           .stroke = {.color = kRed, .width = 2}, .runOnTo = 90.0,
                           .area = PolylineSeries::GradientArea{.color = kWhite, .top = 0, .bottom = 60, .topAlpha = 1}});
  const Drawn image = drawn(chart, 100, 60);
  expectPixels(image, {
      {70, 20, Channel::Red, 255, "the flat run-on"},
      {95, 20, Channel::Alpha, 0, "nothing past its end"},
      {70, 10, Channel::Alpha, 0, "nothing above the line"},
      {5, 50, Channel::Alpha, 0, "nothing before the first point"},
  });
  EXPECT_GT(image.alpha(70, 25), image.alpha(70, 50)) << "the area fades downwards";
  EXPECT_GT(image.alpha(70, 50), 0);
}

TEST(ChartMarksTest, DotsCapsulesAndSpansArePlacedByTheirValues) {
  Chart chart;
  // A ring: red round a white hole; a dot of no radius draws nothing.
  chart.add(DotSeries{.points = {{20, 20}}, .x = same(), .y = same(), .color = kRed, .radius = 8,
                      .hole = DotSeries::Hole{.radiusFraction = 0.5}});
  chart.add(DotSeries{.points = {{60, 20}}, .x = same(), .y = same(), .color = kRed, .radius = 0});
  // A range 30..40 at x 50 over an interval of 100 px: half of it, clamped to 8 px wide,
  // rounded 4 px past each value.
  chart.add(CapsuleSeries{.capsules = {{.x = 50, .start = 0, .end = 100, .low = 40, .high = 30}}, .x = same(), .y = same(),
                          .color = kWhite});
  // A span shorter than its least length is drawn that long.
  chart.add(SpanSeries{.spans = {{.start = 10, .end = 11, .top = 80, .height = 10}}, .x = same(), .color = kWhite,
                       .minLength = 6});
  const Drawn image = drawn(chart, 100, 100);
  expectPixels(image, {
      {20, 13, Channel::Red, 255, "the ring"},
      {20, 13, Channel::Green, 0, "the ring is red"},
      {20, 20, Channel::Green, 255, "its hole"},
      {60, 20, Channel::Alpha, 0, "no dot of no radius"},
      {50, 27, Channel::Alpha, 255, "rounded past the high value"},
      {50, 42, Channel::Alpha, 255, "and past the low one"},
      {53, 35, Channel::Alpha, 255, "8 px wide"},
      {55, 35, Channel::Alpha, 0, "never wider"},
      {15, 85, Channel::Alpha, 255, "the span's least length"},
      {17, 85, Channel::Alpha, 0, "no longer than that"},
  });
}

TEST(ChartMarksTest, IntervalBarsSitSideBySideAndAnEmphasisedOneWidens) {
  // Intervals 0..40 and 40..80 on a scale of 1 px each; bars take 0.5 of an interval (20 px),
  // centred, two series side by side, 10 px each less a 2 px gap. Values 0..50 up 50 px.
  const LinearScale values(0, 50, 50, -50);
  Chart chart;
  IntervalBarSeries first{.bars = {{.start = 0, .end = 40, .value = 50}, {.start = 40, .end = 80, .value = 25, .color = kRed}},
                          .x = same(), .y = values, .color = kWhite, .fraction = 0.5, .slot = 0, .slots = 2, .gap = 2};
  IntervalBarSeries second = first;
  second.slot = 1;
  second.bars = {{.start = 0, .end = 40, .value = 10, .emphasised = true}};
  second.emphasis = IntervalBarSeries::Emphasis{.color = kRed, .minWidth = 14};
  chart.add(first).add(second);
  const Drawn image = drawn(chart, 100, 60);
  expectPixels(image, {
      {9, 45, Channel::Alpha, 0, "the group starts a quarter in"},
      {11, 5, Channel::Alpha, 255, "the first series' full bar"},
      {19, 30, Channel::Alpha, 0, "the gap after it"},
      {53, 45, Channel::Red, 255, "a bar in its own colour"},
      {53, 20, Channel::Alpha, 0, "half the value, half the height"},
      // The emphasised bar: 14 px wide centred on its 8 px place (20..28), so 17..31.
      {18, 45, Channel::Red, 255, "the emphasis reaches left of its place"},
      {30, 45, Channel::Red, 255, "and right of it"},
      {32, 45, Channel::Alpha, 0, "no further"},
      {25, 35, Channel::Alpha, 0, "as tall as its value"},
  });
}

TEST(ChartMarksTest, APanelAndCentredGridLinesUnderAnAxis) {
  Chart chart;
  chart.add(Panel{.rect = {40, 0, 20, 60}, .fill = kRed, .border = kWhite, .borderWidth = 2});
  Axis axis{.orientation = AxisOrientation::Vertical, .ticks = {{.position = 20}}};
  axis.grid = GridLines{.from = 0, .to = 40, .color = kWhite, .thickness = 4, .drawing = GridDrawing::Filled, .centred = true};
  chart.add(axis);
  const Drawn image = drawn(chart, 60, 60);
  expectPixels(image, {
      {50, 30, Channel::Green, 0, "the panel's fill"},
      {50, 30, Channel::Red, 255, "the panel is red"},
      {40, 30, Channel::Green, 255, "its border"},
      {10, 18, Channel::Alpha, 255, "the grid line reaches above its tick"},
      {10, 21, Channel::Alpha, 255, "and below"},
      {10, 23, Channel::Alpha, 0, "half its thickness either side"},
  });
}

}  // namespace
}  // namespace platform::charts
