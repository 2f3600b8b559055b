// The push-wake service of complications, between a phone application whose wrist app shows
// a complication and zelmod: the application registers its complication topic and gets the
// topic's push token; the pushes for the topic come to it, the application launched in the
// background first when it does not run.
//
// A connecting process must be granted kNGEnvironmentEntitlement with the push
// environment's name ("production" or "development") by the build's manifest.
#pragma once

#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::connectivity {

inline constexpr const char* kNGComplicationServiceName = "com.orvek.tethrix.complication";
inline constexpr const char* kNGEnvironmentEntitlement = "ops-environment";
// Posted once the service has started, so that applications connected before a restart
// connect again.
inline constexpr const char* kNGLaunchNotification = "com.orvek.nudgeo.launch.complication";

struct NGComplicationHLNServer {
  static constexpr const char* kInterfaceName = "com.orvek.tethrix.NGComplicationHLNServer";
  static constexpr ipc::Method<ipc::OneWay> kComplicationRegister{"complicationRegister"};
  static constexpr ipc::Method<ipc::OneWay> kComplicationUnregister{"complicationUnregister"};
  static constexpr auto kMethods = std::tuple(kComplicationRegister, kComplicationUnregister);
};

struct NGComplicationHLNClient {
  static constexpr const char* kInterfaceName = "com.orvek.tethrix.NGComplicationHLNClient";
  static constexpr ipc::Method<ipc::OneWay, Data> kRegistrationSucceeded{"complicationRegistrationSucceededWithDeviceToken"};
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kPayloadReceived{"complicationPayloadReceived"};
  static constexpr ipc::Method<ipc::OneWay> kRegistrationFailed{"complicationRegistrationFailed"};
  static constexpr auto kMethods = std::tuple(kRegistrationSucceeded, kPayloadReceived, kRegistrationFailed);
};

}  // namespace platform::connectivity
