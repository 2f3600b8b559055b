// Real processes on a private bus: the messaging link service, wrist-sim playing the wrist
// device's contacts, the registry daemon, gorvand and quivard. gorvand's initial session
// runs quivard's full sync; the contacts tool's edits arrive as deltas of only what
// changed; what the wrist device must not do leaves the phone alone.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>

#include "daemons/contacts-sync/Source/CTVStatusReporterProtocol.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Sqlite.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSyncTest.h"
#include "tests/integration/SmallFileSystem.h"

namespace contacts_sync_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
namespace cn = platform::contacts;
using quellind::testing::eventually;

constexpr double kWait = 120.0;
constexpr const char* kCoordinatorName = "com.orvek.pairedsync.quivard";
constexpr const char* kSyncService = "com.orvek.private.velmet.contavar";
constexpr const char* kBeginMultiSave = "DQSyncClientBeginningMultiSave";
constexpr const char* kFinishedMultiSave = "DQSyncClientFinishedMultiSave";
constexpr const char* kSpeedDial = "/var/mobile/Library/Preferences/com.orvek.dralven.speeddial.plist";

// What the wrist device is to hold of a contact: everything its record carries. The
// store's own bookkeeping (row numbers, dates, the entries' own identifiers) and the full
// image stay on the phone.
cn::CNContact carried(cn::CNContact c) {
  c.legacyIdentifier = 0;
  c.creationDate.reset();
  c.modificationDate.reset();
  c.imageData.reset();
  auto clear = [](auto& list) {
    for (auto& entry : list) entry.identifier.clear();
  };
  clear(c.phoneNumbers);
  clear(c.emailAddresses);
  clear(c.postalAddresses);
  clear(c.urlAddresses);
  clear(c.contactRelations);
  clear(c.socialProfiles);
  clear(c.instantMessageAddresses);
  clear(c.dates);
  return c;
}

std::map<std::string, cn::CNContact> contents(const fs::path& path) {
  std::map<std::string, cn::CNContact> out;
  auto store = cn::ContactStore::open(path);
  if (!store) return out;
  auto all = (*store)->allContacts();
  if (!all) return out;
  for (const auto& c : *all) out[c.identifier] = carried(c);
  return out;
}

class ContactsSyncIntegrationTest : public quellind::testing::PairedForSyncTest {
 protected:
  double setUpWait() const override { return kWait; }
  std::vector<const char*> syncDaemons() const override { return {QUIVARD_PATH}; }

