// Files and joined streams between this process (the phone side) and wrist-sim, through
// the real link service, on a private bus; and what happens when either end dies in the
// middle of a file or sends what it must not.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <mutex>
#include <string>

#include "platform/base/Files.h"
#include "platform/crypto/Digest.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXDeviceConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXService.h"
#include "platform/testing/ChildProcess.h"
#include "tools/wrist-sim/EchoHandler.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "tools/wrist-sim/tests/PingService.h"
#include "platform/base/testing/WaitUntil.h"

namespace wristsim::transfer_integration {
namespace {

using namespace platform;
using namespace platform::messaging;
using platform::testing::ChildProcess;

constexpr double kWait = 120.0;  // generous: 100 MiB under the sanitizers
constexpr std::uint16_t kPingType = 3;
constexpr std::size_t kLargeFile = 100u << 20;

std::optional<Error> await(const std::function<void(RVXCompletion)>& call) {
  dispatch::Semaphore done;
  auto result = std::make_shared<std::optional<Error>>(makeRVXError(kRVXErrorTimedOut, "no answer"));
  call([result, done](const std::optional<Error>& error) mutable {
    *result = error;
    done.signal();
  });
  if (!done.wait(kWait)) return makeRVXError(kRVXErrorTimedOut, "no answer in time");
  return *result;
}

// Writes `size` bytes of a pattern no two runs of which look alike; its digest in hex.
std::string writePattern(const std::filesystem::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  crypto::Hasher hasher(crypto::DigestAlgorithm::SHA256);
  std::vector<std::uint8_t> block(1 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(block.size(), size - done);
    for (std::size_t i = 0; i < n; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      block[i] = static_cast<std::uint8_t>(state);
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    hasher.update(crypto::ByteView(block.data(), n));
    done += n;
  }
  return hexString(hasher.finish());
}

class Recorder : public RVXServiceDelegate {
 public:
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override {
    note([&] { reports[identifier] = {success, error}; });
  }
  void serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<RVXService>&,
                                                           const std::shared_ptr<RVXAccount>&,
                                                           const std::string& identifier,
                                                           const RVXMessageContext&) override {
    note([&] { delivered.push_back(identifier); });
  }
  void serviceAccountIncomingResourceAtURL(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                           const std::filesystem::path& url, const Dictionary& metadata,
                                           const std::string&, const RVXMessageContext& context) override {
    auto bytes = files::readFile(url);
    std::string digest = bytes.ok() ? hexString(crypto::sha256(*bytes)) : std::string();
    note([&] { files.push_back({url, context.resourceName, digest, metadata}); });
  }
  void response(const std::shared_ptr<RVXProtobuf>& protobuf) {
    note([&] { responses[protobuf->context().incomingResponseIdentifier] = protobuf; });
  }

  // Waits (bounded) until the condition holds under the lock.
  bool awaitUntil(const std::function<bool()>& condition, double seconds = kWait) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (condition()) return true;
      }
      if (!changed.wait(seconds)) return false;
    }
  }

  struct File {
    std::filesystem::path path;
    std::string name, digest;
    Dictionary metadata;
  };
  std::mutex mutex;
  std::map<std::string, std::pair<bool, std::optional<Error>>> reports;
  std::vector<std::string> delivered;
  std::vector<File> files;
  std::map<std::string, std::shared_ptr<RVXProtobuf>> responses;
  dispatch::Semaphore changed;

 private:
  void note(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.signal();
  }
};

