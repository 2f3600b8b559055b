// The camera scanner: its set-up errors, the text it hands on (once, then paused), its
// level buffers and its frame pacing, with frames of the wrist side's pattern renderer on
// the virtual clock.
#include <gtest/gtest.h>

#include "apps/Vazuda/pairing/TRVMagicCodeScanner.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace vazuda {
namespace {

namespace camera = platform::camera;
namespace pattern = wrist_sim::pattern;

class RecordingScanDelegate : public TRVMagicCodeScannerDelegate {
 public:
  std::vector<std::optional<std::string>> received;
  void receivedData(const std::optional<std::string>& text) override { received.push_back(text); }
};

pattern::Payload payloadOf(const std::string& text) {
  pattern::Payload payload{};
  std::copy(text.begin(), text.end(), payload.begin());
  return payload;
}

class MagicCodeScannerTest : public ::testing::Test {
 protected:
  void TearDown() override { camera::CaptureDevice::setDefaultVideoDevice(nullptr); }

  std::shared_ptr<TRVMagicCodeScanner> makeScanner() {
    auto scanner = std::make_shared<TRVMagicCodeScanner>(platform::ui::CGRect{0, 0, 375, 667});
    scanner->setDelegate(delegate_);
    return scanner;
  }

  // The scanner running over the filmed pattern of `payload`.
  std::shared_ptr<TRVMagicCodeScanner> filming(const pattern::Payload& payload) {
    auto renderer = std::make_shared<pattern::PatternRenderer>(pattern::EncodePayload(payload),
                                                               pattern::RenderOptions{.framesPerBlock = 1});
    camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
        camera::DevicePosition::Back,
        std::make_shared<camera::GeneratedFrameSource>([renderer](std::uint64_t i) { return renderer->Render(i % 32); })));
    auto scanner = makeScanner();
    EXPECT_FALSE(scanner->setupCameraSession());
    scanner->startRunning();
    return scanner;
  }

  // The scanner running with a camera that films nothing: the test feeds its frames.
  // Null (with the failure reported) when the session does not start.
  std::shared_ptr<TRVMagicCodeScanner> fedByTheTest() {
    auto scanner = makeScanner();
    camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
        camera::DevicePosition::Back, std::make_shared<camera::GeneratedFrameSource>([](std::uint64_t) { return nullptr; })));
    if (auto error = scanner->setupCameraSession()) {
      ADD_FAILURE() << error->description();
      return nullptr;
    }
    scanner->startRunning();
    return scanner;
  }

  // The reading hints the scanner posts while it lives, in order: true asks the page for
  // another hold, false withdraws that.
  struct Hints {
    std::vector<bool> seen;
    platform::ui::NSNotificationCenter& centre = platform::ui::NSNotificationCenter::defaultCenter();
    platform::ui::NSNotificationCenter::Token token =
        centre.addObserverForName(kTRVMagicCodeReadingHintNotification, nullptr,
                                  [this](const platform::ui::NSNotification& n) {
                                    seen.push_back(n.userInfo.get("unreadable").boolValue());
                                  });
    Hints() = default;
    Hints(const Hints&) = delete;
    Hints& operator=(const Hints&) = delete;
    ~Hints() { centre.removeObserver(token); }
  };

  // Feeds `frame` to the handler as the camera would, `seconds` apart.
  void feed(TRVMagicCodeScanner& scanner, const std::shared_ptr<camera::PixelBuffer>& frame, int count,
            double seconds = 1.0 / 30) {
    for (int i = 0; i < count; ++i) {
      driver_.advance(seconds);
      scanner.captureOutput(frame);
    }
  }

  platform::ui::testing::AppDriver driver_;
  std::shared_ptr<RecordingScanDelegate> delegate_ = std::make_shared<RecordingScanDelegate>();
};

TEST_F(MagicCodeScannerTest, SetUpFailsWithoutABackCamera) {
  struct Case {
    std::shared_ptr<camera::CaptureDevice> device;
    std::int64_t code;
    const char* text;
  };
  auto blank = std::make_shared<camera::GeneratedFrameSource>([](std::uint64_t) { return nullptr; });
  for (const Case& c : {Case{nullptr, 0, "Failed to get camera."},
                        Case{std::make_shared<camera::CaptureDevice>(camera::DevicePosition::Front, blank), 1,
                             "Could only get front camera."},
                        Case{std::make_shared<camera::CaptureDevice>(camera::DevicePosition::Back, nullptr), 2,
                             "failed to get input device."}}) {
    camera::CaptureDevice::setDefaultVideoDevice(c.device);
    auto scanner = makeScanner();
    auto error = scanner->setupCameraSession();
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->domain(), kTRVScannerErrorDomain);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(error->localizedDescription(), c.text);
    EXPECT_FALSE(scanner->canUseCamera());
    scanner->startRunning();
    EXPECT_FALSE(scanner->isScanningForCode());
  }
}

