// The Recordel program itself, run by its runner with scripts on a device root of its own:
// a memo recorded, saved and played; killed in the middle of a recording and started
// again; a damaged database, a capture that fails and URLs it must refuse; memos of long
// or equal titles shared.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/Value.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace {

namespace fs = std::filesystem;
namespace vm = platform::voicememos;

// What one run of the program left behind. The status is the raw wait status from pclose, so it
// must be read through exitedWith and not compared with an exit code; it stays -1 when the pipe
// could not be opened.
struct Outcome {
  int status = -1;
  std::string out;
  bool says(const std::string& text) const { return out.find(text) != std::string::npos; }
};

// Runs the program to its end and blocks until then. The root outlives the call, so a second run
// on the same root meets the memos, settings and leftovers of the first, while script.txt is
// written over. The environment and options go into the shell command as they are: a value with
// spaces needs quotes of its own, and several assignments can stand side by side.
Outcome runRecordel(const fs::path& root, const std::string& script, const std::string& environment = {}, const std::string& options = {}) {
  const std::string scriptPath = (root / "script.txt").string();
  // The stream is a temporary, closed at the end of this statement, so the script is whole on disk
  // before the program is started.
  std::ofstream(scriptPath) << script;
  // Only standard output reaches the pipe. Whatever the program writes to standard error is
  // dropped, so no test here can look for it.
  const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS " + environment + " '" + RECORDEL_APP_PATH + "' '" + root.string() +
                              "' --script '" + scriptPath + "' --snapshots '" + (root / "snapshots").string() + "' " + options +
                              " 2>/dev/null";
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
  // pclose waits for the command to finish, so files the run wrote can be read as soon as this
  // function returns.
  run.status = ::pclose(pipe);
  return run;
}

// The exit code means something only after a normal exit, hence the order of the two checks. A run
// ended by a signal matches no status here, nor does the -1 of a pipe that never opened.
bool exitedWith(const Outcome& r, int status) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == status; }

fs::path folderOf(const platform::testing::TemporaryDeviceRoot& root) { return root.path() / "var/mobile/Media/Recordings"; }

// The recording spans two waits of one second, the first unlocked and the second locked, which is
// where the expected two seconds come from. The wait of 3 after the play tap is longer than the
// memo, so playback can reach its end before "heard" is asked.
constexpr const char* kRecordAndSave =
    "shortcut com.orvek.Recordel.NewRecording\nwait 1\nlock\nwait 1\nstatus\nunlock\ntap id:done\nfinish\n"
    "type id:memo-name \"Quay Sketch\"\ntap id:save-memo\nfinish\nrow \"Quay Sketch\"\nfinish\ntap id:cell-play\nwait 3\nheard\n";

// Follows one memo through three places: what the program printed, what the store and its audio
// file hold, and what was played.
TEST(RecordelProgramTest, TheQuickActionRecordsTheToneIntoASavedMemoThatPlays) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  const Outcome run = runRecordel(root.path(), kRecordAndSave, {}, "--tone 600");
  ASSERT_TRUE(exitedWith(run, 0)) << run.out;
  // Locked, the lock-screen view shows the recording and the status bar nothing.
  EXPECT_TRUE(run.says("lock screen: the recording view shows 0:01.00")) << run.out;
  // One second had been recorded when the phone was locked; the second wait brings the later
  // status line to 0:02.
  EXPECT_TRUE(run.says("lock host: the home screen's host shows the recording view, recording at 0:01.00")) << run.out;
  EXPECT_TRUE(run.says("status bar: (none)")) << run.out;
  EXPECT_TRUE(run.says("status: Recording 0:02")) << run.out;
  EXPECT_TRUE(run.says("background task: held"));
  EXPECT_TRUE(run.says("saved: Quay Sketch 0:02"));
  EXPECT_TRUE(run.says("listed: New Recording"));
  // The test opens the store itself, after the program has exited, so these checks rest on what
  // reached the disk and not on what the program said.
  auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
  ASSERT_TRUE(model.ok());
  ASSERT_EQ((*model)->count(), 1u);
  const auto memo = (*model)->recordingAtIndex(0);
  EXPECT_EQ(memo.title, "Quay Sketch");
  EXPECT_NEAR(memo.duration, 2.0, 0.05);
  // Decoding the file proves that the audio itself lasts two seconds; the duration checked above
  // is only the figure kept in the store.
  auto audio = vm::RCDecodeAudioFile(memo.path);
  ASSERT_TRUE(audio.ok());
  EXPECT_NEAR(audio->duration(), 2.0, 0.07);
  // What the stand-in heard: the memo, whole.
  const auto heard = root.path() / "var/mobile/Library/Media/Heard";
  ASSERT_TRUE(platform::files::isDirectory(heard)) << run.out;
  std::size_t wavs = 0;
  for (const auto& e : fs::directory_iterator(heard)) {
    ++wavs;
    // Takes off a 44-byte WAV header, then counts two bytes a sample. At a sample rate R, a file
    // of 44 + 4R bytes gives 4R / 2 / R = 2.0 seconds.
    EXPECT_NEAR((static_cast<double>(fs::file_size(e.path())) - 44) / 2 / vm::kRCSampleRate, 2.0, 0.07);
  }
  // The loop would pass over an empty folder without a single check, so the count is what proves
  // that the memo was played, and played once.
  EXPECT_EQ(wavs, 1u);
}

