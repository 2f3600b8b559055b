// The account sign-in pages of the set-up flow: the page base (an account the phone holds,
// its password, the sign-in through TRVOrvekIDAuthController, recovery, skip, the
// connectivity check and the failure alerts) and the four pages: cloud, messaging, video
// call and media store. A page runs only when the phone holds its account and the silent
// sign-in did not sign it in; it holds the flow while that sign-in still runs and skips
// itself when it succeeds. An account of a user already signed in is not asked for again.
//
// Main queue only. Answers of the account store come back there; the page is held weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/accounts/TRVOrvekIDAuthController.h"
#include "apps/Vazuda/accounts/TRVServerRequestReporter.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "apps/Vazuda/setup/TRVSetupFlowParts.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/Views.h"

namespace vazuda {

// The wrist device being set up: the application's active watch, else the registry's.
ZRDevice TRVAccountsActiveWatch(const TRVAppServices& services);
void TRVRegisterAccountPages();
// The set-up engine's silent sign-in: the phone's accounts on the watch the services show.
std::shared_ptr<TRVSetupSilentSignIn> TRVMakeSetupSilentSignIn(const TRVAppServices& services,
                                                               TRVSetupFlowParts::SignInReport report);

// Whether an address from an error payload may be opened: https with a host only.
bool TRVIsOpenableActionURL(const std::string& url);

class TRVOrvekIDLoginViewController : public TRVWaitScreenGuidrelController,
                                      public platform::ui::UIViewController,
                                      public TRVOrvekIDAuthControllerDelegate,
                                      public platform::ui::UITextFieldDelegate {
 public:
  TRVOrvekIDLoginViewController();
  ~TRVOrvekIDLoginViewController() override;

  // What each page says.
  virtual std::string titleString() = 0;
  virtual platform::accounts::ACAccountRef account() = 0;
  virtual std::string username() = 0;
  virtual std::string detailText() = 0;
  virtual bool allowSkipping() = 0;
  virtual std::string holdActivityIdentifier() = 0;
  // The timed activity of a sign-in or recovery, from its start to its report, and the
  // timing type its duration is pushed under in the aggregate report.
  virtual std::string performanceMonitorActivityName() = 0;
  virtual std::uint32_t performanceMonitorAggTiming() = 0;
  virtual void finishedUpdatingOrvekAccountProperties() {}
  virtual void loggedInSuccessfullyWithGuidrelControllerDoneBlock(std::function<void()> done) = 0;
  virtual void signInFailedWithError(const platform::Error& error) = 0;

  std::optional<bool> controllerAllowsNavigatingBackTo() override { return false; }
  std::vector<std::string> guidrelSuperclassNames() const override { return {"TRVOrvekIDLoginViewController"}; }
  bool holdWithWaitScreen() override { return true; }
  double waitScreenPushGracePeriod() override { return 3; }

  void viewDidLoad() override;
  // User actions.
  void tappedNext();
  void tappedSkipButton();
  void tappedForgotButton();
  void passwordTextFieldDidChange();
  bool textFieldShouldReturn(platform::ui::UITextField& field) override;

  void signInWithPassword(const std::string& password);
  void recoverCredentials();
  void startNetworkRequest();
  void stopNetworkRequest();
  void allowUserInteractions(bool allow);
  void updateOrvekAccountProperties();
  void saveSorraStoreAccountToPairedDeviceIfForSameOrvekIDWithCompletion(std::function<void()> completion);

  void orvekIDAuthControllerDidSignInWithSuccess(TRVOrvekIDAuthController& controller, bool success,
                                                const std::optional<platform::Error>& error) override;
  platform::ui::UIViewController* orvekIDAuthControllerRequestsPresentingViewController(TRVOrvekIDAuthController&) override {
    return this;
  }

  // YES when it showed the alert (airplane mode on, Wi-Fi off).
  static bool showAlertIfLackingConnectivityAndPresentAlertWithPresentingViewController(platform::ui::UIViewController& page);
  static void showAlertForLoginFailureWithError(const platform::Error& error, platform::ui::UIViewController& page);

  bool hasUpdatedOrvekAccountProperties() const { return hasUpdatedOrvekAccountProperties_; }
  bool recoveringCredentials() const { return recoveringCredentials_; }
  const std::shared_ptr<TRVOrvekIDAuthController>& authController() const { return authController_; }
  const std::shared_ptr<platform::ui::UITextField>& passwordTextField() const { return passwordTextField_; }
  const std::shared_ptr<platform::ui::UIBarButtonItem>& nextNavBarButtonItem() const { return next_; }
  const std::shared_ptr<platform::ui::UILabel>& verifyingLabel() const { return verifyingLabel_; }
  const std::shared_ptr<platform::ui::UIActivityIndicatorView>& activityIndicator() const { return spinner_; }
  const ZRDevice& device() const { return device_; }
  // The watch the page signs in for: the one it was made with, else the flow's.
  const ZRDevice& watchForSignIn();
  const std::shared_ptr<platform::accounts::ACAccountStore>& accountStore() const { return accountStore_; }

 protected:
  std::shared_ptr<TRVGuidrelControllerDelegate> flow() const { return delegate(); }
  void _signInToAccount();

 private:
  void updatedOrvekAccountPropertiesWithAuthenticated(bool authenticated, const std::optional<platform::Error>& error);
  void beginSignInTiming();
  void endSignInTiming();
  void reportServerRequest(bool success, const std::optional<platform::Error>& error);

  bool hasUpdatedOrvekAccountProperties_ = false;
  bool recoveringCredentials_ = false;
  ZRDevice device_;
  std::shared_ptr<platform::accounts::ACAccountStore> accountStore_;
  std::shared_ptr<platform::ui::UILabel> detailTitleLabel_, detailLabel_, usernameLabel_, verifyingLabel_;
  std::shared_ptr<platform::ui::UIButton> skipButton_, forgotPasswordButton_;
  std::shared_ptr<platform::ui::UITextField> passwordTextField_;
  std::shared_ptr<platform::ui::UIBarButtonItem> next_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
  std::shared_ptr<TRVOrvekIDAuthController> authController_;
  // The registry's report of the running sign-in or recovery.
  std::shared_ptr<TRVServerRequestReporter> reporter_;
  std::uint64_t textToken_ = 0;
};

// One of the four pages; `Kind` says which account and which flags of the flow are its.
class TRVAccountLoginViewController : public TRVOrvekIDLoginViewController {
 public:
  struct Kind;
  explicit TRVAccountLoginViewController(const Kind& kind);
  ~TRVAccountLoginViewController() override;
  std::string className() const override;
  std::vector<std::string> guidrelSuperclassNames() const override { return {"TRVOrvekIDLoginViewController"}; }

