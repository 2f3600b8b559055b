/*
 * Builds dial requests from two sources, a recent call or a user activity, and answers nullopt
 * with a logged error when one cannot be made. Both find a provider through the
 * TUCallProviderManager passed in. The recent-call path then fills the request itself, while the
 * activity path reads its keys with the PHUserActivity helpers and goes through
 * PHDialRequestForCallProvider, which checks the handle's type.
 */
#include "apps/Dralven/common/PHDialRequests.h"

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/telephony/TUPhoneNumber.h"

namespace dralven {

namespace tel = platform::telephony;

namespace {
// Both the type given to handles made here and the one type PHDialRequestForCallProvider accepts;
// its error text spells the number out separately, so change the two together.
constexpr std::int64_t kPhoneNumberHandleType = 2;
}

// A value outside the three known ones becomes unset, not none, so it stays distinct from a call
// recorded without TTY.
std::int64_t PHDialRequestTTYTypeForRecentCallTTYType(std::int64_t recentCallTTYType) {
  switch (recentCallTTYType) {
    case tel::kCHTTYTypeNone: return tel::kTUDialRequestTTYTypeNone;
    case tel::kCHTTYTypeDirect: return tel::kTUDialRequestTTYTypeDirect;
    case tel::kCHTTYTypeRelay: return tel::kTUDialRequestTTYTypeRelay;
    default: return tel::kTUDialRequestTTYTypeUnset;
  }
}

// The check looks at the handle's type alone, whichever provider is given. TTY type and video keep
// the request's defaults; a caller that needs them sets them afterwards.
std::optional<tel::TUDialRequest> PHDialRequestForCallProvider(const TUCallProvider& provider, const tel::TUHandle& handle) {
  if (handle.type != kPhoneNumberHandleType) {
    PHDefaultLog().error(
        "Could not create a dial request due to an invalid handle type (%ld). For call provider %@, the supported handle types are (%@).",
        static_cast<long>(handle.type), provider.localizedName, std::string("2"));
    return std::nullopt;
  }
  tel::TUDialRequest request;
  request.provider = provider.identifier;
  request.handle = handle;
  return request;
}

std::optional<tel::TUDialRequest> PHDialRequestForRecentCall(const tel::CHRecentCall& call, const TUCallProviderManager& manager,
                                                            const std::string& currentCountry) {
  PHDefaultLog().log("Attempting to create a dial request for recent call (%@)", call.uniqueID);
  // A call recorded without a provider is treated as a telephony call. The pointer that comes back
  // points into the manager's own list, so it is used only while the manager lives.
  const TUCallProvider* provider =
      manager.providerWithIdentifier(call.provider.empty() ? std::string(tel::kTUTelephonyProviderIdentifier) : call.provider);
  if (!provider) {
    PHDefaultLog().error("Could not retrieve a call provider for the specified recent call (%@).", call.uniqueID);
    return std::nullopt;
  }
  tel::TUDialRequest request;
  request.provider = provider->identifier;
  request.handle = {};
  // Without a caller ID the request is still returned, with an empty handle, so callers cannot
  // take a result as proof that there is a number to dial.
  if (!call.callerID.empty()) {
    // A national number of the country the call was made in is dialled from here with that
    // country's code; a local one gains nothing (no area code is guessed).
    bool assisted = false;
    std::string number = tel::TUNumberToDialWithAssistance(call.callerID, call.isoCountryCode, currentCountry, &assisted);
    // When the assistance gives no number, the recorded caller ID is dialled as it stands.
    if (number.empty()) number = call.callerID;
    request.dialAssisted = assisted;
    request.handle = {kPhoneNumberHandleType, number};
  }
  request.ttyType = PHDialRequestTTYTypeForRecentCallTTYType(call.ttyType);
  request.video = call.mediaType == tel::kCHMediaTypeVideo;
  return request;
}

std::optional<std::string> PHUserActivityCallProviderIdentifier(const platform::ui::NSUserActivity& activity) {
  const platform::Value v = activity.userInfo[kTUCallUserActivityProviderIdentifierKey];
  if (!v.isString()) return std::nullopt;
  return v.stringValue();
}

// A missing or non-numeric service reads as 0, which providerForCallService() answers with no
// provider.
std::int64_t PHUserActivityCallService(const platform::ui::NSUserActivity& activity) {
  const platform::Value v = activity.userInfo[kTUCallUserActivityServiceKey];
  return v.isNumber() ? v.int64Value(0) : 0;
}

std::optional<tel::TUHandle> PHUserActivityHandle(const platform::ui::NSUserActivity& activity) {
  const platform::Value handle = activity.userInfo[kTUCallUserActivityHandleKey];
  // Both entries must have the right kind. A handle that is present but malformed falls through to
  // the destination key without the missing-key log, which is kept for a null one.
  if (const platform::Dictionary* h = handle.asDictionary(); h && (*h)["value"].isString() && (*h)["type"].isNumber())
    return tel::TUHandle{(*h)["type"].int64Value(0), (*h)["value"].stringValue()};
  if (handle.isNull()) PHDefaultLog().log("User activity is missing the required key TUCallUserActivityHandleKey.");
  const platform::Value destination = activity.userInfo[kTUCallUserActivityDestinationIDKey];
  if (!destination.isString()) {
    PHDefaultLog().log("User activity is missing the required key TUCallUserActivityDestinationIDKey.");
    return std::nullopt;
  }
  // A destination is a number unless it is an address.
  const std::string value = destination.stringValue();
  return tel::TUHandle{value.find('@') == std::string::npos ? kPhoneNumberHandleType : 3, value};
}

std::optional<tel::TUDialRequest> PHDialRequestForUserActivity(const platform::ui::NSUserActivity& activity,
                                                              const TUCallProviderManager& manager) {
  PHDefaultLog().log("Attempting to create a dial request for user activity (%@)", activity.activityType);
  if (activity.userInfo.empty()) {
    PHDefaultLog().error("User activity does not contains a user info dictionary.");
    return std::nullopt;
  }
  const auto identifier = PHUserActivityCallProviderIdentifier(activity);
  // The identifier is required even when the service number alone could name a provider.
  if (!identifier) {
    PHDefaultLog().error("User activity is missing the required key TUCallUserActivityProviderIdentifierKey.");
    return std::nullopt;
  }
  bool video = false;
  const TUCallProvider* provider = manager.providerWithIdentifier(*identifier);
  // The service is consulted only for an identifier the manager does not know, and only this call
  // can set video: service 3 gives the video-call provider with true, service 2 the same provider
  // with false.
  if (!provider) provider = manager.providerForCallService(PHUserActivityCallService(activity), &video);
  const auto handle = PHUserActivityHandle(activity);
  if (!provider || !handle) {
    PHDefaultLog().error("Could not retrieve a call provider for the specified identifier %{private}@.", *identifier);
    return std::nullopt;
  }
  auto request = PHDialRequestForCallProvider(*provider, *handle);
  // The request may still be empty here, when the handle's type was refused.
  if (request) request->video = video;
  return request;
}

}  // namespace dralven
