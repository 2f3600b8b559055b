// The runs the platform's test harness starts in the weather application: paging through
// the cities, flipping between the pages and the cards, opening the card list (with live
// conditions or not), scrolling the live cards, and a forced condition held on the first
// page. Running the main loop "for a while" is a block scheduled that much later on the
// main queue: the screen keeps drawing in between, as it would while the loop ran.
#include <cstdlib>
#include <iostream>

#include "apps/weather/app/WeatherApplication.h"
#include "platform/dispatch/Queue.h"
#include "platform/weather/WeatherPreferences.h"

namespace weather {

namespace {

constexpr const char* kLiveWeatherCardModeKey = "LiveWeatherCardMode";

void later(double seconds, std::function<void()> block) { platform::dispatch::Queue::main()->after(seconds, std::move(block)); }

void setLiveCardMode(bool live) {
  (void)pw::WeatherPreferences::sharedPreferences().writeDefaultValue(platform::Value(live), kLiveWeatherCardModeKey);
}

}  // namespace

void WeatherApplication::report(const std::string& event) {
  std::cout << "test: " << testEvents_.emplace_back(event) << std::endl;
}

void WeatherApplication::startedTest(const std::string& name) { report("started " + name); }

void WeatherApplication::finishedTest(const std::string& name, const platform::Dictionary&) { report("finished " + name); }

bool WeatherApplication::runTest(const std::string& name, const platform::Dictionary& options) {
  if (!container_) return UIApplication::runTest(name, options);
  testIterationCount_ = static_cast<std::int32_t>(options.get("iterations").int64Value());
  testName_ = name;
  if (name == "switchCities") {
    startedTest(name);
    toggleCityStep(name, 0, 1);
    return true;
  }
  if (name == "flipWidget") {
    startedTest(name);
    flipStep(name);
    return true;
  }
  if (name == "multiCityView" || name == "liveMultiCityView") {
    openMultiCityView(name, name == "liveMultiCityView");
    return true;
  }
  if (name == "liveWeatherOverview") {
    setLiveCardMode(true);
    container_->showCardListFromCityAtIndex(0, true);
    std::weak_ptr<WeatherApplication> weak = shared_from_this();
    later(3, [weak, name] {
      auto self = weak.lock();
      if (!self) return;
      self->startedTest(name);
      self->liveIconsStep(name);
    });
    return true;
  }
  if (name.find("Condition-") != std::string::npos) conditionTest(name);
  return UIApplication::runTest(name, options);
}

// One page on per iteration, turning back at either end of the list.
void WeatherApplication::toggleCityStep(const std::string& name, std::int64_t position, std::int64_t step) {
  if (testIterationCount_-- <= 0 || !container_) return finishedTest(name);
  const auto last = static_cast<std::int64_t>(container_->cities().size()) - 1;
  if (position + step > last || position + step < 0) step = -step;
  // A single page has nowhere to go: the iteration slides nothing.
  if (position + step <= last && position + step >= 0) {
    position += step;
    container_->pageController()->animateSlideLeft(step == -1);
  }
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  later(0.35, [weak, name, position, step] {
    if (auto self = weak.lock()) self->toggleCityStep(name, position, step);
  });
}

// Cards on an odd remaining count, the first page on an even one.
void WeatherApplication::flipStep(const std::string& name) {
  if (testIterationCount_ <= 0 || !container_) return finishedTest(name);
  const std::int32_t remaining = testIterationCount_--;
  if (remaining % 2 == 1) container_->showCardListFromCityAtIndex(0, true);
  else container_->showCityAtIndex(0, true);
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  later(2.0, [weak, name] {
    if (auto self = weak.lock()) self->flipStep(name);
  });
}

void WeatherApplication::openMultiCityView(const std::string& name, bool live) {
  if (live) setLiveCardMode(true);
  startedTest(name);
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  container_->showCardListFromCityAtIndex(0, true, [weak, name, live] {
    auto self = weak.lock();
    if (!self) return;
    self->finishedTest(name);
    if (live) setLiveCardMode(false);
    if (self->container_) self->container_->showCityAtIndex(0, false);
  });
}

// The live cards scrolled down and back up again, a second for each.
void WeatherApplication::liveIconsStep(const std::string& name) {
  auto* list = container_ && container_->cardController() ? container_->cardController()->listView() : nullptr;
  if (testIterationCount_ <= 0 || !list) {
    setLiveCardMode(false);
    return finishedTest(name);
  }
  const std::int32_t remaining = testIterationCount_--;
  list->setContentOffset({0, remaining % 2 == 0 ? 0.0 : 500.0}, true);
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  later(1, [weak, name] {
    if (auto self = weak.lock()) self->liveIconsStep(name);
  });
}

void WeatherApplication::conditionTest(const std::string& name) {
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  container_->showCityAtIndex(0, false, [weak, name] {
    auto self = weak.lock();
    if (!self || !self->container_) return;
    const bool night = name.find("Condition-N") != std::string::npos;
    std::string rest = name;
    const std::string prefix = night ? "Condition-N" : "Condition-";
    rest.erase(rest.find(prefix), prefix.size());
    const int code = std::atoi(rest.c_str());
    auto* pages = self->container_->pageController();
    CityView* active = pages->activeCityView();
    pages->diagnostics().setDebugConditionCode(code, night, active, {active});
    later(3, [weak, name] {
      auto self = weak.lock();
      if (!self) return;
      self->startedTest(name);
      later(3, [weak, name] {
        if (auto self = weak.lock()) self->finishedTest(name);
      });
    });
  });
}

}  // namespace weather