// A run gives every application its one clock: the memo is dated from it, whatever day
// the runner's own fixed clock would give; a clock that is no moment starts nothing.
TEST(RecordelProgramTest, AMemoIsDatedFromTheRunsClock) {
  // The clock is text because two of the cases are not valid times; it goes to the program
  // unchanged through RUN_CLOCK.
  struct Case {
    std::string clock;
    int status;
    double dated;  // 0: no memo
  };
  const Case cases[] = {
      {"1790000000", 0, 1'790'000'000},
      {"1790000000.5", 0, 1'790'000'000.5},
      {"yesterday", 64, 0},
      {"-5", 64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    // A new root for each case, so that a memo saved under an earlier clock cannot be counted in a
    // later one.
    platform::testing::TemporaryDeviceRoot root("recordel-clock");
    const Outcome run = runRecordel(root.path(), kRecordAndSave, "RUN_CLOCK=" + c.clock);
    ASSERT_TRUE(exitedWith(run, c.status)) << run.out;
    auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
    // With a refused clock the store may be impossible to open or may open empty. Both mean that
    // no memo was made.
    if (c.dated == 0) {
      EXPECT_TRUE(!model.ok() || (*model)->count() == 0u);
      continue;
    }
    ASSERT_TRUE(model.ok());
    ASSERT_EQ((*model)->count(), 1u);
    // Dated when the recording began, a few virtual seconds into the run.
    const double date = (*model)->recordingAtIndex(0).date;
    // The memo may not be older than the start of the run, and the 60 seconds above it leave room
    // for the steps before the recording began. For 1790000000 the date must lie from 1790000000
    // up to, but not including, 1790000060.
    EXPECT_GE(date, c.dated);
    EXPECT_LT(date, c.dated + 60);
  }
}

// Three starts on one root: the first is killed while recording, the second repairs what was left,
// the third must find nothing more to repair.
TEST(RecordelProgramTest, KilledMidRecordingTheMemoKeepsItsAudioAndNoTemporaryOutlivesTheNextStart) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  const Outcome killed = runRecordel(root.path(), "shortcut com.orvek.Recordel.NewRecording\nwait 5\n",
                                 "DEVICE_TEST_KILL_POINT=voicememos:capture:block-30");
  // popen goes through a shell. If the shell replaced itself with the command, the kill shows as a
  // signal; if it stayed as the parent, it reports 128 + 9 = 137 as an ordinary exit. Either one
  // is the expected death.
  ASSERT_TRUE(WIFSIGNALED(killed.status) || exitedWith(killed, 137)) << killed.out;
  // Planted after the kill and before the next start, so its absence later can only be the work of
  // that start.
  std::ofstream(folderOf(root) / "stray.m4a.tmp") << "half a copy";
  // A share copy a crash left behind, and one half made.
  const fs::path exports = root.path() / "var/mobile/tmp/com.orvek.Recordel/Exports";
  fs::create_directories(exports);
  std::ofstream(exports / "Quay Sketch.m4a") << "a shared copy";
  std::ofstream(exports / "Quay Sketch.m4a.partial") << "half a shared copy";
  // The script does nothing but idle: the repair and the clearing must come from starting up,
  // without a step that asks for them.
  const Outcome again = runRecordel(root.path(), "idle\n");
  ASSERT_TRUE(exitedWith(again, 0)) << again.out;
  EXPECT_TRUE(again.says("memos: 1")) << again.out;
  EXPECT_TRUE(again.says("repaired: 1 memo(s) left being recorded keep their audio")) << again.out;
  EXPECT_FALSE(platform::files::fileExists(folderOf(root) / "stray.m4a.tmp"));
  EXPECT_TRUE(fs::is_empty(exports));
  {
    // The block closes the test's own model before the program is started a third time on the same
    // store.
    auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
    ASSERT_TRUE(model.ok());
    ASSERT_EQ((*model)->count(), 1u);
    EXPECT_FALSE((*model)->recordingAtIndex(0).beingModified);
    // The script would have recorded for five seconds. A length between 2.75 and 3.05 shows that
    // the kill came midway and that the audio written up to then was kept.
    EXPECT_NEAR((*model)->recordingAtIndex(0).duration, 2.9, 0.15);
    EXPECT_TRUE(vm::RCDecodeAudioFile((*model)->recordingAtIndex(0).path).ok());
  }
  // Cleared once: the next start has nothing to repair.
  const Outcome third = runRecordel(root.path(), "idle\n");
  EXPECT_FALSE(third.says("repaired:")) << third.out;
}

// Saves a real memo first, so that there is something to lose when the database is then
// overwritten.
TEST(RecordelProgramTest, ADamagedDatabaseShowsTheAlertAndIsNeverTakenAsEmpty) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  ASSERT_TRUE(exitedWith(runRecordel(root.path(), kRecordAndSave), 0));
  {
    // Truncating replaces the whole database with 4096 bytes of the letter z, so no part of the
    // old content is left to read.
    std::ofstream damage(folderOf(root) / vm::kRCDatabaseName, std::ios::binary | std::ios::trunc);
    damage << std::string(4096, 'z');
  }
  const Outcome run = runRecordel(root.path(), "idle\nexpect \"text:Your voice memos could not be opened.\"\n");
  ASSERT_TRUE(exitedWith(run, 0)) << run.out;
  EXPECT_TRUE(run.says("alert: Unable to Record: Your voice memos could not be opened."));
  // The damaged file must be set aside under a new name, with no fresh database put in its place:
  // an empty one would look like a user without memos.
  EXPECT_TRUE(platform::files::fileExists(folderOf(root) / (std::string(vm::kRCDatabaseName) + ".damaged")));
  EXPECT_FALSE(platform::files::fileExists(folderOf(root) / vm::kRCDatabaseName));
  // Sent to the background with the alert shown, the recorder ends.
  const Outcome away = runRecordel(root.path(), "background\n");
  EXPECT_TRUE(away.says("the database alert was showing: the recorder ends")) << away.out;
}

TEST(RecordelProgramTest, ACaptureThatFailsOrGoesSilentShowsItsAlertAndWritesNothing) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  struct Case {
    const char* key;
    const char* says;
  };
  // One setting is on at a time, and both cases share the root, so the count of zero after the
  // second case covers the first as well.
  for (const Case& c : {Case{"CaptureFails", "alert: Unable to Record: The recording could not start (CaptureFails is set)"},
                        Case{"CaptureSilent", "The microphone gives no sound"}}) {
    const fs::path plist = root.path() / "var/mobile/Library/Preferences/com.orvek.voicememos.plist";
    fs::create_directories(plist.parent_path());
    std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" << c.key
                         << "</key><true/></dict></plist>\n";
    const Outcome run = runRecordel(root.path(), "shortcut com.orvek.Recordel.NewRecording\nwait 3\nidle\ndump\n");
    EXPECT_TRUE(run.says(c.says)) << c.key << "\n" << run.out;
    auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
    ASSERT_TRUE(model.ok());
    EXPECT_EQ((*model)->count(), 0u) << c.key;
    // Without this the settings of one case would still be there for whatever runs next on this
    // root.
    fs::remove(plist);
  }
}

