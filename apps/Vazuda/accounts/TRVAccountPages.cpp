#include "apps/Vazuda/accounts/TRVAccountPages.h"

#include <map>
#include <mutex>

#include "apps/Vazuda/accounts/TRVOrvekIDController.h"
#include "apps/Vazuda/accounts/TRVOrvekIDSilentSignInController.h"
#include "apps/Vazuda/accounts/TRVTermsConditionsController.h"
#include "apps/Vazuda/accounts/TRVOrvekIDUtilities.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/settings/PSHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIActivityIndicatorView.h"

namespace vazuda {

using namespace platform::ui;
using namespace platform::accounts;
using platform::Error;

namespace {

// The English texts of the sign-in pages, where the app's tables have none.
std::string text(const std::string& key) {
  static const std::map<std::string, std::string> texts = {
      {"WHAT_IS_THIS", "Why sign in?"},
      {"ORVEKID_PWD_PLACEHOLDER", "Password"},
      {"ORVEKID_FORGOT", "Forgot Password?"},
      {"ORVEKID_SKIP", "Skip"},
      {"ORVEKID_NEXT", "Next"},
      {"VERIFYING_ORVEKID", "Verifying\u2026"},
      {"ORVEKID_TITLE", "Sign In to Your Account"},
      {"PELLIN_TITLE", "Sign In to Messages"},
      {"LORVI_TITLE", "Sign In to Video Calls"},
      {"SORRASTORE_TITLE", "Sign In to the Store"},
      {"ORVEKID_WHY_SIGN_IN", "Your watch uses your account for your messages, your music and finding your watch."},
      {"ORVEKID_WHY_SIGN_IN_SEEKWELL_VARIANT",
       "Your watch uses your account for your messages, your music and to find your watch when it is lost."},
      {"PELLIN_WHY_SIGN_IN", "Sign in to send and receive messages on your watch."},
      {"LORVI_WHY_SIGN_IN", "Sign in to take video calls on your watch."},
      {"SORRASTORE_WHY_SIGN_IN", "Sign in to get apps and music on your watch."},
      {"ORVEKID_ACCOUNT_HOLD_DESCRIPTION", "Checking your account\u2026"},
      {"MESSAGES_ACCOUNT_HOLD_DESCRIPTION", "Checking your messages account\u2026"},
      {"LORVI_ACCOUNT_HOLD_DESCRIPTION", "Checking your video call account\u2026"},
      {"SORRA_ACCOUNT_HOLD_DESCRIPTION", "Checking your store account\u2026"},
      {"ORVEKID_AIRPLANE_TITLE_WIFI", "Turn Off Airplane Mode or Use Wi-Fi to Sign In"},
      {"ORVEKID_AIRPLANE_OK", "OK"},
      {"ORVEKID_AIRPLANE_TURN_OFF", "Turn Off Airplane Mode"},
      {"CANT_LOGIN_GENERIC_TITLE", "Could Not Sign In"},
      {"CANT_LOGIN_UNKNOWN_ERROR", "An unknown error happened."},
      {"ORVEKID_ERROR_UNLOCK_MESSAGE", "OK"},
      {"OK", "OK"},
  };
  const std::string localized = TRVLocalizedString(key);
  if (localized != key) return localized;
  auto it = texts.find(key);
  return it == texts.end() ? key : it->second;
}

auto& log() { return mgb_vazuda_log(); }

bool flowWaiting(const TRVGuidrelControllerDelegate& flow, unsigned type) {
  switch (type) {
    case TRVAccountTypeNimbra: return flow.waitingForSilentNimbraSignInToComplete();
    case TRVAccountTypePellin: return flow.waitingForSilentPellinSignInToComplete();
    case TRVAccountTypeLorvi: return flow.waitingForSilentLorviSignInToComplete();
    default: return flow.waitingForSilentSorraStoreSignInToComplete();
  }
}
bool flowSilentSucceeded(const TRVGuidrelControllerDelegate& flow, unsigned type) {
  switch (type) {
    case TRVAccountTypeNimbra: return flow.silentNimbraSignInWasSuccessful();
    case TRVAccountTypePellin: return flow.silentPellinSignInWasSuccessful();
    case TRVAccountTypeLorvi: return flow.silentLorviSignInWasSuccessful();
    default: return flow.silentSorraStoreSignInWasSuccessful();
  }
}
bool flowSignedIn(const TRVGuidrelControllerDelegate& flow, unsigned type) {
  switch (type) {
    case TRVAccountTypeNimbra: return flow.hasSignedInToNimbra();
    case TRVAccountTypePellin: return flow.hasSignedInToPellin();
    case TRVAccountTypeLorvi: return flow.hasSignedInToLorvi();
    default: return flow.hasSignedInToSorraStore();
  }
}
void flowSetSignedIn(TRVGuidrelControllerDelegate& flow, unsigned type) {
  switch (type) {
    case TRVAccountTypeNimbra: flow.setHasSignedInToNimbra(true); break;
    case TRVAccountTypePellin: flow.setHasSignedInToPellin(true); break;
    case TRVAccountTypeLorvi: flow.setHasSignedInToLorvi(true); break;
    default: flow.setHasSignedInToSorraStore(true); break;
  }
}

ACAccountRef accountOfType(unsigned type, const ACAccountStore* store) {
  switch (type) {
    case TRVAccountTypeNimbra: return TRVNimbraAccountInAccountStore(store);
    case TRVAccountTypePellin: return TRVPellinAccountInAccountStore(store);
    case TRVAccountTypeLorvi: return TRVLorviAccountInAccountStore(store);
    default: return TRVSorraStoreAccountInAccountStore(store);
  }
}

bool sameUser(const ACAccountRef& a, const ACAccountRef& b) {
  return a && b && TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(a.get(), b.get());
}

}  // namespace

struct TRVAccountLoginViewController::Kind {
  const char* className;
  unsigned type;
  const char* titleKey;
  const char* detailKey;  // the cloud page computes its own
  bool skipOffered;
  const char* holdActivity;
  const char* waitTextKey;
  // The timed sign-in activity and its timing type for the aggregate report.
  const char* signInActivity;
  std::uint32_t signInTiming;
};

namespace {

const TRVAccountLoginViewController::Kind& kindOf(unsigned type) {
  static const TRVAccountLoginViewController::Kind kinds[] = {
      {"TRVNimbraLoginViewController", TRVAccountTypeNimbra, "ORVEKID_TITLE", "", true, "NimbraHoldActivity",
       "ORVEKID_ACCOUNT_HOLD_DESCRIPTION", "TRVOrvekIDLoginEvent", 8},
      {"TRVPellinLoginViewController", TRVAccountTypePellin, "PELLIN_TITLE", "PELLIN_WHY_SIGN_IN", false,
       "PellinHoldActivity", "MESSAGES_ACCOUNT_HOLD_DESCRIPTION", "TRVPellinLoginEvent", 9},
      {"TRVLorviLoginViewController", TRVAccountTypeLorvi, "LORVI_TITLE", "LORVI_WHY_SIGN_IN", true, "LorviHoldActivity",
       "LORVI_ACCOUNT_HOLD_DESCRIPTION", "TRVLorviLoginEvent", 9},
      {"TRVSorraStoreLoginViewController", TRVAccountTypeSorraStore, "SORRASTORE_TITLE", "SORRASTORE_WHY_SIGN_IN", true,
       "SorraStoreHoldActivity", "SORRA_ACCOUNT_HOLD_DESCRIPTION", "TRVSorraStoreLoginEvent", 9},
  };
  return kinds[type];
}

template <unsigned Type>
class Page final : public TRVAccountLoginViewController {
 public:
  Page() : TRVAccountLoginViewController(kindOf(Type)) {}
};

}  // namespace

ZRDevice TRVAccountsActiveWatch(const TRVAppServices& services) {
  // The registry's record is the freshest: the watch's properties come in while it pairs.
  for (const auto& device : services.registry()->getAllDevices()) {
    if (device->isActive()) return device;
  }
  return services.activeWatch();
}

bool TRVIsOpenableActionURL(const std::string& url) {
  const std::string scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  const char first = url[scheme.size()];
  return first != '/' && first != '?' && first != '#' && first != '@';
}

void TRVRegisterAccountPages() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto traits = [](unsigned type) {
      return TRVGuidrelClassTraits{.controllerNeedsToRunForGuidrelControllerDelegate =
                                       [type](TRVGuidrelControllerDelegate& flow) -> std::optional<bool> {
                                         return TRVAccountLoginViewController::controllerNeedsToRun(kindOf(type), flow);
                                       },
                                   .controllerNeedsToRun = {}};
    };
    TRVRegisterGuidrelClass<Page<TRVAccountTypeNimbra>>("TRVNimbraLoginViewController", traits(TRVAccountTypeNimbra));
    TRVRegisterGuidrelClass<Page<TRVAccountTypePellin>>("TRVPellinLoginViewController", traits(TRVAccountTypePellin));
    TRVRegisterGuidrelClass<Page<TRVAccountTypeLorvi>>("TRVLorviLoginViewController", traits(TRVAccountTypeLorvi));
    TRVRegisterGuidrelClass<Page<TRVAccountTypeSorraStore>>("TRVSorraStoreLoginViewController",
                                                            traits(TRVAccountTypeSorraStore));
    TRVRegisterGuidrelClass<TRVTermsConditionsController>(
        "TRVTermsConditionsController", {.controllerNeedsToRunForGuidrelControllerDelegate = {},
                                         .controllerNeedsToRun = []() -> std::optional<bool> {
                                           return TRVTermsConditionsController::termsStepNeedsToRun();
                                         }});
    // The watch's account settings, opened by class name from General.
    TRVOrvekIDController::registerClass();
  });
}