  std::string titleString() override;
  platform::accounts::ACAccountRef account() override { return account_; }
  std::string username() override;
  std::string detailText() override;
  bool allowSkipping() override;
  std::string holdActivityIdentifier() override;
  std::string performanceMonitorActivityName() override;
  std::uint32_t performanceMonitorAggTiming() override;
  std::string localizedDescription() override;
  std::optional<bool> controllerAllowsNavigatingBackTo() override;
  std::optional<bool> holdBeforeDisplaying() override;
  void didEstablishHold() override { checkIfCanReleaseHold(); }
  void finishedUpdatingOrvekAccountProperties() override { checkIfCanReleaseHold(); }
  void loggedInSuccessfullyWithGuidrelControllerDoneBlock(std::function<void()> done) override;
  void signInFailedWithError(const platform::Error& error) override;

  void checkIfCanReleaseHold();
  void silentSignInStateChanged();
  // The cloud page's explanation, after the payment-region answer.
  void marnisSupportedInKivraRegion(bool supported);
  const std::string& detailTextKey() const { return detailTextKey_; }

  // Whether the flow shows the page of this kind (its skip rules, first that decides wins).
  static bool controllerNeedsToRun(const Kind& kind, TRVGuidrelControllerDelegate& flow);

 private:
  bool waiting() const;
  bool silentSucceeded() const;
  // The hold's duration under holdActivityIdentifier, while performance metrics are logged.
  void beginHoldTiming();
  void endHoldTiming();
  const Kind& kind_;
  platform::accounts::ACAccountRef account_;
  std::string detailTextKey_;
  bool hasCheckedMarnis_ = false;
  std::uint64_t silentToken_ = 0;
};

}  // namespace vazuda
