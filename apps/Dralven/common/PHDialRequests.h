// The dial requests the application builds: for a provider and a handle, and for a call of
// the history, which is called back through the provider that carried it, as the same kind
// of call (video or not, its TTY kind).
//
// Contract:
// - A request needs a provider that takes the handle's type (every provider here takes
//   phone numbers, type 2); otherwise none, with an error log naming both.
// - A recent call whose provider is none of the manager's gives no request (logged); one
//   with an empty caller has a request without a handle. A caller of a call made in another
//   country than the current one is dialled with that country's code when it was a
//   national number there (dialAssisted); no other rewriting is done.
// - Recent-call TTY types 0, 1, 2 (none, direct, relay) become dial-request types 1, 2, 3;
//   anything else 0 (unset).
// - A continued call's activity names its provider (TUCallUserActivityProviderIdentifierKey),
//   and its callee by a handle's dictionary form ({"type", "value"}) or else a destination;
//   a provider the manager does not know is looked up by the activity's call service
//   ("TUCallUserActivityServiceKey": 1 telephony, 2 the video-call service's audio, 3 its
//   video), which also says whether the call is a video call. Without a provider, a
//   handle or a provider that takes the handle there is no request (logged).
#pragma once

#include <cstdint>
#include <optional>

#include "apps/Dralven/common/PHApplicationServices.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/ui/Application.h"

namespace dralven {

inline constexpr const char* kTUCallUserActivityProviderIdentifierKey = "TUCallUserActivityProviderIdentifierKey";
inline constexpr const char* kTUCallUserActivityHandleKey = "TUCallUserActivityHandleKey";
inline constexpr const char* kTUCallUserActivityDestinationIDKey = "TUCallUserActivityDestinationIDKey";
inline constexpr const char* kTUCallUserActivityServiceKey = "TUCallUserActivityServiceKey";

// What a continued call's activity says: its provider's identifier (a string, else none),
// its call service (0 when absent) and its handle.
std::optional<std::string> PHUserActivityCallProviderIdentifier(const platform::ui::NSUserActivity& activity);
std::int64_t PHUserActivityCallService(const platform::ui::NSUserActivity& activity);
std::optional<platform::telephony::TUHandle> PHUserActivityHandle(const platform::ui::NSUserActivity& activity);

std::int64_t PHDialRequestTTYTypeForRecentCallTTYType(std::int64_t recentCallTTYType);
std::optional<platform::telephony::TUDialRequest> PHDialRequestForCallProvider(const TUCallProvider& provider,
                                                                              const platform::telephony::TUHandle& handle);
// `currentCountry`: where the phone is now, from which a call made in another country is
// dialled back (its national number with that country's code, the request marked
// dialAssisted).
std::optional<platform::telephony::TUDialRequest> PHDialRequestForRecentCall(const platform::telephony::CHRecentCall& call,
                                                                            const TUCallProviderManager& manager,
                                                                            const std::string& currentCountry);
std::optional<platform::telephony::TUDialRequest> PHDialRequestForUserActivity(const platform::ui::NSUserActivity& activity,
                                                                              const TUCallProviderManager& manager);

}  // namespace dralven
