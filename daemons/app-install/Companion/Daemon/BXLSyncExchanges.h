// The smaller exchanges of the app sync with the wrist device, as plain functions of their
// messages so each answer and each reading of a reply can be checked on its own: profile
// installs, removals and lists, app preferences, and the wrist's requests for the
// compatible apps and for one app's icon.
//
// Contract:
// - Requests: install {"T": 6, "PD": data}, remove {"T": 12, "PI": identifier}, list
//   {"T": 8} or {"T": 8, "BI": app}, preferences {"T": 10, "BI": app, "PF": preferences}.
// - Reading a reply: a failed exchange passes its error on. A reply of another type than
//   the expected one is code 1. Install and removal (7, 13) succeed without "E"; with it the
//   error carries that code and the wrist's code-signing code ("MISE", 0 when absent) in
//   hexadecimal with its text. A list (9) gives "PX" when it is a dictionary (else none),
//   or code 1 when "MISE" is present; "E" is not read. Preferences (11) fail with "E".
// - The compatible-app answer {"T": 18, "IO": archive} holds every catalogue app that runs
//   on the device's system, keyed by its extension identifier (an app without one cannot be
//   keyed and is left out), whether trusted or built in or not; an archive that cannot be
//   made is answered {"T": 18, "E": 33}.
// - The icon answer {"T": 19, "ID": png} carries the wrist-app bundle's icon of platform
//   variant v + 37 for a requested variant v of 1 to 15; every failure (no "BI", no "IV",
//   a variant outside 1 to 15, an app the catalogue lacks, no bundle, no such icon) is
//   answered {"T": 19, "E": 34}, never dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-install/Shared/BXLApplication.h"
#include "daemons/app-install/wire/BXLAppSyncProtocol.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace braxil {

inline constexpr std::uint64_t kBXLIconVariantOffset = 37;

// Every app sync message the phone sends waits this long for its delivery.
inline constexpr double kBXLAppSyncTimeout = kBXLAppSyncMessageTimeout;

// A list of wrist-app identifiers as messages carry it ("BL").
platform::Array BXLIdentifierArray(const std::vector<std::string>& ids);

platform::Dictionary BXLProfileInstallMessage(const platform::Data& profile);
platform::Dictionary BXLProfileRemoveMessage(const std::string& profileID);
platform::Dictionary BXLProfileListMessage(const std::optional<std::string>& watchAppBundleID);
platform::Dictionary BXLPreferencesMessage(const std::string& watchAppBundleID, const platform::Dictionary& preferences);

// None on success.
std::optional<platform::Error> BXLProfileInstallOutcome(const std::optional<platform::Error>& exchange,
                                                        const platform::Dictionary& reply);
std::optional<platform::Error> BXLProfileRemoveOutcome(const std::optional<platform::Error>& exchange,
                                                       const platform::Dictionary& reply);
platform::Result<std::optional<platform::Dictionary>> BXLProfileListOutcome(const std::optional<platform::Error>& exchange,
                                                                            const platform::Dictionary& reply);
std::optional<platform::Error> BXLPreferencesOutcome(const std::optional<platform::Error>& exchange,
                                                     const platform::Dictionary& reply);

platform::Dictionary BXLCompatibleAppsAnswer(const std::map<std::string, BXLApplication>& catalogue,
                                             const std::optional<std::string>& osVersion);
platform::Dictionary BXLIconAnswer(const platform::Dictionary& request,
                                   const std::function<std::optional<BXLApplication>(const std::string&)>& lookup);

// The text of a code-signing error code.
std::string BXLCodeSigningErrorText(std::int32_t code);

}  // namespace braxil
