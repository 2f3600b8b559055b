// The flicker detector's analysis on synthetic light, the light sensor's failures, and
// the photometer manager's filtering of results.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "daemons/camera-isp/varstind/J58ISPFlickerDetector.h"
#include "daemons/camera-isp/tests/ProcessTestSupport.h"
#include "platform/log/CaptureSink.h"
#include "daemons/camera-isp/varstind/J58ISPPhotometerManager.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/media/LightSensor.h"

namespace flicker_detector {
namespace {

using namespace J58ISP;
namespace files = platform::files;

// A block of 48 kHz light: a level, flicker components (frequency, amplitude) and noise.
std::vector<float> light(std::initializer_list<std::pair<double, double>> components, std::uint64_t start = 0) {
  // 16,384 samples at 48 kHz last about 0.34 s, and 16,384 is also the step the tests use between
  // the starts of successive blocks.
  std::vector<float> block(16384);
  // The seed depends on start, so successive blocks carry different noise while every run of the
  // test sees the same samples.
  std::mt19937 random(static_cast<std::uint32_t>(start + 7));
  std::uniform_real_distribution<double> noise(-0.001, 0.001);
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Time counts from start rather than from zero, so blocks made with consecutive starts join
    // without a phase jump, as one continuous light would.
    const double t = static_cast<double>(start + i) / 48000.0;
    double value = 0.5 + noise(random);
    for (const auto& [hz, amplitude] : components) value += amplitude * std::sin(2 * std::numbers::pi * hz * t);
    block[i] = static_cast<float>(value);
  }
  return block;
}

// 1,024 samples at 3 kHz with the given components.
std::vector<float> lowRate(std::initializer_list<std::pair<double, double>> components) {
  std::vector<float> x(1024);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double value = 0;
    for (const auto& [hz, amplitude] : components) value += amplitude * std::sin(2 * std::numbers::pi * hz * i / 3000.0);
    x[i] = static_cast<float>(value);
  }
  return x;
}

TEST(FlickerAnalysisTest, ALampFlickeringAt100HzIsConfirmedFromTheFirstBlock) {
  CPastFlickerHistory history;
  for (int block = 0; block < 3; ++block) {
    // The vector is a temporary that lives until the end of this statement, so the pointer is good
    // for the call only. The history is shared by the three blocks, and the checks inside the loop
    // demand the full verdict from the first block as well as the later ones.
    const auto result = flicker::analyzeBlock(light({{100.0, 0.2}}, block * 16384u).data(), history);
    EXPECT_EQ(result.word0, 1u) << "block " << block;
    EXPECT_NEAR(result.values[0], 50.0, 0.5) << "half the light's frequency: the supply's";
    EXPECT_GT(result.values[2], 15.0);
    EXPECT_GT(result.values[4], 0.4);
    EXPECT_EQ(result.word1, 1u);
    EXPECT_EQ(result.word2, 2u);
  }
}

TEST(FlickerAnalysisTest, SteadyLightIsSteadyAndLowFrequenciesAreIgnored) {
  CPastFlickerHistory history;
  photometer_flicker_result result;
  // Only the last result is checked, once three steady blocks have gone through the same history.
  for (int block = 0; block < 3; ++block) result = flicker::analyzeBlock(light({}, block * 16384u).data(), history);
  EXPECT_EQ(result.word0, 3u);
  EXPECT_EQ(result.word1, 3u);
  EXPECT_EQ(result.values[0], 0.0);
  // A stronger swing at 40 Hz (below the bins searched) does not hide a 100 Hz flicker,
  // nor pass for its sub-harmonic.
  CPastFlickerHistory other;
  // A fresh history keeps the three steady blocks above from influencing this verdict.
  result = flicker::analyzeBlock(light({{40.0, 0.5}, {100.0, 0.2}}).data(), other);
  EXPECT_EQ(result.word0, 1u);
  EXPECT_NEAR(result.values[0], 50.0, 0.5);
}

// Each case makes the strongest tone a multiple of the expected answer, or the answer itself. With
// 500 Hz strongest, 250 Hz is its half and 100 Hz its fifth; both hold energy, so the lower one,
// 100 Hz, must win. The 240 Hz tone has nothing beneath it and must stay at 240 Hz.
TEST(FlickerAnalysisTest, APeakIsReportedAtTheSmallestSubHarmonicThatHoldsEnergy) {
  struct Case {
    const char* what;
    std::vector<float> signal;
    double fundamental;
  } cases[] = {
      {"a strong second harmonic", lowRate({{200.0, 1.0}, {100.0, 0.3}}), 100.0},
      {"fifth and second sub-harmonics both present", lowRate({{500.0, 1.0}, {250.0, 0.3}, {100.0, 0.3}}), 100.0},
      {"a single tone", lowRate({{240.0, 1.0}}), 240.0},
  };
  for (auto& c : cases) {
    float frequency[3], prominence[3];
    flicker::analyze(c.signal, 3000.0f, frequency, prominence);
    // 1,024 samples at 3 kHz resolve 3000 / 1024, about 2.93 Hz, so the tolerance is roughly one
    // bin.
    EXPECT_NEAR(frequency[0], c.fundamental, 3.0) << c.what;
  }
}

