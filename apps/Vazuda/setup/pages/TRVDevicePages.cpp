#include "apps/Vazuda/setup/pages/TRVDevicePages.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/settings-host/TRVSOSSettingsController.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/setup/pages/TRVOptinPages.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/appinstall/BXLDeviceConnection.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSSetupViewControllers.h"
#include "platform/telephony/ZPHCellularPlanManager.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
using platform::telephony::ZPHCellularPlanManager;

namespace {

std::string tessaly(const std::string& key) { return TRVLocalizedString(key, "Tessaly"); }
std::string korvane(const std::string& key) { return TRVLocalizedString(key, "ArdellaLocalizable-korvane"); }

struct Events {
  std::mutex mutex;
  std::map<unsigned, unsigned> counts;
};
Events& events() {
  static Events e;
  return e;
}

const char* contentName(TRVTessalyChoiceViewController::Content c) {
  using C = TRVTessalyChoiceViewController::Content;
  switch (c) {
    case C::Waiting: return "updateUIToShowSpinner";
    case C::Preinstall: return "updateUIToShowPreinstall";
    case C::Consent: return "updateUIToShowUserConsent:relevantPlan:";
    case C::AlreadySetUp: return "updateUIToShowContinue";
    case C::Error: return "updateUIToShowUserVisibleError";
    case C::Trial: return "updateUIToShowPlanSetUpTrial";
    case C::SetUpNow: return "updateUIToShowSetUpNow";
    case C::PreinstallTimedOut: return "updateUIToShowContinue (pre-install did not end)";
  }
  return "";
}

}  // namespace

int TRVCompareVersions(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  while (left.good() || right.good()) {
    std::string x, y;
    if (left.good()) std::getline(left, x, '.');
    if (right.good()) std::getline(right, y, '.');
    const long m = std::strtol(x.c_str(), nullptr, 10), n = std::strtol(y.c_str(), nullptr, 10);
    if (m != n) return m < n ? -1 : 1;
  }
  return 0;
}

// ---- cellular plan

void MGVazudaTessalyReporter::incrementSetUpEvent(unsigned event) {
  std::lock_guard lock(events().mutex);
  ++events().counts[event];
  mgb_setup_log().log("Tessaly set-up event %@", std::to_string(event));
}

std::map<unsigned, unsigned> MGVazudaTessalyReporter::counts() {
  std::lock_guard lock(events().mutex);
  return events().counts;
}

void MGVazudaTessalyReporter::reset() {
  std::lock_guard lock(events().mutex);
  events().counts.clear();
}

std::set<unsigned>& TRVTessalyChoiceViewController::loggedEvents() {
  static std::set<unsigned> logged;
  return logged;
}

void TRVTessalyChoiceViewController::setLoggedEvents(std::optional<std::set<unsigned>> logged) {
  loggedEvents() = logged.value_or(std::set<unsigned>{});
}

void TRVTessalyChoiceViewController::_logEventOncePerSession(unsigned event) {
  if (loggedEvents().count(event)) return;
  loggedEvents().insert(event);
  MGVazudaTessalyReporter::incrementSetUpEvent(event);
}

std::optional<bool> TRVTessalyChoiceViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  auto& manager = ZPHCellularPlanManager::sharedInstance();
  if (!TRVActiveWatchSupportsCapability(registry, kTRVOwnTelephonyCapability)) {
    manager.finishRemoteProvisioning();
    return false;
  }
  if (manager.shouldOfferRemotePlan()) {
    _logEventOncePerSession(1);
    return true;
  }
  _logEventOncePerSession(3);
  manager.finishRemoteProvisioning();
  return false;
}

TRVTessalyChoiceViewController::TRVTessalyChoiceViewController() { setStyle(64); }

TRVTessalyChoiceViewController::~TRVTessalyChoiceViewController() = default;

