/*
 * Exercises the contact store against a real database file under a temporary device root. Changes
 * are gathered in a SaveRequest, carried out as a whole by executeSaveRequest, and checked by
 * fetching again by identifier, by page or as undecoded rows. Where the file itself matters, a
 * test opens a second connection, writes through SQLite directly or puts another file beside the
 * database. The last test leaves the store aside and sends a contact through vCard text and back.
 */
#include "platform/contacts/ContactStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/contacts/VCard.h"

namespace platform::contacts {
namespace {

namespace fs = std::filesystem;

// Members are built in the order declared and destroyed in reverse. The root therefore exists
// before the path reads DEVICE_ROOT, the path before the store opens it, and the store closes
// before the root goes. Keep that order when adding members.
class ContactStoreTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root{"contacts"};
  // DEVICE_ROOT must be set by now: a path cannot be built from the null pointer getenv returns
  // for a missing variable.
  fs::path path = fs::path(std::getenv("DEVICE_ROOT")) / "ab" / "AddressBook.sqlitedb";
  std::unique_ptr<ContactStore> store = [this] {
    auto opened = ContactStore::open(path);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().description());
    return std::move(*opened);
  }();

  // Saves a contact with just these names in a request of its own and returns the identifier it
  // was stored under, so each call is a separate save.
  std::string add(const std::string& given, const std::string& family) {
    CNContact c;
    c.givenName = given;
    c.familyName = family;
    SaveRequest r;
    r.addContact(c);
    EXPECT_TRUE(store->executeSaveRequest(r));
    return r.addedIdentifiers().at(0);
  }
  // For contacts known to exist: the first star opens the Result, the second the optional inside
  // it. To check that a contact is absent, use a single star on the store's own call, as the tests
  // below do.
  CNContact get(const std::string& id) { return **store->contactWithIdentifier(id); }
};

TEST_F(ContactStoreTest, EveryPropertyComesBackAsSaved) {
  CNContact c;
  c.givenName = "Orla";
  c.familyName = "Venn";
  c.nickname = "O";
  c.organizationName = "Brightwater Mills";
  c.note = "line one\nline two";
  c.imageData = Data{1, 2, 3};
  c.birthday = DateComponents{std::nullopt, std::nullopt, 4, 9, false, "gregorian"};
  c.nonGregorianBirthday = DateComponents{std::nullopt, 5784, 7, 15, true, "hebrew"};
  c.callAlert = ActivityAlert{"chime", std::nullopt, true};
  c.phoneNumbers = {{"p1", CNLabelPhoneNumberMobile, "+1 555 0100"}};
  c.postalAddresses = {{"a1", CNLabelHome, PostalAddress{"1 Quay St", "Harbor", std::nullopt, "0100", "Nowhere", "nw",
                                                          std::nullopt, std::nullopt}}};
  c.socialProfiles = {{"s1", std::nullopt, SocialProfile{std::nullopt, "orla", std::nullopt, "Flickr"}}};
  c.dates = {{"d1", "_$!<Anniversary>!$_", DateComponents{std::nullopt, 2001, 2, 3, false, "gregorian"}}};
  SaveRequest r;
  r.addContact(c);
  ASSERT_TRUE(store->executeSaveRequest(r));
  CNContact back = get(r.addedIdentifiers()[0]);
  // The contact was added without a legacy identifier, so the store has to assign a positive one.
  EXPECT_GT(back.legacyIdentifier, 0);
  ASSERT_TRUE(back.modificationDate);
  // These four are filled in by the store. Taking them over from the stored contact lets one
  // comparison cover every other property.
  c.identifier = back.identifier;
  c.legacyIdentifier = back.legacyIdentifier;
  c.creationDate = back.creationDate;
  c.modificationDate = back.modificationDate;
  EXPECT_EQ(back, c);
  EXPECT_EQ(**store->contactWithLegacyIdentifier(back.legacyIdentifier), back);
}

