/*
 * Keeps memos as rows of an SQLite database beside their audio files and serves reads of them from
 * recordings_, a copy of those rows in memory. open() brings a store up in a fixed order:
 * set-aside marker, schema, store identifier, sync columns and triggers, repair of what an
 * interrupted run left, then the first load. A method that changes one memo writes its row first,
 * brings recordings_ up to date and then queues a change notification, so an observer never hears
 * of a write that failed. Rows and files cannot change in one step, so their order is chosen such
 * that repair() can finish or undo whatever was cut short.
 */
#include "platform/voicememos/RCSavedRecordingsModel.h"

#include <cmath>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"
#include "platform/voicememos/RCAudio.h"

namespace platform::voicememos {

namespace fs = std::filesystem;

namespace {

log::Logger& storeLog() { return log::Logger::get("com.orvek.voicememos", "store"); }

// Runs at each open, hence IF NOT EXISTS. AUTOINCREMENT never hands out the id of a deleted row
// again, so the URI of a deleted memo cannot come to name a later one. The UNIQUE file column
// refuses a second row for the same audio. The model's own keys (identifier, revision, orphan
// handling) live in `store`, apart from the callers' keys in `properties`, so the two cannot
// collide.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS recordings("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " title TEXT NOT NULL,"
    " date REAL NOT NULL,"
    " duration REAL NOT NULL DEFAULT 0,"
    " file TEXT NOT NULL UNIQUE,"
    " pending_restore INTEGER NOT NULL DEFAULT 0,"
    " being_modified INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS store(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS properties(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// The sync's columns, added to a store made before them; then the revision counting, in
// the database itself so that no write of content can miss it.
constexpr const char* kSyncColumns[] = {
    "ALTER TABLE recordings ADD COLUMN pid INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE recordings ADD COLUMN synced INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE recordings ADD COLUMN revision INTEGER NOT NULL DEFAULT 0",
};
// One counter in `store` serves all memos: the first insert gives revision 1, a second memo 2, and
// retitling the first then gives it 3. The update trigger names only the content columns, so its
// own write of `revision` does not fire it again, and changes to pid, synced, pending_restore or
// being_modified do not count as new content.
constexpr const char* kRevisionTriggers =
    "CREATE TRIGGER IF NOT EXISTS recordings_revision_insert AFTER INSERT ON recordings BEGIN"
    " INSERT INTO store(key, value) VALUES('revision', '1')"
    "  ON CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1;"
    " UPDATE recordings SET revision = (SELECT CAST(value AS INTEGER) FROM store WHERE key = 'revision') WHERE id = NEW.id;"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS recordings_revision_update AFTER UPDATE OF title, date, duration, file ON recordings BEGIN"
    " INSERT INTO store(key, value) VALUES('revision', '1')"
    "  ON CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1;"
    " UPDATE recordings SET revision = (SELECT CAST(value AS INTEGER) FROM store WHERE key = 'revision') WHERE id = NEW.id;"
    " END;";
constexpr const char* kOrphanHandlingOffKey = "orphan-handling-off";

// The marker's name begins with the database's name, which is what keeps repair() from sweeping it
// away with the unnamed files.
fs::path markerOf(const fs::path& db) { return db.string() + ".set-aside"; }

// A damaged database was set aside by the layer; the marker beside it keeps the store from
// being served as empty until the user has been told.
Error openFailure(const fs::path& path, const Error& error) {
  // Any other failure leaves no marker, so a later open() tries the database again; only damage is
  // remembered across opens.
  if (!error.is(sqlite::kSqliteErrorDomain, sqlite::kSqliteErrorDamaged))
    return RCError(kRCErrorDatabase, "The recordings database does not open: " + error.localizedDescription());
  // Both details are optional in the error. Without them the message falls back to the database's
  // own path and the error's general description.
  const Value* at = error.userInfo().find(sqlite::kSqliteSetAsideAtKey);
  const std::string where = at ? at->stringValue() : path.string();
  const Value* reason = error.userInfo().find(sqlite::kSqliteDamageReasonKey);
  const std::string why = reason ? reason->stringValue() : error.localizedDescription();
  // The marker holds the set-aside location as plain text, which open() reads back for its
  // message. If it cannot be written, that is only logged and the caller still gets the damage
  // error.
  if (auto marked = files::writeAtomically(markerOf(path), dataFromString(where), files::DataProtection::None); !marked)
    storeLog().error("The set-aside marker of the recordings database was not written: %{public}@", marked.error());
  storeLog().error("The recordings database does not read (%{public}@); set aside at %{public}@", why, where);
  return RCError(kRCErrorDamaged, "The recordings database was damaged and set aside at " + where + "; it is not served as empty");
}

// Guards the optional below. An empty optional means no open was tried yet; a filled one holds
// either the model or the error of the failed open.
std::mutex gSharedMutex;
std::optional<Result<std::shared_ptr<RCSavedRecordingsModel>>>& shared() {
  static std::optional<Result<std::shared_ptr<RCSavedRecordingsModel>>> model;
  return model;
}

}  // namespace

Error RCError(int code, const std::string& description) { return Error::withDescription(kRCErrorDomain, code, description); }

bool RCSetting(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kRCSettingsDomain);
  return defaults.getAppBooleanValue(key, kRCSettingsDomain);
}

