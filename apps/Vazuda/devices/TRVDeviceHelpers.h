// Tests the app's screens make of the registry's devices before they offer something.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/base/Error.h"
#include "platform/ui/Controllers.h"

namespace vazuda {

// The watch's build when an update to it began, under "BuildWatchIsUpdatingFrom" of its
// "com.orvek.Vazuda" domain: stored (nothing without a build), removed, and read (empty
// without one).
inline constexpr const char* kTRVBuildWatchIsUpdatingFromKey = "BuildWatchIsUpdatingFrom";
void TRVRecordUpdatingFromBuild(const ZRDevice& device);
void TRVClearUpdatingFromBuild(const ZRDevice& device);
std::string TRVUpdatingFromBuild(const ZRDevice& device);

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
bool TRVFlitoverPairingAllowed(const std::shared_ptr<ZRAppRegistryInterface>& registry,
                               std::optional<platform::Error>* error = nullptr);

// The watch takes the device-finding lock.
inline constexpr const char* kTRVFindingLockCapability = "02168E84-5DD8-4B19-9204-A79F04B33A32";
// The watch takes the phone's languages and region during the initial property exchange.
inline constexpr const char* kTRVLanguageLocaleExchangeCapability = "0054136F-C120-452A-93D8-9259272B812F";
// The watch answers the internal ping quick action.
inline constexpr const char* kTRVInternalPingCapability = "C5BAD2E8-BB79-4E9E-8A0D-757C60D31053";

// Each is false for no device.
bool TRVDeviceSupportsFindingLock(const ZRDevice& device);
// Of the registry's active device: the registry given (a screen's, from its services).
bool TRVActiveDeviceSupportsFindingLock(const std::shared_ptr<ZRAppRegistryInterface>& registry);
bool TRVDeviceSupportsLanguageLocaleExchange(const ZRDevice& device);
bool TRVActiveDeviceSupportsInternalPing(const std::shared_ptr<ZRAppRegistryInterface>& registry);

// Automatic switching between the paired watches can happen: the setting is not turned
// off, the active watch is in normal use (compatibility state 4), two or more watches are
// paired and every one runs 2.2.0 or later.
bool TRVAutomaticSwitchingAvailable(const std::shared_ptr<ZRAppRegistryInterface>& registry);

// A software update of the watch is under way: the build recorded when it began is still
// the one the watch runs. A recorded build the watch no longer runs means the update has
// ended; the record is cleared then.
bool TRVDeviceIsUpdating(const ZRDevice& device);
// The alert that switching watches now may upset the update under way; `completion`
// (when given) runs when it is dismissed.
void TRVPresentSwitchingDuringUpdateWarning(platform::ui::UIViewController& presenter,
                                            std::function<void()> completion = {});

// The one line every part of the app logs for a registry device; values it lacks print
// as null.
std::string TRVConciseDebugDescription(const ZRDevice& device);

}  // namespace vazuda