TEST_F(ContactStoreTest, LinkGroupsFormDissolveAndStampTheirMembers) {
  auto a = add("Ana", "Reyes"), b = add("Ana", "Reyes (work)"), c = add("Bo", "Ash");
  SaveRequest link;
  // Neither contact is in a group yet, so linking them has to form one.
  link.linkContact(b, a);
  link.preferLinkedContactForName(a);
  link.preferLinkedContactForImage(b);
  ASSERT_TRUE(store->executeSaveRequest(link));
  // Three contacts, two of them linked, count as two unified ones.
  EXPECT_EQ(*store->unifiedContactCountWithError(), 2);
  auto unified = **store->unifiedContactWithIdentifier(a);
  // Asking by one member's identifier gives the whole group, not just that member.
  ASSERT_EQ(unified.linkedContacts.size(), 2u);
  EXPECT_EQ(get(a).linkIdentifier, get(b).linkIdentifier);
  EXPECT_TRUE(get(a).isPreferredForName);
  EXPECT_TRUE(get(b).isPreferredForImage);
  EXPECT_FALSE(get(b).isPreferredForName);

  // Name order: Ash before Reyes; a group sorts by its first member.
  auto listed = *store->unifiedContactsInRange(0, 10);
  ASSERT_EQ(listed.size(), 2u);
  // An unlinked contact is listed under its own identifier; a group is listed under its link
  // identifier.
  EXPECT_EQ(listed[0].identifier, c);
  // A count that reaches past the end gives what is left: from offset 1 of 2, one entry.
  EXPECT_EQ(store->unifiedContactsInRange(1, 10)->size(), 1u);

  // Deleting a member leaves a group of one, which dissolves and is stamped.
  double before = *get(a).modificationDate;
  SaveRequest del;
  del.deleteContact(b);
  ASSERT_TRUE(store->executeSaveRequest(del));
  // The request named only the other contact, yet this one loses its link and its name preference,
  // and its modification date moves on.
  EXPECT_TRUE(get(a).linkIdentifier.empty());
  EXPECT_FALSE(get(a).isPreferredForName);
  EXPECT_GT(*get(a).modificationDate, before);
  // Still two, now without any group: the remaining Ana and Bo.
  EXPECT_EQ(*store->unifiedContactCountWithError(), 2);
}

// A save runs its statements record after record, and the next save runs them again: one
// that fails halfway keeps nothing, and those after it bind only their own values.
TEST_F(ContactStoreTest, SavesOneAfterAnotherKeepOnlyTheirOwnValuesEvenAfterOneFailed) {
  SaveRequest many;
  for (int i = 0; i < 30; ++i) {
    CNContact c;
    c.identifier = "M-" + std::to_string(i);
    c.givenName = "Member" + std::to_string(i);
    c.familyName = "Quillfeather";
    many.addContact(c);
    // Odd members get a link, even ones none, so a link value left bound from the record before
    // would show. Member 3 goes to G-1 (3 / 2) without the name preference, as 3 % 4 is 3; member
    // 5 goes to G-2 with it, as 5 % 4 is 1. Each group has one member, and setting the state
    // directly does not dissolve it.
    if (i % 2 == 1) many.setLinkState(c.identifier, "G-" + std::to_string(i / 2), i % 4 == 1, false);
  }
  ASSERT_TRUE(store->executeSaveRequest(many));
  EXPECT_EQ(get("M-3").linkIdentifier, "G-1");
  EXPECT_TRUE(get("M-5").isPreferredForName);
  // This record was written right after M-3, which had a link.
  EXPECT_TRUE(get("M-4").linkIdentifier.empty());

  SaveRequest failing;
  CNContact extra;
  extra.identifier = "M-30";
  extra.givenName = "Late";
  // The good record comes first, so the request can fail after M-30 has been dealt with, and the
  // failure has to undo that as well.
  failing.addContact(extra);
  CNContact absent;
  absent.identifier = "NOBODY";
  absent.givenName = "Nobody";
  failing.updateContact(absent);
  EXPECT_FALSE(store->executeSaveRequest(failing));
  // The fetch itself succeeds and finds nothing: the star opens the Result, and the optional
  // inside is empty.
  EXPECT_FALSE(*store->contactWithIdentifier("M-30"));

  SaveRequest next;
  // The same identifier is added again, which also shows that the failed save left no record in
  // its way.
  next.addContact(extra);
  // Neither of the two has a link, so both must end up with the same new one, which the checks
  // below require not to be empty.
  next.linkContact("M-30", "M-4");
  next.unlinkContact("M-3");
  ASSERT_TRUE(store->executeSaveRequest(next));
  EXPECT_EQ(get("M-30").givenName, "Late");
  EXPECT_EQ(get("M-30").linkIdentifier, get("M-4").linkIdentifier);
  EXPECT_FALSE(get("M-4").linkIdentifier.empty());
  // Unlinked, and stamped with a time the store reads back as one.
  EXPECT_TRUE(get("M-3").linkIdentifier.empty());
  ASSERT_TRUE(get("M-3").modificationDate);
  // M-2 still has its stamp from the first save. Equality is allowed because both saves may fall
  // on the same clock reading.
  EXPECT_GE(*get("M-3").modificationDate, *get("M-2").modificationDate);
  // The thirty from the first save and M-30; the failed request added nothing.
  EXPECT_EQ(store->allContacts()->size(), 31u);
}

