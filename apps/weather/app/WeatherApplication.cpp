/*
 * Runs the weather application's life cycle around one window and a replaceable root container.
 * Launch hooks up preferences, location, notifications and observers, then builds the container.
 * Later events mostly end in calls on that container, which may be null, so handlers check it
 * first. Work put off to the main queue holds the application weakly and does nothing once it is
 * gone. City URLs written here for the quick actions come back through the same parser that
 * handles opened URLs, so writer and parser must change together.
 */
#include "apps/weather/app/WeatherApplication.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "apps/weather/pages/DynamicBackground.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/PostedState.h"
#include "platform/weather/Formatting.h"
#include "platform/webservice/URLCache.h"

namespace weather {

namespace {

const platform::log::Logger& appDebugLog() { return platform::log::Logger::get("com.orvek.weather", "5"); }
const platform::log::Logger& appGeneralLog() { return platform::log::Logger::get("com.orvek.weather", "0"); }
pw::WeatherPreferences& appPrefs() { return pw::WeatherPreferences::sharedPreferences(); }
std::shared_ptr<pw::WeatherLocationManager> locationManager() { return pw::WeatherLocationManager::shared(); }

// Undoes percent escapes and turns '+' into a space: "New%20York" and "New+York" both give "New
// York". A '%' without two hex digits after it is kept as it stands, so "100%" comes back
// unchanged. The casts to unsigned char matter because isxdigit is undefined for negative values.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Works byte by byte, so a multi-byte character becomes several escapes. '&', '=', '%' and '+' are
// all escaped, which lets decode give back the same text after the URL is split: '&' is 0x26,
// giving "%26". '/' stays as it is, so a zone such as "Europe/Rome" remains readable.
std::string encode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// The prefix must stand at the very start, and the whole URL may have at most 2048 bytes. Unknown
// keys are skipped, and when a key is repeated the last value wins.
std::optional<WeatherURL> parseWeatherURL(const std::string& url) {
  static const std::string kPrefix = "weather://city?";
  if (url.size() > 2048 || url.rfind(kPrefix, 0) != 0) return std::nullopt;
  WeatherURL out;
  std::size_t at = kPrefix.size();
  while (at < url.size()) {
    std::size_t end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(at, end - at);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) {
      // The value is decoded only after the pair has been cut out, so an escaped '&' or '=' in a
      // name cannot split it. Only the first '=' separates; later ones belong to the value.
      const std::string key = pair.substr(0, eq), value = decode(pair.substr(eq + 1));
      if (key == "id") out.locationID = value;
      else if (key == "name") out.name = value;
      else if (key == "tz") out.timeZone = value;
    }
    at = end + 1;
  }
  // These limits count decoded bytes, so a name written wholly in escapes may take 600 characters
  // of the URL and still fit in 200. One bad field rejects the whole URL.
  if (!pw::isValidLocationID(out.locationID.data(), out.locationID.size()) || out.name.size() > 200 || out.timeZone.size() > 64) {
    return std::nullopt;
  }
  return out;
}

// Name and zone go along with the ID because applicationOpenURL needs both to add a city that is
// no longer in the list.
std::string URLForCity(const pw::City& city) {
  return "weather://city?id=" + encode(city.locationID) + "&name=" + encode(city.name) + "&tz=" + encode(city.timeZone);
}

void WeatherApplication::applicationDidReceiveMemoryWarning(ui::UIApplication&) {
  WUIDynamicWeatherBackground::handleMemoryWarning();
}

void WeatherApplication::registerClass() {
  ui::UIClassRegistry::registerApplicationClass(kWeatherApplicationClass, [] {
    auto app = std::make_shared<WeatherApplication>();
    // The object is its own delegate. This is set here and not in the constructor because no
    // shared_ptr to the object exists until make_shared returns.
    app->setWeakDelegate(app);
    return app;
  });
}

WeatherApplication::WeatherApplication() {
  // An identifier that was set earlier is kept; the application's own is only the default.
  if (platform::location::CLLocationManager::applicationBundleIdentifier().empty()) {
    platform::location::CLLocationManager::setApplicationBundleIdentifier(pw::kWeatherAppIdentifier);
  }
  pw::TWCCityUpdater::sharedCityUpdater().setTrackingParameter(pw::kTrackingParameter);
  pw::TWCLocationUpdater::sharedLocationUpdater().setTrackingParameter(pw::kTrackingParameter);
}

// Launch handed the preferences a plain pointer to this object, so it has to be withdrawn here.
// The notification tokens and observers gathered at launch are given back as well; a block already
// queued finds its weak pointer empty.
WeatherApplication::~WeatherApplication() {
  appPrefs().setSyncDelegate(nullptr);
  locationManager()->setDelegate({});
  for (auto token : tokens_) platform::notify::cancel(token);
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

bool WeatherApplication::applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  appPrefs().setSyncDelegate(this);
  setReceivesMemoryWarnings(true);
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  // A launch into the background leaves the local weather preference and the tracking alone;
  // applicationWillEnterForeground brings them into line later.
  if (applicationState() != ui::UIApplicationState::Background) {
    const bool authorized = locationManager()->localWeatherAuthorized();
    (void)appPrefs().setLocalWeatherEnabled(authorized);
    setLocationTrackingEnabled(authorized);
    // Queued and not called directly, because the container is only made by setupViewControllers
    // further down.
    platform::dispatch::Queue::main()->async([weak] {
      if (auto self = weak.lock(); self && self->container_) self->container_->reloadFailedCities();
    });
  }
  setupViewControllers();
  for (const char* name : {pw::kWeatherPrefGroupPrefsDidUpdate, pw::kWeatherPrefPrefsToAppDidUpdate}) {
    // The state posted with the notification carries the sender's process id, which
    // weatherPrefsDidGetUpdated compares with our own. The name is copied into the block because
    // the state is looked up by name when the block runs.
    auto registration = platform::notify::registerDispatch(name, platform::dispatch::Queue::main(),
                                                           [weak, name = std::string(name)](platform::notify::Token) {
      if (auto self = weak.lock()) self->weatherPrefsDidGetUpdated(platform::notify::stateOf(name));
    });
    // A failed registration leaves no token to cancel, and launch goes on without that
    // notification.
    if (registration.ok()) tokens_.push_back(registration.token);
  }
  auto local = platform::notify::registerDispatch(pw::kLocalCityChangedNotification, platform::dispatch::Queue::main(),
                                                  [weak](platform::notify::Token) {
    if (auto self = weak.lock(); self && self->container_) self->container_->reloadLocalCity();
  });
  if (local.ok()) tokens_.push_back(local.token);
  for (const char* name : {ui::UIAccessibilityReduceMotionStatusDidChangeNotification, ui::UIContentSizeCategoryDidChangeNotification}) {
    // Comparing through std::string compares the characters, not the addresses of the two
    // constants.
    const bool reduceMotion = name == std::string(ui::UIAccessibilityReduceMotionStatusDidChangeNotification);
    observers_.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, [weak, reduceMotion](const ui::NSNotification&) {
      if (auto self = weak.lock()) self->rebuildViewControllers(reduceMotion);
    }));
  }
  // Conditions change by the hour: no answer of the weather servers is kept to be given again.
  platform::webservice::URLCache::setSharedURLCache(std::make_shared<platform::webservice::URLCache>(0, 0));
  // With no city, or local weather not allowed and no other city, the picker opens.
  if (container_ && container_->cities().empty()) container_->showCityPicker(false);
  appDebugLog().log("PROGNEL Debug: Finished Launching");
  return true;
}

