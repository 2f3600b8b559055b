// The service shell in process, against a driver played on its socket by a thread: the
// start-up's power wait and firmware load, the properties, the launch and destroy events
// and the projector statistics' 600-second rule.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <cstring>
#include <mutex>
#include <thread>

#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "daemons/camera-isp/varstind/J58ISPServicesAssistant.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ispdriver/IspDriver.h"

namespace {

using namespace J58ISP;
namespace isp = platform::ispdriver;

// The driver: powered for the first `powerPolls` polls, firmware loaded once method 7 ran.
class FakeDriver {
 public:
  explicit FakeDriver(int powerPolls) : powerPolls_(powerPolls), listener_(isp::wire::listenOn(isp::servicePath(kServiceClass))) {
    // Each connection (the device's and the work processor's port) on a thread of its own.
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(connectionsLock_);
        connections_.push_back(fd);
        connectionThreads_.emplace_back([this, fd] {
          while (auto request = isp::wire::readRequest(fd)) {
            if (!isp::wire::writeReply(fd, answer(*request))) break;
          }
        });
      }
    });
  }
  ~FakeDriver() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    std::lock_guard lock(connectionsLock_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : connectionThreads_) t.join();
    for (int fd : connections_) ::close(fd);
  }
  int calls(std::uint32_t selector) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto s : selectors_) n += s == selector;
    return n;
  }
  std::atomic<bool> failOpen{false};
  std::atomic<int> sensorType{0xA2};
  std::vector<std::uint32_t> dataFileTypes() {
    std::lock_guard lock(mutex_);
    return types_;
  }

 private:
  isp::CallResult answer(const isp::wire::Request& request) {
    isp::CallResult reply{0, {}, {}};
    if (request.kind == isp::wire::Kind::Property) {
      if (sensorType < 0) return isp::CallResult{0xE00002F0, {}, {}};
      reply.structure = {static_cast<std::uint8_t>(sensorType)};
    }
    if (request.kind != isp::wire::Kind::Call) return reply;
    if (request.selector == kWaitWorkItem) {
      // No work items here: every wait of the processor's port runs out.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return isp::CallResult{isp::kIOReturnTimeout, {}, {}};
    }
    std::lock_guard lock(mutex_);
    selectors_.push_back(request.selector);
    if (request.selector == kOpen && failOpen) return isp::CallResult{isp::kIOReturnNotReady, {}, {}};
    switch (request.selector) {
      case kIsPowered:
        reply.scalars = {++polls_ <= powerPolls_ ? 1u : 0u};
        break;
      case kIsFirmwareLoaded:
        reply.scalars = {loaded_ ? 1u : 0u};
        break;
      case kLoadFirmware:
        loaded_ = true;
        break;
      case kLoadDataFile:
        types_.push_back(static_cast<std::uint32_t>(request.scalars.at(3)));
        break;
      case kGetVersion:
        reply.scalars = {1};
        break;
      case kGetNacrelStatistics:
        reply.structure.assign(48, 1);
        break;
      default:
        break;
    }
    return reply;
  }

  const int powerPolls_;
  int polls_ = 0;
  bool loaded_ = false;
  std::mutex mutex_;
  std::vector<std::uint32_t> selectors_;
  std::vector<std::uint32_t> types_;
  int listener_;
  std::thread thread_;
  std::mutex connectionsLock_;
  std::vector<int> connections_;
  std::vector<std::thread> connectionThreads_;
};

class VarstindShellTest : public ::testing::Test {
 protected:
  std::shared_ptr<J58ISPServicesAssistant> make() {
    J58ISPServicesAssistant::Environment environment;
    environment.queue = platform::dispatch::Queue::serial("com.orvek.varstind.test");
    environment.persistPath = platform::files::devicePath(kPersistPhonePath);
    environment.pollInterval = std::chrono::milliseconds(0);
    environment.now = [this] { return now_; };
    environment.reportStatistics = [this](const J58ISPNacrelStatistics&) { ++reports_; };
    return std::make_shared<J58ISPServicesAssistant>(std::move(environment));
  }
  static std::unique_ptr<J58ISPServicesAssistantClient> process() {
    auto client = std::make_unique<J58ISPServicesAssistantClient>();
    client->type = 1;
    return client;
  }

  platform::testing::TemporaryDeviceRoot root_{"varstind-shell"};
  double now_ = 1000000.0;
  int reports_ = 0;
};