  // A store with every kind of property, a link group with its preferences, the own card
  // and two favorites.
  void fillPhoneContacts() {
    auto store = cn::ContactStore::openDefault();
    ASSERT_TRUE(store) << store.error().description();
    cn::CNContact a;
    a.identifier = "C-ANA";
    a.namePrefix = "Dr";
    a.givenName = "Ana";
    a.middleName = "Q";
    a.familyName = "Reyes";
    a.previousFamilyName = "Lund";
    a.nameSuffix = "II";
    a.nickname = "Annie";
    a.organizationName = "Kelp Works";
    a.departmentName = "Floats";
    a.jobTitle = "Diver";
    a.note = "met at the\nharbour";
    a.phoneticGivenName = "ah-na";
    a.phoneticFamilyName = "ray-es";
    a.phoneticMiddleName = "kyoo";
    a.phoneticOrganizationName = "kelp";
    a.pronunciationGivenName = "AH-na";
    a.pronunciationFamilyName = "RAY-es";
    a.preferredOrvekPersonaIdentifier = "persona-7";
    a.preferredLikenessSource = "likeness-2";
    a.imageData = platform::Data(64, 0x11);
    a.thumbnailImageData = platform::Data(16, 0x22);
    a.birthday = cn::DateComponents{std::nullopt, std::nullopt, 5, 17, false, "gregorian"};
    a.nonGregorianBirthday = cn::DateComponents{std::nullopt, 4662, 3, 9, true, "chinese"};
    a.callAlert = cn::ActivityAlert{"marimba", "heartbeat", true};
    a.textAlert = cn::ActivityAlert{"note", std::nullopt, false};
    a.phoneNumbers = {{"", cn::CNLabelPhoneNumberMobile, "+1 555 0100"}, {"", "Boat radio", "+1 555 0199"}};
    a.emailAddresses = {{"", cn::CNLabelWork, "ana@example.org"}};
    a.postalAddresses = {{"", cn::CNLabelHome, cn::PostalAddress{"4 Pier Rd", "Saltby", "SB", "0400", "Nowhere", "nw",
                                                                  "Dockside", "Shore"}}};
    a.urlAddresses = {{"", "_$!<HomePage>!$_", "https://example.org/ana"}};
    a.contactRelations = {{"", "_$!<Brother>!$_", cn::ContactRelation{"Tomas Reyes"}}};
    a.socialProfiles = {{"", std::nullopt, cn::SocialProfile{"https://example.org/@ana", "ana", "77", "Twitter"}}};
    a.instantMessageAddresses = {{"", cn::CNLabelHome, cn::InstantMessageAddress{"ana.r", "Skype"}}};
    a.dates = {{"", "_$!<Anniversary>!$_", cn::DateComponents{std::nullopt, 2015, 9, 1, false, ""}}};
    cn::CNContact work;
    work.identifier = "C-ANA-WORK";
    work.givenName = "Ana";
    work.familyName = "Reyes";
    work.organizationName = "Kelp Works";
    work.phoneNumbers = {{"", cn::CNLabelPhoneNumberMain, "+1 555 0101"}};
    cn::CNContact bo;
    bo.identifier = "C-BO";
    bo.givenName = "Bo";
    bo.familyName = "Ash";
    bo.phoneNumbers = {{"", cn::CNLabelHome, "+1 555 0102"}};
    cn::CNContact mill;
    mill.identifier = "C-MILL";
    mill.organizationName = "Brightwater Mill";
    mill.contactType = cn::ContactType::Organization;
    cn::CNContact me;
    me.identifier = "C-ME";
    me.givenName = "Owner";
    me.familyName = "Person";
    cn::SaveRequest request;
    for (const auto& c : {a, work, bo, mill, me}) request.addContact(c);
    request.linkContact("C-ANA-WORK", "C-ANA");
    request.preferLinkedContactForName("C-ANA");
    request.preferLinkedContactForImage("C-ANA-WORK");
    request.setMeContact("C-ME");
    ASSERT_TRUE((*store)->executeSaveRequest(request));
    ASSERT_EQ(runContactsTool("favorite C-BO"), 0);
    ASSERT_EQ(runContactsTool("favorite C-ANA --label Boat"), 0);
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

  std::map<std::string, cn::CNContact> phone() { return contents(platform::files::devicePath(cn::kDefaultStorePhonePath)); }
  std::map<std::string, cn::CNContact> wrist() {
    return contents(platform::files::devicePath("/wrist-sim/contacts/AddressBook.sqlitedb"));
  }
  std::optional<std::string> wristMe() {
    auto store = cn::ContactStore::open(platform::files::devicePath("/wrist-sim/contacts/AddressBook.sqlitedb"));
    if (!store) return std::nullopt;
    auto me = (*store)->meContact();
    return me && *me ? std::optional<std::string>((*me)->identifier) : std::nullopt;
  }
  // The favorites as the wrist device keeps them: name, number, label and contact.
  std::vector<std::string> wristFavorites() {
    std::vector<std::string> out;
    auto data = platform::files::readFile(platform::files::devicePath("/wrist-sim/contacts/Favorites.plist"));
    if (!data.ok()) return out;
    auto value = platform::plist::decode(*data);
    if (!value.ok() || !value.value().asArray()) return out;
    for (const auto& e : *value.value().asArray()) {
      out.push_back(e["name"].stringValue() + "|" + e["value"].stringValue() + "|" + e["label"].stringValue() + "|" +
                    e["guid"].stringValue());
    }
    return out;
  }
  platform::Data speedDialBytes() {
    auto data = platform::files::readFile(platform::files::devicePath(kSpeedDial));
    return data.ok() ? *data : platform::Data{};
  }
  std::size_t successes() {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 1");
  }
  int runContactsTool(const std::string& arguments) {
    return std::system((std::string(CONTACTS_TOOL_PATH) + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  // The rows of the shadow: identifier and compared value.
  std::map<std::string, std::int64_t> shadowRows() {
    std::map<std::string, std::int64_t> rows;
    const fs::path path = store_ / "Namefold" / "CTVDQShadow.db";
    if (auto db = platform::sqlite::Database::open(path, {.readOnly = true, .busyTimeoutMilliseconds = 0})) {
      auto s = (*db)->statement("SELECT guid, hash FROM DQSyncState");
      while (s.row()) rows[s.text(0)] = s.integer(1);
    }
    return rows;
  }
  // The failures quivard has recorded for its pairing: a sync it counts only once it ends,
  // so a kill before then leaves the session counted as failed.
  std::optional<std::int64_t> recordedFailures() {
    auto data = platform::files::readFile(store_ / "Namefold" / "ServerState.plist");
    if (!data.ok()) return std::nullopt;
    auto value = platform::plist::decode(*data);
    if (!value.ok() || !value.value().asDictionary()) return std::nullopt;
    return value.value()["failureCount"].int64Value(-1);
  }
  // quivard's status service's answer; nothing when it does not answer.
  std::optional<bool> isSyncing() {
    auto connection = platform::ipc::Connection::create(contactssync::kCTVStatusReporterServiceName);
    platform::ipc::Client<contactssync::CTVStatusReporterProtocol> status(connection, std::chrono::seconds(30));
    connection->resume();
    auto answer = status.call(contactssync::CTVStatusReporterProtocol::kIsSyncing);
    connection->invalidate();
    if (!answer.ok()) return std::nullopt;
    return *answer;
  }
  // The fields of the full-sync metric records quivard submitted, oldest first.
  std::vector<platform::Value> fullSyncMetrics() {
    std::vector<platform::Value> out;
    for (const auto& line : platform::metrics::readRecordsFile()) {
      if (line["key"].stringValue() == "OWDContavarFullSyncEvent") out.push_back(line["payload"][platform::metrics::kMetricFieldsKey]);
    }
    return out;
  }
  std::string dump() { return wrist_.command("contacts list") + "\n" + logOf("quivard").substr(0, 8000); }

};

TEST_F(ContactsSyncIntegrationTest, FullSyncDeltasReunionAndWhatLeavesThePhoneAlone) {
  ASSERT_NO_FATAL_FAILURE(fillPhoneContacts());
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  advise();

  // gorvand's initial session: every contact, property by property, the link group with
  // its preferences, the own card and the favorites.
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && wristFavorites().size() == 2; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return successes() == 1; }, kWait)) << logOf("gorvand");
  auto ana = wrist().at("C-ANA");
  EXPECT_EQ(ana.phoneNumbers.size(), 2u);
  EXPECT_EQ(ana.nonGregorianBirthday->calendar, "chinese");
  EXPECT_FALSE(ana.linkIdentifier.empty());
  EXPECT_EQ(ana.linkIdentifier, wrist().at("C-ANA-WORK").linkIdentifier);
  EXPECT_TRUE(ana.isPreferredForName);
  EXPECT_TRUE(wrist().at("C-ANA-WORK").isPreferredForImage);
  EXPECT_EQ(wristMe(), std::optional<std::string>("C-ME"));
  EXPECT_EQ(wristFavorites(),
            (std::vector<std::string>{"Bo Ash|+1 555 0102|_$!<Home>!$_|C-BO", "Ana Reyes|+1 555 0100|Boat|C-ANA"}));
  EXPECT_EQ(shadowRows().size(), phone().size());
  // The full sync is one metric record: five contacts and the favorites sent.
  ASSERT_TRUE(eventually([&] { return fullSyncMetrics().size() == 1; }, kWait));
  EXPECT_EQ(fullSyncMetrics()[0]["result"].uint64Value(9), 0u);
  EXPECT_EQ(fullSyncMetrics()[0]["approximateRecordCount"].uint64Value(), 6u);
  EXPECT_TRUE(eventually([&] { return isSyncing() == std::optional<bool>(false); }, kWait));

  // Tool edits inside one multi-save: one delta of exactly the contacts touched. The
  // multi-save holds the change notices until it ends, so the edits make one delta however
  // long each run of the tool takes on a busy machine.
  const std::string before = logOf("quivard");
  platform::notify::post(kBeginMultiSave);
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard").substr(before.size()), "CHANGES SUSPENDED") == 1; }, kWait));
  ASSERT_EQ(runContactsTool("add Cy Dunn --phone '+1 555 0103'"), 0);
  ASSERT_EQ(runContactsTool("edit C-BO --nickname Bobo"), 0);
  ASSERT_EQ(runContactsTool("delete C-MILL"), 0);
  ASSERT_EQ(runContactsTool("link C-ME C-BO"), 0);
  platform::notify::post(kFinishedMultiSave);
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && wrist().count("C-MILL") == 0; }, kWait)) << dump();
  // The wrist device applied the records; the phone's session ends once it has heard so.
  ASSERT_TRUE(eventually([&] {
    return count(logOf("quivard").substr(before.size()), "(sending, delta) ended: success") == 1;
  }, kWait)) << dump();
  // The session's end is in the log before quivard records its success: the kill below
  // waits for the record, or the next start rightly takes the delta for a failed one.
  ASSERT_TRUE(eventually([&] { return recordedFailures() == std::optional<std::int64_t>(0); }, kWait));
  const std::string delta = logOf("quivard").substr(before.size());
  EXPECT_EQ(count(delta, "startSession sending delta"), 1u) << delta;
  EXPECT_EQ(count(delta, "Enqueuing batch of 4"), 1u) << delta;  // the new contact, Bo, the owner and the deletion
  EXPECT_EQ(count(delta, "Enqueuing batch of"), 1u) << delta;
  EXPECT_EQ(wrist().at("C-BO").nickname, "Bobo");
  EXPECT_EQ(wrist().at("C-BO").linkIdentifier, wrist().at("C-ME").linkIdentifier);

  // A reunion after quivard was gone sends only what changed meanwhile.
  ::kill(platform::testing::findProcessOnThisBus(QUIVARD_PATH), SIGKILL);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(QUIVARD_PATH) <= 0; }, kWait));
  ASSERT_EQ(runContactsTool("edit C-ANA-WORK --title Skipper"), 0);
  const std::string beforeReunion = logOf("quivard");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return successes() == 2; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(wrist().at("C-ANA-WORK").jobTitle, "Skipper");
  const std::string reunion = logOf("quivard").substr(beforeReunion.size());
  EXPECT_EQ(count(reunion, "startSession sending reset"), 0u) << reunion;
  EXPECT_EQ(count(reunion, "Enqueuing batch of 1"), 1u) << reunion;
  EXPECT_EQ(wrist(), phone());

  // What the wrist device sends is refused: a garbage record, contacts sent back, its reset
  // request, a collision. The phone's contacts and speed-dial file stay; quivard serves on.
  const auto phoneBefore = phone();
  const auto speedDial = speedDialBytes();
  const std::size_t resets = count(logOf("quivard"), "(sending, reset) ended: success");
  ASSERT_EQ(wrist_.command("contacts garbage").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard"), "they are not applied") >= 1; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("contacts send-back").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard"), "Attempt to add DQ record to companion") >= 1; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("contacts reset").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard"), "(sending, reset) ended: success") == resets + 1; }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && wristFavorites().size() == 2; }, kWait)) << dump();
  EXPECT_EQ(phone(), phoneBefore);
  EXPECT_EQ(speedDialBytes(), speedDial);
  EXPECT_EQ(phone().count("WRIST-MADE-1"), 0u);

  ASSERT_EQ(wrist_.command("contacts collide").rfind("ok", 0), 0u);
  ASSERT_EQ(runContactsTool("edit C-BO --note collided"), 0);
  auto note = [&] {
    auto held = wrist();
    return held.count("C-BO") ? held.at("C-BO").note : std::string();
  };
  ASSERT_TRUE(eventually([&] { return note() == "collided"; }, kWait)) << dump();
  EXPECT_EQ(wrist(), phone());

  // A failed apply on the wrist device: the next sync (a full one) sends it again.
  ASSERT_EQ(wrist_.command("contacts fail-next").rfind("ok", 0), 0u);
  ASSERT_EQ(runContactsTool("edit C-BO --note failed-once"), 0);
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard"), "Scheduling a retry sync in") >= 1; }, kWait)) << dump();
  // The retry is a scheduled activity, kept on disk for a later process if this one ends.
  EXPECT_TRUE(eventually(
      [&] { return fs::exists(platform::files::devicePath("/var/db/launch/activities") / "com.orvek.contavar.sync.retry.plist"); },
      kWait));
  platform::notify::post("com.orvek.contavar.fullsync");
  ASSERT_TRUE(eventually([&] { return note() == "failed-once" && wrist() == phone(); }, kWait)) << dump();

  // The wrist device applies part of a message and answers that it failed: the shadow
  // records none of it, and the next sync brings the wrist device level again.
  ASSERT_TRUE(eventually([&] { return shadowRows().size() == phone().size(); }, kWait)) << dump();
  const auto shadowBefore = shadowRows();
  const std::size_t retries = count(logOf("quivard"), "Scheduling a retry sync in");
  ASSERT_EQ(wrist_.command("contacts ack-part 1").rfind("ok", 0), 0u);
  ASSERT_EQ(runContactsTool("edit C-BO --note half"), 0);
  ASSERT_EQ(runContactsTool("edit C-ANA-WORK --note half"), 0);
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard"), "Scheduling a retry sync in") > retries; }, kWait)) << dump();
  EXPECT_EQ(shadowRows(), shadowBefore);
  platform::notify::post("com.orvek.contavar.fullsync");
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && wrist().at("C-ANA-WORK").note == "half"; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return shadowRows().size() == phone().size() && shadowRows() != shadowBefore; }, kWait));

  // No name reaches the logs in the clear.
  const std::string log = logOf("quivard");
  EXPECT_EQ(log.find("Reyes"), std::string::npos);
  EXPECT_EQ(log.find("+1 555"), std::string::npos);
}