TEST(FlickerAnalysisTest, TheTemporalFilterKeepsItsHistoryInOrder) {
  CPastFlickerHistory history;
  float filtered = 0;
  EXPECT_EQ(flicker::temporalFilter(history, 100.5f, 20, 0.5f, &filtered), 1);
  EXPECT_EQ(filtered, 100.5f) << "the first block is its own median";
  flicker::temporalFilter(history, 99.5f, 20, 0.5f, &filtered);
  EXPECT_EQ(flicker::temporalFilter(history, 100.0f, 20, 0.5f, &filtered), 1);
  // The three blocks so far are 100.5, 99.5 and 100.0, whose median is 100.0. All are exact in a
  // float and the median is one of them, so plain equality is enough.
  EXPECT_EQ(filtered, 100.0f);
  EXPECT_EQ(std::vector<float>(history.frequency, history.frequency + 3), (std::vector<float>{100.5f, 99.5f, 100.0f}))
      << "taking the median must not reorder the ring";
  // A block far from the others: undecided; weak blocks all round: steady.
  EXPECT_EQ(flicker::temporalFilter(history, 120.0f, 20, 0.5f, &filtered), 0);
  EXPECT_EQ(filtered, 0.0f);
  // These two weak blocks and the one checked next fill all three places of the ring, so nothing
  // of the earlier 100 Hz blocks is left to vote.
  for (int i = 0; i < 2; ++i) flicker::temporalFilter(history, 0.0f, 2, 0.0f, &filtered);
  EXPECT_EQ(flicker::temporalFilter(history, 0.0f, 2, 0.0f, &filtered), 3);
  // Adding 2 modulo 3 steps one place back in the ring without the index going below zero.
  EXPECT_NEAR(history.periodicity[(history.position + 2) % 3], 0.0f, 0.1f);
}

TEST(FlickerAnalysisTest, PeriodicityIsHighForAPeriodicSignalAndZeroWithoutFrequency) {
  const auto block = light({{100.0, 0.2}});
  std::vector<float> mid(4096);
  // Summing four samples turns 48 kHz into 12 kHz and 16,384 samples into 4,096. The light's level
  // of 0.5 adds up to 2.0, which is subtracted to leave the swing around zero.
  for (std::size_t i = 0; i < mid.size(); ++i) mid[i] = block[4 * i] + block[4 * i + 1] + block[4 * i + 2] + block[4 * i + 3] - 2.0f;
  // At 12 kHz, 100 Hz has a period of 120 samples and fits about 34 times. The last frequency has
  // a period of 4,096 samples, the whole block, so it fits just once.
  const float frequencies[3] = {100.0f, 0.0f, 12000.0f / 4096.0f};
  // Starting at 9 proves that the zeros expected below were written by the call and not left over.
  float scores[3] = {9, 9, 9};
  flicker::waveMatching(mid.data(), mid.size(), 12000.0f, frequencies, scores, 3);
  EXPECT_GT(scores[0], 0.9f);
  EXPECT_EQ(scores[1], 0.0f);
  EXPECT_EQ(scores[2], 0.0f) << "a period that does not fit five times";
}

class LightSensorDetectorTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root_{"light-sensor"};
};

TEST_F(LightSensorDetectorTest, ASensorThatCannotDeliverTheFormatMakesNoDetector) {
  ASSERT_TRUE(camera_isp_testing::writeLightSettings({{"NoAudioHardware", true}}));
  EXPECT_EQ(J58ISPFlickerDetectorCreate(), nullptr);
  ASSERT_TRUE(camera_isp_testing::writeLightSettings({{"Format", "int16"}}));
  EXPECT_EQ(J58ISPFlickerDetectorCreate(), nullptr);
  ASSERT_TRUE(camera_isp_testing::writeLightSettings({}));
  auto* detector = J58ISPFlickerDetectorCreate();
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(J58ISPFlickerDetectorDispose(detector), 0u);
  EXPECT_EQ(J58ISPFlickerDetectorStartDataCollection(nullptr), 0xE00002C2u);
}

TEST_F(LightSensorDetectorTest, BlocksWithAFailedRenderAreNotAnalysed) {
  ASSERT_TRUE(camera_isp_testing::writeLightSettings({{"FailRender", true}}));
  auto* detector = J58ISPFlickerDetectorCreate();
  ASSERT_NE(detector, nullptr);
  // The callback is a lambda without captures, so its counter has to be static; it is reset below
  // because a static outlives one run of the test.
  static std::atomic<int> results{0};
  results = 0;
  J58ISPFlickerDetectorRegisterDataCollectionCallback(detector, nullptr, [](J58ISPFlickerDetectorContext*, void*,
                                                                             photometer_flicker_result* result) {
    // The receiver of a result owns it and must delete it.
    delete result;
    ++results;
    return 0;
  });
  // The capture is in place before collection starts, so the first failed slice is counted too.
  platform::log::CaptureSink capture;
  const auto failedRenders = [&] {
    std::size_t n = 0;
    for (const auto& message : capture.messages()) n += message.starts_with("Render returned");
    return n;
  };
  ASSERT_EQ(J58ISPFlickerDetectorStartDataCollection(detector), 0u);
  // A block is four slices, each logged as it fails; the block is judged in the callback of
  // its last slice, so a ninth failure means two whole blocks of failed slices were judged.
  (void)camera_isp_testing::eventually([&] { return failedRenders() >= 9; }, 30);
  ASSERT_GE(failedRenders(), 9u);
  EXPECT_EQ(results, 0) << "a block of unrendered samples was analysed";
  // The settings are cleared while the same detector keeps running, so results must resume without
  // a restart.
  ASSERT_TRUE(camera_isp_testing::writeLightSettings({}));
  (void)camera_isp_testing::eventually([&] { return results > 0; }, 10);
  EXPECT_GT(results, 0);
  J58ISPFlickerDetectorStopDataCollection(detector);
  J58ISPFlickerDetectorDispose(detector);
}

