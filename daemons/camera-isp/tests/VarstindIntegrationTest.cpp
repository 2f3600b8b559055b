// varstind, isp-sim and the camera clients as real processes on a private bus: isp-sim's
// launch event starts varstind, which waits out the power polls, loads the firmware with
// the secure patch and registers its work processor; entitled clients set properties; a
// saved calibration goes to the next load as type 255; kills, garbage and bad input leave
// every file whole.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "daemons/camera-isp/device/J58ISPCommands.h"
#include "daemons/camera-isp/device/J58ISPDeviceController.h"
#include "daemons/camera-isp/device/J58ISPLensShading.h"
#include "daemons/camera-isp/device/J58ISPPreferences.h"
#include "daemons/camera-isp/device/J58ISPSetfileSelector.h"
#include "daemons/camera-isp/device/J58ISPOutputPresets.h"
#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "daemons/camera-isp/varstind/J58ISPPersistentData.h"
#include "daemons/camera-isp/tests/ProcessTestSupport.h"
#include "tools/isp-sim/DepthData.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ispdriver/FactoryStore.h"
#include "platform/log/CaptureSink.h"
#include "platform/media/LightSensor.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/testing/ChildProcess.h"

namespace varstind_integration {
namespace {

using camera_isp_testing::eventually;
using camera_isp_testing::run;
using camera_isp_testing::count;
using camera_isp_testing::readText;
namespace files = platform::files;
constexpr double kWait = 30.0;

class VarstindIntegrationTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void TearDown() override {
    device_.reset();
    if (pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH); daemon > 0) ::kill(daemon, SIGKILL);
    sim_.stop();
    PrivateBusTest::TearDown();
  }
  static std::string received() { return readText(files::devicePath("/var/db/isp-sim/received.log")); }
  static std::string client(const std::string& arguments, bool entitled = true) {
    return run(std::string(entitled ? CAMERA_CLIENT_PATH : UNENTITLED_CLIENT_PATH) + " " + arguments).second;
  }
  static void fault(const std::string& what) { run(std::string(ISP_SIM_PATH) + " ctl fault " + what); }
  void startSim(const std::string& extra = "") {
    std::vector<std::string> arguments{ISP_SIM_PATH};
    if (!extra.empty()) arguments.push_back(extra);
    ASSERT_TRUE(sim_.start(arguments, kWait));
  }
  static bool registered(std::size_t times) {
    return eventually([&] { return count(received(), "work processor registered") >= times; });
  }
  static std::string cache() { return readText(J58ISP::PCECalibration::cachePath()); }
  // varstind, which kills itself when it reaches the point (neither this process nor a
  // later start does); whether it got as far as its ready line.
  static bool startStoppingAt(platform::testing::ChildProcess& daemon, const char* point) {
    ::setenv(files::testing::kKillPointVariable, point, 1);
    const bool started = daemon.start({VARSTIND_PATH}, kWait);
    ::unsetenv(files::testing::kKillPointVariable);
    return started;
  }
  // A device-layer notification's state once its posts went out, read back through the
  // notification service as any other process reads it.
  static std::uint64_t notificationState(const char* name) {
    J58ISP::J58ISPWaitForNotificationPosts();
    const auto registration = platform::notify::registerCheck(name);
    const auto got = platform::notify::getState(registration.token);
    platform::notify::cancel(registration.token);
    return got.state;
  }
  // The driver's one service, opened as a capture client opens it.
  static std::unique_ptr<J58ISP::J58ISPDevice> openDevice() {
    auto services = platform::ispdriver::matchServices(J58ISP::kServiceClass);
    if (services.size() != 1) return nullptr;
    auto device = std::make_unique<J58ISP::J58ISPDevice>(services.front());
    if (device->J58ISPDeviceOpen(nullptr, nullptr) != 0) return nullptr;
    return device;
  }

  // isp-sim without its launch event, and its device opened as a capture client opens it;
  // null when it does not open.
  J58ISP::J58ISPDevice* deviceOnSim() {
    startSim("--no-launch");
    device_ = openDevice();
    return device_.get();
  }

  platform::testing::ChildProcess sim_;
  std::unique_ptr<J58ISP::J58ISPDevice> device_;
};

TEST_F(VarstindIntegrationTest, TheLaunchEventLoadsTheFirmwareAndASavedCalibrationGoesToTheNextLoad) {
  startSim();
  ASSERT_TRUE(registered(1)) << received();
  std::string got = received();
  // The secure patch, the depth files in their order, then the image, then the
  // registration. The calibration comes from the factory store with the registry's
  // recalibration of camera B applied; references are numbered from 256 with their
  // trailers, the unknown entry between dense and sparse stepped over.
  std::size_t at = 0;
  for (const char* line : {"data file type 5, channel 3 (early boot), 4096 bytes",
                           "data file type 7, channel 3, 71 bytes: NVM, 7 bytes after the header",
                           "data file type 6, channel 3, 20 bytes: projector, serial TVN-0042-QX, power 1180",
                           "data file type 256, channel 3, 3092 bytes: reference frame 0 of mode 2 at 25.0 degrees, format 1",
                           "data file type 257, channel 3, 3092 bytes: reference frame 1 of mode 2 at 40.5 degrees, format 1",
                           "data file type 258, channel 3, 1556 bytes: reference frame 0 of mode 1 at 31.0 degrees, format 0",
                           "data file type 255, channel 3, 13128 bytes: calibration version 5, camera B focal length 583.50 px, "
                           "spot offset 12",
                           "firmware image 262144 bytes, platform 0xA2", "work processor registered"}) {
    const auto found = got.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " (in order) in\n" << got;
    at = found;
  }
  EXPECT_EQ(count(got, "data file type 255"), 1u);

  EXPECT_EQ(client("noop"), "result 0x00000000\n");
  // One stop more than the starts changes nothing and is no error.
  EXPECT_EQ(count(client("stream start start stop stop stop"), "result 0x00000000\n"), 5u);
  EXPECT_EQ(client("save-calibration"), "result 0x00000000\n");
  const std::string saved = cache();
  ASSERT_EQ(saved.size(), J58ISP::kRecordSize);
  EXPECT_EQ(saved[0], 5);

  // Bad input: an unentitled caller, another type, short and NaN records, a bare id.
  EXPECT_NE(client("noop", false).find("error:"), std::string::npos);
  EXPECT_EQ(client("save-calibration", false).find("result"), std::string::npos);
  EXPECT_EQ(client("raw 2 01000000"), "result 0xE00002BC\n");
  EXPECT_EQ(client("raw 1 030000"), "result 0xE00002C2\n");
  EXPECT_EQ(client("raw 1 02000000"), "result 0xE00002C2\n");
  const auto shortRecord = files::devicePath("/tmp/short.bin");
  std::filesystem::create_directories(shortRecord.parent_path());
  ASSERT_TRUE(files::writeAtomically(shortRecord, platform::Data(100, 0), files::DataProtection::None).ok());
  EXPECT_EQ(client("save-calibration " + shortRecord.string()), "result 0xE00002C2\n");
  platform::Data nan(J58ISP::kRecordSize, 0);
  const double notANumber = std::nan("");
  std::memcpy(nan.data() + 24 + 8, &notANumber, 8);
  ASSERT_TRUE(files::writeAtomically(shortRecord, nan, files::DataProtection::None).ok());
  EXPECT_EQ(client("save-calibration " + shortRecord.string()), "result 0xE00002C2\n");
  EXPECT_EQ(cache(), saved) << "a refused calibration replaced the cache";
  EXPECT_EQ(client("noop"), "result 0x00000000\n") << "it serves on";

  // The next start loads the firmware again, now with the saved calibration as type 255.
  if (pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH); daemon > 0) ::kill(daemon, SIGKILL);
  ASSERT_TRUE(eventually([] { return platform::testing::findProcessOnThisBus(VARSTIND_PATH) <= 0; }));
  sim_.stop();
  startSim();
  ASSERT_TRUE(registered(2)) << received();
  got = received();
  // The client's sample record, not the factory's: no spot offset, another focal length.
  EXPECT_EQ(count(got, "data file type 255, channel 3, 13128 bytes"), 2u) << got;
  const std::string last = got.substr(got.rfind("data file type 255"));
  EXPECT_EQ(last.find("583.50 px"), std::string::npos) << got;
  EXPECT_NE(last.find("spot offset 0"), std::string::npos) << got;
}

TEST_F(VarstindIntegrationTest, AKillMidSaveLeavesTheOldCalibrationAndTheNextStartRegistersOnce) {
  startSim("--no-launch");
  platform::testing::ChildProcess daemon;
  ASSERT_TRUE(daemon.start({VARSTIND_PATH}, kWait));
  ASSERT_TRUE(registered(1));
  ASSERT_EQ(client("save-calibration"), "result 0x00000000\n");
  const std::string first = cache();
  EXPECT_EQ(daemon.stop(), 0) << "SIGTERM ends varstind with 0";

  // The same record with a different focal length, killed halfway through the write.
  platform::Data second(first.begin(), first.end());
  second[0] = 0;
  second[24 + 8] ^= 0x10;
  const auto record = files::devicePath("/tmp/second.bin");
  std::filesystem::create_directories(record.parent_path());
  ASSERT_TRUE(files::writeAtomically(record, second, files::DataProtection::None).ok());
  platform::testing::ChildProcess killed;
  ASSERT_TRUE(startStoppingAt(killed, "write:PCECalib.bin:wrote-half"));
  EXPECT_NE(client("save-calibration " + record.string()).find("error:"), std::string::npos);
  EXPECT_EQ(killed.wait(), -1) << "killed at the kill point";
  EXPECT_EQ(cache(), first) << "the cache is the old record, whole";

  platform::testing::ChildProcess again;
  ASSERT_TRUE(again.start({VARSTIND_PATH}, kWait));
  ASSERT_TRUE(registered(3));
  EXPECT_EQ(client("save-calibration " + record.string()), "result 0x00000000\n");
  EXPECT_EQ(cache().size(), J58ISP::kRecordSize);
  EXPECT_NE(cache(), first);
  again.stop();
  EXPECT_EQ(count(received(), "work processor registered"), 3u) << "one registration per start";
}

// The temporaries of atomic writes in a folder.
std::size_t unfinishedWrites(const std::filesystem::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    n += entry.path().filename().string().find(".tmp-") != std::string::npos;
  }
  return n;
}

