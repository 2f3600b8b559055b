// The last set-up pages before the finish: the partner app offer, emergency SOS, the
// wrist device's cellular plan and the wrist apps choice.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/settings-host/TRVAppInstallationController.h"
#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"
#include "platform/base/Error.h"

namespace vazuda {

inline constexpr const char* kTRVSOSCapability = "1171F09A-B15F-4C2C-A315-1A7A125CA54F";
// How long the cellular page shows the pre-install content before it offers Continue.
inline constexpr double kTRVTessalyPreinstallWait = 30;

void TRVRegisterDevicePages();

// The cellular set-up's event counts, by event number.
struct MGVazudaTessalyReporter {
  static void incrementSetUpEvent(unsigned event);
  static std::map<unsigned, unsigned> counts();
  static void reset();
};

class TRVTessalyChoiceViewController : public TRVOptinViewController {
 public:
  enum class Content { Waiting, Preinstall, Consent, AlreadySetUp, Error, Trial, SetUpNow, PreinstallTimedOut };
  TRVTessalyChoiceViewController();
  ~TRVTessalyChoiceViewController() override;
  std::string className() const override { return "TRVTessalyChoiceViewController"; }
  // Asked of the registry's active watch (the flow's, from its services).
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  static std::set<unsigned>& loggedEvents();
  static void setLoggedEvents(std::optional<std::set<unsigned>> events);
  static void _logEventOncePerSession(unsigned event);
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::string titleString() override;
  std::string imageResource() override;
  bool legacyButtonStyles() override { return true; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void ctCellularPlanInfoDidChange(const std::optional<platform::Error>& fetchError);
  void updateUIFromCellularPlanItems();
  Content content() const { return content_; }
  const std::string& message() const { return message_; }
  void userTappedUpper();
  void userTappedLower();
  void userTappedSkip();
  void userTappedNext();
  void navigateToNextView();

 private:
  void show(Content content);
  bool haveReceivedProxyPlanItems_ = false, done_ = false;
  std::optional<std::string> userVisibleError_;
  Content content_ = Content::Waiting;
  std::string message_;
  std::uint64_t preinstallEntered_ = 0;
  std::shared_ptr<platform::ui::UILabel> messageLabel_;
  std::shared_ptr<platform::ui::UIButton> upper_, lower_, skip_;
};

class TRVTivolenAppsChoiceViewController : public TRVOptinViewController {
 public:
  TRVTivolenAppsChoiceViewController();
  std::string className() const override { return "TRVTivolenAppsChoiceViewController"; }
  static std::optional<bool> needsToRun();
  std::string titleString() override;
  std::string detailTitleString() override;
  std::string detailString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  bool legacyButtonStyles() override { return true; }
  void suggestedButtonPressed() override;
  // Later: the existing apps wait; whether later apps come by themselves is asked.
  void alternateButtonPressed() override;
  void selectedMoreOptions() override;
  void selectedOptinChoice(bool choice) override { selectedOptinChoice(choice, true); }
  void selectedOptinChoice(bool installExisting, bool alwaysInstall);
};

class TRVSOSSetupChoiceGettingStartedViewController : public TRVOptinViewController {
 public:
  TRVSOSSetupChoiceGettingStartedViewController();
  std::string className() const override { return "TRVSOSSetupChoiceGettingStartedViewController"; }
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  std::string titleString() override;
  std::string detailString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  bool legacyButtonStyles() override { return true; }
  bool watchTextLayoutIsRightToLeft();
  void suggestedButtonPressed() override { reportDone(); }
  void alternateButtonPressed() override;
};

// The partner app's offer: install it, update it when the phone's copy is older than the
// lowest version accepted, or go on. It is the app My Watch's partner row installs.
class TRVKorvaneChoiceViewController : public TRVSetupPageViewController, public TRVAppInstallationDelegate {
 public:
  enum class Offer { Install, Update, Continue };
  TRVKorvaneChoiceViewController();
  std::string className() const override { return "TRVKorvaneChoiceViewController"; }
  // Asked of the registry's active watch (the flow's, from its services).
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  std::string titleString() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void updateControllerState();
  Offer offer() const { return offer_; }
  void selectedAccept();
  void selectedLater();
  void didInitiatePurchase() override;
  void didBeginInstallationWithSuccess(bool success) override;
  void didCompleteInstallationWithSuccess(bool success) override;
  void appIsAvailableStateDidChange(std::uint64_t state) override;
  bool buttonsEnabled() const;
  // Whether the page has told the flow it is done.
  bool finished() const { return done_; }
  TRVAppInstallationController& installController() const { return *installController_; }

 private:
  void setButtonEnabled(bool enabled);
  std::shared_ptr<TRVAppInstallationController> installController_;
  bool observing_ = false;
  Offer offer_ = Offer::Install;
  bool done_ = false;
  std::shared_ptr<platform::ui::UIButton> accept_, later_;
};

// Numeric comparison of dotted versions: "5.10" is above "5.9".
int TRVCompareVersions(const std::string& a, const std::string& b);

}  // namespace vazuda
