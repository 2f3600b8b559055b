// The cellular plans of the paired wrist device, as the telephony service reports them.
//
// Contract:
// - remotePlanItemsWithCompletion answers once, on a queue of its own (never inside the
//   call), with the plan list or an error.
// - The answers come from the device settings of the domain "com.orvek.Telephony":
//   "RemotePlans" (an array of plan identifiers; absent: none), "RemotePlanError" (a
//   text: the query fails with it), "RemotePlanDelay" (seconds before the answer, on the
//   dispatch clock, so a test can make it late).
// - eraseAllRemotePlansWithCompletion answers once, on the same queue: success, or a failure
//   with "RemotePlanEraseError" (a text) set. A success removes "RemotePlans".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace platform::telephony {

inline constexpr const char* kCTSettingsDomain = "com.orvek.Telephony";
inline constexpr const char* kCTErrorDomain = "com.orvek.Telephony";

struct CTCellularPlanItem {
  std::string identifier;
};

class CTCellularPlanManager {
 public:
  using Completion = std::function<void(const std::vector<CTCellularPlanItem>&, const std::optional<Error>&)>;
  static CTCellularPlanManager& sharedManager();
  void remotePlanItemsWithCompletion(Completion completion);
  void eraseAllRemotePlansWithCompletion(std::function<void(bool wasSuccessful, const std::optional<Error>&)> completion);
};

}  // namespace platform::telephony