TEST_F(VarstindIntegrationTest, AKillMidFirmwareLoadOrMidThePersistedWriteLeavesEachFileWholeAndTheNextStartLoadsOnce) {
  startSim("--no-launch");
  // Killed while the depth data files go out ahead of the image, halfway through writing a
  // reference frame it extracted.
  const auto reference = files::devicePath(J58ISP::kNacrelFolder) / "reference-dense__T_25.000000.bin";
  platform::testing::ChildProcess killed;
  (void)startStoppingAt(killed, "write:reference-dense__T_25.000000.bin:wrote-half");
  EXPECT_EQ(killed.wait(), -1) << "killed at the kill point";
  EXPECT_FALSE(files::fileExists(reference)) << "a half-written reference frame took its place";
  EXPECT_EQ(count(received(), "data file type 5,"), 1u) << "the load was under way: " << received();
  EXPECT_EQ(count(received(), "firmware image"), 0u) << received();

  // The next start sends every file again, loads the firmware and registers, once each.
  platform::testing::ChildProcess daemon;
  ASSERT_TRUE(daemon.start({VARSTIND_PATH}, kWait));
  ASSERT_TRUE(registered(1)) << received();
  EXPECT_EQ(count(received(), "firmware image"), 1u) << received();
  EXPECT_EQ(count(received(), "data file type 5,"), 2u) << received();
  EXPECT_EQ(count(received(), "work processor registered"), 1u) << received();
  // The killed start died before it sent any reference frame or the calibration.
  EXPECT_EQ(count(received(), "data file type 256,"), 1u) << received();
  EXPECT_EQ(count(received(), "data file type 255,"), 1u) << received();
  EXPECT_EQ(readText(reference).size(), 3072u);
  EXPECT_EQ(unfinishedWrites(reference.parent_path()), 0u) << "the killed write's temporary was swept";
  EXPECT_EQ(daemon.stop(), 0) << "SIGTERM ends varstind with 0";

  // The persisted state with an upload long due, killed halfway through storing its new time.
  const auto persist = files::devicePath(J58ISP::kPersistPhonePath);
  platform::Dictionary due;
  due.set("Version", platform::Value(std::int64_t{1}));
  due.set("TimeOfOWDUpdate", platform::Value(1.0));
  const auto old = *platform::plist::encode(platform::Value(due), platform::plist::Format::Xml);
  std::filesystem::create_directories(persist.parent_path());
  ASSERT_TRUE(files::writeAtomically(persist, old, files::DataProtection::None).ok());
  platform::testing::ChildProcess storing;
  ASSERT_TRUE(startStoppingAt(storing, "write:varstind_persist.plist:wrote-half"));
  EXPECT_EQ(client("noop"), "result 0x00000000\n");
  EXPECT_EQ(storing.wait(), -1) << "killed at the kill point";
  EXPECT_EQ(readText(persist), std::string(old.begin(), old.end())) << "the old state, whole";

  // The next start reads it, uploads and stores the new time whole.
  platform::testing::ChildProcess again;
  ASSERT_TRUE(again.start({VARSTIND_PATH}, kWait));
  EXPECT_EQ(client("noop"), "result 0x00000000\n");
  const auto storedTime = [&]() -> double {
    const std::string text = readText(persist);
    auto root = platform::plist::decode(platform::Data(text.begin(), text.end()));
    const auto* dictionary = root.ok() ? root->asDictionary() : nullptr;
    const platform::Value* time = dictionary ? dictionary->find("TimeOfOWDUpdate") : nullptr;
    return time ? time->asDouble().value_or(-1) : -1;
  };
  EXPECT_TRUE(eventually([&] { return storedTime() > 1.0; })) << readText(persist);
  EXPECT_EQ(unfinishedWrites(persist.parent_path()), 0u);
  EXPECT_EQ(again.stop(), 0);
  EXPECT_EQ(count(received(), "work processor registered"), 3u) << "one registration per start that got there";
  EXPECT_EQ(count(received(), "firmware image"), 1u) << "the firmware stays loaded in the driver";
}

TEST_F(VarstindIntegrationTest, TheLastClientLeavingPostsTheProjectorStatisticsOnceAndStoresTheTime) {
  // A damaged state file is set aside and made anew; it stops nothing.
  const auto persist = files::devicePath(J58ISP::kPersistPhonePath);
  std::filesystem::create_directories(persist.parent_path());
  ASSERT_TRUE(files::writeAtomically(persist, platform::Data{'<', 'x'}, files::DataProtection::None).ok());
  startSim("--no-launch");
  platform::testing::ChildProcess daemon;
  ASSERT_TRUE(daemon.start({VARSTIND_PATH}, kWait));
  EXPECT_TRUE(files::fileExists(persist.string() + ".damaged"));
  EXPECT_EQ(client("noop"), "result 0x00000000\n");
  auto metrics = [] { return readText(platform::metrics::recordsFile()); };
  ASSERT_TRUE(eventually([&] { return count(metrics(), "OWDImageSignalProcessorProjectorFaults") == 1; })) << metrics();
  EXPECT_EQ(count(metrics(), "OWDImageSignalProcessorProjectorUsage"), 1u);
  // Each record's wire bytes as protoc reads them without a schema: isp-sim's twelve
  // counters (10, 20, ... 120), the usage's eight and the faults' four, from field 2 on.
  std::map<std::int64_t, std::string> decoded;
  for (const auto& line : platform::metrics::readRecordsFile()) {
    const auto bytes = platform::metrics::metricRecordBytes(line);
    const auto* entry = line.asDictionary();
    const platform::Value* id = entry ? entry->find("value") : nullptr;
    if (!bytes || !id || !id->isInteger()) continue;
    const auto file = files::devicePath("/tmp/record.bin");
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(files::writeAtomically(file, *bytes, files::DataProtection::None).ok());
    const auto [status, text] = run("protoc --decode_raw < " + file.string());
    EXPECT_EQ(status, 0) << text;
    decoded[*id->asInt64()] = text;
  }
  const auto fields = [](int value, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::to_string(2 + i) + ": " + std::to_string(value + 10 * i) + "\n";
    return out;
  };
  EXPECT_EQ(decoded[0x700003], fields(10, 8));
  EXPECT_EQ(decoded[0x700004], fields(90, 4));
  ASSERT_TRUE(eventually([&] { return readText(persist).find("TimeOfOWDUpdate") != std::string::npos; }));
  // Within 600 s of that upload, a second client's leaving posts nothing.
  EXPECT_EQ(client("noop"), "result 0x00000000\n");
  EXPECT_EQ(daemon.stop(), 0);
  EXPECT_EQ(count(metrics(), "OWDImageSignalProcessorProjectorUsage"), 1u);
}

TEST_F(VarstindIntegrationTest, HostileDepthDataIsRefusedAndTheFirmwareStillLoads) {
  const auto write = [](const std::filesystem::path& path, const platform::Data& bytes) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(files::writeAtomically(path, bytes, files::DataProtection::None).ok());
  };
  const auto plist = [](const platform::Dictionary& list) {
    return *platform::plist::encode(list, platform::plist::Format::Xml);
  };
  // The factory's reference set claims a payload of 4 GiB.
  const auto store = files::devicePath(platform::ispdriver::kFactoryStoreFolder);
  auto blobs = ispsim::factoryBlobs();
  platform::Data references = {1, 0, 0, 0, 1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 2, 0};
  references.resize(references.size() + 8 + 64, 0);
  for (const auto& [tag, bytes] : blobs) write(store / (tag + ".bin"), tag == "prf1" ? references : bytes);
  startSim();
  ASSERT_TRUE(registered(1)) << received();
  std::string got = received();
  EXPECT_EQ(count(got, "data file type 255"), 0u) << "no calibration could be assembled";
  EXPECT_NE(got.find("firmware image 262144 bytes"), std::string::npos) << got;
  EXPECT_FALSE(files::fileExists(J58ISP::PCECalibration::cachePath()));
  EXPECT_EQ(client("noop"), "result 0x00000000\n") << "it serves on";

  // With a sound reference set and the system's own lists (so none are extracted) the
  // record is assembled; an extracted list naming a file outside its folder is refused
  // and the built-in frames go from type 256 again. Nothing of the outside file is sent.
  write(store / "prf1.bin", blobs["prf1"]);
  const auto builtIn = files::devicePath(J58ISP::kBuiltInReferenceFolder);
  write(builtIn / "frame.bin", platform::Data(16, 1));
  for (const char* list : {"reference-dense.plist", "reference-sparse.plist"}) {
    write(builtIn / list, plist({{"FormatDR", 1}, {"20.000000", "frame.bin"}}));
  }
  write(files::devicePath("/var/mobile/Library/ISP/outside.bin"), platform::Data(777, 7));
  write(files::devicePath(J58ISP::kNacrelFolder) / "reference-dense.plist",
        plist({{"FormatDR", 1}, {"20.000000", "../outside.bin"}}));
  if (pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH); daemon > 0) ::kill(daemon, SIGKILL);
  ASSERT_TRUE(eventually([] { return platform::testing::findProcessOnThisBus(VARSTIND_PATH) <= 0; }));
  sim_.stop();
  startSim();
  ASSERT_TRUE(registered(2)) << received();
  got = received();
  EXPECT_EQ(count(got, "797 bytes"), 0u) << got;
  EXPECT_EQ(count(got, "data file type 256, channel 3, 36 bytes: reference frame 0 of mode 2"), 1u) << got;
  EXPECT_EQ(count(got, "data file type 257, channel 3, 36 bytes: reference frame 0 of mode 1"), 1u) << got;
  EXPECT_EQ(count(got, "data file type 255, channel 3, 13128 bytes"), 1u) << got;
}

