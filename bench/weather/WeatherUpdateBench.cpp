// The weather app's hourly update beside the bare work it stands for, in the same run.
//
// Each iteration makes both, one after the other, against one loopback HTTPS server that
// answers the weather of 20 places:
// - the update: the container's hourly timer fires, the city updater asks the server for
//   each of the 20 cities, takes each answer in, and each city's page and card are
//   refreshed on the main queue;
// - the bare work: the same 20 GETs with libcurl on one kept handle (the connection kept
//   alive) and the parse of each body with nlohmann-json.
// The iteration time is the update's; "bare_us" and "update_us" are the medians of the two
// and "ratio" the one over the other (the goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/weather/container/ContainerViewController.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/Application.h"
#include "platform/weather/WeatherNames.h"

namespace {

namespace pw = platform::weather;
using platform::Value;
using platform::testing::HttpsServer;

constexpr int kCities = 20;
constexpr const char* kAnchor = "/var/anchors/weather-bench.pem";

std::string id(int i) { return "orv.bench" + std::to_string(i); }

std::string body(const std::string& place, int round) {
  nlohmann::json hourly = nlohmann::json::array(), daily = nlohmann::json::array();
  for (int h = 0; h < 24; ++h) {
    char time[8];
    std::snprintf(time, sizeof time, "%02d00", h);
    hourly.push_back({{"time", time}, {"temperature", std::to_string(h % 9) + ".5"}, {"condition", 30}, {"precipitationChance", h * 3}});
  }
  for (int d = 0; d < 10; ++d) daily.push_back({{"weekday", d % 7 + 1}, {"high", "12"}, {"low", "3.5"}, {"condition", 32}});
  return nlohmann::json{{"name", place},
                        {"timeZone", "Europe/Oslo"},
                        {"current",
                         {{"temperature", std::to_string(round % 30) + ".5"}, {"condition", 26}, {"humidity", 50}, {"windSpeed", 12},
                          {"windDirection", 230}, {"sunrise", "0730"}, {"sunset", "1610"}, {"pressure", 1012}}},
                        {"hourly", hourly},
                        {"daily", daily}}
      .dump();
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The bare work: 20 GETs on the kept handle, each body parsed; the count read.
int bare(CURL* handle, const std::string& base, const std::string& anchor) {
  int read = 0;
  for (int i = 0; i < kCities; ++i) {
    std::string answer;
    const std::string url = base + "?id=" + id(i) + "&tp=orvek_widget";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, anchor.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(handle) != CURLE_OK) return 0;
    auto json = nlohmann::json::parse(answer, nullptr, false);
    read += json.is_object() && json.contains("current");
  }
  return read;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_HourlyUpdateOfTwentyCitiesBesideBareWork(benchmark::State& state) {
  platform::testing::TemporaryDeviceRoot root("weather-bench");
  platform::dispatch::testing::ManualClock clock(1'800'000'000);
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server(certificate);
  int round = 0;
  server.route("/v1/weather", [&round](const HttpsServer::Request& r) {
    const auto at = r.query.find("id=");
    const std::string place = at == std::string::npos ? "x" : r.query.substr(at + 3, r.query.find('&', at) - at - 3);
    return HttpsServer::Response{200, {{"Content-Type", "application/json"}}, body(place, round)};
  });
  if (!platform::testing::configureClient(certificate, server.url(""), kAnchor, pw::kWeatherServiceDomain,
                                          pw::kWeatherServerURLKey, pw::kWeatherServerAnchorKey)
           .ok()) {
    state.SkipWithError("the weather service's settings were not written");
    return;
  }
  platform::Array list;
  for (int i = 0; i < kCities; ++i) {
    list.emplace_back(platform::Dictionary{{"Name", Value("Bench " + std::to_string(i))}, {"LocationID", Value(id(i))},
                                           {"TimeZone", Value("Europe/Oslo")}});
  }
  (void)platform::UserDefaults::shared().setAppValue(pw::kCitiesKey, Value(list), pw::kWeatherDomain);
  auto window = std::make_shared<platform::ui::UIWindow>(platform::ui::CGRect{0, 0, 375, 667});
  auto container = std::make_shared<weather::WAContainerViewController>();
  window->setRootViewController(container);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  // Every city's page and card show the round's temperature.
  auto refreshed = [&](const std::string& text) {
    int shown = 0;
    for (auto* controller : {static_cast<weather::WAAbstractCollectionViewController*>(container->pageController()),
                             static_cast<weather::WAAbstractCollectionViewController*>(container->cardController())}) {
      for (const auto& cell : controller->cells()) {
        for (const auto& t : cell->visibleTexts()) {
          if (t == text) {
            ++shown;
            break;
          }
        }
      }
    }
    return shown;
  };
  auto update = [&] {
    ++round;
    const std::string want = std::to_string(round % 30) + "°";
    clock.advance(3600);  // the hourly timer
    clock.runUntil([&] { return refreshed(want) == 2 * kCities; }, 30);
    return refreshed(want);
  };
  clock.runUntil([&] { return refreshed(std::to_string(round % 30) + "°") == 2 * kCities; }, 30);
  CURL* handle = curl_easy_init();
  const std::string base = server.url("/v1/weather");
  const std::string anchor = platform::files::devicePath(kAnchor).string();
  if (bare(handle, base, anchor) != kCities || update() != 2 * kCities) {
    state.SkipWithError("the weather server did not answer every city");
    curl_easy_cleanup(handle);
    return;
  }
  std::vector<double> bareTimes, updateTimes;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int read = bare(handle, base, anchor);
    const auto middle = std::chrono::steady_clock::now();
    const int shown = update();
    const auto end = std::chrono::steady_clock::now();
    if (read != kCities || shown != 2 * kCities) {
      state.SkipWithError("an update failed");
      break;
    }
    bareTimes.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    updateTimes.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
    state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
  }
  curl_easy_cleanup(handle);
  state.counters["bare_us"] = median(bareTimes);
  state.counters["update_us"] = median(updateTimes);
  state.counters["ratio"] = median(bareTimes) > 0 ? median(updateTimes) / median(bareTimes) : 0;
  container.reset();
  window.reset();
}
BENCHMARK(BM_HourlyUpdateOfTwentyCitiesBesideBareWork)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
