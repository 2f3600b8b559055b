#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/charts/Renderer.h"
#include "platform/charts/Steps.h"

namespace platform::charts {
namespace {

namespace ui = platform::ui;
const ui::UIColor kWhite = ui::UIColor::whiteColor();
const ui::UIColor kRed = ui::UIColor::redColor();

// A chart drawn onto a bare image; each pixel read back as premultiplied ARGB.
class Image {
 public:
  Image(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy),
        cr_(cairo_create(surface_.get()), cairo_destroy) {}
  void draw(const Chart& chart) {
    render(cr_.get(), chart);
    cairo_surface_flush(surface_.get());
  }
  std::uint32_t at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface_.get()) + x * 4);
  }
  int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }
  int red(int x, int y) const { return static_cast<int>((at(x, y) >> 16) & 0xff); }
  int green(int x, int y) const { return static_cast<int>((at(x, y) >> 8) & 0xff); }
  cairo_t* cairo() const { return cr_.get(); }

 private:
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface_;
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr_;
};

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
  Image image(100, 60);
  cairo_set_line_width(image.cairo(), 3);
  Chart chart;
  chart.add(SegmentSeries{.segments = {{{20, 10}, {80, 10}}}, .x = same(), .y = same(), .stroke = {.color = kWhite, .width = 4}});
  chart.add(SegmentSeries{.segments = {{{20, 30}, {80, 30}}}, .x = same(), .y = same(),
                          .stroke = {.color = kWhite, .width = 4, .dashes = {10, 10}}});
  chart.add(SegmentSeries{.segments = {{{20, 50}, {80, 50}}}, .x = same(), .y = same(),
                          .stroke = {.color = kWhite, .width = 6, .cap = LineCap::Round}});
  image.draw(chart);
  EXPECT_EQ(image.alpha(35, 10), 255) << "solid";
  EXPECT_EQ(image.alpha(25, 30), 255) << "a dash";
  EXPECT_EQ(image.alpha(35, 30), 0) << "a gap between dashes";
  EXPECT_EQ(image.alpha(45, 30), 255) << "the next dash";
  EXPECT_EQ(image.alpha(18, 10), 0) << "a butt end stops at the point";
  EXPECT_EQ(image.alpha(18, 50), 255) << "a round end runs past it";
  EXPECT_DOUBLE_EQ(cairo_get_line_width(image.cairo()), 3);
  EXPECT_EQ(cairo_get_dash_count(image.cairo()), 0);
  EXPECT_EQ(cairo_get_line_cap(image.cairo()), CAIRO_LINE_CAP_BUTT);
  EXPECT_FALSE(cairo_has_current_point(image.cairo()));
}

TEST(ChartMarksTest, APolylineRunsOnFlatAndFadesItsAreaDownwards) {
  // Up from (10, 40) to (40, 20), then flat to x 90; the area down to y 60 fades from the top
  // of the plot (y 0) to nothing at its bottom.
  Image image(100, 60);
  Chart chart;
  chart.add(PolylineSeries{.points = {{10, 40}, {40, 20}}, .x = same(), .y = same(),
                           .stroke = {.color = kRed, .width = 2}, .runOnTo = 90.0,
                           .area = PolylineSeries::GradientArea{.color = kWhite, .top = 0, .bottom = 60, .topAlpha = 1}});
  image.draw(chart);
  EXPECT_EQ(image.red(70, 20), 255) << "the flat run-on";
  EXPECT_EQ(image.alpha(95, 20), 0) << "nothing past its end";
  EXPECT_GT(image.alpha(70, 25), image.alpha(70, 50)) << "the area fades downwards";
  EXPECT_GT(image.alpha(70, 50), 0);
  EXPECT_EQ(image.alpha(70, 10), 0) << "nothing above the line";
  EXPECT_EQ(image.alpha(5, 50), 0) << "nothing before the first point";
}

