// Two processes meet on the radio service of a private bus: a helper process advertises,
// this one discovers it, connects and reads a characteristic.
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/base/testing/WaitUntil.h"
#include "platform/bluetooth/BusProtocol.h"
#include "platform/bluetooth/tests/Recorders.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ipc/testing/PrivateBus.h"

extern char** environ;

namespace platform::bluetooth::testing {
namespace {

const Uuid kService = *Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196");
const Uuid kCharacteristic = *Uuid::parse("889DBEA2-6C42-4B56-A453-8EAB0976D184");
const Uuid kWritten = *Uuid::parse("5C3E0B7A-4F0D-4E8B-9A51-2D6B7E1C9F34");

class BusRadioTest : public ipc::testing::PrivateBusTest {
 protected:
  // Under the virtual clock the test's thread runs every block of this process; otherwise
  // the queues' own threads do, as in a daemon.
  virtual bool usesVirtualClock() const { return true; }
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (usesVirtualClock()) clock_.emplace();
    queue_ = dispatch::Queue::serial("bluetooth.bus.test");
  }
  void TearDown() override {
    stopWrist();
    if (!clock_) queue_->sync([] {});
    central_.reset();
    host_.reset();
    if (clock_) clock_->runUntilIdle();
    clock_.reset();
    PrivateBusTest::TearDown();
  }
  // Runs `work` as a block of the test's queue.
  void onQueue(const std::function<void()>& work) {
    if (clock_) return work();
    queue_->sync(work);
  }

  void startWrist() {
    char* argv[] = {const_cast<char*>(BLUETOOTH_TEST_WRIST_PATH), nullptr};
    ASSERT_EQ(posix_spawn(&wrist_, BLUETOOTH_TEST_WRIST_PATH, nullptr, nullptr, argv, environ), 0);
  }
  void stopWrist() {
    if (wrist_ <= 0) return;
    kill(wrist_, SIGTERM);
    waitpid(wrist_, nullptr, 0);
    wrist_ = -1;
  }
  bool runUntil(const std::function<bool()>& done) {
    if (clock_) return clock_->runUntil(done, 20.0);
    return platform::testing::waitUntil(
        [&] {
          bool met = false;
          queue_->sync([&] { met = done(); });
          return met;
        },
        20.0);
  }
  // The phone connected to the wrist process's peripheral, its written characteristic found.
  void connectToTheWrittenCharacteristic(std::shared_ptr<SJPeripheral>& peripheral, std::shared_ptr<SJCharacteristic>& written) {
    host_ = Host::create(BusRadio::create(), "phone");
    onQueue([&] { central_ = SJCentralManager::create(recorder_, queue_, host_); });
    ASSERT_TRUE(runUntil([&] { return !recorder_->states.empty(); }));
    startWrist();
    onQueue([&] { central_->scanForPeripheralsWithServices(std::vector<Uuid>{kService}); });
    ASSERT_TRUE(runUntil([&] { return !recorder_->discoveries.empty(); }));
    onQueue([&] {
      peripheral = recorder_->discoveries[0].peripheral;
      central_->stopScan();
      peripheral->setDelegate(recorder_);
      central_->connectPeripheral(peripheral);
    });
    ASSERT_TRUE(runUntil([&] { return !recorder_->events.empty(); }));
    onQueue([&] { peripheral->discoverServices(std::vector<Uuid>{kService}); });
    ASSERT_TRUE(runUntil([&] { return !recorder_->gatt.empty(); }));
    onQueue([&] { peripheral->discoverCharacteristics(std::vector<Uuid>{kWritten}, peripheral->services()[0]); });
    ASSERT_TRUE(runUntil([&] { return recorder_->gatt.size() == 2; }));
    onQueue([&] {
      ASSERT_EQ(peripheral->services()[0]->characteristics().size(), 1u);
      written = peripheral->services()[0]->characteristics()[0];
    });
    ASSERT_TRUE(written);
  }
  // The helper process tries to attach the device and power it off.
  std::string claim(const std::string& name) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string mode = "claim";
    char* argv[] = {const_cast<char*>(BLUETOOTH_TEST_WRIST_PATH), mode.data(), const_cast<char*>(name.c_str()),
                    nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, BLUETOOTH_TEST_WRIST_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    char buffer[64];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return output;
  }

