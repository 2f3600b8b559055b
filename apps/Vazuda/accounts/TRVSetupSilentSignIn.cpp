// The set-up engine's silent sign-in: the sign-in controller of the phone's accounts, its
// reports handed to the engine's function until the engine stops it.
#include <memory>

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/accounts/TRVOrvekIDSilentSignInController.h"

namespace vazuda {

namespace {

class SetupSilentSignIn : public TRVSetupSilentSignIn,
                          public TRVOrvekIDSilentSignInControllerDelegate,
                          public std::enable_shared_from_this<SetupSilentSignIn> {
 public:
  SetupSilentSignIn(ZRDevice watch, TRVSetupFlowParts::SignInReport report)
      : watch_(std::move(watch)), report_(std::move(report)) {}

  void start() override {
    if (controller_) return;
    controller_ = TRVOrvekIDSilentSignInController::initWithDelegate(weak_from_this(), watch_);
    auto keep = controller_;
    keep->startSigninIn();
  }
  void stop() override {
    report_ = nullptr;
    if (controller_) controller_->setDelegate({});
  }
  void orvekIDSilentSignInControllerSignedAccountType(unsigned type, bool success) override {
    // The engine may stop the sign-in inside its own report.
    if (auto report = report_) report(type, success);
  }

 private:
  ZRDevice watch_;
  TRVSetupFlowParts::SignInReport report_;
  std::shared_ptr<TRVOrvekIDSilentSignInController> controller_;
};

}  // namespace

std::shared_ptr<TRVSetupSilentSignIn> TRVMakeSetupSilentSignIn(const TRVAppServices& services,
                                                               TRVSetupFlowParts::SignInReport report) {
  return std::make_shared<SetupSilentSignIn>(TRVAccountsActiveWatch(services), std::move(report));
}

}  // namespace vazuda
