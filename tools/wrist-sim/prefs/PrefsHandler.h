// The wrist device's synced preferences: it applies the keyed syncs the phone's
// synced-preferences service sends (platform/prefsync/ZPSSyncService.h) on
// `com.orvek.private.veskprefsync`, bound by message on the device's end of
// ZPSPeerProtocol as veskprefsyncd binds its own, and keeps them; an entry that does not
// decode reaches no handler.
//
// The store is <device root>/wrist-sim/prefs (a test gives its own with `prefs store DIR`
// before the first message): "store.plist" holds every domain's keys and the identifiers
// of the entries applied, and is replaced atomically before the handler returns, so before
// the phone hears the entry was taken in (the client acknowledgement goes after the
// handler). An entry that comes again (its acknowledgement was lost) is known by its
// identifier and not applied twice. "journal" gets a line per key applied, "set ENTRY
// DOMAIN KEY" or "remove ENTRY DOMAIN KEY", and "again ENTRY" for an entry known already.
//
// Commands (the words after `prefs`):
//   DOMAIN             ok count=N applied=N KEY=JSON...: the domain's keys with their
//                      values (sorted by key), and how many key changes it took in
//   store DIR          the store folder (before the first message)
//   write DOMAIN KEY JSON [PAIRING-ID]
//                      the device changes a key of its own synced domain and sends the
//                      change to the phone ("ok sent=ID", "error the link is down"); the
//                      pairing ID, when given, is put in the entry as it stands
//   prelaunch auto|silent
//                      how the device answers the start of a pre-launch phase (the phone's
//                      "StartDate" in "com.orvek.Wendril.Prelaunch"): auto (the default)
//                      writes "Progress" 0.5 and then "EndDate" back to the phone, silent
//                      writes nothing (a test then writes them itself)
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Value.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/prefsync/ZPSPeerProtocol.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kPrefsService = platform::prefsync::ZPSPeerProtocol::kServiceName;

class PrefsHandler : public ServiceHandler {
 public:
  PrefsHandler();
  platform::messaging::peer::Endpoint<platform::prefsync::ZPSPeerProtocol>& endpoint() { return *endpoint_; }
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  // Every domain the device holds, with its keys (for `holdings`).
  platform::Dictionary domains();

 private:
  void loadLocked();
  bool saveLocked(const platform::Dictionary& domains, const std::vector<std::string>& applied,
                  const platform::Dictionary& counts);

  // Sends the device's own change of KEY; the send's identifier, empty when the link is down.
  std::string sendChange(const std::shared_ptr<Outbox>& outbox, const std::string& domain, const std::string& key,
                         const platform::Value& value, const std::string& pairingID);

  // An entry of the phone's outbox, taken in once.
  void apply(const platform::prefsync::ZPSSyncEntry& entry, const std::shared_ptr<Outbox>& outbox);

  const std::shared_ptr<platform::messaging::peer::Endpoint<platform::prefsync::ZPSPeerProtocol>> endpoint_;
  // The outbox of the message at hand, while its handler runs (on the device's queue).
  std::shared_ptr<Outbox> outbox_;
  std::mutex mutex_;
  bool prelaunchAnswers_ = true;
  std::optional<std::filesystem::path> store_;
  bool loaded_ = false;
  platform::Dictionary domains_;      // domain -> {key: value}
  std::vector<std::string> applied_;  // entry identifiers, oldest first
  platform::Dictionary counts_;       // domain -> key changes taken in
};

}  // namespace wristsim
