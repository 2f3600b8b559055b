// The watch's software update: checks through the update relay (kelvad) whether the
// watch has an update, shows it, downloads and installs it, and follows each step by the
// status messages the watch sends. The manager's states 0-10 decide the rows, the
// button and the table's status (see kTRVSoftwareUpdateStates).
//
// The manager exists only while the app is active; resigning active drops it and any scan
// still waiting for its answer, so the next activation scans afresh.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/settings/list/DevicePIN.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

class TRVSoftwareUpdateTitleCell;

inline constexpr const char* kTRVSoftwareUpdateInstallButtonID = "INSTALL_BUTTON";
inline constexpr const char* kTRVSoftwareUpdateTitleID = "title";
// The "Learn More" row of an update with release notes; it opens them in full.
inline constexpr const char* kTRVSoftwareUpdateReleaseNotesID = "DETAILED_RELEASE_NOTES_LINK";

// The version line: the update's name, else the watch's version.
std::string TRVSoftwareUpdateVersionString(const ZRDevice& device, const updaterelay::SUBDescriptor* update);

class TRVSoftwareUpdateTableView;

// Whether the watch unlocks with the phone, and whether it has a passcode of its own.
struct TRVAutoUnlockState {
  bool unlockEnabled = false;
  bool watchHasPasscode = false;
};
// Asks the unlock manager about `device` (by its Bluetooth identifier), then the watch's
// paired-unlock side for its passcode; `done` runs once, on neither caller's queue, with
// the state or with the first error.
void TRVQueryAutoUnlockState(const ZRDevice& device,
                             std::function<void(const TRVAutoUnlockState&, const std::optional<platform::Error>&)> done);

// Before the watch is told that the user accepted an update's terms, the user has given
// the phone's passcode (when the phone has one) and agreed to the update's licence (when
// it has one) on the pane's own sheets.
class TRVSoftwareUpdateController : public TRVDarkListController, public platform::settings::DevicePINControllerDelegate, public TRVServicedPane {
 public:
  TRVSoftwareUpdateController();
  ~TRVSoftwareUpdateController() override;
  std::string className() const override { return "TRVSoftwareUpdateController"; }
  static void registerClass();

  long subState() const { return state_; }
  const std::shared_ptr<updaterelay::SUBDescriptor>& update() const { return update_; }
  bool isExpectingScanResult() const { return expectingScan_; }
  // The title cell's status line and the install button's title, as shown.
  const std::string& statusText() const { return status_; }
  std::string buttonTitle() const;
  bool buttonEnabled() const;
  // The update's full release notes (UTF-8 text); empty without an update or notes.
  std::string releaseNotes() const;
  // Whether the table shows its status (0 up to date, 1 checking) instead of rows.
  long tableStatus() const;

  void downloadAndInstall();
  void install();
  void scanForUpdatesInBackground(bool background);

  // Inside the set-up: the pane for `device` (the watch being paired), in a navigation
  // controller of its own over the whole of `presenter`, with a Cancel button that leaves
  // the set-up. `completion` runs once it is shown. The navigation controller made for it
  // is returned for the caller to keep while the pane is up.
  std::shared_ptr<platform::ui::UINavigationController> presentInSetupFlowForDevice(const ZRDevice& device, platform::ui::UIViewController& presenter, bool animated,
                                   std::function<void()> completion);
  bool isInSetupFlow() const { return inSetupFlow_; }
  // The watch's first boot into the new system, `elapsed` of `total` seconds gone.
  void displayRevLockBootProgressIndicatorWithElapsedDuration(double elapsed, double total);
  bool isDisplayingRevLockBootProgressIndicator() const { return bootIndicatorRequested_; }
  bool hasUpdatedSuccessfully() const { return succeeded_; }
  void cancelUpdateInSetupPressed();
  // The sheets: the terms sheet open (its Agree and Disagree), the passcode sheet's word.
  bool isShowingTerms() const { return termsAction_ != nullptr; }
  void termsAgree();
  void termsDisagree();
  void didAcceptEnteredPIN(platform::settings::DevicePINController& controller, const std::string& pin) override;
  void devicePINControllerDidDismissPINPane(platform::settings::DevicePINController& controller) override;

  // Why the manager stops and starts.
  void startSUBUpdates();
  void stopSUBUpdates();

  std::string tableViewClass() const override { return "TRVSoftwareUpdateTableView"; }
  bool shouldReloadSpecifiersOnResume() const override { return false; }
  void viewDidLoad() override;
  void loadView() override;
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  // The install button's cell is "softwareUpdate.button" for whoever drives the app.
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath path) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView& table,
                                                         platform::ui::NSIndexPath path) override;
  // The title row's cell, once the table has asked for it.
  TRVSoftwareUpdateTitleCell* titleCell() const { return titleCell_.get(); }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  // Records the build the update starts from and, when the phone may switch to another
  // watch on its own meanwhile, tells the user.
  void warnUserAboutSwitchingDuringUpdates();
  void handleStatus(const platform::Dictionary& message);
  void handleScanAnswer(const std::shared_ptr<updaterelay::SUBDescriptor>& update, const std::optional<platform::Error>& error);
  void handleProgress(const std::shared_ptr<updaterelay::SUBDownload>& download);
  void handleDownloadFailure(const platform::Error& error);
  void handleInstallResult(const platform::Dictionary& message);
  void queryManagerState();
  void handleManagerState(std::int64_t state, const std::shared_ptr<updaterelay::SUBDescriptor>& update,
                          const std::optional<platform::Error>& error);
  void transitionToState(long state);
  void forgetUpdate();
  void showAlert(const std::string& titleKey, const std::string& messageKey);
  void applyState();
  bool isCurrent(const updaterelay::SUBDescriptor* other) const;
  TRVSoftwareUpdateTableView* updateTable();
  void displayRevLockBootProgressIndicatorIfNeeded();
  void checkForUpdatedBuildVersion();
  void presentTermsIfNecessaryWithAcceptanceAction(std::function<void()> action);
  void presentPasscodePromptIfNecessaryWithHandler(std::function<void(bool)> handler);
  void presentPasscodePromptWithCompletionHandler(std::function<void(bool)> handler);
  void resetInstallButton();
  void downloadTermsAccepted();
  void reallyInstall();
  void recordAcceptance();
  void unpairDevice();

  ZRDevice device_;
  std::shared_ptr<platform::softwareupdate::SUBCompanionUpdateManager> manager_;
  std::shared_ptr<updaterelay::SUBDescriptor> update_;
  std::shared_ptr<updaterelay::SUBDownload> download_;
  std::shared_ptr<TRVSoftwareUpdateTitleCell> titleCell_;
  long state_ = -1;
  bool expectingScan_ = false;
  bool validFirstResult_ = false;
  bool succeeded_ = false;
  std::string status_;
  std::shared_ptr<platform::settings::PSSpecifier> title_, buttonGroup_, button_;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
  // Bumped when the manager is dropped: answers of an earlier manager are not this one's.
  std::uint64_t generation_ = 0;
  bool inSetupFlow_ = false;
  bool bootIndicatorRequested_ = false;
  double bootElapsed_ = 0, bootTotal_ = 0;
  // The update the download button was pressed for, and the one whose terms the user
  // accepted on this pane.
  std::shared_ptr<updaterelay::SUBDescriptor> updateAgreedTo_, accepted_;
  std::function<void()> termsAction_;
  bool didEnterDevicePasscode_ = false;
  std::function<void(bool)> devicePasscodeCompletion_;
  std::shared_ptr<platform::settings::PSSpecifier> pinSpecifier_;
};

}  // namespace vazuda
