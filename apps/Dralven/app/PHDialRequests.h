// The dial requests the application builds: for a provider and a handle, and for a call of
// the history, which is called back through the provider that carried it, as the same kind
// of call (video or not, its TTY kind).
//
// Contract:
// - A request needs a provider that takes the handle's type (every provider here takes
//   phone numbers, type 2); otherwise none, with an error log naming both.
// - A recent call whose provider is none of the manager's gives no request (logged); one
//   with an empty caller has a request without a handle.
// - Recent-call TTY types 0, 1, 2 (none, direct, relay) become dial-request types 1, 2, 3;
//   anything else 0 (unset).
#pragma once

#include <cstdint>
#include <optional>

#include "apps/Dralven/app/PHApplicationServices.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUDialRequest.h"

namespace dralven {

std::int64_t PHDialRequestTTYTypeForRecentCallTTYType(std::int64_t recentCallTTYType);
std::optional<platform::telephony::TUDialRequest> PHDialRequestForCallProvider(const TUCallProvider& provider,
                                                                              const platform::telephony::TUHandle& handle);
std::optional<platform::telephony::TUDialRequest> PHDialRequestForRecentCall(const platform::telephony::CHRecentCall& call,
                                                                            const TUCallProviderManager& manager);

}  // namespace dralven
