#include "apps/Vazuda/accounts/TRVOrvekIDSilentSignInController.h"

#include "apps/Vazuda/accounts/TRVOrvekIDUtilities.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace vazuda {

using namespace platform::accounts;

namespace {

const char* typeName(unsigned type) {
  static const char* names[] = {"Nimbra", "Pellin", "Lorvi", "SorraStore"};
  return type < 4 ? names[type] : "Unknown";
}

std::string silentDescribe(const ACAccountRef& account) { return account ? account->identifier : std::string("(null)"); }

}  // namespace

bool TRVDeviceSupportsCapability(const ZRDevice& device, const char* capability) {
  auto uuid = platform::Uuid::parse(capability);
  return device && uuid && device->supportsCapability(*uuid);
}

void TRVSaveToPairedDeviceSorraStoreAccount(const ACAccountRef& account, const std::shared_ptr<ACAccountStore>& store,
                                            TRVOrvekIDAuthController::SaveCompletion completion) {
  mgb_vazuda_log().log("Saving SorraStore account (%@) to paired device", silentDescribe(account));
  platform::Dictionary options;
  options.set(SSAccountStoreCredoraPreventPrompt, platform::Value(true));
  TRVOrvekIDAuthController::saveToPairedDeviceAccount(account, store, options, std::move(completion));
}

double TRVOrvekIDSilentSignInController::silentAuthTimeout() {
  const platform::Value value =
      platform::UserDefaults::shared().copyAppValue(kTRVSilentSignInTimeoutKey, "com.orvek.Vazuda");
  const double seconds = value.isNumber() ? value.doubleValue() : 0;
  return seconds > 0 ? seconds : 0;
}

std::shared_ptr<TRVOrvekIDSilentSignInController> TRVOrvekIDSilentSignInController::initWithDelegate(
    std::weak_ptr<TRVOrvekIDSilentSignInControllerDelegate> delegate, ZRDevice device) {
  return std::shared_ptr<TRVOrvekIDSilentSignInController>(
      new TRVOrvekIDSilentSignInController(std::move(delegate), std::move(device)));
}

TRVOrvekIDSilentSignInController::TRVOrvekIDSilentSignInController(
    std::weak_ptr<TRVOrvekIDSilentSignInControllerDelegate> delegate, ZRDevice device)
    : delegate_(std::move(delegate)), device_(std::move(device)), accountStore_(ACAccountStore::make()) {
  const ACAccountStore* store = accountStore_.get();
  accounts_[TRVAccountTypeNimbra] = TRVNimbraAccountInAccountStore(store);
  accounts_[TRVAccountTypePellin] = TRVPellinAccountInAccountStore(store);
  if (TRVDeviceSupportsCapability(device_, kTRVLorviCapability)) {
    accounts_[TRVAccountTypeLorvi] = TRVLorviAccountInAccountStore(store);
  }
  if (TRVDeviceSupportsCapability(device_, kTRVSorraStoreCapability)) {
    accounts_[TRVAccountTypeSorraStore] = TRVSorraStoreAccountInAccountStore(store);
  }
  // Each account joins the group of the first earlier account of the same user.
  for (unsigned type = TRVAccountTypePellin; type <= TRVAccountTypeSorraStore; ++type) {
    if (!accounts_[type]) continue;
    separately_[type] = true;
    for (unsigned earlier = 0; earlier < type; ++earlier) {
      if (!accounts_[earlier]) continue;
      if (TRVOrvekIDUtilities::checkIfAccountIsForSameOrvekIDAsAccount(accounts_[type].get(), accounts_[earlier].get())) {
        separately_[type] = false;
        group_[type] = group_[earlier];
        break;
      }
    }
  }
}

bool TRVOrvekIDSilentSignInController::follows(unsigned type, unsigned leader) const {
  return type != leader && accounts_[type] && !separately_[type] && group_[type] == leader;
}

void TRVOrvekIDSilentSignInController::report(unsigned type, bool success) {
  if (auto delegate = delegate_.lock()) delegate->orvekIDSilentSignInControllerSignedAccountType(type, success);
}

