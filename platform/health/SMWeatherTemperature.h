// The user's unit for weather temperatures, which the health screens show a workout's
// recorded weather in. Workouts store their temperature in degrees Celsius.
//
// Contract:
// - The unit is the one the user picked for the weather ("Celsius" in the weather app's
//   domain, read afresh at each call so a change made in the weather app shows at once);
//   with nothing picked, or a stored value that is no boolean, it is Celsius.
// - Only finite values convert; anything else comes back as it went in.
#pragma once

namespace platform::health {

enum class SMTemperatureUnit { Celsius, Fahrenheit };

SMTemperatureUnit SMWeatherTemperatureUnit();
double SMTemperatureFromCelsius(double celsius, SMTemperatureUnit unit);
// "°C" or "°F".
const char* SMTemperatureUnitSymbol(SMTemperatureUnit unit);

}  // namespace platform::health
