// The weather service's connection to its server: the JSON client of platform/webservice on
// the settings WeatherServerURL and WeatherServerAnchor of the weather service's domain,
// failing with kWeatherErrorNetwork and kWeatherErrorBadAnswer.
#pragma once

#include "platform/webservice/JsonServiceClient.h"

namespace platform::weather {

class WeatherClient : public webservice::JsonServiceClient {
 public:
  static WeatherClient& shared();
  WeatherClient();
};

}  // namespace platform::weather
