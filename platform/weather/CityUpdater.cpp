/*
 * Fetches weather through the shared WeatherClient and writes the answers into the City objects
 * passed in. A listed city goes through request(), which marks it started, sends its identifier
 * and, on the answer, applies the weather before informing the delegate and then the caller's
 * callback. A batch with a completion shares one join record that counts the answers down. Both
 * updaters capture a generation number when they send and compare it when the answer comes, so
 * cancelling acts on late answers rather than on the connection.
 */
#include "platform/weather/CityUpdater.h"

#include <cstdio>

#include "platform/base/Value.h"
#include "platform/log/Log.h"
#include "platform/weather/WeatherClient.h"

namespace platform::weather {

namespace {

const log::Logger& updateLog() { return log::Logger::get("com.orvek.weather", "4"); }

double now() { return Date::now().unixTime(); }

Error cancelledError() { return Error::withDescription(kWeatherErrorDomain, kWeatherErrorCancelled, "the update was cancelled"); }

}  // namespace

TWCCityUpdater& TWCCityUpdater::sharedCityUpdater() {
  static TWCCityUpdater* updater = new TWCCityUpdater();
  return *updater;
}

// A null city, the local city or a malformed identifier is refused through done before this
// returns, with no tellStarted(), no count in requests_ and no delegate call.
void TWCCityUpdater::request(const CityPtr& city, std::function<void(const CityPtr&, const std::optional<Error>&)> done) {
  if (!city || city->isLocalWeatherCity || !isValidLocationID(city->locationID.data(), city->locationID.size())) {
    if (done) done(city, Error::withDescription(kWeatherErrorDomain, kWeatherErrorBadAnswer, "the city names no place"));
    return;
  }
  ++requests_;
  city->tellStarted();
  const auto generation = generation_;
  std::map<std::string, std::string> query{{"id", city->locationID}};
  if (!tracking_.empty()) query["tp"] = tracking_;
  WeatherClient::shared().get("City", "/v1/weather", query, [this, city, generation, done](Result<nlohmann::json> answer) {
    // The request predates a cancel(). The city still gets tellFinished() to pair with its
    // tellStarted(), but done is not called, because cancel() has already ended the batches that
    // were waiting.
    if (generation != generation_) {
      city->tellFinished();
      return;
    }
    std::optional<Error> error;
    if (!answer) {
      error = answer.error();
    } else if (!city->applyWeather(*answer, now())) {
      error = Error::withDescription(kWeatherErrorDomain, kWeatherErrorBadAnswer, "the weather server's answer names no weather");
    }
    city->tellFinished();
    if (auto delegate = delegate_.lock()) {
      if (error) delegate->cityFailedToUpdateWithError(city, *error);
      else delegate->cityDidUpdateWeather(city);
    }
    if (done) done(city, error);
  });
}

void TWCCityUpdater::updateWeatherForCity(const CityPtr& city) { request(city, {}); }

void TWCCityUpdater::updateWeatherForCities(const std::vector<CityPtr>& cities) {
  for (const auto& city : cities) request(city, {});
}

void TWCCityUpdater::updateWeatherForCities(const std::vector<CityPtr>& cities, Completion completion) {
  struct Join {
    std::size_t pending = 0;
    std::vector<CityPtr> updated;
    std::optional<Error> error;
    Completion completion;
    bool ended = false;
  };
  auto join = std::make_shared<Join>();
  join->completion = std::move(completion);
  // Set in full before any request goes out, since a refused city answers inside the loop. With
  // three cities and the first refused, pending falls from 3 to 2 and the batch stays open;
  // counting up in the loop would end it there.
  join->pending = cities.size();
  auto end = [join] {
    // The last answer and cancel() can both arrive here; ended lets just the first of them call
    // the completion.
    if (join->ended) return;
    join->ended = true;
    if (join->completion) join->completion(join->updated, join->error);
  };
  if (cities.empty()) return end();
  cancelled_.push_back([join, end] {
    // An error that came before the cancel is kept, and the cities updated so far are still handed
    // over.
    if (!join->error) join->error = cancelledError();
    end();
  });
  for (const auto& city : cities) {
    request(city, [join, end](const CityPtr& c, const std::optional<Error>& error) {
      if (error && !join->error) join->error = error;
      if (!error && c) join->updated.push_back(c);
      if (--join->pending == 0) end();
    });
  }
}

void TWCCityUpdater::cancel() {
  // Raised before the completions run, so a request started by one of them carries the new
  // generation and is not dropped.
  ++generation_;
  // Moved out first because a completion may start another batch, which appends to cancelled_
  // during the loop.
  auto waiting = std::move(cancelled_);
  cancelled_.clear();
  for (auto& end : waiting) end();
}

TWCLocationUpdater& TWCLocationUpdater::sharedLocationUpdater() {
  static TWCLocationUpdater* updater = new TWCLocationUpdater();
  return *updater;
}

void TWCLocationUpdater::updateWeatherForLocation(double latitude, double longitude, const CityPtr& city,
                                                  Completion completion) {
  CityPtr target = city ? city : City::make();
  target->isLocalWeatherCity = true;
  target->locationID = kLocalWeatherCityID;
  target->latitude = latitude;
  target->longitude = longitude;
  currentCity_ = target;
  target->tellStarted();
  // Each call replaces the one before: an older answer stops after tellFinished(), so a slow
  // answer for a former place neither overwrites the newer weather nor calls its completion.
  const auto generation = ++generation_;
  char lat[32], lon[32];
  std::snprintf(lat, sizeof lat, "%.4f", latitude);
  std::snprintf(lon, sizeof lon, "%.4f", longitude);
  std::map<std::string, std::string> query{{"lat", lat}, {"lon", lon}};
  if (!tracking_.empty()) query["tp"] = tracking_;
  WeatherClient::shared().get("Location", "/v1/weather", query,
                              [this, target, generation, completion](Result<nlohmann::json> answer) {
    target->tellFinished();
    if (generation != generation_) return;
    std::optional<Error> error;
    if (!answer) error = answer.error();
    else if (!target->applyWeather(*answer, now()))
      error = Error::withDescription(kWeatherErrorDomain, kWeatherErrorBadAnswer, "the weather server's answer names no weather");
    if (error) updateLog().error("Local weather failed: %@", error->description());
    if (auto delegate = delegate_.lock()) {
      if (error) delegate->cityFailedToUpdateWithError(target, *error);
      else delegate->cityDidUpdateWeather(target);
    }
    if (completion) completion(target, error);
  });
}

}  // namespace platform::weather