class PhotometerManagerTest : public ::testing::Test {
 protected:
  // Without a detector, the only results a manager sees are those the test hands it.
  void SetUp() override { ASSERT_TRUE(camera_isp_testing::writeLightSettings({{"NoAudioHardware", true}})); }
  static photometer_flicker_result* result(double frequency, std::uint32_t flickerClass) {
    auto* r = new photometer_flicker_result;
    r->word0 = flickerClass == 1 ? 1 : 0;
    r->word1 = flickerClass;
    r->values[0] = frequency;
    r->word2 = 2;
    return r;
  }
  platform::testing::TemporaryDeviceRoot root_{"photometer"};
  // The manager reads time through a lambda returning this value, so time moves only when a test
  // advances it.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::vector<std::pair<double, std::uint32_t>> reported_;
};

TEST_F(PhotometerManagerTest, OnlyChangesOfAWholeHertzOrOfClassAreReported) {
  J58ISPPhotometerManager manager(
      nullptr,
      [this](void*, void*, const photometer_flicker_result* r) {
        reported_.emplace_back(r->values[0], r->word1);
        return 0;
      },
      nullptr, [this] { return now_; });
  EXPECT_FALSE(manager.hasDetector()) << "no audio hardware: the manager lives on without detector";
  // 50.9 is dropped for being 0.9 Hz from the reported 50.0. 51.0 then passes though it is only
  // 0.1 Hz above 50.9, so a dropped result does not become the new reference. The repeated class 2
  // is dropped, and class 3 passes at an unchanged frequency.
  for (auto [frequency, flickerClass] : std::vector<std::pair<double, std::uint32_t>>{
           {50.0, 1}, {50.9, 1}, {51.0, 1}, {0.0, 2}, {0.0, 2}, {0.0, 3}}) {
    manager.PhotometerAnalysisCallback(result(frequency, flickerClass));
  }
  manager.flush();
  EXPECT_EQ(reported_, (std::vector<std::pair<double, std::uint32_t>>{{50.0, 1}, {51.0, 1}, {0.0, 2}, {0.0, 3}}));

  // Paused, and for 1.5 s after a resume, results are dropped.
  EXPECT_EQ(manager.PhotometerCommand(kPhotometerPause), 0u);
  manager.PhotometerAnalysisCallback(result(60.0, 1));
  EXPECT_EQ(manager.PhotometerCommand(kPhotometerResume), 0u);
  // Flushing before the clock moves keeps work still pending from being handled at the later time.
  manager.flush();
  now_ += std::chrono::milliseconds(1400);
  manager.PhotometerAnalysisCallback(result(60.0, 1));
  manager.flush();
  // The count is still four, which covers both the result sent while paused and the one 1,400 ms
  // after the resume.
  EXPECT_EQ(reported_.size(), 4u);
  // This makes 1,600 ms since the resume, past the 1.5 s limit.
  now_ += std::chrono::milliseconds(200);
  manager.PhotometerAnalysisCallback(result(60.0, 1));
  manager.flush();
  EXPECT_EQ(reported_.back(), (std::pair<double, std::uint32_t>{60.0, 1}));
  EXPECT_EQ(manager.PhotometerCommand(2), 0xE00002C2u);
}

TEST_F(PhotometerManagerTest, AResumeTurnsTheLightSensorBackOn) {
  // This replaces the fixture's setting and must come before the manager is constructed, since
  // this test needs a detector.
  ASSERT_TRUE(camera_isp_testing::writeLightSettings({{"Silent", true}}));
  J58ISPPhotometerManager manager(nullptr, nullptr, nullptr, [this] { return now_; });
  ASSERT_TRUE(manager.hasDetector());
  // A start value of -1 matches neither expected gain, so a call that wrote nothing would be
  // noticed.
  float gain = -1;
  manager.PhotometerCommand(kPhotometerPause);
  ASSERT_EQ(manager.detectorGain(&gain), 0u);
  EXPECT_EQ(gain, 0.0f);
  manager.PhotometerCommand(kPhotometerResume);
  ASSERT_EQ(manager.detectorGain(&gain), 0u);
  EXPECT_EQ(gain, 1.0f) << "results after the resume would measure a muted sensor";
}

}  // namespace
}  // namespace flicker_detector
