/*
 * Checks the heading and coordinate helpers at their edges: sector borders, rounding that carries
 * over, signs lost to rounding, non-finite numbers, null outputs and the smallest 64-bit integer.
 */
#include "apps/compass/Misc/Extras.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace compass {
namespace {

TEST(ExtrasTest, CompassPoints) {
  // A sector owns its lower border, so 22.4 is still N while 22.5 is NE. Headings past 360 are not
  // wrapped: 400 gives N, although 400 - 360 = 40 would be NE.
  const std::pair<double, const char*> cases[] = {{22.4, "N"},  {22.5, "NE"}, {67.5, "E"}, {337.4, "NW"}, {337.5, "N"},
                                                  {359.9, "N"}, {360, "N"},   {-5, "N"},   {400, "N"},    {std::nan(""), "N"}};
  for (const auto& [heading, point] : cases) EXPECT_EQ(StringWithLocationDirection(heading), point) << heading;
}

TEST(ExtrasTest, CoordinatesAreRoundedToWholeArcSecondsBeforeTheyAreSplit) {
  // 10.99999 degrees is 39599.964 seconds, which rounds to 39600 and carries into 11 whole
  // degrees. The letter follows the rounded value too: -0.0001 is -0.36 seconds, becomes 0 and
  // reads N, while -0.00014 is -0.504 and stays W.
  struct Case {
    CoordinateComponent component;
    double value;
    const char* text;
  } cases[] = {
      {CoordinateComponentLatitude, 37.7749, "37°46′30″ N"},
      {CoordinateComponentLatitude, -33.8688, "33°52′8″ S"},
      {CoordinateComponentLongitude, -122.4194, "122°25′10″ W"},
      {CoordinateComponentLatitude, 10.99999, "11°0′0″ N"},
      {CoordinateComponentLatitude, 10.9998611, "10°59′59″ N"},
      {CoordinateComponentLatitude, -0.0001, "0°0′0″ N"},
      {CoordinateComponentLongitude, -0.00014, "0°0′1″ W"},
      {CoordinateComponentLongitude, 180, "180°0′0″ E"},
      {CoordinateComponentLatitude, std::numeric_limits<double>::infinity(), "0°0′0″ N"},
  };
  for (const auto& c : cases) {
    const double lat = c.component == CoordinateComponentLatitude ? c.value : 0;
    const double lon = c.component == CoordinateComponentLongitude ? c.value : 0;
    EXPECT_EQ(CreateCoordinateComponentString(c.component, lat, lon), c.text) << c.value;
  }
  std::string letter = "untouched";
  ConvertDegreeSignToString(1, nullptr, CoordinateComponentLatitude);
  ConvertDegreeSignToString(1, &letter, static_cast<CoordinateComponent>(7));
  EXPECT_EQ(letter, "untouched");
}

TEST(ExtrasTest, HeadingsAndDegreesMinutesSeconds) {
  EXPECT_EQ(RoundHeading(359.5), 0);
  // Negative zero compares equal to 0, so the sign bit has to be tested by itself.
  EXPECT_TRUE(std::signbit(RoundHeading(-0.4)));
  EXPECT_EQ(RoundHeading(0.5), 1);
  EXPECT_EQ(FormatHeadingNumber(-3), "\u22123");
  EXPECT_EQ(FormatHeadingNumber(31), "31");
  // This value has no positive counterpart in 64 bits, so plain negation could not yield its
  // digits.
  EXPECT_EQ(FormatHeadingNumber(INT64_MIN), "\u22129223372036854775808");
  std::int64_t d = 0, m = 0;
  double s = 0;
  accessibilityConvertDecimalDegreeToDMS(-33.8688, &d, &m, &s);
  EXPECT_EQ(d, 33);
  EXPECT_EQ(m, 52);
  EXPECT_NEAR(s, 7.68, 1e-6);
  accessibilityConvertDecimalDegreeToDMS(12.5, nullptr, &m, nullptr);
  EXPECT_EQ(m, 30);
}

}  // namespace
}  // namespace compass