void WeatherApplication::setupViewControllers() {
  // The window is made once and outlives every rebuild; only the container inside it is replaced.
  if (!window_) window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  if (window_->rootViewController()) window_->setRootViewController(nullptr);
  // The old container goes whole, transitions and their interaction ignores with it.
  container_ = std::make_shared<WAContainerViewController>();
  ++interfacesBuilt_;
  container_->setDelegate(this);
  window_->setRootViewController(container_);
  window_->makeKeyAndVisible();
}

void WeatherApplication::rebuildViewControllers(bool reduceMotionChanged) {
  // Recorded before the pending check: when a text-size change has already queued a rebuild, a
  // reduce-motion change that follows returns early but still gets the quality cleared by that
  // rebuild.
  if (reduceMotionChanged) clearGraphicQualityOnRebuild_ = true;
  if (rebuildPending_) return;
  rebuildPending_ = true;
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Reset before the build, so that a change arriving while the new interface is being set up
    // queues another rebuild instead of being lost.
    self->rebuildPending_ = false;
    // Cleared before the new interface is made, so that its cards already read the new
    // quality; after it, they would keep the old one until the list next scrolled.
    if (std::exchange(self->clearGraphicQualityOnRebuild_, false)) ClearGraphicQuality();
    self->setupViewControllers();
  });
}

