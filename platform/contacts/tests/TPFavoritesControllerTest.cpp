/*
 * Checks the favorites controller through the property list it keeps on disk and the notice it
 * posts after a change. Each test has its own device root and an in-process notification center,
 * so controllers in one test share the file and the notices, much as separate programs would. An
 * edit goes from the controller to the file and then to the notice, on which an observing
 * controller reads the file again.
 */
#include "platform/contacts/TPFavoritesController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"

using namespace platform::contacts;

namespace {

class TPFavoritesControllerTest : public ::testing::Test {
 protected:
  // The center is replaced before a test body creates a controller or registers an observer, so
  // both use the in-process one.
  void SetUp() override { center = platform::notify::useInProcess(); }
  // The center is global, so it is taken out again before the next test.
  void TearDown() override { platform::notify::setCenter(nullptr); }

  // The action type is not set here, so the entry keeps its default, which the first test finds in
  // the file as "call".
  static TPFavoritesEntry entry(std::int64_t contact, const std::string& name, const std::string& number) {
    TPFavoritesEntry e;
    e.contactLegacyIdentifier = contact;
    e.name = name;
    e.value = number;
    e.label = "mobile";
    return e;
  }
  // Returns the raw bytes, so a test can tell an untouched file from one rewritten with equal
  // content. A missing file reads as an empty string.
  std::string bytesOnDisk() const {
    std::ifstream in(path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path path() const { return platform::files::devicePath(kTPSpeedDialPhonePath); }
  void writeRaw(const std::string& bytes) const {
    // Nothing may have been saved under the fresh root yet, and an output stream does not create
    // directories.
    std::filesystem::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << bytes;
  }

  platform::testing::TemporaryDeviceRoot root{"favorites"};
  std::shared_ptr<platform::notify::InProcessCenter> center;
};

}  // namespace

TEST_F(TPFavoritesControllerTest, EditsReachTheFileInTheContactsToolsKeysAndPostTheNotice) {
  // Atomic because the observer counts on its queue while the test reads from its own thread.
  std::atomic<int> notices{0};
  auto queue = platform::dispatch::Queue::serial("favorites.test.observer");
  auto token = platform::notify::registerDispatch(kTPFavoritesChangedExternallyNotification, queue, [&](int) { ++notices; });
  TPFavoritesController favorites;
  ASSERT_TRUE(favorites.addEntry(entry(4, "Nell Varga", "(201) 555-0111")).ok());
  ASSERT_TRUE(favorites.addEntry(entry(7, "Osk Prell", "(201) 555-0177")).ok());
  // Osk moves from the second place to the first, so the file must list him before Nell.
  ASSERT_TRUE(favorites.moveEntryAtIndex(1, 0).ok());

  auto decoded = platform::plist::decode(*platform::files::readFile(path()));
  ASSERT_TRUE(decoded.ok());
  // This is a reference into the decoded value, which therefore has to stay alive as long as the
  // list is used.
  const auto& list = *decoded.value().asArray();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["Name"].stringValue(), "Osk Prell");
  EXPECT_EQ(list[0]["DQUid"].int64Value(), 7);
  EXPECT_EQ(list[0]["Property"].int64Value(), 3);
  EXPECT_EQ(list[0]["ActionType"].stringValue(), "call");
  EXPECT_EQ(list[0]["BundleIdentifier"].stringValue(), "com.orvek.dralven");

  // The same contact, number and action again is refused and writes nothing.
  const std::string before = bytesOnDisk();
  EXPECT_FALSE(favorites.addEntry(entry(4, "Nell Varga", "(201) 555-0111")).ok());
  EXPECT_EQ(bytesOnDisk(), before);