TEST_F(ContactStoreTest, NameOrderPutsGroupsByTheirFirstMemberAndTiesByIdentifier) {
  // Two contacts share the name Al Ash on purpose, so that only their identifiers can decide
  // between them.
  auto bo = add("Bo", "Ash"), al = add("Al", "Ash"), twin = add("Al", "Ash");
  auto zane = add("Cy", "Zane"), bee = add("Al", "Bee");
  CNContact mill;
  mill.organizationName = "Mill Co";
  SaveRequest request;
  request.addContact(mill);
  // Cy Zane and Al Bee become one group, which has to sort at Bee, the earlier of its two names.
  request.linkContact(zane, bee);
  ASSERT_TRUE(store->executeSaveRequest(request));
  const std::string millId = request.addedIdentifiers().at(0);
  const std::string group = get(zane).linkIdentifier;
  ASSERT_FALSE(group.empty());

  // The identifiers are assigned on saving, so min and max work out which twin comes first. Bo Ash
  // follows both Als, then comes the group at Bee. Mill Co has no personal name and takes its
  // place by its organisation name.
  std::vector<std::string> expected{std::min(al, twin), std::max(al, twin), bo, group, millId};
  std::vector<std::string> listed;
  auto all = store->unifiedContactsInRange(0, 10);
  ASSERT_TRUE(all);
  for (const auto& unified : *all) listed.push_back(unified.identifier);
  EXPECT_EQ(listed, expected);
  // Six contacts, two of them in one group.
  EXPECT_EQ(*store->unifiedContactCountWithError(), 5);

  // A page's rows, decoded anywhere, are the page itself.
  for (std::int64_t offset : {0, 2, 4}) {
    SCOPED_TRACE(offset);
    // Pages of two over five entries: the twins, then Bo and the group, then Mill Co alone. This
    // covers a page holding a group and a short last page.
    auto contacts = *store->unifiedContactsInRange(offset, 2);
    auto rows = *store->unifiedContactRowsInRange(offset, 2);
    // The sizes have to agree before the loops index both lists by the same position.
    ASSERT_EQ(rows.size(), contacts.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].identifier, contacts[i].identifier);
      ASSERT_EQ(rows[i].rows.size(), contacts[i].linkedContacts.size());
      for (std::size_t m = 0; m < rows[i].rows.size(); ++m) {
        // A group's rows come in the same order as its linked contacts, so the two are compared
        // position by position.
        EXPECT_EQ(decodeContactRow(rows[i].rows[m]), contacts[i].linkedContacts[m]);
      }
    }
  }
}

