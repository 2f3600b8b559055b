/*
 * Keeps a process-wide list of held assertions and answers requests for new ones after a delay, as
 * the device settings direct. An assertion enters the list when constructed and leaves it on
 * invalidate or destruction. One mutex guards the list and the id counter.
 */
#include "platform/biometrics/BKSystemService.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace platform::biometrics {

namespace {

struct Held {
  std::uint64_t id;
  std::string reason;
};
std::mutex& heldMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Held>& held() {
  static std::vector<Held> assertions;
  return assertions;
}
std::uint64_t nextID = 1;

Value setting(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kBKSettingsDomain);
  return defaults.copyAppValue(key, kBKSettingsDomain);
}

}  // namespace

BKPreArmSuppressionAssertion::BKPreArmSuppressionAssertion(std::string reason) : reason_(std::move(reason)) {
  std::lock_guard lock(heldMutex());
  id_ = nextID++;
  // The id tells apart two assertions that give the same reason.
  held().push_back({id_, reason_});
}

BKPreArmSuppressionAssertion::~BKPreArmSuppressionAssertion() { invalidate(); }

bool BKPreArmSuppressionAssertion::valid() const {
  std::lock_guard lock(heldMutex());
  return std::any_of(held().begin(), held().end(), [this](const Held& h) { return h.id == id_; });
}

void BKPreArmSuppressionAssertion::invalidate() {
  std::lock_guard lock(heldMutex());
  // Erasing by id makes a second call harmless, so the destructor can follow an explicit
  // invalidate.
  std::erase_if(held(), [this](const Held& h) { return h.id == id_; });
}

std::vector<std::string> BKPreArmSuppressionAssertion::heldPreArmSuppressions() {
  std::lock_guard lock(heldMutex());
  std::vector<std::string> reasons;
  for (const auto& h : held()) reasons.push_back(h.reason);
  return reasons;
}

std::shared_ptr<BKSystemService> BKSystemService::create() { return std::make_shared<BKSystemService>(); }

void BKSystemService::invalidate() { valid_ = false; }
bool BKSystemService::isValid() const { return valid_; }

void BKSystemService::requestPreArmSuppressionAssertion(const std::string& reason, Completion completion) {
  if (!completion) return;
  // Silence is checked first, so it wins over a configured error or delay.
  if (setting("PreArmSuppressionSilent").boolValue()) return;
  const Value failure = setting("PreArmSuppressionError");
  const double delay = setting("PreArmSuppressionDelay").doubleValue();
  // A delay that is negative, infinite or not a number counts as none.
  const double wait = std::isfinite(delay) && delay > 0 ? delay : 0;
  std::optional<Error> error;
  if (failure.isString() && !failure.stringValue().empty()) error = Error::withDescription(kBKErrorDomain, 1, failure.stringValue());
  dispatch::Queue::global(dispatch::QoS::UserInitiated)->after(wait, [reason, completion, error] {
    if (error) return completion(nullptr, error);
    // The assertion is made only now, so nothing is held during the delay. If the completion keeps
    // no pointer, it ends when the completion returns.
    completion(std::make_shared<BKPreArmSuppressionAssertion>(reason), std::nullopt);
  });
}

}  // namespace platform::biometrics
