#include "platform/diagnostics/Stackshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::diagnostics {
namespace {

class StackshotTest : public ::testing::Test {
 protected:
  static std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::testing::TemporaryDeviceRoot root_{"stackshot"};
  dispatch::testing::ManualClock clock_{1'700'000'000.0};  // 2023-11-14 22:13:20 UTC
};

TEST_F(StackshotTest, WritesAnAsciiHeaderWithReasonAndCodeThenTheCallingThreadsBacktrace) {
  // A reason with a quote, a control character and text beyond ASCII.
  const std::string reason = "phase \"Größe\"\t\xF0\x9F\x98\x80 1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  auto written = writeStackshotReport(reason, 0xBADCADFADull);
  ASSERT_TRUE(written.ok()) << written.error().description();
  const auto path = written.value();

  EXPECT_EQ(path.parent_path(), files::devicePath("/var/mobile/Library/Logs/CrashReporter"));
  EXPECT_EQ(path.filename().string(),
            std::string("stacks-") + program_invocation_short_name + "-2023-11-14-221320.ips");

  const std::string text = readAll(path);
  for (unsigned char c : text.substr(0, 1024)) ASSERT_LT(c, 0x80) << "the head of a report is ASCII";
  const auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const auto header = nlohmann::json::parse(text.substr(0, newline));
  EXPECT_EQ(text.rfind("{\"reason\":", 0), 0u) << "the reason comes first, so it lies in the first kilobyte";
  EXPECT_EQ(header["reason"], reason);
  EXPECT_EQ(header["exception"], "0xBADCADFAD");
  EXPECT_EQ(header["process"], program_invocation_short_name);
  EXPECT_EQ(header["pid"], ::getpid());
  EXPECT_EQ(header["time"], "2023-11-14 22:13:20 +0000");
  EXPECT_NE(text.find("Thread 0 (calling thread"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StackshotTest, ReportsInTheSameSecondNeverReplaceEachOther) {
  auto first = writeStackshotReport("first", 1);
  auto second = writeStackshotReport("second", 2);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.value(), second.value());
  EXPECT_NE(readAll(first.value()).find("\"first\""), std::string::npos);
  EXPECT_NE(readAll(second.value()).find("\"second\""), std::string::npos);
  EXPECT_EQ(second.value().filename().string(),
            std::string("stacks-") + program_invocation_short_name + "-2023-11-14-221320-1.ips");
}

TEST_F(StackshotTest, AnUnusableDirectoryIsAnError) {
  const auto logs = files::devicePath("/var/mobile/Library/Logs");
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "CrashReporter") << "a file where the directory belongs";
  auto written = writeStackshotReport("reason", 1);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().domain(), files::kErrorDomain);
}

}  // namespace
}  // namespace platform::diagnostics