  std::optional<dispatch::testing::ManualClock> clock_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<CentralRecorder> recorder_ = std::make_shared<CentralRecorder>();
  std::shared_ptr<SJCentralManager> central_;
  pid_t wrist_ = -1;
};

TEST_F(BusRadioTest, APeripheralInAnotherProcessIsDiscoveredConnectedAndRead) {
  host_ = Host::create(BusRadio::create(), "phone");
  central_ = SJCentralManager::create(recorder_, queue_, host_);
  ASSERT_TRUE(runUntil([&] { return !recorder_->states.empty(); }));
  ASSERT_EQ(recorder_->states[0], SJManagerState::PoweredOn);

  startWrist();
  central_->scanForPeripheralsWithServices(std::vector<Uuid>{kService});
  ASSERT_TRUE(runUntil([&] { return !recorder_->discoveries.empty(); }));
  const Discovery& found = recorder_->discoveries[0];
  EXPECT_EQ(found.advertisement[kSJAdvertisementDataLocalNameKey].stringValue(), "Wrist Test");
  auto peripheral = found.peripheral;
  central_->stopScan();

  peripheral->setDelegate(recorder_);
  central_->connectPeripheral(peripheral);
  ASSERT_TRUE(runUntil([&] { return !recorder_->events.empty(); }));
  ASSERT_EQ(recorder_->events[0], "connect");

  peripheral->discoverServices(std::vector<Uuid>{kService});
  ASSERT_TRUE(runUntil([&] { return !recorder_->gatt.empty(); }));
  ASSERT_EQ(peripheral->services().size(), 1u);
  peripheral->discoverCharacteristics(std::vector<Uuid>{kCharacteristic}, peripheral->services()[0]);
  ASSERT_TRUE(runUntil([&] { return recorder_->gatt.size() == 2; }));
  ASSERT_EQ(peripheral->services()[0]->characteristics().size(), 1u);
  peripheral->readValueForCharacteristic(peripheral->services()[0]->characteristics()[0]);
  ASSERT_TRUE(runUntil([&] { return recorder_->gatt.size() == 3; }));
  EXPECT_FALSE(recorder_->gattErrors[2]);
  ASSERT_EQ(recorder_->values.size(), 1u);
  EXPECT_EQ(stringFromData(recorder_->values[0]), "hello wrist");

  // The other process ending is a lost link.
  stopWrist();
  ASSERT_TRUE(runUntil([&] { return recorder_->events.size() == 2; }));
  EXPECT_EQ(recorder_->events[1], "disconnect");
  EXPECT_TRUE(hasCode(recorder_->errors[1], kSJErrorDomain, kSJErrorConnectionLost));
}

// A megabyte written with response reaches the other process whole: it goes beside the
// bus daemon twice (to the radio service, and from it to the wrist's process).
TEST_F(BusRadioTest, ALongWriteReachesThePeripheralInAnotherProcessWhole) {
  std::shared_ptr<SJPeripheral> peripheral;
  std::shared_ptr<SJCharacteristic> written;
  ASSERT_NO_FATAL_FAILURE(connectToTheWrittenCharacteristic(peripheral, written));

  struct Case {
    std::size_t length;
    const char* digest;
  } cases[] = {
      // Beside the bus, and below the size that goes so.
      {1 << 20, "1048576 133693440"},
      {bus::kBytesBesideTheBus - 1, "65535 8355585"},
  };
  for (const auto& k : cases) {
    Data value(k.length);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
    const std::size_t before = recorder_->gatt.size();
    peripheral->writeValue(value, written, SJWriteType::WithResponse);
    ASSERT_TRUE(runUntil([&] { return recorder_->gatt.size() == before + 1; }));
    EXPECT_EQ(recorder_->gatt.back(), "write");
    EXPECT_FALSE(recorder_->gattErrors.back()) << k.length;
    peripheral->readValueForCharacteristic(written);
    ASSERT_TRUE(runUntil([&] { return recorder_->gatt.size() == before + 2; }));
    EXPECT_EQ(stringFromData(recorder_->values.back()), k.digest);
  }
}

// The same two processes with the queues on threads of their own, as in the daemons, where
// the Host's part of an event or an answer runs on the IPC thread while its queue is idle.
class BusRadioOnThreadsTest : public BusRadioTest {
 protected:
  bool usesVirtualClock() const override { return false; }
};

// A burst of long and short writes, each read back at once, none waiting for the one
// before: the phone hears every answer in the order it asked, and each read shows the
// write just before it, so the wrist took its events in order, each after the bytes of
// the long write before it, however much of those its writer had written when it came.
TEST_F(BusRadioOnThreadsTest, ABurstOfLongAndShortWritesIsAnsweredInOrderAndEachReadShowsTheWriteBeforeIt) {
  std::shared_ptr<SJPeripheral> peripheral;
  std::shared_ptr<SJCharacteristic> written;
  ASSERT_NO_FATAL_FAILURE(connectToTheWrittenCharacteristic(peripheral, written));
  const std::size_t lengths[] = {1 << 20, 100, 200 << 10, 3000, bus::kBytesBesideTheBus, 1 << 20, 7, (1 << 20) - 1};
  std::vector<Data> values;
  std::vector<std::string> expectedGatt, expectedDigests;
  for (std::size_t round = 0; round < std::size(lengths); ++round) {
    Data value(lengths[round]);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < value.size(); ++i) sum += value[i] = static_cast<std::uint8_t>(i * (round + 3) + round);
    values.push_back(std::move(value));
    expectedDigests.push_back(std::to_string(lengths[round]) + " " + std::to_string(sum));
    expectedGatt.insert(expectedGatt.end(), {"write", "value"});
  }
  std::size_t before = 0;
  onQueue([&] {
    before = recorder_->gatt.size();
    for (const Data& value : values) {
      peripheral->writeValue(value, written, SJWriteType::WithResponse);
      peripheral->readValueForCharacteristic(written);
    }
  });
  ASSERT_TRUE(runUntil([&] { return recorder_->gatt.size() == before + expectedGatt.size(); }));
  onQueue([&] {
    EXPECT_EQ(std::vector<std::string>(recorder_->gatt.begin() + static_cast<std::ptrdiff_t>(before), recorder_->gatt.end()),
              expectedGatt);
    for (std::size_t i = before; i < recorder_->gattErrors.size(); ++i) EXPECT_FALSE(recorder_->gattErrors[i]) << i;
    std::vector<std::string> digests;
    for (std::size_t i = recorder_->values.size() - std::size(lengths); i < recorder_->values.size(); ++i) {
      digests.push_back(stringFromData(recorder_->values[i]));
    }
    EXPECT_EQ(digests, expectedDigests);
  });
}

