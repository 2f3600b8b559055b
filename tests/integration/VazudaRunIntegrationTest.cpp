// The README's run as the user starts it, minus the build: apps/Vazuda/run/pair-wrist on a
// bus of its own (scripts/with-bus), wrist-sim showing its pattern, the companion app
// walking its road. The run must succeed and name a snapshot folder that holds one PNG for
// the launch and one for each step it ran, and nothing else.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(VazudaRunIntegrationTest, PairsTheWristFromTheAppAndNamesASnapshotOfEachScreen) {
  const fs::path work = fs::temp_directory_path() / ("vazuda-run-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path snapshots = work / "snapshots";
  const std::string command = std::string("cd ") + PROJECT_SOURCE_DIR + " && scripts/with-bus --build " +
                              PROJECT_BINARY_DIR + " apps/Vazuda/run/pair-wrist " + PROJECT_BINARY_DIR + " " +
                              snapshots.string() + " 3>" + (work / "transcript.txt").string() + " >" +
                              (work / "log.txt").string() + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string transcript = readFile(work / "transcript.txt");
  ASSERT_EQ(status, 0) << transcript << readFile(work / "log.txt");
  // The registry knew the app, by its entitlement, as the client whose attempt it reports.
  EXPECT_NE(readFile(work / "log.txt").find("Pairing client is the Vazuda app."), std::string::npos)
      << readFile(work / "log.txt");

  // The app's steps, which the run keeps in its log (indented under the run's own lines).
  std::istringstream logLines(readFile(work / "log.txt"));
  std::string line;
  std::size_t steps = 0;
  std::set<std::string> listed, named;
  while (std::getline(logLines, line)) {
    if (line.rfind("          step ", 0) != 0 || line.find(" -> ok") == std::string::npos) continue;
    ++steps;
    // A named snapshot is a PNG of its own beside the step's.
    if (auto at = line.find(": snapshot "); at != std::string::npos) {
      at += std::string(": snapshot ").size();
      named.insert(line.substr(at, line.find(" -> ok") - at) + ".png");
    }
  }
  // The story a user reads: a heading for each part and a line or two for each step of the
  // road, at most 130 with the build's line of scripts/run, and the folder it names.
  std::istringstream lines(transcript);
  bool inList = false;
  std::size_t counted = 0, told = 0;
  while (std::getline(lines, line)) {
    ++told;
    if (line.rfind("Snapshots in " + snapshots.string() + ": ", 0) == 0) {
      inList = true;
      counted = std::strtoul(line.c_str() + ("Snapshots in " + snapshots.string() + ": ").size(), nullptr, 10);
      EXPECT_NE(line.find(snapshots.string() + "/index.html"), std::string::npos) << line;
    }
  }
  ASSERT_TRUE(inList) << transcript;
  EXPECT_LE(told + 1, 130u) << transcript;
  // The index page shows every picture, in the order they were taken, each with a caption;
  // the story names the page instead of listing the files.
  const std::string index = readFile(snapshots / "index.html");
  ASSERT_EQ(index.rfind("<!DOCTYPE html>", 0), 0u) << index.substr(0, 200);
  std::vector<std::string> shown;
  // The app's pictures are named by what they show, not by step; their figures keep the
  // step each one followed, in the road's order.
  std::vector<int> stepOrder;
  for (std::size_t at = index.find("<img src=\""); at != std::string::npos; at = index.find("<img src=\"", at + 1)) {
    const std::size_t start = at + std::string("<img src=\"").size();
    shown.push_back(index.substr(start, index.find('"', start) - start));
    const std::size_t caption = index.find("<figcaption>", at);
    EXPECT_NE(caption, std::string::npos);
    EXPECT_NE(index.compare(caption + 12, 13, "</figcaption>"), 0) << "an empty caption for " << shown.back();
    const std::string text = index.substr(caption + 12, index.find("</figcaption>", caption) - caption - 12);
    // The step a picture followed is the figure's, not its caption's words.
    EXPECT_EQ(text.find(", after step "), std::string::npos) << text;
    const std::size_t figure = index.rfind("<figure", at);
    if (const std::size_t step = index.find(" data-step=\"", figure); step != std::string::npos && step < at)
      stepOrder.push_back(std::stoi(index.substr(step + 12)));
    const std::string& n = shown.back();
    EXPECT_FALSE(n.size() > 4 && std::isdigit(static_cast<unsigned char>(n[0])) && n.find('-') != std::string::npos &&
                 std::all_of(n.begin(), n.begin() + static_cast<long>(n.find('-')), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        << "a picture named by its step's number: " << n;
  }
  EXPECT_EQ(shown.size(), counted) << line;
  EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).size(), shown.size()) << "a picture shown twice";
  for (const auto& picture : shown) {
    EXPECT_TRUE(fs::is_regular_file(snapshots / picture)) << picture;
    // The folders hold what the index shows; a name in a folder of its own counts as that folder.
    listed.insert(picture.substr(0, picture.find('/')));
  }
  EXPECT_TRUE(std::is_sorted(stepOrder.begin(), stepOrder.end())) << "the pictures are not in the steps' order";
  ASSERT_GT(steps, 0u) << transcript;
  // A screen of the app for each step and the launch, a PNG of each named snapshot, and the
  // pictures of the faces the run sent to the watch, whose reorder reached it. (The phone's
  // other applications the run opens after the watch's story keep their pictures in the
  // same folder under names of their own.)
  EXPECT_EQ(stepOrder.size(), steps) << transcript;
  std::size_t faces = 0;
  for (const auto& name : listed) faces += name.rfind("face-", 0) == 0 ? 1 : 0;
  for (const auto& name : named) EXPECT_EQ(listed.count(name), 1u) << name << "\n" << transcript;
  EXPECT_GT(faces, 0u) << transcript;
  EXPECT_NE(transcript.find("the watch's library arrived at it in a delta"), std::string::npos) << transcript;
  // The relays after the pairing: the initial sync's salt and replies, and the watch's
  // media remote driving the demo player.
  EXPECT_NE(transcript.find("had parlind copy the messages salt"), std::string::npos) << transcript;
  // Last, with the companion app deleted, the unlock beside the watch brings its one notice.
  EXPECT_NE(transcript.find("beside the advertising watch, the phone shows one bulletin: \"Wrist Device Nearby: "),
            std::string::npos)
      << transcript;
  EXPECT_EQ(listed.count("nearby-bulletin.png"), 1u) << transcript;
  EXPECT_NE(transcript.find("the watch's next-track command drives the player; the watch now shows \"Harbour Lights\""),
            std::string::npos)
      << transcript;
  // The set-up's silent sign-in saved the phone's cloud account to the watch, without a
  // password, and the terms came as the server served them.
  EXPECT_NE(transcript.find("the set-up signed the watch in without a password; the watch holds"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("the cloud account wren@example.net (no password kept)"), std::string::npos) << transcript;
  for (const char* field : {"type:user:credential", "location=", "diagnostics=", "restrictions=", "sent="})
    EXPECT_EQ(transcript.find(field), std::string::npos) << field << "\n" << transcript;
  EXPECT_NE(transcript.find("the server served \"Terms and Conditions\""), std::string::npos) << transcript;
  // The update pane's scan with its release notes from the asset server, and the badge the
  // watch had set, each on a snapshot of its own.
  EXPECT_NE(transcript.find("the pane's scan through kelvad found \"Kivra 7.1\" (21S100)"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("its release notes, under Learn More (update-notes.png): \"Rings fill faster"),
            std::string::npos)
      << transcript;
  EXPECT_TRUE(listed.count("update-notes.png") && listed.count("update-badge.png")) << transcript;
  // Background refresh forbidden for one app, and the watch's volume and Silent Mode: each
  // pane's keys, and nothing else of their domains.
  // (the run itself checks the sounds' domain holds two keys).
  EXPECT_NE(transcript.find("on the watch now: no background refresh for Kettle, the alert volume at 30%, Silent Mode on"),
            std::string::npos)
      << transcript;
  // The story names settings and apps in words: no synced key, bundle identifier or path of
  // an installed app reaches it.
  for (const char* identifier : {"DisabledBackgroundAppUpdateBundleIDs", "SilentModeEnabled", "OrvekICUForce", "invertUI",
                                 "InstallUpdate", "BreathRate", "com.example.Tallyo.wrist", "com.orvek.wrist.Kettle",
                                 "/Applications/"})
    EXPECT_EQ(transcript.find(identifier), std::string::npos) << identifier << "\n" << transcript;
  EXPECT_NE(transcript.find("braxild carries its wrist app to the watch, which now holds: "), std::string::npos)
      << transcript;
  EXPECT_TRUE(listed.count("background-refresh.png") && listed.count("sounds.png")) << transcript;
  // My Watch's settings list with the rows' square icons.
  EXPECT_TRUE(listed.count("my-watch.png")) << transcript;
  // The watch's own page with its device-finding row, and, on a second phone restored with a
  // watch the user agreed to move there, the move's waiting page.
  EXPECT_TRUE(listed.count("device-finding.png")) << transcript;
  EXPECT_TRUE(listed.count("migration-waiting.png")) << transcript;
  EXPECT_NE(transcript.find("the app opens on the move's waiting page (migration-waiting.png)"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("the Clock row with its square clock icon (my-watch.png)"), std::string::npos) << transcript;
  // The last set-up page's progress and its end, under their names.
  EXPECT_TRUE(listed.count("sync-progress.png") && listed.count("sync-finished.png")) << transcript;
  EXPECT_NE(transcript.find("followed gorvand's initial sync"), std::string::npos) << transcript;
  // Every picture in the folder (and in an app's folder of its own) is on the index page;
  // other files there (a report the run kept) are not pictures.
  std::set<std::string> present;
  for (auto it = fs::recursive_directory_iterator(snapshots); it != fs::recursive_directory_iterator(); ++it) {
    if (it.depth() > 1) {
      it.disable_recursion_pending();
      continue;
    }
    const auto extension = it->path().extension();
    if (!it->is_regular_file() || (extension != ".png" && extension != ".jpg")) continue;
    present.insert(fs::relative(it->path(), snapshots).begin()->string());
  }
  EXPECT_EQ(present, listed);
  EXPECT_TRUE(listed.count("launch.png")) << transcript;
  EXPECT_TRUE(listed.count("store-featured.png")) << transcript;
  // Pictures are PNGs but for the watch's camera thumbnail, a JPEG; an application that
  // keeps its screens in a folder of its own (the calculator) holds PNGs there.
  for (const auto& name : listed) {
    const fs::path path = snapshots / name;
    if (fs::is_directory(path)) {
      std::size_t pictures = 0;
      for (const auto& entry : fs::directory_iterator(path)) {
        EXPECT_EQ(readFile(entry.path()).substr(0, 8), "\x89PNG\r\n\x1a\n") << entry.path();
        ++pictures;
      }
      EXPECT_GT(pictures, 0u) << name;
    } else if (path.extension() == ".jpg") {
      EXPECT_EQ(readFile(path).substr(0, 3), "\xff\xd8\xff") << name;
    } else {
      EXPECT_EQ(readFile(path).substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    }
  }
  fs::remove_all(work);
}

// A camera file that cannot be read stops the app before it launches, with the reason.
TEST(VazudaRunIntegrationTest, ACameraFileThatCannotBeReadEndsTheAppWithTheReason) {
  const fs::path work = fs::temp_directory_path() / ("vazuda-camera-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"missing file", "--camera " + (work / "none.420f").string(), 66, "cannot film"},
      {"no file named", "--camera", 66, "--camera needs a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = std::string(VAZUDA_APP_PATH) + " " + (work / "root").string() + " " + c.arguments +
                                " >" + (work / "out.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_NE(readFile(work / "out.txt").find(c.says), std::string::npos) << readFile(work / "out.txt");
  }
  fs::remove_all(work);
}

// A camera file cut short after its first frame: the run ends soon after the app starts
// filming, with one line that names the app's step and the cause (the file is the user's
// own, named as given), instead of waiting out every step; the log keeps the rest.
TEST(VazudaRunIntegrationTest, ACameraFileCutShortEndsTheRunAtTheStepThatMetIt) {
  const fs::path work = fs::temp_directory_path() / ("vazuda-cut-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path cut = work / "cut.420f";
  // One whole frame of 1280 x 720 and a few bytes of the next.
  std::ofstream(cut, std::ios::binary) << std::string(1280 * 720 * 3 / 2 + 100, '\x40');
  // The bound is the user's: a minute, where waiting out the steps took half an hour.
  const std::string command = std::string("cd ") + PROJECT_SOURCE_DIR + " && timeout -s INT 60 scripts/with-bus --build " +
                              PROJECT_BINARY_DIR + " apps/Vazuda/run/pair-wrist " + PROJECT_BINARY_DIR + " " +
                              (work / "snapshots").string() + " --camera " + cut.string() + " 3>" +
                              (work / "transcript.txt").string() + " >" + (work / "log.txt").string() + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string transcript = readFile(work / "transcript.txt");
  ASSERT_TRUE(WIFEXITED(status)) << transcript;
  ASSERT_EQ(WEXITSTATUS(status), 1) << "(124 or 130: still waiting after a minute)\n" << transcript;
  std::istringstream lines(transcript);
  std::vector<std::string> failures;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[fail ]") != std::string::npos) failures.push_back(line);
  }
  ASSERT_EQ(failures.size(), 1u) << transcript;
  EXPECT_NE(failures[0].find("the app's step "), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("failed: the camera cannot film " + cut.string() + ": frame file ends inside a frame"),
            std::string::npos)
      << failures[0];
  EXPECT_EQ(transcript.find("Snapshots in"), std::string::npos) << "the run went on past the failure\n" << transcript;
  // The log has what the processes said, the camera's failure among it.
  EXPECT_NE(readFile(work / "log.txt").find("Capture failed because of runtime error"), std::string::npos);
  fs::remove_all(work);
}

}  // namespace
