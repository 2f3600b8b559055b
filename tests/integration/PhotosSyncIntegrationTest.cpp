// Real processes on a private bus: the messaging link service, wrist-sim playing the
// wrist's photos, the registry daemon, gorvand and fennild, which the bus starts for
// gorvand's sessions. The photos tool edits the phone's photo library.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "daemons/photos-sync/messagecenter/ZMSPersistentDictionary.h"
#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSyncTest.h"
#include "tests/integration/SmallFileSystem.h"

namespace photos_sync_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
using quellind::testing::eventually;

constexpr double kWait = 60.0;
constexpr const char* kLabel = "com.orvek.pairedsync.fennild";

class PhotosSyncIntegrationTest : public quellind::testing::PairedForSyncTest {
 protected:
  // The wrist device's system; 3 and older speak the legacy protocol.
  virtual std::string osVersion() const { return "9.0"; }
  virtual bool showsMemories() const { return true; }

  // The registry's record of the wrist device says it shows photo memories.
  void giveMemoriesCapability() {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(
        platform::Value(platform::Array{platform::Value("76EFD58C-2211-40CE-A4BA-891FE464B629")}));
    auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}});
    const platform::Value archive = reg::encodeDiff(diff);
    ASSERT_TRUE(archive.asData());
    auto applied = registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
    ASSERT_TRUE(applied.ok()) << applied.error().description();
  }

  // Where wrist-sim keeps the photos it is sent.
  static fs::path wristStore() { return platform::files::deviceRoot() / "wrist-photos"; }
  std::vector<std::string> wristArguments() const override {
    return {"--os-version", osVersion(), "-x", "photos store " + wristStore().string()};
  }
  void beforeAdvice() override {
    if (showsMemories()) giveMemoriesCapability();
  }
  std::vector<const char*> syncDaemons() const override { return {FENNILD_PATH}; }

  static pid_t fennild() { return platform::testing::findProcessOnThisBus(FENNILD_PATH); }

  // The photos tool's output, trimmed; fails the test when it fails.
  static std::string photos(const std::string& arguments) {
    const std::string command = std::string(PHOTOS_TOOL_PATH) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The bus starts fennild at its first request; it registers with the coordinator. A
  // request that reaches a killed process before the bus noticed is asked again.
  void startFennild() {
    const auto ask = [] {
      auto connection = platform::ipc::Connection::create(kLabel);
      platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
      connection->resume();
      const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
      connection->invalidate();
      return answered;
    };
    ASSERT_TRUE(eventually(ask, kWait)) << "fennild did not start";
    ASSERT_TRUE(fs::exists(ps::PSYGetClientListDirectory() / (std::string(kLabel) + ".plist")));
  }


  // What wrist-sim holds: UUID -> (width, height).
  std::map<std::string, std::pair<int, int>> held() const {
    std::map<std::string, std::pair<int, int>> out;
    std::istringstream words(wrist_.command("photos"));
    std::string word;
    while (words >> word) {
      const auto eq = word.find('=');
      if (eq == std::string::npos || word.rfind("count=", 0) == 0) continue;
      int w = 0, h = 0;
      std::sscanf(word.c_str() + eq + 1, "%dx%d", &w, &h);
      out[word.substr(0, eq)] = {w, h};
    }
    return out;
  }
  std::size_t journalCount(const std::string& prefix) const {
    std::ifstream in(wristStore() / "journal");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  static std::size_t completions(bool success) {
    return count(logOf("gorvand"), std::string("Activity ") + kLabel + " finished with success: " + (success ? "1" : "0"));
  }
  std::string dump() const {
    const std::string log = logOf("fennild");
    return wrist_.command("photos") + "\n--- fennild (its end)\n" + log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  }
  bool holdsExactly(const std::set<std::string>& uuids) const {
    auto now = held();
    if (now.size() != uuids.size()) return false;
    for (const auto& u : uuids)
      if (!now.count(u)) return false;
    return true;
  }

};

TEST_F(PhotosSyncIntegrationTest, InitialSessionSyncsAlbumAndMemoryThenOnlyTheChanges) {
  // Stored on its side (EXIF orientation 6): the wrist device gets it upright.
  const std::string big = photos("add --generate 4000x3000 --orientation 6 --favorite --faces 0.3,0.4,0.1,0.12");
  const std::string small = photos("add --generate 600x400 --favorite");
  const std::string wide = photos("add --generate 6000x1000 --favorite --panorama");
  const std::string hidden = photos("add --generate 800x800 --favorite");
  photos("hide " + hidden + " on");
  const std::string outside = photos("add --generate 1000x1000");
  const std::string recalled = photos("add --generate 1200x900");
  photos("memory Summer 5 " + recalled + " " + outside);
  ASSERT_NO_FATAL_FAILURE(startFennild());

  // The initial session: the album (hidden photo included) and the memory, once each.
  advise();
  const std::set<std::string> first{big, small, wide, hidden, outside, recalled};
  ASSERT_TRUE(eventually([&] { return holdsExactly(first) && completions(true) == 1; }, kWait)) << dump();
  auto now = held();
  EXPECT_EQ(now[big], std::make_pair(576, 768));
  EXPECT_EQ(now[small], std::make_pair(600, 400));
  EXPECT_EQ(now[wide], std::make_pair(1536, 256));
  auto bytes = platform::files::readFile(wristStore() / (big + ".jpg"));
  ASSERT_TRUE(bytes.ok());
  auto faces = platform::photos::readFaceRegions(*bytes);
  ASSERT_TRUE(faces.ok());
  ASSERT_EQ(faces->size(), 1u);
  EXPECT_NEAR((*faces)[0].centerX, 0.3, 1e-6);
  EXPECT_NEAR((*faces)[0].centerY, 0.4, 1e-6);
  EXPECT_EQ(platform::photos::jpegInfo(*bytes)->orientation, 1);
  EXPECT_EQ(journalCount("file "), 6u);
  EXPECT_EQ(completions(false), 0u);

  // Changes with the tool: only they travel.
  const std::string added = photos("add --generate 900x1200 --favorite");
  photos("edit " + small);
  photos("remove " + wide);
  const std::set<std::string> second{big, small, hidden, outside, recalled, added};
  ASSERT_TRUE(eventually(
      [&] { return holdsExactly(second) && journalCount("file ") == 8u && journalCount("drop ") == 1u; }, kWait))
      << dump();
  EXPECT_EQ(held()[added], std::make_pair(576, 768));
  EXPECT_GT(fennild(), 0) << "fennild stopped";
}

// Photos are made several at once, and a small one is made long before a large one: they
// still go to the link in the album's order (newest first), each once. (The link may finish
// a small file before the large one sent just ahead of it, so the wrist's own arrival order
// is not what is compared.)
TEST_F(PhotosSyncIntegrationTest, PhotosMadeAtOnceGoToTheLinkInTheAlbumsOrder) {
  std::set<std::string> all;
  for (int i = 0; i < 10; ++i) {
    const std::string size = i % 2 == 0 ? "64x48" : "4000x3000";
    all.insert(photos("add --generate " + size + " --favorite --created " + std::to_string(700000000 + 60 * i)));
  }
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return holdsExactly(all) && completions(true) == 1; }, kWait)) << dump();
  EXPECT_EQ(journalCount("file "), all.size());
  std::vector<int> sent;
  std::istringstream lines(logOf("fennild"));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("Sending asset ");
    if (at != std::string::npos) sent.push_back(std::atoi(line.c_str() + at + 14));
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << dump();
}