class TransferIntegrationTest : public ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    // The link service's refusals are read from its log.
    ::setenv("LOG_FILE", "1", 1);
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    LinkConnection::setCurrent(nullptr);
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    state_ = files::devicePath("/wrist-state");
    startWrist();
    // As a pairing without the radio hands the link key over: to the device, and with the add.
    const Data key(32, 0x3c);
    ASSERT_EQ(control("link-key " + hexString(key)), "ok link-key set");
    ASSERT_FALSE(await([&](auto done) { RVXLocalPairingAddPairedDevice(uuid_, key, done, nullptr); }));
    ASSERT_FALSE(await([&](auto done) { RVXLocalPairingSetupCompletedForPairedDevice(uuid_, done, nullptr); }));
    service_ = pingService(recorder_, queue_, kPingType);
  }

  void TearDown() override {
    service_.reset();
    if (wrist_.running()) {
      EXPECT_EQ(wrist_.stop(), 0);
    }
    LinkConnection::setCurrent(nullptr);
    linkd_.stop();
    PrivateBusTest::TearDown();
    ::unsetenv("LOG_FILE");
  }

  void startWrist() {
    std::vector<std::string> arguments = {WRIST_SIM_PATH, "--no-radio", "--name", "Test Watch", "--state-dir",
                                          state_.string()};
    if (!uuid_.isNull()) {
      arguments.push_back("--bluetooth-uuid");
      arguments.push_back(uuid_.string());
    }
    ASSERT_TRUE(wrist_.start(arguments));
    auto uuid = Uuid::parse(wrist_.readyField("uuid"));
    ASSERT_TRUE(uuid) << wrist_.readyLine();
    uuid_ = *uuid;
    control_ = wrist_.readyField("control");
  }

  void killWrist() {
    ::kill(wrist_.pid(), SIGKILL);
    wrist_.wait();
  }

  std::string control(const std::string& command) {
    auto answer = sendControlCommand(control_, command, kWait);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }

  // A field of a control answer ("key=value").
  static std::string field(const std::string& answer, const std::string& key) {
    auto at = answer.find(" " + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return answer.substr(at, answer.find(' ', at) - at);
  }

  std::optional<std::pair<bool, std::optional<Error>>> awaitReport(const std::string& id) {
    if (!recorder_->awaitUntil([&] { return recorder_->reports.count(id) > 0; })) return std::nullopt;
    std::lock_guard lock(recorder_->mutex);
    return recorder_->reports[id];
  }

  // A file long enough to be on its way for a while, and quick to make: 1.5 GiB of holes.
  static bool makeFileWithHoles(const std::filesystem::path& path) {
    if (!std::filesystem::is_directory(path.parent_path()) &&
        !files::createDirectory(path.parent_path(), files::Intermediates::Create).ok()) {
      return false;
    }
    { std::ofstream out(path, std::ios::binary); }
    std::error_code error;
    std::filesystem::resize_file(path, std::uintmax_t{1536} << 20, error);
    return !error;
  }

  // A request and its answer: the link serves.
  bool pingAnswered() {
    Dictionary options{{RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                       {RVXSendMessageOptionTimeoutKey, Value(kWait)}};
    auto sent = service_->sendProtobuf(RVXProtobuf({0x0A, 0x01, 'p'}, kPingType, false), {RVXDefaultPairedDevice}, 300,
                                       options);
    if (!sent.ok()) return false;
    return recorder_->awaitUntil([&] { return recorder_->responses.count(*sent) > 0; });
  }

  // Looks again and again (bounded) until the condition holds, for what no event tells.
  static bool pollUntil(const std::function<bool()>& condition) {
    return platform::testing::waitUntil(condition, kWait);
  }

  // The status the phone acknowledged the wrist's file (or message) with; none when no
  // acknowledgement came in time.
  std::optional<std::int64_t> awaitWristAck(const std::string& id) {
    std::string answer;
    pollUntil([&] {
      answer = control("file-ack " + id);
      return answer != "ok pending";
    });
    if (answer.rfind("ok status=", 0) != 0) return std::nullopt;
    return std::stoll(answer.substr(10));
  }

  static std::string linkdLog() {
    auto data = files::readFile(files::devicePath("/var/log/messaging-linkd.log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::size_t filesIn(const std::filesystem::path& directory) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(directory, ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  // Waits (bounded) for the event: a file under the directory (or one directory below it)
  // was written to, or, with `removal`, until no file is left there.
  bool awaitFiles(const std::filesystem::path& directory, bool removal) {
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    const std::uint32_t mask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM;
    ::inotify_add_watch(fd, directory.c_str(), mask);
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(directory, ec))
      if (e.is_directory()) ::inotify_add_watch(fd, e.path().c_str(), mask);
    auto holds = [&] {
      for (auto& e : std::filesystem::recursive_directory_iterator(directory, ec))
        if (e.is_regular_file() && (removal || e.file_size(ec) > 0)) return true;
      return false;
    };
    bool done = removal ? !holds() : holds();
    for (int round = 0; !done && round < 100000; ++round) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kWait * 1000)) <= 0) break;
      alignas(inotify_event) char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      for (auto& e : std::filesystem::directory_iterator(directory, ec))
        if (e.is_directory()) ::inotify_add_watch(fd, e.path().c_str(), mask);
      done = removal ? !holds() : holds();
    }
    ::close(fd);
    return done;
  }

  ChildProcess linkd_, wrist_;
  Uuid uuid_;
  std::filesystem::path state_;
  std::string control_;
  std::shared_ptr<RVXService> service_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("test.phone");
};

