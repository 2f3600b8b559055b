// The portrait chart engine alone: points, sets and groups, coordinates, the series'
// geometry (read from a recording of the drawing calls), markers, the renderer's
// snapshots and ordering, and axes. Time is the virtual clock's.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "apps/Viduva/Charts/QMChart.h"
#include "apps/Viduva/Charts/QMChartAxis.h"
#include "apps/Viduva/Charts/QMChartCoordinates.h"
#include "apps/Viduva/Charts/QMChartDescriptor.h"
#include "apps/Viduva/Charts/QMChartRenderer.h"
#include "apps/Viduva/Charts/QMChartSeries.h"
#include "apps/Viduva/Charts/Series/QMBarSeries.h"
#include "apps/Viduva/Charts/Series/QMHorizontalLineSeries.h"
#include "apps/Viduva/Charts/Series/QMMinMaxSeries.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/healthui/SMChartingRules.h"
#include "platform/healthui/SMDateCache.h"

using namespace viduva;
using platform::ui::CGPoint;
using platform::ui::CGSize;

namespace {

// Each call builds a fresh set, so preparing a series again never reuses the points of an earlier
// step.
std::shared_ptr<QMChartDataSet> setOf(std::vector<QMChartPointRef> points) {
  auto set = std::make_shared<QMChartDataSet>();
  set->setData(std::move(points));
  return set;
}

// An empty y makes a point that has a place on the x axis but no value, which is how the tests
// open a gap in a line.
QMChartPointRef num(double x, std::optional<double> y) { return QMChartPointNumeric::chartPointWithXValue(x, y); }

// The offsets are seconds in start and end order, two to a sleep interval; an odd count leaves the
// last one without a partner.
QMChartPointRef sleepPoint(double x, std::vector<double> offsets) {
  auto p = std::make_shared<QMDailySleepSeriesChartPoint>();
  p->setXValue(x);
  p->setTimeIntervalOffsets(std::move(offsets));
  return p;
}

// A group source over fixed point arrays.
class Arrays : public QMChartDataGroupDataSource {
 public:
  // Tests replace this between reloads to change what the group sees.
  std::vector<std::vector<QMChartPointRef>> sets;
  std::size_t numberOfDataSetsInGroup(const QMChartDataGroup&) override { return sets.size(); }
  std::size_t numberOfPointsInSetAtIndex(const QMChartDataGroup&, std::size_t s) override { return sets[s].size(); }
  // The indexes are unchecked, so the group may only ask within the counts given above.
  QMChartPointRef pointForSetAtIndex(const QMChartDataGroup&, std::size_t s, std::size_t p) override { return sets[s][p]; }
};

// The three answers must be empty, not zero, when a point holds no value, since zero would pull a
// chart's range down.
TEST(ChartPoints, EachKindAnswersItsMinimumMaximumAndAverage) {
  struct Case {
    const char* name;
    QMChartPointRef point;
    std::optional<double> min, max, average;
  };
  // The averaging style changes only the average; minimum and maximum stay 1 and 6 for the same
  // three values.
  auto dict = [](std::int64_t style) {
    auto p = std::make_shared<QMChartPointDictionary>(0, std::map<std::int64_t, double>{{1, 1}, {2, 2}, {3, 6}});
    p->setAverageStyle(style);
    return p;
  };
  // The mean of 1, 2 and 6 is 9 / 3 = 3. The night's 5400 is 21600 / 4, which is also the middle
  // of 0 and 10800.
  const Case cases[] = {
      {"number", num(0, 7), 7, 7, 7},
      {"no number", num(0, std::nullopt), std::nullopt, std::nullopt, std::nullopt},
      {"mean of 1 2 6", dict(0), 1, 6, 3},
      {"style 1 is the minimum", dict(1), 1, 6, 1},
      {"style 2 is the maximum", dict(2), 1, 6, 6},
      {"empty dictionary", std::make_shared<QMChartPointDictionary>(0, std::map<std::int64_t, double>{}), std::nullopt,
       std::nullopt, std::nullopt},
      {"night", sleepPoint(0, {0, 3600, 7200, 10800}), 0, 10800, 5400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.point->minYValue(), c.min) << c.name;
    EXPECT_EQ(c.point->maxYValue(), c.max) << c.name;
    EXPECT_EQ(c.point->averageYValue(), c.average) << c.name;
  }
  // A night's single number is its latest offset, not its average.
  EXPECT_EQ(sleepPoint(0, {0, 3600, 7200, 10800})->yNumber(), 10800);
}

// A group reloads its sets in place, so anyone holding a set sees the new points, while a copy
// must stay as it was when taken.
TEST(ChartPoints, AGroupKeepsItsSetsAcrossReloadsAndACopyKeepsItsBounds) {
  Arrays source;
  source.sets = {{num(1, 2), num(2, 4)}, {num(3, 6)}};
  QMChartDataGroup group;
  // The group is given the source's address. The source is declared first and so is destroyed
  // after the group.
  group.setDataSource(&source);
  group.reloadData();
  ASSERT_EQ(group.numberOfDataSets(), 2u);
  // Every point weighs the same: (2 + 4 + 6) / 3 = 4. Averaging the two sets' averages, 3 and 6,
  // would give 4.5.
  EXPECT_EQ(group.averageYValue(), 4);
  EXPECT_EQ(group.minYValue(), 2);
  EXPECT_EQ(group.maxYValue(), 6);
  // Held across the reload so that the object's identity can be compared afterwards.
  auto first = group.dataSetAtIndex(0);
  // Taken before the source changes; it must keep the maximum of 6 and both points of the first
  // set even though the original set is refilled.
  auto copy = group.copy();
  // One set instead of two: the group has to drop the surplus set as well as refill the first.
  source.sets = {{num(1, 100)}};
  group.reloadData();
  EXPECT_EQ(group.numberOfDataSets(), 1u);
  EXPECT_EQ(group.dataSetAtIndex(0), first);  // the same set object, reloaded
  EXPECT_EQ(group.maxYValue(), 100);
  EXPECT_EQ(copy->maxYValue(), 6);
  EXPECT_EQ(copy->dataSetAtIndex(0)->numDataPoints(), 2u);
  // With no sets left the earlier bounds must go too, or a chart would keep the range of data that
  // is no longer there.
  source.sets = {};
  group.reloadData();
  EXPECT_TRUE(group.isEmpty());
  EXPECT_FALSE(group.minYValue().has_value());
  EXPECT_FALSE(group.averageYValue().has_value());
  // A source that counts a point it does not give is a programming error of the source.
  class Holey : public Arrays {
    QMChartPointRef pointForSetAtIndex(const QMChartDataGroup&, std::size_t, std::size_t) override { return nullptr; }
  } holey;
  // The count says one point, and the override returns null for it, so the reload must throw and
  // not store the null.
  holey.sets = {{num(1, 1)}};
  QMChartDataGroup broken;
  broken.setDataSource(&holey);
  EXPECT_THROW(broken.reloadData(), std::logic_error);
}

TEST(ChartCoordinates, ARectIsRoundedDownToThePixelGridInEachOfItsFourValues) {
  struct Case {
    double scale;
    platform::ui::CGRect in, out;
  };
  // Origin and size are floored separately: at scale 2 a width of 20.74 is 41.48 pixels, so 41 / 2
  // = 20.5. Negative values go down, not toward zero, so -0.5 becomes -1, and a size below one
  // pixel becomes 0.
  const Case cases[] = {
      {2, {{10.3, 4.9}, {20.74, 7.26}}, {{10, 4.5}, {20.5, 7}}},
      {3, {{1.0, 0.4}, {2.5, 0.2}}, {{1, 1.0 / 3}, {7.0 / 3, 0}}},
      {1, {{-0.5, 2.99}, {3.5, 1}}, {{-1, 2}, {3, 1}}},
      {0, {{1.5, 1.5}, {1.5, 1.5}}, {{1, 1}, {1, 1}}},  // no scale: whole points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const auto r = QMFloorRectToViewScale(c.scale, c.in);
    // The compared values include thirds, which have no exact binary form, so the comparison
    // allows a few units in the last place.
    EXPECT_DOUBLE_EQ(r.origin.x, c.out.origin.x);
    EXPECT_DOUBLE_EQ(r.origin.y, c.out.origin.y);
    EXPECT_DOUBLE_EQ(r.size.width, c.out.size.width);
    EXPECT_DOUBLE_EQ(r.size.height, c.out.size.height);
  }
}

TEST(ChartCoordinates, PositionsFollowTheirRules) {
  // With minimum and maximum equal there is no span to divide by, and the point goes to the
  // middle.
  EXPECT_EQ(QMChartRelativePositionForXPlaneValue(5, 5, 5), 0.5);
  // Positions run from the top, so the largest value is at 0 on a normal axis and at 1 on an
  // inverted one.
  EXPECT_EQ(QMChartRelativePositionForYPlaneValue(false, 10, 0, 10), 0);
  EXPECT_EQ(QMChartRelativePositionForYPlaneValue(true, 10, 0, 10), 1);
  // Only y is held inside the image. In x, 1.2 of a width of 100 stays at 120, so a point outside
  // the range keeps its distance from those inside.
  EXPECT_EQ(QMChartAbsoluteYPosition(1.2, {100, 100}), 100);
  EXPECT_EQ(QMChartAbsoluteYPosition(-0.1, {100, 100}), 0);
  EXPECT_EQ(QMChartAbsoluteXPosition(1.2, {100, 100}), 120);
  EXPECT_EQ(QMChartClampPosition(5, 0, 3), 3);
  EXPECT_EQ(QMChartClampPosition(-1, 0, 3), 0);
  auto feet = QMChartAxisDimensionFactory::dimensionWithPurpose(1);
  ASSERT_TRUE(feet);
  EXPECT_EQ(feet->niceStepSizeLargerThan(0.5), 1);
  EXPECT_EQ(feet->ticksPerStepSize(0.5), 6);
  auto seconds = QMChartAxisDimensionFactory::dimensionWithPurpose(0);
  EXPECT_EQ(seconds->niceStepSizeLargerThan(300), 900);
  EXPECT_EQ(seconds->ticksPerStepSize(300), 5);
  // Beyond the largest step the answer is that largest step, even though it is smaller than the
  // value asked for.
  EXPECT_EQ(seconds->niceStepSizeLargerThan(1e9), 14400);
  // An unknown purpose gives null, so callers have to check before use.
  EXPECT_FALSE(QMChartAxisDimensionFactory::dimensionWithPurpose(2));
}

// The stroke calls of a recording and the clip rectangles just before each.
struct Strokes {
  // The two vectors run in parallel: entry i of the second tells whether stroke i was dashed.
  std::vector<QMRecordingChartContext::Call> strokes;
  std::vector<bool> dashed;
};
// A dash setting lasts until the next restore, as the drawing state does. A dashed stroke
// therefore has to sit between its own save and restore, or the strokes after it would count as
// dashed too.
Strokes strokesOf(const QMRecordingChartContext& ctx) {
  Strokes out;
  bool dashed = false;
  for (const auto& c : ctx.calls()) {
    if (c.op == "dash") dashed = true;
    if (c.op == "restore") dashed = false;
    if (c.op == "stroke") {
      out.strokes.push_back(c);
      out.dashed.push_back(dashed);
    }
  }
  return out;
}

// A connected region spans neighbouring points that both have values; a gap reaches from the last
// value before a hole to the first one after it.
TEST(LineSeries, GapsAreDashedAndConnectedRunsSolid) {
  QMLineSeries line;
  line.lineColor = UIColor::whiteColor();
  // Style 4 has no marker, which leaves only the line's own calls in the recording.
  line.pointStyle = 4;
  // Values 1, 2, none, 4, 5 at x 0, 10, 20, 30, 40 of a 40-wide chart.
  line.prepareForRendering({40, 100}, 0, 40, 0, 10, {},
                           setOf({num(0, 1), num(10, 2), num(20, std::nullopt), num(30, 4), num(40, 5)}));
  auto connected = line.regions(true);
  auto gaps = line.regions(false);
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_EQ(connected[0].origin.x, 0);
  EXPECT_EQ(connected[0].size.width, 10);
  EXPECT_EQ(connected[1].origin.x, 30);
  EXPECT_EQ(connected[1].size.width, 10);
  // The empty point at x 20 lies inside the gap, so the gap runs from 10 to 30 and is 20 wide, not
  // two gaps of 10.
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].origin.x, 10);
  EXPECT_EQ(gaps[0].size.width, 20);
  QMRecordingChartContext ctx({40, 100});
  line.renderChart(ctx);
  auto s = strokesOf(ctx);
  // Two strokes serve three regions: the connected regions share the solid one, which comes first,
  // and the gap has the dashed one.
  ASSERT_EQ(s.strokes.size(), 2u);
  EXPECT_FALSE(s.dashed[0]);
  EXPECT_TRUE(s.dashed[1]);

  // All valued: one connected region, no dashed stroke and no secondary fill.
  line.secondaryFillGradient = QMGradientObject::gradientWithTopColor(UIColor::blackColor(), UIColor::clearColor());
  // The same series is prepared again, so regions left over from the previous data would show up
  // in the next checks.
  line.prepareForRendering({40, 100}, 0, 40, 0, 10, {}, setOf({num(0, 1), num(20, 2), num(40, 3)}));
  EXPECT_EQ(line.regions(true).size(), 1u);
  EXPECT_TRUE(line.regions(false).empty());
  QMRecordingChartContext fills({40, 100});
  line.renderSecondaryFill(fills);
  // The secondary fill belongs to the gaps, so without a gap even a set gradient draws nothing.
  EXPECT_TRUE(fills.callsNamed("gradient").empty());

  // One valued point: neither line nor fill, only the marker.
  line.pointStyle = 1;
  line.fillGradient = QMGradientObject::gradientWithTopColor(UIColor::whiteColor(), UIColor::clearColor());
  // A line or a filled area needs two valued points; a lone value would vanish if its marker were
  // not drawn.
  line.prepareForRendering({40, 100}, 0, 40, 0, 10, {}, setOf({num(20, 2)}));
  QMRecordingChartContext single({40, 100});
  line.renderFill(single);
  line.renderChart(single);
  EXPECT_TRUE(single.callsNamed("stroke").empty());
  EXPECT_TRUE(single.callsNamed("gradient").empty());
  EXPECT_EQ(single.callsNamed("image").size(), 1u);
}

