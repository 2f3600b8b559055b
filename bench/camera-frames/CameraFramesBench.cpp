// 300 frames at 1080p30 from isp-sim through varstind's frame receiver, as camera-capture
// takes them: each completion taken from the port, its buffers replaced and handed back,
// the metadata parsed and the capture dictionary built and attached. isp-sim runs in its
// fast mode (frames as fast as buffers come back, stamped 1/30 s apart). Each round is
// followed by the baseline's round on the same isp-sim socket: the same completion
// messages and buffer hand-backs with bare driver calls, and a plain struct of the same
// values read at the same offsets with plain loads. Timed from the first frame to the
// 300th; `ratio_to_baseline` is the median cost per frame over the baseline's, goal at
// most 1.5; `lost` counts frames either side did not get. Both sides wait on the same
// isp-sim filling each frame, so `own_us` and `baseline_own_us` are the medians of this
// process's own CPU time per frame over the same window (varstind's receiver and the
// capture dictionaries, against the bare calls and the plain decoding; isp-sim's work is in
// its own process), and `own_ratio` the one over the other, goal at most 1.5.
// The baseline decodes the same metadata plainly: every field the capture keys are made of
// (found by name in the field table once, before the rounds) loaded from its section with
// a typed load into a flat array, and every byte block the receiver's dictionary carries
// (the tables, histograms, the noise-reduction block, the raw record when asked) copied at
// its length into a buffer of its own. `dictionary_values` and `dictionary_block_bytes`
// count one frame's dictionary (its leaves that are no bytes, and its bytes);
// `baseline_loads` and `baseline_block_bytes` what the plain decoding does a frame.
// The receiver asks the driver for the camera time twice a frame, once for the frame's time
// and once more for its dictionary, as its design says; each is a round trip to isp-sim.
// The floor round is the baseline's round with those two bare driver calls added (the
// frame's host time worked out from each with plain arithmetic): `floor_own_us` is the least
// this process can spend a frame for the same driver work, `floor_own_ratio` that floor over
// the bare baseline (how near 1.5 a free dictionary would come), and `own_ratio_to_floor`
// the receiver over the floor: what its dictionary and bookkeeping cost beyond it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"
#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"
#include "daemons/camera-isp/device/J58ISPMetadataFields.h"
#include "platform/base/Files.h"
#include "platform/camera/SurfaceBuffer.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ispdriver/IspDriver.h"
#include "platform/notify/BusCenter.h"
#include "platform/notify/Notify.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace isp = platform::ispdriver;
namespace camera = platform::camera;
using Clock = std::chrono::steady_clock;
constexpr int kFrames = 300;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// This process's CPU time, all its threads.
double cpuNow() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Counter {
  std::mutex lock;
  std::condition_variable done;
  int frames = 0;
  std::uint32_t lastNumber = 0;
  int gaps = 0;
  Clock::time_point first, last;
  double firstCpu = 0, lastCpu = 0;
  // The first frame's dictionary and metadata bytes, for the plain decoder's plan, when asked.
  bool keepFirst = false;
  platform::Value firstDictionary;
  std::vector<std::uint8_t> firstRecord;
};

void onFrame(void* user, std::uint64_t, std::uint32_t, std::uint32_t count, J58ISP::J58ISPFrameReceiverImageBufferStruct* entries) {
  auto* counter = static_cast<Counter*>(user);
  std::uint32_t number = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].type != 0) continue;
    const auto* value = entries[i].buffer->valueAttachment(J58ISP::kMetadataDictionaryKey);
    if (value && value->asDictionary()) number = static_cast<std::uint32_t>(value->asDictionary()->get("FrameNumber").int64Value());
  }
  std::lock_guard lock(counter->lock);
  if (counter->keepFirst && counter->frames == 0) {
    // Before the timed window, which starts at this frame's end.
    for (std::uint32_t i = 0; i < count; ++i) {
      auto& buffer = entries[i].buffer;
      if (entries[i].type == 0) {
        if (const auto* value = buffer->valueAttachment(J58ISP::kMetadataDictionaryKey)) counter->firstDictionary = *value;
      }
      if (entries[i].type == 2) {
        buffer->lockBaseAddress(camera::kLockReadOnly);
        counter->firstRecord.assign(buffer->baseAddress(), buffer->baseAddress() + buffer->dataSize());
        buffer->unlockBaseAddress(camera::kLockReadOnly);
      }
    }
  }
  if (counter->frames == 0) {
    counter->first = Clock::now();
    counter->firstCpu = cpuNow();
  }
  if (counter->frames > 0 && number != counter->lastNumber + 1) ++counter->gaps;
  counter->lastNumber = number;
  if (++counter->frames == kFrames) {
    counter->last = Clock::now();
    counter->lastCpu = cpuNow();
    counter->done.notify_all();
  }
}