// Gives 0 for a missing, zero or negative setting, so a caller can test for > 0 and need not ask
// whether it was set.
double RCSettingSeconds(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kRCSettingsDomain);
  bool present = false;
  const double v = defaults.getAppDoubleValue(key, kRCSettingsDomain, &present);
  return present && v > 0 ? v : 0;
}

// Checks size and bytes in one pass without changing the title. The limit counts bytes, not
// characters, and an empty title passes.
Status RCValidateTitle(const std::string& title) {
  if (title.size() > kRCMaxTitleBytes)
    return RCError(kRCErrorBadTitle, "A title is at most " + std::to_string(kRCMaxTitleBytes) + " bytes long");
  for (std::size_t i = 0; i < title.size();) {
    const auto c = static_cast<unsigned char>(title[i]);
    if (c < 0x20 || c == 0x7F) return RCError(kRCErrorBadTitle, "A title holds no control characters");
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
    // is 14, so three; 0xF0 >> 3 is 30, so four. A continuation byte such as 0xA9 in lead position
    // matches none and gives 0.
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length test also keeps the loop below from reading past the end when a title stops in
    // the middle of a character.
    if (len == 0 || i + static_cast<std::size_t>(len) > title.size()) return RCError(kRCErrorBadTitle, "A title is UTF-8 text");
    // Each following byte must have the form 10xxxxxx: 0xA9 >> 6 is 2 and passes, 'A' (0x41) >> 6
    // is 1 and fails.
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(title[i + static_cast<std::size_t>(k)]) >> 6) != 2)
        return RCError(kRCErrorBadTitle, "A title is UTF-8 text");
    i += static_cast<std::size_t>(len);
  }
  return platform::ok();
}

Result<std::shared_ptr<RCSavedRecordingsModel>> RCSavedRecordingsModel::sharedModel() {
  // Held during the whole open, so two first callers cannot open the store twice and run repair()
  // against each other.
  std::lock_guard lock(gSharedMutex);
  if (!shared()) {
    auto opened = open(files::devicePath(kRCRecordingsFolder));
    // A failure is kept as well: later calls get the same error without another attempt, until the
    // shared model is reset.
    if (opened.ok()) shared() = std::shared_ptr<RCSavedRecordingsModel>(std::move(*opened));
    else shared() = Result<std::shared_ptr<RCSavedRecordingsModel>>(opened.error());
  }
  return *shared();
}

void RCSavedRecordingsModel::resetSharedModelForTesting() {
  std::lock_guard lock(gSharedMutex);
  // Drops only this reference. A holder of the old shared_ptr keeps its model, while the next
  // sharedModel() opens a new one.
  shared().reset();
}

// The constructing thread becomes the owner that deleteRecording() compares its caller with, so
// the thread that calls open() matters.
RCSavedRecordingsModel::RCSavedRecordingsModel(Private, std::unique_ptr<sqlite::Database> db, fs::path folder)
    : db_(std::move(db)), folder_(std::move(folder)), owner_(std::this_thread::get_id()) {}
RCSavedRecordingsModel::~RCSavedRecordingsModel() = default;

// Reads the connection's error at the moment of the call, so it belongs directly after the failing
// statement, before another one runs.
Error RCSavedRecordingsModel::failure(const std::string& what) const {
  return RCError(kRCErrorDatabase, what + ": " + db_->error().localizedDescription());
}

