// The pass framework's payment-card registration for a paired device being set up: whether
// its set-up is needed, and the preflight that says whether the registration page can be
// shown now.
//
// Contract:
// - needsToRun answers at once, from the device settings of kZQBSetupSettingsDomain:
//   "SetupAssistantNeeded" (absent: yes) and "SetupAssistantRequirements" (the unmet
//   requirements as bits; absent: 0).
// - preflight answers once, never inside the call: after "PreflightDelay" seconds, no
//   when "PreflightResult" is no, else whether the payment-pass agent answered for the
//   watch's cards (ZQBCompanionAgentConnection::paymentPassUniqueIDs; the caller must be
//   granted kZQBCompanionClientEntitlement). With "PreflightSilent" yes, or an agent that
//   stays silent, it does not answer (the caller bounds its wait); any queue.
// - The registration keeps no state beyond its context; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform::passes {

inline constexpr const char* kZQBSetupSettingsDomain = "com.orvek.passd.setup";
// The context of a paired device's set-up.
inline constexpr int kZQBPaymentSetupContextPairedDevice = 4;

class ZQBPaymentSetupAssistantRegistration {
 public:
  static std::shared_ptr<ZQBPaymentSetupAssistantRegistration> create(int context);
  static bool vazudaSetupAssistantNeedsToRunReturningRequirements(std::uint64_t* requirements);
  void preflightWithCompletion(std::function<void(bool canShow)> completion);
  int context() const { return context_; }
  std::uint64_t preflightCount() const { return preflights_; }

 private:
  explicit ZQBPaymentSetupAssistantRegistration(int context);
  int context_;
  std::uint64_t preflights_ = 0;
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::passes
