#include "platform/passes/ZQBPaymentWebService.h"

#include <curl/curl.h>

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

namespace platform::passes {

namespace {

constexpr std::size_t kAnswerLimit = 4 * 1024 * 1024;

Error webError(std::int64_t code, std::string text) {
  return Error::withDescription(kZQBPaymentWebServiceErrorDomain, code, std::move(text));
}

std::optional<std::string> setting(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kZQBSettingsDomain);
  bool present = false;
  std::string value = defaults.getAppStringValue(key, kZQBSettingsDomain, &present);
  if (!present || value.empty()) return std::nullopt;
  return value;
}

long exchangeTimeout() {
  auto& defaults = UserDefaults::shared();
  bool present = false;
  const std::int64_t seconds = defaults.getAppIntegerValue(kZQBPaymentServiceTimeoutKey, kZQBSettingsDomain, &present);
  return present && seconds >= 1 && seconds <= 600 ? static_cast<long>(seconds) : kZQBPaymentServiceDefaultTimeout;
}

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Body {
  Data bytes;
  bool overflow = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* body = static_cast<Body*>(context);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > kAnswerLimit) {
    body->overflow = true;
    return 0;
  }
  body->bytes.insert(body->bytes.end(), reinterpret_cast<const std::uint8_t*>(data),
                     reinterpret_cast<const std::uint8_t*>(data) + n);
  return n;
}

std::string escaped(CURL* curl, const std::string& text) {
  char* out = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  std::string result = out ? out : "";
  curl_free(out);
  return result;
}

}  // namespace

Result<Data> ZQBPaymentWebService::perform(const std::string& route, const std::optional<std::string>& jsonBody,
                                           const std::string& what) const {
  const auto endpoint = setting(kZQBPaymentServiceURLKey);
  if (!endpoint) return webError(kZQBPaymentWebServiceErrorNotConfigured, "No payment service is configured");
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return webError(kZQBPaymentWebServiceErrorUnreachable, "No transfer handle");
  CURL* h = curl.get();
  std::string base = *endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + route;
  char message[CURL_ERROR_SIZE] = {0};
  Body body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const auto anchors = setting(kZQBPaymentServiceTrustAnchorsKey);
  const std::string anchorsPath = anchors ? files::devicePath(*anchors).string() : std::string();
  if (anchors) curl_easy_setopt(h, CURLOPT_CAINFO, anchorsPath.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, exchangeTimeout());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  std::unique_ptr<curl_slist, ListFree> headers;
  if (jsonBody) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, jsonBody->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(jsonBody->size()));
  }
  const CURLcode result = curl_easy_perform(h);
  if (body.overflow) return webError(kZQBPaymentWebServiceErrorRefused, what + ": the answer is larger than allowed");
  if (result != CURLE_OK) {
    return webError(kZQBPaymentWebServiceErrorUnreachable, what + ": the payment service cannot be reached: " +
                                                               (message[0] ? message : curl_easy_strerror(result)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service answered " + std::to_string(status));
  }
  return std::move(body.bytes);
}

Status ZQBPaymentWebService::unregisterDevice(const std::string& deviceID) const {
  auto body = json::encode(Value(Dictionary{{"deviceID", Value(deviceID)}}));
  if (!body.ok()) return body.error();
  auto answer = perform("/unregister", *body, "Unregistering the device");
  if (!answer.ok()) return answer.error();
  return ok();
}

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
  const std::string what = "Verifying " + passUniqueID;
  auto answer = perform("/verify", *body, what);
  if (!answer.ok()) return answer.error();
  auto object = json::decode(std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()));
  const Value* result = object.ok() && object->asDictionary() ? object->asDictionary()->find("result") : nullptr;
  if (!result || !result->isInteger()) {
    return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service's answer has no result");
  }
  return result->int64Value();
}

Result<std::int64_t> ZQBPaymentWebService::registerDevice(const std::string& deviceID,
                                                          const std::optional<std::string>& pushToken) const {
  Dictionary request{{"deviceID", Value(deviceID)}};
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

Result<Data> ZQBPaymentWebService::downloadPass(const std::string& deviceID, const std::string& passUniqueID) const {
  if (!ZQBIsValidUniqueID(passUniqueID)) {
    return webError(kZQBPaymentWebServiceErrorRefused, "\"" + passUniqueID + "\" is no valid unique ID");
  }
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  const std::string query = curl ? escaped(curl.get(), deviceID) : std::string();
  return perform("/passes/" + passUniqueID + "?deviceID=" + query, std::nullopt, "Downloading " + passUniqueID);
}

Result<std::vector<std::string>> ZQBPaymentWebService::listPasses(const std::string& deviceID) const {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  const std::string query = curl ? escaped(curl.get(), deviceID) : std::string();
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
  if (!std::filesystem::exists(path, ec) && !ec) return std::optional<Dictionary>();
  auto bytes = files::readFile(path);
  if (!bytes.ok()) return bytes.error();
  auto value = plist::decode(*bytes);
  if (!value.ok()) return value.error();
  const Dictionary* context = value->asDictionary();
  if (!context) return webError(kZQBPaymentWebServiceErrorRefused, "the peer-payment context at " + path + " is no dictionary");
  return std::optional<Dictionary>(*context);
}

bool ZQBPeerPaymentWebServiceContextIsRegistered(const Dictionary& context) {
  const Value* date = context.find("registrationDate");
  return date && !date->isNull();
}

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
  if (!isRegionCode(regionCode)) return webError(kZQBPaymentWebServiceErrorRefused, what + ": no region code");
  auto answer = perform("/regions/" + regionCode, std::nullopt, what);
  if (!answer.ok()) return answer.error();
  auto object = json::decode(std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()));
  const Value* supported = object.ok() && object->asDictionary() ? object->asDictionary()->find("supported") : nullptr;
  const std::optional<bool> flag = supported ? supported->asBool() : std::nullopt;
  if (!flag) return webError(kZQBPaymentWebServiceErrorRefused, what + ": the payment service's answer has no flag");
  return *flag;
}

Result<std::map<std::string, Data>> ZQBPaymentWebService::downloadPassAssets(const std::string& deviceID,
                                                                              const std::string& passUniqueID,
                                                                              const std::string& suffix,
                                                                              double scale) const {
  const std::string what = "Downloading the images of " + passUniqueID;
  const bool plainSuffix = std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
  if (!ZQBIsValidUniqueID(passUniqueID) || !plainSuffix || !(scale >= 1 && scale <= 4) ||
      scale != static_cast<double>(static_cast<int>(scale))) {
    return webError(kZQBPaymentWebServiceErrorRefused, what + ": no valid card, scale or suffix");
  }
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  const std::string query = curl ? escaped(curl.get(), deviceID) : std::string();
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
    if (!data) return webError(kZQBPaymentWebServiceErrorRefused, what + ": an image holds no bytes");
    files.emplace(name, *data);
  }
  return files;
}

}  // namespace platform::passes
