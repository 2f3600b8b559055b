// The real link service process, a phone-side service in this process and a wrist
// device on the peer socket, exchanging a request and its response across processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXService.h"

extern char** environ;

namespace platform::messaging {
namespace {

constexpr double kWait = 20.0;  // generous: the sanitizers slow everything down
constexpr const char* kService = "com.orvek.private.velmet.bluetoothregistryclassc";

class LinkServiceProcess {
 public:
  // `errors`, when given, receives the service's log (its standard error).
  bool start(const std::filesystem::path& errors = {}) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!errors.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    char* argv[] = {const_cast<char*>(MESSAGING_LINKD_PATH), nullptr};
    int rc = posix_spawn(&pid_, MESSAGING_LINKD_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    // Wait for its "ready" line, bounded.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find("ready") == std::string::npos && ::poll(&p, 1, static_cast<int>(kWait * 1000)) > 0) {
      char buffer[64];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    return line.find("ready") != std::string::npos;
  }

  // The exit status once it ended by itself within the wait; -1 otherwise.
  int exitStatus() {
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::poll(nullptr, 0, 25);
    }
    return -1;
  }

  // Ends it at once, as a crash would: nothing of it is written out on the way.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  ~LinkServiceProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

class Waiter : public RVXServiceDelegate {
 public:
  struct Report {
    bool success;
    std::optional<Error> error;
  };
  dispatch::Semaphore reported;
  std::optional<Report> report;
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string&, bool success,
                                                  const std::optional<Error>& error) override {
    report = Report{success, error};
    reported.signal();
  }
};

std::optional<Error> awaitCall(const std::function<void(RVXCompletion)>& call) {
  dispatch::Semaphore done;
  std::optional<Error> result = makeRVXError(kRVXErrorTimedOut, "no answer");
  call([&result, done](const std::optional<Error>& error) mutable {
    result = error;
    done.signal();
  });
  if (!done.wait(kWait)) return makeRVXError(kRVXErrorTimedOut, "no answer in time");
  return result;
}

// A device root of the case's own, with no link connection carried over; both are undone
// when the case ends, after every process of the case is gone.
struct FreshDeviceRoot {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("rvx-it-" + Uuid::random().string().substr(0, 8));
  FreshDeviceRoot() {
    std::filesystem::create_directories(path);
    ::setenv("DEVICE_ROOT", path.c_str(), 1);
    LinkConnection::setCurrent(nullptr);
  }
  ~FreshDeviceRoot() {
    LinkConnection::setCurrent(nullptr);
    ::unsetenv("DEVICE_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// A wrist device as these cases pair it: a fresh identifier under `name`.
RVXDevice::Fields watchNamed(const std::string& name) {
  RVXDevice::Fields identity;
  identity.nsuuid = Uuid::random();
  identity.name = name;
  identity.maxCompatibilityVersion = 9;
  return identity;
}

std::function<std::optional<Data>()> proving(Data key) {
  return [key]() -> std::optional<Data> { return key; };
}

// Hands the device and its link key to the link service and completes its set-up, as
// quellind does at the end of a pairing: the first refusal, if any.
std::optional<Error> pairOnThePhone(const Uuid& device, const Data& key) {
  if (auto refused = awaitCall([&](auto done) { RVXLocalPairingAddPairedDevice(device, key, done, nullptr); })) {
    return refused;
  }
  return awaitCall([&](auto done) { RVXLocalPairingSetupCompletedForPairedDevice(device, done, nullptr); });
}

// The wrist's end on the peer socket, proving `key`: null unless the link service takes it
// for the paired device in time.
std::shared_ptr<PeerEndpoint> connectPairedWatch(const RVXDevice::Fields& identity, const Data& key) {
  auto peer = PeerEndpoint::connect(files::devicePath(kPeerSocketPath), identity, nullptr, proving(key));
  if (!peer.ok()) return nullptr;
  dispatch::Semaphore paired;
  (*peer)->setPairingHandler([paired](bool yes) mutable {
    if (yes) paired.signal();
  });
  if (!(*peer)->isPaired() && !paired.wait(kWait)) return nullptr;
  return *peer;
}

TEST(LinkServiceIntegrationTest, RequestAndResponseCrossTheLinkServiceProcess) {
  FreshDeviceRoot root;
  {
    LinkServiceProcess linkd;
    ASSERT_TRUE(linkd.start());

    const auto identity = watchNamed("Integration Watch");
    const Data key(32, 0x5a);
    auto peer = PeerEndpoint::connect(files::devicePath(kPeerSocketPath), identity, nullptr, proving(key));
    ASSERT_TRUE(peer.ok()) << peer.error().description();
    auto watch = *peer;
    watch->setHandler(kService, 4, PeerEndpoint::Direction::Request,
                      [weak = std::weak_ptr<PeerEndpoint>(watch)](const PeerEndpoint::Incoming& request) {
                        if (auto w = weak.lock()) w->respond(request, {0x0A, 0x02, 0x08, 0x01});
                      });
    dispatch::Semaphore requestAnswered;
    std::string answeredIdentifier;
    watch->setHandler(kService, 2, PeerEndpoint::Direction::Response, [&, requestAnswered](const auto& m) mutable {
      answeredIdentifier = m.inReplyTo;
      requestAnswered.signal();
    });

    auto added = pairOnThePhone(*identity.nsuuid, key);
    ASSERT_FALSE(added) << added->description();

    auto service = std::make_shared<RVXService>(kService);
    auto delegate = std::make_shared<Waiter>();
    auto queue = dispatch::Queue::serial("it.client");
    dispatch::Semaphore responded;
    std::shared_ptr<RVXProtobuf> response;
    service->setProtobufActionForIncomingResponsesOfType(
        [&, responded](const std::shared_ptr<RVXProtobuf>& p) mutable {
          response = p;
          responded.signal();
        },
        4);
    service->setProtobufActionForIncomingRequestsOfType(
        [&](const std::shared_ptr<RVXProtobuf>& request) {
          Dictionary options{{RVXSendMessageOptionPeerResponseIdentifierKey,
                              Value(request->context().outgoingResponseIdentifier)}};
          (void)service->sendProtobuf(RVXProtobuf({}, 2, true), {request->context().fromID}, 300, options);
        },
        2);
    service->addDelegate(delegate, queue);

    auto sent = service->sendProtobuf(RVXProtobuf({}, 4, false), {RVXDefaultPairedDevice}, 300,
                                      Dictionary{{RVXSendMessageOptionTimeoutKey, Value(30.0)}});
    ASSERT_TRUE(sent.ok()) << sent.error().description();
    ASSERT_TRUE(delegate->reported.wait(kWait));
    EXPECT_TRUE(delegate->report->success);
    ASSERT_TRUE(responded.wait(kWait));
    EXPECT_EQ(response->context().incomingResponseIdentifier, *sent);
    EXPECT_EQ(response->data(), (Data{0x0A, 0x02, 0x08, 0x01}));
    auto device = service->deviceForFromID(response->context().fromID);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->nsuuid(), identity.nsuuid);
    EXPECT_EQ(device->name(), "Integration Watch");

    // And the other way: the wrist device asks, the phone process answers.
    std::string asked = watch->send(kService, 2, {});
    ASSERT_TRUE(requestAnswered.wait(kWait));
    EXPECT_EQ(answeredIdentifier, asked);
  }
}

// The peer socket takes anyone: a process that claims the paired device without its link
// key (none, or a wrong one) is refused, and the device's own link and its record stay as
// they were; the store that holds the key is its owner's alone.
TEST(LinkServiceIntegrationTest, APeerThatCannotProveTheLinkKeyIsRefusedAndTheDeviceKeepsItsLink) {
  FreshDeviceRoot root;
  {
    LinkServiceProcess linkd;
    ASSERT_TRUE(linkd.start());
    const Data key(32, 0x17);
    const auto identity = watchNamed("Real Watch");
    ASSERT_FALSE(pairOnThePhone(*identity.nsuuid, key));
    auto real = connectPairedWatch(identity, key);
    ASSERT_NE(real, nullptr);

    // Where the link service keeps its paired devices (linkd/LinkServer.h).
    const auto store = files::devicePath("/var/mobile/Library/Messaging/PairedDevices.plist");
    auto before = files::readFile(store);
    ASSERT_TRUE(before.ok());
    struct stat info {};
    ASSERT_EQ(::stat(store.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    RVXDevice::Fields impostor = identity;
    impostor.name = "Impostor";
    struct Case {
      const char* what;
      PeerEndpoint::KeySource key;
      bool closed;  // refused outright; else it stays connected, unpaired
    };
    const Case cases[] = {{"no key", nullptr, false}, {"a wrong key", proving(Data(32, 0x18)), true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto fake = PeerEndpoint::connect(files::devicePath(kPeerSocketPath), impostor, nullptr, c.key);
      ASSERT_TRUE(fake.ok());
      auto impostorPeer = *fake;
      if (c.closed) {
        bool gone = false;
        for (int i = 0; i < 800 && !gone; ++i) {
          gone = !impostorPeer->isConnected();
          if (!gone) ::poll(nullptr, 0, 25);  // the service closes it; nothing to wait on here
        }
        EXPECT_TRUE(gone);
      } else {
        dispatch::Semaphore acked;
        std::int64_t status = 0;
        impostorPeer->setAckHandler([&status, acked](const std::string&, std::int64_t s) mutable {
          status = s;
          acked.signal();
        });
        impostorPeer->send(kService, 2, {});
        ASSERT_TRUE(acked.wait(kWait));
        EXPECT_EQ(status, kRVXErrorNotPaired);
      }
      EXPECT_FALSE(impostorPeer->isPaired());
      impostorPeer->disconnect();
    }

    // The real device still has its link: a message of the phone reaches it, and its
    // record keeps its name.
    auto service = std::make_shared<RVXService>(kService);
    auto delegate = std::make_shared<Waiter>();
    service->addDelegate(delegate, dispatch::Queue::serial("it.client"));
    dispatch::Semaphore arrived;
    real->setHandler(kService, 7, PeerEndpoint::Direction::Request, [arrived](const auto&) mutable { arrived.signal(); });
    auto sent = service->sendProtobuf(RVXProtobuf({}, 7, false), {RVXDefaultPairedDevice}, 300,
                                      Dictionary{{RVXSendMessageOptionTimeoutKey, Value(30.0)}});
    ASSERT_TRUE(sent.ok());
    ASSERT_TRUE(arrived.wait(kWait));
    ASSERT_TRUE(delegate->reported.wait(kWait));
    EXPECT_TRUE(delegate->report->success);
    EXPECT_TRUE(real->isConnected());
    auto devices = service->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.front()->name(), "Real Watch");
    EXPECT_TRUE(devices.front()->isConnected());
    auto after = files::readFile(store);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*after, *before);
    real->disconnect();
  }
}

// A second link service on the same device root leaves at once; the first keeps its
// sockets and its devices.
TEST(LinkServiceIntegrationTest, ASecondLinkServiceOnTheSameDeviceRootExits) {
  FreshDeviceRoot root;
  {
    LinkServiceProcess first;
    ASSERT_TRUE(first.start());
    const Uuid device = Uuid::random();
    ASSERT_FALSE(awaitCall([&](auto done) { RVXLocalPairingAddPairedDevice(device, done, nullptr); }));
    ASSERT_FALSE(awaitCall([&](auto done) { RVXLocalPairingSetupCompletedForPairedDevice(device, done, nullptr); }));

    LinkServiceProcess second;
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.exitStatus(), EXIT_FAILURE);

    // A new client reaches the first service, which still has the device.
    LinkConnection::setCurrent(nullptr);
    dispatch::Semaphore listed;
    std::vector<Uuid> devices;
    RVXLocalPairingGetPairedDevicesWithCompletionBlock(
        [&, listed](const std::vector<Uuid>& found, const std::optional<Error>&) mutable {
          devices = found;
          listed.signal();
        },
        nullptr);
    ASSERT_TRUE(listed.wait(kWait));
    EXPECT_EQ(devices, std::vector<Uuid>{device});
  }
}

// A second watch paired while the first is the routed one: adding it leaves the first
// routed (nothing is moved until the phone says so); connecting it routes the service to it.
TEST(LinkServiceIntegrationTest, ConnectingASecondPairedDeviceRoutesTheServiceToIt) {
  FreshDeviceRoot root;
  LinkServiceProcess linkd;
  ASSERT_TRUE(linkd.start());
  const Uuid first = Uuid::random(), second = Uuid::random();
  ASSERT_FALSE(awaitCall([&](auto done) { RVXLocalPairingAddPairedDevice(first, done, nullptr); }));
  ASSERT_FALSE(awaitCall([&](auto done) { RVXLocalPairingSetupCompletedForPairedDevice(first, done, nullptr); }));
  auto service = std::make_shared<RVXService>(kService);
  auto routed = [&]() -> std::optional<Uuid> {
    for (const auto& device : service->devices()) {
      if (device->isDefaultPairedDevice()) return device->nsuuid();
    }
    return std::nullopt;
  };
  auto waitForRouted = [&](const Uuid& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
    while (routed() != wanted) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::poll(nullptr, 0, 20);
    }
    return true;
  };
  ASSERT_TRUE(waitForRouted(first));

  ASSERT_FALSE(awaitCall([&](auto done) { RVXLocalPairingAddPairedDevice(second, done, nullptr); }));
  ASSERT_FALSE(awaitCall([&](auto done) { RVXLocalPairingConnectPairedDevice(first, done, nullptr); }));
  EXPECT_EQ(routed(), first) << "the add moved the routing";
  ASSERT_FALSE(awaitCall([&](auto done) { RVXLocalPairingConnectPairedDevice(second, done, nullptr); }));
  EXPECT_TRUE(waitForRouted(second));
}

// What a process of another user gets from the phone socket: it could not connect, the
// service closed the connection unread, or it kept it open.
enum class OtherUser { CannotConnect = 2, ClosedByTheService = 3, KeptOpen = 4 };

// Dials the phone socket from a child process that has become `nobody`; only system calls
// run in the child.
OtherUser dialPhoneSocketAsAnotherUser() {
  const std::string path = files::devicePath(kPhoneSocketPath).string();
  pid_t pid = ::fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    // The service either closes the connection at once or waits for this end's frames.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) > 0) {
      char byte;
      if (::read(fd, &byte, 1) <= 0) ::_exit(3);
    }
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<OtherUser>(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The phone socket adds and removes paired devices and their link keys: a process of
// another user reaches it neither through the folder the service keeps it in (made this
// user's alone whatever the umask) nor, should that folder be opened up, through the
// socket, whose service asks the system who connected. This user's clients still do.
TEST(LinkServiceIntegrationTest, ThePhoneSocketIsClosedToProcessesOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  FreshDeviceRoot root;
  {
    LinkServiceProcess linkd;
    // A permissive umask, as a launcher may leave it.
    const mode_t before = ::umask(0);
    const bool started = linkd.start();
    ::umask(before);
    ASSERT_TRUE(started);
    const auto folder = files::devicePath(kPhoneSocketPath).parent_path();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(dialPhoneSocketAsAnotherUser(), OtherUser::CannotConnect);

    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(files::devicePath(kPhoneSocketPath).c_str(), 0777), 0);
    EXPECT_EQ(dialPhoneSocketAsAnotherUser(), OtherUser::ClosedByTheService);

    const Uuid device = Uuid::random();
    EXPECT_FALSE(awaitCall([&](auto done) { RVXLocalPairingAddPairedDevice(device, Data(32, 0x21), done, nullptr); }));
    EXPECT_FALSE(awaitCall([&](auto done) { RVXLocalPairingSetupCompletedForPairedDevice(device, done, nullptr); }));
    dispatch::Semaphore listed;
    std::vector<Uuid> devices;
    RVXLocalPairingGetPairedDevicesWithCompletionBlock(
        [&, listed](const std::vector<Uuid>& found, const std::optional<Error>&) mutable {
          devices = found;
          listed.signal();
        },
        nullptr);
    ASSERT_TRUE(listed.wait(kWait));
    EXPECT_EQ(devices, std::vector<Uuid>{device});
  }
}

// Any process of the phone's user can dial the phone socket, but only the registry daemon
// (a program the build grants the local-pairing entitlement) pairs devices and hands their
// keys over: another process that asks to add a device with a key of its own, to put its
// key on a paired device, or to complete, delete or unpair one is refused, and the device
// keeps its record and its key. What changes nothing is still answered.
TEST(LinkServiceIntegrationTest, OnlyTheRegistryDaemonChangesThePairedDevicesAndTheirKeys) {
  FreshDeviceRoot root;
  {
    LinkServiceProcess linkd;
    ASSERT_TRUE(linkd.start());
    const auto identity = watchNamed("Kept Watch");
    const Data key(32, 0x44);
    // This test program is granted the entitlement, as quellind is.
    ASSERT_FALSE(pairOnThePhone(*identity.nsuuid, key));

    const Uuid stranger = Uuid::random();
    const std::string command =
        std::string(PAIRING_IMPOSTOR_PATH) + " " + stranger.string() + " " + identity.nsuuid->string();
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string line;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) line += buffer;
    ASSERT_EQ(::pclose(out), 0) << line;
    const std::string refused = std::to_string(kRVXErrorNotEntitled);
    EXPECT_EQ(line, "add-new=" + refused + " add-over=" + refused + " setup=" + refused + " delete=" + refused +
                        " unpair=" + refused + " listed=1\n");

    dispatch::Semaphore listed;
    std::vector<Uuid> devices;
    RVXLocalPairingGetPairedDevicesWithCompletionBlock(
        [&, listed](const std::vector<Uuid>& found, const std::optional<Error>&) mutable {
          devices = found;
          listed.signal();
        },
        nullptr);
    ASSERT_TRUE(listed.wait(kWait));
    EXPECT_EQ(devices, std::vector<Uuid>{*identity.nsuuid});

    // The device's own key is still the one its peer must prove: the impostor's is not.
    auto impostor = PeerEndpoint::connect(files::devicePath(kPeerSocketPath), identity, nullptr, proving(Data(32, 0x66)));
    ASSERT_TRUE(impostor.ok());
    bool gone = false;
    for (int i = 0; i < 800 && !gone; ++i) {
      gone = !(*impostor)->isConnected();
      if (!gone) ::poll(nullptr, 0, 25);  // the service closes it; nothing to wait on here
    }
    EXPECT_TRUE(gone) << "a peer proving the impostor's key was taken for the device";
    auto real = connectPairedWatch(identity, key);
    ASSERT_NE(real, nullptr) << "the device's own key no longer pairs it";
    real->disconnect();
  }
}

// A store an earlier version wrote holds its devices without link keys. Such a device
// stays paired, and no peer is taken for it, whatever it claims to prove, until a pairing
// hands its key over; the log says so.
TEST(LinkServiceIntegrationTest, ADeviceStoredWithoutAKeyStaysPairedAndIsRefusedUntilItIsPairedAgain) {
  FreshDeviceRoot root;
  auto identity = watchNamed("Older Watch");
  identity.uniqueID = Uuid::random().string();
  identity.isSetupCompleted = true;
  {
    Dictionary stored{{"activeDevice", Value(identity.nsuuid->string())},
                      {"devices", Value(Array{Value(identity.toDictionary())})}};
    auto bytes = plist::encode(Value(std::move(stored)), plist::Format::Binary);
    ASSERT_TRUE(bytes.ok());
    const auto store = files::devicePath("/var/mobile/Library/Messaging/PairedDevices.plist");
    ASSERT_TRUE(files::createDirectory(store.parent_path(), files::Intermediates::Create).ok());
    ASSERT_TRUE(files::writeAtomically(store, *bytes, files::DataProtection::None).ok());
  }
  const auto errors = root.path / "linkd.log";
  auto logged = [&](const std::string& text) {
    std::ifstream in(errors);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).find(text) !=
           std::string::npos;
  };
  {
    LinkServiceProcess linkd;
    ASSERT_TRUE(linkd.start(errors));
    dispatch::Semaphore listed;
    std::vector<Uuid> devices;
    RVXLocalPairingGetPairedDevicesWithCompletionBlock(
        [&, listed](const std::vector<Uuid>& found, const std::optional<Error>&) mutable {
          devices = found;
          listed.signal();
        },
        nullptr);
    ASSERT_TRUE(listed.wait(kWait));
    EXPECT_EQ(devices, std::vector<Uuid>{*identity.nsuuid}) << "the device was dropped";
    EXPECT_TRUE(logged("was stored without a link key")) << "nothing says the device must be paired again";

    {
      // Any key at all: there is none to prove.
      auto claimant = PeerEndpoint::connect(files::devicePath(kPeerSocketPath), identity, nullptr, proving(Data(32, 0)));
      ASSERT_TRUE(claimant.ok());
      bool gone = false;
      for (int i = 0; i < 800 && !gone; ++i) {
        gone = !(*claimant)->isConnected();
        if (!gone) ::poll(nullptr, 0, 25);  // the service closes it; nothing to wait on here
      }
      EXPECT_TRUE(gone);
      EXPECT_FALSE((*claimant)->isPaired());
      EXPECT_TRUE(logged("it must be paired again"));
    }

    // Paired again: the pairing hands the key over, and the device that proves it is
    // taken for it.
    const Data key(32, 0x33);
    ASSERT_FALSE(awaitCall([&](auto done) { RVXLocalPairingAddPairedDevice(*identity.nsuuid, key, done, nullptr); }));
    auto real = connectPairedWatch(identity, key);
    ASSERT_NE(real, nullptr) << "the device paired again is not taken for itself";
    real->disconnect();
  }
}

