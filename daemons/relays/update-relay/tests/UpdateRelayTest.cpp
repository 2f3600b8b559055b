// kelvad's relay in process: the messaging loopback with a scripted wrist device, panes as
// in-process clients of the client service, and the alerts answered by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "daemons/relays/update-relay/daemon/SUBToolkit.h"
#include "daemons/relays/update-relay/daemon/SUBUpdateRelay.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/base/testing/WaitUntil.h"
#include "platform/device/DriverEntries.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/messaging/Loopback.h"
#include "platform/messaging/PeerEndpoint.h"

namespace updaterelay::update_relay {
namespace {

namespace fs = std::filesystem;
namespace msg = platform::messaging;
using platform::Data;
using platform::Dictionary;
using platform::Value;

template <typename Test>
bool eventually(Test test, double seconds = 20) {
  return platform::testing::waitUntil(test, seconds);
}

std::shared_ptr<SUBDescriptor> descriptor(const std::string& version = "7.1") {
  auto d = std::make_shared<SUBDescriptor>();
  d->productVersion = version;
  d->productBuildVersion = "21S100";
  d->documentationID = "DOC-7";
  return d;
}

class LogLines : public platform::log::Sink {
 public:
  void write(const platform::log::Entry&, std::string_view line) override {
    std::lock_guard lock(mutex);
    all += std::string(line) + "\n";
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return all;
  }
  std::mutex mutex;
  std::string all;
};

struct Pane {
  std::mutex mutex;
  std::vector<Dictionary> messages;
  std::vector<std::string> types() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.get(kSUBMessageTypeKey).stringValue());
    return out;
  }
  std::optional<Dictionary> last(const std::string& type) {
    std::lock_guard lock(mutex);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->get(kSUBMessageTypeKey).stringValue() == type) return *it;
    }
    return std::nullopt;
  }
};

// Runs one of the unlock manager's calls to its end: its error, or nothing on success.
std::optional<platform::Error> awaitUnlock(const std::function<void(platform::device::UnlockManager::Completion)>& call,
                                           bool* answer = nullptr) {
  auto done = std::make_shared<platform::dispatch::Semaphore>();
  auto result = std::make_shared<std::pair<bool, std::optional<platform::Error>>>();
  call([done, result](bool success, const std::optional<platform::Error>& error) {
    *result = {success, error};
    done->signal();
  });
  EXPECT_TRUE(done->wait(20));
  if (answer) *answer = result->first;
  return result->second;
}

std::optional<platform::Error> enableUnlock(const std::string& device, const std::string& passcode) {
  return awaitUnlock(
      [&](auto done) { platform::device::UnlockManager::sharedInstance().enableUnlockWithDevice(device, passcode, done); });
}

class UpdateRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = platform::files::devicePath("/var/mobile/Library/DeviceRegistry/pairing-A");
    fs::create_directories(store_);
    device_ = SUBPairedDeviceInfo{"0A0A0A0A-0000-4000-8000-000000000001", store_.string(), "Testwrist", std::nullopt};
    auto identity = msg::LoopbackLink::identity("Testwrist");
    wristBluetoothID_ = identity.nsuuid->string();
    wrist_ = link_.pairPeer(std::move(identity));
    wrist_->setDefaultHandler([inbox = inbox_](const msg::PeerEndpoint::Incoming& m) {
      std::lock_guard lock(inbox->mutex);
      inbox->received.push_back(m);
      inbox->changed.notify_all();
    });
    SUBUpdateRelay::Environment options;
    options.activeDevice = [this]() -> std::optional<SUBPairedDeviceInfo> {
      std::lock_guard lock(deviceMutex_);
      return device_;
    };
    options.listen = false;
    // An alert still on its way when the test ends finds the fixture gone and is not shown.
    options.presentAlert = [this, hooks = hooks_](const SUBAlert& alert) -> std::optional<SUBAlertResponse> {
      std::lock_guard open(hooks->mutex);
      if (!hooks->open) return std::nullopt;
      std::lock_guard lock(mutex_);
      alerts_.push_back(alert.header);
      return answer_;
    };
    options.openURL = [this, hooks = hooks_](const std::string& url) {
      std::lock_guard open(hooks->mutex);
      if (!hooks->open) return platform::Status(platform::Error::withDescription("test", 1, "the test ended"));
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
      return platform::ok();
    };
    relay_ = SUBUpdateRelay::create(options);
    ASSERT_TRUE(relay_->start());
  }
  void TearDown() override {
    std::lock_guard open(hooks_->mutex);
    hooks_->open = false;
  }

  std::shared_ptr<SUBVazudaServer::ClientConnection> addPane(Pane& pane) {
    auto client = relay_->server()->makeLocalClient([&pane](const Dictionary& m) {
      std::lock_guard lock(pane.mutex);
      pane.messages.push_back(m);
    });
    relay_->server()->handleClientMessage(client, {{kSUBMessageTypeKey, Value("AddClient")}}, std::nullopt);
    return client;
  }

  // The wrist device sends a status or request message; with a reply wanted, the answer.
  std::string wristSends(const Dictionary& message, bool expectsReply = false) {
    msg::PeerEndpoint::SendParameters parameters;
    parameters.payloadKind = msg::wire::PayloadKind::Message;
    parameters.expectsResponse = expectsReply;
    auto bytes = platform::plist::encode(Value(message), platform::plist::Format::Binary);
    return wrist_->send(kSUBMessagingService, 0, *bytes, parameters);
  }
  std::optional<Dictionary> replyTo(const std::string& identifier, double seconds = 20) {
    std::unique_lock lock(mutex_);
    std::optional<Dictionary> found;
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      for (const auto& m : received_) {
        if (m.isResponse && m.inReplyTo == identifier) {
          auto value = platform::plist::decode(m.payload);
          if (value.ok() && value->asDictionary()) found = *value->asDictionary();
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> wristTypes() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : received_) {
      if (m.isResponse) continue;
      auto value = platform::plist::decode(m.payload);
      if (value.ok() && value->asDictionary()) out.push_back(value->asDictionary()->get(kSUBMessageTypeKey).stringValue());
    }
    return out;
  }
  bool badged() const {
    auto domain = platform::SyncedDomainAccessor::make(kSUBVazudaDomain, *device_->pairingID, store_);
    (void)domain->synchronize();
    return domain->copyValue(kSUBBadgedForSoftwareUpdateKey).boolValue();
  }
  fs::path marker() const { return store_ / kSUBInstallMarkerName; }

  platform::testing::TemporaryDeviceRoot root_{"update-relay"};
  msg::LoopbackLink link_;
  std::shared_ptr<msg::PeerEndpoint> wrist_;
  std::string wristBluetoothID_;
  fs::path store_;
  std::mutex deviceMutex_;
  std::optional<SUBPairedDeviceInfo> device_;
  std::shared_ptr<SUBUpdateRelay> relay_;
  // The relay can still be sending to the wrist while the fixture is taken apart (an answer to
  // the last pane's AddClient): the wrist's handler holds what it writes into, so that a late
  // message lands there and not in a vector already destroyed.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<msg::PeerEndpoint::Incoming> received;
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::mutex& mutex_ = inbox_->mutex;
  std::condition_variable& changed_ = inbox_->changed;
  std::vector<msg::PeerEndpoint::Incoming>& received_ = inbox_->received;
  std::vector<std::string> alerts_;
  std::vector<std::string> opened_;
  std::optional<SUBAlertResponse> answer_ = SUBAlertResponse::DefaultButton;
  struct Hooks {
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<Hooks> hooks_ = std::make_shared<Hooks>();
};

TEST_F(UpdateRelayTest, StatusMessagesReachEveryPaneInOrderAndMoveTheBadgeAndMarker) {
  Pane first, second;
  addPane(first);
  addPane(second);
  ASSERT_TRUE(eventually([&] {
    auto types = wristTypes();
    return std::count(types.begin(), types.end(), "AddClient") == 2;
  }));

  wristSends({{kSUBMessageTypeKey, Value("BadgeVazudaApp")}});
  ASSERT_TRUE(eventually([&] { return badged(); }));
  EXPECT_EQ(SUBIconBadgeNumber(kSUBVazudaBundleID), 1);

  // No update (code 4) clears the badge; the result still reaches both panes.
  wristSends({{kSUBMessageTypeKey, Value("ScanResult")},
              {"Error", SUBArchiveError(SUBMakeError(4, std::nullopt, "no update"))}});
  ASSERT_TRUE(eventually([&] { return second.last("ScanResult").has_value(); }));
  EXPECT_FALSE(badged());

  // Progress arrives in order, each with the documentation error added (no catalogue here).
  for (int step = 1; step <= 3; ++step) {
    auto progress = std::make_shared<SUBProgress>();
    progress->portionComplete = static_cast<float>(step) / 3;
    wristSends({{kSUBMessageTypeKey, Value("DownloadProgress")},
                {"Download", SUBArchiveObject(SUBDownload::downloadWithDescriptor(descriptor(), progress))}});
  }
  ASSERT_TRUE(eventually([&] {
    auto t = first.types();
    return std::count(t.begin(), t.end(), "DownloadProgress") == 3;
  }));
  {
    std::lock_guard lock(first.mutex);
    float previous = 0;
    for (const auto& m : first.messages) {
      if (m.get(kSUBMessageTypeKey).stringValue() != "DownloadProgress") continue;
      auto download = SUBUnarchiveObjectForKey<SUBDownload>(m, "Download");
      ASSERT_TRUE(download && download->progress);
      EXPECT_GT(download->progress->portionComplete, previous);
      previous = download->progress->portionComplete;
      EXPECT_TRUE(m.contains("Error"));
    }
  }

  // A failed installation is relayed but records nothing.
  wristSends({{kSUBMessageTypeKey, Value("InstallResult")}, {"Descriptor", SUBArchiveObject(descriptor())},
              {"Error", SUBArchiveError(SUBMakeError(9, std::nullopt, "failed"))}});
  ASSERT_TRUE(eventually([&] { return first.last("InstallResult").has_value(); }));
  EXPECT_FALSE(fs::exists(marker()));
  // A successful one writes the marker once and clears the badge.
  wristSends({{kSUBMessageTypeKey, Value("BadgeVazudaApp")}});
  ASSERT_TRUE(eventually([&] { return badged(); }));
  wristSends({{kSUBMessageTypeKey, Value("InstallResult")}, {"Descriptor", SUBArchiveObject(descriptor())}});
  ASSERT_TRUE(eventually([&] { return fs::exists(marker()); }));
  EXPECT_TRUE(eventually([&] { return !badged(); }));
  ASSERT_TRUE(relay_->monitor()->descriptorBeingInstalled());
  EXPECT_EQ(*relay_->monitor()->descriptorBeingInstalled()->productVersion, "7.1");

  wristSends({{kSUBMessageTypeKey, Value("KivraOSVersionDidChange")}});
  EXPECT_TRUE(eventually([&] { return !fs::exists(marker()); }));
  EXPECT_EQ(relay_->monitor()->descriptorBeingInstalled(), nullptr);

  // With availability alerts switched off, the badge stays as it is.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(kSUBDisableAvailabilityAlertsKey, Value(true), kSUBDefaultsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kSUBDefaultsDomain).ok());
  wristSends({{kSUBMessageTypeKey, Value("BadgeVazudaApp")}});
  wristSends({{kSUBMessageTypeKey, Value("ShowUpdateAvailable")}});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return !alerts_.empty();
  }));
  EXPECT_FALSE(badged());
}

