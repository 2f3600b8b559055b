// camera-capture, varstind and isp-sim as real processes on a private bus: the power-on
// with setfiles and lens shading, a 1080p30 stream of 300 frames with their dictionaries,
// lost frames and silence, hostile records, a client killed mid-stream and varstind
// killed mid-capture.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPProjectorManager.h"
#include "daemons/camera-isp/tests/ProcessTestSupport.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/camera/SurfaceBuffer.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/Notify.h"
#include "platform/testing/ChildProcess.h"

namespace {

using camera_isp_testing::eventually;
using camera_isp_testing::run;
using camera_isp_testing::count;
using camera_isp_testing::readText;
namespace files = platform::files;
constexpr double kWait = 60.0;

class CameraCaptureIntegrationTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    ASSERT_TRUE(sim_.start({ISP_SIM_PATH}, kWait));
    ASSERT_TRUE(eventually([] { return count(received(), "work processor registered") >= 1; })) << received();
  }
  void TearDown() override {
    if (background_ > 0) {
      ::kill(background_, SIGKILL);
      ::waitpid(background_, nullptr, 0);
    }
    if (pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH); daemon > 0) ::kill(daemon, SIGKILL);
    sim_.stop();
    PrivateBusTest::TearDown();
  }
  static std::string received() { return readText(files::devicePath("/var/db/isp-sim/received.log")); }
  static void scene(const std::string& key, const std::string& value) {
    run(std::string(ISP_SIM_PATH) + " ctl scene " + key + " " + value);
  }
  static std::pair<int, std::string> capture(const std::string& arguments) {
    return run(std::string(CAMERA_CAPTURE_PATH) + " " + arguments);
  }
  // camera-capture in the background, its output in a file of the device root.
  void captureInBackground(const std::string& arguments) {
    output_ = files::devicePath("/tmp/capture.out");
    std::filesystem::create_directories(output_.parent_path());
    background_ = ::fork();
    if (background_ == 0) {
      const std::string command = std::string(CAMERA_CAPTURE_PATH) + " " + arguments + " > " + output_.string() + " 2>&1";
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  int waitBackground() {
    int status = 0;
    ::waitpid(background_, &status, 0);
    background_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string backgroundOutput() const { return readText(output_); }
  static std::size_t surfacesLeft() {
    std::size_t n = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(platform::camera::surfacePath(0).parent_path(), ignored);
         it != std::filesystem::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }

  platform::testing::ChildProcess sim_;
  pid_t background_ = -1;
  std::filesystem::path output_;
};

TEST_F(CameraCaptureIntegrationTest, TheBackCameraPowersOnWithItsLensShadingAndStreams300FramesWithTheirDictionaries) {
  auto temperature = platform::notify::registerCheck("com.orvek.isp.backsensortemperature");
  auto focusing = platform::notify::registerCheck("com.orvek.isp.focusing");
  ASSERT_TRUE(temperature.ok());
  ASSERT_TRUE(focusing.ok());
  platform::notify::check(temperature.token);
  platform::notify::check(focusing.token);
  const std::string dump = files::devicePath("/tmp/frame-metadata.txt");
  std::filesystem::create_directories(files::devicePath("/tmp"));
  const auto [status, output] = capture("stream --channel 0 --frames 300 --print 300 --timeout 120 --dump " + dump);
  ASSERT_EQ(status, 0) << output;
  const std::string got = received();
  // Frame 10's record, kept on the frame under the driver's attachment the options asked for.
  EXPECT_EQ(readText(dump).rfind("Orvek J58 Metadata\nHeader\n    metadata version                      \t1908\n"
                                                    "    metadata reprocess version            \t1\n", 0), 0u);
  EXPECT_NE(output.find("frame 0's exposure matrix: 256 bytes"), std::string::npos) << "16 x 8 tiles";
  // The setfile came with gains computed from the NVM (corners above the centre; the first
  // green averaged with the module's darker second one), then the flicker hint of an
  // unknown country: 50 Hz.
  EXPECT_NE(got.find("setfile for camera 0, 2436 bytes, lens shading 17x13, gain 1.010 at the centre and 1.385 in the corner"),
            std::string::npos) << got;
  EXPECT_NE(got.find("command 0x8212 channel 0x00000000 fourth 0xFFFFFFFF, 16 bytes: 00003200"), std::string::npos) << got;
  EXPECT_NE(got.find("setfile for camera 3"), std::string::npos);
  EXPECT_EQ(count(got, "setfile for camera"), 2u) << "only present modules";
  EXPECT_NE(output.find("delivered 300 frames, lost 0, every buffer back: yes, stop 0x00000000\n"), std::string::npos) << output;
  EXPECT_EQ(count(output, " (camera 0, 1920x1080): exposure "), 300u);
  // Frame 0 as isp-sim made it: its gains, the lens moving, two faces, host times 1/30 s apart.
  EXPECT_NE(output.find("frame 0 (camera 0, 1920x1080): exposure 8.00 ms, analog gain 2.00, digital gains 1.00 / 1.00, focus 300 (moving), "
                        "colour temperature 5000 K, faces 2, host time"), std::string::npos) << output;
  EXPECT_NE(output.find("frame 20 (camera 0, 1920x1080): exposure 8.20 ms, analog gain 2.08, digital gains 1.00 / 1.00, focus 500, "), std::string::npos);
  EXPECT_NE(output.find("message 2: the lens stopped moving at position 500"), std::string::npos);
  EXPECT_NE(output.find("(+9966.7 ms)"), std::string::npos) << "frame 299, 299/30 s after the first";
  EXPECT_EQ(output.find("message 5"), std::string::npos);
  EXPECT_EQ(output.find("without a dictionary"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return platform::notify::check(temperature.token); }));
  EXPECT_TRUE(eventually([&] { return platform::notify::check(focusing.token); }));
  const auto state = platform::notify::getState(temperature.token);
  EXPECT_EQ(state.state, 35u) << "the sensor's temperature, posted at most every 5 s: at frame 150 the last time";
  EXPECT_EQ(surfacesLeft(), 0u) << "every surface went with the client's buffers";
  // The motion coprocessor's time-sync events, once a second, keep its clock in step.
  EXPECT_GE(count(got, "command 0x000C channel"), 1u) << got;
  platform::notify::cancel(temperature.token);
  platform::notify::cancel(focusing.token);
}

// A client's key selection reaches the frame receiver through its metadata options: the
// supported keys it names, in its order, and nothing else.
TEST_F(CameraCaptureIntegrationTest, AKeySelectionYieldsTheSupportedKeysInItsOrder) {
  scene("fast", "1");
  const auto [status, output] = capture("stream --frames 3 --print 1 --no-faces --keys ColorTemperature,NoSuchKey,AGC,FocusPosition");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("metadata keys: ColorTemperature, AGC, FocusPosition\n"), std::string::npos) << output;
  EXPECT_NE(output.find("delivered 3 frames, lost 0, every buffer back: yes"), std::string::npos) << output;
}

