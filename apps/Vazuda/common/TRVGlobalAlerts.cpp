#include "apps/Vazuda/common/TRVGlobalAlerts.h"

namespace vazuda {

std::string TRVGlobalAlerts::stringForAlertType(std::uint64_t type) {
  static const char* kNames[] = {"Syncing", "Migrating", "Unpairing"};
  return type < 3 ? kNames[type] : "Unknown";
}

}  // namespace vazuda