// Saves one memo to get a genuine URI, then builds the bad URLs around it, so that each is refused
// for the part that was changed.
TEST(RecordelProgramTest, URLsOfAnotherSchemeOrStoreAreRefused) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  ASSERT_TRUE(exitedWith(runRecordel(root.path(), kRecordAndSave), 0));
  std::string uri;
  {
    auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
    ASSERT_TRUE(model.ok());
    // Copied into a string that outlives the block, because the model is closed before the program
    // runs.
    uri = (*model)->recordingAtIndex(0).URIRepresentation;
  }
  // In turn: a genuine URI behind another scheme, the right scheme with a URI of another store, a
  // genuine URI with a path added to its end, and the right scheme with no URI at all.
  for (const std::string& url : {"https://example.invalid/" + uri, std::string("recordel:x-coredata://00000000-0000-0000-0000-000000000000/Recording/p1"),
                                 "recordel:" + uri + "/../p2", std::string("recordel:nothing")}) {
    const Outcome run = runRecordel(root.path(), "url \"" + url + "\"\n");
    EXPECT_TRUE(exitedWith(run, 1)) << url << "\n" << run.out;
    EXPECT_TRUE(run.says("refused URL")) << url;
  }
  // The same URI unchanged must open its memo. Without this, a program that refused every URL
  // would pass the loop above.
  const Outcome good = runRecordel(root.path(), "url \"recordel:" + uri + "\"\nexpect id:cell-play\n");
  EXPECT_TRUE(exitedWith(good, 0)) << good.out;
}

