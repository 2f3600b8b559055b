// The zip stream of a wrist app handed to a writer on the client queue: the same bytes the
// archiver makes, in order, however far ahead it reads; a write that fails ends the stream
// with its error, and nothing is written after it.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "daemons/app-install/BraxilSender/BXLStreamingZipSocketSender.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/zip/SZStreamZip.h"

namespace braxil::streaming_zip_sender {
namespace {

namespace fs = std::filesystem;

// The archiver is first run directly to get the expected bytes, then the same bundle goes through
// the sender by way of send(), once to the end and once with the third write failing. makeApp()
// seeds its generator with a constant, so the bundle's contents are the same on each run. send()
// turns the callbacks into one result by waiting on a semaphore that the completion block signals.
fs::path makeApp(const fs::path& root) {
  fs::path app = root / "Wrist.app";
  fs::create_directories(app / "Assets");
  std::mt19937 random(7);
  // Random bytes hardly compress, so the archive stays near 3 MiB and takes enough writes for a
  // failure at the third to fall inside the stream.
  std::string noise(3 * 1024 * 1024 + 11, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anything archives it.
  std::ofstream(app / "Wrist", std::ios::binary) << noise;
  std::ofstream(app / "Assets/strings.txt") << std::string(200000, 'x');
  std::ofstream(app / "Info.plist") << "<plist version=\"1.0\"><dict/></plist>";
  return app;
}

struct Sent {
  platform::Data received;
  std::size_t writes = 0;
  std::optional<platform::Error> error;
  std::vector<double> fractions;
};

Sent send(const fs::path& app, std::optional<std::size_t> failAt) {
  Sent run;
  auto queue = platform::dispatch::Queue::serial("test.sender.client");
  platform::dispatch::Semaphore done(0);
  // The blocks fill in locals of this function by reference, which is why it waits for completion
  // before it returns the result.
  auto sender = BXLStreamingZipSocketSender::senderForURL(app, queue, [&](const std::uint8_t* bytes, std::size_t length) {
    ++run.writes;
    // The failing write is counted but its bytes are not kept, so failing at 3 gives three writes
    // and the bytes of two.
    if (failAt && run.writes == *failAt) return platform::Status(BXL_ERROR(kBXLErrorSendFailed, "the socket went away"));
    run.received.insert(run.received.end(), bytes, bytes + length);
    return platform::ok();
  });
  sender->setProgressBlock([&](double fraction) { run.fractions.push_back(fraction); });
  sender->beginSendingWithCompletionBlock([&](const std::optional<platform::Error>& error) {
    run.error = error;
    done.signal();
  });
  EXPECT_TRUE(done.wait(60.0));
  return run;
}

TEST(StreamingZipSenderTest, TheWriterGetsTheArchiversBytesInOrderAndAFailedWriteEndsTheStream) {
  platform::testing::TemporaryDeviceRoot root;
  fs::path app = makeApp(root.path());
  platform::Data expected;
  platform::zip::SZStreamSink sink;
  sink.write = [&](const std::uint8_t* p, std::size_t n) {
    expected.insert(expected.end(), p, p + n);
    return platform::ok();
  };
  ASSERT_TRUE(platform::zip::writeStreamingZip(app, sink));

  Sent whole = send(app, std::nullopt);
  EXPECT_FALSE(whole.error);
  EXPECT_EQ(whole.received, expected);
  ASSERT_FALSE(whole.fractions.empty());
  // Equal neighbours pass: progress may stand still but not go back.
  EXPECT_TRUE(std::is_sorted(whole.fractions.begin(), whole.fractions.end()));
  EXPECT_DOUBLE_EQ(whole.fractions.back(), 1.0);

  Sent cut = send(app, 3);
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(cut.error->code(), kBXLErrorSendFailed);
  EXPECT_EQ(cut.writes, 3u) << "nothing is written after the failed write";
  EXPECT_LT(cut.received.size(), expected.size());
}

}  // namespace
}  // namespace braxil::streaming_zip_sender
