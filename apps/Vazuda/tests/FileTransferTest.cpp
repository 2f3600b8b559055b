// The log transfer against a simulated wrist on an in-process radio: it advertises the
// report service, asks for passkey pairing and streams a zip over the pipe.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "apps/Vazuda/pairing/TRVFileTransferController.h"
#include "apps/Vazuda/tests/ReportingWrist.h"
#include "platform/dispatch/ManualClock.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
using namespace platform::bluetooth;

// The controller under test and the simulated wrist are both given this ID; the two find each
// other only while they agree on it.
const char* kService = "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";

// Notes each delegate call by name, in the order received, with progress fractions kept apart. The
// list is not cleared within a test, so an expected count is a total since SetUp.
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

// Phone and wrist are two hosts on one in-process radio, driven by a manual clock: a test acts,
// lets the clock run, then looks at what the delegate was told.
class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vazuda-transfer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setenv("DEVICE_ROOT", (root / "devices").c_str(), 1);
    clock.emplace();
    radio = InProcessRadio::create();
    phone = Host::create(radio, "phone");
    wrist = Host::create(radio, "wrist");
    run();
    // The reporter gets a way to run the clock itself, since tests check results straight after a
    // pairing request or a stream with no run() of their own between.
    reporter.emplace(wrist, phone, [this] { run(); });
    // With true the controller connects to the first wrist it finds; with false it only lists
    // wrists until one is picked.
    controller = TRVFileTransferController::create(kService, nullptr, true, phone);
    controller->setFilePath((root / "kivraPairingLogs").string());
    controller->setDelegate(events);
  }
  // Takes things down in reverse: the controller while its host still exists, then the hosts, then
  // the radio, with a run() after each stage for work still queued. The clock goes last because
  // run() needs it.
  void TearDown() override {
    if (controller) controller->cleanup();
    controller.reset();
    reporter.reset();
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

  // Finishes the work at hand. The timeouts the tests care about are reached through
  // clock->advance instead.
  void run() { clock->runUntilIdle(); }

  void advertise() { reporter->advertise(kService); }
  std::int64_t wristRequestsPairing() { return reporter->requestPairing(); }
  // The build string packed here is the one the first test reads back from the unpacked folder.
  platform::Data archiveOfLogs() { return testing::ReportingWrist::logArchive(root, "19X77"); }
  void wristStreams(const platform::Data& bytes) { reporter->stream(bytes); }

  // Start, connect and pair with the passkey the wrist shows.
  void pairWithShownPasskey() {
    advertise();
    controller->beginAwaitingTransfer();
    run();
    ASSERT_EQ(events->count("connected"), 1);
    std::int64_t passkey = wristRequestsPairing();
    ASSERT_EQ(events->count("awaitPasskey"), 1);
    // The request is already on record before a passkey is entered; pairingCompleted turns true
    // only after the right one.
    EXPECT_TRUE(controller->watchDidRequestPair());
    controller->connectWithPasskey(passkey);
    run();
    ASSERT_TRUE(controller->pairingCompleted());
  }

  fs::path root;
  std::optional<platform::dispatch::testing::ManualClock> clock;
  std::shared_ptr<InProcessRadio> radio;
  std::shared_ptr<Host> phone;
  std::shared_ptr<Host> wrist;
  std::optional<testing::ReportingWrist> reporter;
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
  // Reading the file back shows that the archive was unpacked under the path given to setFilePath,
  // not merely received.
  std::ifstream build(root / "kivraPairingLogs/kivraBuildString.txt");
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

// The other tests advertise first and await afterwards; this one takes the opposite order.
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
    // One more than the shown passkey is sure to be wrong, and the modulo keeps it within six
    // digits: 123456 gives 123457, 999999 gives 0.
    controller->connectWithPasskey((shown + 1) % 1000000);
    run();
    EXPECT_EQ(events->count("pairingFailed"), attempt);
    // The third failure is still reported as pairingFailed, but no longer as an incorrect passkey
    // to retry: the counts go 1, 2, 2 while "failed" goes 0, 0, 1.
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
  // 31 s lies between the two limits, so only the stack's own has run out.
  clock->advance(31);
  run();
  EXPECT_EQ(events->count("incorrectPasskey"), 1);
  // Now 66 s in all, well past the moment the first passkey wait would have ended had it still
  // been running.
  clock->advance(kTRVPasskeyWaitSeconds);
  run();
  EXPECT_EQ(events->count("timeout"), 0);
  EXPECT_EQ(events->count("failed"), 0);
}

TEST_F(FileTransferTest, AStreamThatEndsBeforeTheArchiveIsWholeFailsOnce) {
  pairWithShownPasskey();
  platform::Data archive = archiveOfLogs();
  // A zip keeps its central directory at the end, so the first half cannot pass for a whole
  // archive.
  archive.resize(archive.size() / 2);
  wristStreams(archive);
  EXPECT_FALSE(controller->didFinishTransfer());
  // The empty send ends the stream. Powering the wrist off afterwards gives a second cause to
  // fail, and the count of one shows that it is not reported again.
  reporter->pipeEvents().pipes.back()->send({});
  run();
  wrist->setPowered(false);
  run();
  EXPECT_EQ(events->count("failed"), 1);
  EXPECT_EQ(events->count("done"), 0);
  EXPECT_EQ(controller->errorTitle(), "Zip Extractor Error");
}

TEST_F(FileTransferTest, WithoutAcceptingTheFirstPeerEachWristIsListedOnce) {
  // Replaces the controller from SetUp, which has not begun awaiting, so the events counted below
  // come from this one.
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
  // Picking the listed wrist is what connects it; being discovered was not enough.
  controller->attemptPairingWith(controller->discoveredDevices()[0]);
  run();
  EXPECT_EQ(events->count("connected"), 1);
}

}  // namespace
}  // namespace vazuda