// One refused or accepted call of bytes beside the bus: its arguments, the place it names,
// the descriptor it carries and the length it declares.
struct BytesCall {
  const char* name;
  Array args;
  std::uint64_t place;
  ipc::FileDescriptor descriptor;
  std::uint64_t length;
  bool succeeds;
};

// Each call answers as its case says, and a plain command is served after them all.
template <typename Method>
void expectEachAnswerThenAPlainCommand(ipc::Client<bus::RadioService>& radio, const Method& method,
                                        std::vector<BytesCall>& calls) {
  for (auto& k : calls) {
    auto answer = radio.call(method, std::string("activity"), k.args, k.place, k.descriptor, k.length);
    ASSERT_TRUE(answer.ok()) << k.name << ": " << answer.error().description();
    EXPECT_EQ(std::get<0>(*answer), k.succeeds) << k.name;
  }
  auto plain = radio.call(bus::RadioService::kCommand, std::string("activity"), Array{Value("phone")});
  ASSERT_TRUE(plain.ok()) << plain.error().description();
  EXPECT_TRUE(std::get<0>(*plain));
}

// A client of the radio service that sends bytes beside the bus in anything but a sealed
// file of the length it declares, in the place it names, is answered with an error, and
// the service goes on serving it.
TEST_F(BusRadioTest, BytesBesideTheBusThatDoNotFitTheirDeclarationAreRefused) {
  host_ = Host::create(BusRadio::create(), "phone");
  central_ = SJCentralManager::create(recorder_, queue_, host_);
  ASSERT_TRUE(runUntil([&] { return !recorder_->states.empty(); }));
  auto connection = ipc::Connection::create("platform.bluetooth.Radio");
  ipc::Client<bus::RadioService> radio(connection, std::chrono::seconds(20));
  connection->resume();

  const Data page(4096, 9);
  auto unsealed = ipc::FileDescriptor::adopt(memfd_create("unsealed", MFD_CLOEXEC));
  ASSERT_EQ(ftruncate(unsealed.get(), 4096), 0);
  const Array args{Value("phone"), Value()};
  std::vector<BytesCall> cases = {
      {"fits", args, 1, *ipc::sealedBytes(page), 4096, true},
      {"file longer than declared", args, 1, *ipc::sealedBytes(page), 100, false},
      {"file shorter than declared", args, 1, *ipc::sealedBytes(page), 8192, false},
      {"over the most", args, 1, *ipc::sealedBytes(page), std::uint64_t{1} << 32, false},
      {"not sealed", args, 1, unsealed, 4096, false},
      {"place beyond the arguments", args, 2, *ipc::sealedBytes(page), 4096, false},
      {"place not empty", args, 0, *ipc::sealedBytes(page), 4096, false},
  };
  expectEachAnswerThenAPlainCommand(radio, bus::RadioService::kCommandWithBytes, cases);
  connection->invalidate();
}

