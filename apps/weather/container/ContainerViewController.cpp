/*
 * Keeps the list of cities and the two child controllers that show it, the swipeable pages and the
 * card list, in step with each other and with the saved preferences. A change copies `cities_`,
 * edits the copy and hands it to `setCities`, then sets the active city again and, where the
 * change is to last, saves and notifies other processes. Weather results arrive through the
 * updater callbacks and refresh the matching cells. A switch between pages and cards goes from
 * `beginInteractiveTransition` through `applyTransition` to `finishShowing`, driven by a pinch, a
 * spring or a direct call. `loadView` must run before most of this, since it creates both children
 * and then loads the cities.
 */
#include "apps/weather/container/ContainerViewController.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/log/Log.h"
#include "platform/notify/PostedState.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/weather/Formatting.h"
#include "platform/weather/WeatherLocationManager.h"

namespace weather {

namespace {

const platform::log::Logger& generalLog() { return platform::log::Logger::get("com.orvek.weather", "0"); }
const platform::log::Logger& updateLog() { return platform::log::Logger::get("com.orvek.weather", "4"); }

pw::WeatherPreferences& prefs() { return pw::WeatherPreferences::sharedPreferences(); }
pw::TWCCityUpdater& cityUpdater() { return pw::TWCCityUpdater::sharedCityUpdater(); }

// The update timer uses this value twice: as the delay before its first firing and as the gap
// between later ones.
constexpr double kUpdateInterval = 3600;
constexpr double kTransitionSeconds = 0.5;

// Leaves out the local city, which is updated by coordinate through the location updater instead.
// The order is kept, and entries must not be null.
std::vector<pw::CityPtr> userCities(const std::vector<pw::CityPtr>& cities) {
  std::vector<pw::CityPtr> out;
  for (const auto& c : cities) {
    if (!c->isLocalWeatherCity) out.push_back(c);
  }
  return out;
}

// The saved list as it shows: the local city first when local weather is on (else none),
// then the user's cities; what passes 20 stays saved but out of view.
std::vector<pw::CityPtr> composeShown(std::vector<pw::CityPtr> saved, std::vector<pw::CityPtr>& hidden) {
  // With local weather on and 20 user cities saved, the local city takes the first place, 19 user
  // cities follow, and the twentieth goes to `hidden`. With local weather off, a saved local city
  // ends up in neither list, so the next save no longer contains it.
  std::vector<pw::CityPtr> shown;
  const bool localOn = prefs().isLocalWeatherEnabled();
  pw::CityPtr local;
  for (auto& c : saved) {
    // Should the saved list hold more than one local city, the last one wins and the others are
    // dropped below.
    if (c->isLocalWeatherCity) local = c;
  }
  if (localOn) {
    if (!local) local = prefs().localWeatherCity();
    if (!local) {
      local = pw::City::make();
      local->isLocalWeatherCity = true;
      local->locationID = pw::kLocalWeatherCityID;
    }
    shown.push_back(local);
  }
  hidden.clear();
  for (auto& c : saved) {
    if (c->isLocalWeatherCity) continue;
    if (shown.size() < pw::kMaxCities) shown.push_back(c);
    else hidden.push_back(c);
  }
  return shown;
}

}  // namespace

WAContainerViewController::WAContainerViewController() = default;

// The last reachability seen, process-wide: it starts reachable.
bool& lastReachable() {
  // The value outlives any single container, so one built later starts from the last known state,
  // and a picker opened there is told the right thing without waiting for a change.
  static bool reachable = true;
  return reachable;
}

WAContainerViewController::~WAContainerViewController() {
  // The tokens are set in `loadView`; a container whose view was never loaded has nothing to
  // remove.
  if (reachabilityToken_) platform::reachability::SCNetworkReachabilityRemoveObserver(reachabilityToken_);
  if (localeObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(localeObserver_);
  stopUpdateTimer();
  spring_.reset();
  // An interaction ignore that a transition began ends with the container, whatever the
  // transition was doing: a rebuild mid-transition leaves the app taking touches.
  ignores_ = 0;
}

// Collapsed means pages and cards take turns on the whole view; otherwise they stand side by side.
// The override from the last size wins over the trait collection, and any class other than compact
// counts as not collapsed.
bool WAContainerViewController::isSplitViewCollapsed() const {
  return horizontalOverride_.value_or(traitCollection().horizontalSizeClass) == ui::UIUserInterfaceSizeClass::Compact;
}

// A phone 667 points wide is forced to compact and shows one child at a time. At 812 points, or on
// another kind of device, the override is cleared and the real trait collection decides. The limit
// of 736 itself still counts as compact.
void WAContainerViewController::updateOverrideTraitCollectionWithSize(ui::CGSize size) {
  if (ui::UIDevice::currentDevice().userInterfaceIdiom == ui::UIUserInterfaceIdiom::Phone && size.width <= 736)
    horizontalOverride_ = ui::UIUserInterfaceSizeClass::Compact;
  else
    horizontalOverride_.reset();
}

// The override is settled first, for the new size, so `isSplitViewCollapsed` already answers for
// it while the children are told. Either child may still be null before `loadView`.
void WAContainerViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  updateOverrideTraitCollectionWithSize(size);
  for (auto controller : {std::static_pointer_cast<ui::UIViewController>(pages_), std::static_pointer_cast<ui::UIViewController>(cards_)}) {
    if (controller) controller->viewWillTransitionToSize(sizeForChildContentContainer(*controller, size), coordinator);
  }
}

// Only a change of the horizontal class leads to a rebuild. The delegate is called last, so
// nothing here runs after it has had its turn.
void WAContainerViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UIViewController::traitCollectionDidChange(previous);
  if (delegate_ && traitCollection().horizontalSizeClass != previous.horizontalSizeClass)
    delegate_->containerViewControllerRebuildViewControllerHierarchy(*this);
}

void WAContainerViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::blackColor());
  setView(root);
  pages_ = std::make_shared<WAPageCollectionViewController>(this);
  cards_ = std::make_shared<WACardCollectionViewController>(this);
  // The cards go in first and the pages second, so the pages lie on top; the shrinking page in
  // `applyTransition` uncovers the cards beneath it.
  for (auto controller : {std::static_pointer_cast<ui::UIViewController>(cards_), std::static_pointer_cast<ui::UIViewController>(pages_)}) {
    addChildViewController(controller);
    root->addSubview(controller->view());
    controller->didMoveToParentViewController(this);
  }
  // `shared_from_this` needs a container that a shared pointer already owns, so the view cannot be
  // loaded from the constructor.
  std::shared_ptr<pw::CityUpdaterDelegate> self = std::static_pointer_cast<WAContainerViewController>(shared_from_this());
  cityUpdater().setDelegate(self);
  pw::TWCLocationUpdater::sharedLocationUpdater().setDelegate(self);
  // The callbacks below capture `this` without owning it. Each one tests this token first and
  // returns once it has expired, which covers a call that comes after the container is gone.
  std::weak_ptr<int> alive = alive_;
  // Over the pages and the cards alike.
  pinch_ = std::make_shared<ui::UIPinchGestureRecognizer>([this, alive](ui::UIGestureRecognizer& g) {
    if (!alive.expired()) handlePinch(static_cast<ui::UIPinchGestureRecognizer&>(g));
  });
  root->addGestureRecognizer(pinch_);
  // A new locale: the cards' clocks are formatted again.
  localeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::NSCurrentLocaleDidChangeNotification, nullptr, [this, alive](const ui::NSNotification&) {
        if (alive.expired()) return;
        CityView::resetLocale();
        for (auto& cell : cards_->cells()) cell->updateClock();
      });
  reachabilityToken_ = platform::reachability::SCNetworkReachabilityAddObserver("weather-server", [this, alive](bool reachable, std::uint32_t) {
    if (!alive.expired()) reachabilityChanged(reachable);
  });
  // This comes last because `setCities` only stores the list while the children are missing, and
  // loading also sets the active page.
  loadCities();
}

void WAContainerViewController::viewDidLayoutSubviews() {
  const auto bounds = view()->bounds();
  updateOverrideTraitCollectionWithSize(bounds.size);
  pages_->view()->setFrame(bounds);
  cards_->view()->setFrame(bounds);
  // A layout pass in the middle of a switch applies the current progress again, so the views do
  // not jump to either end. At rest the progress is 1 for the card list and 0 for the pages.
  applyTransition(transitionMode_ == TransitionMode::None ? (showingCardList_ ? 1.0 : 0.0) : transitionProgress_);
}

// The one place where `cities_` is replaced, so both children get the same list. The argument is
// taken by value, which lets callers pass an edited copy. With `reloadUI` false the caller must
// reload both children itself, as `reloadCitiesFromPrefs` does. The active city is not touched
// here, so callers set it afterwards.
void WAContainerViewController::setCities(std::vector<pw::CityPtr> cities, bool reloadUI) {
  cities_ = std::move(cities);
  if (!pages_) return;
  pages_->setCities(cities_);
  cards_->setCities(cities_);
  if (reloadUI) {
    pages_->reloadData();
    cards_->reloadData();
  }
}

// Runs once per container; a second call prints a message and changes nothing. With no city to
// show it stops early, with no active city and no update timer.
void WAContainerViewController::loadCities() {
  if (performedInitialCityLoad_) {
    std::fprintf(stderr, "sanity check to make sure -loadCities is only called once per launch\n");
    return;
  }
  performedInitialCityLoad_ = true;
  const std::vector<pw::CityPtr> stored = prefs().loadSavedCities();
  std::vector<pw::CityPtr> saved = composeShown(stored, hiddenByLocalCity_);
  // Only the first entry is tested, because `composeShown` puts the local city there. The two
  // flags differ when, say, local weather was turned off since the last save; the list is then
  // saved again, after the cities and the active index that the save reads are in place.
  const bool storedLocal = !stored.empty() && stored.front()->isLocalWeatherCity;
  const bool shownLocal = !saved.empty() && saved.front()->isLocalWeatherCity;
  discardOldData();
  setCities(saved, true);
  if (saved.empty()) {
    pages_->setActiveCity(nullptr);
    return;
  }
  const std::int64_t active = prefs().loadActiveCity();
  showingCardList_ = prefs().readDefaultValueForKey(pw::kShowingCardListKey).boolValue(false);
  // A stored index outside the list falls back to the first city: with 3 cities, 2 is kept while 3
  // and -1 become 0.
  pages_->setActiveCityIndex(active >= 0 && active < static_cast<std::int64_t>(saved.size()) ? active : 0);
  if (showingCardList_) cards_->startClock();
  // The local city came or went with the authorisation since the last save.
  if (storedLocal != shownLocal) notifyOfCityListPrefChange();
  for (const auto& city : saved) {
    if (!city->isLocalWeatherCity) cityUpdater().updateWeatherForCity(city);
  }
  startUpdateTimer();
}

