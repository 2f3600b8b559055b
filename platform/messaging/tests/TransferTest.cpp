// Files, device connections and client acknowledgements on the loopback link, with the
// virtual clock: a phone-side service against a scripted wrist device.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/base/Files.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/messaging/Loopback.h"
#include "platform/messaging/RVXDeviceConnection.h"
#include "platform/messaging/RVXService.h"

namespace platform::messaging::transfer {
namespace {

using dispatch::testing::ManualClock;

constexpr const char* kService = "com.orvek.private.velmet.files";

Data pattern(std::size_t size, std::uint8_t seed) {
  Data bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 11));
  return bytes;
}

void writeFile(const std::filesystem::path& path, const Data& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

PeerEndpoint::SendParameters dataParameters(bool wantsClientAck = false) {
  PeerEndpoint::SendParameters p;
  p.payloadKind = wire::PayloadKind::Data;
  p.wantsClientAck = wantsClientAck;
  return p;
}

Data readFile(const std::filesystem::path& path) {
  auto bytes = files::readFile(path);
  return bytes.ok() ? *bytes : Data();
}

struct ReceivedFile {
  std::filesystem::path path;
  Data bytes;
  Dictionary metadata;
  RVXMessageContext context;
};

class FileDelegate : public RVXServiceDelegate {
 public:
  std::map<std::string, bool> reports;
  std::vector<std::string> delivered;
  std::vector<ReceivedFile> files;
  std::vector<Data> data;

  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>&) override {
    reports[identifier] = success;
  }
  void serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<RVXService>&,
                                                           const std::shared_ptr<RVXAccount>&,
                                                           const std::string& identifier,
                                                           const RVXMessageContext&) override {
    delivered.push_back(identifier);
  }
  void serviceAccountIncomingResourceAtURL(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                           const std::filesystem::path& url, const Dictionary& metadata,
                                           const std::string&, const RVXMessageContext& context) override {
    files.push_back({url, readFile(url), metadata, context});
  }
  void serviceAccountIncomingData(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                  const Data& bytes, const std::string&, const RVXMessageContext&) override {
    data.push_back(bytes);
  }
};

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("rvx-transfer-" + Uuid::random().string().substr(0, 8));
    std::filesystem::create_directories(root_);
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
    watch_ = link_.pairPeer(LoopbackLink::identity("Watch"));
    service_ = std::make_shared<RVXService>(kService);
    service_->addDelegate(delegate_, queue_);
    clock_.runUntilIdle();
  }
  void TearDown() override {
    service_.reset();
    watch_.reset();
    clock_.runUntilIdle();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    ::unsetenv("DEVICE_ROOT");
  }
  void run() { clock_.runUntilIdle(); }

  ManualClock clock_{1'700'000'000.0};
  std::filesystem::path root_;
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("test.client");
  LoopbackLink link_;
  std::shared_ptr<PeerEndpoint> watch_;
  std::shared_ptr<RVXService> service_;
  std::shared_ptr<FileDelegate> delegate_ = std::make_shared<FileDelegate>();
};

// Several chunks and a short last one; the device sees the bytes, the label and the
// metadata, and the report waits for its acknowledgement of the whole file.
TEST_F(TransferTest, AFileReachesTheDeviceWholeWithItsMetadata) {
  const Data bytes = pattern(3 * wire::kResourceChunkLength + 12345, 1);
  const auto path = root_ / "report.bin";
  writeFile(path, bytes);
  std::vector<PeerEndpoint::Incoming> got;
  std::vector<Data> contents;
  watch_->setDefaultHandler([&](const PeerEndpoint::Incoming& m) {
    got.push_back(m);
    contents.push_back(m.isResource ? readFile(m.resourcePath) : Data());
  });
  const Dictionary metadata{{"kind", Value("report")}, {"pages", Value(std::int64_t{3})}};
  auto id = service_->sendResourceAtURL(path, metadata, {RVXDefaultPairedDevice}, 200, {});
  ASSERT_TRUE(id.ok()) << id.error().description();
  // The bytes go on a socket of their own, read by a thread of the device's.
  ASSERT_TRUE(clock_.runUntil([&] { return delegate_->reports.count(*id) > 0; }, 30.0));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].isResource);
  EXPECT_EQ(got[0].resourceName, "report.bin");
  EXPECT_NE(got[0].resourcePath.filename(), "report.bin");
  EXPECT_EQ(got[0].metadata, metadata);
  EXPECT_TRUE(contents[0] == bytes);
  EXPECT_FALSE(std::filesystem::exists(got[0].resourcePath));  // only during the call
  ASSERT_TRUE(delegate_->reports.count(*id));
  EXPECT_TRUE(delegate_->reports[*id]);
  EXPECT_TRUE(delegate_->delivered.empty());  // no client acknowledgement was asked for
}

