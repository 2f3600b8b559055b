// A wrist on an in-process radio that submits a problem report: it advertises the
// report service, asks the connected phone for passkey pairing and streams a zip of its
// logs over the report pipe. The caller's clock runs everything (`run`).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "apps/Vazuda/pairing/TRVFileTransferController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/tests/Recorders.h"
#include "platform/zip/SZZipWriter.h"

namespace vazuda::testing {

namespace bt = platform::bluetooth;

class ReportingWrist {
 public:
  ReportingWrist(std::shared_ptr<bt::Host> wrist, std::shared_ptr<bt::Host> phone, std::function<void()> run)
      : wrist_(std::move(wrist)), phone_(std::move(phone)), run_(std::move(run)) {}
  ~ReportingWrist() {
    pipes_.reset();
    peripheral_.reset();
  }

  const std::shared_ptr<bt::Host>& host() const { return wrist_; }
  bt::testing::AgentRecorder& agentEvents() { return *agentRecorder_; }
  bt::testing::PipeRecorder& pipeEvents() { return *pipeRecorder_; }

  void advertise(const std::string& service) {
    peripheral_ = bt::SJPeripheralManager::create(peripheralRecorder_, queue_, wrist_);
    run_();
    agent_ = peripheral_->sharedPairingAgent();
    agent_->setDelegate(agentRecorder_);
    peripheral_->startAdvertising(
        {{bt::kSJAdvertisementDataLocalNameKey, platform::Value("Rep")},
         {bt::kSJAdvertisementDataServiceUUIDsKey,
          platform::Value(platform::Array{platform::Value(*platform::Uuid::parse(service))})}});
    run_();
  }

  // Asks the connected phone to pair; the passkey the wrist shows.
  std::int64_t requestPairing() {
    agentRecorder_->prompts.clear();
    agent_->pairPeer(std::make_shared<bt::SJCentral>(phone_->identifier(), "phone"));
    run_();
    EXPECT_EQ(agentRecorder_->prompts.size(), 1u);
    return agentRecorder_->prompts.empty() ? 0 : agentRecorder_->prompts[0].passkey.value_or(0);
  }

  // A zip of a small log folder with a build file and the archive's metadata folder.
  static platform::Data logArchive(const std::filesystem::path& scratch, const std::string& build) {
    std::filesystem::path logs = scratch / "wrist-logs";
    std::filesystem::create_directories(logs / "META-INF");
    std::ofstream(logs / MGBTrakleReporterKivraBuildStringSubpath) << build;
    std::ofstream(logs / "pairing.log") << std::string(5000, 'p');
    std::filesystem::path file = scratch / "wrist.zip";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_TRUE(platform::zip::writeStreamableZip(logs, fd).ok());
    ::close(fd);
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return platform::Data(bytes.begin(), bytes.end());
  }

  // Opens the report pipe and sends `bytes` in 1000-byte messages.
  void stream(const platform::Data& bytes) {
    pipes_ = bt::SJScalablePipeManager::create(pipeRecorder_, queue_, wrist_);
    run_();
    pipes_->registerEndpoint(kTRVTrakleReporterEndpoint, 0, 2);
    run_();
    ASSERT_FALSE(pipeRecorder_->pipes.empty());
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      auto end = bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 1000));
      pipeRecorder_->pipes.back()->send(platform::Data(bytes.begin() + static_cast<long>(at), end));
    }
    run_();
  }


 private:
  std::shared_ptr<bt::Host> wrist_;
  std::shared_ptr<bt::Host> phone_;
  std::function<void()> run_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("wrist");
  std::shared_ptr<bt::SJPeripheralManager> peripheral_;
  std::shared_ptr<bt::SJPairingAgent> agent_;
  std::shared_ptr<bt::SJScalablePipeManager> pipes_;
  std::shared_ptr<bt::testing::PeripheralRecorder> peripheralRecorder_ =
      std::make_shared<bt::testing::PeripheralRecorder>();
  std::shared_ptr<bt::testing::AgentRecorder> agentRecorder_ = std::make_shared<bt::testing::AgentRecorder>();
  std::shared_ptr<bt::testing::PipeRecorder> pipeRecorder_ = std::make_shared<bt::testing::PipeRecorder>();
};

}  // namespace vazuda::testing
