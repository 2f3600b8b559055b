// The call history: one SQLite file (WAL) under the device root, written by telephonyd as
// each call ends and read by the user's own processes (the phone application, the sqlite3
// shell).
//
// Contract:
// - The history is its user's alone: its folder is made 0700 and its files 0600 (an
//   existing history opened is made so).
// - A call is recorded once: its row is keyed by the call's unique identifier, and a second
//   add of the same call (a restarted telephonyd ending a call it had already written) is
//   kept out and answers false.
// - Every add is one transaction with synchronous=FULL: once add() returns, the row is on
//   disk.
// - A file that does not read as a call history (not SQLite, or damaged) is never served
//   as empty: it is set aside once under its own name (setAsideDamagedDatabase,
//   platform/base/DamagedDatabase.h) and a fresh history opens at the path, so that the
//   calls that end from then on are kept. The notice of it lies beside the path
//   ("<file>.set-aside") until recents has told the user (takeDamagedDatabaseNotice); a
//   damaged file that cannot be moved makes open() fail with kCHErrorDamaged. The whole
//   file is checked at the first open in a process, again once the file was replaced or
//   written in place, and again after SQLite reported damage in it to any call.
// - Deletions pass the kill point "callhistory:deleting" inside their transaction, before
//   it commits.
// - Filters are typed: no caller text reaches the SQL but as a bound value.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"
#include "platform/base/Value.h"

namespace platform::telephony {

inline constexpr const char* kCHErrorDomain = "com.orvek.callhistory";
inline constexpr const char* kCHCallHistoryPath = "/var/mobile/Library/CallHistoryDB/CallHistory.storedata";
inline constexpr const char* kCHRecentCallsChangedNotification = "com.orvek.callhistory.RecentCallsChanged";
enum CHErrorCode : std::int64_t { kCHErrorDatabase = 1, kCHErrorDamaged = 2, kCHErrorInvalidArgument = 3 };

// A call's status in the history. AnsweredElsewhere: an incoming call that rang here and
// was taken on another of the user's devices (it is neither missed nor connected here).
enum class CHCallStatus : std::int64_t { Answered = 1, Missed = 2, Cancelled = 3, Failed = 4, Busy = 5, AnsweredElsewhere = 6 };
inline constexpr std::int64_t kCHCallStatusLast = 6;

// A call's text-telephone kind: 0 a voice call, 1 direct, 2 through a relay service.
enum CHTTYType : std::int64_t { kCHTTYTypeNone = 0, kCHTTYTypeDirect = 1, kCHTTYTypeRelay = 2 };

// A call's media: an audio call, or a video call (with its data usage).
enum CHMediaType : std::int64_t { kCHMediaTypeAudio = 1, kCHMediaTypeVideo = 2 };

struct CHRecentCall {
  std::int64_t rowID = 0;
  std::string uniqueID;
  std::string callerID;  // the number as dialled or as the network gave it
  std::string provider;
  double date = 0;       // seconds since 1970, when the call began
  double duration = 0;   // seconds connected
  CHCallStatus status = CHCallStatus::Answered;
  bool originated = true;
  bool read = true;
  std::int64_t disconnectReason = 0;
  std::int64_t bytesOfDataUsed = 0;
  bool callerIdIsBlocked = false;  // the caller withheld the number (callerID is then empty)
  std::string callerNetworkName;   // the name the network gave with the number, if any
  std::int64_t ttyType = kCHTTYTypeNone;
  std::int64_t mediaType = kCHMediaTypeAudio;
  // The country of the network the phone was on when the call was made ("GB"), in which a
  // national caller number is read; empty when the network named none.
  std::string isoCountryCode;

  Dictionary dictionary() const;
  static std::optional<CHRecentCall> fromDictionary(const Dictionary& d);
};

struct CHFilter {
  std::optional<CHCallStatus> status;
  std::optional<bool> originated;
  std::optional<bool> read;
  std::optional<std::string> callerID;
  std::int64_t limit = 0;  // 0: all
};

class CHCallHistoryStore {
 public:
  static Result<std::unique_ptr<CHCallHistoryStore>> open(const std::filesystem::path& path);
  ~CHCallHistoryStore();
  CHCallHistoryStore(const CHCallHistoryStore&) = delete;
  CHCallHistoryStore& operator=(const CHCallHistoryStore&) = delete;

  // True when the call was added, false when it was there already.
  Result<bool> addCall(const CHRecentCall& call);
  // Newest first.
  Result<std::vector<CHRecentCall>> recentCalls(const CHFilter& filter = {});
  Result<std::int64_t> unreadCallCount();
  Status markAllCallsRead();
  // Only the audio calls: a call whose provider names video (as "...video...") keeps its mark.
  Status markAudioCallsRead();
  // Exactly the calls named, in one transaction: a process killed on the way leaves every
  // one of them or none deleted. The count deleted.
  Result<std::int64_t> deleteCalls(const std::vector<std::string>& uniqueIDs);
  // Every call, in one transaction.
  Result<std::int64_t> deleteAllCalls();

  struct Private {};
  CHCallHistoryStore(Private, std::unique_ptr<sqlite::Database> db, std::string path);

 private:
  Error failure(const std::string& what) const;
  // Passes the deletions' kill point, then commits.
  Result<std::int64_t> commitDeletion(sqlite::Transaction& transaction, std::int64_t count);
  std::unique_ptr<sqlite::Database> db_;
  std::string path_;
};

// The notice beside the device root's history of a damaged one set aside, for the processes
// that show the history without opening it; take removes it, once the user was told.
std::optional<files::DamagedDatabaseNotice> CHCallHistorySetAsideNotice();
std::optional<files::DamagedDatabaseNotice> CHTakeCallHistorySetAsideNotice();

}  // namespace platform::telephony