void TRVTessalyChoiceViewController::setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> d) {
  const bool first = !delegate();
  TRVOptinViewController::setDelegate(std::move(d));
  if (!first || done_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto& manager = ZPHCellularPlanManager::sharedInstance();
  // The manager answers on its own queue; the page hears it on the main queue.
  manager.setPlanInfoObserver([weak](const std::optional<platform::Error>& error) {
    TRVOnMainQueue<TRVTessalyChoiceViewController>(
        weak, [error](TRVTessalyChoiceViewController& page) { page.ctCellularPlanInfoDidChange(error); });
  });
  manager.updateCellularPlansWithFetch(false);
}

std::string TRVTessalyChoiceViewController::titleString() {
  return tessaly(ZPHCellularPlanManager::sharedInstance().cellularPlanIsSetUp() ? "TESSALY_TITLE_COMPLETE"
                                                                                 : "TESSALY_TITLE");
}

std::string TRVTessalyChoiceViewController::imageResource() { return TRVDeviceAssetPath("Screen-Tessaly"); }

void TRVTessalyChoiceViewController::viewDidLoad() {
  TRVOptinViewController::viewDidLoad();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto on = [weak](void (TRVTessalyChoiceViewController::*action)()) {
    return [weak, action](UIControl&) {
      if (auto self = std::dynamic_pointer_cast<TRVTessalyChoiceViewController>(weak.lock())) ((*self).*action)();
    };
  };
  messageLabel_ = TRVPageLabel("", {16, 200, 343, 80}, "tessaly.message");
  messageLabel_->setNumberOfLines(0);
  contentView().addSubview(messageLabel_);
  upper_ = TRVPageButton("", {16, 300, 343, 44}, "tessaly.upper");
  upper_->addTarget(this, on(&TRVTessalyChoiceViewController::userTappedUpper), UIControlEventTouchUpInside);
  contentView().addSubview(upper_);
  lower_ = TRVPageButton("", {16, 352, 343, 44}, "tessaly.lower");
  lower_->addTarget(this, on(&TRVTessalyChoiceViewController::userTappedLower), UIControlEventTouchUpInside);
  contentView().addSubview(lower_);
  skip_ = TRVPageButton(tessaly("TESSALY_SKIP"), {16, 404, 343, 44}, "tessaly.skip");
  skip_->addTarget(this, on(&TRVTessalyChoiceViewController::userTappedSkip), UIControlEventTouchUpInside);
  contentView().addSubview(skip_);
  show(content_);
}

void TRVTessalyChoiceViewController::viewWillAppear(bool animated) {
  TRVOptinViewController::viewWillAppear(animated);
  updateUIFromCellularPlanItems();
}

void TRVTessalyChoiceViewController::viewDidAppear(bool animated) {
  TRVOptinViewController::viewDidAppear(animated);
  updateUIFromCellularPlanItems();
}

void TRVTessalyChoiceViewController::ctCellularPlanInfoDidChange(const std::optional<platform::Error>& fetchError) {
  if (done_) return;
  auto& manager = ZPHCellularPlanManager::sharedInstance();
  mgb_setup_log().log("Tessaly - %s selectedPlan:%@ cellularPlans:%@", "ctCellularPlanInfoDidChange:",
                      manager.selectedPlanStatus() ? std::to_string(*manager.selectedPlanStatus()) : std::string("(null)"),
                      "(list)");
  haveReceivedProxyPlanItems_ = true;
  userVisibleError_ = manager.cellularUseError();
  if (fetchError) mgb_setup_log().log("Error fetching cellular plan - %@", fetchError->description());
  updateUIFromCellularPlanItems();
}

void TRVTessalyChoiceViewController::updateUIFromCellularPlanItems() {
  if (done_) return;
  if (isViewLoaded()) updateTitleLabel();
  auto& manager = ZPHCellularPlanManager::sharedInstance();
  Content next;
  if (!haveReceivedProxyPlanItems_) {
    next = Content::Waiting;
  } else if (manager.selectedPlanStatus() == 6) {
    next = content_ == Content::PreinstallTimedOut ? Content::PreinstallTimedOut : Content::Preinstall;
  } else if (manager.consentRequired() != 0) {
    next = Content::Consent;
  } else if (manager.cellularPlanIsSetUp()) {
    next = Content::AlreadySetUp;
  } else if (userVisibleError_) {
    next = Content::Error;
  } else if (manager.shouldOfferTrialPlan()) {
    next = Content::Trial;
  } else {
    next = Content::SetUpNow;
  }
  show(next);
}

void TRVTessalyChoiceViewController::show(Content content) {
  const bool entering = content != content_ || preinstallEntered_ == 0;
  content_ = content;
  auto& manager = ZPHCellularPlanManager::sharedInstance();
  static const std::map<Content, unsigned> eventOf = {
      {Content::Waiting, 4}, {Content::SetUpNow, 5}, {Content::AlreadySetUp, 6}, {Content::Preinstall, 7},
      {Content::Trial, 8},   {Content::Error, 9},    {Content::Consent, 10}};
  if (auto it = eventOf.find(content); it != eventOf.end()) _logEventOncePerSession(it->second);
  std::string upper, lower, spinner;
  bool showSkip = false;
  switch (content) {
    case Content::Waiting: spinner = tessaly("TESSALY_PLAN_UNKNOWN"); break;
    case Content::Preinstall: spinner = tessaly("TESSALY_PLAN_PREINSTALL"); break;
    case Content::Consent:
      message_ = manager.userConsentMessageForConsentType(manager.consentRequired());
      upper = tessaly("TESSALY_CONTINUE");
      lower = tessaly("TESSALY_FINISH_UP_LATER");
      break;
    case Content::AlreadySetUp: message_ = tessaly("TESSALY_DETAIL_FYI"); upper = tessaly("TESSALY_CONTINUE"); break;
    case Content::Error: message_ = userVisibleError_.value_or(""); upper = tessaly("TESSALY_CONTINUE"); break;
    case Content::Trial:
      // The carrier's name only fills the text's place; it is never read as a format.
      message_ = TRVFormat(tessaly("TESSALY_MESSAGE_SET_UP_TRIAL"), {ZPHCellularPlanManager::carrierName()});
      upper = tessaly("TESSALY_SETUP_NOW");
      showSkip = true;
      break;
    case Content::SetUpNow: message_ = tessaly("TESSALY_MESSAGE_SET_UP_NOW"); upper = tessaly("TESSALY_SETUP_NOW"); showSkip = true; break;
    case Content::PreinstallTimedOut: message_ = tessaly("TESSALY_PLAN_PREINSTALL"); upper = tessaly("TESSALY_CONTINUE"); break;
  }
  if (!spinner.empty()) message_ = spinner;
  if (entering) mgb_setup_log().log("Tessaly - %{public}@", std::string(contentName(content)));
  if (content == Content::Preinstall && entering) {
    // No pre-install lasts for ever on the user's screen: after the wait, Continue.
    const std::uint64_t mark = ++preinstallEntered_;
    std::weak_ptr<UIViewController> weak = weak_from_this();
    platform::dispatch::Queue::main()->after(kTRVTessalyPreinstallWait, [weak, mark] {
      auto page = std::dynamic_pointer_cast<TRVTessalyChoiceViewController>(weak.lock());
      if (!page || page->done_ || page->preinstallEntered_ != mark || page->content_ != Content::Preinstall) return;
      mgb_setup_log().log("Tessaly - the plan stayed in pre-install for %@ s", std::to_string(static_cast<int>(kTRVTessalyPreinstallWait)));
      page->show(Content::PreinstallTimedOut);
    });
  } else if (preinstallEntered_ == 0) {
    preinstallEntered_ = 1;
  }
  if (!messageLabel_) return;
  messageLabel_->setText(message_);
  upper_->setTitle(upper, UIControlStateNormal);
  upper_->setHidden(upper.empty());
  lower_->setTitle(lower, UIControlStateNormal);
  lower_->setHidden(lower.empty());
  skip_->setHidden(!showSkip);
  if (content == Content::Waiting && view()->window()) {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
        tessaly("TESSALY_NEXT"), UIBarButtonItemStyle::Done, [weak](UIBarButtonItem&) {
          if (auto self = std::dynamic_pointer_cast<TRVTessalyChoiceViewController>(weak.lock())) self->userTappedNext();
        }));
  } else {
    navigationItem().setRightBarButtonItem(nullptr);
  }
}

