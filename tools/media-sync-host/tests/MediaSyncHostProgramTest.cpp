// media-sync-host run as the user runs it, on a fresh device root: the road of two syncs
// (to the computer and back), a sync killed while it applies, and a computer that fails.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/search/CSSearchableIndex.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

struct HostRun {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string out;
  bool says(const std::string& text) const { return out.find(text) != std::string::npos; }
};

class MediaSyncHostProgramTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root_{"media-sync-host"};
  fs::path computer_ = root_.path() / "computer";
  fs::path recordings_ = platform::files::devicePath(platform::voicememos::kRCRecordingsFolder);

  void SetUp() override {
    fs::create_directories(computer_);
    std::vector<std::int16_t> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(7000 * std::sin(static_cast<double>(i) * 0.12));
    for (const char* name : {"tide.m4a", "lantern.m4a"})
      ASSERT_TRUE(platform::voicememos::RCWriteAudioFile(computer_ / name, tone, platform::voicememos::kRCSampleRate).ok());
  }

  HostRun Host(const std::string& arguments, const std::string& killPoint = "") {
    const std::string env = killPoint.empty() ? "" : "DEVICE_TEST_KILL_POINT=" + killPoint + " ";
    const std::string command = env + "FK_LOG_LEVEL=3 '" + std::string(MEDIA_SYNC_HOST_PATH) + "' " + arguments + " --computer '" +
                                computer_.string() + "' 2>/dev/null";
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
    const int status = pclose(pipe);
    // The shell reports a child killed by a signal as 128 + the signal.
    run.status = WIFEXITED(status) && WEXITSTATUS(status) < 128 ? WEXITSTATUS(status) : -1;
    return run;
  }

  void Commands(std::vector<Value> operations) {
    auto bytes = platform::plist::encode(Value(Dictionary{{"operations", Value(platform::Array(operations))}}), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::files::writeAtomically(computer_ / "commands.plist", *bytes, platform::files::DataProtection::None));
  }
  static Value Insert(std::int64_t pid, const std::string& title, const std::string& file) {
    return Value(Dictionary{{"operation", Value("insert_track")}, {"pid", Value(pid)},
                            {"item", Value(Dictionary{{"title", Value(title)}, {"file", Value(file)}})}});
  }
  static Value Command(const std::string& op, std::int64_t pid, const std::string& title = "") {
    Dictionary d{{"operation", Value(op)}, {"pid", Value(pid)}};
    if (!title.empty()) d.set("item", Value(Dictionary{{"title", Value(title)}}));
    return Value(d);
  }

  std::string Query(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((recordings_ / "Recordings.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += ";";
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          out += (c ? "|" : "") + std::string(t ? t : "");
        }
      }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  void RecordMemo(const std::string& title) {
    auto model = platform::voicememos::RCSavedRecordingsModel::open(recordings_);
    ASSERT_TRUE(model.ok());
    std::vector<std::int16_t> tone(6000, 1000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(6000 * std::sin(static_cast<double>(i) * 0.2));
    const fs::path file = (*model)->newAudioPath(1'790'000'000);
    ASSERT_TRUE(platform::voicememos::RCWriteAudioFile(file, tone, platform::voicememos::kRCSampleRate).ok());
    ASSERT_TRUE((*model)->insertFinishedFile(file, title, 1'790'000'000, 0.4).ok());
  }
};

TEST_F(MediaSyncHostProgramTest, SyncsToTheComputerAndBack) {
  RecordMemo("Recording of the ferry horn");
  Commands({Insert(7001, "Recording at the tide pool", "tide.m4a"), Insert(7002, "Lantern walk", "lantern.m4a")});
  auto first = Host("sync");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(first.says("manifest: 1 memos, 1 changed since the last sync")) << first.out;
  EXPECT_TRUE(first.says("commands: Sync_001.plist (binary), 3 operations")) << first.out;
  EXPECT_EQ(Query("SELECT title, pid, synced FROM recordings WHERE pid IN (7001, 7002) ORDER BY pid"),
            "Recording at the tide pool|7001|1;Lantern walk|7002|1");
  EXPECT_TRUE(fs::exists(recordings_ / "7001.m4a"));
  const std::string ferryPID = Query("SELECT pid FROM recordings WHERE title LIKE '%ferry%'");
  EXPECT_TRUE(fs::exists(computer_ / "received" / (ferryPID + ".m4a")));
  EXPECT_EQ(Query("SELECT value FROM properties WHERE key='RecordelSyncClientSyncAnchor'"), "computer-1");

  // Back: the computer renames one, deletes another; the memo it already has is not asked again.
  Commands({Command("update_track", 7001, "Recording at low tide"), Command("delete_track", 7002)});
  auto second = Host("sync");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(second.says("manifest: 3 memos, 0 changed")) << second.out;
  EXPECT_EQ(Query("SELECT title FROM recordings WHERE pid IN (7001, 7002)"), "Recording at low tide");
  EXPECT_FALSE(fs::exists(recordings_ / "7002.m4a"));
  EXPECT_EQ(Query("SELECT value FROM properties WHERE key='RecordelSyncClientSyncAnchor'"), "computer-2");

  auto index = platform::search::CSSearchableIndex::defaultSearchableIndex();
  ASSERT_TRUE(index.ok());
  auto hits = (*index)->search("low tide");
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().item.displayName, "Recording at low tide");
}

TEST_F(MediaSyncHostProgramTest, ASyncKilledWhileApplyingIsAppliedOnceByTheNext) {
  Commands({Insert(7001, "Recording at the tide pool", "tide.m4a"), Insert(7002, "Lantern walk", "lantern.m4a")});
  // A damaged command file beside the computer's is reported and skipped.
  fs::create_directories(recordings_ / "Sync");
  auto good = platform::plist::encode(Value(Dictionary{{"operations", Value(platform::Array{})}}), platform::plist::Format::Binary);
  ASSERT_TRUE(good.ok());
  std::ofstream(recordings_ / "Sync" / "Sync_000.plist", std::ios::binary)
      .write(reinterpret_cast<const char*>(good->data()), static_cast<std::streamsize>(good->size() / 2));

  auto killed = Host("sync", "noctavel:apply:inserted");
  ASSERT_EQ(killed.status, -1) << killed.out;
  EXPECT_EQ(Query("SELECT count(*) FROM recordings"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM properties WHERE key='RecordelSyncClientSyncAnchor'"), "0");
  EXPECT_TRUE(fs::exists(recordings_ / "Sync" / "Sync_001.plist"));
  EXPECT_TRUE(fs::exists(computer_ / "commands.plist"));

  auto again = Host("sync");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(Query("SELECT pid, title FROM recordings ORDER BY pid"), "7001|Recording at the tide pool;7002|Lantern walk");
  EXPECT_EQ(Query("SELECT value FROM properties WHERE key='RecordelSyncClientSyncAnchor'"), "computer-1");
  EXPECT_FALSE(fs::exists(recordings_ / "Sync" / "Sync_001.plist"));
  std::size_t audio = 0;
  for (const auto& entry : fs::directory_iterator(recordings_)) audio += entry.path().extension() == ".m4a" ? 1 : 0;
  EXPECT_EQ(audio, 2u);
}

TEST_F(MediaSyncHostProgramTest, AFailingOrSilentComputerMovesNoAnchor) {
  Commands({Insert(7001, "Recording at the tide pool", "tide.m4a"), Insert(7002, "Lantern walk", "lantern.m4a")});
  auto failing = Host("sync --fail 7002 --fail-code 8");
  EXPECT_EQ(failing.status, 1) << failing.out;
  EXPECT_TRUE(failing.says("transfer: download 7002 'Lantern walk' failed (FKError 8)")) << failing.out;
  EXPECT_TRUE(failing.says("sync ended: failed")) << failing.out;
  EXPECT_EQ(Query("SELECT count(*) FROM properties WHERE key='RecordelSyncClientSyncAnchor'"), "0");
  EXPECT_TRUE(fs::exists(computer_ / "commands.plist"));

  auto silent = Host("sync --silent");
  EXPECT_EQ(silent.status, 1) << silent.out;
  EXPECT_TRUE(silent.says("failed (FKError 7)")) << silent.out;

  auto well = Host("sync");
  ASSERT_EQ(well.status, 0) << well.out;
  EXPECT_EQ(Query("SELECT pid FROM recordings ORDER BY pid"), "7001;7002");
  EXPECT_EQ(Host("bogus").status, 2);
}

}  // namespace