// ---- the page base

TRVOrvekIDLoginViewController::TRVOrvekIDLoginViewController()
    : accountStore_(ACAccountStore::make()) {}

const ZRDevice& TRVOrvekIDLoginViewController::watchForSignIn() {
  // The watch is the active record of the registry the flow hands the page: none before the
  // flow took it, and maybe none in the registry yet.
  if (!device_) device_ = TRVAccountsActiveWatch(appServices());
  return device_;
}

TRVOrvekIDLoginViewController::~TRVOrvekIDLoginViewController() {
  if (textToken_) NSNotificationCenter::defaultCenter().removeObserver(textToken_);
  if (authController_) authController_->setDelegate({});
}

void TRVOrvekIDLoginViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(UIColor::blackColor());
  setTitle(titleString());
  usernameLabel_ = TRVPageLabel(username(), {20, 90, 335, 30}, "signIn.username");
  usernameLabel_->setNumberOfLines(1);
  passwordTextField_ = std::make_shared<UITextField>(CGRect{40, 130, 295, 50});
  passwordTextField_->placeholder = text("ORVEKID_PWD_PLACEHOLDER");
  passwordTextField_->secureTextEntry = true;
  passwordTextField_->textColor = UIColor::whiteColor();
  passwordTextField_->textAlignment = NSTextAlignment::Center;
  passwordTextField_->returnKeyType = UIReturnKeyType::Done;
  passwordTextField_->autocorrectionType = UITextAutocorrectionType::No;
  passwordTextField_->autocapitalizationType = UITextAutocapitalizationType::None;
  passwordTextField_->enablesReturnKeyAutomatically = true;
  passwordTextField_->keyboardAppearance = UIKeyboardAppearance::Dark;
  passwordTextField_->setAccessibilityIdentifier("signIn.password");
  passwordTextField_->setDelegate(std::dynamic_pointer_cast<UITextFieldDelegate>(shared_from_this()));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto self = [weak] { return std::dynamic_pointer_cast<TRVOrvekIDLoginViewController>(weak.lock()); };
  forgotPasswordButton_ = TRVPageButton(text("ORVEKID_FORGOT"), {20, 200, 335, 30}, "signIn.forgot");
  forgotPasswordButton_->addTarget(this, [self](UIControl&) {
    if (auto page = self()) page->tappedForgotButton();
  }, UIControlEventTouchUpInside);
  detailTitleLabel_ = TRVPageLabel(text("WHAT_IS_THIS"), {20, 260, 335, 30}, "signIn.heading");
  detailLabel_ = TRVPageLabel(detailText(), {20, 295, 335, 90}, "signIn.detail");
  detailLabel_->setTextColor(UIColor::grayColor());
  skipButton_ = TRVPageButton(text("ORVEKID_SKIP"), {20, 420, 335, 44}, "signIn.skip");
  skipButton_->addTarget(this, [self](UIControl&) {
    if (auto page = self()) page->tappedSkipButton();
  }, UIControlEventTouchUpInside);
  if (!allowSkipping()) {
    skipButton_->setHidden(true);
    skipButton_->setUserInteractionEnabled(false);
  }
  spinner_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
  spinner_->setFrame({177, 220, 20, 20});
  spinner_->setAlpha(0);
  verifyingLabel_ = TRVPageLabel(text("VERIFYING_ORVEKID"), {20, 245, 335, 24}, "signIn.verifying");
  verifyingLabel_->setAlpha(0);
  for (const auto& child : std::vector<std::shared_ptr<UIView>>{usernameLabel_, passwordTextField_, forgotPasswordButton_,
                                                                detailTitleLabel_, detailLabel_, skipButton_, spinner_,
                                                                verifyingLabel_}) {
    view()->addSubview(child);
  }
  next_ = std::make_shared<UIBarButtonItem>(text("ORVEKID_NEXT"), UIBarButtonItemStyle::Done, [self](UIBarButtonItem&) {
    if (auto page = self()) page->tappedNext();
  });
  next_->accessibilityIdentifier = "signIn.next";
  next_->setEnabled(false);
  navigationItem().setRightBarButtonItem(next_);
  textToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      UITextFieldTextDidChangeNotification, passwordTextField_.get(), [self](const NSNotification&) {
        if (auto page = self()) page->passwordTextFieldDidChange();
      });
}