// One round through the device layer; seconds per frame, or -1. `cpu` is this process's
// CPU seconds per frame over the same frames.
double receiverRound(int* lost, double* cpu, Counter* keep = nullptr) {
  auto services = isp::matchServices(J58ISP::kServiceClass);
  if (services.empty()) return -1;
  J58ISP::J58ISPDevice device(services.front());
  if (device.J58ISPDeviceOpen(nullptr, nullptr) != 0) return -1;
  Counter counter;
  counter.keepFirst = keep != nullptr;
  J58ISP::J58ISPFrameReceiver* receiver = nullptr;
  J58ISP::J58ISPFrameReceiverCreationParamsStruct params;
  params.receiver = &receiver;
  params.device = &device;
  params.metadataSize = 8192;
  params.faceDataSize = 4096;
  params.frameCallback = onFrame;
  params.frameUser = &counter;
  if (J58ISP::CreateJ58ISPFrameReceiver(params) != 0) return -1;
  receiver->addBufferPoolToFrameReceiver(0, 1, 1920, 1080, 8, 0, 0, false, 64, 64, 8, 0, 6, 0, 0, 0, "video", -1);
  receiver->addBufferPoolToFrameReceiver(2, 2, 8192, 1, 0, 0, 7, true, 16, 16, 8, 0, 6, 0, 0, 0, "meta", -1);
  receiver->addBufferPoolToFrameReceiver(3, 3, 4096, 1, 0, 0, 7, true, 16, 16, 4, 0, 2, 0, 0, 0, "faces", -1);
  if (receiver->startReceive() != 0) return -1;
  {
    std::unique_lock lock(counter.lock);
    counter.done.wait_for(lock, std::chrono::seconds(60), [&] { return counter.frames >= kFrames; });
  }
  receiver->stopReceive();
  J58ISP::DestroyJ58ISPFrameReceiver(receiver);
  std::lock_guard lock(counter.lock);
  *lost += counter.gaps + (kFrames - std::min(counter.frames, kFrames));
  if (counter.frames < kFrames) return -1;
  *cpu = (counter.lastCpu - counter.firstCpu) / (kFrames - 1);
  if (keep) {
    keep->firstDictionary = std::move(counter.firstDictionary);
    keep->firstRecord = std::move(counter.firstRecord);
  }
  return std::chrono::duration<double>(counter.last - counter.first).count() / (kFrames - 1);
}

enum class Load : std::uint8_t { U8, U16, I16, U32, I32, U64, F32, F64 };
struct NamedField {
  std::uint8_t descriptor;
  const char* name;
};
struct FixedField {
  std::uint8_t descriptor;
  std::uint32_t offset;
  Load type;
};

