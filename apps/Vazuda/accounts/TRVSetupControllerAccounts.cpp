// The set-up engine's side of the account sign-in: it starts the silent sign-in, keeps
// its reports in the flow's flags for the sign-in pages and copies the media-store account
// after a password sign-in.
#include <memory>

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/accounts/TRVOrvekIDSilentSignInController.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/setup/pages/TRVPaymentPages.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

namespace {

// Forwards the silent sign-in's reports to the engine while the engine lives.
class SilentSignInRelay : public TRVOrvekIDSilentSignInControllerDelegate {
 public:
  explicit SilentSignInRelay(std::weak_ptr<TRVSetupController> engine) : engine_(std::move(engine)) {}
  void orvekIDSilentSignInControllerSignedAccountType(unsigned type, bool success) override {
    if (auto engine = engine_.lock()) engine->orvekIDSilentSignInControllerSignedAccountType(type, success);
  }

 private:
  std::weak_ptr<TRVSetupController> engine_;
};

}  // namespace

void TRVSetupController::startSilentSignInIfNeeded() {
  if (hasStartedSilentSignIn_) return;
  hasStartedSilentSignIn_ = true;
  for (bool& waiting : waiting_) waiting = true;
  for (bool& succeeded : succeeded_) succeeded = false;
  mgb_setup_log().log("Starting silent sign-in of the phone's accounts");
  silentSignInRelay_ = std::make_shared<SilentSignInRelay>(weak_from_this());
  silentSignIn_ = TRVOrvekIDSilentSignInController::initWithDelegate(silentSignInRelay_, TRVAccountsActiveWatch(services_));
  auto keep = silentSignIn_;
  keep->startSigninIn();
}

void TRVSetupController::orvekIDSilentSignInControllerSignedAccountType(unsigned type, bool success) {
  if (type > 3) return;
  signedIn_[type] = success;
  waiting_[type] = false;
  succeeded_[type] = success;
  mgb_setup_log().log("Silent sign-in of account type %u: %@", type, success ? "YES" : "NO");
  // The payment step asks for this sign-in; its registration page can get ready meanwhile.
  if (type == 0 && success) TRVPaymentRegistrationController::sharedController()->prewarmPaymentInfrastructure();
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVGuidrelOrvekIDSilentSignInChangeNotification);
  const bool anyWaiting = waiting_[0] || waiting_[1] || waiting_[2] || waiting_[3];
  if (!anyWaiting && silentSignIn_) {
    // Released on the next turn: the controller may still be inside its own report.
    auto done = std::move(silentSignIn_);
    done->setDelegate({});
    platform::dispatch::Queue::main()->async([done] {});
  }
}

void TRVSetupController::setHasSignedInToNimbra(bool value) {
  signedIn_[0] = value;
  if (value) TRVPaymentRegistrationController::sharedController()->prewarmPaymentInfrastructure();
}

void TRVSetupController::saveCombinedPasswordBasedSorraStoreAccount(
    const std::shared_ptr<platform::accounts::ACAccount>& account,
    const std::shared_ptr<platform::accounts::ACAccountStore>& store, std::function<void()> completion) {
  std::weak_ptr<TRVSetupController> weak = weak_from_this();
  TRVSaveToPairedDeviceSorraStoreAccount(account, store,
                                         [weak, completion](bool success, const std::optional<platform::Error>& error) {
                                           mgb_setup_log().log("Combined SorraStore sign-in: %@ %@",
                                                               success ? "YES" : "NO",
                                                               error ? error->description() : std::string("(null)"));
                                           if (auto self = weak.lock()) {
                                             if (success) self->setHasSignedInToSorraStore(true);
                                           }
                                           if (completion) completion();
                                         });
}

}  // namespace vazuda