TEST_F(CameraCaptureIntegrationTest, AGapIsReportedAsALossAndSilenceAfterTwoSecondsAndTheStreamServesOn) {
  scene("fast", "1");
  scene("fault", "gap 4");
  auto [status, output] = capture("stream --frames 20 --print 0 --no-faces");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(count(output, "message 5: frames were lost"), 1u) << output;
  EXPECT_NE(output.find("delivered 20 frames, lost 1, every buffer back: yes"), std::string::npos) << output;

  scene("fault", "none");
  captureInBackground("stream --frames 40 --print 40 --no-faces --timeout 60");
  ASSERT_TRUE(eventually([&] { return count(backgroundOutput(), "(camera 0, 1920x1080)") >= 5; })) << backgroundOutput();
  scene("fault", "silent");
  ASSERT_TRUE(eventually([&] { return backgroundOutput().find("message 6: no frame arrived for 2 seconds") != std::string::npos; }))
      << backgroundOutput();
  scene("fault", "none");
  EXPECT_EQ(waitBackground(), 0) << backgroundOutput();
  EXPECT_NE(backgroundOutput().find("delivered 40 frames"), std::string::npos) << backgroundOutput();
}

TEST_F(CameraCaptureIntegrationTest, TheLensShadingFollowsTheScenesLightFromTungstenToDaylight) {
  scene("fast", "1");
  scene("cct", "2856");
  captureInBackground("stream --frames 100000 --print 0 --compensate --timeout 120");
  // The profiles are read once and the neutral 4000 K set; then the raw frames' red
  // fall-off names the light, the nearest of the candidates.
  ASSERT_TRUE(eventually([] { return received().find("lens-shading temperature of camera 0 set to 3000 K") != std::string::npos; }))
      << received() << backgroundOutput();
  EXPECT_LT(received().find("set to 4000 K"), received().find("set to 3000 K"));
  scene("cct", "6500");
  ASSERT_TRUE(eventually([] { return received().find("lens-shading temperature of camera 0 set to 6500 K") != std::string::npos; }))
      << received() << backgroundOutput();
  ::kill(background_, SIGTERM);
  waitBackground();
}

TEST_F(CameraCaptureIntegrationTest, HostileRecordsDeliverTheFrameWithoutTheBadValues) {
  scene("fast", "1");
  struct Case {
    const char* fault;
    const char* expected;
    int printed;  // frames whose records are printed
  };
  const Case cases[] = {
      // Exposure and focus sections pointing far past the buffer: left out.
      {"offsets", "frame 0 (camera 0, 1920x1080): exposure - ms, analog gain -, digital gains - / -, focus -, colour temperature 5000 K", 1},
      // 60 descriptors: the 49 known are read.
      {"descriptors", "frame 0 (camera 0, 1920x1080): exposure 8.00 ms", 1},
      // 10,000 faces claimed: what the buffer holds, at most 16. The sensor sends a frame
      // once a video and a metadata buffer wait, so the first frames of a loaded machine may
      // come before the client's face buffers: any frame of the ten shows it.
      {"faces", "faces 16, host time", 10},
      // A 255 x 255 metering grid claimed: the 32 x 16 tiles it holds.
      {"tiles", "frame 0's exposure matrix: 1024 bytes", 1},
  };
  for (const Case& c : cases) {
    scene("fault", c.fault);
    const auto [status, output] = capture("stream --frames 10 --print " + std::to_string(c.printed));
    EXPECT_EQ(status, 0) << c.fault << ": " << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << c.fault << ": " << output;
    EXPECT_NE(output.find("delivered 10 frames, lost 0, every buffer back: yes"), std::string::npos) << c.fault << ": " << output;
  }
}

