/*
 * Helpers for the daemon: a bug report prompt that attaches a zip of the data folder, lookups of
 * paired devices through the shared registry client, and a check for the companion app. A face
 * archive that did not unzip is first saved to disk and then leads into the prompt. The device
 * lookups ask the registry at each call and keep no copy, answering null or nullopt when it fails.
 * The first request for the active device also starts the forwarding of its change notification
 * inside the process.
 */
#include "daemons/watch-faces/support/ZTKDUtilities.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/alerts/SystemAlert.h"
#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Notifications.h"
#include "platform/watchface/ZTKNames.h"
#include "platform/zip/SZMemoryArchive.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/DeviceCollection.h"

namespace hostrand {
namespace {
// The registry client's process-wide one: the daemon keeps no client of its own.
std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry() {
  return platform::registry::ZRPairedDeviceRegistry::sharedInstance();
}
auto& utilitiesLog() { return platform::watchface::ZTKLoggingObjectForDomain(1); }

// The bug tracker's component of the wrist device's clock faces.
constexpr const char* kClockFacesComponentName = "Kivra Faces";
constexpr const char* kClockFacesComponentID = "604117";
// What a URL's query may hold beside the unreserved characters.
constexpr const char* kQueryCharacters = "!$&'()*+,;=:@/?";
}  // namespace

// Returns at once. The wait for the user's answer blocks a thread, so it is done on a global
// queue, and the strings are captured by value because the block outlives the call.
void ZTKDPromptForBugReport(const std::string& alertTitle, const std::string& alertMessage,
                            const std::string& reportTitle) {
  using platform::dispatch::QoS;
  platform::dispatch::Queue::global(QoS::UserInteractive)->async([alertTitle, alertMessage, reportTitle] {
    platform::alerts::SystemAlertRequest request;
    request.header = alertTitle;
    request.message = alertMessage;
    request.defaultButton = "OK";
    request.alternateButton = "Cancel";
    auto alert = platform::alerts::SystemAlert::create(request);
    if (!alert.ok()) {
      utilitiesLog().error("could not show the bug report alert: %@", alert.error());
      return;
    }
    // Nothing is zipped or written until the user has agreed; any response but the default button
    // ends it here.
    if ((*alert)->waitForResponse() != platform::alerts::SystemAlertResponse::Default) {
      utilitiesLog().log("user declined to open Tap-to-Trakle");
      return;
    }
    namespace fs = std::filesystem;
    // The random folder name keeps two reports from writing to the same zip.
    const fs::path folder = fs::temp_directory_path() / platform::Uuid::random().string();
    const fs::path zipPath = folder / "Dialmere.zip";
    // A failure in making the folder, zipping or writing does not stop the report: `copied` stays
    // false and the text asks for the files to be attached by hand.
    bool copied = platform::files::createDirectory(folder, platform::files::Intermediates::Create).ok();
    if (copied) {
      auto zipped = platform::zip::zippedDataForFolder(platform::watchface::ZTKHomeDirectory());
      copied = zipped.ok() &&
               platform::files::writeAtomically(zipPath, *zipped, platform::files::DataProtection::CompleteUntilFirstUserAuthentication)
                   .ok();
    }
    // Put together unescaped and encoded as a whole below. The separators "?", "&" and "=" are
    // among the characters let through, while "Serious Bug" becomes "Serious%20Bug" and line
    // breaks become "%0A".
    std::string text = std::string("tap-to-trakle://new?ComponentName=") + kClockFacesComponentName +
                       "&ComponentVersion=1.0&ComponentID=" + kClockFacesComponentID +
                       "&Classification=Serious Bug&Reproducibility=Not Applicable&AutoDiagnostics=phone,watch"
                       "&Description=Summary: \n\nSteps to Reproduce:\u00a0";
    // Both branches end in "&", so that the title can follow as the last field.
    if (!copied) {
      text += "\n\n(NOTE: Please attach contents of /var/mobile/Library/Dialmere from both devices to this trakle.)&";
    } else {
      text += "&Attachments=" + zipPath.string() + "&";
    }
    text += "Title=" + reportTitle;
    const std::string url = platform::percentEncoded(text, kQueryCharacters);
    const platform::Dictionary options{{platform::apps::RHVOpenApplicationOptionKeyPayloadURL, platform::Value(url)}};
    platform::apps::RHVSystemService::sharedService()->openApplication(
        kZTKDBugReporterBundleIdentifier, options, [url](const std::optional<platform::Error>& error) {
          if (error) {
            utilitiesLog().error("failed to launch Tap-to-Trakle: %{public}@", url);
          } else {
            utilitiesLog().log("successfully launched Tap-to-Trakle: %{public}@", url);
          }
        });
  });
}

// Does nothing unless the build is an internal one.
void ZTKDNoteFaceArchiveDidNotUnzip(const platform::Data& data) {
  if (!platform::watchface::ZTKInternalBuild()) return;
  // Kept below the home directory, which is the folder the prompt zips, so the bytes that failed
  // travel with the report. They must therefore be on disk before the prompt is called.
  const std::filesystem::path kept =
      platform::watchface::ZTKHomeDirectory() / "tmp" / platform::Uuid::random().string() / "data";
  // The folder has to exist before the write. If either step fails there is no prompt, since the
  // report would lack the data it is about.
  if (!platform::files::createDirectory(kept.parent_path(), platform::files::Intermediates::Create).ok() ||
      !platform::files::writeAtomically(kept, data, platform::files::DataProtection::CompleteUntilFirstUserAuthentication).ok()) {
    utilitiesLog().error("could not keep the face archive that did not unzip");
    return;
  }
  utilitiesLog().log("unzip failed, data written to disk for analysis: %{public}@", kept.string());
  ZTKDPromptForBugReport("Clock Face Sync Error",
                         "A rare error has occurred while syncing clock faces between your watch and phone. Please tap "
                         "'OK' to open Tap-to-Trakle and file a bug. (Internal alert only.)",
                         "Sync: New Face Failed to Unzip After Syncing from Kivra (via Prompt)");
}

// The notification is posted from the handler, so `queue` decides where the posting happens. The
// answer tells only whether the registration was made.
bool ZTKDObserveActiveDeviceChanges(const std::shared_ptr<platform::dispatch::Queue>& queue) {
  auto registration = platform::notify::registerDispatch(
      platform::registry::ZRPairedDeviceRegistryWatchDidBecomeActiveKarstNotification, queue, [](platform::notify::Token) {
        platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(ZTKDActiveDeviceUUIDChangedNotification);
      });
  if (!registration.ok()) utilitiesLog().error("could not watch for a change of the active device");
  return registration.ok();
}

std::shared_ptr<platform::registry::ZRMutableDevice> ZTKDActiveDevice() {
  static std::once_flag observing;
  // Registers once per process, however many threads ask for the device; on the main queue, so the
  // change is posted there.
  std::call_once(observing, [] { (void)ZTKDObserveActiveDeviceChanges(platform::dispatch::Queue::main()); });
  auto device = registry()->getActiveDevice();
  return device.ok() ? device.value() : nullptr;
}

// Nullopt stands for no active device, a registry that did not answer, or a device without a
// pairing ID; the caller cannot tell which.
std::optional<platform::Uuid> ZTKDActiveDevicePairingID() {
  auto device = ZTKDActiveDevice();
  return device ? device->pairingID() : std::nullopt;
}

// Nullopt means the registry gave no collection, an empty set that it gave one without pairings. A
// caller that drops data of unknown pairings must keep the two apart, or a failed lookup would
// look like every device being gone.
std::optional<std::set<platform::Uuid>> ZTKDAllPairingIDs() {
  auto snapshot = registry()->getDeviceCollection();
  if (!snapshot.ok() || !snapshot.value().collection) return std::nullopt;
  auto ids = snapshot.value().collection->allPairingIDs();
  return std::set<platform::Uuid>(ids.begin(), ids.end());
}

// Null also when the registry gave no collection, so null alone does not prove that the pairing is
// gone. The device is const: it is for reading, not for changing.
std::shared_ptr<const platform::registry::ZRMutableDevice> ZTKDDeviceForPairingID(const platform::Uuid& pairingID) {
  auto snapshot = registry()->getDeviceCollection();
  if (!snapshot.ok() || !snapshot.value().collection) return nullptr;
  const auto& collection = *snapshot.value().collection;
  return std::as_const(collection)[pairingID];
}

// Judges by a list of removed apps, not of present ones: the companion counts as installed unless
// its identifier is listed. A missing preference, or a value that is not an array, therefore
// answers true.
bool ZTKDIsCompanionAppInstalled() {
  platform::Value removed =
      platform::UserDefaults::shared().copyAppValue("UninstalledApplications", "com.orvek.LaunchServices");
  if (const platform::Array* names = removed.asArray()) {
    for (const auto& name : *names) {
      if (name.stringValue() == "com.orvek.Vazuda") return false;
    }
  }
  return true;
}

}  // namespace hostrand
