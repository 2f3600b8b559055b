// Where the settings host's migration calls (BPSMigrationDevices, BPSMigrateDevices) find
// the watches that can move to this phone and ask for their move: the registry daemon's
// records, as the app's registry view holds them, and its migration requests.
//
// A watch can move here when its record is archived, supports the migration capability
// and carries the first migration key revision (the registry daemon's own test). Moving
// one gives it the user's consent and begins its migration; the daemon answers the begin
// only when the whole migration has run, so the answer is awaited off the main queue and
// only logged: the migration's progress reaches the app as the registry's status.
//
// Contract: installed once by the application at launch; every call is made on the main
// queue and never waits there for the daemon beyond one consent request.
#pragma once

#include "platform/settings/companion/BPSCompanionExtras.h"

namespace vazuda {

inline constexpr const char* kTRVMigrationCapability = "119C9267-C24D-4FC3-8FE9-2D394943F2E6";

void TRVInstallMigrationProvider();
// The provider TRVInstallMigrationProvider installs.
platform::settings::BPSMigrationProvider TRVRegistryMigrationProvider();

}  // namespace vazuda