TEST_F(CameraCaptureIntegrationTest, AClientKilledMidStreamLeavesNoSurfaceAndTheNextStreamsFromItsFirstFrame) {
  scene("fast", "1");
  captureInBackground("stream --frames 100000 --print 0 --report-every 50 --timeout 120");
  ASSERT_TRUE(eventually([&] { return count(backgroundOutput(), "(camera 0, 1920x1080)") >= 2; })) << backgroundOutput();
  ASSERT_GT(surfacesLeft(), 0u);
  ::kill(background_, SIGKILL);
  waitBackground();
  ASSERT_TRUE(eventually([] { return received().find("a capture client went away: took back its ") != std::string::npos; }))
      << received();
  EXPECT_NE(received().find("camera 0 stopped: its client went away"), std::string::npos);
  EXPECT_TRUE(eventually([] { return surfacesLeft() == 0; }));
  const auto [status, output] = capture("stream --frames 30 --print 1");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("frame 0 (camera 0, 1920x1080)"), std::string::npos) << output;
  EXPECT_NE(output.find("varstind told a stream starts: 0"), std::string::npos) << output;
  EXPECT_NE(output.find("delivered 30 frames, lost 0, every buffer back: yes"), std::string::npos) << output;
}

// varstind killed mid capture: the client hears its service end, says so and ends with an
// error, long before its own time-out, and gives back every buffer on the way out.
TEST_F(CameraCaptureIntegrationTest, VarstindKilledMidCaptureEndsTheClientWithAClearError) {
  scene("fast", "1");
  captureInBackground("stream --frames 100000 --print 0 --report-every 50 --timeout 600");
  ASSERT_TRUE(eventually([&] { return count(backgroundOutput(), "(camera 0, 1920x1080)") >= 2; })) << backgroundOutput();
  const pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH);
  ASSERT_GT(daemon, 0);
  ::kill(daemon, SIGKILL);
  const pid_t client = background_;
  ASSERT_TRUE(eventually([&] { return platform::testing::processHasEnded(client); })) << backgroundOutput();
  EXPECT_NE(waitBackground(), 0) << backgroundOutput();
  const std::string output = backgroundOutput();
  EXPECT_NE(output.find("camera-capture: varstind went away mid capture"), std::string::npos) << output;
  EXPECT_NE(output.find("every buffer back: yes"), std::string::npos) << output;
  EXPECT_TRUE(eventually([] { return surfacesLeft() == 0; })) << received();
}

TEST_F(CameraCaptureIntegrationTest, AStreamSwitchesToANewSizeAndAClientKilledMidSwitchLeavesNothingBehind) {
  scene("fast", "1");
  const auto [status, output] = capture("stream --frames 60 --print 0 --report-every 1 --no-faces --switch-to 1280x720 --switch-at 20");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("switching to 1280x720: 0x00000000"), std::string::npos) << output;
  // Frames of the old size until its last buffer is back, then only the new size.
  const auto lastOld = output.rfind("(camera 0, 1920x1080)"), firstNew = output.find("(camera 0, 1280x720)");
  ASSERT_NE(firstNew, std::string::npos) << output;
  EXPECT_LT(lastOld, firstNew);
  EXPECT_NE(output.find("delivered 60 frames, lost 0, every buffer back: yes"), std::string::npos) << output;
  // The crop, then the output configuration: 1280 x 720, video range, stride 1280, 0 rows added.
  EXPECT_NE(received().find("command 0x0801 channel 0x00000000 fourth 0xFFFFFFFF, 28 bytes: 000000000000000000050000d0020000"),
            std::string::npos) << received();
  EXPECT_NE(received().find("command 0x0B01 channel 0x00000000 fourth 0xFFFFFFFF, 44 bytes: 00050000d00200000100000000000000"
                            "0005000000050000"), std::string::npos) << received();

  captureInBackground("stream --frames 100000 --print 0 --report-every 1 --no-faces --switch-to 640x480 --switch-at 5");
  ASSERT_TRUE(eventually([&] { return backgroundOutput().find("switching to 640x480") != std::string::npos; })) << backgroundOutput();
  ::kill(background_, SIGKILL);
  waitBackground();
  EXPECT_TRUE(eventually([] { return surfacesLeft() == 0; })) << received();
  const auto [again, next] = capture("stream --frames 10 --print 1 --no-faces");
  EXPECT_EQ(again, 0) << next;
  EXPECT_NE(next.find("frame 0 (camera 0, 1920x1080)"), std::string::npos) << next;
  EXPECT_NE(next.find("every buffer back: yes"), std::string::npos) << next;
}