Status RCSavedRecordingsModel::exec(const std::string& sql) {
  if (auto done = db_->exec(sql); !done)
    return RCError(kRCErrorDatabase, "The recordings database was not written: " + done.error().localizedDescription());
  return platform::ok();
}

// Opens or creates the store in `folder`. The caller gets a model only when every step succeeded;
// an error on the way drops the half-built one and closes its database with it.
Result<std::unique_ptr<RCSavedRecordingsModel>> RCSavedRecordingsModel::open(const fs::path& folder) {
  const fs::path path = folder / kRCDatabaseName;
  std::error_code ec;
  // Must come before the database is opened: the damaged file has been moved away, so opening the
  // path would create a new, empty store in its place.
  if (fs::exists(markerOf(path), ec)) {
    auto where = files::readFile(markerOf(path));
    const std::string aside = where.ok() ? std::string(where->begin(), where->end()) : std::string("(unknown)");
    return RCError(kRCErrorDamaged, "The recordings database was damaged and set aside at " + aside + "; it is not served as empty");
  }
  if (RCSetting("DatabaseFails")) return RCError(kRCErrorDatabase, "The recordings database does not open (DatabaseFails is set)");
  if (auto made = files::createDirectory(folder, files::Intermediates::Create); !made) return made.error();
  auto opened = sqlite::Database::open(path, {.writeAheadLog = true, .fullSync = true, .checkDamage = true});
  if (!opened) return openFailure(path, opened.error());
  std::unique_ptr<sqlite::Database> db = std::move(*opened);
  if (auto schema = db->exec(kSchema); !schema) {
    // Damage may show only once the schema is read, after the open itself succeeded. The
    // connection is then handed over to be set aside, and openFailure() writes the marker as for
    // damage found at the open.
    if (schema.error().code() != sqlite::kSqliteErrorDamaged) return openFailure(path, schema.error());
    return openFailure(path, sqlite::setAsideDamaged(std::move(db), schema.error().localizedDescription()));
  }
  auto model = std::make_unique<RCSavedRecordingsModel>(Private{}, std::move(db), folder);
  {
    auto get = model->db_->statement("SELECT value FROM store WHERE key='identifier'");
    if (get.row()) model->storeID_ = get.text(0);
  }
  // Made once per store and then kept, because every memo's URI contains it; a new identifier
  // would break each URI held elsewhere. It is set before repair() and load(), which both build
  // URIs.
  if (model->storeID_.empty()) {
    model->storeID_ = Uuid::random().string();
    auto put = model->db_->statement("INSERT INTO store(key, value) VALUES('identifier', ?)");
    if (!put.bind(1, model->storeID_).run()) return model->failure("The recordings database was not written");
  }
  // The order of these three matters: load() selects the columns migrate() adds, and it reads
  // after repair() so that recordings_ starts without the rows repair() dropped.
  if (auto migrated = model->migrate(); !migrated) return migrated.error();
  if (auto repaired = model->repair(); !repaired) return repaired.error();
  if (auto loaded = model->load(); !loaded) return loaded.error();
  return model;
}