TEST(ChartMarksTest, DotsCapsulesAndSpansArePlacedByTheirValues) {
  Image image(100, 100);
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
  image.draw(chart);
  EXPECT_EQ(image.red(20, 13), 255) << "the ring";
  EXPECT_EQ(image.green(20, 13), 0);
  EXPECT_EQ(image.green(20, 20), 255) << "its hole";
  EXPECT_EQ(image.alpha(60, 20), 0);
  EXPECT_EQ(image.alpha(50, 27), 255) << "rounded past the high value";
  EXPECT_EQ(image.alpha(50, 42), 255) << "and past the low one";
  EXPECT_EQ(image.alpha(53, 35), 255) << "8 px wide";
  EXPECT_EQ(image.alpha(55, 35), 0) << "never wider";
  EXPECT_EQ(image.alpha(15, 85), 255) << "the span's least length";
  EXPECT_EQ(image.alpha(17, 85), 0);
}

TEST(ChartMarksTest, IntervalBarsSitSideBySideAndAnEmphasisedOneWidens) {
  // Intervals 0..40 and 40..80 on a scale of 1 px each; bars take 0.5 of an interval (20 px),
  // centred, two series side by side, 10 px each less a 2 px gap. Values 0..50 up 50 px.
  Image image(100, 60);
  const LinearScale values(0, 50, 50, -50);
  Chart chart;
  IntervalBarSeries first{.bars = {{.start = 0, .end = 40, .value = 50}, {.start = 40, .end = 80, .value = 25, .color = kRed}},
                          .x = same(), .y = values, .color = kWhite, .fraction = 0.5, .slot = 0, .slots = 2, .gap = 2};
  IntervalBarSeries second = first;
  second.slot = 1;
  second.bars = {{.start = 0, .end = 40, .value = 10, .emphasised = true}};
  second.emphasis = IntervalBarSeries::Emphasis{.color = kRed, .minWidth = 14};
  chart.add(first).add(second);
  image.draw(chart);
  EXPECT_EQ(image.alpha(9, 45), 0) << "the group starts a quarter in";
  EXPECT_EQ(image.alpha(11, 5), 255) << "the first series' full bar";
  EXPECT_EQ(image.alpha(19, 30), 0) << "the gap after it";
  EXPECT_EQ(image.red(53, 45), 255) << "a bar in its own colour";
  EXPECT_EQ(image.alpha(53, 20), 0) << "half the value, half the height";
  // The emphasised bar: 14 px wide centred on its 8 px place (20..28), so 17..31.
  EXPECT_EQ(image.red(18, 45), 255);
  EXPECT_EQ(image.red(30, 45), 255);
  EXPECT_EQ(image.alpha(32, 45), 0);
  EXPECT_EQ(image.alpha(25, 35), 0) << "as tall as its value";
}

TEST(ChartMarksTest, APanelAndCentredGridLinesUnderAnAxis) {
  Image image(60, 60);
  Chart chart;
  chart.add(Panel{.rect = {40, 0, 20, 60}, .fill = kRed, .border = kWhite, .borderWidth = 2});
  Axis axis{.orientation = AxisOrientation::Vertical, .ticks = {{.position = 20}}};
  axis.grid = GridLines{.from = 0, .to = 40, .color = kWhite, .thickness = 4, .drawing = GridDrawing::Filled, .centred = true};
  chart.add(axis);
  image.draw(chart);
  EXPECT_EQ(image.green(50, 30), 0) << "the panel's fill";
  EXPECT_EQ(image.red(50, 30), 255);
  EXPECT_EQ(image.green(40, 30), 255) << "its border";
  EXPECT_EQ(image.alpha(10, 18), 255) << "the grid line reaches above its tick";
  EXPECT_EQ(image.alpha(10, 21), 255) << "and below";
  EXPECT_EQ(image.alpha(10, 23), 0);
}

}  // namespace
}  // namespace platform::charts