// Each calibration file varstind keeps, damaged four ways: cut short, its first bytes
// changed, one page overwritten, all of it random. The file is set aside with an error line
// naming it, and the firmware gets what a clean start sent it (the factory's data), never
// the damaged bytes; the next start finds sound files again.
TEST_F(VarstindIntegrationTest, ADamagedCalibrationFileIsSetAsideAndTheFirmwareGetsTheFactoryData) {
  ::setenv("LOG_FILE", "1", 1);
  struct UnsetLogFile {
    ~UnsetLogFile() { ::unsetenv("LOG_FILE"); }
  } unsetLogFile;
  const auto folder = files::devicePath(J58ISP::kNacrelFolder);
  const auto log = files::devicePath("/var/log/varstind.log");
  std::size_t starts = 0;
  // One firmware load (isp-sim anew, as its driver keeps a loaded firmware), varstind up to
  // its registration: the depth data files it sent, one line each.
  const auto load = [&]() -> std::string {
    sim_.stop();
    startSim("--no-launch");
    const std::size_t before = received().size();
    platform::testing::ChildProcess daemon;
    EXPECT_TRUE(daemon.start({VARSTIND_PATH}, kWait));
    EXPECT_TRUE(registered(++starts)) << received();
    EXPECT_EQ(daemon.stop(), 0);
    std::string sent;
    const std::string got = received().substr(before);
    for (std::size_t at = got.find("data file type "); at != std::string::npos; at = got.find("data file type ", at + 1)) {
      const std::string line = got.substr(at, got.find('\n', at) - at);
      if (line.rfind("data file type 5,", 0) != 0) sent += line + "\n";
    }
    return sent;
  };
  const std::string clean = load();
  for (const char* type : {"type 7,", "type 256,", "type 257,", "type 258,", "type 255,"}) {
    ASSERT_NE(clean.find(type), std::string::npos) << clean;
  }

  using Damage = std::function<void(platform::Data&)>;
  const std::pair<const char*, Damage> damages[] = {
      {"cut short", [](platform::Data& b) { b.resize(b.size() / 2); }},
      {"first bytes changed", [](platform::Data& b) { for (std::size_t i = 0; i < std::min<std::size_t>(16, b.size()); ++i) b[i] ^= 0xA5; }},
      {"one page overwritten", [](platform::Data& b) {
         const std::size_t at = b.size() > 4096 ? 4096 : 0;
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 4096)), 0);
       }},
      {"random", [](platform::Data& b) {
         std::uint32_t x = 2463534242u;
         for (auto& byte : b) {
           x ^= x << 13, x ^= x >> 17, x ^= x << 5;
           byte = static_cast<std::uint8_t>(x);
         }
       }},
  };
  for (const char* file : {"NVM.bin", "PCECalib.bin", "reference-dense__T_25.000000.bin", "reference-sparse.plist"}) {
    for (const auto& [how, damage] : damages) {
      SCOPED_TRACE(std::string(file) + ", " + how);
      const auto path = folder / file;
      auto bytes = files::readFile(path);
      ASSERT_TRUE(bytes.ok());
      damage(*bytes);
      ASSERT_TRUE(files::writeAtomically(path, *bytes, files::DataProtection::None).ok());
      const std::size_t logged = readText(log).size();
      EXPECT_EQ(load(), clean);
      const std::string lines = readText(log).substr(logged);
      EXPECT_EQ(count(lines, std::string("<Error> Damaged calibration file ") + file + ": "), 1u) << lines;
      EXPECT_EQ(readText(path.string() + ".damaged"), std::string(bytes->begin(), bytes->end())) << "the damaged file, kept aside";
      ASSERT_TRUE(files::removeItem(path.string() + ".damaged").ok());
      ASSERT_TRUE(files::fileExists(path)) << "made anew";
    }
  }
  // Sound files again: the next start sets nothing aside.
  const std::size_t logged = readText(log).size();
  EXPECT_EQ(load(), clean);
  EXPECT_EQ(count(readText(log).substr(logged), "Damaged calibration file"), 0u);
}

TEST_F(VarstindIntegrationTest, TheExtractedCalibrationBelongsOnlyToTheModuleItNames) {
  startSim("--no-launch");
  auto device = openDevice();
  ASSERT_TRUE(device);
  const auto path = files::devicePath(J58ISP::kNacrelFolder) / "calibration.plist";
  EXPECT_FALSE(J58ISP::ValidatePDECalibration(*device, 3)) << "no calibration list";
  std::filesystem::create_directories(path.parent_path());
  struct Case {
    platform::Dictionary list;
    std::uint32_t channel;
    bool valid;
  } cases[] = {
      {{{"sensorSerialNum", "5EA107C300429B13"}}, 3, true},
      {{{"sensorSerialNum", "5ea107c300429b13"}}, 3, false},
      {{{"sensorSerialNum", "5EA107C300429B13"}}, 0, false},
      {{{"serial", "5EA107C300429B13"}}, 3, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(files::writeAtomically(path, *platform::plist::encode(c.list, platform::plist::Format::Xml),
                                       files::DataProtection::None).ok());
    EXPECT_EQ(J58ISP::ValidatePDECalibration(*device, c.channel), c.valid) << c.list.get("sensorSerialNum").stringValue();
  }
}

TEST_F(VarstindIntegrationTest, GarbageFromTheDriverIsAClearFailureThatWritesNothing) {
  startSim("--no-launch");
  fault("garbage");
  platform::testing::ChildProcess daemon;
  // The refused replies fail the firmware load: start-up ends with the failure's code.
  daemon.start({VARSTIND_PATH}, 10.0);
  EXPECT_EQ(daemon.wait(), 0xBC);
  EXPECT_FALSE(files::fileExists(J58ISP::PCECalibration::cachePath()));
  EXPECT_FALSE(files::fileExists(files::devicePath(J58ISP::kPersistPhonePath)));
  fault("none");
  platform::testing::ChildProcess again;
  ASSERT_TRUE(again.start({VARSTIND_PATH}, kWait));
  EXPECT_TRUE(registered(1));
  EXPECT_EQ(again.stop(), 0);
}

}  // namespace
}  // namespace varstind_integration