TEST_F(MagicCodeScannerTest, TheFilmedPatternIsHandedOnOnceAndDecodingPauses) {
  const std::string text = "1|2|Kestrel-v1|00112233445566778899aabbccddeeff|3|44|5.1";
  auto scanner = filming(payloadOf(text));
  ASSERT_TRUE(scanner->isScanningForCode());
  for (int i = 0; i < 120 && delegate_->received.empty(); ++i) driver_.advance(1.0 / 30);
  ASSERT_EQ(delegate_->received.size(), 1u);
  EXPECT_EQ(delegate_->received.front(), text);
  EXPECT_FALSE(scanner->isScanningForCode());
  driver_.runUntilIdle();
  EXPECT_DOUBLE_EQ(scanner->progressLayer()->frame.width(), platform::ui::UIScreen::mainScreen().bounds().width());
  // The camera goes on; nothing more is read until the page asks again.
  driver_.advance(2);
  EXPECT_EQ(delegate_->received.size(), 1u);
  scanner->setIsScanningForCode(true);
  for (int i = 0; i < 120 && delegate_->received.size() < 2; ++i) driver_.advance(1.0 / 30);
  EXPECT_EQ(delegate_->received.size(), 2u);
  scanner->stopRunning();
}

TEST_F(MagicCodeScannerTest, APayloadThatIsNotUtf8GivesNoText) {
  pattern::Payload payload{};
  payload.fill(0xFF);
  auto scanner = filming(payload);
  for (int i = 0; i < 120 && delegate_->received.empty(); ++i) driver_.advance(1.0 / 30);
  ASSERT_EQ(delegate_->received.size(), 1u);
  EXPECT_EQ(delegate_->received.front(), std::nullopt);
  scanner->stopRunning();
}

TEST_F(MagicCodeScannerTest, LevelsFollowTheFrameSizeAndAGeometryChangeRebuildsTheReader) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> levels;
  };
  auto scanner = makeScanner();
  camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
      camera::DevicePosition::Back, std::make_shared<camera::GeneratedFrameSource>([](std::uint64_t) { return nullptr; })));
  ASSERT_FALSE(scanner->setupCameraSession());
  scanner->startRunning();
  std::uint64_t builds = 0;
  for (const Case& c : {Case{640, 480, {{496, 384}, {384, 288}}}, Case{1280, 720, {{992, 560}, {768, 432}}},
                        Case{64, 64, {}}, Case{96, 66, {{80, 64}}}}) {
    scanner->captureOutput(camera::PixelBuffer::create(c.width, c.height));
    EXPECT_EQ(scanner->readerBuilds(), ++builds) << c.width << "x" << c.height;
    std::vector<std::pair<int, int>> sizes;
    for (const auto& level : scanner->levels()) {
      sizes.emplace_back(level->width(), level->height());
      // Every level keeps the frame's full extent, its picture in the top-left corner.
      EXPECT_EQ(level->planeWidth(0), c.width);
      EXPECT_EQ(level->planeHeight(0), c.height);
    }
    EXPECT_EQ(sizes, c.levels) << c.width << "x" << c.height;
  }
  // The same geometry again keeps the reader.
  scanner->captureOutput(camera::PixelBuffer::create(96, 66));
  EXPECT_EQ(scanner->readerBuilds(), builds);
}

TEST_F(MagicCodeScannerTest, LongRunsWithoutABlockSpaceTheFramesOut) {
  auto scanner = makeScanner();
  camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
      camera::DevicePosition::Back, std::make_shared<camera::GeneratedFrameSource>([](std::uint64_t) { return nullptr; })));
  ASSERT_FALSE(scanner->setupCameraSession());
  scanner->startRunning();
  auto blank = camera::PixelBuffer::create(128, 96);
  auto now = [] { return static_cast<double>(platform::dispatch::nowNanoseconds()) / 1e9; };
  feed(*scanner, blank, 30);
  EXPECT_EQ(scanner->missCount(), 30u);
  EXPECT_EQ(scanner->nextFrameTime(), 0);
  // The 31st to 34th misses: 33, 66, 99 ms and then never more than 100 ms.
  for (double pause : {0.033, 0.066, 0.099, 0.1, 0.1}) {
    feed(*scanner, blank, 1, 0.2);
    EXPECT_NEAR(scanner->nextFrameTime() - now(), pause, 1e-6);
  }
  // A frame that comes before then is dropped untouched.
  const auto misses = scanner->missCount();
  feed(*scanner, blank, 1, 0.05);
  EXPECT_EQ(scanner->missCount(), misses);
}