// Brings rows and files back into agreement in three passes: interrupted recordings, rows without
// a file, then files without a row. It changes only the database and the folder, so recordings_ is
// out of date until load() runs. What was done is gathered in repairs_.
Status RCSavedRecordingsModel::repair() {
  // Memos left being modified keep what their file holds.
  std::vector<std::pair<std::int64_t, std::string>> modified;
  {
    // The rows are collected first and changed afterwards, so the table is not written while this
    // statement is still stepping through it.
    auto rows = db_->statement("SELECT id, file FROM recordings WHERE being_modified != 0");
    while (rows.row()) modified.emplace_back(rows.integer(0), rows.text(1));
  }
  for (const auto& [id, file] : modified) {
    auto audio = RCDecodeAudioFile(folder_ / file);
    if (audio.ok()) {
      // The duration comes from the decoded audio, since the stored one may be from before the
      // interruption; for a new recording it is still 0.
      auto update = db_->statement("UPDATE recordings SET being_modified = 0, duration = ? WHERE id = ?");
      if (!update.bind(1, audio->duration()).bind(2, id).run()) return failure("The recordings database was not written");
      repairs_.markCleared.push_back(uriOf(id));
      storeLog().log("A memo left being modified keeps %.2f s of audio; its mark is cleared", audio->duration());
    } else {
      // Only the row goes here. A file it named is no longer in `named` when the folder is walked
      // below, so that pass treats it like any other unnamed file.
      auto drop = db_->statement("DELETE FROM recordings WHERE id = ?");
      if (!drop.bind(1, id).run()) return failure("The recordings database was not written");
      ++repairs_.rowsRemoved;
      storeLog().log("A memo left being modified held no audio and is removed");
    }
  }
  // Rows whose file is gone (a deletion cut short between its row and its file).
  std::set<std::string> named;
  std::vector<std::int64_t> orphans;
  {
    // Read after the pass above, so `named` holds just the files of rows that survived it.
    auto rows = db_->statement("SELECT id, file FROM recordings");
    while (rows.row()) {
      const std::string file = rows.text(1);
      if (files::fileExists(folder_ / file)) named.insert(file);
      else orphans.push_back(rows.integer(0));
    }
  }
  for (auto id : orphans) {
    auto drop = db_->statement("DELETE FROM recordings WHERE id = ?");
    if (!drop.bind(1, id).run()) return failure("The recordings database was not written");
    ++repairs_.rowsRemoved;
  }
  // Whatever no row names: temporaries, composition folders, unfinished copies, the
  // files of a deletion cut short between its row and its file. While a sync has orphan
  // handling off, the audio it brought in before its rows stays for the sync to apply.
  const bool keepUnnamedAudio = !orphanHandlingEnabled();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    // A prefix match, so SQLite's "-wal" and "-shm" files and the set-aside marker stay along with
    // the database itself.
    if (name.rfind(kRCDatabaseName, 0) == 0) continue;
    // The media sync's manifest and the computer's command folder live beside the memos.
    if (name == "AssetManifest.plist" || name == "Sync") continue;
    // Finds the memo a side file belongs to by cutting after ".m4a": "A.m4a.peaks" has the owner
    // "A.m4a" and stays while a row names that file. "A.m4a.tmp" has the same owner but counts as
    // temporary and goes.
    std::string owner = name;
    if (const auto at = name.find(".m4a"); at != std::string::npos) owner = name.substr(0, at + 4);
    // Temporaries go even while orphan handling is off. Any name with a leading dot counts as one,
    // so a file meant to last in this folder must not start with a dot.
    const bool temporary = name.find(".tmp") != std::string::npos || name.rfind(".composition-", 0) == 0 || name.rfind(".", 0) == 0;
    if (!temporary && named.count(owner) && (owner == name || name == owner + ".peaks")) continue;
    if (keepUnnamedAudio && !temporary) continue;
    fs::remove_all(entry.path(), ec);
    ++repairs_.filesRemoved;
  }
  return platform::ok();
}

// Reads all rows anew, newest first, with the higher id first among equal dates. An index into
// recordings_ or a reference to an element does not outlive this call.
Status RCSavedRecordingsModel::load() {
  std::vector<RCSavedRecording> out;
  auto rows = db_->statement("SELECT id, title, date, duration, file, pending_restore, being_modified, pid, synced, revision FROM recordings"
                 " ORDER BY date DESC, id DESC");
  if (rows.failed()) return failure("The recordings database does not read");
  while (rows.row()) {
    RCSavedRecording r;
    r.identifier = rows.integer(0);
    r.title = rows.text(1);
    r.date = rows.real(2);
    r.duration = rows.real(3);
    r.path = folder_ / rows.text(4);
    r.pendingRestore = rows.integer(5) != 0;
    r.beingModified = rows.integer(6) != 0;
    r.SorraPersistentID = rows.integer(7);
    r.synced = rows.integer(8) != 0;
    r.revision = rows.integer(9);
    r.URIRepresentation = uriOf(r.identifier);
    out.push_back(std::move(r));
  }
  // row() also ends the loop when a read fails, so the error is asked for again here. recordings_
  // is replaced only after a full read; on failure it keeps its former content.
  if (rows.failed()) return failure("The recordings database does not read");
  recordings_ = std::move(out);
  return platform::ok();
}

std::string RCSavedRecordingsModel::uriOf(std::int64_t id) const {
  return "x-coredata://" + storeID_ + "/Recording/p" + std::to_string(id);
}