TEST(LineSeries, WaveFormsBuildTheirPaths) {
  // Returns the path of the first stroke as text, so that a whole shape is compared in one string.
  auto pathOf = [](std::int32_t wave, std::vector<CGPoint> pts) {
    QMLineSeries line;
    line.lineColor = UIColor::whiteColor();
    line.waveForm = wave;
    line.pointStyle = 4;
    std::vector<QMChartPointRef> points;
    // x = date, y = value; the image is 20 by 20 with bounds 0..20 inverted to pixels.
    for (CGPoint p : pts) points.push_back(num(p.x, 20 - p.y));
    // The values were entered as 20 - y, and a normal axis turns them over again, so a value of 20
    // - y lands on pixel y and the expected paths can be read in pixels.
    line.prepareForRendering({20, 20}, 0, 20, 0, 20, {}, setOf(points));
    QMRecordingChartContext ctx({20, 20});
    line.renderChart(ctx);
    std::string path;
    bool inStroke = false;
    for (const auto& c : ctx.calls()) {
      if (c.op == "clip") inStroke = true;  // the connected-region clip comes just before the path
      if (!inStroke) continue;
      if (c.op == "moveTo" || c.op == "lineTo" || c.op == "quadTo") {
        path += c.op;
        // Cutting to int only makes the text short; the coordinates in these cases are whole
        // numbers.
        for (double a : c.args) path += " " + std::to_string(static_cast<int>(a));
        path += ";";
      }
      // Stops at the first stroke, so paths drawn later do not get into the text.
      if (c.op == "stroke") break;
    }
    return path;
  };
  // The smooth form goes straight to the first segment's middle, (5, 5), then curves to the next
  // middle, (15, 5), with the data point (10, 10) as control point, and ends with a straight line.
  // The curve bends toward the inner point without touching it.
  EXPECT_EQ(pathOf(0, {{0, 0}, {10, 10}, {20, 0}}), "moveTo 0 0;lineTo 5 5;quadTo 10 10 15 5;lineTo 20 0;");
  // The straight form starts each segment with its own moveTo, so the inner point appears twice.
  EXPECT_EQ(pathOf(1, {{0, 0}, {10, 10}, {20, 0}}), "moveTo 0 0;lineTo 10 10;moveTo 10 10;lineTo 20 0;");
  // The stepped form holds the old height up to the next x and only then changes y: right to (10,
  // 10), then down to (10, 20).
  EXPECT_EQ(pathOf(2, {{0, 10}, {10, 20}}), "moveTo 0 10;lineTo 10 10;lineTo 10 20;");
}

