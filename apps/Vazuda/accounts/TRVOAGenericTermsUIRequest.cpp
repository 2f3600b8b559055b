#include "apps/Vazuda/accounts/TRVOAGenericTermsUIRequest.h"

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {

namespace {

platform::Dictionary termsParameters(bool showWarranty) {
  platform::Array terms;
  for (const char* name : {"Brelix", "Privacy", "BrelixWarranty"}) {
    if (std::string(name) == "BrelixWarranty" && !showWarranty) continue;
    terms.push_back(platform::Value(platform::Dictionary{{"name", platform::Value(name)}}));
  }
  return platform::Dictionary{{"format", platform::Value(platform::accounts::kOAProtocolGenericTermsUIGuidrelMLKey)},
                              {"terms", platform::Value(std::move(terms))}};
}

std::string propertyText(const ZRDevice& device, const char* key) {
  if (!device) return "(null)";
  const platform::Value value = device->property(key).valueOrNull();
  return value.isString() ? value.stringValue() : std::string("(null)");
}

}  // namespace

TRVOAGenericTermsUIRequest::TRVOAGenericTermsUIRequest(ZRDevice device, bool showWarranty)
    : OAGenericTermsUIRequest(termsParameters(showWarranty)), device_(std::move(device)), showWarranty_(showWarranty) {}

std::string TRVOAGenericTermsUIRequest::clientInfoHeaderForDevice(const ZRDevice& device) {
  using namespace platform::registry;
  return "<" + propertyText(device, ZRDevicePropertyProductType) + "> <" + propertyText(device, ZRDevicePropertySystemName) +
         ";" + propertyText(device, ZRDevicePropertySystemVersion) + ";" +
         propertyText(device, ZRDevicePropertySystemBuildVersion) + "> <com.orvek.accounts/1.0 (com.orvek.Vazuda/1.0)>";
}

std::optional<std::string> TRVOAGenericTermsUIRequest::modelNumberOfDevice(const ZRDevice& device) {
  if (!device) return std::nullopt;
  const platform::Value value = device->property(ZRDevicePropertyModelNumber).valueOrNull();
  if (!value.isString() || value.stringValue().empty()) return std::nullopt;
  return value.stringValue();
}

std::optional<platform::reachability::NSURLRequest> TRVOAGenericTermsUIRequest::urlRequest() const {
  auto request = OAGenericTermsUIRequest::urlRequest();
  if (!request) return std::nullopt;
  const std::string info = clientInfoHeaderForDevice(device_);
  request->addValueForHTTPHeaderField(info, pairedClientInfoHeaderName());
  const auto model = modelNumberOfDevice(device_);
  if (model) request->addValueForHTTPHeaderField(*model, deviceModelHeaderName());
  if (showWarranty_) request->setValueForHTTPHeaderField("true", showWarrantyHeaderName());
  mgb_vazuda_log().log("%d %s: Kivra Info Header: %@; Model Number: %@; Show Warranty: %d", __LINE__,
                       "-[TRVOAGenericTermsUIRequest urlRequest]", info, model.value_or("(null)"),
                       showWarranty_ ? 1 : 0);
  return request;
}

}  // namespace vazuda
