/*
 * Shows weather state on top of the pages for debugging and lets a tester force conditions and sun
 * heights. install wires it up: notifications and taps call back into the object, which changes
 * the active city and its background or rebuilds the overlay's text. Preference keys gate the
 * features, and several are read again at the moment of use. The labels and the overlay may be
 * absent, so the methods that write to them test the pointers first. The last known location is
 * kept apart from the location manager's current one, and both the overlay and the maps tap use
 * it.
 */
#include "apps/weather/diagnostics/PageDiagnostics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "apps/weather/pages/DynamicBackground.h"
#include "platform/base/Value.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/weather/Formatting.h"
#include "platform/weather/WeatherLocationManager.h"
#include "platform/weather/WeatherPreferences.h"

namespace weather {

namespace {

const platform::log::Logger& diagnosticsLog() { return platform::log::Logger::get("com.orvek.weather", "0"); }
const platform::log::Logger& backgroundLog() { return platform::log::Logger::get("com.orvek.weather", "5"); }

// Fixed-point text whatever the size of the value: fixed(60.4, 4) gives "60.4000". Output beyond
// 63 characters is cut by snprintf.
std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// A reading the city has not been given shows as a dash.
std::string reading(double value, int decimals) { return value < 0 ? "–" : fixed(value, decimals); }

// Whole hours the zone is ahead of UTC now (truncated).
int zoneOffsetHours(double now, const std::string& zone) {
  const auto local = pw::localMinuteOfDay(now, zone);
  if (!local) return 0;
  const long utc = static_cast<long>(std::floor(std::fmod(now, 86400.0) / 60.0));
  // Adding two days keeps the left side of % positive. UTC 23:30 and local 01:30 give 90 - 1410 +
  // 2880 = 1560, so 120 minutes and 2 hours. UTC 02:00 and local 21:00 give 1140, which the next
  // line turns into -300, so -5 hours.
  long difference = (*local - utc + 1440 * 2) % 1440;
  if (difference > 720) difference -= 1440;
  return static_cast<int>(difference / 60);
}

// Zero and negative times stand for an event that has not happened. A time of 1 gives "01/01/70,
// 12:00:01 AM UTC".
std::string dateText(double unixTime) {
  if (unixTime <= 0) return "never";
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%m/%d/%y, %I:%M:%S %p UTC", &tm);
  return buffer;
}

}  // namespace

// The + flag prints a sign on positive coordinates too, and the accuracy is rounded to whole
// metres. A fix without a time ends in "never".
std::string weatherDescription(const platform::location::CLLocation& location) {
  char place[96];
  std::snprintf(place, sizeof place, "%+.8f,%+.8f +/-%.0fm @ ", location.coordinate().latitude, location.coordinate().longitude,
                location.horizontalAccuracy());
  return place + dateText(location.timestamp());
}

// The order is the stepping order, night before day for each code: index 0 is "0_night", 1 is
// "0_day", 54 is "27" and 79 is "47". iterateConditions parses these names, so each must start
// with its number and mark a night variant with "_night" at the end.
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

double SunHeight(double unixTime, double latitude, double longitude) {
  constexpr double kRad = 3.14159265358979323846 / 180;
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const double dayOfYear = tm.tm_yday + 1;
  // The sun's tilt against the equator, as a cosine over the year: day 355 gives cos(360°) = 1 and
  // so -23.44°, its lowest; about half a year later it reaches its highest.
  const double declination = -23.44 * std::cos(kRad * 360.0 / 365.0 * (dayOfYear + 10));
  const double utcHours = std::fmod(unixTime, 86400.0) / 3600.0;
  // Degrees from solar noon, 15 for each hour, with longitude shifting the clock: at 10:00 UTC and
  // 30° east, (10 + 2 - 12) × 15 = 0. Values beyond 180 need no wrapping, because only the cosine
  // is used.
  const double hourAngle = (utcHours + longitude / 15.0 - 12.0) * 15.0;
  const double s = std::sin(latitude * kRad) * std::sin(declination * kRad) +
                   std::cos(latitude * kRad) * std::cos(declination * kRad) * std::cos(hourAngle * kRad);
  // Rounding can push the sine slightly past 1, where asin would return NaN.
  return std::asin(std::clamp(s, -1.0, 1.0)) / kRad;
}

// The observer blocks capture this, so they must be gone before the object is.
PageDiagnostics::~PageDiagnostics() {
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

bool PageDiagnostics::isInternalInstall() {
  return pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey(pw::kInternalInstallKey).boolValue(false);
}

// A named key counts only together with the internal-install key. Both are read at each call, so a
// change takes effect without another install.
bool PageDiagnostics::keyIsSet(const char* key) {
  return isInternalInstall() && pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey(key).boolValue(false);
}

// Call it once per object: a second call would append a second set of observers, and one tap would
// then step the condition twice.
void PageDiagnostics::install(ui::UIView& view, std::function<pw::CityPtr()> visibleCity, std::function<CityView*()> activeView,
                              bool launchedToTest) {
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // The city views' taps step the active page through every condition; iterateConditions
  // does nothing unless an internal install asks for it, at the moment of the tap.
  for (const bool forward : {true, false}) {
    // activeView is called when the notification arrives, not here, so the step goes to the page
    // that is active by then.
    observers_.push_back(center.addObserverForName(forward ? kNextConditionNotification : kPreviousConditionNotification,
                                                   nullptr, [this, activeView, forward](const ui::NSNotification&) {
      iterateConditions(forward, activeView());
    }));
  }
  // Past this point everything belongs to internal installs. Returning here leaves view_ null and
  // visibleCity_ empty, which updateLocInformation and debugString check for.
  if (!isInternalInstall()) return;
  if (keyIsSet("EasyConditionToggling")) diagnosticsLog().debug("EasyConditionToggling ON");
  // Borrowed, not owned: the view has to outlive the calls that use it.
  view_ = &view;
  visibleCity_ = std::move(visibleCity);
  if (keyIsSet("ScrollHourlySunHeight")) {
    observers_.push_back(center.addObserverForName(kUpdateBackgroundSunHeightNotification, nullptr,
                                                   [this, activeView](const ui::NSNotification& n) {
      if (const auto* value = n.userInfo.find("value")) updateBackgroundForSunHeightChange(value->doubleValue(), activeView());
    }));
  }
  // This key works the other way round: setting it leaves both labels uncreated, so their pointers
  // stay null. The internal-install check has already been made above.
  const bool suppressed =
      pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey("ModernUIDebugSuppressForeground").boolValue(false);
  if (!suppressed) {
    conditionLabel_ = std::make_shared<ui::UILabel>(ui::CGRect{15, 15, 290, 50});
    conditionLabel_->setAccessibilityIdentifier("debug-condition");
    conditionLabel_->setBackgroundColor(ui::UIColor::clearColor());
    conditionLabel_->setTextAlignment(ui::NSTextAlignment::Center);
    conditionLabel_->setFont(ui::UIFont::boldSystemFontOfSize(16));
    conditionLabel_->setTextColor(ui::UIColor::colorWithWhite(0.5, 0.5));
    // Zero means no line limit, which the multi-line background-update message needs.
    conditionLabel_->setNumberOfLines(0);
    view.addSubview(conditionLabel_);
    const double w = view.bounds().width(), h = view.bounds().height();
    descriptionLabel_ = std::make_shared<ui::UILabel>(ui::CGRect{0, h - 20, w, 20});
    descriptionLabel_->setAccessibilityIdentifier("debug-description");
    descriptionLabel_->setBackgroundColor(ui::UIColor::clearColor());
    descriptionLabel_->setTextAlignment(ui::NSTextAlignment::Center);
    descriptionLabel_->setFont(ui::UIFont::systemFontOfSize(10, ui::UIFontWeight::Light));
    descriptionLabel_->setTextColor(ui::UIColor::colorWithWhite(1, 0.55));
    view.addSubview(descriptionLabel_);
  }
  if (!keyIsSet("kShowInternalWeatherDetails") || launchedToTest) return;
  auto tap = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer&) { updateLocInformation(); });
  tap->numberOfTouchesRequired = 2;
  overlayTap_ = tap;
  view.addGestureRecognizer(tap);
  const std::pair<const char*, const char*> states[] = {{pw::kBeganTrackingLocationNotification, "Locating..."},
                                                        {pw::kBeganDataRequestNotification, "Requesting Weather..."},
                                                        {pw::kRestStateNotification, "Done"}};
  for (const auto& [name, state] : states) {
    // These observers stay on while the overlay is hidden, so the state is already current when it
    // is opened.
    observers_.push_back(center.addObserverForName(name, nullptr, [this, state = std::string(state)](const ui::NSNotification&) {
      setDebugState(state);
    }));
  }
}

