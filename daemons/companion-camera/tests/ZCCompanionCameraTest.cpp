// sanquid's central object in process: the messaging loopback with a scripted wrist and a
// camera application played by the test, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/companion-camera/tests/CameraTestSupport.h"
#include "platform/launch/Transaction.h"

namespace companioncamera::testing {
namespace {

// The camera application as the daemon calls it: records the calls and answers at once.
class FakeCamera : public ZCCameraPeer {
 public:
  void ensureSwitchedToOneOfSupportedCaptureModes(const std::vector<std::int64_t>& modes,
                                                  std::function<void(bool)> reply) override {
    switchedTo = modes;
    if (answersSwitch) reply(true);
  }
  void takePhotoWithCountdown(std::uint64_t countdown) override { photos.push_back(countdown); }
  void beginBurstCapture(std::function<void(std::optional<bool>)> reply) override { reply(true); }
  void endBurstCapture(std::function<void(std::optional<bool>)> reply) override { reply(true); }
  void setCaptureMode(std::int64_t m, std::function<void(std::optional<bool>)> reply) override {
    mode = m;
    reply(true);
  }
  void startCaptureWithMode(std::int64_t, std::function<void(bool)> reply) override { reply(true); }
  void stopCapture(std::function<void(bool)> reply) override { reply(true); }
  void setPreviewEndpoint(const std::optional<std::string>& endpoint) override { endpoints.push_back(endpoint); }
  void setFocusPoint(double x, double y) override { focus.emplace_back(x, y); }
  std::optional<CCCameraStateReply> fetchCurrentState(bool include, double) override {
    if (hangs) return std::nullopt;
    std::optional<std::vector<std::int64_t>> modes;
    if (include) modes = std::vector<std::int64_t>{0, 1, 5};
    return CCCameraStateReply{modes, mode, capturing, std::nullopt, 0, true, false, 1.0, 0, 0, 3, 1, 0, 0, true,
                              livePreview, 0};
  }
  void cancelCountdown() override {}
  void setZoom(double amount, std::function<void(std::optional<double>)> reply) override { reply(std::min(amount, 2.0)); }
  void setFlashMode(std::int64_t) override {}
  void setHDRMode(std::int64_t) override {}
  void setLumentoMode(std::int64_t) override {}
  void toggleCameraDevice() override {}

  bool answersSwitch = true;
  bool hangs = false;
  bool capturing = false;
  bool livePreview = true;
  std::int64_t mode = 0;
  std::vector<std::int64_t> switchedTo;
  std::vector<std::uint64_t> photos;
  std::vector<std::optional<std::string>> endpoints;
  std::vector<std::pair<double, double>> focus;
};

class ZCCompanionCameraTest : public LoopbackTest {
 protected:
  void SetUp() override {
    LoopbackTest::SetUp();
    ZCCompanionCamera::Environment env;
    env.center = ZMSMessageCenter::create(kZCCameraProxyService);
    env.post = [this](const std::string& name) { posted_.push_back(name); };
    env.launchCamera = [this](std::function<void(const std::optional<platform::Error>&)> done) {
      ++launches_;
      done(launchError_);
    };
    env.screenLockStatus = [this](bool* relock) {
      *relock = relock_;
      return locked_;
    };
    env.frontmostApplication = [this] { return front_; };
    env.suspendFrontmostApplication = [this] { ++suspends_; };
    env.lockDevice = [this] { ++locks_; };
    camera_ = ZCCompanionCamera::create(std::move(env));
    camera_->start();
    clock_.runUntilIdle();
  }
  void TearDown() override {
    camera_.reset();
    LoopbackTest::TearDown();
  }
  std::shared_ptr<ZCOpenCameraResponse> open(const Bytes& modes = {0x08, 0x01, 0x08, 0x01, 0x08, 0x00}) {
    auto body = responseTo(fromWrist(kZCOpenCamera, modes));
    return body ? ZCRecordFromData<ZCOpenCameraResponse>(*body) : nullptr;
  }
  bool accept(const std::shared_ptr<FakeCamera>& camera, const std::string& as = kCCCameraApplicationIdentifier) {
    const bool accepted = camera_->acceptConnection(as, camera);
    clock_.runUntilIdle();
    return accepted;
  }
  std::vector<std::shared_ptr<ZCCameraOpenStateChangeRequest>> openStates() {
    std::vector<std::shared_ptr<ZCCameraOpenStateChangeRequest>> out;
    for (const auto& body : requestsOf(kZCCameraOpenStateChange)) out.push_back(ZCRecordFromData<ZCCameraOpenStateChangeRequest>(body));
    return out;
  }
  template <class Fn>
  auto onQueue(Fn fn) {
    decltype(fn()) value{};
    camera_->messageCenter()->actionQ()->sync([&] { value = fn(); });
    return value;
  }

