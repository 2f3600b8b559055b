// health-service's central object: the database on one serial work queue, the named
// service on every accepted connection, and the pushes to observing connections.
//
// Contract:
// - A connection is accepted only when its peer has a verified identity (its signing
//   identifier); that identity is the source recorded on the samples it writes, and the
//   key of its authorization.
// - A read is answered by the reader's own authorization only. A caller that may change
//   apps' decisions (the administrator, the privacy sheet) changes no decision of its own
//   identity, and no record of its identity answers its reads.
// - Requests run on the work queue in arrival order; a write is answered once committed,
//   and then every connection observing one of the changed types gets samplesChanged
//   with the new anchor, once per write, and the span of the write's samples where it
//   knows them (a save, a deletion by UUID).
// - Sample queries and statistics run beside it on a few read lanes, each with a
//   connection of its own, so that many readers neither wait behind one another nor
//   build more than a few large answers at once; a connection with a request still on the
//   work queue has its reads run there, after it, as before. Once reads have stopped for
//   a moment the lanes close their connections and the freed memory goes back to the
//   system.
// - The faults of the tests come from the Environment's hook alone, asked per operation kind
//   (Save, Delete, Query, Anchored, Statistics, Collection, DateRange, DefaultValue, Badge,
//   Characteristics, Authorization, Observe, Summary, ...): an error (the operation fails
//   with it, nothing is written), a delay (seconds before it runs), or silence (it is never
//   answered and nothing is written). production() takes them once, as the process starts,
//   from the device settings of "com.orvek.healthd": "<Kind>Error", "<Kind>Delay" and
//   "<Kind>Silent"; a test that wants other faults starts the service again.
// - The tests of a write cut short stop the process at a kill point
//   (files::testing::killPoint) inside the write: "health-service:save:N",
//   "health-service:delete:N" and "health-service:source-order:N", reached once the write
//   has put its Nth sample (or source) and before it commits.
// - A database that cannot be opened is reopened at the next request. A damaged one is set
//   aside and a fresh one served (HDDatabase.h); the notice of it is answered once, to
//   the health app (takeDatabaseNotice).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/service/HDDatabase.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"

namespace platform::health {

// What a test makes of the requests of one kind: left unanswered (they are then kept),
// failed with an error, and after how long.
struct HDFault {
  bool silent = false;
  std::optional<Error> error;
  double delay = 0;
};

// Who is calling, as the connection was accepted.
struct HDCaller {
  std::string identity;
  bool allData = false;
  bool authorizationDelegate = false;  // granted kSMHealthAuthorizationDelegateEntitlement
  bool admin = false;                  // granted kSMHealthAdminEntitlement
  // Who changes apps' decisions never reads through a decision of its own.
  bool managesAuthorizations() const { return !allData && (admin || authorizationDelegate); }
  std::uint64_t connection = 0;
  ipc::Client<SMHealthCallbacks> callbacks;
};

class HDServer : public std::enable_shared_from_this<HDServer>, public ipc::ListenerDelegate {
 public:
  using Service = ipc::Service<SMHealthServiceInterface>;
  // What the server works with beside the bus.
  struct Environment {
    std::filesystem::path databasePath;
    // The tests' hook: the fault of an operation kind. Unset: no faults.
    struct Faults {
      std::function<HDFault(const std::string& kind)> of;
    };
    Faults faults;
    // The device root's store, and the faults the device settings name as it is made.
    static Environment production();
  };
  static std::shared_ptr<HDServer> create(Environment environment);
  // Owns the bus name; an error when another process holds it.
  Status start();
  static std::shared_ptr<Service> makeService(std::weak_ptr<HDServer> server, HDCaller caller);
  // One connection's handlers, a named member per method (HDServer.cpp).
  class ConnectionHandlers;
  // The diagnostics and database-notice methods (HDDiagnostics.cpp).
  static void bindDiagnostics(Service& service, std::weak_ptr<HDServer> server, std::shared_ptr<HDCaller> caller);
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override;
  const std::shared_ptr<dispatch::Queue>& workQueue() const { return queue_; }
  // The Environment's fault of an operation kind.
  HDFault faultOf(const std::string& kind) const;

  // An authorization request waiting for the privacy sheet, on the work queue only. It is
  // kept in memory: a restart of health-service ends every session.
  struct AuthorizationSession {
    std::string app;
    std::vector<std::string> typesToShare, typesToRead;
    bool documents = false;
    std::vector<Uuid> documentIDs;
    std::uint64_t delegate = 0;  // the connection that began its transaction, 0 before
    std::uint64_t order = 0;
  };
  std::map<Uuid, AuthorizationSession>& authorizationSessions() { return sessions_; }
  // Keeps a new session, dropping the app's oldest unbegun ones beyond a few.
  Uuid addAuthorizationSession(AuthorizationSession session);
  // Whether the connection is the delegate of a begun session of the app.
  bool isDelegateForApp(std::uint64_t connection, const std::string& app) const;

  // A queue of the read lanes with its own connection to the store.
  struct ReadLane {
    std::shared_ptr<dispatch::Queue> queue;
    std::unique_ptr<HDDatabase> database;  // on `queue` only
    std::uint64_t opening = 0;             // of the writer's database it reads
    std::atomic<int> pending{0};
  };
  // The least busy lane, counted as having one more read; null while the store is not
  // served (the read then runs on the work queue, which answers why).
  ReadLane* takeReadLane();
  // The lane's connection, opened on first use; an error when it does not open.
  Result<HDDatabase*> readerOf(ReadLane& lane);
  // A read taken with takeReadLane() is over.
  void readDone(ReadLane& lane);

  struct Private {};
  HDServer(Private, Environment environment);

 private:
  // The database, opened on first use; the error every request gets while it does not open.
  Result<HDDatabase*> database();
  // `span`: the dates of the samples saved or deleted, when the change knows them.
  void changed(const std::set<std::string>& types, std::int64_t anchor,
               const std::optional<SMDateRange>& span = std::nullopt);
  void observe(const HDCaller& caller, const std::vector<std::string>& types);
  void forget(std::uint64_t connection);

  Environment environment_;
  std::filesystem::path path_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::unique_ptr<HDDatabase> database_;
  std::shared_ptr<ipc::Listener> listener_;
  struct Observer {
    ipc::Client<SMHealthCallbacks> callbacks;
    std::set<std::string> types;
  };
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextConnection_ = 1;
  std::map<Uuid, AuthorizationSession> sessions_;
  std::uint64_t nextSession_ = 1;

  // The file the writer opened soundly, which the lanes read (empty before), and how many
  // times the writer opened one: a lane reading an earlier one opens the new one.
  std::mutex servedLock_;
  std::filesystem::path served_;
  std::uint64_t openings_ = 0;
  std::vector<std::unique_ptr<ReadLane>> lanes_;
  std::atomic<int> readsInFlight_{0};
  std::atomic<std::uint64_t> readsStarted_{0};
  void releaseIdleReaders(std::uint64_t startedThen);
};

}  // namespace platform::health
