/*
 * Keeps voicemail messages as rows of a SQLite table and their audio as files beside it, and turns
 * transcript quality between structs, a compact text field and dictionaries. The static open
 * prepares the files, creates or migrates the table and hands out the store object, whose other
 * methods share that one connection and folder. A row and its file are tied by the server's
 * identifier alone: the path is built from it and not stored. Adding writes the file before the
 * row, while deleting changes the rows before it removes files, so a failure between the two steps
 * leaves at most a file too many. changeFlags and removeAll both start from the full list that
 * messages() reads.
 */
#include "platform/telephony/VMVoicemailStore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"
#include "platform/telephony/VMAudio.h"

namespace platform::telephony {

namespace {

// The codes used here: 1 the database did not do its work, 2 the database was damaged and set
// aside, 3 a malformed server identifier, 4 no message with that row identifier, 5 an unreadable
// transcript field. Errors from preparing the files, decoding the audio or writing it are passed
// on as they come.
Error vmError(std::int64_t code, const std::string& text) { return Error::withDescription(kVMErrorDomain, code, text); }

// UNIQUE on remote_uid is what lets addMessage's INSERT OR IGNORE skip a message that is already
// there. transcript_confidence alone may be NULL, which stands for a confidence that is not a
// number.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY,
  remote_uid TEXT NOT NULL UNIQUE,
  sender TEXT NOT NULL,
  date REAL NOT NULL,
  duration REAL NOT NULL,
  flags INTEGER NOT NULL,
  transcript TEXT NOT NULL,
  transcript_confidence REAL DEFAULT 1,
  transcript_rating INTEGER NOT NULL DEFAULT 0,
  transcript_segments TEXT NOT NULL DEFAULT '',
  transcription_rated INTEGER NOT NULL DEFAULT 0);
)SQL";

// The columns a store of before the transcript's quality lacks; their defaults read its
// transcripts as they were shown then.
constexpr const char* kMigration = R"SQL(
ALTER TABLE messages ADD COLUMN transcript_confidence REAL DEFAULT 1;
ALTER TABLE messages ADD COLUMN transcript_rating INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN transcript_segments TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN transcription_rated INTEGER NOT NULL DEFAULT 0;
)SQL";

// Keeps empty parts, so a caller can count fields strictly: "a,,b" gives three parts. An empty
// text gives no parts at all.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) out.push_back(part);
  // getline reports no empty part after a final separator, so it is added here: "1,2," gives "1",
  // "2" and "", and the field count shows the stray comma.
  if (!text.empty() && text.back() == by) out.emplace_back();
  return out;
}

// The whole text must be one number: strtod has to stop exactly at its end, so "0.5x" is refused.
// A value too large for a double comes back infinite and is refused too. "nan" is accepted, which
// lets the text numberText writes for a missing confidence be read again.
bool readDouble(const std::string& text, double& out) {
  if (text.empty() || text.size() > 32) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && !std::isinf(out);
}

// Digits only, so a sign or a space is refused. Seven digits are enough for the largest limit in
// use, 1000000, and keep stoll from ever overflowing and throwing. When the value is above the
// limit, out has already been written, so callers must drop it on false.
bool readInteger(const std::string& text, std::int64_t most, std::int64_t& out) {
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(text);
  return out <= most;
}

// Nine significant digits at most, so 0.87 is written "0.87" and 1 is written "1". Not-a-number
// gets one fixed spelling, whatever its sign, that readDouble takes back.
std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  std::ostringstream out;
  out.precision(9);
  out << value;
  return out.str();
}

}  // namespace