  std::shared_ptr<ZCCompanionCamera> camera_;
  std::vector<std::string> posted_;
  int launches_ = 0;
  std::optional<platform::Error> launchError_;
  bool locked_ = false, relock_ = false;
  std::string front_ = kCCCameraApplicationIdentifier;
  int suspends_ = 0, locks_ = 0;
};

TEST_F(ZCCompanionCameraTest, OpenWithoutTheCameraLaunchesItAndTheConnectionBringsOpen) {
  EXPECT_EQ(posted_, std::vector<std::string>{kZCDeviceConnectedNotification});
  auto answer = open();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->openState(), ZCOpenStateOpening);
  EXPECT_EQ(launches_, 1);
  EXPECT_EQ(onQueue([&] { return camera_->clientSupportedCaptureModes(); }), (std::vector<std::int64_t>{1, 0}));

  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  EXPECT_EQ(camera->switchedTo, (std::vector<std::int64_t>{1, 0}));
  ASSERT_EQ(camera->endpoints.size(), 1u);
  auto states = openStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]->openState(), ZCOpenStateOpen);
  ASSERT_NE(states[0]->internalState(), nullptr);
  EXPECT_EQ(states[0]->internalState()->supportedCaptureModesCount(), 3u);
  EXPECT_FALSE(states[0]->internalState()->hasOrientation()) << "orientation 0 is left out";
  EXPECT_FALSE(states[0]->internalState()->hasZoomAmount()) << "zoom is not supported";
  EXPECT_FALSE(states[0]->internalState()->hasFlashMode()) << "flash is not supported";
  EXPECT_EQ(states[0]->internalState()->hdrMode(), 1);

  // Open again with the camera connected: answered Open at once, after the mode switch.
  answer = open({});
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->openState(), ZCOpenStateOpen);
  EXPECT_EQ(camera->switchedTo, std::vector<std::int64_t>{0});
}

TEST_F(ZCCompanionCameraTest, AFailedLaunchSendsClosed) {
  launchError_ = platform::Error("platform.apps", 2);
  ASSERT_NE(open(), nullptr);
  auto states = openStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]->openState(), ZCOpenStateClosed);
}

TEST_F(ZCCompanionCameraTest, OnlyTheCameraConnectsAndEachConnectionEndsOnceWithOneClosed) {
  auto stranger = std::make_shared<FakeCamera>();
  EXPECT_FALSE(accept(stranger, "com.orvek.elsewhere"));
  EXPECT_FALSE(accept(stranger, ""));
  EXPECT_EQ(onQueue([&] { return camera_->openConnectionTransactions(); }), 0u);

  ASSERT_NE(open(), nullptr);
  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  EXPECT_EQ(onQueue([&] { return camera_->openConnectionTransactions(); }), 1u);
  // Recording when the camera goes: capturing does not outlive it.
  camera_->willStartCapturing();
  clock_.runUntilIdle();
  EXPECT_TRUE(onQueue([&] { return camera_->capturing(); }));
  camera_->connectionDidTearDown(camera);  // interrupted ...
  camera_->connectionDidTearDown(camera);  // ... and invalidated
  clock_.runUntilIdle();
  EXPECT_EQ(onQueue([&] { return camera_->openConnectionTransactions(); }), 0u);
  const auto live = platform::launch::liveTransactionNames();
  EXPECT_EQ(std::count(live.begin(), live.end(), "CameraConnection"), 0) << "no connection's transaction is left";
  auto states = openStates();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1]->openState(), ZCOpenStateClosed);
  EXPECT_FALSE(onQueue([&] { return camera_->capturing(); }));
}

TEST_F(ZCCompanionCameraTest, AHangingCameraStateFetchGivesNoState) {
  ASSERT_NE(open(), nullptr);
  auto camera = std::make_shared<FakeCamera>();
  camera->hangs = true;
  ASSERT_TRUE(accept(camera));
  auto states = openStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]->openState(), ZCOpenStateOpen);
  EXPECT_EQ(states[0]->internalState(), nullptr);
}