TEST_F(ContactStoreTest, APageWithAnUnreadableRecordFailsAndThePagesBesideItRead) {
  // By family name these sort as Ash, Bee, Cole, so the record damaged below sits at offset 1,
  // between two readable neighbours.
  const auto ash = add("Al", "Ash"), bee = add("Bo", "Bee"), cole = add("Cy", "Cole");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The body is overwritten over a separate connection, since a save through the store would write
  // a proper one. The three bytes do not make a contact record.
  ASSERT_EQ(sqlite3_exec(db, ("UPDATE Contact SET body = x'00ff00' WHERE identifier = '" + bee + "'").c_str(), nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto around = store->unifiedContactsInRange(0, 3);
  ASSERT_FALSE(around);
  // One unreadable record fails the page it is on. The record is not left out quietly, which would
  // make the page look complete.
  EXPECT_EQ(around.error().code(), kErrorDamaged);
  auto first = store->unifiedContactsInRange(0, 1);
  auto last = store->unifiedContactsInRange(2, 1);
  ASSERT_TRUE(first && last);
  ASSERT_EQ(first->size(), 1u);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ(first->front().identifier, ash);
  EXPECT_EQ(last->front().identifier, cole);
  // Undecoded, the page reads; its damaged row is the one that does not decode.
  auto rows = store->unifiedContactRowsInRange(0, 3);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_TRUE(decodeContactRow(rows->at(0).rows.at(0)));
  EXPECT_FALSE(decodeContactRow(rows->at(1).rows.at(0)));
  EXPECT_EQ(rows->at(2).identifier, cole);
}

TEST_F(ContactStoreTest, PagesFollowEverySaveWhicheverConnectionMadeIt) {
  auto bo = add("Bo", "Ash");
  add("Cy", "Dunn");
  add("Ed", "Fox");
  // Both start at the same number, so the check that the second is greater cannot pass unless the
  // page calls write through their third argument.
  std::int64_t first = -1, second = -1;
  auto names = [](const std::vector<UnifiedContact>& page) {
    std::vector<std::string> out;
    for (const auto& u : page) out.push_back(u.linkedContacts.at(0).familyName);
    return out;
  };
  EXPECT_EQ(names(*store->unifiedContactsInRange(0, 2, &first)), (std::vector<std::string>{"Ash", "Dunn"}));

  // Another connection (another process, say) adds one and deletes one between two pages.
  auto opened = ContactStore::open(path);
  ASSERT_TRUE(opened);
  auto other = std::move(*opened);
  CNContact early;
  early.givenName = "Al";
  early.familyName = "Aa";
  SaveRequest change;
  change.addContact(early);
  change.deleteContact(bo);
  ASSERT_TRUE(other->executeSaveRequest(change));
  // The number belongs to the database, not to a connection: both stores read the same one after a
  // save that only one of them made.
  EXPECT_EQ(*other->generation(), *store->generation());
  // The page shows the other connection's save at once: Aa is in and Ash is out, without reopening
  // this store.
  EXPECT_EQ(names(*store->unifiedContactsInRange(0, 10, &second)), (std::vector<std::string>{"Aa", "Dunn", "Fox"}));
  EXPECT_GT(second, first);
  EXPECT_EQ(*store->unifiedContactCountWithError(), 3);
  EXPECT_EQ(names(*store->unifiedContactsInRange(2, 10)), (std::vector<std::string>{"Fox"}));
  // An offset equal to the count of three gives an empty page, not an error, and so does a
  // negative offset with a count of zero below.
  EXPECT_TRUE(store->unifiedContactsInRange(3, 10)->empty());
  EXPECT_TRUE(store->unifiedContactsInRange(-5, 0)->empty());
}

TEST_F(ContactStoreTest, AFailedSaveChangesNothingAndTheFaultsFileFailsCalls) {
  auto a = add("Cy", "Dunn");
  SaveRequest r;
  r.addContact(CNContact{});
  // The deletion of an unknown contact comes after a valid addition, so the addition has to be
  // undone; the count of one below is the contact saved at the start.
  r.deleteContact("NO-SUCH-CONTACT");
  EXPECT_FALSE(store->executeSaveRequest(r));
  EXPECT_EQ(store->allContacts()->size(), 1u);

  auto faults = plist::encode(Value(Dictionary{{"FailFetch", Value(true)}}), plist::Format::Binary);
  // The store was opened before this file existed and still obeys it, and it recovers once the
  // file is removed. Neither needs a reopen.
  std::ofstream(path.parent_path() / "Faults.plist", std::ios::binary).write(reinterpret_cast<const char*>(faults->data()),
                                                                          static_cast<std::streamsize>(faults->size()));
  auto failed = store->contactWithIdentifier(a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), kErrorFault);
  fs::remove(path.parent_path() / "Faults.plist");
  EXPECT_TRUE(store->contactWithIdentifier(a));
}

TEST_F(ContactStoreTest, AValueSetInASaveIsKeptOrLostWithItsContacts) {
  // The zero byte comes first, so a value handled as a C string would come back empty.
  const Data state{0, 7, 0xFF, 'x'};
  SaveRequest saved;
  saved.addContact(CNContact{});
  saved.setInfo("owner.state", state);
  ASSERT_TRUE(store->executeSaveRequest(saved));
  // The arrow goes through the Result to the optional inside, and value() throws if the key is
  // missing.
  EXPECT_EQ(store->info("owner.state")->value(), state);

  // A save that fails keeps neither its contacts nor its value; nor may a caller's value
  // change the store's own keys.
  SaveRequest failed;
  failed.addContact(CNContact{});
  // This would replace the stored value, but the deletion after it fails, so the four bytes saved
  // before must still be there at the end.
  failed.setInfo("owner.state", Data{1});
  failed.deleteContact("NO-SUCH-CONTACT");
  EXPECT_FALSE(store->executeSaveRequest(failed));
  SaveRequest reserved;
  // The store keeps its own generation under this key, and the whole request is refused for naming
  // it.
  reserved.setInfo("generation", Data{1});
  EXPECT_FALSE(store->executeSaveRequest(reserved));
  EXPECT_EQ(store->allContacts()->size(), 1u);
  EXPECT_EQ(store->info("owner.state")->value(), state);

  // It outlives the connection, and an empty value removes it.
  store.reset();
  // The first connection is already closed here, so the value can only come from the file.
  auto reopened = ContactStore::open(path);
  ASSERT_TRUE(reopened);
  store = std::move(*reopened);
  EXPECT_EQ(store->info("owner.state")->value(), state);
  SaveRequest cleared;
  cleared.setInfo("owner.state", std::nullopt);
  ASSERT_TRUE(store->executeSaveRequest(cleared));
  // The lookup succeeds and finds no value, which is how a removed key differs from a failed call.
  EXPECT_FALSE(*store->info("owner.state"));
  EXPECT_TRUE(store->generation());
}

TEST_F(ContactStoreTest, ADamagedFileDoesNotOpen) {
  fs::path other = path.parent_path() / "Other.sqlitedb";
  // Enough bytes for a whole database page, but without the header text an SQLite file starts
  // with.
  std::ofstream(other) << std::string(4096, '#');
  auto opened = ContactStore::open(other);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), kErrorDamaged);
}