// fennild makes the photos during the debounce before the run; a photo edited after it was
// made must reach the wrist as edited, never as the picture made before the edit.
TEST_F(PhotosSyncIntegrationTest, APhotoEditedAfterItWasMadeAheadReachesTheWristAsEdited) {
  const std::string edited = photos("add --generate 1600x1200 --favorite");
  const std::string kept = photos("add --generate 900x700 --favorite");
  // The picture fennild should send for a photo as the phone's library holds it now.
  const auto expected = [](const std::string& uuid) {
    auto library = platform::photos::PHPhotoLibrary::openAt(platform::photos::PHPhotoLibrary::defaultFolder());
    for (const auto& a : library->snapshot()->assets) {
      if (a.uuid.string() != uuid) continue;
      auto file = platform::files::readFile(library->pathForFile(a.imageFile));
      if (!file.ok()) return platform::Data{};
      auto small = platform::photos::resizedJPEGDataForWatch(*file, 768);
      return small.ok() ? *small : platform::Data{};
    }
    return platform::Data{};
  };
  const auto onWrist = [&](const std::string& uuid) {
    auto bytes = platform::files::readFile(wristStore() / (uuid + ".jpg"));
    return bytes.ok() ? *bytes : platform::Data{};
  };
  const platform::Data before = expected(edited);
  ASSERT_FALSE(before.empty());
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return count(logOf("fennild"), "ahead of the sync") >= 3; }, kWait)) << dump();
  photos("edit " + edited);
  const platform::Data after = expected(edited);
  ASSERT_FALSE(after.empty());
  ASSERT_NE(after, before);
  ASSERT_NE(after.size(), before.size());
  ASSERT_TRUE(eventually([&] { return holdsExactly({edited, kept}) && onWrist(edited) == after; }, kWait))
      << dump();
  EXPECT_EQ(onWrist(kept), expected(kept));
  // The session's end is reported after the wrist took its last file.
  EXPECT_TRUE(eventually([&] { return completions(true) >= 1u; }, kWait)) << dump();
  // Not even once did the picture made before the edit go (the file's size tells them apart).
  std::ifstream in(wristStore() / "journal");
  std::size_t sent = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("file " + edited + " ", 0) != 0) continue;
    ++sent;
    EXPECT_EQ(line, "file " + edited + " " + std::to_string(after.size())) << dump();
  }
  EXPECT_GE(sent, 1u);
}