// The fields the capture keys are made of, by descriptor and name (the offsets come from
// the field table once, before the rounds).
const NamedField kNamedFields[] = {
    {0, "sensorID"}, {0, "readOutTime"}, {0, "flashCapture"}, {0, "strobeCurrentMax"}, {0, "strobeCurrentMain"},
    {0, "strobeCCTEstimate"}, {0, "flashCaptureSequence"}, {0, "binningGainFactor"}, {0, "binningMode"},
    {0, "rawWidth"}, {0, "rawHeight"}, {0, "cropXScaler"}, {0, "cropYScaler"}, {0, "cropWidthScaler"},
    {0, "cropHeightScaler"}, {0, "totalCropX"}, {0, "totalCropY"}, {0, "totalCropWidth"}, {0, "totalCropHeight"},
    {0, "zoomFactorScaler0"}, {0, "zoomFactorScaler1"}, {0, "configMode"}, {0, "wellCapacity"}, {0, "conversionGain"},
    {0, "readNoise_1x"}, {0, "readNoise_8x"}, {0, "ISOBase"}, {0, "DnPerLuxSec"}, {0, "rangeExpansionGain"},
    {0, "hdrRatio"}, {0, "motionDataStatus"}, {0, "sphereStatus"}, {0, "sensorBlackLevel"}, {2, "preBracketing"},
    {2, "bracketingCaptureCount"}, {2, "bracketingCapture"}, {3, "scanSettled"}, {3, "currAFScore"},
    {3, "AFStatsUpdated"}, {3, "focusingMethod"}, {3, "afFocusMoving"}, {3, "manualFocusCommandTag"},
    {7, "motionSumGr"}, {7, "motionSumR"}, {7, "motionSumB"}, {7, "motionSumGb"}, {7, "motionAvg"},
    {7, "historySumGr"}, {7, "historySumR"}, {7, "historySumB"}, {7, "historySumGb"}, {7, "historySumAvg"},
    {7, "filterStrength"}, {7, "tnrPreviousGlobalMotionAdjusted"}, {7, "motionLUTUpdated"}, {7, "lumaLUTUpdated"},
    {7, "tfEnabled"}, {7, "hrEnable"}, {8, "ltmEnable"}, {8, "ltmLocked"}, {4, "stable"}, {4, "relativeEntropy"},
    {4, "AWBLocked"}, {4, "grayworldWBGain[0]"}, {4, "grayworldWBGain[1]"}, {4, "grayworldWBGain[2]"},
    {4, "manualAWBGainCommandTag"}, {4, "gamutSizeIndex"}, {2, "AE stable"}, {2, "AEStatsUpdated"},
    {2, "curSceneBrightnessEstimate"}, {2, "targetSceneBrightness"}, {2, "patternScene"}, {2, "centerMean"},
    {2, "patternMean"}, {2, "adjustedMinWeight"}, {2, "overallAverageLuma"}, {2, "fullyExposed"},
    {2, "aeLimitsReached"}, {2, "oneFrameAEMode"}, {2, "luxLevel"}, {2, "AELocked"}, {2, "expBiasCommandTag"},
    {2, "manualExposureGainCommandTag"}, {5, "curveUpdate"}, {5, "level"}, {5, "black"}, {5, "scale"}, {5, "s0"},
    {5, "s1"}, {5, "whiteWeight"}, {5, "linearityWhite"}, {5, "maxAdjustment"}, {5, "ToneCurveLocked"},
    {15, "localHistEnable"}, {1, "bHistEnabled"}, {1, "bHistSelSrcRGBY"}, {1, "sizeHistSelBin"},
    {3, "focusNowCommandTag"}, {0, "apsPosition"}, {0, "apsMode"}, {0, "apsEFL"}, {0, "apsObjectDistance"},
    {28, "index"}, {28, "mode"}, {28, "subMode"}, {28, "probeMode"}, {28, "width"}, {28, "curr0"}, {28, "curr1"},
    {28, "curr2"}, {28, "curr3"}, {28, "curr4"}, {28, "tempIdleNTC"}, {28, "tempActNTC"}, {28, "tempStbNTC"},
    {28, "tempIdleDIE"}, {28, "tempActDIE"}, {28, "tempStbDIE"}, {33, "temp1"}, {33, "temp2"}, {33, "temp3"},
    {33, "temp4"}, {33, "volt1"}, {33, "volt2"}, {33, "volt3"}, {33, "volt4"}, {0, "apsTemperature"},
    {0, "apsPFLOffset"}, {7, "ispFootRoomRAW14"}, {0, "apsDDF"}, {0, "focalLengthPinhole"}, {36, "enrollStatus"},
    {36, "overallScore"}, {44, "PSB8DepthBin0LastACC"}, {44, "valid"}, {44, "rfcIdx"}, {44, "upscaleFactor"},
    {44, "gmcNumOfPoints"}, {44, "gmcValid"}, {44, "gmcRotX"}, {44, "gmcRotY"}, {44, "gmcRotZ"},
    {44, "gmcScoreBefore"}, {44, "gmcScoreAfter"}, {44, "gmcResult"}, {44, "FPDPass"}, {44, "PPDPass"},
    {44, "PPDValid"}, {44, "PPDErrors"}, {44, "rgWidth"}, {44, "rgHeight"}, {44, "faceIRX"}, {44, "faceIRY"},
    {44, "faceIRWidth"}, {44, "faceIRHeight"}, {44, "faceIRValid"}, {44, "faceIRDepth"}, {44, "calibStatus"},
    {0, "hwEvents"}, {2, "motionFromStatsX"}, {2, "motionFromStatsY"}, {0, "totalCropXSecondary"},
    {0, "totalCropYSecondary"}, {0, "totalCropWidthSecondary"}, {0, "totalCropHeightSecondary"}, {0, "frameRate"},
    {2, "aeShutterTime (\xC2\xB5s)"}, {2, "aeAGC"}, {2, "sensorDGain"}, {2, "ispDGain"},
    {3, "Current focus position"}, {4, "CCTEstimate"}, {11, "compHistEnabled"}, {34, "slaveDataValid"}, {19, "valid"},
    {2, "expBias"}, {2, "bracketingCaptureEVStop"}, {3, "focusingState"}, {2, "meteringMode"}, {3, "roiType"},
    {0, "contextMode"}, {0, "sphereMode"}, {0, "fesOutHeight"}, {0, "fesCropHeight"}, {0, "syncTag"},
    {0, "masterCam"}, {0, "sensorTemperature"}, {0, "sphereCtrlErrX"}, {0, "sphereCtrlErrY"},
    {0, "sphereMeanCurrent"}, {0, "sphereExternalOffsetX"}, {0, "sphereExternalOffsetY"}, {0, "sphereBoostMode"},
    {2, "avgWindowEvalBrightnessValid"}, {2, "numTilesX"}, {2, "numTilesY"}, {2, "aeMode"}, {2, "panoAEExpRatio"},
    {1, "validBufRectStill.width"}, {11, "lrsEnabled"}, {11, "lrsHeight"}, {11, "colorHistEnabled"}, {11, "binSize"},
    {2, "flickerDetectorState"}, {0, "apsPFL"}, {44, "irIntrinsicsEFL"}, {48, "intrinsicsEFL"}, {30, "cxyX"},
    {30, "cxyY"}, {44, "irIntrinsicsPPX"}, {44, "irIntrinsicsPPY"}, {48, "intrinsicsPPCurrentConfig[0]"},
    {48, "intrinsicsPPCurrentConfig[1]"}, {30, "distCxyX"}, {30, "distCxyY"}, {0, "fodValidData"}, {0, "fodResult"},
    {0, "captureType"}, {7, "currNRUseCase"}, {30, "cropWindowPDEX"}, {30, "cropWindowPDEY"},
    {30, "cropWindowPDEWidth"}, {30, "cropWindowPDEHeight"},
};
// Fields the keys read at fixed offsets.
const FixedField kFixedFields[] = {
    {1, 0x100c, Load::U32}, {7, 0x58, Load::U16}, {7, 0x5a, Load::U16}, {7, 0x5c, Load::U16}, {4, 0xc, Load::U16},
    {4, 0xe, Load::U16}, {4, 0x10, Load::U16}, {3, 0x9c, Load::U32}, {13, 4, Load::U16}, {21, 2, Load::U16},
    {37, 0, Load::U16}, {37, 2, Load::U16}, {11, 0x2a8, Load::U32}, {13, 2, Load::U16}, {34, 0x54, Load::I32},
    {34, 0x58, Load::I32}, {34, 0x74, Load::I32}, {34, 0x78, Load::I32}, {34, 0x7c, Load::I32}, {34, 0x80, Load::I32},
    {34, 0x84, Load::U16}, {35, 4, Load::U16}, {27, 0xf0, Load::U32}, {40, 0, Load::U32}, {19, 0x5a16, Load::U16},
};