void PageDiagnostics::setDebugState(std::string state) {
  debugState_ = std::move(state);
  updateDebugDisplay();
}

void PageDiagnostics::updateLocInformation() {
  if (!view_) return;
  // overlay_ itself is the shown flag: a second call takes the overlay down. The three-finger tap
  // leaves with it, so the maps shortcut works only while the overlay is up.
  if (overlay_) {
    if (mapsTap_) view_->removeGestureRecognizer(mapsTap_.get());
    mapsTap_.reset();
    overlay_->removeFromSuperview();
    overlay_.reset();
    return;
  }
  overlay_ = std::make_shared<ui::UILabel>(ui::CGRect{0, 0, view_->bounds().width(), 250});
  overlay_->setAccessibilityIdentifier("debug-overlay");
  overlay_->setBackgroundColor(ui::UIColor::colorWithWhite(0.1, 0.75));
  overlay_->setFont(ui::UIFont::systemFontOfSize(9.5));
  overlay_->setTextColor(ui::UIColor::whiteColor());
  overlay_->setNumberOfLines(0);
  overlay_->setLineBreakMode(ui::NSLineBreakMode::ByWordWrapping);
  auto maps = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer&) { showLocation(); });
  maps->numberOfTouchesRequired = 3;
  mapsTap_ = maps;
  view_->addGestureRecognizer(maps);
  // Must come after overlay_ is set, since updateDebugDisplay writes no text without one.
  updateDebugDisplay();
  view_->addSubview(overlay_);
}

