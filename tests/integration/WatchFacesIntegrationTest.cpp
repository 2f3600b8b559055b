// Real processes on a private bus: the messaging link service, wrist-sim playing the
// wrist's faces, the registry daemon, gorvand and hostrand. The test edits the phone's
// face library through hostrand's collection service, as a peer of that service would,
// and watches it reach wrist-sim and come back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "daemons/watch-faces/store/ZTKDWriteJournal.h"
#include "platform/alerts/SystemAlert.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/watchface/ZTKCollectionService.h"
#include "platform/watchface/ZTKComplication.h"
#include "platform/watchface/ZTKComplicationStoreService.h"
#include "platform/watchface/ZTKFace.h"
#include "platform/watchface/ZTKFaceSnapshotContext.h"
#include "platform/watchface/ZTKFaceSnapshotService.h"
#include "platform/watchface/ZTKFaceSnapshotter.h"
#include "platform/watchface/ZTKNames.h"
#include "platform/watchface/ZTKPictureFaces.h"
#include "platform/watchface/ZTKSyncMessage.h"
#include "tests/integration/BurstHelpers.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace watch_faces_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace wf = platform::watchface;
namespace ps = platform::pairedsync;
using platform::Uuid;
using platform::Value;
using quellind::testing::eventually;

constexpr double kWait = 120.0;
constexpr const char* kCapability = "46526F47-0B4B-41FF-A959-AC358550958C";

// What the test hears as a peer of the collection service.
struct Mirror {
  std::mutex mutex;
  std::vector<Uuid> order;
  std::optional<Uuid> selected;
  std::size_t loads = 0;
  std::size_t orderUpdates = 0;
  std::vector<Uuid> orderSnapshot() {
    std::lock_guard lock(mutex);
    return order;
  }
};

class WatchFacesIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Facewrist"}, kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Facewrist", store_));
    // The wrist device syncs faces.
    reg::ZRDevicePropertyDiffs capability;
    capability[reg::ZRDevicePropertyCapabilities] =
        reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(*Uuid::parse(kCapability))}));
    auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(capability), reg::ZRChangeTypeUpdate)}});
    auto applied = registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *reg::encodeDiff(diff).asData());
    ASSERT_TRUE(applied.ok()) << applied.error().description();
    advice_ = platform::notify::registerCheck(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
    ASSERT_TRUE(advice_.ok());
    platform::notify::setState(advice_.token, 0);
    ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(GORVAND_PATH) > 0; }, kWait));
  }

  void TearDown() override {
    if (connection_) connection_->invalidate();
    for (const char* path : {GORVAND_PATH, HOSTRAND_PATH}) {
      if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  // Connects to hostrand (the bus starts it) as a peer of the library collection.
  void connect(const std::string& collection = wf::ZTKCollectionIdentifierLibraryFaces) {
    connection_ = platform::ipc::Connection::create(wf::ZTKCollectionMachService);
    server_ = platform::ipc::Client<wf::ZTKCollectionServerInterface>(connection_);
    using C = wf::ZTKCollectionClientInterface;
    auto callbacks = std::make_shared<platform::ipc::Service<C>>();
    auto mirror = mirror_;
    callbacks->on(C::kLoadFullCollection, [mirror](platform::ipc::RequestFor<C::kLoadFullCollection> request,
                                                   std::vector<Uuid> order, std::optional<Uuid> selected,
                                                   platform::Dictionary, std::uint64_t) {
      std::lock_guard lock(mirror->mutex);
      mirror->order = order;
      mirror->selected = selected;
      ++mirror->loads;
      request.reply();
    });
    callbacks->on(C::kUpdateSelectedFaceUUID, [mirror](std::optional<Uuid> selected, std::uint64_t) {
      std::lock_guard lock(mirror->mutex);
      mirror->selected = selected;
    });
    callbacks->on(C::kUpdateOrderedFaceUUIDs, [mirror](std::vector<Uuid> order, std::uint64_t) {
      std::lock_guard lock(mirror->mutex);
      mirror->order = order;
      ++mirror->orderUpdates;
    });
    callbacks->on(C::kUpdateFaceConfiguration, [](Uuid, platform::Dictionary, std::uint64_t) {});
    callbacks->on(C::kUpdateFaceResourceDirectory,
                  [](platform::ipc::RequestFor<C::kUpdateFaceResourceDirectory> request, Uuid, std::optional<std::string>,
                     std::uint64_t) { request.reply(); });
    callbacks->on(C::kUpgradeFace, [](platform::Dictionary, Uuid, std::uint64_t) {});
    callbacks->on(C::kAddFace, [mirror](platform::Dictionary, Uuid uuid, std::uint64_t) {
      std::lock_guard lock(mirror->mutex);
      if (std::find(mirror->order.begin(), mirror->order.end(), uuid) == mirror->order.end()) mirror->order.push_back(uuid);
    });
    callbacks->on(C::kRemoveFace, [mirror](platform::ipc::RequestFor<C::kRemoveFace> request, Uuid uuid, std::uint64_t) {
      {
        std::lock_guard lock(mirror->mutex);
        std::erase(mirror->order, uuid);
      }
      request.reply();
    });
    callbacks->on(C::kResetClientCollection, [] {});
    callbacks->on(C::kFlushComplete, [this](std::string identifier) {
      std::lock_guard lock(flushMutex_);
      flushed_.push_back(identifier);
    });
    platform::ipc::Service<C>::exportOn(*connection_, callbacks);
    connection_->resume();
    server_.send(wf::ZTKCollectionServerInterface::kRegister, collection, std::optional<Uuid>(wrist_.pairingID),
                 std::optional<std::uint64_t>());
  }
  // Waits until every change sent before has reached the test's mirror.
  bool flush() {
    const std::string id = Uuid::random().string();
    server_.send(wf::ZTKCollectionServerInterface::kFlushUpdates, id);
    return eventually([&] {
      std::lock_guard lock(flushMutex_);
      return std::find(flushed_.begin(), flushed_.end(), id) != flushed_.end();
    }, kWait);
  }
  void addFace(const Uuid& uuid, std::int64_t style) {
    platform::Value json = wf::ZTKFace::defaultFaceOfStyle(style)->JSONObjectRepresentation();
    server_.send(wf::ZTKCollectionServerInterface::kAddFace, *json.asDictionary(), uuid);
  }

  // Connected as a peer, adds a face of `style` and waits for hostrand's picture of it.
  void addFaceAndAwaitItsPicture(const Uuid& uuid, std::int64_t style, fs::path& picture) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(flush());
    addFace(uuid, style);
    ASSERT_TRUE(flush());
    picture =
        wf::ZTKCacheDirectory() / "FaceSnapshots" / (wf::ZTKFace::defaultFaceOfStyle(style)->dailySnapshotKey() + ".png");
    ASSERT_TRUE(eventually([&] { return fs::exists(picture); }, kWait)) << hostrandLog();
  }

  // gorvand builds its session from the sync services registered when the advice comes,
  // and hostrand registers its part only after it has begun serving its collections: the
  // advice waits for that registration, or the session would run without the faces.
  void advise() {
    const fs::path registration = ps::PSYGetClientListDirectory() / (std::string(wf::kZTKFaceSyncCoordinatorName) + ".plist");
    ASSERT_TRUE(eventually([&] { return fs::exists(registration); }, kWait)) << hostrandLog();
    platform::notify::setState(advice_.token, 1);
    platform::notify::post(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  }
  std::string faces() const { return wrist_.command("faces list"); }
  static std::string field(const std::string& listing, const std::string& name) {
    std::istringstream words(listing);
    for (std::string word; words >> word;) {
      if (word.rfind(name + "=", 0) == 0) return word.substr(name.size() + 1);
    }
    return "";
  }
  // Every session the wrist started has ended (one listing, so the counts agree), the last
  // one well: a "last=ok" alone may be the result of the session before the running one.
  static bool endedWell(const std::string& listing) {
    return field(listing, "last") == "ok" && !field(listing, "sessions").empty() &&
           field(listing, "ended") == field(listing, "sessions");
  }
  static std::string orderText(const std::vector<Uuid>& order) {
    std::string text;
    for (const Uuid& u : order) text += (text.empty() ? "" : ",") + u.string();
    return text;
  }
  // The messages queued in a persisted list, or -1 when it cannot be read.
  static long queuedOnDisk(const fs::path& list) {
    auto data = platform::files::readFile(list);
    if (!data.ok()) return -1;
    auto value = platform::plist::decode(data.value());
    return value.ok() && value.value().asArray() ? static_cast<long>(value.value().asArray()->size()) : -1;
  }
  static std::string gorvandLog() {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/gorvand.log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  static std::string hostrandLog() {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/hostrand.log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  std::string phoneHash(const std::vector<Uuid>& order, const std::map<Uuid, std::int64_t>& styles,
                        const std::optional<Uuid>& selected) const {
    std::vector<std::optional<wf::ZTKFace>> inOrder;
    for (const Uuid& u : order) inOrder.push_back(wf::ZTKFace::defaultFaceOfStyle(styles.at(u)));
    return wf::ZTKLibraryValidationHash(inOrder, selected);
  }

  quellind::testing::Wrist wrist_;
  fs::path store_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  platform::notify::Registration advice_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  platform::ipc::Client<wf::ZTKCollectionServerInterface> server_;
  std::shared_ptr<Mirror> mirror_ = std::make_shared<Mirror>();
  std::mutex flushMutex_;
  std::vector<std::string> flushed_;
};

TEST_F(WatchFacesIntegrationTest, TheLibrarySyncsBothWaysWithoutEchoAndHostileChangesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(HOSTRAND_PATH) > 0; }, kWait));
  ASSERT_TRUE(flush());
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  const std::map<Uuid, std::int64_t> styles{{a, 14}, {b, 2}, {c, 16}};
  addFace(a, 14);
  addFace(b, 2);
  addFace(c, 16);
  server_.send(wf::ZTKCollectionServerInterface::kSetSelectedFaceUUID, std::optional<Uuid>(b));
  ASSERT_TRUE(flush());
  EXPECT_EQ(mirror_->orderSnapshot(), (std::vector<Uuid>{a, b, c}));

  // The initial session: hostrand's reset sync leaves wrist-sim with the phone's library.
  ASSERT_NO_FATAL_FAILURE(advise());
  const std::string expected = phoneHash({a, b, c}, styles, b);
  ASSERT_TRUE(eventually([&] { return field(faces(), "hash") == expected; }, kWait)) << faces() << "\n" << hostrandLog();
  EXPECT_EQ(field(faces(), "order"), orderText({a, b, c}));
  EXPECT_EQ(field(faces(), "selected"), b.string());
  // Every face has its pictures in the snapshot cache.
  for (const auto& [uuid, style] : styles) {
    auto face = *wf::ZTKFace::defaultFaceOfStyle(style);
    for (const std::string& key : {face.dailySnapshotKey(), face.unadornedSnapshotKey()}) {
      EXPECT_TRUE(eventually([&] { return fs::exists(wf::ZTKCacheDirectory() / "FaceSnapshots" / (key + ".png")); }, kWait))
          << key;
    }
  }
  // Its hash, sent back, matches the phone's (the phone refuses to compare while a session
  // of the coordinator's is still winding down, so the device sends it again until taken).
  const std::string matched = "library store validation succeeded -- hash matches between kivra and companion: " + expected;
  EXPECT_TRUE(eventually([&] {
    EXPECT_EQ(wrist_.command("faces validate"), "ok " + expected);
    return eventually([&] { return hostrandLog().find(matched) != std::string::npos; }, 2.0);
  }, kWait)) << hostrandLog();

  // gorvand's initial session is over (hostrand's part of it ran the reset).
  ASSERT_TRUE(eventually([&] {
    return gorvandLog().find("Activity com.orvek.pairedsync.clockface finished with success: 1") != std::string::npos;
  }, kWait)) << gorvandLog();

  // A reorder on the phone arrives in a delta.
  server_.send(wf::ZTKCollectionServerInterface::kSetOrderedFaceUUIDs, std::vector<Uuid>{c, a, b});
  ASSERT_TRUE(eventually([&] { return field(faces(), "order") == orderText({c, a, b}); }, kWait)) << faces();

  // A picture handed over in the staging folder reaches the wrist with its face.
  const fs::path staged = wf::ZTKResourceStagingDirectory() / "picture-of-a";
  fs::create_directories(staged);
  std::ofstream(staged / "photo.png") << "not really a png";
  server_.send(wf::ZTKCollectionServerInterface::kUpdateFaceResourceDirectory, a, std::optional<std::string>(staged.string()));
  const fs::path wristCopy = platform::files::devicePath("/wrist-sim/faces/Resources") / a.string() / "photo.png";
  ASSERT_TRUE(eventually([&] { return fs::exists(wristCopy); }, kWait)) << faces() << hostrandLog();
  EXPECT_TRUE(fs::exists(staged / "photo.png")) << "the peer's folder was moved, not copied";

  // A hash that differs from the phone's brings a reset sync.
  const std::string resetsBefore = field(faces(), "resets");
  ASSERT_TRUE(eventually([&] {
    wrist_.command("faces validate wrong");
    return eventually([&] { return field(faces(), "resets") != resetsBefore; }, 2.0);
  }, kWait)) << hostrandLog();
  EXPECT_NE(hostrandLog().find("library store validation hashes differ"), std::string::npos);
  // The reset's changes land in batches (the faces, the order, then the selection): what the
  // wrist applied is read once its session has ended, not when the order is back.
  ASSERT_TRUE(eventually([&] {
    const std::string listing = faces();
    return endedWell(listing) && field(listing, "order") == orderText({c, a, b});
  }, kWait)) << faces();

  // A change made on the wrist reaches the phone's store and its observers, and is not
  // sent back: the wrist applies nothing more.
  const std::string appliedBefore = field(faces(), "applied");
  ASSERT_EQ(wrist_.command("faces reorder").rfind("ok ", 0), 0u);
  ASSERT_TRUE(eventually([&] { return mirror_->orderSnapshot() == std::vector<Uuid>{b, a, c}; }, kWait)) << hostrandLog();
  ASSERT_TRUE(eventually([&] { return endedWell(faces()); }, kWait)) << faces();
  ASSERT_TRUE(flush());
  EXPECT_EQ(field(faces(), "applied"), appliedBefore);
  const fs::path outgoing = wf::ZTKHomeDirectory() / "Sync" / wrist_.pairingID.string() / "outgoing-messages.plist";
  EXPECT_TRUE(eventually([&] { return queuedOnDisk(outgoing) == 0; }, kWait))
      << "the wrist's own change was queued to go back to it";

  // Hostile changes from the wrist: a face archive climbing out with "..", a message of a
  // type no build knows, a resources change without its payload. Nothing escapes the
  // stores, no picture is lost, and hostrand keeps serving.
  for (const char* hostile : {"dotdot-zip", "unknown-type", "missing-payload"}) {
    ASSERT_EQ(wrist_.command(std::string("faces send ") + hostile), "ok") << hostile;
    ASSERT_TRUE(eventually([&] { return endedWell(faces()); }, kWait)) << hostile << " " << faces();
  }
  ASSERT_TRUE(eventually([&] { return hostrandLog().find("dropping a resources message without a usable payload") !=
                                      std::string::npos; }, kWait)) << hostrandLog();
  EXPECT_NE(hostrandLog().find("ignoring incoming message of a type this build does not take: 42"), std::string::npos);
  for (const fs::path& escaped : {wf::ZTKHomeDirectory() / "escaped-from-face-archive",
                                  wf::ZTKHomeDirectory() / "Sync" / "escaped-from-face-archive",
                                  fs::temp_directory_path() / "escaped-from-face-archive"}) {
    EXPECT_FALSE(fs::exists(escaped)) << escaped;
  }
  ASSERT_TRUE(flush());
  EXPECT_EQ(mirror_->orderSnapshot(), (std::vector<Uuid>{b, a, c}));
  server_.send(wf::ZTKCollectionServerInterface::kSetOrderedFaceUUIDs, std::vector<Uuid>{a, b, c});
  ASSERT_TRUE(eventually([&] { return field(faces(), "order") == orderText({a, b, c}); }, kWait)) << faces();
  EXPECT_EQ(field(faces(), "hash"), phoneHash({a, b, c}, styles, b));

  // The wrist's whole library in a reset of its own replaces the phone's, which the
  // phone's peers see as one full load; nothing goes back.
  const std::size_t loadsBefore = [&] {
    std::lock_guard lock(mirror_->mutex);
    return mirror_->loads;
  }();
  const std::string applied = field(faces(), "applied");
  ASSERT_EQ(wrist_.command("faces push").rfind("ok ", 0), 0u);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mirror_->mutex);
    return mirror_->loads > loadsBefore;
  }, kWait)) << hostrandLog();
  EXPECT_EQ(mirror_->orderSnapshot(), (std::vector<Uuid>{a, b, c}));
  ASSERT_TRUE(flush());
  EXPECT_EQ(field(faces(), "applied"), applied);
  EXPECT_TRUE(eventually([&] { return queuedOnDisk(outgoing) == 0; }, kWait));
}

TEST_F(WatchFacesIntegrationTest, AnUnentitledPeerAndAnUnsafeIdentifierReachNoStore) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  // A peer registering a collection named ".." touches nothing outside the stores.
  const fs::path outside = wf::ZTKHomeDirectory() / "CollectionStores" / "PerDeviceStores" / "keep";
  fs::create_directories(outside);
  auto other = platform::ipc::Connection::create(wf::ZTKCollectionMachService);
  platform::ipc::Client<wf::ZTKCollectionServerInterface> hostile(other);
  other->resume();
  for (const char* id : {"..", "../..", "a/b", ""}) {
    hostile.send(wf::ZTKCollectionServerInterface::kRegister, std::string(id), std::optional<Uuid>(wrist_.pairingID),
                 std::optional<std::uint64_t>());
  }
  hostile.send(wf::ZTKCollectionServerInterface::kRegister, std::string(".."), std::optional<Uuid>(),
               std::optional<std::uint64_t>());
  ASSERT_TRUE(eventually([&] {
    return hostrandLog().find("Refusing the check-out of collection \"a/b\"") != std::string::npos;
  }, kWait)) << hostrandLog();
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(eventually([&] {
    return fs::exists(wf::ZTKHomeDirectory() / "CollectionStores" / "PerDeviceStores" / wrist_.pairingID.string() /
                      "LibraryFaces" / "setup-complete");
  }, kWait));
  EXPECT_TRUE(eventually([&] { return fs::exists(wf::ZTKHomeDirectory() / "Sync"); }, kWait));
  other->invalidate();
  // A resource folder outside the staging folder is not copied into a face.
  const Uuid face = Uuid::random();
  addFace(face, 9);
  server_.send(wf::ZTKCollectionServerInterface::kUpdateFaceResourceDirectory, face, std::optional<std::string>("/etc"));
  ASSERT_TRUE(eventually([&] {
    return hostrandLog().find("Refusing the resource directory /etc of a peer") != std::string::npos;
  }, kWait)) << hostrandLog();
  // hostrand still serves.
  addFace(Uuid::random(), 2);
  ASSERT_TRUE(flush());
  EXPECT_EQ(mirror_->orderSnapshot().size(), 2u);
}

