// The voice-memo store: the recordings in one SQLite file (WAL, synchronous FULL) beside
// their M4A files, under the device root, and the model the recorder shows, on the main
// queue.
//
// Contract:
// - A recording is a row: title, date, duration, file, URI ("x-coredata://<store>/Recording/p<id>",
//   its identity), and the pending-restore and being-modified marks. A row is written only
//   once its audio is whole on disk (a recording in progress: its row carries the
//   being-modified mark from its first block on); the answer of a write comes after the
//   commit.
// - Opening checks the store: a memo left being modified (its recorder died) keeps the
//   audio its file holds up to the last block written, its duration measured from it and
//   its mark cleared, once; one whose file holds no audio at all is removed; a row whose
//   file is gone (a deletion cut short) goes; temporary files, composition folders and
//   audio files no row names are removed.
// - A database that does not read is set aside ("<name>.damaged") and the store then
//   refuses to open, with kRCErrorDamaged, until the set-aside marker is removed: it is
//   never taken as empty and written over. The setting "DatabaseFails" (domain
//   "com.orvek.voicememos") makes opening fail with kRCErrorDatabase.
// - Every change posts RCSavedRecordingsModelDidChangeNotification on the main queue's
//   notification centre, with "type" (0 inserted, 1 updated, 2 deleted) and "recording"
//   (the URI). deleteRecording drops the row from count() at once; the notice follows on the
//   main queue's next turn. Called on another thread than the one that opened the model (the main
//   queue's), a deletion is carried to the main queue (its answer says only that it was
//   accepted); a model closed before it runs deletes nothing.
// - Titles: at most kRCMaxTitleBytes bytes of UTF-8 without control characters; others are
//   refused with kRCErrorBadTitle and nothing is written.
// - The insert (the voicemail tab's "save to voice memos"): any audio file FFmpeg decodes,
//   stored as a new M4A memo; one that does not decode is refused and nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"
#include "platform/base/Value.h"

