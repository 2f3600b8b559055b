#include "daemons/pairing-helpers/morrind/lockout/PUDeviceWipe.h"

#include "daemons/pairing-helpers/morrind/PUDaemonLog.h"
#include "platform/device/ProfileConnection.h"

namespace morrind {

void PUDeviceWipe::deviceLockStateMayHaveChangedForModel(PUUserAuthenticationJournal& model) {
  PUDaemonLog().log("Lock state may have changed: %{public}@ failed attempts",
                    std::to_string(model.numberOfFailedPasscodeAttempts()));
}

void PUDeviceWipe::deviceLockModelRequestsDeviceWipe(PUUserAuthenticationJournal&) {
  auto erased = platform::device::ProfileConnection::sharedConnection().eraseAllContentAndSettings();
  if (!erased) {
    PUDaemonLog().error("The device could not be wiped: %{public}@", erased.error().description());
    return;
  }
  PUDaemonLog().log("The device was wiped");
}

}  // namespace morrind
