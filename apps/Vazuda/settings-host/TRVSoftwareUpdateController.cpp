#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"

#include <cmath>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVDeviceHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/list/PSSoftwareUpdate.h"
#include "platform/ui/Application.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ur = updaterelay;
namespace reg = platform::registry;
using platform::Dictionary;
using platform::Value;
using namespace platform::ui;

namespace {

constexpr const char* kTable = "Software Update";
constexpr const char* kVazudaDomain = "com.orvek.Vazuda";

std::string text(const std::string& key) { return TRVLocalizedString(key, kTable); }

std::optional<platform::SyncedDomainAccessor> vazudaDomain(const ZRDevice& device) {
  if (!device || !device->pairingID()) return std::nullopt;
  const std::string store =
      device->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
  return platform::SyncedDomainAccessor::make(kVazudaDomain, device->pairingID()->string(), store);
}

std::string deviceString(const ZRDevice& device, const char* property) {
  return device ? device->property(property).valueOrNull().stringValue() : std::string();
}

// What each manager state shows: the button's title (empty: unchanged), whether it can
// be tapped, and the table's own status (-1: the rows).
struct StateLook {
  const char* button;
  bool enabled;
  long table;
};
StateLook lookFor(long state) {
  switch (state) {
    case 0: return {"", false, ps::PSSoftwareUpdateTableView::Checking};
    case 1: return {"", false, ps::PSSoftwareUpdateTableView::UpToDate};
    case 2: return {"", false, ps::PSSoftwareUpdateTableView::Checking};
    case 3: return {"DOWNLOAD_AND_INSTALL", true, ps::PSSoftwareUpdateTableView::Content};
    case 4:
    case 5: return {"DOWNLOADING", false, ps::PSSoftwareUpdateTableView::Content};
    case 6:
    case 7:
    case 8: return {"INSTALL", true, ps::PSSoftwareUpdateTableView::Content};
    case 9: return {"VERIFYING", false, ps::PSSoftwareUpdateTableView::Content};
    case 10: return {"INSTALLING", false, ps::PSSoftwareUpdateTableView::Content};
    default: return {"", false, ps::PSSoftwareUpdateTableView::Checking};
  }
}

}  // namespace

void TRVRecordUpdatingFromBuild(const ZRDevice& device) {
  const std::string build = deviceString(device, reg::ZRDevicePropertySystemBuildVersion);
  if (build.empty()) return;
  if (auto domain = vazudaDomain(device)) {
    (void)domain->setValue(kTRVBuildWatchIsUpdatingFromKey, Value(build));
    (void)domain->synchronize();
  }
}

void TRVClearUpdatingFromBuild(const ZRDevice& device) {
  if (auto domain = vazudaDomain(device)) {
    (void)domain->setValue(kTRVBuildWatchIsUpdatingFromKey, Value());
    (void)domain->synchronize();
  }
}

std::string TRVUpdatingFromBuild(const ZRDevice& device) {
  auto domain = vazudaDomain(device);
  if (!domain) return {};
  (void)domain->synchronize();
  return domain->copyValue(kTRVBuildWatchIsUpdatingFromKey).stringValue();
}

std::string TRVSoftwareUpdateVersionString(const ZRDevice& device, const ur::SUBDescriptor* update) {
  std::string line;
  if (update) {
    line = update->humanReadableUpdateName();
  } else {
    std::string version = deviceString(device, reg::ZRDevicePropertyMarketingVersion);
    if (version.empty()) version = deviceString(device, reg::ZRDevicePropertySystemVersion);
    line = TRVFormat(text("BRELIX_OS_VERSION"), {version});
  }
  if (ps::PSCurrentHostSettings().internalInstall) {
    std::string build = update && update->productBuildVersion ? *update->productBuildVersion
                                                              : deviceString(device, reg::ZRDevicePropertySystemBuildVersion);
    line += " (" + build + ")";
  }
  return line;
}