// The same for bytes on a stream: anything but a connected stream carrying exactly the
// declared length (a short or long one, a peer that never writes, a file in its place) is
// answered with an error within the stream's time limit, and the service goes on serving.
TEST_F(BusRadioTest, BytesOnAStreamThatDoNotFitTheirDeclarationAreRefused) {
  host_ = Host::create(BusRadio::create(), "phone");
  central_ = SJCentralManager::create(recorder_, queue_, host_);
  ASSERT_TRUE(runUntil([&] { return !recorder_->states.empty(); }));
  auto connection = ipc::Connection::create("platform.bluetooth.Radio");
  ipc::Client<bus::RadioService> radio(connection, std::chrono::seconds(30));
  connection->resume();

  const Data page(4096, 9);
  auto stream = [&] { return *ipc::streamedBytes(page, bus::kStreamTimeLimit); };
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto silent = ipc::FileDescriptor::adopt(ends[0]);
  auto neverWritten = ipc::FileDescriptor::adopt(ends[1]);
  const Array args{Value("phone"), Value()};
  std::vector<BytesCall> cases = {
      {"fits", args, 1, stream(), 4096, true},
      {"stream longer than declared", args, 1, stream(), 100, false},
      {"stream shorter than declared", args, 1, stream(), 8192, false},
      {"over the most", args, 1, stream(), std::uint64_t{1} << 32, false},
      {"a peer that never writes", args, 1, silent, 4096, false},
      {"a sealed file", args, 1, *ipc::sealedBytes(page), 4096, false},
      {"place beyond the arguments", args, 2, stream(), 4096, false},
      {"place not empty", args, 0, stream(), 4096, false},
  };
  expectEachAnswerThenAPlainCommand(radio, bus::RadioService::kCommandWithStream, cases);

  // A write's stream goes on to the characteristic's owner unread, once radio-sim has seen
  // it is a stream within the most: anything else is refused for that, before the air
  // looks at the write at all.
  const Array write{Value("phone"), Value(Uuid::random()), Value(std::uint64_t{1}), Value(kService),
                    Value(kWritten),  Value(),               Value(true)};
  struct WriteCall {
    const char* name;
    ipc::FileDescriptor descriptor;
    std::uint64_t length;
    const char* refusal;
  } writes[] = {
      {"a sealed file", *ipc::sealedBytes(page), 4096, "not a connected stream socket"},
      {"over the most", stream(), std::uint64_t{1} << 32, "is over"},
  };
  for (auto& k : writes) {
    auto answer = radio.call(bus::RadioService::kCommandWithStream, std::string("write"), write, std::uint64_t{5},
                             k.descriptor, k.length);
    ASSERT_TRUE(answer.ok()) << k.name << ": " << answer.error().description();
    ASSERT_FALSE(std::get<0>(*answer)) << k.name;
    auto error = Error::fromValue(std::get<1>(*answer));
    ASSERT_TRUE(error) << k.name;
    EXPECT_NE(error->description().find(k.refusal), std::string::npos) << k.name << ": " << error->description();
  }
  connection->invalidate();
}

// A client whose stream stops short of its bytes holds up only itself: another client's
// small write reaches the wrist and is answered while radio-sim still waits for the rest
// of that stream, and the stream is refused once its writer goes away.
TEST_F(BusRadioTest, AStreamThatStopsShortDoesNotHoldUpAnotherClientsWrite) {
  std::shared_ptr<SJPeripheral> peripheral;
  std::shared_ptr<SJCharacteristic> written;
  ASSERT_NO_FATAL_FAILURE(connectToTheWrittenCharacteristic(peripheral, written));

  // Another client of radio-sim declares a page on a stream and writes only its start.
  auto connection = ipc::Connection::create("platform.bluetooth.Radio");
  ipc::Client<bus::RadioService> radio(connection, std::chrono::seconds(30));
  connection->resume();
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto silent = ipc::FileDescriptor::adopt(ends[0]);
  auto writer = ipc::FileDescriptor::adopt(ends[1]);
  std::atomic<int> silentAnswer{0};  // 0 none yet, 1 taken, 2 refused
  radio.call(bus::RadioService::kCommandWithStream, std::string("activity"), Array{Value("phone"), Value()},
             std::uint64_t{1}, silent, std::uint64_t{4096}, [&](Result<std::tuple<bool, Value>> answer) {
               silentAnswer = answer.ok() && std::get<0>(*answer) ? 1 : 2;
             });
  silent = ipc::FileDescriptor();
  const Data start(100, 7);
  ASSERT_EQ(::write(writer.get(), start.data(), start.size()), 100);
  // radio-sim is reading the stream once it has taken those bytes.
  ASSERT_TRUE(runUntil([&] {
    int unread = -1;
    return ::ioctl(writer.get(), SIOCOUTQ, &unread) == 0 && unread == 0;
  }));
  ASSERT_EQ(silentAnswer, 0);

  const Data small = dataFromString("a few bytes");
  peripheral->writeValue(small, written, SJWriteType::WithResponse);
  ASSERT_TRUE(runUntil([&] { return recorder_->gatt.size() == 3; }));
  EXPECT_EQ(recorder_->gatt.back(), "write");
  EXPECT_FALSE(recorder_->gattErrors.back());
  EXPECT_EQ(silentAnswer, 0) << "the small write waited for the silent stream";

  writer = ipc::FileDescriptor();
  ASSERT_TRUE(runUntil([&] { return silentAnswer != 0; }));
  EXPECT_EQ(silentAnswer, 2);
  connection->invalidate();
}