TEST_F(TransferIntegrationTest, A100MiBFileAndAJoinedStreamReachTheWristByteForByte) {
  const auto path = files::devicePath("/outgoing/backup.bin");
  ASSERT_TRUE(files::createDirectory(path.parent_path(), files::Intermediates::Create).ok());
  const std::string digest = writePattern(path, kLargeFile);
  const Dictionary metadata{{"kind", Value("backup")}, {"part", Value("1")}};
  auto id = service_->sendResourceAtURL(path, metadata, {RVXDefaultPairedDevice}, 200, {});
  ASSERT_TRUE(id.ok()) << id.error().description();
  auto report = awaitReport(*id);
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->first) << (report->second ? report->second->description() : "");
  EXPECT_EQ(control("files"), "ok count=1");
  const std::string kept = control("file 1");
  EXPECT_EQ(field(kept, "service"), kPingService);
  EXPECT_EQ(field(kept, "name"), "backup.bin");
  EXPECT_EQ(field(kept, "length"), std::to_string(kLargeFile));
  EXPECT_EQ(field(kept, "sha256"), digest);
  EXPECT_NE(kept.find("\"kind\":\"backup\""), std::string::npos) << kept;
  EXPECT_NE(kept.find("\"part\":\"1\""), std::string::npos) << kept;
  EXPECT_FALSE(std::filesystem::exists(state_ / "received" / "backup.bin"));  // never the sender's name

  // A joined stream: what goes in comes out at the wrist, which answers its count and digest.
  ASSERT_EQ(control("stream S-joined"), "ok opening S-joined");
  auto device = service_->devices().at(0);
  dispatch::Semaphore joined;
  std::optional<Error> failure;
  int socket = -1;
  auto connection = RVXDeviceConnection::initSocketWithDevice(
      device, {{RVXOpenSocketOptionStreamNameKey, Value("S-joined")}},
      [&](int fd, const std::optional<Error>& error) {
        socket = fd;
        failure = error;
        joined.signal();
      },
      queue_);
  ASSERT_TRUE(joined.wait(kWait));
  ASSERT_FALSE(failure) << failure->description();
  crypto::Hasher hasher(crypto::DigestAlgorithm::SHA256);
  std::vector<std::uint8_t> block(256 * 1024);
  const std::size_t streamed = 16u << 20;
  for (std::size_t done = 0; done < streamed; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>((done + i) * 2654435761u >> 13);
    hasher.update(crypto::ByteView(block.data(), block.size()));
    for (std::size_t sent = 0; sent < block.size();) {
      ssize_t n = ::write(socket, block.data() + sent, block.size() - sent);
      ASSERT_GT(n, 0);
      sent += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(socket, SHUT_WR);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(socket, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(answer, std::to_string(streamed) + " " + hexString(hasher.finish()) + "\n");
  connection->close();
}

TEST_F(TransferIntegrationTest, AReplyFindsItsRequestAndAClientAcknowledgementComesOnlyWhenAskedFor) {
  Dictionary expects{{RVXSendMessageOptionExpectsPeerResponseKey, Value(true)}};
  Dictionary wants = expects;
  wants.set(RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true));
  auto plain = service_->sendProtobuf(RVXProtobuf({0x0A, 0x01, 'a'}, kPingType, false), {RVXDefaultPairedDevice}, 200, expects);
  auto asked = service_->sendProtobuf(RVXProtobuf({0x0A, 0x01, 'b'}, kPingType, false), {RVXDefaultPairedDevice}, 200, wants);
  ASSERT_TRUE(plain.ok() && asked.ok());
  ASSERT_TRUE(recorder_->awaitUntil([&] {
    return recorder_->responses.count(*plain) && recorder_->responses.count(*asked) && !recorder_->delivered.empty();
  }));
  // One more round trip on the same link: a stray acknowledgement would have come first.
  ASSERT_TRUE(pingAnswered());
  std::lock_guard lock(recorder_->mutex);
  EXPECT_EQ(recorder_->responses[*plain]->data(), (Data{0x0A, 0x01, 'a'}));
  EXPECT_EQ(recorder_->responses[*asked]->data(), (Data{0x0A, 0x01, 'b'}));
  EXPECT_EQ(recorder_->delivered, std::vector<std::string>{*asked});
}

// What the wrist must not send: each is refused with a clear error, nothing is stored,
// and the link serves the next request.
TEST_F(TransferIntegrationTest, DamagedFramesOverlongLengthsAndUnsafeFilesAreRefusedAndTheLinkKeepsServing) {
  const std::string service = kPingService;
  for (const std::string& command :
       {"send-bad-file " + service + " unsafe-name", "send-bad-file " + service + " key-without-value",
        "send-bad-file " + service + " oversize-length", std::string("garbage"), std::string("oversize")}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(control(command).rfind("ok", 0), 0u);
    EXPECT_TRUE(pingAnswered());
  }
  {
    std::lock_guard lock(recorder_->mutex);
    EXPECT_TRUE(recorder_->files.empty());
  }
  EXPECT_EQ(filesIn(files::devicePath("/var/mobile/Library/Messaging/Incoming")), 0u);

  // And a sound file from the wrist arrives with its metadata.
  const auto path = state_ / "face.bin";
  const std::string digest = writePattern(path, 3u << 20);
  EXPECT_EQ(control("send-file " + service + " " + path.string() + " face=modular").rfind("ok", 0), 0u);
  ASSERT_TRUE(recorder_->awaitUntil([&] { return !recorder_->files.empty(); }));
  {
    std::lock_guard lock(recorder_->mutex);
    EXPECT_EQ(recorder_->files[0].digest, digest);
    EXPECT_EQ(recorder_->files[0].name, "face.bin");
    EXPECT_EQ(recorder_->files[0].metadata.get("face"), Value("modular"));
  }
  // Gone once the delegate's call returned.
  EXPECT_TRUE(awaitFiles(files::devicePath("/var/mobile/Library/Messaging/Incoming"), true));
}

TEST_F(TransferIntegrationTest, AWristKilledInTheMiddleOfAFileKeepsNoPartOfItAsWhole) {
  // The wrist reads only the file's first half: the kill finds it in the middle of the file
  // however fast the bytes flow.
  ASSERT_EQ(control("hold-incoming " + std::to_string(4u << 20)), "ok hold-incoming " + std::to_string(4u << 20));
  const auto path = files::devicePath("/outgoing/big.bin");
  ASSERT_TRUE(files::createDirectory(path.parent_path(), files::Intermediates::Create).ok());
  writePattern(path, 8u << 20);
  auto id = service_->sendResourceAtURL(path, {}, {RVXDefaultPairedDevice}, 200, {});
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(awaitFiles(state_ / "incoming", false));
  killWrist();
  auto report = awaitReport(*id);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->first);

  startWrist();
  EXPECT_EQ(control("files"), "ok count=0");
  EXPECT_EQ(filesIn(state_ / "incoming"), 0u);
  ASSERT_TRUE(pingAnswered());
}

