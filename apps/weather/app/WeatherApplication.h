// The weather application object, its own delegate: it builds the window with a fresh
// root container (again on every size-class, text-size or reduce-motion change, with the
// same cities, which the fresh container loads from the preferences), keeps
// local weather in step with the location authorisation, relays other processes'
// preference changes to the container (its own posts are ignored), saves state when it
// leaves the foreground, answers background fetches, quick actions, its URLs and user
// activities.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/weather/container/ContainerViewController.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"
#include "platform/ui/BackgroundFetch.h"
#include "platform/ui/Notifications.h"
#include "platform/weather/WeatherLocationManager.h"

namespace weather {

inline constexpr const char* kWeatherApplicationClass = "Application";
inline constexpr const char* kShortcutCurrentLocation = "com.orvek.weather.shortcut.currentLocation";
inline constexpr const char* kShortcutCity = "com.orvek.weather.shortcut.city";
inline constexpr const char* kShortcutAdd = "com.orvek.weather.shortcut.add";
inline constexpr const char* kUserActivityType = "com.orvek.weather.useractivity";
inline constexpr const char* kWristUserActivityType = "com.orvek.veskweather.useractivity";
inline constexpr const char* kLocationIDKey = "locationID";
inline constexpr const char* kDestViewKey = "destView";
inline constexpr const char* kCityNameKey = "cityName";
inline constexpr const char* kCityDetailView = "cityDetailView";
inline constexpr const char* kCityListView = "cityListView";
inline constexpr const char* kLocalCityMarker = "localCity";
// A background fetch still waiting on the server after this long reports failed.
inline constexpr double kBackgroundFetchTimeout = 25.0;

// "weather://city?id=ID[&name=NAME&tz=ZONE]": the one form the app takes. Nothing for any
// other URL.
struct WeatherURL {
  std::string locationID, name, timeZone;
};
std::optional<WeatherURL> parseWeatherURL(const std::string& url);
std::string URLForCity(const pw::City& city);

class WeatherApplication : public ui::UIApplication,
                           public ui::UIApplicationDelegate,
                           public ui::UIBackgroundFetchDelegate,
                           public WAContainerViewControllerDelegate,
                           public pw::WeatherLocationManagerDelegate,
                           public pw::SynchronizedDefaultsDelegate,
                           public std::enable_shared_from_this<WeatherApplication> {
 public:
  static void registerClass();
  WeatherApplication();
  ~WeatherApplication() override;
  std::string className() const override { return "Application"; }

  bool applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) override;
  void applicationDidBecomeActive(ui::UIApplication&) override;
  void applicationWillResignActive(ui::UIApplication&) override;
  void applicationDidEnterBackground(ui::UIApplication&) override;
  void applicationWillEnterForeground(ui::UIApplication&) override;
  void applicationWillTerminate(ui::UIApplication&) override;
  void applicationDidReceiveMemoryWarning(ui::UIApplication&) override;
  bool applicationOpenURL(ui::UIApplication&, const std::string& url, const platform::Dictionary&) override;
  bool applicationWillContinueUserActivityWithType(ui::UIApplication&, const std::string&) override { return true; }
  bool applicationContinueUserActivity(ui::UIApplication&, const ui::NSUserActivity& activity,
                                       std::function<void(const std::vector<std::shared_ptr<ui::UIResponder>>&)>) override;
  void applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  void applicationPerformFetchWithCompletionHandler(ui::UIApplication&,
                                                    std::function<void(ui::UIBackgroundFetchResult)> completion) override;
  std::shared_ptr<ui::UIWindow> window() override { return window_; }

  void containerViewControllerRebuildViewControllerHierarchy(WAContainerViewController&) override { rebuildViewControllers(); }
  void locationManagerDidUpdateLocation(double latitude, double longitude) override;
  void locationManagerDidChangeAuthorizationStatus(int status) override;
  void ubiquitousDefaultsDidChange() override;

  // A preference post of another process (the sender's process id, 0 when unknown).
  void weatherPrefsDidGetUpdated(std::uint64_t sender);
  void setupViewControllers();
  // The rebuild of a reduce-motion, text-size or size-class change, on the next turn of the
  // main queue: the change is still being told to the old container's tree. Changes that
  // come together make one rebuild. After a reduce-motion change the graphic quality is
  // read afresh for the new interface, as it follows that setting.
  void rebuildViewControllers(bool reduceMotionChanged = false);
  void setLocationTrackingEnabled(bool enabled);
  void updateShortcutItems();
  WAContainerViewController* container() const { return container_.get(); }
  // How many times the interface was built, the launch's included.
  std::size_t interfacesBuilt() const { return interfacesBuilt_; }

  // Performance runs started by the platform's test harness: the five scenarios by name
  // (options "iterations"), and a name holding "Condition-" (then "N" for the night) and a
  // code forces that condition on the first page. Each reports "test: started NAME" and
  // "test: finished NAME" to testEvents() and standard output.
  bool runTest(const std::string& name, const platform::Dictionary& options) override;
  void startedTest(const std::string& name) override;
  void finishedTest(const std::string& name, const platform::Dictionary& extraResults = {}) override;
  const std::vector<std::string>& testEvents() const { return testEvents_; }

 private:
  void report(const std::string& event);
  void toggleCityStep(const std::string& name, std::int64_t position, std::int64_t step);
  void flipStep(const std::string& name);
  void openMultiCityView(const std::string& name, bool live);
  void liveIconsStep(const std::string& name);
  void conditionTest(const std::string& name);
  std::string testName_;
  std::int32_t testIterationCount_ = 0;
  std::vector<std::string> testEvents_;
  std::shared_ptr<ui::UIWindow> window_;
  std::shared_ptr<WAContainerViewController> container_;
  std::vector<platform::notify::Token> tokens_;
  std::vector<ui::NSNotificationCenter::Token> observers_;
  bool rebuildPending_ = false, clearGraphicQualityOnRebuild_ = false;
  std::size_t interfacesBuilt_ = 0;
  bool authorizationSeen_ = false, reloadPending_ = false;
};

}  // namespace weather
