// Real processes on a private bus with quivard switched to its change-set engine: gorvand's
// initial session runs a full sync worked out before the session began, the contacts tool's
// edits arrive as change sets of what changed, and a process killed mid-session leaves
// only a full sync to run, after which the shadow and the wrist device agree.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/Sqlite.h"
#include "platform/base/UserDefaults.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSyncTest.h"

namespace contacts_changeset_test {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::pairedsync;
namespace cn = platform::contacts;
using quellind::testing::eventually;

constexpr double kWait = 180.0;
constexpr const char* kCoordinatorName = "com.orvek.pairedsync.quivard";
constexpr const char* kWristStore = "/wrist-sim/contacts/AddressBook.sqlitedb";
// The link service quivard's sessions travel on.
constexpr const char* kSyncService = "com.orvek.private.velmet.contavar";

// Identifier → given name, family name and note: enough to see that an edit arrived.
std::map<std::string, std::string> summary(const fs::path& path) {
  std::map<std::string, std::string> out;
  auto store = cn::ContactStore::open(path);
  if (!store) return out;
  auto all = (*store)->allContacts();
  if (!all) return out;
  for (const auto& c : *all) out[c.identifier] = c.givenName + "|" + c.familyName + "|" + c.note;
  return out;
}

class ContactsChangeSetIntegrationTest : public quellind::testing::PairedForSyncTest {
 protected:
  double setUpWait() const override { return kWait; }
  std::vector<const char*> syncDaemons() const override { return {QUIVARD_PATH}; }
  void beforeWrist() override {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("internal_canUseVorlask", platform::Value(false), "com.orvek.contavar").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.contavar").ok());
  }

  // The bus starts quivard at its coordinator name's first call; it registers then.
  void startQuivard() {
    auto connection = platform::ipc::Connection::create(kCoordinatorName);
    platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
    connection->resume();
    const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
    connection->invalidate();
    ASSERT_TRUE(answered) << "quivard did not start";
  }
  std::map<std::string, std::string> phone() { return summary(platform::files::devicePath(cn::kDefaultStorePhonePath)); }
  std::map<std::string, std::string> wrist() { return summary(platform::files::devicePath(kWristStore)); }
  std::size_t wristCount() {
    auto store = cn::ContactStore::open(platform::files::devicePath(kWristStore));
    if (!store) return 0;
    auto all = (*store)->allContacts();
    return all ? all->size() : 0;
  }
  // The sizes of the change sets quivard worked out, in order.
  static std::vector<int> changeSets(const std::string& text) {
    std::vector<int> out;
    static const std::regex line("Change set of ([0-9]+) objects");
    for (std::sregex_iterator i(text.begin(), text.end(), line), end; i != end; ++i) out.push_back(std::stoi((*i)[1]));
    return out;
  }
  std::size_t successes() {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1");
  }
  int runContactsTool(const std::string& arguments) {
    return std::system((std::string(CONTACTS_TOOL_PATH) + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  std::set<std::string> shadowIds() {
    std::set<std::string> ids;
    const fs::path path = store_ / "Namefold" / "CTVDQShadow.db";
    if (auto db = platform::sqlite::Database::open(path, {.readOnly = true, .busyTimeoutMilliseconds = 0})) {
      auto s = (*db)->statement("SELECT guid FROM DQSyncState");
      while (s.row()) ids.insert(s.text(0));
    }
    return ids;
  }
  std::set<std::string> keys(const std::map<std::string, std::string>& m) {
    std::set<std::string> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
  }
  std::string dump() { return wrist_.command("contacts list").substr(0, 4000) + "\n" + logOf("quivard").substr(0, 8000); }
};

TEST_F(ContactsChangeSetIntegrationTest, AFullSyncAndADeltaGoAsChangeSetsOfWhatChanged) {
  ASSERT_EQ(runContactsTool("bulk 40"), 0);
  ASSERT_EQ(runContactsTool("favorite BULK-3"), 0);
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  advise();
  ASSERT_TRUE(eventually([&] { return successes() == 1 && wrist() == phone(); }, kWait)) << dump();
  EXPECT_EQ(wristCount(), 40u);
  const std::string initial = logOf("quivard");
  EXPECT_NE(initial.find("startSession sending reset"), std::string::npos) << initial.substr(0, 8000);
  // Every contact and the favorites list, worked out before the session began.
  const auto sets = changeSets(initial);
  ASSERT_FALSE(sets.empty()) << initial.substr(0, 8000);
  EXPECT_EQ(sets.back(), 41) << initial.substr(0, 8000);
  EXPECT_EQ(shadowIds(), keys(phone()));

  // One edit: a change set of that contact alone (a later notice may find nothing more).
  const std::size_t before = initial.size();
  ASSERT_EQ(runContactsTool("edit BULK-7 --note changed"), 0);
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && wrist().at("BULK-7") == "Person7|Family7|changed"; }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] {
    const auto sets = changeSets(logOf("quivard").substr(before));
    return std::count(sets.begin(), sets.end(), 1) == 1;
  }, kWait)) << logOf("quivard").substr(before, 8000);
  for (int size : changeSets(logOf("quivard").substr(before))) EXPECT_LE(size, 1);

