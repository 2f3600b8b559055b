/*
 * Draws chart marks onto a recording canvas and compares the calls made, in order, with the
 * expected text; where the result depends on pixels, it draws onto a Cairo canvas and reads the
 * image back. The table tests go through one helper that turns a recording into a single string,
 * so a changed, added or reordered call fails the case. Numbers in that string are cut to whole
 * numbers, so fractions do not show in it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/charts/CanvasMarks.h"

namespace platform::charts::canvas {
namespace {

namespace ui = platform::ui;

// The recorded calls, one "op args" line each, as a single line of text.
std::string recorded(const Marks& marks, ui::CGSize size = {40, 40}) {
  // The size matters only to marks that depend on the canvas; the cases here place their shapes by
  // their own coordinates.
  RecordingCanvas canvas(size);
  render(canvas, marks);
  std::string out;
  for (const auto& call : canvas.calls()) {
    if (!out.empty()) out += "; ";
    out += call.op;
    // The cast drops the fraction, so an alpha of 0.5 is written as 0 and a coordinate of 8.9
    // would read 8. Expected strings have to be written with that in mind.
    for (double a : call.args) out += " " + std::to_string(static_cast<int>(a));
  }
  return out;
}

// Everything but the path is fixed: width 1, no cap, no round join, no dash and the default
// colour. Each result therefore ends in the same width and stroke calls, and only the path's own
// calls differ.
Marks stroked(Path path) { return {Stroke{{std::move(path)}, 1, std::nullopt, false, std::nullopt, ui::UIColor{}}}; }

struct CurveCase {
  const char* name;
  Path path;
  std::string calls;
};

TEST(ChartCanvasMarksTest, EachCurveJoinsItsPointsItsOwnWay) {
  const std::vector<ui::CGPoint> three = {{0, 0}, {10, 10}, {20, 0}};
  // The smoothing cases use 0.5, the share of each piece kept for the bend: from (0,0) to (10,10)
  // the line stops at (5,5), then curves with (10,10) as its control point to (15,5).
  const CurveCase cases[] = {
      {"polyline", {three, Curve::Polyline}, "moveTo 0 0; lineTo 10 10; lineTo 20 0"},
      {"segments restart at every point", {three, Curve::Segments}, "moveTo 0 0; lineTo 10 10; moveTo 10 10; lineTo 20 0"},
      {"pairs: a last point alone only moves", {three, Curve::Pairs}, "moveTo 0 0; lineTo 10 10; moveTo 20 0"},
      {"dots", {{{5, 6}, {7, 8}}, Curve::Dots}, "moveTo 5 6; lineTo 5 6; moveTo 7 8; lineTo 7 8"},
      {"steps go across, then up or down", {{{0, 10}, {10, 20}}, Curve::Steps}, "moveTo 0 10; lineTo 10 10; lineTo 10 20"},
      {"smoothed through the inner points", {three, Curve::Smoothed, 0.5}, "moveTo 0 0; lineTo 5 5; quadTo 10 10 15 5; lineTo 20 0"},
      {"smoothed, one point", {{{3, 4}}, Curve::Smoothed}, "moveTo 3 4"},
      {"segments of one point add nothing", {{{3, 4}}, Curve::Segments}, ""},
      {"closed", {three, Curve::Polyline, 0.5, true}, "moveTo 0 0; lineTo 10 10; lineTo 20 0; close"},
      {"an area runs down to its baseline and back",
       {{{0, 5}, {10, 2}}, Curve::Polyline, 0.5, false, 30},
       "moveTo 0 5; lineTo 10 2; lineTo 10 30; lineTo 0 30; close"},
      {"no points add nothing, baseline or not", {{}, Curve::Polyline, 0.5, true, 30}, ""},
  };
  for (const auto& c : cases) {
    // A path that adds no calls is still given its width and stroked, so the expected text then
    // starts at lineWidth with no separator before it.
    const std::string expected = c.calls.empty() ? "lineWidth 1; stroke 0 0 0 1" : c.calls + "; lineWidth 1; stroke 0 0 0 1";
    EXPECT_EQ(recorded(stroked(c.path)), expected) << c.name;
  }
}

TEST(ChartCanvasMarksTest, GroupsKeepTheirStateAndClipsDecideWhatShows) {
  const ui::UIColor white = ui::UIColor::whiteColor();
  const Stroke dashed{{ui::CGRect{{1, 2}, {3, 4}}}, 2, LineCap::Round, true, Dash{{3, 5}, 1}, white};
  struct Case {
    const char* name;
    Marks marks;
    std::string calls;
  };
  // A clip that hides its shapes is recorded as those shapes plus a huge rectangle under the
  // even-odd rule: a point in the ellipse is inside two shapes and drops out, a point elsewhere is
  // inside one and stays.
  const Case cases[] = {
      {"a stroke sets its width, cap, join and dash, inside its group",
       {Group{{}, {dashed}}},
       "save; rect 1 2 3 4; lineWidth 2; lineCap 1; lineJoinRound; dash 3 5 1; stroke 1 1 1 1; restore"},
      {"clips apply in order, each narrowing the last",
       {Group{{Clip{{ui::CGRect{{0, 0}, {9, 9}}}}, Clip{{Ellipse{{{1, 1}, {2, 2}}}}, true}},
              {Fill{{ui::CGRect{{0, 0}, {5, 5}}}, white}}}},
       "save; rect 0 0 9 9; clip; ellipse 1 1 2 2; rect -1000000 -1000000 2000000 2000000; clipEvenOdd; rect 0 0 5 5; "
       "fill 1 1 1 1; restore"},
      {"inside no shapes, nothing shows, and no clip after it is applied",
       {Group{{Clip{}, Clip{{ui::CGRect{{0, 0}, {9, 9}}}}}, {Fill{{ui::CGRect{{0, 0}, {5, 5}}}, white}}}},
       "save; restore"},
      {"outside no shapes hides nothing",
       {Group{{Clip{{}, true}}, {Fill{{}, white}}}},
       "save; rect -1000000 -1000000 2000000 2000000; clipEvenOdd; fill 1 1 1 1; restore"},
      {"a gradient stroke takes its alpha first",
       {Group{{}, {Stroke{{Path{{{0, 0}, {0, 9}}, Curve::Pairs}}, 4, LineCap::Butt, false, std::nullopt,
                          GradientPaint{Gradient({white, white}, {0, 1}), {0, 3}, {0, 43}, 0.5}}}}},
       "save; moveTo 0 0; lineTo 0 9; lineWidth 4; lineCap 0; alpha 0; strokeGradient 0 3 0 43; restore"},
      {"a gradient fills what the clips leave",
       {GradientFill{Gradient({white}, {0}), {0, 0}, {0, 40}}},
       "gradient 0 0 0 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(recorded(c.marks), c.calls) << c.name;
}

TEST(ChartCanvasMarksTest, StampsAreCentredOnTheirPointsAndMissingImagesLeftOut) {
  // At scale 1 the 4 by 2 canvas gives a stamp 4 wide and 2 tall, so centring on (10,10) puts its
  // corner at (10 - 2, 10 - 1) = (8,9), and on (30,5) at (28,4).
  CairoCanvas dotCanvas({4, 2}, 1);
  render(dotCanvas, {Fill{{ui::CGRect{{0, 0}, {4, 2}}}, ui::UIColor::whiteColor()}});
  const auto dot = dotCanvas.image();
  const Stamps stamps{{{dot, {10, 10}}, {nullptr, {20, 20}}, {dot, {30, 5}}}, true};
  EXPECT_EQ(recorded({stamps}), "save; image 8 9 4 2 0 4; restore; save; image 28 4 4 2 0 4; restore");
  // Without the flag the same two images are drawn at the same places, but with no save and
  // restore around each.
  EXPECT_EQ(recorded({Stamps{stamps.stamps, false}}), "image 8 9 4 2 0 4; image 28 4 4 2 0 4");
}

TEST(ChartCanvasMarksTest, AMaskedMarkShowsOnlyWhereItsMaskIsWhite) {
  // The mask: white but for a black square in the middle; the content fills everything.
  Masked masked{{20, 20}, {}, {}};
  masked.mask.emplace_back(Fill{{ui::CGRect{{0, 0}, {20, 20}}}, ui::UIColor::whiteColor()});
  masked.mask.emplace_back(Fill{{ui::CGRect{{5, 5}, {10, 10}}}, ui::UIColor::blackColor()});
  masked.content.emplace_back(Fill{{ui::CGRect{{0, 0}, {20, 20}}}, ui::UIColor::colorWithRGBA(1, 0, 0)});
  // At scale 2 the black square from 5 to 15 points covers pixels 10 to 30, so pixel (20,20) lies
  // in its middle while (4,4) and (36,36) lie outside it.
  CairoCanvas canvas({20, 20}, 2);
  render(canvas, {Group{{}, {masked}}});
  const auto image = canvas.image();
  EXPECT_GT(image->pixelAt(4, 4).alpha, 0.9);    // outside the square
  EXPECT_LT(image->pixelAt(20, 20).alpha, 0.1);  // inside it, at 2x
  EXPECT_GT(image->pixelAt(36, 36).alpha, 0.9);
  // The recording sees the mask as one image of the canvas's size at its scale.
  RecordingCanvas recording({20, 20}, 2);
  render(recording, {masked});
  // The count is asserted first because the next line indexes the first call; 20 points at scale 2
  // make the mask 40 pixels wide.
  ASSERT_EQ(recording.callsNamed("endMask").size(), 1u);
  EXPECT_EQ(recording.callsNamed("endMask")[0].args[0], 40);
}

}  // namespace
}  // namespace platform::charts::canvas