void TRVTessalyChoiceViewController::userTappedUpper() {
  auto& manager = ZPHCellularPlanManager::sharedInstance();
  switch (content_) {
    case Content::Consent: {
      mgb_setup_log().log("Tessaly - User tapped Consent");
      MGVazudaTessalyReporter::incrementSetUpEvent(14);
      std::weak_ptr<UIViewController> weak = weak_from_this();
      manager.userDidProvideConsentResponse(0, [weak](bool, const std::optional<platform::Error>& error) {
        TRVOnMainQueue<TRVTessalyChoiceViewController>(weak, [error](TRVTessalyChoiceViewController& page) {
          if (error) mgb_setup_log().log("Error from userDidProvideConsentResponse - %@", error->description());
          page.updateUIFromCellularPlanItems();
        });
      });
      break;
    }
    case Content::Trial:
    case Content::SetUpNow: {
      mgb_setup_log().log("Tessaly - User tapped Set Up");
      MGVazudaTessalyReporter::incrementSetUpEvent(12);
      manager.setUpCellularPlan([](const std::optional<platform::Error>& error) {
        if (error) mgb_setup_log().log("Error setting up cellular plan - %@", error->description());
      });
      break;
    }
    default:
      mgb_setup_log().log("Tessaly - User tapped Continue");
      navigateToNextView();
      break;
  }
}