TRVSoftwareUpdateController::TRVSoftwareUpdateController() : device_(ZRAppRegistry::sharedInstance()->getActivePairedDevice()) {
  setTitle(text("SOFTWARE_UPDATE"));
  title_ = std::make_shared<ps::PSSpecifier>("", ps::PSStaticTextCell);
  title_->setIdentifier(kTRVSoftwareUpdateTitleID);
  buttonGroup_ = ps::PSSpecifier::emptyGroupSpecifier();
  buttonGroup_->setIdentifier("INSTALL_BUTTON_GROUP");
  button_ = std::make_shared<ps::PSSpecifier>("", ps::PSButtonCell);
  button_->setIdentifier(kTRVSoftwareUpdateInstallButtonID);
  auto& center = NSNotificationCenter::defaultCenter();
  observers_.push_back(center.addObserverForName(UIApplicationWillResignActiveNotification, nullptr,
                                                 [this](const NSNotification&) { stopSUBUpdates(); }));
  observers_.push_back(center.addObserverForName(UIApplicationDidBecomeActiveNotification, nullptr,
                                                 [this](const NSNotification&) { startSUBUpdates(); }));
  observers_.push_back(center.addObserverForName(UIApplicationWillEnterForegroundNotification, nullptr,
                                                 [this](const NSNotification&) {
                                                   if (state_ == 1 && !succeeded_) scanForUpdatesInBackground(false);
                                                 }));
}

TRVSoftwareUpdateController::~TRVSoftwareUpdateController() {
  for (auto token : observers_) NSNotificationCenter::defaultCenter().removeObserver(token);
  stopSUBUpdates();
}

void TRVSoftwareUpdateController::registerClass() {
  auto& classes = platform::bundle::ClassRegistry::shared();
  classes.registerClass<UIViewController>("TRVSoftwareUpdateController",
                                          [] { return std::make_shared<TRVSoftwareUpdateController>(); });
  classes.registerClass<UITableView>("PSSoftwareUpdateTableView",
                                     [] { return std::make_shared<ps::PSSoftwareUpdateTableView>(); });
}

ps::PSSpecifierArray TRVSoftwareUpdateController::loadSpecifiers() {
  if (state_ < 3) return {};
  auto titleGroup = ps::PSSpecifier::emptyGroupSpecifier();
  titleGroup->setIdentifier("TITLE_GROUP");
  ps::PSSpecifierArray rows{titleGroup, title_};
  // The full release notes open on a page of their own, when the update has any.
  if (!releaseNotes().empty()) {
    auto learnMore = std::make_shared<ps::PSSpecifier>(text("LEARN_MORE"), ps::PSLinkCell);
    learnMore->setIdentifier(kTRVSoftwareUpdateReleaseNotesID);
    rows.push_back(learnMore);
  }
  rows.push_back(buttonGroup_);
  rows.push_back(button_);
  return rows;
}

std::string TRVSoftwareUpdateController::releaseNotes() const {
  if (!update_ || !update_->documentation) return {};
  const auto notes = update_->documentation->releaseNotes();
  return notes ? std::string(notes->begin(), notes->end()) : std::string();
}

std::shared_ptr<UIViewController> TRVSoftwareUpdateController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  if (specifier && specifier->identifier() == kTRVSoftwareUpdateReleaseNotesID) {
    auto detail = std::make_shared<ps::PSSoftwareUpdateReleaseNotesDetail>();
    detail->setReleaseNotes(releaseNotes());
    return detail;
  }
  return TRVDarkListController::controllerForSpecifier(specifier);
}

void TRVSoftwareUpdateController::viewDidLoad() {
  TRVDarkListController::viewDidLoad();
  if (auto* table = dynamic_cast<ps::PSSoftwareUpdateTableView*>(this->table())) {
    table->setCurrentVersion(TRVSoftwareUpdateVersionString(device_, nullptr));
  }
  transitionToState(0);
  startSUBUpdates();
}

std::shared_ptr<UITableViewCell> TRVSoftwareUpdateController::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                                          NSIndexPath path) {
  auto cell = TRVDarkListController::tableViewCellForRowAtIndexPath(table, path);
  if (cell && specifierAtIndexPath(path) == button_) cell->setAccessibilityIdentifier("softwareUpdate.button");
  return cell;
}