TEST_F(ContactsSyncIntegrationTest, AKilledDaemonGoesOnAndTheShadowHoldsWhatTheWristAcknowledged) {
  ASSERT_EQ(runContactsTool("bulk 5000"), 0);
  auto wristCount = [&] {
    auto store = cn::ContactStore::open(platform::files::devicePath("/wrist-sim/contacts/AddressBook.sqlitedb"));
    if (!store) return std::size_t{0};
    auto all = (*store)->allContacts();
    return all ? all->size() : std::size_t{0};
  };
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  // The wrist device takes each message in a fifth of a second late; with four unanswered at
  // most, the 5,000 contacts take seconds however fast the phone sends, and the kill lands
  // in the middle of the transfer.
  const std::string service = kSyncService;
  ASSERT_EQ(wrist_.command("delay 0.2 " + service).rfind("ok", 0), 0u);
  advise();
  ASSERT_TRUE(eventually([&] { return wristCount() >= 200; }, kWait)) << dump();
  pid_t first = platform::testing::findProcessOnThisBus(QUIVARD_PATH);
  ASSERT_GT(first, 0);
  EXPECT_EQ(isSyncing(), std::optional<bool>(true));
  ASSERT_LT(wristCount(), 5000u) << "the sync ended before the kill";
  ::kill(first, SIGKILL);
  const std::size_t killedAt = logOf("quivard").size();
  ASSERT_EQ(wrist_.command("accept " + service).rfind("ok", 0), 0u);

  // gorvand begins the activity again; the bus starts quivard; its next session goes on.
  ASSERT_TRUE(eventually([&] { return successes() == 1; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_NE(platform::testing::findProcessOnThisBus(QUIVARD_PATH), first);
  EXPECT_EQ(wrist(), phone());
  // Not started over: one delta from what the killed process recorded as acknowledged,
  // with exactly the contacts left and the favorites.
  const std::string after = logOf("quivard").substr(killedAt);
  EXPECT_EQ(count(after, "startSession sending reset"), 0u) << after.substr(0, 8000);
  EXPECT_EQ(count(after, "startSession sending delta (goes on)"), 1u) << after.substr(0, 8000);
  const std::string shadowLine = "Diffing against a shadow of ";
  const auto at = after.find(shadowLine);
  ASSERT_NE(at, std::string::npos) << after.substr(0, 8000);
  const std::size_t acknowledged = std::stoul(after.substr(at + shadowLine.size()));
  EXPECT_GT(acknowledged, 0u);
  EXPECT_EQ(count(after, "Sent " + std::to_string(5000 - acknowledged + 1) + " objects"), 1u) << after.substr(0, 8000);
  // The shadow holds each contact once, as the wrist device acknowledged it; a delta sends nothing.
  auto rows = shadowRows();
  EXPECT_EQ(rows.size(), 5000u);
  for (const auto& [id, contact] : wrist()) EXPECT_EQ(rows.count(id), 1u) << id;
  const std::string before = logOf("quivard");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return successes() == 2; }, kWait)) << logOf("gorvand");
  EXPECT_EQ(count(logOf("quivard").substr(before.size()), "Enqueuing batch of"), 0u);
}