// The device writes a file over the storage of the one before it: each arrives as it was
// sent, a shorter one without what the longer one left behind it, an empty one empty,
// and none is left where received files are shown once its call is over.
TEST_F(TransferTest, FilesOneAfterAnotherArriveWholeWhateverTheirLengths) {
  const std::size_t lengths[] = {2 * wire::kResourceChunkLength + 777, 4096, 0, wire::kResourceChunkLength + 1,
                                 3 * wire::kResourceChunkLength};
  std::vector<Data> contents;
  std::filesystem::path shownIn;
  watch_->setDefaultHandler([&](const PeerEndpoint::Incoming& m) {
    if (!m.isResource) return;
    shownIn = m.resourcePath.parent_path();
    contents.push_back(readFile(m.resourcePath));
  });
  std::uint8_t seed = 10;
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const Data bytes = pattern(length, seed++);
    const auto path = root_ / "next.bin";
    writeFile(path, bytes);
    auto id = service_->sendResourceAtURL(path, {}, {RVXDefaultPairedDevice}, 200, {});
    ASSERT_TRUE(id.ok()) << id.error().description();
    ASSERT_TRUE(clock_.runUntil([&] { return delegate_->reports.count(*id) > 0; }, 30.0));
    EXPECT_TRUE(delegate_->reports[*id]);
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents.back().size(), bytes.size());
    EXPECT_TRUE(contents.back() == bytes);
    EXPECT_TRUE(std::filesystem::is_empty(shownIn));
  }
  EXPECT_EQ(contents.size(), std::size(lengths));
  // The device's tally counts each file once, by its whole length.
  const auto tallies = watch_->tally();
  ASSERT_EQ(tallies.size(), 1u);
  const auto& tally = tallies.begin()->second;
  EXPECT_EQ(tally.messages, 0u);
  EXPECT_EQ(tally.files, std::size(lengths));
  EXPECT_EQ(tally.bytes, std::accumulate(std::begin(lengths), std::end(lengths), std::size_t{0}));
}

// A stream's socket is its reader's: the bytes it tells join its service's tally, counted
// apart from the messages and files the endpoint took in itself.
TEST_F(TransferTest, AStreamsBytesJoinItsServicesTallyAsItsReaderTellsThem) {
  watch_->tallyStream(kService, 4000);
  watch_->tallyStream(kService, 96);
  watch_->tallyStream("com.example.other", 7);
  auto tallies = watch_->tally();
  ASSERT_EQ(tallies.size(), 2u);
  EXPECT_EQ(tallies[kService].streams, 2u);
  EXPECT_EQ(tallies[kService].bytes, 4096u);
  EXPECT_EQ(tallies[kService].messages + tallies[kService].files, 0u);
  PeerEndpoint::Tally whole;
  for (const auto& [service, counts] : tallies) whole += counts;
  EXPECT_EQ(whole.streams, 3u);
  EXPECT_EQ(whole.bytes, 4103u);
}

TEST_F(TransferTest, AFileFromTheDeviceExistsOnlyDuringTheCallUnderANameOfItsOwn) {
  const Data bytes = pattern(wire::kResourceChunkLength + 7, 2);
  const auto path = root_ / "face.png";
  writeFile(path, bytes);
  watch_->sendResource(kService, path, Dictionary{{"face", Value("modular")}}, {});
  // The bytes go on a socket the link joins, read by a thread of the receiving service's.
  ASSERT_TRUE(clock_.runUntil(
      [&] { return delegate_->files.size() == 1 && watch_->acknowledgements().size() == 1; }, 30.0));
  ASSERT_EQ(delegate_->files.size(), 1u);
  const auto& file = delegate_->files[0];
  EXPECT_TRUE(file.bytes == bytes);
  EXPECT_EQ(file.metadata.get("face").asString() ? *file.metadata.get("face").asString() : "", "modular");
  EXPECT_EQ(file.context.resourceName, "face.png");
  EXPECT_NE(file.path.filename(), "face.png");
  const auto incoming = files::devicePath("/var/mobile/Library/Messaging/Incoming");
  EXPECT_EQ(file.path.parent_path().parent_path(), incoming);
  EXPECT_FALSE(std::filesystem::exists(file.path));
  EXPECT_EQ(watch_->acknowledgements().size(), 1u);
  EXPECT_EQ(watch_->acknowledgements().begin()->second, 0);
}