// A phone process that prints each request it receives on a service (tests/helpers/
// LinkReceiver.cpp), read line by line.
class ReceiverProcess {
 public:
  bool start(const std::string& service, const char* mode = nullptr) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv = {const_cast<char*>(LINK_RECEIVER_PATH), const_cast<char*>(service.c_str())};
    if (mode) argv.push_back(const_cast<char*>(mode));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, LINK_RECEIVER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    out_ = out[0];
    return true;
  }

  // Whether it printed "got PAYLOAD" within the wait.
  bool waitFor(const std::string& payload, double seconds = kWait) {
    const std::string wanted = "got " + payload;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (std::find(lines_.begin(), lines_.end(), wanted) != lines_.end()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      partial_.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
      }
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }

  // Stops it where it is, and returns once the system says it has stopped.
  bool stop() {
    if (::kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  ~ReceiverProcess() {
    kill();
    if (out_ >= 0) ::close(out_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

// A device's message that the link service handed to a process which then died before it
// had taken it in (unread in its socket, or with its handler still running) goes to the
// next process that opens the service; what the dead process did take in does not.
TEST(LinkServiceIntegrationTest, AMessageAReceiverDiedWithIsHandedToTheNextReceiver) {
  constexpr const char* kReceived = "com.orvek.test.receiver";
  FreshDeviceRoot root;
  {
    LinkServiceProcess linkd;
    ASSERT_TRUE(linkd.start());
    const auto identity = watchNamed("Kill Watch");
    const Data key(32, 0x44);
    ASSERT_FALSE(pairOnThePhone(*identity.nsuuid, key));
    auto watch = connectPairedWatch(identity, key);
    ASSERT_NE(watch, nullptr);

    // What the device heard: the link service's acknowledgements and the receivers' word
    // that they took a message in.
    std::mutex mutex;
    std::map<std::string, std::int64_t> acked;
    std::set<std::string> taken;
    dispatch::Semaphore heard;
    watch->setAckHandler([&, heard](const std::string& identifier, std::int64_t status) mutable {
      {
        std::lock_guard lock(mutex);
        acked[identifier] = status;
      }
      heard.signal();
    });
    watch->setDeliveredHandler([&, heard](const std::string& identifier) mutable {
      {
        std::lock_guard lock(mutex);
        taken.insert(identifier);
      }
      heard.signal();
    });
    auto until = [&](const std::function<bool()>& condition) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (condition()) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        (void)heard.wait(1.0);
      }
    };
    auto send = [&](const std::string& text, bool wantsClientAck = false) {
      PeerEndpoint::SendParameters parameters;
      parameters.wantsClientAck = wantsClientAck;
      return watch->send(kReceived, 1, Data(text.begin(), text.end()), parameters);
    };

    struct Case {
      const char* what;
      const char* mode;
      bool stopped;  // stopped before the messages come; else stuck in its handler
      std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"unread in its socket", nullptr, true, {"one-1", "one-2", "one-3"}},
        {"in the middle of its handler", "stall", false, {"stall-2", "two-2", "two-3"}},
    };
    int round = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ++round;
      const std::string probe = "probe-" + std::to_string(round);
      ReceiverProcess first;
      ASSERT_TRUE(first.start(kReceived, c.mode));
      // Sent until one reaches it: it has the service open then. Taken in is known once
      // the device hears so.
      std::string probeId;
      for (int attempt = 0; attempt < 40 && probeId.empty(); ++attempt) {
        std::string id = send(probe, true);
        if (until([&] { return taken.count(id) > 0; })) probeId = id;
      }
      ASSERT_FALSE(probeId.empty()) << "the receiver never took a message in";
      ASSERT_TRUE(first.waitFor(probe));
      if (c.stopped) {
        ASSERT_TRUE(first.stop());
      }
      std::vector<std::string> ids;
      for (const auto& text : c.sent) ids.push_back(send(text));
      // The link service acknowledged each to the device: it handed them on.
      ASSERT_TRUE(until([&] {
        return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return acked.count(id) > 0; });
      }));
      for (const auto& id : ids) EXPECT_EQ(acked[id], 0) << id;
      if (!c.stopped) {
        ASSERT_TRUE(first.waitFor(c.sent.front()));
      }
      first.kill();

      ReceiverProcess second;
      ASSERT_TRUE(second.start(kReceived));
      std::vector<std::string> expected;
      for (const auto& text : c.sent) {
        ASSERT_TRUE(second.waitFor(text)) << "the messages the first receiver died with were lost";
        expected.push_back("got " + text);
      }
      // Handed over again in the order they came, and the probe, taken in, is not.
      EXPECT_EQ(second.lines(), expected);
      second.kill();
    }
  }
}