void TRVTessalyChoiceViewController::userTappedLower() { userTappedSkip(); }

void TRVTessalyChoiceViewController::userTappedSkip() {
  mgb_setup_log().log("Tessaly - Skipped Setup");
  MGVazudaTessalyReporter::incrementSetUpEvent(11);
  navigateToNextView();
}

void TRVTessalyChoiceViewController::userTappedNext() {
  mgb_setup_log().log("Tessaly - User tapped Next");
  MGVazudaTessalyReporter::incrementSetUpEvent(13);
  navigateToNextView();
}

void TRVTessalyChoiceViewController::navigateToNextView() {
  if (done_) return;
  done_ = true;
  setLoggedEvents(std::nullopt);
  auto& manager = ZPHCellularPlanManager::sharedInstance();
  manager.setPlanInfoObserver({});
  manager.finishRemoteProvisioning();
  reportDone();
}

// ---- wrist apps

namespace {

struct WatchStore {
  std::string pairingID;
  std::string storePath;
};

WatchStore activeWatchStore(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  auto watch = TRVActivePairedDevice(registry);
  if (!watch) return {};
  WatchStore store;
  if (auto id = watch->pairingID()) store.pairingID = id->string();
  store.storePath =
      watch->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
  return store;
}

void writeInstallChoice(const std::shared_ptr<ZRAppRegistryInterface>& registry, bool existing,
                        std::optional<bool> existingSet, bool always) {
  auto& connection = platform::appinstall::BXLDeviceConnection::sharedDeviceConnection();
  const WatchStore watch = activeWatchStore(registry);
  if (existingSet) {
    auto set = connection.setAllExistingAppsShouldBeInstalled(existing, watch.pairingID, watch.storePath);
    mgb_setup_log().log("setAllExistingAppsShouldBeInstalled:%{public}@ forNewDevice:%@%{public}@", existing ? "1" : "0", watch.pairingID,
                        set.ok() ? std::string() : " failed: " + set.error().description());
  }
  auto set = connection.setAlwaysInstall(always, watch.pairingID, watch.storePath);
  mgb_setup_log().log("setAlwaysInstall:%{public}@ forNewDevice:%@%{public}@", always ? "1" : "0", watch.pairingID,
                      set.ok() ? std::string() : " failed: " + set.error().description());
}

}  // namespace

TRVTivolenAppsChoiceViewController::TRVTivolenAppsChoiceViewController() { setStyle(74); }

