// The companion app's nearby-device notifier, as the pairing support services call it when
// they found a wrist device close to the phone: the app posts the nearby bulletin.
//
// Contract: only a caller granted kNearbellNotifyEntitlement as a number true (a boolean
// true, or a non-zero number) is admitted; the answer comes once the bulletin is on the
// board, or with the board's error.
#pragma once

#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::pairingsupport {

inline constexpr const char* kNearbellServiceName = "com.orvek.Vazuda.Nearbell";
inline constexpr const char* kNearbellNotifyEntitlement = "com.orvek.Vazuda.Nearbell-notify";

struct Nearbell {
  static constexpr const char* kInterfaceName = "com.orvek.Vazuda.Nearbell";
  // (the device found: its name, identifier, ...) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, Dictionary> kNotifyOfNearbyDevice{"notifyOfNearbyDevice"};
  static constexpr auto kMethods = std::tuple(kNotifyOfNearbyDevice);
};

}  // namespace platform::pairingsupport