TEST_F(WatchFacesIntegrationTest, AfterAKillTheStoreIsNotBehindTheControllerAndTheUnsentChangeGoesAgain) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  const Uuid a = Uuid::random(), b = Uuid::random();
  addFace(a, 14);
  addFace(b, 2);
  ASSERT_TRUE(flush());
  ASSERT_NO_FATAL_FAILURE(advise());
  ASSERT_TRUE(eventually([&] { return field(faces(), "order") == orderText({a, b}); }, kWait)) << faces();
  ASSERT_TRUE(eventually([&] {
    return gorvandLog().find("Activity com.orvek.pairedsync.clockface finished with success: 1") != std::string::npos;
  }, kWait));

  // The wrist refuses; the reorder stays queued on the phone. Then hostrand is killed.
  ASSERT_EQ(wrist_.command("faces refuse on"), "ok");
  server_.send(wf::ZTKCollectionServerInterface::kSetOrderedFaceUUIDs, std::vector<Uuid>{b, a});
  ASSERT_TRUE(flush());
  ASSERT_TRUE(eventually([&] { auto last = field(faces(), "last"); return last != "ok" && last != "none"; }, kWait))
      << faces();
  const fs::path sync = wf::ZTKHomeDirectory() / "Sync" / wrist_.pairingID.string();
  EXPECT_TRUE(eventually([&] { return queuedOnDisk(sync / "outgoing-messages.plist") == 1; }, kWait));
  pid_t pid = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  connection_->invalidate();
  // Gone, and its bus names with it, before the next request starts it again.
  ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(pid); }, kWait));

  // Back: the store reopens with its manifest (what both journals committed is played
  // back first), its sequence id is not behind what the controller recorded, and the
  // change nobody acknowledged goes again.
  ASSERT_EQ(wrist_.command("faces refuse off"), "ok");
  flushed_.clear();
  mirror_ = std::make_shared<Mirror>();
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  EXPECT_EQ(mirror_->orderSnapshot(), (std::vector<Uuid>{b, a}));
  const fs::path storeDir =
      wf::ZTKHomeDirectory() / "CollectionStores" / "PerDeviceStores" / wrist_.pairingID.string() / "LibraryFaces";
  auto status = platform::plist::decode(*platform::files::readFile(sync / "store-status.plist"));
  ASSERT_TRUE(status.ok());
  auto seqText = platform::files::readFile(storeDir / "sequence-id.string");
  ASSERT_TRUE(seqText.ok());
  const std::uint64_t storeSeq = std::stoull(std::string(seqText->begin(), seqText->end()));
  EXPECT_GE(storeSeq, status.value()["sequence-id"].uint64Value());
  ASSERT_TRUE(eventually([&] { return field(faces(), "order") == orderText({b, a}); }, kWait)) << faces() << hostrandLog();
}

TEST_F(WatchFacesIntegrationTest, AStartAfterAnInterruptedSnapshotPassDrawsTheStoresFacesAgain) {
  const Uuid a = Uuid::random();
  fs::path picture;
  ASSERT_NO_FATAL_FAILURE(addFaceAndAwaitItsPicture(a, 14, picture));
  const pid_t pid = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  connection_->invalidate();
  ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(pid); }, kWait));

  // As a process stopped in the middle of a pass leaves it: the mark set, a picture not
  // yet written. The store has nothing new for the next process, so only the mark brings
  // the face's picture back.
  fs::remove(picture);
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("ZTKFaceSnapshotsAreDirtyKey", Value(true), wf::ZTKDaemonPreferencesDomain).ok());
  ASSERT_TRUE(defaults.synchronize(wf::ZTKDaemonPreferencesDomain).ok());

  flushed_.clear();
  mirror_ = std::make_shared<Mirror>();
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  EXPECT_TRUE(eventually([&] {
    auto bytes = platform::files::readFile(picture);
    return bytes.ok() && bytes->size() > 8 && std::string(bytes->begin(), bytes->begin() + 8) == "\x89PNG\r\n\x1a\n";
  }, kWait)) << hostrandLog();
  EXPECT_NE(hostrandLog().find("Update all snapshots due to daemon exiting while snapshotting"), std::string::npos);
}

// hostrand started when its five-day clean is due keeps the pictures of every face its
// stores hold: they are neither removed nor drawn again, and their conditions are kept.
TEST_F(WatchFacesIntegrationTest, TheFiveDayCleanAtStartKeepsEveryFacesPictures) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  std::set<std::string> keys;
  for (std::int64_t style : {14, 2}) {
    addFace(Uuid::random(), style);
    auto face = *wf::ZTKFace::defaultFaceOfStyle(style);
    keys.insert(face.dailySnapshotKey());
    if (face.wantsUnadornedSnapshot()) keys.insert(face.unadornedSnapshotKey());
  }
  ASSERT_TRUE(flush());
  const fs::path cache = wf::ZTKCacheDirectory() / "FaceSnapshots";
  auto picture = [&](const std::string& key) { return cache / (key + ".png"); };
  for (const auto& key : keys) {
    ASSERT_TRUE(eventually([&] { return fs::exists(picture(key)); }, kWait)) << key << "\n" << hostrandLog();
  }
  // Every picture handed to the cache is written before hostrand goes.
  {
    using S = wf::ZTKFaceSnapshotServerInterface;
    auto connection = platform::ipc::Connection::create(wf::ZTKFaceSnapshotMachService);
    platform::ipc::Client<S> snapshots(connection, std::chrono::seconds(static_cast<int>(kWait)));
    auto callbacks = std::make_shared<platform::ipc::Service<wf::ZTKFaceSnapshotClientInterface>>();
    callbacks->on(wf::ZTKFaceSnapshotClientInterface::kFaceSnapshotChangedForKey, [](std::string) {});
    platform::ipc::Service<wf::ZTKFaceSnapshotClientInterface>::exportOn(*connection, callbacks);
    connection->resume();
    ASSERT_TRUE(snapshots.call(S::kPerformAfterCompletingCurrentlyPendingSnapshots).ok()) << hostrandLog();
    connection->invalidate();
  }
  std::map<std::string, fs::file_time_type> written;
  for (const auto& key : keys) written[key] = fs::last_write_time(picture(key));

  const pid_t pid = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  connection_->invalidate();
  ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(pid); }, kWait));
  // The last clean six days ago: the next start owes one.
  auto& defaults = platform::UserDefaults::shared();
  const platform::Date due = platform::Date::now().addingSeconds(-6 * 86400.0);
  ASSERT_TRUE(defaults.setAppValue("DateOfLastActivity_CleanSnapshotCache", Value(due), wf::ZTKDaemonPreferencesDomain).ok());
  ASSERT_TRUE(defaults.synchronize(wf::ZTKDaemonPreferencesDomain).ok());

  flushed_.clear();
  mirror_ = std::make_shared<Mirror>();
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  // The clean runs on the snapshot queue; the barrier is answered after it.
  {
    using S = wf::ZTKFaceSnapshotServerInterface;
    auto connection = platform::ipc::Connection::create(wf::ZTKFaceSnapshotMachService);
    platform::ipc::Client<S> snapshots(connection, std::chrono::seconds(static_cast<int>(kWait)));
    auto callbacks = std::make_shared<platform::ipc::Service<wf::ZTKFaceSnapshotClientInterface>>();
    callbacks->on(wf::ZTKFaceSnapshotClientInterface::kFaceSnapshotChangedForKey, [](std::string) {});
    platform::ipc::Service<wf::ZTKFaceSnapshotClientInterface>::exportOn(*connection, callbacks);
    connection->resume();
    ASSERT_TRUE(snapshots.call(S::kPerformAfterCompletingCurrentlyPendingSnapshots).ok()) << hostrandLog();
    connection->invalidate();
  }
  ASSERT_NE(hostrandLog().find("Clean snapshot caches due not having been cleaned in the last five days"), std::string::npos)
      << hostrandLog();
  ASSERT_TRUE(defaults.synchronize(wf::ZTKDaemonPreferencesDomain).ok());
  auto last = defaults.copyAppValue("DateOfLastActivity_CleanSnapshotCache", wf::ZTKDaemonPreferencesDomain).asDate();
  ASSERT_TRUE(last);
  EXPECT_GT(last->secondsSince(due), 86400.0) << "the clean was noted as run";

  auto stillCached = wf::ZTKSnapshotMappedImageCache(cache).allKeys();
  const std::set<std::string> cached(stillCached.begin(), stillCached.end());
  for (const auto& key : keys) {
    EXPECT_EQ(cached.count(key), 1u) << "the clean removed the picture " << key << "\n" << hostrandLog();
    ASSERT_TRUE(fs::exists(picture(key))) << key;
    EXPECT_EQ(fs::last_write_time(picture(key)), written[key]) << "drawn again: " << key;
  }
  auto bytes = platform::files::readFile(wf::ZTKCacheDirectory() / "SnapshotContexts.archive");
  ASSERT_TRUE(bytes.ok());
  auto contexts = wf::ZTKUnarchiveSnapshotContexts(*bytes);
  ASSERT_TRUE(contexts.ok()) << contexts.error().description();
  for (const auto& key : keys) {
    if (!key.ends_with("-daily")) continue;
    EXPECT_EQ(contexts->count(key), 1u) << "the conditions of " << key << " went";
  }
}