  // A deletion: the shadow forgets the contact with the wrist device.
  ASSERT_EQ(runContactsTool("delete BULK-9"), 0);
  ASSERT_TRUE(eventually([&] { return wrist().count("BULK-9") == 0 && shadowIds().count("BULK-9") == 0; }, kWait)) << dump();
  EXPECT_EQ(wrist(), phone());
}

TEST_F(ContactsChangeSetIntegrationTest, AKilledChangeSetSessionIsFollowedByAFullSyncThatLevelsBothSides) {
  ASSERT_EQ(runContactsTool("bulk 3000"), 0);
  ASSERT_EQ(runContactsTool("favorite BULK-11"), 0);
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  // The wrist device holds the session's messages, so the kill lands in the middle of the
  // transfer however fast the phone sends; what it held is taken in after the kill.
  const std::string service = kSyncService;
  ASSERT_EQ(wrist_.command("stall " + service).rfind("ok", 0), 0u);
  advise();
  // The shadow records the whole change set before anything is sent.
  ASSERT_TRUE(eventually([&] { return shadowIds().size() == 3000u; }, kWait)) << dump();
  const pid_t first = platform::testing::findProcessOnThisBus(QUIVARD_PATH);
  ASSERT_GT(first, 0);
  ASSERT_LT(wristCount(), 3000u) << "the sync ended before the kill";
  ::kill(first, SIGKILL);
  const std::size_t killedAt = logOf("quivard").size();
  ASSERT_EQ(wrist_.command("accept " + service).rfind("ok", 0), 0u);

  // gorvand begins its activity again; the bus starts quivard; a full sync follows.
  ASSERT_TRUE(eventually([&] { return successes() == 1; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_NE(platform::testing::findProcessOnThisBus(QUIVARD_PATH), first);
  ASSERT_TRUE(eventually([&] { return wrist() == phone(); }, kWait)) << dump();
  const std::string after = logOf("quivard").substr(killedAt);
  EXPECT_GE(count(after, "startSession sending reset"), 1u) << after.substr(0, 8000);
  EXPECT_EQ(count(after, "startSession sending delta (goes on)"), 0u) << after.substr(0, 8000);
  EXPECT_EQ(shadowIds(), keys(wrist()));

  // Level now: a reunion's change set is empty (the favorites list too matches what was sent).
  const std::size_t settled = logOf("quivard").size();
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return successes() == 2; }, kWait)) << logOf("gorvand");
  for (int size : changeSets(logOf("quivard").substr(settled))) EXPECT_EQ(size, 0);
  EXPECT_EQ(wrist(), phone());
}

}  // namespace
}  // namespace contacts_changeset_test