TEST_F(UpdateRelayTest, WhileTheWristInstallsRequestsAreAnsweredHereAndTheWristHearsNothing) {
  relay_->monitor()->kivraDidBeginInstallingDescriptor(descriptor("7.1"));
  Pane asker, other;
  auto client = addPane(asker);
  addPane(other);
  ASSERT_TRUE(eventually([&] { return wristTypes().size() == 2; }));

  relay_->server()->handleClientMessage(client, {{kSUBMessageTypeKey, Value("ScanForUpdates")}}, std::nullopt);
  relay_->server()->handleClientMessage(
      client, {{kSUBMessageTypeKey, Value("StartDownload")}, {"Descriptor", SUBArchiveObject(descriptor("8.0"))}},
      std::nullopt);
  relay_->server()->handleClientMessage(client, {{kSUBMessageTypeKey, Value("UserDidAcceptTermsAndConditions")}},
                                        std::nullopt);
  relay_->server()->handleClientMessage(client, {{kSUBMessageTypeKey, Value("QueryManagerState")}}, std::nullopt);
  relay_->server()->handleClientMessage(client, {{kSUBMessageTypeKey, Value("PurgeUpdate")}}, std::nullopt);

  auto scan = other.last("ScanResult");
  ASSERT_TRUE(scan);
  EXPECT_EQ(SUBUnarchiveErrorForKey(*scan, "Error")->code(), 21);
  auto download = other.last("DownloadProgress");
  ASSERT_TRUE(download);
  EXPECT_EQ(*SUBUnarchiveObjectForKey<SUBDownload>(*download, "Download")->descriptor->productVersion, "8.0");
  // The state and purge answers go to the asker alone, as messages without a type.
  std::lock_guard lock(asker.mutex);
  ASSERT_GE(asker.messages.size(), 4u);
  const Dictionary& state = asker.messages[asker.messages.size() - 2];
  EXPECT_EQ(state.get("ManagerState").asInt64(), 10);
  EXPECT_EQ(*SUBUnarchiveObjectForKey<SUBDescriptor>(state, "Descriptor")->productVersion, "7.1");
  EXPECT_EQ(SUBUnarchiveErrorForKey(asker.messages.back(), "Error")->code(), 21);
  // A third pane's AddClient goes to the wrist after anything the requests above sent it.
  Pane third;
  addPane(third);
  ASSERT_TRUE(eventually([&] { return wristTypes().size() >= 3; }));
  EXPECT_EQ(wristTypes(), (std::vector<std::string>{"AddClient", "AddClient", "AddClient"}));
}

TEST_F(UpdateRelayTest, OnlyExactRequestTypesAreRelayed) {
  Pane pane;
  auto client = addPane(pane);
  for (const char* type : {"InstallUpdateX", "Install", "ScanForUpdates "}) {
    relay_->server()->handleClientMessage(client, {{kSUBMessageTypeKey, Value(type)}}, std::nullopt);
  }
  relay_->server()->handleClientMessage(client, {{kSUBMessageTypeKey, Value("InstallUpdate")}}, std::nullopt);
  // The last request goes out after whatever the others would have sent.
  ASSERT_TRUE(eventually([&] { return !wristTypes().empty() && wristTypes().back() == "InstallUpdate"; }));
  EXPECT_EQ(wristTypes(), (std::vector<std::string>{"AddClient", "InstallUpdate"}));
}

TEST_F(UpdateRelayTest, TheWristIsToldToInstallOnlyWhenTheUserSaysYes) {
  const struct {
    std::optional<SUBAlertResponse> answer;
    bool installs;
  } cases[] = {
      {SUBAlertResponse::AlternateButton, false},
      {std::nullopt, false},  // the alert could not be shown
      {SUBAlertResponse::DefaultButton, true},
  };
  std::size_t shown = 0;
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      answer_ = c.answer;
    }
    wristSends({{kSUBMessageTypeKey, Value("UnlockCompanion")}, {"Descriptor", SUBArchiveObject(descriptor())}});
    ++shown;
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex_);
      return alerts_.size() == shown;
    }));
    if (c.installs) {
      ASSERT_TRUE(eventually([&] { return !wristTypes().empty(); }));
      std::lock_guard lock(mutex_);
      EXPECT_EQ(opened_, (std::vector<std::string>{kSUBSoftwareUpdatePaneURL}));
    }
  }
  // A pane's AddClient goes to the wrist after whatever the answers above sent it: the one
  // yes installs, the no and the alert not shown send nothing.
  Pane pane;
  addPane(pane);
  ASSERT_TRUE(eventually([&] { return !wristTypes().empty() && wristTypes().back() == "AddClient"; }));
  EXPECT_EQ(wristTypes(), (std::vector<std::string>{"InstallUpdate", "AddClient"}));
}

