/*
 * Hands the weather server's setting keys, display name and error codes to the general JSON
 * client, and keeps one instance, created on first use, for the whole process.
 */
#include "platform/weather/WeatherClient.h"

#include "platform/weather/WeatherNames.h"

namespace platform::weather {

WeatherClient& WeatherClient::shared() {
  static WeatherClient* client = new WeatherClient();  // outlives the queues that use it
  return *client;
}

WeatherClient::WeatherClient()
    : JsonServiceClient({kWeatherServiceDomain, kWeatherServerURLKey, kWeatherServerAnchorKey, "the weather server",
                         kWeatherErrorDomain, kWeatherErrorNetwork, kWeatherErrorBadAnswer}) {}

}  // namespace platform::weather