TEST_F(CameraCaptureIntegrationTest, TheFrontInfraredCameraStreamsDepthWithItsProjectorAndAGeneralProcessRequestCompletes) {
  scene("fast", "1");
  const auto [status, output] =
      capture("stream --channel 3 --frames 20 --print 20 --no-faces --width 640 --height 480 --depth 0x2F --projector 10");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("delivered 20 frames, lost 0, every buffer back: yes"), std::string::npos) << output;
  // Disparity at the engine's size, the normalised disparity and depth at front preset 0; on
  // a loaded machine the first frame may come before the depth buffers do.
  EXPECT_NE(output.find("'s depth buffers: disparity 608x656 '11.5', vertical disparity 608x656 's7.5', matching score "
                        "5056x16 'L008', normalised disparity 552x656 '11.5', depth 552x656 '13.3'"),
            std::string::npos) << output;
  EXPECT_NE(received().find("depth output 0 of camera 3: 608x656, 1216 bytes a row, registration 0"), std::string::npos);
  EXPECT_NE(received().find("depth output 2 of camera 3: 5056x16, 5056 bytes a row"), std::string::npos);
  EXPECT_NE(received().find("projector of camera 3 plays modes 0, 19, 20 x 9999"), std::string::npos) << received();
  // A projector type that does not exist is refused, and the stream does not start.
  const auto [refusedStatus, refused] = capture("stream --channel 3 --frames 2 --no-faces --width 640 --height 480 --projector 47");
  EXPECT_NE(refusedStatus, 0);
  EXPECT_NE(refused.find("projector type 47: 0xE00002C2"), std::string::npos) << refused;
  // The depth map is the front infrared camera's alone: asked of the back camera, nothing is enabled.
  const auto [backStatus, back] = capture("stream --channel 0 --frames 2 --print 1 --no-faces --depth 0x20");
  EXPECT_EQ(backStatus, 0) << back;
  EXPECT_NE(back.find("depth streams 0x20: 0x00000000"), std::string::npos) << back;
  EXPECT_EQ(back.find("depth buffers"), std::string::npos) << back;
  // The infrared channel keeps its projector's watchdog fed, and stops it with the stream.
  const std::string got = received();
  EXPECT_NE(got.find("command 0x0621 channel 0x00000003 fourth 0xFFFFFFFF, 16 bytes: 05000000"), std::string::npos) << got;
  EXPECT_NE(got.find("command 0x0621 channel 0x00000003 fourth 0xFFFFFFFF, 16 bytes: 00000000"), std::string::npos) << got;
  const auto [gpStatus, gp] = capture("general-process");
  EXPECT_EQ(gpStatus, 0) << gp;
  // A frame scaled into two outputs: its rows run from 40 to 159, so the mean is 99.
  EXPECT_NE(gp.find("an incomplete request (21 outputs): 0xE00002C2"), std::string::npos) << gp;
  EXPECT_NE(gp.find("general process request 1 completed: status 0x00000000, the first output's mean luma 99"), std::string::npos) << gp;
  EXPECT_NE(gp.find("every request back: 0x00000000; a synchronous request: 0x00000000"), std::string::npos) << gp;
  EXPECT_NE(received().find("general process request 1, 2 outputs, completed"), std::string::npos);
  // A generic request: inputs of 100 and 30 differenced, so the output's mean is 70; one
  // without its second input is refused before it reaches the firmware.
  EXPECT_NE(gp.find("a generic request without its second input: 0xE00002C2"), std::string::npos) << gp;
  EXPECT_NE(gp.find("general process request 2 completed: status 0x00000000, the first output's mean luma 70"), std::string::npos) << gp;
  EXPECT_NE(gp.find("generic request sent: 0x00000000; every request back: 0x00000000"), std::string::npos) << gp;
  EXPECT_NE(received().find("generic process request 2, 1 outputs, completed"), std::string::npos);
}