TEST_F(TransferIntegrationTest, AWristKilledInTheMiddleOfItsFileLeavesThePhoneNothing) {
  // The wrist holds the file's last bytes back: the kill finds the file half sent, however
  // fast the first half flowed.
  const auto path = state_ / "upload.bin";
  writePattern(path, 8u << 20);
  ASSERT_EQ(control("send-held-file " + std::string(kPingService) + " " + path.string() + " " + std::to_string(4u << 20))
                .rfind("ok", 0),
            0u);
  const auto incoming = files::devicePath("/var/mobile/Library/Messaging/Incoming");
  ASSERT_TRUE(files::createDirectory(incoming, files::Intermediates::Create).ok());
  ASSERT_TRUE(awaitFiles(incoming, false));
  killWrist();
  // The link tells the phone the file will not come; what had arrived goes.
  EXPECT_TRUE(awaitFiles(incoming, true));
  EXPECT_EQ(filesIn(incoming), 0u);
  std::lock_guard lock(recorder_->mutex);
  EXPECT_TRUE(recorder_->files.empty());
}

// The sender is a phone process of its own, killed while its file's bytes flow: the wrist
// drops what it got, keeps nothing as whole, and the link serves on.
TEST_F(TransferIntegrationTest, APhoneSenderKilledInTheMiddleOfItsFileLeavesTheWristNothing) {
  const auto path = files::devicePath("/outgoing/sparse.bin");
  ASSERT_TRUE(makeFileWithHoles(path));
  ChildProcess sender;
  ASSERT_TRUE(sender.start({PHONE_FILE_SENDER_PATH, path.string()}));
  ASSERT_TRUE(awaitFiles(state_ / "incoming", false));
  ::kill(sender.pid(), SIGKILL);
  sender.wait();
  EXPECT_TRUE(awaitFiles(state_ / "incoming", true));
  EXPECT_EQ(filesIn(state_ / "incoming"), 0u);
  EXPECT_EQ(control("files"), "ok count=0");
  ASSERT_TRUE(pingAnswered());
}

