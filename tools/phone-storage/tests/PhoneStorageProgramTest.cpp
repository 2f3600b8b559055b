// phone-storage run by its runner on a fresh device root: the voice memos and voicemail it
// finds, and the backups' row when vorlind cannot be reached; and on a private bus with
// health-service, the health data's row and its erase.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMVoicemailStore.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace {

namespace fs = std::filesystem;

// phone-storage run with a script on a device root: its exit status and what it printed.
std::pair<int, std::string> RunStorage(const fs::path& root, const fs::path& script, const fs::path& snapshots,
                                       const std::string& environment = "") {
  // The environment text goes in unquoted ahead of the program, so a prefix such as "env -u NAME "
  // works and needs its trailing space. The paths are quoted so that one with spaces stays a
  // single argument. Stderr is dropped, which leaves only the program's stdout to compare.
  const std::string command = environment + "'" + std::string(PHONE_STORAGE_PATH) + "' '" + root.string() + "' --script '" +
                              script.string() + "' --snapshots '" + snapshots.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "could not start " + command};
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // The loop above has read to the end of the output, so the child cannot be stuck on a full pipe
  // while pclose waits for it.
  const int status = pclose(pipe);
  // pclose gives an encoded wait status, not the exit code. An end by signal becomes -1, which no
  // real exit code (0 to 255) can equal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Puts one voice memo and one voicemail on an empty device root through the stores' own
// interfaces, then runs the program there and looks for both rows in its output.
TEST(PhoneStorageProgramTest, ListsTheVoiceMemosAndVoicemailAndSaysWhatItCannotRead) {
  platform::testing::TemporaryDeviceRoot root("phone-storage");
  std::uintmax_t memoBytes = 0;
  {
    // The block ends this test's hold on the model before the program opens the same folder; the
    // voicemail store below is scoped the same way.
    auto model = platform::voicememos::RCSavedRecordingsModel::open(platform::files::devicePath(platform::voicememos::kRCRecordingsFolder));
    ASSERT_TRUE(model.ok());
    std::vector<std::int16_t> tone(32000);
    // A sine of about 90 samples a period; its peak of 6000 stays well inside the 16-bit range.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(6000 * std::sin(static_cast<double>(i) * 0.07));
    const fs::path file = (*model)->newAudioPath(1'790'000'000);
    ASSERT_TRUE(platform::voicememos::RCWriteAudioFile(file, tone, platform::voicememos::kRCSampleRate).ok());
    ASSERT_TRUE((*model)->insertFinishedFile(file, "Recording of the weir", 1'790'000'000, 2).ok());
    // Kept to show further down that the memo has real content, so that a row of 0 bytes would be
    // wrong.
    memoBytes = fs::file_size(file);
  }
  {
    auto store = platform::telephony::VMVoicemailStore::open(platform::files::devicePath(platform::telephony::kVMVoicemailFolder));
    ASSERT_TRUE(store.ok());
    platform::telephony::VMVoicemail m;
    m.remoteUID = "vm-7";
    m.sender = "+15550142";
    m.date = 1'790'000'000;
    ASSERT_TRUE((*store)->addMessage(m, *platform::telephony::VMEncodeAMR(platform::telephony::VMTone(300, 1))).ok());
  }
  const fs::path snapshots = root.path() / "snapshots";
  const fs::path script = root.path() / "storage.txt";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before the program reads it. The snapshot's name, storage, becomes storage.png, which the last
  // check looks for.
  std::ofstream(script) << "await \"All Data\" 30\nsnapshot storage\nexpect \"Voice Memos\"\nexpect Voicemails\n";
  // Taking the session bus address out of the program's environment keeps it off the bus of
  // whoever runs the test, which the backups' row below depends on.
  const auto [status, out] = RunStorage(root.path(), script, snapshots, "env -u DBUS_SESSION_BUS_ADDRESS ");
  ASSERT_EQ(status, 0) << out;
  ASSERT_GT(memoBytes, 1000u);
  EXPECT_NE(out.find("storage: Recordel: Voice Memos "), std::string::npos) << out;
  // The check above proves that the row exists, this one that its size is not zero. The name is
  // part of the search, so a row of 10 bytes would not match by its last digit.
  EXPECT_EQ(out.find("storage: Recordel: Voice Memos 0 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("storage: Voicemail: Voicemails "), std::string::npos) << out;
  EXPECT_EQ(out.find("storage: Voicemail: Voicemails 0 bytes"), std::string::npos) << out;
  // Without the backup service the backups' row says so rather than showing none.
  EXPECT_NE(out.find("storage: Vazuda: not available"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(snapshots / "storage.png"));
}

}  // namespace

// On a private bus with health-service: the health data's row shows what the store's
// directory takes, and its page erases every sample once the user confirmed it.
class PhoneStorageHealthTest : public platform::ipc::testing::PrivateBusTest {};

// Saves samples through the service, lets the program erase them from its page, then asks the
// service again. No environment prefix is passed, so the program inherits this test's bus.
TEST_F(PhoneStorageHealthTest, TheHealthDataRowShowsItsSizeAndItsPageErasesTheSamples) {
  using I = platform::health::SMHealthServiceInterface;
  auto store = platform::health::SMHealthStore::create();
  std::vector<platform::health::SMSample> samples;
  for (int i = 0; i < 300; ++i) {
    platform::health::SMSample s;
    s.uuid = platform::Uuid::random();
    s.type = "HeartRate";
    // One sample a minute, each starting and ending at the same moment; the last, i = 299, lies
    // 17,940 seconds after the first.
    s.startDate = s.endDate = 1'790'000'000 + 60.0 * i;
    // Runs from 60 to 99 and starts over: i = 39 gives 99, i = 40 gives 60.
    s.value = 60 + i % 40;
    s.unit = "count/min";
    samples.push_back(s);
  }
  // The samples must be stored before the program starts, or its row would have nothing to
  // measure.
  ASSERT_TRUE(store->client().call(I::kSaveSamples, platform::health::encodeSamples(samples)).ok());
  const fs::path root = platform::files::deviceRoot();
  const fs::path script = root / "health.txt";
  // The title "Delete Health Data" comes twice: first for the button on the page, then for the
  // alert that confirms it. The wait for the closing message comes before the snapshot, so the
  // picture is of the finished erase.
  std::ofstream(script) << "await \"All Data\" 60\nrow \"Viduva Details\"\nfinish\ntap \"Delete Health Data\"\nfinish\n"
                           "alert \"Delete Health Data\"\nawait \"Health data erased.\" 60\nsnapshot erased\n";
  const fs::path snapshots = root / "snapshots";
  const auto [status, out] = RunStorage(root, script, snapshots);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("storage: Viduva: Health Data "), std::string::npos) << out;
  EXPECT_EQ(out.find("storage: Viduva: Health Data 0 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("storage: erased the health data"), std::string::npos) << out;
  // Asks the service rather than looking at files, with the same type the samples were saved
  // under.
  auto left = store->client().call(I::kSamples, std::string("HeartRate"), platform::Dictionary{}, std::int64_t{0}, std::int64_t{0});
  ASSERT_TRUE(left.ok()) << left.error().description();
  EXPECT_TRUE(left->empty());
  EXPECT_TRUE(fs::exists(snapshots / "erased.png"));
}
