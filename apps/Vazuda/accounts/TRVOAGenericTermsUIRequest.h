// The terms request for the wrist device being set up: the licence and privacy documents
// (and the warranty when the wrist device still carries its warranty marker), with
// headers that describe the paired wrist device so the service answers for it rather
// than for the phone.
#pragma once

#include <optional>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/accounts/OAGenericTermsUIRequest.h"

namespace vazuda {

inline constexpr const char* ZRDevicePropertyModelNumber = "modelNumber";
inline constexpr const char* ZRDevicePropertyProductType = "productType";

class TRVOAGenericTermsUIRequest : public platform::accounts::OAGenericTermsUIRequest {
 public:
  TRVOAGenericTermsUIRequest(ZRDevice device, bool showWarranty);
  static std::string clientInfoHeaderForDevice(const ZRDevice& device);
  static std::string pairedClientInfoHeaderName() { return "X-Crn-Paired-Client-Info"; }
  static std::string deviceModelHeaderName() { return "X-Crn-Device-Model"; }
  static std::string showWarrantyHeaderName() { return "X-Crn-Show-Warranty"; }
  // The device's model number, when it has one.
  static std::optional<std::string> modelNumberOfDevice(const ZRDevice& device);

  bool showWarranty() const { return showWarranty_; }
  const ZRDevice& device() const { return device_; }
  std::optional<platform::reachability::NSURLRequest> urlRequest() const override;

 private:
  ZRDevice device_;
  bool showWarranty_;
};

}  // namespace vazuda