// Each file start the phone must refuse, and what it says: a refused name is acknowledged
// to the wrist with the reason and logged by the link service; a start that does not
// decode is logged and never taken; nothing is kept and the link serves on.
TEST_F(TransferIntegrationTest, EveryRefusedFileIsRefusedWithItsReasonAndNoneIsTaken) {
  const std::string service = kPingService;
  // Names with a "/" or that are only dots, and an empty one ("-").
  for (const std::string name : {"../escape", "notes/today.txt", "/etc/hosts", "..", ".", "-"}) {
    SCOPED_TRACE(name);
    const std::string sent = control("send-bad-file " + service + " unsafe-name " + name);
    ASSERT_EQ(sent.rfind("ok ", 0), 0u) << sent;
    const std::string id = sent.substr(3);
    auto status = awaitWristAck(id);
    ASSERT_TRUE(status) << "no acknowledgement";
    EXPECT_EQ(*status, kRVXErrorInvalidArgument);
    EXPECT_NE(linkdLog().find("Refusing the file " + id + " of " + service + " from the device: The file name is not safe"),
              std::string::npos)
        << linkdLog();
    EXPECT_TRUE(pingAnswered());
  }

  // Frames that do not read: file starts with a metadata key without its value or of
  // 4 GiB are skipped, as is a body nothing decodes; a frame announcing 4 GiB ends the
  // connection, which the wrist dials again.
  struct Damage {
    std::string command, logged;
  };
  for (const Damage& d : {Damage{"send-bad-file " + service + " key-without-value",
                                 "Skipping a damaged frame: A metadata key without a whole value"},
                          Damage{"send-bad-file " + service + " oversize-length", "Skipping a damaged frame: The file is too large"},
                          Damage{"garbage", "Skipping a damaged frame"}, Damage{"oversize", "Dropping the connection"}}) {
    SCOPED_TRACE(d.command);
    const std::size_t before = occurrences(linkdLog(), d.logged);
    const std::string sent = control(d.command);
    ASSERT_EQ(sent.rfind("ok ", 0), 0u) << sent;
    // The ping goes after it on the same link: by its answer the frame was read.
    EXPECT_TRUE(pingAnswered());
    if (d.command.rfind("send-bad-file", 0) == 0) {
      EXPECT_EQ(control("file-ack " + sent.substr(3)), "ok pending") << "a start that does not read is not answered";
    }
    EXPECT_TRUE(pollUntil([&] { return occurrences(linkdLog(), d.logged) == before + 1; })) << linkdLog();
  }
  {
    std::lock_guard lock(recorder_->mutex);
    EXPECT_TRUE(recorder_->files.empty());
  }
  EXPECT_EQ(filesIn(files::devicePath("/var/mobile/Library/Messaging/Incoming")), 0u);
}

