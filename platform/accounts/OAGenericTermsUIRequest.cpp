#include "platform/accounts/OAGenericTermsUIRequest.h"

#include "platform/accounts/ACAccountStore.h"
#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"

namespace platform::accounts {

namespace {

Error termsError(std::string description) {
  return Error::withDescription(kOAErrorDomain, -1, std::move(description));
}

std::shared_ptr<reachability::NSURLSession> termsSession() {
  static auto session = reachability::NSURLSession::sessionWithConfiguration();
  return session;
}

}  // namespace

std::optional<std::string> OAURLConfigurationGenericTermsURL() {
  const std::string url = UserDefaults::shared().copyAppValue(kGenericTermsURLKey, kAccountsSettingsDomain).stringValue();
  const std::string scheme = "https://";
  if (url.rfind(scheme, 0) != 0 || url.size() == scheme.size() || url[scheme.size()] == '/') return std::nullopt;
  return url;
}

std::string OATermsTrustAnchorsFile() {
  const std::string path = UserDefaults::shared().copyAppValue(kTermsTrustAnchorsKey, kAccountsSettingsDomain).stringValue();
  return path.empty() ? std::string() : files::devicePath(path).string();
}

std::string OADeviceInfoClientInfoHeader() { return "<Phone> <PhoneOS;1.0;1A1> <com.orvek.accounts/1.0>"; }

std::optional<reachability::NSURLRequest> OAGenericTermsUIRequest::urlRequest() const {
  auto url = OAURLConfigurationGenericTermsURL();
  if (!url) return std::nullopt;
  auto body = json::encode(Value(parameters_));
  if (!body.ok()) return std::nullopt;
  reachability::NSURLRequest request;
  request.url = *url;
  request.httpMethod = "POST";
  request.cachePolicy = reachability::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
  request.timeoutInterval = kTermsRequestTimeout;
  request.body = dataFromString(*body);
  request.extraAnchorsFile = OATermsTrustAnchorsFile();
  request.setValueForHTTPHeaderField("application/json", "Content-Type");
  return request;
}

void OAGenericTermsUIRequest::performRequestWithHandler(OAGenericTermsUIHandler handler) const {
  auto session = termsSession();
  auto request = urlRequest();
  if (!request) {
    session->delegateQueue()->async([handler] {
      if (handler) handler(std::nullopt, termsError("No terms server is set."));
    });
    return;
  }
  auto task = session->dataTaskWithRequest(
      *request, [handler](const std::optional<reachability::NSURLResponse>& response, const std::optional<Error>& error) {
        if (!handler) return;
        if (error || !response) {
          handler(std::nullopt, error ? *error : termsError("No answer."));
        } else if (response->statusCode < 200 || response->statusCode > 299) {
          handler(std::nullopt, termsError("The terms server answered " + std::to_string(response->statusCode) + "."));
        } else if (response->body.empty()) {
          handler(std::nullopt, termsError("The terms server sent nothing."));
        } else {
          handler(OAGenericTermsUIResponse{response->body, response->statusCode}, std::nullopt);
        }
      });
  task->resume();
}

}  // namespace platform::accounts