TEST_F(UpdateRelayTest, WristRequestsGetTheirAnswersAndBadOnesAClearError) {
  auto logs = std::make_shared<LogLines>();
  platform::log::addSink(logs);
  platform::log::setShowPrivate(true);
  // Unknown, prefixed or typeless requests, and garbage, are refused with code 1.
  for (const Dictionary& bad : {Dictionary{{kSUBMessageTypeKey, Value("FetchDocumentationNow")}},
                                Dictionary{{"Passcode", Value("135790")}}, Dictionary{{kSUBMessageTypeKey, Value(7)}}}) {
    auto reply = replyTo(wristSends(bad, true));
    ASSERT_TRUE(reply);
    auto error = SUBUnarchiveErrorForKey(*reply, "Error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
  }
  msg::PeerEndpoint::SendParameters raw;
  raw.payloadKind = msg::wire::PayloadKind::Data;
  raw.expectsResponse = true;
  auto garbage = replyTo(wrist_->send(kSUBMessagingService, 0, Data{'x', 'y'}, raw));
  ASSERT_TRUE(garbage);
  EXPECT_EQ(SUBUnarchiveErrorForKey(*garbage, "Error")->localizedDescription(), "Unparseable RVX message");

  // Documentation without a descriptor: code 1, no lookup.
  auto missing = replyTo(wristSends({{kSUBMessageTypeKey, Value("FetchDocumentation")}}, true));
  ASSERT_TRUE(missing);
  EXPECT_EQ(SUBUnarchiveErrorForKey(*missing, "Error")->code(), 1);
  EXPECT_EQ(relay_->fetcher()->queriesRun(), 0u);

  // The lock state, archived as a number.
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  auto lock = replyTo(wristSends({{kSUBMessageTypeKey, Value("GetCompanionLockState")}}, true));
  ASSERT_TRUE(lock && lock->get("CompanionLockState").asData());
  EXPECT_EQ(platform::archive::KeyedUnarchiver::unarchiveRootValue(*lock->get("CompanionLockState").asData())->asInt64(), 1);

  // Paired unlock off: the passcode note is shown and the answer comes at once; a note
  // that cannot be shown is answered with an error rather than silence.
  auto supported = replyTo(wristSends({{kSUBMessageTypeKey, Value("CreateStashBag")}}, true));
  ASSERT_TRUE(supported);
  EXPECT_EQ(supported->get("CreateStashBagResponse").stringValue(), "MorrinNotSupported");
  {
    std::lock_guard guard(mutex_);
    answer_.reset();
  }
  auto unshown = replyTo(wristSends({{kSUBMessageTypeKey, Value("CreateStashBag")}}, true));
  ASSERT_TRUE(unshown);
  EXPECT_EQ(SUBUnarchiveErrorForKey(*unshown, "Error")->code(), 17);
  // Unlock enabled with this wrist, as morrind pairs for it: the locked phone cannot
  // stage a stash bag (the unlock manager's reason underneath), the unlocked one can.
  {
    std::lock_guard guard(mutex_);
    answer_ = SUBAlertResponse::DefaultButton;
  }
  ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "2468").ok());
  ASSERT_EQ(enableUnlock(wristBluetoothID_, "2468"), std::nullopt);
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  auto failed = replyTo(wristSends({{kSUBMessageTypeKey, Value("CreateStashBag")}}, true));
  ASSERT_TRUE(failed);
  auto staging = SUBUnarchiveErrorForKey(*failed, "Error");
  ASSERT_TRUE(staging);
  EXPECT_EQ(staging->code(), 17);
  ASSERT_TRUE(SUBUnderlyingError(*staging));
  EXPECT_EQ(SUBUnderlyingError(*staging)->domain(), platform::device::kUnlockErrorDomain);
  EXPECT_EQ(SUBUnderlyingError(*staging)->code(), platform::device::kUnlockErrorLocked);
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  auto staged = replyTo(wristSends({{kSUBMessageTypeKey, Value("CreateStashBag")}}, true));
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->get("CreateStashBagResponse").stringValue(), "CreatedStashBag") << Value(*staged).description();
  EXPECT_EQ(platform::device::UnlockManager::record().stashBagCount, 1);
  auto& defaults = platform::UserDefaults::shared();

  // The ticket reaches the active device; a refused ticket names the library's status.
  auto ticket = replyTo(wristSends({{kSUBMessageTypeKey, Value("RetrieveSsoToken")}}, true));
  ASSERT_TRUE(ticket && ticket->get("SsoToken").asData()) << (ticket ? Value(*ticket).description() : "none");
  ASSERT_TRUE(defaults.setAppValue("TicketStatus", Value(-42), kSUBVantorelDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kSUBVantorelDomain).ok());
  auto refused = replyTo(wristSends({{kSUBMessageTypeKey, Value("RetrieveSsoToken")}}, true));
  ASSERT_TRUE(refused);
  auto ticketError = SUBUnarchiveErrorForKey(*refused, "Error");
  ASSERT_TRUE(ticketError);
  EXPECT_EQ(ticketError->code(), 14);
  EXPECT_NE(ticketError->localizedDescription().find("-42"), std::string::npos);

  platform::log::removeSink(logs);
  platform::log::setShowPrivate(false);
  EXPECT_EQ(logs->text().find("135790"), std::string::npos) << "a passcode reached the log";
}

