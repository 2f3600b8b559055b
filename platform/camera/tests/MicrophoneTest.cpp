/*
 * Checks the audio side of the capture session: blocks of samples from a tone or a file reach the
 * output's delegate on a serial queue, either paced by a hand-advanced clock or without waiting
 * for it. attach joins source, session and output and sets both handlers, so it comes before
 * startRunning. Blocks are kept whole and errors by code, which lets the tests count samples and
 * check that blocks follow one another without a gap.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::camera {
namespace {

using dispatch::testing::ManualClock;

struct Microphone : ::testing::Test {
  testing::TemporaryDeviceRoot root{"microphone"};
  ManualClock clock{1'700'000'000.0};
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("test.audio");
  std::shared_ptr<CaptureSession> session = CaptureSession::create();
  std::shared_ptr<AudioDataOutput> output = std::make_shared<AudioDataOutput>();
  std::vector<AudioSampleBuffer> blocks;
  std::vector<int> errors;

  void attach(std::shared_ptr<AudioSampleSource> source) {
    output->setSampleBufferDelegate([this](const AudioSampleBuffer& b) { blocks.push_back(b); }, queue);
    ASSERT_TRUE(session->addAudioInput(std::make_shared<AudioCaptureDevice>(std::move(source))));
    ASSERT_TRUE(session->addAudioOutput(output));
    // A session takes one audio output; a second is refused rather than replacing the first.
    EXPECT_FALSE(session->addAudioOutput(std::make_shared<AudioDataOutput>()));
    session->setRuntimeErrorHandler([this](const Error& e) { errors.push_back(e.code()); });
  }
  void set(const char* key, Value v) {
    (void)UserDefaults::shared().setAppValue(key, std::move(v), kCameraSettingsDomain);
    (void)UserDefaults::shared().synchronize(kCameraSettingsDomain);
  }
  std::uint64_t total() const {
    std::uint64_t n = 0;
    for (const auto& b : blocks) n += b.samples.size();
    return n;
  }
};

TEST_F(Microphone, AToneComesInBlocksOnTheClockInOrderUntilItEnds) {
  attach(std::make_shared<ToneAudioSource>(440, 1.0, 16000));
  session->startRunning();
  clock.advance(0.35);
  clock.runUntilIdle();
  // Blocks hold a tenth of a second, 1600 samples at 16000 a second, so 0.35 s completes three.
  EXPECT_EQ(blocks.size(), 3u);
  clock.advance(2);
  clock.runUntilIdle();
  ASSERT_EQ(total(), 16000u);
  // Each block must start where the one before ended, which rules out gaps, repeats and wrong
  // order.
  for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].firstSample, blocks[i - 1].firstSample + blocks[i - 1].samples.size());
  EXPECT_FALSE(session->isRunning());
  EXPECT_TRUE(errors.empty());
}

TEST_F(Microphone, UnpacedItRunsAsFastAsTheOutputTakesIt) {
  attach(std::make_shared<ToneAudioSource>(440, 60.0, 16000));
  session->setAudioPaced(false);
  session->startRunning();
  clock.runUntilIdle();  // no time passes
  EXPECT_EQ(total(), 60u * 16000u);
}

TEST_F(Microphone, SettingsFailTheStartOrInterruptTheSession) {
  attach(std::make_shared<ToneAudioSource>(440, -1, 16000));
  set("MicrophoneFails", Value(true));
  session->startRunning();
  clock.advance(1);
  clock.runUntilIdle();
  EXPECT_FALSE(session->isRunning());
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(errors, std::vector<int>{kCaptureErrorMicrophoneFailed});
  set("MicrophoneFails", Value(false));
  set("MicrophoneInterruptAfter", Value(0.5));
  // Cleared so that the second run's list holds its own error alone; `blocks` needs no clearing,
  // as the failed start delivered nothing.
  errors.clear();
  session->startRunning();
  clock.advance(2);
  clock.runUntilIdle();
  // The interruption at 0.5 s lets through 0.5 * 16000 = 8000 samples, although the clock went on
  // to 2 s.
  EXPECT_EQ(total(), 8000u);
  EXPECT_EQ(errors, std::vector<int>{kCaptureErrorInterrupted});
  EXPECT_FALSE(session->isRunning());
  set("MicrophoneInterruptAfter", Value(0.0));
}

TEST_F(Microphone, AFileOfSamplesIsReadAndWhatHoldsNoSampleIsRefused) {
  const auto path = root.path() / "samples.raw";
  std::vector<std::int16_t> samples(2400);
  // Each sample is its own position, so the second block must begin with 1600. The 2400 samples
  // make one and a half blocks, and the short last one must arrive too.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is opened for reading.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  auto source = FileAudioSource::open(path.string(), 16000);
  ASSERT_TRUE(source.ok());
  attach(std::shared_ptr<AudioSampleSource>(std::move(*source)));
  session->startRunning();
  clock.advance(1);
  clock.runUntilIdle();
  ASSERT_EQ(total(), 2400u);
  EXPECT_EQ(blocks[1].samples[0], 1600);
  // One byte is less than a 16-bit sample, so the file is refused on opening.
  std::ofstream(root.path() / "one-byte.raw") << "x";
  EXPECT_FALSE(FileAudioSource::open((root.path() / "one-byte.raw").string(), 16000).ok());
  EXPECT_FALSE(FileAudioSource::open((root.path() / "missing.raw").string(), 16000).ok());
}

}  // namespace
}  // namespace platform::camera
