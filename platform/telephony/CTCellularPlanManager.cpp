#include "platform/telephony/CTCellularPlanManager.h"

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace platform::telephony {

CTCellularPlanManager& CTCellularPlanManager::sharedManager() {
  static CTCellularPlanManager manager;
  return manager;
}

void CTCellularPlanManager::remotePlanItemsWithCompletion(Completion completion) {
  auto& defaults = UserDefaults::shared();
  std::vector<CTCellularPlanItem> plans;
  const Value listed = defaults.copyAppValue("RemotePlans", kCTSettingsDomain);
  if (const auto* array = listed.asArray()) {
    for (const auto& item : *array) plans.push_back({item.stringValue()});
  }
  std::optional<Error> error;
  bool failing = false;
  const std::string failure = defaults.getAppStringValue("RemotePlanError", kCTSettingsDomain, &failing);
  if (failing && !failure.empty()) {
    error = Error::withDescription(kCTErrorDomain, 1, failure);
    plans.clear();
  }
  const double delay = defaults.getAppDoubleValue("RemotePlanDelay", kCTSettingsDomain);
  static const auto queue = dispatch::Queue::serial("com.orvek.telephony.plans");
  queue->after(delay > 0 ? delay : 0, [completion = std::move(completion), plans, error] {
    if (completion) completion(plans, error);
  });
}

}  // namespace platform::telephony