// After a pass that drew, hostrand ends once nothing is open: not while a peer of its
// services is connected, nor within 30 s of its last work. Gone, it is started again by
// the bus at the next peer's request, and the face and its picture are still there.
TEST_F(WatchFacesIntegrationTest, AfterAPassThatDrewHostrandEndsOnceCleanAndTheNextPeerStartsItAgain) {
  const Uuid a = Uuid::random();
  fs::path picture;
  ASSERT_NO_FATAL_FAILURE(addFaceAndAwaitItsPicture(a, 14, picture));
  ASSERT_TRUE(eventually([&] { return hostrandLog().find("Setting daemon to exit when clean") != std::string::npos; },
                         kWait))
      << hostrandLog();
  const pid_t pid = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(flush()) << "a connected peer keeps it serving";
  EXPECT_EQ(hostrandLog().find("exiting clean"), std::string::npos) << hostrandLog();

  const auto left = std::chrono::steady_clock::now();
  connection_->invalidate();
  ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(pid); }, kWait)) << hostrandLog();
  EXPECT_GE(std::chrono::steady_clock::now() - left, std::chrono::seconds(25)) << "the last work's 30 s were kept";
  EXPECT_NE(hostrandLog().find("exiting clean"), std::string::npos) << hostrandLog();

  flushed_.clear();
  mirror_ = std::make_shared<Mirror>();
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush()) << hostrandLog();
  EXPECT_EQ(mirror_->orderSnapshot(), std::vector<Uuid>{a});
  EXPECT_TRUE(fs::exists(picture));
  EXPECT_GT(platform::testing::findProcessOnThisBus(HOSTRAND_PATH), 0);
}

// Fifty edits leave fifty pictures of what the faces no longer look like; after a system
// update hostrand draws every face again and keeps only the pictures of faces that exist.
TEST_F(WatchFacesIntegrationTest, AfterFiftyEditsAndASystemUpdateTheCacheHoldsFreshPicturesOfTheFacesThatExist) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  std::map<Uuid, wf::ZTKFace> faces;
  for (std::int64_t style : {14, 2, 16}) {
    const Uuid uuid = Uuid::random();
    faces.emplace(uuid, *wf::ZTKFace::defaultFaceOfStyle(style));
    addFace(uuid, style);
  }
  ASSERT_TRUE(flush());
  auto drawn = [&] {
    using S = wf::ZTKFaceSnapshotServerInterface;
    auto connection = platform::ipc::Connection::create(wf::ZTKFaceSnapshotMachService);
    platform::ipc::Client<S> snapshots(connection, std::chrono::seconds(static_cast<int>(kWait)));
    auto callbacks = std::make_shared<platform::ipc::Service<wf::ZTKFaceSnapshotClientInterface>>();
    callbacks->on(wf::ZTKFaceSnapshotClientInterface::kFaceSnapshotChangedForKey, [](std::string) {});
    platform::ipc::Service<wf::ZTKFaceSnapshotClientInterface>::exportOn(*connection, callbacks);
    connection->resume();
    auto done = snapshots.call(S::kPerformAfterCompletingCurrentlyPendingSnapshots);
    connection->invalidate();
    return done.ok();
  };
  const fs::path cache = wf::ZTKCacheDirectory() / "FaceSnapshots";
  auto cached = [&] {
    auto keys = wf::ZTKSnapshotMappedImageCache(cache).allKeys();
    return std::set<std::string>(keys.begin(), keys.end());
  };
  ASSERT_TRUE(drawn()) << hostrandLog();
  // Each edit drawn before the next, as a user's edits in the face gallery are.
  std::set<std::string> superseded;
  for (int edit = 0; edit < 50; ++edit) {
    auto it = std::next(faces.begin(), edit % 3);
    superseded.insert(it->second.dailySnapshotKey());
    superseded.insert(it->second.unadornedSnapshotKey());
    auto configuration = it->second.configuration();
    configuration.options[wf::kZTKEditModeColor] = edit + 1;
    it->second.applyConfiguration(configuration);
    server_.send(wf::ZTKCollectionServerInterface::kUpdateFaceConfiguration, it->first,
                 *configuration.toValue().asDictionary());
    ASSERT_TRUE(flush());
    ASSERT_TRUE(drawn()) << hostrandLog();
  }
  std::set<std::string> current;
  for (const auto& [uuid, face] : faces) {
    current.insert(face.dailySnapshotKey());
    current.insert(face.unadornedSnapshotKey());
    superseded.erase(face.dailySnapshotKey());
    superseded.erase(face.unadornedSnapshotKey());
  }
  std::size_t leftOver = 0;
  for (const auto& key : superseded) leftOver += cached().count(key);
  EXPECT_GT(leftOver, 0u) << "the edits left no old pictures: nothing for the update to clean";

  // The system update: a new build, and hostrand started again by the bus.
  const pid_t pid = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  connection_->invalidate();
  ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(pid); }, kWait));
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("ZTKBuildVersion", Value("25C9"), wf::ZTKFacePreferencesDomain).ok());
  ASSERT_TRUE(defaults.synchronize(wf::ZTKFacePreferencesDomain).ok());
  ASSERT_TRUE(drawn()) << hostrandLog();

  const auto after = cached();
  for (const auto& key : current) EXPECT_EQ(after.count(key), 1u) << "missing the picture " << key;
  for (const auto& key : superseded) EXPECT_EQ(after.count(key), 0u) << "kept the old picture " << key;
  auto bytes = platform::files::readFile(wf::ZTKCacheDirectory() / "SnapshotContexts.archive");
  ASSERT_TRUE(bytes.ok());
  auto contexts = wf::ZTKUnarchiveSnapshotContexts(*bytes);
  ASSERT_TRUE(contexts.ok()) << contexts.error().description();
  for (const auto& key : after) {
    if (!key.ends_with("-daily")) continue;
    ASSERT_EQ(contexts->count(key), 1u) << key;
    EXPECT_EQ(contexts->at(key).buildVersion, "25C9") << key;
  }
  for (const auto& [key, context] : *contexts) EXPECT_EQ(after.count(key), 1u) << "a context without its picture " << key;
  EXPECT_NE(hostrandLog().find("Updating all snapshots due to migration"), std::string::npos);
}