TEST(Markers, ArrowsPointTheWayTheirStyleSays) {
  // A chevron's apex is where its middle column is drawn: at the bottom for a down arrow.
  auto apexNearTop = [](std::int64_t style) {
    auto image = QMChartSeriesPointMarker::chartPointWithColor(UIColor::whiteColor(), 5, 1, style, 2);
    // Radius 5 is a diameter of 10 points, or 20 pixels at scale 2.
    EXPECT_EQ(image->pixelWidth(), 20);
    int top = 0, bottom = 0;
    // Column 10 is the middle of the 20. Its drawn pixels are counted in the upper and the lower
    // half, and the half with more of them holds the apex.
    for (int y = 0; y < 20; ++y) (y < 10 ? top : bottom) += image->pixelAt(10, y).alpha > 0.3 ? 1 : 0;
    return top > bottom;
  };
  EXPECT_FALSE(apexNearTop(3));  // down
  EXPECT_TRUE(apexNearTop(2));   // up
  // Style 4 means no marker at all, which is null, whereas the unknown style 7 below still gives
  // an image whose centre is clear.
  EXPECT_FALSE(QMChartSeriesPointMarker::chartPointWithColor(UIColor::whiteColor(), 5, 1, 4, 2));
  auto clear = QMChartSeriesPointMarker::chartPointWithColor(UIColor::whiteColor(), 5, 1, 7, 1);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->pixelAt(5, 5).alpha, 0);
  // The line series stamps its markers upright, so its up arrows point up too.
  QMLineSeries line;
  line.pointStyle = 2;
  line.prepareForRendering({20, 20}, 0, 20, 0, 10, {}, setOf({num(10, 5)}));
  QMRecordingChartContext ctx({20, 20});
  line.renderChart(ctx);
  auto images = ctx.callsNamed("image");
  ASSERT_EQ(images.size(), 1u);
  // The fifth argument of an image call is its flip flag. A flipped stamp would turn an up arrow
  // into a down arrow although the image itself is right.
  EXPECT_EQ(images[0].args[4], 0);  // not flipped
}

// The bar's two ends are checked apart because padding moves only the base, while the baseline
// adjustment moves both ends.
TEST(BarSeries, BarsRiseFromTheirBaseAndCopiesKeepTheirFillStyle) {
  QMBarSeries bars;
  bars.bottomPadding = 8;
  // Value 6 of 0..10 on a 100-high image: pixel y 40.
  bars.prepareForRendering({100, 100}, 0, 100, 0, 10, {}, setOf({num(50, 6)}));
  ASSERT_EQ(bars.bars().size(), 1u);
  // The base is the height less the padding, 100 - 8 = 92; the value's end is (1 - 6 / 10) * 100 =
  // 40.
  EXPECT_EQ(bars.bars()[0].first.y, 92);
  EXPECT_EQ(bars.bars()[0].second.y, 40);
  bars.baselineAdjustment = 2;
  bars.prepareForRendering({100, 100}, 0, 100, 0, 10, {}, setOf({num(50, 6)}));
  // An adjustment of 2 lifts the whole bar, 92 to 90 and 40 to 38, so its length stays 52.
  EXPECT_EQ(bars.bars()[0].first.y, 90);
  EXPECT_EQ(bars.bars()[0].second.y, 38);

  bars.fillStyle = std::make_shared<platform::healthui::SMFillStyle>(1, 0, 0, 0, 0, 1);
  bars.fillAlpha = 0.4;
  auto copy = std::static_pointer_cast<QMBarSeries>(bars.copy());
  // Pointers are compared here: the copy shares the style object with the original.
  EXPECT_EQ(copy->fillStyle, bars.fillStyle);
  EXPECT_EQ(copy->fillAlpha, 0.4);
  // The copy is prepared afresh before it draws, as the renderer does with its copies.
  copy->prepareForRendering({100, 100}, 0, 100, 0, 10, {}, setOf({num(50, 6)}));
  QMRecordingChartContext ctx({100, 100});
  copy->renderFill(ctx);
  // With a fill style set, the bar is drawn as a gradient stroke, one for the single bar. A copy
  // that lost the style would record none.
  EXPECT_EQ(ctx.callsNamed("strokeGradient").size(), 1u);
  ASSERT_EQ(ctx.callsNamed("strokeGradient")[0].args[1], 3 - 2);  // 3 lower with round caps, less the adjustment
}

