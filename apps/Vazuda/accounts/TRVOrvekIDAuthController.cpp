#include "apps/Vazuda/accounts/TRVOrvekIDAuthController.h"

#include <cmath>

#include "apps/Vazuda/accounts/TRVOAGenericTermsUIRequest.h"
#include "apps/Vazuda/accounts/TRVOrvekIDUtilities.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/device/ProfileConnection.h"
#include "platform/dispatch/Queue.h"

namespace vazuda {

using namespace platform::accounts;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

auto& authLog() { return mgb_vazuda_log(); }

std::string authDescribe(const ACAccountRef& account) { return account ? account->identifier : std::string("(null)"); }

}  // namespace

Error TRVOrvekIDAuthError(std::int64_t code, const std::optional<Error>& underlying) {
  Dictionary details;
  if (underlying) details.set(platform::kUnderlyingErrorKey, underlying->toValue());
  return Error(kTRVOrvekIDAuthErrorDomain, code, std::move(details));
}

std::shared_ptr<TRVOrvekIDAuthController> TRVOrvekIDAuthController::initWithAccountStore(AccountStore store, Account account,
                                                                                         double timeout, ZRDevice device) {
  if (!store || !account) return nullptr;
  return std::shared_ptr<TRVOrvekIDAuthController>(
      new TRVOrvekIDAuthController(std::move(store), std::move(account), timeout, std::move(device)));
}

TRVOrvekIDAuthController::TRVOrvekIDAuthController(AccountStore store, Account account, double timeout, ZRDevice device)
    : accountStore_(std::move(store)), account_(std::move(account)), timeout_(timeout), watchDevice_(std::move(device)) {
  account_->credential.reset();
  account_->authenticated = false;
}

TRVOrvekIDAuthController::~TRVOrvekIDAuthController() { cancelSignInTimer(); }

std::vector<std::pair<std::string, std::string>> TRVOrvekIDAuthController::httpHeadersForRemoteAuthUI() const {
  const auto model = TRVOAGenericTermsUIRequest::modelNumberOfDevice(watchDevice_);
  if (!model) return {};
  return {{TRVOAGenericTermsUIRequest::deviceModelHeaderName(), *model}};
}

// ---- timer

void TRVOrvekIDAuthController::startSignInTimer() {
  if (timeout_ == 0) return;
  const double whole = std::trunc(timeout_);
  cancelSignInTimer();
  timerSource_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<TRVOrvekIDAuthController> weak = weak_from_this();
  timerSource_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->signInTimerFired();
  });
  timerSource_->scheduleOnce(whole, whole / 10);
  timerSource_->start();
}

void TRVOrvekIDAuthController::cancelSignInTimer() {
  if (!timerSource_) return;
  timerSource_->cancel();
  timerSource_.reset();
}

void TRVOrvekIDAuthController::signInTimerFired() {
  if (didComplete_) return;
  authLog().log("Sign-in timer fired for account: (%@)", authDescribe(account_));
  reportSignInCompletionWithSuccess(false, TRVOrvekIDAuthError(TRVOrvekIDAuthErrorTimedOut));
}

// ---- the three roads

void TRVOrvekIDAuthController::startSigningInWithoutPassword() {
  authLog().log("Starting password-less sign-in for account: (%@); timer: (%f)", authDescribe(account_), timeout_);
  startSignInTimer();
  attemptMagicSignIn();
}

void TRVOrvekIDAuthController::startSigningInWithPassword(const std::string& password) {
  authLog().log("Starting password-based sign-in for account: (%@); timer: (%f)", authDescribe(account_), timeout_);
  startSignInTimer();
  password_ = password;
  hasStartedFallbackFlow_ = true;
  saveAccountToPairedDevice();
}

void TRVOrvekIDAuthController::startRecoveringCredentials() {
  authLog().log("%s: Starting password-recovery for account: (%@)", "-[TRVOrvekIDAuthController startRecoveringCredentials]",
            authDescribe(account_));
  password_.reset();
  hasStartedFallbackFlow_ = true;
  needsCredentialRecovery_ = true;
  saveAccountToPairedDevice();
}

void TRVOrvekIDAuthController::attemptMagicSignIn() {
  kvtsAccount_ = lookupKVTSAccountWithAccountStore(accountStore_, account_);
  if (!kvtsAccount_) {
    authLog().log("No KVTS account found.");
    reportSignInCompletionWithSuccess(false, TRVOrvekIDAuthError(TRVOrvekIDAuthErrorPasswordLessImpossible));
    return;
  }
  auto credential = accountStore_->credentialForAccount(*kvtsAccount_);
  if (!credential.ok() || credential->empty()) {
    const std::optional<Error> cause = credential.ok() ? std::nullopt : std::optional<Error>(credential.error());
    authLog().log("Failed to retrieve credentials (%@) for the KVTS account with error: (%@).",
              credential.ok() ? "present" : "(null)", cause ? cause->description() : std::string("(null)"));
    reportSignInCompletionWithSuccess(false, TRVOrvekIDAuthError(TRVOrvekIDAuthErrorPasswordLessImpossible, cause));
    return;
  }
  kvtsAccount_->credential = *credential;
  const void* kvts = kvtsAccount_.get();
  accountStore_->saveAccountToPairedDevice(kvtsAccount_, {}, [kvts](bool success, const std::optional<Error>& error) {
    authLog().log("Saved KVTS account (%p) with success: (%d), error: (%@)", kvts, success ? 1 : 0,
              error ? error->description() : std::string("(null)"));
  });
  // The proof went with the copy; the phone keeps no copy of it in memory.
  kvtsAccount_->credential.reset();
  saveAccountToPairedDevice();
}