void WAContainerViewController::reloadCities() {
  auto saved = composeShown(prefs().loadSavedCities(), hiddenByLocalCity_);
  // The local city already on display replaces the one just composed, so the object that holds its
  // current weather stays in the list.
  if (auto local = displayedLocalWeatherCity(); local && !saved.empty() && saved.front()->isLocalWeatherCity) saved.front() = local;
  setCities(saved, true);
  if (!cities_.empty()) updateAllCities();
  else showCityPicker(true);
  pages_->setActiveCity(nullptr);
}

// Brings the list in line with what is saved, reusing the listed objects. `composeShown` also
// refreshes the hidden cities as a side effect, even when the shown list turns out the same.
void WAContainerViewController::reloadCitiesFromPrefs() {
  std::vector<pw::CityPtr> wanted = composeShown(prefs().loadSavedCities(), hiddenByLocalCity_);
  // Identifiers decide: a listed city the other process kept stays the same object, with
  // its weather, even when the count is the same and other cities changed.
  bool same = wanted.size() == cities_.size();
  // The comparison goes position by position, so the same cities in another order count as a
  // change and the list is rebuilt in the saved order.
  for (std::size_t i = 0; same && i < wanted.size(); ++i) same = wanted[i]->locationID == cities_[i]->locationID;
  std::vector<pw::CityPtr> fresh;
  if (same) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      // Objects read from the preferences may be new ones for the same place. Only the name is
      // taken over, so weather already held by the listed city survives a rename.
      if (wanted[i] != cities_[i]) cities_[i]->name = wanted[i]->name;
    }
    fresh = cities_;
  } else {
    for (auto& w : wanted) {
      pw::CityPtr kept;
      for (const auto& c : cities_) {
        if (c->locationID == w->locationID) kept = c;
      }
      if (kept && kept != w) kept->name = w->name;
      fresh.push_back(kept ? kept : w);
    }
    // No reload here: both children are reloaded once further down, whichever branch was taken.
    setCities(fresh, false);
  }
  if (!cities_.empty()) {
    std::int64_t active = prefs().loadActiveCity();
    if (active < 0 || active >= static_cast<std::int64_t>(cities_.size())) active = 0;
    pages_->reloadData();
    cards_->reloadData();
    pages_->setActiveCityIndex(active);
    // Only the cities new to the list are asked for: updates under way keep going, so a
    // burst of posts from another process asks nothing more and cancels nothing.
    for (const auto& c : cities_) {
      if (!c->isLocalWeatherCity && !c->hasWeather() && !c->isUpdating) cityUpdater().updateWeatherForCity(c);
    }
  } else {
    pages_->setActiveCity(nullptr);
    pages_->reloadData();
    cards_->reloadData();
  }
  generalLog().log("Reloaded %d cities from the preferences", static_cast<int>(cities_.size()));
}

// Cities on display keep their places and their objects; new ones are added at the end until the
// limit is reached. If several are added, only the last becomes active and is asked for its
// weather here.
void WAContainerViewController::reloadCitiesAfterExternalAddition() {
  auto saved = prefs().loadSavedCities();
  auto list = cities_;
  pw::CityPtr last;
  // Any saved city not listed yet is appended, wherever it stands in the saved list.
  for (const auto& s : saved) {
    if (list.size() >= pw::kMaxCities) break;
    const bool listed = std::any_of(list.begin(), list.end(), [&](const pw::CityPtr& c) { return c->locationID == s->locationID; });
    if (!listed) {
      list.push_back(s);
      last = s;
    }
  }
  setCities(list, true);
  if (last) {
    pages_->setActiveCity(last);
    cityUpdater().updateWeatherForCity(last);
  }
}

void WAContainerViewController::saveStateToDisk() {
  // The shown list (the local city first when it shows) and the saved cities it keeps out
  // of view, with the active index of the shown list: one write.
  std::vector<pw::CityPtr> saved = cities_;
  for (const auto& h : hiddenByLocalCity_) saved.push_back(h);
  std::int64_t active = pages_ ? pages_->activeCityIndex() : 0;
  // With no active page the first position is saved. Hidden cities are appended behind the shown
  // ones, so the index means the same place in the combined list.
  if (active == pw::kNotFound) active = 0;
  auto result = prefs().saveToDiskWithCities(saved, active);
  if (!result) generalLog().error("Cannot save the city list: %@", result.error().description());
  // The local city is stored on its own too, but only once it has weather, so an empty one does
  // not replace stored data.
  if (auto local = displayedLocalWeatherCity(); local && local->hasWeather()) (void)prefs().setLocalWeatherCity(*local);
}

// The save must come before the posts, because a listener that reads the preferences at once would
// otherwise get the old list. The second post carries this process's identifier as its state.
void WAContainerViewController::notifyOfCityListPrefChange() {
  saveStateToDisk();
  platform::notify::post(pw::kCityListPrefsChangedNotification);
  platform::notify::postWithState(pw::kWeatherPrefAppToPrefsDidUpdate, static_cast<std::uint64_t>(::getpid()));
}

// Removes the transient cities and moves the active index with them. If nothing was transient, it
// returns without a reload or a save.
void WAContainerViewController::purgeTransientCities() {
  const std::int64_t active = pages_ ? pages_->activeCityIndex() : pw::kNotFound;
  std::vector<pw::CityPtr> kept;
  std::int64_t newActive = pw::kNotFound;
  for (std::size_t i = 0; i < cities_.size(); ++i) {
    if (!cities_[i]->isTransient) {
      if (static_cast<std::int64_t>(i) == active) newActive = static_cast<std::int64_t>(kept.size());
      kept.push_back(cities_[i]);
    }
  }
  if (newActive == pw::kNotFound && active != pw::kNotFound && !kept.empty()) {
    // The active city was transient: the nearest remaining one before it, else the first.
    std::int64_t before = 0;
    for (std::size_t i = 0; i < cities_.size() && static_cast<std::int64_t>(i) < active; ++i) before += !cities_[i]->isTransient;
    // `before` counts the remaining cities ahead of the active one, so the nearest has position
    // `before - 1`. With kept, transient, kept, transient and index 3 active, `before` is 2 and
    // the new index is 1, the second kept city. With none ahead it is 0.
    newActive = std::min<std::int64_t>(before > 0 ? before - 1 : 0, static_cast<std::int64_t>(kept.size()) - 1);
  }
  if (kept.size() == cities_.size()) return;
  setCities(kept, true);
  pages_->setActiveCityIndex(kept.empty() ? pw::kNotFound : newActive);
  saveStateToDisk();
}

