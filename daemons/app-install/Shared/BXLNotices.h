// What the install daemon tells the user when an install fails: notices with a title, a
// message and the default button, shown without waiting, and on internal builds a prompt
// that asks the user to file a bug report.
//
// Contract:
// - Texts come from the "Localizable" table of the daemon's strings bundle
//   (kBXLStringsBundlePath) under the device root, else from the copy this build ships
//   (daemons/app-install/resources); a key neither has is logged and shown as the key
//   itself. The localization is the one best matching the user's first language
//   (English when none does), then the best for all of their languages.
// - Notices and the prompt are shown from a queue of their own, so no caller waits on the
//   user. A notice stays on the screen until the user answers it.
// - The prompt ("File A Bug" / "No Thanks") opens a "tap-to-trakle://new?..." URL only
//   when the user picks "File A Bug"; its query values are percent-encoded ("+" included),
//   so a title or description cannot add query items of its own. The tracker's component
//   identifier is the setting kBXLBugComponentIDKey of the daemon's domain.
// - BXLIsInternalBuild: the device property "InternalBuild", read once per process.
#pragma once

#include <string>

#include "platform/base/Error.h"

namespace braxil {

inline constexpr const char* kBXLStringsBundlePath = "/System/Library/PrivateFrameworks/BraxilServices.framework";
inline constexpr const char* kBXLSettingsDomain = "com.orvek.braxild";
inline constexpr const char* kBXLBugComponentIDKey = "BugComponentID";
inline constexpr const char* kBXLBugComponentIDDefault = "583104";

std::string BXLLocalizedString(const std::string& key);
void BXLShowUserNotice(const std::string& title, const std::string& message);

void BXLShowUntrustedAppAlert(const std::string& appName);
void BXLShowCannotDownloadAlert(const std::string& appName);
void BXLShowInstallationUnavailableAlert();
void BXLShowNotCompatibleAlert(const std::string& appName);
void BXLShowBlockedAppAlert(const std::string& appName);

bool BXLIsInternalBuild();
// The tracker URL the prompt opens (empty title or description left out).
std::string BXLBugReportURL(const std::string& reportTitle, const std::string& reportDescription);
void BXLPromptForBugReport(const std::string& alertTitle, const std::string& alertMessage, const std::string& reportTitle,
                           const std::string& reportDescription);

}  // namespace braxil
