/*
 * Runs the capture session, its pixel buffers and its frame sources on a hand-advanced clock, so
 * frame timing is exact without real waiting. A Rig joins a source to a session and an output;
 * frames go from the source through the session to the output's delegate on a serial queue, which
 * records the first luma byte, while runtime errors are recorded as text. Since Frame fills the
 * luma plane with its index, the recorded bytes tell which frames arrived and in what order. The
 * session must be started before the clock is advanced, or nothing comes due.
 */
#include "platform/camera/Capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/dispatch/ManualClock.h"

namespace platform::camera {
namespace {

using dispatch::testing::ManualClock;

// A frame whose every luma byte is its index and whose chroma bytes count up.
std::shared_ptr<PixelBuffer> Frame(std::uint64_t index, int width = 8, int height = 6) {
  auto frame = PixelBuffer::create(width, height);
  frame->lockBaseAddress();
  std::fill_n(frame->planeBaseAddress(0), width * height, static_cast<std::uint8_t>(index));
  // Half as many chroma bytes as luma: 24 against 48 for an 8 by 6 frame. The cast wraps at 256,
  // so indexes 256 apart give equal frames.
  for (int i = 0; i < width * height / 2; ++i) frame->planeBaseAddress(1)[i] = static_cast<std::uint8_t>(index + i);
  frame->unlockBaseAddress();
  return frame;
}

// The lock is needed because an unlocked buffer gives a null plane address. One byte can stand for
// the picture because Frame makes its luma flat.
std::uint8_t FirstLuma(PixelBuffer& frame) {
  frame.lockBaseAddress();
  const std::uint8_t v = frame.planeBaseAddress(0)[0];
  frame.unlockBaseAddress();
  return v;
}

// The delegate and the error handler capture `this`, so a Rig must stay where it was built while
// frames can still arrive. The clock is declared first: it exists before the queue and the session
// are made and is destroyed after them.
struct Rig {
  ManualClock clock{1'700'000'000.0};
  std::shared_ptr<dispatch::Queue> frames = dispatch::Queue::serial("test.frames");
  // The tests' sums rest on this interval: the first frame comes due 0.1 s after the start, so
  // 0.35 s gives three.
  std::shared_ptr<CaptureSession> session = CaptureSession::create(0.1);
  std::shared_ptr<VideoDataOutput> output = std::make_shared<VideoDataOutput>();
  std::vector<std::uint8_t> seen;
  std::vector<std::string> errors;

  explicit Rig(std::shared_ptr<FrameSource> source) {
    output->setSampleBufferDelegate([this](std::shared_ptr<PixelBuffer> f) { seen.push_back(FirstLuma(*f)); }, frames);
    EXPECT_TRUE(session->addInput(std::make_shared<CaptureDevice>(DevicePosition::Back, std::move(source))));
    EXPECT_TRUE(session->addOutput(output));
    session->setRuntimeErrorHandler([this](const Error& e) { errors.push_back(e.localizedDescription()); });
  }
};

TEST(PixelBuffer, PlanesAndExtension) {
  auto frame = PixelBuffer::create(640, 480, 16, 32);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixelFormat(), 875704422u);
  // The extension counts in the planes: (640 + 16) / 2 = 328 chroma pairs across and (480 + 32) /
  // 2 = 256 rows, with two bytes a pair, hence 656 bytes a row.
  EXPECT_EQ(frame->planeWidth(1), 328);
  EXPECT_EQ(frame->planeHeight(1), 256);
  EXPECT_EQ(frame->planeBytesPerRow(1), 656);
  EXPECT_EQ(frame->planeBaseAddress(1), nullptr);  // not locked
  ASSERT_TRUE(frame->lockBaseAddress());
  EXPECT_NE(frame->planeBaseAddress(1), nullptr);
  frame->unlockBaseAddress();
  frame->failLocks();
  EXPECT_FALSE(frame->lockBaseAddress());
  EXPECT_FALSE(PixelBuffer::create(7, 6));
  EXPECT_FALSE(PixelBuffer::create(0, 0));
}

TEST(PixelBuffer, ScalingKeepsFlatPicturesFlat) {
  auto from = Frame(90, 64, 48);
  auto to = PixelBuffer::create(32, 24, 32, 24);
  ASSERT_TRUE(scalePixelBuffer(*from, *to));
  to->lockBaseAddress();
  EXPECT_EQ(to->planeBaseAddress(0)[0], 90);
  // The last pixel of the 32 by 24 picture, not of the plane. The rows are wider than the picture
  // because of the extension, so the row step has to come from planeBytesPerRow.
  EXPECT_EQ(to->planeBaseAddress(0)[31 + 23 * to->planeBytesPerRow(0)], 90);
  to->unlockBaseAddress();
  to->failLocks();
  EXPECT_FALSE(scalePixelBuffer(*from, *to));
}

TEST(CaptureSession, DeliversGeneratedFramesInOrderOnTheOutputQueue) {
  // A null frame is how the source ends. The two seconds advanced later would have room for twenty
  // frames, yet only 3 and 4 follow, and the session stops without an error.
  Rig rig(std::make_shared<GeneratedFrameSource>([](std::uint64_t i) { return i < 5 ? Frame(i) : nullptr; }));
  rig.session->startRunning();
  rig.clock.advance(0.35);
  EXPECT_EQ(rig.seen, (std::vector<std::uint8_t>{0, 1, 2}));
  rig.clock.advance(2.0);
  EXPECT_EQ(rig.seen, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(rig.session->isRunning());  // the source ended
  EXPECT_TRUE(rig.errors.empty());
}

TEST(CaptureSession, StopHoldsFramesBack) {
  Rig rig(std::make_shared<GeneratedFrameSource>([](std::uint64_t i) { return Frame(i); }));
  rig.session->startRunning();
  rig.clock.advance(0.25);
  rig.session->stopRunning();
  rig.clock.advance(1.0);
  // Frames came due at 0.1 and 0.2 s; the full second after the stop adds none.
  EXPECT_EQ(rig.seen.size(), 2u);
  rig.session->startRunning();
  rig.clock.advance(0.1);
  EXPECT_EQ(rig.seen.size(), 3u);
}

TEST(CaptureSession, LateFramesAreDiscardedWhileTheConsumerIsBusy) {
  Rig rig(std::make_shared<GeneratedFrameSource>([](std::uint64_t i) { return Frame(i); }));
  rig.frames->suspend();
  rig.session->startRunning();
  rig.clock.advance(0.55);  // five frames come due; only the first is queued
  rig.frames->resume();
  rig.clock.runUntilIdle();
  EXPECT_EQ(rig.seen, (std::vector<std::uint8_t>{0}));
  // Frame 0 waits in the suspended queue while 1 to 4 come due and are dropped. The source is
  // still read for dropped frames, so the next one delivered is 5, not 1.
  EXPECT_EQ(rig.session->droppedFrames(), 4u);
  rig.clock.advance(0.1);
  EXPECT_EQ(rig.seen, (std::vector<std::uint8_t>{0, 5}));
}

class FileFrameSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = std::filesystem::temp_directory_path() /
           ("camera-frames-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // append adds to what is there, so a file left from an earlier run would put old frames before
    // the new ones.
    std::filesystem::remove(path);
  }
  void TearDown() override { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST_F(FileFrameSourceTest, ReplaysRecordedFramesAndLoops) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FileFrameSource::append(path, *Frame(10 + i)).ok());
  auto source = FileFrameSource::open(path, 8, 6, /*loop=*/true);
  ASSERT_TRUE(source.ok());
  std::vector<std::uint8_t> seen;
  for (int i = 0; i < 5; ++i) {
    auto frame = (*source)->nextFrame();
    ASSERT_TRUE(frame.ok() && *frame);
    seen.push_back(FirstLuma(**frame));
    (*frame)->lockBaseAddress();
    // Chroma byte 3 of a frame is its index plus 3, which shows that the second plane too was read
    // from its right place in the file.
    EXPECT_EQ((*frame)->planeBaseAddress(1)[3], static_cast<std::uint8_t>(seen.back() + 3));
    (*frame)->unlockBaseAddress();
  }
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{10, 11, 12, 10, 11}));
  EXPECT_FALSE(FileFrameSource::open(path.string() + ".missing", 8, 6).ok());
}

