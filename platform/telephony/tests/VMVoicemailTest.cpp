/*
 * Checks AMR encoding and decoding, the voicemail store, the call history's file permissions and
 * the parsing of transcript confidence. Synthetic tones from VMTone pass through VMEncodeAMR and
 * serve as message audio, so no recordings are needed. Each test that opens a store works under
 * its own temporary root, and several prepare or damage the database through a raw SQLite
 * connection before the store opens it. Calls return results that must be tested with ok() before
 * they are dereferenced. The umask is the one piece of process-wide state changed here, and it is
 * put back at the end of its test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMVoicemailStore.h"
#include "platform/testing/ChildProcess.h"

using namespace platform::telephony;

TEST(VMVoicemailTest, AToneSurvivesAnAMRRoundTrip) {
  const auto tone = VMTone(440, 1.0);
  auto file = VMEncodeAMR(tone);
  ASSERT_TRUE(file.ok()) << file.error().description();
  EXPECT_EQ(std::string(file->begin(), file->begin() + 6), "#!AMR\n");
  EXPECT_NEAR(*VMAMRDuration(*file), 1.0, 0.05);
  auto samples = VMDecodeAMR(*file);
  ASSERT_TRUE(samples.ok()) << samples.error().description();
  // One second at AMR-NB's 8000 samples per second. The slack of 400 samples is 0.05 s, the same
  // as for the duration above, because the codec works in whole frames of 160 samples and the
  // length need not come back exact.
  EXPECT_NEAR(static_cast<double>(samples->size()), 8000, 400);
  // Still a tone: loud, where the encoder's silence would not be.
  double energy = 0;
  // Averages the absolute level over 4000 samples from the middle, leaving out the start and end,
  // where the codec settles or pads.
  for (std::size_t i = 2000; i < 6000; ++i) energy += std::abs(static_cast<double>((*samples)[i]));
  EXPECT_GT(energy / 4000, 2000);
}

TEST(VMVoicemailTest, WhatIsNoAMRIsRefused) {
  auto file = *VMEncodeAMR(VMTone(440, 0.2));
  // Five bytes fewer leave the last frame without its full payload.
  platform::Data cut(file.begin(), file.end() - 5);
  platform::Data badType = file;
  // Byte 6 is the first frame's header, right after the six-byte magic, and its type sits in bits
  // 3 to 6. 10 << 3 is 0x50, type 10, which is no AMR-NB speech frame.
  badType[6] = static_cast<std::uint8_t>(10 << 3);
  // In order: nothing at all, bytes without the magic, a cut last frame, an unusable frame type,
  // and the magic with no frame behind it. The duration must refuse them as the decoder does, so a
  // bad file cannot pass for a short message.
  for (const platform::Data& bad : {platform::Data(), platform::Data(64, 0x55), cut, badType,
                                    platform::Data(file.begin(), file.begin() + 6)}) {
    EXPECT_FALSE(VMDecodeAMR(bad).ok());
    EXPECT_FALSE(VMAMRDuration(bad).ok());
  }
  EXPECT_EQ(*VMBase64Decode(VMBase64Encode(file)), file);
  // A length that is no multiple of four, padding before a data character, a character outside the
  // alphabet, and padding alone.
  for (const char* text : {"abc", "ab=c", "a*bc", "====" })
    EXPECT_FALSE(VMBase64Decode(text).ok()) << text;
}

namespace {

// Gives the permission bits with the setuid, setgid and sticky bits. A failed stat gives 01000,
// which equals neither 0700 nor 0600, so an exact comparison fails for a missing path too.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000;
}

}  // namespace

// The call history and the voicemail store hold the user's calls and messages: their
// folders and every file in them are the user's alone, however permissive the umask, and a
// store an earlier build left readable by everyone is made so when it is opened.
TEST(VMVoicemailTest, TheCallHistoryAndTheVoicemailStoreAreTheirUsersAlone) {
  struct Store {
    const char* name;
    const char* file;  // in the store's folder
    // Opens the store, adds one entry and closes it again as the local result goes out of scope.
    // The round goes into the entry's ID, so the second call adds a new entry instead of repeating
    // the first. An ASSERT failing in here leaves the lambda, not the test.
    std::function<void(const std::filesystem::path& folder, int round)> openAndWrite;
  };
  const auto audio = *VMEncodeAMR(VMTone(440, 0.2));
  const Store stores[] = {
      {"call history", "CallHistory.storedata",
       [](const std::filesystem::path& folder, int round) {
         auto store = CHCallHistoryStore::open(folder / "CallHistory.storedata");
         ASSERT_TRUE(store.ok()) << store.error().description();
         CHRecentCall c;
         c.uniqueID = "call-" + std::to_string(round);
         c.callerID = "+15550100142";
         c.date = 100 + round;
         ASSERT_TRUE((*store)->addCall(c).ok());
       }},
      {"voicemail store", "voicemail.db",
       [&audio](const std::filesystem::path& folder, int round) {
         auto store = VMVoicemailStore::open(folder);
         ASSERT_TRUE(store.ok()) << store.error().description();
         VMVoicemail m;
         m.remoteUID = "vm-" + std::to_string(round);
         m.sender = "+15550100142";
         ASSERT_TRUE((*store)->addMessage(m, audio).ok());
       }},
  };
  // With a umask of 0 no permission bit is masked away, so whatever is private was made so by the
  // store. The loop below has no ASSERT of its own that could return before the old value is
  // restored.
  const mode_t umask = ::umask(0);
  for (const Store& store : stores) {
    SCOPED_TRACE(store.name);
    platform::testing::TemporaryDeviceRoot root("private-stores");
    const auto folder = root.path() / "var" / "mobile" / "Library" / "Store";
    // The folder and the database file must match their modes exactly, while other entries need
    // only be closed to group and others. The count keeps an empty folder from passing.
    auto everythingIsPrivate = [&] {
      EXPECT_EQ(modeOf(folder), 0700u);
      std::size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(modeOf(entry.path()) & 077, 0u) << entry.path().filename();
      }
      EXPECT_GE(files, 1u);
      EXPECT_EQ(modeOf(folder / store.file), 0600u);
    };
    store.openAndWrite(folder, 1);
    everythingIsPrivate();
    // What the folder's parents are is not the store's to decide.
    EXPECT_NE(modeOf(folder.parent_path()) & 077, 0u);

    // A store an earlier build left open to everyone: its folder and its SQLite files
    // (the audio was always written for its owner alone).
    ::chmod(folder.c_str(), 0755);
    // rfind with position 0 is a prefix test: "voicemail.db-wal" would match "voicemail.db", and
    // "vm-1.amr" does not.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind(store.file, 0) == 0) ::chmod(entry.path().c_str(), 0644);
    store.openAndWrite(folder, 2);
    everythingIsPrivate();
  }
  ::umask(umask);
}

TEST(VMVoicemailTest, AMessageIsStoredOnceWithItsAudio) {
  platform::testing::TemporaryDeviceRoot root("voicemail");
  auto store = VMVoicemailStore::open(root.path() / "Voicemail");
  ASSERT_TRUE(store.ok()) << store.error().description();
  VMVoicemail m;
  m.remoteUID = "vm-1";
  m.sender = "+15550100142";
  m.transcript = "call me back";
  const auto audio = *VMEncodeAMR(VMTone(440, 0.5));
  // The outer star unwraps the result: true means the message was added, false that its remoteUID
  // is already stored. A duplicate is thus a success with nothing added, while the refusals below
  // are errors.
  EXPECT_TRUE(*(*store)->addMessage(m, audio));
  EXPECT_FALSE(*(*store)->addMessage(m, audio));
  // An ID that would lead out of the folder when used as a file name must be refused.
  m.remoteUID = "../escape";
  EXPECT_FALSE((*store)->addMessage(m, audio).ok());
  m.remoteUID = "vm-2";
  EXPECT_FALSE((*store)->addMessage(m, platform::Data(10, 1)).ok());
  // Framed as AMR-NB, but bits that do not decode.
  platform::Data framed{'#', '!', 'A', 'M', 'R', '\n', 0x3c};
  // 0x3c holds frame type 7, the 12.2 kbit/s mode, whose payload is 31 bytes. The result is 38
  // bytes: the magic and one complete frame, so the framing alone gives a valid duration.
  framed.resize(framed.size() + 31, 0);
  ASSERT_TRUE(VMAMRDuration(framed).ok());
  // Decoders may differ on an all-zero payload. The store has to refuse the audio just where the
  // decoder does, and where it decodes nothing is added, so the count below stays 1.
  if (!VMDecodeAMR(framed).ok()) {
    EXPECT_FALSE((*store)->addMessage(m, framed).ok());
  }
  auto messages = (*store)->messages();
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_NEAR((*messages)[0].duration, 0.5, 0.05);
  EXPECT_EQ(*platform::files::readFile((*messages)[0].audioPath), audio);
  EXPECT_FALSE(platform::files::fileExists(root.path() / "Voicemail" / "vm-2.amr"));
}

// Another process holding the file's lock when the store opens (a client reading while the
// daemon stores a message) makes the open wait for it, not fail.
TEST(VMVoicemailTest, TheStoreOpensOnceAnotherConnectionLetsGoOfItsLock) {
  platform::testing::TemporaryDeviceRoot root("voicemail");
  const auto folder = root.path() / "Voicemail";
  // SQLite creates a missing database file but not its folder.
  ASSERT_TRUE(platform::files::createDirectory(folder, platform::files::Intermediates::Create));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "voicemail.db").c_str(), &other), SQLITE_OK);
  // CREATE TABLE commits by itself, so the file is a real database before the exclusive
  // transaction starts. That transaction stays open after the call returns and holds the lock
  // until the COMMIT.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE held (x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The lock goes once the opening thread waits for it (asleep in the store's busy wait).
  std::thread release([other, opener = platform::testing::currentThreadId()] {
    platform::testing::waitUntilThreadSleeps(opener, 30);
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });
  auto store = VMVoicemailStore::open(folder);
  // Joined before the ASSERT, since returning with a joinable thread would end the process.
  release.join();
  ASSERT_TRUE(store.ok()) << store.error().description();
  EXPECT_TRUE((*store)->messages().ok());
}

TEST(VMVoicemailTest, TranscriptConfidenceFieldsReadOrAreRefused) {
  // The field is an overall "confidence,rating", then one four-number segment after each
  // semicolon.
  auto good = VMParseTranscriptDetails("0.82,0;0,4,0.9,0;5,3,0.1,1");
  ASSERT_TRUE(good.ok()) << good.error().description();
  EXPECT_FLOAT_EQ(static_cast<float>(good->confidence), 0.82f);
  EXPECT_EQ(good->segments, (std::vector<VMTranscriptSegment>{{0, 4, 0.9, 0}, {5, 3, 0.1, 1}}));
  EXPECT_EQ(*VMParseTranscriptDetails(VMTranscriptDetailsField(*good)), *good);
  // NaN is accepted as a confidence, whereas "inf" is among the refused texts below.
  EXPECT_TRUE(std::isnan(VMParseTranscriptDetails("nan,2")->confidence));
  std::string tooMany = "1,0";
  // The loop runs up to and including the limit, which makes one segment too many.
  for (std::size_t i = 0; i <= kVMMaximumTranscriptSegments; ++i) tooMany += ";0,1,0.5,0";
  for (const std::string& bad : std::vector<std::string>{"", "0.5", "0.5,4", "x,0", "inf,0", "0.5,0;1,2,0.3", "0.5,0;-1,2,0.3,0", "0.5,0;1,2000000,0.3,0",
                                "0.5,0;1,2,0.3,0;", "0.5,-1", tooMany}) {
    VMVoicemail m;
    EXPECT_FALSE(m.readTranscriptField(bad).ok()) << bad;
    // What does not read is not trusted: no confidence, no segments.
    EXPECT_TRUE(std::isnan(m.transcriptConfidence)) << bad;
    EXPECT_TRUE(m.transcriptSegments.empty());
  }
}

TEST(VMVoicemailTest, AStoreOfBeforeTranscriptConfidenceKeepsItsMessagesTrusted) {
  platform::testing::TemporaryDeviceRoot root("voicemail");
  const auto folder = root.path() / "Voicemail";
  std::filesystem::create_directories(folder);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "voicemail.db").c_str(), &db), SQLITE_OK);
    // The old table has no columns for confidence, segments or rating. Its row carries id 7, which
    // must survive the migration because it is used below to mark the message.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE messages (id INTEGER PRIMARY KEY, remote_uid TEXT NOT NULL UNIQUE, sender TEXT NOT NULL, "
                           "date REAL NOT NULL, duration REAL NOT NULL, flags INTEGER NOT NULL, transcript TEXT NOT NULL);"
                           "INSERT INTO messages VALUES (7, 'vm-old', '5550100142', 100, 2.5, 1, 'the old one');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto store = VMVoicemailStore::open(folder);
  ASSERT_TRUE(store.ok()) << store.error().description();
  VMVoicemail fresh;
  fresh.remoteUID = "vm-new";
  fresh.sender = "5550100143";
  fresh.transcript = "a doubtful word";
  ASSERT_TRUE(fresh.readTranscriptField("0.5,2;2,8,0.1,0").ok());
  ASSERT_TRUE((*store)->addMessage(fresh, *VMEncodeAMR(VMTone(440, 0.3))).ok());
  VMVoicemail none = fresh;
  none.remoteUID = "vm-nan";
  // SQLite stores a NaN as NULL, and the row must still read back as NaN, not as 0 or as the
  // confidence of 1 that old rows get.
  none.transcriptConfidence = std::nan("");
  ASSERT_TRUE((*store)->addMessage(none, *VMEncodeAMR(VMTone(440, 0.3))).ok());
  ASSERT_TRUE((*store)->markTranscriptionRated(7).ok());
  // An id without a row is an error, not a silent update of nothing.
  EXPECT_FALSE((*store)->markTranscriptionRated(999).ok());
  store->reset();

  // Opened again: the migration ran once, and each row reads as it was written.
  auto again = VMVoicemailStore::open(folder);
  ASSERT_TRUE(again.ok()) << again.error().description();
  auto messages = (*again)->messages();
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 3u);
  // Returns a copy of the message. The UID must be present, because the search result is
  // dereferenced unchecked.
  const auto byUID = [&](const std::string& uid) {
    return *std::find_if(messages->begin(), messages->end(), [&](const VMVoicemail& m) { return m.remoteUID == uid; });
  };
  const VMVoicemail old = byUID("vm-old");
  EXPECT_EQ(old.transcript, "the old one");
  EXPECT_EQ(old.flags, 1);
  EXPECT_EQ(old.transcriptConfidence, 1);
  EXPECT_EQ(old.transcriptConfidenceRating, 0);
  // True because of the markTranscriptionRated call before the store was closed; the unmarked
  // vm-new stays false.
  EXPECT_TRUE(old.transcriptionRated);
  const VMVoicemail added = byUID("vm-new");
  EXPECT_EQ(added.transcriptConfidence, 0.5);
  EXPECT_EQ(added.transcriptConfidenceRating, 2);
  EXPECT_EQ(added.transcriptSegments, (std::vector<VMTranscriptSegment>{{2, 8, 0.1, 0}}));
  EXPECT_FALSE(added.transcriptionRated);
  EXPECT_TRUE(std::isnan(byUID("vm-nan").transcriptConfidence));
  EXPECT_FALSE(byUID("vm-nan").dictionary().contains("transcriptConfidence"));
}

// A store that does not read, whether SQLite refuses its header or only the integrity
// check finds a page gone bad, is set aside, and the store made in its place starts empty
// rather than failing every read of what still reads of the old one.
TEST(VMVoicemailTest, ADamagedStoreIsSetAsideAndAFreshOneStartsEmpty) {
  // Opening for both reading and writing keeps the rest of the file and its length. The bytes run
  // 7, 158, 53 and so on, and as 151 is odd all 256 values occur before the pattern repeats.
  const auto overwrite = [](const std::filesystem::path& p, std::uintmax_t at, std::uintmax_t count) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    for (std::uintmax_t i = 0; i < count; ++i) f.put(static_cast<char>((i * 151 + 7) & 0xff));
  };
  struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path&)> apply;
  };
  // The first 100 bytes are SQLite's database header. The other case hits the middle page: in a
  // file of 40 pages, 40 / 2 * 4096 gives offset 81920, a page boundary, and the header stays
  // readable.
  const Damage damages[] = {
      {"header", [&](const std::filesystem::path& p) { overwrite(p, 0, 100); }},
      {"one page", [&](const std::filesystem::path& p) { overwrite(p, (std::filesystem::file_size(p) / 4096 / 2) * 4096, 4096); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    platform::testing::TemporaryDeviceRoot root("voicemail");
    const auto folder = root.path() / "Voicemail";
    const auto path = folder / "voicemail.db";
    // Creates the schema and closes the store at once, as the temporary result is destroyed at the
    // end of the statement.
    ASSERT_TRUE(VMVoicemailStore::open(folder).ok());
    {
      // Enough rows for many pages, all of them folded into the file itself.
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      // 400 transcripts of 200 characters make 80,000 bytes, about twenty pages of 4096. Without
      // the checkpoint, pages could remain in the write-ahead log and be read from there in place
      // of the damaged ones.
      ASSERT_EQ(sqlite3_exec(db,
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                             "INSERT INTO messages (remote_uid, sender, date, duration, flags, transcript) "
                             "SELECT 'vm-' || i, '5550100' || i, i, 2, 0, printf('%.200c', 'w') FROM n;"
                             "PRAGMA wal_checkpoint(TRUNCATE);",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    damage.apply(path);

    // The open that finds the damage reports it with code 2 and moves the file away; it is the
    // next open that creates the empty store.
    auto damaged = VMVoicemailStore::open(folder);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().code(), 2) << damaged.error().description();
    EXPECT_TRUE(std::filesystem::exists(folder / "voicemail.db.damaged"));

    auto fresh = VMVoicemailStore::open(folder);
    ASSERT_TRUE(fresh.ok()) << fresh.error().description();
    auto messages = (*fresh)->messages();
    ASSERT_TRUE(messages.ok()) << messages.error().description();
    EXPECT_TRUE(messages->empty());
  }
}
