/*
 * Remembers in a small SQLite table which invitations were shown and compares an event's current
 * times and place with the remembered ones. Opening creates the table, prepares four statements
 * that are reused for the object's whole life, and checks the file, all on the map's serial queue.
 * Later calls bind, step and reset one of those statements on the same queue, so no two of them
 * use the connection at once. Results of the writes are ignored: a lost write can at worst change
 * whether an invitation is shown again.
 */
#include "daemons/calendar-sync/engine/ZCQSeenMap.h"

#include <cmath>
#include <ctime>

#include "platform/base/Files.h"
#include "platform/base/RunClock.h"
#include "platform/log/Log.h"
#include "platform/paired-sync/PairedSync.h"

namespace calendarsync {
namespace {

auto& seenMapLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

// The Unix time of 2001-01-01 00:00:00 UTC, taken off the run clock to get the map's own time
// scale.
constexpr double kSeenMapSince1970 = 978307200.0;

// Ready for the next use, whatever the last one did.
void finish(platform::sqlite::Statement& s) { s.reset(/*clearBinds=*/true); }

}  // namespace

ZCQSeenMap::ZCQSeenMap(Private, std::filesystem::path path)
    : dbQueue_(platform::dispatch::Queue::serial("com.orvek.calendrosync.seenmap")), dbFilename_(std::move(path)) {}

// Tries the file as it is, then once more after setting it aside. Null means that the caller must
// do without a map.
std::shared_ptr<ZCQSeenMap> ZCQSeenMap::open(const std::filesystem::path& path) {
  auto attempt = [&] {
    auto map = std::make_shared<ZCQSeenMap>(Private{}, path);
    bool ready = false;
    // The order matters: the statements name the table that createDb makes. When a step fails, the
    // half-made map is destroyed as the lambda returns, which closes its connection before the
    // file is moved.
    map->dbQueue_->sync([&] { ready = map->createDb() && map->prepareStatements() && map->readsWhole(); });
    return ready ? map : nullptr;
  };
  if (auto map = attempt()) return map;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;  // no file of ours to set aside
  if (platform::pairedsync::PSYFileSystemIsFull(path.parent_path())) {
    seenMapLog().error("The seen map %{public}s cannot be opened for want of room; it stays as it is", path.string());
    return nullptr;
  }
  // A damaged file stays damaged: it is set aside, with its log, and made anew. What it
  // held only spares the user an invitation shown twice.
  seenMapLog().error("The seen map %{public}s cannot be read; it is set aside", path.string());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path part = path.string() + suffix;
    if (std::filesystem::exists(part, ec)) (void)platform::files::setAsideDamagedFile(part);
  }
  if (auto map = attempt()) return map;
  seenMapLog().error("A new seen map cannot be made at %{public}s; invitations are shown without one", path.string());
  return nullptr;
}

bool ZCQSeenMap::readsWhole() {
  // Every page once, at open: a damaged file fails here rather than in a later session.
  auto check = dbConn_->prepare("pragma quick_check");
  bool ok = check && check->row() && check->text(0) == "ok";
  if (!ok)
    seenMapLog().error("The seen map %{public}s does not check: %{public}s", dbFilename_.string(),
                       (check ? check->error() : check.error()).localizedDescription());
  return ok;
}

ZCQSeenMap::~ZCQSeenMap() {
  // The queued blocks hold a bare `this`, so they must all have run before any member goes.
  flush();  // queued writes use the connection
  update_.reset(), fetch_.reset(), delete_.reset(), sweep_.reset();
  dbConn_.reset();
}

// True means that the statement was prepared, not that its step succeeded. If creating the table
// fails in the step, prepareStatements notices, since its statements cannot be prepared without
// the table.
bool ZCQSeenMap::executeSql(const char* sql) {
  auto s = dbConn_->prepare(sql);
  if (!s || !s->handle()) return false;
  (void)s->step();
  return true;
}

