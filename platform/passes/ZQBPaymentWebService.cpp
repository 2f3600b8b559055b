/*
 * Talks to the payment service over HTTPS and reads the few local settings and files that decide
 * about registration. Each service call builds a route and perhaps a JSON body, passes them to
 * perform, and decodes the bytes that come back. The address, trust anchors and time-out are read
 * from the settings for each request, so a change needs no new object. Errors made here tell three
 * cases apart: no service configured, service unreachable, and an answer or argument refused.
 */
#include "platform/passes/ZQBPaymentWebService.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/passes/ZQBPass.h"
#include "platform/reachability/URLTransport.h"

namespace platform::passes {

namespace {

constexpr std::size_t kAnswerLimit = 4 * 1024 * 1024;

Error webError(std::int64_t code, std::string text) {
  return Error::withDescription(kZQBPaymentWebServiceErrorDomain, code, std::move(text));
}

// An empty string counts as unset, so a cleared address ends as "not configured" and never as a
// request to a bare route.
std::optional<std::string> setting(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kZQBSettingsDomain);
  bool present = false;
  std::string value = defaults.getAppStringValue(key, kZQBSettingsDomain, &present);
  if (!present || value.empty()) return std::nullopt;
  return value;
}

// Values outside 1 to 600 are not clamped but replaced: 600 is used as it stands, while 0 and 601
// both give the default.
long exchangeTimeout() {
  auto& defaults = UserDefaults::shared();
  bool present = false;
  const std::int64_t seconds = defaults.getAppIntegerValue(kZQBPaymentServiceTimeoutKey, kZQBSettingsDomain, &present);
  return present && seconds >= 1 && seconds <= 600 ? static_cast<long>(seconds) : kZQBPaymentServiceDefaultTimeout;
}

}  // namespace

Result<Data> ZQBPaymentWebService::perform(const std::string& route, const std::optional<std::string>& jsonBody,
                                           const std::string& what) const {
  const auto endpoint = setting(kZQBPaymentServiceURLKey);
  if (!endpoint) return webError(kZQBPaymentWebServiceErrorNotConfigured, "No payment service is configured");
  // Routes begin with a slash, so those at the end of the base are dropped: a base ending in
  // "/v1//" and the route "/register" meet as "/v1/register".
  std::string base = *endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  reachability::URLTransferRequest request{base + route};
  if (jsonBody) {
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = *jsonBody;
  }
  reachability::URLTransferPolicy policy;
  policy.httpsOnly = true;
  // No redirect is followed, so the device ID, card IDs and codes in a request go to the
  // configured service and are not passed on to wherever it points.
  policy.maxRedirects = 0;
  if (const auto anchors = setting(kZQBPaymentServiceTrustAnchorsKey)) policy.anchorsFile = files::devicePath(*anchors).string();
  policy.connectTimeout = 20;
  policy.transferTimeout = static_cast<double>(exchangeTimeout());
  policy.bodyLimit = kAnswerLimit;
  // Made once, on the first request, and shared by every instance; C++ guarantees that concurrent
  // first calls initialize it only once.
  static const auto transport = reachability::makeSystemURLTransport();
  const auto result = reachability::performTransfer(*transport, std::move(request), policy);
  // Tested before the general failure, so that an oversized answer is reported as refused and not
  // as an unreachable service.
  if (result.failure == reachability::URLTransferFailure::TooLong) {
    return webError(kZQBPaymentWebServiceErrorRefused, what + ": the answer is larger than allowed");
  }
  if (!result.ok()) {
    return webError(kZQBPaymentWebServiceErrorUnreachable, what + ": the payment service cannot be reached: " + result.message);
  }
  // Only 200 is success; a 204, for instance, is refused too.
  if (result.status != 200) {
    return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service answered " + std::to_string(result.status));
  }
  return Data(result.body.begin(), result.body.end());
}

Status ZQBPaymentWebService::unregisterDevice(const std::string& deviceID) const {
  auto body = json::encode(Value(Dictionary{{"deviceID", Value(deviceID)}}));
  if (!body.ok()) return body.error();
  auto answer = perform("/unregister", *body, "Unregistering the device");
  if (!answer.ok()) return answer.error();
  return ok();
}

// The card's ID travels inside the JSON body, where encoding quotes it, so it is not checked as in
// downloadPass, which puts it into the path. The answer's body is ignored.
Status ZQBPaymentWebService::deprovisionPass(const std::string& deviceID, const std::string& passUniqueID) const {
  auto body = json::encode(Value(Dictionary{{"deviceID", Value(deviceID)}, {"passUniqueID", Value(passUniqueID)}}));
  if (!body.ok()) return body.error();
  auto answer = perform("/deprovision", *body, "Deprovisioning " + passUniqueID);
  if (!answer.ok()) return answer.error();
  return ok();
}

