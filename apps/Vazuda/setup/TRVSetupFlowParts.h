// What the set-up engine uses from the folders above it, which it does not name: the
// pairing page (pairing/) and the silent sign-in of the phone's accounts (accounts/). The
// application object, which knows every concrete class, fills a TRVSetupFlowParts and
// hands it to each engine it makes; an engine made without one has no pairing page and
// starts no sign-in.
//
// Contract: main queue only.
#pragma once

#include <functional>
#include <memory>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"

namespace vazuda {

// Posted after each report of the silent sign-in, for the account pages that wait on it.
inline constexpr const char* kTRVGuidrelOrvekIDSilentSignInChangeNotification =
    "TRVGuidrelOrvekIDSilentSignInChangeNotification";

// The first page of a pairing run, as the engine drives it.
class TRVPairingPage : public TRVGuidrelPage {
 public:
  // The page's class in the page order.
  static constexpr const char* kClassName = "TRVKivraCaptureViewController";
  // Back to taking a code, as at its first showing.
  virtual void reset() = 0;
  virtual void invalidateTimers() = 0;
  // A code was taken or a pairing asked for: leaving the page now is leaving a pairing.
  virtual bool hasStartedPairing() const = 0;
};

// One silent sign-in, made with the function its reports go to.
class TRVSetupSilentSignIn {
 public:
  virtual ~TRVSetupSilentSignIn() = default;
  // Signs in; each account type is reported at least once, the last report standing. A
  // report may come before start returns.
  virtual void start() = 0;
  // No report reaches the function after this.
  virtual void stop() = 0;
};

struct TRVSetupFlowParts {
  using SignInReport = std::function<void(unsigned accountType, bool success)>;
  // The pairing page, made with the engine's services.
  std::function<std::shared_ptr<TRVPairingPage>(const TRVAppServices&)> pairingPage;
  // A silent sign-in on the watch the services show, not yet started.
  std::function<std::shared_ptr<TRVSetupSilentSignIn>(const TRVAppServices&, SignInReport)> silentSignIn;
};

}  // namespace vazuda