// The firmware's log ring: what isp-sim writes into it reaches the reader in order; a write
// offset of 64 ends the reading after the corruption message, the session is closed and
// the device goes on answering.
TEST_F(CameraCaptureIntegrationTest, TheFirmwareLogReaderHandsOnTheRingsLinesInOrderAndStopsAtACorruptRing) {
  captureInBackground("firmware-log 60");
  ASSERT_TRUE(eventually([] { return received().find("client logging session opened on surface") != std::string::npos; }))
      << received() << backgroundOutput();
  run(std::string(ISP_SIM_PATH) + " ctl firmware-log 'sensor 0 streaming' 'exposure settled' 'frame 30 done'");
  ASSERT_TRUE(eventually([&] { return backgroundOutput().find("frame 30 done") != std::string::npos; })) << backgroundOutput();
  run(std::string(ISP_SIM_PATH) + " ctl firmware-log-corrupt");
  EXPECT_EQ(waitBackground(), 0) << backgroundOutput();
  const std::string out = backgroundOutput();
  EXPECT_NE(out.find("firmware log: sensor 0 streaming\nfirmware log: exposure settled\nfirmware log: frame 30 done\n"
                     "firmware log: Logging Buffer Corruption.  Aborting Logging\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("firmware logger ended after 4 lines and a corrupt ring; the device answers: 0x00000000"), std::string::npos) << out;
  EXPECT_NE(received().find("client logging session closed on surface"), std::string::npos) << received();
}

// A stream's start and stop steps as isp-sim's decoder records them: noise reduction on at
// the start and off at the stop, the firmware's metadata pools 0 and 8 given the metadata
// pool's six buffers, the compensator's light sensing disabled after the buffers came back;
// the frames go through the post-processing queue, which only one registration makes.
TEST_F(CameraCaptureIntegrationTest, AStreamTurnsNoiseReductionOnAndOffConfiguresItsMetadataPoolsAndPostProcesses) {
  scene("fast", "1");
  const std::size_t from = received().size();
  const auto [status, output] = capture("stream --frames 10 --print 0 --no-faces --tnr --compensate --post-process");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("post-processing: 0x00000000, a second queue 0xE00002E2\n"), std::string::npos) << output;
  EXPECT_NE(output.find("delivered 10 frames, lost 0, every buffer back: yes"), std::string::npos) << output;
  const auto processed = output.find("post-processed ");
  ASSERT_NE(processed, std::string::npos) << output;
  EXPECT_GE(std::atoi(output.c_str() + processed + 15), 10) << output;
  const std::string got = received().substr(from);
  const auto at = [&](const std::string& line) { return got.find(line); };
  const auto npos = std::string::npos;
  const auto tnrOn = at("command 0xC100 channel 0x00000000"), tnrDone = at("command 0xC113 channel 0x00000000");
  const auto meta0 = at("command 0x0117 channel 0x00000000 fourth 0xFFFFFFFF, 24 bytes: 00000600");
  const auto meta8 = at("command 0x0117 channel 0x00000000 fourth 0xFFFFFFFF, 24 bytes: 08000600");
  const auto returned = at("command 0x0104 channel 0x00000000");
  const auto als = at("command 0x0A1D channel 0x00000000"), tnrOff = at("command 0xC114 channel 0x00000000");
  for (auto position : {tnrOn, tnrDone, meta0, meta8, returned, als, tnrOff}) ASSERT_NE(position, npos) << got;
  EXPECT_LT(tnrOn, tnrDone);
  EXPECT_LT(meta0, meta8);
  EXPECT_LT(tnrDone, returned);
  EXPECT_LT(returned, als) << "light sensing off once the buffers were asked back";
  EXPECT_LT(als, tnrOff);
  EXPECT_EQ(got.find("command 0xC102"), npos) << "one stage asked for";
}

// The compensator without a raw pool of the stream's: the receiver makes its own raw buffer
// from the camera's current configuration, hands it to the firmware at the start and for
// each check, and at the stop asks the firmware for it once more after light sensing was
// disabled; the lens shading still follows the scene's light through it.
TEST_F(CameraCaptureIntegrationTest, TheCompensatorRunsOnItsOwnRawBufferAndGetsItBackAtTheStop) {
  scene("fast", "1");
  const std::size_t from = received().size();
  const auto [status, output] = capture("stream --frames 10 --print 0 --no-faces --compensator-raw");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("delivered 10 frames, lost 0, every buffer back: yes"), std::string::npos) << output;
  const std::string got = received().substr(from);
  EXPECT_NE(got.find("raw buffer 'bgg4' 1344x1008 of pool 1 filled on camera 0\n"), std::string::npos) << got;
  const auto firstReturn = got.find("command 0x0104 channel 0x00000000");
  const auto als = got.find("command 0x0A1D channel 0x00000000");
  const auto secondReturn = got.find("command 0x0104 channel 0x00000000", firstReturn + 1);
  ASSERT_NE(firstReturn, std::string::npos) << got;
  ASSERT_NE(als, std::string::npos) << got;
  ASSERT_NE(secondReturn, std::string::npos) << "the raw buffer is asked back once more\n" << got;
  EXPECT_LT(firstReturn, als);
  EXPECT_LT(als, secondReturn);
  EXPECT_EQ(surfacesLeft(), 0u) << "the raw buffer went with the receiver";

  scene("cct", "2856");
  captureInBackground("stream --frames 100000 --print 0 --no-faces --compensator-raw --timeout 120");
  ASSERT_TRUE(eventually([] { return received().find("lens-shading temperature of camera 0 set to 3000 K") != std::string::npos; }))
      << received() << backgroundOutput();
  EXPECT_LT(received().find("raw buffer 'bgg4'"), received().find("set to 3000 K"));
  ::kill(background_, SIGTERM);
  waitBackground();
}

// A pool that cannot make its queued buffers sends none to the firmware: the stream runs
// on without them and the stop waits for nothing that was never sent.
TEST_F(CameraCaptureIntegrationTest, APoolShortOfItsQueuedBuffersLeavesNothingOutstanding) {
  scene("fast", "1");
  const auto [status, output] = capture("stream --frames 5 --print 0 --face-pool-size 1");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("delivered 5 frames, lost 0, every buffer back: yes"), std::string::npos) << output;
  EXPECT_EQ(output.find("Did not get all pending frames back"), std::string::npos) << output;
  EXPECT_EQ(surfacesLeft(), 0u);
}

