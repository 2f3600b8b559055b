// telephonyd's baseband manager "com.orvek.telephonyd.baseband" (a further bus name of
// telephonyd): the modem's metric side. A client opens a manager under its client name,
// performs commands (add or clear a metric configuration, query one metric), each answered
// with the modem's (code, message), and registers for the events the modem pushes (metric
// reports and trigger events), which come back on CTBasebandClientInterface. CTBasebandManager
// (CTBasebandManager.h) is the client.
//
// Contract:
// - A command is answered once the modem (carrier-sim on the network link) answered it;
//   code 0 is success. No network: code kCTBasebandNoModem. A modem that never answers
//   leaves the request unanswered until the client's time-out.
// - Messages are dictionaries in their entries' order; numbers are 64-bit integers, the
//   payload bytes.
// - Events reach a connection only for the events it registered and while its delivery is
//   on. A metric report carries "kKeyMetricID", "kKeyPayload" and "kKeyProfileID".
// - Device settings of kCTSettingsDomain make a command fail, lag or stay silent, for
//   tests and the demo: "Baseband<Command>Error" (a non-zero code answers at once),
//   "Baseband<Command>Delay" (seconds before the command goes to the modem) and
//   "Baseband<Command>Silent" (yes: never answered), <Command> being AddConfig,
//   ClearConfig or QueryMetric.
// - Every method takes kCTBasebandEntitlement: a caller without it is answered NotEntitled
//   (platform/ipc/Errors.h) before anything of the request is read.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::telephony {

inline constexpr const char* kCTBasebandServiceName = "com.orvek.telephonyd.baseband";
inline constexpr const char* kCTBasebandEntitlement = "com.orvek.telephonyd.baseband";

// Commands.
inline constexpr const char* kCTBasebandCommandAddConfig = "AddConfig";
inline constexpr const char* kCTBasebandCommandClearConfig = "ClearConfig";
inline constexpr const char* kCTBasebandCommandQueryMetric = "QueryMetric";
// Events.
inline constexpr const char* kCTBasebandEventTrigger = "TriggerEvent";
inline constexpr const char* kCTBasebandEventMetric = "MetricEvent";
// Message keys.
inline constexpr const char* kCTBasebandKeyAppID = "kKeyAppID";
inline constexpr const char* kCTBasebandKeyPayload = "kKeyPayload";
inline constexpr const char* kCTBasebandKeyPayloadType = "kKeyPayloadType";
inline constexpr const char* kCTBasebandKeyTriggerRef = "kKeyTriggerRef";
inline constexpr const char* kCTBasebandKeyTriggerType = "kKeyTriggerType";
inline constexpr const char* kCTBasebandKeyTriggerID = "kKeyTriggerID";
inline constexpr const char* kCTBasebandKeyProfileID = "kKeyProfileID";
inline constexpr const char* kCTBasebandKeyMetricID = "kKeyMetricID";

// Codes of telephonyd's own.
inline constexpr std::int64_t kCTBasebandNoModem = 0x10;
inline constexpr std::int64_t kCTBasebandNoAnswer = 0x11;  // the client's time-out
inline constexpr std::int64_t kCTBasebandNotOpen = 0x12;
inline constexpr std::int64_t kCTBasebandBadCommand = 0x13;

struct CTBasebandServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.telephonyd.CTBasebandService";
  // (client name) -> ()
  static constexpr ipc::Method<ipc::Returns<>, std::string> kOpen{"open", kCTBasebandEntitlement};
  // (command, message) -> (code, message)
  static constexpr ipc::Method<ipc::Returns<std::int64_t, std::string>, std::string, Dictionary> kPerform{"perform", kCTBasebandEntitlement};
  // (event) -> (): delivers that event to this connection from now on
  static constexpr ipc::Method<ipc::Returns<>, std::string> kRegisterForEvent{"registerForEvent", kCTBasebandEntitlement};
  // (on) -> ()
  static constexpr ipc::Method<ipc::Returns<>, bool> kSetEventDelivery{"setEventDelivery", kCTBasebandEntitlement};
  static constexpr auto kMethods = std::tuple(kOpen, kPerform, kRegisterForEvent, kSetEventDelivery);
};

// What a client serves telephonyd on its connection.
struct CTBasebandClientInterface {
  static constexpr const char* kInterfaceName = "com.orvek.telephonyd.CTBasebandClient";
  // (event, message), one way
  static constexpr ipc::Method<ipc::OneWay, std::string, Dictionary> kEvent{"event"};
  static constexpr auto kMethods = std::tuple(kEvent);
};

}  // namespace platform::telephony
