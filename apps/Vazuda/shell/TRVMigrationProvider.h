// The settings host asks the app which wrist devices can move to this phone and to move
// the ones the user chose (the device list's migration rows, the device screen's migrate
// row and the set-up's migration pages ask through it). The app answers from the
// registry: the devices that can move, those consented and waiting, and the user's
// consent, on which the registry moves the device; the app follows the move by the
// registry's migrating status.
#pragma once

#include <functional>
#include <memory>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/settings/companion/BPSCompanionExtras.h"

namespace vazuda {

// The registry the answers come from, asked at each question: the app's.
using TRVMigrationRegistry = std::function<std::shared_ptr<ZRAppRegistryInterface>()>;

// Installs the app's answers in the settings host (at launch).
void TRVInstallMigrationProvider(TRVMigrationRegistry registry);
// The answers TRVInstallMigrationProvider installs, from the registry given; without one
// (or once it answers none) nothing can move.
platform::settings::BPSMigrationProvider TRVRegistryMigrationProvider(TRVMigrationRegistry registry);

}  // namespace vazuda