// A face that shows another app's complication before the app gave its sample is drawn
// blank and kept in the blank list; the sample arriving through the complication store
// service draws it again, no longer blank.
TEST_F(WatchFacesIntegrationTest, AFaceDrawnBlankIsDrawnAgainWhenItsAppsSampleArrives) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  wf::ZTKFace face = *wf::ZTKFace::defaultFaceOfStyle(17);
  face.setComplication(wf::ZTKComplication{wf::kZTKRemoteComplicationType, "com.example.tidetable", false},
                       wf::kZTKSlotTopLeft);
  server_.send(wf::ZTKCollectionServerInterface::kAddFace, *face.JSONObjectRepresentation().asDictionary(), Uuid::random());
  ASSERT_TRUE(flush());
  auto blank = [] {
    std::set<std::string> keys;
    auto bytes = platform::files::readFile(wf::ZTKCacheDirectory() / "SnapshotKeysWithBlankComplications.archive");
    if (!bytes.ok()) return keys;
    auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(*bytes);
    if (root.ok() && root->isArray()) {
      for (const auto& key : *root->asArray()) keys.insert(key.stringValue());
    }
    return keys;
  };
  using S = wf::ZTKFaceSnapshotServerInterface;
  auto snapshotConnection = platform::ipc::Connection::create(wf::ZTKFaceSnapshotMachService);
  platform::ipc::Client<S> snapshots(snapshotConnection, std::chrono::seconds(static_cast<int>(kWait)));
  auto snapshotCallbacks = std::make_shared<platform::ipc::Service<wf::ZTKFaceSnapshotClientInterface>>();
  snapshotCallbacks->on(wf::ZTKFaceSnapshotClientInterface::kFaceSnapshotChangedForKey, [](std::string) {});
  platform::ipc::Service<wf::ZTKFaceSnapshotClientInterface>::exportOn(*snapshotConnection, snapshotCallbacks);
  snapshotConnection->resume();
  ASSERT_TRUE(snapshots.call(S::kPerformAfterCompletingCurrentlyPendingSnapshots).ok()) << hostrandLog();
  EXPECT_EQ(blank().count(face.dailySnapshotKey()), 1u) << hostrandLog();

  // The app's sample, as the app's own process hands it to hostrand.
  using CS = wf::ZTKComplicationStoreServerInterface;
  using CC = wf::ZTKComplicationStoreClientInterface;
  auto complicationConnection = platform::ipc::Connection::create(wf::ZTKComplicationStoreMachService);
  platform::ipc::Client<CS> complications(complicationConnection);
  auto complicationCallbacks = std::make_shared<platform::ipc::Service<CC>>();
  complicationCallbacks->on(CC::kLoadFullCollection, [](platform::Dictionary, std::uint64_t) {});
  complicationCallbacks->on(CC::kUpdateSampleTemplate, [](platform::Data, std::string, std::int64_t, std::uint64_t) {});
  complicationCallbacks->on(CC::kRemoveComplication, [](std::string, std::uint64_t) {});
  platform::ipc::Service<CC>::exportOn(*complicationConnection, complicationCallbacks);
  complicationConnection->resume();
  complications.send(CS::kRegister, std::string(wf::ZTKComplicationColletionIdentiferRemoteComplications),
                     std::optional<Uuid>(wrist_.pairingID), std::optional<std::uint64_t>());
  auto sample = wf::HVKComplicationTemplate("SimpleText", platform::Dictionary{{"text", Value("High tide 14:05")}}).archived();
  ASSERT_TRUE(sample.ok());
  complications.send(CS::kUpdateSampleTemplate, *sample, std::string("com.example.tidetable"), std::int64_t{0});
  EXPECT_TRUE(eventually([&] {
    return snapshots.call(S::kPerformAfterCompletingCurrentlyPendingSnapshots).ok() && blank().count(face.dailySnapshotKey()) == 0;
  }, kWait)) << hostrandLog();
  EXPECT_NE(hostrandLog().find("Updating snapshot due to updated template for client identifier com.example.tidetable"),
            std::string::npos);
  complicationConnection->invalidate();
  snapshotConnection->invalidate();
}

// The wrist keeps its library, complications and the phone's session state in one file; a
// store an earlier build left (a library file and a complications file of its own) is read
// once, and its complications go into the library file with the first write.
TEST_F(WatchFacesIntegrationTest, TheWristsFacesAreOneFileAndAnEarlierBuildsComplicationsFileIsFoldedIn) {
  const fs::path folder = platform::files::devicePath("/wrist-sim/faces");
  fs::create_directories(folder);
  const Uuid a = Uuid::random();
  {
    platform::Dictionary faces{{a.string(), wf::ZTKFace::defaultFaceOfStyle(14)->JSONObjectRepresentation()}};
    platform::Dictionary root{{"order", Value(platform::Array{Value(a.string())})}, {"faces", Value(faces)},
                              {"selected", Value(a.string())}};
    auto text = platform::json::encode(Value(root));
    ASSERT_TRUE(text.ok());
    ASSERT_TRUE(platform::files::writeAtomically(folder / "library.json", platform::Data(text->begin(), text->end()),
                                                 platform::files::DataProtection::None)
                    .ok());
    wf::ZTKComplicationSampleData ferry;
    ferry.setTemplate(std::make_shared<wf::HVKComplicationTemplate>(
                          "SimpleText", platform::Dictionary{{"text", Value("pier9")}}),
                      0);
    auto archive = ferry.archived();
    ASSERT_TRUE(archive.ok());
    auto bytes = platform::plist::encode(Value(platform::Dictionary{{"com.example.ferrytimes", Value(*archive)}}),
                                         platform::plist::Format::Binary);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::files::writeAtomically(folder / "complications.plist", *bytes, platform::files::DataProtection::None)
                    .ok());
  }
  const std::string before = faces();
  EXPECT_EQ(field(before, "order"), a.string()) << before;
  EXPECT_NE(field(before, "complications").find("com.example.ferrytimes["), std::string::npos) << before;
  EXPECT_NE(field(before, "complications").find("pier9"), std::string::npos) << before;

  // The device's own change writes the store: one file, holding both clients.
  const std::string after = wrist_.command("faces complication com.example.bakery 0 rye");
  ASSERT_EQ(after.rfind("ok ", 0), 0u) << after;
  EXPECT_EQ(field(after, "hash"), field(before, "hash"));
  EXPECT_FALSE(fs::exists(folder / "complications.plist"));
  auto bytes = platform::files::readFile(folder / "library.json");
  ASSERT_TRUE(bytes.ok());
  auto library = platform::json::decode(std::string(bytes->begin(), bytes->end()));
  ASSERT_TRUE(library.ok() && library->asDictionary());
  const platform::Dictionary* kept = library->asDictionary()->get("complications").asDictionary();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->contains("com.example.ferrytimes"));
  EXPECT_TRUE(kept->contains("com.example.bakery"));
  EXPECT_EQ(library->asDictionary()->get("selected").stringValue(), a.string());

  // A session with the phone leaves its state in that file, not in a file of the framework's.
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  const Uuid b = Uuid::random();
  addFace(b, 2);
  ASSERT_TRUE(flush());
  ASSERT_NO_FATAL_FAILURE(advise());
  ASSERT_TRUE(eventually([&] {
    const std::string listing = faces();
    return field(listing, "order").find(b.string()) != std::string::npos && endedWell(listing);
  }, kWait)) << faces();
  EXPECT_FALSE(fs::exists(folder / "buffer" / "incoming.plist"));
  EXPECT_FALSE(fs::exists(folder / "complications.plist"));
}

// The main job's face step (daemons/watch-faces/run/face-snapshots), sourced as the main job
// sources it, on this bus: five colours and a system update leave fresh pictures only.
TEST_F(WatchFacesIntegrationTest, TheMainJobsFaceStepTellsOfFreshPicturesAfterASystemUpdate) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  std::string ids;
  for (std::int64_t style : {14, 2, 16}) {
    const Uuid uuid = Uuid::random();
    addFace(uuid, style);
    ids += " " + uuid.string();
  }
  ASSERT_TRUE(flush());
  connection_->invalidate();
  connection_.reset();
  const fs::path snapshots = platform::files::deviceRoot() / "main-job-snapshots";
  fs::create_directories(snapshots);
  const fs::path transcript = platform::files::deviceRoot() / "face-step.out";
  const fs::path step = platform::files::deviceRoot() / "face-step.sh";
  // The main job drops the tool's own words; the test keeps them, to say why a step failed.
  const fs::path toolErrors = platform::files::deviceRoot() / "faces-tool.err";
  {
    std::ofstream file(step);
    // As the main job has it: tell() for the story, say() for the run's log.
    file << "tell() { printf '  [%-5s] %s\\n' \"$1\" \"$2\" >&3; }\n"
         << "say() { case \"$1\" in fail*) tell \"$@\" ;; *) tell \"$@\" 3>&1 ;; esac; }\n"
         << "fail() { echo \"fail: $1\" >&3; exit 1; }\n"
         << "faces() { '" << FACES_TOOL_PATH << "' \"$@\" 2>>'" << toolErrors.string() << "'; }\n"
         << "face_ids=(" << ids << ")\nsnapshots='" << snapshots.string() << "'\nstep_timeout=60\nstatus=0\n"
         << ". '" << PROJECT_SOURCE_DIR << "/daemons/watch-faces/run/face-snapshots'\nexit $status\n";
  }
  const int status = std::system(("bash '" + step.string() + "' 3>'" + transcript.string() + "'").c_str());
  auto out = platform::files::readFile(transcript);
  const std::string text = out.ok() ? std::string(out->begin(), out->end()) : std::string();
  auto errors = platform::files::readFile(toolErrors);
  const std::string toolSaid = errors.ok() ? std::string(errors->begin(), errors->end()) : std::string();
  EXPECT_EQ(status, 0) << text << "the faces tool said: " << toolSaid << "\n" << hostrandLog();
  EXPECT_NE(text.find("hostrand draws every face again"), std::string::npos) << text;
  EXPECT_NE(text.find("none stale"), std::string::npos) << text;
  bool copied = false;
  for (const auto& entry : fs::directory_iterator(snapshots)) copied = copied || entry.path().filename().string().rfind("face-", 0) == 0;
  EXPECT_TRUE(copied) << "no face pictures among the snapshots";
}