// ---- the copy

void TRVOrvekIDAuthController::saveAccountToPairedDevice() {
  const Dictionary options = companionSaveOptions();
  account_->credential.reset();
  saveAccountToPairedDeviceWithOptions(options);
}

void TRVOrvekIDAuthController::saveAccountToPairedDeviceWithOptions(const Dictionary& options) {
  std::weak_ptr<TRVOrvekIDAuthController> weak = weak_from_this();
  accountStore_->saveAccountToPairedDevice(account_, options, [weak](bool success, const std::optional<Error>& error) {
    platform::dispatch::Queue::main()->async([weak, success, error] {
      if (auto self = weak.lock()) self->savedAccountToPairedDeviceWithSuccess(success, error);
    });
  });
  // The credential went with the copy, if there was one.
  account_->credential.reset();
}

void TRVOrvekIDAuthController::savedAccountToPairedDeviceWithSuccess(bool success, const std::optional<Error>& error) {
  if (didComplete_) return;
  if (success) {
    authLog().log("Successfully signed-in.");
    reportSignInCompletionWithSuccess(true, std::nullopt);
    return;
  }
  const Error failure = error ? *error : Error(kOAErrorDomain, -1);
  if (watchCJDevice_) {
    authLog().log("Failed to sign-in via Proxied Auth with error: (%@) ", failure.description());
    reportSignInCompletionWithSuccess(false, failure);
    return;
  }
  if (failure.is(kOAErrorDomain, kOAErrorProxiedAuthRequired)) {
    if (hasStartedFallbackFlow_) {
      const Value* data = failure.userInfo().find(kOAErrorDetailsProxiedDeviceDataKey);
      const platform::Data bytes = data && data->isData() ? *data->asData() : platform::Data{};
      watchCJDevice_ = CJDevice::deviceWithSerializedData(bytes);
      authLog().log("Watch CJDevice: (%@); CJDevice data: (%lu bytes)", watchCJDevice_ ? watchCJDevice_->name : "(null)",
                bytes.size());
      if (watchCJDevice_) {
        performProxiedAuthentication();
      } else {
        reportSignInCompletionWithSuccess(false, TRVOrvekIDAuthError(TRVOrvekIDAuthErrorProxiedAuthImpossible, failure));
      }
      return;
    }
    authLog().log("Failed to sign-in via Magic Auth with error: (%@) ", failure.description());
    reportSignInCompletionWithSuccess(false, TRVOrvekIDAuthError(TRVOrvekIDAuthErrorPasswordLessImpossible, failure));
    return;
  }
  authLog().log("Failed to sign-in via Password-less Auth with error: (%@)", failure.description());
  reportSignInCompletionWithSuccess(false, failure);
}

// ---- the proxied authentication

void TRVOrvekIDAuthController::performProxiedAuthentication() {
  auto delegate = delegate_.lock();
  platform::ui::UIViewController* presenter =
      delegate ? delegate->orvekIDAuthControllerRequestsPresentingViewController(*this) : nullptr;
  authLog().log("Calling out to Credora. Presenting View Controller: (%p)", static_cast<const void*>(presenter));
  if (!presenter) {
    // No page to show the sheet above: the sign-in cannot go on, and the caller must not
    // wait for a report that would never come.
    reportSignInCompletionWithSuccess(false, TRVOrvekIDAuthError(TRVOrvekIDAuthErrorProxiedAuthImpossible));
    return;
  }
  CJOrvekIDAuthenticationWatchGuidrelContext context;
  context.presentingViewController = presenter;
  context.username = account_->username;
  context.password = password_;
  context.isUsernameEditable = false;
  context.httpHeadersForRemoteUI = httpHeadersForRemoteAuthUI();
  context.proxiedDevice = *watchCJDevice_;
  context.needsCredentialRecovery = needsCredentialRecovery_;
  authController_ = std::make_shared<CJOrvekIDAuthenticationController>();
  authLog().log("Authenticating using Credora controller: (%p)", static_cast<const void*>(authController_.get()));
  std::weak_ptr<TRVOrvekIDAuthController> weak = weak_from_this();
  authController_->authenticateWithContext(context, [weak](const Dictionary& results, const std::optional<Error>& error) {
    authLog().log("authenticationResults: (%lu objects), error: (%@)", results.size(),
              error ? error->description() : std::string("(null)"));
    platform::dispatch::Queue::main()->async([weak, results, error] {
      if (auto self = weak.lock()) self->authenticatedWithResults(results, error);
    });
  });
}