// The round trip is judged by full equality, so the contact holds only what the format carries.
// The entries' ids are left empty for that reason, as are the address parts that ADR has no place
// for.
TEST_F(ContactStoreTest, VCardRoundTripKeepsWhatItCarries) {
  CNContact c;
  c.identifier = "V-1";
  c.givenName = "Dee";
  // Semicolons separate the parts of N and commas the values within one, so without escaping this
  // family name would come back split.
  c.familyName = "Lark; Jr, the second";
  c.organizationName = "Fen Works";
  c.departmentName = "Boats";
  // Long enough to be folded, and it contains a line break, so unfolding and unescaping both have
  // to give back the exact text.
  c.note = std::string(120, 'x') + "\nend";
  // The mobile label has a standard TYPE; the pager label has none and has to survive through
  // X-LABEL.
  c.phoneNumbers = {{"", CNLabelPhoneNumberMobile, "+1 555 0101"}, {"", "_$!<Pager>!$_", "+1 555 0102"}};
  c.emailAddresses = {{"", CNLabelWork, "dee@example.org"}};
  c.postalAddresses = {{"", CNLabelHome, PostalAddress{"2 Mill Rd", "Fenwick", "FW", "0200", "Nowhere", std::nullopt,
                                                        std::nullopt, std::nullopt}}};
  // There is no year, so this is written as --12-31 and must come back without one.
  c.birthday = DateComponents{std::nullopt, std::nullopt, 12, 31, false, "gregorian"};
  auto back = contactsWithVCardData(vCardDataWithContacts({c}));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->at(0), c);
  // The block is never closed, so the text is refused instead of yielding a contact from the lines
  // that were readable.
  EXPECT_FALSE(contactsWithVCardData(dataFromString("BEGIN:VCARD\r\nFN:x\r\n")));
  EXPECT_FALSE(contactsWithVCardData(dataFromString("hello")));
}

}  // namespace
}  // namespace platform::contacts
