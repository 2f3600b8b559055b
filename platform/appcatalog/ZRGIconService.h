// trogand's icon lookup service "com.orvek.vesk.vesktrogan", and the wrist-app icon client
// that phone processes read the wrist device's app icons through.
//
//   ZRGWristAppIconClient icons;
//   auto png = icons.iconForBundleID("com.orvek.wrist.Kettle", 2, 10.0);
//
// Contract:
// - Only callers granted kZRGIconServiceEntitlement are answered.
// - An answer is the icon's PNG data, or none when neither the paired-device icon cache
//   nor the wrist device (asked within the time-out) has it. The daemon answers every call
//   once; the client waits for at most kZRGIconClientWait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::appcatalog {

inline constexpr const char* kZRGIconServiceName = "com.orvek.vesk.vesktrogan";
inline constexpr const char* kZRGIconServiceEntitlement = "com.orvek.vesk.vesktrogan";

inline constexpr std::chrono::seconds kZRGIconClientWait{120};

struct ZRGIconServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.vesktrogan.VeskTroganRVXHLN";
  // (bundle identifier, icon variant, time-out in seconds) -> (PNG data or none)
  static constexpr ipc::Method<ipc::Returns<std::optional<Data>>, std::string, std::int64_t, double> kGetIcon{
      "hlnGetIconForBundleID", kZRGIconServiceEntitlement};
  static constexpr auto kMethods = std::tuple(kGetIcon);
};

class ZRGWristAppIconClient {
 public:
  ZRGWristAppIconClient();
  explicit ZRGWristAppIconClient(std::shared_ptr<ipc::Connection> connection);
  ~ZRGWristAppIconClient();
  Result<std::optional<Data>> iconForBundleID(const std::string& bundleID, std::int32_t variant, double timeoutSeconds);

 private:
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<ZRGIconServiceInterface> client_;
};

}  // namespace platform::appcatalog
