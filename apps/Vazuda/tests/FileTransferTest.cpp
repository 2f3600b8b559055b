// The log transfer against a simulated wrist on an in-process radio: it advertises the
// report service, asks for passkey pairing and streams a zip over the pipe.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "apps/Vazuda/pairing/TRVFileTransferController.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/tests/Recorders.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/zip/SZZipWriter.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
using namespace platform::bluetooth;
using platform::bluetooth::testing::AgentRecorder;
using platform::bluetooth::testing::PeripheralRecorder;
using platform::bluetooth::testing::PipeRecorder;

const char* kService = "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";

struct Events : TRVFileTransferControllerDelegate {
  std::vector<std::string> seen;
  std::vector<double> progress;
  void beganAwaitingPasskey() override { seen.push_back("awaitPasskey"); }
  void timeoutAwaitingPasskey() override { seen.push_back("timeout"); }
  void pairingFailed() override { seen.push_back("pairingFailed"); }
  void pairingFailedWithIncorrectPasskey() override { seen.push_back("incorrectPasskey"); }
  void didCompletePairing() override { seen.push_back("paired"); }
  void didConnectPeripheral() override { seen.push_back("connected"); }
  void didDisconnectPeripheral() override { seen.push_back("disconnected"); }
  void didUnpair() override { seen.push_back("unpaired"); }
  void transferDone() override { seen.push_back("done"); }
  void transferFailed() override { seen.push_back("failed"); }
  void extractionProgressChanged(double fraction) override { progress.push_back(fraction); }
  long count(const std::string& what) const { return std::count(seen.begin(), seen.end(), what); }
};

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vazuda-transfer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setenv("DEVICE_ROOT", (root / "devices").c_str(), 1);
    clock.emplace();
    queue = platform::dispatch::Queue::serial("wrist");
    radio = InProcessRadio::create();
    phone = Host::create(radio, "phone");
    wrist = Host::create(radio, "wrist");
    run();
    controller = TRVFileTransferController::create(kService, nullptr, true, phone);
    controller->setFilePath((root / "kivraPairingLogs").string());
    controller->setDelegate(events);
  }
  void TearDown() override {
    if (controller) controller->cleanup();
    controller.reset();
    wristPipes.reset();
    wristPeripheral.reset();
    run();
    phone.reset();
    wrist.reset();
    run();
    radio.reset();
    run();
    clock.reset();
    fs::remove_all(root);
    unsetenv("DEVICE_ROOT");
  }

  void run() { clock->runUntilIdle(); }

  void advertise(const std::string& name = "Rep") {
    wristPeripheral = SJPeripheralManager::create(wristRecorder, queue, wrist);
    run();
    wristAgent = wristPeripheral->sharedPairingAgent();
    wristAgent->setDelegate(wristAgentRecorder);
    wristPeripheral->startAdvertising({{kSJAdvertisementDataLocalNameKey, platform::Value(name)},
                                       {kSJAdvertisementDataServiceUUIDsKey,
                                        platform::Value(platform::Array{platform::Value(*platform::Uuid::parse(kService))})}});
    run();
  }

  // The wrist asks the connected phone to pair and shows a passkey; the shown one.
  std::int64_t wristRequestsPairing() {
    wristAgentRecorder->prompts.clear();
    wristAgent->pairPeer(std::make_shared<SJCentral>(phone->identifier(), "phone"));
    run();
    EXPECT_EQ(wristAgentRecorder->prompts.size(), 1u);
    return wristAgentRecorder->prompts.empty() ? 0 : wristAgentRecorder->prompts[0].passkey.value_or(0);
  }

  platform::Data archiveOfLogs() {
    fs::path logs = root / "wrist-logs";
    fs::create_directories(logs / "META-INF");
    std::ofstream(logs / "build") << "19X77";
    std::ofstream(logs / "pairing.log") << std::string(5000, 'p');
    fs::path file = root / "wrist.zip";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_TRUE(platform::zip::writeStreamableZip(logs, fd).ok());
    ::close(fd);
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return platform::Data(bytes.begin(), bytes.end());
  }

  // The wrist opens its pipe and sends `bytes` in 1000-byte messages.
  void wristStreams(const platform::Data& bytes) {
    wristPipes = SJScalablePipeManager::create(wristPipeRecorder, queue, wrist);
    run();
    wristPipes->registerEndpoint(kTRVTrakleReporterEndpoint, 0, 2);
    run();
    ASSERT_FALSE(wristPipeRecorder->pipes.empty());
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      auto end = bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 1000));
      wristPipeRecorder->pipes.back()->send(platform::Data(bytes.begin() + static_cast<long>(at), end));
    }
    run();
  }

  // Start, connect and pair with the passkey the wrist shows.
  void pairWithShownPasskey() {
    advertise();
    controller->beginAwaitingTransfer();
    run();
    ASSERT_EQ(events->count("connected"), 1);
    std::int64_t passkey = wristRequestsPairing();
    ASSERT_EQ(events->count("awaitPasskey"), 1);
    EXPECT_TRUE(controller->watchDidRequestPair());
    controller->connectWithPasskey(passkey);
    run();
    ASSERT_TRUE(controller->pairingCompleted());
  }

  fs::path root;
  std::optional<platform::dispatch::testing::ManualClock> clock;
  std::shared_ptr<platform::dispatch::Queue> queue;
  std::shared_ptr<InProcessRadio> radio;
  std::shared_ptr<Host> phone;
  std::shared_ptr<Host> wrist;
  std::shared_ptr<SJPeripheralManager> wristPeripheral;
  std::shared_ptr<SJPairingAgent> wristAgent;
  std::shared_ptr<SJScalablePipeManager> wristPipes;
  std::shared_ptr<PeripheralRecorder> wristRecorder = std::make_shared<PeripheralRecorder>();
  std::shared_ptr<AgentRecorder> wristAgentRecorder = std::make_shared<AgentRecorder>();
  std::shared_ptr<PipeRecorder> wristPipeRecorder = std::make_shared<PipeRecorder>();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<TRVFileTransferController> controller;
};

