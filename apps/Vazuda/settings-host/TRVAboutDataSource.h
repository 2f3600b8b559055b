// The About screen's rows, shared by every list that shows them (the About list and the
// rename page): the watch's name, its counts of songs, photos and apps and its free space
// as the watch reports them, its version, model and serial number.
//
// The figures are asked of the watch's settings service each time an About list opens
// (one question at a time); until they arrive the counts read as a dash and the network
// indicator is on. A failed answer shows the watch-unreachable alert.
//
// A watch with a cellular radio also shows its carrier (asked of the telephony service off
// the main queue, once per watch), IMEI, the ICCIDs of its plans (the selected one first; a
// tap on the row shows the next) and a page with its embedded SIM identifier; the indicator
// then stays on until the carrier and a plan update have arrived too.
// When the active watch changes, the rows are those of the new watch and its figures are
// asked afresh; a rename started for a watch that is no longer the active one is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/settings/PSSpecifierDataSource.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/watchsettings/ZSSManager.h"

namespace vazuda {

inline constexpr const char* kTRVAboutSpecifierID = "ABOUT_LINK";
// The registry's properties of the watch the About rows show besides the shared ones.
inline constexpr const char* kTRVDevicePropertyWiFiMACAddress = "wifiMACAddress";
inline constexpr const char* kTRVDevicePropertyIMEI = "imei";
inline constexpr const char* kTRVDevicePropertyRegulatoryModelNumber = "regulatoryModelNumber";
inline constexpr const char* kTRVDevicePropertySEID = "seid";  // secure element identifier
inline constexpr const char* kTRVDevicePropertyEID = "eid";    // embedded SIM identifier
inline constexpr const char* kTRVAboutDataSourceClass = "TRVAboutDataSource";
// Posted (no object) when the user gave the watch a new name.
inline constexpr const char* kTRVAboutControllerUserDidChangeDeviceNameNotification =
    "TRVAboutControllerUserDidChangeDeviceNameNotification";

// The watch's settings service the About rows ask; a test may hand in its own.
using TRVWatchSettingsFactory = std::function<std::shared_ptr<platform::watchsettings::ZSSManager>()>;
void TRVSetWatchSettingsFactory(TRVWatchSettingsFactory factory);
// A client of the watch's settings service from the factory in use.
std::shared_ptr<platform::watchsettings::ZSSManager> TRVMakeWatchSettings();

// A space after every `group` characters of the text, none after the last group.
std::string TRVInsertGroupSpaces(const std::string& text, std::size_t group);
// An IMEI as the About row shows it: spaces after its 2nd, 8th and 14th digit.
std::string TRVAboutIMEIString(const std::string& imei);

class TRVAboutDataSource : public platform::settings::PSSpecifierDataSource {
 public:
  TRVAboutDataSource();
  ~TRVAboutDataSource() override;
  static void registerClass();
  static std::shared_ptr<TRVAboutDataSource> sharedInstance();

  platform::Value getDeviceName(const platform::settings::PSSpecifier&) const;
  // An empty name, or a watch that is no longer the active one, changes nothing.
  void setDeviceName(const platform::Value& value, platform::settings::PSSpecifier&);

  platform::Value getDeviceModel(const platform::settings::PSSpecifier&) const;
  platform::Value getCarrierInfo(const platform::settings::PSSpecifier&) const;
  platform::Value getIMEI(const platform::settings::PSSpecifier&) const;
  platform::Value getICCID(const platform::settings::PSSpecifier&) const;
  // A tap on the model row: the regulatory model number or the model number.
  void updateModelSpecifier(const platform::settings::PSSpecifier&);
  // A tap on the ICCID row: the next plan's ICCID.
  void updateICCIDSpecifier(const platform::settings::PSSpecifier&);
  // The legal footer's link: the legal web page.
  void tappedOrvekLegalLink();
  void performAction(std::string_view name, platform::settings::PSSpecifier& specifier) override;
  static std::string legalPageAddress();

  bool pairedWatchHasTelephonyCapability() const { return pairedWatchHasTelephonyCapability_; }
  bool showRegulatoryModelNumber() const { return showRegulatoryModelNumber_; }
  const std::vector<std::string>& simICCIDs() const { return simICCIDs_; }
  bool hasFetchedRemoteBundleInfo() const { return hasFetchedRemoteBundleInfo_; }
  bool errorOccurredFetchingRemoteBundleInfo() const { return errorOccurredFetchingRemoteBundleInfo_; }
  bool hasReceivedCellularPlanUpdate() const { return hasReceivedCellularPlanUpdate_; }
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
  // The registry's active watch, as the screen last opened on the rows sees the registry.
  ZRDevice activeDevice() const;
  void followActiveDevice();
  void handleAboutInfo(const std::optional<platform::Dictionary>& info, const std::optional<platform::Error>& error);
  std::string guardedCount(const std::optional<std::uint64_t>& count) const;
  std::string deviceString(const char* property) const;
  void displayNetworkActivityIndicator(bool on);
  void hideNetworkActivityIndicatorOnceRemoteQueriesHaveCompleted();
  void observeCellularPlans(bool cellular);
  void queryCarrierAndPlans();
  void handleRemoteBundleInfo(const platform::Dictionary& info, bool success);
  void cellularPlanInfoDidChange(const std::optional<platform::Error>& error);
  void handleRetrievedICCIDs(std::vector<std::string> iccids);

  // The services of the screen last opened on the rows.
  TRVAppServices services_;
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
  bool showRegulatoryModelNumber_ = false;
  bool pairedWatchHasTelephonyCapability_ = false;
  std::optional<std::string> carrierName_, carrierVersion_;
  std::vector<std::string> simICCIDs_;
  std::size_t iccidDisplayIndex_ = 0;
  bool hasStartedCellularQueries_ = false;  // once per watch
  bool hasFetchedRemoteBundleInfo_ = false;
  bool errorOccurredFetchingRemoteBundleInfo_ = false;
  bool hasReceivedCellularPlanUpdate_ = false;
  std::optional<std::uint64_t> planObserver_;
};

class TRVAboutController : public TRVDarkListController {
 public:
  TRVAboutController();
  std::string className() const override { return "TRVAboutController"; }
  static void registerClass();
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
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

// The watch's secure element identifier on one row that can be copied; no row without one.
class TRVSEIDDetailsController : public TRVDarkListController {
 public:
  std::string className() const override { return "TRVSEIDDetailsController"; }
  static void registerClass();
  std::string SEIDString() const;
  platform::Value SEIDString(const platform::settings::PSSpecifier&) const { return platform::Value(SEIDString()); }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

// The watch's embedded SIM identifier in upper case, grouped by five, on one row that can be
// copied; "N/A" without one.
class TRVEIDDetailsController : public TRVDarkListController {
 public:
  std::string className() const override { return "TRVEIDDetailsController"; }
  static void registerClass();
  platform::Value EIDString(const platform::settings::PSSpecifier&) const;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

// A value cell for long identifiers: its text shrinks to the width and reads as dimmed.
class TRVShrinkingTextCell : public platform::settings::PSTableCell {
 public:
  using PSTableCell::PSTableCell;
  std::string className() const override { return "TRVShrinkingTextCell"; }
  static void registerClass();
  void layoutSubviews() override;
};

// A count of the About screen in the decimal style (digits grouped by three).
std::string TRVAboutDecimalString(std::uint64_t value);
// A byte count as the About screen shows it ("5.4 GB").
std::string TRVAboutFileSizeString(std::uint64_t bytes);

}  // namespace vazuda