// A SIGTERM in the middle of a session: quivard sends the session to its end (the wrist
// device gets every contact, the coordinator's activity succeeds), and only then ends.
TEST_F(ContactsSyncIntegrationTest, SigtermWaitsForTheRunningSessionToEnd) {
  ASSERT_NO_FATAL_FAILURE(fillPhoneContacts());
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  // The wrist device holds the session's messages, so the signal lands while it runs.
  const std::string service = kSyncService;
  ASSERT_EQ(wrist_.command("stall " + service).rfind("ok", 0), 0u);
  advise();
  ASSERT_TRUE(eventually([&] { return logOf("quivard").find("startSession sending reset") != std::string::npos; }, kWait))
      << dump();
  const pid_t daemon = platform::testing::findProcessOnThisBus(QUIVARD_PATH);
  ASSERT_GT(daemon, 0);
  const std::size_t signalledAt = logOf("quivard").size();
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] {
    return logOf("quivard").find("SIGTERM waits for the work transactions", signalledAt) != std::string::npos;
  }, kWait)) << dump();
  EXPECT_EQ(::kill(daemon, 0), 0) << "quivard ended in the middle of its session";
  EXPECT_NE(wrist(), phone());

  ASSERT_EQ(wrist_.command("accept " + service).rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return successes() == 1; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(wrist(), phone());
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(QUIVARD_PATH) != daemon; }, kWait))
      << "quivard outlived its session";
  const std::string after = logOf("quivard").substr(signalledAt);
  EXPECT_NE(after.find("(sending, reset) ended: success"), std::string::npos) << after.substr(0, 8000);
  EXPECT_NE(after.find("DQSyncInterface, goodbye."), std::string::npos) << after.substr(0, 8000);
}