TEST_F(PhotosSyncIntegrationTest, AnUndecodableAnswerFailsTheSessionAndTheDaemonKeepsServing) {
  const std::string one = photos("add --generate 640x480 --favorite");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  EXPECT_EQ(wrist_.command("photos fault garbage"), "ok fault=garbage");
  advise();
  ASSERT_TRUE(eventually([&] { return completions(false) >= 1; }, kWait)) << dump();
  EXPECT_NE(logOf("fennild").find("does not decode"), std::string::npos);
  EXPECT_TRUE(held().empty());

  // The wrist device answers honestly again: the next change syncs, in the same process.
  const pid_t pid = fennild();
  EXPECT_EQ(wrist_.command("photos fault none"), "ok fault=none");
  const std::string two = photos("add --generate 300x300 --favorite");
  ASSERT_TRUE(eventually([&] { return holdsExactly({one, two}); }, kWait)) << dump();
  EXPECT_EQ(fennild(), pid);
}

// The link goes away while a photo's file is on its way (the wrist holds each frame back,
// so the file is still unacknowledged when it leaves): the photo goes again once the link
// is back, and the initial session completes once, with every photo, instead of failing.
TEST_F(PhotosSyncIntegrationTest, APhotoWhoseLinkWentAwayInTheMiddleGoesAgainAndTheSessionCompletes) {
  const std::string one = photos("add --generate 1600x1200 --favorite");
  const std::string two = photos("add --generate 1200x1600 --favorite");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  ASSERT_EQ(wrist_.command("delay 2 com.orvek.private.velmet.photos.proxy").rfind("ok", 0), 0u);
  advise();
  // fennild says it sends a photo before the link has the file; the file is on its way once
  // the wrist holds its first frame, the second thing of the service it holds (the first
  // is the session's request).
  const auto held = [] { return count(logOf("wrist-sim"), "of com.orvek.private.velmet.photos.proxy for 2 s"); };
  ASSERT_TRUE(eventually([&] { return held() >= 2; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("disconnect").rfind("ok", 0), 0u);
  ASSERT_EQ(wrist_.command("accept").rfind("ok", 0), 0u);
  ASSERT_EQ(wrist_.command("connect").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return holdsExactly({one, two}) && completions(true) == 1; }, kWait)) << dump();
  EXPECT_NE(logOf("fennild").find("sending it again"), std::string::npos) << dump();
  EXPECT_EQ(completions(false), 0u);
}

// A phone library whose manifest does not read is no empty library: the run fails, the
// wrist device keeps its photos, the tool writes nothing over it, and once it reads again
// the next session leaves the wrist device equal to the phone.
TEST_F(PhotosSyncIntegrationTest, AnUnreadableLibraryFailsTheRunUntilItReadsAgainAndTheWristKeepsItsPhotos) {
  const std::string one = photos("add --generate 640x480 --favorite");
  const std::string two = photos("add --generate 300x300 --favorite");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return holdsExactly({one, two}) && completions(true) == 1; }, kWait)) << dump();

  const fs::path manifest = platform::files::devicePath("/var/mobile/Media/PhotoLibrary/manifest.json");
  auto whole = platform::files::readFile(manifest);
  ASSERT_TRUE(whole.ok());
  const std::string damaged = "{\"assets\": [{\"uuid\": 3";
  ASSERT_TRUE(platform::files::writeAtomically(manifest, platform::dataFromString(damaged),
                                               platform::files::DataProtection::None).ok());
  platform::notify::post("com.orvek.photos.librarydidchange");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return completions(false) >= 1; }, kWait)) << dump();
  EXPECT_NE(logOf("fennild").find("The photo library cannot be read"), std::string::npos) << dump();
  EXPECT_TRUE(holdsExactly({one, two})) << "the wrist device lost photos to a library that did not read: " << dump();
  EXPECT_EQ(journalCount("drop "), 0u);
  // The tool refuses to write a fresh library over it.
  EXPECT_NE(std::system((std::string(PHOTOS_TOOL_PATH) + " add --generate 100x100 --favorite >/dev/null 2>&1").c_str()), 0);
  auto still = platform::files::readFile(manifest);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(std::string(still->begin(), still->end()), damaged);

  ASSERT_TRUE(platform::files::writeAtomically(manifest, *whole, platform::files::DataProtection::None).ok());
  platform::notify::post("com.orvek.photos.librarydidchange");
  const std::string three = photos("add --generate 200x200 --favorite");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return holdsExactly({one, two, three}) && completions(true) >= 2; }, kWait)) << dump();
  EXPECT_GT(fennild(), 0) << "fennild stopped";
}