// Replaces the whole settings file, so keys from an earlier call are gone unless they are given
// again. The argument is the inside of the dict as raw XML, a key element followed by its value,
// and is not escaped.
void WriteSettings(const platform::testing::TemporaryDeviceRoot& root, const std::string& dict) {
  const fs::path plist = root.path() / "var/mobile/Library/Preferences/com.orvek.voicememos.plist";
  fs::create_directories(plist.parent_path());
  std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << dict << "</dict></plist>\n";
}

// The two memos are dated a second apart and the list runs from the newest: index 0 is Kiln Yard,
// index 1 is Mill Pond, and index 2 is one past the end.
TEST(RecordelProgramTest, TheLaunchTestHooksSelectAndPlayTheMemoAtTheIndexGivenAndShowTheRecordingOutside) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  {
    auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
    ASSERT_TRUE(model.ok());
    for (const auto& [title, date] : {std::pair{"Mill Pond", 1'800'000'001.0}, std::pair{"Kiln Yard", 1'800'000'002.0}}) {
      const auto file = (*model)->newAudioPath(date);
      // As many samples as the sample rate make one second, matching the 1.0 given to the store
      // below.
      ASSERT_TRUE(vm::RCWriteAudioFile(file, std::vector<std::int16_t>(vm::kRCSampleRate, 3000)).ok());
      ASSERT_TRUE((*model)->insertFinishedFile(file, title, date, 1.0).ok());
    }
  }
  // Besides the line a setting must bring out, each case names one that must not appear, which
  // keeps the hooks from being mistaken for one another.
  struct Case {
    std::string settings, says, never;
  };
  for (const Case& c : {Case{"<key>AutoSelectedRecordingIndex</key><integer>1</integer>", "test hook: selected Mill Pond", "background task"},
                        Case{"<key>AutoSelectedRecordingIndex</key><integer>2</integer>", "test hook: no recording at index 2", "heard:"},
                        Case{"<key>AlwaysShowLockScreenPlugin</key><true/>", "test hook: selected Kiln Yard", "no recording at"}}) {
    WriteSettings(root, c.settings);
    const Outcome run = runRecordel(root.path(), "wait 2\nidle\nstatus\n");
    EXPECT_TRUE(exitedWith(run, 0)) << run.out;
    EXPECT_TRUE(run.says(c.says)) << c.settings << "\n" << run.out;
    EXPECT_FALSE(run.says(c.never)) << c.settings << "\n" << run.out;
  }
  // The selected memo played into the sound stand-in; the lock-screen switch held the
  // background task as a recording would.
  const Outcome shown = runRecordel(root.path(), "wait 2\nidle\n");
  EXPECT_TRUE(shown.says("background task: held")) << shown.out;
  EXPECT_TRUE(platform::files::isDirectory(root.path() / "var/mobile/Library/Media/Heard"));
}

