// The updaters of the weather data service: the city updater (each listed city by its
// identifier) and the location updater (the local city from a location), both over the
// weather server.
//
// Contract:
// - Main queue only; every answer comes on the main queue.
// - Each city asked gets exactly one delegate call per request (success or failure),
//   unless the operation's "<Kind>Silent" setting holds its answer back, or cancel() came
//   first: a cancelled request tells nobody, and a completion waiting on it ends with the
//   cancelled error.
// - A failed or unreadable answer changes no city.
// - A completion gets the cities that were updated, and the first error, once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/weather/City.h"

namespace platform::weather {

class CityUpdaterDelegate {
 public:
  virtual ~CityUpdaterDelegate() = default;
  virtual void cityDidUpdateWeather(const CityPtr& city) = 0;
  virtual void cityFailedToUpdateWithError(const CityPtr& city, const Error& error) = 0;
};

class TWCCityUpdater {
 public:
  using Completion = std::function<void(const std::vector<CityPtr>& cities, const std::optional<Error>& error)>;
  static TWCCityUpdater& sharedCityUpdater();

  void setTrackingParameter(std::string parameter) { tracking_ = std::move(parameter); }
  void setDelegate(std::weak_ptr<CityUpdaterDelegate> delegate) { delegate_ = std::move(delegate); }
  void updateWeatherForCity(const CityPtr& city);
  void updateWeatherForCities(const std::vector<CityPtr>& cities);
  void updateWeatherForCities(const std::vector<CityPtr>& cities, Completion completion);
  void cancel();
  std::size_t requestsMade() const { return requests_; }

 private:
  void request(const CityPtr& city, std::function<void(const CityPtr&, const std::optional<Error>&)> done);
  std::weak_ptr<CityUpdaterDelegate> delegate_;
  std::string tracking_;
  std::uint64_t generation_ = 0;
  std::size_t requests_ = 0;
  std::vector<std::function<void()>> cancelled_;  // completions to end on cancel
};

class TWCLocationUpdater {
 public:
  using Completion = std::function<void(const CityPtr& city, const std::optional<Error>& error)>;
  static TWCLocationUpdater& sharedLocationUpdater();

  void setTrackingParameter(std::string parameter) { tracking_ = std::move(parameter); }
  void setDelegate(std::weak_ptr<CityUpdaterDelegate> delegate) { delegate_ = std::move(delegate); }
  // Fills `city` (the shown local city) with the weather of the place nearest the point.
  void updateWeatherForLocation(double latitude, double longitude, const CityPtr& city, Completion completion = {});
  const CityPtr& currentCity() const { return currentCity_; }
  void cancel() { ++generation_; }

 private:
  std::weak_ptr<CityUpdaterDelegate> delegate_;
  std::string tracking_;
  std::uint64_t generation_ = 0;
  CityPtr currentCity_;
};

}  // namespace platform::weather