// Checks only the form and the store's identifier; whether such a memo exists is for the lookup to
// say.
bool RCSavedRecordingsModel::isURIOfThisStore(const std::string& uri) const {
  const std::string prefix = "x-coredata://" + storeID_ + "/Recording/p";
  if (uri.size() <= prefix.size() || uri.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < uri.size(); ++i)
    if (uri[i] < '0' || uri[i] > '9') return false;
  // At most 18 digits, because any such number fits in a signed 64-bit id, while some of 19 digits
  // do not.
  return uri.size() - prefix.size() <= 18;
}

// Returns a copy, which stays valid when load() replaces the list but does not follow later
// changes.
std::optional<RCSavedRecording> RCSavedRecordingsModel::recordingWithURIRepresentation(const std::string& uri) const {
  if (auto i = indexOfRecording(uri)) return recordings_[*i];
  return std::nullopt;
}

std::optional<std::size_t> RCSavedRecordingsModel::indexOfRecording(const std::string& uri) const {
  for (std::size_t i = 0; i < recordings_.size(); ++i)
    if (recordings_[i].URIRepresentation == uri) return i;
  return std::nullopt;
}

// The notification is queued rather than sent inline, so a change made on the main queue has
// returned to its caller before observers run. It carries the URI and the kind of change, not the
// memo's data.
void RCSavedRecordingsModel::post(RCChangeType type, const std::string& uri) {
  Dictionary info;
  info.set(kRCSavedRecordingsModelChangeTypeUserInfoKey, Value(static_cast<std::int64_t>(type)));
  info.set(kRCSavedRecordingsModelChangedRecordingUserInfoKey, Value(uri));
  dispatch::Queue::main()->async([info, this] {
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kRCSavedRecordingsModelDidChangeNotification, this, info);
  });
}

// Names the file after the memo's local time in whole seconds. The name is not reserved: it stays
// free for others until the caller creates the file or inserts the row.
fs::path RCSavedRecordingsModel::newAudioPath(double date) const {
  const auto seconds = static_cast<std::time_t>(std::floor(date));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d %H%M%S", &tm);
  // Names are gathered from memory and from the table, and the folder is checked below too, since
  // audio can lie there without a row while orphan handling is off.
  std::set<std::string> used;
  for (const auto& r : recordings_) used.insert(r.path.filename().string());
  {
    auto rows = db_->statement("SELECT file FROM recordings");
    while (rows.row()) used.insert(rows.text(0));
  }
  // Two memos of the same second get distinct files.
  for (int n = 1;; ++n) {
    // The first memo of a second gets the bare stamp, the next "-2" before ".m4a", then "-3". A
    // ".tmp" of the same name also counts as taken, as an import may be writing it.
    const std::string name = std::string(stamp) + (n == 1 ? "" : "-" + std::to_string(n)) + ".m4a";
    if (!used.count(name) && !files::fileExists(folder_ / name) && !files::fileExists(folder_ / (name + ".tmp"))) return folder_ / name;
  }
}

// The row is stored before any audio exists, with duration 0 and the modified mark set. If the
// recording is cut short, the mark leads repair() to it at the next open; finishModifying() ends
// it normally.
Result<RCSavedRecording> RCSavedRecordingsModel::beginNewRecording(const std::string& title, double date) {
  if (auto ok = RCValidateTitle(title); !ok) return ok.error();
  const fs::path file = newAudioPath(date);
  auto insert = db_->statement("INSERT INTO recordings(title, date, duration, file, being_modified) VALUES(?, ?, 0, ?, 1)");
  if (!insert.bind(1, title).bind(2, date).bind(3, file.filename().string()).run())
    return failure("The new recording was not stored");
  const std::string uri = uriOf(db_->lastInsertRowid());
  if (auto loaded = load(); !loaded) return loaded.error();
  post(RCChangeType::Inserted, uri);
  return *recordingWithURIRepresentation(uri);
}

Status RCSavedRecordingsModel::setBeingModified(const std::string& uri, bool modified) {
  auto r = recordingWithURIRepresentation(uri);
  if (!r) return RCError(kRCErrorNoSuchRecording, "No such recording");
  auto update = db_->statement("UPDATE recordings SET being_modified = ? WHERE id = ?");
  if (!update.bind(1, static_cast<std::int64_t>(modified)).bind(2, r->identifier).run())
    return failure("The recording was not updated");
  if (auto loaded = load(); !loaded) return loaded;
  post(RCChangeType::Updated, uri);
  return platform::ok();
}