// SIGQUIT ends an idle quivard as SIGTERM does: through its stop, not with a core dump.
TEST_F(ContactsSyncIntegrationTest, SigquitEndsAnIdleQuivardAsSigtermDoes) {
  ASSERT_NO_FATAL_FAILURE(fillPhoneContacts());
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  advise();
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && successes() == 1; }, kWait)) << dump();
  const pid_t daemon = platform::testing::findProcessOnThisBus(QUIVARD_PATH);
  ASSERT_GT(daemon, 0);
  const std::size_t signalledAt = logOf("quivard").size();
  ASSERT_EQ(::kill(daemon, SIGQUIT), 0);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(QUIVARD_PATH) != daemon; }, kWait))
      << "quivard outlived SIGQUIT";
  const std::string after = logOf("quivard").substr(signalledAt);
  EXPECT_NE(after.find("SignalHandler, SIGTERM/SIGQUIT"), std::string::npos) << after.substr(0, 8000);
  EXPECT_NE(after.find("DQSyncInterface, goodbye."), std::string::npos) << after.substr(0, 8000);
}

// The wrist device's own session starts while the phone's delta waits to be accepted: the
// phone's goes on and the wrist's loses the collision. The wrist asks for its session again
// once the phone's is over, and what it held reaches the phone.
TEST_F(ContactsSyncIntegrationTest, AWristSessionThatLostACollisionWithThePhonesDeltaGoesAgain) {
  ASSERT_NO_FATAL_FAILURE(fillPhoneContacts());
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  advise();
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && successes() == 1; }, kWait)) << dump();

  // The phone's start (and its answer to the wrist's) reaches the wrist three seconds late,
  // so that the wrist's start meets the phone's session while it waits to be accepted.
  ASSERT_EQ(wrist_.command(std::string("delay 3 ") + kSyncService).rfind("ok", 0), 0u);
  const std::size_t deltas = count(logOf("quivard"), "startSession sending delta");
  ASSERT_EQ(runContactsTool("edit C-BO --note collided"), 0);
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard"), "startSession sending delta") > deltas; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("contacts send-back").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard"), "collides with") >= 1; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command(std::string("accept ") + kSyncService).rfind("ok", 0), 0u);

  // The wrist's records come again, and the phone refuses them as it refuses any it sends.
  ASSERT_TRUE(eventually([&] { return count(logOf("quivard"), "Attempt to add DQ record to companion") >= 1; }, kWait))
      << "the wrist's session that lost the collision never came again\n" << dump();
  auto note = [&] {
    auto held = wrist();
    return held.count("C-BO") ? held.at("C-BO").note : std::string();
  };
  ASSERT_TRUE(eventually([&] { return note() == "collided"; }, kWait)) << dump();
  EXPECT_EQ(phone().count("WRIST-MADE-1"), 0u);
}

