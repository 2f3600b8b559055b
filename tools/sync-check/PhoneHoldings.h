// What the phone's stores say the wrist should hold, in the holdings form: its contacts and
// favorites, the events and reminders of the calendar sync's window, the synced album's
// photos at the sizes the photos daemon sends them, the face library hostrand keeps for the
// paired watch, the wrist apps the install daemon keeps due on the watch, the pass library's
// passes and the pairing's synced settings domains.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Value.h"

#include "tools/sync-check/SyncHoldings.h"

namespace syncholdings {

// `pairingStore`: the pairing's data store, where the calendar sync keeps the window it
// last synced and the synced settings domains; without one the window is the one a sync
// starting now would take, and no settings are held. `pairingID`: the paired watch whose
// face library hostrand is asked for; without one, or when hostrand does not answer, the
// faces are a kind that could not be read.
Holdings phoneHoldings(const std::optional<std::filesystem::path>& pairingStore,
                       const std::optional<platform::Uuid>& pairingID);

// The wrist apps the install daemon's records of a pairing ("ApplicationStates" of its
// "com.orvek.braxild.kivrastate" domain: identifier -> a binary property list with
// "installStatus") keep on the watch: installed (2), always installed (3) or waiting to be
// (1). A record that does not read counts as none.
std::set<std::string> wristAppsDue(const platform::Dictionary& applicationStates);

// The size the photos daemon sends a photo of that size in: the long side at most 768
// pixels, 1536 for a panorama.
std::pair<int, int> wristPhotoSize(int width, int height, bool panorama);

}  // namespace syncholdings