// Pools beyond a channel's own, through camera-capture: one-shot buffers topped up (a second
// top-up with four already queued warns and sends none, seventeen are refused), the back
// camera's video pool feeding the front infrared camera too, and a one-shot pool removed
// while isp-sim holds its buffers, which still all come back.
TEST_F(CameraCaptureIntegrationTest, OneShotBuffersASharedPoolAndARemovedPool) {
  scene("fast", "1");
  const auto [status, output] = capture("pools");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Warning: Not queuing any more single shot buffers to firmware\n"), std::string::npos) << output;
  EXPECT_NE(output.find("one-shot buffers: 4 0x00000000, 4 more with 4 queued 0x00000000, 17 0xE00002C2, of no pool 0xE00002BE\n"),
            std::string::npos) << output;
  EXPECT_NE(output.find("camera 3 shares camera 0's video pool: 0x00000000, its identifier again 0xE00002E2, streaming 0x00000000, "
                        "frames from the shared pool\n"), std::string::npos) << output;
  EXPECT_NE(output.find("one-shot pool removed: 0x00000000, again 0xE00002F0, a video pool 0xE00002C2, pool 19 left: no\n"),
            std::string::npos) << output;
  EXPECT_NE(output.find("camera 0 streamed on: yes; stopped 0x00000000 and 0x00000000, every buffer back: yes\n"), std::string::npos)
      << output;
  EXPECT_EQ(surfacesLeft(), 0u);
}

// camera-capture's power-on applies the back camera's clock file from the override folder
// while the developer setting allows it: the divider and the register reach isp-sim.
TEST_F(CameraCaptureIntegrationTest, ThePowerOnOfAStreamAppliesTheBackCamerasClockFile) {
  scene("fast", "1");
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(J58ISP::kOverridesKey, platform::Value(true), J58ISP::kPreferenceDomain).ok());
  const auto path = files::devicePath(std::string(J58ISP::kOverrideFolder) + "cam0clocks.txt");
  std::filesystem::create_directories(path.parent_path());
  const std::string text = "clockdiv=0x5\n0x0100=0x01\n";
  ASSERT_TRUE(files::writeAtomically(path, platform::Data(text.begin(), text.end()), files::DataProtection::None).ok());
  const std::size_t from = received().size();
  const auto [status, output] = capture("stream --frames 3 --print 0 --no-faces");
  EXPECT_EQ(status, 0) << output;
  const std::string got = received().substr(from);
  EXPECT_NE(output.find("Found camera clock override information file for camera channel 0\n"), std::string::npos) << output;
  EXPECT_NE(got.find("\ndriver method 30: 0, 5\n"), std::string::npos) << got;
  EXPECT_NE(got.find("sensor registers of camera 0: 1, the first 0x0100 = 0x01, the last 0x0100 = 0x01\n"), std::string::npos) << got;
  EXPECT_LT(got.find("cameras powered on"), got.find("driver method 30: 0, 5"));
  std::filesystem::remove(path);
  ASSERT_TRUE(defaults.removeAllKeys(J58ISP::kPreferenceDomain).ok());
}