void TRVOrvekIDAuthController::authenticatedWithResults(const Dictionary& results, const std::optional<Error>& error) {
  if (didComplete_) return;
  authController_.reset();
  if (error) {
    authLog().log("Proxied authentication failed with error: %@", error->description());
    reportSignInCompletionWithSuccess(false, *error);
    return;
  }
  const Value* raw = results.find(CJAuthenticationRawPasswordKey);
  const bool present = raw && raw->isString();
  const bool empty = !present || raw->stringValue().empty();
  authLog().log("Authenticated successfully. Raw password is %@nil. Length is %@zero.", present ? "non-" : "",
            empty ? "" : "non-");
  if (empty) {
    reportSignInCompletionWithSuccess(false, TRVOrvekIDAuthError(TRVOrvekIDAuthErrorProxiedAuthImpossible));
    return;
  }
  const std::string password = raw->stringValue();
  std::weak_ptr<TRVOrvekIDAuthController> weak = weak_from_this();
  saveVerifiedRawPassword(password, account_->identifier, [weak, password] {
    platform::dispatch::Queue::main()->async([weak, password] {
      if (auto self = weak.lock()) self->saveAccountToPairedDeviceWithRawPassword(password);
    });
  });
}

void TRVOrvekIDAuthController::saveAccountToPairedDeviceWithRawPassword(const std::string& password) {
  if (didComplete_) return;
  account_->credential = password;
  saveAccountToPairedDeviceWithOptions({});
}

void TRVOrvekIDAuthController::reportSignInCompletionWithSuccess(bool success, std::optional<Error> error) {
  if (didComplete_) return;
  didComplete_ = true;
  cancelSignInTimer();
  authController_.reset();
  password_.reset();
  account_->credential.reset();
  auto self = shared_from_this();  // the delegate may drop its last reference while told
  if (auto delegate = delegate_.lock()) {
    delegate->orvekIDAuthControllerDidSignInWithSuccess(*this, success, success ? std::nullopt : std::move(error));
  }
}

// ---- class operations

bool TRVOrvekIDAuthController::shouldAttemptPasswordLessSignInForAccount(const Account& account, const AccountStore& store) {
  if (!account) return false;
  if (!platform::device::ProfileConnection::sharedConnection().isPasscodeSet()) {
    authLog().log("Will skip silent sign-in for account: (%@); No passcode set.", authDescribe(account));
    return false;
  }
  if (!lookupKVTSAccountWithAccountStore(store, account)) {
    authLog().log("Will skip silent sign-in for account: (%@); No matching KVTS account.", authDescribe(account));
    return false;
  }
  return true;
}

ACAccountRef TRVOrvekIDAuthController::lookupKVTSAccountWithAccountStore(const AccountStore& store, const Account& account) {
  if (!store) return nullptr;
  for (const auto& candidate : store->accountsWithAccountType(ACAccountTypeIdentifierKVTS)) {
    if (TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(candidate.get(), account.get())) return candidate;
  }
  return nullptr;
}

void TRVOrvekIDAuthController::saveToPairedDeviceAccount(const Account& account, const AccountStore& store,
                                                         const std::optional<Dictionary>& options, SaveCompletion completion) {
  if (!account || !store) {
    if (completion) {
      platform::dispatch::Queue::main()->async([completion] { completion(false, Error(kOAErrorDomain, -1)); });
    }
    return;
  }
  account->credential.reset();
  account->authenticated = false;
  store->saveAccountToPairedDevice(account, options.value_or(Dictionary{}),
                                   [completion](bool success, const std::optional<Error>& error) {
                                     if (!completion) return;
                                     platform::dispatch::Queue::main()->async(
                                         [completion, success, error] { completion(success, error); });
                                   });
}

Dictionary TRVOrvekIDAuthController::companionSaveOptions() {
  Dictionary options;
  options.set(kOASaveOptionCompanionDeviceClientInfoKey, Value(OADeviceInfoClientInfoHeader()));
  options.set(kOASaveOptionCompanionDeviceUDIDKey, Value("00000000-PHONE"));
  options.set(SSAccountStoreCredoraPreventPrompt, Value(true));
  return options;
}

void TRVOrvekIDAuthController::saveVerifiedRawPassword(const std::string& password, const std::string& accountIdentifier,
                                                       std::function<void()> done) {
  authLog().log("Saving verified account locally for account identifier (%@)", accountIdentifier);
  auto store = ACAccountStore::make();
  auto account = store->accountWithIdentifier(accountIdentifier);
  if (!account) {
    authLog().error("Could not find account with identifier (%@) in account store (%p)", accountIdentifier,
                static_cast<const void*>(store.get()));
    if (done) done();
    return;
  }
  const auto saved = store->saveVerifiedCredential(*account, password);
  authLog().log("Saved verified account locally with success: (%d), error: (%@)", saved.ok() ? 1 : 0,
            saved.ok() ? std::string("(null)") : saved.error().description());
  if (done) done();
}

}  // namespace vazuda