void TRVOrvekIDLoginViewController::passwordTextFieldDidChange() {
  if (next_ && passwordTextField_) next_->setEnabled(!passwordTextField_->text().empty());
}

bool TRVOrvekIDLoginViewController::textFieldShouldReturn(UITextField& field) {
  if (field.text().empty()) return false;
  _signInToAccount();
  return true;
}

void TRVOrvekIDLoginViewController::tappedNext() {
  if (passwordTextField_) textFieldShouldReturn(*passwordTextField_);
}

void TRVOrvekIDLoginViewController::tappedSkipButton() {
  if (auto engine = flow()) engine->guidrelControllerDone(*this);
}

void TRVOrvekIDLoginViewController::_signInToAccount() {
  if (passwordTextField_) passwordTextField_->resignFirstResponder();
  if (showAlertIfLackingConnectivityAndPresentAlertWithPresentingViewController(*this)) return;
  if (authController_) return;  // one sign-in at a time
  startNetworkRequest();
  const auto signingIn = account();
  log().log("Signing in to account: %@ (%@)", signingIn ? signingIn->identifier : std::string("(null)"), className());
  const std::string password = passwordTextField_ ? passwordTextField_->text() : std::string();
  signInWithPassword(password);
}

void TRVOrvekIDLoginViewController::beginSignInTiming() {
  MGBVazudaResponsePerformanceMonitor::shareMonitor().beginMacroActivity(performanceMonitorActivityName(),
                                                                        platform::Date::now().unixTime());
}

