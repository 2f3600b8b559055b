// varstind's service, for the processes that use the camera signal processor.
//
//   auto connection = platform::ipc::Connection::create(J58ISP::kVarstindServiceName);
//   platform::ipc::Client<J58ISP::VarstindService> varstind(connection);
//   connection->resume();
//   auto rc = varstind.call(J58ISP::VarstindService::kRequest, J58ISP::kRemoteTypeSetProperty,
//                           J58ISP::propertySet(J58ISP::kPropertyStreamState, {1}));
//
// A request is a type (only its low 32 bits count; 1 sets a property) and a property set:
// a 32-bit property identifier, then the property's payload. The answer is the 32-bit
// result, sign-extended (0xE00002BC arrives negative). Only callers entitled with
// kVarstindEntitlement reach the service. A type of 0 or an empty property set is refused.
// While a client is connected the light's flicker is measured and reported to the firmware.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace J58ISP {

inline constexpr const char* kVarstindServiceName = "com.orvek.varstind";
inline constexpr const char* kVarstindEntitlement = "com.orvek.varstind.client";

inline constexpr std::uint64_t kRemoteTypeSetProperty = 1;
inline constexpr std::uint32_t kPropertyNoOperation = 1;
inline constexpr std::uint32_t kPropertyStreamState = 2;
inline constexpr std::uint32_t kPropertySaveCalibration = 3;

struct VarstindService {
  static constexpr const char* kInterfaceName = "com.orvek.varstind";
  // (type, property set) -> (result)
  static constexpr platform::ipc::Method<platform::ipc::Returns<std::int64_t>, std::uint64_t, platform::Data> kRequest{
      "request", kVarstindEntitlement};
  static constexpr auto kMethods = std::tuple(kRequest);
};

inline platform::Data propertySet(std::uint32_t property, const platform::Data& payload) {
  platform::Data bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(property >> (8 * i)));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

}  // namespace J58ISP
