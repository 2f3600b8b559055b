// The About screen's rows, shared by every list that shows them (the About list and the
// rename page): the watch's name, its counts of songs, photos and apps and its free space
// as the watch reports them, its version, model and serial number.
//
// The figures are asked of the watch's settings service each time an About list opens
// (one question at a time); until they arrive the counts read as a dash and the network
// indicator is on. A failed answer shows the watch-unreachable alert.
// When the active watch changes, the rows are those of the new watch and its figures are
// asked afresh; a rename started for a watch that is no longer the active one is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/shell/TRVDarkListController.h"
#include "platform/settings/PSSpecifierDataSource.h"
#include "platform/watchsettings/ZSSManager.h"

namespace vazuda {

inline constexpr const char* kTRVAboutSpecifierID = "ABOUT_LINK";
inline constexpr const char* kTRVAboutDataSourceClass = "TRVAboutDataSource";
// Posted (no object) when the user gave the watch a new name.
inline constexpr const char* kTRVAboutControllerUserDidChangeDeviceNameNotification =
    "TRVAboutControllerUserDidChangeDeviceNameNotification";

// The watch's settings service the About rows ask; a test may hand in its own.
using TRVWatchSettingsFactory = std::function<std::shared_ptr<platform::watchsettings::ZSSManager>()>;
void TRVSetWatchSettingsFactory(TRVWatchSettingsFactory factory);
// A client of the watch's settings service from the factory in use.
std::shared_ptr<platform::watchsettings::ZSSManager> TRVMakeWatchSettings();

class TRVAboutDataSource : public platform::settings::PSSpecifierDataSource {
 public:
  TRVAboutDataSource();
  static void registerClass();
  static std::shared_ptr<TRVAboutDataSource> sharedInstance();

  platform::Value getDeviceName(const platform::settings::PSSpecifier&) const;
  // An empty name, or a watch that is no longer the active one, changes nothing.
  void setDeviceName(const platform::Value& value, platform::settings::PSSpecifier&);

  bool hasFetchedAboutInfo() const { return hasFetchedAboutInfo_; }
  bool errorOccurredFetchingAboutInfo() const { return errorOccurredFetchingAboutInfo_; }
  const ZRDevice& device() const { return device_; }

  // The remote query; nothing while one is under way.
  void queryPairedDevice();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
  void specifiersForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>&,
                              platform::settings::PSSpecifierDataSourceObserver&) override;

 private:
  void followActiveDevice();
  void handleAboutInfo(const std::optional<platform::Dictionary>& info, const std::optional<platform::Error>& error);
  std::string guardedCount(const std::optional<std::uint64_t>& count) const;
  std::string deviceString(const char* property) const;
  void displayNetworkActivityIndicator(bool on);

  std::shared_ptr<platform::watchsettings::ZSSManager> settings_;
  ZRDevice device_;
  std::string pendingName_;  // the name asked for, until the registry reports it
  bool hasStartedFetchingAboutInfo_ = false;
  bool hasFetchedAboutInfo_ = false;
  bool errorOccurredFetchingAboutInfo_ = false;
  bool displayNetworkProgressIndicator_ = false;
  bool queryInFlight_ = false;
  std::optional<std::uint64_t> numberOfApps_, numberOfSongs_, numberOfPhotos_;
  std::uint64_t storageAvailable_ = 0;
  std::uint64_t generation_ = 0;  // answers for an earlier watch are dropped
};

class TRVAboutController : public TRVDarkListController {
 public:
  TRVAboutController();
  std::string className() const override { return "TRVAboutController"; }
  static void registerClass();
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
};

// The rename page: one text field holding the watch's name; Return saves it and goes back.
class TRVAboutNameEditingController : public TRVDarkListController {
 public:
  std::string className() const override { return "TRVAboutNameEditingController"; }
  static void registerClass();
  bool shouldSelectResponderOnAppearance() const { return true; }
  bool canBeShownFromSuspendedState() const { return false; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

// A count of the About screen in the decimal style (digits grouped by three).
std::string TRVAboutDecimalString(std::uint64_t value);
// A byte count as the About screen shows it ("5.4 GB").
std::string TRVAboutFileSizeString(std::uint64_t bytes);

}  // namespace vazuda
