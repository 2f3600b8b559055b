// What the companion app does with a watch provisioning URL (ZQBWatchProvisioningURLForPaymentPass):
// the phone's card is fetched from the payment service for the watch and stored with the
// payment-pass agent for it, and the agent is told how it went, so every provisioning begun
// from a watch offer and still waiting is answered.
//
// Contract:
// - ZQBWatchProvisioningPassUniqueID answers the card a URL names: none for a URL that is
//   no watch provisioning URL, or names no valid unique ID.
// - provision asks the agent for the watch's payment web service context (the device the
//   agent registered with the payment service), downloads the card for that device
//   (ZQBPaymentWebService), writes it to a staging bundle under the device root's
//   "/var/tmp" and has the agent save it for the pairing; the staging bundle is removed
//   afterwards. Then it reports noteProvisioningPreflightComplete: success only when the
//   agent saved the card, else the failure's text.
// - An empty pairing ID (no watch is paired) fetches nothing and reports the failure.
// - The service is called on a queue of its own; `completion` (may be empty) runs once,
//   on that queue, with the error when the card was not stored.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/Error.h"

namespace platform::passes {

std::optional<std::string> ZQBWatchProvisioningPassUniqueID(const std::string& url);

class ZQBWatchProvisioning {
 public:
  static void provision(const std::string& uniqueID, const std::string& pairingID,
                        std::function<void(std::optional<Error>)> completion);
};

}  // namespace platform::passes
