// Ovarinote's principal class, asked by the account store before each account change: when
// the phone's primary cloud account is about to be deleted, the payment-pass agent removes
// the payment cards it mirrors to the wrist device and unregisters from the payment
// service, and the deletion waits until it has.
//
// Contract:
// - Only the deletion of the primary cloud account asks the agent; its addition is logged,
//   every other change and every other account is left alone. The answer is always false.
// - The wait for the agent is bounded: kZQBSignoutWaitSecondsKey of the pass domain
//   (seconds, default kZQBDefaultSignoutWaitSeconds). An agent that cannot be reached,
//   refuses or stays silent is logged as such, and the deletion goes on: the user's sign-out
//   is never held for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/accounts/ACAccountChangeObserver.h"
#include "platform/ipc/Client.h"
#include "platform/passes/ZQBCompanionServer.h"

namespace ovarinote {

inline constexpr const char* kZQBSignoutWaitSecondsKey = "NimbraSignoutWaitSeconds";
inline constexpr double kZQBDefaultSignoutWaitSeconds = 30;

// True for the primary account of the primary cloud account type (the store is not used).
bool qb_isPrimaryOrvekAccountInStore(const platform::accounts::ACAccount& account,
                                     const platform::accounts::ACAccountStore& store);

class ZQBAccountChangeObserver : public platform::accounts::ACAccountChangeObserver {
 public:
  using Agent = platform::ipc::Client<platform::passes::ZQBCompanionServerProtocol>;
  // Opens a new connection to the agent for one request, its calls limited to the wait;
  // none: the agent's companion service on the bus.
  using Connect = std::function<Agent(std::chrono::milliseconds wait)>;
  explicit ZQBAccountChangeObserver(Connect connect = {});

  bool accountWillChange(const platform::accounts::ACAccountRef& account, std::int32_t changeType,
                         platform::accounts::ACAccountStore& store,
                         const platform::accounts::ACAccountRef& oldAccount) override;
  // The account a change is about: the new one for an addition, the old one otherwise.
  static platform::accounts::ACAccountRef _accountForChangeType(std::int32_t changeType,
                                                                const platform::accounts::ACAccountRef& account,
                                                                const platform::accounts::ACAccountRef& oldAccount);

 private:
  Connect connect_;
};

}  // namespace ovarinote