Result<std::int64_t> ZQBPaymentWebService::submitVerificationCode(const std::string& deviceID,
                                                                   const std::string& passUniqueID,
                                                                   const std::string& code,
                                                                   const Dictionary& verificationData) const {
  auto body = json::encode(Value(Dictionary{{"deviceID", Value(deviceID)},
                                            {"passUniqueID", Value(passUniqueID)},
                                            {"code", Value(code)},
                                            {"verificationData", Value(verificationData)}}));
  if (!body.ok()) return webError(kZQBPaymentWebServiceErrorRefused, "The verification data cannot be sent");
  // Names the card but not the code, so error texts built from it do not quote what the user
  // typed.
  const std::string what = "Verifying " + passUniqueID;
  auto answer = perform("/verify", *body, what);
  if (!answer.ok()) return answer.error();
  auto object = json::decode(std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()));
  // An answer that is no JSON, no object or has no "result" ends as null here and shares one
  // error. The pointer leads into the decoded object, which must therefore outlive it.
  const Value* result = object.ok() && object->asDictionary() ? object->asDictionary()->find("result") : nullptr;
  if (!result || !result->isInteger()) {
    return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service's answer has no result");
  }
  // Handed on as the service sent it: a result of any value is a success here, and the caller has
  // to judge it.
  return result->int64Value();
}

Result<std::int64_t> ZQBPaymentWebService::registerDevice(const std::string& deviceID,
                                                          const std::optional<std::string>& pushToken) const {
  Dictionary request{{"deviceID", Value(deviceID)}};
  // Without a token the key is left out of the request; it is not sent as null.
  if (pushToken) request.set("pushToken", Value(*pushToken));
  auto body = json::encode(Value(request));
  if (!body.ok()) return webError(kZQBPaymentWebServiceErrorRefused, "The registration cannot be sent");
  const std::string what = "Registering the device";
  auto answer = perform("/register", *body, what);
  if (!answer.ok()) return answer.error();
  auto object = json::decode(std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()));
  const Value* result = object.ok() && object->asDictionary() ? object->asDictionary()->find("result") : nullptr;
  if (!result || !result->isInteger()) {
    return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service's answer has no result");
  }
  return result->int64Value();
}

// The card's ID goes into the path unescaped, which the check allows because a valid ID holds no
// "/", "?" or "%". The device ID has no such rule and is escaped. The bytes are returned
// undecoded.
Result<Data> ZQBPaymentWebService::downloadPass(const std::string& deviceID, const std::string& passUniqueID) const {
  if (!ZQBIsValidUniqueID(passUniqueID)) {
    return webError(kZQBPaymentWebServiceErrorRefused, "\"" + passUniqueID + "\" is no valid unique ID");
  }
  const std::string query = reachability::escapeURLComponent(deviceID);
  return perform("/passes/" + passUniqueID + "?deviceID=" + query, std::nullopt, "Downloading " + passUniqueID);
}

Result<std::vector<std::string>> ZQBPaymentWebService::listPasses(const std::string& deviceID) const {
  const std::string query = reachability::escapeURLComponent(deviceID);
  const std::string what = "Listing the device's cards";
  auto answer = perform("/passes?deviceID=" + query, std::nullopt, what);
  if (!answer.ok()) return answer.error();
  auto object = json::decode(std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()));
  const Value* passes = object.ok() && object->asDictionary() ? object->asDictionary()->find("passes") : nullptr;
  const Array* list = passes ? passes->asArray() : nullptr;
  if (!list) return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service's answer has no list");
  std::vector<std::string> ids;
  for (const Value& entry : *list) {
    const std::string* id = entry.asString();
    // One invalid ID fails the whole list, since a shortened list would look as if the device had
    // lost a card. An empty list is a valid answer.
    if (!id || !ZQBIsValidUniqueID(*id)) {
      return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service's list names an invalid card");
    }
    ids.push_back(*id);
  }
  return ids;
}