TEST_F(ContactsSyncIntegrationTest, ADamagedShadowIsSetAsideAndAFullSyncFollows) {
  ASSERT_NO_FATAL_FAILURE(fillPhoneContacts());
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  advise();
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && successes() == 1; }, kWait)) << dump();

  ::kill(platform::testing::findProcessOnThisBus(QUIVARD_PATH), SIGKILL);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(QUIVARD_PATH) <= 0; }, kWait));
  fs::path shadow = store_ / "Namefold" / "CTVDQShadow.db";
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(shadow.string() + suffix);
  std::ofstream(shadow, std::ios::trunc) << std::string(8192, '#');
  const std::size_t resetsBefore = count(logOf("quivard"), "startSession sending reset");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return successes() == 2; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_TRUE(fs::exists(shadow.string() + ".damaged"));
  EXPECT_EQ(count(logOf("quivard"), "startSession sending reset"), resetsBefore + 1) << dump();
  EXPECT_EQ(wrist(), phone());
  EXPECT_EQ(shadowRows().size(), phone().size());
}

TEST_F(ContactsSyncIntegrationTest, NoResetGoesOutFromAStoreThatDoesNotReadWholeAndTheNextSessionMendsTheWrist) {
  ASSERT_NO_FATAL_FAILURE(fillPhoneContacts());
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  advise();
  ASSERT_TRUE(eventually([&] { return wrist() == phone() && successes() == 1; }, kWait)) << dump();
  const auto held = wrist();
  ASSERT_EQ(held.size(), 5u);

  // A damaged shadow asks for a reset, while one record of the phone's store does not read.
  ::kill(platform::testing::findProcessOnThisBus(QUIVARD_PATH), SIGKILL);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(QUIVARD_PATH) <= 0; }, kWait));
  fs::path shadow = store_ / "Namefold" / "CTVDQShadow.db";
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(shadow.string() + suffix);
  std::ofstream(shadow, std::ios::trunc) << std::string(8192, '#');
  auto exec = [](const std::string& sql) {
    auto db = platform::sqlite::Database::open(platform::files::devicePath(cn::kDefaultStorePhonePath),
                                               {.busyTimeoutMilliseconds = 0});
    EXPECT_TRUE(db);
    if (!db) return;
    auto done = (*db)->exec(sql);
    EXPECT_TRUE(done) << done.error().localizedDescription();
  };
  exec("CREATE TABLE Kept AS SELECT identifier, body FROM Contact WHERE identifier = 'C-BO'");
  exec("UPDATE Contact SET body = x'00ff00' WHERE identifier = 'C-BO'");
  const std::size_t failuresBefore =
      count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 0");
  startReunionSession();
  ASSERT_TRUE(eventually([&] {
    return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 0") > failuresBefore;
  }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(count(logOf("quivard"), "No reset goes out"), 1u) << dump();
  EXPECT_EQ(count(logOf("quivard"), "(sending, reset) ended"), 1u) << dump();
  EXPECT_EQ(wrist(), held) << "the wrist device lost contacts to a store that did not read";
  EXPECT_EQ(successes(), 1u);

  // Once the record reads again the next session leaves the wrist device equal to the phone.
  exec("UPDATE Contact SET body = (SELECT body FROM Kept WHERE Kept.identifier = Contact.identifier) WHERE identifier = 'C-BO'");
  exec("DROP TABLE Kept");
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return successes() == 2; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(wrist(), phone());
  EXPECT_EQ(shadowRows().size(), phone().size());
}

// A burst of 50 clients of quivard's status service: every one is answered, quivard's
// threads stay few, and its memory goes back near its resting size once the burst is over.
// A wrist device that refuses the contacts service ends the session as failed when the
// refusal comes, not when gorvand's own time-out gives up on it.
TEST_F(ContactsSyncIntegrationTest, AWristThatRefusesTheServiceEndsTheSessionAsFailed) {
  ASSERT_NO_FATAL_FAILURE(fillPhoneContacts());
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  ASSERT_EQ(wrist_.command(std::string("refuse ") + kSyncService).rfind("ok", 0), 0u);
  auto failures = [&] { return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 0"); };
  advise();
  ASSERT_TRUE(eventually([&] { return failures() >= 1; }, 60)) << logOf("gorvand") << logOf("quivard").substr(0, 8000);
  EXPECT_EQ(successes(), 0u);
  EXPECT_TRUE(wrist().empty());

  // Once the wrist takes it again, the next session sends everything.
  ASSERT_EQ(wrist_.command(std::string("accept ") + kSyncService).rfind("ok", 0), 0u);
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return successes() == 1 && wrist() == phone(); }, kWait)) << logOf("gorvand") << dump();
}

