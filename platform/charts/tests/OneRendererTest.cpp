#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/charts/CanvasMarks.h"
#include "platform/charts/Renderer.h"

namespace platform::charts {
namespace {

namespace ui = platform::ui;

// A chart with something of every kind of drawing the renderer does: filled rectangles,
// stroked grid lines, laid-out labels, dots (arcs), capsules (rounded rectangles), a faded
// area (a gradient fill), dashed strokes and a bordered panel.
Chart sampleChart() {
  const LinearScale x(0, 10, 4, 52), y(0, 100, 36, -32);
  Chart chart;
  chart.add(Panel{.rect = {2, 2, 56, 36}, .fill = ui::UIColor{0.1, 0.1, 0.2, 1}, .border = ui::UIColor::whiteColor()});
  ui::TextLayoutParams style;
  style.font = ui::UIFont::systemFontOfSize(6);
  style.color = ui::UIColor::whiteColor();
  chart.add(Axis{.orientation = AxisOrientation::Horizontal,
                 .ticks = {{.position = 10, .label = "Mo"}, {.position = 40, .label = "Tu"}},
                 .line = Rule{{4, 36, 48, 1}, ui::UIColor::grayColor()},
                 .grid = GridLines{.from = 4, .to = 36, .color = ui::UIColor{1, 1, 1, 0.3}, .drawing = GridDrawing::Stroked},
                 .labelLine = 37,
                 .labelStyle = style});
  chart.add(PolylineSeries{.points = {{0, 20}, {4, 70}, {8, 40}},
                           .x = x,
                           .y = y,
                           .stroke = {.color = ui::UIColor::redColor(), .width = 2, .dashes = {3, 1}},
                           .area = PolylineSeries::GradientArea{.color = ui::UIColor::redColor(), .top = 4, .bottom = 36}});
  chart.add(DotSeries{.points = {{2, 50}}, .x = x, .y = y, .color = ui::UIColor::greenColor(), .hole = DotSeries::Hole{}});
  chart.add(CapsuleSeries{.capsules = {{.x = 6, .start = 5, .end = 7, .low = 30, .high = 60}},
                          .x = x,
                          .y = y,
                          .color = ui::UIColor::blueColor()});
  return chart;
}

std::vector<unsigned char> pixels(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int h = cairo_image_surface_get_height(surface), stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  return {data, data + static_cast<std::size_t>(h * stride)};
}

// A chart drawn onto a bare cairo image and the same chart drawn into a canvas's own bitmap
// are the same picture: both go through the one renderer.
TEST(ChartOneRendererTest, ACairoContextAndACanvasBitmapShowTheSamePicture) {
  const Chart chart = sampleChart();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 80);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 2, 2);
  render(cr, chart);
  const std::vector<unsigned char> bare = pixels(surface);

  CairoCanvas canvas({60, 40}, 2);
  render(canvas, chart);
  const auto image = canvas.image();
  ASSERT_TRUE(image);
  const std::vector<unsigned char> drawn = pixels(image->surface());
  ASSERT_EQ(drawn.size(), bare.size());
  EXPECT_TRUE(std::memcmp(drawn.data(), bare.data(), bare.size()) == 0);
  // Something was drawn at all.
  EXPECT_NE(bare, std::vector<unsigned char>(bare.size(), 0));

  // Onto someone else's context the canvas has no bitmap of its own, and takes the
  // context's size and scale.
  const CairoCanvas onto(cr);
  EXPECT_EQ(onto.image(), nullptr);
  EXPECT_DOUBLE_EQ(onto.scale(), 2);
  EXPECT_DOUBLE_EQ(onto.size().width, 60);
  EXPECT_DOUBLE_EQ(onto.size().height, 40);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// A chart's description drawn onto a recording: the calls the renderer makes, in order,
// inside one saved state.
TEST(ChartOneRendererTest, ADescriptionIsDrawnThroughTheCanvasInOrder) {
  Chart chart;
  chart.add(Rule{{1, 2, 3, 4}, ui::UIColor::whiteColor()});
  chart.add(DotSeries{.points = {{5, 5}}, .x = LinearScale(0, 10, 0, 10), .y = LinearScale(0, 10, 0, 10), .radius = 2});
  chart.add(Axis{.orientation = AxisOrientation::Vertical, .ticks = {{.position = 8, .label = "9"}}, .labelLine = 3});
  RecordingCanvas canvas({20, 20});
  render(canvas, chart);
  std::vector<std::string> ops;
  for (const auto& call : canvas.calls()) ops.push_back(call.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"save", "newPath", "rect", "fill", "arc", "fill", "text", "restore"}));
  EXPECT_EQ(canvas.callsNamed("arc").at(0).args, (std::vector<double>{5, 5, 2, 0, 2 * M_PI}));
  const auto text = canvas.callsNamed("text").at(0);
  EXPECT_EQ(text.text, "9");
  EXPECT_EQ(text.args, (std::vector<double>{3, 8}));
}

}  // namespace
}  // namespace platform::charts