TEST(MorrinManagerTest, SupportAndStashBagAreTheUnlockManagersAnswersForTheDefaultPairedDevice) {
  platform::testing::TemporaryDeviceRoot root("morrin-manager");
  namespace dev = platform::device;
  auto& unlock = dev::UnlockManager::sharedInstance();
  ASSERT_TRUE(dev::ProfileConnection::sharedConnection().changePasscodeFrom("", "1357").ok());
  const std::string wrist = "5E1F0A3B-0000-4000-8000-0000000000B7";
  const std::string other = "5E1F0A3B-0000-4000-8000-0000000000C8";
  std::mutex deviceMutex;
  std::string defaultDevice;
  SUBMorrinManager manager([&] {
    std::lock_guard lock(deviceMutex);
    return defaultDevice;
  });

  constexpr std::int64_t kNone = 0;
  const struct {
    const char* name;
    std::string enabledWith;  // empty: unlock not enabled
    std::string defaultDevice;
    bool locked;
    bool failQuery;
    bool refuseStashBag;
    bool supported;
    std::int64_t queryUnderlying;  // the unlock manager's code under error 17
    std::int64_t stashUnderlying;
  } cases[] = {
      {"never enabled", "", wrist, false, false, false, false, kNone, dev::kUnlockErrorNotEnabled},
      {"enabled with the default device", wrist, wrist, false, false, false, true, kNone, kNone},
      {"enabled with another device", other, wrist, false, false, false, false, kNone, dev::kUnlockErrorNotEnabled},
      {"no default paired device", wrist, "", false, false, false, false, kNone, dev::kUnlockErrorNotEnabled},
      {"phone locked", wrist, wrist, true, false, false, true, kNone, dev::kUnlockErrorLocked},
      {"the query fails", wrist, wrist, false, true, false, false, dev::kUnlockErrorRefused, kNone},
      {"the stash bag is refused", wrist, wrist, false, false, true, true, kNone, dev::kUnlockErrorRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlock.disableUnlockWithDevice();
    ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
    if (!c.enabledWith.empty()) {
      ASSERT_EQ(enableUnlock(c.enabledWith, "1357"), std::nullopt);
    }
    ASSERT_TRUE(dev::UnlockManager::setFailQuery(c.failQuery).ok());
    ASSERT_TRUE(dev::UnlockManager::setRefuseStashBag(c.refuseStashBag).ok());
    ASSERT_TRUE(platform::keybag::setLockState(c.locked ? platform::keybag::LockState::Locked
                                                        : platform::keybag::LockState::Unlocked)
                    .ok());
    {
      std::lock_guard lock(deviceMutex);
      defaultDevice = c.defaultDevice;
    }

    // An error never comes with "supported"; each error is 17 over the manager's own.
    bool supported = true;
    auto queried = awaitUnlock([&](auto done) {
      manager.supportsMorrin([done](bool answer, const std::optional<platform::Error>& error) { done(answer, error); });
    }, &supported);
    EXPECT_EQ(supported, c.supported);
    auto check = [](const std::optional<platform::Error>& error, std::int64_t underlying) {
      if (underlying == kNone) {
        EXPECT_EQ(error, std::nullopt) << error->description();
        return;
      }
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), 17);
      auto under = SUBUnderlyingError(*error);
      ASSERT_TRUE(under);
      EXPECT_EQ(under->domain(), dev::kUnlockErrorDomain);
      EXPECT_EQ(under->code(), underlying);
    };
    check(queried, c.queryUnderlying);
    auto staged = awaitUnlock([&](auto done) {
      manager.stageStashBag([done](const std::optional<platform::Error>& error) { done(!error, error); });
    });
    check(staged, c.stashUnderlying);
  }
  // Only the two stagings that succeeded were established.
  EXPECT_EQ(dev::UnlockManager::record().stashBagCount, 2);
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
}

TEST(InstallationMonitorTest, TheMarkerExpiresAfterNinetyMinutesAndIsReadOncePerProcess) {
  platform::testing::TemporaryDeviceRoot root("install-marker");
  const fs::path store = platform::files::devicePath("/var/pairing");
  fs::create_directories(store);
  std::optional<SUBPairedDeviceInfo> device = SUBPairedDeviceInfo{"P", store.string(), "W", std::nullopt};
  double now = 1'800'000'000;
  platform::Date::setNowSource([&] { return now; });
  SUBInstallationMonitor writer([&] { return device; });
  writer.kivraDidBeginInstallingDescriptor(descriptor("7.1"));
  now += 100;
  writer.kivraDidBeginInstallingDescriptor(descriptor("9.9"));  // the first marker stays

  // A restarted daemon reads the marker on its first request.
  SUBInstallationMonitor restarted([&] { return device; });
  now += 5399 - 100;
  auto installing = restarted.descriptorBeingInstalled();
  ASSERT_TRUE(installing);
  EXPECT_EQ(*installing->productVersion, "7.1");
  now += 1;
  EXPECT_EQ(restarted.descriptorBeingInstalled(), nullptr);
  EXPECT_FALSE(fs::exists(store / kSUBInstallMarkerName));

  // A damaged marker answers nothing and is set aside, so a new one can be written.
  std::ofstream(store / kSUBInstallMarkerName) << "not a property list";
  SUBInstallationMonitor damaged([&] { return device; });
  EXPECT_EQ(damaged.descriptorBeingInstalled(), nullptr);
  damaged.kivraDidBeginInstallingDescriptor(descriptor("8.0"));
  EXPECT_EQ(*SUBInstallationMonitor([&] { return device; }).descriptorBeingInstalled()->productVersion, "8.0");

  // Without an active device nothing is written or read.
  device.reset();
  SUBInstallationMonitor none([&] { return device; });
  none.kivraDidBeginInstallingDescriptor(descriptor());
  EXPECT_EQ(none.descriptorBeingInstalled(), nullptr);
  platform::Date::setNowSource({});
}