// A client that goes while radio-sim reads its stream leaves the air after the commands it
// sent before it went: a device it attached meanwhile is free again for the next client.
TEST_F(BusRadioTest, AClientThatLeavesDuringItsStreamLeavesAfterItsLaterCommands) {
  auto leaving = ipc::Connection::create("platform.bluetooth.Radio");
  ipc::Client<bus::RadioService> gone(leaving, std::chrono::seconds(30));
  leaving->resume();
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto stream = ipc::FileDescriptor::adopt(ends[0]);
  auto writer = ipc::FileDescriptor::adopt(ends[1]);
  gone.call(bus::RadioService::kCommandWithStream, std::string("activity"), Array{Value("phone"), Value()},
            std::uint64_t{1}, stream, std::uint64_t{4096}, [](Result<std::tuple<bool, Value>>) {});
  stream = ipc::FileDescriptor();
  const Data start(100, 7);
  ASSERT_EQ(::write(writer.get(), start.data(), start.size()), 100);
  ASSERT_TRUE(runUntil([&] {
    int unread = -1;
    return ::ioctl(writer.get(), SIOCOUTQ, &unread) == 0 && unread == 0;
  }));
  gone.call(bus::RadioService::kCommand, std::string("attach"), Array{Value("visitor")},
            [](Result<std::tuple<bool, Value>>) {});
  leaving->invalidate();

  // Another client's round trip comes after radio-sim has heard the first one go.
  auto staying = ipc::Connection::create("platform.bluetooth.Radio");
  ipc::Client<bus::RadioService> radio(staying, std::chrono::seconds(30));
  staying->resume();
  auto activity = radio.call(bus::RadioService::kCommand, std::string("activity"), Array{Value("phone")});
  ASSERT_TRUE(activity.ok()) << activity.error().description();

  // One byte past the declared length ends the read; radio-sim closes the stream once the
  // refusal, and the attach behind it, are queued.
  const Data rest(3997, 7);
  ASSERT_EQ(::write(writer.get(), rest.data(), rest.size()), 3997);
  ASSERT_TRUE(runUntil([&] {
    pollfd closed{writer.get(), POLLOUT, 0};
    return ::poll(&closed, 1, 0) == 1 && (closed.revents & (POLLHUP | POLLERR)) != 0;
  }));
  auto attach = radio.call(bus::RadioService::kCommand, std::string("attach"), Array{Value("visitor")});
  ASSERT_TRUE(attach.ok()) << attach.error().description();
  EXPECT_TRUE(std::get<0>(*attach)) << "the device stayed with the client that left";
  staying->invalidate();
}

