// The calendar sync daemon's status service ("com.orvek.calendrosync.statusreporter"):
// whether the calendar sync has failures pending (a retry is due).
#pragma once

#include "platform/ipc/Service.h"

namespace calendarsync {

inline constexpr const char* kZCQStatusReporterServiceName = "com.orvek.calendrosync.statusreporter";

struct ZCQStatusReporterProtocol {
  static constexpr const char* kInterfaceName = "com.orvek.calendrosync.statusreporter";
  // () -> (whether failed sessions wait for a retry)
  static constexpr platform::ipc::Method<platform::ipc::Returns<bool>> kIsSyncing{"isSyncingReply"};
  static constexpr auto kMethods = std::tuple(kIsSyncing);
};

}  // namespace calendarsync