namespace varstind_integration {
namespace {

// Every catalogue row through the device layer to isp-sim's decoder: its code, channel
// word, fourth word, length and fields; its reply fields copied only on status 0.
TEST_F(VarstindIntegrationTest, EveryCatalogueRowReachesTheDecoderAsItsTableSays) {
  J58ISP::J58ISPDevice* opened = deviceOnSim();
  ASSERT_TRUE(opened);
  J58ISP::J58ISPDevice& device = *opened;
  constexpr std::uint32_t kChannel = 0x80030002;  // bit 31 and bits 16 to 30 set
  // Argument n is the bytes 0xn1, 0xn2, ... so every field shows which argument it took.
  std::vector<std::uint64_t> arguments;
  for (std::uint64_t n = 1; n <= 12; ++n) {
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < 8; ++i) value |= ((n << 4) + i + 1) % 256 << (8 * i);
    arguments.push_back(value);
  }
  for (const auto& row : J58ISP::commandCatalogue()) {
    std::vector<std::uint64_t> outputs(arguments.size(), 0);
    // A row's block: the bytes 0xB0, 0xB1, ... going in, or room for what comes back.
    std::vector<std::uint8_t> block(row.block.bytes);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = row.block.reply ? 0 : static_cast<std::uint8_t>(0xB0 + i);
    ASSERT_EQ(J58ISP::sendCommand(device, row, kChannel, arguments, outputs, block), 0u) << row.name;
    // The request as the table spells it.
    std::vector<std::uint8_t> expected(row.bytes, 0);
    auto put = [&](std::size_t at, unsigned bits, std::uint64_t value) {
      for (unsigned i = 0; i < bits / 8; ++i) expected[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const std::uint32_t word = row.channel == J58ISP::ChannelWord::None    ? 0
                               : row.channel == J58ISP::ChannelWord::Low16 ? 0x0002
                               : row.channel == J58ISP::ChannelWord::Masked ? 0x80000002
                                                                            : kChannel;
    put(8, 32, word);
    for (const auto& field : row.request) put(field.offset, field.bits, field.argument ? arguments[field.argument - 1] : field.constant);
    if (row.code == 0x012A) put(16, 16, 1);
    if (!row.block.reply) std::copy(block.begin(), block.end(), expected.begin() + row.block.offset);
    std::string parameters;
    char hex[4];
    // The decoder's record shows the parameters up to byte 76.
    for (std::size_t i = 12; i < expected.size() && i < 76; ++i) {
      std::snprintf(hex, sizeof(hex), "%02x", expected[i]);
      parameters += hex;
    }
    char line[160];
    std::snprintf(line, sizeof(line), "command 0x%04X channel 0x%08X fourth 0x%08X, %u bytes", row.code,
                  static_cast<unsigned>(expected[8] | expected[9] << 8 | expected[10] << 16 | static_cast<unsigned>(expected[11]) << 24),
                  row.fourthWordArgument ? 0x34333231u : 0xFFFFFFFFu, row.bytes);
    const std::string want = std::string(line) + (parameters.empty() ? "" : ": " + parameters) + "\n";
    // The last command line (the decoder may add what it made of the command after it).
    const std::string got = received();
    const std::size_t last = got.rfind("\ncommand 0x");
    EXPECT_EQ(last == std::string::npos ? got : got.substr(last + 1, got.find('\n', last + 1) - last), want) << row.name;
    // The reply's own bytes: isp-sim fills what the request left zero with 0xA5 (the torch
    // currents it answers from the torch's state, shown by the torch's own test).
    if (row.code == 0x0607) continue;
    if (row.block.reply) {
      EXPECT_EQ(block, std::vector<std::uint8_t>(row.block.bytes, 0xA5)) << row.name;
    }
    for (const auto& field : row.reply) {
      const std::uint64_t mask = field.bits == 64 ? ~0ull : (1ull << field.bits) - 1;
      EXPECT_EQ(outputs[field.argument - 1], 0xA5A5A5A5A5A5A5A5ull & mask) << row.name;
    }
  }
  // A failed command leaves the outputs as they were.
  fault("fail-selector 10");
  std::vector<std::uint64_t> outputs(4, 7);
  EXPECT_EQ(J58ISP::sendCommand(device, *J58ISP::findCommand("ReadPropertyValue"), 0, arguments, outputs), 0xE00002BCu);
  EXPECT_EQ(outputs, std::vector<std::uint64_t>(4, 7));
  std::vector<std::uint8_t> matrix(80, 7);
  EXPECT_EQ(J58ISP::sendCommand(device, *J58ISP::findCommand("GetAWBCalibrationMatrix"), 0, arguments, outputs, matrix), 0xE00002BCu);
  EXPECT_EQ(matrix, std::vector<std::uint8_t>(80, 7));
  // Garbage (a reply longer than the command) is refused and copies nothing either.
  fault("garbage");
  EXPECT_EQ(J58ISP::sendCommand(device, *J58ISP::findCommand("GetErrorCount"), 0, arguments, outputs), 0xE00002BCu);
  EXPECT_EQ(outputs, std::vector<std::uint64_t>(4, 7));
}

}  // namespace
}  // namespace varstind_integration

namespace varstind_integration {
namespace {

// The operations whose command is not one plain row, each as isp-sim's decoder saw it.
TEST_F(VarstindIntegrationTest, CommandsBeyondOneRowSendWhatTheirOperationSays) {
  J58ISP::J58ISPDevice* opened = deviceOnSim();
  ASSERT_TRUE(opened);
  J58ISP::J58ISPDevice& device = *opened;
  const auto lastLines = [](std::size_t n) {
    const std::string got = received();
    std::size_t at = got.size();
    for (std::size_t i = 0; i <= n && at != std::string::npos && at > 0; ++i) at = got.rfind('\n', at - 1);
    return got.substr(at == std::string::npos ? 0 : at + 1);
  };
  using namespace J58ISP;
  struct Case {
    const char* what;
    std::function<IOReturn()> call;
    std::string lines;
  } cases[] = {
      {"AE off", [&] { return EnableAE(device, 1, false); },
       "command 0x0201 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 00000000\n"},
      {"AE on", [&] { return EnableAE(device, 1, true); }, "command 0x0200 channel 0x00000001 fourth 0xFFFFFFFF, 12 bytes\n"},
      {"CNR off", [&] { return EnableCNR(device, 2, false); }, "command 0x0A30 channel 0x00000002 fourth 0xFFFFFFFF, 12 bytes\n"},
      {"a 60 Hz hint", [&] { return SetFlickerFrequencyHint(device, 0, 60.0); },
       "command 0x8212 channel 0x00000000 fourth 0xFFFFFFFF, 16 bytes: 00003c00\n"},
      {"both TNR stages on", [&] { return EnableTNR(device, 3, true, true); },
       "command 0xC100 channel 0x00000003 fourth 0xFFFFFFFF, 12 bytes\n"
       "command 0xC102 channel 0x00000003 fourth 0xFFFFFFFF, 12 bytes\n"
       "command 0xC113 channel 0x00000003 fourth 0xFFFFFFFF, 12 bytes\n"},
      {"one TNR stage off", [&] { return EnableTNR(device, 3, false, false); },
       "command 0xC114 channel 0x00000003 fourth 0xFFFFFFFF, 12 bytes\n"
       "command 0xC101 channel 0x00000003 fourth 0xFFFFFFFF, 12 bytes\n"},
      {"ten focus positions", [&] {
         const std::uint8_t positions[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
         return SetAFSearchPositions(device, 0x80010002, positions);
       },
       "command 0x0406 channel 0x80000002 fourth 0xFFFFFFFF, 26 bytes: 0a000000" "0102030405060708090a\n"},
      {"LSC modulation suspended", [&] { return LSCModulationSuspend(device, 1); },
       "command 0x0A32 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 01000000\n"},
      // A manual knob goes to manual mode first: 0 saturation, 1 sharpness, 2 chroma suppression.
      {"saturation 7", [&] { return SetColorSaturation(device, 1, 7); },
       "command 0x0A13 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 00000000\n"
       "command 0x0A01 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 07000000\n"},
      {"sharpness 9 of use case 2", [&] { return SetSharpness(device, 1, 2, 9); },
       "command 0x0A13 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 01000000\n"
       "command 0x0A09 channel 0x00000001 fourth 0xFFFFFFFF, 20 bytes: 0200000009000000\n"},
      {"chroma suppression 1 2 3", [&] { return SetChromaSupression(device, 1, 1, 2, 3); },
       "command 0x0A13 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 02000000\n"
       "command 0x0A0D channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 01020300\n"},
      {"a lux table", [&] {
         std::array<std::uint8_t, 32> table{};
         for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i + 1);
         return SetLuxAdaptiveSettings(device, 0, table);
       },
       "command 0x0A15 channel 0x00000000 fourth 0xFFFFFFFF, 44 bytes: "
       "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20\n"},
      {"17 scene scores of 1.0 (the decoder shows 16)", [&] {
         std::array<float, 17> scores;
         scores.fill(1.0f);
         return SetSceneConfidenceScores(device, 0x80030002, scores);
       },
       "command 0x8002 channel 0x00000002 fourth 0xFFFFFFFF, 80 bytes: "
       "0000803f0000803f0000803f0000803f0000803f0000803f0000803f0000803f"
       "0000803f0000803f0000803f0000803f0000803f0000803f0000803f0000803f\n"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.call(), 0u) << c.what;
    EXPECT_EQ(lastLines(static_cast<std::size_t>(count(c.lines, "\n"))), c.lines) << c.what;
  }

  // A channel beyond the four is refused before anything is sent.
  const std::string before = received();
  EXPECT_EQ(EnableAWB(device, 5, true), 0xE00002C2u);
  EXPECT_EQ(EnableTNR(device, 4, true, true), 0xE00002C2u);
  std::uint16_t keypoints[4] = {9, 9, 9, 9};
  EXPECT_EQ(GetKeypointConfiguration(0, keypoints), 0u);
  EXPECT_EQ(std::vector<std::uint16_t>(keypoints, keypoints + 4), (std::vector<std::uint16_t>{0, 0, 64, 64}));
  EXPECT_EQ(received(), before);

  // The sixth AE word is 16.16 fixed point: isp-sim answers 0xA5A5A5A5.
  std::uint32_t words[5] = {};
  double last = 0;
  ASSERT_EQ(GetAEParams(device, 0, words, &last), 0u);
  EXPECT_EQ(words[4], 0xA5A5A5A5u);
  EXPECT_DOUBLE_EQ(last, 0xA5A5A5A5u / 65536.0);

  // Calibration runs pass 3 as the fourth word (the field run the default) and copy back
  // what the firmware wrote; a set sends the record.
  std::vector<std::uint8_t> endStop(60, 0);
  ASSERT_EQ(SendCalibrationCommand(device, "RunOISEndStopCalibration", 0x80020001, endStop), 0u);
  EXPECT_EQ(lastLines(1).find("command 0x079B channel 0x00000001 fourth 0x00000003, 72 bytes"), 0u);
  EXPECT_EQ(endStop, std::vector<std::uint8_t>(60, 0xA5));
  std::vector<std::uint8_t> field(116, 0x42);
  ASSERT_EQ(SendCalibrationCommand(device, "SetAPSFieldCalibration", 1, field), 0u);
  EXPECT_EQ(lastLines(1).find("command 0x0790 channel 0x00000001 fourth 0xFFFFFFFF, 128 bytes: 424242"), 0u);
  EXPECT_EQ(SendCalibrationCommand(device, "SetAPSFieldCalibration", 1, endStop), 0xE00002C2u) << "a record of another size";

  // Getters read their part of the reply: isp-sim fills what the request left zero with 0xA5.
  std::uint8_t sharpness = 0;
  ASSERT_EQ(GetSharpness(device, 0, 1, &sharpness), 0u);
  EXPECT_EQ(sharpness, 0xA5u);
  std::array<std::uint8_t, 30> lux{};
  ASSERT_EQ(GetLuxAdaptiveSettings(device, 0, 0x0102, lux), 0u);
  std::array<std::uint8_t, 30> filled;
  filled.fill(0xA5);
  EXPECT_EQ(lux, filled);
  EXPECT_EQ(lastLines(1).find("command 0x0A16 channel 0x00000000 fourth 0xFFFFFFFF, 44 bytes: 02010000"), 0u)
      << "the table's number at 12 only";
  std::array<std::uint8_t, 4344> distortion;
  distortion.fill(0x42);
  ASSERT_EQ(GetDistortionData(device, 0x80030002, distortion), 0u);
  EXPECT_EQ(lastLines(1).find("command 0x7002 channel 0x00000002 fourth 0xFFFFFFFF, 4344 bytes: 00000000"), 0u)
      << "the caller's record went zeroed";
  EXPECT_EQ(distortion[4], 0x02u);
  EXPECT_EQ(distortion[4343], 0xA5u);

  // A knob that did not go to manual mode ends its operation.
  fault("fail-code 0x0A13");
  const std::string beforeKnob = received();
  EXPECT_EQ(SetSharpness(device, 1, 2, 9), 0xE00002BCu);
  EXPECT_EQ(count(received().substr(beforeKnob.size()), "command 0x0A09"), 0u);
  fault("none");

  // The first failure ends a sequence: nothing after the failed 0xC100.
  fault("fail-selector 10");
  const std::string beforeFailure = received();
  EXPECT_EQ(EnableTNR(device, 0, true, true), 0xE00002BCu);
  EXPECT_EQ(count(received().substr(beforeFailure.size()), "selector 10 failed"), 1u);
  EXPECT_EQ(count(received().substr(beforeFailure.size()), "command 0x"), 0u);
}

}  // namespace
}  // namespace varstind_integration

namespace varstind_integration {
namespace {

// While a client is connected the light's flicker reaches the firmware once, and each
// change once more; without a light sensor nothing is sent and the daemon serves on.
TEST_F(VarstindIntegrationTest, AClientsLightFlickerReachesTheFirmwareOncePerChange) {
  ASSERT_TRUE(camera_isp_testing::writeLightSettings({{"FlickerHz", 100}}));
  startSim();
  ASSERT_TRUE(registered(1)) << received();
  std::thread holder([] { client("hold 8"); });
  EXPECT_TRUE(eventually([] { return count(received(), "flicker: status 1, class 1, 50.00 Hz") == 1; })) << received();
  EXPECT_EQ(count(received(), "command 0x0014"), 1u);
  ASSERT_TRUE(camera_isp_testing::writeLightSettings({{"FlickerHz", 120}}));
  EXPECT_TRUE(eventually([] { return count(received(), "flicker: status 1, class 1, 60.00 Hz") == 1; })) << received();
  holder.join();
  // The hold outlasts many blocks of the steady light after the change, each judged anew:
  // the same verdict again is not sent, nor anything else.
  EXPECT_EQ(count(received(), "flicker: status 1, class 1, 50.00 Hz"), 1u);
  const std::string seen = received();
  const auto verdict = seen.find("flicker: status 1, class 1, 60.00 Hz");
  ASSERT_NE(verdict, std::string::npos) << seen;
  EXPECT_EQ(count(seen.substr(verdict), "command 0x0014"), 0u) << "the same verdict again is not sent: " << seen;

  ASSERT_TRUE(camera_isp_testing::writeLightSettings({{"NoAudioHardware", true}}));
  const std::size_t sent = count(received(), "command 0x0014");
  EXPECT_EQ(client("hold 2"), "result 0x00000000\n");
  EXPECT_EQ(count(received(), "command 0x0014"), sent);
  EXPECT_EQ(client("noop"), "result 0x00000000\n") << "it serves on";
}

}  // namespace
}  // namespace varstind_integration

namespace varstind_integration {
namespace {

// The torch's state and currents go to every process through the notifications that the
// power-on registered: the level, the LED levels' sum capped at 255, 0 when off. Each torch
// operation refreshes the currents after its command, even when that command failed.
TEST_F(VarstindIntegrationTest, TheTorchPostsItsStateAndRefreshesItsCurrentsAfterEachCommand) {
  J58ISP::J58ISPDevice* opened = deviceOnSim();
  ASSERT_TRUE(opened);
  J58ISP::J58ISPDevice& device = *opened;
  using namespace J58ISP;
  const auto state = [](const char* name) { return notificationState(name); };
  // Before a power-on registered the names nothing is posted.
  ASSERT_EQ(EnableTorch(device, 0, 9), 0u);
  EXPECT_EQ(state(kTorchNotification), 0u);
  ASSERT_EQ(device.ISP_PowerOnCamera(), 0u);

  struct Case {
    const char* what;
    std::function<IOReturn()> call;
    const char* command;  // the operation's own command, as the decoder logged it
    std::uint64_t torch, cool, warm;
  } cases[] = {
      {"on at 200", [&] { return EnableTorch(device, 1, 200); },
       "command 0x0603 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: c8000000", 200, 800, 400},
      {"LEDs 0x80 0x80 0x10 0x00 (272 capped)", [&] { return SetIndividualTorchLEDLevels(device, 1, 0x00108080u); },
       "command 0x0612 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 80801000", 255, 1020, 510},
      // The manual level and colour mode change the currents but post no torch state.
      {"manual level 30", [&] { return SetTorchManualLevel(device, 1, 30); },
       "command 0x0605 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 1e000000", 255, 120, 60},
      {"colour mode 2, 7", [&] { return SetTorchColorMode(device, 1, 2, 7); },
       "command 0x0606 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 02000700", 255, 120, 60},
      {"off", [&] { return DisableTorch(device, 1); }, "command 0x0602 channel 0x00000001 fourth 0xFFFFFFFF, 12 bytes", 0, 0, 0},
  };
  for (auto& c : cases) {
    const std::size_t from = received().size();
    EXPECT_EQ(c.call(), 0u) << c.what;
    const std::string sent = received().substr(from);
    const std::size_t own = sent.find(c.command), currents = sent.find("command 0x0607 channel 0x00000001");
    EXPECT_NE(own, std::string::npos) << c.what << "\n" << sent;
    EXPECT_NE(currents, std::string::npos) << c.what << "\n" << sent;
    EXPECT_LT(own, currents) << c.what << ": the currents are read after the command";
    EXPECT_EQ(state(kTorchNotification), c.torch) << c.what;
    EXPECT_EQ(state(kTorchCoolCurrentNotification), c.cool) << c.what;
    EXPECT_EQ(state(kTorchWarmCurrentNotification), c.warm) << c.what;
  }
  std::uint16_t cool = 1, warm = 1;
  ASSERT_EQ(GetTorchCurrents(device, 0, &cool, &warm), 0u);
  EXPECT_EQ(cool, 0u);
  EXPECT_EQ(warm, 0u);

  // A failed enable answers its own failure, posts no state and still reads the currents;
  // a failed read leaves the caller's outputs alone.
  ASSERT_EQ(EnableTorch(device, 1, 50), 0u);
  fault("fail-code 0x0603");
  const std::size_t from = received().size();
  EXPECT_EQ(EnableTorch(device, 1, 100), 0xE00002BCu);
  EXPECT_EQ(count(received().substr(from), "command 0x0607"), 1u);
  EXPECT_EQ(state(kTorchNotification), 50u);
  EXPECT_EQ(state(kTorchCoolCurrentNotification), 200u);
  fault("fail-code 0x0607");
  cool = warm = 7;
  EXPECT_EQ(GetTorchCurrents(device, 0, &cool, &warm), 0xE00002BCu);
  EXPECT_EQ(cool, 7u);
  EXPECT_EQ(warm, 7u);
  EXPECT_EQ(DisableTorch(device, 0), 0u) << "its own command's status, not the currents'";
  EXPECT_EQ(state(kTorchNotification), 0u);
  EXPECT_EQ(state(kTorchCoolCurrentNotification), 200u) << "a failed read posts no currents";
}

// The tone curve needs the configuration cache of a power-on and a channel below the count;
// noise reduction takes at most five strength pairs of one of three use cases. What they
// refuse sends nothing; what they send the decoder reads as its layout says.
TEST_F(VarstindIntegrationTest, TheToneCurveAndNoiseReductionReachTheDecoderAndRefuseWhatDoesNotFit) {
  using namespace J58ISP;
  J58ISPDevice* opened = deviceOnSim();
  ASSERT_TRUE(opened);
  J58ISPDevice& device = *opened;
  std::array<std::uint8_t, 256> identity{};
  for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint8_t>(i);
  const std::uint8_t flags[6] = {1, 0, 1, 0, 1, 0}, a[6] = {11, 12, 13, 14, 15, 16}, b[6] = {21, 22, 23, 24, 25, 26};
  std::uint8_t aOut[6] = {}, bOut[6] = {};
  std::uint32_t mode = 9;
  bool flag = false;

  const std::string before = received();
  EXPECT_EQ(SetToneCurve(device, 0, identity), 0xE00002D8u) << "no configuration cache before a power-on";
  EXPECT_EQ(SetMBNRConfiguration(device, 0, 1, 6, flags, a, b), 0xE00002C2u);
  EXPECT_EQ(GetMBNRConfiguration(device, 0, 1, 6, &mode, &flag, aOut, bOut), 0xE00002C2u);
  EXPECT_EQ(GetMBNRConfiguration(device, 0, 3, 5, &mode, &flag, aOut, bOut), 0xE00002C2u) << "a record past the reply";
  EXPECT_EQ(SetMBNRConfiguration(device, 0, 1, 5, std::span(flags, 4), a, b), 0xE00002C2u) << "fewer flags than pairs";
  EXPECT_EQ(mode, 9u);
  EXPECT_EQ(received(), before);

  ASSERT_EQ(device.ISP_PowerOnCamera(), 0u);
  EXPECT_EQ(SetToneCurve(device, 4, identity), 0xE00002C2u);
  const std::size_t from = received().size();
  ASSERT_EQ(SetToneCurve(device, 2, identity), 0u);
  const std::string curve = received().substr(from);
  EXPECT_NE(curve.find("command 0x0A03 channel 0x00000002 fourth 0xFFFFFFFF, 534 bytes: 01000000010100000000280050"), std::string::npos)
      << curve;
  EXPECT_NE(curve.find("tone curve: 257 points, 0: 0, 16: 728, 64: 2004, 128: 2888, 192: 3548, 256: 4095"), std::string::npos)
      << curve;

  const std::uint64_t enable[] = {2, 1, 1};
  std::vector<std::uint64_t> none;
  ASSERT_EQ(sendCommand(device, *findCommand("EnableMBNR"), 0x00050001, enable, none), 0u);
  ASSERT_EQ(SetMBNRConfiguration(device, 0x00050001, 2, 5, flags, a, b), 0u);
  EXPECT_NE(received().find("command 0x0A3B channel 0x00000001 fourth 0xFFFFFFFF, 32 bytes: 020000000b150c160d170e180f19010001000100"),
            std::string::npos);
  ASSERT_EQ(GetMBNRConfiguration(device, 0x00050001, 2, 5, &mode, &flag, aOut, bOut), 0u);
  EXPECT_EQ(mode, 1u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(std::vector<std::uint8_t>(aOut, aOut + 5), std::vector<std::uint8_t>(a, a + 5));
  EXPECT_EQ(std::vector<std::uint8_t>(bOut, bOut + 5), std::vector<std::uint8_t>(b, b + 5));
  // Another use case's record is its own.
  ASSERT_EQ(GetMBNRConfiguration(device, 1, 0, 5, &mode, &flag, aOut, bOut), 0u);
  EXPECT_EQ(mode, 0u);
  EXPECT_FALSE(flag);
  EXPECT_EQ(aOut[0], 0u);
}

}  // namespace
}  // namespace varstind_integration

namespace varstind_integration {
namespace {

// The operations over the configuration cache and those carrying whole records, as
// isp-sim's decoder saw them: before a power-on fills the cache they send nothing; after
// it they check channels, configs and sizes against it; reported lengths and counts past
// what the reply holds are cut to it.
TEST_F(VarstindIntegrationTest, RecordAndCachedConfigCommandsSendWhatTheirOperationsSay) {
  J58ISP::J58ISPDevice* opened = deviceOnSim();
  ASSERT_TRUE(opened);
  J58ISP::J58ISPDevice& device = *opened;
  using namespace J58ISP;
  const auto since = [](const std::string& before) { return received().substr(before.size()); };
  const sCIspRect crop{1, 2, 3, 4};
  // The decoder shows at most 64 parameter bytes.
  const auto zeros = [](std::size_t bytes) { return std::string(2 * bytes, '0'); };

  // Nothing cached yet: refused before anything is sent.
  std::string before = received();
  std::array<std::uint8_t, 64> nvm{};
  std::uint32_t count = 50;
  EXPECT_EQ(SetCameraConfig(device, 1, 0, false, 0, 0, crop), 0xE00002D8u);
  EXPECT_EQ(GetSensorNVMBytes(device, 0, nvm, 0, &count), 0xE00002D8u);
  EXPECT_EQ(device.GetCameraConfig(0, 0, nullptr, nullptr), 0xE00002D8u);
  EXPECT_EQ(device.GetNumCameraConfigs(0), 0u);
  EXPECT_EQ(since(before), "");

  // The power-on fills the cache: four channels of two configs, the size at 28 rounded up
  // when its low byte's top bit is set (isp-sim answers 0xA5A5 there).
  ASSERT_EQ(device.ISP_PowerOnCamera(), 0u) << received();
  ASSERT_TRUE(device.configurationCacheFilled());
  EXPECT_EQ(device.GetNumCameraConfigs(3), 2u);
  EXPECT_EQ(device.GetNumCameraConfigs(4), 0u);
  EXPECT_EQ(device.GetChannelSensorID(0), 0x9151u);
  std::array<std::uint8_t, J58ISPDevice::kCameraConfigSize> config{};
  ASSERT_EQ(device.GetCameraConfig(0, 1, config.data(), nullptr), 0u);
  EXPECT_EQ(config[12] | config[13] << 8, 0xA600);
  EXPECT_EQ(device.GetCameraConfig(0, 2, config.data(), nullptr), 0xE00002C2u) << "a config index equal to the count";
  std::uint32_t clocks = 0;
  ASSERT_EQ(GetPixClockFrequencyCount(device, 2, &clocks), 0u);
  EXPECT_EQ(clocks, 3u);

  struct Case {
    const char* what;
    std::function<IOReturn()> call;
    std::string lines;
  } cases[] = {
      {"a scaler crop", [&] { return SetScalerCrop(device, 1, crop); },
       "command 0x080A channel 0x00000001 fourth 0xFFFFFFFF, 28 bytes: 01000000020000000300000004000000\n"},
      {"a face window", [&] {
         const std::uint8_t window[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         return SetFaceDetectionWindowParam(device, 0, window);
       },
       "command 0x0D0C channel 0x00000000 fourth 0xFFFFFFFF, 20 bytes: 0102030405060708\n"},
      {"two custom sensor registers", [&] {
         const std::uint16_t registers[] = {0x3001, 0x3002};
         const std::uint8_t values[] = {9, 8};
         return SetSensorCustomSettings(device, 2, 2, registers, values);
       },
       "command 0x0505 channel 0x00000002 fourth 0xFFFFFFFF, 208 bytes: 020001300230" + zeros(58) + "\n"
       "sensor registers of camera 2: 2, the first 0x3001 = 0x09, the last 0x3002 = 0x08\n"},
      {"a primary output of 1000 pixels, two bytes a pixel", [&] { return SetPrimaryBESConfig(device, 1, crop, 1000, 500, 7, 1, 2); },
       "command 0x0801 channel 0x00000001 fourth 0xFFFFFFFF, 28 bytes: 01000000020000000300000004000000\n"
       "command 0x0B01 channel 0x00000001 fourth 0xFFFFFFFF, 44 bytes: e8030000f4010000020000000100000000080000000000000000000007000000\n"},
      {"a primary output of 1000 pixels, bi-planar", [&] { return SetPrimaryBESConfig(device, 1, crop, 1000, 500, 7, 0, 2); },
       "command 0x0801 channel 0x00000001 fourth 0xFFFFFFFF, 28 bytes: 01000000020000000300000004000000\n"
       "command 0x0B01 channel 0x00000001 fourth 0xFFFFFFFF, 44 bytes: e8030000f4010000020000000000000000040000000400000000000007000000\n"},
      {"a secondary output powers its sensor first", [&] { return SetSecondaryBESConfig(device, 2, crop, 64, 8, 0, 0, 0); },
       "sensor power of camera 2 on\n"
       "command 0x080C channel 0x00000002 fourth 0xFFFFFFFF, 28 bytes: 01000000020000000300000004000000\n"
       "command 0x0B09 channel 0x00000002 fourth 0xFFFFFFFF, 44 bytes: 4000000008000000000000000000000040000000400000000000000000000000\n"},
      {"face detection with options 5: the query's value configured", [&] { return StartFaceDetect(device, 1, 5, 7); },
       "command 0x0D02 channel 0x00000001 fourth 0xFFFFFFFF, 28 bytes: 00000000000000000000000000000000\n"
       "command 0x0D03 channel 0x00000001 fourth 0xFFFFFFFF, 20 bytes: a5a5a5a501000100\n"
       "command 0x0D05 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 07000000\n"
       "command 0x0D00 channel 0x00000001 fourth 0xFFFFFFFF, 12 bytes\n"},
      {"face detection stopped", [&] { return StopFaceDetect(device, 1); },
       "command 0x0D01 channel 0x00000001 fourth 0xFFFFFFFF, 12 bytes\n"
       "command 0x0D04 channel 0x00000001 fourth 0xFFFFFFFF, 12 bytes\n"},
      {"config 1 streamed through the front end", [&] { return SetCameraConfig(device, 1, 1, true, 640, 480, crop); },
       "sensor power of camera 1 on\n"
       "command 0x0107 channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 01000000\n"
       "command 0x0901 channel 0x00000001 fourth 0xFFFFFFFF, 20 bytes: 80020000e0010000\n"
       "command 0x0900 channel 0x00000001 fourth 0xFFFFFFFF, 28 bytes: 01000000020000000300000004000000\n"
       "command 0x010E channel 0x00000001 fourth 0xFFFFFFFF, 16 bytes: 01000000\n"
       "command 0x010F channel 0x00000001 fourth 0xFFFFFFFF, 12 bytes\n"},
      {"the last 8 bytes of a 2048-byte NVM", [&] {
         count = 50;
         return GetSensorNVMBytes(device, 0, nvm, 2040, &count);
       },
       "sensor power of camera 0 on\n"
       "command 0x0501 channel 0x00000000 fourth 0xFFFFFFFF, 28 bytes: f807000008000000" + zeros(8) + "\n"},
      {"a general process of type 3 runs as kind 2", [&] {
         std::uint16_t id = 0;
         const IOReturn rc = ISP_GeneralProcessStart(device, 3, &id);
         return rc == 0 && id == 0xA5A5 ? 0u : 1u;
       },
       "command 0x012F channel 0x00000000 fourth 0xFFFFFFFF, 16 bytes: 02000000\n"},
      {"BPC off", [&] { return EnableBPC(device, 0, false); }, "command 0x0803 channel 0x00000000 fourth 0xFFFFFFFF, 12 bytes\n"},
      {"the projector sequence carries only its channel", [&] { return SetProjectorSequence(device, 2, 4, 5); },
       "projector of camera 2 plays modes none\n"},
      {"a metadata section, then the channel read again", [&] { return EnableMetadataSection(device, 3, 5, true); },
       "command 0x0126 channel 0x00000003 fourth 0xFFFFFFFF, 20 bytes: 0500010000000000\n"
       "command 0x010D channel 0x00000003 fourth 0xFFFFFFFF, 220 bytes: " + zeros(64) + "\n"},
  };
  for (auto& c : cases) {
    before = received();
    EXPECT_EQ(c.call(), 0u) << c.what;
    EXPECT_EQ(since(before), c.lines) << c.what;
  }
  // Camera 1 (the back telephoto camera here) streams config 1 with its sensor powered;
  // the NVM read powered the back camera's sensor.
  EXPECT_EQ(notificationState("com.orvek.isp.backtelecamerasensorconfig"), 1u);
  EXPECT_EQ(notificationState("com.orvek.isp.backtelecamerapower"), 1u);
  EXPECT_EQ(notificationState("com.orvek.isp.backcamerapower"), 1u);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(std::count(nvm.begin(), nvm.begin() + 8, 0xA5), 8);
  EXPECT_EQ(nvm[8], 0u) << "nothing past the bytes read";

  // Refusals send nothing.
  before = received();
  std::uint16_t id = 0;
  EXPECT_EQ(ISP_GeneralProcessStart(device, 4, &id), 0xE00002C2u);
  const std::vector<std::uint16_t> registers(65, 1);
  const std::vector<std::uint8_t> values(65, 1);
  EXPECT_EQ(SetSensorCustomSettings(device, 0, 65, registers, values), 0xE00002C2u);
  EXPECT_EQ(SetPrimaryBESConfig(device, 4, crop, 64, 8, 0, 0, 0), 0xE00002C2u);
  EXPECT_EQ(SetCameraConfig(device, 1, 2, false, 0, 0, crop), 0xE00002C2u) << "config index at the count";
  count = 50;
  EXPECT_EQ(GetSensorNVMBytes(device, 0, nvm, 2048, &count), 0xE00002C2u) << "offset at the size";
  count = 0;
  EXPECT_EQ(GetSensorNVMBytes(device, 0, nvm, 0, &count), 0xE00002C2u);
  std::array<std::uint8_t, 128> key{};
  std::uint32_t keyLength = 127;
  EXPECT_EQ(ISP_GetKolbrinPubKey(device, 0, key, &keyLength), 0xE00002C2u);
  EXPECT_EQ(ISP_SetHostPubKey(device, 0, key, 64, 0), 0xE00002C2u);
  std::uint32_t nvmLength = 0;
  EXPECT_EQ(GetDeviceNVMBytes(device, 0, 1, nvm, 0, &nvmLength), 0xE00002C2u);
  EXPECT_EQ(since(before), "");

  // The records handed back whole.
  std::uint32_t mode = 0;
  std::array<std::uint8_t, 124> current{};
  ASSERT_EQ(GetCameraCurrentConfig(device, 0, &mode, current), 0u);
  EXPECT_EQ(mode, 0xA5A5A5A5u);
  // isp-sim's configuration starts with the sensor's raw output: 1344 x 1008, pool 1.
  std::uint32_t raw[3] = {};
  std::memcpy(raw, current.data(), sizeof(raw));
  EXPECT_EQ(raw[0], 1344u);
  EXPECT_EQ(raw[1], 1008u);
  EXPECT_EQ(raw[2], 1u);
  EXPECT_EQ(std::count(current.begin() + 12, current.end(), 0xA5), 112);
  std::array<std::uint8_t, 8> window{};
  ASSERT_EQ(GetFaceDetectionWindowParam(device, 0, window), 0u);
  EXPECT_EQ(std::count(window.begin(), window.end(), 0xA5), 8);
  std::array<std::uint8_t, 40> table{};
  std::uint8_t second = 0, countA = 0, countB = 0;
  std::array<float, 15> a{};
  std::array<float, 11> b{};
  ASSERT_EQ(GetLSC(device, 0, table, &second, &countA, &countB, a, b), 0u);
  EXPECT_EQ(countA, 3u);
  EXPECT_EQ(countB, 2u);
  EXPECT_EQ(second, 0xA5u);
  EXPECT_EQ(std::count(table.begin(), table.end(), 0xA5), 40);
  keyLength = 128;
  ASSERT_EQ(ISP_GetKolbrinPubKey(device, 0, key, &keyLength), 0u);
  EXPECT_EQ(keyLength, 128u);
  EXPECT_EQ(std::count(key.begin(), key.end(), 0xA5), 128);
  before = received();
  ASSERT_EQ(ISP_SetHostPubKey(device, 0, key, 128, 0x0102030405060708ull), 0u);
  EXPECT_EQ(since(before).find("command 0x051C channel 0x00000000 fourth 0xFFFFFFFF, 196 bytes: 0300000080000000a5a5"), 0u)
      << since(before);

  // Lengths and counts past the reply are cut to what came back.
  fault("overlong");
  nvmLength = 16;
  ASSERT_EQ(GetDeviceNVMBytes(device, 0, 1, nvm, 4, &nvmLength), 0u);
  EXPECT_EQ(nvmLength, 16u);
  keyLength = 128;
  ASSERT_EQ(ISP_GetKolbrinPubKey(device, 0, key, &keyLength), 0u);
  EXPECT_EQ(keyLength, 128u);
  ASSERT_EQ(GetLSC(device, 0, table, &second, &countA, &countB, a, b), 0u);
  EXPECT_EQ(countA, 15u);
  EXPECT_EQ(countB, 11u);
  EXPECT_EQ(device.CacheDeviceConfigs(), 0xE00002BCu) << "4096 configs claimed";
  EXPECT_FALSE(device.configurationCacheFilled());
  fault("none");
  ASSERT_EQ(device.CacheDeviceConfigs(), 0u);

  // A stream that does not start leaves its sensor off; a failed table read clears its byte.
  fault("fail-code 0x010F");
  before = received();
  EXPECT_EQ(SetCameraConfig(device, 0, 0, false, 0, 0, crop), 0xE00002BCu);
  EXPECT_NE(since(before).find("command 0x010F failed\nsensor power of camera 0 off\n"), std::string::npos) << since(before);
  EXPECT_EQ(notificationState("com.orvek.isp.backcamerapower"), 0u);
  fault("fail-code 0x0511");
  second = 9;
  EXPECT_EQ(GetLSC(device, 0, table, &second, &countA, &countB, a, b), 0xE00002BCu);
  EXPECT_EQ(second, 0u);
  fault("fail-code 0x0507");
  EXPECT_EQ(GetLSC(device, 0, table, &second, &countA, &countB, a, b), 0xE00002BCu);
  EXPECT_EQ(countA, 0u);
  EXPECT_EQ(countB, 0u);
  fault("fail-code 0x0B09");
  before = received();
  EXPECT_EQ(SetSecondaryBESConfig(device, 2, crop, 64, 8, 0, 0, 0), 0xE00002BCu);
  EXPECT_NE(since(before).find("command 0x0B09 failed\nsensor power of camera 2 off\n"), std::string::npos) << since(before);
  fault("none");

  // A sensor config made behind the cache's back: the refresh of the channel sees a third
  // config and reads the configs again rather than index past the two it kept.
  const std::uint64_t made[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(sendCommand(device, *findCommand("CreateSensorConfig"), 1, made, {}), 0u);
  EXPECT_EQ(device.GetNumCameraConfigs(1), 2u);
  ASSERT_EQ(EnableMetadataSection(device, 1, 2, true), 0u);
  EXPECT_EQ(device.GetNumCameraConfigs(1), 3u);
  EXPECT_EQ(device.GetCameraConfig(1, 2, config.data(), nullptr), 0u);
  // Made through the operation, the whole cache is filled again.
  ASSERT_EQ(CreateSensorConfig(device, 2, 1, 2, 3, 4, 5), 0u);
  EXPECT_EQ(device.GetNumCameraConfigs(2), 3u);
  // Forgetting the firmware empties the cache.
  ASSERT_EQ(device.ISP_ForgetFirmware(), 0u);
  EXPECT_FALSE(device.configurationCacheFilled());
  EXPECT_EQ(device.GetChannelSensorID(0), 0u);
  std::uint32_t frequency = 0;
  double ticks = 0;
  EXPECT_EQ(device.GetISPCounterFrequency(&frequency, &ticks), 0xE00002D8u);
}

}  // namespace
}  // namespace varstind_integration

namespace varstind_integration {
namespace {

struct Arrivals {
  std::atomic<int> count{0};
  std::atomic<bool> onControllerThread{false};
};

int arrived(J58ISP::J58ISPDeviceController*, void* user, J58ISP::J58ISPDevice* device) {
  auto* arrivals = static_cast<Arrivals*>(user);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  arrivals->onControllerThread = device != nullptr && std::string(name) == "J58ISPServices";
  ++arrivals->count;
  return 0;
}

// The controller makes the one device when its service is there, or as soon as it comes,
// and tells its owner once, on its own thread; a driver that starts again makes no second.
TEST_F(VarstindIntegrationTest, TheControllerMakesOneDeviceAsTheServiceArrivesAndTellsItsOwnerOnce) {
  Arrivals early;
  J58ISP::J58ISPDeviceController* waiting = J58ISP::CreateJ58ISPDeviceController(arrived, &early);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->deviceCount(), 0u);
  startSim("--no-launch");
  EXPECT_TRUE(eventually([&] { return early.count == 1; }));
  EXPECT_TRUE(early.onControllerThread);
  ASSERT_EQ(waiting->deviceCount(), 1u);
  EXPECT_EQ(waiting->device(0)->J58ISPDeviceOpen(nullptr, nullptr), 0u);
  EXPECT_EQ(waiting->device(0)->J58ISPDeviceClose(), 0u);

