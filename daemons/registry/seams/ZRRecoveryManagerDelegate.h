// What a recovery manager tells its owner about a recovery run, on the queue the owner
// gave with the delegate (never on the manager's own queue).
//
// Contract:
// - activeStateDidChange(true) comes first, then didBegin, which has returned before any
//   step starts (so the owner may still change the pending steps there), then didEnd
//   once no step runs any more.
// - At didEnd the steps that did not finish (they failed, timed out or waited on one that
//   did) are still pending in the manager and in its file: containsSteps() tells a clean
//   unpair (false) from one that must be tried again.
#pragma once

namespace quellind {

class ZRActiveRecoveryManager;

class ZRRecoveryManagerDelegate {
 public:
  virtual ~ZRRecoveryManagerDelegate() = default;
  virtual void recoveryManagerActiveStateDidChange(ZRActiveRecoveryManager& manager, bool active) = 0;
  virtual void recoveryManagerDidBeginRecovery(ZRActiveRecoveryManager& manager) = 0;
  virtual void recoveryManagerDidEndRecovery(ZRActiveRecoveryManager& manager) = 0;
  // A step could not get the wrist device to confirm the unpair: the user is to be told
  // that the paired device did not reset (the repeating alert).
  virtual void recoveryManagerPairedWatchDidNotReset(ZRActiveRecoveryManager& manager) = 0;
};

}  // namespace quellind
