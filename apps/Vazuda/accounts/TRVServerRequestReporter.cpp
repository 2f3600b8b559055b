/*
 * Times one request from construction to its first completion call, then logs the result and hands
 * it to the registry if there is one. Both outputs carry the same duration and the same code from
 * codeForResult.
 */
#include "apps/Vazuda/accounts/TRVServerRequestReporter.h"

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"

namespace vazuda {

TRVServerRequestReporter::TRVServerRequestReporter(std::string requestType,
                                                   std::shared_ptr<ZRAppRegistryInterface> registry)
    : requestType_(std::move(requestType)), registry_(std::move(registry)), started_(platform::Date::now()) {}

std::shared_ptr<TRVServerRequestReporter> TRVServerRequestReporter::reporterForRequestType(
    std::string requestType, std::shared_ptr<ZRAppRegistryInterface> registry) {
  return std::make_shared<TRVServerRequestReporter>(std::move(requestType), std::move(registry));
}

std::uint32_t TRVServerRequestReporter::codeForResult(bool success, const std::optional<platform::Error>& error) {
  if (success) return kTRVServerRequestSucceeded;
  // A failure without an error counts as code 0 and gives 101. The cast makes negative codes wrap:
  // -7 becomes 4294967289, and adding 101 gives 94.
  const auto code = static_cast<std::uint32_t>(error ? error->code() : 0);
  const std::uint32_t sum = kTRVServerRequestFailed + code;  // wraps as a 32-bit value
  return sum == kTRVServerRequestSucceeded ? kTRVServerRequestFailed : sum;
}

void TRVServerRequestReporter::reportCompleted(bool success, const std::optional<platform::Error>& error) {
  if (reported_) return;
  // Set before the log and the registry call, so a second completion arriving from inside either
  // one returns at once.
  reported_ = true;
  const double duration = platform::Date::now().secondsSince(started_);
  const std::uint32_t code = codeForResult(success, error);
  mgb_vazuda_log().log("Server request %@ completed in %1.3f s with code %@", requestType_, duration,
                       std::to_string(code));
  if (registry_) {
    registry_->submitServerRequestReport(requestType_, duration, code);
  }
}

}  // namespace vazuda