// Splits by ";" first and by "," second. "0.9,2;0,5,0.8,1" gives confidence 0.9 with rating 2, and
// one segment at location 0 of length 5 with confidence 0.8 and rating 1. One bad segment refuses
// the whole field; no partial result is returned.
Result<VMTranscriptDetails> VMParseTranscriptDetails(const std::string& field) {
  const auto bad = [](const std::string& why) { return vmError(5, "A transcript's confidence does not read: " + why); };
  const auto groups = split(field, ';');
  // This must come before the count below: with no groups, size() - 1 would wrap round to a huge
  // unsigned number.
  if (groups.empty()) return bad("empty");
  if (groups.size() - 1 > kVMMaximumTranscriptSegments) return bad("too many segments");
  VMTranscriptDetails details;
  const auto head = split(groups[0], ',');
  if (head.size() != 2 || !readDouble(head[0], details.confidence) || !readInteger(head[1], 3, details.confidenceRating))
    return bad("not CONFIDENCE,RATING");
  // Group 0 was the head, so segments start at 1. A trailing ";" leaves an empty last group, which
  // has no four parts and is refused.
  for (std::size_t i = 1; i < groups.size(); ++i) {
    const auto f = split(groups[i], ',');
    VMTranscriptSegment segment;
    if (f.size() != 4 || !readInteger(f[0], 1000000, segment.location) || !readInteger(f[1], 1000000, segment.length) ||
        !readDouble(f[2], segment.confidence) || !readInteger(f[3], 3, segment.confidenceRating))
      return bad("a segment is not LOCATION,LENGTH,CONFIDENCE,RATING");
    details.segments.push_back(segment);
  }
  return details;
}

namespace {

// The segments as the line and the store's column write them, ";" between two.
std::string segmentsField(const std::vector<VMTranscriptSegment>& segments) {
  std::string out;
  for (const VMTranscriptSegment& s : segments)
    out += (out.empty() ? "" : ";") + std::to_string(s.location) + "," + std::to_string(s.length) + "," + numberText(s.confidence) +
           "," + std::to_string(s.confidenceRating);
  return out;
}

}  // namespace

// The inverse of VMParseTranscriptDetails, but for digits beyond the nine that numberText keeps.
// Without segments no ";" is written, as the parser would take it for an empty segment: confidence
// 1 and rating 0 alone give "1,0".
std::string VMTranscriptDetailsField(const VMTranscriptDetails& details) {
  const std::string segments = segmentsField(details.segments);
  return numberText(details.confidence) + "," + std::to_string(details.confidenceRating) + (segments.empty() ? "" : ";" + segments);
}

void VMVoicemail::setTranscriptDetails(const VMTranscriptDetails& details) {
  transcriptConfidence = details.confidence;
  transcriptConfidenceRating = details.confidenceRating;
  transcriptSegments = details.segments;
}

// On failure the earlier confidence, rating and segments are all replaced, so nothing of a former
// transcript's quality stays beside the new state. The message remains usable; the error only
// tells the caller why.
Status VMVoicemail::readTranscriptField(const std::string& field) {
  auto details = VMParseTranscriptDetails(field);
  if (!details.ok()) {
    setTranscriptDetails({std::nan(""), 0, {}});
    return details.error();
  }
  setTranscriptDetails(*details);
  return ok();
}

// "transcriptSegments" holds the full field with confidence and rating in front, not just the
// segments, because fromDictionary runs it through the same parser.
Dictionary VMVoicemail::dictionary() const {
  Dictionary d{{"identifier", Value(identifier)}, {"remoteUID", Value(remoteUID)},
               {"sender", Value(sender)},         {"date", Value(date)},
               {"duration", Value(duration)},     {"flags", Value(flags)},
               {"transcript", Value(transcript)}, {"audioPath", Value(audioPath.string())},
               {"transcriptConfidenceRating", Value(transcriptConfidenceRating)},
               {"transcriptSegments", Value(VMTranscriptDetailsField({transcriptConfidence, transcriptConfidenceRating, transcriptSegments}))},
               {"transcriptionRated", Value(transcriptionRated)}};
  // The key is left out for not-a-number, and fromDictionary turns its absence back into one.
  if (!std::isnan(transcriptConfidence)) d.set("transcriptConfidence", Value(transcriptConfidence));
  return d;
}