// With two processes on the service there is no one socket to join: the device's bytes
// come as chunks after the Go, and each process gets the whole file.
TEST_F(TransferTest, AFileFromTheDeviceForTwoProcessesReachesEachWhole) {
  auto other = link_.makeConnection();
  auto secondDelegate = std::make_shared<FileDelegate>();
  auto second = std::make_shared<RVXService>(kService, other);
  second->addDelegate(secondDelegate, queue_);
  run();
  const Data bytes = pattern(2 * wire::kResourceChunkLength + 5, 3);
  const auto path = root_ / "shared.bin";
  writeFile(path, bytes);
  watch_->sendResource(kService, path, {}, {});
  ASSERT_TRUE(clock_.runUntil(
      [&] { return delegate_->files.size() == 1 && secondDelegate->files.size() == 1; }, 30.0));
  EXPECT_TRUE(delegate_->files[0].bytes == bytes);
  EXPECT_TRUE(secondDelegate->files[0].bytes == bytes);
  ASSERT_TRUE(clock_.runUntil([&] { return watch_->acknowledgements().size() == 1; }, 30.0));
  EXPECT_EQ(watch_->acknowledgements().begin()->second, 0);
  second.reset();
  run();
}

// Files a receiver must refuse: the device hears why, nothing is stored, and the link
// still carries the next message.
TEST_F(TransferTest, UnsafeOrDamagedFilesAreRefusedAndTheLinkKeepsServing) {
  auto begin = [](std::string name, std::string id) {
    wire::ResourceFrame f;
    f.step = wire::ResourceStep::Begin;
    f.header.service = kService;
    f.header.identifier = std::move(id);
    f.name = std::move(name);
    f.length = 3;
    return f;
  };
  for (const char* name : {"../escape", "a/b", ".."}) {
    watch_->sendRaw(*wire::encodeFrame(begin(name, std::string("bad-") + name)));
    wire::ResourceFrame chunk;
    chunk.step = wire::ResourceStep::Chunk;
    chunk.identifier = std::string("bad-") + name;
    chunk.encoded = wire::makeChunkFrame(chunk.identifier, 0, 3, chunk.payloadOffset);
    watch_->sendRaw(chunk.encoded);
    wire::ResourceFrame end;
    end.step = wire::ResourceStep::End;
    end.identifier = chunk.identifier;
    end.length = 3;
    watch_->sendRaw(*wire::encodeFrame(end));
  }
  // A damaged frame with a sound length, and a file cut short by its sender's end.
  Data damaged = *wire::encodeFrame(begin("fine.txt", "damaged"));
  damaged[5] = 0x7E;
  watch_->sendRaw(damaged);
  watch_->sendRaw(*wire::encodeFrame(begin("short.txt", "short")));
  wire::ResourceFrame shortEnd;
  shortEnd.step = wire::ResourceStep::End;
  shortEnd.identifier = "short";
  shortEnd.length = 3;
  watch_->sendRaw(*wire::encodeFrame(shortEnd));
  watch_->send(kService, 0, Data{1, 2, 3}, dataParameters());
  run();
  EXPECT_TRUE(delegate_->files.empty());
  ASSERT_EQ(delegate_->data.size(), 1u);
  auto acks = watch_->acknowledgements();
  for (const char* name : {"../escape", "a/b", ".."}) {
    ASSERT_TRUE(acks.count(std::string("bad-") + name)) << name;
    EXPECT_EQ(acks[std::string("bad-") + name], kRVXErrorInvalidArgument) << name;
  }
  std::error_code ec;
  std::size_t left = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(files::devicePath("/var/mobile/Library/Messaging/Incoming"), ec))
    left += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(left, 0u);
}

