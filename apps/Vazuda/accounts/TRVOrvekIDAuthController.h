// Signs one of the phone's accounts in on the paired wrist device. Three roads: without a
// password (the identity-management account proves the user and the account is copied),
// with a typed password (a plain copy first; when the account service answers that the
// wrist device must authenticate through the phone, the proxied authentication sheet
// above the delegate's page), and credential recovery (that sheet at once, in recovery
// mode). Every road ends in exactly one report to the delegate, whatever the order of the
// timer, the copy's answer and the sheet's answer; later answers are dropped.
//
// Main queue only: answers of the store and the sheet come back to the main queue, and
// every callback holds the controller weakly, so a released controller hears nothing.
// A typed password is kept only until the report and is never logged (only whether one
// is present).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/dispatch/Source.h"

namespace platform::ui {
class UIViewController;
}

namespace vazuda {

inline constexpr const char* kTRVOrvekIDAuthErrorDomain = "com.orvek.TRVOrvekIDAuthErrorDomain";
enum TRVOrvekIDAuthErrorCode : std::int64_t {
  TRVOrvekIDAuthErrorPasswordLessImpossible = 0,
  TRVOrvekIDAuthErrorProxiedAuthImpossible = 1,
  TRVOrvekIDAuthErrorTimedOut = 2,
};

class TRVOrvekIDAuthController;

class TRVOrvekIDAuthControllerDelegate {
 public:
  virtual ~TRVOrvekIDAuthControllerDelegate() = default;
  // The one report; the error only on failure.
  virtual void orvekIDAuthControllerDidSignInWithSuccess(TRVOrvekIDAuthController& controller, bool success,
                                                        const std::optional<platform::Error>& error) = 0;
  // The page above which the authentication sheet is shown; none: no sheet can be shown.
  virtual platform::ui::UIViewController* orvekIDAuthControllerRequestsPresentingViewController(
      TRVOrvekIDAuthController&) {
    return nullptr;
  }
};

class TRVOrvekIDAuthController : public std::enable_shared_from_this<TRVOrvekIDAuthController> {
 public:
  using AccountStore = std::shared_ptr<platform::accounts::ACAccountStore>;
  using Account = platform::accounts::ACAccountRef;

  // None without a store or an account.
  static std::shared_ptr<TRVOrvekIDAuthController> initWithAccountStore(AccountStore store, Account account,
                                                                        double timeout, ZRDevice device);
  ~TRVOrvekIDAuthController();

  void setDelegate(std::weak_ptr<TRVOrvekIDAuthControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void startSigningInWithoutPassword();
  void startSigningInWithPassword(const std::string& password);
  void startRecoveringCredentials();
  std::vector<std::pair<std::string, std::string>> httpHeadersForRemoteAuthUI() const;

  bool didComplete() const { return didComplete_; }
  bool hasStartedFallbackFlow() const { return hasStartedFallbackFlow_; }
  bool needsCredentialRecovery() const { return needsCredentialRecovery_; }
  bool holdsPassword() const { return password_.has_value(); }
  double timeout() const { return timeout_; }
  const Account& account() const { return account_; }
  const AccountStore& accountStore() const { return accountStore_; }
  const Account& kvtsAccount() const { return kvtsAccount_; }
  const std::optional<platform::accounts::CJDevice>& watchCJDevice() const { return watchCJDevice_; }
  const std::shared_ptr<platform::dispatch::TimerSource>& timerSource() const { return timerSource_; }
  bool isAuthenticating() const { return authController_ != nullptr; }

  // Class operations.
  static bool shouldAttemptPasswordLessSignInForAccount(const Account& account, const AccountStore& store);
  static Account lookupKVTSAccountWithAccountStore(const AccountStore& store, const Account& account);
  using SaveCompletion = std::function<void(bool success, const std::optional<platform::Error>& error)>;
  // Copies the account without any prompt; the completion (if any) on the main queue.
  static void saveToPairedDeviceAccount(const Account& account, const AccountStore& store,
                                        const std::optional<platform::Dictionary>& options = std::nullopt,
                                        SaveCompletion completion = nullptr);
  static platform::Dictionary companionSaveOptions();
  // Keeps the verified password in the phone's own store; `done` runs exactly once.
  static void saveVerifiedRawPassword(const std::string& password, const std::string& accountIdentifier,
                                      std::function<void()> done);

  // The steps, public for tests that drive one at a time.
  void signInTimerFired();

 private:
  TRVOrvekIDAuthController(AccountStore store, Account account, double timeout, ZRDevice device);
  void startSignInTimer();
  void cancelSignInTimer();
  void attemptMagicSignIn();
  void saveAccountToPairedDevice();
  void saveAccountToPairedDeviceWithOptions(const platform::Dictionary& options);
  void savedAccountToPairedDeviceWithSuccess(bool success, const std::optional<platform::Error>& error);
  void performProxiedAuthentication();
  void authenticatedWithResults(const platform::Dictionary& results, const std::optional<platform::Error>& error);
  void saveAccountToPairedDeviceWithRawPassword(const std::string& password);
  void reportSignInCompletionWithSuccess(bool success, std::optional<platform::Error> error);

  bool needsCredentialRecovery_ = false;
  bool didComplete_ = false;
  bool hasStartedFallbackFlow_ = false;
  AccountStore accountStore_;
  Account account_;
  std::optional<std::string> password_;
  double timeout_;
  std::weak_ptr<TRVOrvekIDAuthControllerDelegate> delegate_;
  std::shared_ptr<platform::dispatch::TimerSource> timerSource_;
  Account kvtsAccount_;
  ZRDevice watchDevice_;
  std::shared_ptr<platform::accounts::CJOrvekIDAuthenticationController> authController_;
  std::optional<platform::accounts::CJDevice> watchCJDevice_;
};

// An error of the controller's domain, with the cause as underlying error.
platform::Error TRVOrvekIDAuthError(std::int64_t code, const std::optional<platform::Error>& underlying = std::nullopt);

}  // namespace vazuda
