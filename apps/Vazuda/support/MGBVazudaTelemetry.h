// The pairing-support library's telemetry and test aids: the counters of pairing outcomes
// and timings, the performance monitor of long activities, the automation manager that a
// test harness drives pages through, and the wrist device's picture assets.
//
// Contract:
// - MGBVazudaAggregateReporter counts each success type and keeps the timings pushed for
//   each timing type, for the life of the process; each count and timing is logged with
//   the type's description. Any thread.
// - MGBVazudaResponsePerformanceMonitor times named activities: an end answers the seconds
//   since the begin of that name (the begin time given at the begin), or 0 without a
//   begin; a second begin of a name starts it again. Any thread.
// - MGBAutomationUtilManager is on only while the toolkit's automation is testing. While
//   on, pages hand it their actions by view path and it posts the harness's notices, and
//   the classes registered with it are documented for the harness when it asks; off, it
//   keeps nothing and posts nothing.
// - MGBVazudaAssetsManager pulls the pictures of a wrist device from the device-asset
//   catalogue (asset type kMGBDeviceAssetType, attributes "Material", "Size", "Branding" or
//   "AdvertisingName", as decimal texts or the name). Assets already on the phone count
//   without the server; when the server cannot be asked, what is on the phone answers. The
//   completion runs once on the main queue with the count of assets now on the phone, or
//   an error when the server could not be asked and nothing matching is on the phone.
//   Before it, every movie (".mov") of those assets is linked by its file name into the
//   downloaded-asset cache (MGBVazudaAssetsCacheDirectory), a symbolic link to the
//   installed file, each link replaced whole; kMGBVazudaAssetsDidPullNotification is then
//   posted in the process, on the main queue, when the pull brought any asset. A pull
//   takes its assets one after the other on its own queue and never holds that queue
//   while a download runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::softwareupdate {
class SUAsset;
}

namespace vazuda {

// Success types counted while pairing and setting up (shared with the app's reset events).
enum MGBVazudaSuccessType : std::uint32_t {
  MGBVazudaSuccessTypeScannerStarted = 0,
  MGBVazudaSuccessTypeCodeScanned = 1,
  MGBVazudaSuccessTypeManualPairing = 2,
  MGBVazudaSuccessTypePairingSucceeded = 3,
  MGBVazudaSuccessTypePairingFailed = 4,
};

class MGBVazudaAggregateReporter {
 public:
  static void incrementSuccessType(std::uint32_t type);
  static std::string descriptionForSuccessType(std::uint32_t type);
  static void pushTimingType(std::uint32_t type, double value);
  // What was counted and pushed so far in this process.
  static std::uint64_t countForSuccessType(std::uint32_t type);
  static std::vector<double> timingsForType(std::uint32_t type);
  // Timings kept under an activity's name (the pages' hold timings).
  static void pushTimingName(const std::string& name, double value);
  static std::vector<double> timingsForName(const std::string& name);
};

// The pairing's activity, timed from the scanned code to the end of the pairing.
inline constexpr const char* MGBVazudaKivraPairingActivityName = "MGBVazudaKivraPairingActivity";
// Whether the timings of activities are logged: "LogPerformanceMetrics" of the support domain.
bool MGBLogPerformanceMetrics();

class MGBVazudaResponsePerformanceMonitor {
 public:
  static MGBVazudaResponsePerformanceMonitor& shareMonitor();
  void beginMacroActivity(const std::string& name, double beginTime);
  // Seconds from the begin to `endTime`; 0 when the activity was not begun.
  double endMacroActivity(const std::string& name, double endTime);
  bool isRunning(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, double> running_;
};

// The harness's view names and button keys.
inline constexpr const char* MGBAutomationStringDefaultView = "defaultView";
inline constexpr const char* MGBAutomationStringAutomationButton = "automationButton";
inline constexpr const char* MGBAutomationStringDummyButton = "dummyButton";
inline constexpr const char* MGBAutomationStringPairNewWatch = "pairNewWatch";
inline constexpr const char* MGBAutomationStringButtons = "buttons";
inline constexpr const char* MGBAutomationStringTextFields = "textFields";
inline constexpr const char* MGBAutomationStringLeadsTo = "leadsTo";
inline constexpr const char* MGBAutomationStringSettingsListMainView = "settingsListMainView";

// What a page tells the harness about itself: a line about it, its component, the buttons
// and text fields of each of its views (a button's entry says where it leads) and the
// (class, view) pairs below it.
struct MGBAutomationDocumentation {
  std::string documentationDescription;
  std::string trakleComponent;
  platform::Dictionary viewsAndActions;
  std::vector<std::pair<std::string, std::string>> subViews;
};

// The harness's side of the toolkit's automation hooks (platform/ui/Automation.h): on
// while the toolkit's automation is testing.
class MGBAutomationUtilManager {
 public:
  using Actions = std::map<std::string, std::function<void()>>;
  static bool MGBAutomationTesting();
  static MGBAutomationUtilManager& sharedAutomationUtilManager();
  // "<class>:<view>" as the pages name their views.
  static std::string viewPath(const std::string& className, const std::string& view = MGBAutomationStringDefaultView);
  // The actions the harness may run for the view; each replaces one of the same key.
  void executeBlock(const Actions& actions, const std::string& viewPath);
  // The harness's system-wide notices ("appDidStart", "pairingFailed"), by name.
  void postSystemNotification(const std::string& name);
  void setReadyForPairingProcess(bool ready);
  bool readyForPairingProcess() const;

