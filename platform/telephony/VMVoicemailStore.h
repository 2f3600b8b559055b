// The voicemail store: the messages in SQLite (WAL) with their audio files (AMR-NB) beside
// it, under the device root; telephonyd fills it from the carrier's server.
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
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::telephony {

inline constexpr const char* kVMErrorDomain = "com.orvek.voicemail";
inline constexpr const char* kVMVoicemailFolder = "/var/mobile/Library/Voicemail";
inline constexpr const char* kVMVoicemailChangedNotification = "com.orvek.voicemail.VoicemailsChanged";
// kVMFlagBlocked: the server's word that the sender is a number the user blocked.
enum VMFlag : std::int64_t { kVMFlagRead = 1, kVMFlagDeleted = 2, kVMFlagTrashed = 4, kVMFlagBlocked = 8 };

struct VMVoicemail {
  std::int64_t identifier = 0;
  std::string remoteUID;
  std::string sender;
  double date = 0;
  double duration = 0;
  std::int64_t flags = 0;
  std::string transcript;
  std::filesystem::path audioPath;
  Dictionary dictionary() const;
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

  struct Private {};
  VMVoicemailStore(Private, sqlite3* db, std::filesystem::path folder);

 private:
  Error failure(const std::string& what) const;
  sqlite3* db_;
  std::filesystem::path folder_;
};

}  // namespace platform::telephony