// The device hears a file was delivered only when a receiving process took it whole: not
// for one cut short, nor for one that no delegate is left to take.
TEST_F(TransferTest, AFileFromTheDeviceIsDeliveredOnlyWhenAProcessTookItWhole) {
  wire::ResourceFrame begin;
  begin.step = wire::ResourceStep::Begin;
  begin.header.service = kService;
  begin.header.identifier = "cut-short";
  begin.name = "short.txt";
  begin.length = 3;
  watch_->sendRaw(*wire::encodeFrame(begin));
  wire::ResourceFrame end;
  end.step = wire::ResourceStep::End;
  end.identifier = "cut-short";
  end.length = 3;
  watch_->sendRaw(*wire::encodeFrame(end));
  ASSERT_TRUE(clock_.runUntil([&] { return watch_->acknowledgements().count("cut-short") > 0; }, 30.0));
  EXPECT_NE(watch_->acknowledgements()["cut-short"], 0);

  const auto path = root_ / "whole.bin";
  writeFile(path, pattern(5000, 4));
  watch_->sendResource(kService, path, {}, {});
  ASSERT_TRUE(clock_.runUntil([&] { return delegate_->files.size() == 1 && watch_->acknowledgements().size() == 2; }, 30.0));
  for (const auto& [identifier, status] : watch_->acknowledgements()) {
    if (identifier != "cut-short") {
      EXPECT_EQ(status, 0) << identifier;
    }
  }

  // The process keeps the service open, but no delegate is left to take the next file.
  delegate_.reset();
  run();
  watch_->sendResource(kService, path, {}, {});
  ASSERT_TRUE(clock_.runUntil([&] { return watch_->acknowledgements().size() == 3; }, 30.0));
  std::size_t refused = 0;
  for (const auto& [identifier, status] : watch_->acknowledgements()) refused += status != 0 ? 1 : 0;
  EXPECT_EQ(refused, 2u);
}

// The phone process that sends goes away after its file began: the device drops what it
// has of it and hands nothing on.
TEST_F(TransferTest, ASenderThatGoesAwayMidFileLeavesTheDeviceNothing) {
  const auto directory = root_ / "watch-incoming";
  ASSERT_TRUE(watch_->setResourceDirectory(directory).ok());
  std::vector<PeerEndpoint::Incoming> got;
  watch_->setDefaultHandler([&](const PeerEndpoint::Incoming& m) { got.push_back(m); });
  auto sender = link_.makeConnection();
  run();
  wire::ResourceFrame begin;
  begin.step = wire::ResourceStep::Begin;
  begin.header.service = kService;
  begin.header.identifier = "cut-short";
  begin.header.peer = RVXDefaultPairedDevice;
  begin.header.expiryKind = wire::ExpiryKind::Relative;
  begin.header.expiry = 60;
  begin.name = "half.bin";
  begin.length = 10u << 20;
  ASSERT_TRUE(sender->sendFrame(begin));
  run();
  std::size_t started = 0;
  for (auto& e : std::filesystem::directory_iterator(directory)) started += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(started, 1u);  // the device made its file for it
  sender->close();
  run();
  ASSERT_TRUE(clock_.runUntil([&] { return std::filesystem::is_empty(directory); }, 10.0));
  EXPECT_TRUE(got.empty());
}

TEST_F(TransferTest, AClientAcknowledgementArrivesOnlyWhenAskedFor) {
  std::vector<std::string> seen;
  watch_->setDefaultHandler([&](const PeerEndpoint::Incoming& m) { seen.push_back(m.identifier); });
  auto plain = service_->sendData(Data{1}, {RVXDefaultPairedDevice}, 200, {});
  auto asked = service_->sendData(Data{2}, {RVXDefaultPairedDevice}, 200,
                                  {{RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true)}});
  ASSERT_TRUE(plain.ok() && asked.ok());
  run();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(delegate_->delivered, std::vector<std::string>{*asked});

  // And the other way: the device hears when the phone's delegates took its message.
  std::vector<std::string> deviceHeard;
  watch_->setDeliveredHandler([&](const std::string& id) { deviceHeard.push_back(id); });
  auto wants = dataParameters(true);
  auto id = watch_->send(kService, 0, Data{3}, wants);
  watch_->send(kService, 0, Data{4}, dataParameters());
  run();
  EXPECT_EQ(delegate_->data.size(), 2u);
  EXPECT_EQ(deviceHeard, std::vector<std::string>{id});
}

