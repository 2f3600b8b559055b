/*
 * Exercises the photo sync from wire bytes up to exported files: record encoding and comparison,
 * the pending message store, the sync state on disk, photo export and the album choice. The wire
 * tests work purely in memory, while the others get a folder of their own that is removed
 * afterwards, and the export tests add a photo library inside it with real JPEG files. The storage
 * tests write through one object and read back through another, so that just what reached the disk
 * can satisfy them. Damage is planted as raw bytes before the store or state is opened.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "daemons/photos-sync/daemon/ZPTOSupport.h"
#include "daemons/photos-sync/daemon/ZPTOSyncState.h"
#include "daemons/photos-sync/messagecenter/ZMSPersistentDictionary.h"
#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

namespace fs = std::filesystem;
namespace ph = platform::photos;
using namespace photossync;
using platform::Data;
using platform::Uuid;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::notify::useInProcess();
    // The random part keeps test runs that overlap in time out of each other's files.
    folder_ = fs::temp_directory_path() / ("photos-sync-test-" + Uuid::random().string());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    // Permissions come back first, because remove_all cannot empty a folder its owner may not
    // write to. Both calls take an error_code, so a failed cleanup does not throw.
    fs::permissions(folder_, fs::perms::owner_all, ec);
    fs::remove_all(folder_, ec);
  }
  fs::path folder_;
};

// A date of nullopt stays unset in the asset and does not turn into 0; the round trip below
// depends on that difference.
ZPTOAsset asset(const Uuid& uuid, std::optional<std::int64_t> date) {
  ZPTOAsset a;
  a.setUuidAsUUID(uuid);
  a.date = date;
  return a;
}

TEST(PhotosWireTest, SyncRequestRoundTripsAndReadsPackedIndexes) {
  ZPTOSyncRequest request;
  request.library.emplace();
  request.library->assets = {asset(Uuid::random(), 1000), asset(Uuid::random(), std::nullopt)};
  ZPTOAssetCollection c;
  c.uuid = Data(16, 7);
  c.assetIndexes = {0, 1};
  c.title = "Trip";
  request.library->assetCollections.push_back(c);
  request.collectionTargetMap.emplace();
  request.collectionTargetMap->collectionTargetMapEntries.push_back({Data(16, 7), 1});
  auto back = ZPTOSyncRequest::decode(request.data());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->library, *request.library);
  EXPECT_EQ(*back->collectionTargetMap, *request.collectionTargetMap);
  EXPECT_FALSE(back->library->assets[1].date.has_value());

  // A library whose collection lists its indexes packed, and an unknown field 9.
  const Data packed{0x0A, 0x0A, 0x12, 0x08, 0x0A, 0x02, 0xAA, 0xBB, 0x12, 0x02, 0x03, 0x05, 0x48, 0x01};
  // 0A 0A opens field 1 with ten bytes, and 12 08 a collection of eight: 0A 02 AA BB is its uuid
  // and 12 02 03 05 its indexes. The trailing 48 01 is field 9 as a varint, which has to be
  // skipped without failing the decode.
  auto response = ZPTOSyncResponse::decode(packed);
  ASSERT_TRUE(response && response->library);
  ASSERT_EQ(response->library->assetCollections.size(), 1u);
  EXPECT_EQ(response->library->assetCollections[0].assetIndexes, (std::vector<std::int32_t>{3, 5}));

  // Three ways to be malformed: a tag varint that never ends, a length of 64 with one byte behind
  // it, and a group that is opened but not closed.
  for (const Data& garbage : {Data{0xFF}, Data{0x0A, 0x40, 0x01}, Data{0x0B}}) {
    EXPECT_FALSE(ZPTOSyncResponse::decode(garbage)) << garbage.size();
  }
}

TEST(PhotosWireTest, ChangesAreTheMissingAndTheOlder) {
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random(), d = Uuid::random();
  ZPTOLibrary wanted{{asset(a, 10), asset(b, 20), asset(c, 30)}, {}};
  ZPTOLibrary held{{asset(a, 10), asset(b, 15), asset(d, 5)}, {}};
  // a has the same date on both sides and is left alone. b is held at 15 but wanted at 20, c is
  // not held, and d is held but not wanted.
  auto changes = changesFromLibrary(wanted, held);
  ASSERT_EQ(changes.updatedAssets.size(), 2u);
  EXPECT_EQ(changes.updatedAssets[0].uuidAsUUID(), b);
  EXPECT_EQ(changes.updatedAssets[1].uuidAsUUID(), c);
  ASSERT_EQ(changes.deletedAssets.size(), 1u);
  EXPECT_EQ(changes.deletedAssets[0].uuidAsUUID(), d);
  // Against an empty library everything wanted counts as missing.
  EXPECT_EQ(changesFromLibrary(wanted, {}).updatedAssets.size(), 3u);
  // Framing: too short is nothing, three bytes a request with no payload.
  EXPECT_FALSE(parseRequestFrame({8, 0}));
  EXPECT_FALSE(parseResponseFrame({8}));
  auto frame = parseRequestFrame(frameRequest(0x0108, 2, {}));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->messageID, 0x0108);
  EXPECT_TRUE(frame->payload.empty());
}

TEST(PhotosWireTest, LegacyListPacksItsDatesAndInvalidatesByUUID) {
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  ZPTOLegacyFullSync list;
  list.setAssetUUIDArray({a, b, c});
  // Dates are seconds and are stored as whole milliseconds: 1, 2.0005 and 3 become 1000, 2001 and
  // 3000, the half in 2000.5 going away from zero.
  list.setModificationDatesAsDates({platform::Date{1}, platform::Date{2.0005}, platform::Date{3}});
  EXPECT_EQ(list.assetsCount(), 3u);
  EXPECT_EQ(list.modificationDates[1], 2001);  // to the nearest millisecond
  const Data bytes = list.data();
  // Field 1 (48 bytes of UUIDs), then field 2: one entry of 24 bytes.
  ASSERT_EQ(bytes.size(), 2u + 48u + 2u + 24u);
  // Field 1 fills bytes 0 to 49, so field 2 starts at 50. 0x12 means field 2 with a length, which
  // shows that the three dates went out as one packed run and not as three separate fields.
  EXPECT_EQ(bytes[50], 0x12);
  EXPECT_EQ(bytes[51], 24);
  // The entry for b becomes 0 but stays in place, so a and c keep their dates by position. The
  // random UUID on the next line is not in the list, and that call must change nothing.
  list.invalidateDateForAssetWithUUID(b);
  list.invalidateDateForAssetWithUUID(Uuid::random());
  auto back = ZPTOLegacyFullSync::decode(list.data());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->modificationDates, (std::vector<std::int64_t>{1000, 0, 3000}));
  EXPECT_EQ(back->assetUUIDArray(), (std::vector<Uuid>{a, b, c}));
  ZPTOLegacyFullSync empty;
  empty.setAssetUUIDArray({a});
  EXPECT_EQ(empty.data().size(), 18u);  // no dates: no field 2

  ZPTOLegacyAssetRequest request;
  request.uuid = Data(16, 1);
  request.progress = 5;
  // Zero is set on purpose: it has to come back as 0 and not as an unset field.
  request.progressTotal = 0;
  auto decoded = ZPTOLegacyAssetRequest::decode(request.data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->progressTotal, 0u);
  ZPTOLegacyAssetResponse response;
  response.asset.emplace().image = Data{1, 2, 3};
  // A negative value checks that the fixed 64-bit field keeps its sign.
  response.asset->creationDate = -5;
  auto asset = ZPTOLegacyAssetResponse::decode(response.data());
  ASSERT_TRUE(asset && asset->asset);
  EXPECT_EQ(asset->asset->image, (Data{1, 2, 3}));
  EXPECT_EQ(asset->asset->creationDate, -5);
}

TEST_F(TempFolder, PendingContextsOutliveTheStoreAndADamagedFileIsMadeAnew) {
  const fs::path path = folder_ / "caches" / "zms.test.db";
  {
    // The enclosing block ends this store's life before the file is opened again, so the second
    // store can know nothing but what was saved.
    auto store = ZMSPersistentDictionary::open(path);
    ASSERT_TRUE(store);
    ZMSMessagePersistentContext c;
    // 65535 is the largest ID that fits the 16 bits a message frame gives it.
    c.messageID = 65535;
    // The quote and the SQL in the key must be kept as plain text. Were the key pasted into a
    // statement, the insert would fail or the table would go.
    c.rvxIdentifier = "id-'; DROP TABLE kvs; --";
    c.userInfo.set("run", platform::Value(std::uint64_t{7}));
    c.fromRequest = true;
    store->setObject(c, c.rvxIdentifier, platform::Date{200});
    // Saved second but expiring first, 100 against 200, so that insertion order and expiration
    // order differ and the check below can tell them apart.
    c.rvxIdentifier = "early";
    store->setObject(c, c.rvxIdentifier, platform::Date{100});
  }
  auto store = ZMSPersistentDictionary::open(path);
  ASSERT_TRUE(store);
  auto back = store->objectForKey("id-'; DROP TABLE kvs; --");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->messageID, 65535);
  EXPECT_EQ(back->userInfo.get("run").uint64Value(), 7u);
  std::vector<std::string> order;
  store->enumerateObjectsSortedByExpirationDate(
      [&](const std::string& key, const auto&, const platform::Date&, bool&) { order.push_back(key); });
  EXPECT_EQ(order, (std::vector<std::string>{"early", "id-'; DROP TABLE kvs; --"}));
  // The database is closed before its file is replaced underneath it.
  store.reset();

  // A run of 0x5A lacks the text SQLite expects at the start of a file, so this is no database at
  // all.
  ASSERT_TRUE(platform::files::writeAtomically(path, Data(4096, 0x5A), platform::files::DataProtection::None).ok());
  store = ZMSPersistentDictionary::open(path);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->objectForKey("early"));
}

// Each kind of damage to the pending store is found at open: the file is set aside, with
// its bytes, and made anew.
TEST_F(TempFolder, EveryKindOfDamageToThePendingStoreSetsItAside) {
  const fs::path made = folder_ / "whole" / "zms.test.db";
  {
    auto store = ZMSPersistentDictionary::open(made);
    ASSERT_TRUE(store);
    ZMSMessagePersistentContext c;
    c.messageID = 8;
    // 200 entries with 300 bytes of padding come to about 60000 bytes, which spreads the data over
    // many pages and leaves room for damage away from the start.
    c.userInfo.set("pad", platform::Value(std::string(300, 'p')));
    for (int i = 0; i < 200; ++i) {
      c.rvxIdentifier = "id-" + std::to_string(i);
      store->setObject(c, c.rvxIdentifier, platform::Date{100.0 + i});
    }
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &db), SQLITE_OK);
    // Moves whatever is still in a write-ahead log into the main file, so that the bytes read
    // below are a complete database without any companion file.
    sqlite3_exec(db, "pragma wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto bytes = platform::files::readFile(made);
  ASSERT_TRUE(bytes.ok());
  const std::string whole(bytes->begin(), bytes->end());
  // The "one page" case overwrites bytes 12288 to 16383, so the file has to reach past them.
  ASSERT_GT(whole.size(), 4u * 4096);
  std::string random(whole.size(), '\0');
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
  // product wraps at 32 bits, and the top byte is used because the low bits of such a generator
  // repeat after short periods.
  std::uint32_t state = 17;
  for (auto& ch : random) ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  std::string page = whole;
  // The start of the file, with SQLite's header, stays whole here. A check of the header alone
  // would therefore miss this damage.
  page.replace(3 * 4096, 4096, std::string(4096, 'Z'));
  // Half the size plus 10 cuts inside a page and not between two. The header case replaces exactly
  // the 100 bytes of SQLite's file header and leaves the rest as it was.
  const std::vector<std::pair<const char*, std::string>> cases = {{"truncated", whole.substr(0, whole.size() / 2 + 10)},
                                                                  {"header", std::string(100, 'h') + whole.substr(100)},
                                                                  {"one page", page},
                                                                  {"random bytes", random}};
  for (const auto& [name, damaged] : cases) {
    const fs::path path = folder_ / name / "zms.test.db";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << damaged;
    auto store = ZMSPersistentDictionary::open(path);
    ASSERT_TRUE(store) << name;
    EXPECT_FALSE(store->objectForKey("id-3")) << name;
    auto aside = platform::files::readFile(path.string() + ".damaged");
    ASSERT_TRUE(aside.ok()) << name << ": not set aside";
    // Comparing every byte shows that the old file was kept as found and that nothing was repaired
    // or written in it first.
    EXPECT_EQ(std::string(aside->begin(), aside->end()), damaged) << name;
  }
}

TEST_F(TempFolder, APendingStoreThatCannotOpenIsNoneNotACrash) {
  // A plain file where its folder would go: no folder can be made there, even by root.
  const fs::path file = folder_ / "caches";
  ASSERT_TRUE(platform::files::writeAtomically(file, Data{1}, platform::files::DataProtection::None).ok());
  // Failure to open is a null pointer, so whoever opens a store has to test the result before
  // using it.
  EXPECT_EQ(ZMSPersistentDictionary::open(file / "sub" / "zms.db"), nullptr);
  EXPECT_EQ(*platform::files::readFile(file), Data{1});
}

TEST_F(TempFolder, SyncStateOutlivesTheProcessAndIsWrittenOnlyWhereItWasRead) {
  // Both folders end in the same name and differ only in their parent, so the state has to go by
  // the whole path.
  const fs::path one = folder_ / "one" / "com.orvek.Imagora";
  const fs::path two = folder_ / "two" / "com.orvek.Imagora";
  const platform::Date sent{12345.5};
  {
    ZPTOSyncState state;
    state.readFromDisk(one);
    // Nothing has been written here yet: reading a folder that does not exist gives an empty
    // state.
    EXPECT_TRUE(state.objectForKey(kZPTOSyncStateDirtyBitSent).isNull());
    state.setObject(platform::Value(sent), kZPTOSyncStateDirtyBitSent);
    state.setObject(platform::Value(true), kZPTOSyncStateLumentoSupported);
    ASSERT_TRUE(state.writeToDisk().ok());
    // Set but never written: lost when the pairing changes.
    state.setObject(platform::Value(false), kZPTOSyncStateLumentoSupported);
    // Reading another folder replaces what was in memory, and from here on writeToDisk goes to
    // two.
    state.readFromDisk(two);
    EXPECT_TRUE(state.objectForKey(kZPTOSyncStateLumentoSupported).isNull());
    state.setObject(platform::Value(false), kZPTOSyncStateLumentoSupported);
    ASSERT_TRUE(state.writeToDisk().ok());
  }
  ZPTOSyncState again;
  // A new object knows just the files. For one the answer must still be true, because the later
  // false was in memory only and the second write went to two.
  again.readFromDisk(one);
  EXPECT_EQ(again.objectForKey(kZPTOSyncStateDirtyBitSent).asDate(), sent);
  EXPECT_EQ(again.objectForKey(kZPTOSyncStateLumentoSupported).asBool(), true);
  again.readFromDisk(two);
  EXPECT_EQ(again.objectForKey(kZPTOSyncStateLumentoSupported).asBool(), false);
  // The dirty bit was saved for one alone. Finding it here would mean that values from the read of
  // one had survived the read of two.
  EXPECT_TRUE(again.objectForKey(kZPTOSyncStateDirtyBitSent).isNull());
  EXPECT_EQ(platform::files::removeAtomicWriteTemporaries(one), 0u);
}

TEST_F(TempFolder, ADamagedSyncStateIsSetAsideAndTheStateStartsEmpty) {
  // This is a well-formed property list, so parsing succeeds; what is wrong is an array at the top
  // where the state keeps keys and values.
  const auto array = platform::plist::encode(platform::Value(platform::Array{platform::Value(1)}),
                                             platform::plist::Format::Binary);
  ASSERT_TRUE(array.ok());
  const std::vector<std::pair<const char*, Data>> cases{
      {"garbage", Data(300, 0xA5)}, {"empty", Data{}}, {"an array at the top", *array}};
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const fs::path dir = folder_ / what;
    fs::create_directories(dir);
    ASSERT_TRUE(platform::files::writeAtomically(dir / "state", bytes, platform::files::DataProtection::None).ok());
    ZPTOSyncState state;
    state.readFromDisk(dir);
    EXPECT_TRUE(state.objectForKey(kZPTOSyncStateLumentoSupported).isNull());
    // The file is moved and not copied, which leaves the path free for the write below.
    EXPECT_FALSE(fs::exists(dir / "state"));
    ASSERT_TRUE(fs::exists(dir / "state.damaged"));
    EXPECT_EQ(*platform::files::readFile(dir / "state.damaged"), bytes);
    // Writing must work again after the damage. The second read then finds a good file, so the
    // damaged copy has to stay exactly as it was.
    state.setObject(platform::Value(true), kZPTOSyncStateLumentoSupported);
    ASSERT_TRUE(state.writeToDisk().ok());
    ZPTOSyncState again;
    again.readFromDisk(dir);
    EXPECT_EQ(again.objectForKey(kZPTOSyncStateLumentoSupported).asBool(), true);
    EXPECT_EQ(*platform::files::readFile(dir / "state.damaged"), bytes);
  }
}

class ExportTest : public TempFolder {
 protected:
  void SetUp() override {
    // The base goes first, since it sets folder_, from which the library's path is built.
    TempFolder::SetUp();
    library_ = ph::PHPhotoLibrary::openAt(folder_ / "library");
  }
  // The asset exists only as the returned value and a JPEG under the library's folder; it is not
  // entered in the library's records. Tests may change the value before handing it to the
  // exporter.
  ph::PHAsset add(int width, int height, std::uint64_t subtypes = 0) {
    ph::PHAsset a;
    a.uuid = Uuid::random();
    a.creationDate = platform::Date{1000};
    a.mediaSubtypes = subtypes;
    a.imageFile = "Photos/" + a.uuid.string() + ".jpg";
    a.faces = {{0.4, 0.5, 0.2, 0.25}};
    Data rgb(static_cast<std::size_t>(width) * height * 3, 0x80);
    // The product is cut to a byte, which gives a changing pattern and not one flat colour for the
    // encoder to work on.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    const Data jpeg = *ph::encodeJpeg(rgb.data(), width, height, 90);
    fs::create_directories(library_->folder() / "Photos");
    EXPECT_TRUE(platform::files::writeAtomically(library_->folder() / a.imageFile, jpeg,
                                                 platform::files::DataProtection::None)
                    .ok());
    return a;
  }
  // The fixture is destroyed after TearDown, so this pointer still holds the library while the
  // folder is being removed.
  std::shared_ptr<ph::PHPhotoLibrary> library_;
};

TEST_F(ExportTest, StillsGoInTheWristSizesWithTheirFaces) {
  const ph::PHAsset still = add(2000, 1000);
  auto exported = zptoExportAsset(*library_, still, folder_ / "export");
  ASSERT_TRUE(exported.ok()) << exported.error().description();
  EXPECT_EQ(exported->url.filename(), still.uuid.string() + ".jpg");
  EXPECT_EQ(*exported->metadata.get("uuid").asString(), still.uuid.string());
  const Data bytes = *platform::files::readFile(exported->url);
  auto info = ph::jpegInfo(bytes);
  // The scale is 768 / 2000 = 0.384 and the shape is kept: 1000 * 0.384 = 384.
  EXPECT_EQ(info->width, 768);
  EXPECT_EQ(info->height, 384);
  auto faces = ph::readFaceRegions(bytes);
  ASSERT_TRUE(faces.ok());
  ASSERT_EQ(faces->size(), 1u);
  // The width is a fraction of the picture, so the 0.2 given in add holds at the smaller size too.
  EXPECT_NEAR((*faces)[0].width, 0.2, 1e-6);

  // Faces found on another version of the photo are not added.
  ph::PHAsset edited = still;
  // The copy keeps the uuid and goes to the same folder. The checks above are not affected, as
  // they used bytes already read into memory.
  edited.adjustmentVersion = 1;
  auto plain = zptoExportAsset(*library_, edited, folder_ / "export");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(ph::readFaceRegions(*platform::files::readFile(plain->url))->empty());

  const ph::PHAsset panorama = add(3200, 400, ph::PHAssetMediaSubtypePhotoPanorama);
  auto wide = zptoExportAsset(*library_, panorama, folder_ / "export");
  ASSERT_TRUE(wide.ok());
  // A panorama may be wider: 3200 pixels come down to 1536, where the ordinary still was held to
  // 768.
  EXPECT_EQ(ph::jpegInfo(*platform::files::readFile(wide->url))->width, 1536);
}

TEST_F(ExportTest, MovingPhotosAreWholeOrFailAndCarryNoNaN) {
  ph::PHAsset moving = add(800, 600, ph::PHAssetMediaSubtypePhotoLive);
  moving.videoFile = "Photos/" + moving.uuid.string() + ".mov";
  // Without its video the archive would be incomplete: that is a failure.
  EXPECT_FALSE(zptoExportAsset(*library_, moving, folder_ / "export").ok());

  ASSERT_TRUE(platform::files::writeAtomically(library_->folder() / moving.videoFile, Data(100, 0x33),
                                               platform::files::DataProtection::None)
                  .ok());
  moving.stillDisplayTime = std::nan("");
  moving.videoDuration = 2.5;
  auto exported = zptoExportAsset(*library_, moving, folder_ / "export");
  ASSERT_TRUE(exported.ok()) << exported.error().description();
  EXPECT_EQ(exported->url.extension(), ".zlp");
  // The key must be missing altogether, not present with some substitute, while the valid duration
  // beside it still goes through.
  EXPECT_FALSE(exported->metadata.contains("sdt"));
  EXPECT_EQ(exported->metadata.get("vd").asDouble(), 2.5);
  auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(*platform::files::readFile(exported->url));
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root->asDictionary());
  EXPECT_TRUE(root->asDictionary()->get("1").asData());
  // The whole video travels inside the archive: its 100 bytes written above are all under this
  // key.
  EXPECT_EQ(root->asDictionary()->get("9").asData()->size(), 100u);

  // An undecodable library photo and an unwritable export folder are clear errors.
  ph::PHAsset broken = add(10, 10);
  // Overwrites the good JPEG from add with 50 bytes that are not a picture.
  ASSERT_TRUE(platform::files::writeAtomically(library_->folder() / broken.imageFile, Data(50, 1),
                                               platform::files::DataProtection::None)
                  .ok());
  auto failed = zptoExportAsset(*library_, broken, folder_ / "export");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().is(kImagoraErrorDomain, 1));
  ASSERT_TRUE(platform::files::writeAtomically(folder_ / "file", Data{1}, platform::files::DataProtection::None).ok());
  EXPECT_FALSE(zptoExportAsset(*library_, add(10, 10), folder_ / "file" / "export").ok());
}

TEST_F(ExportTest, AnUnavailableLibraryKeepsTheAlbumChoice) {
  const char* was = std::getenv("DEVICE_ROOT");
  // Copied because setenv below may invalidate the pointer that getenv returned.
  const std::string previous = was ? was : "";
  setenv("DEVICE_ROOT", folder_.c_str(), 1);
  // The environment belongs to the whole process, so the destructor puts it back even when an
  // ASSERT leaves the test early. had tells a variable that was unset from one that was set but
  // empty.
  struct Restore {
    std::string value;
    bool had;
    ~Restore() { had ? (void)setenv("DEVICE_ROOT", value.c_str(), 1) : (void)unsetenv("DEVICE_ROOT"); }
  } restore{previous, was != nullptr};
  const auto& preference = ZPTOPreference::syncedAlbumIdentifierPreference();
  preference.setValue(platform::Value("0E1D2C3B-4A59-4867-9786-A5B4C3D2E1F0/L0/040"));
  EXPECT_FALSE(currentSyncedAlbum(*library_));  // nothing loaded: no manifest yet
  // The choice has to survive: a library that is not loaded cannot tell whether the album is gone.
  EXPECT_TRUE(preference.value().asString());

  // A change that alters nothing is enough to leave the library loaded, still without the chosen
  // album.
  ASSERT_TRUE(library_->performChanges([](ph::PHLibrarySnapshot&) { return platform::ok(); }).ok());
  auto album = currentSyncedAlbum(*library_);  // loaded, and the album is gone: the favorites
  ASSERT_TRUE(album);
  EXPECT_EQ(album->subtype, ph::PHAssetCollectionSubtype::SmartAlbumFavorites);
  // Only now, with a loaded library that lacks the album, is the stored choice cleared.
  EXPECT_TRUE(preference.value().isNull());
  // Nothing in this test sets a limit, so 100 is the answer without one.
  EXPECT_EQ(currentSyncedPhotosLimit(), 100u);
}

}  // namespace