  // Where a button leads, as the harness reads it.
  static platform::Dictionary viewDescription(const std::string& className, const std::string& subclassName,
                                              const std::string& view, std::int64_t connectionWeight);
  // The app hands the manager what it runs when the harness wants documentation; the
  // harness asks through requestDocumentation. Off, neither keeps nor runs anything.
  void setDocumentationRequestHandler(std::function<void()> handler);
  void requestDocumentation();
  // Classes documented by the next generateDocumentation, which hands the harness each
  // one's documentation by class name.
  void registerClass(const std::string& className, MGBAutomationDocumentation documentation);
  void generateDocumentation();

 private:
  mutable std::mutex mutex_;
  bool ready_ = true;
  std::function<void()> documentationRequest_;
  std::map<std::string, MGBAutomationDocumentation> registered_;
};

inline constexpr const char* kMGBDeviceAssetType = "com.orvek.Hoardel.WatchDeviceAssets";
// The folder of the user's caches that holds the links to the downloaded device assets.
inline constexpr const char* VGAssetsCacheDirName = "com.orvek.Vazuda.DeviceAssets";
inline constexpr const char* kMGBVazudaAssetsDidPullNotification = "MGBVazudaAssetsDidPullNotification";
// The downloaded-asset cache as a host path: the user's caches folder, then VGAssetsCacheDirName.
std::filesystem::path MGBVazudaAssetsCacheDirectory();

class MGBVazudaAssetsManager : public std::enable_shared_from_this<MGBVazudaAssetsManager> {
 public:
  using Completion = std::function<void(std::size_t count, const std::optional<platform::Error>& error)>;
  static std::shared_ptr<MGBVazudaAssetsManager> make();
  void beginPullingAssetsForDeviceMaterial(std::int64_t material, std::int64_t size, std::int64_t branding,
                                           Completion completion);
  void beginPullingAssetsForAdvertisingName(const std::string& advertisingName, Completion completion);
  // Removes every wrist-device picture on the phone, installed or left half-downloaded,
  // without asking the server; the error names what could not be removed.
  platform::Status purgeAllLocalAssets();
  // Links the movies of an asset on the phone into the downloaded-asset cache.
  static void linkMovies(const platform::softwareupdate::SUAsset& asset);

 private:
  void pull(std::vector<std::pair<std::string, std::string>> equals, Completion completion);
};

}  // namespace vazuda
