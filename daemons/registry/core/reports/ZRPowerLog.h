// How long each step of a pairing took, from the moment the pairing state machine leaves
// "unpaired" until it is "paired" (or "unpaired" again), written to the power log as one
// "PairingStepDurations" event of agent 1.
//
// Contract:
// - One measurement at a time, kept for the process. A step's key is
//   "<last state>.<event>.<new state>.<step counter, three digits or more>", its value the
//   seconds since the previous step (0 for the step out of "unpaired"); the event also
//   holds "platform" = "companion".
// - A call while nothing is measured starts a measurement only with "unpaired"; any other
//   state is ignored, so reaching "paired" without a prior "unpaired" logs nothing.
// - Called from one serial queue (the state machine's): the state is not guarded.
#pragma once

#include <string>

namespace quellind {

inline constexpr long kZRPowerLogAgent = 1;
inline constexpr const char* kZRPairingStepDurationsEvent = "PairingStepDurations";

class ZRPowerLog {
 public:
  // The state machine entered `state` through `event` ("restarted" after a restore).
  static void logStateWithEvent(const std::string& state, const std::string& event);
  // Drops a running measurement (for tests and a fresh daemon state).
  static void reset();
};

}  // namespace quellind
