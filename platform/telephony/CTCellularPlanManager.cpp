/*
 * Answers plan queries and erasures from device settings, delivering the results on one serial
 * queue. Both methods read the settings during the call and capture the outcome. The queued block
 * touches no settings, so a change made while it waits does not alter the answer.
 */
#include "platform/telephony/CTCellularPlanManager.h"

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace platform::telephony {

namespace {
const std::shared_ptr<dispatch::Queue>& queue() {
  static const auto made = dispatch::Queue::serial("com.orvek.telephony.plans");
  return made;
}
}  // namespace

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
  // The list is emptied on failure, so a completion gets plans or an error, not both; an empty
  // error text counts as no failure.
  if (failing && !failure.empty()) {
    error = Error::withDescription(kCTErrorDomain, 1, failure);
    plans.clear();
  }
  const double delay = defaults.getAppDoubleValue("RemotePlanDelay", kCTSettingsDomain);
  // A negative delay becomes 0, and an empty completion is skipped.
  queue()->after(delay > 0 ? delay : 0, [completion = std::move(completion), plans, error] {
    if (completion) completion(plans, error);
  });
}

void CTCellularPlanManager::eraseAllRemotePlansWithCompletion(
    std::function<void(bool wasSuccessful, const std::optional<Error>&)> completion) {
  auto& defaults = UserDefaults::shared();
  bool failing = false;
  const std::string failure = defaults.getAppStringValue("RemotePlanEraseError", kCTSettingsDomain, &failing);
  std::optional<Error> error;
  if (failing && !failure.empty()) {
    error = Error::withDescription(kCTErrorDomain, 2, failure);
  } else {
    (void)defaults.setAppValue("RemotePlans", Value(), kCTSettingsDomain);
  }
  // The removal is requested before the answer is queued, so a completion that queries the plans
  // again does so after it.
  queue()->async([completion = std::move(completion), error] {
    if (completion) completion(!error, error);
  });
}

}  // namespace platform::telephony
