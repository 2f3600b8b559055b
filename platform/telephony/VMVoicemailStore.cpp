#include "platform/telephony/VMVoicemailStore.h"

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/telephony/VMAudio.h"

namespace platform::telephony {

namespace {

Error vmError(std::int64_t code, const std::string& text) { return Error::withDescription(kVMErrorDomain, code, text); }

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY,
  remote_uid TEXT NOT NULL UNIQUE,
  sender TEXT NOT NULL,
  date REAL NOT NULL,
  duration REAL NOT NULL,
  flags INTEGER NOT NULL,
  transcript TEXT NOT NULL);
)SQL";

}  // namespace

Dictionary VMVoicemail::dictionary() const {
  return Dictionary{{"identifier", Value(identifier)}, {"remoteUID", Value(remoteUID)},
                    {"sender", Value(sender)},         {"date", Value(date)},
                    {"duration", Value(duration)},     {"flags", Value(flags)},
                    {"transcript", Value(transcript)}, {"audioPath", Value(audioPath.string())}};
}

VMVoicemailStore::VMVoicemailStore(Private, sqlite3* db, std::filesystem::path folder) : db_(db), folder_(std::move(folder)) {}
VMVoicemailStore::~VMVoicemailStore() { sqlite3_close_v2(db_); }

Result<std::unique_ptr<VMVoicemailStore>> VMVoicemailStore::open(const std::filesystem::path& folder) {
  if (auto made = files::createDirectory(folder, files::Intermediates::Create); !made) return made.error();
  const auto path = folder / "voicemail.db";
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string why;
  for (const char* sql : {"PRAGMA quick_check;", "PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;", kSchema}) {
    if (rc != SQLITE_OK) break;
    char* message = nullptr;
    rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (message) why = message;
    sqlite3_free(message);
  }
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    return std::make_unique<VMVoicemailStore>(Private{}, db, folder);
  }
  if (why.empty() && db) why = sqlite3_errmsg(db);
  sqlite3_close_v2(db);
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
    auto aside = files::setAsideDamagedFile(path);
    return vmError(2, "The voicemail store was damaged and set aside at " + (aside.ok() ? aside->string() : path.string()) +
                          "; it is not served as empty");
  }
  return vmError(1, "The voicemail store does not open: " + why);
}

Error VMVoicemailStore::failure(const std::string& what) const { return vmError(1, what + ": " + sqlite3_errmsg(db_)); }

Result<bool> VMVoicemailStore::addMessage(VMVoicemail message, const Data& audio) {
  if (message.remoteUID.empty() || message.remoteUID.size() > 64 ||
      message.remoteUID.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string::npos)
    return vmError(3, "A message's identifier is letters, digits, \"-\" and \"_\"");
  // Framing alone is not enough: a frame whose bits do not decode is no message either.
  auto samples = VMDecodeAMR(audio);
  if (!samples.ok()) return samples.error();
  auto duration = VMAMRDuration(audio);
  if (!duration.ok()) return duration.error();
  message.duration = *duration;
  {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db_, "SELECT 1 FROM messages WHERE remote_uid = ?", -1, &q, nullptr);
    sqlite3_bind_text(q, 1, message.remoteUID.c_str(), -1, SQLITE_TRANSIENT);
    const bool there = sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    if (there) return false;
  }
  // The audio goes first, under the server's identifier: a row is never without it.
  const auto audioPath = folder_ / (message.remoteUID + ".amr");
  if (auto written = files::writeAtomically(audioPath, audio, files::DataProtection::None); !written) return written.error();
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO messages (remote_uid, sender, date, duration, flags, transcript) VALUES (?,?,?,?,?,?)",
                     -1, &put, nullptr);
  sqlite3_bind_text(put, 1, message.remoteUID.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(put, 2, message.sender.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(put, 3, message.date);
  sqlite3_bind_double(put, 4, message.duration);
  sqlite3_bind_int64(put, 5, message.flags);
  sqlite3_bind_text(put, 6, message.transcript.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(put);
  sqlite3_finalize(put);
  if (rc != SQLITE_DONE) return failure("A message was not stored");
  return sqlite3_changes(db_) > 0;
}

Result<std::vector<VMVoicemail>> VMVoicemailStore::messages() {
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT id, remote_uid, sender, date, duration, flags, transcript FROM messages ORDER BY date DESC, id DESC",
                         -1, &q, nullptr) != SQLITE_OK)
    return failure("The messages do not prepare");
  auto text = [q](int c) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(q, c));
    return t ? std::string(t) : std::string();
  };
  std::vector<VMVoicemail> out;
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    VMVoicemail m;
    m.identifier = sqlite3_column_int64(q, 0);
    m.remoteUID = text(1);
    m.sender = text(2);
    m.date = sqlite3_column_double(q, 3);
    m.duration = sqlite3_column_double(q, 4);
    m.flags = sqlite3_column_int64(q, 5);
    m.transcript = text(6);
    m.audioPath = folder_ / (m.remoteUID + ".amr");
    out.push_back(std::move(m));
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return failure("The messages do not read");
  return out;
}

Result<std::vector<VMVoicemail>> VMVoicemailStore::changeFlags(const std::vector<std::int64_t>& identifiers, std::int64_t set,
                                                               std::int64_t clear) {
  auto all = messages();
  if (!all.ok()) return all.error();
  std::vector<VMVoicemail> changed;
  for (std::int64_t id : identifiers) {
    auto found = std::find_if(all->begin(), all->end(), [id](const VMVoicemail& m) { return m.identifier == id; });
    if (found == all->end()) return vmError(4, "No voicemail message has the identifier " + std::to_string(id));
    if (std::any_of(changed.begin(), changed.end(), [id](const VMVoicemail& m) { return m.identifier == id; })) continue;
    VMVoicemail m = *found;
    m.flags = (m.flags | set) & ~clear;
    changed.push_back(std::move(m));
  }
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failure("The flags do not change");
  for (const VMVoicemail& m : changed) {
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db_, "UPDATE messages SET flags = ? WHERE id = ?", -1, &put, nullptr);
    sqlite3_bind_int64(put, 1, m.flags);
    sqlite3_bind_int64(put, 2, m.identifier);
    const int rc = sqlite3_step(put);
    sqlite3_finalize(put);
    if (rc != SQLITE_DONE) {
      Error e = failure("A message's flags were not stored");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return e;
    }
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error e = failure("The flags were not committed");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return e;
  }
  // Only once the row says so: a message deleted for good has no audio to keep.
  for (const VMVoicemail& m : changed) {
    if (m.flags & kVMFlagDeleted) {
      std::error_code ec;
      std::filesystem::remove(m.audioPath, ec);
    }
  }
  return changed;
}

Status VMVoicemailStore::removeAll() {
  auto all = messages();
  if (!all.ok()) return all.error();
  if (sqlite3_exec(db_, "DELETE FROM messages", nullptr, nullptr, nullptr) != SQLITE_OK) return failure("The messages were not removed");
  for (const VMVoicemail& m : *all) {
    std::error_code ec;
    std::filesystem::remove(m.audioPath, ec);
  }
  return ok();
}

}  // namespace platform::telephony