TEST_F(PhotosSyncIntegrationTest, AKillMidSyncKeepsThePendingRequestAndTheNextStartEndsTheRun) {
  std::set<std::string> all;
  for (int i = 0; i < 4; ++i) all.insert(photos("add --generate 1600x1200 --favorite"));
  // The wrist device takes the request and never answers: the run waits on its context.
  EXPECT_EQ(wrist_.command("photos fault silent"), "ok fault=silent");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return journalCount("silent") >= 1; }, kWait)) << dump();
  const pid_t first = fennild();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return fennild() != first; }, kWait));

  const fs::path caches = platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Imagora");
  {
    auto store = photossync::ZMSPersistentDictionary::open(caches / "zms.com.orvek.private.velmet.photos.proxy.db");
    ASSERT_TRUE(store);
    std::size_t pending = 0;
    store->enumerateObjectsSortedByExpirationDate([&](const std::string&, const auto& context, const auto&, bool&) {
      pending += context && context->messageID == 8 ? 1 : 0;
    });
    EXPECT_EQ(pending, 1u) << "the request's context did not survive the kill";
  }

  // The next start syncs the set; nothing of the killed run is left behind.
  EXPECT_EQ(wrist_.command("photos fault none"), "ok fault=none");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  ASSERT_TRUE(eventually([&] { return holdsExactly(all); }, kWait)) << dump();
  EXPECT_LE(completions(true), 1u);
  EXPECT_TRUE(eventually(
      [&] { return !fs::exists(caches / "export") || fs::is_empty(caches / "export"); }, kWait));
  EXPECT_EQ(journalCount("file "), 4u);
}

TEST_F(PhotosSyncIntegrationTest, HostileFilesAndAnUnusableCachesFolderGetClearErrorsAndTheAlbumChoiceStays) {
  photos("album create Trip");
  const std::string one = photos("add --generate 640x480 --album Trip");
  std::string albumID;
  {
    std::istringstream lines(photos("list"));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("album ", 0) == 0 && line.find("\"Trip\"") != std::string::npos) albumID = line.substr(6, 36);
  }
  ASSERT_EQ(albumID.size(), 36u);
  const std::string chosen = albumID + "/L0/040";
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("SyncAlbum", platform::Value(chosen), "com.orvek.imagora").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.imagora").ok());
  const auto albumChoice = [&] {
    (void)defaults.synchronize("com.orvek.imagora");
    const auto v = defaults.copyAppValue("SyncAlbum", "com.orvek.imagora");
    return v.asString() ? *v.asString() : std::string();
  };
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return holdsExactly({one}) && completions(true) == 1; }, kWait)) << dump();
  const pid_t pid = fennild();

  // Files of no message the phone takes: an identifier beyond 16 bits (9 once cut), a
  // name that would climb out of its folder.
  const fs::path file = platform::files::deviceRoot() / "stray.jpg";
  ASSERT_TRUE(platform::files::writeAtomically(file, platform::Data(100, 1), platform::files::DataProtection::None).ok());
  EXPECT_EQ(wrist_.command("send-file com.orvek.private.velmet.photos.proxy " + file.string() + " _id:=65545").rfind("ok", 0),
            0u);
  EXPECT_EQ(wrist_.command("send-bad-file com.orvek.private.velmet.photos.proxy unsafe-name").rfind("ok", 0), 0u);
  EXPECT_TRUE(eventually([&] { return logOf("fennild").find("no message ID of 16 bits") != std::string::npos; }, kWait))
      << dump();
  // The climbing name goes no further than the link, which says why.
  EXPECT_TRUE(eventually(
      [&] { return logOf("messaging-linkd").find("The file name is not safe") != std::string::npos; }, kWait));

  // The caches folder cannot take exports: the run fails with the reason, and nothing else.
  const fs::path exports = platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Imagora/export");
  std::error_code ec;
  fs::remove_all(exports, ec);
  ASSERT_TRUE(platform::files::writeAtomically(exports, platform::Data(1, 0), platform::files::DataProtection::None).ok());
  const std::string two = photos("add --generate 500x400 --album Trip");
  ASSERT_TRUE(eventually([&] { return logOf("fennild").find("Cannot make the export folder") != std::string::npos; },
                         kWait))
      << dump();
  EXPECT_EQ(albumChoice(), chosen);
  EXPECT_TRUE(holdsExactly({one}));

  // Once the folder can be used again, the next change syncs in the same process.
  fs::remove(exports, ec);
  const std::string three = photos("add --generate 300x300 --album Trip");
  ASSERT_TRUE(eventually([&] { return holdsExactly({one, two, three}); }, kWait)) << dump();
  EXPECT_EQ(fennild(), pid);
  EXPECT_EQ(albumChoice(), chosen);
}

