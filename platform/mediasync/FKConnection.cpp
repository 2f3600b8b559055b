/*
 * Counts and logs key-bag sync requests; the atomic counter is one per process, so every
 * connection adds to the same total, and it can be read from any thread.
 */
#include "platform/mediasync/FKConnection.h"

#include <atomic>

#include "platform/log/Log.h"

namespace platform::mediasync {

namespace {

std::atomic<std::uint64_t>& requests() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace

std::shared_ptr<FKConnection> FKConnection::create() { return std::make_shared<FKConnection>(); }

void FKConnection::requestKeybagSyncToPairedDevice() {
  requests().fetch_add(1);
  log::Logger::get("platform.mediasync", "client").log("Requested a key-bag sync to the paired device");
}

std::uint64_t FKConnection::requestCount() { return requests().load(); }

}  // namespace platform::mediasync