TEST_F(FileTransferTest, PairsByPasskeyAndUnpacksTheStreamedArchiveOnce) {
  bool cleaned = false;
  controller->setFileCleanupHandler([&] { cleaned = true; });
  pairWithShownPasskey();
  EXPECT_TRUE(cleaned);
  wristStreams(archiveOfLogs());
  EXPECT_TRUE(controller->didFinishTransfer());
  EXPECT_EQ(events->count("done"), 1);
  std::ifstream build(root / "kivraPairingLogs/build");
  std::string text;
  build >> text;
  EXPECT_EQ(text, "19X77");
  EXPECT_TRUE(fs::is_directory(root / "kivraPairingLogs/META-INF"));
  ASSERT_FALSE(events->progress.empty());
  EXPECT_DOUBLE_EQ(events->progress.back(), 1.0);

  // The pipe closing and the wrist unpairing after the end are not failures.
  wrist->setPowered(false);
  run();
  EXPECT_EQ(events->count("failed"), 0);
  EXPECT_TRUE(controller->errorTitle().empty());

  // Cleanup removes the temporary bond.
  controller->cleanup();
  run();
  EXPECT_FALSE(phone->isBondedWith(wrist->identifier()));
}

TEST_F(FileTransferTest, ConnectsWhenTheLaterOfEndpointAndPeerIsThere) {
  // The endpoint is registered long before any wrist advertises.
  controller->beginAwaitingTransfer();
  run();
  EXPECT_EQ(events->count("connected"), 0);
  advertise();
  run();
  EXPECT_EQ(events->count("connected"), 1);
}

TEST_F(FileTransferTest, TwoWrongPasskeysAreRetriedAndTheThirdEndsTheTransfer) {
  advertise();
  controller->beginAwaitingTransfer();
  run();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    std::int64_t shown = wristRequestsPairing();
    controller->connectWithPasskey((shown + 1) % 1000000);
    run();
    EXPECT_EQ(events->count("pairingFailed"), attempt);
    EXPECT_EQ(events->count("incorrectPasskey"), std::min(attempt, 2));
    EXPECT_EQ(events->count("failed"), attempt == 3 ? 1 : 0);
  }
  EXPECT_EQ(controller->errorTitle(), "Bluetooth Error");
  EXPECT_FALSE(controller->pairingCompleted());
}

TEST_F(FileTransferTest, AnUnansweredPasskeyPromptIsRetriedOnceTheStackGivesUp) {
  // The stack ends an unanswered pairing after 30 s, before the 35 s passkey wait: that
  // counts as a retryable failure, and the stopped wait sends nothing afterwards.
  advertise();
  controller->beginAwaitingTransfer();
  run();
  wristRequestsPairing();
  clock->advance(31);
  run();
  EXPECT_EQ(events->count("incorrectPasskey"), 1);
  clock->advance(kTRVPasskeyWaitSeconds);
  run();
  EXPECT_EQ(events->count("timeout"), 0);
  EXPECT_EQ(events->count("failed"), 0);
}

TEST_F(FileTransferTest, AStreamThatEndsBeforeTheArchiveIsWholeFailsOnce) {
  pairWithShownPasskey();
  platform::Data archive = archiveOfLogs();
  archive.resize(archive.size() / 2);
  wristStreams(archive);
  EXPECT_FALSE(controller->didFinishTransfer());
  wristPipeRecorder->pipes.back()->send({});
  run();
  wrist->setPowered(false);
  run();
  EXPECT_EQ(events->count("failed"), 1);
  EXPECT_EQ(events->count("done"), 0);
  EXPECT_EQ(controller->errorTitle(), "Zip Extractor Error");
}

TEST_F(FileTransferTest, WithoutAcceptingTheFirstPeerEachWristIsListedOnce) {
  controller = TRVFileTransferController::create(kService, nullptr, false, phone);
  controller->setFilePath((root / "kivraPairingLogs").string());
  controller->setDelegate(events);
  advertise();
  controller->beginAwaitingTransfer();
  run();
  clock->advance(5);  // many advertisements, duplicates allowed
  run();
  ASSERT_EQ(controller->discoveredDevices().size(), 1u);
  EXPECT_EQ(events->count("connected"), 0);
  controller->attemptPairingWith(controller->discoveredDevices()[0]);
  run();
  EXPECT_EQ(events->count("connected"), 1);
}

}  // namespace
}  // namespace vazuda