// Memos put straight into the store: each title with a second of a level of its own.
std::vector<std::string> AddMemos(const platform::testing::TemporaryDeviceRoot& root, const std::vector<std::string>& titles) {
  std::vector<std::string> uris;
  auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
  // Failures come back as an empty list, here and below, even when some memos were already stored.
  // Callers therefore check the size before they use an index.
  if (!model.ok()) return uris;
  double date = 1'800'000'001;
  std::int16_t level = 2000;
  for (const auto& title : titles) {
    const auto file = (*model)->newAudioPath(date);
    // The length grows with the memos already added: the first has one second at level 2000, the
    // second two seconds at level 3000. Two memos of the same title thus never have the same
    // audio.
    if (!vm::RCWriteAudioFile(file, std::vector<std::int16_t>(vm::kRCSampleRate * (uris.size() + 1), level)).ok()) return {};
    auto inserted = (*model)->insertFinishedFile(file, title, date, static_cast<double>(uris.size() + 1));
    if (!inserted.ok()) return {};
    uris.push_back(inserted->URIRepresentation);
    date += 1;
    level += 1000;
  }
  return uris;
}

// What Recordel prints once the sheet's "Save to Files" has taken the copy.
constexpr const char* kSharedToFiles = "shared: com.orvek.UIKit.activity.SaveToFiles";

fs::path FilesFolder(const platform::testing::TemporaryDeviceRoot& root) { return root.path() / "var/mobile/Library/Files"; }

// Searches subfolders too. A folder that does not exist gives an empty list and no exception, so a
// check for emptiness holds whether the folder was removed or merely cleared.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

// The whole file as a string, for comparing copies byte by byte. A file that cannot be opened
// gives an empty string.
std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RecordelProgramTest, AMemoOfALongTitleIsSharedUnderItsTitleCutToFit) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  std::string title;
  for (int i = 0; i < 40; ++i) title += "Harbour";
  // Longer than the 255 bytes that common file systems allow for one name, so the title cannot be
  // used uncut.
  ASSERT_EQ(title.size(), 280u);
  const auto uris = AddMemos(root, {title});
  ASSERT_EQ(uris.size(), 1u);
  const Outcome run = runRecordel(root.path(), "url \"recordel:" + uris[0] + "\"\nfinish\ntap id:share\nidle\nfinish\n"
                                               "tap \"text:Save to Files\"\nidle\nfinish\n");
  ASSERT_TRUE(exitedWith(run, 0)) << run.out;
  EXPECT_TRUE(run.says(kSharedToFiles)) << run.out;
  const auto received = FilesIn(FilesFolder(root));
  ASSERT_EQ(received.size(), 1u) << run.out;
  // The limit is 255 bytes with the suffix of the unfinished copy included: 243 of the title, 4
  // for ".m4a" and 8 for ".partial" make exactly 255.
  const std::string name = received[0].filename().string();
  // The name of the half-made copy fits too: 243 bytes of the title, then ".m4a".
  EXPECT_EQ(name, title.substr(0, 243) + ".m4a");
  EXPECT_TRUE(vm::RCDecodeAudioFile(received[0]).ok());
  // Nothing of the export is left behind once shared.
  EXPECT_TRUE(FilesIn(root.path() / "var/mobile/tmp/com.orvek.Recordel/Exports").empty());
}