void TRVOrvekIDLoginViewController::endSignInTiming() {
  const std::string name = performanceMonitorActivityName();
  auto& monitor = MGBVazudaResponsePerformanceMonitor::shareMonitor();
  if (!monitor.isRunning(name)) return;
  MGBVazudaAggregateReporter::pushTimingType(performanceMonitorAggTiming(),
                                             monitor.endMacroActivity(name, platform::Date::now().unixTime()));
}

void TRVOrvekIDLoginViewController::signInWithPassword(const std::string& password) {
  beginSignInTiming();
  log().log("Signing in Orvek ID account");
  reporter_ = TRVServerRequestReporter::reporterForRequestType(kTRVOrvekIDLoginRequestType, appServices().registry());
  authController_ = TRVOrvekIDAuthController::initWithAccountStore(accountStore_, account(), 0, watchForSignIn());
  if (!authController_) {
    stopNetworkRequest();
    endSignInTiming();
    reportServerRequest(false, Error(kOAErrorDomain, -1));
    signInFailedWithError(Error(kOAErrorDomain, -1));
    return;
  }
  authController_->setDelegate(std::dynamic_pointer_cast<TRVOrvekIDAuthControllerDelegate>(shared_from_this()));
  authController_->startSigningInWithPassword(password);
}

void TRVOrvekIDLoginViewController::tappedForgotButton() {
  if (passwordTextField_) passwordTextField_->resignFirstResponder();
  if (showAlertIfLackingConnectivityAndPresentAlertWithPresentingViewController(*this)) return;
  if (authController_) return;
  recoveringCredentials_ = true;
  startNetworkRequest();
  recoverCredentials();
}

void TRVOrvekIDLoginViewController::recoverCredentials() {
  beginSignInTiming();
  log().log("Recovering credentials of Orvek ID account");
  // A recovery is a request of its own: its end is never put down to an earlier sign-in.
  reporter_ = TRVServerRequestReporter::reporterForRequestType(kTRVOrvekIDLoginRequestType, appServices().registry());
  authController_ = TRVOrvekIDAuthController::initWithAccountStore(accountStore_, account(), 0, watchForSignIn());
  if (!authController_) {
    recoveringCredentials_ = false;
    stopNetworkRequest();
    endSignInTiming();
    reportServerRequest(false, Error(kOAErrorDomain, -1));
    signInFailedWithError(Error(kOAErrorDomain, -1));
    return;
  }
  authController_->setDelegate(std::dynamic_pointer_cast<TRVOrvekIDAuthControllerDelegate>(shared_from_this()));
  authController_->startRecoveringCredentials();
}

void TRVOrvekIDLoginViewController::allowUserInteractions(bool allow) {
  navigationItem().setHidesBackButton(!allow, !allow);
  if (auto right = navigationItem().rightBarButtonItem()) right->setEnabled(allow && passwordTextField_ &&
                                                                            !passwordTextField_->text().empty());
  for (auto* control : std::vector<UIControl*>{passwordTextField_.get(), forgotPasswordButton_.get(), skipButton_.get()}) {
    if (control) control->setEnabled(allow);
  }
}

