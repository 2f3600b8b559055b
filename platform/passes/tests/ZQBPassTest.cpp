/*
 * Checks passes on their way through storage and transfer: as bundles on disk, as archives, in the
 * library, in the mirror database and as records on the wire. The same pattern recurs: a good
 * value goes out and must come back equal, then a bad one must be refused and leave what was
 * stored before as it was. Tests that use files create a temporary device root first, since the
 * library, the mirror and the device paths are resolved under it. Several write or damage files by
 * hand, or open the database directly, to reach states the classes would not produce.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/crypto/Digest.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/passes/ZQBProtoRecords.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"

namespace platform::passes {
namespace {

namespace fs = std::filesystem;

// Two calls with the same arguments give passes with equal archives and hashes, so the tests build
// an expected value by calling this again. The seat goes into the description and so changes the
// hash. The icon's bytes are only compared, never drawn.
std::shared_ptr<ZQBPass> boarding(const std::string& id, const std::string& seat = "12C") {
  auto pass = ZQBPass::make(id, "pass.example.skylane", "SL-" + id, ZQBPassStyle::BoardingPass, "Seat " + seat);
  pass->setFile("icon.png", Data{0x89, 'P', 'N', 'G', 1, 2, 3});
  return pass;
}

// Replaces the file's whole content behind the back of the pass code. The temporary stream is
// closed at the end of the statement, so the text is on disk before the next read.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Text JSON cannot carry leaves a pass without pass.json, manifest or complete hash: it is
// neither written (the stored bundle stays) nor mirrored, until a change makes it whole.
TEST(ZQBPassTest, APassWhoseFieldsCannotBeWrittenHasNoCompleteHashAndIsNotStored) {
  platform::testing::TemporaryDeviceRoot root;
  auto pass = boarding("flight-78");
  const fs::path dir = files::deviceRoot() / "cards";
  // A good bundle is stored first and its hash kept, so the refused write further down has
  // something it could harm.
  ASSERT_TRUE(ZQBPassBundle::write(*pass, dir).ok());
  const Data before = *pass->completeHashForVersion(2);

  // The bytes 0xFF and 0xFE never occur in UTF-8, so no JSON text can hold this description. The
  // setter itself does not refuse it; the loss shows only in the missing manifest and hashes.
  pass->setLocalizedDescription("Seat \xff\xfe");
  EXPECT_FALSE(pass->hasManifest());
  EXPECT_FALSE(pass->completeHashForVersion(1));
  EXPECT_FALSE(pass->completeHashForVersion(2));
  EXPECT_FALSE(ZQBPassBundle::write(*pass, dir).ok());
  // The stored bundle must still read and have its old hash, which shows that the failed write did
  // not touch it.
  auto kept = ZQBPassBundle::read(dir / "flight-78.qbpass");
  ASSERT_TRUE(kept.ok()) << kept.error().description();
  EXPECT_EQ((*kept)->completeHashForVersion(2), before);
  auto mirror = ZQBKivraDatabase::openAt(files::deviceRoot() / "mirror.db");
  ASSERT_TRUE(mirror.ok()) << mirror.error().description();
  // The save fails and leaves no row, so the mirror never holds a pass that it could not hash.
  EXPECT_FALSE((*mirror)->savePass(*pass).ok());
  EXPECT_TRUE((*mirror)->uniqueIDs().empty());
  EXPECT_FALSE(ZQBPass::unarchive(pass->archive()).ok());

  pass->setLocalizedDescription("Seat 4C");
  ASSERT_TRUE(pass->completeHashForVersion(2));
  // The description is valid again but differs from the first one, so the hash is back with
  // another value.
  EXPECT_NE(*pass->completeHashForVersion(2), before);
  EXPECT_TRUE(ZQBPassBundle::write(*pass, dir).ok());
}

TEST(ZQBPassTest, BundleAndArchiveReadBackWithTheSameHashes) {
  platform::testing::TemporaryDeviceRoot root;
  auto pass = boarding("flight-77");
  const fs::path dir = files::deviceRoot() / "cards";
  ASSERT_TRUE(ZQBPassBundle::write(*pass, dir).ok());
  // Bundle names are the unique ID with ".qbpass" added, which is why the paths can be written out
  // here.
  auto back = ZQBPassBundle::read(dir / "flight-77.qbpass");
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ((*back)->manifestHash(), pass->manifestHash());
  EXPECT_EQ((*back)->files(), pass->files());
  auto unarchived = ZQBPass::unarchive(pass->archive());
  ASSERT_TRUE(unarchived.ok()) << unarchived.error().description();
  EXPECT_EQ((*unarchived)->completeHashForVersion(2), pass->completeHashForVersion(2));
  // The version enters the complete hash: the same pass gives different values for versions 1 and
  // 2, so hashes can be compared only within one version.
  EXPECT_NE(pass->completeHashForVersion(1), pass->completeHashForVersion(2));

  // Replacing keeps one whole bundle under the name and no staging leftovers.
  pass->setLocalizedDescription("Seat 3A");
  ASSERT_TRUE(ZQBPassBundle::write(*pass, dir).ok());
  // The directory is counted raw, not through the library, so a staging directory left over from
  // the replacement would show as a second entry.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ((*ZQBPassBundle::read(dir / "flight-77.qbpass"))->localizedDescription(), "Seat 3A");
}

TEST(ZQBPassTest, UnsafeIDsAreRefusedEverywhere) {
  platform::testing::TemporaryDeviceRoot root;
  // IDs become file names, so the refused ones include a parent path, a slash, the empty name, a
  // leading dot, two dots in a row and a space. Single dots, dashes and underscores inside a name
  // are allowed, as the accepted ID below shows.
  for (const char* id : {"../escape", "a/b", "", ".hidden", "x..y", "spa ce"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ZQBIsValidUniqueID(id));
    // An invalid ID gives a null pass rather than an error, so a caller that takes IDs from
    // outside must test the pointer.
    EXPECT_EQ(ZQBPass::make(id, "t", "s", ZQBPassStyle::Generic, "d"), nullptr);
    EXPECT_FALSE(ZQBPassBundle::remove(id, files::deviceRoot()).ok());
  }
  EXPECT_TRUE(ZQBIsValidUniqueID("pass.2024-card_7"));
  auto pass = boarding("ok-1");
  EXPECT_FALSE(pass->setFile("../icon.png", Data{1}));
  // The manifest is worked out from the other files, so it cannot be set as a file, although its
  // name is a plain one.
  EXPECT_FALSE(pass->setFile("manifest.json", Data{1}));
}

TEST(ZQBPassTest, DamagedBundlesGiveClearErrorsAndTheLibrarySetsThemAside) {
  platform::testing::TemporaryDeviceRoot root;
  ZQBPassLibrary library;
  // Each case spoils one stored bundle in its own way: a file whose hash no longer fits, a file
  // the manifest does not list, no manifest, and a manifest that is no JSON.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"tampered", [](const fs::path& b) { writeText(b / "icon.png", "not the icon"); }},
      {"unlisted", [](const fs::path& b) { writeText(b / "extra.txt", "x"); }},
      {"no-manifest", [](const fs::path& b) { fs::remove(b / "manifest.json"); }},
      {"garbage-manifest", [](const fs::path& b) { writeText(b / "manifest.json", "{{{"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bundle is whole when added, so the failure read below comes from the damage alone.
    ASSERT_TRUE(library.addPass(*boarding(c.name)).ok());
    const fs::path bundle = library.directory() / ZQBPassBundle::bundleName(c.name);
    c.damage(bundle);
    auto read = ZQBPassBundle::read(bundle);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().domain(), kZQBPassErrorDomain);
  }
  // A bundle whose pass.json names another pass is not taken for that pass.
  auto other = boarding("real-id");
  ASSERT_TRUE(ZQBPassBundle::write(*other, library.directory()).ok());
  // Each file inside still fits its manifest, so only the comparison of the directory's name with
  // the ID in pass.json can catch this one.
  fs::rename(library.directory() / "real-id.qbpass", library.directory() / "wrong-id.qbpass");

  ASSERT_TRUE(library.addPass(*boarding("good")).ok());
  // Listing the passes is what moves the bad bundles away, so the count below has to come after
  // it.
  auto passes = library.passes();
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0]->uniqueID(), "good");
  std::size_t aside = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(library.directory() / "Damaged")) ++aside;
  // Four damaged bundles and the renamed one make five, kept under "Damaged" in the library's
  // directory.
  EXPECT_EQ(aside, 5u) << "set aside, not deleted";
}

TEST(ZQBPassTest, RecordsRoundTripAndGarbageIsAClearError) {
  ZQBProtoPassChange change;
  change.passData = Data{1, 2, 3};
  change.libraryHash = Data(32, 7);
  // The largest 32-bit value is used so that a sync ID squeezed through a signed or narrower type
  // would come back changed.
  change.syncID = 0xFFFFFFFFu;
  change.previousManifestHash = Data{9};
  auto back = ZQBProtoPassChange::decode(change.encode());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->syncID, change.syncID);
  EXPECT_EQ(back->libraryHash, change.libraryHash);
  EXPECT_FALSE(back->resyncID.has_value()) << "absent stays absent";
  EXPECT_EQ(back->previousManifestHash, change.previousManifestHash);

  ZQBProtoResyncNeededRequest resync;
  resync.uniqueIDs = {"a", "b"};
  resync.manifestHashes = {Data{1}, Data{2}};
  resync.resyncID = 5;
  auto r = ZQBProtoResyncNeededRequest::decode(resync.encode());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uniqueIDs, resync.uniqueIDs);
  EXPECT_EQ(r->resyncID, 5u);

  // Two IDs now stand against one hash. The lists are matched by position, so a decoder that
  // accepted them would leave "b" without a hash.
  resync.manifestHashes.pop_back();
  EXPECT_FALSE(ZQBProtoResyncNeededRequest::decode(resync.encode()).ok()) << "unpaired lists";
  // Each of these byte strings must be refused by both record types, with an error from the wire
  // domain rather than a record half filled.
  for (const Data& garbage : {Data{0xFF, 0xFF, 0xFF}, Data{0x0A, 0x40, 1}, Data{0x08, 0x01}}) {
    auto bad = ZQBProtoPassChange::decode(garbage);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().domain(), kZQBWireErrorDomain);
    EXPECT_FALSE(ZQBProtoRemovePassRequest::decode(garbage).ok());
  }
}

TEST(ZQBPassTest, MirrorHashFollowsItsPassesAndADamagedFileIsSetAside) {
  platform::testing::TemporaryDeviceRoot root;
  auto db = ZQBKivraDatabase::open();
  ASSERT_TRUE(db.ok());
  // An empty mirror answers with no hash at all, not with the hash of an empty list, so callers
  // have to tell the two apart.
  EXPECT_FALSE((*db)->libraryHashForBrelixMajorVersion(2).has_value()) << "empty: no hash";
  ASSERT_TRUE((*db)->savePass(*boarding("b")).ok());
  // The passes are saved as b, then a, while the expected hash below is built as a, then b: the
  // order of saving must not matter.
  ASSERT_TRUE((*db)->savePass(*boarding("a")).ok());
  const auto hash = (*db)->libraryHashForBrelixMajorVersion(2);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash, ZQBLibraryHash({{"a", *boarding("a")->completeHashForVersion(2)},
                                  {"b", *boarding("b")->completeHashForVersion(2)}}));
  // Saving under an ID already held replaces that row. The seat differs, so the pass's hash
  // changes and the library's hash with it.
  ASSERT_TRUE((*db)->savePass(*boarding("a", "1A")).ok());
  EXPECT_NE((*db)->libraryHashForBrelixMajorVersion(2), hash);
  // The outer star unwraps the Result and the value tells whether a pass was there: true the first
  // time, false the second, and neither is an error.
  EXPECT_TRUE(*(*db)->removePassWithUniqueID("a"));
  EXPECT_FALSE(*(*db)->removePassWithUniqueID("a"));
  EXPECT_EQ((*db)->uniqueIDs(), std::vector<std::string>{"b"});
  // Here db is the Result, so this releases the database it holds, which closes the file before it
  // is overwritten.
  db->reset();

  const fs::path file = ZQBHomeDirectoryPath() / "Kivra.sqlite";
  // SQLite keeps recent changes in the "-wal" file and its index in "-shm". Left in place they
  // would belong to the old database and could be applied to the text written here.
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  writeText(file, "this is not a database at all, only words standing in its place........");
  auto reopened = ZQBKivraDatabase::open();
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE((*reopened)->uniqueIDs().empty());
  // Opening succeeds with an empty mirror, and the unreadable file is kept beside it under another
  // name.
  EXPECT_TRUE(fs::exists(file.string() + ".damaged"));
}

// A mirror written before rows kept their hashes still answers with the same hashes,
// keeps them from then on, and a row whose archive no longer reads stays out of them.
TEST(ZQBPassTest, AnOlderMirrorGetsItsRowsHashesKeptAndAnswersTheSame) {
  platform::testing::TemporaryDeviceRoot root;
  const fs::path file = ZQBHomeDirectoryPath() / "Kivra.sqlite";
  ASSERT_TRUE(files::createDirectory(file.parent_path(), files::Intermediates::Create).ok());
  {
    // The older layout is made with SQLite directly, with only the ID and the archive as columns
    // and no place for hashes. The class would create its present layout instead.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE passes (unique_id TEXT PRIMARY KEY NOT NULL, archive BLOB NOT NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO passes VALUES (?1, ?2)", -1, &insert, nullptr), SQLITE_OK);
    // The rows for a and b hold real archives; the one for c holds three bytes that do not read as
    // a pass.
    for (const auto& [id, archive] : std::vector<std::pair<std::string, Data>>{
             {"a", boarding("a")->archive()}, {"b", boarding("b", "3F")->archive()}, {"c", Data{1, 2, 3}}}) {
      // SQLITE_TRANSIENT makes SQLite copy the text and the blob. Bindings outlast both the step
      // and the reset, so without a copy they would go on pointing at values that are gone once
      // the loop ends.
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 2, archive.data(), static_cast<int>(archive.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      // The statement has to be reset before it can be bound and run again for the next row.
      sqlite3_reset(insert);
    }
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  // There is no entry for c, so the comparison below also fails if the unreadable row appears with
  // some made-up hash.
  const std::map<std::string, Data> expected{{"a", *boarding("a")->completeHashForVersion(2)},
                                             {"b", *boarding("b", "3F")->completeHashForVersion(2)}};
  // The first opening meets the old layout and the second one meets what the first left behind.
  // Both must give the same answers.
  for (int open = 0; open < 2; ++open) {
    auto db = ZQBKivraDatabase::open();
    ASSERT_TRUE(db.ok());
    EXPECT_EQ((*db)->manifestHashesForBrelixMajorVersion(2), expected) << "open " << open;
    EXPECT_EQ((*db)->manifestHashesForBrelixMajorVersion(1).at("a"), *boarding("a")->completeHashForVersion(1));
    EXPECT_EQ((*db)->manifestHashesForBrelixMajorVersion(3).at("b"), *boarding("b", "3F")->completeHashForVersion(3))
        << "a version no row keeps is worked out";
    // Archives are handed out as stored, so c is returned although it does not read as a pass.
    // Only "missing" is left out, which makes two.
    const auto archives = (*db)->archivesForUniqueIDs({"a", "c", "missing"});
    EXPECT_EQ(archives.size(), 2u);
    EXPECT_EQ(archives.at("a"), boarding("a")->archive());
    // A saved change replaces the kept hash with the new pass's.
    ASSERT_TRUE((*db)->savePass(*boarding("b", "3F")).ok());
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* kept = nullptr;
  // The columns are read straight from the file, because the answers above could also have been
  // worked out from the archives each time. The row for c keeps its columns empty and is not
  // counted.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM passes WHERE hash_v1 IS NOT NULL AND hash_v2 IS NOT NULL", -1,
                               &kept, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(kept), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(kept, 0), 2) << "the two rows that read keep their hashes";
  sqlite3_finalize(kept);
  sqlite3_close(db);
}

TEST(ZQBPassTest, TheLibrarysRelevantPassesReadBackAndWhatDoesNotReadCountsAsNothing) {
  platform::testing::TemporaryDeviceRoot root;
  ZQBPassLibrary library(root.path() / "Cards");
  ASSERT_TRUE(library.addPass(*boarding("boarding-1")).ok());
  // Before anything is set there is no list at all, which is not the same as the empty list an
  // unreadable file gives further down.
  EXPECT_FALSE(library.fetchCurrentRelevantPassInfo());
  EXPECT_FALSE(library.fetchHasCandidatePasses());

  // Only boarding-1 is in the library. The entry for ticket-2 is still kept, so relevance does not
  // depend on the pass being held.
  const std::vector<ZQBRelevantPassInfo> relevant{{"boarding-1", "Gate 3"}, {"ticket-2", "Doors open"}};
  ASSERT_TRUE(library.setRelevance({true, relevant}).ok());
  EXPECT_EQ(library.fetchCurrentRelevantPassInfo(), relevant);
  EXPECT_TRUE(library.fetchHasCandidatePasses());
  // The relevance file is no pass bundle: the library's passes are as they were.
  ASSERT_EQ(library.passes().size(), 1u);
  // The relevance file lies in the same directory as the bundles, so listing the passes must step
  // over it instead of setting it aside as damaged.
  EXPECT_FALSE(fs::exists(library.directory() / "Damaged"));

  // The setter refuses the list for its one bad ID, and the earlier list stays in force.
  EXPECT_FALSE(library.setRelevance({true, {{"../escape", "x"}}}).ok());
  EXPECT_EQ(library.fetchCurrentRelevantPassInfo(), relevant);

  const fs::path file = library.directory() / kZQBPassLibraryRelevanceFileName;
  // In a file that is valid JSON the entries are judged one by one: the path and the entry without
  // an ID are dropped and ticket-2 remains. Reading is thus more lenient than setting, which
  // refuses the whole list.
  writeText(file, R"({"hasCandidatePasses": true, "relevantPasses": [{"uniqueID": "../../etc", "relevantText": "x"},
                     {"uniqueID": "ticket-2", "relevantText": "Doors open"}, {"relevantText": "no ID"}]})");
  EXPECT_EQ(library.fetchCurrentRelevantPassInfo(), (std::vector<ZQBRelevantPassInfo>{{"ticket-2", "Doors open"}}));
  writeText(file, "{not json");
  // A file that is no JSON reads as an empty list and as no candidates, without an error the
  // caller would have to handle.
  EXPECT_EQ(library.fetchCurrentRelevantPassInfo(), std::vector<ZQBRelevantPassInfo>{});
  EXPECT_FALSE(library.fetchHasCandidatePasses());
}

TEST(ZQBPassTest, ARelevantPassesListThatDoesNotDecodeIsAClearError) {
  // An empty list is a valid message, so it must not be mistaken for bytes that do not decode.
  ZQBProtoRelevantPassesRequest empty;
  auto back = ZQBProtoRelevantPassesRequest::decode(empty.encode());
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->passRelevancyTuples.empty());
  for (const Data& garbage : {Data{0x0A, 0x05, 0x0A}, Data{0x0A, 0x02, 0x08, 0x01}, Data{0x08}}) {
    auto read = ZQBProtoRelevantPassesRequest::decode(garbage);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().domain(), kZQBWireErrorDomain);
  }
}

// The asks of no fields: what they carry is skipped, bytes that are no record are refused
// (and so never reach the agent).
template <class Record>
void expectNoFieldsRecord() {
  // A record without bytes is valid, and so is one with well-formed fields that the type does not
  // define.
  for (const Data& record : {Data{}, Data{0x08, 0x01}, Data{0x12, 0x01, 0x41}}) {
    EXPECT_TRUE(Record::decode(record).ok());
  }
  // With no fields set or defined, the encoded form is the empty byte string, which is also the
  // first input accepted above.
  EXPECT_TRUE(Record{}.encode().empty());
  for (const Data& garbage : {Data{0x0A, 0x05}, Data{0x08}, Data{0xFF}}) {
    auto read = Record::decode(garbage);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().domain(), kZQBWireErrorDomain);
  }
}

// The rules sit in the template, so each type runs through the same inputs and another record
// without fields needs one more line here.
TEST(ZQBPassTest, TheRecordsOfNoFieldsSkipWhatTheyCarryAndRefuseBytesThatAreNoRecord) {
  expectNoFieldsRecord<ZQBProtoRelevantPassesNeededRequest>();
  expectNoFieldsRecord<ZQBProtoLostModeExitAuthRequest>();
  expectNoFieldsRecord<ZQBProtoTermsAcceptedRequest>();
}

TEST(ZQBPassTest, PaymentApplicationsThePrivateLabelMarkAndTheActivationStateReadBackAndBadOnesAreDamage) {
  platform::testing::TemporaryDeviceRoot root;
  const fs::path directory = platform::files::devicePath("/var/tmp/cards");
  auto card = ZQBPass::make("card-4", "pass.example.card", "S-4", ZQBPassStyle::Payment, "Groceries");
  // The manifest of the card before any payment detail is the baseline; the end of the first half
  // must come back to it byte for byte.
  const Data plainManifest = card->manifestData();
  // One bad ID refuses the whole list, including the good one before it.
  EXPECT_FALSE(card->setPaymentApplicationIdentifiers({"A0000000041010", "../up"}));
  EXPECT_EQ(card->manifestData(), plainManifest) << "a refused list changes nothing";
  // The applications have to be set before the device account identifiers and express modes, as
  // those are accepted only for an application the card lists.
  ASSERT_TRUE(card->setPaymentApplicationIdentifiers({"A0000000041010", "A0000000043060"}));
  card->setPrivateLabel(true);
  card->setPaymentActivationState(ZQBPaymentActivationState::RequiresVerification);
  // A counter below zero is refused, which leaves negative numbers free for other uses, such as
  // the -1 printed for "none" below.
  EXPECT_FALSE(card->setSequenceCounter(-1));
  ASSERT_TRUE(card->setSequenceCounter(12));
  // Taken after the counter was set, so the comparison that follows covers just the three refused
  // identifiers: one with a space, one for an application the card lacks and one with a line
  // break.
  const Data beforeAccounts = card->manifestData();
  EXPECT_FALSE(card->setPrimaryAccountIdentifier("FP 1"));
  EXPECT_FALSE(card->setDeviceAccountIdentifier("A0000000049999", "DP-1")) << "not one of its applications";
  EXPECT_FALSE(card->setDeviceAccountIdentifier("A0000000041010", "DP\n1"));
  EXPECT_EQ(card->manifestData(), beforeAccounts) << "a refused identifier changes nothing";
  ASSERT_TRUE(card->setPrimaryAccountIdentifier("FP-4"));
  ASSERT_TRUE(card->setDeviceAccountIdentifier("A0000000043060", "DP-43"));
  EXPECT_FALSE(card->setSupportedExpressModes("A0000000049999", {QBPaymentExpressModeSuica}));
  // The application is right this time, and the mode is refused for its space.
  EXPECT_FALSE(card->setSupportedExpressModes("A0000000041010", {"two words"}));
  ASSERT_TRUE(card->setSupportedExpressModes("A0000000041010", {QBPaymentExpressModeSuica}));
  card->setAccessPass(true);
  ASSERT_TRUE(ZQBPassBundle::write(*card, directory).ok());
  // The same expectations run for both routes, the bundle on disk and the archive in memory, so a
  // field carried by only one of them is noticed.
  for (auto back : {ZQBPassBundle::read(directory / "card-4.qbpass"), ZQBPass::unarchive(card->archive())}) {
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ((*back)->paymentApplicationIdentifiers(), (std::vector<std::string>{"A0000000041010", "A0000000043060"}));
    EXPECT_TRUE((*back)->isPrivateLabel());
    EXPECT_EQ((*back)->paymentActivationState(), ZQBPaymentActivationState::RequiresVerification);
    EXPECT_EQ((*back)->sequenceCounter(), 12);
    EXPECT_EQ((*back)->primaryAccountIdentifier(), "FP-4");
    EXPECT_EQ((*back)->deviceAccountIdentifierForAID("A0000000043060"), "DP-43");
    // The identifier belongs to one application alone: asking for the card's other application
    // gives nothing, not the neighbour's value.
    EXPECT_EQ((*back)->deviceAccountIdentifierForAID("A0000000041010"), std::nullopt);
    // With two applications listed the primary one is the first, and once only A0000000043060 is
    // left further down, it takes that place.
    EXPECT_EQ((*back)->devicePrimaryPaymentApplication(), "A0000000041010");
    EXPECT_EQ((*back)->supportedExpressModesForAID("A0000000041010"), std::vector<std::string>{QBPaymentExpressModeSuica});
    EXPECT_TRUE((*back)->supportedExpressModesForAID("A0000000043060").empty());
    EXPECT_TRUE((*back)->isAccessPass());
    EXPECT_EQ((*back)->paymentApplicationForAID("A0000000043060"), "A0000000043060");
    EXPECT_EQ((*back)->paymentApplicationForAID("A0000000049999"), std::nullopt);
    EXPECT_EQ((*back)->manifestHash(), card->manifestHash());
  }
  // Without any of them a pass keeps the manifest it always had (and so its hashes).
  card->setPrivateLabel(false);
  // Activated is the state of a card for which none was set, so it is left out of the manifest
  // just like a cleared flag or counter.
  card->setPaymentActivationState(ZQBPaymentActivationState::Activated);
  ASSERT_TRUE(card->setSequenceCounter(std::nullopt));
  ASSERT_TRUE(card->setPrimaryAccountIdentifier(std::nullopt));
  card->setAccessPass(false);
  // Shortening the list drops what hung on the removed application, while the express mode of the
  // one that stays is kept.
  ASSERT_TRUE(card->setPaymentApplicationIdentifiers({"A0000000041010"}));
  EXPECT_EQ(card->deviceAccountIdentifierForAID("A0000000043060"), std::nullopt) << "gone with its application";
  EXPECT_EQ(card->supportedExpressModesForAID("A0000000041010"), std::vector<std::string>{QBPaymentExpressModeSuica});
  ASSERT_TRUE(card->setPaymentApplicationIdentifiers({"A0000000043060"}));
  EXPECT_EQ(card->devicePrimaryPaymentApplication(), "A0000000043060");
  EXPECT_TRUE(card->supportedExpressModesForAID("A0000000041010").empty()) << "gone with its application";
  // The application's identifier was lost when the application was dropped earlier, so listing it
  // again does not bring DP-43 back. It would have to be set anew.
  ASSERT_TRUE(card->setPaymentApplicationIdentifiers({"A0000000043060"}));
  EXPECT_EQ(card->deviceAccountIdentifierForAID("A0000000043060"), std::nullopt) << "not back with it";
  ASSERT_TRUE(card->setPaymentApplicationIdentifiers({}));
  // The bytes are the same as before, so a card that no longer has these details also has its old
  // hashes and does not look changed.
  EXPECT_EQ(card->manifestData(), plainManifest);

  // Of two copies of a pass, only a greater counter is newer; none is older than any.
  auto copy = [](std::optional<std::int64_t> counter) {
    auto pass = ZQBPass::make("card-4", "pass.example.card", "S-4", ZQBPassStyle::Payment, "Groceries");
    EXPECT_TRUE(pass->setSequenceCounter(counter));
    return pass;
  };
  // Equal counters are not newer, so the same copy received twice replaces nothing. A counter of 0
  // still counts as one and beats a copy without any, while a copy without a counter is never
  // newer.
  struct Newer {
    std::optional<std::int64_t> incoming, held;
    bool newer;
  } newer[] = {{3, 2, true}, {2, 2, false}, {1, 2, false}, {0, std::nullopt, true},
               {std::nullopt, 2, false}, {std::nullopt, std::nullopt, false}};
  for (const auto& n : newer) {
    // The -1 only marks "none" in the failure text; the setter refuses it as a real counter.
    EXPECT_EQ(copy(n.incoming)->isNewerThan(*copy(n.held)), n.newer)
        << n.incoming.value_or(-1) << " against " << n.held.value_or(-1);
  }

  struct Case {
    const char* name;
    const char* field;  // appended to an otherwise good pass.json
  } cases[] = {
      {"applications not a list", R"("paymentApplications": "A0000000041010")"},
      {"an application without its ID", R"("paymentApplications": [{}])"},
      {"an ID that is no applet ID", R"("paymentApplications": [{"applicationIdentifier": "../A00000"}])"},
      {"a private-label mark that is no flag", R"("isPrivateLabel": "yes")"},
      {"an activation state that is no number", R"("activationState": "verify")"},
      {"an activation state that is no known one", R"("activationState": 9)"},
      {"a negative activation state", R"("activationState": -1)"},
      {"a sequence counter that is no number", R"("sequenceCounter": "7")"},
      {"a negative sequence counter", R"("sequenceCounter": -3)"},
      {"an account identifier that is no text", R"("primaryAccountIdentifier": 42)"},
      {"an account identifier with a line break", R"("primaryAccountIdentifier": "FP\nError: forged")"},
      {"an access mark that is no flag", R"("isAccessPass": "door")"},
      {"express modes that are no list",
       R"("paymentApplications": [{"applicationIdentifier": "A0000000041010", "supportedExpressModes": "access"}])"},
      {"a device account identifier naming a path",
       R"("paymentApplications": [{"applicationIdentifier": "A0000000041010", "dpanIdentifier": "../DP"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bundle = directory / "card-5.qbpass";
    // The cases share one bundle path, so what the previous case wrote has to go first.
    fs::remove_all(bundle);
    fs::create_directories(bundle);
    // The fields a pass needs are there and right, so the appended one is the sole reason left to
    // refuse it. In the raw strings "\n" stays an escape, which the JSON reader turns into a real
    // line break.
    const std::string json = std::string(R"({"uniqueID": "card-5", "passTypeIdentifier": "pass.example.card", )") +
                             R"("serialNumber": "S-5", "style": "payment", )" + c.field + "}";
    writeText(bundle / "pass.json", json);
    // The manifest carries the true hash of this pass.json. Without it the bundle would be refused
    // as tampered with before its fields were ever looked at.
    writeText(bundle / "manifest.json",
              "{\"pass.json\": \"" + hexString(crypto::sha256(Data(json.begin(), json.end()))) + "\"}");
    auto read = ZQBPassBundle::read(bundle);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code(), kZQBPassErrorDamaged) << read.error().description();
  }
}

TEST(ZQBPassTest, ImageSetsContentAndResourcesComeFromTheStoredBundle) {
  platform::testing::TemporaryDeviceRoot root;
  auto pass = boarding("gate-41");
  for (const char* name : {"logo.png", "logo.pdf", "artwork.pdf", "strip.png", "background.png", "footer.jpg",
                           "logotype.png", "notes.txt", "thumbnail.png.txt"}) {
    // Each file holds its own name as content, so a result can be traced to the file it came from.
    ASSERT_TRUE(pass->setFile(name, dataFromString(name)));
  }
  const fs::path dir = files::deviceRoot() / "cards";
  ASSERT_TRUE(ZQBPassBundle::write(*pass, dir).ok());
  auto back = ZQBPassBundle::read(dir / "gate-41.qbpass");
  ASSERT_TRUE(back.ok()) << back.error().description();

  // Turns an image set into its file names, or into nothing for a type that has no set. The bytes
  // are checked on the way: each file must hold its own name, except icon.png, which already had
  // other bytes from the helper.
  auto names = [&](std::int64_t type) -> std::optional<std::vector<std::string>> {
    auto set = (*back)->imageSet(type);
    if (!set) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& [name, bytes] : *set) {
      EXPECT_EQ(stringFromData(bytes), name == "icon.png" ? stringFromData(pass->files().at("icon.png")) : name);
      out.push_back(name);
    }
    return out;
  };
  // By name, PNG and PDF only; no near names.
  struct Case {
    // The unnamed numbers 2 and 0 are types without a set, which answer with nothing. That differs
    // from a known set without images, which is present and empty. The footer is missing from both
    // lists because it is a JPEG, and "logotype.png" because only whole names match.
    std::int64_t type;
    std::optional<std::vector<std::string>> files;
  } cases[] = {
      {ZQBPassImageSetTypeLogo, std::vector<std::string>{"artwork.pdf", "icon.png", "logo.pdf", "logo.png"}},
      {ZQBPassImageSetTypeFront, std::vector<std::string>{"background.png", "strip.png"}},
      {2, std::nullopt},
      {0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.type), c.files) << c.type;
  // A pass without a set's images has an empty set.
  EXPECT_EQ(ZQBPass::make("plain-1", "pass.example.plain", "P1", ZQBPassStyle::Generic, "Plain")
                ->imageSet(ZQBPassImageSetTypeFront)
                ->size(),
            0u);

  // The content is the set of fields from pass.json, here of the pass as it was read back from
  // disk.
  const Dictionary content = (*back)->content();
  ASSERT_NE(content.find("uniqueID"), nullptr);
  EXPECT_EQ(content.find("uniqueID")->stringValue(), "gate-41");
  EXPECT_EQ(content.find("serialNumber")->stringValue(), "SL-gate-41");

  // The name and the extension are joined and must match a stored file exactly: "notes" is found
  // as "txt" and not as "png".
  EXPECT_EQ((*back)->dataForBundleResource("notes", "txt"), dataFromString("notes.txt"));
  EXPECT_EQ((*back)->dataForBundleResource("logo", "pdf"), dataFromString("logo.pdf"));
  EXPECT_EQ((*back)->dataForBundleResource("pass", "json"), pass->files().at("pass.json"));
  // The manifest is not given out as a resource, although pass.json is.
  EXPECT_FALSE((*back)->dataForBundleResource("manifest", "json"));
  // This path would lead back to an existing file, so it shows that names are matched against the
  // pass's files and not resolved on disk.
  EXPECT_FALSE((*back)->dataForBundleResource("../gate-41.qbpass/notes", "txt"));
  EXPECT_FALSE((*back)->dataForBundleResource("notes", "png"));
}

}  // namespace
}  // namespace platform::passes

namespace platform::passes {
namespace {

TEST(ZQBCatalogTest, TheLibrarysCatalogReadsBackGoesOnTheWireAndWhatDoesNotReadIsAnError) {
  platform::testing::TemporaryDeviceRoot root;
  ZQBPassLibrary library;
  auto none = library.catalog();
  // There are three outcomes to tell apart: an error, success without a catalog, and success with
  // one. Hence the two checks.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value()) << "never set: no catalog, not an empty one";

  // Two groups, the first with two passes. In the text form commas join the IDs within a group and
  // a bar separates the groups. None of the passes needs to be in the library.
  const ZQBCatalog catalog{{{"gate-1", "gate-2"}, {"card-1"}}};
  ASSERT_TRUE(library.setCatalog(catalog).ok());
  auto back = library.catalog();
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, catalog);
  EXPECT_EQ((*back)->text(), "gate-1,gate-2|card-1");
  EXPECT_TRUE(library.passes().empty()) << "the catalog is no pass of the library";
  EXPECT_TRUE(fs::exists(library.directory() / kZQBPassLibraryCatalogFileName));

  ZQBProtoCatalogChangedRequest request;
  // The catalog crosses the wire as an archive inside the record, so it is decoded in two steps:
  // the record first, then the catalog in it.
  request.catalog = catalog.archive();
  request.lastKnownResyncID = 7;
  auto wire = ZQBProtoCatalogChangedRequest::decode(request.encode());
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire->lastKnownResyncID, 7u);
  auto unarchived = ZQBCatalog::unarchive(*wire->catalog);
  ASSERT_TRUE(unarchived.ok());
  EXPECT_EQ(*unarchived, catalog);
  EXPECT_FALSE(ZQBProtoCatalogChangedRequest::decode(Data{0x10, 0x01}).ok()) << "no catalog";

  // A catalog naming a path, a pass twice, or not shaped as one is refused, in the library
  // and on the wire alike.
  EXPECT_FALSE(library.setCatalog(ZQBCatalog{{{"../up"}}}).ok());
  // The two mentions are in different groups, so uniqueness is checked over the whole catalog and
  // not within each group.
  EXPECT_FALSE(library.setCatalog(ZQBCatalog{{{"a"}, {"a"}}}).ok());
  EXPECT_EQ(**library.catalog(), catalog) << "a refused catalog changes nothing";
  EXPECT_FALSE(ZQBCatalog::unarchive(Data{1, 2, 3}).ok());
  // The group is a string where a list of IDs is expected.
  EXPECT_FALSE(ZQBCatalog::fromValue(Value(Dictionary{{"groups", Value(Array{Value("a")})}})).ok());
  writeText(library.directory() / kZQBPassLibraryCatalogFileName, "{ not json");
  // This is stricter than the relevance file, which reads as nothing when damaged: here the caller
  // gets an error and can keep what it knew.
  EXPECT_FALSE(library.catalog().ok()) << "a catalog that does not read is never taken as none";
}

}  // namespace
}  // namespace platform::passes

#include "platform/base/PropertyList.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"

namespace platform::passes {
namespace {

// What the wrist device names in a secure element record is checked before anyone shows or
// stores it: a device ID of plain characters, an application name without control codes, a
// pass type and a push token of plain characters.
TEST(ZQBRemoteAdminRecordsTest, ADeviceIDAndAnApplicationNameReadBackAndBadOnesAreRefused) {
  ZQBSecureElementMessage message;
  message.requestID = 4;
  message.success = true;
  message.deviceID = "DEV-MIGRATED-1";
  message.applicationName = "Tally Shop";
  message.passTypeIdentifier = "pass.example.card";
  message.pushToken = "a0b1c2d3";
  auto back = ZQBSecureElementMessage::decode(message.encode());
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(back->deviceID, "DEV-MIGRATED-1");
  EXPECT_EQ(back->applicationName, "Tally Shop");
  EXPECT_EQ(back->passTypeIdentifier, "pass.example.card");
  EXPECT_EQ(back->pushToken, "a0b1c2d3");
  ZQBSecureElementMessage plain;
  plain.requestID = 5;
  // Leaving a field out is allowed and gives a record without it, whereas an empty text in the
  // same field is refused by the cases below.
  EXPECT_FALSE(ZQBSecureElementMessage::decode(plain.encode())->deviceID.has_value()) << "absent stays absent";

  // Each case puts one value under one key, either of the wrong type or with text that is empty,
  // too long or holds characters not allowed there.
  struct Case {
    const char* name;
    const char* key;
    Value value;
  } cases[] = {
      {"a device ID naming a path", "deviceID", Value("../DEV")},
      {"an empty device ID", "deviceID", Value("")},
      {"a device ID that is no text", "deviceID", Value(std::int64_t{7})},
      {"a name with a control code", "applicationName", Value("Tally\nShop")},
      {"a name too long", "applicationName", Value(std::string(200, 'a'))},
      {"a pass type naming a path", "passTypeIdentifier", Value("pass/../card")},
      {"an empty pass type", "passTypeIdentifier", Value("")},
      {"a push token with a line break", "pushToken", Value("a0b1\nX-Header: 1")},
      {"a push token too long", "pushToken", Value(std::string(300, 'f'))},
      {"a push token that is no text", "pushToken", Value(Data{1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is built as a plain dictionary, because the message type could not hold a number
    // or bytes in a text field. The request ID is valid, so the refusal comes from the tested key.
    auto bytes = plist::encode(Value(Dictionary{{"requestID", Value(std::uint64_t{1})}, {c.key, c.value}}), plist::Format::Binary);
    ASSERT_TRUE(bytes.ok());
    EXPECT_FALSE(ZQBSecureElementMessage::decode(*bytes).ok());
  }
}

// The wrist's payments and applet states read back; anything in them that could change a
// path, a log line or what the phone shows refuses the whole record.
TEST(ZQBRemoteAdminRecordsTest, PaymentsAndAppletStatesReadBackAndBadOnesRefuseTheRecord) {
  ZQBSecureElementMessage message;
  message.requestID = 9;
  // The second payment has a negative amount and must be accepted as it is. The half second in the
  // first date checks that dates keep their fraction.
  message.transactions = {{"TX-1", "card-1", 1250, "EUR", "Cafe Tallow", 1'700'000'000.5},
                          {"TX-2", "card-1", -300, "EUR", "Refund at Tallow", 1'700'000'100}};
  message.appletStates = {{"card-1", "suspended"}};
  message.transactionIDs = {"TX-0"};
  message.passUniqueID = "card-1";
  message.expressMode = "felica-transit";
  message.passUniqueIDs = {"card-1", "card-2"};
  message.shouldUnregister = true;
  message.registrationDate = 1'700'000'000.25;
  auto back = ZQBSecureElementMessage::decode(message.encode());
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(back->passUniqueID, "card-1");
  EXPECT_EQ(back->expressMode, "felica-transit");
  EXPECT_EQ(back->transactions, message.transactions);
  EXPECT_EQ(back->appletStates, message.appletStates);
  EXPECT_EQ(back->transactionIDs, message.transactionIDs);
  EXPECT_EQ(back->passUniqueIDs, message.passUniqueIDs);
  EXPECT_EQ(back->shouldUnregister, true);
  EXPECT_EQ(back->registrationDate, 1'700'000'000.25);

  // A transaction known to be good serves as the base, so each case spoils exactly one of its
  // fields.
  const Dictionary good = message.transactions[0].dictionary();
  // Exactly one of the two keys is set in each case: key changes a field inside a transaction,
  // recordKey a field of the record around it.
  struct Case {
    const char* name;
    const char* key;  // of the transaction; none: of the record
    const char* recordKey;
    Value value;
  } cases[] = {
      {"a card ID naming a path", "passUniqueID", nullptr, Value("../card")},
      {"a transaction ID naming a path", "identifier", nullptr, Value("TX/../1")},
      {"an empty transaction ID", "identifier", nullptr, Value("")},
      {"a currency of four letters", "currencyCode", nullptr, Value("EURO")},
      {"a currency in small letters", "currencyCode", nullptr, Value("eur")},
      {"a merchant with a line break", "merchantName", nullptr, Value("Cafe\nError: forged")},
      {"an amount that is no whole number", "amount", nullptr, Value(12.5)},
      {"a date that is text", "date", nullptr, Value("today")},
      {"a transaction that is text", nullptr, "transactions", Value(Array{Value("TX-1")})},
      {"an applet state for a path", nullptr, "appletStates", Value(Dictionary{{"../card", Value("suspended")}})},
      {"an applet state of two words", nullptr, "appletStates", Value(Dictionary{{"card-1", Value("not active")}})},
      {"a removal naming a path", nullptr, "transactionIDs", Value(Array{Value("../TX")})},
      {"a card asked for naming a path", nullptr, "passUniqueID", Value("../card")},
      {"a card asked for that is no text", nullptr, "passUniqueID", Value(std::uint64_t{7})},
      {"an express mode of two words", nullptr, "expressMode", Value("felica transit")},
      {"a card to forget naming a path", nullptr, "passUniqueIDs", Value(Array{Value("card-1"), Value("../card")})},
      {"cards to forget that are no list", nullptr, "passUniqueIDs", Value("card-1")},
      {"an unregister flag that is text", nullptr, "shouldUnregister", Value("yes")},
      {"a registration date that is text", nullptr, "registrationDate", Value("yesterday")},
      {"a registration date before 1970", nullptr, "registrationDate", Value(-5.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary record{{"requestID", Value(std::uint64_t{1})}};
    // For the key "currencyCode" and the value "eur" the record gets a list with one transaction,
    // good but for its currency. For "passUniqueID" in the second group the value goes into the
    // record itself.
    if (c.key) {
      Dictionary transaction = good;
      transaction.set(c.key, c.value);
      record.set("transactions", Value(Array{Value(std::move(transaction))}));
    } else {
      record.set(c.recordKey, c.value);
    }
    auto bytes = plist::encode(Value(std::move(record)), plist::Format::Binary);
    ASSERT_TRUE(bytes.ok());
    // One bad field fails the whole decode; the bad transaction is not just left out of the list.
    EXPECT_FALSE(ZQBSecureElementMessage::decode(*bytes).ok());
  }
}

// The mirror keeps one row per payment, replaced when reported again, the latest first,
// across a reopen and a rebuild of its passes; removals and applet states are per card.
TEST(ZQBPassTest, TheMirrorKeepsEachPaymentOnceAndTheAppletStatesOfItsCards) {
  platform::testing::TemporaryDeviceRoot root;
  auto db = ZQBKivraDatabase::open();
  ASSERT_TRUE(db.ok());
  const ZQBPaymentTransaction early{"TX-1", "card-1", 500, "EUR", "Kiosk Marrow", 100};
  const ZQBPaymentTransaction late{"TX-2", "card-1", 900, "EUR", "Cafe Tallow", 200};
  const ZQBPaymentTransaction other{"TX-3", "card-2", 100, "CHF", "Baker Lune", 300};
  for (const auto& t : {early, late, other}) ASSERT_TRUE((*db)->saveTransaction(t, t.passUniqueID, 103).ok());
  // The identifier is the same and the amount differs, so this second save must replace the first
  // row and not add another.
  ZQBPaymentTransaction changed = early;
  changed.amount = 550;
  ASSERT_TRUE((*db)->saveTransaction(changed, "card-1", 103).ok());
  ASSERT_TRUE((*db)->setFelicaTransitAppletState("suspended", "card-1").ok());
  // A card has one applet state, and the later one overwrites the earlier.
  ASSERT_TRUE((*db)->setFelicaTransitAppletState("activated", "card-1").ok());
  // The rebuild holds only pass b, so the payments of card-1 and card-2 must survive although
  // neither card is among the passes.
  ASSERT_TRUE((*db)->rebuildDatabaseWithPasses({boarding("b")}).ok());
  db->reset();

  auto reopened = ZQBKivraDatabase::open();
  ASSERT_TRUE(reopened.ok());
  auto& mirror = **reopened;
  // Latest first by date: 200 comes before 100. The earlier payment shows the changed amount, 550,
  // and the payment of card-2 does not appear.
  EXPECT_EQ(mirror.transactionsForPassWithUniqueID("card-1"), (std::vector<ZQBPaymentTransaction>{late, changed}));
  // The second argument limits the number of payments, counted from the latest, so 1 gives the
  // later one.
  EXPECT_EQ(mirror.transactionsForPassWithUniqueID("card-1", 1), std::vector<ZQBPaymentTransaction>{late});
  EXPECT_EQ(mirror.transactionWithIdentifier("TX-1"), changed);
  EXPECT_EQ(mirror.passUniqueIDForTransactionWithIdentifier("TX-3"), "card-2");
  EXPECT_EQ(mirror.felicaTransitAppletStateForPassWithUniqueID("card-1"), "activated");
  EXPECT_FALSE(mirror.felicaTransitAppletStateForPassWithUniqueID("card-2").has_value());

  EXPECT_FALSE(*mirror.removeTransactionWithIdentifier("TX-3", "card-1")) << "another card's payment stays";
  // The removal needs both the payment's identifier and its own card, so the same call that just
  // answered false now succeeds.
  EXPECT_TRUE(*mirror.removeTransactionWithIdentifier("TX-3", "card-2"));
  EXPECT_FALSE(mirror.transactionWithIdentifier("TX-3").has_value());
  // Setting no value clears the state; there is no separate call for it.
  ASSERT_TRUE(mirror.setFelicaTransitAppletState(std::nullopt, "card-1").ok());
  EXPECT_FALSE(mirror.felicaTransitAppletStateForPassWithUniqueID("card-1").has_value());
}

// A card leaves the mirror with its payments and applet state, and only its own; a card
// added again under its ID starts with none. A removal that fails part way takes nothing.
TEST(ZQBPassTest, RemovingACardFromTheMirrorTakesItsPaymentsAndAppletStateInOneGo) {
  platform::testing::TemporaryDeviceRoot root;
  auto db = ZQBKivraDatabase::open();
  ASSERT_TRUE(db.ok());
  auto card = [](const std::string& id) {
    return ZQBPass::make(id, "pass.example.card", "S-" + id, ZQBPassStyle::Payment, "Groceries");
  };
  const ZQBPaymentTransaction mine{"TX-1", "card-1", 500, "EUR", "Kiosk Marrow", 100};
  const ZQBPaymentTransaction theirs{"TX-2", "card-2", 100, "CHF", "Baker Lune", 300};
  // Puts both cards in place with a state and a payment each. It is run again later for the
  // failure case, where saving over rows that exist must also work.
  auto fill = [&] {
    for (const auto& id : {"card-1", "card-2"}) {
      ASSERT_TRUE((*db)->savePass(*card(id)).ok());
      ASSERT_TRUE((*db)->setFelicaTransitAppletState("activated", id).ok());
    }
    for (const auto& t : {mine, theirs}) ASSERT_TRUE((*db)->saveTransaction(t, t.passUniqueID, 103).ok());
  };
  // An ASSERT inside the lambda leaves only the lambda. This wrapper ends the test as well, so it
  // does not go on with half the data.
  ASSERT_NO_FATAL_FAILURE(fill());
  // A removed payment is remembered until its card goes.
  ASSERT_TRUE(*(*db)->removeTransactionWithIdentifier("TX-1", "card-1"));
  EXPECT_TRUE((*db)->wasTransactionRemoved("TX-1"));
  EXPECT_FALSE((*db)->wasTransactionRemoved("TX-2"));
  EXPECT_FALSE(*(*db)->removeTransactionWithIdentifier("TX-2", "card-1")) << "another card's payment";
  // The refused removal must not leave a note either, or the payment of card-2 would be taken for
  // a removed one.
  EXPECT_FALSE((*db)->wasTransactionRemoved("TX-2"));
  // The payment is put back so that removing the card has one to take along.
  ASSERT_TRUE((*db)->saveTransaction(mine, "card-1", 103).ok());

  EXPECT_TRUE(*(*db)->removePassWithUniqueID("card-1"));
  // The database is closed and opened again, so the checks below read what reached the file and
  // not something held in memory.
  db->reset();
  db = ZQBKivraDatabase::open();
  ASSERT_TRUE(db.ok());
  EXPECT_TRUE((*db)->transactionsForPassWithUniqueID("card-1").empty());
  EXPECT_FALSE((*db)->transactionWithIdentifier("TX-1").has_value());
  EXPECT_FALSE((*db)->felicaTransitAppletStateForPassWithUniqueID("card-1").has_value());
  EXPECT_FALSE((*db)->wasTransactionRemoved("TX-1")) << "forgotten with its card";
  // The other card's payment and state were stored beside those removed, so they show that the
  // deletion is limited to one card.
  EXPECT_EQ((*db)->transactionsForPassWithUniqueID("card-2"), std::vector<ZQBPaymentTransaction>{theirs});
  EXPECT_EQ((*db)->felicaTransitAppletStateForPassWithUniqueID("card-2"), "activated");
  ASSERT_TRUE((*db)->savePass(*card("card-1")).ok());
  EXPECT_TRUE((*db)->transactionsForPassWithUniqueID("card-1").empty()) << "added again, it starts with no payments";

  // Payments kept for a card the mirror no longer holds go when it is removed again.
  ASSERT_TRUE(*(*db)->removePassWithUniqueID("card-1"));
  ASSERT_TRUE((*db)->saveTransaction(mine, "card-1", 103).ok());
  // False says only that no card was there; the payments under its ID are deleted all the same, as
  // the next check shows.
  EXPECT_FALSE(*(*db)->removePassWithUniqueID("card-1"));
  EXPECT_FALSE((*db)->transactionWithIdentifier("TX-1").has_value());

  // The file refuses to let the applet state go: the card and its payments stay whole.
  ASSERT_NO_FATAL_FAILURE(fill());
  db->reset();
  const fs::path file = ZQBHomeDirectoryPath() / "Kivra.sqlite";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    // The trigger makes SQLite abort a deletion from applet_states. It is stored in the file, so
    // it also acts on the connection the mirror opens next, and the removal of card-1 fails in the
    // middle.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER keep_states BEFORE DELETE ON applet_states BEGIN"
                           " SELECT RAISE(ABORT, 'kept'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // This connection is closed before the mirror opens the file, so it cannot hold a lock in its
    // way.
    sqlite3_close(raw);
  }
  db = ZQBKivraDatabase::open();
  ASSERT_TRUE(db.ok());
  // The Result itself is an error here, unlike the false given for a card that is not there.
  EXPECT_FALSE((*db)->removePassWithUniqueID("card-1").ok());
  // The card, its payment and its state are checked one by one, because the deletions that went
  // through before the trigger fired must have been rolled back.
  EXPECT_NE((*db)->passForUniqueID("card-1"), nullptr);
  EXPECT_EQ((*db)->transactionsForPassWithUniqueID("card-1"), std::vector<ZQBPaymentTransaction>{mine});
  EXPECT_EQ((*db)->felicaTransitAppletStateForPassWithUniqueID("card-1"), "activated");
  // SQLite does not nest transactions begun with BEGIN, so a failed removal that did not end its
  // own would get in the way of later writes on this connection.
  EXPECT_TRUE((*db)->saveTransaction(theirs, "card-2", 103).ok()) << "no transaction is left open";
}

}  // namespace
}  // namespace platform::passes