TEST_F(ContactsSyncIntegrationTest, ABurstOfStatusClientsIsAnsweredWithFewThreadsAndMemoryReturns) {
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  advise();
  ASSERT_TRUE(eventually([&] { return successes() == 1; }, kWait)) << logOf("gorvand") << dump();
  ASSERT_NO_FATAL_FAILURE(
      expectStatusBurstAnswered<contactssync::CTVStatusReporterProtocol>(QUIVARD_PATH, "quivard", contactssync::kCTVStatusReporterServiceName, kWait));
}

// quivard's state (the shadow, the server state) on a small file system of its own (a
// tmpfs; mounting one needs root), the wrist device's files outside it.
class FullDiskContactsSyncTest : public ContactsSyncIntegrationTest {
 protected:
  void SetUp() override {
    ContactsSyncIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    state_ = store_ / "Namefold";
    if (auto why = disk_.mount(state_, "2m")) GTEST_SKIP() << *why;
  }
  void TearDown() override {
    if (disk_.mounted()) {
      if (const pid_t pid = platform::testing::findProcessOnThisBus(QUIVARD_PATH); pid > 0) ::kill(pid, SIGKILL);
      eventually([] { return platform::testing::findProcessOnThisBus(QUIVARD_PATH) <= 0; }, kWait);
      disk_.unmount();
    }
    ContactsSyncIntegrationTest::TearDown();
  }
  fs::path state_;
  tests::integration::SmallFileSystem disk_;
};

// On a full disk the initial session is not told as done while what the wrist device took
// is not on disk: it fails with its reason, and once there is room the next one completes.
TEST_F(FullDiskContactsSyncTest, TheInitialSessionFailsOnAFullDiskAndTheNextCompletesOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(fillPhoneContacts());
  ASSERT_NO_FATAL_FAILURE(startQuivard());
  const fs::path filler = disk_.fill(4 * 1024);
  auto failures = [&] { return count(logOf("gorvand"), std::string("Activity ") + kCoordinatorName + " finished with success: 0"); };
  advise();
  ASSERT_TRUE(eventually([&] { return failures() >= 1; }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(successes(), 0u);
  // gorvand ends the session with the reason, which its progress clients (the companion app) read.
  EXPECT_TRUE(eventually([&] { return logOf("gorvand").find("ended as failed, the disk is full") != std::string::npos; }, kWait))
      << logOf("gorvand");

  fs::remove(filler);
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return successes() == 1 && wrist() == phone(); }, kWait)) << logOf("gorvand") << dump();
  EXPECT_EQ(shadowRows().size(), phone().size());
}

}  // namespace
}  // namespace contacts_sync_test