void TRVSoftwareUpdateController::startSUBUpdates() {
  if (manager_ || UIApplication::sharedApplication().applicationState() != UIApplicationState::Active) return;
  std::weak_ptr<TRVSoftwareUpdateController> weak = std::static_pointer_cast<TRVSoftwareUpdateController>(shared_from_this());
  const std::uint64_t generation = generation_;
  // The manager reports on its own queue: the pane hears it on the main queue, and only
  // while it still exists and the manager is the one it made.
  manager_ = platform::softwareupdate::SUBCompanionUpdateManager::create([weak, generation](const Dictionary& message) {
    platform::dispatch::Queue::main()->async([weak, generation, message] {
      auto self = weak.lock();
      if (self && self->generation_ == generation && self->manager_) self->handleStatus(message);
    });
  });
  manager_->send({{ur::kSUBMessageTypeKey, Value("AddClient")}});
  queryManagerState();
  scanForUpdatesInBackground(true);
}

void TRVSoftwareUpdateController::stopSUBUpdates() {
  if (!manager_) return;
  manager_.reset();
  ++generation_;
  // A scan asked of the dropped manager is never answered: forget it, or no later scan
  // would ever go out and the pane would stay checking.
  expectingScan_ = false;
}

void TRVSoftwareUpdateController::queryManagerState() {
  if (!manager_) return;
  std::weak_ptr<TRVSoftwareUpdateController> weak = std::static_pointer_cast<TRVSoftwareUpdateController>(shared_from_this());
  auto manager = manager_;
  const std::uint64_t generation = generation_;
  // The relay answers once the watch has; the main thread never waits for it.
  manager->sendWithReply({{ur::kSUBMessageTypeKey, Value("QueryManagerState")}}, [weak, generation](platform::Result<Dictionary> reply) {
    platform::dispatch::Queue::main()->async([weak, generation, reply = std::move(reply)] {
      auto self = weak.lock();
      if (!self || self->generation_ != generation) return;
      if (!reply.ok()) {
        self->handleManagerState(0, nullptr, reply.error());
        return;
      }
      auto error = ur::SUBUnarchiveErrorForKey(*reply, "Error");
      // As with the status messages, an error beside the state is the relay's word about
      // the release notes: the state the watch reports is what counts.
      if (error && reply->contains("ManagerState")) {
        mgb_vazuda_log().log("The update manager's state came without release notes: %@", *error);
        error.reset();
      }
      self->handleManagerState(reply->get("ManagerState").int64Value(0),
                               ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(*reply, "Descriptor"), error);
    });
  });
}

void TRVSoftwareUpdateController::scanForUpdatesInBackground(bool background) {
  if (!background) {
    forgetUpdate();
    transitionToState(2);
  }
  if (expectingScan_ || !manager_) return;
  expectingScan_ = true;
  manager_->send({{ur::kSUBMessageTypeKey, Value("ScanForUpdates")}});
}

void TRVSoftwareUpdateController::handleStatus(const Dictionary& message) {
  if (succeeded_) return;
  const std::string type = message.get(ur::kSUBMessageTypeKey).stringValue();
  auto error = ur::SUBUnarchiveErrorForKey(message, "Error");
  // The relay adds an "Error" of its own to a message whose release notes it could not
  // fetch: an update or a download the message still carries is what counts.
  if (type == "ScanResult") {
    auto update = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(message, "Descriptor");
    if (update && error) mgb_vazuda_log().log("An update without its release notes: %@", *error);
    handleScanAnswer(update, update ? std::nullopt : error);
  } else if (type == "DownloadProgress") {
    auto download = ur::SUBUnarchiveObjectForKey<ur::SUBDownload>(message, "Download");
    if (download) {
      handleProgress(download);
    } else {
      handleDownloadFailure(error ? *error : ur::SUBMakeError(1, std::nullopt, "A download report without its download"));
    }
  } else if (type == "InstallResult") {
    handleInstallResult(message);
  }
}

bool TRVSoftwareUpdateController::isCurrent(const ur::SUBDescriptor* other) const {
  if (!update_ || !other) return update_ == nullptr && other == nullptr;
  return update_->isEqual(*other);
}