std::size_t width(Load type) {
  switch (type) {
    case Load::U8: return 1;
    case Load::U16:
    case Load::I16: return 2;
    case Load::U32:
    case Load::I32:
    case Load::F32: return 4;
    case Load::U64:
    case Load::F64: return 8;
  }
  return 8;
}

Load loadOf(J58ISP::metadata::Type type) {
  using T = J58ISP::metadata::Type;
  switch (type) {
    case T::U8: return Load::U8;
    case T::U16: return Load::U16;
    case T::I16: return Load::I16;
    case T::U32: return Load::U32;
    case T::I32: return Load::I32;
    case T::U64: return Load::U64;
    case T::F32: return Load::F32;
    case T::F64: return Load::F64;
  }
  return Load::U8;
}

// What the plain decoder does a frame, made once from the first frame: the field loads of
// the sections that frame has, and one copy for each byte block its dictionary carries
// (from where those bytes lie in the record, or from its start when they were converted).
struct PlainPlan {
  struct FieldAt {
    std::uint8_t descriptor;
    std::uint32_t offset;
    Load type;
  };
  struct Copy {
    std::size_t offset, length;
  };
  std::vector<FieldAt> loads;
  std::vector<Copy> copies;
  std::size_t dictionaryValues = 0, dictionaryBlockBytes = 0, blockBytes = 0;
};

