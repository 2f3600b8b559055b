// The key bag's lock state, held in a small settings file under the device root so that
// tests, the demo and the device-control tool can lock and unlock the phone.
//
// The file is read afresh on every query, so a change made by one process is seen by the
// next query of any other. A missing file means the phone is unlocked and has been unlocked
// since boot, so nothing needs setting up. A damaged file is reported on stderr and read
// as locked and not unlocked since boot: protected data stays shut rather than open.
// A phone that has not been unlocked since boot is always locked; a state that says
// otherwise is stored as locked.
#pragma once

#include <filesystem>

#include "platform/base/Result.h"

namespace platform::keybag {

enum class LockState { Unlocked, Locked };

struct State {
  LockState lockState = LockState::Unlocked;
  bool unlockedSinceBoot = true;

  bool operator==(const State&) const = default;
};

// The phone path of the settings file, mapped with files::devicePath.
inline constexpr const char* kStateFilePhonePath = "/var/run/keybag-state.json";
std::filesystem::path stateFilePath();

State state();
bool isLocked();
bool hasUnlockedSinceBoot();

Status setState(State state);
// Unlocking also marks the phone as unlocked since boot.
Status setLockState(LockState lockState);
// As the phone is just after boot: locked, and not unlocked since.
Status simulateBoot();

}  // namespace platform::keybag