std::optional<VMVoicemail> VMVoicemail::fromDictionary(const Dictionary& d) {
  const auto* remoteUID = d["remoteUID"].asString();
  const auto* sender = d["sender"].asString();
  const auto* transcript = d["transcript"].asString();
  const auto* audioPath = d["audioPath"].asString();
  const auto* field = d["transcriptSegments"].asString();
  const Value& rated = d["transcriptionRated"];
  // The types are checked before a value is read, so a wrong kind refuses the message instead of
  // being converted. The rated mark must be a real Bool; an integer 1 does not pass.
  if (!remoteUID || !sender || !transcript || !audioPath || !field || !d["identifier"].isInteger() ||
      !d["flags"].isInteger() || !d["transcriptConfidenceRating"].isInteger() || !d["date"].isNumber() ||
      !d["duration"].isNumber() || rated.type() != ValueType::Bool)
    return std::nullopt;
  const Value& confidence = d["transcriptConfidence"];
  if (!confidence.isNull() && !confidence.isNumber()) return std::nullopt;
  auto details = VMParseTranscriptDetails(*field);
  if (!details.ok()) return std::nullopt;
  VMVoicemail m;
  m.identifier = d["identifier"].int64Value();
  m.remoteUID = *remoteUID;
  m.sender = *sender;
  m.date = d["date"].doubleValue();
  m.duration = d["duration"].doubleValue();
  m.flags = d["flags"].int64Value();
  m.transcript = *transcript;
  // Confidence and rating come from their own keys, and only the segments from the parsed field,
  // where the confidence was cut to nine digits.
  m.transcriptConfidence = confidence.isNull() ? std::nan("") : confidence.doubleValue();
  m.transcriptConfidenceRating = d["transcriptConfidenceRating"].int64Value();
  m.transcriptSegments = std::move(details->segments);
  m.transcriptionRated = rated.boolValue();
  m.audioPath = *audioPath;
  return m;
}

Status VMVoicemailStore::migrate(sqlite::Database& db) {
  {
    // SQLite's ADD COLUMN has no "if not exists", so a second run would fail on a duplicate
    // column. One column answers for all four, as they are added in one transaction. The
    // surrounding block ends this query before that transaction begins.
    auto has = db.prepare("SELECT 1 FROM pragma_table_info('messages') WHERE name = 'transcript_confidence'");
    if (!has) return has.error();
    auto found = has->step();
    if (!found) return found.error();
    if (*found) return ok();
  }
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return transaction.error();
  if (auto altered = db.exec(kMigration); !altered) return altered;
  return transaction->commit();
}

// The Private tag keeps construction in open's hands, while the constructor stays public so that
// make_unique can call it.
VMVoicemailStore::VMVoicemailStore(Private, std::unique_ptr<sqlite::Database> db, std::filesystem::path folder)
    : db_(std::move(db)), folder_(std::move(folder)) {}
VMVoicemailStore::~VMVoicemailStore() = default;

Result<std::unique_ptr<VMVoicemailStore>> VMVoicemailStore::open(const std::filesystem::path& folder) {
  // The messages are for the user's processes alone: SQLite gives its journal files the
  // database's mode, and the audio is written for its owner only.
  const auto path = folder / "voicemail.db";
  if (auto made = files::prepareOwnDatabaseFiles(path); !made) return made.error();
  // The busy time-out comes before the first statement: the daemon and its clients open
  // the store at the same time, and a check or the switch to WAL that met another's lock
  // would fail the open outright, dropping the message being stored. A file that fails
  // the check goes aside with its log, which would otherwise be replayed into the fresh one.
  auto opened = sqlite::Database::open(path, {.writeAheadLog = true, .fullSync = true, .checkDamage = true});
  std::optional<Error> failure;
  if (opened) {
    // The schema goes first: it creates a missing table with all columns and leaves an existing
    // one as it is. Were migrate run first on a new database, it would find no column and then
    // fail to alter a table that does not exist.
    Status ready = (*opened)->exec(kSchema);
    if (ready) ready = migrate(**opened);
    if (ready) return std::make_unique<VMVoicemailStore>(Private{}, std::move(*opened), folder);
    // Damage can also show only when these statements run. The connection is then handed over to
    // be set aside and must not be used after this; the error that comes back is sorted below
    // together with those of the open itself.
    failure = ready.error().code() == sqlite::kSqliteErrorDamaged
                  ? sqlite::setAsideDamaged(std::move(*opened), ready.error().localizedDescription())
                  : ready.error();
  } else {
    failure = opened.error();
  }
  if (failure->is(sqlite::kSqliteErrorDomain, sqlite::kSqliteErrorDamaged)) {
    // The error names the place the file was moved to when it carries one; otherwise the original
    // path is given.
    const Value* at = failure->userInfo().find(sqlite::kSqliteSetAsideAtKey);
    return vmError(2, "The voicemail store was damaged and set aside at " + (at ? at->stringValue() : path.string()) +
                          "; it is not served as empty");
  }
  return vmError(1, "The voicemail store does not open: " + failure->localizedDescription());
}

