/*
 * Turns a provisioning URL into a card ID and carries out the provisioning of such a card on a
 * serial queue. The work runs from the agent's context for the pairing, through the download and a
 * staging bundle, to the agent's save. A failure on the way ends that work early, but the outcome
 * is still reported to the agent, and the completion runs last.
 */
#include "platform/passes/ZQBWatchProvisioning.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBPaymentWebService.h"

namespace platform::passes {

namespace {

namespace fs = std::filesystem;
using Protocol = ZQBCompanionServerProtocol;

auto& provisioningLog() { return log::Logger::get("com.orvek.passes", "provisioning"); }

Error provisioningError(const std::string& text) {
  return Error::withDescription("com.orvek.passes.provisioning", 1, text);
}

// The queue is serial and shared by the process, so two provisionings never overlap. The staging
// directory, whose name depends only on the process ID, relies on this.
std::shared_ptr<dispatch::Queue> provisioningQueue() {
  static auto queue = dispatch::Queue::serial("com.orvek.passes.provisioning");
  return queue;
}

// The card fetched for the watch and stored with the agent; the error when it was not.
std::optional<Error> fetchAndStore(ipc::Client<Protocol>& agent, const std::string& uniqueID,
                                   const std::string& pairingID) {
  if (pairingID.empty()) return provisioningError("No watch is paired");
  auto context = agent.call(Protocol::kSharedPaymentWebServiceContext, pairingID);
  if (!context.ok()) return context.error();
  // The context may be absent even when the call succeeded, so it is tested before the lookup. A
  // device ID that is absent, no text or empty counts as not registered.
  const Value* device = *context ? (*context)->find("deviceID") : nullptr;
  if (!device || !device->asString() || device->asString()->empty()) {
    return provisioningError("The watch is not registered with the payment service");
  }
  auto archive = ZQBPaymentWebService().downloadPass(*device->asString(), uniqueID);
  if (!archive.ok()) return archive.error();
  auto pass = ZQBPass::unarchive(*archive);
  if (!pass.ok()) return pass.error();
  // The downloaded pass must be the card asked for and a payment pass, as it is stored below under
  // the requested uniqueID.
  if ((*pass)->uniqueID() != uniqueID || !(*pass)->isPaymentPass()) {
    return provisioningError("The payment service sent another card than " + uniqueID);
  }
  const fs::path staging = files::devicePath("/var/tmp") / ("watch-provisioning-" + std::to_string(::getpid()));
  if (Status written = ZQBPassBundle::write(**pass, staging); !written.ok()) return written.error();
  auto saved = agent.call(Protocol::kSavePaymentPassAtURL, (staging / ZQBPassBundle::bundleName(uniqueID)).string(),
                          uniqueID, pairingID);
  std::error_code ignored;
  // The staging copy goes as soon as the agent has answered, before the answer is looked at, so a
  // refused save leaves none behind. A failure to remove it does not change the outcome.
  fs::remove_all(staging, ignored);
  if (!saved.ok()) return saved.error();
  // The call can succeed and still answer false, which means the agent did not store the card.
  if (!*saved) return provisioningError("The card could not be stored for the watch");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ZQBWatchProvisioningPassUniqueID(const std::string& url) {
  const std::string prefix = "vazuda:";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  std::optional<std::string> root, path, uniqueID;
  const std::string query = url.substr(prefix.size());
  // For "root=a&path=b" the first part ends at 6 and the next starts at 7; the last ends at the
  // size, 13, so from becomes 14 and the loop stops. An empty part, as after a trailing "&", has
  // no "=" and is skipped.
  for (std::size_t from = 0; from <= query.size();) {
    const std::size_t end = std::min(query.find('&', from), query.size());
    const std::string part = query.substr(from, end - from);
    const std::size_t equals = part.find('=');
    if (equals != std::string::npos) {
      const std::string key = part.substr(0, equals), value = part.substr(equals + 1);
      // A key given twice makes the URL ambiguous: it names no card.
      std::optional<std::string>* slot = key == "root" ? &root : key == "path" ? &path : key == "passUniqueID" ? &uniqueID : nullptr;
      if (slot && *slot) return std::nullopt;
      if (slot) *slot = value;
    }
    from = end + 1;
  }
  // An optional without a value differs from any string, so a missing root or path fails here as a
  // wrong one does.
  if (root != "com.orvek.VeskOvariVazudaSettings" || path != "WATCH_PROVISIONING" || !uniqueID ||
      !ZQBIsValidUniqueID(*uniqueID)) {
    return std::nullopt;
  }
  return uniqueID;
}

void ZQBWatchProvisioning::provision(const std::string& uniqueID, const std::string& pairingID,
                                     std::function<void(std::optional<Error>)> completion) {
  provisioningQueue()->async([uniqueID, pairingID, completion = std::move(completion)] {
    auto agent = ZQBCompanionAgentConnection::agent();
    agent.setTimeout(std::chrono::seconds(90));
    provisioningLog().log("Provisioning %{public}@ for the watch of pairing %{public}@", uniqueID, pairingID);
    const std::optional<Error> failure = fetchAndStore(agent, uniqueID, pairingID);
    if (failure) {
      provisioningLog().error("Could not provision %{public}@: %{public}@", uniqueID, failure->localizedDescription());
    } else {
      provisioningLog().log("Provisioned %{public}@", uniqueID);
    }
    // This is sent for failures too, since the agent answers waiting offers from it. The text goes
    // along only with a failure.
    auto reported = agent.call(Protocol::kNoteProvisioningPreflightComplete, !failure,
                               failure ? std::optional<std::string>(failure->localizedDescription()) : std::nullopt);
    if (!reported.ok()) {
      provisioningLog().error("The payment-pass agent did not take the provisioning's outcome: %{public}@",
                              reported.error().localizedDescription());
    }
    // The provisioning's own failure comes first. If the card was stored but the report failed,
    // the completion gets the report's error.
    if (completion) completion(failure ? failure : (reported.ok() ? std::nullopt : std::optional<Error>(reported.error())));
  });
}

}  // namespace platform::passes