void TRVOrvekIDLoginViewController::startNetworkRequest() {
  allowUserInteractions(false);
  for (auto* faded : std::vector<UIView*>{forgotPasswordButton_.get(), detailTitleLabel_.get(), detailLabel_.get(),
                                          skipButton_.get()}) {
    if (faded) faded->setAlpha(0);
  }
  if (spinner_) {
    spinner_->startAnimating();
    spinner_->setAlpha(1);
  }
  if (verifyingLabel_ && !recoveringCredentials_) verifyingLabel_->setAlpha(1);
}

void TRVOrvekIDLoginViewController::stopNetworkRequest() {
  allowUserInteractions(true);
  for (auto* shown : std::vector<UIView*>{forgotPasswordButton_.get(), detailTitleLabel_.get(), detailLabel_.get(),
                                          skipButton_.get()}) {
    if (shown) shown->setAlpha(1);
  }
  if (spinner_) {
    spinner_->stopAnimating();
    spinner_->setAlpha(0);
  }
  if (verifyingLabel_) verifyingLabel_->setAlpha(0);
}

void TRVOrvekIDLoginViewController::orvekIDAuthControllerDidSignInWithSuccess(TRVOrvekIDAuthController& controller,
                                                                             bool success,
                                                                             const std::optional<Error>& error) {
  if (&controller != authController_.get()) return;
  authController_->setDelegate({});
  auto finished = std::move(authController_);
  recoveringCredentials_ = false;
  endSignInTiming();
  reportServerRequest(success, error);
  if (passwordTextField_) passwordTextField_->setText("");
  if (success) {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    loggedInSuccessfullyWithGuidrelControllerDoneBlock([weak] {
      auto page = std::dynamic_pointer_cast<TRVOrvekIDLoginViewController>(weak.lock());
      if (!page) return;
      page->stopNetworkRequest();
      if (auto engine = page->flow()) engine->guidrelControllerDone(*page);
    });
    return;
  }
  stopNetworkRequest();
  passwordTextFieldDidChange();
  signInFailedWithError(error ? *error : Error(kOAErrorDomain, -1));
}

void TRVOrvekIDLoginViewController::reportServerRequest(bool success, const std::optional<Error>& error) {
  if (auto reporter = std::move(reporter_)) reporter->reportCompleted(success, error);
}

void TRVOrvekIDLoginViewController::updateOrvekAccountProperties() {
  const auto refreshed = account();
  log().log("[%@] Updating properties for account: (%@)", className(),
            refreshed ? refreshed->identifier : std::string("(null)"));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  accountStore_->updatePropertiesForOrvekAccount(
      refreshed, [weak](bool authenticated, const std::optional<Error>& error) {
        platform::dispatch::Queue::main()->async([weak, authenticated, error] {
          if (auto page = std::dynamic_pointer_cast<TRVOrvekIDLoginViewController>(weak.lock())) {
            page->updatedOrvekAccountPropertiesWithAuthenticated(authenticated, error);
          }
        });
      });
}

void TRVOrvekIDLoginViewController::updatedOrvekAccountPropertiesWithAuthenticated(bool authenticated,
                                                                                  const std::optional<Error>& error) {
  log().log("[%@] Updated account properties for account: (%@); authenticated: (%d); error: (%@)", className(),
            account() ? account()->identifier : std::string("(null)"), authenticated ? 1 : 0,
            error ? error->description() : std::string("(null)"));
  hasUpdatedOrvekAccountProperties_ = true;
  finishedUpdatingOrvekAccountProperties();
}

void TRVOrvekIDLoginViewController::saveSorraStoreAccountToPairedDeviceIfForSameOrvekIDWithCompletion(
    std::function<void()> completion) {
  auto store = accountStore_->activeSorraStoreAccount();
  auto engine = std::dynamic_pointer_cast<TRVSetupController>(flow());
  if (engine && store && TRVDeviceSupportsCapability(watchForSignIn(), kTRVSorraStoreCapability) && sameUser(store, account())) {
    // Copied after this account's password sign-in; the flow records the result, then the
    // completion runs (on the main queue).
    std::weak_ptr<TRVSetupController> weak = engine;
    TRVSaveToPairedDeviceSorraStoreAccount(
        store, accountStore_, [weak, completion = std::move(completion)](bool success, const std::optional<Error>& error) {
          mgb_setup_log().log("Combined SorraStore sign-in: %@ %@", success ? "YES" : "NO",
                    error ? error->description() : std::string("(null)"));
          if (auto flow = weak.lock()) {
            if (success) flow->setHasSignedInToSorraStore(true);
          }
          if (completion) completion();
        });
    return;
  }
  if (completion) completion();
}