// radio-sim hands a payload on in the sealed file it came in, and only while the bytes
// going on are still exactly those: a changed copy goes in a file of its own.
TEST(BytesBesideTheBusTest, ReceivedBytesGoOnInTheFileTheyCameIn) {
  auto sameFile = [](int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
  };
  Data payload(bus::kBytesBesideTheBus + 300);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13);
  auto sent = ipc::sealedBytes(payload);
  ASSERT_TRUE(sent.ok());

  struct Case {
    const char* name;
    std::function<void(Array&)> onTheWay;
    bool sameFileGoesOn;
  } cases[] = {
      {"moved on untouched", [](Array&) {}, true},
      {"changed in place", [](Array& a) { (*a[1].asData())[7] ^= 1; }, false},
      {"copied elsewhere", [](Array& a) { a[1] = Value(Data(*a[1].asData())); }, false},
  };
  for (auto& k : cases) {
    Array args{Value("wrist"), Value()};
    bus::ReceivedBytes received;
    ASSERT_TRUE(bus::putBytesBack(args, 1, *sent, payload.size(), &received).ok()) << k.name;
    ASSERT_EQ(*args[1].asData(), payload) << k.name;
    k.onTheWay(args);
    const Data going = *args[1].asData();
    auto beside = bus::takeBytesBeside(args, &received);
    ASSERT_TRUE(beside.has_value()) << k.name;
    EXPECT_EQ(sameFile(beside->file.get(), sent->get()), k.sameFileGoesOn) << k.name;
    auto arrived = ipc::readSealedBytes(beside->file, beside->length, bus::kMaxBytesBesideTheBus);
    ASSERT_TRUE(arrived.ok()) << k.name;
    EXPECT_EQ(*arrived, going) << k.name << ": the peer must get the bytes as they go on";
    EXPECT_TRUE(args[1].isNull()) << k.name;
  }
}

// A stand-in for the radio service that notes each command as it arrives: its form and
// its method, and for a stream the bytes it carried.
class NotingRadio : public ipc::ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    using S = bus::RadioService;
    auto service = std::make_shared<ipc::Service<S>>();
    service->on(S::kCommand, [this](ipc::RequestFor<S::kCommand> request, std::string method, Array) {
      note("command " + method);
      request.reply(true, Value(Array{}));
    });
    service->on(S::kCommandOneWay, [this](std::string method, Array) { note("commandOneWay " + method); });
    service->on(S::kCommandWithStream, [this](ipc::RequestFor<S::kCommandWithStream> request, std::string method,
                                              Array, std::uint64_t, ipc::FileDescriptor stream, std::uint64_t length) {
      note("commandWithStream " + method + " " + streamed(stream, length));
      request.reply(true, Value(Array{}));
    });
    service->on(S::kCommandOneWayWithStream, [this](std::string method, Array, std::uint64_t,
                                                    ipc::FileDescriptor stream, std::uint64_t length) {
      note("commandOneWayWithStream " + method + " " + streamed(stream, length));
    });
    ipc::Service<S>::exportOn(*connection, service);
    connection->resume();
    return true;
  }
  std::vector<std::string> noted() {
    std::lock_guard lock(mutex_);
    return noted_;
  }

 private:
  static std::string streamed(const ipc::FileDescriptor& stream, std::uint64_t length) {
    auto bytes = ipc::readStreamedBytes(stream, length, bus::kMaxBytesBesideTheBus, bus::kStreamTimeLimit);
    return bytes.ok() ? std::to_string(bytes->size()) : "unread";
  }
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    noted_.push_back(std::move(what));
  }
  std::mutex mutex_;
  std::vector<std::string> noted_;
};

// A command whose sender waits for no answer goes to the radio service one way, with its
// bytes on a stream when they are large, in the order of the commands around it: the
// service then sends no answer that would only wake the sender.
TEST_F(BusRadioTest, ACommandNobodyWaitsForGoesOneWayInOrderWithTheOthers) {
  auto noting = std::make_shared<NotingRadio>();
  auto listener = ipc::Listener::create("platform.bluetooth.test.NotingRadio");
  listener->setQueue(dispatch::Queue::serial("bluetooth.bus.test.noting"));
  listener->setDelegate(noting);
  listener->resume();
  auto transport = BusRadio::create("platform.bluetooth.test.NotingRadio")->openTransport();
  transport->start(queue_, [](const std::string&, Array) {}, [] {});

  std::atomic<int> answered{0};
  auto answer = [&answered](Result<Array> result) { answered += result.ok() ? 1 : 100; };
  const Data large(bus::kBytesBesideTheBus, 3);
  const Array write{Value(std::uint64_t{1}), Value(Uuid::random()), Value(std::uint64_t{1}), Value(kService),
                    Value(kWritten),         Value(),               Value(false)};
  // The line is up (its own socket to the service, which in this process is served on the
  // same IPC thread) before anything carries a descriptor.
  transport->command("attach", {Value("phone")}, answer);
  ASSERT_TRUE(runUntil([&] { return answered != 0; }));
  transport->command("setPowered", {Value(false)}, nullptr);
  transport->command("activity", {Value("phone")}, answer);
  transport->command("pipeSend", {Value(std::uint64_t{4}), Value(large)}, nullptr);
  transport->commandWithBytes("write", write, 5, large, nullptr);
  transport->command("setPowered", {Value(true)}, nullptr);
  transport->commandWithBytes("write", write, 5, large, answer);
  transport->command("closeStation", {Value(std::uint64_t{1})}, nullptr);

  const std::string size = std::to_string(bus::kBytesBesideTheBus);
  const std::vector<std::string> expected = {
      "command attach",
      "commandOneWay setPowered",
      "command activity",
      "commandOneWayWithStream pipeSend " + size,
      "commandOneWayWithStream write " + size,
      "commandOneWay setPowered",
      "commandWithStream write " + size,
      "commandOneWay closeStation",
  };
  ASSERT_TRUE(runUntil([&] { return noting->noted().size() == expected.size() && answered == 3; }))
      << ::testing::PrintToString(noting->noted()) << " answered " << answered;
  EXPECT_EQ(noting->noted(), expected);
  transport->close();
  listener->invalidate();
}