TEST_F(PhotosSyncIntegrationTest, ACachesFolderUnusableAtStartLeavesFennildServingWithoutItsPendingStore) {
  const std::string one = photos("add --generate 640x480 --favorite");
  // A plain file where the caches folder goes: neither the pending store nor an export fits.
  const fs::path caches = platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Imagora");
  fs::create_directories(caches.parent_path());
  ASSERT_TRUE(platform::files::writeAtomically(caches, platform::Data(1, 0), platform::files::DataProtection::None).ok());
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return completions(false) >= 1; }, kWait)) << dump();
  const std::string log = logOf("fennild");
  EXPECT_NE(log.find("pending messages will not outlive the daemon"), std::string::npos);
  EXPECT_NE(log.find("Cannot make the export folder"), std::string::npos);
  EXPECT_TRUE(held().empty());
  const pid_t pid = fennild();
  ASSERT_GT(pid, 0);

  // The folder is usable again: the next change syncs, the pending contexts kept in memory.
  std::error_code ec;
  fs::remove(caches, ec);
  const std::string two = photos("add --generate 300x300 --favorite");
  ASSERT_TRUE(eventually([&] { return holdsExactly({one, two}); }, kWait)) << dump();
  EXPECT_EQ(fennild(), pid);
}

// The active pairing's data store moves while a wrist of the current protocol is paired:
// fennild takes the new folder, but the legacy protocol's dirty bit, which such a wrist
// does not take and whose failed send would end a session for a reason of its own, is
// never sent; the next change still syncs. (The legacy side's evaluation would be due on
// fennild's sync queue before the debounced run of the photo added after the move.)
TEST_F(PhotosSyncIntegrationTest, AMovedPairingStoreSendsACurrentWristNothingOfTheLegacyProtocol) {
  const std::string first = photos("add --generate 800x600 --favorite");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return holdsExactly({first}) && completions(true) == 1; }, kWait)) << dump();
  const std::string moved = "The photos cache directory is now";
  const std::size_t movesBefore = count(logOf("fennild"), moved);

  const fs::path otherStore = platform::files::deviceRoot() / "pairings" / "moved";
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyLocalPairingDataStorePath] =
      reg::ZRDevicePropertyDiffType::set(platform::Value(otherStore.string()));
  auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}});
  const platform::Value archive = reg::encodeDiff(diff);
  ASSERT_TRUE(archive.asData());
  ASSERT_TRUE(registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());
  ASSERT_TRUE(eventually([&] { return count(logOf("fennild"), moved) == movesBefore + 1; }, kWait)) << dump();

  const std::string second = photos("add --generate 640x480 --favorite");
  ASSERT_TRUE(eventually([&] { return holdsExactly({first, second}); }, kWait)) << dump();
  EXPECT_EQ(count(logOf("fennild"), "sending dirty bit"), 0u) << dump();
  EXPECT_EQ(completions(false), 0u);
  EXPECT_GT(fennild(), 0) << "fennild stopped";
}

// fennild's caches folder on a small file system of its own (a tmpfs; mounting one needs
// root), the wrist device's files outside it.
class FullDiskPhotosSyncIntegrationTest : public PhotosSyncIntegrationTest {
 protected:
  void SetUp() override {
    PhotosSyncIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    if (auto why = caches_.mount(platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Imagora"), "4m"))
      GTEST_SKIP() << *why;
  }
  void TearDown() override {
    if (caches_.mounted()) {
      if (const pid_t pid = fennild(); pid > 0) ::kill(pid, SIGKILL);
      eventually([] { return fennild() <= 0; }, kWait);
      caches_.unmount();
    }
    PhotosSyncIntegrationTest::TearDown();
  }
  tests::integration::SmallFileSystem caches_;
};

// On a full disk the initial session fails with its reason at once, rather than hang until
// the coordinator gives up, and a progress client hears that reason; once there is room the
// next session completes.
TEST_F(FullDiskPhotosSyncIntegrationTest, TheInitialSessionFailsAtOnceOnAFullDiskAndTheNextCompletesOnceThereIsRoom) {
  const std::string one = photos("add --generate 640x480 --favorite");
  const std::string two = photos("add --generate 300x300 --favorite");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  auto ended = std::make_shared<tests::integration::EndedSessions>();
  auto observer = tests::integration::EndedSessions::observe(ended, kWait);
  ASSERT_TRUE(observer) << "gorvand took no progress client";
  const fs::path filler = caches_.fill();
  const auto began = std::chrono::steady_clock::now();
  advise();
  ASSERT_TRUE(eventually([&] { return completions(false) >= 1; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  EXPECT_NE(logOf("fennild").find("could not be stored (is the disk full?)"), std::string::npos) << dump();
  EXPECT_EQ(completions(true), 0u);
  ASSERT_TRUE(eventually([&] { return !ended->ended().empty(); }, kWait)) << logOf("gorvand");
  EXPECT_EQ(ended->ended().front().failureReason(), ps::PSYSyncFailureReason::DiskFull) << logOf("gorvand");
  EXPECT_NE(logOf("gorvand").find("ended as failed, the disk is full"), std::string::npos) << logOf("gorvand");

  fs::remove(filler);
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return holdsExactly({one, two}) && completions(true) >= 1; }, kWait))
      << logOf("gorvand") << dump();
  EXPECT_GT(fennild(), 0) << "fennild stopped";
  observer->stopObservingSyncSessions();
}

class NoMemoriesPhotosSyncIntegrationTest : public PhotosSyncIntegrationTest {
 protected:
  bool showsMemories() const override { return false; }
};

TEST_F(NoMemoriesPhotosSyncIntegrationTest, AWristWithoutMemoriesGetsTheAlbumOnly) {
  const std::string favorite = photos("add --generate 640x480 --favorite");
  const std::string recalled = photos("add --generate 640x480");
  photos("memory Spring 3 " + recalled);
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true) == 1; }, kWait)) << dump();
  EXPECT_TRUE(holdsExactly({favorite})) << dump();
}

