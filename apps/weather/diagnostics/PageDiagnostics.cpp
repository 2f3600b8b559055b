#include "apps/weather/diagnostics/PageDiagnostics.h"

#include "platform/log/Log.h"
#include "platform/weather/WeatherPreferences.h"

namespace weather {

std::vector<std::string> WADebugSupportedZebrinConditions() {
  std::vector<std::string> out;
  for (int code = 0; code <= 26; ++code) {
    out.push_back(std::to_string(code) + "_night");
    out.push_back(std::to_string(code) + "_day");
  }
  for (const char* name : {"27", "28", "29", "30", "31", "32", "33", "34", "35_night", "35_day", "36_night", "36_day",
                           "37_night", "37_day", "38", "39", "40_night", "40_day", "41", "42_night", "42_day", "43_night",
                           "43_day", "45", "46", "47"}) {
    out.push_back(name);
  }
  return out;
}

bool PageDiagnostics::isInternalInstall() {
  return pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey(pw::kInternalInstallKey).boolValue(false);
}

bool PageDiagnostics::keyIsSet(const char* key) {
  return isInternalInstall() && pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey(key).boolValue(false);
}

bool PageDiagnostics::iterateConditions(bool forward, CityView* view) {
  if (!keyIsSet("EasyConditionToggling") || !view || !view->city()) return false;
  const auto list = WADebugSupportedZebrinConditions();
  if (position_ >= list.size()) position_ = 0;
  else if (forward) position_ = position_ + 1 >= list.size() ? 0 : position_ + 1;
  else position_ = position_ < 1 ? list.size() - 1 : position_ - 1;
  const std::string& name = list[position_];
  const int code = std::atoi(name.substr(0, name.find('_')).c_str());
  const bool night = name.size() > 6 && name.compare(name.size() - 6, 6, "_night") == 0;
  auto city = view->city();
  city->conditionCode = code;
  city->isDay = !night;
  for (auto& day : city->dayForecasts) day.conditionCode = code;
  view->updateWeatherDisplayForCity();
  conditionString_ = std::string(night ? "(Night) " : "") + std::to_string(code) + " " + conditionName(code, !night);
  platform::log::Logger::get("com.orvek.weather", "0").debug("conditionString: %{public}@", conditionString_);
  return true;
}

std::string PageDiagnostics::backgroundUpdateMessage(int result, const std::string& userError, const std::string& localError) {
  std::string out = std::string("Background Update: ") + (result == 2 ? "Failed" : result == 0 ? "Found New Data" : "No New Data");
  if (!userError.empty()) out += "\nuserCitiesUpdateError: " + userError;
  if (!localError.empty()) out += "\nlocalWeatherUpdateError: " + localError;
  return out;
}

}  // namespace weather
