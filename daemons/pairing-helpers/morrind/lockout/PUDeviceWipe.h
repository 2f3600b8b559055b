// The owner of morrind's failed-attempt journal: a wipe that the journal finds due is
// carried out by the device-management layer.
//
// Contract:
// - Each request erases through the profile connection; a refused erase is logged and the
//   wipe stays pending in the journal, so the next request tries again.
// - Lock-state changes are only logged: the daemon shows no passcode screen to refresh.
#pragma once

#include "daemons/pairing-helpers/morrind/lockout/PUUserAuthenticationJournal.h"

namespace morrind {

class PUDeviceWipe : public PUUserAuthenticationModelDelegate {
 public:
  void deviceLockStateMayHaveChangedForModel(PUUserAuthenticationJournal& model) override;
  void deviceLockModelRequestsDeviceWipe(PUUserAuthenticationJournal& model) override;
};

}  // namespace morrind