namespace {
bool isRegionCode(const std::string& code) {
  return code.size() == 2 && std::all_of(code.begin(), code.end(), [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
}
}  // namespace

// Takes what follows the last "_" or "-" of the locale: "zh-Hans_CN" gives "CN". "en" has no
// separator, and "es_419" ends in something other than two capital letters, so both give none.
std::optional<std::string> ZQBCurrentRegion() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(bundle::kGlobalPreferencesDomain);
  const std::string locale = defaults.getAppStringValue(bundle::kLocaleKey, bundle::kGlobalPreferencesDomain);
  const auto cut = locale.find_last_of("_-");
  if (cut == std::string::npos) return std::nullopt;
  std::string region = locale.substr(cut + 1);
  if (!isRegionCode(region)) return std::nullopt;
  return region;
}

Result<std::optional<Dictionary>> ZQBReadPeerPaymentWebServiceContext(const std::string& path) {
  std::error_code ec;
  // Only a file known to be absent means no context. If the existence check itself fails, the code
  // goes on to the read, which then reports the error.
  if (!std::filesystem::exists(path, ec) && !ec) return std::optional<Dictionary>();
  auto bytes = files::readFile(path);
  if (!bytes.ok()) return bytes.error();
  auto value = plist::decode(*bytes);
  if (!value.ok()) return value.error();
  const Dictionary* context = value->asDictionary();
  if (!context) return webError(kZQBPaymentWebServiceErrorRefused, "the peer-payment context at " + path + " is no dictionary");
  return std::optional<Dictionary>(*context);
}

// Any value but null counts as registered; neither its type nor the date itself is looked at.
bool ZQBPeerPaymentWebServiceContextIsRegistered(const Dictionary& context) {
  const Value* date = context.find("registrationDate");
  return date && !date->isNull();
}

// An unknown region is refused even when no list is set. With no list, or a setting that is no
// array, every known region is allowed; an empty list allows none.
bool ZQBShouldAllowPeerPaymentRegistrationInRegion(const std::optional<std::string>& region) {
  if (!region) return false;
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kZQBSettingsDomain);
  const Value listed = defaults.copyAppValue(kZQBPeerPaymentRegionsKey, kZQBSettingsDomain);
  const Array* regions = listed.asArray();
  if (!regions) return true;
  return std::any_of(regions->begin(), regions->end(), [&](const Value& code) { return code.stringValue() == *region; });
}

Result<bool> ZQBPaymentWebService::registrationIsSupportedInRegion(const std::string& regionCode) const {
  const std::string what = "Asking whether devices register in " + regionCode;
  // Checked before the request because the code becomes part of the path.
  if (!isRegionCode(regionCode)) return webError(kZQBPaymentWebServiceErrorRefused, what + ": no region code");
  auto answer = perform("/regions/" + regionCode, std::nullopt, what);
  if (!answer.ok()) return answer.error();
  auto object = json::decode(std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()));
  const Value* supported = object.ok() && object->asDictionary() ? object->asDictionary()->find("supported") : nullptr;
  const std::optional<bool> flag = supported ? supported->asBool() : std::nullopt;
  // A missing flag is an error and not a no, so a malformed answer cannot pass for an unsupported
  // region.
  if (!flag) return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service's answer has no flag");
  return *flag;
}

Result<std::map<std::string, Data>> ZQBPaymentWebService::downloadPassAssets(const std::string& deviceID,
                                                                              const std::string& passUniqueID,
                                                                              const std::string& suffix,
                                                                              double scale) const {
  const std::string what = "Downloading the images of " + passUniqueID;
  // An empty suffix passes, as all_of is true for an empty range; "/" and "?" do not, which keeps
  // the suffix within its part of the path.
  const bool plainSuffix = std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
  // The negated range also refuses NaN, for which both comparisons are false, and it stands before
  // the cast so that only 1 to 4 is converted to int. The last test refuses fractions: 2.5 becomes
  // 2, which differs from 2.5.
  if (!ZQBIsValidUniqueID(passUniqueID) || !plainSuffix || !(scale >= 1 && scale <= 4) ||
      scale != static_cast<double>(static_cast<int>(scale))) {
    return webError(kZQBPaymentWebServiceErrorRefused, what + ": no valid card, scale or suffix");
  }
  const std::string query = reachability::escapeURLComponent(deviceID);
  // Scale 2 with the suffix "_a" asks for ".../assets/2x_a".
  auto answer = perform("/passes/" + passUniqueID + "/assets/" + std::to_string(static_cast<int>(scale)) + "x" + suffix +
                            "?deviceID=" + query,
                        std::nullopt, what);
  if (!answer.ok()) return answer.error();
  auto value = plist::decode(*answer);
  const Dictionary* images = value.ok() ? value->asDictionary() : nullptr;
  if (!images) return webError(kZQBPaymentWebServiceErrorRefused, what + ": the answer is no list of images");
  std::map<std::string, Data> files;
  for (const auto& [name, bytes] : *images) {
    const Data* data = bytes.asData();
    // One entry without bytes fails the whole download, so the caller never gets a partial set of
    // images.
    if (!data) return webError(kZQBPaymentWebServiceErrorRefused, what + ": an image holds no bytes");
    files.emplace(name, *data);
  }
  return files;
}

}  // namespace platform::passes