TEST_F(ZCCompanionCameraTest, WristInputIsCheckedAndAbsentRecordsCountAsDefaults) {
  ASSERT_NE(open(), nullptr);
  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  struct Case {
    const char* name;
    std::uint16_t id;
    Bytes body;
    std::optional<Bytes> answer;  // nothing: no answer at all
  };
  const Case cases[] = {
      {"negative countdown", kZCPressShutter, {0x08, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, Bytes{0x08, 0x00}},
      {"truncated countdown", kZCPressShutter, {0x08}, Bytes{0x08, 0x01}},
      {"countdown 3", kZCPressShutter, {0x08, 0x03}, Bytes{0x08, 0x01}},
      {"NaN zoom", kZCSetZoom, {0x0D, 0x00, 0x00, 0xC0, 0x7F}, Bytes{}},
      {"zoom 3 answered 2", kZCSetZoom, {0x0D, 0x00, 0x00, 0x40, 0x40}, Bytes{0x0D, 0x00, 0x00, 0x00, 0x40}},
      {"flash Auto", kZCSetFlashMode, {0x08, 0x02}, Bytes{0x08, 0x02}},
      {"HDR On", kZCSetHDRMode, {0x08, 0x01}, Bytes{0x08, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(responseTo(fromWrist(c.id, c.body)), c.answer) << c.name;
  }
  EXPECT_EQ(camera->photos, (std::vector<std::uint64_t>{0, 3}));
  // Focus: only two finite values reach the camera; asked-for answers of 7 are not given.
  EXPECT_FALSE(responseTo(fromWrist(kZCSetFocusPoint, {0x0A, 0x0C, 0, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0x3F})));
  fromWrist(kZCSetFocusPoint, {0x0A, 0x08, 0, 0, 0xC0, 0x7F, 0, 0, 0, 0x3F});
  fromWrist(kZCSetFocusPoint, {0x0A, 0x08, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E});
  ASSERT_EQ(camera->focus.size(), 1u);
  EXPECT_DOUBLE_EQ(camera->focus[0].second, 0.25);
}

TEST_F(ZCCompanionCameraTest, AFrameNoCameraRecordCanBeReachesNoHandlerAndTheDaemonServesOn) {
  ASSERT_NE(open(), nullptr);
  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  struct Case {
    const char* name;
    std::uint16_t id;
    Bytes body;
  };
  const Case cases[] = {
      {"zoom under a varint", kZCSetZoom, {0x08, 0x02}},
      {"countdown under a length", kZCPressShutter, {0x0A, 0x01, 0x03}},
      {"length past the end", kZCPressShutter, {0x10, 0x01, 0x1A, 0x05, 0x01}},
      {"modes list past the end", kZCOpenCamera, {0x0A, 0x09, 0x01}},
      {"no such wire type", kZCSetFlashMode, {0x0F, 0x01}},
      {"fields on a request without any", kZCToggleCameraDevice, {0x0A, 0x04}},
  };
  const std::size_t before = camera_->endpoint()->undecodable().size();
  for (const auto& c : cases) {
    EXPECT_EQ(responseTo(fromWrist(c.id, c.body)), std::nullopt) << c.name;
  }
  const auto dropped = camera_->endpoint()->undecodable();
  ASSERT_EQ(dropped.size() - before, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(dropped[before + i].type, cases[i].id) << cases[i].name;
  EXPECT_TRUE(camera->photos.empty());
  EXPECT_EQ(responseTo(fromWrist(kZCPressShutter, {0x08, 0x03})), Bytes({0x08, 0x01}));
  EXPECT_EQ(camera->photos, (std::vector<std::uint64_t>{3}));
}

TEST_F(ZCCompanionCameraTest, AThumbnailWithoutAShutterPressHasNoDuration) {
  ASSERT_NE(open(), nullptr);
  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  camera_->didUpdateThumbnail(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, false);
  camera_->didUpdateThumbnail(Bytes{}, false);
  fromWrist(kZCPressShutter, {});
  clock_.advance(2);
  camera_->didUpdateThumbnail(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, false);
  auto thumbnails = requestsOf(kZCUpdateThumbnail);
  ASSERT_EQ(thumbnails.size(), 2u) << "an empty image is not sent";
  EXPECT_FALSE(ZCRecordFromData<ZCUpdateThumbnailRequest>(thumbnails[0])->hasCaptureDuration());
  EXPECT_NEAR(ZCRecordFromData<ZCUpdateThumbnailRequest>(thumbnails[1])->captureDuration(), 2.0, 0.01);
}

TEST_F(ZCCompanionCameraTest, CloseSuspendsOnlyTheCameraInFrontAndRelocks) {
  ASSERT_NE(open(), nullptr);
  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  relock_ = true;
  front_ = "com.orvek.elsewhere";
  fromWrist(kZCCloseCamera, {}, false);
  EXPECT_EQ(suspends_, 0);
  EXPECT_EQ(locks_, 0);
  EXPECT_EQ(camera->endpoints.back(), std::nullopt);

  front_ = kCCCameraApplicationIdentifier;
  fromWrist(kZCCloseCamera, {}, false);
  EXPECT_EQ(suspends_, 1);
  EXPECT_EQ(locks_, 1);
  // Closed: camera reports reach the wrist no more.
  const auto before = requestsOf(kZCCameraStateChanged).size();
  camera_->zoomChanged(1.5);
  EXPECT_EQ(requestsOf(kZCCameraStateChanged).size(), before);
}

TEST_F(ZCCompanionCameraTest, BurstsTogglesAndCancelsFollowTheirRules) {
  ASSERT_NE(open(), nullptr);
  // Toggle without a camera: the full state follows 100 ms later, without a record.
  fromWrist(kZCToggleCameraDevice, {}, false);
  EXPECT_TRUE(requestsOf(kZCCameraStateChanged).empty());
  clock_.advance(0.1);
  auto pushed = requestsOf(kZCCameraStateChanged);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_TRUE(pushed[0].empty());

  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  camera_->burstCaptureWillStart();
  camera_->burstCaptureNumberOfPhotosDidChange(12);
  clock_.runUntilIdle();
  const std::string end = fromWrist(kZCEndBurstCapture, {});
  camera_->burstCaptureDidStop();
  EXPECT_EQ(responseTo(end), (Bytes{0x08, 0x01, 0x10, 0x0C})) << "the count held when the request came";

  // A countdown the phone cancels reaches the wrist only while the wrist was heard lately.
  camera_->countdownCanceled();
  EXPECT_EQ(requestsOf(kZCCancelCountdown).size(), 1u);
  clock_.advance(241);
  camera_->countdownCanceled();
  EXPECT_EQ(requestsOf(kZCCancelCountdown).size(), 1u);
}

class ZCCompanionCameraOldPeerTest : public ZCCompanionCameraTest {
 protected:
  std::int64_t wristMajorVersion() const override { return 3; }
};

TEST_F(ZCCompanionCameraOldPeerTest, AnOldPeerGetsTheRewrittenModes) {
  ASSERT_NE(open(), nullptr);
  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  camera->capturing = true;
  camera->mode = ZCCaptureModeVideo;
  auto body = responseTo(fromWrist(kZCSetCaptureMode, {0x08, 0x05}));
  ASSERT_TRUE(body);
  auto answer = ZCRecordFromData<ZCSetCaptureModeResponse>(*body);
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(answer->success());
  EXPECT_EQ(answer->captureMode(), 6) << "recording in Timelapse";
  camera->livePreview = false;
  body = responseTo(fromWrist(kZCSetCaptureMode, {0x08, 0x01}));
  ASSERT_TRUE(body);
  EXPECT_EQ(ZCRecordFromData<ZCSetCaptureModeResponse>(*body)->captureMode(), 2) << "no live preview";
}

class ZCCompanionCameraOldestPeerTest : public ZCCompanionCameraTest {
 protected:
  std::int64_t wristMajorVersion() const override { return 2; }
};

TEST_F(ZCCompanionCameraOldestPeerTest, ThePeersOfVersionTwoGetTheFullStateAfterTheOpenAnswer) {
  ASSERT_NE(open(), nullptr);
  auto camera = std::make_shared<FakeCamera>();
  ASSERT_TRUE(accept(camera));
  const auto before = requestsOf(kZCCameraStateChanged).size();
  auto answer = open();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->openState(), ZCOpenStateOpen);
  auto states = requestsOf(kZCCameraStateChanged);
  ASSERT_EQ(states.size(), before + 1);
  EXPECT_TRUE(ZCRecordFromData<ZCCameraStateChangedRequest>(states.back())->hasCaptureMode());
}

}  // namespace
}  // namespace companioncamera::testing