// Inversion puts offset 0 at the top of the image, so later offsets lie lower down.
TEST(SleepSeries, NightsAreBarsOnAnInvertedAxisAndAnUnpairedOffsetIsLeftOut) {
  QMDailySleepSeries sleep;
  EXPECT_TRUE(sleep.shouldInvertAxis());
  sleep.prepareForRendering({100, 100}, 0, 100, 0, 7200, {}, setOf({sleepPoint(50, {0, 3600})}));
  ASSERT_EQ(sleep.bars().size(), 1u);
  EXPECT_EQ(sleep.bars()[0].first.y, 0);
  // On a range of 7200 over 100 pixels, offset 3600 lies at half the height, 50.
  EXPECT_EQ(sleep.bars()[0].second.y, 50);
  // Three offsets: one bar, and nothing raised on the render queue.
  EXPECT_NO_THROW(sleep.prepareForRendering({100, 100}, 0, 100, 0, 7200, {},
                                            setOf({sleepPoint(50, {0, 3600, 5000}), sleepPoint(60, {0, 10, 20, 30})})));
  // The night of three offsets gives one bar and the night of four gives two. Pairing starts anew
  // with each night, so the unpaired 5000 must not join the next night's first offset.
  EXPECT_EQ(sleep.bars().size(), 3u);
}

TEST(MinMaxSeries, CloseEndsShareOneMarkerAndAClampedMaximumGetsAnUpArrow) {
  QMMinMaxSeries series;
  // Style 1 cuts circles, which the recording lists as ellipse calls and the last check can count.
  series.minPointStyle = series.maxPointStyle = 1;
  auto range = [](double x, double lo, double hi) {
    return QMChartPointDictionary::chartPointWithXValue(x, {{QMMinMaxSeriesMinKey, lo}, {QMMinMaxSeriesMaxKey, hi}});
  };
  // On a 100-high chart of 0..100: 9 points apart is a centre record, 10 is not.
  series.prepareForRendering({100, 100}, 0, 100, 0, 100, {}, setOf({range(10, 50, 59), range(50, 50, 60), range(90, 20, 150)}));
  ASSERT_EQ(series.dataPoints().size(), 3u);
  EXPECT_TRUE(series.isCentre(series.dataPoints()[0]));
  EXPECT_FALSE(series.isCentre(series.dataPoints()[1]));
  // Only the maximum's bit is set: 150 lies above the chart's 100, while 20 is within range.
  EXPECT_EQ(series.dataPoints()[2].minMaxOptions, 2u);
  // The clamped maximum is moved to the chart's upper edge, y 0, and not left above the image.
  EXPECT_EQ(series.dataPoints()[2].absoluteMaxPoint.y, 0);
  QMRecordingChartContext ctx({100, 100});
  series.renderFill(ctx);
  // Both passes record into one context. The circles come from the fill pass's cut-outs and the
  // images from the chart pass's stamps, so the two counts do not mix.
  series.renderChart(ctx);
  // Markers: one for the centre record, two each for the others.
  EXPECT_EQ(ctx.callsNamed("image").size(), 5u);
  // The clamped end has no cut-out: 1 + 2 + 1 circles.
  EXPECT_EQ(ctx.callsNamed("ellipse").size(), 4u);
}