void TRVSoftwareUpdateController::handleScanAnswer(const std::shared_ptr<ur::SUBDescriptor>& update,
                                                   const std::optional<platform::Error>& error) {
  expectingScan_ = false;
  if ((!update && !error) || (error && error->code() == 4)) {
    validFirstResult_ = true;
    forgetUpdate();
    transitionToState(1);
    TRVClearUpdatingFromBuild(device_);
    return;
  }
  if (error) {
    mgb_vazuda_log().log("Software update scan failed: %@", *error);
    // The relay answers 21 itself while the watch installs; nothing to tell the user.
    const std::int64_t code = error->code();
    if (code == 21) return;
    if (state_ == 2 || state_ == 0) transitionToState(1);
    showAlert("UNABLE_TO_CHECK_FOR_UPDATE", code == 3 || code == 5 || code == 7 ? "NETWORK_SCAN_ERROR" : "GENERIC_SCAN_ERROR");
    return;
  }
  if (state_ == 0 || state_ == 2 || !isCurrent(update.get())) {
    validFirstResult_ = true;
    update_ = update;
    if (state_ < 3) transitionToState(3);
    queryManagerState();
  }
}

void TRVSoftwareUpdateController::handleManagerState(std::int64_t state, const std::shared_ptr<ur::SUBDescriptor>& update,
                                                     const std::optional<platform::Error>& error) {
  if (succeeded_) return;
  if (error) {
    if (!manager_) return;
    mgb_vazuda_log().log("Could not get the update manager's state: %@", *error);
    showAlert("WATCH_UNREACHABLE_TITLE", "WATCH_UNREACHABLE_MESSAGE");
    return;
  }
  if (state == 1 || state == 3 || state == 6 || state == 7) TRVClearUpdatingFromBuild(device_);
  if (state == 1) {
    forgetUpdate();
    if (validFirstResult_) {
      transitionToState(1);
    } else {
      scanForUpdatesInBackground(false);
    }
    return;
  }
  if (state == 2) {
    if (isCurrent(update.get())) return;
    forgetUpdate();
    transitionToState(2);
    return;
  }
  if (update_ && update && !isCurrent(update.get())) {
    forgetUpdate();
    transitionToState(0);
  }
  if (update) update_ = update;
  // A state the watch reports without the update it concerns cannot be acted on.
  if (!update_ && state >= 3) return;
  transitionToState(state);
}

void TRVSoftwareUpdateController::handleProgress(const std::shared_ptr<ur::SUBDownload>& download) {
  if (!download || !download->progress) return;
  // A report about another update than the one shown is not this pane's.
  if (update_ && download->descriptor && !update_->isEqual(*download->descriptor)) return;
  download_ = download;
  const auto& progress = *download->progress;
  if (progress.isDone) {
    transitionToState(6);
    return;
  }
  transitionToState(4);
  const double remaining = progress.estimatedTimeRemaining;
  if (progress.phase && *progress.phase == ur::SUBPhasePreparingUpdate) {
    status_ = text("PREPARING");
  } else if (remaining <= 0 || remaining >= 700000) {
    status_ = text("ESTIMATING_TIME_REMAINING");
  } else {
    const long minutes = std::lround(std::ceil(remaining / 60.0));
    status_ = TRVFormat(text("TIME_REMAINING_%@"),
                        {remaining < 60 ? std::to_string(std::lround(std::ceil(remaining))) + " s"
                                        : std::to_string(minutes) + " min"});
  }
  applyState();
}

void TRVSoftwareUpdateController::handleDownloadFailure(const platform::Error& error) {
  mgb_vazuda_log().log("Download failed: %@", error);
  forgetUpdate();
  TRVClearUpdatingFromBuild(device_);
  transitionToState(0);
  showAlert("DOWNLOAD_FAILED_TITLE", "DOWNLOAD_FAILED_MESSAGE");
  // The watch says where it stands now (usually: the update is still there to download).
  queryManagerState();
}