TEST(UpdateAlertsTest, EachErrorChoosesItsAlertOrNone) {
  platform::testing::TemporaryDeviceRoot root("update-alerts");
  auto withUnderlying = [](std::int64_t code, const char* domain, std::int64_t underlyingCode) {
    return SUBMakeError(code, platform::Error(domain, underlyingCode), "e");
  };
  const struct {
    const char* name;
    bool download;
    platform::Error error;
    std::optional<std::string> header;
  } cases[] = {
      {"7", true, SUBMakeError(7, std::nullopt, "e"), "GENERIC_DOWNLOAD_HEADER"},
      {"9", true, SUBMakeError(9, std::nullopt, "e"), "GENERIC_DOWNLOAD_HEADER"},
      {"10 service", true, withUnderlying(10, kSUBSoftwareUpdateServiceErrorDomain, 1), "VERIFICATION_HEADER"},
      {"10 other", true, withUnderlying(10, "Elsewhere", 1), std::nullopt},
      {"23", true, SUBMakeError(23, std::nullopt, "e"), std::nullopt},
      {"25 none", true, SUBMakeError(25, std::nullopt, "e"), std::nullopt},
      {"install 24", false, SUBMakeError(24, std::nullopt, "e"), std::nullopt},
      {"install 18", false, SUBMakeError(18, std::nullopt, "e"), std::nullopt},
      {"install verification", false, withUnderlying(3, kSUBSoftwareUpdateServiceErrorDomain, 2), "VERIFICATION_HEADER"},
      {"install other", false, withUnderlying(3, "Elsewhere", 2), "INSTALLATION_HEADER"},
  };
  for (const auto& c : cases) {
    auto alert = c.download ? SUBUserNotification::alertForDownloadAndPrepareError(c.error)
                            : SUBUserNotification::alertForInstallationError(c.error);
    EXPECT_EQ(alert ? std::optional<std::string>(alert->header) : std::nullopt, c.header) << c.name;
  }
  auto space = SUBUserNotification::alertForInstallationError(
      SUBMakeErrorWithUserInfo(25, {{SUBRequiredDiskSpaceKey, Value(static_cast<std::uint64_t>(1500000000))}},
                               std::nullopt, "e"));
  ASSERT_TRUE(space);
  EXPECT_NE(space->message.find("1.5 GB"), std::string::npos);
  EXPECT_EQ(space->url, std::string(kSUBUsagePaneURL));

  auto paused = [](bool charger, std::int64_t code) {
    auto d = std::make_shared<SUBDescriptor>();
    d->denialReasons = platform::Error(SUBPrognelDenialDomain, code, {{"ChargerConnected", Value(charger)}});
    auto alert = SUBUserNotification::alertForPrognelConditions(d);
    return alert ? alert->message : std::string("none");
  };
  EXPECT_EQ(paused(false, 0x10000), "INSTALLATION_PAUSED_CHARGER");
  EXPECT_EQ(paused(true, 0x10000), "INSTALLATION_PAUSED_BATTERY");
  EXPECT_EQ(paused(true, 0x1), "none");
}

}  // namespace
}  // namespace updaterelay::update_relay

#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"

namespace updaterelay::update_relay {
namespace {

namespace su = platform::softwareupdate;

std::string text(const std::optional<Data>& data) { return data ? std::string(data->begin(), data->end()) : "<none>"; }

class DocumentationFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(assets_.addDocumentation("DOC-7", "Testwrist", "Kivra 7.1", "<p>Faster rings</p>"));
    ASSERT_TRUE(assets_.addDocumentation("DOC-8", "Testwrist", "Kivra 8", "<p>Later</p>"));
    ASSERT_TRUE(assets_.writeCatalogue());
    server_.serveDirectory("/", assets_.root());
    ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/assets.pem")).ok());
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerURLKey, Value(server_.url("/")), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerCAFileKey, Value("/var/anchors/assets.pem"), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(su::kSUSettingsDomain).ok());
  }

  struct Answer {
    std::shared_ptr<SUBDocumentation> documentation;
    std::optional<platform::Error> error;
  };
  // Starts `count` fetches for the descriptor at once and waits for every answer.
  std::vector<Answer> fetch(const std::shared_ptr<SUBDescriptor>& d, int count = 1) {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Answer> answers;
    for (int i = 0; i < count; ++i) {
      fetcher_->fetchDocumentationForDescriptor(d, false, [&](const std::shared_ptr<SUBDocumentation>& documentation,
                                                              const std::optional<platform::Error>& error) {
        std::lock_guard lock(mutex);
        answers.push_back({documentation, error});
        done.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(60), [&] { return static_cast<int>(answers.size()) == count; });
    return answers;
  }
  std::size_t serverRequests(const std::string& suffix) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path.size() >= suffix.size() && r.path.ends_with(suffix);
    return n;
  }

  platform::testing::TemporaryDeviceRoot root_{"documentation-fetcher"};
  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server_{certificate_};
  su::testing::AssetServerFixture assets_{platform::files::devicePath("/srv/assets")};
  std::optional<SUBPairedDeviceInfo> device_ = SUBPairedDeviceInfo{"P", "/var/p", "Testwrist", std::nullopt};
  std::shared_ptr<SUBDocumentationFetcher> fetcher_ =
      std::make_shared<SUBDocumentationFetcher>([this] { return device_; });
};

TEST_F(DocumentationFetcherTest, ConcurrentRequestsShareOneDownloadAndTheLastAnswerIsRemembered) {
  auto answers = fetch(descriptor(), 3);
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) {
    ASSERT_TRUE(a.documentation && !a.error) << (a.error ? a.error->description() : "");
    EXPECT_TRUE(a.documentation->isEqual(*answers.front().documentation));
  }
  EXPECT_EQ(text(answers.front().documentation->releaseNotes()), "<p>Faster rings</p>");
  EXPECT_EQ(serverRequests("catalog.plist"), 1u);
  EXPECT_EQ(serverRequests("doc-DOC-7.zip"), 1u);

  // Remembered: no catalogue, no server.
  const std::size_t queries = fetcher_->queriesRun();
  ASSERT_TRUE(fetch(descriptor()).front().documentation);
  EXPECT_EQ(fetcher_->queriesRun(), queries);

  // Another update's documentation replaces it; purging for that update drops DOC-7's asset.
  auto later = descriptor("8.0");
  later->documentationID = "DOC-8";
  ASSERT_TRUE(fetch(later).front().documentation);
  std::mutex mutex;
  std::condition_variable changed;
  bool purged = false;
  fetcher_->purgeAssetsNotMatchingDescriptor(later, [&] {
    std::lock_guard lock(mutex);
    purged = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return purged; }));
  }
  const auto dir = su::SUAssetCatalogue::assetsDirectory(su::kSUDocumentationAssetType);
  EXPECT_FALSE(fs::exists(dir / "doc-DOC-7.asset"));
  EXPECT_TRUE(fs::exists(dir / "doc-DOC-8.asset"));
}