TEST_F(WatchFacesIntegrationTest, ASnapshotPeerGetsThePictureOfAFaceItAsksForAndHearsItsKeys) {
  using S = wf::ZTKFaceSnapshotServerInterface;
  using C = wf::ZTKFaceSnapshotClientInterface;
  auto connection = platform::ipc::Connection::create(wf::ZTKFaceSnapshotMachService);
  platform::ipc::Client<S> snapshots(connection);
  auto keys = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  auto callbacks = std::make_shared<platform::ipc::Service<C>>();
  callbacks->on(C::kFaceSnapshotChangedForKey, [keys](std::string key) {
    std::lock_guard lock(keys->first);
    keys->second.push_back(key);
  });
  platform::ipc::Service<C>::exportOn(*connection, callbacks);
  connection->resume();
  auto heard = [&](const std::string& key) {
    std::lock_guard lock(keys->first);
    return std::find(keys->second.begin(), keys->second.end(), key) != keys->second.end();
  };

  // A face no store holds, in a colour of its own.
  wf::ZTKFace face = *wf::ZTKFace::defaultFaceOfStyle(16);
  auto configuration = face.configuration();
  configuration.options[wf::kZTKEditModeColor] = 7;
  face.applyConfiguration(configuration);
  snapshots.send(S::kRequestSnapshotOfFace, *face.JSONObjectRepresentation().asDictionary());
  auto done = snapshots.call(S::kPerformAfterCompletingCurrentlyPendingSnapshots);
  ASSERT_TRUE(done.ok()) << done.error().description();
  for (const std::string& key : {face.dailySnapshotKey(), face.unadornedSnapshotKey()}) {
    EXPECT_TRUE(eventually([&] { return heard(key); }, kWait)) << key;
    EXPECT_TRUE(fs::exists(wf::ZTKCacheDirectory() / "FaceSnapshots" / (key + ".png"))) << key;
  }
  // Asked again with its pictures current: nothing is drawn.
  {
    std::lock_guard lock(keys->first);
    keys->second.clear();
  }
  snapshots.send(S::kRequestSnapshotOfFace, *face.JSONObjectRepresentation().asDictionary());
  ASSERT_TRUE(snapshots.call(S::kPerformAfterCompletingCurrentlyPendingSnapshots).ok());
  EXPECT_FALSE(heard(face.dailySnapshotKey()));
  // A full update keeps only pictures of faces a store holds: this one's go.
  snapshots.send(S::kUpdateAllSnapshots);
  ASSERT_TRUE(snapshots.call(S::kPerformAfterCompletingCurrentlyPendingSnapshots).ok());
  EXPECT_FALSE(fs::exists(wf::ZTKCacheDirectory() / "FaceSnapshots" / (face.dailySnapshotKey() + ".png")));
  // So does a significant time change; an event of another name does nothing.
  const auto cleans = [] {
    const std::string log = hostrandLog();
    std::size_t n = 0;
    for (auto at = log.find("Cleaning snapshot cache"); at != std::string::npos; at = log.find("Cleaning snapshot cache", at + 1)) ++n;
    return n;
  };
  const std::size_t before = cleans();
  platform::notify::post("SomethingElseChanged");
  platform::notify::post("SignificantTimeChange");
  EXPECT_TRUE(eventually([&] { return cleans() > before; }, kWait)) << hostrandLog();
  EXPECT_NE(hostrandLog().find("Update all snapshots due to SignificantTimeChange"), std::string::npos);
  EXPECT_EQ(hostrandLog().find("Update all snapshots due to SomethingElseChanged"), std::string::npos);
  connection->invalidate();
}

// The phone's photo library, made by the test: invented pictures in albums and memories.
class PicturePhotos {
 public:
  PicturePhotos() : library_(platform::photos::PHPhotoLibrary::openAt(platform::photos::PHPhotoLibrary::defaultFolder())) {}
  Uuid photo(double created) {
    namespace ph = platform::photos;
    ph::PHAsset asset;
    asset.uuid = Uuid::random();
    asset.creationDate = platform::Date{created};
    asset.pixelWidth = 96;
    asset.pixelHeight = 64;
    asset.imageFile = "Photos/" + asset.uuid.string() + ".jpg";
    platform::Data rgb(96 * 64 * 3, static_cast<std::uint8_t>(static_cast<int>(created) * 13));
    auto jpeg = ph::encodeJpeg(rgb.data(), 96, 64, 80);
    EXPECT_TRUE(library_->performChanges([&](ph::PHLibrarySnapshot& l) {
      fs::create_directories(library_->folder() / "Photos");
      auto written = platform::files::writeAtomically(library_->folder() / asset.imageFile, *jpeg,
                                                      platform::files::DataProtection::None);
      if (!written.ok()) return written;
      l.assets.push_back(asset);
      return platform::ok();
    }).ok());
    return asset.uuid;
  }
  platform::photos::PHAssetCollection collection(platform::photos::PHAssetCollectionType type, const std::string& title,
                                                 std::vector<Uuid> assets, double created = 0) {
    namespace ph = platform::photos;
    ph::PHAssetCollection c;
    c.uuid = Uuid::random();
    c.type = type;
    c.subtype = type == ph::PHAssetCollectionType::Memory ? ph::PHAssetCollectionSubtype::Memory
                                                          : ph::PHAssetCollectionSubtype::AlbumRegular;
    c.title = title;
    c.assetUUIDs = std::move(assets);
    c.score = 0.9;
    c.creationDate = platform::Date{created};
    EXPECT_TRUE(library_->performChanges([&](ph::PHLibrarySnapshot& l) {
      l.collections.push_back(c);
      return platform::ok();
    }).ok());
    return c;
  }
  void append(const platform::photos::PHAssetCollection& album, const Uuid& asset) {
    EXPECT_TRUE(library_->performChanges([&](platform::photos::PHLibrarySnapshot& l) {
      for (auto& c : l.collections)
        if (c.uuid == album.uuid) c.assetUUIDs.push_back(asset);
      return platform::ok();
    }).ok());
  }
  // What the photos settings write when the user picks the album to sync.
  static void syncAlbum(const platform::photos::PHAssetCollection& album) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(wf::kZTKSyncedAlbumPreferenceKey, Value(album.localIdentifier()),
                                     wf::kZTKPhotosPreferencesDomain).ok());
    ASSERT_TRUE(defaults.synchronize(wf::kZTKPhotosPreferencesDomain).ok());
    platform::notify::post(wf::kZTKSyncedAlbumPreferenceNotification);
  }

 private:
  std::shared_ptr<platform::photos::PHPhotoLibrary> library_;
};

TEST_F(WatchFacesIntegrationTest, PictureFacesFollowTheSyncedAlbumAndTheMemoriesAndAllHavePictures) {
  namespace ph = platform::photos;
  PicturePhotos photos;
  auto trip = photos.collection(ph::PHAssetCollectionType::Album, "Harbour walk", {photos.photo(1), photos.photo(2), photos.photo(3)});
  auto garden = photos.collection(ph::PHAssetCollectionType::Album, "Garden", {photos.photo(4), photos.photo(5)});
  photos.collection(ph::PHAssetCollectionType::Memory, "Lake days", {photos.photo(6), photos.photo(7)}, 100);
  photos.collection(ph::PHAssetCollectionType::Memory, "Snow weekend", {photos.photo(8)}, 200);
  ASSERT_NO_FATAL_FAILURE(PicturePhotos::syncAlbum(trip));

  // This wrist device makes no Snapface faces itself: the album collection is its, an album
  // face first, then a face per picture.
  ASSERT_NO_FATAL_FAILURE(connect(wf::ZTKCollectionIdentifierOldAlbumFaces));
  ASSERT_TRUE(flush());
  EXPECT_EQ(mirror_->orderSnapshot().size(), 4u) << hostrandLog();
  // A new picture in the album gets a face of its own.
  photos.append(trip, photos.photo(9));
  EXPECT_TRUE(eventually([&] { return mirror_->orderSnapshot().size() == 5u; }, kWait)) << hostrandLog();
  // Another album chosen: the faces follow it.
  ASSERT_NO_FATAL_FAILURE(PicturePhotos::syncAlbum(garden));
  EXPECT_TRUE(eventually([&] { return mirror_->orderSnapshot().size() == 3u; }, kWait)) << hostrandLog();
  const std::size_t albumFaces = mirror_->orderSnapshot().size();
  connection_->invalidate();

  // Snapface: the synced album's face, then one per great memory.
  flushed_.clear();
  mirror_ = std::make_shared<Mirror>();
  ASSERT_NO_FATAL_FAILURE(connect(wf::ZTKCollectionIdentifierSnapfaceFaces));
  ASSERT_TRUE(flush());
  EXPECT_EQ(mirror_->orderSnapshot().size(), 3u) << hostrandLog();
  const fs::path snapface = wf::ZTKHomeDirectory() / "CollectionStores" / "PerDeviceStores" / wrist_.pairingID.string() /
                            wf::ZTKCollectionIdentifierSnapfaceFaces;
  EXPECT_TRUE(fs::is_directory(snapface));

  // Every picture face has its two pictures (their keys differ with their pictures); the
  // library holds no faces in this test, so every picture is of a picture face.
  const std::size_t faces = albumFaces + mirror_->orderSnapshot().size();
  std::size_t pictures = 0;
  EXPECT_TRUE(eventually([&] {
    pictures = 0;
    std::error_code ec;
    for (fs::directory_iterator it(wf::ZTKCacheDirectory() / "FaceSnapshots", ec), end; !ec && it != end; it.increment(ec)) {
      pictures += it->path().extension() == ".png" ? 1 : 0;
    }
    return pictures >= 2 * faces;
  }, kWait)) << pictures << " pictures for " << faces << " faces";
  // Nothing the curators made on the way is left behind.
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::directory_iterator(wf::ZTKHomeDirectory() / "tmp" / "Pictures", ec) == fs::directory_iterator();
  }, kWait));
}

