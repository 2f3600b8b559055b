// zelmod's sync service for complications in the paired-sync coordinator's sessions: when
// a session begins, the counterpart daemon is told (type 15, whose message identifier is
// the session's); its acknowledgement (type 16, a response to it) completes or fails the
// session.
//
// Contract:
// - Everything runs on the main queue.
// - A session ends once: its acknowledgement completes it (success absent counts as YES)
//   or fails it; a failed send fails it. Either way it leaves the open sessions, so a late
//   acknowledgement of a failed session is logged as unknown and changes nothing.
// - Each open session holds a transaction of its own, released when the session ends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/launch/Transaction.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"

namespace zelmod {

inline constexpr const char* kZelmodPairedSyncServiceName = "com.orvek.pairedsync.tethrix.complications";

// What the manager needs of a coordinator's session.
class ZelmodSyncSession {
 public:
  virtual ~ZelmodSyncSession() = default;
  virtual std::string sessionIdentifier() const = 0;
  virtual void syncDidComplete() = 0;
  virtual void syncDidFailWithError(const platform::Error& error) = 0;
};

class ZelmodPairedSyncManager : public std::enable_shared_from_this<ZelmodPairedSyncManager>,
                                public platform::pairedsync::PSYSyncCoordinatorDelegate {
 public:
  // The central object's send of the started message for a session identifier.
  using SendStarted = std::function<void(const std::string& identifier)>;

  // With `registerWithCoordinator` false no coordinator is asked for (tests).
  static std::shared_ptr<ZelmodPairedSyncManager> create(SendStarted sendStarted, bool registerWithCoordinator = true);

  void beginSyncSession(std::shared_ptr<ZelmodSyncSession> session);
  void handlePairedSyncForComplicationsAckWithIdentifier(const std::string& identifier, bool success);
  // True when the identifier named an open session (which then fails).
  bool handlePotentialPairedSyncForComplicationsFailedWithIdentifier(const std::string& identifier,
                                                                     const platform::Error& error);
  std::size_t openSessionCount() const { return identifiersToSyncSessions_.size(); }
  std::string state() const;

  // PSYSyncCoordinatorDelegate
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;

  struct Private {};
  explicit ZelmodPairedSyncManager(Private, SendStarted sendStarted);

 private:
  struct Open {
    std::shared_ptr<ZelmodSyncSession> session;
    std::shared_ptr<platform::launch::Transaction> transaction;
  };

  SendStarted sendStarted_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::map<std::string, Open> identifiersToSyncSessions_;
};

}  // namespace zelmod