TEST_F(DocumentationFetcherTest, FailuresAreClearAndTheNextRequestTriesAgain) {
  device_.reset();
  auto none = fetch(descriptor()).front();
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->code(), 5);
  device_ = SUBPairedDeviceInfo{"P", "/var/p", "Testwrist", std::nullopt};
  EXPECT_TRUE(fetch(descriptor()).front().documentation);

  auto unknown = descriptor("9.0");
  unknown->documentationID = "DOC-404";
  EXPECT_EQ(fetch(unknown).front().error->code(), 6);
  auto withoutID = descriptor("9.1");
  withoutID->documentationID.reset();
  EXPECT_EQ(fetch(withoutID).front().error->code(), 6);

  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(su::kSUFailDownloadsKey, Value(true), su::kSUSettingsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(su::kSUSettingsDomain).ok());
  auto later = descriptor("8.0");
  later->documentationID = "DOC-8";
  EXPECT_EQ(fetch(later).front().error->code(), 7);
}

TEST_F(DocumentationFetcherTest, ADownloadAnEarlierProcessLeftHalfDoneIsResumedFromTheServer) {
  const auto dir = su::SUAssetCatalogue::assetsDirectory(su::kSUDocumentationAssetType);
  fs::create_directories(dir / "doc-DOC-7.partial" / "en.lproj");
  // The phone has nothing to resume from (an interrupted download without an installed copy
  // lists nothing); the server's entry is resumed.
  auto answer = fetch(descriptor()).front();
  ASSERT_TRUE(answer.documentation && !answer.error) << (answer.error ? answer.error->description() : "");
  EXPECT_EQ(text(answer.documentation->releaseNotes()), "<p>Faster rings</p>");
  EXPECT_EQ(serverRequests("doc-DOC-7.zip"), 1u);
  EXPECT_FALSE(fs::exists(dir / "doc-DOC-7.partial"));
  EXPECT_TRUE(fs::exists(dir / "doc-DOC-7.asset"));
}

TEST_F(DocumentationFetcherTest, WithTheGateClosedTheServerSettingIsNeverTouched) {
  auto& defaults = platform::UserDefaults::shared();
  const std::string key = std::string("DefaultAssetServerURL:") + su::kSUDocumentationAssetType;
  ASSERT_TRUE(fetch(descriptor()).front().documentation);
  auto answered = std::make_shared<platform::dispatch::Semaphore>();
  fetcher_->fetchDocumentationForDescriptor(descriptor("9.9"), false, true, std::string("https://127.0.0.2/"),
                                            [answered](const auto&, const auto&) { answered->signal(); });
  ASSERT_TRUE(answered->wait(60));
  (void)defaults.synchronize(su::kSUSettingsDomain);
  EXPECT_TRUE(defaults.copyAppValue(key, su::kSUSettingsDomain).isNull());
}

}  // namespace
}  // namespace updaterelay::update_relay

