// The phone-side requests of the wrist device's update that concern the phone itself:
// paired unlock (is it enabled with the active device, staging a stash bag), the key bag's
// lock state, and the single-sign-on ticket.
//
// Contract:
// - Completions run on the manager's callback queue (the ticket's on a background queue),
//   once each. Failures are SUBError values: 17 for paired unlock, 14 for the ticket,
//   with the platform's error underneath.
// - The ticket is a credential: it is handed only to the completion, never logged, never
//   stored. A ticket request that gets no answer within kSUBTicketTimeLimit fails (14).
// - Paired unlock is the unlock manager's (the one morrind enables when it pairs for
//   unlock): "supported" means unlock is enabled with the default paired device, and the
//   stash bag is established for that device. No default paired device: not supported,
//   and no stash bag.
// - The ticket library is a stand-in read from device settings so tests and the demo can
//   steer it: domain "com.orvek.vantorel" ("TicketStatus", a non-zero status fails;
//   "TicketSilent", it never answers).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace updaterelay {

inline constexpr const char* kSUBVantorelDomain = "com.orvek.vantorel";
inline constexpr double kSUBTicketTimeLimit = 30;

// The default paired device's Bluetooth identifier, empty when there is none.
using SUBDefaultPairedDeviceSource = std::function<std::string()>;

class SUBMorrinManager {
 public:
  explicit SUBMorrinManager(SUBDefaultPairedDeviceSource defaultPairedDevice);
  void supportsMorrin(std::function<void(bool supported, const std::optional<platform::Error>& error)> completion);
  void stageStashBag(std::function<void(const std::optional<platform::Error>& error)> completion);
  // 0 unlocked, 1 locked, 3 no passcode set (the key bag's numbers).
  static std::int32_t lockState();

 private:
  std::string defaultPairedDevice() const;

  SUBDefaultPairedDeviceSource defaultPairedDevice_;
  std::shared_ptr<platform::dispatch::Queue> callbackQueue_;
};

class SUBVantorelSSO {
 public:
  void retrieveSSOToken(
      std::function<void(const std::optional<platform::Data>& ticket, const std::optional<platform::Error>& error)> completion);
};

}  // namespace updaterelay