void countLeaves(const platform::Value& value, const std::vector<std::uint8_t>& record, PlainPlan& plan) {
  if (const auto* d = value.asDictionary()) {
    for (const auto& [key, v] : *d) countLeaves(v, record, plan);
  } else if (const auto* a = value.asArray()) {
    for (const auto& v : *a) countLeaves(v, record, plan);
  } else if (const auto* bytes = value.asData()) {
    plan.dictionaryBlockBytes += bytes->size();
    std::size_t offset = 0;
    if (!bytes->empty() && bytes->size() <= record.size()) {
      const void* found = ::memmem(record.data(), record.size(), bytes->data(), bytes->size());
      if (found) offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - record.data());
    }
    const std::size_t length = std::min(bytes->size(), record.size() - std::min(offset, record.size()));
    plan.copies.push_back({offset, length});
    plan.blockBytes += length;
  } else {
    ++plan.dictionaryValues;
  }
}

PlainPlan makePlan(const Counter& first) {
  PlainPlan plan;
  const std::vector<std::uint8_t>& record = first.firstRecord;
  const J58ISP::J58ISPFrameMetadata parsed(record.data(), record.size());
  for (const NamedField& f : kNamedFields) {
    if (!parsed.section(f.descriptor)) continue;
    if (const auto* row = J58ISP::metadata::findField(f.descriptor, f.name)) plan.loads.push_back({f.descriptor, row->offset, loadOf(row->type)});
  }
  for (const FixedField& f : kFixedFields)
    if (parsed.section(f.descriptor)) plan.loads.push_back({f.descriptor, f.offset, f.type});
  countLeaves(first.firstDictionary, record, plan);
  return plan;
}

// The values the dictionary holds, read with plain loads.
struct PlainMetadata {
  std::uint32_t frame, rate, shutter, cct;
  std::uint64_t time;
  std::int16_t temperature;
  std::uint16_t agc, ispGain, sensorGain, focus, moving;
  std::uint32_t faces;
};