namespace platform::voicememos {

inline constexpr const char* kRCErrorDomain = "com.orvek.voicememos";
inline constexpr const char* kRCSettingsDomain = "com.orvek.voicememos";
inline constexpr const char* kRCRecordingsFolder = "/var/mobile/Media/Recordings";
inline constexpr const char* kRCDatabaseName = "Recordings.db";
inline constexpr const char* kRCSavedRecordingsModelDidChangeNotification = "RCSavedRecordingsModelDidChangeNotification";
inline constexpr const char* kRCSavedRecordingsModelChangeTypeUserInfoKey = "type";
inline constexpr const char* kRCSavedRecordingsModelChangedRecordingUserInfoKey = "recording";
inline constexpr std::size_t kRCMaxTitleBytes = 1024;
inline constexpr const char* kRCDefaultRecordingTitle = "New Recording";

enum RCErrorCode {
  kRCErrorDatabase = 1,
  kRCErrorDamaged = 2,
  kRCErrorBadTitle = 3,
  kRCErrorNoSuchRecording = 4,
  kRCErrorAudio = 5,
  kRCErrorCaptureFailed = 6,
  kRCErrorTrimFailed = 7,
  kRCErrorExportFailed = 8,
  kRCErrorBadURL = 9,
  kRCErrorNoSuchRoute = 10,
  kRCErrorExportCancelled = 11,
};

enum class RCChangeType : std::int64_t { Inserted = 0, Updated = 1, Deleted = 2 };

struct RCSavedRecording {
  std::int64_t identifier = 0;
  std::string title;
  double date = 0;  // Unix seconds
  double duration = 0;
  std::filesystem::path path;
  std::string URIRepresentation;
  bool pendingRestore = false;
  bool beingModified = false;
  // The identifier the computer's copy shares (0: none yet), whether the memo was synced,
  // and the entity revision of its last change of content.
  std::int64_t SorraPersistentID = 0;
  bool synced = false;
  std::int64_t revision = 0;
  bool isContentBeingModified() const { return beingModified; }
  // The title, or the store's default name when it is empty.
  std::string titleDisallowingEmptyString() const { return title.empty() ? std::string(kRCDefaultRecordingTitle) : title; }
  bool operator==(const RCSavedRecording& o) const { return URIRepresentation == o.URIRepresentation; }
};

class RCSavedRecordingsModel {
 public:
  // The model of the main queue, over the device root's store; opened once, its failure
  // kept (the app shows the database alert).
  static Result<std::shared_ptr<RCSavedRecordingsModel>> sharedModel();
  static void resetSharedModelForTesting();
  static Result<std::unique_ptr<RCSavedRecordingsModel>> open(const std::filesystem::path& folder);
  ~RCSavedRecordingsModel();
  RCSavedRecordingsModel(const RCSavedRecordingsModel&) = delete;
  RCSavedRecordingsModel& operator=(const RCSavedRecordingsModel&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& storeIdentifier() const { return storeID_; }
  // What opening repaired, for the log and tests: memos whose mark was cleared, rows and
  // files removed.
  struct Repairs {
    std::vector<std::string> markCleared;
    std::size_t rowsRemoved = 0;
    std::size_t filesRemoved = 0;
  };
  const Repairs& repairs() const { return repairs_; }

  // Newest first.
  std::size_t count() const { return recordings_.size(); }
  const RCSavedRecording& recordingAtIndex(std::size_t index) const { return recordings_.at(index); }
  const std::vector<RCSavedRecording>& recordings() const { return recordings_; }
  std::optional<RCSavedRecording> recordingWithURIRepresentation(const std::string& uri) const;
  std::optional<std::size_t> indexOfRecording(const std::string& uri) const;
  // Whether the text is a URI of this store (its scheme, its store identifier, a row form).
  bool isURIOfThisStore(const std::string& uri) const;

  // A new memo being recorded: its row (being modified) and the file its audio goes to.
  Result<RCSavedRecording> beginNewRecording(const std::string& title, double date);
  Status setBeingModified(const std::string& uri, bool modified);
  // Its audio file holds `duration` seconds now; the mark is cleared.
  Status finishModifying(const std::string& uri, double duration);
  Status setTitle(const std::string& uri, const std::string& title);
  // A finished audio file `audio` (in this store's folder) becomes a new memo.
  Result<RCSavedRecording> insertFinishedFile(const std::filesystem::path& audio, const std::string& title, double date,
                                              double duration);
  // The voicemail tab's "save to voice memos".
  Result<RCSavedRecording> insertRecordingFromAudioFile(const std::filesystem::path& source, const std::string& title,
                                                        double date);
  Status deleteRecording(const std::string& uri);
  void saveIfNecessary() {}

  // What the media-sync plug-in keeps in the store.
  //
  // - The entity revision counts changes of content (a memo inserted, its title, date,
  //   length or file changed); each memo carries the revision of its last such change, so
  //   recordingsChangedSinceEntityRevision tells what changed since a sync. Sync marks,
  //   PIDs and restore marks do not count.
  // - Database properties are texts by key, kept in the same file.
  // - performBlockAndWait runs `work` as one transaction: its writes are committed together
  //   when it answers success, and none of them when it fails or the process dies meanwhile;
  //   the files its deletions drop go only after the commit.
  // - Orphan handling (the repair on opening, of rows without files and files without rows)
  //   can be switched off, persistently, while a sync brings files in before their rows:
  //   while it is off, opening keeps audio files that no row names.
  std::int64_t currentEntityRevision() const;
  std::vector<RCSavedRecording> recordingsChangedSinceEntityRevision(std::int64_t revision) const;
  std::optional<std::string> valueForDatabaseProperty(const std::string& key) const;
  Status setValueForDatabaseProperty(const std::string& value, const std::string& key);
  Status deleteDatabaseProperty(const std::string& key);
  Status setSorraPersistentID(const std::string& uri, std::int64_t pid);
  Status setSynced(const std::string& uri, bool synced);
  Status setPendingRestore(const std::string& uri, bool pending);
  // The memo of a PID: of several that share one, the one whose audio is in place, the
  // oldest row first.
  std::optional<RCSavedRecording> recordingWithSorraPersistentID(std::int64_t pid) const;
  bool hasExistingRecordingForAudioFile(const std::filesystem::path& audio) const;
  Status performBlockAndWait(const std::function<Status()>& work);
  // A deletion on the caller's thread, for an owner that serialises its own access to a
  // model it opened (a plug-in's model queue) rather than the main queue's shared model.
  Status deleteRecordingNow(const std::string& uri);
  Status setOrphanHandlingEnabled(bool enabled);
  bool orphanHandlingEnabled() const;
  // Reads the rows again: another process (the recorder) may have changed them.
  Status reload() { return load(); }
  // The repair of opening, run again (orphan handling switched back on).
  Status performOrphanRecovery();
  // A file name in the folder for a memo of that date that neither a file nor a row uses.
  std::filesystem::path newAudioPath(double date) const;

  struct Private {};
  RCSavedRecordingsModel(Private, std::unique_ptr<sqlite::Database> db, std::filesystem::path folder);

 private:
  Status load();
  Status repair();
  Status exec(const std::string& sql);
  Error failure(const std::string& what) const;
  void post(RCChangeType type, const std::string& uri);
  Status migrate();
  Status updateColumn(const std::string& uri, const char* sql, std::int64_t value);
  std::string uriOf(std::int64_t id) const;

  std::unique_ptr<sqlite::Database> db_;
  std::filesystem::path folder_;
  std::string storeID_;
  std::vector<RCSavedRecording> recordings_;
  Repairs repairs_;
  std::thread::id owner_;  // the main queue's thread, where the model was opened
  bool inTransaction_ = false;
  std::vector<std::filesystem::path> removalsAfterCommit_;
  // Held only by the model: a deletion carried to the main queue finds the model gone
  // rather than touching freed memory.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

Status RCValidateTitle(const std::string& title);
Error RCError(int code, const std::string& description);
// The device settings of "com.orvek.voicememos", read afresh.
bool RCSetting(const char* key);
double RCSettingSeconds(const char* key);

}  // namespace platform::voicememos
