#include "platform/keychain/Keychain.h"

#include <gtest/gtest.h>

#include "platform/base/Error.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/Notify.h"

namespace platform::keychain {
namespace {

Item item(std::string account, bool synchronizable, Accessibility accessibility = Accessibility::WhenUnlocked) {
  Item result;
  result.service = "test.service";
  result.account = std::move(account);
  result.accessGroup = "test.group";
  result.label = "test.label";
  result.synchronizable = synchronizable;
  result.accessibility = accessibility;
  result.value = Data{1, 2, 3};
  return result;
}

Query queryFor(const std::string& account) {
  Query query;
  query.service = "test.service";
  query.account = account;
  query.accessGroup = "test.group";
  return query;
}

class KeychainTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root_{"keychain"};
  Keychain keychain_ = Keychain::forDeviceRoot();
};

TEST_F(KeychainTest, AddCopyDelete) {
  ASSERT_TRUE(keychain_.add(item("a", false)).ok());
  auto again = keychain_.add(item("a", false));
  EXPECT_TRUE(again.error().is(kErrorDomain, kErrorDuplicateItem));
  // Another account, or the synchronizable copy, is another item.
  ASSERT_TRUE(keychain_.add(item("b", false)).ok());
  ASSERT_TRUE(keychain_.add(item("a", true)).ok());

  auto found = keychain_.copyMatching(queryFor("b"));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value().value, (Data{1, 2, 3}));
  EXPECT_EQ(found.value().label, "test.label");

  auto deleted = keychain_.deleteMatching(queryFor("a"));
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted.value(), 2u);
  EXPECT_TRUE(keychain_.copyMatching(queryFor("a")).error().is(kErrorDomain, kErrorNotFound));
  EXPECT_TRUE(keychain_.deleteMatching(queryFor("a")).error().is(kErrorDomain, kErrorNotFound));
  EXPECT_TRUE(keychain_.copyMatching(queryFor("b")).ok());
}

TEST_F(KeychainTest, KeyBagGatesEveryOperation) {
  struct Case {
    keybag::State state;
    Accessibility accessibility;
    bool reachable;
  };
  const Case cases[] = {
      {{keybag::LockState::Unlocked, true}, Accessibility::WhenUnlocked, true},
      {{keybag::LockState::Locked, true}, Accessibility::WhenUnlocked, false},
      {{keybag::LockState::Locked, true}, Accessibility::AfterFirstUnlock, true},
      {{keybag::LockState::Locked, false}, Accessibility::AfterFirstUnlock, false},
      {{keybag::LockState::Locked, false}, Accessibility::Always, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.accessibility));
    ASSERT_TRUE(keybag::setState({}).ok());
    ASSERT_TRUE(keychain_.add(item("present", false, c.accessibility)).ok());
    ASSERT_TRUE(keybag::setState(c.state).ok());

    EXPECT_EQ(keychain_.add(item("new", false, c.accessibility)).ok(), c.reachable);
    auto copied = keychain_.copyMatching(queryFor("present"));
    EXPECT_EQ(copied.ok(), c.reachable);
    auto deleted = keychain_.deleteMatching(queryFor("present"));
    EXPECT_EQ(deleted.ok(), c.reachable);
    if (!c.reachable) {
      EXPECT_TRUE(copied.error().is(kErrorDomain, kErrorInteractionNotAllowed));
      EXPECT_TRUE(deleted.error().is(kErrorDomain, kErrorInteractionNotAllowed));
    }
    ASSERT_TRUE(keybag::setState({}).ok());
    // What the gate refused to delete is still there.
    EXPECT_EQ(keychain_.copyMatching(queryFor("present")).ok(), !c.reachable);
    (void)keychain_.deleteMatching(Query{});
  }
}

TEST_F(KeychainTest, SynchronizableItemsReachThePhonesOfTheAccount) {
  auto shared = files::devicePath("/var/account-circle/sync-store.archive");
  Keychain first(files::devicePath("/phone-one/keychain.archive"), shared);
  Keychain second(files::devicePath("/phone-two/keychain.archive"), shared);
  ASSERT_TRUE(first.add(item("synced", true)).ok());
  ASSERT_TRUE(first.add(item("local", false)).ok());

  EXPECT_TRUE(second.copyMatching(queryFor("synced")).ok());
  EXPECT_TRUE(second.copyMatching(queryFor("local")).error().is(kErrorDomain, kErrorNotFound));
  // A deletion on one phone is seen by the other.
  ASSERT_TRUE(second.deleteMatching(queryFor("synced")).ok());
  EXPECT_FALSE(first.copyMatching(queryFor("synced")).ok());
}

TEST_F(KeychainTest, ObserversHearAddsAndDeletes) {
  std::vector<std::string> heard;
  auto token = Keychain::addChangeObserver([&](const Change& change) {
    heard.push_back(std::string(change.kind == Change::Kind::Added ? "added:" : "deleted:") + change.account +
                    (change.synchronizable ? ":sync" : ""));
  });
  ASSERT_TRUE(keychain_.add(item("a", true)).ok());
  ASSERT_TRUE(keychain_.deleteMatching(queryFor("a")).ok());
  ASSERT_TRUE(keychain_.add(item("c", false)).ok());
  Keychain::removeChangeObserver(token);
  ASSERT_TRUE(keychain_.add(item("b", false)).ok());
  EXPECT_EQ(heard, (std::vector<std::string>{"added:a:sync", "deleted:a:sync", "added:c"}));
}

TEST_F(KeychainTest, EveryChangeIsPostedByName) {
  platform::notify::useInProcess();
  auto registration = platform::notify::registerCheck(kKeychainChangedNotification);
  ASSERT_TRUE(registration.ok());
  EXPECT_FALSE(platform::notify::check(registration.token));
  ASSERT_TRUE(keychain_.add(item("a", true)).ok());
  EXPECT_TRUE(platform::notify::check(registration.token));
  EXPECT_FALSE(keychain_.deleteMatching(queryFor("nothing")).ok());
  EXPECT_FALSE(platform::notify::check(registration.token));
  ASSERT_TRUE(keychain_.deleteMatching(queryFor("a")).ok());
  EXPECT_TRUE(platform::notify::check(registration.token));
  platform::notify::setCenter(nullptr);
}

TEST_F(KeychainTest, DamagedStoreIsReportedAndNotOverwritten) {
  auto path = files::devicePath(kLocalStorePhonePath);
  ASSERT_TRUE(files::createDirectory(path.parent_path(), files::Intermediates::Create).ok());
  const Data garbage{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};
  ASSERT_TRUE(files::writeAtomically(path, garbage, files::DataProtection::None).ok());

  EXPECT_TRUE(keychain_.add(item("a", false)).error().is(kErrorDomain, kErrorCorrupt));
  EXPECT_TRUE(keychain_.copyMatching(queryFor("a")).error().is(kErrorDomain, kErrorCorrupt));
  EXPECT_EQ(files::readFile(path).value(), garbage);
}

}  // namespace
}  // namespace platform::keychain