TEST_F(MagicCodeScannerTest, ProgressThatStallsForFourSecondsStartsOver) {
  auto renderer = std::make_shared<pattern::PatternRenderer>(pattern::EncodePayload(payloadOf("1|2|Heron|0011|3|44")),
                                                             pattern::RenderOptions{.framesPerBlock = 1});
  auto scanner = makeScanner();
  camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
      camera::DevicePosition::Back, std::make_shared<camera::GeneratedFrameSource>([](std::uint64_t) { return nullptr; })));
  ASSERT_FALSE(scanner->setupCameraSession());
  scanner->startRunning();
  for (std::uint64_t i = 0; i < 3 && scanner->lastProgress() == 0; ++i) feed(*scanner, renderer->Render(i), 1, 0.2);
  ASSERT_GT(scanner->lastProgress(), 0);
  ASSERT_LT(scanner->lastProgress(), 1);
  auto other = camera::PixelBuffer::create(1280, 720);
  feed(*scanner, other, 1, 3.9);
  EXPECT_GT(scanner->lastProgress(), 0);
  feed(*scanner, other, 1, 0.2);
  EXPECT_EQ(scanner->lastProgress(), 0);
  EXPECT_TRUE(delegate_->received.empty());
}

// The pattern filmed out of focus by 4 of the camera's chroma pixels, as wrist-sim draws
// it: the decoder reads no block of it, and after six seconds the scanner tells the page to
// ask for a steadier, farther hold; the first block read of a sharp picture withdraws it.
TEST_F(MagicCodeScannerTest, APatternThatCannotBeReadAsksTheUserToHoldThePhoneDifferently) {
  const auto blocks = pattern::EncodePayload(payloadOf("1|2|Heron|0011|3|44"));
  const pattern::PatternRenderer sharp(blocks, {});
  const pattern::PatternRenderer blurred(blocks, {.blur = 4});
  auto scanner = fedByTheTest();
  ASSERT_TRUE(scanner);
  Hints posted;
  std::vector<bool>& hints = posted.seen;
  auto frame = blurred.Render(0);
  feed(*scanner, frame, 5, 1.0);
  driver_.runUntilIdle();
  EXPECT_TRUE(hints.empty());
  EXPECT_FALSE(scanner->hinting());
  feed(*scanner, frame, 2, 1.0);
  driver_.runUntilIdle();
  EXPECT_EQ(hints, std::vector<bool>{true});
  EXPECT_TRUE(scanner->hinting());
  EXPECT_EQ(scanner->lastProgress(), 0);
  // Asked once, not again with every frame.
  feed(*scanner, frame, 1, 1.0);
  driver_.runUntilIdle();
  EXPECT_EQ(hints.size(), 1u);
  for (std::uint64_t i = 0; i < 4 && scanner->hinting(); ++i) feed(*scanner, sharp.Render(i * 2), 1, 0.2);
  driver_.runUntilIdle();
  EXPECT_EQ(hints, (std::vector<bool>{true, false}));
  EXPECT_GT(scanner->lastProgress(), 0);
}

// Two watches whose patterns change in step, the camera swinging between them every two
// frames: each shows the seeds the other does not, so nothing in their blocks tells them
// apart. Either one of the two texts is taken, or, while blocks go on being read without
// a payload, the scanner asks the page to have the phone held over one watch.
TEST_F(MagicCodeScannerTest, BlocksOfTwoWatchesThatMakeNoPayloadAskForOneWatch) {
  const std::string first = "1|2|Heron|0011|3|44", second = "1|2|Egret|2233|3|44";
  const pattern::PatternRenderer a(pattern::EncodePayload(payloadOf(first)), {});
  const pattern::PatternRenderer b(pattern::EncodePayload(payloadOf(second)), {});
  auto scanner = fedByTheTest();
  ASSERT_TRUE(scanner);
  Hints posted;
  std::vector<bool>& hints = posted.seen;
  const double start = static_cast<double>(platform::dispatch::nowNanoseconds()) / 1e9;
  for (std::uint64_t i = 0; i < 600 && hints.empty() && delegate_->received.empty(); ++i) {
    // Frames the scanner's pacing drops are not drawn.
    if (static_cast<double>(platform::dispatch::nowNanoseconds()) / 1e9 + 1.0 / 30 < scanner->nextFrameTime()) {
      driver_.advance(1.0 / 30);
      continue;
    }
    feed(*scanner, ((i / 2) % 2 ? b : a).Render(i), 1);
    driver_.runUntilIdle();
  }
  const double elapsed = static_cast<double>(platform::dispatch::nowNanoseconds()) / 1e9 - start;
  if (!delegate_->received.empty()) {
    EXPECT_TRUE(delegate_->received.front() == first || delegate_->received.front() == second);
  } else {
    EXPECT_EQ(hints, std::vector<bool>{true});
    EXPECT_GT(elapsed, kTRVPayloadHintAfterSeconds);
    EXPECT_TRUE(scanner->hinting());
  }
}

}  // namespace
}  // namespace vazuda
