// Process-wide helpers of hostrand: the active paired device and the devices the registry
// knows, and whether the companion app is there.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/Device.h"

namespace hostrand {

// Posted in the process (the application notification centre, no object) when another
// wrist device becomes the active one.
inline constexpr const char* ZTKDActiveDeviceUUIDChangedNotification = "ZTKDActiveDeviceUUIDChangedNotification";
// The registry's active paired device, or none (also when the registry cannot be reached).
// The first call starts the watch for active-device changes on the main queue.
std::shared_ptr<platform::registry::ZRMutableDevice> ZTKDActiveDevice();
// Posts ZTKDActiveDeviceUUIDChangedNotification, on `queue`, after each of the registry's
// posts that a wrist device became active; for as long as the process lives. False when
// the notification service did not take the registration.
bool ZTKDObserveActiveDeviceChanges(const std::shared_ptr<platform::dispatch::Queue>& queue);
std::optional<platform::Uuid> ZTKDActiveDevicePairingID();
// The pairing IDs of every device the registry knows; none when it cannot be reached (so
// that nothing is taken for unpaired on a registry that did not answer).
std::optional<std::set<platform::Uuid>> ZTKDAllPairingIDs();
// The registry's device of that pairing, or none (also when the registry cannot be reached).
std::shared_ptr<const platform::registry::ZRMutableDevice> ZTKDDeviceForPairingID(const platform::Uuid& pairingID);
// False only when the launch services' "UninstalledApplications" names the companion app.
bool ZTKDIsCompanionAppInstalled();

// The internal bug reporter's application, which takes a new report as its payload URL.
inline constexpr const char* kZTKDBugReporterBundleIdentifier = "com.orvek.TapToTrakle";
// Offers, in an alert (OK / Cancel), to file a bug report; on OK the daemon's home is zipped
// into "Dialmere.zip" of a fresh temporary folder, attached to the report (or, when it could
// not be, the report asks for the folder by hand) and the bug reporter opened with it.
// Returns at once; the alert is waited for on a queue of its own.
void ZTKDPromptForBugReport(const std::string& alertTitle, const std::string& alertMessage,
                            const std::string& reportTitle);
// A face archive from the wrist device did not unpack: an internal build keeps it for
// analysis, as <home>/tmp/<fresh UUID>/data, and offers the bug report. Other builds keep
// nothing.
void ZTKDNoteFaceArchiveDidNotUnzip(const platform::Data& data);

}  // namespace hostrand
