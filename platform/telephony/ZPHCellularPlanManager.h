// The telephony service's cellular-plan manager for the paired wrist device, and its
// plan-consent manager, as the set-up's cellular plan page uses them.
//
// Contract:
// - State answers come at once from the device settings of kCTSettingsDomain:
//   "OfferRemotePlan" (a plan can be set up from the phone), "SelectedPlanStatus" (the
//   selected plan's status; 6 pre-install; absent: no selected plan), "ConsentType" (0 or
//   absent: none), "ConsentMessage", "PlanIsSetUp", "OfferTrialPlan", "UseError" (a text),
//   "CarrierName".
// - updateCellularPlansWithFetch answers through the observer, once, on the manager's own
//   queue: after "PlanInfoDelay" seconds, with "PlanInfoError" (a fetch error) when set;
//   with "PlanInfoSilent" yes never.
// - setUpCellularPlan runs the plan set-up: "SetUpError" fails it; otherwise the plan is set
//   up and the observer hears of it. The completion comes on the manager's queue.
// - userDidProvideConsentResponse clears the consent need; its completion comes on the
//   manager's queue.
// - startRemoteProvisioning is counted in "RemoteProvisioningStarted", finishRemoteProvisioning
//   in "RemoteProvisioningFinished".
// - cellularPlans are those of "CellularPlans": an array of dictionaries with "iccid" (a
//   text) and "isSelected" (yes or no).
// - Each plan update (the observer's answer) is also the plan-info-did-change notification:
//   every observer added with addPlanInfoDidChangeObserver hears it, on the manager's queue,
//   until it is removed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"

namespace platform::telephony {

struct ZPHCellularPlan {
  std::string iccid;
  bool isSelected = false;
};

class ZPHCellularPlanManager {
 public:
  using Observer = std::function<void(const std::optional<Error>& fetchError)>;
  static ZPHCellularPlanManager& sharedInstance();

  bool shouldOfferRemotePlan() const;
  void startRemoteProvisioning();
  void finishRemoteProvisioning();
  void updateCellularPlansWithFetch(bool fetch);
  // One observer (the page shown); none to stop.
  void setPlanInfoObserver(Observer observer);
  using ObserverToken = std::uint64_t;
  ObserverToken addPlanInfoDidChangeObserver(Observer observer);
  void removePlanInfoDidChangeObserver(ObserverToken token);
  std::vector<ZPHCellularPlan> cellularPlans() const;
  std::optional<std::int64_t> selectedPlanStatus() const;
  std::optional<std::string> cellularUseError() const;
  std::int64_t consentRequired() const;
  std::string userConsentMessageForConsentType(std::int64_t type) const;
  bool cellularPlanIsSetUp() const;
  bool shouldOfferTrialPlan() const;
  void setUpCellularPlan(std::function<void(const std::optional<Error>&)> completion);
  static std::string carrierName();
  void userDidProvideConsentResponse(std::int64_t response,
                                     std::function<void(bool, const std::optional<Error>&)> completion);

 private:
  ZPHCellularPlanManager();
  void notify(const std::optional<Error>& error);
  std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  Observer observer_;
  std::map<ObserverToken, Observer> didChangeObservers_;
  ObserverToken nextToken_ = 1;
};

}  // namespace platform::telephony
