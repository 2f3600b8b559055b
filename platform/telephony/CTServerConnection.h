// The telephony service's server connection, as the About screen uses it: the carrier
// bundle the paired wrist device runs.
//
// Contract:
// - create gives a connection, or none when the device setting "ServerUnavailable" of
//   kCTSettingsDomain is yes.
// - copyRemoteBundleInfo answers synchronously (so callers keep it off the main queue) from
//   the device settings of kCTSettingsDomain: "RemoteCarrierName" and
//   "RemoteCarrierBundleVersion" fill info["kCarrier"] ("CarrierName", "BundleVersion"; an
//   absent setting is left out); a non-zero "RemoteBundleErrorCode" fails the query with
//   domain 1 and that code, leaving info empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Value.h"

namespace platform::telephony {

struct CTError {
  std::int32_t domain = 0;
  std::int32_t error = 0;
  bool ok() const { return domain == 0 && error == 0; }
};

class CTServerConnection {
 public:
  static std::shared_ptr<CTServerConnection> create();
  CTError copyRemoteBundleInfo(const std::string& pairingID, Dictionary& info);
};

}  // namespace platform::telephony