std::optional<bool> TRVTivolenAppsChoiceViewController::needsToRun() {
  return !TRVBackupManager::sharedBackupManager().didRestore();
}

std::string TRVTivolenAppsChoiceViewController::titleString() { return TRVLocalizedString("TIVOLEN_TITLE"); }
std::string TRVTivolenAppsChoiceViewController::detailTitleString() { return TRVLocalizedString("TIVOLEN_DETAIL_TITLE"); }
std::string TRVTivolenAppsChoiceViewController::detailString() { return TRVLocalizedString("TIVOLEN_DETAIL"); }
std::string TRVTivolenAppsChoiceViewController::suggestedButtonTitle() { return TRVLocalizedString("TIVOLEN_CHOICE_OK"); }
std::string TRVTivolenAppsChoiceViewController::alternateButtonTitle() {
  return TRVLocalizedString("TIVOLEN_CHOICE_DECLINE");
}

std::string TRVTivolenAppsChoiceViewController::imageResource() {
  const auto registry = appServices().registry();
  if (TRVActiveWatchIsCompatibleWithVersions(registry, 4)) return TRVDeviceAssetPath("Screen-Wendril-v4");
  if (TRVActiveWatchIsCompatibleWithVersions(registry, 3, 4)) return TRVDeviceAssetPath("Screen-Wendril-v3");
  if (TRVActiveWatchIsCompatibleWithVersions(registry, 2)) return TRVDeviceAssetPath("Screen-TivolenApps-v2");
  return TRVDeviceAssetPath("Screen-Wendril");
}

void TRVTivolenAppsChoiceViewController::suggestedButtonPressed() {
  mgb_setup_log().log("User Selected to Install All Existing Apps.");
  selectedOptinChoice(true, true);
}

void TRVTivolenAppsChoiceViewController::alternateButtonPressed() {
  mgb_setup_log().log("User Selected to Manually Install Existing Apps Later.");
  // "Later" says nothing of apps installed from now on: the user is asked, and only a yes
  // switches automatic installs on.
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("TIVOLEN_LATER_AUTOMATIC_TITLE"),
                                                           TRVLocalizedString("TIVOLEN_LATER_AUTOMATIC_MESSAGE"),
                                                           UIAlertControllerStyle::Alert);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto choose = [weak](bool always) {
    return [weak, always](UIAlertAction&) {
      if (auto self = std::dynamic_pointer_cast<TRVTivolenAppsChoiceViewController>(weak.lock())) {
        self->selectedOptinChoice(false, always);
      }
    };
  };
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("TIVOLEN_LATER_AUTOMATIC_YES"),
                                                  UIAlertActionStyle::Default, choose(true)));
  alert->addAction(UIAlertAction::actionWithTitle(TRVLocalizedString("TIVOLEN_LATER_AUTOMATIC_NO"),
                                                  UIAlertActionStyle::Cancel, choose(false)));
  presentViewController(alert, true);
}

void TRVTivolenAppsChoiceViewController::selectedOptinChoice(bool installExisting, bool alwaysInstall) {
  writeInstallChoice(appServices().registry(), installExisting, true, alwaysInstall);
  reportDone();
}

void TRVTivolenAppsChoiceViewController::selectedMoreOptions() {
  writeInstallChoice(appServices().registry(), false, std::nullopt, false);
  reportDone();
}

// ---- SOS

TRVSOSSetupChoiceGettingStartedViewController::TRVSOSSetupChoiceGettingStartedViewController() { setStyle(74); }

std::optional<bool> TRVSOSSetupChoiceGettingStartedViewController::needsToRun(
    const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  return TRVActiveWatchSupportsCapability(registry, kTRVSOSCapability);
}