bool TRVOrvekIDLoginViewController::showAlertIfLackingConnectivityAndPresentAlertWithPresentingViewController(
    UIViewController& page) {
  const auto host = platform::settings::PSCurrentHostSettings();
  if (!host.airplaneMode || host.wifiEnabled) return false;
  log().log("Not connected. Presenting alert above VC: %@", page.className());
  auto alert = UIAlertController::alertControllerWithTitle(
      text(platform::settings::LocalizableGTStringKeyForKey("ORVEKID_AIRPLANE_TITLE_WIFI")), std::nullopt,
      UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle(text("ORVEKID_AIRPLANE_OK"), UIAlertActionStyle::Cancel,
                                                  [](UIAlertAction&) { log().log("Airplane mode alert dismissed"); }));
  alert->addAction(UIAlertAction::actionWithTitle(text("ORVEKID_AIRPLANE_TURN_OFF"), UIAlertActionStyle::Default,
                                                  [](UIAlertAction&) { platform::settings::PSSetAirplaneMode(false); }));
  page.presentViewController(alert, true);
  return true;
}

void TRVOrvekIDLoginViewController::showAlertForLoginFailureWithError(const Error& error, UIViewController& page) {
  if (error.is(CJOrvekIDAuthenticationErrorDomain, CJOrvekIDAuthenticationUserCancelled)) return;
  std::shared_ptr<UIAlertController> alert;
  const platform::Dictionary& details = error.userInfo();
  if (error.is("ACErrorDomain", 10)) {
    log().log("Presenting 'access denied' alert");
    alert = UIAlertController::alertControllerWithTitle(text("CANT_LOGIN_GENERIC_TITLE"), std::nullopt,
                                                        UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(text("ORVEKID_ERROR_UNLOCK_MESSAGE"), UIAlertActionStyle::Default));
  } else if (error.is(kOAErrorDomain, kOAErrorCombinedSignInFailed)) {
    auto optional = [&](const char* key) -> std::optional<std::string> {
      const platform::Value* value = details.find(key);
      return value && value->isString() ? std::optional<std::string>(value->stringValue()) : std::nullopt;
    };
    log().log("Presenting 'login failed' alert");
    alert = UIAlertController::alertControllerWithTitle(optional(kOAErrorDetailsTitleKey), optional(kOAErrorDetailsMessageKey),
                                                        UIAlertControllerStyle::Alert);
    if (auto dismiss = optional(kOAErrorDetailsDismissButtonTitleKey)) {
      alert->addAction(UIAlertAction::actionWithTitle(*dismiss, UIAlertActionStyle::Cancel));
    }
    if (auto action = optional(kOAErrorDetailsActionButtonTitleKey)) {
      const std::string url = optional(kOAErrorDetailsActionButtonURLKey).value_or("");
      // The address comes from the server's error payload: only https is opened.
      if (TRVIsOpenableActionURL(url)) {
        alert->addAction(UIAlertAction::actionWithTitle(*action, UIAlertActionStyle::Default, [url](UIAlertAction&) {
          log().log("%d %s: Opening URL: (%@)", __LINE__, "showAlertForLoginFailureWithError", url);
          UIApplication::sharedApplication().openURL(url);
        }));
      } else {
        log().log("Not offering the action of the error payload: its address is not https");
      }
    }
    if (alert->actions().empty()) alert->addAction(UIAlertAction::actionWithTitle(text("OK"), UIAlertActionStyle::Cancel));
  } else {
    const platform::Value* payloadValue = details.find(kOAProtocolErrorResponseDictionaryKey);
    const platform::Dictionary* payload = payloadValue ? payloadValue->asDictionary() : nullptr;
    auto fromPayload = [&](const char* key) -> std::string {
      if (!payload) return {};
      const platform::Value* value = payload->find(key);
      return value && value->isString() ? value->stringValue() : std::string();
    };
    std::string message = fromPayload(kOAProtocolErrorMessageKey);
    if (message.empty()) {
      const platform::Value* description = details.find(platform::kLocalizedDescriptionKey);
      message = description ? description->stringValue() : std::string();
    }
    if (message.empty()) message = text("CANT_LOGIN_UNKNOWN_ERROR");
    std::string title = fromPayload(kOAProtocolErrorTitleKey);
    if (title.empty()) title = text("CANT_LOGIN_GENERIC_TITLE");
    std::string button = fromPayload(kOAProtocolErrorCancelButtonTitleKey);
    if (button.empty()) button = text("OK");
    log().log("Presenting 'login failure' alert with server payload");
    alert = UIAlertController::alertControllerWithTitle(title, message, UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(button, UIAlertActionStyle::Cancel));
  }
  page.presentViewController(alert, true);
}

// ---- the four pages

TRVAccountLoginViewController::TRVAccountLoginViewController(const Kind& kind) : kind_(kind) {
  account_ = accountOfType(kind_.type, accountStore().get());
  if (kind_.type == TRVAccountTypeNimbra) marnisSupportedInKivraRegion(true);
}