std::string PageDiagnostics::overlayText() const { return overlay_ ? overlay_->text() : std::string(); }

void PageDiagnostics::updateDebugDisplay() {
  // Replaced only when the manager has a fix, so the last known place survives a spell without
  // one. This happens before the overlay test, so it is also recorded while the overlay is hidden.
  if (auto fix = pw::WeatherLocationManager::shared()->locationFix()) debugLocation_ = fix;
  if (!overlay_) return;
  overlay_->setText(debugString());
  // Places are the user's: they stay out of the log's clear text.
  diagnosticsLog().debug("updated debug string: %@", overlay_->text());
}

std::string PageDiagnostics::debugString() const {
  // No provider and no visible city both end in an empty text.
  const pw::CityPtr city = visibleCity_ ? visibleCity_() : nullptr;
  if (!city) return "";
  const double now = platform::Date::now().unixTime();
  std::string out;
  out += "📍 " + city->locationID + "\t" + fixed(city->latitude, 4) + ", " + fixed(city->longitude, 4) + "\n";
  out += "☁️ Condition: " + std::to_string(city->conditionCode) + " " + conditionName(city->conditionCode, city->isDay) + "\n";
  out += "🕒 Observed: " + (city->updateTime > 0 ? pw::localTimeString(city->updateTime, city->timeZone) : std::string("–")) +
         "\tCurrent: " + pw::localTimeString(now, city->timeZone) + "\tGMT: " + std::to_string(zoneOffsetHours(now, city->timeZone)) +
         "\t🌅 " + city->sunriseTime + "\t🌇 " + city->sunsetTime + "\n";
  const auto feels = city->feelsLike ? std::to_string(city->feelsLike->inUnit(pw::WAUserTemperatureUnit())) : std::string("–");
  out += "🌡 Heat Index: –\tWind Chill: –\tFeels Like: " + feels + "\n";
  out += "👁 Visiblity: " + reading(city->visibility, 1) + "\tHumidity: " + reading(city->humidity, 0) + "\tDew Point: –\n";
  out += "💨 " + reading(city->windSpeed, 2) + "\t☀️ Sun Altitude: " + fixed(SunHeight(now, city->latitude, city->longitude), 4) + "°\n";
  out += city->naturalLanguageDescription + "\n";
  // Only 3 and 4 are told apart; any other value, a negative one included, reads as "Rain".
  const int precipitation = city->precipitation < 0 ? 0 : static_cast<int>(city->precipitation);
  out += std::string("Prediciting ") + (precipitation == 3 ? "Snow" : precipitation == 4 ? "Hail" : "Rain") + "\n";
  // The location state describes the device's own place, so other cities end with the line above.
  if (city->isLocalWeatherCity) {
    auto manager = pw::WeatherLocationManager::shared();
    out += "**2 Finger Tap - Dismiss** **3 Finger Tap - See Location In Maps**\n\n";
    out += "State: " + debugState_ + "\n";
    auto where = [](const std::optional<platform::location::CLLocation>& fix) {
      return fix ? weatherDescription(*fix) : std::string("(none)");
    };
    auto& prefs = pw::WeatherPreferences::sharedPreferences();
    if (prefs.readDefaultValueForKey(pw::kWeatherSimulationEnabledKey).boolValue(false)) {
      // The stored values as they stand: a place the simulation was given, not one measured.
      auto stored = [&prefs](const char* key) {
        // Numbers print with up to ten significant digits and no padding, 60.4 as "60.4"; a value
        // that is not a number falls back to its text or "(none)".
        const platform::Value value = prefs.readDefaultValueForKey(key);
        if (auto number = value.asDouble()) {
          char text[32];
          std::snprintf(text, sizeof text, "%.10g", *number);
          return std::string(text);
        }
        return value.stringValue("(none)");
      };
      out += "Simulating: " + stored(pw::kWeatherSimulationLatitudeKey) + " " + stored(pw::kWeatherSimulationLongitudeKey) + " " +
             stored(pw::kWeatherSimulationHorizontalAccuracyKey) + "m\n";
    } else {
      // "Used" is the last fix remembered by updateDebugDisplay and "Now" is what the manager
      // holds at this moment; they differ, for instance, when the manager no longer has a fix.
      out += "Used: " + where(debugLocation_) + "\n" + "Now: " + where(manager->locationFix()) + "\n\n";
    }
    out += "Last Update: " + dateText(manager->lastLocationUpdateTime()) + "\n";
    out += "Next Update: " + dateText(manager->nextPlannedUpdate());
  }
  return out;
}