std::string TRVSOSSetupChoiceGettingStartedViewController::titleString() {
  return TRVLocalizedString("SOS_MODE_GETTING_STARTED_TITLE");
}
std::string TRVSOSSetupChoiceGettingStartedViewController::detailString() {
  return TRVLocalizedString(TRVActiveWatchSupportsCapability(appServices().registry(), kTRVMedicalContactsCapability)
                                ? "SOS_MODE_GETTING_STARTED_DETAIL"
                                : "SOS_MODE_GETTING_STARTED_DETAIL_NO_MEDICAL_CONTACTS");
}
std::string TRVSOSSetupChoiceGettingStartedViewController::suggestedButtonTitle() {
  return TRVLocalizedString("SOS_MODE_GETTING_STARTED_GET_STARTED");
}
std::string TRVSOSSetupChoiceGettingStartedViewController::alternateButtonTitle() {
  return TRVLocalizedString("SOS_LEARN_MORE");
}
std::string TRVSOSSetupChoiceGettingStartedViewController::imageResource() {
  return TRVDeviceAssetPath(watchTextLayoutIsRightToLeft() ? "Screen-SOS-RTL" : "Screen-SOS");
}

bool TRVSOSSetupChoiceGettingStartedViewController::watchTextLayoutIsRightToLeft() {
  const WatchStore watch = activeWatchStore(appServices().registry());
  auto domain = watch.pairingID.empty() || watch.storePath.empty()
                    ? std::nullopt
                    : platform::SyncedDomainAccessor::make(".GlobalPreferences", watch.pairingID, watch.storePath);
  if (!domain) return false;
  (void)domain->synchronize();
  const platform::Value languages = domain->copyValue("OrvekLanguages");
  const auto* list = languages.asArray();
  if (!list || list->empty()) return false;
  const std::string first = list->front().stringValue();
  const std::string base = first.substr(0, first.find_first_of("-_"));
  for (const char* rtl : {"ar", "he", "fa", "ur", "yi"}) {
    if (base == rtl) return true;
  }
  return false;
}

void TRVSOSSetupChoiceGettingStartedViewController::alternateButtonPressed() {
  auto about = std::make_shared<platform::settings::BPSAboutDetailViewController>();
  about->setTitle(TRVLocalizedString("ABOUT_SOS", "OptinDescriptions"));
  about->setHeaderGlyph("AboutSOS");
  about->setHeader(TRVLocalizedString("WHAT_IS_SOS_DESCRIPTION", "OptinDescriptions"));
  about->presentWithController(*this);
}

// ---- partner app

TRVKorvaneChoiceViewController::TRVKorvaneChoiceViewController()
    : installController_(TRVAppInstallationController::create(TRVKorvanePartnerBundleID(), TRVKorvanePartnerStoreID())) {}

std::optional<bool> TRVKorvaneChoiceViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  attributes.setDevice(TRVActivePairedDevice(registry));
  const bool sports = attributes.hardwareBehavior() == 2;
  const bool allowed = platform::policy::MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
                           platform::policy::MCFeatureAppInstallationAllowed) != platform::policy::MCBoolNo;
  mgb_setup_log().log("Korvane Watch %@ / Installing Apps Allowed %@", sports ? "YES" : "NO", allowed ? "YES" : "NO");
  return sports && allowed;
}

std::string TRVKorvaneChoiceViewController::titleString() { return korvane("KORVANE_TITLE"); }

void TRVKorvaneChoiceViewController::viewDidLoad() {
  TRVSetupPageViewController::viewDidLoad();
  if (!observing_) {
    observing_ = true;
    installController_->addObserver(std::dynamic_pointer_cast<TRVAppInstallationDelegate>(shared_from_this()));
  }
  contentView().addSubview(TRVPageLabel(korvane("KORVANE_DESCRIPTION"), {20, 60, 335, 80}, "korvane.description"));
}

void TRVKorvaneChoiceViewController::viewWillAppear(bool animated) {
  TRVSetupPageViewController::viewWillAppear(animated);
  updateControllerState();
}

