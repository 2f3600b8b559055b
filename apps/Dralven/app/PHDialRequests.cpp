/*
 * Builds dial request values and hands them back without dialling; failure is an empty optional
 * plus a log line, so callers must test the result. The two builders are independent: the history
 * one fills its request itself and skips the handle type check.
 */
#include "apps/Dralven/app/PHDialRequests.h"

#include "apps/Dralven/app/PHPreferences.h"

namespace dralven {

namespace tel = platform::telephony;

namespace {
constexpr std::int64_t kPhoneNumberHandleType = 2;
}

std::int64_t PHDialRequestTTYTypeForRecentCallTTYType(std::int64_t recentCallTTYType) {
  switch (recentCallTTYType) {
    case tel::kCHTTYTypeNone: return tel::kTUDialRequestTTYTypeNone;
    case tel::kCHTTYTypeDirect: return tel::kTUDialRequestTTYTypeDirect;
    case tel::kCHTTYTypeRelay: return tel::kTUDialRequestTTYTypeRelay;
    default: return tel::kTUDialRequestTTYTypeUnset;
  }
}

std::optional<tel::TUDialRequest> PHDialRequestForCallProvider(const TUCallProvider& provider, const tel::TUHandle& handle) {
  // Only the type is checked, so a phone number handle with an empty value still yields a request.
  if (handle.type != kPhoneNumberHandleType) {
    PHDefaultLog().error(
        "Could not create a dial request due to an invalid handle type (%ld). For call provider %@, the supported handle types are (%@).",
        static_cast<long>(handle.type), provider.localizedName, std::string("2"));
    return std::nullopt;
  }
  // TTY type and video keep the defaults of TUDialRequest here.
  tel::TUDialRequest request;
  request.provider = provider.identifier;
  request.handle = handle;
  return request;
}

std::optional<tel::TUDialRequest> PHDialRequestForRecentCall(const tel::CHRecentCall& call, const TUCallProviderManager& manager) {
  PHDefaultLog().log("Attempting to create a dial request for recent call (%@)", call.uniqueID);
  // A history entry with no provider name is looked up as a telephony call.
  const TUCallProvider* provider =
      manager.providerWithIdentifier(call.provider.empty() ? std::string(tel::kTUTelephonyProviderIdentifier) : call.provider);
  if (!provider) {
    PHDefaultLog().error("Could not retrieve a call provider for the specified recent call (%@).", call.uniqueID);
    return std::nullopt;
  }
  tel::TUDialRequest request;
  request.provider = provider->identifier;
  request.handle = {};
  // No dial assistance rewrites numbers here: the caller is dialled as the history has it.
  if (!call.callerID.empty()) request.handle = {kPhoneNumberHandleType, call.callerID};
  // The handle type above is fixed at 2 whatever form the caller ID has.
  request.ttyType = PHDialRequestTTYTypeForRecentCallTTYType(call.ttyType);
  // Every media type other than video gives a non-video request.
  request.video = call.mediaType == tel::kCHMediaTypeVideo;
  return request;
}

}  // namespace dralven
