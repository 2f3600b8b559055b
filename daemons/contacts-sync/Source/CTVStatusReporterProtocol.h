// quivard's status service ("com.orvek.contavar.statusreporter"): whether a contacts sync
// session runs now.
#pragma once

#include "platform/ipc/Service.h"

namespace contactssync {

inline constexpr const char* kCTVStatusReporterServiceName = "com.orvek.contavar.statusreporter";

struct CTVStatusReporterProtocol {
  static constexpr const char* kInterfaceName = "com.orvek.contavar.statusreporter";
  // () -> (whether a framework session is running)
  static constexpr platform::ipc::Method<platform::ipc::Returns<bool>> kIsSyncing{"isSyncingReply"};
  static constexpr auto kMethods = std::tuple(kIsSyncing);
};

}  // namespace contactssync