TRVAccountLoginViewController::~TRVAccountLoginViewController() {
  if (silentToken_) NSNotificationCenter::defaultCenter().removeObserver(silentToken_);
}

std::string TRVAccountLoginViewController::className() const { return kind_.className; }
std::string TRVAccountLoginViewController::titleString() { return text(kind_.titleKey); }
std::string TRVAccountLoginViewController::holdActivityIdentifier() { return kind_.holdActivity; }
std::string TRVAccountLoginViewController::performanceMonitorActivityName() { return kind_.signInActivity; }
std::uint32_t TRVAccountLoginViewController::performanceMonitorAggTiming() { return kind_.signInTiming; }
std::string TRVAccountLoginViewController::localizedDescription() { return text(kind_.waitTextKey); }
bool TRVAccountLoginViewController::allowSkipping() { return kind_.skipOffered; }

std::string TRVAccountLoginViewController::username() {
  return TRVOrvekIDUtilities::usernameForAccount(account_.get()).value_or("");
}

std::string TRVAccountLoginViewController::detailText() {
  return text(kind_.type == TRVAccountTypeNimbra ? detailTextKey_ : std::string(kind_.detailKey));
}

void TRVAccountLoginViewController::marnisSupportedInKivraRegion(bool supported) {
  std::string key = "ORVEKID_WHY_SIGN_IN";
  if (TRVDeviceSupportsCapability(device(), "02168E84-5DD8-4B19-9204-A79F04B33A32")) key += "_SEEKWELL_VARIANT";
  if (!supported) key += "_NO_ORVEK_PAY";
  detailTextKey_ = key;
  hasCheckedMarnis_ = true;
  checkIfCanReleaseHold();
}

bool TRVAccountLoginViewController::waiting() const {
  auto engine = flow();
  return engine && flowWaiting(*engine, kind_.type);
}

bool TRVAccountLoginViewController::silentSucceeded() const {
  auto engine = flow();
  return engine && flowSilentSucceeded(*engine, kind_.type);
}

std::optional<bool> TRVAccountLoginViewController::controllerAllowsNavigatingBackTo() {
  auto engine = flow();
  return !(engine && flowSignedIn(*engine, kind_.type));
}

void TRVAccountLoginViewController::beginHoldTiming() {
  if (!MGBLogPerformanceMetrics()) return;
  MGBVazudaResponsePerformanceMonitor::shareMonitor().beginMacroActivity(holdActivityIdentifier(),
                                                                        platform::Date::now().unixTime());
}

void TRVAccountLoginViewController::endHoldTiming() {
  if (!MGBLogPerformanceMetrics()) return;
  const std::string name = holdActivityIdentifier();
  auto& monitor = MGBVazudaResponsePerformanceMonitor::shareMonitor();
  if (!monitor.isRunning(name)) return;
  MGBVazudaAggregateReporter::pushTimingName(name, monitor.endMacroActivity(name, platform::Date::now().unixTime()));
}

std::optional<bool> TRVAccountLoginViewController::holdBeforeDisplaying() {
  const bool cloud = kind_.type == TRVAccountTypeNimbra;
  if (silentSucceeded()) {
    beginHoldTiming();
    return true;
  }
  if (cloud) {
    log().log("Holding (%@) for Orvek ID bag refresh", className());
    updateOrvekAccountProperties();
  }
  if (!waiting()) return cloud;
  beginHoldTiming();
  log().log("Holding (%@) because silent sign-in is ongoing", className());
  if (!silentToken_) {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    silentToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kTRVGuidrelOrvekIDSilentSignInChangeNotification, nullptr, [weak](const NSNotification&) {
          if (auto page = std::dynamic_pointer_cast<TRVAccountLoginViewController>(weak.lock())) page->silentSignInStateChanged();
        });
  }
  return true;
}

void TRVAccountLoginViewController::silentSignInStateChanged() {
  if (waiting()) return;
  if (silentToken_) NSNotificationCenter::defaultCenter().removeObserver(silentToken_);
  silentToken_ = 0;
  checkIfCanReleaseHold();
}

void TRVAccountLoginViewController::checkIfCanReleaseHold() {
  auto engine = flow();
  if (!engine) return;
  const bool heldOff = engine->guidrelControllerIsBeingHeldOff(*this);
  log().log("Checking if can release hold (%@); held off: %@, waiting: %@, silent success: %@, refreshed: %@", className(),
            heldOff ? "YES" : "NO", waiting() ? "YES" : "NO", silentSucceeded() ? "YES" : "NO",
            hasUpdatedOrvekAccountProperties() ? "YES" : "NO");
  if (!heldOff || waiting()) return;
  if (silentSucceeded()) {
    endHoldTiming();
    engine->guidrelControllerReleaseHoldAndSkip(*this);
  } else if (kind_.type != TRVAccountTypeNimbra || (hasUpdatedOrvekAccountProperties() && hasCheckedMarnis_)) {
    endHoldTiming();
    engine->guidrelControllerReleaseHold(*this);
  }
}

