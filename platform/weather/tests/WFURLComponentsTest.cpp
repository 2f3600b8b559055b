/*
 * Checks the two links built as text: the one to a place's weather, which exists only for a
 * location within range, and the attribution link with its escaped parameter. Latitudes reach 90
 * and longitudes 180 either way, limits included, and are written with four decimals.
 */
#include "platform/weather/WFURLComponents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform::weather;

TEST(WFURLComponentsTest, APlaceGivesItsWeatherLinkAndNoUsablePlaceGivesNone) {
  // NaN compares false with every bound, so a check that only looks for values beyond the limits
  // would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::pair<double, double>> location;
    std::optional<std::string> url;
  } cases[] = {
      {std::pair{47.3769, 8.5417}, "weather://place?lat=47.3769&lon=8.5417&destination=0&hourly=0"},
      {std::pair{-33.9, -70.25}, "weather://place?lat=-33.9000&lon=-70.2500&destination=0&hourly=0"},
      {std::pair{90.0, -180.0}, "weather://place?lat=90.0000&lon=-180.0000&destination=0&hourly=0"},
      {std::nullopt, std::nullopt},
      {std::pair{90.5, 0.0}, std::nullopt},
      {std::pair{0.0, 181.0}, std::nullopt},
      {std::pair{nan, 1.0}, std::nullopt},
      {std::pair{1.0, std::numeric_limits<double>::infinity()}, std::nullopt},
  };
  for (const Case& c : cases) {
    WFURLComponents components;
    components.setDestination(0);
    components.setLocation(c.location);
    components.setShowHourlyWeatherOnly(false);
    EXPECT_EQ(components.URL(), c.url) << (c.url ? *c.url : "none");
  }
  // setDestination is not called here, so the expected destination=0 is the default.
  WFURLComponents hourly;
  hourly.setLocation(std::pair{1.0, 2.0});
  hourly.setShowHourlyWeatherOnly(true);
  EXPECT_EQ(hourly.URL(), "weather://place?lat=1.0000&lon=2.0000&destination=0&hourly=1");
}

TEST(WFURLComponentsTest, TheAttributionLinkEncodesItsTrafficParameter) {
  EXPECT_EQ(TWCAttributionURLForTrafficParameter("widget"), "https://forecast-partner.example/attribution?par=widget");
  // Left unescaped, the & would end par at "a" and start a second parameter, b.
  EXPECT_EQ(TWCAttributionURLForTrafficParameter("a&b=c/d e"),
            "https://forecast-partner.example/attribution?par=a%26b%3Dc%2Fd%20e");
}