// hostrand's home on a small file system of its own (a tmpfs; mounting one needs root),
// the wrist device's files outside it.
// Each kind of damage to the face library's manifest, with hostrand started on it: the
// manifest is set aside and rebuilt from the faces, so the phone's library keeps every face
// and nothing is taken off the wrist device; a reunion session after the last one leaves the
// wrist device equal to the phone.
TEST_F(WatchFacesIntegrationTest, EveryKindOfDamageToTheManifestKeepsEveryFaceOnThePhoneAndTheWrist) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  const std::map<Uuid, std::int64_t> styles{{a, 14}, {b, 2}, {c, 16}};
  for (const Uuid& u : {a, b, c}) addFace(u, styles.at(u));
  ASSERT_TRUE(flush());
  ASSERT_NO_FATAL_FAILURE(advise());
  ASSERT_TRUE(eventually([&] { return field(faces(), "order") == orderText({a, b, c}); }, kWait)) << faces();
  ASSERT_TRUE(eventually([&] {
    return gorvandLog().find("Activity com.orvek.pairedsync.clockface finished with success: 1") != std::string::npos;
  }, kWait)) << gorvandLog();
  // The wrist device's library as the initial session left it: the phone's.
  const std::string expected = field(faces(), "hash");
  ASSERT_FALSE(expected.empty()) << faces();

  const fs::path manifest = wf::ZTKHomeDirectory() / "CollectionStores" / "PerDeviceStores" /
                            wrist_.pairingID.string() / "LibraryFaces" / "manifest.plist";
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
  };
  const std::vector<Case> cases = {
      {"truncated", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"header", [](std::string bytes) { return std::string(16, 'h') + bytes.substr(16); }},
      // A lost block in its middle: a quarter of a file this small.
      {"one page", [](std::string bytes) {
         const std::size_t block = bytes.size() / 4;
         return bytes.replace(bytes.size() / 2 - block / 2, block, std::string(block, 'Z'));
       }},
      {"random bytes", [](std::string bytes) {
         std::uint32_t state = 31;
         for (auto& ch : bytes) ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
         return bytes;
       }},
  };
  for (const auto& kind : cases) {
    SCOPED_TRACE(kind.name);
    const pid_t pid = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    connection_->invalidate();
    ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(pid); }, kWait));
    // What the killed hostrand committed goes into the files first, as its next start would
    // do: the damage is then to the manifest the store reads, not one its journal replaces.
    hostrand::ZTKDWriteJournal(manifest.parent_path()).recover();
    auto bytes = platform::files::readFile(manifest);
    ASSERT_TRUE(bytes.ok());
    fs::remove(manifest.string() + ".damaged");
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << kind.damage(std::string(bytes->begin(), bytes->end()));

    flushed_.clear();
    mirror_ = std::make_shared<Mirror>();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(flush()) << hostrandLog();
    EXPECT_EQ(mirror_->orderSnapshot(), (std::vector<Uuid>{a, b, c})) << hostrandLog();
    EXPECT_TRUE(fs::exists(manifest.string() + ".damaged"));
    EXPECT_EQ(field(faces(), "order"), orderText({a, b, c})) << faces();
  }

  // A reunion session of gorvand's, which brings hostrand's part too.
  ps::PSYSyncOptions options;
  options.pairingIdentifier = wrist_.pairingID.string();
  options.sessionIdentifier = Uuid::random().string();
  options.syncSessionType = ps::SyncSessionType::Reunion;
  auto gorvand = platform::ipc::Connection::create("com.orvek.gorvand.connection");
  platform::ipc::Client<ps::PSYConnectionHLN> client(gorvand);
  gorvand->resume();
  client.send(ps::PSYConnectionHLN::kStartSyncWithOptions, *options.toValue().asDictionary());
  ASSERT_TRUE(eventually([&] {
    const std::string log = gorvandLog();
    std::size_t n = 0;
    for (auto at = log.find("Activity com.orvek.pairedsync.clockface finished with success: 1"); at != std::string::npos;
         at = log.find("Activity com.orvek.pairedsync.clockface finished with success: 1", at + 1))
      ++n;
    return n >= 2;
  }, kWait)) << gorvandLog();
  EXPECT_EQ(field(faces(), "order"), orderText({a, b, c})) << faces();
  EXPECT_EQ(field(faces(), "hash"), expected) << faces();
  gorvand->invalidate();
}

// One peer of the library collection in a burst: it takes the loads and its flushes' ends.
class BurstPeer {
 public:
  explicit BurstPeer(const Uuid& device) : connection_(platform::ipc::Connection::create(wf::ZTKCollectionMachService)) {
    using C = wf::ZTKCollectionClientInterface;
    server_ = platform::ipc::Client<wf::ZTKCollectionServerInterface>(connection_);
    auto callbacks = std::make_shared<platform::ipc::Service<C>>();
    callbacks->on(C::kLoadFullCollection, [](platform::ipc::RequestFor<C::kLoadFullCollection> request, std::vector<Uuid>,
                                             std::optional<Uuid>, platform::Dictionary, std::uint64_t) { request.reply(); });
    callbacks->on(C::kUpdateFaceResourceDirectory,
                  [](platform::ipc::RequestFor<C::kUpdateFaceResourceDirectory> request, Uuid, std::optional<std::string>,
                     std::uint64_t) { request.reply(); });
    callbacks->on(C::kRemoveFace,
                  [](platform::ipc::RequestFor<C::kRemoveFace> request, Uuid, std::uint64_t) { request.reply(); });
    callbacks->on(C::kFlushComplete, [this](std::string identifier) {
      std::lock_guard lock(mutex_);
      done_.push_back(identifier);
      changed_.notify_all();
    });
    platform::ipc::Service<C>::exportOn(*connection_, callbacks);
    connection_->resume();
    server_.send(wf::ZTKCollectionServerInterface::kRegister, std::string(wf::ZTKCollectionIdentifierLibraryFaces),
                 std::optional<Uuid>(device), std::optional<std::uint64_t>());
  }
  ~BurstPeer() { connection_->invalidate(); }
  // A flush asked and its end heard within the bound.
  bool flush() {
    const std::string id = Uuid::random().string();
    server_.send(wf::ZTKCollectionServerInterface::kFlushUpdates, id);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return std::find(done_.begin(), done_.end(), id) != done_.end(); });
  }

 private:
  std::shared_ptr<platform::ipc::Connection> connection_;
  platform::ipc::Client<wf::ZTKCollectionServerInterface> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> done_;
};

// A burst of 50 peers of the face collection service: every flush is answered, hostrand's
// threads stay few, and its memory goes back near its resting size once the burst is over.
TEST_F(WatchFacesIntegrationTest, ABurstOfCollectionPeersIsAnsweredWithFewThreadsAndMemoryReturns) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush()) << hostrandLog();
  const pid_t pid = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
  ASSERT_GT(pid, 0);
  const long restingKB = quellind::testing::procStatus(pid, "VmRSS");
  const long restingThreads = quellind::testing::procStatus(pid, "Threads");
  ASSERT_GT(restingKB, 0);
  constexpr int kClients = 50, kCalls = 20;
  const Uuid device = wrist_.pairingID;
  const auto burst = quellind::testing::runBurst(pid, kClients, kCalls, [device] {
    auto peer = std::make_shared<BurstPeer>(device);
    return [peer] { return peer->flush(); };
  });
  EXPECT_EQ(burst.errors, 0) << hostrandLog().substr(0, 20000);
  EXPECT_EQ(burst.answered, kClients * kCalls);
  EXPECT_LE(burst.peakThreads, restingThreads + quellind::testing::kBurstThreadGrowth) << "hostrand grew a thread per peer";
  if (quellind::testing::kBurstMemoryIsMeasured) {
    EXPECT_TRUE(eventually([&] { return quellind::testing::procStatus(pid, "VmRSS") <= 2 * restingKB; }, kWait))
        << "resting " << restingKB << " kB, now " << quellind::testing::procStatus(pid, "VmRSS") << " kB";
  }
  EXPECT_EQ(platform::testing::findProcessOnThisBus(HOSTRAND_PATH), pid);
}