// The reason is read from the connection at the moment of the call, so call this right after the
// failing statement, before another one runs on db_.
Error VMVoicemailStore::failure(const std::string& what) const { return vmError(1, what + ": " + db_->error().localizedDescription()); }

// Texts are bound up to their first NUL, as they always were.
Result<bool> VMVoicemailStore::addMessage(VMVoicemail message, const Data& audio) {
  // The identifier becomes the audio's file name. Without "/" and "." in it, the path cannot leave
  // the folder, and without NUL it is bound whole.
  if (message.remoteUID.empty() || message.remoteUID.size() > 64 ||
      message.remoteUID.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string::npos)
    return vmError(3, "A message's identifier is letters, digits, \"-\" and \"_\"");
  // Framing alone is not enough: a frame whose bits do not decode is no message either.
  auto samples = VMDecodeAMR(audio);
  if (!samples.ok()) return samples.error();
  auto duration = VMAMRDuration(audio);
  if (!duration.ok()) return duration.error();
  // The length measured from the audio replaces whatever duration the caller filled in.
  message.duration = *duration;
  // Looked up before the audio is written, so a repeated message leaves the existing file alone.
  // The row of a message deleted for good still counts, so it does not come back when the server
  // sends it again.
  if (db_->statement("SELECT 1 FROM messages WHERE remote_uid = ?").bind(1, message.remoteUID).row()) return false;
  // The audio goes first, under the server's identifier: a row is never without it.
  const auto audioPath = folder_ / (message.remoteUID + ".amr");
  if (auto written = files::writeAtomically(audioPath, audio, files::DataProtection::None); !written) return written.error();
  auto put = db_->statement(
      "INSERT OR IGNORE INTO messages (remote_uid, sender, date, duration, flags, transcript, transcript_confidence, "
      "transcript_rating, transcript_segments, transcription_rated) VALUES (?,?,?,?,?,?,?,?,?,?)");
  put.bind(1, message.remoteUID).bind(2, message.sender.c_str()).bind(3, message.date).bind(4, message.duration);
  put.bind(5, message.flags).bind(6, message.transcript.c_str());
  // A confidence that is not a number is kept as none (NULL), which reads back as such.
  if (std::isnan(message.transcriptConfidence)) put.bind(7, nullptr);
  else put.bind(7, message.transcriptConfidence);
  // The column holds the segments alone. messages() puts "1,0;" in front so that the parser
  // accepts them, and takes only the segments from the result.
  put.bind(8, message.transcriptConfidenceRating).bind(9, segmentsField(message.transcriptSegments));
  put.bind(10, message.transcriptionRated);
  if (!put.run()) return failure("A message was not stored");
  // Zero changes means the insert was ignored: another connection stored the same identifier after
  // the lookup above. The answer is then false, as for any repeated message.
  return db_->changes() > 0;
}