void WeatherApplication::weatherPrefsDidGetUpdated(std::uint64_t sender) {
  // The container posts with this process's id: its own writes are not reloaded.
  if (sender == static_cast<std::uint64_t>(::getpid())) return;
  // Posts that come in a burst make one reload.
  if (reloadPending_) return;
  // Stays set until the queued block runs. The block resets it before reloading, so a post that
  // arrives during the reload brings another one.
  reloadPending_ = true;
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->reloadPending_ = false;
    if (self->container_) self->container_->reloadCitiesFromPrefs();
  });
}

void WeatherApplication::ubiquitousDefaultsDidChange() {
  if (!container_) return;
  // The place of the active city is copied before the reload, since its index may differ in the
  // new list. Afterwards the inner call finds the index for that place and the outer one makes it
  // active. With no active city the search is for 0, 0 and not local.
  auto active = container_->pageController()->activeCity();
  const double lat = active ? active->latitude : 0, lon = active ? active->longitude : 0;
  const bool local = active && active->isLocalWeatherCity;
  container_->reloadCities();
  container_->pageController()->setActiveCityIndex(container_->pageController()->setActiveCityWithCoordinate(lat, lon, local));
}

// Uses shared_from_this, so it cannot be called from the constructor. At launch it runs before
// there is a container, hence the null check. Only enabling posts the notification, and only
// disabling clears the update state.
void WeatherApplication::setLocationTrackingEnabled(bool enabled) {
  locationManager()->setDelegate(std::static_pointer_cast<pw::WeatherLocationManagerDelegate>(shared_from_this()));
  locationManager()->setLocationTrackingReady(true, enabled);
  if (enabled) ui::NSNotificationCenter::defaultCenter().postNotificationName(pw::kBeganTrackingLocationNotification);
  if (container_) container_->setLocalWeatherEnabled(enabled);
  if (!enabled) locationManager()->clearLocalWeatherUpdateState();
}

void WeatherApplication::locationManagerDidUpdateLocation(double latitude, double longitude) {
  if (!container_) return;
  // A new position is of use only while a local city is on display; otherwise no request is made.
  auto local = container_->displayedLocalWeatherCity();
  if (!local) return;
  pw::TWCLocationUpdater::sharedLocationUpdater().updateWeatherForLocation(latitude, longitude, local);
}

void WeatherApplication::locationManagerDidChangeAuthorizationStatus(int status) {
  const bool ready = locationManager()->locationTrackingIsReady();
  // A status below 3 counts as not allowed, 3 and above as allowed. The preference and the
  // tracking change only from the second callback on, and only when tracking is ready.
  if (ready && authorizationSeen_) {
    if (status < 3) {
      (void)appPrefs().setLocalWeatherEnabled(false);
      locationManager()->setLocationTrackingActive(false);
      locationManager()->clearLocalWeatherUpdateState();
      setLocationTrackingEnabled(false);
    } else {
      (void)appPrefs().setLocalWeatherEnabled(true);
      setLocationTrackingEnabled(true);
      locationManager()->setLocationTrackingActive(true);
      if (container_) container_->reloadLocalCity();
    }
  } else if (!(authorizationSeen_ && !ready) && status < 3 && container_) {
    // Reached on the first callback alone, since a later one that finds tracking not ready fails
    // the condition too. Just the container is told; the stored preference and the tracking stay
    // as they are.
    container_->setLocalWeatherEnabled(false);
  }
  // Status 0 asks for authorisation whichever branch was taken above, including on the first
  // callback.
  if (status == 0) locationManager()->askForLocationManagerAuthorization();
  authorizationSeen_ = true;
  if (container_ && container_->cities().empty()) container_->showCityPicker(true);
}