  ASSERT_TRUE(favorites.removeEntriesAtIndexes({0}).ok());
  // One entry is left, so index 5 here and target 3 below are out of range. Both calls are
  // refused.
  EXPECT_FALSE(favorites.removeEntriesAtIndexes({5}).ok());
  EXPECT_FALSE(favorites.moveEntryAtIndex(0, 3).ok());
  TPFavoritesController reread;
  ASSERT_EQ(reread.entries().size(), 1u);
  EXPECT_EQ(reread.entries()[0].name, "Nell Varga");
  // The queue is serial, so an empty synchronous block returns only after the notices queued
  // before it have been counted.
  queue->sync([] {});
  // Two additions, one move and one removal. The three refused edits post nothing.
  EXPECT_EQ(notices.load(), 4);
  platform::notify::cancel(token.token);
}

TEST_F(TPFavoritesControllerTest, KeysOfAnotherWriterAreKept) {
  platform::Array list{platform::Value(platform::Dictionary{{"Name", platform::Value("Pim Dorr")},
                                                           {"Value", platform::Value("5550100133")},
                                                           {"DQUid", platform::Value(static_cast<std::int64_t>(9))},
                                                           {"WatchOrder", platform::Value(static_cast<std::int64_t>(3))}})};
  writeRaw([&] {
    auto bytes = *platform::plist::encode(platform::Value(list), platform::plist::Format::Binary);
    return std::string(bytes.begin(), bytes.end());
  }());
  TPFavoritesController favorites;
  ASSERT_EQ(favorites.entries().size(), 1u);
  // Adding writes the whole list again, including Pim's entry, so a key the controller does not
  // use survives only if it was kept from reading.
  ASSERT_TRUE(favorites.addEntry(entry(4, "Nell Varga", "(201) 555-0111")).ok());
  auto decoded = platform::plist::decode(*platform::files::readFile(path()));
  EXPECT_EQ((*decoded.value().asArray())[0]["WatchOrder"].int64Value(), 3);
}

TEST_F(TPFavoritesControllerTest, ADamagedFileIsNeverTakenAsEmptyNorWrittenOver) {
  // Three kinds of damage: no property list at all, a binary header with nothing usable behind it,
  // and a well-formed list whose top is a dictionary instead of an array.
  for (const std::string& damage : {std::string("not a property list"), std::string("bplist00\x01\x02"),
                                    std::string("<?xml version=\"1.0\"?><plist><dict/></plist>")}) {
    writeRaw(damage);
    TPFavoritesController favorites;
    EXPECT_TRUE(favorites.isDamaged()) << damage;
    // The list is empty as it would be without favorites, so only isDamaged tells the two apart.
    EXPECT_TRUE(favorites.entries().empty());
    auto added = favorites.addEntry(entry(4, "Nell Varga", "(201) 555-0111"));
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().code(), kTPErrorDamaged);
    // The refused addition leaves the damaged bytes exactly as they were, so whatever they hold is
    // not lost.
    EXPECT_EQ(bytesOnDisk(), damage);
  }
}

TEST_F(TPFavoritesControllerTest, AnotherWritersNoticeReloadsOnTheObserversQueue) {
  auto queue = platform::dispatch::Queue::serial("favorites.test.main");
  TPFavoritesController shown;
  std::atomic<int> changes{0};
  shown.observeChanges(queue, [&] { ++changes; });
  TPFavoritesController other;
  ASSERT_TRUE(other.addEntry(entry(4, "Nell Varga", "(201) 555-0111")).ok());
  queue->sync([] {});
  // At least one, not exactly one: the test does not fix how many notices a single edit leads to.
  EXPECT_GE(changes.load(), 1);
  std::size_t count = 0;
  // The reload happens on this queue, so the entries are read there too and not from the test's
  // thread while they may be changing.
  queue->sync([&] { count = shown.entries().size(); });
  EXPECT_EQ(count, 1u);
}

// For calls, videos and messages the value is reduced to digits and a leading plus: "+1 (555)
// 010-0133" gives "tel:+15550100133", while "555 010 0133" gets no plus added. No digits means no
// URL. A mail value with a question mark is refused because in a mailto URL that starts header
// fields, such as a subject.
TEST(TPFavoritesEntryTest, ActionsOpenTheirURLsAndAnUnknownActionNone) {
  struct Case {
    const char* action;
    std::optional<std::string> url;
    const char* value;
  } cases[] = {{"call", "tel:+15550100133", "+1 (555) 010-0133"},
               {"video", "video:5550100133", "555 010 0133"},
               {"message", "sms:5550100133", "555-010-0133"},
               {"call", std::nullopt, "no digits"},
               {"mail", "mailto:nell@example.org", "nell@example.org"},
               {"mail", std::nullopt, "nell@example.org?subject=x"},
               {"carrier-pigeon", std::nullopt, "5550100133"}};
  for (const auto& c : cases) {
    TPFavoritesEntry e;
    e.value = c.value;
    e.actionType = c.action;
    EXPECT_EQ(e.actionURL(), c.url) << c.action << " " << c.value;
  }
}