bool PageDiagnostics::showLocation() {
  if (!debugLocation_) return false;
  const auto at = debugLocation_->coordinate();
  // Exactly 0, 0 is treated as no position, so the maps application is not opened there.
  if (at.latitude == 0 && at.longitude == 0) return false;
  ui::UIApplication::sharedApplication().openURL("maps://?ll=" + fixed(at.latitude, 6) + "," + fixed(at.longitude, 6));
  return true;
}

bool PageDiagnostics::iterateConditions(bool forward, CityView* view) {
  if (!keyIsSet("EasyConditionToggling") || !view || !view->city()) return false;
  const auto list = WADebugSupportedZebrinConditions();
  // position_ starts far past the end, so the first step lands on index 0 in either direction.
  // After that the list wraps: forward from 79 goes to 0, and back from 0 goes to 79.
  if (position_ >= list.size()) position_ = 0;
  else if (forward) position_ = position_ + 1 >= list.size() ? 0 : position_ + 1;
  else position_ = position_ < 1 ? list.size() - 1 : position_ - 1;
  const std::string& name = list[position_];
  // The digits before the underscore are the code: "35_night" gives 35. Without an underscore find
  // returns npos, and substr takes the whole name, so "27" gives 27.
  const int code = std::atoi(name.substr(0, name.find('_')).c_str());
  // The length test comes first because size() - 6 would wrap around for a short name such as
  // "27".
  const bool night = name.size() > 6 && name.compare(name.size() - 6, 6, "_night") == 0;
  setDebugConditionCode(code, night, view, {view});
  conditionString_ = std::string(night ? "(Night) " : "") + std::to_string(code) + " " + conditionName(code, !night);
  // The condition label may still show a background-update result; the forced condition goes to
  // the description label instead.
  if (conditionLabel_) conditionLabel_->setHidden(true);
  if (descriptionLabel_ && !keyIsSet("WAHideDescriptionLabel")) descriptionLabel_->setText(conditionString_);
  diagnosticsLog().debug("conditionString: %{public}@", conditionString_);
  return true;
}