// radio-sim takes a command sent one way in its place among the others of its client, and
// logs one that fails, as nobody else hears of it.
TEST_F(BusRadioTest, RadioSimHandlesOneWayCommandsInOrderAndLogsTheirFailures) {
  ASSERT_TRUE(ipc::testing::setActivationEnvironment("LOG_FILE", "1").ok());
  auto connection = ipc::Connection::create("platform.bluetooth.Radio");
  ipc::Client<bus::RadioService> radio(connection, std::chrono::seconds(20));
  connection->resume();
  auto advertising = [&] {
    auto activity = radio.call(bus::RadioService::kCommand, std::string("activity"), Array{Value("wrist-oneway")});
    EXPECT_TRUE(activity.ok() && std::get<0>(*activity));
    return activity.ok() ? (*std::get<1>(*activity).asArray())[0]["advertising"].int64Value(-1) : -1;
  };
  auto attach = radio.call(bus::RadioService::kCommand, std::string("attach"), Array{Value("wrist-oneway")});
  ASSERT_TRUE(attach.ok()) << attach.error().description();
  ASSERT_TRUE(std::get<0>(*attach)) << ::testing::PrintToString(std::get<1>(*attach));

  const Dictionary data{{kSJAdvertisementDataLocalNameKey, Value("One Way")}};
  radio.send(bus::RadioService::kCommandOneWay, std::string("advertise"), Array{Value(std::uint64_t{1}), Value(data)});
  EXPECT_EQ(advertising(), 1);
  radio.send(bus::RadioService::kCommandOneWay, std::string("stopAdvertising"), Array{Value(std::uint64_t{1})});
  // Failures: the air refuses one; a stream shorter than it declares is refused before
  // the air sees it.
  radio.send(bus::RadioService::kCommandOneWay, std::string("advertise"),
             Array{Value(std::uint64_t{2}), Value("not a dictionary")});
  radio.send(bus::RadioService::kCommandOneWayWithStream, std::string("setOOB"),
             Array{Value(Uuid::random()), Value(true), Value()}, std::uint64_t{2},
             *ipc::streamedBytes(Data(100, 1), bus::kStreamTimeLimit), std::uint64_t{4096});
  radio.send(bus::RadioService::kCommandOneWay, std::string("advertise"), Array{Value(std::uint64_t{3}), Value(data)});
  EXPECT_EQ(advertising(), 1) << "the later advertising, and only it, is on the air";

  const auto logFile = std::filesystem::path(bus_.deviceRoot()) / "var/log/radio-sim.log";
  std::string log;
  ASSERT_TRUE(runUntil([&] {
    auto text = files::readFile(logFile);
    log = text.ok() ? stringFromData(*text) : std::string();
    return log.find("setOOB") != std::string::npos;
  })) << log;
  EXPECT_NE(log.find("advertise, sent without waiting for its answer, failed"), std::string::npos) << log;
  EXPECT_NE(log.find("advertising needs a data dictionary"), std::string::npos) << log;
  EXPECT_NE(log.find("setOOB, sent without waiting for its answer, failed"), std::string::npos) << log;
  connection->invalidate();
}