TEST_F(VarstindShellTest, StartUpWaitsOutThePowerLoadsTheFirmwareOnceAndRegisters) {
  FakeDriver driver(5);
  auto assistant = make();
  ASSERT_EQ(assistant->InitializeServices(), 0u);
  ASSERT_NE(assistant->device(), nullptr);
  EXPECT_EQ(driver.calls(kIsPowered), 6) << "five powered polls and the one that found it off";
  EXPECT_EQ(driver.calls(kLoadFirmware), 1);
  EXPECT_EQ(driver.calls(kRegisterWorkProcessor), 1);
  EXPECT_TRUE(driver.dataFileTypes().empty()) << "no patch is installed and no calibration cached";
  assistant->DestroyServices();

  // With the firmware already loaded, a second start sends nothing but registers.
  auto again = make();
  ASSERT_EQ(again->InitializeServices(), 0u);
  EXPECT_EQ(driver.calls(kLoadFirmware), 1);
  EXPECT_EQ(driver.calls(kRegisterWorkProcessor), 2);
}

TEST_F(VarstindShellTest, PropertiesAreLengthCheckedAndOnlyGoodCalibrationsAreSaved) {
  FakeDriver driver(0);
  auto assistant = make();
  ASSERT_EQ(assistant->InitializeServices(), 0u);
  auto owned = process();
  auto* client = owned.get();
  assistant->addClient(std::move(owned));
  platform::Data record(kRecordSize, 0);
  platform::Data nan = record;
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(nan.data() + 8744, &notANumber, 8);
  struct Case {
    const char* what;
    std::uint64_t type;
    platform::Data data;
    std::int64_t result;
  };
  const Case cases[] = {
      {"no operation", 1, propertySet(kPropertyNoOperation, {}), 0},
      {"type 2", 2, propertySet(kPropertyNoOperation, {}), static_cast<std::int32_t>(0xE00002BC)},
      {"type 1 in the low word", 0x100000001ull, propertySet(kPropertyNoOperation, {}), 0},
      {"a short identifier", 1, {1, 0}, static_cast<std::int32_t>(0xE00002C2)},
      {"a stream state without its byte", 1, propertySet(kPropertyStreamState, {}), static_cast<std::int32_t>(0xE00002C2)},
      {"a stream stop with none started", 1, propertySet(kPropertyStreamState, {0}), 0},
      {"an unknown property", 1, propertySet(9, {}), static_cast<std::int32_t>(0xE00002BC)},
      {"a short calibration", 1, propertySet(kPropertySaveCalibration, platform::Data(100, 0)),
       static_cast<std::int32_t>(0xE00002C2)},
      {"a NaN calibration", 1, propertySet(kPropertySaveCalibration, nan), static_cast<std::int32_t>(0xE00002C2)},
  };
  for (const auto& c : cases) EXPECT_EQ(assistant->handleRequest(client, c.type, c.data), c.result) << c.what;
  EXPECT_FALSE(platform::files::fileExists(PCECalibration::cachePath()));
  EXPECT_EQ(assistant->totalActiveStreams(), 0);

  EXPECT_EQ(assistant->handleRequest(client, 1, propertySet(kPropertyStreamState, {1})), 0);
  EXPECT_EQ(assistant->handleRequest(client, 1, propertySet(kPropertyStreamState, {7})), 0);
  EXPECT_EQ(assistant->totalActiveStreams(), 2);
  EXPECT_EQ(assistant->handleRequest(client, 1, propertySet(kPropertySaveCalibration, record)), 0);
  ASSERT_TRUE(PCECalibration::loadCache());

  // The next firmware load sends it as type 255, after the system's built-in references.
  const auto builtIn = platform::files::devicePath(kBuiltInReferenceFolder);
  std::filesystem::create_directories(builtIn);
  for (const char* list : {"reference-dense.plist", "reference-sparse.plist"}) {
    const platform::Dictionary frames{{"FormatDR", 1}, {"20.000000", "frame.bin"}};
    ASSERT_TRUE(platform::files::writeAtomically(builtIn / list, *platform::plist::encode(frames, platform::plist::Format::Xml),
                                                 platform::files::DataProtection::None).ok());
  }
  ASSERT_TRUE(platform::files::writeAtomically(builtIn / "frame.bin", platform::Data(16, 1), platform::files::DataProtection::None).ok());
  assistant->DestroyServices();
  auto next = make();
  ASSERT_EQ(next->device(), nullptr);
  ASSERT_EQ(next->InitializeServices(), 0u);
  next->device()->ISP_LoadFirmware();
  EXPECT_EQ(driver.dataFileTypes(), (std::vector<std::uint32_t>{256, 257, 255}));
}