// Clears the mark and stores the new length in one statement, so no state exists with one but not
// the other. Since duration is written, the memo also gets a new revision, which
// setBeingModified() alone does not cause.
Status RCSavedRecordingsModel::finishModifying(const std::string& uri, double duration) {
  auto r = recordingWithURIRepresentation(uri);
  if (!r) return RCError(kRCErrorNoSuchRecording, "No such recording");
  auto update = db_->statement("UPDATE recordings SET being_modified = 0, duration = ? WHERE id = ?");
  if (!update.bind(1, duration).bind(2, r->identifier).run()) return failure("The recording was not updated");
  if (auto loaded = load(); !loaded) return loaded;
  post(RCChangeType::Updated, uri);
  return platform::ok();
}

Status RCSavedRecordingsModel::setTitle(const std::string& uri, const std::string& title) {
  if (auto ok = RCValidateTitle(title); !ok) return ok;
  auto r = recordingWithURIRepresentation(uri);
  if (!r) return RCError(kRCErrorNoSuchRecording, "No such recording");
  auto update = db_->statement("UPDATE recordings SET title = ? WHERE id = ?");
  if (!update.bind(1, title).bind(2, r->identifier).run()) return failure("The title was not stored");
  if (auto loaded = load(); !loaded) return loaded;
  post(RCChangeType::Updated, uri);
  return platform::ok();
}

// Adopts audio that already lies directly in the store's folder. The row keeps just the file name,
// so a path elsewhere would later resolve to the wrong place; the comparison is on the path as
// spelled, so pass one built from the same folder.
Result<RCSavedRecording> RCSavedRecordingsModel::insertFinishedFile(const fs::path& audio, const std::string& title, double date,
                                                                     double duration) {
  if (auto ok = RCValidateTitle(title); !ok) return ok.error();
  if (audio.parent_path() != folder_ || !files::fileExists(audio)) return RCError(kRCErrorAudio, "The memo's audio is not in the store");
  auto insert = db_->statement("INSERT INTO recordings(title, date, duration, file) VALUES(?, ?, ?, ?)");
  if (!insert.bind(1, title).bind(2, date).bind(3, duration).bind(4, audio.filename().string()).run())
    return failure("The recording was not stored");
  const std::string uri = uriOf(db_->lastInsertRowid());
  if (auto loaded = load(); !loaded) return loaded.error();
  post(RCChangeType::Inserted, uri);
  return *recordingWithURIRepresentation(uri);
}

// Decodes the source and writes the memo's own audio from the samples, so the source is left
// untouched and a file that does not decode never becomes a memo.
Result<RCSavedRecording> RCSavedRecordingsModel::insertRecordingFromAudioFile(const fs::path& source, const std::string& title,
                                                                               double date) {
  if (auto ok = RCValidateTitle(title); !ok) return ok.error();
  auto audio = RCDecodeAudioFile(source);
  if (!audio.ok()) return RCError(kRCErrorAudio, audio.error().description());
  const fs::path file = newAudioPath(date);
  // Written under a ".tmp" name first: if this is interrupted, repair() removes the partial file
  // whether or not orphan handling is on.
  const fs::path temporary = file.string() + ".tmp";
  auto written = RCWriteAudioFile(temporary, audio->samples, audio->sampleRate);
  std::error_code ec;
  if (!written.ok()) {
    fs::remove(temporary, ec);
    return RCError(kRCErrorAudio, written.error().description());
  }
  fs::rename(temporary, file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return RCError(kRCErrorAudio, "The memo's audio was not put in place");
  }
  (void)files::flushFile(file);
  // The row comes last, so it never names audio that is still being written. If it cannot be
  // stored, the finished file is removed again, as nothing would refer to it.
  auto inserted = insertFinishedFile(file, title, date, *written);
  if (!inserted.ok()) fs::remove(file, ec);
  return inserted;
}

// Called off the owning thread, it returns success once the deletion is queued; that caller does
// not learn whether the memo existed or the deletion worked.
Status RCSavedRecordingsModel::deleteRecording(const std::string& uri) {
  if (std::this_thread::get_id() != owner_) {
    // The model belongs to the main queue; a deletion asked elsewhere is carried there.
    std::weak_ptr<int> alive = alive_;
    // The weak pointer lets the queued block see that the model was destroyed in the meantime, in
    // which case it does nothing.
    dispatch::Queue::main()->async([this, alive, uri] {
      if (alive.lock()) (void)deleteRecording(uri);
    });
    return platform::ok();
  }
  return deleteRecordingNow(uri);
}