void WeatherApplication::applicationDidBecomeActive(ui::UIApplication&) {
  if (!container_) return;
  if (container_->pageController()) container_->pageController()->startConditionAnimation();
  container_->discardOldData();
  container_->reloadLocalCity();
  // Takes up again the tracking that applicationDidEnterBackground stopped, provided it is both
  // ready and authorised.
  if (locationManager()->locationTrackingIsReady() && locationManager()->localWeatherAuthorized()) {
    locationManager()->setLocationTrackingActive(true);
  }
}

void WeatherApplication::applicationWillResignActive(ui::UIApplication&) {
  if (container_ && container_->pageController()) container_->pageController()->stopConditionAnimation();
  // The container saves its state before the preferences are written to disk, so that the write
  // follows whatever the container stored. The ubiquitous store is given the container's list and
  // is skipped when there is none.
  if (container_) container_->saveStateToDisk();
  (void)appPrefs().synchronizeStateToDisk();
  if (container_) (void)appPrefs().saveToUbiquitousStore(container_->cities());
}

void WeatherApplication::applicationDidEnterBackground(ui::UIApplication&) {
  updateShortcutItems();
  locationManager()->setLocationTrackingActive(false);
  if (container_) container_->suspend();
  appDebugLog().log("PROGNEL Debug: Entered Background");
}

void WeatherApplication::applicationWillEnterForeground(ui::UIApplication&) {
  const bool authorized = locationManager()->localWeatherAuthorized();
  // Read before the next line overwrites it. Tracking is switched only when the two values differ:
  // enabled before and no longer authorised turns it off, the reverse turns it on, and equal
  // values leave it alone.
  const bool wasEnabled = appPrefs().isLocalWeatherEnabled();
  (void)appPrefs().setLocalWeatherEnabled(authorized);
  if (!authorized && wasEnabled) {
    locationManager()->setLocationTrackingActive(false);
    setLocationTrackingEnabled(false);
  } else if (authorized && !wasEnabled) {
    locationManager()->setLocationTrackingActive(true);
    setLocationTrackingEnabled(true);
  }
  updateShortcutItems();
  appPrefs().checkUbiquitousStore();
  if (container_ && container_->cities().empty()) container_->showCityPicker(true);
  if (container_) container_->resume();
  appDebugLog().log("PROGNEL Debug: Entered Foreground");
}

void WeatherApplication::applicationWillTerminate(ui::UIApplication&) {
  if (!container_) return;
  // Transient cities go first, so that the state saved next is that of the list without them.
  container_->purgeTransientCities();
  container_->saveStateToDisk();
  container_->suspend();
}