void TRVKorvaneChoiceViewController::updateControllerState() {
  if (accept_) accept_->removeFromSuperview();
  if (later_) later_->removeFromSuperview();
  accept_ = later_ = nullptr;
  if (!installController_->isInstalled()) {
    offer_ = Offer::Install;
  } else if (TRVCompareVersions(installController_->versionString(), TRVKorvanePartnerMinimumAppVersion()) < 0) {
    offer_ = Offer::Update;
  } else {
    offer_ = Offer::Continue;
  }
  if (!isViewLoaded()) return;
  const char* acceptKey = offer_ == Offer::Install ? "KORVANE_INSTALL" : offer_ == Offer::Update ? "KORVANE_UPDATE" : "KORVANE_CONTINUE";
  std::weak_ptr<UIViewController> weak = weak_from_this();
  accept_ = TRVPageButton(korvane(acceptKey), {16, 300, 343, 44}, "korvane.accept");
  accept_->addTarget(this, [weak](UIControl&) {
    if (auto self = std::dynamic_pointer_cast<TRVKorvaneChoiceViewController>(weak.lock())) self->selectedAccept();
  }, UIControlEventTouchUpInside);
  contentView().addSubview(accept_);
  if (offer_ != Offer::Continue) {
    later_ = TRVPageButton(korvane(offer_ == Offer::Install ? "KORVANE_INSTALL_LATER" : "KORVANE_UPDATE_LATER"),
                           {16, 352, 343, 44}, "korvane.later");
    later_->addTarget(this, [weak](UIControl&) {
      if (auto self = std::dynamic_pointer_cast<TRVKorvaneChoiceViewController>(weak.lock())) self->selectedLater();
    }, UIControlEventTouchUpInside);
    contentView().addSubview(later_);
  }
}

void TRVKorvaneChoiceViewController::setButtonEnabled(bool enabled) {
  if (accept_) accept_->setEnabled(enabled);
  if (later_) later_->setEnabled(enabled);
}

bool TRVKorvaneChoiceViewController::buttonsEnabled() const { return accept_ && accept_->isEnabled(); }

void TRVKorvaneChoiceViewController::selectedAccept() {
  if (done_) return;
  if (offer_ == Offer::Continue) {
    done_ = true;
    reportDone();
    return;
  }
  setButtonEnabled(false);
  installController_->startInstalling();
}

void TRVKorvaneChoiceViewController::selectedLater() {
  if (done_) return;
  done_ = true;
  reportDone();
}

void TRVKorvaneChoiceViewController::didBeginInstallationWithSuccess(bool success) {
  if (done_) return;
  if (!success) {
    setButtonEnabled(true);
    return;
  }
  done_ = true;
  // The install goes on without the page.
  installController_->removeObserver(this);
  reportDone();
}

void TRVKorvaneChoiceViewController::didInitiatePurchase() { mgb_setup_log().log("didInitiatePurchase"); }

void TRVKorvaneChoiceViewController::didCompleteInstallationWithSuccess(bool success) {
  mgb_setup_log().log("didCompleteInstallationWithSuccess: %@", success ? "YES" : "NO");
}

void TRVKorvaneChoiceViewController::appIsAvailableStateDidChange(std::uint64_t state) {
  mgb_setup_log().log("appIsAvailableStateDidChange: %@", std::to_string(state));
}

void TRVRegisterDevicePages() {
  auto plain = [](std::optional<bool> (*rule)()) {
    return TRVGuidrelClassTraits{.controllerNeedsToRunForGuidrelControllerDelegate = {}, .controllerNeedsToRun = rule};
  };
  TRVRegisterGuidrelClass<TRVKorvaneChoiceViewController>(
      "TRVKorvaneChoiceViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVKorvaneChoiceViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVSOSSetupChoiceGettingStartedViewController>(
      "TRVSOSSetupChoiceGettingStartedViewController",
      TRVGuidrelTraitsOfFlowRegistry(&TRVSOSSetupChoiceGettingStartedViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVTessalyChoiceViewController>(
      "TRVTessalyChoiceViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVTessalyChoiceViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVTivolenAppsChoiceViewController>(
      "TRVTivolenAppsChoiceViewController", plain(&TRVTivolenAppsChoiceViewController::needsToRun));
}

}  // namespace vazuda