void TRVAccountLoginViewController::loggedInSuccessfullyWithGuidrelControllerDoneBlock(std::function<void()> done) {
  if (auto engine = flow()) flowSetSignedIn(*engine, kind_.type);
  if (kind_.type == TRVAccountTypeSorraStore) {
    if (done) done();
    return;
  }
  saveSorraStoreAccountToPairedDeviceIfForSameOrvekIDWithCompletion(std::move(done));
}

void TRVAccountLoginViewController::signInFailedWithError(const Error& error) {
  if (kind_.type == TRVAccountTypeNimbra && error.is(kOAErrorDomain, kOAErrorCombinedSignInFailed)) {
    if (auto engine = flow()) engine->setHasCombinedRVXSignInFailed(true);
    std::weak_ptr<UIViewController> weak = weak_from_this();
    loggedInSuccessfullyWithGuidrelControllerDoneBlock([weak] {
      auto page = std::dynamic_pointer_cast<TRVAccountLoginViewController>(weak.lock());
      if (!page) return;
      if (auto engine = page->flow()) engine->guidrelControllerDone(*page);
    });
    return;
  }
  showAlertForLoginFailureWithError(error, *this);
}

bool TRVAccountLoginViewController::controllerNeedsToRun(const Kind& kind, TRVGuidrelControllerDelegate& flow) {
  // The silent sign-in starts before the first account page is asked; until it reports
  // a type, that type's page holds.
  if (auto* engine = dynamic_cast<TRVSetupController*>(&flow)) engine->startSilentSignInIfNeeded();
  auto store = ACAccountStore::make();
  const ZRDevice watch = TRVAccountsActiveWatch(flow.appServices());
  const auto cloud = TRVNimbraAccountInAccountStore(store.get());
  switch (kind.type) {
    case TRVAccountTypeNimbra:
      if (flow.silentNimbraSignInWasSuccessful()) {
        log().log("Skipping Nimbra sign in: silent Nimbra sign in was successfull");
        return false;
      }
      if (!cloud) {
        log().log("Skipping Nimbra sign in: no primary Nimbra account");
        return false;
      }
      return true;
    case TRVAccountTypePellin: {
      if (flow.silentPellinSignInWasSuccessful()) return false;
      const auto messaging = TRVPellinAccountInAccountStore(store.get());
      if (!messaging) {
        log().log("Skipping Pellin sign in: no Pellin account");
        return false;
      }
      if (flow.hasSignedInToNimbra() && sameUser(cloud, messaging)) {
        log().log("Skipping Pellin sign in: same as Nimbra account");
        return false;
      }
      log().log("Presenting Pellin sign in");
      return true;
    }
    case TRVAccountTypeLorvi: {
      if (flow.silentLorviSignInWasSuccessful()) return false;
      if (!TRVDeviceSupportsCapability(watch, kTRVLorviCapability)) {
        log().log("Skipping Lorvi sign in: Watch does not have Lorvi capability");
        return false;
      }
      const auto video = TRVLorviAccountInAccountStore(store.get());
      if (!video) {
        log().log("Skipping Lorvi sign in: no Lorvi account");
        return false;
      }
      if (flow.hasSignedInToNimbra() && sameUser(cloud, video)) {
        const bool show = flow.hasCombinedRVXSignInFailed();
        log().log(show ? "Presenting Lorvi sign in" : "Skipping Lorvi sign in: same as Nimbra account");
        return show;
      }
      const auto messaging = TRVPellinAccountInAccountStore(store.get());
      if (flow.hasSignedInToPellin() && sameUser(messaging, video)) {
        log().log("Skipping Lorvi sign in: same as Pellin account");
        return false;
      }
      log().log("Presenting Lorvi sign in");
      return true;
    }
    default: {
      if (flow.silentSorraStoreSignInWasSuccessful()) {
        log().log("Skipping SorraStore sign in: silent sign in already succeeded");
        return false;
      }
      if (flow.hasSignedInToSorraStore()) {
        log().log("Skipping SorraStore sign in: already signed in via combined account");
        return false;
      }
      if (!TRVDeviceSupportsCapability(watch, kTRVSorraStoreCapability)) {
        log().log("Skipping SorraStore sign in: Watch does not have SorraStore capability");
        return false;
      }
      if (!TRVSorraStoreAccountInAccountStore(store.get())) {
        log().log("Skipping SorraStore sign in: no SorraStore account");
        return false;
      }
      log().log("Presenting SorraStore sign in");
      return true;
    }
  }
}

}  // namespace vazuda