TEST(HorizontalLineSeries, PeriodsPairUpAndRowsSpreadOverTheHeight) {
  QMCenteredHorizontalLineSeries centred;
  centred.prepareForRendering({200, 100}, 0, 200, 0, 1, {},
                              setOf({num(10, 0), num(50, 0), num(80, 0.7), num(120, 0), num(150, 2)}));
  QMRecordingChartContext ctx({200, 100});
  centred.renderFill(ctx);
  auto moves = ctx.callsNamed("moveTo"), lines = ctx.callsNamed("lineTo");
  // The value 0.7 is cut to 0 and pairs with the point at 120; the value 2 matches no kind drawn
  // here. That leaves the segments 10 to 50 and 80 to 120.
  ASSERT_EQ(moves.size(), 2u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(moves[0].args, (std::vector<double>{10, 50}));
  // The y of 50 is the middle of the 100-high image, whatever the points' values are.
  EXPECT_EQ(lines[1].args, (std::vector<double>{120, 50}));

  QMStackedHorizontalLineSeries stacked;
  // This list alone decides the rows. All the points below have the value 1, yet the rows for 0
  // and 2 keep their places.
  stacked.enumeratedValueOrder = {0, 1, 2};
  stacked.prepareForRendering({300, 100}, 0, 300, 0, 1, {}, setOf({num(10, 1), num(40, 1), num(60, 1), num(90, 1), num(120, 1)}));
  std::vector<double> rows;
  stacked.enumerateChartPoints([&](const std::vector<CGPoint>*, std::int64_t, double y) { rows.push_back(y); });
  // A height of 100 over 3 + 1 parts gives steps of 25.
  EXPECT_EQ(rows, (std::vector<double>{25, 50, 75}));
  QMRecordingChartContext lines2({300, 100});
  stacked.renderFill(lines2);
  EXPECT_EQ(lines2.callsNamed("lineTo").size(), 2u);  // 10-40 and 60-90; the fifth adds nothing
}

// A renderer data source over fixed points and one series.
class Source : public QMChartRendererDataSource {
 public:
  std::vector<QMChartPointRef> points;
  std::shared_ptr<QMChartSeries> series = std::make_shared<QMLineSeries>();
  // Switched off to play a source that has points but no series to draw them with.
  bool withSeries = true;
  bool dataForChartRendererIsFinishedLoading(QMChartRenderer&) override { return true; }
  std::size_t numberOfSeriesInChartRenderer(QMChartRenderer&) override { return withSeries ? 1 : 0; }
  std::shared_ptr<QMChartSeries> chartRendererSeriesAtIndex(QMChartRenderer&, std::size_t) override { return series; }
  std::size_t chartRendererNumberOfDataPointsForSeriesAtIndex(QMChartRenderer&, std::size_t) override { return points.size(); }
  // The point's index comes before the series' index, and the second one goes unused because there
  // is a single series.
  QMChartPointRef chartRendererDataPointAtIndex(QMChartRenderer&, std::size_t p, std::size_t) override { return points[p]; }
  // Fixed bounds let a test tell the adjusted range from the data's own, and they stay ordinary
  // even when the data is extreme.
  void adjustChartBounds(double, double, double& lo, double& hi, std::int64_t& precision) override {
    lo = 0;
    hi = 200;
    precision = 0;
  }
};

// Records the insets each prepared copy was given.
class InsetProbe : public QMLineSeries {
 public:
  // Static because the renderer prepares copies that the test never gets hold of. The values
  // outlive a test, so a test using them has to clear them first.
  static inline std::vector<double> tops;
  // Returning the probe type matters: a plain QMLineSeries copy would bypass the override below
  // and record nothing.
  std::shared_ptr<QMChartSeries> copy() const override { return std::make_shared<InsetProbe>(); }
  void prepareForRendering(CGSize size, double a, double b, std::optional<double> c, std::optional<double> d,
                           const UIEdgeInsets& insets, std::shared_ptr<QMChartDataSet> set) override {
    // Recorded at prepare time, so the order of the entries is the order in which the jobs ran,
    // not the order in which they were requested.
    tops.push_back(insets.top);
    QMLineSeries::prepareForRendering(size, a, b, c, d, insets, std::move(set));
  }
};

// Sets up a renderer on the main queue, with the virtual clock deciding when queued work runs.
// Nothing has finished until a test calls runUntilIdle.
class RendererTest : public ::testing::Test {
 protected:
  // Declared first, so the clock is in place before the renderer is made and is still there when
  // the renderer is destroyed.
  platform::dispatch::testing::ManualClock clock_{1'800'000'000};
  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  std::shared_ptr<QMChartRenderer> renderer_ =
      QMChartRenderer::create(platform::dispatch::Queue::main(), source_);
  std::vector<std::function<void()>> jobs_;
  // Collects render jobs instead of running them, so that a test can finish them in whatever order
  // it likes. Call it before the first renderChart.
  void holdJobs() {
    renderer_->setJobRunner([this](std::function<void()> job) { jobs_.push_back(std::move(job)); });
  }
};

// A caller waiting for its completion would hang if an empty render skipped it, so the shared
// counter must rise by exactly one per request.
TEST_F(RendererTest, BoundsAreAdjustedAndAnEmptyOrZeroSizedRenderStillCompletesOnce) {
  source_->points = {num(0, 40), num(10, 180)};
  renderer_->setMinXValue(0);
  renderer_->setMaxXValue(10);
  int completions = 0;
  std::shared_ptr<UIImage> chart;
  renderer_->renderChart({100, 50}, {3, 0, 3, 0}, 2, true, [&](auto c, auto, auto, bool finished) {
    ++completions;
    chart = c;
    EXPECT_TRUE(finished);
  });
  clock_.runUntilIdle();
  EXPECT_EQ(completions, 1);
  ASSERT_TRUE(chart);
  // The size is given in points and the image in pixels: 100 at scale 2 is 200.
  EXPECT_EQ(chart->pixelWidth(), 200);
  EXPECT_EQ(renderer_->minYValue(), 0);
  EXPECT_EQ(renderer_->maxYValue(), 200);
  // The data's own maximum stays readable beside the adjusted one: 180 against 200.
  EXPECT_EQ(renderer_->maxYValueInData(), 180);

  // With no width there is nothing to draw, so the three images must all be null while the
  // completion still arrives.
  renderer_->renderChart({0, 100}, {}, 2, true, [&](auto c, auto f, auto s, bool) {
    ++completions;
    EXPECT_FALSE(c || f || s);
  });
  clock_.runUntilIdle();
  EXPECT_EQ(completions, 2);

  // A data source that gives no series: no images, no bounds, and the renderer asks for none.
  source_->withSeries = false;
  renderer_->renderChart({100, 50}, {}, 2, true, [&](auto c, auto, auto, bool) {
    ++completions;
    EXPECT_FALSE(c);
  });
  clock_.runUntilIdle();
  EXPECT_EQ(completions, 3);
  // The bounds of the earlier render must not survive one without series, or the axis would show a
  // range for nothing.
  EXPECT_FALSE(renderer_->maxYValue().has_value());
}

// Requests may finish out of order. The last one asked for wins, and a late older one must neither
// replace its picture nor lose its completion.
TEST_F(RendererTest, ARenderThatFinishesAfterANewerOneIsDroppedAndEachJobKeepsItsInsets) {
  holdJobs();
  source_->series = std::make_shared<InsetProbe>();
  InsetProbe::tops.clear();
  source_->points = {num(0, 50), num(10, 60)};
  renderer_->setMaxXValue(10);
  renderer_->setChartInsets({10, 0, 0, 0});
  std::vector<std::shared_ptr<UIImage>> seen;
  renderer_->renderChart({100, 50}, {}, 1, false, [&](auto c, auto, auto, bool) { seen.push_back(c); });
  // Running the clock lets the first request take its snapshot and hand over its job; the job
  // itself stays held.
  clock_.runUntilIdle();
  renderer_->setChartInsets({20, 0, 0, 0});  // after the first request's snapshot
  source_->points = {num(0, 150), num(10, 160)};
  renderer_->renderChart({100, 50}, {}, 1, false, [&](auto c, auto, auto, bool) { seen.push_back(c); });
  clock_.runUntilIdle();
  // Both jobs must be waiting at this point, or the swapped order below would prove nothing.
  ASSERT_EQ(jobs_.size(), 2u);
  jobs_[1]();  // the newer job finishes first
  clock_.runUntilIdle();
  jobs_[0]();
  clock_.runUntilIdle();
  ASSERT_EQ(seen.size(), 2u);
  // The older job's completion gets the newer picture, which the renderer keeps.
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(renderer_->chartImage(), seen[0]);
  // The newer job ran first, hence 20 before 10. An older job that read the insets when it ran
  // would have given 20 twice.
  EXPECT_EQ(InsetProbe::tops, (std::vector<double>{20, 10}));
}

// Covers magnitudes near the limit of a double, values wholly below the axis, a lone point and a
// value that is not a number.
TEST_F(RendererTest, HostileValuesDrawClampedPicturesWithoutThrowing) {
  const std::vector<std::vector<QMChartPointRef>> hostile = {
      {num(0, 1e300), num(5, -1e300), num(10, 3)},
      {num(0, -5), num(10, -7)},
      {num(5, 42)},
      {num(5, std::nan(""))},
  };
  for (const auto& points : hostile) {
    source_->points = points;
    renderer_->setMinXValue(5);
    // Equal minimum and maximum would mean a division by zero in x wherever the span is not
    // checked.
    renderer_->setMaxXValue(5);  // a zero span as well
    bool done = false;
    EXPECT_NO_THROW(renderer_->renderChart({100, 50}, {3, 0, 3, 0}, 2, true, [&](auto, auto, auto, bool) { done = true; }));
    // The drawing happens here and not in the call above, so an exception could come out of either
    // one; both are checked.
    EXPECT_NO_THROW(clock_.runUntilIdle());
    // Not throwing is not enough: a render that gave up silently would leave this false.
    EXPECT_TRUE(done);
  }
}

TEST(ChartAxes, TheYearFollowsItsRangeAndTheWeekHasSevenDays) {
  using platform::healthui::SMCalendar;
  // A year of 2025 (well before the clock's now): its labels lie in it.
  const double start = 1735689600;  // 2025-01-01
  const double end = SMCalendar::addMonths(start, 12);
  QMYearAxisDescriptor year;
  year.setRange(start, end);
  const auto* labels = year.axisLabels();
  ASSERT_TRUE(labels);
  // Twelve months with a label for each third one make four.
  ASSERT_EQ(labels->size(), 4u);
  for (const auto& l : *labels) {
    EXPECT_GE(l.location, start);
    // The range is half open: a label exactly at the end would belong to the next year.
    EXPECT_LT(l.location, end);
  }
  EXPECT_TRUE(labels->back().highlighted);
  auto week = QMAxisDescriptorForTimeScope(2);
  week->setRange(start, SMCalendar::addDays(start, 7));
  EXPECT_EQ(week->numLabels(), 7u);
  QMYearAxisDescriptor invalid;
  // A reversed range gives a null label list, which callers have to check for.
  invalid.setRange(end, start);
  EXPECT_FALSE(invalid.axisLabels());
}

// The year axis names each third month; the first label and the first of a new year carry
// the whole year, so that no label reads as a day of the month.
TEST(ChartAxes, TheYearAxisGivesTheYearWhereOneBegins) {
  using platform::healthui::SMCalendar;
  struct Case {
    double start;
    std::vector<std::string> texts;
  };
  const double july2024 = 1719792000;  // 2024-07-01
  // Both ranges are labelled at their third, sixth, ninth and twelfth months. The one from July
  // crosses into 2025 at its third label, so that label carries the year again, while the one from
  // January needs it only once.
  const Case cases[] = {
      {SMCalendar::addMonths(july2024, 6), {"Mar 2025", "Jun", "Sep", "Dec"}},
      {july2024, {"Sep 2024", "Dec", "Mar 2025", "Jun"}},
  };
  for (const Case& c : cases) {
    QMYearAxisDescriptor year;
    year.setRange(c.start, SMCalendar::addMonths(c.start, 12));
    const auto* labels = year.axisLabels();
    ASSERT_TRUE(labels);
    std::vector<std::string> texts;
    for (const auto& l : *labels) texts.push_back(l.text);
    EXPECT_EQ(texts, c.texts);
  }
}

// The week's labels are its days' numbers, at noon of each; the first label and the first
// day of a month carry the abbreviated month, and the most recent day is highlighted.
TEST(ChartAxes, TheWeekReadsDayNumbersWithTheMonthWhereOneBegins) {
  using platform::healthui::SMCalendar;
  // A week from this Monday runs into February at its sixth day, so one range covers both reasons
  // for naming the month.
  const double monday = 1737936000;  // 2025-01-27, a Monday
  struct Case {
    double start;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {monday, {"Jan 27", "28", "29", "30", "31", "Feb 1", "2"}},
      {SMCalendar::addDays(monday, 7), {"Feb 3", "4", "5", "6", "7", "8", "9"}},
  };
  for (const Case& c : cases) {
    auto week = QMAxisDescriptorForTimeScope(2);
    week->setRange(c.start, SMCalendar::addDays(c.start, 7));
    const auto* labels = week->axisLabels();
    ASSERT_TRUE(labels);
    std::vector<std::string> texts;
    for (const auto& l : *labels) texts.push_back(l.text);
    EXPECT_EQ(texts, c.texts);
    // Noon puts a label in the middle of its day's stretch of the axis; midnight would put it on
    // the border between two days.
    EXPECT_EQ(SMCalendar::hour(labels->front().location), 12);
    EXPECT_TRUE(labels->back().highlighted);
    EXPECT_FALSE(labels->front().highlighted);
  }
}

// A summary chart's descriptors style their labels: the newest (every hour of a day) white
// in the bold system font of 10 points, the others white at half opacity in the regular
// one, lightening what lies below; made labels stay until a bound takes another value.
TEST(ChartAxes, DescriptorsStyleEachLabelAndKeepTheirLabelsUntilABoundChanges) {
  using platform::healthui::SMCalendar;
  namespace ui = platform::ui;
  QMYearAxisDescriptor plain;
  EXPECT_EQ(plain.highlightedLabelFont().pointSize(), 10);
  EXPECT_EQ(plain.unhighlightedLabelFont().pointSize(), 10);
  // A descriptor made directly has no label colours, unlike those from
  // QMAxisDescriptorForTimeScope, which are checked below.
  EXPECT_FALSE(plain.highlightedLabelColor());
  EXPECT_FALSE(plain.unhighlightedLabelColor());
  EXPECT_FALSE(plain.alwaysHighlight());
  EXPECT_EQ(plain.labelAlignment(), 0u);

  const double monday = 1737936000;  // 2025-01-27
  struct Case {
    std::int64_t scope;
    double end;
    bool everyHighlighted;
  };
  // Scope 2 covers a week and highlights only the last label; scope 3 covers a single day and
  // highlights all of them.
  for (const Case& c : {Case{2, SMCalendar::addDays(monday, 7), false}, Case{3, SMCalendar::addDays(monday, 1), true}}) {
    SCOPED_TRACE(c.scope);
    auto d = QMAxisDescriptorForTimeScope(c.scope);
    d->setRange(monday, c.end);
    const auto* labels = d->axisLabels();
    // At least three labels are needed so that a middle one is checked as well as the two ends.
    ASSERT_TRUE(labels && labels->size() >= 3u);
    for (std::size_t i = 0; i < labels->size(); ++i) {
      const QMAxisLabel& l = (*labels)[i];
      const bool highlighted = c.everyHighlighted || i + 1 == labels->size();
      EXPECT_EQ(l.highlighted, highlighted) << i;
      // Fatal on purpose, since the next line reads through the optional colour.
      ASSERT_TRUE(l.labelColor);
      EXPECT_EQ(l.labelColor->alpha, highlighted ? 1.0 : 0.5) << i;
      EXPECT_EQ(l.labelFont.pointSize(), 10);
      EXPECT_EQ(l.labelFont.weight(), highlighted ? ui::UIFontWeight::Bold : ui::UIFontWeight::Regular) << i;
      EXPECT_EQ(l.compositingFilter, highlighted ? "" : "plusL") << i;
    }
    EXPECT_NE(labels->front().description().find("Text: " + labels->front().text + ", Location: "), std::string::npos);
  }

  QMMonthAxisDescriptor week(1);
  week.setRange(monday, SMCalendar::addDays(monday, 7));
  ASSERT_TRUE(week.axisLabels());
  // Setting a bound to the value it already has must not throw the labels away.
  week.setMinValue(monday);  // the same value: the labels stay
  EXPECT_TRUE(week.cachedAxisLabels());
  // One day more changes the range, so the kept labels are dropped at once and the label count
  // follows the new eight days.
  week.setMaxValue(SMCalendar::addDays(monday, 8));
  EXPECT_FALSE(week.cachedAxisLabels());
  EXPECT_EQ(week.numLabels(), 8u);
  EXPECT_EQ(week.textForLabelAtIndex(0), std::optional<std::string>("Jan 27"));
  // Eight labels have indexes 0 to 7, so 8 is the first one out of range and has no position.
  EXPECT_FALSE(week.positionForLabelAtIndex(8));
  // Labels need both bounds. Taking one away must also clear what was kept, or the old labels
  // would still be handed out.
  week.setMaxValue(std::nullopt);  // half a range: none, and none kept
  EXPECT_FALSE(week.axisLabels());
  EXPECT_FALSE(week.cachedAxisLabels());
}

// The month marker unit decides which labels start a period and name their month: the
// month, the week (from Sunday) or the year.
TEST(ChartAxes, TheMarkerUnitNamesTheMonthOnTheFirstLabelOfEachPeriod) {
  using platform::healthui::SMCalendar;
  const double monday = 1737936000;  // 2025-01-27, a Monday
  struct Case {
    QMCalendarUnit unit;
    std::int64_t dayOffset;
    int days;
    std::vector<std::string> texts;
  };
  // The week holds 1 February, a Saturday, and 2 February, a Sunday. The month unit names the 1st,
  // the week unit the 2nd, and the year unit neither; the first label names its month in all
  // cases.
  const Case cases[] = {
      {QMCalendarUnit::Month, 1, 7, {"Jan 27", "28", "29", "30", "31", "Feb 1", "2"}},
      {QMCalendarUnit::WeekOfYear, 1, 7, {"Jan 27", "28", "29", "30", "31", "1", "Feb 2"}},
      {QMCalendarUnit::Year, 1, 7, {"Jan 27", "28", "29", "30", "31", "1", "2"}},
      // A label a week, back from the day before the end.
      {QMCalendarUnit::Month, 7, 28, {"Feb 2", "9", "16", "23"}},
  };
  for (const Case& c : cases) {
    QMMonthAxisDescriptor d;
    d.setDayOffset(c.dayOffset);
    d.setMonthMarkerUnit(c.unit);
    // For the last case the end is 24 February, so labels start from the 23rd and go back in
    // sevens to the 2nd. The next step, 26 January, would fall before the start.
    d.setRange(monday, SMCalendar::addDays(monday, c.days));
    const auto* labels = d.axisLabels();
    ASSERT_TRUE(labels);
    std::vector<std::string> texts;
    for (const auto& l : *labels) texts.push_back(l.text);
    EXPECT_EQ(texts, c.texts) << static_cast<std::uint64_t>(c.unit) << " every " << c.dayOffset;
  }
  QMMonthAxisDescriptor none;
  none.setDayOffset(0);
  // A step of 0 days would never move along the axis, so it becomes 1.
  EXPECT_EQ(none.dayOffset(), 1);
  EXPECT_EQ(none.monthMarkerUnit(), QMCalendarUnit::Month);
}

// The maximum's text ends a pixel past 4 points in from the right, `labelPadding` below the
// top, the minimum's as far in and above the bottom, both on whole pixels at 2x and 3x.
TEST(ChartBackground, TheBoundsTextsStandAtTheRightOnWholePixels) {
  // The screen scale is shared by the whole process, so it is put back at the end for the tests
  // that follow.
  const double before = platform::ui::currentScreenScale();
  for (const double scale : {2.0, 3.0}) {
    SCOPED_TRACE(scale);
    platform::ui::setCurrentScreenScale(scale);
    QMDottedAverageBackgroundView background;
    background.formattedStringWithValue = [](std::optional<double> v) { return v ? std::to_string(int(*v)) + " BPM" : "-"; };
    // The width is whole at 3x (1232 pixels) but not at 2x, and the height is whole at 2x (243
    // pixels) but not at 3x, so at each scale one of the two needs rounding.
    const double W = 1232.0 / 3, H = 121.5, p = 1 / scale;
    background.setFrame({{0, 0}, {W, H}});
    background.setMinValue(40, 180, 90, std::nullopt, 0);
    // The labels get their frames during layout, so reading them earlier would give old ones.
    background.layoutIfNeeded();
    const auto floored = [scale](double v) { return std::floor(v * scale) / scale; };
    const CGSize t = background.topLabel()->intrinsicContentSize(), b = background.bottomLabel()->intrinsicContentSize();
    // An empty text would have no width and could match the expected frame without showing
    // anything.
    ASSERT_GT(t.width, 0);
    EXPECT_EQ(background.topLabel()->frame(),
              (platform::ui::CGRect{{floored(W - t.width + p - 4), floored(background.labelPadding)}, {floored(t.width), floored(t.height)}}));
    EXPECT_EQ(background.bottomLabel()->frame(),
              (platform::ui::CGRect{{floored(W - b.width + p - 4), floored(H - b.height - background.labelPadding)},
                      {floored(b.width), floored(b.height)}}));
  }
  platform::ui::setCurrentScreenScale(before);
}

TEST(ChartBackground, LabelsAndTheAverageLineFollowTheBounds) {
  QMDottedAverageBackgroundView background;
  background.formattedStringWithValue = [](std::optional<double> v) { return v ? std::to_string(int(*v)) : "-"; };
  background.setFrame({{0, 0}, {200, 100}});
  background.setMinValue(0, 100, 50, 130, 0);
  EXPECT_EQ(background.topLabel()->text(), "130");  // the data reaches above the axis
  EXPECT_EQ(background.bottomLabel()->text(), "0");
  // The average of 50 lies within 0 to 100, so its line is visible.
  EXPECT_EQ(background.averageLineAlpha(), 1);
  // Turning the axis over swaps the texts without new bounds being set: the minimum now stands at
  // the top.
  background.setInverted(true);
  EXPECT_EQ(background.topLabel()->text(), "0");
  background.setMinValue(0, 100, 120, std::nullopt, 0);
  // An average of 120 lies above the axis, so its line is hidden, while the bounds' labels stay.
  EXPECT_EQ(background.averageLineAlpha(), 0);
  EXPECT_EQ(background.topLabel()->alpha(), 1);
  background.setMinValue(std::nullopt, std::nullopt, 5, std::nullopt, 0);
  // Without bounds there is nothing to label, and the top label is made transparent even though an
  // average was given.
  EXPECT_EQ(background.topLabel()->alpha(), 0);
}

}  // namespace

namespace {

// A descriptor is a dictionary whose type picks the series. Any type other than the line series
// tried here, or none, gives null and not a default series.
TEST(ChartDescriptor, BuildsLineSeriesOnly) {
  auto line = std::dynamic_pointer_cast<QMLineSeries>(
      QMChartDescriptor(platform::Dictionary{{"type", platform::Value("lineSeries")}}).generateChartSeries());
  ASSERT_TRUE(line);
  // These two values are the descriptor's defaults when the dictionary names only a type.
  EXPECT_EQ(line->waveForm, 1);
  EXPECT_EQ(line->pointRadius, 4);
  auto small = std::dynamic_pointer_cast<QMLineSeries>(
      QMChartDescriptor(platform::Dictionary{{"type", platform::Value("lineSeries")}, {"pointRadius", platform::Value(2.5)}})
          .generateChartSeries());
  EXPECT_EQ(small->pointRadius, 2.5);
  EXPECT_FALSE(QMChartDescriptor(platform::Dictionary{{"type", platform::Value("barSeries")}}).generateChartSeries());
  EXPECT_FALSE(QMChartDescriptor(platform::Dictionary{}).generateChartSeries());
}

}  // namespace

namespace {

// The wanted values are what the result must at least enclose, not what it must equal, so the
// choice of nice steps can change without breaking the cases.
TEST(ChartingRules, BoundsAreFiniteOrderedAndWithinTheLargestBound) {
  using platform::healthui::SMChartingRules;
  platform::healthui::SMDisplayType discrete, cumulative;
  cumulative.cumulative = true;
  struct Case {
    double min, max;
    bool cumulative;
    double wantMin, wantMax;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Where a wanted end is itself the limit of 1e12, the checks from both sides leave only that
  // exact value.
  const Case cases[] = {
      {40, 180, false, 40, 180},      // nice steps of 20 or 50 hold the data
      {52, 118, false, 40, 120},
      {0, 10800, true, 0, 15000},
      {3, 3, false, 2, 4},            // a zero span: a band around the value
      {-7, -5, false, -7, -5},
      {1e300, 1e300, false, 9e11, 1e12},
      {-inf, inf, false, -1e12, 1e12},
      {std::nan(""), 5, false, 0, 5},
      {180, 40, false, 40, 180},      // swapped
      {200, 900, true, 0, 1000},      // bars start at 0
  };
  for (const Case& c : cases) {
    // Equal starting bounds and a negative precision would fail the checks below if the call left
    // its outputs unwritten.
    double lo = 0, hi = 0;
    std::int64_t precision = -1;
    SMChartingRules::adjustedBoundsForPortraitChart(c.cumulative ? cumulative : discrete, c.min, c.max, lo, hi, precision, 2);
    EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi)) << c.min << " " << c.max;
    EXPECT_LT(lo, hi) << c.min << " " << c.max;
    EXPECT_LE(lo, c.wantMin) << c.min << " " << c.max;
    EXPECT_GE(hi, c.wantMax) << c.min << " " << c.max;
    EXPECT_GE(lo, -1e12);
    EXPECT_LE(hi, 1e12);
    EXPECT_GE(precision, 0);
  }
}

}  // namespace