void WAContainerViewController::discardOldData() {
  // The time is read once, so all cities are judged against the same moment.
  const double now = platform::Date::now().unixTime();
  for (const auto& c : cities_) c->discardDataIfNeeded(now);
}

// Neither duplicates nor the limit are checked here; `addPickedLocation` does that before calling.
// A transient city is shown without a save or a notification.
void WAContainerViewController::addAndUpdateViewsForCity(const pw::CityPtr& city) {
  auto list = cities_;
  list.push_back(city);
  cityUpdater().updateWeatherForCity(city);
  setCities(list, true);
  pages_->setActiveCity(city);
  if (!city->isTransient) notifyOfCityListPrefChange();
}

WAContainerViewController::AddOutcome WAContainerViewController::addPickedLocation(const pw::WFLocation& location) {
  auto probe = pw::City::make();
  probe->name = location.displayName;
  probe->locationID = location.locationID;
  probe->latitude = location.latitude;
  probe->longitude = location.longitude;
  probe->timeZone = location.timeZone;
  generalLog().log("weatherLocation.displayName: %@", location.displayName);
  // Duplicates are looked for before the checks on validity and room, so picking a listed city
  // still brings up its page when the list is full.
  for (std::size_t i = 0; i < cities_.size(); ++i) {
    if (cities_[i]->isDuplicateOfCity(*probe)) {
      generalLog().log("Added a city that already exists in the list. Showing existing city instead of creating duplicate.");
      pages_->setActiveCityIndex(static_cast<std::int64_t>(i));
      return AddOutcome::ShownExisting;
    }
  }
  // A name whose size is 200 still passes; an empty one or one of 201 does not. Nothing has been
  // changed at this point, so a refusal leaves the list as it was.
  if (!pw::isValidLocationID(probe->locationID.data(), probe->locationID.size()) || probe->name.empty() ||
      probe->name.size() > 200) {
    generalLog().error("Cannot add city. City does not have location ID and is not valid");
    return AddOutcome::Invalid;
  }
  if (cities_.size() >= pw::kMaxCities) {
    generalLog().error("Cannot add city. The maximum of %d cities is reached", static_cast<int>(pw::kMaxCities));
    return AddOutcome::Full;
  }
  addAndUpdateViewsForCity(probe);
  return AddOutcome::Added;
}

// The first match is shown without animation. When none matches, the current page and view stay as
// they are.
bool WAContainerViewController::showCityWithLocationID(const std::string& locationID) {
  for (std::size_t i = 0; i < cities_.size(); ++i) {
    if (cities_[i]->locationID == locationID) {
      showCityAtIndex(static_cast<std::int64_t>(i), false);
      return true;
    }
  }
  return false;
}

void WAContainerViewController::cityPickerViewControllerDidPickLocation(CityPickerViewController& picker, const pw::WFLocation& location) {
  const auto outcome = addPickedLocation(location);
  picker.willHide();
  dismissViewControllerAnimated(false);
  // `addPickedLocation` has already made the new or existing city active, so this call only has to
  // bring the pages forward. After a refused pick the view behind the picker stays as it was.
  if (outcome == AddOutcome::Added || outcome == AddOutcome::ShownExisting) showCityAtIndex(pages_->activeCityIndex(), false);
}

void WAContainerViewController::cityPickerViewControllerDidCancel(CityPickerViewController& picker) {
  picker.willHide();
  dismissViewControllerAnimated(false);
}

bool WAContainerViewController::deleteCityAtIndex(std::int64_t index, bool, std::function<void()> completion) {
  // A position outside the list deletes nothing.
  if (index < 0 || index >= static_cast<std::int64_t>(cities_.size())) return false;
  // Works on a copy, so `cities_` stays whole until `setCities` replaces it.
  auto list = cities_;
  auto active = pages_->activeCity();
  const auto removed = list[static_cast<std::size_t>(index)];
  list.erase(list.begin() + index);
  if (removed == active) {
    // The city that moved into the freed position becomes active, or the new last one when the end
    // was deleted. Deleting index 19 of 20 leaves 19 cities and gives min(19, 18) = 18. This is
    // settled before a hidden city is appended, so that one is not chosen by accident.
    active = list.empty() ? nullptr : list[std::min<std::size_t>(static_cast<std::size_t>(index), list.size() - 1)];
  }
  // A saved city the local city kept out of view takes the freed place.
  if (!hiddenByLocalCity_.empty() && list.size() < pw::kMaxCities) {
    list.push_back(hiddenByLocalCity_.front());
    hiddenByLocalCity_.erase(hiddenByLocalCity_.begin());
  }
  setCities(list, true);
  // The active city is set by object, not by position, because deleting an earlier city shifts the
  // index of those behind it.
  pages_->setActiveCity(active);
  notifyOfCityListPrefChange();
  // The completion runs before this method returns, after the list is saved. It is not called when
  // the index was refused.
  if (completion) completion();
  return true;
}