// The driver methods the device passes through, from camera-capture to isp-sim: each one's
// status and answer as camera-capture printed them, and the method, scalars and record
// isp-sim received for it. The closed device and the fusing call without bytes reach no driver.
TEST_F(CameraCaptureIntegrationTest, TheDriverMethodsReachTheDriverWithTheirArgumentsAndAnswers) {
  const std::size_t from = received().size();
  const auto [status, output] = capture("driver");
  ASSERT_EQ(status, 0) << output;
  const std::string got = "\n" + received().substr(from);
  struct Case {
    const char* printed;
    const char* driver;  // null: nothing reaches the driver
  };
  const Case cases[] = {
      {"closed: ISP_GetDriverLoggingFlags 0xE00002BC, value left 77", nullptr},
      {"client private data handed back: yes", nullptr},
      {"ISP_KolbrinPrePersonalize: 0x00000000", "driver method 0: 3"},
      {"ISP_KolbrinPreFusing: 0x00000000", "driver method 1: 3"},
      {"ISP_KolbrinFusing without bytes: 0xE00002BC", nullptr},
      {"ISP_KolbrinFusing: 0x00000000", "driver method 2: 0, 40, 3, a record of 40 bytes"},
      {"ISP_SetDriverLoggingFlags: 0x00000000", "driver method 16: 21"},
      {"ISP_GetDriverLoggingFlags: 0x00000000, 21", "driver method 36"},
      {"ISP_ShowSharedMemoryAllocations: 0x00000000", "driver method 17"},
      {"ISP_ProcessRawImagePrepare: 0x00000000", "driver method 18, a record of 52 bytes"},
      {"ISP_ProcessRawImageGo: 0x00000000", "driver method 19: 9"},
      {"ISP_SetFullStatsMode: 0x00000000", "driver method 22: 2"},
      {"ISP_DetectFaces: 0x00000000", "driver method 23, a record of 16 bytes"},
      {"ISP_OfflineDRC: 0x00000000", "driver method 24, a record of 76 bytes"},
      {"ISP_SelectBestMIPIFrequencyIndex: 0x00000000, 2", "driver method 25: 0"},
      {"ISP_SetBestMIPIFrequencyIndex: 0x00000000", "driver method 32: 0, 2"},
      {"ISP_SelectBestChargePumpFrequencyIndex: 0x00000000, 1", "driver method 48: 1"},
      {"ISP_SetBestChargePumpFrequencyIndex: 0x00000000", "driver method 49: 1, 1"},
      {"ISP_SelectBestPixClockFrequencyIndex: 0x00000000, 3", "driver method 63: 2"},
      {"ISP_SetBestPixClockFrequencyIndex: 0x00000000", "driver method 64: 2, 3"},
      {"ISP_DriverInitiatedManualFocus: 0x00000000", "driver method 27: 0, 420"},
      {"ISP_SetDARTCacheTTL: 0x00000000", "driver method 28: 30"},
      {"ISP_FlushInactiveDARTMappings: 0x00000000", "driver method 37"},
      {"ISP_EnableMIPIClockAdjustments: 0x00000000", "driver method 29: 1"},
      {"ISP_OverrideSensorClockFrequency: 0x00000000", "driver method 30: 0, 4"},
      {"ISP_GetSensorConfigInfo: 0x00000000, channel 2, config 1, byte 123 0xC3", "driver method 31: 2, 1"},
      {"ISP_EnableFastMemory: 0x00000000", "driver method 47: 1"},
      {"ISP_InstallFakeSensor: 0x00000000", "driver method 51: 4, 37201"},
      {"ISP_ReserveChannel: 0x00000000", "driver method 52: 1"},
      {"ISP_ReleaseChannel: 0x00000000", "driver method 53: 1"},
      {"ISP_EnableFirmwareRecovery: 0x00000000", "driver method 54: 0"},
      {"ISP_PPMAdmissionCheck: 0x00000000, 600", "driver method 56: 0, 600"},
      // A refused admission still hands the caller the driver's answer.
      {"ISP_PPMAdmissionCheck refused: 0xE00002BE, 999", "driver method 56: 0, 1500"},
      {"ISP_PPMActivityStopped: 0x00000000", "driver method 57: 0, 600"},
      {"J58ISPDEVICE:: ISP_CopySetfile returned 0xe00002f0", nullptr},
      {"ISP_CopySetfile of a camera without one: 0xE00002F0", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_NE(output.find(std::string(c.printed) + "\n"), std::string::npos) << c.printed << "\n" << output;
    if (c.driver) {
      EXPECT_NE(got.find(std::string("\n") + c.driver + "\n"), std::string::npos) << c.driver << "\n" << got;
    }
  }
  EXPECT_EQ(count(got, "driver method 2:"), 1u) << "the fusing call without bytes sent nothing";
}

// The strobe's load limit as isp-sim's die-temperature controller answers it; without a
// number, or without the controller, the limit is 0x10000 and the reason is said.
TEST_F(CameraCaptureIntegrationTest, TheStrobeLoadLimitIsTheDieTemperatureControllersOrTheDefault) {
  struct Case {
    const char* setting;
    const char* printed;
    const char* said;
  };
  const Case cases[] = {
      {nullptr, "strobe load limit: 40000\n", nullptr},
      {"0x5DC0", "strobe load limit: 24000\n", nullptr},
      {"none", "strobe load limit: 65536\n", "could not find CameraStrobeMaxLoad of die temperature controller\n"},
      {"text", "strobe load limit: 65536\n", "could not get CameraStrobeMaxLoad of die temperature controller\n"},
      {"gone", "strobe load limit: 65536\n", "could not find OrvekDieTempController\n"},
  };
  for (const auto& c : cases) {
    if (c.setting) run(std::string(ISP_SIM_PATH) + " ctl strobe-max-load " + c.setting);
    const auto [status, output] = capture("strobe-max-load");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(c.printed), std::string::npos) << (c.setting ? c.setting : "as started") << "\n" << output;
    if (c.said) {
      EXPECT_NE(output.find(c.said), std::string::npos) << c.setting << "\n" << output;
    } else {
      EXPECT_EQ(output.find("could not"), std::string::npos) << output;
    }
  }
}

// Each frame's focal length and aperture come from the optics record of the camera's
// module, the back camera's here.
TEST_F(CameraCaptureIntegrationTest, EachFrameCarriesItsCameraModulesOptics) {
  scene("fast", "1");
  const auto [status, output] =
      capture("stream --frames 3 --print 1 --no-faces --keys FocalLength,FocalLengthIn35mmFilm,FNumber,ApertureValue");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("metadata keys: FocalLength, FocalLengthIn35mmFilm, FNumber, ApertureValue\n"), std::string::npos) << output;
  // 3.99 mm over the 4224 x 2376 crop's diagonal of 1.22 um pixels, against 35 mm film's.
  EXPECT_NE(output.find("frame 0's optics: focal length 3.99 mm, 29.2 mm in 35 mm film, f-number 1.80, aperture value 1.696\n"),
            std::string::npos) << output;
}

