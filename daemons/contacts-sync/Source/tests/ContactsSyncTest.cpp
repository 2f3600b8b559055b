/*
 * Runs the contact sync end to end under GoogleTest: packet numbering, wire records, the diff of
 * the contact store against the shadow database, favorites, stored state, metrics, and whole
 * sessions between two in-process services. The fixture gives each test its own device root,
 * pairing folder and shared store interface, and the tests write contacts through the real store
 * rather than a mock. A diff compares that store with the shadow and records what it found, so
 * tests that run several diffs flush the shadow between them. The session tests join a phone
 * delegate and a recording wrist delegate by a loopback transport, start a sync on the phone's
 * service and wait on semaphores for both ends to finish. Several tests damage a database file on
 * purpose and check that the damage is reported rather than taken for deleted contacts.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "daemons/contacts-sync/FastSerializer/CNFastSerializer.h"
#include "daemons/contacts-sync/Source/CTVContactsInterface.h"
#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"
#include "daemons/contacts-sync/Source/CTVSyncController.h"
#include "daemons/contacts-sync/Source/DQSyncInterface.h"
#include "daemons/contacts-sync/Source/ZDTServerState.h"
#include "daemons/contacts-sync/Source/ZDTStatsLogger.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/CaptureSink.h"
#include "platform/metrics/Metrics.h"
#include "platform/protobuf/DataWriter.h"
#include "platform/base/testing/WaitUntil.h"

namespace contactssync {
namespace {

namespace fs = std::filesystem;
namespace cn = platform::contacts;
using platform::Data;
using platform::Value;

// Fixture shared by the tests below. GoogleTest builds a new instance for each test, so contacts,
// shadow and state files start empty every time, and tests may reuse identifiers such as "A"
// without meeting each other's data.
class ContactsSyncTest : public ::testing::Test {
 protected:
  // Installs the pairing and the store interface in their process-wide places. Both must be in
  // place before a test makes a controller or a shadow, since those are built without being told
  // which pairing or store to use.
  void SetUp() override {
    fs::create_directories(pairingStore);
    // The pairing is a callback that answers with a fixed identifier and this fixture's folder. It
    // captures the fixture itself, so it must not be called once the test object is gone.
    pairing_ = std::make_shared<const CTVDatabaseFileManager::Pairing>(CTVDatabaseFileManager::Pairing{[this] {
      return std::optional<platform::registry::ZRPairingStore>({*platform::Uuid::parse("3B0E7F52-91C4-4D2A-8E6B-5A1F0C9D2E47"), pairingStore});
    }});
    CTVDatabaseFileManager::usePairing(pairing_);
    CTVContactsInterface::setSharedInstance(interface_);
  }
  // The pairing of the daemon as its start makes it, held for the test.
  std::shared_ptr<const CTVDatabaseFileManager::Pairing> pairing_;
  // The daemon's shared store interface, made as its start makes it.
  std::shared_ptr<CTVContactsInterface> interface_ = CTVContactsInterface::create();

  // Saves one contact through a freshly opened store and returns the identifier the request
  // reports as added. If the save adds nothing, at(0) throws and the test ends there instead of
  // going on with an empty identifier.
  std::string add(cn::CNContact c) {
    auto store = cn::ContactStore::openDefault();
    cn::SaveRequest r;
    r.addContact(std::move(c));
    EXPECT_TRUE((*store)->executeSaveRequest(r));
    return r.addedIdentifiers().at(0);
  }
  // Takes the request by value, so a caller that wants to use its own variable again has to clear
  // it first, or the earlier changes are sent a second time.
  void save(cn::SaveRequest r) {
    auto store = cn::ContactStore::openDefault();
    EXPECT_TRUE((*store)->executeSaveRequest(r));
  }
  // Sets the identifier by hand so that tests can name contacts in their expectations, instead of
  // carrying generated identifiers around.
  static cn::CNContact named(const std::string& id, const std::string& given) {
    cn::CNContact c;
    c.identifier = id;
    c.givenName = given;
    return c;
  }
  // Identifiers of a change set's list.
  static std::vector<std::string> ids(const std::vector<std::shared_ptr<CTVDiffableObject>>& list) {
    // Sorted, so that expectations do not depend on the order in which the diff found the objects.
    // The favorites list shows up here under the identifier "None", which sorts after single
    // letters such as "B" and "C".
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(o->objectIdentifier());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Has to stay above pairingStore: members are initialized in the order of their declaration, and
  // the next initializer reads DEVICE_ROOT from the environment.
  platform::testing::TemporaryDeviceRoot root{"contacts-sync"};
  fs::path pairingStore = fs::path(std::getenv("DEVICE_ROOT")) / "pairings" / "PAIRING-1";
};

TEST_F(ContactsSyncTest, PacketNumbersMarkTheFirstAndThenCount) {
  // The counter is raised first and then masked to 31 bits. From 0xFFFFFFFE the next value is
  // 0xFFFFFFFF, handed out as 0x7FFFFFFF; the one after wraps to 0, and then comes 1.
  CTVSyncObject::resetSequenceForTesting(0xFFFFFFFEu);
  EXPECT_EQ(CTVSyncObject::sequenceNumber(), 0x7FFFFFFF);
  EXPECT_EQ(CTVSyncObject::sequenceNumber(), 0);  // wraps at 32 bits
  EXPECT_EQ(CTVSyncObject::sequenceNumber(), 1);

  // A negative number travels as a ten-byte varint and comes back.
  CTVPBSyncObject envelope;
  // 0x80000005 has its top bit set, so as a signed 32-bit number it is negative. The encoding
  // extends the sign to 64 bits, which takes ten varint bytes; with one byte for the field's tag
  // that makes the eleven expected below.
  envelope.setSequenceNumber(static_cast<std::int32_t>(0x80000005u));
  Data bytes = envelope.data();
  EXPECT_EQ(bytes.size(), 11u);
  CTVPBSyncObject back;
  ASSERT_TRUE(back.readFromData(bytes));
  EXPECT_EQ(back.sequenceNumber(), static_cast<std::int32_t>(0x80000005u));
}

TEST_F(ContactsSyncTest, AStampAppendedToAnEncodedEnvelopeGivesTheBytesOfAStampedOne) {
  CTVPBSyncObject envelope;
  auto record = std::make_shared<CTVPBDQSyncObject>();
  record->setGuid("STAMP-1");
  record->setFastEncodingData(Data{7, 8, 9});
  envelope.setDqSyncObject(record);
  // Encoded before any number or time is set. Both ways of stamping start from this same envelope,
  // so a difference between their results can come only from the stamping.
  const Data unstamped = envelope.data();
  // The two seeds give numbers of different encoded length: 5 leads to 6, a one-byte varint, and
  // 0x7FFFFFF0 leads to 0x7FFFFFF1, which needs five bytes.
  for (std::uint32_t seed : {5u, 0x7FFFFFF0u}) {
    CTVSyncObject::resetSequenceForTesting(seed);
    // A copy is stamped, so the envelope itself stays unstamped for the second round.
    CTVPBSyncObject whole = envelope;
    const Data stamped = CTVSyncObject::stamp(whole);
    // Set back to the same seed, because the stamping above used up a number. Without this the
    // appended stamp would carry seed + 2 and the bytes would differ.
    CTVSyncObject::resetSequenceForTesting(seed);
    const Data appended = CTVSyncObject::stampEncoded(unstamped);
    // The same bytes but for the send time, the last eight.
    ASSERT_EQ(appended.size(), stamped.size()) << seed;
    // The send time is a fixed eight-byte value at the very end. The two stamps are taken at
    // different moments, so those bytes are left out of the comparison.
    EXPECT_TRUE(std::equal(appended.begin(), appended.end() - 8, stamped.begin())) << seed;
    CTVPBSyncObject back;
    ASSERT_TRUE(back.readFromData(appended));
    EXPECT_EQ(back.sequenceNumber(), static_cast<std::int32_t>((seed + 1) & 0x7FFFFFFFu));
    EXPECT_EQ(*back.dqSyncObject()->guid(), "STAMP-1");
  }
}

TEST_F(ContactsSyncTest, WireRecordsReadWhatTheyMustAndRefuseTruncatedEntries) {
  CTVPBSyncObject envelope;
  auto record = std::make_shared<CTVPBDQSyncObject>();
  // An empty string that was set must stay distinct from a field that was not set, so the record
  // is given an empty guid here and checked for presence after the round trip.
  record->setGuid("");
  record->setFastEncodingData(Data{1, 2});
  auto link = std::make_shared<CTVPBLinkTo>();
  link->setToGuid("OTHER");
  link->setIsName(true);
  record->addLinkTo(link);
  envelope.setDqSyncObject(record);
  envelope.setSendTimestamp(5.5);
  // An unknown field 4 and a field 40 of every wire type are skipped.
  platform::protobuf::DataWriter extra;
  extra.writeString(4, "ignored");
  extra.writeUInt64(40, 7);
  extra.writeFixed32(41, 7);
  extra.writeFixed64(42, 7);
  Data bytes = envelope.data();
  const Data more = extra.takeData();
  // Appending is enough to mix in the extra fields, since a protobuf message is a plain sequence
  // of tagged fields. The reader has to step over each unknown one by its wire type and still end
  // exactly at the last byte.
  bytes.insert(bytes.end(), more.begin(), more.end());
  CTVPBSyncObject back;
  ASSERT_TRUE(back.readFromData(bytes));
  EXPECT_TRUE(back.isEqual(envelope));
  ASSERT_TRUE(back.dqSyncObject()->guid());
  EXPECT_EQ(*back.dqSyncObject()->guid(), "");  // present though empty

  auto copy = std::static_pointer_cast<CTVPBSyncObject>(envelope.copy());
  EXPECT_TRUE(copy->isEqual(envelope));
  EXPECT_EQ(copy->hash(), envelope.hash());
  // The copy is deep: equal in content and hash, yet with a record object of its own, so changing
  // the copy's record leaves the original alone.
  EXPECT_NE(copy->dqSyncObject().get(), envelope.dqSyncObject().get());

  // A record with no links writes no field 9; one whose link entry is cut fails whole.
  CTVPBDQSyncObject plain;
  plain.setGuid("G");
  EXPECT_FALSE(plain.dictionaryRepresentation().contains("linkTo"));
  Data cut = record->data();
  Data linkBytes = link->data();
  // Finds the link's own bytes inside the encoded record. The length written just in front of them
  // still states the full size after the cut, so the reader is promised more bytes than the three
  // that remain.
  auto at = std::search(cut.begin(), cut.end(), linkBytes.begin(), linkBytes.end());
  ASSERT_NE(at, cut.end());
  cut.erase(at + 3, cut.end());
  CTVPBDQSyncObject broken;
  EXPECT_FALSE(broken.readFromData(cut));

  // Garbage makes a container without an envelope; the serializer gives it the type.
  CTVSerializer serializer;
  // Three 0xFF bytes are a varint that does not end, since each has its continuation bit set.
  // Decoding still returns a container rather than null, so a receiver has to test pbObject()
  // before using it, as the wrist peer further down does.
  auto change = serializer.decodeChangeData(Data{0xFF, 0xFF, 0xFF}, 1, sy::SYChangeType::Delete);
  auto* container = dynamic_cast<CTVSyContainer*>(change.get());
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->pbObject(), nullptr);
  EXPECT_EQ(container->changeType(), sy::SYChangeType::Update);
}

TEST_F(ContactsSyncTest, TheDiffFindsAddsEditsLinksAndDeletionsAndRecordsThem) {
  const std::string a = add(named("A", "Ada")), b = add(named("B", "Bea")), c = add(named("C", "Cal"));
  CTVSyncController controller;
  // The shadow is still empty, so each of the three contacts counts as added and nothing can count
  // as deleted.
  auto first = controller.generateFullSyncData();
  EXPECT_EQ(ids(first->added), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(first->deleted.empty());
  ASSERT_EQ(first->modified.size(), 1u) << "the favorites list";
  // Waits for the shadow's queued writes. The next diff compares against these rows, and without
  // the wait it could run before they are there and report the same contacts again.
  controller.dqSyncManager()->shadow()->flush();

  // Nothing changed: nothing to send (the favorites list, unchanged and absent, goes as it is).
  auto none = controller.generateDeltaSyncData();
  EXPECT_TRUE(none->added.empty());
  EXPECT_TRUE(none->deleted.empty());
  EXPECT_EQ(ids(none->modified), (std::vector<std::string>{"None"}));
  controller.dqSyncManager()->shadow()->flush();

  // An edit in the same second, a link (both members) and a deletion are all found.
  auto store = cn::ContactStore::openDefault();
  // The edit keeps within the same second as the creation as a rule, so a diff that went by
  // modification times in whole seconds could overlook it.
  cn::CNContact edited = **(*store)->contactWithIdentifier("A");
  edited.note = "same second";
  cn::SaveRequest r;
  r.updateContact(edited);
  r.linkContact("B", "C");
  save(r);
  // A was edited a moment ago and is now deleted before any diff runs. The diff sees just the end
  // state, so A appears among the deletions and not among the modified contacts.
  cn::SaveRequest d;
  d.deleteContact("A");
  save(d);
  // Emptied before it is used again; otherwise the next save would ask for A's deletion a second
  // time.
  d = {};
  d.addContact(named("D", "Dee"));
  save(d);
  auto delta = controller.generateDeltaSyncData();
  EXPECT_EQ(ids(delta->added), (std::vector<std::string>{"D"}));
  EXPECT_EQ(ids(delta->deleted), (std::vector<std::string>{"A"}));
  auto modified = ids(delta->modified);
  // The favorites list may be among the modified objects as well. It is taken out so that the
  // comparison is about contacts alone: B and C, which changed by being linked and not by an edit
  // of their own.
  modified.erase(std::remove(modified.begin(), modified.end(), "None"), modified.end());
  EXPECT_EQ(modified, (std::vector<std::string>{"B", "C"}));
  for (const auto& o : delta->deleted) EXPECT_EQ(o->changeType(), sy::SYChangeType::Delete);
  for (const auto& o : delta->added) EXPECT_EQ(o->changeType(), sy::SYChangeType::Add);
  controller.dqSyncManager()->shadow()->flush();
  // D was recorded by the diff before, so once that write is flushed it no longer counts as added.
  EXPECT_TRUE(controller.generateDeltaSyncData()->added.empty());
  (void)b;
  (void)c;
}

TEST_F(ContactsSyncTest, ContactRecordsCarryTheEncodingTheLinksAndTheOwnCard) {
  add(named("A", "Ada"));
  add(named("B", "Bea"));
  add(named("C", "Cal"));
  cn::SaveRequest r;
  // Both links name A, which puts the three contacts in one group. A's record must then list B and
  // C, with the image flag on C alone, because C is the preferred image.
  r.linkContact("B", "A");
  r.linkContact("C", "A");
  r.preferLinkedContactForImage("C");
  r.setMeContact("A");
  save(r);
  CTVSyncController controller;
  auto changes = controller.generateFullSyncData();
  std::shared_ptr<CTVDiffableObject> a;
  for (const auto& o : changes->added) {
    if (o->objectIdentifier() == "A") a = o;
  }
  ASSERT_TRUE(a);
  // One row for each encoding name and the one payload it must produce. The last row shows the
  // fallback: a name that is not known gives a vCard, not an empty record.
  struct Case {
    const char* encoding;
    bool fast, vcard, archive;
  } cases[] = {{"fast", true, false, false}, {"archiver", false, false, true}, {"vCard", false, true, false}, {"other", false, true, false}};
  for (const auto& test : cases) {
    auto bytes = a->createProtobufWithOptions({{kCTVOptionEncoding, Value(test.encoding)}});
    ASSERT_TRUE(bytes);
    CTVPBSyncObject envelope;
    ASSERT_TRUE(envelope.readFromData(*bytes));
    const auto& record = *envelope.dqSyncObject();
    EXPECT_EQ(record.fastEncodingData().has_value(), test.fast) << test.encoding;
    EXPECT_EQ(record.vcardData().has_value(), test.vcard) << test.encoding;
    EXPECT_EQ(record.archive().has_value(), test.archive) << test.encoding;
    EXPECT_TRUE(record.isMe());
    // A record made this way is already stamped with a number and a send time, so the caller can
    // send the bytes as they are.
    EXPECT_TRUE(envelope.hasSequenceNumber() && envelope.hasSendTimestamp());
    ASSERT_EQ(record.linkTosCount(), 2u);  // never one to itself
    for (const auto& link : record.linkTos()) {
      EXPECT_NE(*link->toGuid(), "A");
      EXPECT_EQ(link->isImage(), *link->toGuid() == "C");
    }
    if (test.fast) {
      // Deserialized again, so the test covers the content of the fast encoding and not just its
      // presence.
      EXPECT_EQ(CNFSDeserialize(*record.fastEncodingData())->givenName, "Ada");
    }
  }
  // A contact edited since the diff is sent as it is now, not as the walk read it.
  {
    auto store = cn::ContactStore::openDefault();
    cn::CNContact edited = **(*store)->contactWithIdentifier("A");
    edited.givenName = "Adele";
    cn::SaveRequest r;
    r.updateContact(edited);
    save(r);
    // The diff object from before the edit is used again on purpose. It has to look the contact up
    // anew when it builds the record, which is why the name comes out as "Adele".
    auto bytes = a->createProtobufWithOptions({{kCTVOptionEncoding, Value("fast")}});
    ASSERT_TRUE(bytes);
    CTVPBSyncObject envelope;
    ASSERT_TRUE(envelope.readFromData(*bytes));
    EXPECT_EQ(CNFSDeserialize(*envelope.dqSyncObject()->fastEncodingData())->givenName, "Adele");
  }
  // A contact gone since the diff yields no record.
  cn::SaveRequest gone;
  gone.deleteContact("A");
  save(gone);
  // The empty result is the sign to skip this contact. The next diff reports it as deleted, since
  // it is no longer in the store.
  EXPECT_FALSE(a->createProtobufWithOptions({{kCTVOptionEncoding, Value("fast")}}));
}

TEST_F(ContactsSyncTest, TheShadowUpsertsEnumeratesAndStartsOverWhenDamaged) {
  auto shadow = std::make_shared<CTVContactsShadow>();
  std::vector<double> progress;
  // An empty shadow makes no calls at all, not even one with a final progress of 1.0.
  shadow->forEach([&](const CTVContactsPortableKey&, double p) { progress.push_back(p); });
  EXPECT_TRUE(progress.empty());
  for (const char* id : {"W", "X", "Y", "Z"}) shadow->addObject(std::make_shared<CTVContactsDiffObject>(CTVContactsPortableKey(id), 1));
  // W is already there, so this changes its row and adds none. That leaves four rows, and the
  // progress goes up by a quarter for each: 0.25, 0.5, 0.75, 1.0.
  shadow->replaceObject(std::make_shared<CTVContactsDiffObject>(CTVContactsPortableKey("W"), 9));
  shadow->flush();
  shadow->forEach([&](const CTVContactsPortableKey&, double p) { progress.push_back(p); });
  EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  std::shared_ptr<CTVDiffableObject> found;
  // The answer comes through a callback that may run later on the shadow's queue. The flush below
  // waits for it, so found is not read before it has been set.
  shadow->getSyncObjectForDiffKey(CTVContactsPortableKey("W"), [&](std::shared_ptr<CTVDiffableObject> o) { found = o; });
  shadow->flush();
  ASSERT_TRUE(found);
  EXPECT_EQ(static_cast<CTVContactsDiffObject*>(found.get())->hashVal(), 9u);
  // A key without an identifier finds nothing, and equals no key.
  shadow->getSyncObjectForDiffKey(CTVContactsPortableKey(""), [&](std::shared_ptr<CTVDiffableObject> o) { found = o; });
  shadow->flush();
  EXPECT_FALSE(found);
  // An empty key is unequal even to another empty one. Two contacts without identifiers are
  // therefore not mistaken for the same contact.
  EXPECT_FALSE(CTVContactsPortableKey("") == CTVContactsPortableKey(""));
  EXPECT_TRUE(CTVContactsPortableKey("K") == CTVContactsPortableKey("K"));
  // Drops the test's hold on the shadow before its file is replaced, so that no open connection
  // goes on working with the old one.
  shadow.reset();

  fs::path file = pairingStore / "Namefold" / "CTVDQShadow.db";
  // The log files must go too. SQLite could otherwise read intact pages from the old write-ahead
  // log and hide the damage made to the main file.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
  std::ofstream(file, std::ios::trunc) << std::string(4096, '#');
  (void)CTVContactsShadow::takeStartedOver();
  auto fresh = std::make_shared<CTVContactsShadow>();
  fresh->touch();
  // Reading the flag also clears it. That is why it is taken once before the damaged file is
  // opened, to drop a leftover, and why the second call here gives false.
  EXPECT_TRUE(CTVContactsShadow::takeStartedOver());
  EXPECT_FALSE(CTVContactsShadow::takeStartedOver());
  EXPECT_TRUE(fs::exists(file.string() + ".damaged"));
  std::size_t rows = 0;
  fresh->forEach([&](const CTVContactsPortableKey&, double) { ++rows; });
  // A replaced shadow is empty, so the next diff sees every contact as new. That is the full sync
  // which has to follow.
  EXPECT_EQ(rows, 0u);
}

// Each kind of damage to the shadow is found at open: the file is set aside and a full sync
// follows, never a delta against a shadow that lost rows.
TEST_F(ContactsSyncTest, EveryKindOfDamageToTheShadowSetsItAsideAndStartsItOver) {
  const fs::path file = pairingStore / "Namefold" / "CTVDQShadow.db";
  {
    auto shadow = std::make_shared<CTVContactsShadow>();
    // Long keys, 400 of them, so that the rows fill a good number of pages. With a handful of rows
    // the damaged page might be one that holds no data.
    for (int i = 0; i < 400; ++i) {
      shadow->addObject(std::make_shared<CTVContactsDiffObject>(CTVContactsPortableKey("G-" + std::to_string(i) + std::string(60, 'g')), 1));
    }
    shadow->flush();
    // Closes the database file, so that the code below can open, copy and overwrite it without a
    // second connection in the way.
    shadow->closeForPairingSwitch();
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Moves what is still in the write-ahead log into the main file. Without it the bytes read
    // below might lack rows, and the cases would start from a file that is not whole.
    sqlite3_exec(db, "pragma wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::ifstream in(file, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // The single-page case overwrites bytes 8192 to 12287, the third page at a page size of 4096, so
  // the file must reach beyond that.
  ASSERT_GT(whole.size(), 3u * 4096);
  std::string random(whole.size(), '\0');
  std::uint32_t state = 13;
  // A small generator with a fixed seed, so a failure can be repeated with the same bytes. The
  // state wraps at 32 bits and its top byte is used: 13 leads to 1460808642, whose top byte is 87,
  // the letter W.
  for (auto& c : random) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  std::string page = whole;
  page.replace(2 * 4096, 4096, std::string(4096, 'Z'));
  // Half the size plus ten puts the cut inside a page rather than on a page boundary. The header
  // case replaces the 100 bytes that form the header of an SQLite file.
  const std::vector<std::pair<const char*, std::string>> cases = {{"truncated", whole.substr(0, whole.size() / 2 + 10)},
                                                                  {"header", std::string(100, 'h') + whole.substr(100)},
                                                                  {"one page", page},
                                                                  {"random bytes", random}};
  for (const auto& [name, bytes] : cases) {
    // The set-aside copy of the previous case is removed as well. If it stayed, the check for a
    // ".damaged" file would pass without this case having made one.
    for (const char* suffix : {"-wal", "-shm", ".damaged"}) fs::remove(file.string() + suffix);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    (void)CTVContactsShadow::takeStartedOver();
    auto fresh = std::make_shared<CTVContactsShadow>();
    fresh->touch();
    EXPECT_TRUE(CTVContactsShadow::takeStartedOver()) << name;
    EXPECT_TRUE(fs::exists(file.string() + ".damaged")) << name;
    EXPECT_TRUE(fresh->allRows().empty()) << name;
    // Closed before the next round writes other bytes into the same path.
    fresh->closeForPairingSwitch();
  }
}

TEST_F(ContactsSyncTest, FavoritesTravelWholeLeaveOutUnknownContactsAndAreNeverDeleted) {
  // Only contacts present in the store can be matched with a favorites entry, by their legacy
  // identifier. A and C are added first so that two of the three entries below have an owner.
  const std::string a = add(named("A", "Ada")), c = add(named("C", "Cal"));
  auto store = cn::ContactStore::openDefault();
  const auto legacyA = (*(*store)->contactWithIdentifier("A"))->legacyIdentifier;
  const auto legacyC = (*(*store)->contactWithIdentifier("C"))->legacyIdentifier;
  // Builds one entry in the form the phone's favorites file has. The uid is what ties an entry to
  // a contact; the value is a short mark that the expectations can look for.
  auto entry = [](std::int64_t uid, std::int64_t type, const char* value) {
    return Value(platform::Dictionary{{"DQUid", Value(uid)}, {"DQIdentifier", Value(uid)}, {"EntryType", Value(type)},
                                      {"Property", Value(3)}, {"Value", Value(value)}, {"Name", Value("n")}});
  };
  const fs::path speedDial = platform::files::devicePath(kCTVSpeedDialPhonePath);
  fs::create_directories(speedDial.parent_path());
  // The middle entry uses uid 999, which belongs to neither contact, so it must be missing from
  // the result for either remote. The third has type -1 and serves to tell the two remotes apart.
  ASSERT_TRUE(ZDTWriteToBinaryFile(Value(platform::Array{entry(legacyA, 0, "1"), entry(999, 0, "2"), entry(legacyC, -1, "3")}),
                                   speedDial));
  auto favorites = std::make_shared<CTVFavoritesSyncObject>();
  // Encodes the list for the given remote and returns each entry as "value@guid". "1@A" thus shows
  // both that the entry was kept and that its uid was turned into the contact's identifier.
  auto decode = [&](const char* remote) {
    CTVPBSyncObject envelope;
    EXPECT_TRUE(envelope.readFromData(*favorites->createProtobufWithOptions({{kCTVOptionRemote, Value(remote)}})));
    std::vector<std::string> values;
    for (const auto& e : envelope.favoritesSyncObject()->entrys()) values.push_back(*e->value() + "@" + *e->guid());
    return values;
  };
  // Entry 1 goes to both remotes, while entry 3, of type -1, is sent to the first and left out for
  // the second. The order of the file is kept.
  EXPECT_EQ(decode("14A100"), (std::vector<std::string>{"1@A", "3@C"}));
  EXPECT_EQ(decode("13V55"), (std::vector<std::string>{"1@A"}));

  // Sent once; unchanged, not again; a reset from the wrist forgets the state file only.
  CTVSyncController controller;
  auto first = controller.generateDeltaSyncData();
  EXPECT_EQ(ids(first->modified).back(), "None");
  controller.dqSyncManager()->shadow()->flush();
  auto second = controller.generateDeltaSyncData();
  // ids() sorts, and "None" would come last here after "A" and "C". Looking at the last element is
  // therefore enough to see whether the list was sent again.
  EXPECT_TRUE(ids(second->modified).empty() || ids(second->modified).back() != "None");
  // Read before the reset so that the file can be compared byte for byte afterwards. A reset may
  // clear what the sync remembers, but not the user's favorites or contacts.
  const auto bytesBefore = platform::files::readFile(speedDial);
  controller.deleteEverything();
  controller.dqSyncManager()->shadow()->flush();
  EXPECT_EQ(*platform::files::readFile(speedDial), *bytesBefore);
  EXPECT_EQ((*store)->allContacts()->size(), 2u);
  EXPECT_FALSE(fs::exists(pairingStore / "Namefold" / "Favorites.previous"));
  (void)a;
  (void)c;
}

TEST_F(ContactsSyncTest, ServerStateAndBackOff) {
  {
    // The inner scope ends this object before another is made from the same path, so the values
    // checked after it must have come from the file.
    ZDTServerState state(pairingStore / "ServerState.plist");
    EXPECT_EQ(state.getIntegerValueForKey("failureCount", 0), 0);
    EXPECT_TRUE(state.isMe());
    // Stored as the string "2" and read back as a boolean: a value other than "1" has to count as
    // true as well.
    state.setStringValue("flag", "2");
    state.setIntegerValue("failureCount", 3);
  }
  ZDTServerState again(pairingStore / "ServerState.plist");
  EXPECT_TRUE(again.getBoolValueForKey("flag", false));
  EXPECT_EQ(again.getIntegerValueForKey("failureCount", 0), 3);
  // A key that was not stored gives the caller's default, here 5.0.
  EXPECT_DOUBLE_EQ(again.getDoubleValueForKey("deltaRate", 5.0), 5.0);

  std::ofstream(pairingStore / "ServerState.plist", std::ios::trunc) << "not a property list";
  // A file that cannot be parsed is renamed to ".damaged" and the state begins empty, so the
  // failure count of 3 is gone and the default 0 comes back.
  ZDTServerState damaged(pairingStore / "ServerState.plist");
  EXPECT_EQ(damaged.getIntegerValueForKey("failureCount", 0), 0);
  EXPECT_TRUE(fs::exists(pairingStore / "ServerState.plist.damaged"));

  // Repeated because the delay varies within a range. After 3 failures it lies within a tenth of
  // 240, so 216 to 264; after 12 it lies within a tenth of 14400, so 12960 to 15840.
  for (int i = 0; i < 50; ++i) {
    double three = DQSyncInterface::nextDelay(3), twelve = DQSyncInterface::nextDelay(12);
    EXPECT_GE(three, 216);
    EXPECT_LE(three, 264);
    EXPECT_GE(twelve, 12960);
    EXPECT_LE(twelve, 15840);
  }
}

TEST_F(ContactsSyncTest, AReporterWithoutCoordinatorSessionAndOneCompletion) {
  // With a null coordinator session each call must still be harmless. Finishing without notifying
  // does not count as the completion; the later call that does notify still has to go through.
  CTVProgressReporter reporter(nullptr);
  reporter.bearWitness(0.5);
  reporter.doneForRealNotifyingPairedSync(false);
  EXPECT_FALSE(reporter.calledDidComplete());
  reporter.doneForRealNotifyingPairedSync(true);
  EXPECT_TRUE(reporter.calledDidComplete());
}

// The counters and the full-sync metric as the metrics service receives them.
class Captured : public platform::metrics::Sink {
 public:
  // Takes the lock because records can arrive from another thread while the test reads the list.
  void write(const platform::metrics::Record& record) override {
    std::lock_guard lock(mutex);
    records.push_back(record);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return records.size();
  }
  // Writes each record as "kind key number". A distribution carries its number in sample and the
  // other kinds in value; the sample is cast to an integer so that 1000 is printed without
  // decimals.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& r : records) {
      out.push_back(std::string(platform::metrics::recordKindName(r.kind)) + " " + r.key + " " +
                    std::to_string(r.kind == platform::metrics::RecordKind::Distribution ? static_cast<std::int64_t>(r.sample)
                                                                                          : r.value));
    }
    return out;
  }
  // Public, since the metrics test locks it itself to look at the raw records. That test must not
  // call size() or lines() while it holds the lock, because std::mutex cannot be locked twice by
  // one thread.
  std::mutex mutex;
  std::vector<platform::metrics::Record> records;
};

TEST_F(ContactsSyncTest, StatisticsBecomeBucketedCountersAndAFullSyncBecomesOneMetricRecord) {
  // Counts are rounded down to their two leading digits: 12345 becomes 12000 and 999 becomes 990.
  // Numbers below 100 have no further digits to lose and stay as they are, zero included.
  struct Round {
    std::uint64_t in, out;
  } rounds[] = {{12345, 12000}, {999, 990}, {100, 100}, {99, 99}, {0, 0}};
  for (const auto& r : rounds) EXPECT_EQ(ZDTStatsLogger::lawyerRound2(r.in), r.out) << r.in;

  auto sink = std::make_shared<Captured>();
  platform::metrics::addSink(sink);
  auto logger = std::make_shared<ZDTStatsLogger>("com.orvek.contavar.");
  logger->registerAdaptor(std::make_shared<CTVTlmdStats>());
  // The values sit on the edges of the buckets, whose upper bound is inclusive: 1000 falls in 0_1
  // and 1001 in 1_2, while 20001 is past the last bound and goes to over20. Each value also gives
  // a distribution record with the exact number.
  logger->recordValue(1000, "transitMillis");
  logger->recordValue(1001, "transitMillis");
  logger->recordValue(20001, "transitMillis");
  logger->recordValue(20000, "transitSize");
  logger->recordValue(7, "queueDepth");  // no buckets for it
  // An event has no value, so it adds one to a counter and gives no distribution record.
  logger->recordEvent("sessionStarted");
  // Has to come before the lines are read, so that what was recorded above has reached the sink.
  logger->flush();
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{
                               "scalarAdd com.orvek.contavar.transitMillis.0_1 1",
                               "distribution com.orvek.contavar.transitMillis 1000",
                               "scalarAdd com.orvek.contavar.transitMillis.1_2 1",
                               "distribution com.orvek.contavar.transitMillis 1001",
                               "scalarAdd com.orvek.contavar.transitMillis.over20 1",
                               "distribution com.orvek.contavar.transitMillis 20001",
                               "scalarAdd com.orvek.contavar.transitSize.8193_32768 1",
                               "distribution com.orvek.contavar.transitSize 20000",
                               "distribution com.orvek.contavar.queueDepth 7",
                               "scalarAdd com.orvek.contavar.sessionStarted 1",
                           }));

  // The report may arrive after the call has returned. The number of records is noted first, and
  // the wait below ends as soon as it changes.
  const std::size_t before = sink->size();
  CTVReportFullSyncSuccess(true, 12345, 41.9);
  platform::testing::waitUntil([&] { return sink->size() != before; }, 10);
  platform::metrics::removeSink(sink);
  std::lock_guard lock(sink->mutex);
  // Exactly one more record: the sync is reported once, not as a counter beside a metric.
  ASSERT_EQ(sink->records.size(), before + 1);
  const auto& metric = sink->records.back();
  EXPECT_EQ(metric.kind, platform::metrics::RecordKind::Metric);
  EXPECT_EQ(metric.key, "OWDContavarFullSyncEvent");
  EXPECT_EQ(metric.value, static_cast<std::int64_t>(kCTVFullSyncMetricID));
  const Value fields = metric.payload.get(platform::metrics::kMetricFieldsKey);
  EXPECT_EQ(fields["result"].uint64Value(), 0u);
  // The count is rounded in the same way as above, 12345 to 12000, and the rate 41.9 is cut to 41,
  // not rounded up to 42.
  EXPECT_EQ(fields["approximateRecordCount"].uint64Value(), 12000u);
  EXPECT_EQ(fields["recordsPerSecond"].uint64Value(), 41u);
}

// The streaming engine over the framework, to a wrist peer that records what it receives.
class StreamingPeer : public sy::SYServiceDelegate, public sy::SYSessionDelegate, public std::enable_shared_from_this<StreamingPeer> {
 public:
  // What the test keeps of one change: enough to check the order, the kind, the packet number and
  // the encoded contact after the session has gone.
  struct Received {
    std::string guid;
    sy::SYChangeType type;
    std::int32_t number;
    Data fast;
  };
  std::mutex mutex;
  std::vector<Received> received;
  // Starts at zero and is signalled once for each ended session, so each wait in a test matches
  // one session.
  platform::dispatch::Semaphore ended{0};
  // Answers the phone's offer of "vCard" and "fast" with "fast", which is why the records are
  // expected in that encoding. weak_from_this() works only because the tests create the peer with
  // make_shared.
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    session->setDelegate(weak_from_this());
    session->setSerializer(std::make_shared<CTVSerializer>());
    session->setSessionMetadata({{sy::SYSessionMetadataEncodingKey, Value("fast")}});
    return true;
  }
  // Called with a batch of changes at a time. Changes without a readable envelope are passed over,
  // and the completion is called after the batch is stored, so an acknowledged change is already
  // in the list.
  void syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>&, const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                               ApplyCompletion completion) override {
    std::lock_guard lock(mutex);
    for (const auto& change : changes) {
      auto* container = dynamic_cast<CTVSyContainer*>(change.get());
      if (!container || !container->pbObject()) continue;
      const auto& envelope = *container->pbObject();
      // The kind comes from the container, the number from the envelope inside it. Order in the
      // list is the order of arrival, which the tests compare with the order of sending.
      Received r{"", change->changeType(), envelope.sequenceNumber(), {}};
      if (envelope.dqSyncObject()) {
        r.guid = *envelope.dqSyncObject()->guid();
        r.fast = envelope.dqSyncObject()->fastEncodingData().value_or(Data{});
      } else if (envelope.dqDeleteObject()) {
        r.guid = *envelope.dqDeleteObject()->guid();
      } else {
        // An envelope with neither a record nor a deletion is taken for the favorites list. It has
        // no guid of its own, so it gets a mark that cannot be mixed up with the contacts'
        // identifiers.
        r.guid = "(favorites)";
      }
      received.push_back(std::move(r));
    }
    completion(true, std::nullopt);
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>&,
                           const std::optional<platform::Error>&) override {
    ended.signal();
  }
};

class StreamingPhone : public sy::SYServiceDelegate {
 public:
  // One controller for all sessions of a test, so that a delta session compares against the shadow
  // left by the full sync before it.
  std::shared_ptr<CTVSyncController> controller = std::make_shared<CTVSyncController>();
  // Holds the session's delegate alive. setDelegate() is also given a weak pointer by the peer
  // above, so the session is not to be relied on as an owner.
  std::shared_ptr<CTVVorlaskSession> delegate;
  platform::dispatch::Semaphore ended{0};
  std::optional<platform::Error> error;
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    delegate = std::make_shared<CTVVorlaskSession>(controller);
    // The old state is dropped before the session begins its walk. Done later, the walk would
    // compare against rows from before the reset and leave out contacts that have not changed.
    if (session->isResetSync()) controller->resetSyncState();
    session->setMaxConcurrentMessages(4);
    session->setSerializer(std::make_shared<CTVSerializer>());
    session->setSessionMetadata({{sy::SYSessionMetadataEncodingKey, Value(platform::Array{Value("vCard"), Value("fast")})}});
    session->setDelegate(delegate);
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>&,
                           const std::optional<platform::Error>& e) override {
    // Set before the signal, since the test reads error as soon as its wait returns. A session
    // that ends well stores an empty value and so clears the error of an earlier one.
    error = e;
    ended.signal();
  }
};

TEST_F(ContactsSyncTest, TheStreamingWalkSendsEachChangeOnceInStoreOrderNumberedInSendingOrder) {
  // Enough contacts for several pages, so that every reader of the walk has some.
  constexpr int kCount = 950;
  cn::SaveRequest r;
  for (int i = 0; i < kCount; ++i) {
    cn::CNContact c = named("S-" + std::to_string(i), "Given" + std::to_string(i));
    // Spreads the contacts over 101 family names that do not follow the order of adding: for i =
    // 0, 1, 2, 3 the numbers are 0, 37, 74 and 10.
    c.familyName = "Family" + std::to_string((i * 37) % 101);
    c.phoneNumbers = {{"", cn::CNLabelPhoneNumberMobile, "+1 555 01" + std::to_string(1000 + i)}};
    r.addContact(c);
  }
  r.linkContact("S-2", "S-1");
  r.setMeContact("S-3");
  save(r);
  // The order the walk must keep: the store's own, page by page.
  std::vector<std::string> storeOrder;
  // The expected order is asked of the store's own iterator and not assumed, so the test holds
  // whatever order the store uses.
  CTVContactsIterator().enumerateAllContacts([&](const cn::CNContact& c, double) { storeOrder.push_back(c.identifier); });
  ASSERT_EQ(storeOrder.size(), static_cast<std::size_t>(kCount));

  auto [phoneEnd, wristEnd] = sy::makeLoopbackTransportPair();
  auto phone = std::make_shared<StreamingPhone>();
  auto peer = std::make_shared<StreamingPeer>();
  const fs::path buffers = fs::path(std::getenv("DEVICE_ROOT")) / "buffers";
  // Both services have the same name, as two ends of one sync do, so each needs a buffer folder of
  // its own.
  auto phoneService = sy::SYService::initWithService(
      "test.streaming", 0, true, {{sy::SYServiceOptionDiskBufferPath, Value((buffers / "phone").string())}}, phoneEnd);
  auto wristService = sy::SYService::initWithService(
      "test.streaming", 0, false, {{sy::SYServiceOptionDiskBufferPath, Value((buffers / "wrist").string())}}, wristEnd);
  // Delegates are set before resume(), because a session can begin once the services run and would
  // then find nobody to start it.
  phoneService->setDelegate(phone, platform::dispatch::Queue::serial("test.streaming.phone"));
  wristService->setDelegate(peer, platform::dispatch::Queue::serial("test.streaming.wrist"));
  std::optional<platform::Error> error;
  ASSERT_TRUE(phoneService->resume(&error) && wristService->resume(&error));

  // Runs one session and returns a copy of what the wrist received. It clears the list first,
  // starts a reset or a delta, and waits for both ends, as either may finish before the other. The
  // fails flag says which outcome is expected.
  auto run = [&](bool reset, bool fails = false) -> std::vector<StreamingPeer::Received> {
    {
      std::lock_guard lock(peer->mutex);
      peer->received.clear();
    }
    reset ? phoneService->setNeedsResetSync() : phoneService->setHasChangesAvailable();
    EXPECT_TRUE(phone->ended.wait(60)) << "the phone's session did not end";
    EXPECT_TRUE(peer->ended.wait(60)) << "the wrist's session did not end";
    if (fails) {
      EXPECT_TRUE(phone->error) << "a session that did not read the whole store ended in success";
    } else {
      // description() is reached only when the check fails, for GoogleTest evaluates the streamed
      // message only then. On success error is empty and must not be dereferenced.
      EXPECT_FALSE(phone->error) << phone->error->description();
    }
    std::lock_guard lock(peer->mutex);
    return peer->received;
  };
  // True when each number is one more than the last, counted in 31 bits so that 0x7FFFFFFF is
  // followed by 0. A list of no or one element passes, so callers check the length or the content
  // as well.
  auto consecutive = [](const std::vector<StreamingPeer::Received>& received) {
    for (std::size_t i = 1; i < received.size(); ++i) {
      if (received[i].number != static_cast<std::int32_t>((static_cast<std::uint32_t>(received[i - 1].number) + 1) & 0x7FFFFFFFu)) {
        return false;
      }
    }
    return true;
  };

  // The full sync: every contact once, in the store's order, then the favorites list.
  auto full = run(true);
  // An assertion and not an expectation: the loop below indexes full by the positions in
  // storeOrder and would read past the end if contacts were missing.
  ASSERT_EQ(full.size(), storeOrder.size() + 1);
  EXPECT_EQ(full.back().guid, "(favorites)");
  for (std::size_t i = 0; i < storeOrder.size(); ++i) {
    ASSERT_EQ(full[i].guid, storeOrder[i]) << "at " << i;
    EXPECT_EQ(full[i].type, sy::SYChangeType::Add);
  }
  EXPECT_TRUE(consecutive(full)) << "the packet numbers do not follow the order of sending";
  // Each record is the contact as the store holds it.
  auto store = cn::ContactStore::openDefault();
  // Samples the first, a middle and the last contact, so that records from different pages of the
  // walk are compared byte for byte.
  for (std::size_t i : {std::size_t{0}, std::size_t{477}, storeOrder.size() - 1}) {
    auto c = (*store)->contactWithIdentifier(full[i].guid);
    ASSERT_TRUE(c.ok() && *c);
    EXPECT_EQ(full[i].fast, CNFSSerialize(**c)) << full[i].guid;
  }
  // One row for each acknowledged contact. The favorites list is not among them, so the number is
  // 950 and not 951.
  EXPECT_EQ(phone->controller->dqSyncManager()->shadow()->allRows().size(), storeOrder.size());

  // A delta after an edit, a deletion and an addition sends only those three.
  cn::CNContact edited = **(*store)->contactWithIdentifier("S-500");
  edited.note = "edited";
  cn::SaveRequest changes;
  changes.updateContact(edited);
  changes.deleteContact("S-10");
  changes.addContact(named("S-NEW", "Newcomer"));
  save(changes);
  auto delta = run(false);
  std::map<std::string, sy::SYChangeType> kinds;
  // Keyed by identifier, which makes the comparison independent of the order in which the kinds of
  // change are sent.
  for (const auto& received : delta) kinds[received.guid] = received.type;
  EXPECT_EQ(kinds, (std::map<std::string, sy::SYChangeType>{{"S-500", sy::SYChangeType::Update},
                                                            {"S-10", sy::SYChangeType::Delete},
                                                            {"S-NEW", sy::SYChangeType::Add},
                                                            {"(favorites)", sy::SYChangeType::Update}}));
  EXPECT_TRUE(consecutive(delta));
  auto rows = phone->controller->dqSyncManager()->shadow()->allRows();
  // One contact went and one came, so the total is again 950. The two checks after it make sure
  // that it was the right two.
  EXPECT_EQ(rows.size(), storeOrder.size());
  EXPECT_EQ(rows.count("S-10"), 0u);
  EXPECT_EQ(rows.count("S-NEW"), 1u);

  // A store with a record that does not read is not read whole: a walk that then missed a
  // page's contacts must not tell the wrist device they are gone, nor even the one deleted.
  cn::SaveRequest removal;
  // A real deletion, saved before the damage. The walk cannot tell it from a contact it merely
  // failed to read, so it has to be held back too.
  removal.deleteContact("S-20");
  save(removal);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(platform::files::devicePath(cn::kDefaultStorePhonePath).c_str(), &db), SQLITE_OK);
    // Written with plain SQL past the store's own code, which would not save a body that it cannot
    // read again.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE Contact SET body = x'00ff00' WHERE identifier = 'S-600'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // The session then fails, so that the coordinator retries rather than count it done.
  auto damaged = run(false, true);
  for (const auto& received : damaged) EXPECT_NE(received.type, sy::SYChangeType::Delete) << received.guid;
  rows = phone->controller->dqSyncManager()->shadow()->allRows();
  // No row is removed, neither for the damaged contact nor for the deleted one. As S-20 is still
  // in the shadow, a later diff of a readable store can still find the deletion.
  EXPECT_EQ(rows.size(), storeOrder.size());
  EXPECT_EQ(rows.count("S-20"), 1u);
  EXPECT_EQ(rows.count("S-600"), 1u);
  EXPECT_FALSE(phone->controller->dqSyncManager()->reality()->readsWhole());
  // A reset that met the damage only on its walk fails as well: never a reset that ends in success.
  run(true, true);
}

TEST_F(ContactsSyncTest, AStoreReadsWholeOnlyWhenEveryPageAndRecordReads) {
  cn::SaveRequest r;
  for (int i = 0; i < 450; ++i) r.addContact(named("W-" + std::to_string(i), "Given" + std::to_string(i)));
  save(r);
  interface_->resetForTesting();
  const fs::path file = platform::files::devicePath(cn::kDefaultStorePhonePath);
  auto reality = std::make_shared<CTVContactsReality>();
  // The starting point: the store has to read whole before the damage, or the failures below would
  // prove nothing.
  ASSERT_TRUE(reality->readsWhole());
  // The store's file as it was, so that each case damages the whole one.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
  {
    auto store = cn::ContactStore::open(file);
    ASSERT_TRUE(store);
  }
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
  std::ifstream in(file, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // The single-page case overwrites bytes 4096 to 8191, so the file must be longer than that.
  ASSERT_GT(whole.size(), 8192u);
  // Each damage function takes the bytes by value and returns the changed ones, so the whole copy
  // stays intact for the next case.
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
  };
  const std::vector<Case> cases = {
      {"truncated", [](std::string b) { return b.substr(0, b.size() / 2); }},
      {"header", [](std::string b) { return std::string(100, 'x') + b.substr(100); }},
      {"one page", [](std::string b) { return b.replace(4096, 4096, std::string(4096, 'Z')); }},
      {"random bytes", [](std::string b) {
         std::uint32_t state = 7;
         for (auto& c : b) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
         return b;
       }},
  };
  for (const auto& c : cases) {
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.damage(whole);
    std::string why;
    // The same object is asked each time and the answer must follow the file, so it may not be
    // remembered from the first check. The reason text has to be filled in whenever the answer is
    // no.
    EXPECT_FALSE(reality->readsWhole(&why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
  // With the original bytes back the store reads whole again: a failed check leaves no lasting
  // mark on the object.
  EXPECT_TRUE(reality->readsWhole());
}


TEST_F(ContactsSyncTest, EveryBatchHandedOverIsLoggedAndEveryAcknowledgementIsInTheShadowWhenTheSessionEnds) {
  // Five full batches and one of ten.
  cn::SaveRequest r;
  // 260 contacts at 50 to a batch make five full batches and a last one of 10, as the expected
  // lines further down spell out.
  for (int i = 0; i < 260; ++i) r.addContact(named("L-" + std::to_string(i), "Given" + std::to_string(i)));
  save(r);
  // "Sending contacts" is an info line.
  struct LevelBack {
    platform::log::Level level;
    ~LevelBack() { platform::log::setMinimumLevel(level); }
  } levelBack{platform::log::minimumLevel()};
  platform::log::setMinimumLevel(platform::log::Level::Info);
  platform::log::CaptureSink capture;

  auto [phoneEnd, wristEnd] = sy::makeLoopbackTransportPair();
  auto phone = std::make_shared<StreamingPhone>();
  auto peer = std::make_shared<StreamingPeer>();
  const fs::path buffers = fs::path(std::getenv("DEVICE_ROOT")) / "buffers";
  auto phoneService = sy::SYService::initWithService(
      "test.told", 0, true, {{sy::SYServiceOptionDiskBufferPath, Value((buffers / "phone").string())}}, phoneEnd);
  auto wristService = sy::SYService::initWithService(
      "test.told", 0, false, {{sy::SYServiceOptionDiskBufferPath, Value((buffers / "wrist").string())}}, wristEnd);
  phoneService->setDelegate(phone, platform::dispatch::Queue::serial("test.told.phone"));
  wristService->setDelegate(peer, platform::dispatch::Queue::serial("test.told.wrist"));
  std::optional<platform::Error> error;
  ASSERT_TRUE(phoneService->resume(&error) && wristService->resume(&error));
  // A reset makes every contact go out, and so gives a known number of batches.
  phoneService->setNeedsResetSync();
  ASSERT_TRUE(phone->ended.wait(60)) << "the phone's session did not end";
  ASSERT_TRUE(peer->ended.wait(60)) << "the wrist's session did not end";
  ASSERT_FALSE(phone->error) << phone->error->description();

  // Written behind the framework's queue, yet all in the shadow once the session ended.
  EXPECT_EQ(phone->controller->dqSyncManager()->shadow()->allRows().size(), 260u);
  // The hand-over's lines, each batch's two in the order of the batches, all before the end.
  std::vector<std::string> told;
  // Keeps the lines of this subsystem that belong to the hand-over and drops the rest, so other
  // log output does not upset the exact comparison.
  for (const auto& record : capture.records()) {
    if (record.subsystem != kCTVSubsystem) continue;
    const std::string& m = record.message;
    if (m.starts_with("Enqueuing") || m == "Sending contacts" || m.starts_with("Sync complete")) told.push_back(m);
  }
  std::vector<std::string> expected;
  // Each batch gives its pair of lines together, so a "Sending contacts" that came late, after the
  // next batch's "Enqueuing", would make the two lists differ.
  for (int size : {50, 50, 50, 50, 50, 10}) {
    expected.push_back("Enqueuing batch of " + std::to_string(size));
    expected.push_back("Sending contacts");
  }
  expected.push_back("Enqueuing favorites");
  expected.push_back("Sync complete with no error.");
  EXPECT_EQ(told, expected);
}
}  // namespace
}  // namespace contactssync
