// The account service's terms request: documents asked for by name, answered as markup of
// server-described set-up pages. The base request owns the endpoint, body and transport;
// a subclass chooses the documents and adds headers through urlRequest().
//
// Contract:
// - The endpoint is the setting kGenericTermsURLKey of kAccountsSettingsDomain; only an
//   https URL with a host is used (none: no request, and performRequestWithHandler answers
//   kOAErrorDomain -1). The PEM file of the setting kTermsTrustAnchorsKey (a phone path)
//   adds trust anchors.
// - The request is a POST of the parameters as JSON, with a time-out of kTermsRequestTimeout.
// - performRequestWithHandler answers once, on the session's own queue (never the main
//   queue, never inside the call): the markup and no error for a 2xx answer with a body;
//   an error for anything else (refused, garbage, slow beyond the time-out, an error status,
//   an empty body).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/reachability/NSURLSession.h"

namespace platform::accounts {

inline constexpr const char* kGenericTermsURLKey = "GenericTermsURL";
inline constexpr const char* kTermsTrustAnchorsKey = "TermsTrustAnchorsFile";
inline constexpr const char* kOAProtocolGenericTermsUIGuidrelMLKey = "guidrelml";
inline constexpr double kTermsRequestTimeout = 30;

// The terms endpoint, when the setting names a usable one.
std::optional<std::string> OAURLConfigurationGenericTermsURL();
// The extra anchors file for requests to the terms host (empty: none).
std::string OATermsTrustAnchorsFile();
// The phone's own client-info header value.
std::string OADeviceInfoClientInfoHeader();

struct OAGenericTermsUIResponse {
  Data responseData;
  long statusCode = 0;
};
using OAGenericTermsUIHandler =
    std::function<void(const std::optional<OAGenericTermsUIResponse>& response, const std::optional<Error>& error)>;

class OAGenericTermsUIRequest {
 public:
  explicit OAGenericTermsUIRequest(Dictionary parameters) : parameters_(std::move(parameters)) {}
  virtual ~OAGenericTermsUIRequest() = default;
  const Dictionary& parameters() const { return parameters_; }
  virtual std::optional<reachability::NSURLRequest> urlRequest() const;
  void performRequestWithHandler(OAGenericTermsUIHandler handler) const;

 private:
  Dictionary parameters_;
};

}  // namespace platform::accounts