TEST_F(FileFrameSourceTest, TruncatedFileStopsTheSessionWithOneError) {
  ASSERT_TRUE(FileFrameSource::append(path, *Frame(1)).ok());
  {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    std::fputs("short", f);
    std::fclose(f);
  }
  auto source = FileFrameSource::open(path, 8, 6);
  ASSERT_TRUE(source.ok());
  // The source is moved out of the result, which must not be used for it again.
  Rig rig(std::shared_ptr<FrameSource>(std::move(*source)));
  rig.session->startRunning();
  rig.clock.advance(1.0);
  EXPECT_EQ(rig.seen, (std::vector<std::uint8_t>{1}));
  ASSERT_EQ(rig.errors.size(), 1u);
  EXPECT_EQ(rig.errors[0], "frame file ends inside a frame");
  EXPECT_FALSE(rig.session->isRunning());
}

// A file that gives no picture stops the session with one error: a camera that fails,
// not one that films nothing for ever.
TEST_F(FileFrameSourceTest, AFileThatGivesNoPictureStopsTheSessionWithOneError) {
  struct Case {
    const char* name;
    std::function<void()> make;     // the file before the source opens it
    std::function<void()> meanwhile;  // after it is open, before the session runs
    std::vector<std::uint8_t> seen;
    // Null where the exact wording is not fixed: the message then need only contain the path.
    const char* error;
  };
  // Frames are numbered from 1. An ASSERT in a lambda returns from the lambda alone, so a failed
  // append marks the test failed but does not end it here.
  const auto frames = [this](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(FileFrameSource::append(path, *Frame(1 + i)).ok());
  };
  const auto cut = [this](std::uintmax_t size) { std::filesystem::resize_file(path, size); };
  // 48 luma and 24 chroma bytes, 72 in all. Half a frame is thus 36 bytes, and a partial last
  // frame leaves 82 of 144.
  const std::uintmax_t frameBytes = 8 * 6 * 3 / 2;
  const Case cases[] = {
      {"empty", [&] { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fclose(f); }, [] {}, {}, "frame file holds no frame"},
      {"half a frame", [&] { frames(1); cut(frameBytes / 2); }, [] {}, {}, "frame file ends inside a frame"},
      {"a partial last frame", [&] { frames(2); cut(frameBytes + 10); }, [] {}, {1}, "frame file ends inside a frame"},
      {"a folder", [&] { std::filesystem::create_directory(path); }, [] {}, {},
       nullptr},
      {"removed while filmed", [&] { frames(2); }, [&] { std::filesystem::remove(path); }, {1, 2}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder case leaves a directory at this path, which the next case could not append to.
    std::filesystem::remove_all(path);
    c.make();
    // Looping is on in every case, so a source that merely started over at the end of a bad file
    // would never report it. Opening succeeds even for an empty file or a folder; the error has to
    // come from the running session.
    auto source = FileFrameSource::open(path, 8, 6, /*loop=*/true);
    ASSERT_TRUE(source.ok()) << source.error().localizedDescription();
    // With the file removed after opening, frames 1 and 2 still arrive, and the error comes when
    // the loop needs the file again.
    c.meanwhile();
    Rig rig(std::shared_ptr<FrameSource>(std::move(*source)));
    rig.session->startRunning();
    // Ten intervals, more than any case has frames for, so an error reported twice would show in
    // the count.
    rig.clock.advance(1.0);
    EXPECT_EQ(rig.seen, c.seen);
    ASSERT_EQ(rig.errors.size(), 1u);
    if (c.error) {
      EXPECT_EQ(rig.errors[0], c.error);
    } else {
      EXPECT_NE(rig.errors[0].find(path.string()), std::string::npos) << rig.errors[0];
    }
    EXPECT_FALSE(rig.session->isRunning());
  }
  std::filesystem::remove_all(path);
}

TEST(CaptureDevice, DefaultDeviceIsWhatTheWiringSet) {
  // The default device is shared by the whole process, so it is cleared before and after to keep
  // the tests independent.
  CaptureDevice::setDefaultVideoDevice(nullptr);
  EXPECT_EQ(CaptureDevice::defaultVideoDevice(), nullptr);
  auto front = std::make_shared<CaptureDevice>(DevicePosition::Front, nullptr);
  CaptureDevice::setDefaultVideoDevice(front);
  EXPECT_EQ(CaptureDevice::defaultVideoDevice()->position(), DevicePosition::Front);
  CaptureDevice::setDefaultVideoDevice(nullptr);
}

}  // namespace
}  // namespace platform::camera
