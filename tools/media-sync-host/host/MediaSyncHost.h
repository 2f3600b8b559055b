// The media-sync host: runs one client's sync or restore with the computer, in the order
// the client protocol fixes (platform/mediasync/FKClient.h), writing the computer's
// commands into the client's sync folder as a "Sync_001.plist" command file and carrying
// out the transfers the client asks for.
//
// Contract:
// - A sync succeeds only when every step did: a client step that answers false, a command
//   file that was not written or a failed transfer ends it unsuccessfully, and the
//   computer is acknowledged (its commands done, its anchor moved) only after the client's
//   apply phase committed.
// - What it does is told in `story` lines, one per step.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/PropertyList.h"
#include "platform/mediasync/FKClient.h"
#include "tools/media-sync-host/computer/SyncComputer.h"

namespace mediasynchost {

struct SyncSettings {
  bool reset = false;
  platform::plist::Format commandFormat = platform::plist::Format::Binary;
  std::filesystem::path mediaRoot;
  std::filesystem::path syncFolder;
  std::filesystem::path manifest;
};

using Story = std::function<void(const std::string&)>;
// The client's "did its apply phase commit" (it runs after the transfers end).
using Applied = std::function<bool()>;

bool runSync(platform::mediasync::FKClient& client, SyncComputer& computer, const SyncSettings& settings, const Applied& applied,
             const Story& story);
bool runRestore(platform::mediasync::FKClient& client, SyncComputer& computer, const SyncSettings& settings, const Story& story);

}  // namespace mediasynchost
