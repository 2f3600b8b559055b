#include "bundles/plug-ins/Noctavel/RecordelSyncClient.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>

#include "bundles/plug-ins/Noctavel/RCSyncFolders.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/search/CSSearchableIndex.h"
#include "platform/voicememos/RCAudio.h"

namespace noctavel {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using platform::mediasync::FKAsset;
using platform::mediasync::FKAssetRef;
using platform::voicememos::RCSavedRecordingsModel;

std::vector<std::int16_t> Tone(double seconds) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * platform::voicememos::kRCSampleRate));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.1));
  return out;
}

fs::path Recordings() { return RCSyncFolders::absolutePathToRecordingsDestinationFolder(); }

std::string Query(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((Recordings() / "Recordings.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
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

class SyncClientTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root_{"noctavel"};
  std::uint32_t nextRandom_ = 1000;

  RecordelSyncClient::Environment env() {
    return {[this] { return std::pair<std::uint32_t, std::uint32_t>{0, nextRandom_++}; }};
  }

  // A memo in the store, as the recorder leaves it.
  std::string AddMemo(const std::string& title, const std::string& file, std::int64_t pid = 0, bool synced = false) {
    auto model = RCSavedRecordingsModel::open(Recordings());
    EXPECT_TRUE(model.ok());
    EXPECT_TRUE(platform::voicememos::RCWriteAudioFile(Recordings() / file, Tone(0.5), platform::voicememos::kRCSampleRate).ok());
    auto r = (*model)->insertFinishedFile(Recordings() / file, title, 1'790'000'000, 0.5);
    EXPECT_TRUE(r.ok());
    if (pid) {
      EXPECT_TRUE((*model)->setSorraPersistentID(r->URIRepresentation, pid));
    }
    if (synced) {
      EXPECT_TRUE((*model)->setSynced(r->URIRepresentation, true));
    }
    return r->URIRepresentation;
  }

  // As after a sync that took every memo: none changed since.
  void MarkStoreSynced() {
    auto model = RCSavedRecordingsModel::open(Recordings());
    ASSERT_TRUE(model.ok());
    ASSERT_TRUE((*model)->setValueForDatabaseProperty(std::to_string((*model)->currentEntityRevision()), kRCLastSyncedRevisionProperty));
  }

  void WriteCommands(const std::string& name, const Value& root, platform::plist::Format format = platform::plist::Format::Binary) {
    RCSyncFolders::createResourceFoldersIfNecessary();
    auto bytes = platform::plist::encode(root, format);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::files::writeAtomically(RCSyncFolders::absolutePathToSyncPlistFolder() / name, *bytes,
                                                 platform::files::DataProtection::None));
  }

  static Value Ops(std::vector<Value> operations) { return Value(Dictionary{{"operations", Value(platform::Array(operations))}}); }
  static Value Op(const std::string& op, Value pid, const std::string& title = "") {
    Dictionary d{{"operation", Value(op)}, {"pid", std::move(pid)}};
    if (!title.empty()) d.set("item", Value(Dictionary{{"title", Value(title)}}));
    return Value(d);
  }

  // The computer's side of the transfers: a download arrives as a tone at the asset's path
  // (set to "/Recordings/<pid>.m4a" unless given), an upload is taken; `fails` names the
  // identifiers whose transfer fails.
  void Transfer(RecordelSyncClient& client, const std::set<std::string>& fails = {}) {
    for (const auto& asset : client.outstandingAssetTransfers()) {
      const bool ok = !fails.count(asset->identifier());
      if (asset->isDownload() && ok) {
        if (asset->path().empty()) asset->setPath("/Recordings/" + asset->identifier() + ".m4a");
        if (auto source = RCAssetAbsoluteDownloadSourcePath(*asset)) {
          fs::create_directories(source->parent_path());
          ASSERT_TRUE(platform::voicememos::RCWriteAudioFile(*source, Tone(0.4), platform::voicememos::kRCSampleRate).ok());
        }
      }
      client.assetTransfer(asset, ok, ok ? std::nullopt : std::optional(platform::Error::withDescription("FKError", 7, "lost")));
    }
  }

  void Sync(RecordelSyncClient& client, const std::string& anchor, std::uint32_t type = 1, const std::set<std::string>& fails = {},
            bool transfersSucceed = true) {
    (void)client.currentSyncAnchor();
    ASSERT_TRUE(client.prepareForSyncWithHostAnchor("host"));
    ASSERT_TRUE(client.reconcileSync(type, anchor));
    Transfer(client, fails);
    client.assetTransferEndedWithSuccess(transfersSucceed && fails.empty());
    client.syncEndedWithSuccess(transfersSucceed && fails.empty());
    client.waitUntilIdle();
  }

  Dictionary Manifest() {
    auto bytes = platform::files::readFile(RCSyncFolders::absolutePathToLocalAssetManifest());
    if (!bytes.ok()) return {};
    auto v = platform::plist::decode(*bytes);
    return v.ok() && v->asDictionary() ? *v->asDictionary() : Dictionary{};
  }
};

TEST_F(SyncClientTest, ManifestGivesPIDsAndTellsChangedMemosFromSyncedOnes) {
  {
    RecordelSyncClient client(env());
    EXPECT_EQ(client.currentSyncAnchor(), "0");
    ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
    EXPECT_TRUE(Manifest().empty());
    EXPECT_TRUE(fs::is_directory(RCSyncFolders::absolutePathToSyncPlistFolder()));
  }
  AddMemo("Pier notes", "a.m4a");
  AddMemo("", "b.m4a", 77);
  RecordelSyncClient client(env());
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  auto manifest = Manifest();
  ASSERT_EQ(manifest.size(), 2u);
  EXPECT_EQ(manifest["a.m4a"]["pid"].int64Value(), 1000);  // upper half 0, lower the first draw
  EXPECT_EQ(manifest["a.m4a"]["name"].stringValue(), "Pier notes");
  EXPECT_TRUE(manifest["a.m4a"]["hasChanges"].boolValue());
  EXPECT_EQ(manifest["b.m4a"]["name"].stringValue(), "New Recording");
  EXPECT_EQ(Query("SELECT pid FROM recordings WHERE file='a.m4a'"), "1000");

  // Once synced, an unchanged memo has no changes and a renamed one has.
  ASSERT_TRUE(client.reconcileSync(1, "anchor-1"));
  client.assetTransferEndedWithSuccess(true);
  client.syncEndedWithSuccess(true);
  client.waitUntilIdle();
  EXPECT_EQ(client.currentSyncAnchor(), "anchor-1");
  {
    auto model = RCSavedRecordingsModel::open(Recordings());
    ASSERT_TRUE((*model)->setTitle((*model)->recordingWithSorraPersistentID(77)->URIRepresentation, "Renamed"));
  }
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  manifest = Manifest();
  EXPECT_FALSE(manifest["a.m4a"]["hasChanges"].boolValue());
  EXPECT_TRUE(manifest["b.m4a"]["hasChanges"].boolValue());

  // clearSyncData drops the anchor and keeps the revision.
  const std::string revision = Query("SELECT value FROM properties WHERE key='RecordelSyncClientLastSyncedRevision'");
  client.clearSyncData();
  EXPECT_EQ(client.currentSyncAnchor(), "0");
  EXPECT_EQ(Query("SELECT value FROM properties WHERE key='RecordelSyncClientLastSyncedRevision'"), revision);
}

TEST_F(SyncClientTest, ResetSwitchesForceAResetAnchor) {
  RecordelSyncClient client(env());
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  ASSERT_TRUE(client.reconcileSync(1, "a7"));
  client.assetTransferEndedWithSuccess(true);
  client.waitUntilIdle();
  EXPECT_EQ(client.currentSyncAnchor(), "a7");
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("RCTestResetSyncs", Value(true), "com.orvek.voicememos"));
  EXPECT_EQ(client.currentSyncAnchor(), "a7");  // the switch alone, without its file
  fs::create_directories(platform::files::devicePath(kRCTestResetSyncsFile).parent_path());
  std::ofstream(platform::files::devicePath(kRCTestResetSyncsFile)).put('1');
  EXPECT_EQ(client.currentSyncAnchor(), "0");
  ASSERT_TRUE(defaults.setAppValue("RCTestResetSyncs", Value(false), "com.orvek.voicememos"));
  ASSERT_TRUE(defaults.setAppValue("RCTestResetSyncsAlwaysResetSync", Value(true), "com.orvek.voicememos"));
  EXPECT_EQ(client.currentSyncAnchor(), "0");
}

TEST_F(SyncClientTest, ASyncInsertsRenamesDeletesAndUploadsAndStoresItsAnchorAfterTheEnd) {
  AddMemo("Keep me", "keep.m4a", 11, true);
  AddMemo("Old name", "rename.m4a", 12, true);
  AddMemo("Doomed", "doomed.m4a", 13, true);
  AddMemo("To send", "send.m4a", 14, true);
  WriteCommands("Sync_001.plist", Ops({Op("insert_track", Value(501), "Lantern walk"), Op("update_track", Value("12"), "New name"),
                                       Op("delete_track", Value(13)), Op("upload_track", Value(14))}));
  // Not command files: neither read nor removed.
  WriteCommands("sync_002.plist", Ops({Op("delete_track", Value(11))}));
  WriteCommands("Sync_003.xml", Ops({Op("delete_track", Value(11))}));
  std::ofstream(Recordings() / "orphan.waveform") << "w";

  RecordelSyncClient client(env());
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  ASSERT_TRUE(client.reconcileSync(1, "computer-2"));
  // Nothing moves before the transfers ended.
  EXPECT_EQ(Query("SELECT count(*) FROM properties WHERE key='RecordelSyncClientSyncAnchor'"), "0");
  auto pending = client.outstandingAssetTransfers();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_TRUE(pending[0]->isDownload());
  EXPECT_EQ(pending[1]->path(), "/Recordings/send.m4a");
  Transfer(client);
  client.assetTransferEndedWithSuccess(true);
  client.syncEndedWithSuccess(true);
  client.waitUntilIdle();
  EXPECT_TRUE(client.lastApplySucceeded());

  EXPECT_EQ(Query("SELECT title, pid, synced FROM recordings ORDER BY pid"),
            "Keep me|11|0;New name|12|0;To send|14|0;Lantern walk|501|1");
  EXPECT_TRUE(fs::exists(Recordings() / "501.m4a"));
  EXPECT_FALSE(fs::exists(Recordings() / "doomed.m4a"));
  EXPECT_EQ(Query("SELECT value FROM properties WHERE key='RecordelSyncClientSyncAnchor'"), "computer-2");
  EXPECT_EQ(Query("SELECT value FROM properties WHERE key='RecordelSyncClientLastSyncedRevision'"),
            Query("SELECT value FROM store WHERE key='revision'"));
  EXPECT_FALSE(fs::exists(RCSyncFolders::absolutePathToSyncPlistFolder() / "Sync_001.plist"));
  EXPECT_TRUE(fs::exists(RCSyncFolders::absolutePathToSyncPlistFolder() / "sync_002.plist"));
  EXPECT_TRUE(fs::exists(RCSyncFolders::absolutePathToSyncPlistFolder() / "Sync_003.xml"));
  EXPECT_FALSE(fs::exists(Recordings() / "orphan.waveform"));

  auto index = platform::search::CSSearchableIndex::defaultSearchableIndex();
  ASSERT_TRUE(index.ok());
  auto hits = (*index)->search("lantern");
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().item.displayName, "Lantern walk");
  EXPECT_EQ(hits->front().item.keywords, std::vector<std::string>{"Recording"});
}