bool ZCQSeenMap::createDb() {
  std::error_code ignored;
  std::filesystem::create_directories(dbFilename_.parent_path(), ignored);
  // No busy wait: the map is this daemon's own file.
  auto opened = platform::sqlite::Database::open(dbFilename_, {.busyTimeoutMilliseconds = 0});
  if (!opened) {
    seenMapLog().error("Sqlite create failed, path: %s, error: (%s)", dbFilename_.string(),
                       opened.error().localizedDescription());
    return false;
  }
  dbConn_ = std::move(*opened);
  // Write-ahead logging is why a "-wal" and a "-shm" file may lie beside the database and are set
  // aside with it.
  executeSql("pragma journal_mode=wal");
  executeSql("drop table if exists seen");  // the table of an older layout
  return executeSql(
      "create table if not exists seendata (uuid TEXT, start_date REAL, end_date REAL, location TEXT, "
      "primary key (uuid))");
}

bool ZCQSeenMap::prepareStatements() {
  // Pairs each member with its SQL. The insert names no columns, so its four values must keep the
  // order of the create statement: uuid, start, end, location.
  struct {
    std::optional<platform::sqlite::Statement>* statement;
    const char* sql;
  } const statements[] = {
      {&update_, "insert or replace into seendata values ( ?, ?, ?, ?);"},
      {&fetch_, "select start_date, end_date, location from seendata where uuid = ?;"},
      {&delete_, "delete from seendata where uuid = ?;"},
      {&sweep_, "delete from seendata where end_date < ?;"},
  };
  for (const auto& [statement, sql] : statements) {
    auto prepared = dbConn_->prepare(sql);
    if (!prepared || !prepared->handle()) {
      seenMapLog().error("Sqlite statement prepare failed for \"%{public}s\"", std::string(sql));
      return false;
    }
    statement->emplace(std::move(*prepared));
  }
  return true;
}

bool ZCQSeenMap::shouldShowInvite(const ZCQSeenEvent& event, const std::string& uuid) {
  // With no row for the uuid this keeps zero times and no location, so an event with a nonzero
  // start or end counts as not yet shown.
  ZCQSeenEvent stored;
  dbQueue_->sync([&] {
    fetch_->bind(1, uuid);
    if (fetch_->row()) {
      stored.start = fetch_->real(0);
      stored.end = fetch_->real(1);
      if (!fetch_->isNull(2)) stored.location = fetch_->text(2);
    }
    // Resetting ends the read; a statement left on its row would hold the read transaction open.
    // The location was copied out before this.
    finish(*fetch_);
  });
  // Exact comparison works because SQLite stores a REAL as the same eight-byte double that was
  // bound.
  if (event.start != stored.start || event.end != stored.end) return true;
  // An empty location and a missing one differ here, so going from one to the other shows the
  // invitation again.
  if (event.location.has_value() != stored.location.has_value()) return true;
  return event.location && *event.location != *stored.location;
}

void ZCQSeenMap::didShowInvite(const ZCQSeenEvent& event, const std::string& uuid) {
  dbQueue_->async([this, event, uuid] {
    // The uuid is the primary key, so showing a changed invitation again overwrites the old times
    // and place.
    update_->bind(1, uuid).bind(2, event.start).bind(3, event.end).bind(4, event.location);
    (void)update_->step();
    finish(*update_);
  });
}

void ZCQSeenMap::deleteInviteByUUID(const std::string& uuid) {
  dbQueue_->async([this, uuid] {
    delete_->bind(1, uuid);
    (void)delete_->step();
    finish(*delete_);
  });
}

void ZCQSeenMap::sweep(double now) {
  dbQueue_->async([this, now] {
    sweep_->bind(1, now);
    (void)sweep_->step();
    finish(*sweep_);
  });
}

// Run-clock time 978307260.7 is floored to 978307260 and becomes 60: an entry that ended at 59
// goes, one ending at 60 stays.
void ZCQSeenMap::sweep() { sweep(std::floor(platform::runClockNow()) - kSeenMapSince1970); }

void ZCQSeenMap::flush() {
  // The queue is serial, so this empty block runs after everything queued before it.
  dbQueue_->sync([] {});
}

}  // namespace calendarsync
