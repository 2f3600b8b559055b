// What the wrist's app daemon knows of each app it installed, for the reunion response
// (its "IA"; the placeholders of apps not installed yet go in its "IP"):
// the installed copy's versions (from the app's own Info.plist), the phone app that
// carried it ("CI" of the install's hello), the framework form (a whole wrist app is the
// second framework's, "2.0"), and the settings ("SE") and provisioning-profile
// information ("PD") of its install start. Kept in <root>/meta/<wrist-app identifier>.plist
// beside the apps folder, so that a restarted wrist-sim still reports them.
//
//   apps install-info ID   "ok SE=[KEY=VALUE...] PD=[KEY...]" or "ok none": what the
//                          install start of that app carried
//   apps reunion-fault none|silent|wrong-type|no-list|strings
//                          how the next reunion requests are answered: not at all, with an
//                          app-deleted message (5) in place of the reunion response, a
//                          response without its "IA", or one whose "IA" holds strings
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace wristsim {

// Written when the app is moved into place; an empty dictionary stands for none.
void recordInstalledApp(const std::filesystem::path& appsDirectory, const std::string& watch, const std::string& companion,
                        const platform::Dictionary& settings, const platform::Dictionary& profiles);
void forgetInstalledApp(const std::filesystem::path& appsDirectory, const std::string& watch);
// One "IA" element of the reunion response.
platform::Dictionary installedAppInfo(const std::filesystem::path& appsDirectory, const std::string& watch);
// The answer to a reunion request (1) under the fault; none when it goes unanswered.
std::optional<platform::Dictionary> reunionResponse(const std::filesystem::path& appsDirectory, const std::string& fault);
bool isReunionFault(const std::string& fault);
// Where the placeholders of apps still to come are kept, beside the apps folder.
std::filesystem::path placeholdersDirectory(const std::filesystem::path& appsDirectory);
// The answer to "apps placeholders".
std::string placeholdersAnswer(const std::filesystem::path& appsDirectory);
// The answer to "apps install-info ID".
std::string installInfoAnswer(const std::filesystem::path& appsDirectory, const std::string& watch);

}  // namespace wristsim