template <typename T>
T at(const std::uint8_t* base, std::size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

double baselineRound(const PlainPlan& plan, int* lost, double* cpu, int cameraTimeReads = 0) {
  auto services = isp::matchServices(J58ISP::kServiceClass);
  if (services.empty()) return -1;
  isp::UserClient client, port;
  if (client.open(services.front(), 42) != 0 || port.open(services.front(), 57) != 0) return -1;
  const std::uint32_t portNumber = 0xBA5E0000u | (static_cast<std::uint32_t>(::getpid()) & 0xFFFF);
  camera::SurfaceBufferPool video({1920, 1080, 8, 0, camera::kPixelFormat420v, 64, 64}, 8);
  camera::SurfaceBufferPool meta({8192, 1, 0, 0, camera::kPixelFormatL008, 16, 16}, 8);
  camera::SurfaceBufferPool faces({4096, 1, 0, 0, camera::kPixelFormatL008, 16, 16}, 4);
  std::vector<std::shared_ptr<camera::SurfaceBuffer>> held;
  std::vector<J58ISP::J58ISPSendBufferArgsStruct> records;
  auto add = [&](camera::SurfaceBufferPool& pool, int n, std::uint32_t type, std::uint32_t w, std::uint32_t h) {
    for (int i = 0; i < n; ++i) {
      auto buffer = pool.createBuffer(8);
      J58ISP::J58ISPSendBufferArgsStruct r;
      r.surfaceId = buffer->surfaceId();
      r.width = w;
      r.height = h;
      r.poolId = static_cast<std::int32_t>(type + 1);
      r.poolType = type;
      records.push_back(r);
      held.push_back(std::move(buffer));
    }
  };
  add(video, 6, 0, 1920, 1080);
  add(meta, 6, 2, 8192, 1);
  add(faces, 2, 3, 4096, 1);
  auto send = [&](const std::vector<J58ISP::J58ISPSendBufferArgsStruct>& entries) {
    platform::Data bytes(entries.size() * sizeof(J58ISP::J58ISPSendBufferArgsStruct));
    std::memcpy(bytes.data(), entries.data(), bytes.size());
    const std::uint64_t scalars[] = {portNumber, entries.size()};
    return client.call(6, scalars, bytes, 0, 0).status;
  };
  if (send(records) != 0) return -1;
  const std::uint64_t channel[] = {0};
  client.call(58, channel, {}, 0, 0);
  std::map<std::uint32_t, std::size_t> byId;
  for (std::size_t i = 0; i < held.size(); ++i) byId[held[i]->surfaceId()] = i;
  int frames = 0, gaps = 0;
  std::uint32_t lastNumber = 0;
  volatile std::uint64_t sink = 0;
  std::vector<double> values(plan.loads.size());
  std::vector<std::vector<std::uint8_t>> blocks;
  for (const auto& c : plan.copies) blocks.emplace_back(c.length);
  Clock::time_point first, last;
  double firstCpu = 0, lastCpu = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (frames < kFrames && Clock::now() < deadline) {
    const std::uint64_t wait[] = {portNumber, 50};
    auto completion = port.call(70, wait, {}, 2 + 64, 0);
    if (completion.status != 0) continue;
    std::vector<J58ISP::J58ISPSendBufferArgsStruct> back;
    bool image = false;
    for (std::size_t i = 2; i < completion.scalars.size(); ++i) {
      const auto found = byId.find(static_cast<std::uint32_t>(completion.scalars[i]));
      if (found == byId.end()) continue;
      const auto& r = records[found->second];
      auto& buffer = held[found->second];
      if (r.poolType == 2) {
        buffer->lockBaseAddress(camera::kLockReadOnly);
        const std::uint8_t* m = buffer->baseAddress();
        PlainMetadata plain{};
        plain.frame = at<std::uint32_t>(m, 12);
        plain.time = at<std::uint64_t>(m, 4);
        plain.rate = at<std::uint32_t>(m, at<std::uint32_t>(m, 20) + 0x30);
        plain.temperature = at<std::int16_t>(m, at<std::uint32_t>(m, 20) + 0x150);
        const std::uint32_t exposure = at<std::uint32_t>(m, 28);
        plain.shutter = at<std::uint32_t>(m, exposure);
        plain.agc = at<std::uint16_t>(m, exposure + 4);
        plain.ispGain = at<std::uint16_t>(m, exposure + 6);
        plain.sensorGain = at<std::uint16_t>(m, exposure + 8);
        const std::uint32_t focus = at<std::uint32_t>(m, 32);
        plain.focus = at<std::uint16_t>(m, focus + 0x1a);
        plain.moving = at<std::uint16_t>(m, focus + 0x16);
        plain.cct = at<std::uint32_t>(m, at<std::uint32_t>(m, 36) + 8);
        for (int k = 0; k < cameraTimeReads; ++k) {
          const auto now = client.call(13, {}, {}, 0, 24);
          if (now.status != 0 || now.structure.size() < 16) continue;
          const std::uint64_t host = at<std::uint64_t>(now.structure.data(), 0);
          const std::uint64_t counter = at<std::uint64_t>(now.structure.data(), 8);
          sink = sink + static_cast<std::uint64_t>(static_cast<double>(host) - static_cast<double>(counter - plain.time) * (1e9 / 24e6));
        }
        // The plain decoding: the sections from the header, each field at its offset, each
        // block copied.
        const std::size_t size = buffer->dataSize();
        std::uint32_t sections[J58ISP::kMetadataDescriptorCount] = {};
        const std::size_t listed = std::min<std::size_t>(
            {at<std::uint32_t>(m, 16), J58ISP::kMetadataDescriptorCount, (size - J58ISP::kMetadataHeaderSize) / 4});
        for (std::size_t i = 0; i < listed; ++i) sections[i] = at<std::uint32_t>(m, J58ISP::kMetadataHeaderSize + 4 * i);
        std::size_t n = 0;
        for (const auto& f : plan.loads) {
          const std::size_t where = static_cast<std::size_t>(sections[f.descriptor]) + f.offset;
          if (sections[f.descriptor] == 0 || where + width(f.type) > size) continue;
          switch (f.type) {
            case Load::U8: values[n++] = m[where]; break;
            case Load::U16: values[n++] = at<std::uint16_t>(m, where); break;
            case Load::I16: values[n++] = at<std::int16_t>(m, where); break;
            case Load::U32: values[n++] = at<std::uint32_t>(m, where); break;
            case Load::I32: values[n++] = at<std::int32_t>(m, where); break;
            case Load::U64: values[n++] = static_cast<double>(at<std::uint64_t>(m, where)); break;
            case Load::F32: values[n++] = at<float>(m, where); break;
            case Load::F64: values[n++] = at<double>(m, where); break;
          }
        }
        for (std::size_t i = 0; i < plan.copies.size(); ++i) {
          const auto& c = plan.copies[i];
          if (c.offset + c.length <= size) std::memcpy(blocks[i].data(), m + c.offset, c.length);
        }
        buffer->unlockBaseAddress(camera::kLockReadOnly);
        sink = sink + static_cast<std::uint64_t>(n ? values[n - 1] : 0) + (blocks.empty() ? 0 : blocks.back().front());
        sink = sink + plain.frame + plain.time + plain.rate + plain.shutter + plain.agc + plain.focus + plain.cct;
        if (frames > 0 && plain.frame != lastNumber + 1) ++gaps;
        lastNumber = plain.frame;
      }
      if (r.poolType == 3) {
        buffer->lockBaseAddress(camera::kLockReadOnly);
        sink = sink + at<std::uint32_t>(buffer->baseAddress(), 0);
        buffer->unlockBaseAddress(camera::kLockReadOnly);
      }
      if (r.poolType == 0) image = true;
      back.push_back(r);
    }
    if (!back.empty()) send(back);
    if (image) {
      if (frames == 0) {
        first = Clock::now();
        firstCpu = cpuNow();
      }
      if (++frames == kFrames) {
        last = Clock::now();
        lastCpu = cpuNow();
      }
    }
  }
  client.call(59, channel, {}, 0, 0);
  std::uint8_t returnAll[12] = {};
  J58ISP::J58ISPCommandHeader(returnAll, 0x0104, 0);
  const std::uint64_t commandArgs[] = {0, sizeof(returnAll), 0, 0xFFFFFFFFu};
  client.call(10, commandArgs, platform::Data(returnAll, returnAll + sizeof(returnAll)), 0, sizeof(returnAll));
  // Drain the returned buffers before they are freed.
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t wait[] = {portNumber, 10};
    if (port.call(70, wait, {}, 2 + 64, 0).status != 0) break;
  }
  *lost += gaps + (kFrames - frames);
  if (frames < kFrames) return -1;
  *cpu = (lastCpu - firstCpu) / (kFrames - 1);
  return std::chrono::duration<double>(last - first).count() / (kFrames - 1);
}

