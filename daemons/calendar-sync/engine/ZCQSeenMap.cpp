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

constexpr double kSeenMapSince1970 = 978307200.0;

void bindText(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
  if (text) {
    sqlite3_bind_text(s, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(s, index);
  }
}

void finish(sqlite3_stmt* s) {
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
}

}  // namespace

ZCQSeenMap::ZCQSeenMap(Private, std::filesystem::path path)
    : dbQueue_(platform::dispatch::Queue::serial("com.orvek.calendrosync.seenmap")), dbFilename_(std::move(path)) {}

std::shared_ptr<ZCQSeenMap> ZCQSeenMap::open(const std::filesystem::path& path) {
  auto attempt = [&] {
    auto map = std::make_shared<ZCQSeenMap>(Private{}, path);
    bool ready = false;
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
  sqlite3_stmt* s = nullptr;
  bool ok = sqlite3_prepare_v2(dbConn_, "pragma quick_check", -1, &s, nullptr) == SQLITE_OK && s &&
            sqlite3_step(s) == SQLITE_ROW && std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
  sqlite3_finalize(s);
  if (!ok) seenMapLog().error("The seen map %{public}s does not check: %{public}s", dbFilename_.string(), sqlite3_errmsg(dbConn_));
  return ok;
}

ZCQSeenMap::~ZCQSeenMap() {
  flush();  // queued writes use the connection
  for (sqlite3_stmt* s : {update_, fetch_, delete_, sweep_}) sqlite3_finalize(s);
  if (dbConn_) sqlite3_close_v2(dbConn_);
}

bool ZCQSeenMap::executeSql(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(dbConn_, sql, -1, &s, nullptr) != SQLITE_OK || !s) {
    sqlite3_finalize(s);
    return false;
  }
  sqlite3_step(s);
  sqlite3_finalize(s);
  return true;
}

bool ZCQSeenMap::createDb() {
  std::error_code ignored;
  std::filesystem::create_directories(dbFilename_.parent_path(), ignored);
  int code = sqlite3_open_v2(dbFilename_.c_str(), &dbConn_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    seenMapLog().error("Sqlite create failed, path: %s, error: (%d)", dbFilename_.string(), code);
    return false;
  }
  executeSql("pragma journal_mode=wal");
  executeSql("drop table if exists seen");  // the table of an older layout
  return executeSql(
      "create table if not exists seendata (uuid TEXT, start_date REAL, end_date REAL, location TEXT, "
      "primary key (uuid))");
}

bool ZCQSeenMap::prepareStatements() {
  struct {
    sqlite3_stmt** statement;
    const char* sql;
  } const statements[] = {
      {&update_, "insert or replace into seendata values ( ?, ?, ?, ?);"},
      {&fetch_, "select start_date, end_date, location from seendata where uuid = ?;"},
      {&delete_, "delete from seendata where uuid = ?;"},
      {&sweep_, "delete from seendata where end_date < ?;"},
  };
  for (const auto& [statement, sql] : statements) {
    if (sqlite3_prepare_v2(dbConn_, sql, -1, statement, nullptr) != SQLITE_OK || !*statement) {
      seenMapLog().error("Sqlite statement prepare failed for \"%{public}s\"", std::string(sql));
      return false;
    }
  }
  return true;
}

bool ZCQSeenMap::shouldShowInvite(const ZCQSeenEvent& event, const std::string& uuid) {
  ZCQSeenEvent stored;
  dbQueue_->sync([&] {
    bindText(fetch_, 1, uuid);
    if (sqlite3_step(fetch_) == SQLITE_ROW) {
      stored.start = sqlite3_column_double(fetch_, 0);
      stored.end = sqlite3_column_double(fetch_, 1);
      if (sqlite3_column_type(fetch_, 2) != SQLITE_NULL) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(fetch_, 2));
        stored.location = std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(fetch_, 2)));
      }
    }
    finish(fetch_);
  });
  if (event.start != stored.start || event.end != stored.end) return true;
  if (event.location.has_value() != stored.location.has_value()) return true;
  return event.location && *event.location != *stored.location;
}

void ZCQSeenMap::didShowInvite(const ZCQSeenEvent& event, const std::string& uuid) {
  dbQueue_->async([this, event, uuid] {
    bindText(update_, 1, uuid);
    sqlite3_bind_double(update_, 2, event.start);
    sqlite3_bind_double(update_, 3, event.end);
    bindText(update_, 4, event.location);
    sqlite3_step(update_);
    finish(update_);
  });
}

void ZCQSeenMap::deleteInviteByUUID(const std::string& uuid) {
  dbQueue_->async([this, uuid] {
    bindText(delete_, 1, uuid);
    sqlite3_step(delete_);
    finish(delete_);
  });
}

void ZCQSeenMap::sweep(double now) {
  dbQueue_->async([this, now] {
    sqlite3_bind_double(sweep_, 1, now);
    sqlite3_step(sweep_);
    finish(sweep_);
  });
}

void ZCQSeenMap::sweep() { sweep(std::floor(platform::runClockNow()) - kSeenMapSince1970); }

void ZCQSeenMap::flush() {
  dbQueue_->sync([] {});
}

}  // namespace calendarsync