// The photos tool's share to the watch-face action: with hostrand stopped, the add fails
// after its wait and leaves no face, now or once hostrand goes on; with hostrand serving,
// two photos make one Snapface face that reaches wrist-sim with both pictures.
TEST_F(WatchFacesIntegrationTest, PhotosSharedToTheWatchFaceActionReachTheWatchOnlyOnceHostrandKeepsTheFace) {
  PicturePhotos photos;
  const Uuid first = photos.photo(1), second = photos.photo(2);
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(flush());
  const std::size_t before = mirror_->orderSnapshot().size();
  auto share = [&](const std::string& args, std::string* out) {
    const std::string command = std::string("'") + PHOTOS_TOOL_PATH + "' share " + first.string() + " " +
                                second.string() + " " + args + " 2>&1";
    out->clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) *out += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  auto stagingIsEmpty = [] {
    std::error_code ec;
    return !fs::exists(wf::ZTKResourceStagingDirectory(), ec) || fs::is_empty(wf::ZTKResourceStagingDirectory(), ec);
  };

  std::string out;
  EXPECT_EQ(share("--choose 7 --add", &out), 1);
  EXPECT_NE(out.find("--choose needs 0"), std::string::npos) << out;

  const pid_t hostrand = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
  ASSERT_GT(hostrand, 0);
  ASSERT_EQ(::kill(hostrand, SIGSTOP), 0);
  const int silent = share("--add --wait 2", &out);
  ::kill(hostrand, SIGCONT);
  EXPECT_EQ(silent, 1) << out;
  EXPECT_NE(out.find("hostrand did not answer in time"), std::string::npos) << out;
  EXPECT_EQ(out.find("completed"), std::string::npos) << out;
  EXPECT_TRUE(stagingIsEmpty());
  ASSERT_TRUE(flush());
  EXPECT_EQ(mirror_->orderSnapshot().size(), before) << hostrandLog();

  ASSERT_EQ(share("--add", &out), 0) << out << hostrandLog();
  EXPECT_NE(out.find("screen=detail face=Snapface:2"), std::string::npos) << out;
  EXPECT_NE(out.find("completed items=1"), std::string::npos) << out;
  const std::string uuid = field(out.substr(out.find("added=")), "added");
  ASSERT_FALSE(uuid.empty()) << out;
  EXPECT_TRUE(stagingIsEmpty());
  // What hostrand did with the face (and with the share it never answered) says where a
  // face that does not reach the watch stopped.
  EXPECT_TRUE(eventually([&] { return faces().find(uuid) != std::string::npos; }, kWait)) << faces() << "\n" << hostrandLog();
  EXPECT_TRUE(eventually([&] { return wrist_.command("faces face " + uuid).find("pictures=2") != std::string::npos; }, kWait))
      << wrist_.command("faces face " + uuid) << "\n" << hostrandLog();
  EXPECT_NE(wrist_.command("faces face " + uuid).find("style=22"), std::string::npos);
}

class FullDiskFacesTest : public WatchFacesIntegrationTest {
 protected:
  void SetUp() override {
    WatchFacesIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root";
    stopHostrand();
    home_ = wf::ZTKHomeDirectory();
    std::error_code ec;
    fs::remove_all(home_, ec);
    fs::create_directories(home_);
    if (::mount("tmpfs", home_.c_str(), "tmpfs", 0, "size=8m") != 0) {
      GTEST_SKIP() << "no small file system: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      stopHostrand();
      ::umount2(home_.c_str(), MNT_DETACH);
    }
    WatchFacesIntegrationTest::TearDown();
  }
  void stopHostrand() {
    if (connection_) connection_->invalidate();
    const pid_t pid = platform::testing::findProcessOnThisBus(HOSTRAND_PATH);
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(pid); }, kWait));
  }
  // Fills the file system up; the filler's path.
  fs::path fill() {
    const fs::path filler = home_ / "filler";
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    EXPECT_TRUE(f);
    if (!f) return filler;
    const std::string block(64 * 1024, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    return filler;
  }
  static std::size_t failedWrites() {
    const std::string log = hostrandLog();
    std::size_t n = 0;
    for (std::size_t at = log.find("Could not write"); at != std::string::npos; at = log.find("Could not write", at + 1)) ++n;
    return n;
  }

  fs::path home_;
  bool mounted_ = false;
};

// Each face the faces peer was told is kept stays kept though the disk fills a moment after:
// the killed and restarted hostrand still holds it, trial after trial.
TEST_F(FullDiskFacesTest, AnAcknowledgedFaceEditSurvivesADiskThatFillsJustAfter) {
  std::vector<Uuid> acknowledged;
  for (int trial = 0; trial < 3; ++trial) {
    mirror_ = std::make_shared<Mirror>();
    flushed_.clear();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(flush()) << hostrandLog();
    const Uuid face = Uuid::random();
    addFace(face, 14);
    ASSERT_TRUE(flush()) << "trial " << trial << ": not acknowledged\n" << hostrandLog();
    acknowledged.push_back(face);
    const std::size_t before = failedWrites();
    const fs::path filler = fill();
    // The store writes its files out once it has been quiet a while: on the full disk now.
    ASSERT_TRUE(eventually([&] { return failedWrites() > before; }, kWait)) << "trial " << trial << "\n" << hostrandLog();
    stopHostrand();
    fs::remove(filler);

    mirror_ = std::make_shared<Mirror>();
    flushed_.clear();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(flush()) << hostrandLog();
    EXPECT_EQ(mirror_->orderSnapshot(), acknowledged) << "trial " << trial << ": an acknowledged face was lost";
    stopHostrand();
  }
}

// A face archive from the wrist that does not unpack: an internal build keeps it for
// analysis and offers to file a bug report, which on OK attaches the daemon's home zipped
// and opens the bug reporter (not installed here, so the launch fails and says so); a
// customer build keeps nothing and asks nothing.
struct UnzipFailureCase {
  const char* name;
  bool internal;
  const char* answer;  // the alert's scripted answer; "" leaves it on the screen
};
class WatchFacesUnzipFailureTest : public WatchFacesIntegrationTest,
                                   public ::testing::WithParamInterface<UnzipFailureCase> {};

TEST_P(WatchFacesUnzipFailureTest, AnInternalBuildKeepsTheArchiveAndOffersABugReport) {
  const UnzipFailureCase& c = GetParam();
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("ZTKInternalBuild", Value(c.internal), wf::ZTKFacePreferencesDomain).ok());
  ASSERT_TRUE(defaults.synchronize(wf::ZTKFacePreferencesDomain).ok());
  ASSERT_TRUE(defaults.setAppValue("ScriptedAnswer", *c.answer ? Value(c.answer) : Value(), "com.orvek.alerts").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.alerts").ok());
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(HOSTRAND_PATH) > 0; }, kWait));
  ASSERT_TRUE(flush());

  ASSERT_EQ(wrist_.command("faces send dotdot-zip"), "ok");
  ASSERT_TRUE(eventually([&] { return hostrandLog().find("Failed to create face from data") != std::string::npos; }, kWait))
      << hostrandLog();
  auto keptArchives = [] {
    std::vector<fs::path> kept;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(wf::ZTKHomeDirectory() / "tmp", ec)) {
      if (fs::is_regular_file(entry.path() / "data")) kept.push_back(entry.path() / "data");
    }
    return kept;
  };
  if (!c.internal) {
    EXPECT_TRUE(keptArchives().empty());
    EXPECT_EQ(hostrandLog().find("unzip failed"), std::string::npos);
    EXPECT_EQ(hostrandLog().find("Tap-to-Trakle"), std::string::npos);
    return;
  }
  ASSERT_TRUE(eventually([&] { return hostrandLog().find("unzip failed, data written to disk for analysis: ") != std::string::npos; },
                         kWait)) << hostrandLog();
  const auto kept = keptArchives();
  ASSERT_EQ(kept.size(), 1u);
  auto bytes = platform::files::readFile(kept.front());
  ASSERT_TRUE(bytes.ok());
  ASSERT_GE(bytes->size(), 4u);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 2), "PK") << "the archive as the wrist sent it";

  if (!*c.answer) {
    const std::vector<std::string> shown{
        "Clock Face Sync Error",
        "A rare error has occurred while syncing clock faces between your watch and phone. Please tap 'OK' to open "
        "Tap-to-Trakle and file a bug. (Internal alert only.)",
        "OK", "Cancel"};
    ASSERT_TRUE(eventually([&] {
      for (const auto& alert : platform::alerts::alertsOnScreen()) {
        if (alert == shown) return true;
      }
      return false;
    }, kWait)) << hostrandLog();
    return;
  }
  if (std::string(c.answer) == "alternate") {
    ASSERT_TRUE(eventually([&] { return hostrandLog().find("user declined to open Tap-to-Trakle") != std::string::npos; }, kWait))
        << hostrandLog();
    EXPECT_EQ(hostrandLog().find("launch Tap-to-Trakle"), std::string::npos);
    return;
  }
  const std::string marker = "failed to launch Tap-to-Trakle: ";
  ASSERT_TRUE(eventually([&] { return hostrandLog().find(marker) != std::string::npos; }, kWait)) << hostrandLog();
  const std::string log = hostrandLog();
  const std::string url = log.substr(log.find(marker) + marker.size(), log.find('\n', log.find(marker)) - log.find(marker) - marker.size());
  EXPECT_EQ(url.rfind("tap-to-trakle://new?ComponentName=", 0), 0u) << url;
  EXPECT_NE(url.find("Steps%20to%20Reproduce:%C2%A0&Attachments="), std::string::npos) << url;
  EXPECT_NE(url.find("&Title=Sync:%20New%20Face%20Failed%20to%20Unzip%20After%20Syncing%20from%20Kivra%20(via%20Prompt)"),
            std::string::npos) << url;
  const auto from = url.find("&Attachments=") + std::string("&Attachments=").size();
  const fs::path attached = url.substr(from, url.find('&', from) - from);
  EXPECT_EQ(attached.filename(), "Dialmere.zip");
  EXPECT_TRUE(fs::is_regular_file(attached)) << attached;
}

INSTANTIATE_TEST_SUITE_P(
    Builds, WatchFacesUnzipFailureTest,
    ::testing::Values(UnzipFailureCase{"CustomerBuild", false, "default"}, UnzipFailureCase{"InternalAlertShown", true, ""},
                      UnzipFailureCase{"InternalDeclined", true, "alternate"},
                      UnzipFailureCase{"InternalAccepted", true, "default"}),
    [](const ::testing::TestParamInfo<UnzipFailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace watch_faces_test
