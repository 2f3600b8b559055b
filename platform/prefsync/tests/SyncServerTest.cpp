/*
 * Drives the sync server over a temporary device root, with a fake link in place of the messaging
 * service and a clock the tests advance by hand. A request goes through synchronizeKeys() into the
 * outbox file and on to FakeLink, which records it; the test then plays the link's and the
 * device's part by calling sendReported(), delivered() and devicesChanged() with the recorded send
 * identifiers. What was kept is read back by loading the outbox file afresh, not by asking the
 * server. Two tests stand outside the fixture: one checks what the client puts into its request,
 * the other takes changes the opposite way, from the wrist device into a pairing's copy of a
 * domain.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/notify/Notify.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/prefsync/service/ZPSSyncServer.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using prefsync::ZPSSyncEntry;
using prefsync::ZPSSyncServer;

// The upper-case UUID form is the one the server takes as a pairing ID;
// RequestsThatCannotNameTheirFilesAreRefused uses the same ID in lower case as a bad one.
constexpr const char* kPairing = "6E0F6C29-6B1B-4C7E-9C5D-1A1E2B3C4D5E";
constexpr const char* kDomain = "com.example.watchface";

// Records what the server sends; the device is on the link unless told otherwise.
struct FakeLink : prefsync::ZPSSyncLink {
  // While false, destinationFor() gives nothing, so the server has no destination to send to and
  // the entry stays in the outbox.
  bool present = true;
  // While true, send() fails before it records anything: a refused send leaves no trace in `sent`
  // and uses up no identifier.
  bool refuse = false;
  // In the order sent; an entry that is sent again appears again, under a new send identifier but
  // with the same entry identifier.
  std::vector<std::pair<std::string, ZPSSyncEntry>> sent;  // send identifier, entry

  std::optional<std::string> destinationFor(const std::string&) override {
    return present ? std::optional<std::string>("device:wrist") : std::nullopt;
  }
  // Decodes the message as a receiver would, so a test sees the entry and not its encoding.
  // Identifiers count up from the number of recorded sends: the first is "send-1", the second
  // "send-2". A message that does not decode fails the test but is still recorded, with an empty
  // entry, so the count stays right.
  Result<std::string> send(const Dictionary& message, const std::string&) override {
    if (refuse) return Error::withDescription("test", 1, "link down");
    auto entry = ZPSSyncEntry::fromDictionary(message);
    EXPECT_TRUE(entry.has_value());
    std::string id = "send-" + std::to_string(sent.size() + 1);
    sent.emplace_back(id, entry ? *entry : ZPSSyncEntry{});
    return id;
  }
  // Needs at least one recorded send. The reference points into `sent` and the next send may move
  // it, so tests that need a field later copy it.
  const ZPSSyncEntry& last() const { return sent.back().second; }
  std::string lastSend() const { return sent.back().first; }
};

class SyncServerTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }

  // A fresh server over the same outbox directory, as after the daemon restarted.
  void restart() {
    // The old server goes first: its destructor waits for the snapshots under way, so the new one
    // does not load the outbox while the old one still writes it. The link is new as well, so
    // `sent` starts empty and identifiers begin at "send-1" again.
    server_.reset();
    link_ = std::make_shared<FakeLink>();
    // A resend time of 5 seconds in place of the default 10; the clock steps in the tests below
    // are chosen against it.
    server_ = std::make_shared<ZPSSyncServer>(queue_, directory(), 5.0);
    server_->setLink(link_);
    server_->start();
  }
  static fs::path directory() { return files::devicePath(prefsync::kOutboxDirectory); }
  static fs::path outboxFile() { return directory() / (std::string(kPairing) + ".plist"); }
  // A null value asks for the key's removal: sync("Complications", Value()) sends no values and
  // one removed key.
  Status sync(const std::string& key, Value value) {
    Dictionary values;
    std::vector<std::string> removed;
    if (value.isNull()) removed.push_back(key);
    else values.set(key, std::move(value));
    return server_->synchronizeKeys(kPairing, kDomain, std::move(values), std::move(removed));
  }
  // What the outbox file holds, read as a new server would.
  static std::vector<ZPSSyncEntry> onDisk() { return prefsync::ZPSOutbox::load(outboxFile()).entries(); }

  // Members are destroyed in reverse order, so the server goes before the link, the queue, the
  // clock and the directory it works with.
  platform::testing::TemporaryDeviceRoot root_{"prefsync"};
  dispatch::testing::ManualClock clock_;
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("test.prefsync");
  std::shared_ptr<FakeLink> link_;
  std::shared_ptr<ZPSSyncServer> server_;
};

// Follows two requests through the outbox: the second is written at once but sent only when the
// first is acknowledged.
TEST_F(SyncServerTest, EntriesGoInOrderOneAtATimeAndLeaveOnlyWithTheDevicesAcknowledgement) {
  ASSERT_TRUE(sync("Face", Value("modular")).ok());
  ASSERT_TRUE(sync("Complications", Value()).ok());
  ASSERT_EQ(onDisk().size(), 2u) << "both are kept before they are answered";
  ASSERT_EQ(link_->sent.size(), 1u) << "one entry of a pairing on its way at a time";
  EXPECT_EQ(link_->last().values.get("Face"), Value("modular"));

  // The link taking it is not the device taking it in.
  server_->sendReported(link_->lastSend(), true);
  // The link's success report only starts the wait for the device: the outbox still holds both
  // entries and the second is not sent yet.
  EXPECT_EQ(onDisk().size(), 2u);
  EXPECT_EQ(link_->sent.size(), 1u);

  // One call does both steps: it removes the first entry from the file and sends the next, with no
  // clock step between.
  server_->delivered(link_->lastSend());
  ASSERT_EQ(onDisk().size(), 1u);
  EXPECT_EQ(onDisk()[0].removed, std::vector<std::string>{"Complications"});
  ASSERT_EQ(link_->sent.size(), 2u);
  EXPECT_EQ(link_->last().removed, std::vector<std::string>{"Complications"});
  server_->delivered(link_->lastSend());
  EXPECT_TRUE(onDisk().empty());

  // An acknowledgement that comes again changes nothing.
  server_->delivered(link_->lastSend());
  EXPECT_EQ(link_->sent.size(), 2u);
}

TEST_F(SyncServerTest, ARestartSendsWhatWasLeftOnceUnderItsFirstIdentifier) {
  ASSERT_TRUE(sync("A", Value(1)).ok());
  ASSERT_TRUE(sync("B", Value(2)).ok());
  // Copied, because restart() replaces the link and what it recorded.
  const std::string first = link_->last().identifier;
  server_->delivered(link_->lastSend());
  // The acknowledgement of A has already put B on its way, so the last send is now B's.
  const std::string second = link_->last().identifier;  // on its way, unacknowledged

  restart();
  ASSERT_EQ(link_->sent.size(), 1u) << "only what the device did not acknowledge";
  EXPECT_EQ(link_->last().identifier, second) << "the device knows an entry again by its identifier";
  EXPECT_NE(second, first);
  EXPECT_EQ(link_->last().values.get("B"), Value(2));
}

// A caller that died before it heard the answer asks again under the identifier it made:
// the outbox keeps the entry once while it is there, and once it was delivered the entry
// goes again under that identifier, which the device knows. No identifier of a usual UUID
// form names an entry.
TEST_F(SyncServerTest, ARequestAskedAgainUnderItsCallersIdentifierIsKeptOnceAndTheDeviceKnowsIt) {
  // Made by the caller, in the form the server accepts; its lower-case spelling is among the
  // refused ones below.
  const std::string entry = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
  ASSERT_TRUE(server_->synchronizeKeys(kPairing, kDomain, Dictionary{{"Rate", Value(5)}}, {}, entry).ok());
  ASSERT_TRUE(server_->synchronizeKeys(kPairing, kDomain, Dictionary{{"Rate", Value(5)}}, {}, entry).ok());
  ASSERT_EQ(onDisk().size(), 1u);
  EXPECT_EQ(onDisk()[0].identifier, entry);
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->last().identifier, entry);
  server_->delivered(link_->lastSend());
  EXPECT_TRUE(onDisk().empty());

  // The outbox no longer holds the entry, so this is not taken for a repeat: it is kept and sent
  // anew, and recognising it is left to the device.
  ASSERT_TRUE(server_->synchronizeKeys(kPairing, kDomain, Dictionary{{"Rate", Value(5)}}, {}, entry).ok());
  ASSERT_EQ(link_->sent.size(), 2u);
  EXPECT_EQ(link_->last().identifier, entry) << "the device applies it once by this identifier";

  for (const char* bad : {"not-an-identifier", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "../outbox"}) {
    SCOPED_TRACE(bad);
    Status refused = server_->synchronizeKeys(kPairing, kDomain, Dictionary{{"Rate", Value(6)}}, {}, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), prefsync::kErrorInvalidRequest);
  }
  EXPECT_EQ(link_->sent.size(), 2u);
}

// Takes one entry through four sends: after a refusal by the link, after a reported failure, after
// the resend time without an acknowledgement, and after a change of devices. The entry identifier
// stays the same throughout, which lets the device know the repeats.
TEST_F(SyncServerTest, FailedUnacknowledgedOrCutOffSendsGoAgain) {
  link_->refuse = true;
  ASSERT_TRUE(sync("A", Value(1)).ok()) << "kept even when the link refuses it now";
  EXPECT_TRUE(link_->sent.empty());
  link_->refuse = false;
  // The refused send has no identifier to be reported under, so only the retry timer brings the
  // entry back.
  clock_.advance(ZPSSyncServer::kRetrySeconds);
  ASSERT_EQ(link_->sent.size(), 1u);
  const std::string entry = link_->last().identifier;

  server_->sendReported(link_->lastSend(), false);
  clock_.advance(ZPSSyncServer::kRetrySeconds);
  ASSERT_EQ(link_->sent.size(), 2u);

  server_->sendReported(link_->lastSend(), true);
  clock_.advance(5.0);  // taken by the link, never acknowledged by the device
  ASSERT_EQ(link_->sent.size(), 3u);

  // Sends at once, without waiting out the resend time that the third send began.
  server_->devicesChanged();  // the device left and came back
  ASSERT_EQ(link_->sent.size(), 4u);
  for (const auto& [send, sent] : link_->sent) EXPECT_EQ(sent.identifier, entry);

  // The device's acknowledgement of an earlier send of the entry ends it as well.
  server_->delivered(link_->sent[1].first);
  EXPECT_TRUE(onDisk().empty());
  // Longer than both the retry and the resend time, so a timer left over from the four sends would
  // have fired by now; it must find nothing to send.
  clock_.advance(10.0);
  EXPECT_EQ(link_->sent.size(), 4u);
}

TEST_F(SyncServerTest, ADeviceNotOnTheLinkGetsItsEntriesWhenItComes) {
  link_->present = false;
  ASSERT_TRUE(sync("A", Value(1)).ok());
  // Many retry and resend times long: without a destination none of them may produce a send. The
  // devices' change below is what gets the entry going.
  clock_.advance(30.0);
  EXPECT_TRUE(link_->sent.empty());
  link_->present = true;
  server_->devicesChanged();
  EXPECT_EQ(link_->sent.size(), 1u);
}

TEST_F(SyncServerTest, RequestsThatCannotNameTheirFilesAreRefused) {
  // Both names end up in file paths, so each pair has one good name and one bad: a path, an empty
  // name, or a pairing ID in lower case.
  const std::pair<std::string, std::string> bad[] = {
      {"../../etc", kDomain}, {"", kDomain}, {"6e0f6c29-6b1b-4c7e-9c5d-1a1e2b3c4d5e", kDomain},
      {kPairing, "../x"}, {kPairing, ""},
  };
  for (const auto& [pairing, domain] : bad) {
    Status status = server_->synchronizeKeys(pairing, domain, Dictionary{{"A", Value(1)}}, {});
    ASSERT_FALSE(status.ok()) << pairing << " " << domain;
    EXPECT_EQ(status.error().code(), prefsync::kErrorInvalidRequest);
  }
  // Valid names, but neither a value nor a removal, so there would be nothing to sync.
  EXPECT_FALSE(server_->synchronizeKeys(kPairing, kDomain, {}, {}).ok()) << "no keys";
  EXPECT_TRUE(link_->sent.empty());
  // Not even the directory exists: the refusal comes before anything is written, and start() does
  // not make the directory for an empty service.
  EXPECT_FALSE(files::fileExists(directory())) << "nothing written";
}

TEST_F(SyncServerTest, ADamagedOutboxIsSetAsideNeverWrittenOver) {
  // The server is gone before the file is planted, so the damage is met by start() when it loads
  // the directory.
  server_.reset();
  ASSERT_TRUE(files::createDirectory(directory(), files::Intermediates::Create).ok());
  const std::string garbage = "not a property list";
  std::ofstream(outboxFile()) << garbage;
  restart();
  EXPECT_TRUE(link_->sent.empty());
  auto aside = files::readFile(fs::path(outboxFile().string() + ".damaged"));
  ASSERT_TRUE(aside.ok()) << "set aside";
  EXPECT_EQ(std::string(aside->begin(), aside->end()), garbage);

  ASSERT_TRUE(sync("A", Value(1)).ok());
  EXPECT_EQ(onDisk().size(), 1u);
  // Read a second time, after a new entry was written, since that later write must not touch the
  // copy either.
  aside = files::readFile(fs::path(outboxFile().string() + ".damaged"));
  ASSERT_TRUE(aside.ok());
  EXPECT_EQ(std::string(aside->begin(), aside->end()), garbage) << "the damaged copy stays as it was";
}

TEST_F(SyncServerTest, AnOutboxThatCannotBeWrittenAnswersTheErrorAndSendsNothing) {
  server_.reset();
  // A file where the outbox directory should be.
  ASSERT_TRUE(files::createDirectory(directory().parent_path(), files::Intermediates::Create).ok());
  std::ofstream(directory()) << "x";
  // start() has to come through a directory it cannot list; the error shows only when a request
  // needs to write.
  restart();
  Status status = sync("A", Value(1));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), prefsync::kErrorOutboxUnwritable);
  EXPECT_TRUE(link_->sent.empty());
}

// The client sends the keys' values as the domain holds them, and absent ones as removals.
TEST(SyncClientTest, SendsTheDomainsValuesOfTheKeysAndTheRemovedOnes) {
  platform::testing::TemporaryDeviceRoot root("prefsync-client");
  ipc::testing::FakeService<prefsync::ZPSSyncService> fake;
  std::vector<std::tuple<std::string, std::string, Dictionary, std::vector<std::string>>> requests;
  // Takes its arguments by value and keeps copies for the checks below. The last string, the entry
  // identifier, is left unnamed because this test does not look at it.
  fake.on(prefsync::ZPSSyncService::kSynchronizeKeys,
          [&](ipc::RequestFor<prefsync::ZPSSyncService::kSynchronizeKeys> request, std::string pairing,
              std::string domain, Dictionary values, std::vector<std::string> removed, std::string) {
            requests.emplace_back(pairing, domain, values, removed);
            request.reply();
          });
  prefsync::ZPSSyncClient client(fake.client());
  auto domain = SyncedDomainAccessor::make(kDomain, kPairing, files::devicePath("/pairings/one"));
  ASSERT_TRUE(domain.has_value());
  // Only "Face" gets a value; "Gone" is never set, so the client has to find it absent and send it
  // as removed.
  ASSERT_TRUE(domain->setValue("Face", Value("modular")).ok());
  ASSERT_TRUE(client.synchronizeKeys(*domain, {"Face", "Gone"}).ok());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(std::get<0>(requests[0]), kPairing);
  EXPECT_EQ(std::get<1>(requests[0]), kDomain);
  EXPECT_EQ(std::get<2>(requests[0]), (Dictionary{{"Face", Value("modular")}}));
  EXPECT_EQ(std::get<3>(requests[0]), std::vector<std::string>{"Gone"});

  EXPECT_FALSE(client.synchronizeKeys(*domain, {}).ok()) << "no keys";
  // Still one: the empty key list is refused in the client, before a request is made.
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(SyncServerTest, ADroppedPairingSendsNothingMoreAndALateAcknowledgementFindsNothing) {
  ASSERT_TRUE(sync("A", Value(1)).ok());
  ASSERT_TRUE(sync("B", Value(2)).ok());
  // Copied while A is on its way; B waits behind it, so the drop has both a sent and an unsent
  // entry to forget.
  const std::string inFlight = link_->lastSend();
  ASSERT_TRUE(server_->dropPairing(kPairing).ok());
  EXPECT_FALSE(fs::exists(outboxFile()));
  EXPECT_TRUE(server_->entries(kPairing).empty());

  // Neither the late acknowledgement nor the resend timer brings anything back.
  server_->delivered(inFlight);
  // Twice the resend time of 5 seconds, so the timer of the dropped send has come due.
  clock_.advance(10.0);
  EXPECT_EQ(link_->sent.size(), 1u);
  EXPECT_FALSE(fs::exists(outboxFile()));
  // A pairing dropped twice, or never known, is no error; a name that is no pairing ID is.
  EXPECT_TRUE(server_->dropPairing(kPairing).ok());
  EXPECT_FALSE(server_->dropPairing("../" + std::string(kPairing)).ok());

  // The pairing paired again starts from an empty outbox.
  ASSERT_TRUE(sync("C", Value(3)).ok());
  // The link is the same as before the drop, so this is A's one send plus C's; B was never sent.
  ASSERT_EQ(link_->sent.size(), 2u);
  EXPECT_EQ(link_->last().values.get("C"), Value(3));
  EXPECT_EQ(onDisk().size(), 1u);
}

}  // namespace

namespace {

// The wrist device's own changes: kept only in the sender's own pairing, announced only
// for the keys the phone waits for.
struct WristLink : FakeLink {
  // Set by the test; the folder that holds the pairing's copies of the domains.
  fs::path store;
  // Only "device:wrist" belongs to a pairing. The base class answers nothing for any device, which
  // would have the server refuse each change.
  std::optional<Pairing> pairingOf(const std::string& fromID) override {
    if (fromID != "device:wrist") return std::nullopt;
    return Pairing{kPairing, store};
  }
};

TEST(SyncServerWristChangesTest, AChangeIsKeptInTheSendersPairingAndOnlyAwaitedKeysAreAnnounced) {
  platform::testing::TemporaryDeviceRoot root{"prefsync-wrist"};
  notify::useInProcess();
  auto queue = dispatch::Queue::serial("test.prefsync.wrist");
  auto link = std::make_shared<WristLink>();
  link->store = files::devicePath("/pairings/wrist");
  // start() is not called: a wrist change needs the link's pairingOf() but no outbox.
  auto server = std::make_shared<ZPSSyncServer>(queue, files::devicePath(prefsync::kOutboxDirectory), 5.0);
  server->setLink(link);
  constexpr const char* kPrelaunch = "com.orvek.Wendril.Prelaunch";
  auto progress = notify::registerCheck(std::string(kPrelaunch) + ".ProgressChanged");
  auto start = notify::registerCheck(std::string(kPrelaunch) + ".StartDateChanged");
  ASSERT_TRUE(progress.ok() && start.ok());
  // Encodes an entry as the wrist device would send it, with a fresh identifier each time. The
  // pairing is left empty unless given, and an empty one is accepted: the change then goes to the
  // pairing of the sender.
  const auto entry = [](std::string domain, std::string key, Value value, std::string pairing = {}) {
    ZPSSyncEntry e;
    e.identifier = Uuid::random().string();
    e.pairingID = std::move(pairing);
    e.domain = std::move(domain);
    e.values.set(key, std::move(value));
    return e.toDictionary();
  };
  // Makes a new accessor for each read and synchronizes it, so the value comes from what was
  // stored and not from an earlier read.
  const auto read = [&](const std::string& domain, const std::string& key) {
    auto accessor = SyncedDomainAccessor::make(domain, kPairing, link->store);
    (void)accessor->synchronize();
    return accessor->copyValue(key);
  };

  struct Refused {
    const char* why;
    std::string from;
    Dictionary message;
  };
  Dictionary badDomain = entry(kPrelaunch, "Progress", Value(0.9));
  // Changed after encoding, with the rest of the entry left valid, so the domain name is the only
  // reason for the refusal.
  badDomain.set(ZPSSyncEntry::kDomainKey, Value("../escaped"));
  // Each case is wrong in one respect. The stranger's message and the bad domain carry no pairing,
  // so neither is refused for a pairing that does not match.
  const Refused refused[] = {
      {"from a device no pairing has", "device:stranger", entry(kPrelaunch, "Progress", Value(0.9))},
      {"for another pairing", "device:wrist", entry(kPrelaunch, "Progress", Value(0.9), Uuid::random().string())},
      {"a domain that is no plain name", "device:wrist", badDomain},
      {"no entry at all", "device:wrist", Dictionary{{"junk", Value(1)}}},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(server->wristChanged(r.from, r.message).ok()) << r.why;
  }
  // The refused changes must leave neither a notification nor a stored value nor a file outside
  // the domains' folder. This is checked before the first good change, which would hide it.
  EXPECT_FALSE(notify::check(progress.token));
  EXPECT_TRUE(read(kPrelaunch, "Progress").isNull());
  EXPECT_FALSE(fs::exists(link->store / "escaped.plist"));

  ASSERT_TRUE(server->wristChanged("device:wrist", entry(kPrelaunch, "Progress", Value(0.25), kPairing)).ok());
  EXPECT_EQ(read(kPrelaunch, "Progress"), Value(0.25));
  EXPECT_TRUE(notify::check(progress.token));
  // Kept, but the phone waits for no such key: no notification of the device's choosing.
  ASSERT_TRUE(server->wristChanged("device:wrist", entry(kPrelaunch, "StartDate", Value(1.0))).ok());
  // This entry named no pairing and was stored under the sender's. "StartDate" differs from
  // "Progress" above only in what follows: it is stored in the same way but posts nothing.
  EXPECT_EQ(read(kPrelaunch, "StartDate"), Value(1.0));
  EXPECT_FALSE(notify::check(start.token));
  // The workout domain's panes follow every change of it: one notification, after the write.
  auto workout = notify::registerCheck("VeskLifestyleKestrowAppPreferencesChangedNotification");
  ASSERT_TRUE(workout.ok());
  (void)notify::check(workout.token);
  Dictionary both = entry("com.orvek.vesklifestyle.kestrowapp", "EnableAutoPause", Value(true), kPairing);
  ASSERT_TRUE(server->wristChanged("device:wrist", both).ok());
  EXPECT_EQ(read("com.orvek.vesklifestyle.kestrowapp", "EnableAutoPause"), Value(true));
  // Read after the value was found stored; the check also clears the token, so the next one
  // reports nothing further.
  EXPECT_TRUE(notify::check(workout.token));
  EXPECT_FALSE(notify::check(workout.token));
  notify::setCenter(nullptr);
}

}  // namespace
