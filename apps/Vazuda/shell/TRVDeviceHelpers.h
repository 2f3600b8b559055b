// Tests the app's screens make of the registry's devices before they offer something.
#pragma once

#include <optional>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/base/Error.h"

namespace vazuda {

// Another watch may be paired beside this one (quick switching).
inline constexpr const char* kTRVFlitoverPairingCapability = "A6E3ECD8-FC98-42E0-B5AD-AC9ECA775FBE";
inline constexpr const char* kTRVFlitoverPairingErrorDomain = "com.orvek.Vazuda-FlitoverPairing";
enum TRVFlitoverPairingError : std::int64_t {
  // The paired watch must be updated before another can join it.
  TRVFlitoverPairingErrorIncompatibleWatch = 0,
  TRVFlitoverPairingErrorMaximumReached = 1,
};

bool TRVDeviceSupportsFlitoverPairing(const ZRDevice& device);
// Whether one more watch may be paired now: none is paired yet, or the first paired one
// takes company, and the registry is below its maximum. When not, `error` (when given)
// says why, in kTRVFlitoverPairingErrorDomain; a watch lacking the capability is the
// reason even when the maximum is reached too.
bool TRVFlitoverPairingAllowed(std::optional<platform::Error>* error = nullptr);

}  // namespace vazuda
