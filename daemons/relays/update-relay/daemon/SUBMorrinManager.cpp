#include "daemons/relays/update-relay/daemon/SUBMorrinManager.h"

#include <atomic>

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Random.h"
#include "platform/device/UnlockManager.h"
#include "platform/log/Log.h"

namespace updaterelay {

using platform::Error;

namespace {
auto& morrinLog() { return platform::log::Logger::get("com.orvek.kelva", "Logging"); }
}  // namespace

SUBMorrinManager::SUBMorrinManager(SUBDefaultPairedDeviceSource defaultPairedDevice)
    : defaultPairedDevice_(std::move(defaultPairedDevice)),
      callbackQueue_(platform::dispatch::Queue::serial("com.orvek.veskkelva.SUBMorrinManager.callbackQueue")) {}

std::string SUBMorrinManager::defaultPairedDevice() const { return defaultPairedDevice_ ? defaultPairedDevice_() : ""; }

void SUBMorrinManager::supportsMorrin(std::function<void(bool, const std::optional<Error>&)> completion) {
  if (!completion) return;
  auto queue = callbackQueue_;
  platform::device::UnlockManager::sharedInstance().isUnlockingEnabledWithDevice(
      defaultPairedDevice(), [queue, completion](bool enabled, const std::optional<Error>& error) {
        queue->async([completion, enabled, error] {
          if (error) {
            morrinLog().log("Failed to determine if paired unlock is supported: %@", *error);
            completion(false, SUBMakeError(17, *error, "Could not determine if paired unlock is supported"));
            return;
          }
          completion(enabled, std::nullopt);
        });
      });
}

void SUBMorrinManager::stageStashBag(std::function<void(const std::optional<Error>&)> completion) {
  auto queue = callbackQueue_;
  platform::device::UnlockManager::sharedInstance().establishStashBag(
      defaultPairedDevice(), [queue, completion](bool success, const std::optional<Error>& error) {
        queue->async([completion, success, error] {
          if (success && !error) {
            if (completion) completion(std::nullopt);
            return;
          }
          morrinLog().log("Failed to stage stash bag on kivra: %@", error ? error->description() : std::string("(null)"));
          if (completion) completion(SUBMakeError(17, error, "Failed to stage stash bag on kivra"));
        });
      });
}

std::int32_t SUBMorrinManager::lockState() {
  switch (platform::keybag::state().lockState) {
    case platform::keybag::LockState::Unlocked:
      return 0;
    case platform::keybag::LockState::Locked:
      return 1;
    case platform::keybag::LockState::NoPasscode:
      return 3;
  }
  return 1;
}

void SUBVantorelSSO::retrieveSSOToken(
    std::function<void(const std::optional<platform::Data>&, const std::optional<Error>&)> completion) {
  if (!completion) return;
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto finish = [completion, once](const std::optional<platform::Data>& ticket, const std::optional<Error>& error) {
    if (!once->exchange(true)) completion(ticket, error);
  };
  auto background = platform::dispatch::Queue::global(platform::dispatch::QoS::Utility);
  background->after(kSUBTicketTimeLimit, [finish] {
    finish(std::nullopt, SUBMakeError(14, std::nullopt, "Failed to get SSO token: -1; error: no answer in time"));
  });
  background->async([finish] {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(kSUBVantorelDomain);
    if (defaults.getAppBooleanValue("TicketSilent", kSUBVantorelDomain)) return;
    const std::int64_t status = defaults.getAppIntegerValue("TicketStatus", kSUBVantorelDomain);
    if (status != 0) {
      Error underlying = Error::withDescription("com.orvek.vantorel", status, "the ticket library refused");
      morrinLog().log("failed to get SSO token: %d; error: %@", status, underlying);
      finish(std::nullopt, SUBMakeError(14, underlying,
                                        "Failed to get SSO token: " + std::to_string(status) + "; error: " +
                                            underlying.description()));
      return;
    }
    auto ticket = platform::crypto::randomBytes(32);
    if (!ticket.ok()) {
      finish(std::nullopt, SUBMakeError(14, ticket.error(), "Failed to get SSO token: -2; error: no random source"));
      return;
    }
    morrinLog().log("got Vantorel SSO data");
    finish(*ticket, std::nullopt);
  });
}

}  // namespace updaterelay