namespace updaterelay::update_relay {
namespace {

// A second paired device, not the active one, asks for the ticket, the badge and a type
// nobody takes: none is handled or answered, while the active device's request is.
TEST_F(UpdateRelayTest, RequestsFromADeviceThatIsNotTheActiveOneAreRefused) {
  auto logs = std::make_shared<LogLines>();
  platform::log::addSink(logs);
  auto other = msg::LoopbackLink::identity("Otherwrist");
  link_.engine()->addPairedDevice(*other.nsuuid, true, false);
  auto stranger = link_.connectPeer(std::move(other));
  std::mutex mutex;
  std::vector<msg::PeerEndpoint::Incoming> answers;
  stranger->setDefaultHandler([&](const msg::PeerEndpoint::Incoming& m) {
    std::lock_guard lock(mutex);
    answers.push_back(m);
  });
  const Dictionary requests[] = {
      {{kSUBMessageTypeKey, Value("RetrieveSsoToken")}},
      {{kSUBMessageTypeKey, Value("BadgeVazudaApp")}},
      {{kSUBMessageTypeKey, Value("FetchDocumentationNow")}},
  };
  msg::PeerEndpoint::SendParameters parameters;
  parameters.payloadKind = msg::wire::PayloadKind::Message;
  parameters.expectsResponse = true;
  for (const auto& request : requests) {
    auto bytes = platform::plist::encode(Value(request), platform::plist::Format::Binary);
    ASSERT_FALSE(stranger->send(kSUBMessagingService, 0, *bytes, parameters).empty());
  }
  EXPECT_TRUE(eventually([&] {
    const std::string text = logs->text();
    std::size_t refused = 0;
    for (auto at = text.find("not the active paired device"); at != std::string::npos;
         at = text.find("not the active paired device", at + 1)) {
      ++refused;
    }
    return refused == std::size(requests);
  }));
  // The paired device's own request is answered after them: the stranger's were not.
  auto ticket = replyTo(wristSends({{kSUBMessageTypeKey, Value("RetrieveSsoToken")}}, true));
  ASSERT_TRUE(ticket && ticket->get("SsoToken").asData());
  EXPECT_FALSE(badged());
  platform::log::removeSink(logs);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(answers.empty()) << answers.size() << " answers reached the other device";
}

// The passcode a status message carries is relayed to the panes as it came, and is never
// written to the log, even with private values shown.
TEST_F(UpdateRelayTest, APasscodeIsRelayedButNeverLogged) {
  auto logs = std::make_shared<LogLines>();
  platform::log::addSink(logs);
  platform::log::setShowPrivate(true);
  Pane pane;
  addPane(pane);
  wristSends({{kSUBMessageTypeKey, Value("InstallationCanProceed")}, {"Passcode", Value("864209")},
              {"CanProceedWithInstallation", Value(true)}});
  ASSERT_TRUE(eventually([&] { return pane.last("InstallationCanProceed").has_value(); }));
  EXPECT_EQ(pane.last("InstallationCanProceed")->get("Passcode").stringValue(), "864209");
  platform::log::removeSink(logs);
  platform::log::setShowPrivate(false);
  EXPECT_NE(logs->text().find("InstallationCanProceed"), std::string::npos);
  EXPECT_EQ(logs->text().find("864209"), std::string::npos) << "a passcode reached the log";
}

TEST_F(UpdateRelayTest, TheEndpointDropsNullValuesAndRefusesWhatNoPropertyListHolds) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<platform::Error>> results;
  auto record = [&](const std::optional<platform::Error>& error) {
    std::lock_guard lock(mutex);
    results.push_back(error);
    changed.notify_all();
  };
  relay_->endpoint()->sendMessage({{kSUBMessageTypeKey, Value("Probe")}, {"Gone", Value()}}, false, record);
  relay_->endpoint()->sendMessage({{kSUBMessageTypeKey, Value("Unsendable")}, {"Id", Value(platform::Uuid::random())}},
                                  true, record);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return results.size() == 2; }));
  }
  ASSERT_TRUE(eventually([&] { return wristTypes().size() == 1; }));
  EXPECT_EQ(wristTypes(), (std::vector<std::string>{"Probe"}));
  std::lock_guard lock(mutex_);
  auto value = platform::plist::decode(received_.front().payload);
  ASSERT_TRUE(value.ok() && value->asDictionary());
  EXPECT_FALSE(value->asDictionary()->contains("Gone"));
  EXPECT_EQ(received_.front().priority, 200);
  std::size_t refused = 0;
  for (const auto& r : results) refused += r && r->code() == 1;
  EXPECT_EQ(refused, 1u);
}

}  // namespace
}  // namespace updaterelay::update_relay

namespace updaterelay::update_relay {
namespace {

TEST(TaskSerializerTest, TasksRunInOrderAndALostCompletionDoesNotStallTheQueue) {
  SUBTaskSerializer serializer("com.orvek.kelva.test", 0.2);
  std::vector<int> order;
  std::function<void()> lost;
  EXPECT_FALSE(serializer.enqueueAsynchronousTask([&](std::function<void()> done) {
    order.push_back(1);
    lost = done;  // never called in time
  }));
  serializer.enqueueSynchronousTask([&] { order.push_back(2); });
  EXPECT_TRUE(serializer.enqueueAsynchronousTask([&](std::function<void()> done) {
    order.push_back(3);
    std::thread([done] { done(); }).detach();
  }));
  lost();  // late: harmless
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace updaterelay::update_relay

namespace updaterelay::update_relay {
namespace {

TEST(UpdateToolkitTest, ExternalPowerFollowsThePowerSourceEntryAndIsFalseWithoutOne) {
  platform::testing::TemporaryDeviceRoot root("update-toolkit-power");
  namespace device = platform::device;
  EXPECT_FALSE(SUBIsExternalPowerConnected()) << "no entry";
  ASSERT_TRUE(device::setDriverEntryBool(device::kPowerSourceEntry, "IsCharging", true).ok());
  EXPECT_FALSE(SUBIsExternalPowerConnected()) << "no such property";
  ASSERT_TRUE(device::setDriverEntryBool(device::kPowerSourceEntry, device::kPowerSourceExternalConnected, true).ok());
  EXPECT_TRUE(SUBIsExternalPowerConnected());
  ASSERT_TRUE(device::setDriverEntryBool(device::kPowerSourceEntry, device::kPowerSourceExternalConnected, false).ok());
  EXPECT_FALSE(SUBIsExternalPowerConnected());
  // A damaged file answers as no entry; names that are not plain are refused.
  ASSERT_TRUE(platform::files::writeAtomically(platform::files::devicePath(device::kDriverEntriesPhonePath),
                                               platform::dataFromString("{\"IOPMPowerSource\": "),
                                               platform::files::DataProtection::None)
                  .ok());
  EXPECT_FALSE(SUBIsExternalPowerConnected());
  EXPECT_FALSE(device::setDriverEntryBool("../IOPMPowerSource", device::kPowerSourceExternalConnected, true).ok());
}

TEST(UpdateToolkitTest, StoreDemoModeIsReadOncePerProcess) {
  platform::testing::TemporaryDeviceRoot root("update-toolkit-demo");
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(kSUBStoreDemoModeKey, Value(true), kSUBDemoSettingsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kSUBDemoSettingsDomain).ok());
  EXPECT_TRUE(SUBIsStoreDemoMode());
  ASSERT_TRUE(defaults.setAppValue(kSUBStoreDemoModeKey, Value(false), kSUBDemoSettingsDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kSUBDemoSettingsDomain).ok());
  EXPECT_TRUE(SUBIsStoreDemoMode()) << "the answer of the process's first query stands";
}

}  // namespace
}  // namespace updaterelay::update_relay