// The editor of a memo whose waveform takes a while to make shows a placeholder of the
// memo's length, then the memo's peaks once they are made.
TEST(RecordelProgramTest, TheEditorShowsAPlaceholderWaveformUntilTheMemosPeaksAreMade) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  const auto uris = AddMemos(root, {"Quarry Lane"});
  ASSERT_EQ(uris.size(), 1u);
  const fs::path plist = root.path() / "var/mobile/Library/Preferences/com.orvek.voicememos.plist";
  fs::create_directories(plist.parent_path());
  // Holds the peaks back for two seconds. The early look comes before any wait and the late one
  // after a wait of 3, so they fall on either side of the lag.
  std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>WaveformLagSeconds</key>"
                          "<real>2</real></dict></plist>\n";
  const Outcome run = runRecordel(root.path(), "url \"recordel:" + uris[0] + "\"\nfinish\ntap id:edit\nfinish\nwaveform early\n"
                                               "wait 3\nwaveform late\n",
                                  "RECORDEL_SNAPSHOTS='" + (root.path() / "snapshots").string() + "'");
  ASSERT_TRUE(exitedWith(run, 0)) << run.out;
  EXPECT_TRUE(run.says("waveform early -> ok, a placeholder of ")) << run.out;
  EXPECT_TRUE(run.says("waveform late -> ok, the peaks of ")) << run.out;
  // The word after the waveform step also names its picture, here early.png.
  EXPECT_TRUE(fs::exists(root.path() / "snapshots/early.png"));
}

// The locked phone showing a long memo (the lock-screen test switch) whose waveform takes a
// while to make: the memo's length shows empty while the runner's steps go on being
// answered, then its peaks.
TEST(RecordelProgramTest, TheLockScreenShowsAPlaceholderWaveformWhileALongMemosPeaksAreMade) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  // Recorded an hour before the run's clock.
  const auto clock = static_cast<long long>(platform::Date::now().unixTime());
  {
    auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
    ASSERT_TRUE(model.ok());
    const auto file = (*model)->newAudioPath(clock - 3600);
    ASSERT_TRUE(vm::RCWriteAudioFile(file, std::vector<std::int16_t>(vm::kRCSampleRate * 20, 3000)).ok());
    ASSERT_TRUE((*model)->insertFinishedFile(file, "Causeway Tide", clock - 3600, 20.0).ok());
  }
  // Both keys go in one call, since a second call would wipe out the first.
  WriteSettings(root, "<key>AlwaysShowLockScreenPlugin</key><true/><key>WaveformLagSeconds</key><real>2</real>");
  // The expect step stands between the early look and the wait. Its answer shows that the program
  // still serves steps while the peaks are pending.
  const Outcome run = runRecordel(root.path(), "wait 1\nidle\nfinish\nlock\nidle\nwaveform early\nexpect id:lock-time\n"
                                               "wait 3\nidle\nwaveform late\n",
                                  "RUN_CLOCK=" + std::to_string(clock) + " RECORDEL_SNAPSHOTS='" + (root.path() / "snapshots").string() + "'");
  ASSERT_TRUE(exitedWith(run, 0)) << run.out;
  EXPECT_TRUE(run.says("test hook: selected Causeway Tide")) << run.out;
  EXPECT_TRUE(run.says("lock screen: the recording view shows 0:20.00")) << run.out;
  EXPECT_TRUE(run.says("waveform early -> ok, a placeholder of 20.0 s")) << run.out;
  EXPECT_TRUE(run.says("expect id:lock-time -> ok")) << run.out;
  EXPECT_TRUE(run.says("waveform late -> ok, the peaks of 20.0 s")) << run.out;
  EXPECT_TRUE(fs::exists(root.path() / "snapshots/early.png"));
}