TEST_F(SyncClientTest, ReconciliationRules) {
  AddMemo("Sent", "sent.m4a", 21, true);
  AddMemo("Synced before", "before.m4a", 22, true);
  MarkStoreSynced();
  // Names sort byte by byte: "Sync_10" is read before "Sync_2".
  WriteCommands("Sync_10.plist", Ops({Op("insert_track", Value(31), "First"), Op("delete_track", Value(32))}));
  WriteCommands("Sync_2.plist",
                Ops({Op("insert_track", Value(31), "Second"), Op("insert_track", Value(32)), Op("upload_track", Value(21)),
                     Op("insert_track", Value(21), "Back"), Op("upload_track", Value(999)), Op("upload_track", Value(21)),
                     Op("insert_track", Value(0)), Value("not a command"), Op("mystery", Value(5)),
                     Value(Dictionary{{"operation", Value(3)}, {"pid", Value(5)}})}),
                platform::plist::Format::Xml);
  WriteCommands("Sync_3.plist", Value(Dictionary{{"operations", Value("none")}}));
  RecordelSyncClient client(env());
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  ASSERT_TRUE(client.reconcileSync(kRCResetSyncType, "x"));

  std::vector<std::string> order;
  for (const auto& a : client.pendingAssets()) order.push_back((a->isDownload() ? "down " : "up ") + a->identifier() + " " + a->prettyName());
  EXPECT_EQ(order, (std::vector<std::string>{"down 31 First", "down 32 Voice Memo", "up 21 Sent", "down 21 Back"}));
  EXPECT_EQ(client.reconciledInsertOperations().at(31).get("item")["title"].stringValue(), "First");
  EXPECT_TRUE(client.reconciledClientPIDsToDelete().empty());  // 32 is sent, so it stays
  EXPECT_EQ(client.resetSyncClientPIDsToDelete(), (std::set<std::int64_t>{22}));
}

