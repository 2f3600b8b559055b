// The weather app's root: the city list with the active city, the pages and the card list
// and the switch between them (at once, animated or by a pinch), the city picker, the
// hourly update timer and the updaters' answers.
//
// Contract:
// - Main queue only. The list holds at most 20 cities, the local city first when local
//   weather is on; every change of the list (add, delete, reorder, local city) is saved
//   with the active index in one write and announced: "WeatherCityListPrefsChangedNotification"
//   and the app-to-prefs post carrying this process's id, which this app's own listener
//   ignores.
// - Out-of-range indexes (delete, exchange) change nothing.
// - Turning local weather on with 20 cities shows the local city first and leaves the 20th
//   saved city out of the shown list only; it is never deleted from the saved list.
// - Each successful city update restarts the hourly timer; each timer fire asks the
//   server once per listed city (the local city through the location updater).
// - Every begin of the transition's interaction ignore is ended, by the transition's end
//   or by the container's own end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/weather/container/Collections.h"
#include "apps/weather/container/WAAnimation.h"
#include "apps/weather/picker/CityPicker.h"
#include "platform/ui/Notifications.h"
#include "platform/weather/CityUpdater.h"
#include "platform/weather/WeatherPreferences.h"

namespace weather {

class WAContainerViewController;

class WAContainerViewControllerDelegate {
 public:
  virtual ~WAContainerViewControllerDelegate() = default;
  virtual void containerViewControllerRebuildViewControllerHierarchy(WAContainerViewController&) = 0;
};

enum class TransitionMode { None = 0, PagesToCardList = 1, CardListToPages = 2 };

class WAContainerViewController : public ui::UIViewController,
                                  public pw::CityUpdaterDelegate,
                                  public CityPickerViewControllerDelegate {
 public:
  WAContainerViewController();
  ~WAContainerViewController() override;
  std::string className() const override { return "WAContainerViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) override;
  // Another horizontal size class asks the delegate for a fresh interface.
  void traitCollectionDidChange(const ui::UITraitCollection& previous) override;
  void setDelegate(WAContainerViewControllerDelegate* delegate) { delegate_ = delegate; }

  // The list.
  const std::vector<pw::CityPtr>& cities() const { return cities_; }
  void setCities(std::vector<pw::CityPtr> cities, bool reloadUI);
  void loadCities();
  void reloadCities();
  void reloadCitiesFromPrefs();
  void reloadCitiesAfterExternalAddition();
  void saveStateToDisk();
  void purgeTransientCities();
  void discardOldData();
  // Saves the list and tells the weather pane and the other processes.
  void notifyOfCityListPrefChange();
  // A place from the picker, a URL or a quick action, through the list's checks; the
  // outcome for the log.
  enum class AddOutcome { Added, ShownExisting, Invalid, Full };
  AddOutcome addPickedLocation(const pw::WFLocation& location);
  bool showCityWithLocationID(const std::string& locationID);

  // Changes.
  void addAndUpdateViewsForCity(const pw::CityPtr& city);
  bool deleteCityAtIndex(std::int64_t index, bool animate, std::function<void()> completion = {});
  bool deleteCity(const pw::CityPtr& city, bool animate, std::function<void()> completion = {});
  bool exchangeCityAtIndex(std::int64_t a, std::int64_t b, bool saveImmediately);
  void cityPickerViewControllerDidPickLocation(CityPickerViewController& picker, const pw::WFLocation& location) override;
  void cityPickerViewControllerDidCancel(CityPickerViewController& picker) override;

  // Local city.
  pw::CityPtr displayedLocalWeatherCity() const;
  void reloadLocalCity();
  void setLocalWeatherEnabled(bool enabled);

  // Updates.
  void updateAllCities();
  // The cities that have no weather and are not being updated.
  void reloadFailedCities();
  void updateUserCitiesWithCompletion(std::function<void(const std::vector<pw::CityPtr>&, const std::optional<platform::Error>&)>);
  void updateLocalCityWithCompletion(std::function<void(const std::optional<platform::Error>&)> completion);
  void cityDidUpdateWeather(const pw::CityPtr& city) override;
  void cityFailedToUpdateWithError(const pw::CityPtr& city, const platform::Error& error) override;
  bool isUpdateTimerRunning() const { return static_cast<bool>(timer_); }
  void suspend();
  void resume();

  // Showing.
  void showCityPicker(bool animated);
  CityPickerViewController* cityPicker() const;
  bool isShowingCardList() const { return showingCardList_; }
  // The completion runs once the destination shows (at once when it already does).
  void showCardListFromCityAtIndex(std::int64_t index, bool animated, std::function<void()> completion = {});
  void showCityAtIndex(std::int64_t index, bool animated, std::function<void()> completion = {});
  // The pinch: begin (pages to cards when the scale shrinks), follow, then finish or cancel.
  bool beginInteractiveTransition(bool toCardList);
  void updateInteractiveTransition(double progress);
  void endInteractiveTransition(bool finish);
  // The two fingers on the pages or the cards: pinching in on a page moves towards the card
  // list, spreading them on the card list towards the page of the card under them; the
  // lift finishes the switch from half-way on and cancels it short of that.
  void handlePinch(ui::UIPinchGestureRecognizer& pinch);
  ui::UIPinchGestureRecognizer* pinchRecognizer() const { return pinch_.get(); }
  TransitionMode transitionMode() const { return transitionMode_; }
  int interactionIgnores() const { return ignores_; }
  void toggleTemperatureUnit();
  // The network's reachability changed: its return retries the cities without weather.
  void reachabilityChanged(bool reachable);

  // The split: at regular width the card list and the page show side by side; a phone up
  // to 736 points wide keeps one column (the compact class) whatever its window says.
  bool isSplitViewCollapsed() const;
  void updateOverrideTraitCollectionWithSize(ui::CGSize size);
  const std::optional<ui::UIUserInterfaceSizeClass>& horizontalSizeClassOverride() const { return horizontalOverride_; }
  // The card list's column beside the pages, as a share of the width.
  static constexpr double kPrimaryColumnWidthFraction = 0.38;

  WAPageCollectionViewController* pageController() const { return pages_.get(); }
  WACardCollectionViewController* cardController() const { return cards_.get(); }

 private:
  void startUpdateTimer();
  void stopUpdateTimer();
  void addLocalWeatherCityIfNeeded();
  void applyTransition(double progress);
  void finishShowing(bool cardList);
  std::vector<pw::CityPtr> cities_;
  std::vector<pw::CityPtr> hiddenByLocalCity_;  // saved cities the local city keeps out of view
  WAContainerViewControllerDelegate* delegate_ = nullptr;
  std::shared_ptr<WAPageCollectionViewController> pages_;
  std::shared_ptr<WACardCollectionViewController> cards_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  std::shared_ptr<WAAnimation> spring_;
  std::shared_ptr<WAAnimationDelegate> springFollower_;
  std::vector<std::function<void()>> shown_;  // completions of the show under way
  bool performedInitialCityLoad_ = false, showingCardList_ = false, suspended_ = false;
  TransitionMode transitionMode_ = TransitionMode::None;
  double transitionProgress_ = 0;
  std::shared_ptr<ui::UIPinchGestureRecognizer> pinch_;
  bool pinching_ = false;
  double initialScale_ = 1, pinchProgress_ = 0;
  int ignores_ = 0;
  std::optional<ui::UIUserInterfaceSizeClass> horizontalOverride_;
  std::uint64_t reachabilityToken_ = 0;
  ui::NSNotificationCenter::Token localeObserver_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace weather
