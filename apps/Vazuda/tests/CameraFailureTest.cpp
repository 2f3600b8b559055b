// A back camera that fails while the pairing page films: a damaged frame file, an empty
// one, a folder, or a file removed while it is filmed. The scanner's session ends with a
// runtime error, and the page turns to its no-camera mode: the list of wrist devices
// nearby, whose cancel ends the set-up since there is no camera to go back to. And a
// camera whose picture of the pattern cannot be read: the page says how to hold it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/pairing/TRVMagicCodeScanner.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/camera/Capture.h"
#include "platform/ui/Notifications.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace camera = platform::camera;

// The frame size the app films (main.cpp).
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr std::uintmax_t kFrameBytes = kWidth * kHeight * 3 / 2;

class CameraFailureTest : public testing::VazudaAppTest {
 protected:
  void TearDown() override {
    camera::CaptureDevice::setDefaultVideoDevice(nullptr);
    VazudaAppTest::TearDown();
  }

  fs::path file() const { return fs::path(driver_->deviceRoot()) / "camera.420f"; }

  void writeFrames(int count) {
    for (int i = 0; i < count; ++i) {
      auto frame = camera::PixelBuffer::create(kWidth, kHeight);
      ASSERT_TRUE(camera::FileFrameSource::append(file().string(), *frame).ok());
    }
  }
};

TEST_F(CameraFailureTest, ACameraThatFailsTurnsThePairingPageToItsNoCameraMode) {
  struct Case {
    const char* name;
    std::function<void()> make;       // the file the camera films
    std::function<void()> meanwhile;  // once the camera holds it
  };
  const auto cut = [this](std::uintmax_t size) { fs::resize_file(file(), size); };
  const Case cases[] = {
      {"half a frame", [&] { writeFrames(1); cut(kFrameBytes / 2); }, [] {}},
      {"a partial last frame", [&] { writeFrames(3); cut(2 * kFrameBytes + 7); }, [] {}},
      {"a folder", [&] { fs::create_directory(file()); }, [] {}},
      {"an empty file", [&] { std::ofstream(file()).flush(); }, [] {}},
      {"a file that goes away", [&] { writeFrames(2); }, [&] { fs::remove(file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file());
    c.make();
    auto source = camera::FileFrameSource::open(file().string(), kWidth, kHeight, /*loop=*/true);
    ASSERT_TRUE(source.ok()) << source.error().localizedDescription();
    camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
        camera::DevicePosition::Back, std::shared_ptr<camera::FrameSource>(std::move(*source))));
    c.meanwhile();
    const auto errorsBefore =
        platform::ui::NSNotificationCenter::defaultCenter().postCount(kTRVCameraHitRuntimeError);

    if (!app_) launch();
    ASSERT_TRUE(driver_->tap("id:getStarted.start"));
    driver_->finishTransitions();
    auto page = app_->setupController() ? app_->setupController()->pairingPage() : nullptr;
    ASSERT_TRUE(page);
    // The camera was usable when the page set it up: it scans until the file fails.
    ASSERT_TRUE(page->magicCodeScanner());
    EXPECT_FALSE(page->noCameraMode());
    for (int turn = 0; turn < 20 && !page->securePairingFlow(); ++turn) {
      driver_->advance(0.25);
      driver_->finishTransitions();
    }
    EXPECT_EQ(platform::ui::NSNotificationCenter::defaultCenter().postCount(kTRVCameraHitRuntimeError), errorsBefore + 1);
    EXPECT_TRUE(page->noCameraMode());
    ASSERT_TRUE(page->securePairingFlow());
    // The list with its texts, over a camera picture that is gone.
    EXPECT_TRUE(driver_->find("id:securePairing.list"));
    EXPECT_TRUE(driver_->find("text:" + TRVLocalizedString("SECURE_PAIR_INSTRUCTIONS")));
    EXPECT_TRUE(driver_->find("text:" + TRVLocalizedString("DEVICES")));
    EXPECT_FALSE(driver_->find("id:capture.camera"));
    // Without a camera, cancel ends the set-up.
    ASSERT_TRUE(driver_->tap("text:" + TRVLocalizedString("CANCEL")));
    driver_->runUntilIdle();
    driver_->finishTransitions();
    EXPECT_FALSE(app_->isInSetupFlow());
    camera::CaptureDevice::setDefaultVideoDevice(nullptr);
  }
}

// A pattern the camera films but cannot read (out of focus by 4 of its pixels, as wrist-sim
// draws it): after a few seconds the page's detail says how to hold the phone, and once the
// picture is sharp again the page goes back to its instruction and pairs.
TEST_F(CameraFailureTest, APatternThatCannotBeReadTellsTheUserHowToHoldThePhone) {
  namespace pattern = wrist_sim::pattern;
  pattern::Payload payload{};
  const std::string text = "1|2|Heron|0011|3|44";
  std::copy(text.begin(), text.end(), payload.begin());
  const auto blocks = pattern::EncodePayload(payload);
  auto blurred = pattern::PatternRenderer(blocks, {.blur = 4}).Render(0);
  auto sharp = std::make_shared<pattern::PatternRenderer>(blocks, pattern::RenderOptions{});
  auto focused = std::make_shared<std::atomic<bool>>(false);
  camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
      camera::DevicePosition::Back, std::make_shared<camera::GeneratedFrameSource>([=](std::uint64_t i) {
        return focused->load() ? sharp->Render(i) : blurred;
      })));
  launch();
  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  driver_->finishTransitions();
  auto* detail = driver_->findAs<platform::ui::UILabel>("id:capture.detail");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->text(), TRVLocalizedString("SCAN_INSTRUCTIONS_DETAIL"));
  for (int turn = 0; turn < 40 && detail->text() == TRVLocalizedString("SCAN_INSTRUCTIONS_DETAIL"); ++turn) {
    driver_->advance(0.25);
  }
  EXPECT_EQ(detail->text(), TRVLocalizedString("SCAN_INSTRUCTIONS_HOLD_STEADY"));
  EXPECT_TRUE(driver_->find("text:" + TRVLocalizedString("SCAN_INSTRUCTIONS_HOLD_STEADY")));
  focused->store(true);
  for (int turn = 0; turn < 40 && detail->text() != TRVLocalizedString("SCAN_INSTRUCTIONS_DETAIL"); ++turn) {
    driver_->advance(0.25);
  }
  EXPECT_EQ(detail->text(), TRVLocalizedString("SCAN_INSTRUCTIONS_DETAIL"));
  camera::CaptureDevice::setDefaultVideoDevice(nullptr);
}

}  // namespace
}  // namespace vazuda