// The projector manager in process, on isp-sim's driver: the table of the projector's
// version, built-in and user-defined types, and the frame rate.
TEST_F(CameraCaptureIntegrationTest, TheProjectorManagerLoadsItsVersionsModesAndPlaysBuiltInAndUserDefinedTypes) {
  auto services = platform::ispdriver::matchServices(J58ISP::kServiceClass);
  ASSERT_FALSE(services.empty());
  J58ISP::J58ISPDevice device(services.front());
  ASSERT_EQ(device.J58ISPDeviceOpen(nullptr, nullptr), 0u);
  J58ISP::ProjectorManager projector(&device, 3);
  // isp-sim's projector is version 81: the C51 table, whose pattern pulse is 2940.
  EXPECT_EQ(projector.exposureOf(2), (std::pair<std::int32_t, std::int32_t>{2940, 7680}));
  EXPECT_EQ(projector.exposureOf(1), (std::pair<std::int32_t, std::int32_t>{51739, 7680}));
  EXPECT_EQ(count(received(), "command 0x061B channel 0x00000003"), 25u) << "the 25 built-in modes";
  EXPECT_EQ(projector.setProjectorType(10), 0u);
  EXPECT_NE(received().find("projector of camera 3 plays modes 0, 19, 20 x 9999"), std::string::npos);
  EXPECT_EQ(projector.setProjectorType(47), platform::ispdriver::kIOReturnBadArgument);
  EXPECT_EQ(projector.setProjectorType(-1), platform::ispdriver::kIOReturnBadArgument);
  EXPECT_EQ(projector.getProjectorType(), 10);

  auto userType = [](int modes, int steps) {
    platform::Array list, sequence;
    for (int i = 0; i < modes; ++i) list.push_back(platform::Array{100 + i, 0, 0, 0, 0, 2900});
    for (int i = 0; i < steps; ++i) sequence.push_back(i % modes);
    return platform::Dictionary{{"GenericProjectrorTypeFrameRate", 30},
                                {"GenericProjectrorTypeModes", std::move(list)},
                                {"GenericProjectrorTypeSequence", std::move(sequence)}};
  };
  // Type 46 answers a status as the built-in ones do: 0 when the user-defined type is
  // applied, an error when its dictionary is refused (the current type stays).
  EXPECT_EQ(projector.setProjectorType(userType(40, 1)), 0) << "one too many modes";
  EXPECT_EQ(projector.setProjectorType(J58ISP::kUserDefinedProjectorType), platform::ispdriver::kIOReturnBadArgument);
  EXPECT_EQ(projector.getProjectorType(), 10);
  EXPECT_EQ(projector.setProjectorType(2), 0u);
  EXPECT_EQ(projector.setProjectorType(userType(3, 2)), 1);
  EXPECT_EQ(projector.setProjectorType(J58ISP::kUserDefinedProjectorType), 0u);
  EXPECT_EQ(projector.setProjectorType(10), 0u);
  EXPECT_EQ(projector.setProjectorType(userType(10, 3)), 1);
  EXPECT_EQ(projector.userBlockStart(), 25);
  EXPECT_NE(received().find("projector of camera 3 plays modes 25, 26, 27"), std::string::npos) << received();
  EXPECT_EQ(projector.setProjectorType(userType(10, 2)), 1) << "a second block after the first";
  EXPECT_EQ(projector.userBlockStart(), 35);
  EXPECT_EQ(projector.setProjectorType(2), 0u) << "a built-in type frees the user block";
  EXPECT_EQ(projector.setProjectorType(userType(39, 1)), 1) << "25 to 63";
  EXPECT_EQ(projector.setProjectorType(2), 0u);
  EXPECT_EQ(projector.setProjectorType(userType(40, 1)), 0) << "one too many";
  EXPECT_EQ(projector.setProjectorType(2), 0u);
  EXPECT_EQ(projector.setProjectorType(userType(2, 64)), 1);
  EXPECT_EQ(projector.setProjectorType(userType(2, 65)), 0) << "65 steps";
  platform::Dictionary broken = userType(2, 2);
  broken.set("GenericProjectrorTypeSequence", platform::Array{0, 5});
  EXPECT_EQ(projector.setProjectorType(broken), 0) << "a step naming no mode";

  EXPECT_EQ(projector.setProjectorType(2), 0u);
  projector.setFrameRate(0);
  EXPECT_EQ(projector.frameRate(), 7680u);
  const std::size_t sequences = count(received(), "plays modes");
  projector.setFrameRate(7700);
  EXPECT_EQ(projector.frameRate(), 7680u) << "taken as scaled, to whole frames a second";
  EXPECT_EQ(count(received(), "plays modes"), sequences) << "the same rate sends nothing";
  projector.setFrameRate(15);
  EXPECT_EQ(projector.exposureOf(2).second, 15 * 256);
  EXPECT_EQ(count(received(), "plays modes"), sequences + 1) << "the current type again";
  device.J58ISPDeviceClose();
}

}  // namespace
