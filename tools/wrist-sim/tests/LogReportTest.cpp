// The wrist's problem report against a phone on an in-process radio under the virtual
// clock: how often it asks to pair, and the logs it hands over.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/bluetooth/tests/RadioFixture.h"
#include "platform/zip/SZExtractor.h"
#include "tools/wrist-sim/radio/LogReport.h"

namespace wristsim::log_report {
namespace {

namespace bt = platform::bluetooth;
using bt::testing::RadioTest;

class LogReportTest : public RadioTest {
 protected:
  // The phone's central finds the reporting wrist and connects; its agent hears the prompts.
  void connectPhone() {
    phoneCentral = bt::SJCentralManager::create(phoneRecorder, queue, phone);
    run();
    phoneAgent = phoneCentral->sharedPairingAgent();
    phoneAgent->setDelegate(phonePrompts);
    phoneCentral->scanForPeripheralsWithServices(std::vector<platform::Uuid>{*platform::Uuid::parse(kReportServiceUUID)});
    run();
    ASSERT_FALSE(phoneRecorder->discoveries.empty());
    peripheral = phoneRecorder->discoveries.back().peripheral;
    phoneCentral->connectPeripheral(peripheral);
    run();
  }
  static std::int64_t shownPasskey(const LogReport& report) {
    auto status = report.status();
    auto rest = status.substr(status.find("shown-passkey=") + 14);
    return std::stoll(rest.substr(0, rest.find(' ')));
  }
  void answer(std::int64_t passkey) {
    phoneAgent->respondToPairingRequest(peripheral, static_cast<std::int64_t>(bt::SJPairingType::PasskeyEntry), true,
                                        {{bt::kSJPairingDataPasskey, platform::Value(passkey)}});
    run();
  }

  std::shared_ptr<bt::SJPairingAgent> phoneAgent;
  std::shared_ptr<bt::testing::AgentRecorder> phonePrompts = std::make_shared<bt::testing::AgentRecorder>();
  std::shared_ptr<bt::SJPeripheral> peripheral;
};

TEST_F(LogReportTest, WrongPasskeysAreAskedAgainUpToTheLimitAndThenTheReportFails) {
  auto report = LogReport::start({"Rep", platform::Data{1, 2, 3}}, wrist, queue);
  run();
  connectPhone();
  for (int attempt = 1; attempt <= LogReport::kMaxPairingRequests; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(phonePrompts->prompts.size(), static_cast<std::size_t>(attempt));
    EXPECT_EQ(report->status().rfind("report=pairing attempt=" + std::to_string(attempt), 0), 0u) << report->status();
    answer((shownPasskey(*report) + 1) % 1000000);
    advance(LogReport::kPairingRetryDelaySeconds);
  }
  advance(60);
  EXPECT_EQ(phonePrompts->prompts.size(), static_cast<std::size_t>(LogReport::kMaxPairingRequests));
  EXPECT_EQ(report->stage(), LogReport::Stage::Failed);
  EXPECT_TRUE(wrist->bonds().empty());
}

TEST_F(LogReportTest, TheRightPasskeyBringsTheLogsAndTheLinksEndTheBond) {
  auto scratch = std::filesystem::temp_directory_path() / ("log-report-" + platform::Uuid::random().string());
  auto archive = LogReport::packLogs(scratch, "21R88", "status fine\n");
  ASSERT_TRUE(archive.ok()) << archive.error().description();
  auto report = LogReport::start({"Rep", *archive}, wrist, queue);
  run();
  auto pipes = std::make_shared<bt::testing::PipeRecorder>();
  auto phonePipes = bt::SJScalablePipeManager::create(pipes, queue, phone);
  run();
  phonePipes->registerEndpoint(kReportEndpointName, 1, 2);
  connectPhone();
  ASSERT_EQ(phonePrompts->prompts.size(), 1u);
  answer(shownPasskey(*report));
  ASSERT_EQ(report->stage(), LogReport::Stage::Sent) << report->status();

  // What came over the pipe unpacks into the logs, the stream ended by an empty message.
  platform::Data received;
  for (const auto& chunk : pipes->received) {
    EXPECT_LE(chunk.size(), LogReport::kChunkSize);
    received.insert(received.end(), chunk.begin(), chunk.end());
  }
  ASSERT_FALSE(pipes->received.empty());
  EXPECT_TRUE(pipes->received.back().empty());
  EXPECT_EQ(received, *archive);
  auto extractor = platform::zip::SZExtractor::create((scratch / "unpacked").string());
  ASSERT_TRUE(extractor.ok());
  bool complete = false;
  (*extractor)->supplyBytes(received, [&](const std::optional<platform::Error>& error, bool done) {
    EXPECT_FALSE(error);
    complete = done;
  });
  run();
  EXPECT_TRUE(complete);
  std::ifstream build(scratch / "unpacked" / kReportBuildFileName);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(build), {}), "21R88");
  EXPECT_TRUE(std::filesystem::exists(scratch / "unpacked" / "META-INF"));

  phoneCentral->cancelPeripheralConnection(peripheral, bt::SJCancelMode::Force);
  run();
  EXPECT_EQ(report->stage(), LogReport::Stage::Done);
  EXPECT_TRUE(wrist->bonds().empty());
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace wristsim::log_report