class LegacyPhotosSyncIntegrationTest : public PhotosSyncIntegrationTest {
 protected:
  std::string osVersion() const override { return "3.2"; }
  void SetUp() override {
    PhotosSyncIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    // The dirty bit is evaluated at most once per interval: a second here, so the test is short.
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("LegacyDirtyBitInterval", platform::Value(1.0), "com.orvek.fennild").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.fennild").ok());
  }
  static fs::path clipPath() { return platform::files::deviceRoot() / "clip.mov"; }
  // A stand-in for a moving photo's video, written where the photos tool takes it from.
  static platform::Data video() {
    platform::Data bytes(48 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    EXPECT_TRUE(platform::files::writeAtomically(clipPath(), bytes, platform::files::DataProtection::None).ok());
    return bytes;
  }
  static std::size_t exportsLeft() {
    const fs::path folder = platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Imagora/export");
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator()));
  }
  // The legacy state of the pairing, as fennild left it on disk.
  platform::Dictionary syncState() const { return syncState(store_ / "com.orvek.Imagora"); }
  static platform::Dictionary syncState(const fs::path& directory) {
    auto bytes = platform::files::readFile(directory / "state");
    if (!bytes.ok()) return {};
    auto value = platform::plist::decode(*bytes);
    return value.ok() && value->asDictionary() ? *value->asDictionary() : platform::Dictionary{};
  }
  static void writeSyncState(const fs::path& directory, const platform::Dictionary& state) {
    auto bytes = platform::plist::encode(platform::Value(state), platform::plist::Format::Binary);
    ASSERT_TRUE(bytes.ok());
    fs::create_directories(directory);
    ASSERT_TRUE(
        platform::files::writeAtomically(directory / "state", *bytes, platform::files::DataProtection::None).ok());
  }
};