void BM_Frames1080p30WithDictionaries(benchmark::State& state) {
  platform::ipc::testing::PrivateBus bus;
  if (!bus.start().ok()) return state.SkipWithError("no private bus");
  platform::notify::setCenter(platform::notify::BusCenter::create());
  platform::testing::ChildProcess sim;
  if (!sim.start({ISP_SIM_PATH, "--no-launch", "--power-polls", "0"})) return state.SkipWithError("isp-sim did not start");
  const std::string control = std::string(ISP_SIM_PATH) + " ctl scene fast 1";
  if (std::system(control.c_str()) != 0) return state.SkipWithError("isp-sim took no scene");
  platform::notify::post("com.orvek.camera-frames.warm");
  std::vector<double> frames, baselines, own, bareOwn, floors, floorOwn;
  int lost = 0;
  // A first round, not counted, gives the plain decoder the frames' shape.
  Counter first;
  {
    double cpu = 0;
    int warmLost = 0;
    if (receiverRound(&warmLost, &cpu, &first) < 0 || first.firstRecord.empty())
      return state.SkipWithError("the first round gave no metadata");
  }
  const PlainPlan plan = makePlan(first);
  for (auto _ : state) {
    double cpu = 0, bareCpu = 0, floorCpu = 0;
    const double perFrame = receiverRound(&lost, &cpu);
    const double bare = baselineRound(plan, &lost, &bareCpu);
    const double floor = baselineRound(plan, &lost, &floorCpu, 2);
    if (perFrame < 0 || bare < 0 || floor < 0) return state.SkipWithError("a round did not get its frames");
    floors.push_back(floor);
    floorOwn.push_back(floorCpu);
    frames.push_back(perFrame);
    baselines.push_back(bare);
    own.push_back(cpu);
    bareOwn.push_back(bareCpu);
    state.SetIterationTime(perFrame * kFrames);
  }
  state.counters["frame_us"] = median(frames) * 1e6;
  state.counters["baseline_us"] = median(baselines) * 1e6;
  state.counters["ratio_to_baseline"] = median(frames) / median(baselines);
  state.counters["own_us"] = median(own) * 1e6;
  state.counters["baseline_own_us"] = median(bareOwn) * 1e6;
  state.counters["own_ratio"] = median(bareOwn) > 0 ? median(own) / median(bareOwn) : 0;
  state.counters["floor_us"] = median(floors) * 1e6;
  state.counters["floor_own_us"] = median(floorOwn) * 1e6;
  state.counters["floor_own_ratio"] = median(bareOwn) > 0 ? median(floorOwn) / median(bareOwn) : 0;
  state.counters["own_ratio_to_floor"] = median(floorOwn) > 0 ? median(own) / median(floorOwn) : 0;
  state.counters["lost"] = lost;
  state.counters["dictionary_values"] = static_cast<double>(plan.dictionaryValues);
  state.counters["dictionary_block_bytes"] = static_cast<double>(plan.dictionaryBlockBytes);
  state.counters["baseline_loads"] = static_cast<double>(plan.loads.size());
  state.counters["baseline_block_bytes"] = static_cast<double>(plan.blockBytes);
  sim.stop();
  platform::notify::setCenter(nullptr);
  bus.stop();
}
BENCHMARK(BM_Frames1080p30WithDictionaries)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