// Matches the object itself, not its identifier: another object for the same place is not found
// and deletes nothing.
bool WAContainerViewController::deleteCity(const pw::CityPtr& city, bool animate, std::function<void()> completion) {
  auto it = std::find(cities_.begin(), cities_.end(), city);
  if (it == cities_.end()) return false;
  return deleteCityAtIndex(it - cities_.begin(), animate, std::move(completion));
}

// The active city is remembered by object, so the page follows it to its new position. With
// `saveImmediately` false nothing is written, which lets a drag make many exchanges and save once
// at its end.
bool WAContainerViewController::exchangeCityAtIndex(std::int64_t a, std::int64_t b, bool saveImmediately) {
  const auto n = static_cast<std::int64_t>(cities_.size());
  if (a < 0 || b < 0 || a >= n || b >= n) return false;
  auto list = cities_;
  const auto active = pages_->activeCity();
  std::swap(list[static_cast<std::size_t>(a)], list[static_cast<std::size_t>(b)]);
  setCities(list, true);
  pages_->setActiveCity(active);
  if (saveImmediately) notifyOfCityListPrefChange();
  return true;
}

// Both conditions count: the first city must be the local one and local weather must still be on.
// Null means that no local city is on display.
pw::CityPtr WAContainerViewController::displayedLocalWeatherCity() const {
  if (!cities_.empty() && cities_.front()->isLocalWeatherCity && prefs().isLocalWeatherEnabled()) return cities_.front();
  return nullptr;
}

void WAContainerViewController::reloadLocalCity() {
  auto shown = displayedLocalWeatherCity();
  auto stored = prefs().localWeatherCity();
  if (!shown || !stored) return;
  // Stored data only fills a city that has none, so newer weather already on display is not
  // overwritten.
  if (!shown->hasWeather()) shown->populateWithDataFromCity(*stored);
  pages_->updateUIForCity(shown);
  cards_->updateUIForCity(shown);
}

void WAContainerViewController::setLocalWeatherEnabled(bool enabled) {
  const bool first = !cities_.empty() && cities_.front()->isLocalWeatherCity;
  // Compared before the list changes, so asking for the state it already has saves nothing and
  // posts nothing.
  const bool changed = first != enabled;
  if (enabled) {
    addLocalWeatherCityIfNeeded();
  } else if (first) {
    auto list = cities_;
    list.erase(list.begin());
    auto active = pages_->activeCity();
    // `cities_` still holds the old list here, so its front is the local city being removed. If
    // that was active, the first remaining city takes over.
    if (active == cities_.front()) active = list.empty() ? nullptr : list.front();
    // The saved city the local city kept out of view comes back.
    for (const auto& h : hiddenByLocalCity_) {
      if (list.size() < pw::kMaxCities) list.push_back(h);
    }
    hiddenByLocalCity_.clear();
    setCities(list, true);
    pages_->setActiveCity(active);
  }
  if (changed) {
    saveStateToDisk();
    platform::notify::postWithState(pw::kWeatherPrefAppToPrefsDidUpdate, static_cast<std::uint64_t>(::getpid()));
    // Turning local weather off can leave no city at all; the picker then opens so that one can be
    // added.
    if (cities_.empty()) showCityPicker(true);
  }
}

void WAContainerViewController::addLocalWeatherCityIfNeeded() {
  if (!cities_.empty() && cities_.front()->isLocalWeatherCity) return;
  auto local = prefs().localWeatherCity();
  if (!local) {
    local = pw::City::make();
    local->isLocalWeatherCity = true;
    local->locationID = pw::kLocalWeatherCityID;
  }
  // Remembered before the insertion, since each city moves one place back. With nothing active,
  // the local city at index 0 is chosen.
  const auto active = pages_ ? pages_->activeCity() : nullptr;
  auto list = cities_;
  list.insert(list.begin(), local);
  // With 20 cities the last one leaves the shown list only: it stays saved.
  while (list.size() > pw::kMaxCities) {
    // The city pushed out goes to the front of the hidden ones, so the shown and hidden cities
    // together keep the saved order. With 20 cities shown, the local one makes 21 and the
    // twentieth user city moves over.
    hiddenByLocalCity_.insert(hiddenByLocalCity_.begin(), list.back());
    list.pop_back();
  }
  setCities(list, true);
  if (active) pages_->setActiveCity(active);
  else pages_->setActiveCityIndex(0);
  if (cards_ && cards_->view()) cards_->startClock();
}

// User cities are requested by the city updater, the local one by coordinate. The local city is
// passed over while no location is known.
void WAContainerViewController::updateAllCities() {
  ui::NSNotificationCenter::defaultCenter().postNotificationName(pw::kBeganDataRequestNotification);
  cityUpdater().updateWeatherForCities(userCities(cities_));
  if (auto local = displayedLocalWeatherCity()) {
    auto location = pw::WeatherLocationManager::shared()->location();
    if (location) pw::TWCLocationUpdater::sharedLocationUpdater().updateWeatherForLocation(location->latitude, location->longitude, local);
  }
}

// Asks only for cities with no weather and no request under way, so those already loaded are left
// alone.
void WAContainerViewController::reloadFailedCities() {
  for (const auto& c : cities_) {
    if (!c->isLocalWeatherCity && !c->hasWeather() && !c->isUpdating) cityUpdater().updateWeatherForCity(c);
  }
}

void WAContainerViewController::updateUserCitiesWithCompletion(
    std::function<void(const std::vector<pw::CityPtr>&, const std::optional<platform::Error>&)> completion) {
  cityUpdater().updateWeatherForCities(userCities(cities_), std::move(completion));
}

