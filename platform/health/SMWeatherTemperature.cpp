#include "platform/health/SMWeatherTemperature.h"

#include <cmath>

#include "platform/base/UserDefaults.h"

namespace platform::health {

namespace {
// The weather app keeps the choice in its own domain (platform/weather's kWeatherDomain and
// kCelsiusKey), which the health screens only read.
constexpr const char* kWeatherDomain = "com.orvek.weather";
constexpr const char* kCelsiusKey = "Celsius";
}  // namespace

SMTemperatureUnit SMWeatherTemperatureUnit() {
  UserDefaults& defaults = UserDefaults::shared();
  // The weather app writes the choice in its own process.
  (void)defaults.synchronize(kWeatherDomain);
  bool valid = false;
  const bool celsius = defaults.getAppBooleanValue(kCelsiusKey, kWeatherDomain, &valid);
  return !valid || celsius ? SMTemperatureUnit::Celsius : SMTemperatureUnit::Fahrenheit;
}

double SMTemperatureFromCelsius(double celsius, SMTemperatureUnit unit) {
  if (unit == SMTemperatureUnit::Celsius || !std::isfinite(celsius)) return celsius;
  return celsius * 9.0 / 5.0 + 32.0;
}

const char* SMTemperatureUnitSymbol(SMTemperatureUnit unit) { return unit == SMTemperatureUnit::Celsius ? "°C" : "°F"; }

}  // namespace platform::health