bool TRVOrvekIDSilentSignInController::attempt(unsigned type) {
  const auto& account = accounts_[type];
  if (!account || !TRVOrvekIDAuthController::shouldAttemptPasswordLessSignInForAccount(account, accountStore_)) return false;
  auto controller = TRVOrvekIDAuthController::initWithAccountStore(accountStore_, account, silentAuthTimeout(), device_);
  if (!controller) return false;
  controller->setDelegate(std::static_pointer_cast<TRVOrvekIDAuthControllerDelegate>(shared_from_this()));
  controllers_[type] = controller;
  controller->startSigningInWithoutPassword();
  return true;
}

void TRVOrvekIDSilentSignInController::startSigninIn() {
  auto keep = shared_from_this();
  for (unsigned type = TRVAccountTypeNimbra; type <= TRVAccountTypeSorraStore; ++type) {
    // A media-store account in a group is reported by its group alone.
    if (type == TRVAccountTypeSorraStore && accounts_[type] && !separately_[type]) continue;
    const bool leads = type == TRVAccountTypeNimbra || separately_[type];
    if (leads && accounts_[type] && attempt(type)) continue;
    // Not attempted (no account, none of its own, or it cannot be signed in without a
    // password): the type and the accounts that would follow it are not signed in now.
    for (unsigned follower = type + 1; follower <= TRVAccountTypeSorraStore; ++follower) {
      if (follows(follower, type)) report(follower, false);
    }
    report(type, false);
  }
}

void TRVOrvekIDSilentSignInController::orvekIDAuthControllerDidSignInWithSuccess(TRVOrvekIDAuthController& controller,
                                                                                bool success,
                                                                                const std::optional<platform::Error>& error) {
  unsigned type = 4;
  for (unsigned candidate = 0; candidate < 4; ++candidate) {
    if (controllers_[candidate].get() == &controller) type = candidate;
  }
  if (type == 4) return;
  auto keep = shared_from_this();
  bool result = success;
  bool followersSignedIn = success;
  if (type == TRVAccountTypeNimbra) {
    // The cloud account was signed in, but the messaging part of the combined sign-in
    // failed: the cloud counts, its followers do not.
    const bool combinedFailed = !success && error && error->is(kOAErrorDomain, kOAErrorCombinedSignInFailed);
    result = success || combinedFailed;
    followersSignedIn = success;
  }
  mgb_vazuda_log().log("Silent sign in for %@ account (%@) completed with success: (%d)", typeName(type),
                       silentDescribe(accounts_[type]), result ? 1 : 0);
  finishGroup(type, result, followersSignedIn);
}

void TRVOrvekIDSilentSignInController::finishGroup(unsigned leader, bool result, bool followersSignedIn) {
  std::weak_ptr<TRVOrvekIDSilentSignInController> weak = weak_from_this();
  auto finalStep = [weak, leader, result] {
    auto self = weak.lock();
    if (!self) return;
    self->report(leader, result);
    if (self->controllers_[leader]) self->controllers_[leader]->setDelegate({});
    self->controllers_[leader].reset();
  };
  for (unsigned follower = leader + 1; follower < TRVAccountTypeSorraStore; ++follower) {
    if (!follows(follower, leader)) continue;
    mgb_vazuda_log().log("Combined sign in for %@ via %@ account: (%d)", typeName(follower), typeName(leader),
                         followersSignedIn ? 1 : 0);
    report(follower, followersSignedIn);
  }
  if (leader != TRVAccountTypeSorraStore && follows(TRVAccountTypeSorraStore, leader)) {
    if (result) {
      mgb_vazuda_log().log("Starting silent combined sign in for SorraStore (via %@) account: (%@)", typeName(leader),
                           silentDescribe(accounts_[TRVAccountTypeSorraStore]));
      TRVSaveToPairedDeviceSorraStoreAccount(accounts_[TRVAccountTypeSorraStore], accountStore_,
                                             [weak, finalStep](bool saved, const std::optional<platform::Error>&) {
                                               if (auto self = weak.lock()) self->report(TRVAccountTypeSorraStore, saved);
                                               finalStep();
                                             });
      return;
    }
    mgb_vazuda_log().log("Silent combined sign in for SorraStore (via %@) failed", typeName(leader));
    report(TRVAccountTypeSorraStore, false);
  }
  finalStep();
}

}  // namespace vazuda