void WAContainerViewController::updateLocalCityWithCompletion(std::function<void(const std::optional<platform::Error>&)> completion) {
  auto manager = pw::WeatherLocationManager::shared();
  // Each way out of this method ends in this wrapper, so location tracking is switched off and the
  // completion is called on errors and early returns too. It does not capture the container, so a
  // late answer does not depend on it.
  auto wrapper = [manager, completion](const std::optional<platform::Error>& error) {
    manager->setLocationTrackingActive(false);
    if (completion) completion(error);
  };
  if (!manager->localWeatherAuthorized()) {
    return wrapper(platform::Error::withDescription(pw::kWeatherErrorDomain, pw::kWeatherErrorNotAuthorized, "local weather is not allowed"));
  }
  auto local = displayedLocalWeatherCity();
  // Weather updated 14 minutes ago counts as current and reports success without a request; at 15
  // minutes or more a new one is made. An update time of 0 does not count as current.
  if (local && local->updateTime > 0 && platform::Date::now().unixTime() - local->updateTime < 15 * 60) return wrapper(std::nullopt);
  manager->setLocationTrackingReady(true, true);
  manager->forceLocationUpdate();
  // Read straight after the forced update, with no wait here: the request uses the location the
  // manager holds at this moment, and without one the method reports an error.
  auto location = manager->location();
  if (!location || !local) {
    return wrapper(platform::Error::withDescription(pw::kWeatherErrorDomain, pw::kWeatherErrorNoLocation, "no location or no local city"));
  }
  pw::TWCLocationUpdater::sharedLocationUpdater().updateWeatherForLocation(
      location->latitude, location->longitude, local,
      [wrapper](const pw::CityPtr&, const std::optional<platform::Error>& error) { wrapper(error); });
}

void WAContainerViewController::cityDidUpdateWeather(const pw::CityPtr& city) {
  ui::NSNotificationCenter::defaultCenter().postNotificationName(pw::kRestStateNotification);
  // Each delivered result starts the timer over, so the automatic update counts from the last
  // success and not from the last firing. While suspended, this call only cancels.
  startUpdateTimer();
  if (!pages_) return;
  pages_->updateUIForCity(city);
  cards_->updateUIForCity(city);
  if (city->isLocalWeatherCity) {
    (void)prefs().setLocalWeatherCity(*city);
    saveStateToDisk();
  }
}

void WAContainerViewController::cityFailedToUpdateWithError(const pw::CityPtr& city, const platform::Error& error) {
  // Posted for failure as well as success, so the request announced by `updateAllCities` also
  // comes to rest when it fails. Cells and timer are left as they are.
  ui::NSNotificationCenter::defaultCenter().postNotificationName(pw::kRestStateNotification);
  // The place is the user's: it stays out of the log's clear text.
  updateLog().error("Error updating '%@': %{public}@", city->name, error.description());
}

void WAContainerViewController::startUpdateTimer() {
  stopUpdateTimer();
  // The check comes after the old timer is stopped, so a weather answer that lands during
  // suspension cannot start a new one.
  if (suspended_) return;
  timer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<int> alive = alive_;
  timer_->setEventHandler([this, alive] {
    if (alive.expired()) return;
    updateAllCities();
  });
  timer_->scheduleRepeating(kUpdateInterval, kUpdateInterval);
  timer_->start();
}

void WAContainerViewController::stopUpdateTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void WAContainerViewController::suspend() {
  // Set before anything else, because `startUpdateTimer` reads it to refuse a restart.
  suspended_ = true;
  stopUpdateTimer();
  if (cards_) cards_->stopClock();
  if (presentedViewController()) dismissViewControllerAnimated(false);
}

void WAContainerViewController::resume() {
  // Cleared first, or `startUpdateTimer` below would return without a timer.
  suspended_ = false;
  reloadLocalCity();
  updateAllCities();
  startUpdateTimer();
  if (showingCardList_ && cards_) cards_->startClock();
}

void WAContainerViewController::showCityPicker(bool animated) {
  if (presentedViewController()) return;
  // The container keeps no pointer of its own to the picker. `cityPicker` finds it through the
  // presented controller, and returns null when nothing or something else is presented.
  auto picker = std::make_shared<CityPickerViewController>(this);
  picker->setNetworkReachable(lastReachable());
  presentViewController(picker, animated);
  picker->didShow();
}

CityPickerViewController* WAContainerViewController::cityPicker() const {
  return dynamic_cast<CityPickerViewController*>(presentedViewController().get());
}

// Places both children for an absolute progress: 0 is the page alone, 1 the card list alone,
// whichever way the switch runs. It can be repeated with the same value, which layout passes rely
// on.
void WAContainerViewController::applyTransition(double progress) {
  if (!pages_ || !pages_->isViewLoaded()) return;
  const auto bounds = view()->bounds();
  if (!isSplitViewCollapsed()) {
    // Side by side: the card list in its column, the page beside it, both whole.
    const double primary = std::round(bounds.width() * kPrimaryColumnWidthFraction);
    for (auto* v : {pages_->view().get(), cards_->view().get()}) {
      v->setHidden(false);
      v->setAlpha(1);
    }
    cards_->view()->setFrame({0, 0, primary, bounds.height()});
    pages_->view()->setFrame({primary + 1, 0, bounds.width() - primary - 1, bounds.height()});
    cards_->startClock();
    return;
  }
  // Pages shrink and fade into the list; the cards come up under them.
  const double scale = 1 - 0.25 * progress;
  auto* page = pages_->view().get();
  page->setHidden(progress >= 1);
  cards_->view()->setHidden(progress <= 0);
  page->setAlpha(1 - progress);
  page->setFrame({bounds.width() * (1 - scale) / 2, bounds.height() * (1 - scale) / 2, bounds.width() * scale,
                  bounds.height() * scale});
  cards_->view()->setAlpha(progress);
  cards_->view()->setFrame(bounds);
  // The city's card grows into its page (or shrinks out of it) as the two trade places.
  if (transitionMode_ != TransitionMode::None) cards_->setPivotTransitionProgress(progress);
}

