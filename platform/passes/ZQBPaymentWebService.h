// The payment service's web service as the payment-pass agent uses it, over https.
//
//   ZQBPaymentWebService service;           // endpoint and trust anchors from the settings
//   auto card = service.downloadPass("DEV-1", "card-1");
//
// Contract:
// - The endpoint is the device setting "PaymentServiceURL" (an https URL) of the domain
//   "com.orvek.Passes"; extra trust anchors come from the PEM file the setting
//   "PaymentServiceTrustAnchors" names (a phone path). Without an endpoint every call fails
//   with kZQBPaymentWebServiceErrorNotConfigured.
// - Routes: POST <endpoint>/unregister and POST <endpoint>/deprovision with a JSON object
//   body ({"deviceID"}, {"deviceID", "passUniqueID"}); GET <endpoint>/passes/<uniqueID>
//   with the query deviceID=<id>, answering the pass archive; POST <endpoint>/verify with
//   {"deviceID", "passUniqueID", "code", "verificationData"}, answering a JSON object whose
//   "result" (a number) is 1 when the card is verified; POST <endpoint>/register with
//   {"deviceID"} (and "pushToken" when one is known), answering {"result"} (1:
//   registered); GET <endpoint>/passes with the query deviceID=<id>, answering
//   {"passes": [unique ID...]}, the cards the payment service keeps for the device; GET <endpoint>/passes/<uniqueID>/assets/<scale>x<suffix>
//   with the query deviceID=<id>, answering a property list of image file name -> bytes,
//   the card's images for a screen of that scale; GET <endpoint>/regions/<region code>,
//   answering {"supported": flag}, whether devices register in the region. Only status
//   200 succeeds.
// - Only https is spoken, the server is verified against the system's and the extra
//   anchors, redirects are not followed, and every call ends within its time-outs (20 s
//   to connect, 60 s in all). Answers over 4 MB are refused. Calls block: make them off
//   the main queue.
// - Failures are errors of kZQBPaymentWebServiceErrorDomain naming what failed; neither
//   tokens nor answers are logged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::passes {

inline constexpr const char* kZQBPaymentServiceURLKey = "PaymentServiceURL";
inline constexpr const char* kZQBPaymentServiceTrustAnchorsKey = "PaymentServiceTrustAnchors";
// How long one exchange with the payment service may take, in whole seconds (1 to 600);
// none, or anything else: 60. A service that never answers is then an unreachable one.
inline constexpr const char* kZQBPaymentServiceTimeoutKey = "PaymentServiceTimeout";
inline constexpr long kZQBPaymentServiceDefaultTimeout = 60;
inline constexpr const char* kZQBPaymentWebServiceErrorDomain = "com.orvek.passes.web-service";
inline constexpr std::int64_t kZQBPaymentWebServiceErrorNotConfigured = 1;
inline constexpr std::int64_t kZQBPaymentWebServiceErrorUnreachable = 2;
inline constexpr std::int64_t kZQBPaymentWebServiceErrorRefused = 3;

// The region of the phone's locale setting (".GlobalPreferences" "OrvekLocale",
// "<language>_<REGION>"): two capital letters, or none when the setting names none.
std::optional<std::string> ZQBCurrentRegion();

// The phone's own peer-payment web service as the pass framework keeps it: its context, a
// property list at kQBPeerPaymentWebServiceContextPath ({"registrationDate"} once the phone
// is registered for peer payments), changed with a post of
// QDSharedPeerPaymentWebServiceDidChangeNotification.
inline constexpr const char* kQBPeerPaymentWebServiceContextPath =
    "/var/mobile/Library/Passes/PeerPaymentWebServiceContext.plist";
inline constexpr const char* QDSharedPeerPaymentWebServiceDidChangeNotification =
    "com.orvek.passd.shared-peer-payment-web-service-changed";
// The user turned peer payments off: a boolean of ".GlobalPreferences".
inline constexpr const char* QBUserHasDisabledPeerPaymentKey = "QBUserHasDisabledPeerPaymentKey";
// The regions where devices register for peer payments: region codes in the device setting
// "PeerPaymentRegions" of kZQBSettingsDomain; without the setting, every region.
inline constexpr const char* kZQBPeerPaymentRegionsKey = "PeerPaymentRegions";

// A peer-payment web service context (the phone's or the wrist device's): none when there is
// no file, an error when the file does not read as a dictionary.
Result<std::optional<Dictionary>> ZQBReadPeerPaymentWebServiceContext(const std::string& path);
// Whether the context is that of a registered device (it has a registration date).
bool ZQBPeerPaymentWebServiceContextIsRegistered(const Dictionary& context);
// Whether devices may register for peer payments in the region (none: the phone's region is
// unknown, and they may not).
bool ZQBShouldAllowPeerPaymentRegistrationInRegion(const std::optional<std::string>& region);

class ZQBPaymentWebService {
 public:
  Status unregisterDevice(const std::string& deviceID) const;
  // Registers the device again, with the push token the wrist device's pushes go to when
  // one is known; the payment service's result (1: registered).
  Result<std::int64_t> registerDevice(const std::string& deviceID,
                                      const std::optional<std::string>& pushToken = std::nullopt) const;
  Status deprovisionPass(const std::string& deviceID, const std::string& passUniqueID) const;
  Result<Data> downloadPass(const std::string& deviceID, const std::string& passUniqueID) const;
  // The cards the payment service keeps for the device; an answer naming an invalid unique
  // ID is refused whole.
  Result<std::vector<std::string>> listPasses(const std::string& deviceID) const;
  // A card's images for a screen of `scale` (1 to 4, whole) and the image-name suffix.
  Result<std::map<std::string, Data>> downloadPassAssets(const std::string& deviceID, const std::string& passUniqueID,
                                                          const std::string& suffix, double scale) const;
  // Whether the payment service registers devices in the region (two capital letters;
  // another code is refused before anything is sent).
  Result<bool> registrationIsSupportedInRegion(const std::string& regionCode) const;
  // The result the payment service answered; the code is never logged.
  Result<std::int64_t> submitVerificationCode(const std::string& deviceID, const std::string& passUniqueID,
                                              const std::string& code, const Dictionary& verificationData) const;

 private:
  Result<Data> perform(const std::string& route, const std::optional<std::string>& jsonBody,
                       const std::string& what) const;
};

}  // namespace platform::passes