double PageDiagnostics::forcedSunHeight(int code, bool night) {
  const bool nightOnly = code == 27 || code == 29 || code == 31 || code == 33 || code == 47;
  // Night-only codes count as night even without the flag: 31 gives -59 whatever night says, while
  // 32 by day gives 59.
  return night || code < 0 || nightOnly ? -59 : 59;
}

void PageDiagnostics::setDebugConditionCode(int code, bool night, CityView* active, const std::vector<CityView*>& visible) {
  if (active && active->city()) {
    active->city()->conditionCode = code;
    // The background is forced before the cells refresh below, so the refresh finds the override
    // already in place.
    if (auto* background = active->background()) {
      background->forceCondition(code, night);
      background->setSunHeightOverride(forcedSunHeight(code, night));
    }
  }
  ui::NSNotificationCenter::defaultCenter().postNotificationName(
      kForceCityConditionCodeNotification, nullptr, platform::Dictionary{{"code", platform::Value(static_cast<std::int64_t>(code))}});
  if (descriptionLabel_ && view_) view_->bringSubviewToFront(descriptionLabel_.get());
  // Null cells and cells without a city are skipped, so callers may pass the visible pages as they
  // are.
  for (CityView* cell : visible) {
    if (!cell || !cell->city()) continue;
    auto city = cell->city();
    city->conditionCode = std::abs(code);
    for (auto& day : city->dayForecasts) day.conditionCode = code;
    // Every text again from the city (the view's own refresh); the background keeps what
    // was forced on it.
    cell->updateWeatherDisplayForCity();
  }
}

void PageDiagnostics::updateBackgroundForSunHeightChange(double fraction, CityView* view) {
  if (!keyIsSet("ScrollHourlySunHeight") || !view || !view->background()) return;
  // The finite test is needed because clamp would pass a NaN through; a non-finite fraction counts
  // as 0.
  const double v = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  // Maps the fraction onto -20 to 20 degrees: 0 gives -20, 0.5 puts the sun on the horizon and
  // 0.75 gives 10.
  view->background()->setSunHeightOverride(v * 40 - 20);
}

std::string PageDiagnostics::backgroundUpdateMessage(int result, const std::string& userError, const std::string& localError) {
  // 2 is a failure and 0 is new data; any other result reads as no new data. Each error adds a
  // line only when it has text, so the message has one to three lines.
  std::string out = std::string("Background Update: ") + (result == 2 ? "Failed" : result == 0 ? "Found New Data" : "No New Data");
  if (!userError.empty()) out += "\nuserCitiesUpdateError: " + userError;
  if (!localError.empty()) out += "\nlocalWeatherUpdateError: " + localError;
  return out;
}

// The three log lines are written on every install; only the label below is limited to internal
// ones.
void PageDiagnostics::updatePROGNELDebugMessage(int result, const std::string& userError, const std::string& localError) {
  const char* status = result == 2 ? "Failed" : result == 0 ? "Found New Data" : "No New Data";
  backgroundLog().debug("PROGNEL Debug status: %{public}@", status);
  backgroundLog().debug("PROGNEL Debug: UserCitiesUpdateError %{public}@", userError);
  backgroundLog().debug("PROGNEL Debug: localWeatherUpdateError %{public}@", localError);
  // The key only has to be present: a stored false also turns the label on, unlike the keys read
  // through keyIsSet.
  if (!isInternalInstall() || pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey("ExpandedPROGNELLogging").isNull()) return;
  if (!conditionLabel_ || !view_) return;
  // Taller than the 50 points given at install, to make room for the error lines.
  conditionLabel_->setFrame({15, 15, 290, 75});
  conditionLabel_->setTextColor(ui::UIColor::redColor());
  conditionLabel_->setText(backgroundUpdateMessage(result, userError, localError));
  // iterateConditions hides this label, so it has to be shown again for a new result.
  conditionLabel_->setHidden(false);
  view_->bringSubviewToFront(conditionLabel_.get());
}

}  // namespace weather