TEST_F(VarstindShellTest, ADeviceThatWillNotOpenEndsTheStartUpWithItsErrorAndStaysClosed) {
  FakeDriver driver(0);
  driver.failOpen = true;
  auto services = isp::matchServices(kServiceClass);
  ASSERT_EQ(services.size(), 1u);
  J58ISPDevice device(services.front());
  EXPECT_EQ(device.J58ISPDeviceOpen(nullptr, nullptr), isp::kIOReturnNotReady);
  EXPECT_FALSE(device.isOpen());
  EXPECT_FALSE(device.ISP_IsPowered());
  EXPECT_EQ(device.J58ISPDeviceClose(), isp::kIOReturnNotOpen);
  auto assistant = make();
  EXPECT_EQ(assistant->InitializeServices(), isp::kIOReturnNotReady);
  EXPECT_EQ(assistant->device(), nullptr);
  EXPECT_EQ(driver.calls(kLoadFirmware), 0);
  driver.failOpen = false;
  EXPECT_EQ(device.J58ISPDeviceOpen(nullptr, nullptr), 0u);
  EXPECT_EQ(device.J58ISPDeviceOpen(nullptr, nullptr), isp::kIOReturnExclusiveAccess);
}

TEST_F(VarstindShellTest, TheSensorTypePicksThePlatformAndAnUnknownOneKeepsTheFirst) {
  FakeDriver driver(0);
  struct Case {
    int sensorType;
    std::int32_t platformValue;
    std::int32_t platform;
    bool infrared;
  };
  for (const Case& c : {Case{0xA1, 0xA1, 0xA1, false}, Case{0xA2, 0xA2, 0xA2, true}, Case{0x33, 0x33, 0xA0, false},
                        Case{-1, -1, 0xA0, false}}) {
    driver.sensorType = c.sensorType;
    J58ISPDevice device(isp::matchServices(kServiceClass).front());
    EXPECT_EQ(device.platformValue(), c.platformValue) << c.sensorType;
    EXPECT_EQ(device.platformInfo().platform, c.platform) << c.sensorType;
    std::uint32_t slot = 0;
    EXPECT_EQ(device.isKolbrinSensorSupported(&slot), c.infrared) << c.sensorType;
    if (c.infrared) {
      EXPECT_EQ(slot, 3u);
    }
  }
}

TEST_F(VarstindShellTest, LaunchAddsOneKernelClientAndDestroyRemovesIt) {
  auto assistant = make();
  ASSERT_EQ(assistant->InitializeServices(), 0u) << "no driver service: the daemon serves without a device";
  EXPECT_EQ(assistant->device(), nullptr);
  assistant->handleEvent(kDestroyEvent);
  EXPECT_EQ(assistant->clientCount(), 0u);
  assistant->handleEvent(kLaunchEvent);
  assistant->handleEvent(std::string(kLaunchEvent) + ".again");
  EXPECT_EQ(assistant->clientCount(), 1u);
  assistant->handleEvent("com.orvek.other");
  assistant->handleEvent("");
  EXPECT_EQ(assistant->clientCount(), 1u);
  assistant->handleEvent(kDestroyEvent);
  EXPECT_EQ(assistant->clientCount(), 0u);
}

TEST_F(VarstindShellTest, TheLastClientLeavingUploadsAtMostEvery600SecondsAndAFutureTimeDoesNotBlock) {
  FakeDriver driver(0);
  auto assistant = make();
  ASSERT_EQ(assistant->InitializeServices(), 0u);
  auto leave = [&] {
    auto owned = process();
    auto* client = owned.get();
    assistant->addClient(std::move(owned));
    assistant->removeClient(client);
  };
  leave();  // the stored time is 0: long ago
  EXPECT_EQ(reports_, 1);
  now_ += 600.0;
  leave();
  EXPECT_EQ(reports_, 1) << "600 s is not more than 600 s";
  now_ += 0.5;
  leave();
  EXPECT_EQ(reports_, 2);
  // The clock set back by a day: the stored time lies ahead, and must not hold uploads off.
  now_ -= 86400.0;
  leave();
  EXPECT_EQ(reports_, 3);
  J58ISPPersistentData stored(platform::files::devicePath(kPersistPhonePath));
  ASSERT_EQ(stored.Load(), 0u);
  platform::Value time;
  ASSERT_EQ(stored.GetData("TimeOfOWDUpdate", &time), 0u);
  EXPECT_EQ(time.asDouble(), now_);
}

}  // namespace