// The phone process that takes the wrist's file is killed while the bytes flow: the wrist
// hears that no process took it, the part that had arrived goes, and the next process on
// the service takes the next file whole.
TEST_F(TransferIntegrationTest, APhoneReceiverKilledInTheMiddleOfAFileIsNeverHandedItAndTheNextTakesTheNextWhole) {
  const std::string service = "com.orvek.private.velmet.filestest";
  const auto incoming = files::devicePath("/var/mobile/Library/Messaging/Incoming");
  ASSERT_TRUE(files::createDirectory(incoming, files::Intermediates::Create).ok());
  const auto firstRecord = state_ / "first-receiver";
  const auto secondRecord = state_ / "second-receiver";
  auto record = [](const std::filesystem::path& path) {
    auto bytes = files::readFile(path);
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
  };

  ChildProcess first;
  ASSERT_TRUE(first.start({PHONE_FILE_RECEIVER_PATH, service, firstRecord.string()}, kWait));
  const pid_t firstPid = first.pid();
  const auto big = state_ / "upload.bin";
  ASSERT_TRUE(makeFileWithHoles(big));
  const std::string sent = control("send-file " + service + " " + big.string());
  ASSERT_EQ(sent.rfind("ok ", 0), 0u) << sent;
  ASSERT_TRUE(awaitFiles(incoming, false));
  ::kill(firstPid, SIGKILL);
  first.wait();
  auto status = awaitWristAck(sent.substr(3));
  ASSERT_TRUE(status) << "the wrist never heard of its file";
  EXPECT_NE(*status, 0) << "a file no process took whole was acknowledged as taken";
  EXPECT_EQ(record(firstRecord), "");

  // The next receiver: what the killed one left goes, the next file arrives whole.
  ChildProcess second;
  ASSERT_TRUE(second.start({PHONE_FILE_RECEIVER_PATH, service, secondRecord.string()}, kWait));
  const auto small = state_ / "notes.bin";
  const std::string digest = writePattern(small, 256u << 10);
  const std::string next = control("send-file " + service + " " + small.string());
  ASSERT_EQ(next.rfind("ok ", 0), 0u) << next;
  status = awaitWristAck(next.substr(3));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  ASSERT_TRUE(pollUntil([&] { return !record(secondRecord).empty(); }));
  EXPECT_EQ(record(secondRecord), "notes.bin " + std::to_string(256u << 10) + " " + digest + "\n");
  EXPECT_TRUE(awaitFiles(incoming, true)) << "a part of the cut file was left";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(incoming, ec)) {
    EXPECT_NE(entry.path().filename().string().rfind(std::to_string(firstPid) + "-", 0), 0u) << entry.path();
  }
  EXPECT_TRUE(pingAnswered());
}

// The phone's link service itself is killed while a file's bytes flow from a phone
// process: the wrist keeps nothing of it, and once the service is started again the wrist
// dials in and the link serves.
TEST_F(TransferIntegrationTest, ALinkServiceKilledInTheMiddleOfAFileLeavesTheWristNothingAndServesOnceRestarted) {
  const auto path = files::devicePath("/outgoing/sparse.bin");
  ASSERT_TRUE(makeFileWithHoles(path));
  ChildProcess sender;
  ASSERT_TRUE(sender.start({PHONE_FILE_SENDER_PATH, path.string()}));
  ASSERT_TRUE(awaitFiles(state_ / "incoming", false));
  ::kill(linkd_.pid(), SIGKILL);
  linkd_.wait();
  ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
  service_ = pingService(recorder_, queue_, kPingType);
  ASSERT_TRUE(pingAnswered());
  EXPECT_TRUE(awaitFiles(state_ / "incoming", true));
  EXPECT_EQ(control("files"), "ok count=0");
}

// As above with the sender in this process, which must hear that its file failed and go
// on: a SIGPIPE left pending by a sendfile that moved some bytes before the lost link
// stopped it must not end the process when the sender's signal mask comes back.
TEST_F(TransferIntegrationTest, ASenderHereHearsItsFileFailedWhenTheLinkServiceIsKilledMidFile) {
  const auto path = files::devicePath("/outgoing/sparse.bin");
  ASSERT_TRUE(makeFileWithHoles(path));
  auto id = service_->sendResourceAtURL(path, {}, {RVXDefaultPairedDevice}, 200, {});
  ASSERT_TRUE(id.ok()) << id.error().description();
  ASSERT_TRUE(awaitFiles(state_ / "incoming", false));
  ::kill(linkd_.pid(), SIGKILL);
  linkd_.wait();
  auto report = awaitReport(*id);
  ASSERT_TRUE(report) << "the sender never heard of its file";
  EXPECT_FALSE(report->first) << "a file cut short was reported as sent";

  ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
  service_ = pingService(recorder_, queue_, kPingType);
  ASSERT_TRUE(pingAnswered());
  EXPECT_TRUE(awaitFiles(state_ / "incoming", true));
  EXPECT_EQ(control("files"), "ok count=0");
}

}  // namespace
}  // namespace wristsim::transfer_integration