// Recordel run beside the test, which hears its output line by line as it comes.
class RunningRecordel {
 public:
  // The script is written before the thread starts, and the command is captured by value because
  // it is a local of this constructor. The thread is started in the body, not in the initialiser
  // list: thread_ is declared first, and the mutex, condition and text it uses must exist before
  // it runs.
  RunningRecordel(const fs::path& root, const std::string& script) {
    const std::string scriptPath = (root / "script.txt").string();
    std::ofstream(scriptPath) << script;
    const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS '" + std::string(RECORDEL_APP_PATH) + "' '" + root.string() +
                                "' --script '" + scriptPath + "' 2>/dev/null";
    thread_ = std::thread([this, command] {
      FILE* pipe = ::popen(command.c_str(), "r");
      char buffer[1024];
      // Reading blocks without the lock; the lock is taken only to append. A waiting test can
      // therefore look at the text while the program is silent.
      while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        std::lock_guard lock(mutex_);
        out_ += buffer;
        changed_.notify_all();
      }
      std::lock_guard lock(mutex_);
      // The status and the end flag are set under one lock, so whoever sees the program ended also
      // finds its final status.
      status_ = pipe ? ::pclose(pipe) : -1;
      ended_ = true;
      changed_.notify_all();
    });
  }
  // Joins unless end() already has. The thread uses the members, so it must be finished before
  // they are destroyed.
  ~RunningRecordel() {
    if (thread_.joinable()) thread_.join();
  }
  // Whether the output says `text` before the program ends (or a minute passes).
  bool awaitSaying(const std::string& text) {
    std::unique_lock lock(mutex_);
    // The end of the program also wakes the wait, so that a text that never comes does not cost
    // the full minute. That is why the text is looked for once more afterwards. Output that came
    // before the call counts as well.
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return out_.find(text) != std::string::npos || ended_; }) &&
           out_.find(text) != std::string::npos;
  }
  // To be called once, as a joined thread cannot be joined again. After the join nothing else
  // touches the output, so it is read without the lock.
  Outcome end() {
    thread_.join();
    return Outcome{status_, out_};
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  int status_ = -1;
  bool ended_ = false;
};

TEST(RecordelProgramTest, TwoMemosOfOneTitleSharedAtOnceKeepTheirOwnCopiesWhenOneIsCancelled) {
  platform::testing::TemporaryDeviceRoot root("recordel-program");
  const auto uris = AddMemos(root, {"Quay Sketch", "Quay Sketch"});
  ASSERT_EQ(uris.size(), 2u);
  std::string second;
  {
    auto model = vm::RCSavedRecordingsModel::open(folderOf(root));
    ASSERT_TRUE(model.ok());
    // The bytes of the second memo are kept for the comparison at the end; equal titles mean the
    // file name alone cannot tell which memo was delivered.
    second = Bytes((*model)->recordingWithURIRepresentation(uris[1])->path);
  }
  // The first memo's export is slow (a long memo), the second's quick: the first is still
  // being made when the second's sheet shows.
  WriteSettings(root, "<key>ExportLagSeconds</key><real>30</real>");
  const fs::path go = root.path() / "go";
  // The script stops at awaitfile after the first share, which gives the test time to change the
  // lag between the two exports. The wait of 31 later passes the 30 seconds of the first export.
  RunningRecordel recordel(root.path(), "url \"recordel:" + uris[0] + "\"\nfinish\ntap id:share\nidle\nawaitfile " + go.string() +
                                             "\nurl \"recordel:" + uris[1] + "\"\nfinish\ntap id:share\nidle\nfinish\n"
                                             "expect \"text:Save to Files\"\n"
                                             // The first export comes due after the row closed: it is cancelled.
                                             "wait 31\nidle\nfinish\n"
                                             "tap \"text:Save to Files\"\nidle\nfinish\n");
  // The order of these steps matters: the first share is tapped under the lag of 30, then the lag
  // is set to 0, and only then is the script let go. Creating the file earlier could let the
  // second export start under the old lag.
  ASSERT_TRUE(recordel.awaitSaying("tap id:share -> ok"));
  WriteSettings(root, "<key>ExportLagSeconds</key><real>0</real>");
  std::ofstream(go) << "go";
  const Outcome run = recordel.end();
  ASSERT_TRUE(exitedWith(run, 0)) << run.out;
  EXPECT_TRUE(run.says("shared: the export was cancelled and its copy removed")) << run.out;
  EXPECT_TRUE(run.says(kSharedToFiles)) << run.out;
  // The receiver has the second memo, whole, under the title.
  const auto received = FilesIn(FilesFolder(root));
  // One file and no more: the cancelled export must not have reached the receiver under this or
  // another name.
  ASSERT_EQ(received.size(), 1u) << run.out;
  EXPECT_EQ(received[0].filename(), "Quay Sketch.m4a");
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two audio
  // files.
  EXPECT_TRUE(Bytes(received[0]) == second) << "the shared copy is not the second memo's";
  EXPECT_TRUE(FilesIn(root.path() / "var/mobile/tmp/com.orvek.Recordel/Exports").empty());
}

}  // namespace