// Deletes on the calling thread and reports the real outcome, which a transaction needs in order
// to stop at the first failure.
Status RCSavedRecordingsModel::deleteRecordingNow(const std::string& uri) {
  auto r = recordingWithURIRepresentation(uri);
  if (!r) return RCError(kRCErrorNoSuchRecording, "No such recording");
  // The row goes before the file. A stop between the two leaves audio that no row names, which
  // repair() can recognise and clear.
  auto drop = db_->statement("DELETE FROM recordings WHERE id = ?");
  if (!drop.bind(1, r->identifier).run()) return failure("The recording was not deleted");
  files::testing::killPoint("voicememos:delete:row-gone");
  // Inside a transaction the row may still come back by rollback, so its audio and peaks wait
  // until performBlockAndWait() has committed.
  if (inTransaction_) {
    removalsAfterCommit_.push_back(r->path);
  } else {
    std::error_code ec;
    fs::remove(r->path, ec);
    fs::remove(r->path.string() + ".peaks", ec);
  }
  // The entry is erased in place, without a load(). If the transaction is rolled back later,
  // performBlockAndWait() reloads the list and the memo reappears.
  recordings_.erase(recordings_.begin() + static_cast<std::ptrdiff_t>(*indexOfRecording(uri)));
  post(RCChangeType::Deleted, uri);
  return platform::ok();
}

// Adds just the columns the table lacks, so it can run at every open and can resume after an
// interrupted run. The triggers come last.
Status RCSavedRecordingsModel::migrate() {
  std::set<std::string> columns;
  {
    auto info = db_->statement("PRAGMA table_info(recordings)");
    while (info.row()) columns.insert(info.text(1));
  }
  for (const char* sql : kSyncColumns) {
    // Takes the column's name out of the statement: what follows "ADD COLUMN " is "pid INTEGER NOT
    // NULL DEFAULT 0", and up to the first space that is "pid". New entries must keep exactly this
    // prefix.
    const std::string column = std::string(sql).substr(std::string("ALTER TABLE recordings ADD COLUMN ").size());
    if (columns.count(column.substr(0, column.find(' ')))) continue;
    if (auto added = exec(sql); !added) return added;
  }
  return exec(kRevisionTriggers);
}

// 0 until the first memo is inserted, which is below every revision the triggers give out.
std::int64_t RCSavedRecordingsModel::currentEntityRevision() const {
  auto get = db_->statement("SELECT CAST(value AS INTEGER) FROM store WHERE key = 'revision'");
  return get.row() ? get.integer(0) : 0;
}

// Strictly greater, so passing the value of an earlier currentEntityRevision() yields just what
// changed after it: with revisions 3, 5 and 6, asking since 5 returns the memo at 6. Deleted memos
// have no row and do not appear.
std::vector<RCSavedRecording> RCSavedRecordingsModel::recordingsChangedSinceEntityRevision(std::int64_t revision) const {
  std::vector<RCSavedRecording> out;
  for (const auto& r : recordings_)
    if (r.revision > revision) out.push_back(r);
  return out;
}

// A missing key gives nullopt, which differs from a key stored with an empty value.
std::optional<std::string> RCSavedRecordingsModel::valueForDatabaseProperty(const std::string& key) const {
  auto get = db_->statement("SELECT value FROM properties WHERE key = ?");
  get.bind(1, key);
  if (!get.row()) return std::nullopt;
  return get.text(0);
}