// The radio's events reach the Host's queue in the order they were sent. A stream's event
// whose writer has written all of it and ended is handed on at once; one whose writer is
// not done is read as far as it goes and waited for off the queue, and the events after it
// wait for its bytes, however much of them was there when it came.
TEST(ClientEventsTest, EventsAfterAStreamsEventWaitForItsBytesHoweverMuchWasWrittenWhenItCame) {
  constexpr std::size_t kLength = 96 << 10;
  Data bytes(kLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 1000);
  struct Case {
    const char* name;
    std::size_t writtenFirst;
    bool endedFirst;
  };
  const Case cases[] = {
      {"written and ended", kLength, true},
      {"written, not ended", kLength, false},
      {"partly written", 32 << 10, false},
      {"nothing written", 0, false},
  };
  for (const Case& c : cases) {
    auto queue = dispatch::Queue::serial("test.client-events");
    struct Heard {
      std::mutex mutex;
      std::condition_variable changed;
      std::vector<std::string> names;
      Data streamed;
      int offQueue = 0;
    };
    auto heard = std::make_shared<Heard>();
    auto service = bus::makeClientEvents(
        [heard, queue](const std::string& name, Array args) {
          std::lock_guard lock(heard->mutex);
          heard->names.push_back(name);
          if (name == "streamed" && args.size() > 1 && args[1].isData()) heard->streamed = *args[1].asData();
          if (!queue->isCurrent()) ++heard->offQueue;
          heard->changed.notify_all();
        },
        queue);
    ipc::testing::FakeService<bus::RadioClient> fake(service, queue);
    auto radio = fake.client();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto receiving = ipc::FileDescriptor::adopt(ends[0]);
    auto sending = ipc::FileDescriptor::adopt(ends[1]);
    // Room for the whole stream, so that the test's writes never wait for the reader.
    int buffer = 4 * static_cast<int>(kLength);
    ASSERT_EQ(setsockopt(sending.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
    auto put = [&](std::size_t from, std::size_t to) {
      for (std::size_t sent = from; sent < to;) {
        ssize_t n = ::send(sending.get(), bytes.data() + sent, to - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << c.name;
        sent += static_cast<std::size_t>(n);
      }
    };
    put(0, c.writtenFirst);
    if (c.endedFirst) sending = ipc::FileDescriptor();
    radio.send(bus::RadioClient::kEvent, std::string("before"), Array{Value(std::uint64_t{1})});
    radio.send(bus::RadioClient::kEventWithStream, std::string("streamed"), Array{Value(std::uint64_t{1}), Value()},
               std::uint64_t{1}, receiving, std::uint64_t{kLength});
    radio.send(bus::RadioClient::kEvent, std::string("after"), Array{Value(std::uint64_t{1})});
    queue->sync([] {});
    {
      std::lock_guard lock(heard->mutex);
      const std::vector<std::string> atOnce =
          c.endedFirst ? std::vector<std::string>{"before", "streamed", "after"} : std::vector<std::string>{"before"};
      EXPECT_EQ(heard->names, atOnce) << c.name;
    }
    if (sending) {
      put(c.writtenFirst, kLength);
      sending = ipc::FileDescriptor();
    }
    std::unique_lock lock(heard->mutex);
    ASSERT_TRUE(heard->changed.wait_for(lock, std::chrono::seconds(30), [&] { return heard->names.size() == 3; }))
        << c.name;
    EXPECT_EQ(heard->names, (std::vector<std::string>{"before", "streamed", "after"})) << c.name;
    EXPECT_TRUE(heard->streamed == bytes) << c.name;
    EXPECT_EQ(heard->offQueue, 0) << c.name;
  }
}

TEST_F(BusRadioTest, RestartingTheStackReportsResettingAndThenPower) {
  host_ = Host::create(BusRadio::create(), "phone");
  central_ = SJCentralManager::create(recorder_, queue_, host_);
  ASSERT_TRUE(runUntil([&] { return !recorder_->states.empty(); }));
  Uuid identifier = host_->identifier();
  host_->restartStack();
  ASSERT_TRUE(runUntil([&] { return recorder_->states.size() == 3; }));
  EXPECT_EQ(recorder_->states,
            (std::vector<SJManagerState>{SJManagerState::PoweredOn, SJManagerState::Resetting, SJManagerState::PoweredOn}));
  EXPECT_EQ(host_->identifier(), identifier);
}

// The phone's device is the program's the manifest gives it to (this test's, here): a
// client that is not that program cannot attach it, before or after it, nor power it off.
// A device no program is given stays anyone's.
TEST_F(BusRadioTest, ThePhonesDeviceBelongsToTheProgramTheManifestNames) {
  EXPECT_EQ(claim("phone"), "refused\n");
  host_ = Host::create(BusRadio::create(), "phone");
  central_ = SJCentralManager::create(recorder_, queue_, host_);
  ASSERT_TRUE(runUntil([&] { return !recorder_->states.empty(); }));
  EXPECT_EQ(recorder_->states[0], SJManagerState::PoweredOn);
  EXPECT_EQ(claim("phone"), "refused\n");
  EXPECT_EQ(host_->state(), SJManagerState::PoweredOn);
  EXPECT_EQ(claim("wrist-unclaimed"), "attached\n");
}

}  // namespace
}  // namespace platform::bluetooth::testing
