// The silent sign-in at the start of a set-up: the wrist device is signed in, without
// passwords, to the accounts the phone holds (cloud, messaging, video call, media store).
// Accounts of one user go together: only the first of a group has a sign-in of its own,
// the others follow from its result. Each account type is reported to the delegate at
// least once (the last report stands); the reports of a group's followers come before the
// report of the account that was signed in.
//
// A follower counts as signed in only when its group's sign-in succeeded: a failed cloud
// sign-in never reports the accounts combined with it as signed in.
//
// Main queue only; the controller persists nothing and answers after its release are dropped.
#pragma once

#include <memory>

#include "apps/Vazuda/accounts/TRVOrvekIDAuthController.h"

namespace vazuda {

enum TRVAccountType : unsigned {
  TRVAccountTypeNimbra = 0,
  TRVAccountTypePellin = 1,
  TRVAccountTypeLorvi = 2,
  TRVAccountTypeSorraStore = 3,
};

inline constexpr const char* kTRVLorviCapability = "DEBFF23F-9327-44FB-A219-0428BEBD5BA7";
inline constexpr const char* kTRVSorraStoreCapability = "1F1097A5-5A0B-4795-9FBE-B206DB49FA1D";
inline constexpr const char* kTRVSilentSignInTimeoutKey = "SilentOrvekIDSignInTimeout";

// Whether the device has the capability (none: no).
bool TRVDeviceSupportsCapability(const ZRDevice& device, const char* capability);

class TRVOrvekIDSilentSignInControllerDelegate {
 public:
  virtual ~TRVOrvekIDSilentSignInControllerDelegate() = default;
  virtual void orvekIDSilentSignInControllerSignedAccountType(unsigned type, bool success) = 0;
};

// Copies the media-store account with the single option that prevents a prompt; the
// completion on the main queue.
void TRVSaveToPairedDeviceSorraStoreAccount(const platform::accounts::ACAccountRef& account,
                                            const std::shared_ptr<platform::accounts::ACAccountStore>& store,
                                            TRVOrvekIDAuthController::SaveCompletion completion);

class TRVOrvekIDSilentSignInController : public TRVOrvekIDAuthControllerDelegate,
                                         public std::enable_shared_from_this<TRVOrvekIDSilentSignInController> {
 public:
  static std::shared_ptr<TRVOrvekIDSilentSignInController> initWithDelegate(
      std::weak_ptr<TRVOrvekIDSilentSignInControllerDelegate> delegate, ZRDevice device);
  void startSigninIn();
  void orvekIDAuthControllerDidSignInWithSuccess(TRVOrvekIDAuthController& controller, bool success,
                                                const std::optional<platform::Error>& error) override;
  // The user default kTRVSilentSignInTimeoutKey: each sign-in's limit (0: none).
  static double silentAuthTimeout();

  // The grouping, for tests.
  bool shouldSignPellinAccountSeparately() const { return separately_[TRVAccountTypePellin]; }
  bool shouldSignLorviAccountSeparately() const { return separately_[TRVAccountTypeLorvi]; }
  bool shouldSignSorraStoreAccountSeparately() const { return separately_[TRVAccountTypeSorraStore]; }
  // The account type whose group the account of `type` joins (itself when separate).
  unsigned groupOf(unsigned type) const { return group_[type]; }
  const platform::accounts::ACAccountRef& account(unsigned type) const { return accounts_[type]; }
  const std::shared_ptr<TRVOrvekIDAuthController>& authController(unsigned type) const { return controllers_[type]; }
  void setDelegate(std::weak_ptr<TRVOrvekIDSilentSignInControllerDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  TRVOrvekIDSilentSignInController(std::weak_ptr<TRVOrvekIDSilentSignInControllerDelegate> delegate, ZRDevice device);
  void report(unsigned type, bool success);
  bool attempt(unsigned type);
  // A follower of `leader`'s group: it exists, is not signed separately and joined it.
  bool follows(unsigned type, unsigned leader) const;
  void finishGroup(unsigned leader, bool result, bool followersSignedIn);

  std::weak_ptr<TRVOrvekIDSilentSignInControllerDelegate> delegate_;
  ZRDevice device_;
  std::shared_ptr<platform::accounts::ACAccountStore> accountStore_;
  platform::accounts::ACAccountRef accounts_[4];
  std::shared_ptr<TRVOrvekIDAuthController> controllers_[4];
  bool separately_[4] = {true, false, false, false};
  unsigned group_[4] = {0, 1, 2, 3};
};

}  // namespace vazuda
