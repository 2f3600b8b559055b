// A paired-sync session asked of gorvand, as a sync client asks for one: the session of
// the type for the pairing, through gorvand's client service. The connection is handed
// back; gorvand's session lives as long as the caller keeps it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/paired-sync/PSYSyncSessionObserver.h"
#include "platform/paired-sync/PairedSync.h"

namespace tests::integration {

inline std::shared_ptr<platform::ipc::Connection> startGorvandSession(const std::string& pairingIdentifier,
                                                                      platform::pairedsync::SyncSessionType type) {
  namespace ps = platform::pairedsync;
  ps::PSYSyncOptions options;
  options.pairingIdentifier = pairingIdentifier;
  options.sessionIdentifier = platform::Uuid::random().string();
  options.syncSessionType = type;
  auto connection = platform::ipc::Connection::create("com.orvek.gorvand.connection");
  platform::ipc::Client<ps::PSYConnectionHLN> gorvand(connection);
  connection->resume();
  const platform::Value encoded = options.toValue();
  const platform::Dictionary* values = encoded.asDictionary();
  gorvand.send(ps::PSYConnectionHLN::kStartSyncWithOptions, values ? *values : platform::Dictionary{});
  return connection;
}

// The sessions gorvand ended, as a progress client (the companion app's kind) hears them.
class EndedSessions : public platform::pairedsync::PSYSyncSessionObserverDelegate {
 public:
  // Observes gorvand's sessions into `into` for as long as the observer returned is kept;
  // none when gorvand did not check it in within `seconds`.
  static std::shared_ptr<platform::pairedsync::PSYSyncSessionObserver> observe(const std::shared_ptr<EndedSessions>& into,
                                                                                double seconds) {
    auto observer = platform::pairedsync::PSYSyncSessionObserver::create(into);
    auto answer = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto checkedIn = std::make_shared<std::optional<bool>>();
    observer->startObservingSyncSessionsWithCompletion([answer, checkedIn](auto, std::optional<platform::Error> error) {
      std::lock_guard lock(answer->first);
      *checkedIn = !error;
      answer->second.notify_all();
    });
    std::unique_lock lock(answer->first);
    answer->second.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return checkedIn->has_value(); });
    if (!checkedIn->value_or(false)) return nullptr;
    return observer;
  }

  void syncSessionObserverDidInvalidateSyncSession(const std::optional<platform::pairedsync::PSYSyncSession>& session) override {
    std::lock_guard lock(mutex_);
    if (session) ended_.push_back(*session);
  }
  std::vector<platform::pairedsync::PSYSyncSession> ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::pairedsync::PSYSyncSession> ended_;
};

}  // namespace tests::integration
