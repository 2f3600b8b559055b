/*
 * Answers from stored settings whether card set-up is needed, and whether its page can be shown.
 * The preflight reads its settings during the call, then waits on a serial queue before it asks
 * the companion agent, so the completion runs later and depends on that agent's reply.
 */
#include "platform/passes/ZQBPaymentSetupAssistant.h"

#include "platform/base/UserDefaults.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"

namespace platform::passes {

namespace {
Value setting(std::string_view key) { return UserDefaults::shared().copyAppValue(key, kZQBSetupSettingsDomain); }
}  // namespace

std::shared_ptr<ZQBPaymentSetupAssistantRegistration> ZQBPaymentSetupAssistantRegistration::create(int context) {
  return std::shared_ptr<ZQBPaymentSetupAssistantRegistration>(new ZQBPaymentSetupAssistantRegistration(context));
}

ZQBPaymentSetupAssistantRegistration::ZQBPaymentSetupAssistantRegistration(int context)
    : context_(context), queue_(dispatch::Queue::serial("com.orvek.passd.setup")) {}

bool ZQBPaymentSetupAssistantRegistration::vazudaSetupAssistantNeedsToRunReturningRequirements(
    std::uint64_t* requirements) {
  if (requirements) *requirements = setting("SetupAssistantRequirements").uint64Value(0);
  const Value needed = setting("SetupAssistantNeeded");
  // Only a stored Boolean no turns set-up off; a value of another type counts as yes.
  return !needed.isBool() || needed.boolValue();
}

void ZQBPaymentSetupAssistantRegistration::preflightWithCompletion(std::function<void(bool)> completion) {
  // Counted before the silent check, so preflightCount() includes calls that never answer.
  ++preflights_;
  if (setting("PreflightSilent").boolValue()) return;
  const Value result = setting("PreflightResult");
  const bool canShow = !result.isBool() || result.boolValue();
  const Value delayValue = setting("PreflightDelay");
  // A delay stored as an integer is taken through int64Value(); a negative one becomes 0 below.
  const double delay = delayValue.asDouble().value_or(static_cast<double>(delayValue.int64Value()));
  // Queued even for a delay of 0, which keeps the completion out of the caller's own call.
  queue_->after(delay > 0 ? delay : 0, [completion = std::move(completion), canShow] {
    if (!completion) return;
    if (!canShow) {
      completion(false);
      return;
    }
    // The page adds cards through the payment-pass agent: it can show once the agent
    // answers for the watch's cards. An agent that never answers leaves the completion
    // uncalled until the call's own time-out.
    ZQBCompanionAgentConnection().paymentPassUniqueIDs(
        [completion](const Result<std::set<std::string>>& cards) { completion(cards.ok()); });
  });
}

}  // namespace platform::passes