  Arrivals present;
  J58ISP::J58ISPDeviceController* ready = J58ISP::CreateJ58ISPDeviceController(arrived, &present);
  ASSERT_TRUE(ready);
  EXPECT_EQ(present.count, 1) << "told before the creator goes on";
  EXPECT_EQ(ready->deviceCount(), 1u);

  // The driver's socket made anew: neither controller makes a second device. The one that
  // watches says so once it has read the new driver; the old one is gone by then.
  sim_.stop();
  platform::log::CaptureSink capture;
  startSim("--no-launch");
  EXPECT_TRUE(capture.waitForFormat("Notice: The camera service is there again; its device stays the one made",
                                    std::chrono::milliseconds(static_cast<int>(kWait * 1000))));
  EXPECT_EQ(early.count, 1);
  EXPECT_EQ(present.count, 1);
  EXPECT_EQ(waiting->deviceCount(), 1u);
  J58ISP::DestroyJ58ISPDeviceController(waiting);
  J58ISP::DestroyJ58ISPDeviceController(ready);
}

// A capture client's way to a camera's sizes: the controller's device, each channel's module
// parameters, whose sensor identifier chooses the preset table; a channel without a module
// has none.
TEST_F(VarstindIntegrationTest, EachChannelsModuleSensorChoosesItsOutputPresets) {
  startSim("--no-launch");
  Arrivals arrivals;
  J58ISP::J58ISPDeviceController* controller = J58ISP::CreateJ58ISPDeviceController(arrived, &arrivals);
  ASSERT_TRUE(controller);
  ASSERT_EQ(controller->deviceCount(), 1u);
  J58ISP::J58ISPDevice& device = *controller->device(0);
  ASSERT_EQ(device.J58ISPDeviceOpen(nullptr, nullptr), 0u);
  const struct {
    std::uint32_t channel;
    std::uint32_t sensor;
    const J58ISP::J58ISPOutputPreset* table;
    std::uint32_t count;
    std::uint32_t defaultPreset;
  } cases[] = {
      {0, 0x164, J58ISP::j58ispOutputPreset_IMX164, 25, 100},
      {1, 0, nullptr, 0, 0},
      {3, 0xD56, J58ISP::j58ispOutputPreset_VD56G0, 2, 127},
  };
  for (const auto& c : cases) {
    platform::Data params;
    ASSERT_EQ(device.ISP_GetModuleParams(c.channel, &params), 0u) << c.channel;
    ASSERT_EQ(params.size(), 868u);
    const std::uint32_t sensor = params[6] | params[7] << 8;
    EXPECT_EQ(sensor, c.sensor) << c.channel;
    std::uint32_t count = 99;
    EXPECT_EQ(J58ISP::getOutputPresets(sensor, &count, 0, false), c.table) << c.channel;
    EXPECT_EQ(count, c.count) << c.channel;
    const auto* preset = J58ISP::GetOutputPresetForOutputSize(sensor, J58ISP::kJ58ISPDefaultOutputPreset, 0, false);
    ASSERT_EQ(preset != nullptr, c.table != nullptr) << c.channel;
    if (preset) {
      EXPECT_EQ(preset->presetId, c.defaultPreset) << c.channel;
    }
  }
  EXPECT_EQ(device.J58ISPDeviceClose(), 0u);
  J58ISP::DestroyJ58ISPDeviceController(controller);
}

}  // namespace
}  // namespace varstind_integration

namespace varstind_integration {
namespace {

// The setfile isp-sim last received for a channel, and its commands of interest.
struct ReceivedSetfile {
  platform::Data bytes;
  std::vector<std::uint16_t> table(std::uint16_t code, std::size_t from, std::size_t entries) {
    std::size_t length = 0;
    const std::uint8_t* command = J58ISP::FindCommandInSetfile(bytes, code, &length);
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; command != nullptr && from + 2 * i + 1 < length && i < entries; ++i) {
      out.push_back(static_cast<std::uint16_t>(command[from + 2 * i] | command[from + 2 * i + 1] << 8));
    }
    return out;
  }
  // The configure record's gains of one channel (0 GR, 1 R, 2 B, 3 GB).
  std::vector<std::uint16_t> gains(int channel) {
    std::size_t length = 0;
    const std::uint8_t* command = J58ISP::FindCommandInSetfile(bytes, 0xC003, &length);
    J58ISP::LscChannel ch{};
    if (command == nullptr || !J58ISP::lscChannel(command, length, channel, &ch)) return {};
    return table(0xC003, J58ISP::kLscGainTableOffset + 2u * ch.tableOffset, std::size_t{ch.countX} * ch.countY);
  }
  std::vector<std::uint16_t> radialGains() { return table(0xC404, 14, 257); }
};

class VarstindPowerOnTest : public VarstindIntegrationTest {
 protected:
  static void setPreferences(const std::vector<std::pair<std::string, platform::Value>>& values) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.removeAllKeys(J58ISP::kPreferenceDomain).ok());
    for (const auto& [key, value] : values) ASSERT_TRUE(defaults.setAppValue(key, value, J58ISP::kPreferenceDomain).ok()) << key;
  }
  // A device made after the preferences were set powers the cameras on; camera 0's setfile
  // as isp-sim got it.
  ReceivedSetfile powerOnWith(const std::vector<std::pair<std::string, platform::Value>>& values) {
    setPreferences(values);
    device_.reset();
    device_ = openDevice();
    if (!device_) {
      ADD_FAILURE() << "no device";
      return {};
    }
    const std::size_t before = count(received(), "setfile for camera 0");
    EXPECT_EQ(device_->ISP_PowerOnCamera(), 0u) << received();
    EXPECT_EQ(count(received(), "setfile for camera 0"), before + 1);
    auto bytes = files::readFile(files::devicePath("/var/db/isp-sim/setfile-ch0.bin"));
    EXPECT_TRUE(bytes.ok());
    return ReceivedSetfile{bytes.ok() ? *bytes : platform::Data{}};
  }
};

// With no preferences the lens shading is computed as the defaults say: the NVM grid read
// bicubic, the greens averaged, the radial gains computed; each preference turns its own
// step the other way, and the invert key flips the grid.
TEST_F(VarstindPowerOnTest, WithNoPreferencesTheGridIsBicubicTheGreensAveragedAndTheRadialGainsComputed) {
  ASSERT_TRUE(deviceOnSim());
  using platform::Value;
  ReceivedSetfile plain = powerOnWith({});
  const auto gr = plain.gains(0), gb = plain.gains(3);
  ASSERT_FALSE(gr.empty());
  EXPECT_EQ(gr, gb) << "the greens are averaged although the module's two greens differ";
  const auto radial = plain.radialGains();
  ASSERT_EQ(radial.size(), 257u);
  EXPECT_TRUE(std::any_of(radial.begin(), radial.end(), [](std::uint16_t g) { return g != 0; })) << "radial gains computed";

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Value>> preferences;
    bool sameGrid;
  } cases[] = {
      {"bicubic asked for", {{"LsInterpMode", Value(1)}}, true},
      {"bilinear asked for", {{"LsInterpMode", Value(0)}}, false},
      {"the old invert key means nothing", {{"LsInvertCam0", Value(1)}}, true},
      {"inverted", {{"LsAdjustInvertCam0", Value(1)}}, false},
      {"another camera inverted", {{"LsAdjustInvertCam1", Value(true)}}, true},
  };
  for (const Case& c : cases) {
    ReceivedSetfile got = powerOnWith(c.preferences);
    EXPECT_EQ(got.gains(0) == gr, c.sameGrid) << c.what;
  }
  ReceivedSetfile separate = powerOnWith({{"LsEnableGreenAvg", Value(0)}});
  EXPECT_NE(separate.gains(0), separate.gains(3)) << "greens left apart";
  ReceivedSetfile noRadial = powerOnWith({{"RadialGainEnable", Value("NO")}});
  EXPECT_EQ(noRadial.radialGains(), std::vector<std::uint16_t>(257, 0)) << "the setfile's own radial gains";
  setPreferences({});
}

// A sensor whose rule rotates the ALS2 profile on its platform: the four profiles reach the
// firmware turned by 180 degrees there, unchanged on another platform.
TEST_F(VarstindPowerOnTest, TheALS2ProfileIsRotatedWhereTheSensorsRuleSays) {
  constexpr std::uint16_t kWidth = 7, kHeight = 5;
  platform::Data setfile = J58ISP::J58ISPDefaultSetfile(0x0247, 1344, 1008);
  {
    platform::Data profile(J58ISP::kAls2HeightOffset + 2, 0);
    J58ISP::J58ISPCommandHeader(profile.data(), 0x0A37, 0);
    for (const std::size_t table : J58ISP::kAls2TableOffsets) {
      for (std::size_t p = 0; p < 2; ++p) {
        for (std::uint16_t i = 0; i < kWidth * kHeight; ++i) {
          const auto value = static_cast<std::uint16_t>(100 * (p + 1) + i);
          std::memcpy(profile.data() + table + p * J58ISP::kAls2ProfileStride + 2 * i, &value, 2);
        }
      }
    }
    std::memcpy(profile.data() + J58ISP::kAls2WidthOffset, &kWidth, 2);
    std::memcpy(profile.data() + J58ISP::kAls2HeightOffset, &kHeight, 2);
    const auto length = static_cast<std::uint32_t>(profile.size());
    setfile.insert(setfile.end(), reinterpret_cast<const std::uint8_t*>(&length), reinterpret_cast<const std::uint8_t*>(&length) + 4);
    setfile.insert(setfile.end(), profile.begin(), profile.end());
    std::uint32_t records = 0;
    std::memcpy(&records, setfile.data() + 16, 4);
    ++records;
    std::memcpy(setfile.data() + 16, &records, 4);
  }
  const auto override = files::devicePath(std::string(J58ISP::kOverrideFolder) + "cam0setfile.dat");
  std::filesystem::create_directories(override.parent_path());
  ASSERT_TRUE(files::writeAtomically(override, setfile, files::DataProtection::None).ok());

  std::vector<std::uint16_t> forward, reversed;
  for (std::uint16_t i = 0; i < kWidth * kHeight; ++i) forward.push_back(static_cast<std::uint16_t>(100 + i));
  reversed.assign(forward.rbegin(), forward.rend());
  struct Case {
    const char* platform;
    bool rotated;
  } cases[] = {{"132", true}, {"0xA2", false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(sim_.start({ISP_SIM_PATH, "--no-launch", "--platform", c.platform, "--sensor", "0:0x0247"}, kWait));
    ReceivedSetfile got = powerOnWith({{J58ISP::kOverridesKey, platform::Value(true)}});
    for (const std::size_t table : J58ISP::kAls2TableOffsets) {
      EXPECT_EQ(got.table(0x0A37, table, kWidth * kHeight), c.rotated ? reversed : forward) << c.platform << " table " << table;
    }
    // The second profile of each table too, and nothing past the grid.
    auto second = got.table(0x0A37, J58ISP::kAls2TableOffsets[1] + J58ISP::kAls2ProfileStride, kWidth * kHeight + 1);
    ASSERT_EQ(second.size(), kWidth * kHeight + 1u);
    EXPECT_EQ(second.front(), c.rotated ? 200 + kWidth * kHeight - 1 : 200) << c.platform;
    EXPECT_EQ(second.back(), 0) << c.platform;
    device_.reset();
    sim_.stop();
  }
  setPreferences({});
}

// The lens-shading settings are the process's: a device made earlier powers on with those
// the latest device read, not with its own of when it was made.
TEST_F(VarstindPowerOnTest, APowerOnUsesTheSettingsTheLatestDeviceRead) {
  ASSERT_TRUE(deviceOnSim());
  const auto bicubic = powerOnWith({}).gains(0);
  const auto bilinear = powerOnWith({{"LsInterpMode", platform::Value(0)}}).gains(0);
  ASSERT_FALSE(bicubic.empty());
  ASSERT_NE(bicubic, bilinear);
  // device_ was made with bilinear asked for; another device made now reads no preference.
  setPreferences({});
  auto later = openDevice();
  ASSERT_TRUE(later);
  EXPECT_EQ(device_->ISP_PowerOnCamera(), 0u);
  auto bytes = files::readFile(files::devicePath("/var/db/isp-sim/setfile-ch0.bin"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(ReceivedSetfile{*bytes}.gains(0), bicubic);
}

// A camera's clock override file applied once the cameras are powered: its divider, a
// firmware property set at once, its sensor registers sent together (the first 64 of 70),
// each faulty line skipped; a camera without a file gets none of it.
TEST_F(VarstindPowerOnTest, ACamerasClockFileSetsItsDividerPropertyAndFirst64Registers) {
  ASSERT_TRUE(deviceOnSim());
  std::string text = "clockdiv=0x3\nproperty=0x1F:0x2A\nproperty=0x20\n=0x5\nsomething\nclockdivider=7\n";
  for (int i = 0; i < 70; ++i) text += "0x" + std::to_string(3000 + i) + "=" + std::to_string(i + 1) + "\n";
  const auto path = files::devicePath(std::string(J58ISP::kOverrideFolder) + "cam0clocks.txt");
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(files::writeAtomically(path, platform::Data(text.begin(), text.end()), files::DataProtection::None).ok());
  const std::size_t from = received().size();
  ::testing::internal::CaptureStdout();
  powerOnWith({{J58ISP::kOverridesKey, platform::Value(true)}});
  const std::string said = ::testing::internal::GetCapturedStdout();
  const std::string got = received().substr(from);
  EXPECT_NE(said.find("Found camera clock override information file for camera channel 0\n"), std::string::npos) << said;
  EXPECT_EQ(count(said, "Found camera clock override information file"), 1u);
  EXPECT_EQ(count(said, "Error parsing camera clock override file\n"), 3u) << "a property without its value, no key, no '='";
  EXPECT_EQ(count(said, "Error: too many camera sensor register over-rides in file\n"), 6u) << said;
  EXPECT_NE(said.find("Successfully set camera 0 clock divider over-ride: 0x00000007\n"), std::string::npos)
      << "the last divider, by the key's first eight letters\n" << said;
  EXPECT_NE(said.find("Successfully sent camera 0 sensor register over-ride values for 64 registers\n"), std::string::npos) << said;
  EXPECT_NE(got.find("command 0x0122 channel 0x00000000 fourth 0xFFFFFFFF, 20 bytes: 1f0000002a000000\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\ndriver method 30: 0, 7\n"), std::string::npos) << got;
  EXPECT_NE(got.find("sensor registers of camera 0: 64, the first 0x3000 = 0x01, the last 0x3063 = 0x40\n"), std::string::npos) << got;
  EXPECT_EQ(count(got, "command 0x0505"), 1u) << "camera 3 has no file";

  // Without the developer setting the override folder is not read.
  const std::size_t again = received().size();
  powerOnWith({});
  EXPECT_EQ(received().substr(again).find("command 0x0505"), std::string::npos);
  std::filesystem::remove(path);
  setPreferences({});
}

// The work port's buffer release is the driver's method 50 and its wait a method the
// table leaves free, so neither reaches fast memory (47) or the charge pump (48).
TEST_F(VarstindIntegrationTest, TheWorkPortReleasesItsBuffersAndWaitsThroughItsOwnMethods) {
  J58ISP::J58ISPDevice* device = deviceOnSim();
  ASSERT_TRUE(device);
  EXPECT_EQ(J58ISP::kReleaseWorkBuffers, 50u);
  EXPECT_NE(J58ISP::kWaitWorkItem, 47u);
  EXPECT_NE(J58ISP::kWaitWorkItem, 48u);
  auto port = device->ISP_CreateWorkPort(9);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->wait(10), platform::ispdriver::kIOReturnTimeout) << "no item pending";
  EXPECT_EQ(device->ISP_ReleaseFirmwareWorkProcessorBuffers(*port), 0u);
  EXPECT_TRUE(eventually([] { return received().find("work buffers released") != std::string::npos; })) << received();
}

// The setfile a module gets: the selector's rows, and a back camera of such a sensor
// powered on with no override loading the packaged setfile of that name and size.
TEST_F(VarstindPowerOnTest, TheSelectorNamesTheSensorsSetfileAndThePowerOnLoadsIt) {
  struct Case {
    std::uint16_t sensor, variantA, variantB;
    std::int32_t platform;
    const char* name;
    std::uint32_t size;
  } cases[] = {
      {0x0303, 0, 2, 0xA2, "5121_01XX", 18552}, {0x0303, 0, 1, 0xA2, "5111_01XX", 18552}, {0x0313, 1, 0, 0xA1, "4121_01XX", 18532},
      {0x0313, 0, 0, 0xA1, "4123_01XX", 18532}, {0x0314, 0, 0, 0xA0, "9151_01XX", 42440}, {0x0343, 0, 0, 0xA2, "5221_01XX", 18656},
      {0x0343, 0, 0, 0xA1, "5221_02XX", 18544}, {0x0353, 0, 0, 0xA2, "4221_01XX", 18656}, {0x0353, 0, 0, 0xA1, "4221_02XX", 18544},
      {0x0354, 0, 0, 0xA2, "9251_01XX", 42420}, {0x0354, 0, 0, 0xA0, "9251_02XX", 42420}, {0x0D56, 2, 0, 0xA2, "6222_01XX", 7040},
      {0x0D56, 1, 0, 0xA2, "6221_01XX", 7040},  {0x0149, 0, 0, 0xA2, "", 0},
  };
  for (const Case& c : cases) {
    const J58ISP::J58ISPSetfileSelector selector(c.sensor, c.variantA, c.variantB, c.platform);
    EXPECT_EQ(selector.name(), c.name) << std::hex << c.sensor;
    EXPECT_EQ(selector.blobSize(), c.size) << c.name;
    EXPECT_EQ(selector.overridePath(), c.size ? std::string("/usr/local/share/firmware/isp/") + c.name + ".dat" : "") << c.name;
    if (c.size == 0) continue;
    platform::Data blob = selector.blob();
    EXPECT_EQ(blob[0], std::strtoul(std::string(c.name, 2).c_str(), nullptr, 16)) << c.name;
    std::size_t length = 0;
    EXPECT_NE(J58ISP::FindCommandInSetfile(blob, 0xC003, &length), nullptr) << c.name << ": its records parse to the end";
  }
  ASSERT_TRUE(sim_.start({ISP_SIM_PATH, "--no-launch", "--sensor", "0:0x0314"}, kWait));
  ReceivedSetfile got = powerOnWith({});
  EXPECT_NE(received().find("setfile for camera 0, 42440 bytes"), std::string::npos) << received();
  ASSERT_GE(got.bytes.size(), 3u);
  EXPECT_EQ(got.bytes[0], 0x91);
  EXPECT_EQ(got.bytes[1], 0x51);
  EXPECT_EQ(got.bytes[2], 0x01);
  EXPECT_EQ(got.gains(0), got.gains(3)) << "its lens shading computed from the module's NVM, the greens averaged";
}

// Preference texts, numbers and booleans as the device layer reads them.
TEST_F(VarstindIntegrationTest, PreferenceValuesReadAsNumbersByTheirTextRules) {
  using platform::Value;
  struct Case {
    Value stored;
    std::int32_t expected;
  } cases[] = {
      {Value("0x1F"), 31}, {Value("YES"), 1},    {Value("yes"), 1},    {Value("True"), 1}, {Value("no"), 0},
      {Value("FALSE"), 0}, {Value("0"), 0},      {Value("-1"), 7},     {Value("12"), 12},  {Value("12abc"), 12},
      {Value("maybe"), 7}, {Value(true), 1},     {Value(false), 0},    {Value(42), 42},    {Value(3.9), 3},
      {Value(-5), -5},     {Value(1LL << 40), 7}, {Value(platform::Data{1}), 7}, {Value(), 7},
  };
  for (const Case& c : cases) {
    if (c.stored.isNull()) {
      ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("Probe", Value(), J58ISP::kPreferenceDomain).ok());
    } else {
      ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("Probe", c.stored, J58ISP::kPreferenceDomain).ok());
    }
    EXPECT_EQ(J58ISP::J58ISPGetCFPreferenceNumber("Probe", J58ISP::kPreferenceDomain, 7), c.expected) << c.stored.description();
  }
}

}  // namespace
}  // namespace varstind_integration
