// The connection to the payment-pass agent of the paired wrist devices.
//
// Contract:
// - hasLocallyStoredValuePassesOnDevice answers at once, from any thread, whether the
//   watch holds payment cards whose value is kept on the watch alone (lost with it when it
//   is erased).
// - The answers come from the device setting "LocallyStoredValueDevices" (an array of
//   pairing identifiers as UUID texts, any case) of the domain "com.orvek.Passes"; a watch
//   not listed, or no setting, holds none.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Client.h"
#include "platform/passes/ZQBCompanionServer.h"

namespace platform::passes {

inline constexpr const char* kZQBSettingsDomain = "com.orvek.Passes";
inline constexpr const char* kZQBLocallyStoredValueDevicesKey = "LocallyStoredValueDevices";

// Whether payment cards can be set up for a watch in this region: the device setting
// "OrvekPaySettingsShown" (a boolean, absent: yes).
inline constexpr const char* kZQBPaySettingsShownKey = "OrvekPaySettingsShown";

class ZQBCompanionAgentConnection {
 public:
  bool hasLocallyStoredValuePassesOnDevice(const Uuid& pairingID) const;
  // Answers later, on a queue of its own, whether the payment settings are offered.
  void shouldShowOrvekPaySettingsWithCompletion(std::function<void(bool)> completion) const;
  // Asks the payment-pass agent (its companion server, started by the bus) for the unique
  // IDs of the payment cards it holds for the active watch. `completion` runs once, on a
  // queue of the connection's, with the error when the agent did not answer (the caller
  // must be granted kZQBCompanionClientEntitlement).
  void paymentPassUniqueIDs(std::function<void(Result<std::set<std::string>>)> completion) const;
  // Asks the agent to set the phone's card up on the active watch: the agent opens the
  // companion app with the card's watch provisioning URL and answers once the app reported
  // how it went (ZQBWatchProvisioning.h). `completion` runs once, on a queue of the
  // connection's: true when the card was set up, else false with the error to show.
  void beginProvisioningFromWatchOffer(const std::string& uniqueID,
                                       std::function<void(bool, std::optional<Error>)> completion) const;
  // The agent's companion server as this process reaches it (one connection, made again
  // once the agent dropped it), or the one set for tests.
  static ipc::Client<ZQBCompanionServerProtocol> agent();
  // Tests: the agent every connection asks (none: the agent on the bus).
  static void setAgentForTesting(std::optional<ipc::Client<ZQBCompanionServerProtocol>> agent);
};

}  // namespace platform::passes
