// Catalune run as the index runs it (through tools/search), over a store of memos on a
// fresh device root; and its identifier conversions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>

#include "extensions/Catalune/RCSavedRecordingSearchIndexExtensionRequestHandler.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/voicememos/RCAudio.h"

namespace catalune {
namespace {

namespace fs = std::filesystem;
using platform::voicememos::RCSavedRecordingsModel;

// The status stays -1 unless the command ran and exited by itself.
struct Output {
  int status = -1;
  std::string out;
};

// Runs the command through the shell, drops its error stream and gathers its standard output in
// pieces of up to 511 characters.
Output Shell(const std::string& command) {
  Output o;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) o.out += buffer;
  // pclose returns a wait status, not an exit code; a pipe that never opened gives -1, which
  // WIFEXITED does not count as an exit.
  const int status = pipe ? pclose(pipe) : -1;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// The query goes into the shell command as it stands, so a caller whose query holds quotes or
// other shell characters must quote it.
std::string Search(const std::string& query) { return Shell(std::string("'") + SEARCH_TOOL_PATH + "' " + query).out; }
Output Reindex(const std::string& arguments) { return Shell(std::string("'") + SEARCH_TOOL_PATH + "' " + arguments); }

// Members are built in the order declared: the temporary root must exist before devicePath works
// out the recordings folder.
class CataluneTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root_{"catalune"};
  fs::path folder_ = platform::files::devicePath(platform::voicememos::kRCRecordingsFolder);

  // Writes a short sine tone as the memo's audio, inserts it under the title and returns its URI,
  // which the test later uses as the item's identifier.
  std::string Memo(RCSavedRecordingsModel& model, const std::string& title) {
    std::vector<std::int16_t> tone(4000);
    // The amplitude of 5000 stays well inside the 16-bit range.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(5000 * std::sin(static_cast<double>(i) * 0.3));
    const fs::path file = model.newAudioPath(1'790'000'000);
    EXPECT_TRUE(platform::voicememos::RCWriteAudioFile(file, tone, platform::voicememos::kRCSampleRate).ok());
    auto r = model.insertFinishedFile(file, title, 1'790'000'000, 0.25);
    EXPECT_TRUE(r.ok());
    return r->URIRepresentation;
  }
};

TEST_F(CataluneTest, ReindexesAllOrSomeMemosAndReportsAFailedIndex) {
  std::string kept, gone;
  {
    // The block ends the model's life before another process opens the same store.
    auto model = RCSavedRecordingsModel::open(folder_);
    ASSERT_TRUE(model.ok());
    kept = Memo(**model, "Recording by the lighthouse");
    gone = Memo(**model, "Orchard hum");
  }
  auto all = Reindex(std::string("--reindex-all '") + CATALUNE_PATH + "'");
  ASSERT_EQ(all.status, 0) << all.out;
  EXPECT_NE(Search("lighthouse").find("1 found"), std::string::npos);
  EXPECT_NE(Search("Recording").find("2 found"), std::string::npos);  // every memo carries the word

  {
    // The store changes between the two runs: one memo is deleted and the other renamed, so the
    // next request has an item to delete and one to refresh.
    auto model = RCSavedRecordingsModel::open(folder_);
    ASSERT_TRUE((*model)->deleteRecording(gone));
    ASSERT_TRUE((*model)->setTitle(kept, "Recording by the old lighthouse"));
  }
  // The last identifier has no colon, so it is skipped and the request still succeeds.
  auto some = Reindex(std::string("--reindex '") + CATALUNE_PATH + "' '" + kept + "' '" + gone + "' 'not a url'");
  ASSERT_EQ(some.status, 0) << some.out;
  EXPECT_NE(Search("old lighthouse").find("1 found"), std::string::npos);
  EXPECT_NE(Search("orchard").find("0 found"), std::string::npos);
  // Query text is only ever words, whatever syntax it holds.
  EXPECT_NE(Search("'lighthouse\" OR display_name:*'").find("0 found"), std::string::npos);

  // An index that is not available is a failure, not an acknowledgement.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("IndexFails", platform::Value(true), platform::search::kCSSettingsDomain));
  // A failure reported by the handler ends in status 1, while an argument the extension does not
  // know ends in 2.
  auto failed = Reindex(std::string("--reindex-all '") + CATALUNE_PATH + "'");
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_EQ(Shell(std::string("'") + CATALUNE_PATH + "' --bogus").status, 2);
}

TEST(CataluneIdentifiers, ConvertBothWays) {
  const std::string uri = "x-coredata://5E1F/Recording/p12";
  EXPECT_EQ(savedRecordingURIForSearchableItemIdentifier(searchableItemIdentifierForSavedRecordingURI(uri)), uri);
  // In turn: empty, no colon, a scheme starting with a digit, an empty scheme, and a blank after a
  // valid scheme.
  for (const char* bad : {"", "no scheme here", "1abc:x", ":x", "x-coredata://a b"}) EXPECT_FALSE(savedRecordingURIForSearchableItemIdentifier(bad)) << bad;
  platform::voicememos::RCSavedRecording r;
  r.title = "Dune wind";
  r.URIRepresentation = uri;
  r.date = 1'790'000'000;
  r.duration = 3.5;
  auto item = searchableItem(r);
  EXPECT_EQ(item.uniqueIdentifier, uri);
  EXPECT_EQ(item.contentType, "public.audio");
  EXPECT_EQ(item.displayName, "Dune wind");
  EXPECT_EQ(item.duration, 3.5);
  EXPECT_EQ(item.keywords, std::vector<std::string>{"Recording"});
}

}  // namespace
}  // namespace catalune