Status RCSavedRecordingsModel::setValueForDatabaseProperty(const std::string& value, const std::string& key) {
  auto put = db_->statement("INSERT INTO properties(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!put.bind(1, key).bind(2, value).run()) return failure("The database property was not stored");
  return platform::ok();
}

Status RCSavedRecordingsModel::deleteDatabaseProperty(const std::string& key) {
  auto drop = db_->statement("DELETE FROM properties WHERE key = ?");
  if (!drop.bind(1, key).run()) return failure("The database property was not removed");
  return platform::ok();
}

// Shared by the setters below. `sql` must take the value as its first parameter and the row id as
// its second.
Status RCSavedRecordingsModel::updateColumn(const std::string& uri, const char* sql, std::int64_t value) {
  auto r = recordingWithURIRepresentation(uri);
  if (!r) return RCError(kRCErrorNoSuchRecording, "No such recording");
  auto update = db_->statement(sql);
  if (!update.bind(1, value).bind(2, r->identifier).run()) return failure("The recording was not updated");
  if (auto loaded = load(); !loaded) return loaded;
  post(RCChangeType::Updated, uri);
  return platform::ok();
}

Status RCSavedRecordingsModel::setSorraPersistentID(const std::string& uri, std::int64_t pid) {
  return updateColumn(uri, "UPDATE recordings SET pid = ? WHERE id = ?", pid);
}

Status RCSavedRecordingsModel::setSynced(const std::string& uri, bool synced) {
  return updateColumn(uri, "UPDATE recordings SET synced = ? WHERE id = ?", synced ? 1 : 0);
}

Status RCSavedRecordingsModel::setPendingRestore(const std::string& uri, bool pending) {
  return updateColumn(uri, "UPDATE recordings SET pending_restore = ? WHERE id = ?", pending ? 1 : 0);
}

// 0 is the column's default and means no id was assigned, so it matches nothing. Among several
// memos with one id, one whose file exists wins, then the lowest identifier: of 3 and 7, 7 is
// returned if only its file exists, 3 if both do.
std::optional<RCSavedRecording> RCSavedRecordingsModel::recordingWithSorraPersistentID(std::int64_t pid) const {
  if (pid == 0) return std::nullopt;
  std::optional<RCSavedRecording> found;
  for (const auto& r : recordings_) {
    if (r.SorraPersistentID != pid) continue;
    const bool better = !found || (files::fileExists(r.path) && !files::fileExists(found->path)) ||
                        (files::fileExists(r.path) == files::fileExists(found->path) && r.identifier < found->identifier);
    if (better) found = r;
  }
  return found;
}

bool RCSavedRecordingsModel::hasExistingRecordingForAudioFile(const fs::path& audio) const {
  for (const auto& r : recordings_)
    if (r.path == audio) return true;
  return false;
}

// Runs `work` as one transaction: its row changes are all kept or all undone, and audio is removed
// only once the rows are certainly gone.
Status RCSavedRecordingsModel::performBlockAndWait(const std::function<Status()>& work) {
  // A nested call joins the outer transaction. It neither commits nor rolls back, so the outer
  // block must pass on its error for the changes to be undone.
  if (inTransaction_) return work();
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  inTransaction_ = true;
  removalsAfterCommit_.clear();
  Status done = work();
  inTransaction_ = false;
  if (done) done = exec("COMMIT");
  // Reached when the work failed or when COMMIT itself did. The waiting removals are dropped, so
  // the restored rows still have their audio, and the reload brings back entries that deletions
  // had already taken out of recordings_.
  if (!done) {
    (void)exec("ROLLBACK");
    removalsAfterCommit_.clear();
    (void)load();
    return done;
  }
  std::error_code ec;
  // A stop in this loop leaves files without rows, the same state as an interrupted single
  // deletion, and repair() deals with it in the same way.
  for (const auto& path : removalsAfterCommit_) {
    fs::remove(path, ec);
    fs::remove(path.string() + ".peaks", ec);
  }
  removalsAfterCommit_.clear();
  return platform::ok();
}

// Handling is on when the key has no row, so a new store starts with it enabled. Only the row's
// presence counts, not its value.
bool RCSavedRecordingsModel::orphanHandlingEnabled() const {
  auto get = db_->statement("SELECT value FROM store WHERE key = ?");
  get.bind(1, std::string(kOrphanHandlingOffKey));
  return !get.row();
}

// Kept in the database, so the choice outlasts a restart and the repair() inside the next open()
// already obeys it. Switching to the current state again changes nothing.
Status RCSavedRecordingsModel::setOrphanHandlingEnabled(bool enabled) {
  auto change = db_->statement(enabled ? "DELETE FROM store WHERE key = ?" : "INSERT OR REPLACE INTO store(key, value) VALUES(?, '1')");
  if (!change.bind(1, std::string(kOrphanHandlingOffKey)).run()) return failure("Orphan handling was not switched");
  return platform::ok();
}

// The same repair as at open, for a store already in use. load() must follow, as repair() does not
// touch recordings_; no change notifications are posted for rows it removes.
Status RCSavedRecordingsModel::performOrphanRecovery() {
  if (auto repaired = repair(); !repaired) return repaired;
  return load();
}

}  // namespace platform::voicememos