TEST_F(TransferTest, OptionsOfTheWrongTypeRefuseTheSend) {
  for (const char* key : {RVXSendMessageOptionForceLocalDeliveryKey, RVXSendMessageOptionWantsClientAcknowledgementKey,
                          RVXSendMessageOptionBypassPrognelKey, RVXSendMessageOptionEncryptPayloadKey,
                          RVXSendMessageOptionAllowCloudDeliveryKey}) {
    EXPECT_FALSE(service_->sendData(Data{1}, {RVXDefaultPairedDevice}, 200, {{key, Value("yes")}}).ok()) << key;
    EXPECT_TRUE(service_->sendData(Data{1}, {RVXDefaultPairedDevice}, 200, {{key, Value(true)}}).ok()) << key;
  }
  EXPECT_FALSE(service_->sendData(Data{1}, {RVXDefaultPairedDevice}, 200,
                                  {{RVXSendMessageOptionSubServiceKey, Value(std::int64_t{1})}})
                   .ok());
  EXPECT_FALSE(service_->sendData(Data{1}, {RVXDefaultPairedDevice}, 200,
                                  {{RVXSendMessageOptionForceLocalDeliveryKey, Value(true)},
                                   {RVXSendMessageOptionAllowCloudDeliveryKey, Value(true)}})
                   .ok());
  run();
}

// A device of the account that is paired with another phone: only a send that allows the
// cloud reaches it on an ordinary service, and one that forces local delivery never does.
TEST_F(TransferTest, CloudDeliveryReachesAnAccountDeviceAndLocalDeliveryDoesNot) {
  auto identity = LoopbackLink::identity("Elsewhere");
  identity.uniqueIDOverride = "account-wrist";
  auto elsewhere = link_.connectPeer(identity);
  std::vector<Data> got;
  elsewhere->setDefaultHandler([&](const PeerEndpoint::Incoming& m) { got.push_back(m.payload); });
  run();
  const std::set<std::string> to = {"device:account-wrist"};
  auto plain = service_->sendData(Data{1}, to, 200, {});
  auto cloud = service_->sendData(Data{2}, to, 200, {{RVXSendMessageOptionAllowCloudDeliveryKey, Value(true)}});
  ASSERT_TRUE(plain.ok() && cloud.ok());
  run();
  EXPECT_EQ(got, std::vector<Data>{Data{2}});
  EXPECT_FALSE(delegate_->reports[*plain]);
  EXPECT_TRUE(delegate_->reports[*cloud]);

  constexpr const char* kCloudService = "com.orvek.private.velmet.bluetoothregistry.cloud";
  auto cloudService = std::make_shared<RVXService>(kCloudService);
  auto cloudDelegate = std::make_shared<FileDelegate>();
  cloudService->addDelegate(cloudDelegate, queue_);
  run();
  auto local = cloudService->sendData(Data{3}, to, 200, {{RVXSendMessageOptionForceLocalDeliveryKey, Value(true)}});
  ASSERT_TRUE(local.ok());
  run();
  EXPECT_EQ(got.size(), 1u);
  EXPECT_FALSE(cloudDelegate->reports[*local]);
}

// Two processes serve one service; a device message naming a sub-service goes to the one
// that serves it, one naming none (or one nobody serves) to both.
TEST_F(TransferTest, ASubServiceReachesTheProcessThatServesIt) {
  auto other = link_.makeConnection();
  auto otherService = std::make_shared<RVXService>(kService, other);
  auto otherDelegate = std::make_shared<FileDelegate>();
  otherService->addDelegate(otherDelegate, queue_);
  otherService->setSubServices({"com.example.weather"});
  run();
  auto params = [](std::string subService) {
    PeerEndpoint::SendParameters p;
    p.payloadKind = wire::PayloadKind::Data;
    p.subService = std::move(subService);
    return p;
  };
  watch_->send(kService, 0, Data{1}, params("com.example.weather"));
  watch_->send(kService, 0, Data{2}, params(""));
  watch_->send(kService, 0, Data{3}, params("com.example.nobody"));
  run();
  EXPECT_EQ(otherDelegate->data, (std::vector<Data>{Data{1}, Data{2}, Data{3}}));
  EXPECT_EQ(delegate_->data, (std::vector<Data>{Data{2}, Data{3}}));
}

