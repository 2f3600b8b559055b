/*
 * Compares the peer payment registration of the phone with that of the wrist device and passes the
 * news to the remote administration agent when only the phone is registered. Both handle...
 * methods lead to the same comparison, which reads the two contexts from disk anew on each run and
 * keeps no result. The checks go from the region and the user's setting to the phone's context and
 * then the wrist's, and the first one that settles the matter ends the run.
 */
#include "daemons/payment-passes/agent/ZQDCompanionPeerPaymentStatusObserver.h"

#include <utility>

#include "daemons/payment-passes/agent/ZQBRemoteAdminConnectionServiceAgent.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBPaymentWebService.h"

namespace tolmera {

namespace pp = platform::passes;

namespace {
const platform::log::Logger& observerLog() { return platform::log::Logger::get("com.orvek.Tolmera", "PeerPayment"); }
constexpr const char* kGlobalPreferences = ".GlobalPreferences";
}  // namespace

ZQDCompanionPeerPaymentStatusObserver::ZQDCompanionPeerPaymentStatusObserver(
    std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> serviceAgent, std::filesystem::path wristContextPath)
    : serviceAgent_(std::move(serviceAgent)), wristContextPath_(std::move(wristContextPath)) {}

void ZQDCompanionPeerPaymentStatusObserver::handleCompanionPeerPaymentWebServiceContextChanged() {
  observerLog().log("Notice: Companion peer payment web service context changed");
  compareCompanionAndWatchPeerPaymentRegistrationStatus();
}

void ZQDCompanionPeerPaymentStatusObserver::handleWatchRequestForCompanionPeerPaymentRegistrationState() {
  compareCompanionAndWatchPeerPaymentRegistrationStatus();
}

// A region that is not known is handed on as none and shows as "unknown" in the log. Either a
// region that is not allowed or the user's setting is enough to stop the comparison.
bool ZQDCompanionPeerPaymentStatusObserver::shouldCheckPeerPaymentStatus() const {
  const auto region = pp::ZQBCurrentRegion();
  const bool allowed = pp::ZQBShouldAllowPeerPaymentRegistrationInRegion(region);
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kGlobalPreferences);
  const bool disabled = defaults.getAppBooleanValue(pp::QBUserHasDisabledPeerPaymentKey, kGlobalPreferences);
  if (!allowed || disabled) {
    observerLog().log("Notice: Not comparing the peer payment registrations (region %@ allowed: %@, disabled by the user: %@)",
                      region.value_or("unknown"), allowed ? "YES" : "NO", disabled ? "YES" : "NO");
    return false;
  }
  return true;
}

bool ZQDCompanionPeerPaymentStatusObserver::compareCompanionAndWatchPeerPaymentRegistrationStatus() {
  // Held through the call to the agent as well, so two triggers at once run one after the other.
  std::lock_guard lock(mutex_);
  if (!shouldCheckPeerPaymentStatus()) return false;
  auto phone = pp::ZQBReadPeerPaymentWebServiceContext(platform::files::devicePath(pp::kQBPeerPaymentWebServiceContextPath));
  if (!phone.ok()) {
    observerLog().error("Error: The phone's peer payment web service context does not read: %@", phone.error());
    return false;
  }
  // There are two levels here: a result that is ok may still hold no context, which is the plain
  // case of a phone that was never registered. The inner value is therefore tested before it is
  // dereferenced.
  if (!*phone || !pp::ZQBPeerPaymentWebServiceContextIsRegistered(**phone)) {
    observerLog().log("Notice: Companion peer payment web service is not registered");
    return false;
  }
  auto wrist = pp::ZQBReadPeerPaymentWebServiceContext(wristContextPath_.string());
  if (!wrist.ok()) {
    // Its context unread, the wrist device may well still have to register; telling it
    // again costs it nothing when it has.
    observerLog().error("Error: The watch's peer payment web service context does not read: %@", wrist.error());
  } else if (*wrist && pp::ZQBPeerPaymentWebServiceContextIsRegistered(**wrist)) {
    observerLog().log("Notice: Companion and watch are both registered.");
    return false;
  }
  // Reached when the wrist has no context, has one without a registration, or has one that did not
  // read.
  if (serviceAgent_) serviceAgent_->handleCompanionPeerPaymentRegistration();
  return true;
}

}  // namespace tolmera