// The link service killed under long-running phone processes and started again: each
// process's connection is made again and its services are opened as they were (with the
// sub-services it serves, and one made while it was gone), the device comes back and
// messages flow both ways again. A send that awaited its report when the service died is
// reported failed, never delivered.
TEST(LinkServiceIntegrationTest, PhoneProcessesSendAndReceiveAgainOnceARestartedLinkServiceIsBack) {
  constexpr const char* kShared = "com.orvek.test.restart";
  FreshDeviceRoot root;
  LinkServiceProcess linkd;
  ASSERT_TRUE(linkd.start());
  const auto identity = watchNamed("Restart Watch");
  const Data key(32, 0x61);
  ASSERT_FALSE(pairOnThePhone(*identity.nsuuid, key));
  auto watch = connectPairedWatch(identity, key);
  ASSERT_NE(watch, nullptr);

  // Another process of the service, serving no sub-service; and this one, serving "alpha".
  ReceiverProcess other;
  ASSERT_TRUE(other.start(kShared));
  struct Reports : RVXServiceDelegate {
    std::mutex mutex;
    std::map<std::string, std::optional<Error>> sent;  // identifier -> its failure, if any
    std::vector<std::string> got;
    void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&,
                                                    const std::shared_ptr<RVXAccount>&, const std::string& identifier,
                                                    bool success, const std::optional<Error>& error) override {
      std::lock_guard lock(mutex);
      sent[identifier] = success ? std::nullopt : std::optional<Error>(error.value_or(Error()));
    }
  };
  auto delegate = std::make_shared<Reports>();
  auto service = std::make_shared<RVXService>(kShared);
  service->setSubServices({"alpha"});
  service->setProtobufActionForIncomingRequestsOfType(
      [weak = std::weak_ptr<Reports>(delegate)](const std::shared_ptr<RVXProtobuf>& request) {
        auto d = weak.lock();
        if (!d) return;
        std::lock_guard lock(d->mutex);
        d->got.emplace_back(request->data().begin(), request->data().end());
      },
      1);
  service->addDelegate(delegate, dispatch::Queue::serial("it.restart"));

  auto until = [](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::poll(nullptr, 0, 20);
    }
    return true;
  };
  auto bytes = [](const std::string& text) { return Data(text.begin(), text.end()); };
  auto sendToWatch = [&](const std::string& text) {
    return service->sendProtobuf(RVXProtobuf(bytes(text), 2, false), {RVXDefaultPairedDevice}, 300,
                                 Dictionary{{RVXSendMessageOptionTimeoutKey, Value(60.0)}});
  };
  auto watchHas = [](const std::shared_ptr<PeerEndpoint>& w, const std::string& text) {
    for (const auto& m : w->received())
      if (std::string(m.payload.begin(), m.payload.end()) == text) return true;
    return false;
  };
  // Both ways: the phone's send reaches the watch and is reported delivered; the watch's
  // message for "alpha" reaches this process alone, one for no sub-service both.
  auto exchange = [&](const std::shared_ptr<PeerEndpoint>& w, const std::string& round) {
    SCOPED_TRACE(round);
    auto sent = sendToWatch("phone-" + round);
    ASSERT_TRUE(sent.ok()) << sent.error().description();
    ASSERT_TRUE(until([&] { return watchHas(w, "phone-" + round); }));
    ASSERT_TRUE(until([&] {
      std::lock_guard lock(delegate->mutex);
      return delegate->sent.count(*sent) > 0;
    }));
    {
      std::lock_guard lock(delegate->mutex);
      EXPECT_FALSE(delegate->sent[*sent]) << delegate->sent[*sent]->description();
    }
    PeerEndpoint::SendParameters toAlpha;
    toAlpha.subService = "alpha";
    w->send(kShared, 1, bytes("alpha-" + round), toAlpha);
    w->send(kShared, 1, bytes("all-" + round));
    ASSERT_TRUE(other.waitFor("all-" + round));
    ASSERT_TRUE(until([&] {
      std::lock_guard lock(delegate->mutex);
      return std::count(delegate->got.begin(), delegate->got.end(), "alpha-" + round) == 1 &&
             std::count(delegate->got.begin(), delegate->got.end(), "all-" + round) == 1;
    }));
    EXPECT_EQ(std::count(other.lines().begin(), other.lines().end(), "got alpha-" + round), 0)
        << "the sub-service this process serves was forgotten";
  };
  // The other process has its service open once a message reaches it.
  auto reachesOther = [&](const std::shared_ptr<PeerEndpoint>& w, const std::string& round) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      const std::string probe = "probe-" + round + "-" + std::to_string(attempt);
      w->send(kShared, 1, bytes(probe));
      if (other.waitFor(probe, 0.5)) return true;
    }
    return false;
  };
  ASSERT_TRUE(reachesOther(watch, "before"));
  ASSERT_NO_FATAL_FAILURE(exchange(watch, "before"));

  // A send the watch takes and never acknowledges is still awaited when the service dies.
  watch->setDelivery(PeerEndpoint::Delivery::Drop);
  auto awaited = sendToWatch("awaited");
  ASSERT_TRUE(awaited.ok());
  linkd.kill();
  ASSERT_TRUE(until([&] {
    std::lock_guard lock(delegate->mutex);
    return delegate->sent.count(*awaited) > 0;
  }));
  {
    std::lock_guard lock(delegate->mutex);
    ASSERT_TRUE(delegate->sent[*awaited]) << "a send the link service died with was reported delivered";
    EXPECT_TRUE(delegate->sent[*awaited]->is(kRVXErrorDomain, kRVXErrorLinkUnavailable));
  }
  EXPECT_TRUE(until([&] { return service->devices().empty(); }));
  auto refused = sendToWatch("meanwhile");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(kRVXErrorDomain, kRVXErrorLinkUnavailable));
  watch.reset();
  // A service made while the link service is gone is opened once it is back.
  auto madeMeanwhile = std::make_shared<RVXService>(kService);

  ASSERT_TRUE(linkd.start());
  watch = connectPairedWatch(identity, key);
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(until([&] { return !service->devices().empty(); })) << "the device list did not come back";
  EXPECT_TRUE(until([&] { return !madeMeanwhile->devices().empty(); }));
  ASSERT_TRUE(reachesOther(watch, "after")) << "the other process's service was not open again";
  ASSERT_NO_FATAL_FAILURE(exchange(watch, "after"));
  other.kill();
}

}  // namespace
}  // namespace platform::messaging