// A send that names its identifier goes by it; a malformed one is refused. What the device
// sends back, a response or a file, keeps the sub-service it names.
TEST_F(TransferTest, ASendGoesByTheIdentifierItNamesAndTheDevicesAnswersKeepTheirSubService) {
  const Uuid chosen = Uuid::random();
  const Data raw(chosen.bytes().begin(), chosen.bytes().end());
  std::vector<PeerEndpoint::Incoming> heard;
  watch_->setDefaultHandler([&](const PeerEndpoint::Incoming& m) { heard.push_back(m); });
  auto sent = service_->sendData(Data{7}, {RVXDefaultPairedDevice}, 200,
                                 {{RVXSendMessageOptionMessageIdentifierKey, Value(raw)}});
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, chosen.string());
  EXPECT_FALSE(service_->sendData(Data{7}, {RVXDefaultPairedDevice}, 200,
                                  {{RVXSendMessageOptionMessageIdentifierKey, Value(Data{1, 2, 3})}})
                   .ok());
  run();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].identifier, chosen.string());
  EXPECT_TRUE(delegate_->reports[chosen.string()]);

  PeerEndpoint::SendParameters toApp;
  toApp.payloadKind = wire::PayloadKind::Data;
  toApp.subService = "com.example.weather";
  watch_->respond(heard[0], Data{8}, toApp);
  const auto path = root_ / "forecast.txt";
  writeFile(path, Data{9, 9});
  watch_->sendResource(kService, path, {}, toApp);
  ASSERT_TRUE(clock_.runUntil([&] { return delegate_->files.size() == 1; }, 30.0));
  EXPECT_EQ(delegate_->files[0].context.subService, "com.example.weather");
}

TEST_F(TransferTest, ConnectionsWithOneStreamNameAreJoinedIntoOneByteStream) {
  auto device = service_->devices().at(0);
  int phoneSocket = -1, watchSocket = -1;
  std::optional<Error> phoneError, watchError;
  auto connection = RVXDeviceConnection::initSocketWithDevice(
      device, {{RVXOpenSocketOptionStreamNameKey, Value("S-1")}},
      [&](int fd, const std::optional<Error>& error) {
        phoneSocket = fd;
        phoneError = error;
      },
      queue_);
  run();
  EXPECT_EQ(phoneSocket, -1);  // the device has not opened it yet
  watch_->openStream("S-1", 30, [&](int fd, const std::optional<Error>& error) {
    watchSocket = fd;
    watchError = error;
  });
  run();
  ASSERT_FALSE(phoneError) << phoneError->description();
  ASSERT_FALSE(watchError) << watchError->description();
  ASSERT_GE(phoneSocket, 0);
  ASSERT_GE(watchSocket, 0);
  EXPECT_EQ(connection->socket(), phoneSocket);
  const char hello[] = "byte stream";
  ASSERT_EQ(::write(phoneSocket, hello, sizeof hello), static_cast<ssize_t>(sizeof hello));
  char buffer[sizeof hello] = {};
  ASSERT_EQ(::read(watchSocket, buffer, sizeof buffer), static_cast<ssize_t>(sizeof hello));
  EXPECT_STREQ(buffer, hello);
  ASSERT_EQ(::write(watchSocket, "ok", 2), 2);
  ASSERT_EQ(::read(phoneSocket, buffer, 2), 2);
  ::close(watchSocket);
  connection->close();
  EXPECT_EQ(connection->socket(), -1);

  // An end the other device never meets fails at its time-out.
  std::optional<Error> lonely;
  auto alone = RVXDeviceConnection::initSocketWithDevice(
      device, {{RVXOpenSocketOptionStreamNameKey, Value("S-2")}, {RVXOpenSocketOptionClientTimeoutKey, Value(5.0)}},
      [&](int, const std::optional<Error>& error) { lonely = error; }, queue_);
  run();
  EXPECT_FALSE(lonely);
  clock_.advance(6);
  ASSERT_TRUE(lonely);
  EXPECT_EQ(lonely->code(), kRVXErrorTimedOut);
  std::optional<Error> unnamed;
  auto refused = RVXDeviceConnection::initSocketWithDevice(
      device, {}, [&](int, const std::optional<Error>& error) { unnamed = error; }, queue_);
  run();
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->code(), kRVXErrorInvalidArgument);
}

}  // namespace
}  // namespace platform::messaging::transfer