// Starts two updates, the listed cities and the local one, and joins them through a shared record.
// Each update calls finish when it ends, and whichever ends last gets past the check there and
// reports. A timer started beforehand reports failure if that takes longer than
// kBackgroundFetchTimeout.
void WeatherApplication::applicationPerformFetchWithCompletionHandler(ui::UIApplication&,
                                                                      std::function<void(ui::UIBackgroundFetchResult)> completion) {
  if (!container_) {
    if (completion) completion(ui::UIBackgroundFetchResult::Failed);
    return;
  }
  struct Fetch {
    // Empty until the listed cities have answered, so that an answer of zero cities can be told
    // from no answer yet.
    std::optional<std::size_t> users;
    std::optional<platform::Error> userError, localError;
    bool localDone = false;
  };
  auto fetch = std::make_shared<Fetch>();
  std::weak_ptr<WeatherApplication> weak = shared_from_this();
  // Reported once: by the updates' end, or as failed when a silent server holds them.
  auto reported = std::make_shared<bool>(false);
  // The flag is shared by the timer and finish, so the completion is called at most once, by the
  // first to get here. An empty completion is tolerated.
  auto report = [reported, completion](ui::UIBackgroundFetchResult result) {
    if (*reported) return;
    *reported = true;
    if (completion) completion(result);
  };
  platform::dispatch::Queue::main()->after(kBackgroundFetchTimeout, [report] {
    appDebugLog().error("PROGNEL Debug: the background fetch timed out");
    report(ui::UIBackgroundFetchResult::Failed);
  });
  auto finish = [weak, fetch, report] {
    auto self = weak.lock();
    // The first of the two updates to end stops here. After a timeout, late answers still pass and
    // bring the disk state and quick actions up to date; only their report is dropped.
    if (!fetch->users || !fetch->localDone) return;
    (void)appPrefs().synchronizeStateToDisk();
    if (self) self->updateShortcutItems();
    // Nothing to fetch and nothing failed is no data, not a failure.
    ui::UIBackgroundFetchResult result = ui::UIBackgroundFetchResult::NewData;
    // An error outweighs the count: three cities and a local error report failed, three cities
    // without an error report new data.
    if (fetch->userError || fetch->localError) result = ui::UIBackgroundFetchResult::Failed;
    else if (*fetch->users == 0) result = ui::UIBackgroundFetchResult::NoData;
    if (self && self->container_ && self->container_->pageController()) {
      self->container_->pageController()->diagnostics().updatePROGNELDebugMessage(
          static_cast<int>(result), fetch->userError ? fetch->userError->description() : std::string(),
          fetch->localError ? fetch->localError->description() : std::string());
    }
    report(result);
  };
  container_->updateUserCitiesWithCompletion([fetch, finish](const std::vector<pw::CityPtr>& cities,
                                                             const std::optional<platform::Error>& error) {
    fetch->users = cities.size();
    fetch->userError = error;
    if (error) appDebugLog().error("PROGNEL Debug: User Cities Returned %@", error->description());
    else appDebugLog().log("PROGNEL Debug: User Cities Returned %zu cities", cities.size());
    finish();
  });
  // A launch into the background skips setLocationTrackingEnabled, which otherwise sets this
  // delegate, so it is set here too.
  locationManager()->setDelegate(std::static_pointer_cast<pw::WeatherLocationManagerDelegate>(shared_from_this()));
  if (!container_->displayedLocalWeatherCity()) {
    // With no local city that half counts as done at once. Calling finish directly covers the case
    // where the listed cities have answered already; if not, their own callback completes the
    // fetch.
    fetch->localDone = true;
    return finish();
  }
  container_->updateLocalCityWithCompletion([fetch, finish](const std::optional<platform::Error>& error) {
    fetch->localDone = true;
    // Not allowed or nothing to ask is no failure of the fetch.
    if (error && error->code() != pw::kWeatherErrorNotAuthorized && error->code() != pw::kWeatherErrorNoLocation) {
      fetch->localError = error;
    }
    if (error) appDebugLog().error("PROGNEL Debug: Local Returned %@", error->description());
    else appDebugLog().log("PROGNEL Debug: Local Weather City updated w/o error");
    finish();
  });
}

// Builds at most four items: the local city, two others and the add action, which is always last.
// With a local Rome and the listed Rome, Paris, Oslo and Lima the result is Rome, Paris, Oslo, Add
// City. The whole list is replaced on each call.
void WeatherApplication::updateShortcutItems() {
  std::vector<ui::UIApplicationShortcutItem> items;
  std::string localName;
  if (appPrefs().isLocalWeatherEnabled()) {
    if (auto local = appPrefs().localWeatherCity(); local && !local->name.empty()) {
      localName = local->name;
      items.push_back({kShortcutCurrentLocation, local->name, std::nullopt, std::nullopt,
                       platform::Dictionary{{"url", platform::Value(URLForCity(*local))}}});
    }
  }
  int cities = 0;
  if (container_) {
    for (const auto& c : container_->cities()) {
      if (cities == 2) break;
      // Skipped cities do not count towards the two. One with the same name as the local item is
      // left out, so that the menu does not show that name twice.
      if (c->isLocalWeatherCity || c->name.empty() || c->name == localName) continue;
      items.push_back({kShortcutCity, c->name, std::nullopt, std::nullopt, platform::Dictionary{{"url", platform::Value(URLForCity(*c))}}});
      ++cities;
    }
  }
  items.push_back({kShortcutAdd, "Add City", std::nullopt, std::nullopt, {}});
  shortcutItems = items;
}