void TRVSoftwareUpdateController::handleInstallResult(const Dictionary& message) {
  download_.reset();
  if (auto error = ur::SUBUnarchiveErrorForKey(message, "Error")) {
    // The relay's own word that the release notes could not be had comes the same way, so
    // the watch's state, asked again, decides where the pane stands.
    mgb_vazuda_log().log("Installation reported an error: %@", *error);
    TRVClearUpdatingFromBuild(device_);
    if (error->code() == 18) {
      transitionToState(7);
      return;
    }
    forgetUpdate();
    transitionToState(0);
    queryManagerState();
    return;
  }
  transitionToState(10);
}

void TRVSoftwareUpdateController::warnUserAboutSwitchingDuringUpdates() {
  TRVRecordUpdatingFromBuild(device_);
  if (TRVAutomaticSwitchingAvailable()) TRVPresentSwitchingDuringUpdateWarning(*this);
}

void TRVSoftwareUpdateController::downloadAndInstall() {
  if (!update_ || !manager_ || state_ != 3) return;
  warnUserAboutSwitchingDuringUpdates();
  button_->setProperty(ps::PSEnabledKey, Value(false));
  const Value descriptor = ur::SUBArchiveObject(update_);
  manager_->send({{ur::kSUBMessageTypeKey, Value("UserDidAcceptTermsAndConditions")}, {"Descriptor", descriptor}});
  manager_->send({{ur::kSUBMessageTypeKey, Value("StartDownload")}, {"Descriptor", descriptor}});
  transitionToState(4);
}

void TRVSoftwareUpdateController::install() {
  if (!update_ || !manager_ || state_ < 6 || state_ > 8) return;
  warnUserAboutSwitchingDuringUpdates();
  manager_->send({{ur::kSUBMessageTypeKey, Value("InstallUpdate")}, {"Descriptor", ur::SUBArchiveObject(update_)}});
  transitionToState(9);
}

void TRVSoftwareUpdateController::forgetUpdate() {
  update_.reset();
  download_.reset();
}

void TRVSoftwareUpdateController::transitionToState(long state) {
  if (state == state_ && state != 0) return;
  state_ = state;
  status_.clear();
  if (update_ && (state == 3 || state == 4 || state == 5)) status_ = ps::PSFileSizeString(static_cast<std::uint64_t>(std::max<std::int64_t>(update_->downloadSize, 0)));
  if (state == 7 || state == 8) status_ = text("WAITING_TO_INSTALL");
  if (state == 9) status_ = text("VERIFYING");
  if (state == 10) status_ = text("INSTALLING");
  const StateLook look = lookFor(state);
  if (*look.button) button_->setName(text(look.button));
  button_->setProperty(ps::PSEnabledKey, Value(look.enabled));
  if (state == 3) button_->setButtonAction([this](ps::PSSpecifier&) { downloadAndInstall(); });
  if (state >= 6 && state <= 8) button_->setButtonAction([this](ps::PSSpecifier&) { install(); });
  buttonGroup_->setProperty(ps::PSFooterTextGroupKey,
                            Value(text(state == 10 ? "INSTALLING_FOOTER" : ps::LocalizableGTStringKeyForKey("INSTALL_BUTTON_FOOTER_WIFI"))));
  applyState();
  reloadSpecifiers();
}

void TRVSoftwareUpdateController::applyState() {
  title_->setName(TRVSoftwareUpdateVersionString(device_, update_.get()) + (status_.empty() ? "" : "\n" + status_));
  if (auto* table = dynamic_cast<ps::PSSoftwareUpdateTableView*>(this->table())) table->setState(lookFor(state_).table);
  reloadSpecifier(title_);
}

std::string TRVSoftwareUpdateController::buttonTitle() const { return button_->name(); }
bool TRVSoftwareUpdateController::buttonEnabled() const { return button_->isEnabled(); }
long TRVSoftwareUpdateController::tableStatus() const { return lookFor(state_).table; }

void TRVSoftwareUpdateController::showAlert(const std::string& titleKey, const std::string& messageKey) {
  auto alert = UIAlertController::alertControllerWithTitle(text(titleKey), text(messageKey), UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(text("OK"), UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

}  // namespace vazuda