namespace {

TEST(ChartPalette, RecipesCompositeOnOnePixelAndAreKept) {
  const UIColor black = UIColor::blackColor(), white = UIColor::whiteColor();
  const UIColor normal = QMBlendColors(black, white, QMBlendMode::Normal, 1, 0.2);
  // White at 0.2 over opaque black gives 0.2 * 1 + 0.8 * 0 = 0.2, and the result stays opaque.
  EXPECT_NEAR(normal.red, 0.2, 0.01);
  EXPECT_NEAR(normal.alpha, 1, 0.01);
  // Overlay of white on mid grey lightens it; colour burn of grey on white leaves white.
  EXPECT_GT(QMBlendColors(UIColor::colorWithWhite(0.5), white, QMBlendMode::Overlay, 1, 1).red, 0.9);
  EXPECT_NEAR(QMBlendColors(white, UIColor::colorWithWhite(0.5), QMBlendMode::ColorBurn, 1, 1).red, 1, 0.01);
  QMColorPalette palette(UIColor::colorWithRGBA(0.9, 0.2, 0.2), white, black);
  const UIColor first = palette.tint_20();
  // Asking twice must give an equal colour.
  EXPECT_EQ(palette.tint_20(), first);
  // The base has a green of 0.2, and the white tint laid over it can only raise that.
  EXPECT_GT(first.green, 0.2);
  EXPECT_TRUE(palette.chartGradient()->isValid());
  // One colour with no location for it does not make a usable gradient.
  EXPECT_FALSE(QMGradientObject({white}, {}).isValid());
}

TEST(ChartPalette, BlendRecipesTakeTheirAlphaAfterBlendingAndTheLightBaseNamesItsOwnColours) {
  const UIColor black = UIColor::blackColor(), white = UIColor::whiteColor(), red = UIColor::colorWithRGBA(1, 0, 0);
  // At full fill opacity the top colour itself; at half, white over black is mid grey.
  EXPECT_EQ(QMColorAtFillOpacity(black, white, 1.0), white);
  const UIColor half = QMColorAtFillOpacity(black, white, 0.5);
  EXPECT_NEAR(half.red, 0.5, 0.01);
  EXPECT_NEAR(half.alpha, 1, 0.01);

  // Red overlaid on white stays white, and only then takes the recipe's alpha.
  QMColorPalette onWhite(white, red, black);
  const UIColor overlay = onWhite.tintOverlay_50();
  EXPECT_NEAR(overlay.red, 1, 0.01);
  EXPECT_NEAR(overlay.green, 1, 0.01);
  // The alpha is set on the finished blend. The colour parts are checked first, so a blend that
  // had been weakened by the alpha earlier would be told apart.
  EXPECT_DOUBLE_EQ(overlay.alpha, 0.5);
  EXPECT_EQ(onWhite.headerTitleColor(), red);  // no text colour: the tint
  // The recipe's alpha is a float, and 0.2f widened to double is not equal to 0.2, so the expected
  // value takes the same route.
  EXPECT_EQ(onWhite.tint_20().alpha, static_cast<double>(0.2f));

  struct Case {
    UIColor base;
    std::optional<UIColor> text;
    bool veryLight;
    UIColor lastUpdated, done;
  };
  const UIColor text = UIColor::colorWithRGBA(0.1, 0.2, 0.3);
  // Supplies the expected overlay colour for the second case below, which uses the same base and
  // tint.
  QMColorPalette dark(UIColor::colorWithRGBA(0.2, 0.3, 0.4), red, black, text);
  // A base of 0.95 counts as very light and gets its own grey and the text colour; 0.5 does not.
  // The last case has no text colour, so its title falls back to the red tint.
  for (const Case& c : std::vector<Case>{{UIColor::colorWithWhite(0.95), text, true, UIColor::colorWithWhite(0.6), text},
                                         {UIColor::colorWithRGBA(0.2, 0.3, 0.4), text, false, dark.tintOverlay_50(), white},
                                         {UIColor::colorWithWhite(0.5), std::nullopt, false, QMColorPalette(UIColor::colorWithWhite(0.5), red, black).tintOverlay_50(), white}}) {
    QMColorPalette p(c.base, red, black, c.text);
    EXPECT_EQ(p.baseColorIsVeryLight(), c.veryLight);
    EXPECT_EQ(p.lastUpdatedColor(), c.lastUpdated);
    EXPECT_EQ(p.doneButtonTintColor(), c.done);
    EXPECT_EQ(p.headerTitleColor(), c.text.value_or(red));
  }

  // The line fill fades out over the top three quarters.
  auto gradient = onWhite.lineChartDefaultGradient();
  ASSERT_TRUE(gradient->isValid());
  EXPECT_EQ(gradient->locations(), (std::vector<double>{0, 0.75, 1}));
  EXPECT_EQ(gradient->colors()[0], onWhite.tintOverlay_50());
  // The fade is complete at 0.75, so the lowest quarter of the fill stays clear.
  EXPECT_EQ(gradient->colors()[1].alpha, 0);
  // The same pointer comes back the second time, not an equal gradient built again.
  EXPECT_EQ(onWhite.lineChartDefaultGradient(), gradient);  // built once
}

// Draws real pixels, since a recording of calls would show the mask being set up but not whether
// it cuts the hole.
TEST(HorizontalLineSeries, AnEventIsARingThroughTheMaskClip) {
  QMCenteredHorizontalLineSeries series;
  // Needed for the test to see anything: without an accent colour the ring is drawn clear.
  series.accentColor = UIColor::whiteColor();
  series.lineWidth = 8;
  series.prepareForRendering({40, 20}, 0, 40, 0, 1, {}, setOf({num(20, 1)}));
  QMCairoChartContext ctx({40, 20}, 2);
  series.renderChart(ctx);
  auto image = ctx.image();
  // The event is at x 20 on the middle line, y 10, so at scale 2 its centre is pixel (40, 20). The
  // ring lies between 4 and 8 pixels from there, and the samples at 0, 6 and 12 fall inside, on
  // and outside it.
  EXPECT_LT(image->pixelAt(40, 20).alpha, 0.2);  // the centre is cut out
  EXPECT_GT(image->pixelAt(40 + 6, 20).alpha, 0.8);  // the ring shows
  EXPECT_LT(image->pixelAt(40 + 12, 20).alpha, 0.2);  // nothing beyond it
}

}  // namespace
