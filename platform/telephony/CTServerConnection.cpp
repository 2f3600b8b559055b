/*
 * Builds the carrier bundle answer from device settings, read again at each query; the connection
 * object itself holds no state.
 */
#include "platform/telephony/CTServerConnection.h"

#include "platform/base/UserDefaults.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace platform::telephony {

namespace {
Value serverSetting(std::string_view key) { return UserDefaults::shared().copyAppValue(key, kCTSettingsDomain); }
}  // namespace

std::shared_ptr<CTServerConnection> CTServerConnection::create() {
  if (serverSetting("ServerUnavailable").boolValue()) return nullptr;
  return std::make_shared<CTServerConnection>();
}

CTError CTServerConnection::copyRemoteBundleInfo(const std::string&, Dictionary& info) {
  info.clear();
  const std::int64_t code = serverSetting("RemoteBundleErrorCode").int64Value();
  // Domain 1 keeps ok() false even if narrowing to 32 bits leaves the code 0, as it does for
  // 0x100000000.
  if (code != 0) return CTError{1, static_cast<std::int32_t>(code)};
  Dictionary carrier;
  if (const Value name = serverSetting("RemoteCarrierName"); name.asString()) carrier.set("CarrierName", name);
  if (const Value version = serverSetting("RemoteCarrierBundleVersion"); version.asString()) carrier.set("BundleVersion", version);
  // Set even when both settings are absent, so a success may carry an empty kCarrier dictionary.
  info.set("kCarrier", Value(std::move(carrier)));
  return {};
}

}  // namespace platform::telephony