TEST_F(LegacyPhotosSyncIntegrationTest, ASystemThreeWristGetsTheAlbumOnceWithCheckedProgress) {
  const std::string big = photos("add --generate 3000x2000 --favorite --faces 0.5,0.5,0.2,0.2");
  const std::string small = photos("add --generate 500x500 --favorite");
  const platform::Data clip = video();
  const std::string moving = photos("add --generate 900x600 --favorite --moving " + clipPath().string());
  photos("add --generate 700x700");  // not in the album
  // The wrist device reports a progress above its total and a negative disk-full count.
  EXPECT_EQ(wrist_.command("photos fault over-total"), "ok fault=over-total");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return holdsExactly({big, small, moving}) && completions(true) == 1; }, kWait))
      << dump();
  EXPECT_EQ(held()[big], std::make_pair(768, 512));
  // The moving photo came with its video, whole; the phone kept no copy of it.
  EXPECT_EQ(journalCount("legacy-video " + moving), 1u);
  const auto movie = platform::files::readFile(wristStore() / (moving + ".mov"));
  ASSERT_TRUE(movie.ok());
  EXPECT_EQ(*movie, clip);
  EXPECT_TRUE(eventually([&] { return exportsLeft() == 0; }, kWait));
  // The pairing's state: the device takes moving photos, and its dirty bit was answered.
  const auto state = syncState();
  EXPECT_EQ(state.get("LumentoSupported").asBool(), true);
  EXPECT_TRUE(state.get("DirtyBitSent").isNull());
  auto faces = platform::photos::readFaceRegions(*platform::files::readFile(wristStore() / (big + ".jpg")));
  ASSERT_TRUE(faces.ok());
  EXPECT_EQ(faces->size(), 1u);
  EXPECT_NE(logOf("fennild").find("reports progress"), std::string::npos);
  // The list it offered is kept with the pairing, not beside the other pairings' state.
  EXPECT_TRUE(fs::exists(store_ / "com.orvek.Imagora" / "lastsync"));
  EXPECT_FALSE(fs::exists(platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Imagora/lastsync")));

  EXPECT_EQ(wrist_.command("photos fault negative-disk"), "ok fault=negative-disk");
  const std::string added = photos("add --generate 1000x800 --favorite");
  photos("remove " + small);
  photos("edit " + big);
  // Only the change travels: the added photo and the edited one.
  ASSERT_TRUE(eventually([&] { return holdsExactly({big, moving, added}) && journalCount("legacy-photo ") == 5u; },
                         kWait))
      << dump();
  EXPECT_EQ(journalCount("legacy-photo " + big), 2u);
  EXPECT_EQ(journalCount("legacy-video "), 1u);
  EXPECT_TRUE(eventually([&] { return logOf("fennild").find("disk-full report") != std::string::npos; }, kWait));
  // The session completed once; the later change ran outside it.
  EXPECT_EQ(completions(true), 1u);
  EXPECT_EQ(completions(false), 0u);
  EXPECT_GT(fennild(), 0);
}

TEST_F(LegacyPhotosSyncIntegrationTest, AKillMidSyncIsFinishedByTheNextStartWithOneCompletion) {
  std::set<std::string> all;
  for (int i = 0; i < 3; ++i) all.insert(photos("add --generate 1600x1200 --favorite"));
  video();
  all.insert(photos("add --generate 1200x900 --favorite --moving " + clipPath().string()));
  // The wrist device takes the list and one photo, then stops asking: the run is open.
  EXPECT_EQ(wrist_.command("photos fault pause"), "ok fault=pause");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return journalCount("paused") >= 1; }, kWait)) << dump();
  ASSERT_EQ(held().size(), 1u) << dump();
  const pid_t first = fennild();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return fennild() != first; }, kWait));
  // What the killed process kept: the list it offered and the pairing's state.
  EXPECT_TRUE(fs::exists(store_ / "com.orvek.Imagora" / "lastsync"));
  EXPECT_EQ(syncState().get("LumentoSupported").asBool(), true);
  EXPECT_EQ(completions(true), 0u);

  // The next start ends the run: every photo once, one completion, no export left behind.
  // The device now reports its progress with totals of 0, which are refused.
  EXPECT_EQ(wrist_.command("photos fault zero-total"), "ok fault=zero-total");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  ASSERT_TRUE(eventually(
      [&] { return holdsExactly(all) && journalCount("legacy-video ") == 1u && completions(true) == 1; }, kWait))
      << dump();
  EXPECT_EQ(journalCount("legacy-photo "), 4u);
  EXPECT_NE(logOf("fennild").find("of 0; ignored"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return exportsLeft() == 0; }, kWait));
  // Nothing more completes later: gorvand has closed the session the completion ended, so
  // every run it began of its activities has had its one answer.
  const auto closedAfterTheCompletion = [&] {
    const std::string log = logOf("gorvand");
    const auto completed = log.rfind(std::string("Activity ") + kLabel + " finished with success: 1");
    return completed != std::string::npos && log.find("All scheduled activities completed", completed) != std::string::npos;
  };
  ASSERT_TRUE(eventually(closedAfterTheCompletion, kWait)) << logOf("gorvand");
  EXPECT_EQ(completions(true), 1u);
  EXPECT_EQ(completions(false), 0u);
}

TEST_F(LegacyPhotosSyncIntegrationTest, PhotoRequestsThatDoNotDecodeAreAnsweredEmptyAndTheDeviceGoesOn) {
  const std::string a = photos("add --generate 800x600 --favorite");
  const std::string b = photos("add --generate 600x800 --favorite");
  // The device waits for an answer to each photo request, so one that does not decode
  // still gets one, with nothing in it, and it asks for the next.
  EXPECT_EQ(wrist_.command("photos fault garbage-asset"), "ok fault=garbage-asset");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return journalCount("finished") >= 1; }, kWait)) << dump();
  EXPECT_TRUE(held().empty()) << dump();
  EXPECT_EQ(count(logOf("fennild"), "An asset request that does not decode"), 2u);
  const pid_t serving = fennild();
  ASSERT_GT(serving, 0);

  EXPECT_EQ(wrist_.command("photos fault none"), "ok fault=none");
  const std::string c = photos("add --generate 700x500 --favorite");
  ASSERT_TRUE(eventually([&] { return holdsExactly({a, b, c}); }, kWait)) << dump();
  EXPECT_EQ(fennild(), serving);
}