// The common end of animated and direct switches. It undoes one interaction ignore, so a caller
// that did not come through `beginInteractiveTransition` must add one first.
void WAContainerViewController::finishShowing(bool cardList) {
  if (cardList != showingCardList_) cards_->cancelDeletion(false);
  showingCardList_ = cardList;
  // Cleared before the last `applyTransition` below, which then leaves the pivot progress alone
  // once the pivot transition has ended.
  transitionMode_ = TransitionMode::None;
  pages_->setTargetPage(std::nullopt);
  transitionProgress_ = cardList ? 1 : 0;
  cards_->setPivotTransitionProgress(transitionProgress_);
  cards_->endPivotTransition();
  if (ignores_ > 0) --ignores_;
  view()->setUserInteractionEnabled(ignores_ == 0);
  applyTransition(transitionProgress_);
  if (cardList) cards_->startClock();
  else cards_->stopClock();
  (void)prefs().writeDefaultValue(platform::Value(cardList), pw::kShowingCardListKey);
  // The completions are moved out before they run. One that starts another switch adds its own
  // completion to the emptied list, not to the one being walked.
  auto shown = std::move(shown_);
  shown_.clear();
  for (auto& completion : shown) completion();
}

void WAContainerViewController::showCardListFromCityAtIndex(std::int64_t index, bool animated, std::function<void()> completion) {
  if (index != pw::kNotFound) pages_->setActiveCityIndex(index);
  if (!isSplitViewCollapsed()) {
    // The list's column shows already.
    if (completion) completion();
    return;
  }
  // Queued before the switch is tried: if another is already under way, the new one is refused and
  // this completion waits for `finishShowing` to end the running one.
  if (completion) shown_.push_back(std::move(completion));
  if (!animated) {
    ++ignores_;
    return finishShowing(true);
  }
  if (beginInteractiveTransition(true)) return endInteractiveTransition(true);
  // Already there, or no city to show: nothing is under way that would call it.
  if (transitionMode_ == TransitionMode::None) {
    auto shown = std::move(shown_);
    shown_.clear();
    for (auto& done : shown) done();
  }
}

void WAContainerViewController::showCityAtIndex(std::int64_t index, bool animated, std::function<void()> completion) {
  if (cities_.empty()) {
    if (completion) completion();
    return;
  }
  pages_->setActiveCityIndex(index);
  if (completion) shown_.push_back(std::move(completion));
  // The page is on display already, so the waiting completions run at once. During a switch this
  // is passed over, and they run when it ends.
  if ((!showingCardList_ || !isSplitViewCollapsed()) && transitionMode_ == TransitionMode::None) {
    auto shown = std::move(shown_);
    shown_.clear();
    for (auto& done : shown) done();
    return;
  }
  if (!animated) {
    ++ignores_;
    return finishShowing(false);
  }
  if (beginInteractiveTransition(false)) endInteractiveTransition(true);
}

// Returns false and changes nothing when a switch is under way, the wanted side already shows,
// both sides stand side by side, or there is no city to make a card of. After true,
// `endInteractiveTransition` must follow, since touches stay off until `finishShowing`.
bool WAContainerViewController::beginInteractiveTransition(bool toCardList) {
  if (transitionMode_ != TransitionMode::None || toCardList == showingCardList_) return false;
  // Side by side there is nothing to switch between.
  if (!isSplitViewCollapsed()) return false;
  if (toCardList && cities_.empty()) return false;
  // A switch closes an open delete button first.
  cards_->cancelDeletion(false);
  transitionMode_ = toCardList ? TransitionMode::PagesToCardList : TransitionMode::CardListToPages;
  // The list's key line stays away while the list and the pages trade places.
  cards_->showKeyLine(false);
  ++ignores_;
  view()->setUserInteractionEnabled(false);
  cards_->reloadData();
  cards_->startClock();
  transitionProgress_ = toCardList ? 0 : 1;
  // The active page decides which card grows or shrinks, so callers set the active index before
  // they begin.
  cards_->beginPivotTransition(pages_->activeCityIndex(), toCardList);
  // Towards the pages, whatever scrolls the pages meanwhile lands on the page being opened.
  if (!toCardList) pages_->setTargetPage(pages_->activeCityIndex());
  applyTransition(transitionProgress_);
  return true;
}

void WAContainerViewController::updateInteractiveTransition(double progress) {
  if (transitionMode_ == TransitionMode::None) return;
  progress = std::clamp(progress, 0.0, 1.0);
  // Callers give the share of the switch that is done; the stored value always has 1 as the card
  // list. On the way to the pages, 0.3 done is stored as 0.7.
  transitionProgress_ = transitionMode_ == TransitionMode::PagesToCardList ? progress : 1 - progress;
  applyTransition(transitionProgress_);
}

