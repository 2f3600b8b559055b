// The seen map of one pairing ("SeenMap.db"): the invitations already shown, each with the
// start, end and location its event had then, so that an invitation is shown again only
// when its time or place changed. Entries of events that ended are swept by the nightly
// sync.
//
// Contract:
// - Every use of the connection runs on the map's own serial queue. Reads wait for it;
//   writes are queued and return at once, each with copies of what it binds, and a read
//   issued after a write from the same thread sees that write.
// - Times are seconds since 2001-01-01 00:00:00 UTC; a missing location is SQL NULL.
// - A file that does not open, whose statements do not prepare or whose pages do not check
//   is set aside (as "<name>.damaged", with its log) and made anew; only when the new one
//   fails too is there no seen map, and the daemon runs on without one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Sqlite.h"
#include "platform/dispatch/Queue.h"

namespace calendarsync {

// What the seen map compares of an event.
struct ZCQSeenEvent {
  double start = 0;
  double end = 0;
  std::optional<std::string> location;  // nothing when the event has none
};

class ZCQSeenMap {
 public:
  static std::shared_ptr<ZCQSeenMap> open(const std::filesystem::path& path);
  ~ZCQSeenMap();
  ZCQSeenMap(const ZCQSeenMap&) = delete;
  ZCQSeenMap& operator=(const ZCQSeenMap&) = delete;

  bool shouldShowInvite(const ZCQSeenEvent& event, const std::string& uuid);
  void didShowInvite(const ZCQSeenEvent& event, const std::string& uuid);
  void deleteInviteByUUID(const std::string& uuid);
  // Drops the entries of events that ended before `now` (seconds since 2001); those
  // ending at `now` stay.
  void sweep(double now);
  void sweep();
  // Returns once every queued write has run.
  void flush();

  const std::filesystem::path& dbFilename() const { return dbFilename_; }

  struct Private {};
  ZCQSeenMap(Private, std::filesystem::path path);

 private:
  bool createDb();
  bool prepareStatements();
  bool readsWhole();
  bool executeSql(const char* sql);

  std::shared_ptr<platform::dispatch::Queue> dbQueue_;
  // The statements go before the connection they were prepared on.
  std::unique_ptr<platform::sqlite::Database> dbConn_;
  std::optional<platform::sqlite::Statement> update_;
  std::optional<platform::sqlite::Statement> fetch_;
  std::optional<platform::sqlite::Statement> delete_;
  std::optional<platform::sqlite::Statement> sweep_;
  std::filesystem::path dbFilename_;
};

}  // namespace calendarsync