TEST_F(SyncClientTest, FailedTransfersMoveNeitherAnchorNorRevisionAndKeepTheCommands) {
  AddMemo("Gone soon", "gone.m4a", 41, true);
  RecordelSyncClient client(env());
  {
    Sync(client, "first");
  }
  const std::string revision = Query("SELECT value FROM properties WHERE key='RecordelSyncClientLastSyncedRevision'");
  AddMemo("Recorded since", "since.m4a");
  WriteCommands("Sync_001.plist", Ops({Op("delete_track", Value(41)), Op("insert_track", Value(42), "Never came")}));
  Sync(client, "second", 1, {"42"});
  EXPECT_EQ(client.currentSyncAnchor(), "first");
  EXPECT_EQ(Query("SELECT value FROM properties WHERE key='RecordelSyncClientLastSyncedRevision'"), revision);
  EXPECT_TRUE(fs::exists(RCSyncFolders::absolutePathToSyncPlistFolder() / "Sync_001.plist"));
  // The commanded deletion still happened; the memo recorded since is still a change.
  EXPECT_EQ(Query("SELECT count(*) FROM recordings WHERE pid=41"), "0");
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  EXPECT_TRUE(Manifest()["since.m4a"]["hasChanges"].boolValue());
}

TEST_F(SyncClientTest, AssetPathsStayInsideTheRecordings) {
  struct Case {
    std::string path;
    bool allowed;
    std::string destination;
  };
  const Case cases[] = {
      {"/Recordings/7.m4a", true, "Recordings/7.m4a"},
      {"/Downloads/deep/7.m4a", true, "Recordings/7.m4a"},
      {"/Recordings/../../../etc/7.m4a", false, ""},
      {"/Recordings/./7.m4a", false, ""},
      {"/Recordings/AssetManifest.plist", false, ""},
      {"/Recordings/Sync", false, ""},
      {"/Recordings/Recordings.db", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto asset = FKAsset::downloadAssetWithIdentifier("7", "VoiceMemo", "x");
    asset->setPath(c.path);
    auto destination = RCAssetAbsoluteDownloadDestinationPath(*asset);
    EXPECT_EQ(destination.has_value(), c.allowed) << c.path;
    if (destination) {
      EXPECT_EQ(*destination, RCSyncFolders::absolutePathToFerriskRootFolder() / c.destination) << c.path;
    }
  }
  auto named = FKAsset::downloadAssetWithIdentifier("abc", "VoiceMemo", "x");
  EXPECT_EQ(RCAssetSorraPersistentID(*named), 0);

  // A download the computer says arrived at such a path moves nothing and is not applied.
  WriteCommands("Sync_001.plist", Ops({Op("insert_track", Value(7), "Sneaky")}));
  RecordelSyncClient client(env());
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  ASSERT_TRUE(client.reconcileSync(1, "a"));
  auto pending = client.outstandingAssetTransfers();
  ASSERT_EQ(pending.size(), 1u);
  pending[0]->setPath("/Recordings/../../Library/x.m4a");
  client.assetTransfer(pending[0], true, std::nullopt);
  EXPECT_EQ(client.pendingAssets().size(), 1u);
  client.assetTransferEndedWithSuccess(false);
  client.waitUntilIdle();
  EXPECT_EQ(Query("SELECT count(*) FROM recordings"), "0");
}

TEST_F(SyncClientTest, RestoreMarksMissingAudioAndDropsOnlyUnrecoverableFailures) {
  const std::string kept = AddMemo("Kept", "kept.m4a", 51);
  AddMemo("Empty one", "empty1.m4a");
  AddMemo("Empty two", "empty2.m4a", 53);
  AddMemo("Empty three", "empty3.m4a", 54);
  for (const char* f : {"empty1.m4a", "empty2.m4a", "empty3.m4a"}) std::ofstream(Recordings() / f, std::ios::trunc);
  RecordelSyncClient client(env());
  Sync(client, "a1");
  ASSERT_TRUE(client.reconcileRestore());
  EXPECT_EQ(Query("SELECT count(*) FROM properties"), "0");
  EXPECT_EQ(Query("SELECT file FROM recordings WHERE pending_restore=1 ORDER BY file"), "empty1.m4a;empty2.m4a;empty3.m4a");
  EXPECT_NE(Query("SELECT pid FROM recordings WHERE file='empty1.m4a'"), "0");
  ASSERT_EQ(client.outstandingAssetTransfers().size(), 3u);
  auto pending = client.outstandingAssetTransfers();
  ASSERT_EQ(pending.size(), 3u);  // asked twice, listed once
  for (const auto& asset : pending) {
    const auto pid = RCAssetSorraPersistentID(*asset);
    if (pid == 53) client.assetTransfer(asset, false, platform::Error::withDescription("FKError", 7, "later"));
    else if (pid == 54) client.assetTransfer(asset, false, platform::Error::withDescription("FKError", 5, "gone"));
    else client.assetTransfer(asset, false, platform::Error::withDescription("OtherDomain", 5, "elsewhere"));
  }
  EXPECT_EQ(client.pendingAssets().size(), 2u);
  EXPECT_EQ(Query("SELECT count(*) FROM recordings WHERE pid=54"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM recordings WHERE pid=53"), "1");
  client.restoreEndedWithError(std::nullopt);
  EXPECT_EQ(Query("SELECT count(*) FROM recordings WHERE pending_restore=1"), "0");

  struct Path {
    const char* path;
    bool background;
  };
  for (const auto& p : {Path{"/var/mobile/Media/Recordings/x.m4a", true}, Path{"/var/mobile/Media/Other/x.m4a", false},
                        Path{"/var/mobile/Media/Recordings/x.txt", false}, Path{"/var/mobile/Media/Recordings/../../Library/x.m4a", false}})
    EXPECT_EQ(client.shouldBackgroundRestorePath(p.path), p.background) << p.path;
}

TEST_F(SyncClientTest, ADuplicatePIDNeverDeletesAMemoWithItsOwnAudio) {
  AddMemo("Mine", "mine.m4a", 61);
  AddMemo("Also mine", "also.m4a", 61);
  RecordelSyncClient client(env());
  Sync(client, "a");
  EXPECT_EQ(Query("SELECT title, pid FROM recordings ORDER BY id"), "Mine|61;Also mine|0");
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  EXPECT_NE(Manifest()["also.m4a"]["pid"].int64Value(), 0);
}

TEST_F(SyncClientTest, MetricsCountTheStoreAndDownloadsNotYetInIt) {
  AddMemo("One", "one.m4a", 71);
  const auto size = static_cast<std::int64_t>(fs::file_size(Recordings() / "one.m4a"));
  RecordelSyncClient client(env());
  auto metrics = client.installedAssetMetrics();
  EXPECT_EQ(metrics["_Count"].uint64Value(), 1u);
  EXPECT_EQ(metrics["_PhysicalSize"].int64Value(), platform::mediasync::FKGetPhysicalSizeForLogicalSize(size));
  WriteCommands("Sync_001.plist", Ops({Op("insert_track", Value(72), "Two")}));
  ASSERT_TRUE(client.prepareForSyncWithHostAnchor("h"));
  ASSERT_TRUE(client.reconcileSync(1, "a"));
  Transfer(client);
  metrics = client.installedAssetMetrics();
  EXPECT_EQ(metrics["_Count"].uint64Value(), 1u);
  EXPECT_GT(metrics["_PhysicalSize"].int64Value(), platform::mediasync::FKGetPhysicalSizeForLogicalSize(size));
}

}  // namespace
}  // namespace noctavel