void WAContainerViewController::endInteractiveTransition(bool finish) {
  if (transitionMode_ == TransitionMode::None) return;
  const bool toCards = transitionMode_ == TransitionMode::PagesToCardList;
  // Giving up means going back to the side the switch came from. The mode stays set while the
  // spring runs, so no other switch can begin until `finishShowing`.
  const bool cardList = finish ? toCards : !toCards;
  // The spring carries the rest of the way, from where the fingers left it.
  const double from = transitionProgress_, to = cardList ? 1.0 : 0.0;
  // A spring still under way is dropped without its ending: this one ends the switch.
  spring_.reset();
  struct Follower : WAAnimationDelegate {
    std::function<void(double)> progress;
    void animationDidUpdateProgress(WAAnimation&, double p) override { progress(p); }
  };
  auto follower = std::make_shared<Follower>();
  std::weak_ptr<int> alive = alive_;
  follower->progress = [this, alive, from, to](double p) {
    if (alive.expired()) return;
    // The spring's own progress is mapped onto the rest of the way. Let go at 0.4 and sent back to
    // 0, the switch stands at 0.4 + (0 - 0.4) * 0.5 = 0.2 when the spring is at 0.5.
    transitionProgress_ = from + (to - from) * p;
    applyTransition(transitionProgress_);
  };
  springFollower_ = follower;
  spring_ = std::make_shared<WAAnimation>();
  spring_->setDelegate(follower);
  spring_->setAnimationDuration(kTransitionSeconds);
  spring_->start(kTransitionSeconds, [this, alive, cardList] {
    if (!alive.expired()) finishShowing(cardList);
  });
}

// `pinching_` is true only between a `Began` that started a switch and its end. A pinch that was
// refused is therefore ignored in its later states and cannot move a switch driven by something
// else.
void WAContainerViewController::handlePinch(ui::UIPinchGestureRecognizer& pinch) {
  switch (pinch.state()) {
    case ui::UIGestureRecognizerState::Began: {
      pinching_ = false;
      if (transitionMode_ != TransitionMode::None || cities_.empty() || cityPicker()) return;
      // Closing fingers on a page go to the cards, spreading ones on the cards to a page.
      const bool toCards = !showingCardList_ && pinch.velocity() < 0;
      const bool toPage = showingCardList_ && pinch.velocity() > 0;
      if (!toCards && !toPage) return;
      // Fingers on the cards while a delete button shows only close the button.
      if (toPage && cards_->isShowingDeleteButton()) {
        cards_->cancelDeletion(true);
        return;
      }
      if (toPage) {
        std::int64_t index = 0;
        auto* list = cards_->listView();
        const auto at = pinch.locationInView(list);
        for (std::size_t i = 0; list && i < cards_->cells().size(); ++i) {
          // Cell frames and the pinch location share the list's coordinates. Where no card lies
          // under the fingers the index stays 0, and the first city opens.
          if (cards_->cells()[i]->frame().contains(at)) index = static_cast<std::int64_t>(i);
        }
        pages_->setActiveCityIndex(index);
      }
      if (!beginInteractiveTransition(toCards)) return;
      // The fingers drive the switch: their touches keep coming until they lift.
      view()->setUserInteractionEnabled(true);
      pinching_ = true;
      initialScale_ = pinch.scale();
      pinchProgress_ = 0;
      return;
    }
    case ui::UIGestureRecognizerState::Changed: {
      // The scale is a divisor on the way to a page, so zero or less is skipped.
      if (!pinching_ || pinch.scale() <= 0) return;
      const bool toCards = transitionMode_ == TransitionMode::PagesToCardList;
      const double ratio = toCards ? pinch.scale() / initialScale_ : initialScale_ / pinch.scale();
      // From a starting scale of 1, closing to 0.6 gives 0.4 towards the cards, and spreading to 2
      // gives 1 - 1/2 = 0.5 towards a page. Moving past the start the other way is held at 0.
      pinchProgress_ = 1 - std::min(ratio, 1.0);
      cards_->showKeyLine(false);
      updateInteractiveTransition(pinchProgress_);
      return;
    }
    case ui::UIGestureRecognizerState::Ended:
    case ui::UIGestureRecognizerState::Cancelled: {
      if (!pinching_) return;
      pinching_ = false;
      // Touches go off again while the spring finishes the switch; `finishShowing` turns them back
      // on.
      view()->setUserInteractionEnabled(false);
      // Half way or more completes the switch when the fingers lift. A cancelled pinch goes back
      // however far it had come.
      endInteractiveTransition(pinch.state() == ui::UIGestureRecognizerState::Ended && pinchProgress_ >= 0.5);
      return;
    }
    default:
      return;
  }
}

void WAContainerViewController::reachabilityChanged(bool reachable) {
  // Repeated reports of the same state are dropped, so the failed cities are asked for again only
  // when the connection returns.
  if (reachable == lastReachable()) return;
  lastReachable() = reachable;
  if (auto* picker = cityPicker()) picker->setNetworkReachable(reachable);
  if (!reachable) return;
  reloadFailedCities();
  auto manager = pw::WeatherLocationManager::shared();
  if (manager->locationServicesEnabled() && prefs().isLocalWeatherEnabled()) manager->forceLocationUpdate();
}

void WAContainerViewController::toggleTemperatureUnit() {
  // Celsius becomes Fahrenheit, and any other unit becomes Celsius. The choice is stored before
  // the cells of both children are redrawn.
  const auto unit = pw::WAUserTemperatureUnit() == pw::TemperatureUnit::Celsius ? pw::TemperatureUnit::Fahrenheit
                                                                               : pw::TemperatureUnit::Celsius;
  (void)prefs().setUserTemperatureUnit(unit);
  pages_->reloadData();
  cards_->reloadData();
  for (const auto& cell : pages_->cells()) cell->updateWeatherDisplayForCity();
  for (const auto& cell : cards_->cells()) cell->updateWeatherDisplayForCity();
}

}  // namespace weather
