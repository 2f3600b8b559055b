// The voicemail store: the messages in SQLite (WAL) with their audio files (AMR-NB) beside
// it, under the device root; cubrand's voicemail service fills it from the carrier's server.
//
// Contract:
// - A message is stored once, keyed by the server's identifier; its audio file is written
//   (atomically, flushed) before its row, so a row always has its audio, and a message
//   whose audio does not decode as AMR-NB is refused with nothing written.
// - Flags: kVMFlagRead and kVMFlagDeleted as the server marks them; kVMFlagTrashed while
//   the message lies in the deleted list (restored, it leaves it). A message deleted for
//   good keeps its row with kVMFlagDeleted, and its audio file goes.
// - changeFlags changes the rows of the identifiers in one transaction, or none of them
//   when an identifier is no message here.
// - A database that does not read is set aside and never served as empty (as the call
//   history, CHCallHistory.h).
// - The store is its user's alone: its folder is made 0700 and its files 0600 (an existing
//   store opened is made so).
// - A transcript carries the server's confidence (0 to 1; not a number when it gave none
//   that reads), its confidence rating (0 none, 1 to 3 a level of its own) and its word
//   segments, UTF-16 ranges of the text each with a confidence and a rating. A transcript
//   the server sent without them (an older server, or a store of before they were kept)
//   reads as fully trusted: confidence 1, rating 0, no segments, as it was shown then.
// - transcriptionRated: the user rated the transcript once; it is not asked again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"
#include "platform/base/Value.h"

namespace platform::telephony {

inline constexpr const char* kVMErrorDomain = "com.orvek.voicemail";
// The carrier's data activation for the mailbox: 54, 55 and 57 say the plan has no such
// data; any other code is a failure on the way.
inline constexpr const char* kVMPDPActivationErrorDomain = "com.orvek.voicemail.activation";
inline constexpr const char* kVMVoicemailFolder = "/var/mobile/Library/Voicemail";
inline constexpr const char* kVMVoicemailChangedNotification = "com.orvek.voicemail.VoicemailsChanged";
// kVMFlagBlocked: the server's word that the sender is a number the user blocked.
// kVMFlagPendingMove: the phone asked the server to move the message between inbox and
// trash. kVMFlagDetached: the message is the phone's alone (the server no longer holds
// it): it moves between inbox and trash locally, and the server hears nothing of it.
// The first four are the bits the server knows; the values are those stored files hold.
enum VMFlag : std::int64_t {
  kVMFlagRead = 1,
  kVMFlagDeleted = 2,
  kVMFlagTrashed = 4,
  kVMFlagBlocked = 8,
  kVMFlagPendingMove = 16,
  kVMFlagDetached = 64,
};
inline constexpr std::int64_t kVMServerFlags = kVMFlagRead | kVMFlagDeleted | kVMFlagTrashed | kVMFlagBlocked;

struct VMTranscriptSegment {
  std::int64_t location = 0;  // UTF-16
  std::int64_t length = 0;
  double confidence = 0;
  std::int64_t confidenceRating = 0;
  bool operator==(const VMTranscriptSegment&) const = default;
};

// What the server tells of a transcript's quality, beside its text: on the line
// "CONFIDENCE,RATING" then ";LOCATION,LENGTH,CONFIDENCE,RATING" a segment (no spaces).
struct VMTranscriptDetails {
  double confidence = 1;
  std::int64_t confidenceRating = 0;
  std::vector<VMTranscriptSegment> segments;
  bool operator==(const VMTranscriptDetails&) const = default;
};
inline constexpr std::size_t kVMMaximumTranscriptSegments = 2000;
// An error for a field that does not read, a rating outside 0 to 3, a range that is
// negative or past 1,000,000, or more than kVMMaximumTranscriptSegments segments.
Result<VMTranscriptDetails> VMParseTranscriptDetails(const std::string& field);
std::string VMTranscriptDetailsField(const VMTranscriptDetails& details);

struct VMVoicemail {
  std::int64_t identifier = 0;
  std::string remoteUID;
  std::string sender;
  double date = 0;
  double duration = 0;
  std::int64_t flags = 0;
  std::string transcript;
  double transcriptConfidence = 1;
  std::int64_t transcriptConfidenceRating = 0;
  std::vector<VMTranscriptSegment> transcriptSegments;
  bool transcriptionRated = false;
  std::filesystem::path audioPath;
  // The transcript's quality as the keys "transcriptConfidence" (absent when not a
  // number), "transcriptConfidenceRating", "transcriptSegments" (the line's field) and
  // "transcriptionRated".
  Dictionary dictionary() const;
  // The message its dictionary names: every key of its kind, "transcriptConfidence" may be
  // left out (not a number), and the segments' field reads; none otherwise.
  static std::optional<VMVoicemail> fromDictionary(const Dictionary& d);
  void setTranscriptDetails(const VMTranscriptDetails& details);
  // The line's field: a field that does not read leaves the transcript without a usable
  // confidence (not a number), so it is not shown as trusted text, and answers the error.
  Status readTranscriptField(const std::string& field);
};

class VMVoicemailStore {
 public:
  // The folder holds "voicemail.db" and the audio files "<identifier>.amr".
  static Result<std::unique_ptr<VMVoicemailStore>> open(const std::filesystem::path& folder);
  ~VMVoicemailStore();
  VMVoicemailStore(const VMVoicemailStore&) = delete;
  VMVoicemailStore& operator=(const VMVoicemailStore&) = delete;

  // True when the message was added, false when it was there already.
  Result<bool> addMessage(VMVoicemail message, const Data& audio);
  Result<std::vector<VMVoicemail>> messages();
  // Sets then clears the flags of each message; answers the changed messages.
  Result<std::vector<VMVoicemail>> changeFlags(const std::vector<std::int64_t>& identifiers, std::int64_t set, std::int64_t clear);
  // Every row and its audio, for a mailbox that starts over (the server sends it again).
  Status removeAll();
  // The user's rating of the message's transcript was reported: it is not asked again.
  Status markTranscriptionRated(std::int64_t identifier);

  struct Private {};
  VMVoicemailStore(Private, std::unique_ptr<sqlite::Database> db, std::filesystem::path folder);

 private:
  Error failure(const std::string& what) const;
  // Adds the transcript quality columns to a store made before them, in one transaction.
  static Status migrate(sqlite::Database& db);
  std::unique_ptr<sqlite::Database> db_;
  std::filesystem::path folder_;
};

}  // namespace platform::telephony