// Returns true only when a city was shown. It tries the local city, then one already listed, and
// last adds a new one, for which the URL must hold both name and zone.
bool WeatherApplication::applicationOpenURL(ui::UIApplication&, const std::string& url, const platform::Dictionary&) {
  const auto parsed = parseWeatherURL(url);
  if (!parsed || !container_) {
    appGeneralLog().error("Ignoring a URL that is not the weather app's");
    return false;
  }
  (void)appPrefs().synchronizeStateToDisk();
  container_->reloadLocalCity();
  if (parsed->locationID == pw::kLocalWeatherCityID) {
    // The local city, when displayed, is the first page, hence index 0 below. If it is not
    // displayed the URL is refused, even if it carries a name and a zone.
    if (!container_->displayedLocalWeatherCity()) return false;
    container_->showCityAtIndex(0, false);
    return true;
  }
  if (container_->showCityWithLocationID(parsed->locationID)) return true;
  if (parsed->name.empty() || parsed->timeZone.empty()) return false;
  // A city not listed yet is added through the list's own checks.
  pw::WFLocation place;
  place.locationID = parsed->locationID;
  place.displayName = parsed->name;
  place.timeZone = parsed->timeZone;
  const auto outcome = container_->addPickedLocation(place);
  // Any outcome other than Added leaves the display alone and counts as not handled.
  if (outcome != WAContainerViewController::AddOutcome::Added) return false;
  container_->showCityAtIndex(container_->pageController()->activeCityIndex(), false);
  return true;
}

// The wrist activity names its city by location ID and always leads to the detail view; the
// application's own names the view and the city by text. True means the type was accepted, even
// when there was nothing to show; an unknown type with user info gives false while a container
// exists.
bool WeatherApplication::applicationContinueUserActivity(ui::UIApplication&, const ui::NSUserActivity& activity,
                                                         std::function<void(const std::vector<std::shared_ptr<ui::UIResponder>>&)>) {
  if (activity.userInfo.empty() || !container_) return true;
  std::string destination, cityName, locationID;
  // A missing value, one that is not a string and one over 200 bytes all read as empty, so the
  // checks below need only test for empty.
  auto text = [&](const char* key) {
    const std::string* s = activity.userInfo.get(key).asString();
    return s && s->size() <= 200 ? *s : std::string();
  };
  if (activity.activityType == kWristUserActivityType) {
    destination = kCityDetailView;
    locationID = text(kLocationIDKey);
  } else if (activity.activityType == kUserActivityType) {
    destination = text(kDestViewKey);
    cityName = text(kCityNameKey);
  } else {
    return false;
  }
  if (destination.empty() && cityName.empty()) return true;
  // The page already active serves when no city matches, and the first page when none is active.
  std::int64_t fallback = container_->pageController()->activeCityIndex();
  if (fallback == pw::kNotFound) fallback = 0;
  if (destination == kCityListView) {
    container_->showCardListFromCityAtIndex(fallback, true);
    return true;
  }
  if (container_->cities().empty()) return true;
  std::int64_t index = fallback;
  if ((cityName == kLocalCityMarker || locationID == pw::kLocalWeatherCityID) && container_->displayedLocalWeatherCity()) {
    index = 0;
  } else {
    const auto& cities = container_->cities();
    for (std::size_t i = 0; i < cities.size(); ++i) {
      // The local city is matched only by its marker or its ID above, never by name: an activity
      // for "Rome" goes to the listed Rome even if the local city has that name too.
      if (cities[i]->isLocalWeatherCity) continue;
      if ((!cityName.empty() && cities[i]->name == cityName) || (!locationID.empty() && cities[i]->locationID == locationID)) {
        index = static_cast<std::int64_t>(i);
        break;
      }
    }
  }
  container_->showCityAtIndex(index, true);
  return true;
}

void WeatherApplication::applicationPerformActionForShortcutItem(ui::UIApplication& app, const ui::UIApplicationShortcutItem& item,
                                                                 std::function<void(bool)> completion) {
  bool handled = false;
  if (item.type == kShortcutCurrentLocation || item.type == kShortcutCity) {
    const std::string* url = item.userInfo.get("url").asString();
    // City items go through the same parsing and checks as an opened URL, so an item without a
    // usable URL, or whose city can be neither found nor added, is reported as not handled.
    handled = url && applicationOpenURL(app, *url, {});
  } else if (item.type == kShortcutAdd && container_) {
    container_->showCityPicker(true);
    handled = true;
  }
  if (completion) completion(handled);
}

}  // namespace weather