// Newest first; of messages with the same date, the one with the higher row identifier comes
// first.
Result<std::vector<VMVoicemail>> VMVoicemailStore::messages() {
  auto q = db_->prepare(
      "SELECT id, remote_uid, sender, date, duration, flags, transcript, transcript_confidence, transcript_rating, "
      "transcript_segments, transcription_rated FROM messages ORDER BY date DESC, id DESC");
  if (!q) return failure("The messages do not prepare");
  // Up to a NUL, as they were written.
  auto text = [&q](int c) { return std::string(q->text(c).c_str()); };
  std::vector<VMVoicemail> out;
  while (q->row()) {
    VMVoicemail m;
    m.identifier = q->integer(0);
    m.remoteUID = text(1);
    m.sender = text(2);
    m.date = q->real(3);
    m.duration = q->real(4);
    m.flags = q->integer(5);
    m.transcript = text(6);
    m.transcriptConfidence = q->isNull(7) ? std::nan("") : q->real(7);
    m.transcriptConfidenceRating = q->integer(8);
    // Segments the store wrote itself; a row whose segments do not read keeps its text
    // and loses only the masking of its words.
    if (const std::string segments = text(9); !segments.empty())
      if (auto details = VMParseTranscriptDetails("1,0;" + segments); details.ok()) m.transcriptSegments = details->segments;
    m.transcriptionRated = q->integer(10) != 0;
    // The path is filled in for each row, also for a message deleted for good, whose file is gone.
    m.audioPath = folder_ / (m.remoteUID + ".amr");
    out.push_back(std::move(m));
  }
  // row() ends the loop on an error as well as after the last row. Without this check a list cut
  // short would pass for the whole mailbox.
  if (q->failed()) return failure("The messages do not read");
  return out;
}

Result<std::vector<VMVoicemail>> VMVoicemailStore::changeFlags(const std::vector<std::int64_t>& identifiers, std::int64_t set,
                                                               std::int64_t clear) {
  auto all = messages();
  if (!all.ok()) return all.error();
  std::vector<VMVoicemail> changed;
  for (std::int64_t id : identifiers) {
    auto found = std::find_if(all->begin(), all->end(), [id](const VMVoicemail& m) { return m.identifier == id; });
    // All identifiers are resolved before the first write, so an unknown one returns with no row
    // changed.
    if (found == all->end()) return vmError(4, "No voicemail message has the identifier " + std::to_string(id));
    // An identifier given twice is changed and answered once.
    if (std::any_of(changed.begin(), changed.end(), [id](const VMVoicemail& m) { return m.identifier == id; })) continue;
    VMVoicemail m = *found;
    // Clearing comes last, so a bit in both masks ends up cleared. With flags 1, set 4 and clear
    // 1: 1 | 4 is 5, and 5 & ~1 leaves 4.
    m.flags = (m.flags | set) & ~clear;
    changed.push_back(std::move(m));
  }
  auto transaction = sqlite::Transaction::begin(*db_);
  if (!transaction) return failure("The flags do not change");
  for (const VMVoicemail& m : changed) {
    // Returning here skips the commit, so the updates already made in this loop are not kept.
    if (!db_->statement("UPDATE messages SET flags = ? WHERE id = ?").bind(1, m.flags).bind(2, m.identifier).run())
      return failure("A message's flags were not stored");
  }
  if (auto committed = transaction->commit(); !committed)
    return vmError(1, "The flags were not committed: " + committed.error().localizedDescription());
  // Only once the row says so: a message deleted for good has no audio to keep.
  for (const VMVoicemail& m : changed) {
    // The resulting flags are tested, not whether the bit is new, so a later change to a deleted
    // message tries the removal again. A missing file is no error, and a failed removal is not
    // reported.
    if (m.flags & kVMFlagDeleted) {
      std::error_code ec;
      std::filesystem::remove(m.audioPath, ec);
    }
  }
  return changed;
}

Status VMVoicemailStore::markTranscriptionRated(std::int64_t identifier) {
  auto put = db_->prepare("UPDATE messages SET transcription_rated = 1 WHERE id = ?");
  if (!put) return failure("The rating does not prepare");
  if (!put->bind(1, identifier).run()) return failure("The rating was not stored");
  // SQLite counts a matched row as changed even if it held 1 already, so rating twice succeeds and
  // zero means that no such row exists.
  if (db_->changes() == 0) return vmError(4, "No voicemail message has the identifier " + std::to_string(identifier));
  return ok();
}

Status VMVoicemailStore::removeAll() {
  // The list is read first because the file paths come from the rows. If the DELETE fails, the
  // files have not been touched yet.
  auto all = messages();
  if (!all.ok()) return all.error();
  if (!db_->exec("DELETE FROM messages")) return failure("The messages were not removed");
  for (const VMVoicemail& m : *all) {
    std::error_code ec;
    std::filesystem::remove(m.audioPath, ec);
  }
  return ok();
}

}  // namespace platform::telephony