TEST_F(LegacyPhotosSyncIntegrationTest, AnUnansweredDirtyBitKeptInTheStateIsSentAgainAfterARestart) {
  const std::string first = photos("add --generate 800x600 --favorite");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return holdsExactly({first}) && completions(true) == 1; }, kWait)) << dump();

  // Outside the session the device lets a dirty bit go unanswered; fennild notes when it went.
  EXPECT_EQ(wrist_.command("photos fault silent"), "ok fault=silent");
  const std::string second = photos("add --generate 640x480 --favorite");
  ASSERT_TRUE(eventually([&] { return journalCount("silent") >= 1; }, kWait)) << dump();
  ASSERT_TRUE(syncState().get("DirtyBitSent").asDate()) << dump();

  // An hour goes by (the file is made to say so; fennild writes it only when it sends or
  // is asked), and the process is killed. The list the device was offered is the phone's
  // still, so only the kept date says that the bit was never followed.
  platform::Dictionary state = syncState();
  state.set("DirtyBitSent", platform::Value(platform::Date::now().addingSeconds(-3600)));
  ASSERT_NO_FATAL_FAILURE(writeSyncState(store_ / "com.orvek.Imagora", state));
  const pid_t killed = fennild();
  ASSERT_GT(killed, 0);
  ::kill(killed, SIGKILL);
  ASSERT_TRUE(eventually([&] { return fennild() != killed; }, kWait));
  EXPECT_EQ(wrist_.command("photos fault none"), "ok fault=none");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  ASSERT_TRUE(eventually([&] { return holdsExactly({first, second}); }, kWait)) << dump();
  EXPECT_EQ(count(logOf("fennild"), "since last sent dirty bit and nothing's happened"), 1u);
  EXPECT_TRUE(eventually([&] { return syncState().get("DirtyBitSent").isNull(); }, kWait));
  EXPECT_EQ(completions(true), 1u);
  EXPECT_EQ(completions(false), 0u);
}

TEST_F(LegacyPhotosSyncIntegrationTest, AnotherPairingStoreGetsItsOwnStateAndTheFirstIsLeftAlone) {
  const std::string first = photos("add --generate 800x600 --favorite");
  ASSERT_NO_FATAL_FAILURE(startFennild());
  advise();
  ASSERT_TRUE(eventually([&] { return holdsExactly({first}) && completions(true) == 1; }, kWait)) << dump();
  const fs::path before = store_ / "com.orvek.Imagora";
  const auto stateBefore = platform::files::readFile(before / "state");
  const auto listBefore = platform::files::readFile(before / "lastsync");
  ASSERT_TRUE(stateBefore.ok() && listBefore.ok());
  const std::string changed = "Lumento supported changed on client to 1.";
  EXPECT_EQ(count(logOf("fennild"), changed), 1u);

  // The active pairing's data store moves to a folder whose state says the device takes no
  // moving photos.
  const fs::path otherStore = platform::files::deviceRoot() / "pairings" / "other";
  const fs::path after = otherStore / "com.orvek.Imagora";
  ASSERT_NO_FATAL_FAILURE(writeSyncState(after, {{"LumentoSupported", platform::Value(false)}}));
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyLocalPairingDataStorePath] =
      reg::ZRDevicePropertyDiffType::set(platform::Value(otherStore.string()));
  auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}});
  const platform::Value archive = reg::encodeDiff(diff);
  ASSERT_TRUE(archive.asData());
  ASSERT_TRUE(registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());

  // fennild reads that state, offers its list afresh there and keeps what follows there.
  ASSERT_TRUE(eventually([&] { return fs::exists(after / "lastsync") && count(logOf("fennild"), changed) == 2; },
                         kWait))
      << dump();
  const std::string second = photos("add --generate 640x480 --favorite");
  ASSERT_TRUE(eventually([&] { return holdsExactly({first, second}); }, kWait)) << dump();
  auto list = platform::files::readFile(after / "lastsync");
  ASSERT_TRUE(list.ok());
  auto decoded = photossync::ZPTOLegacyFullSync::decode(*list);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->assetsCount(), 2u);
  EXPECT_EQ(syncState(after).get("LumentoSupported").asBool(), true);
  // The first pairing's files are as its last sync left them.
  const auto stateNow = platform::files::readFile(before / "state");
  const auto listNow = platform::files::readFile(before / "lastsync");
  ASSERT_TRUE(stateNow.ok() && listNow.ok());
  EXPECT_EQ(*stateNow, *stateBefore);
  EXPECT_EQ(*listNow, *listBefore);
  EXPECT_EQ(completions(false), 0u);
}

}  // namespace
}  // namespace photos_sync_test
