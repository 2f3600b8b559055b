/*
 * Answers questions about cellular plans from the settings of one domain, and reports plan updates
 * to observers. Getters read their setting anew on each call and return at once, so no plan state
 * is held in the object itself. Updates, plan set-up and consent run as blocks on one serial
 * queue, where completions and observers are called. The mutex guards only the observers and the
 * token counter, which callers may touch from other threads while the queue is notifying.
 */
#include "platform/telephony/ZPHCellularPlanManager.h"

#include "platform/base/UserDefaults.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace platform::telephony {

namespace {
Value setting(std::string_view key) { return UserDefaults::shared().copyAppValue(key, kCTSettingsDomain); }
// Falls back on the integer reading when the value gives no double, so a delay may be stored
// either way.
double seconds(const Value& value) { return value.asDouble().value_or(static_cast<double>(value.int64Value())); }
}  // namespace

// Made on first use and never destroyed, so the blocks on the queue that hold "this" stay valid
// until the process ends.
ZPHCellularPlanManager& ZPHCellularPlanManager::sharedInstance() {
  static ZPHCellularPlanManager* manager = new ZPHCellularPlanManager();
  return *manager;
}

ZPHCellularPlanManager::ZPHCellularPlanManager() : queue_(dispatch::Queue::serial("com.orvek.telephony.remoteplan")) {}

bool ZPHCellularPlanManager::shouldOfferRemotePlan() const { return setting("OfferRemotePlan").boolValue(); }

// Only raises the stored count by one; a failed write is not reported.
void ZPHCellularPlanManager::startRemoteProvisioning() {
  (void)UserDefaults::shared().setAppValue(
      "RemoteProvisioningStarted", Value(setting("RemoteProvisioningStarted").int64Value() + 1), kCTSettingsDomain);
}

void ZPHCellularPlanManager::finishRemoteProvisioning() {
  (void)UserDefaults::shared().setAppValue(
      "RemoteProvisioningFinished", Value(setting("RemoteProvisioningFinished").int64Value() + 1), kCTSettingsDomain);
}

// Replaces the observer set before; an empty function stops the reports. Observers added by token
// are not affected.
void ZPHCellularPlanManager::setPlanInfoObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Tokens count up from 1 and are not reused, so an old token cannot remove a later observer.
ZPHCellularPlanManager::ObserverToken ZPHCellularPlanManager::addPlanInfoDidChangeObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  const ObserverToken token = nextToken_++;
  didChangeObservers_.emplace(token, std::move(observer));
  return token;
}

void ZPHCellularPlanManager::removePlanInfoDidChangeObserver(ObserverToken token) {
  std::lock_guard lock(mutex_);
  didChangeObservers_.erase(token);
}

std::vector<ZPHCellularPlan> ZPHCellularPlanManager::cellularPlans() const {
  std::vector<ZPHCellularPlan> plans;
  // The value is kept in a local because the array pointer below points into it.
  const Value listed = setting("CellularPlans");
  if (const auto* array = listed.asArray()) {
    for (const auto& item : *array) {
      const auto* plan = item.asDictionary();
      // An entry that is not a dictionary is skipped, and a setting that is not an array gives an
      // empty list.
      if (!plan) continue;
      plans.push_back({plan->get("iccid").stringValue(), plan->get("isSelected").boolValue()});
    }
  }
  return plans;
}

// Observers are copied under the lock and called after it is released. std::mutex is not
// recursive, so an observer that added or removed one while the lock was held would deadlock.
// Changes made during a round count from the next one.
void ZPHCellularPlanManager::notify(const std::optional<Error>& error) {
  Observer observer;
  std::vector<Observer> others;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    // The map is ordered by token, so these are called in the order they were added, after the
    // single observer.
    for (const auto& [token, each] : didChangeObservers_) others.push_back(each);
  }
  if (observer) observer(error);
  for (const auto& each : others) each(error);
}

// The argument has no effect. Error and delay are read now, at the call, while the observers are
// gathered only when the block runs: with a delay of 2, one added a second later still hears this
// update.
void ZPHCellularPlanManager::updateCellularPlansWithFetch(bool) {
  if (setting("PlanInfoSilent").boolValue()) return;
  std::optional<Error> error;
  const std::string failure = setting("PlanInfoError").stringValue();
  if (!failure.empty()) error = Error::withDescription(kCTErrorDomain, 2, failure);
  const double delay = seconds(setting("PlanInfoDelay"));
  // A negative delay becomes 0; the answer still comes through the queue, not within this call.
  queue_->after(delay > 0 ? delay : 0, [this, error] { notify(error); });
}

// An absent setting gives no value, which keeps "no selected plan" apart from a status of 0.
std::optional<std::int64_t> ZPHCellularPlanManager::selectedPlanStatus() const {
  return setting("SelectedPlanStatus").asInt64();
}

std::optional<std::string> ZPHCellularPlanManager::cellularUseError() const {
  const std::string error = setting("UseError").stringValue();
  if (error.empty()) return std::nullopt;
  return error;
}

std::int64_t ZPHCellularPlanManager::consentRequired() const { return setting("ConsentType").int64Value(0); }

// The same message is given for each consent type; the argument is not looked at.
std::string ZPHCellularPlanManager::userConsentMessageForConsentType(std::int64_t) const {
  return setting("ConsentMessage").stringValue();
}

bool ZPHCellularPlanManager::cellularPlanIsSetUp() const { return setting("PlanIsSetUp").boolValue(); }
bool ZPHCellularPlanManager::shouldOfferTrialPlan() const { return setting("OfferTrialPlan").boolValue(); }
std::string ZPHCellularPlanManager::carrierName() { return setting("CarrierName").stringValue(); }

// The failure text is read on the caller's thread, before the block is queued, so a later change
// to "SetUpError" does not affect this run. The completion may be empty.
void ZPHCellularPlanManager::setUpCellularPlan(std::function<void(const std::optional<Error>&)> completion) {
  const std::string failure = setting("SetUpError").stringValue();
  queue_->async([this, failure, completion = std::move(completion)] {
    if (!failure.empty()) {
      if (completion) completion(Error::withDescription(kCTErrorDomain, 3, failure));
      // A failed set-up is told to the completion alone; the observers hear nothing.
      return;
    }
    (void)UserDefaults::shared().setAppValue("PlanIsSetUp", Value(true), kCTSettingsDomain);
    // "PlanIsSetUp" is written before this, so a completion that asks cellularPlanIsSetUp sees the
    // new state. The observers follow after the completion.
    if (completion) completion(std::nullopt);
    notify(std::nullopt);
  });
}

void ZPHCellularPlanManager::userDidProvideConsentResponse(
    std::int64_t, std::function<void(bool, const std::optional<Error>&)> completion) {
  // The response value is not used: the need for consent is cleared whatever it was, and the
  // completion gets true. Clearing comes first, so consentRequired reads 0 within the completion.
  // Plan observers are not notified.
  queue_->async([completion = std::move(completion)] {
    (void)UserDefaults::shared().setAppValue("ConsentType", Value(static_cast<std::int64_t>(0)), kCTSettingsDomain);
    if (completion) completion(true, std::nullopt);
  });
}

}  // namespace platform::telephony
