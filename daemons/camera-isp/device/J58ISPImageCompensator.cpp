/*
 * Estimates the colour temperature of the light from raw frames and sends it to the device to
 * adjust the lens shading correction. The compensator's checkForWork asks the lens shading state
 * machine whether a frame is wanted, then hands its buffers to a worker thread, one job at a time.
 * The worker finds the shading record in the setfile and calls compensate, which samples the frame
 * at the record's grid nodes, tries candidate temperatures and sends the best. runState_ is 0
 * without a worker, 1 when idle and 2 during a job; command_ is 0 for nothing, 1 for a job and 2
 * for quit. A negative temperature means no answer throughout.
 */
#include "daemons/camera-isp/device/J58ISPImageCompensator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"
#include "daemons/camera-isp/device/J58ISPLensShading.h"
#include "platform/base/UserDefaults.h"
#include "platform/launch/SharedInstance.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

namespace {

constexpr const char* kBrilluneDomain = "com.orvek.brillune";
// Candidate temperatures in ascending 500 K steps; analyzeCovariance relies on the order to find
// each one's neighbours.
constexpr std::int32_t kTSet[13] = {2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000, 6500, 7000, 7500, 8000};
// Row is the frame's first-pixel code, column the colour (B, Gb, Gr, R), value the site in the 2x2
// cell (top left, top right, bottom left, bottom right). Code 1 puts R at site 0, code 0 at site
// 1.
constexpr int kFp2comp[4][4] = {{2, 3, 0, 1}, {3, 2, 1, 0}, {0, 1, 2, 3}, {1, 0, 3, 2}};

// Offsets of the fields the analysis reads: input (0), exposure (2), white balance (4).
constexpr std::size_t kFirstPix = 0x10, kBinWidth = 0x1c, kBinHeight = 0x1e, kFlashCapture = 0x2a, kLinBits = 0x2d,
                      kRawFormat = 0x44, kPackType = 0x46, kBlackLevel = 0x178, kContextMode = 0x18c;
constexpr std::size_t kBracketing = 0xc, kLux = 0x24;
constexpr std::size_t kStable = 0x4, kFirstWBGain = 0xc;

// Reads low byte first from any address, so the record's fields need no alignment.
std::uint16_t compensatorGet16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

int binFactor(std::int16_t code) { return code == 1 ? 2 : code == 2 ? 4 : 1; }

// Scales a count by rate / 7680, rounding up, and never gives less than 2: 10 frames at 15360
// become 20, and 2 at 3840 would be 1 but become 2.
std::int32_t waitFrames(std::int32_t frames, std::uint32_t rate) {
  return std::max(static_cast<std::int32_t>(std::ceil(frames * static_cast<double>(rate) / 7680.0)), 2);
}

}  // namespace

// Width and height count 2x2 cells, while stride counts 16-bit samples per row. The samples are
// not copied, so they must outlive the view. An empty view gets a factor of 1 instead of a
// division by zero.
BayerArray::BayerArray(const std::uint16_t* data, std::uint64_t stride, std::uint64_t width, std::uint64_t height, std::int32_t shift)
    : data_(data), stride_(stride), width_(width), height_(height),
      invCount_((width * height) != 0 ? 1.0f / static_cast<float>(width * height) : 1.0f), shift_(shift) {}

float BayerArray::Average(EChannel c) const {
  if (data_ == nullptr || width_ == 0 || height_ == 0) return 0;
  std::uint64_t sum = 0;
  for (std::uint64_t y = 0; y < height_; ++y) {
    // c / 2 picks the row of the cell and c % 2 the column, so 2 is the bottom left site. Each
    // sample loses 4 bits here, where the overload below shifts the sums by shift_.
    for (std::uint64_t x = 0; x < width_; ++x) sum += data_[(2 * y + c / 2) * stride_ + 2 * x + c % 2] >> 4;
  }
  return static_cast<float>(sum) * invCount_;
}

void BayerArray::Average(float& tl, float& tr, float& bl, float& br) const {
  tl = tr = bl = br = 0;
  if (data_ == nullptr || width_ == 0 || height_ == 0) return;
  std::uint64_t sums[4] = {};
  for (std::uint64_t y = 0; y < height_; ++y) {
    const std::uint16_t* top = data_ + 2 * y * stride_;
    const std::uint16_t* bottom = top + stride_;
    for (std::uint64_t x = 0; x < width_; ++x) {
      sums[0] += top[2 * x];
      sums[1] += top[2 * x + 1];
      sums[2] += bottom[2 * x];
      sums[3] += bottom[2 * x + 1];
    }
  }
  // Shifting the sum instead of each sample keeps the fraction: 16 samples of 403 with shift 2
  // give 6448 >> 2 = 1612, then 100.75, not 100.
  tl = static_cast<float>(sums[0] >> shift_) * invCount_;
  tr = static_cast<float>(sums[1] >> shift_) * invCount_;
  bl = static_cast<float>(sums[2] >> shift_) * invCount_;
  br = static_cast<float>(sums[3] >> shift_) * invCount_;
}

// Position and size are in cells. Without check the caller must have made sure that the window
// fits; a refusal leaves out unchanged.
bool BayerArray::DefineSubBayerArray(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h, BayerArray& out, bool check) const {
  if (check && (x < 0 || y < 0 || (w & 0x80000000u) || (h & 0x80000000u) || static_cast<std::uint64_t>(x) + w > width_ ||
                static_cast<std::uint64_t>(y) + h > height_)) {
    return false;
  }
  // One cell spans two rows and two samples: x = 3, y = 2 with stride 100 starts at sample 406.
  out.data_ = data_ + 2 * static_cast<std::uint64_t>(y) * stride_ + 2 * static_cast<std::uint64_t>(x);
  out.stride_ = stride_;
  out.shift_ = shift_;
  out.width_ = static_cast<std::uint64_t>(static_cast<std::int32_t>(w));
  out.height_ = static_cast<std::uint64_t>(static_cast<std::int32_t>(h));
  const std::uint32_t count = static_cast<std::uint32_t>(w * h);
  out.invCount_ = count ? 1.0f / static_cast<float>(count) : 1.0f;
  return true;
}

// Takes pixel coordinates, not cells, and treats the data as bytes. A group stores the high 8 bits
// of its pixels first and their low bits packed after them. Depths other than 10, 12 and 14 read
// as 0.
std::uint16_t BayerArray::GetPackedPixel(std::uint64_t x, std::uint64_t y, std::uint16_t bits, std::uint64_t bytesPerRow) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data_);
  if (bytes == nullptr) return 0;
  // Each row from its own start: rounding the row's offset down would read the row above.
  const std::uint8_t* row = bytes + y * bytesPerRow;
  switch (bits) {
    case 10: {
      // Four pixels in five bytes. Pixel 5 is number 1 of the second group: with g[1] = 0x80 and
      // g[4] = 0x0C it reads 512 + 3 = 515.
      const std::uint8_t* g = row + (x / 4) * 5;
      const unsigned i = static_cast<unsigned>(x % 4);
      return static_cast<std::uint16_t>(g[i] << 2 | ((g[4] >> (2 * i)) & 3));
    }
    case 12: {
      const std::uint8_t* g = row + (x / 2) * 3;
      const unsigned i = static_cast<unsigned>(x % 2);
      return static_cast<std::uint16_t>(g[i] << 4 | ((g[2] >> (4 * i)) & 0xF));
    }
    case 14: {
      const std::uint8_t* g = row + (x / 4) * 7;
      const unsigned i = static_cast<unsigned>(x % 4);
      // The last three bytes form one 24-bit number, lowest byte first, with six low bits for each
      // of the four pixels.
      const std::uint32_t low = static_cast<std::uint32_t>(g[4] | g[5] << 8 | g[6] << 16);
      return static_cast<std::uint16_t>(g[i] << 6 | ((low >> (6 * i)) & 0x3F));
    }
    default:
      return 0;
  }
}

namespace {
platform::launch::SharedInstance<ALSParameters>& sharedParametersSlot() {
  // Built on first use, so it is ready for shared() and setShared() whichever runs first.
  static platform::launch::SharedInstance<ALSParameters> slot("ALSParameters");
  return slot;
}
}  // namespace

std::shared_ptr<ALSParameters> ALSParameters::shared() { return sharedParametersSlot().get(); }

void ALSParameters::setShared(const std::shared_ptr<ALSParameters>& made) { sharedParametersSlot().set(made); }

void ALSParameters::overrideALSParameters() {
  auto& defaults = platform::UserDefaults::shared();
  // Returns whether the preference exists, which the temperature limits below need; the value is
  // converted to the field's own type.
  auto integer = [&](const char* key, auto& field, const char* what) {
    bool found = false;
    const auto value = defaults.getAppIntegerValue(key, kBrilluneDomain, &found);
    if (found) {
      std::fprintf(stderr, "ALS: Overriding %s from %lld to %lld\n", what, static_cast<long long>(field), static_cast<long long>(value));
      field = static_cast<std::remove_reference_t<decltype(field)>>(value);
    }
    return found;
  };
  auto number = [&](const char* key, float& field, const char* what) {
    const platform::Value value = defaults.copyAppValue(key, kBrilluneDomain);
    if (value.isNumber()) {
      std::fprintf(stderr, "ALS: Overriding %s from %f to %f\n", what, field, value.doubleValue());
      field = static_cast<float>(value.doubleValue());
    }
  };
  integer("ALS_min_samples", sMin, "IIR min samples");
  number("ALS_bg_min", bgMin, "bg min");
  number("ALS_bg_max", bgMax, "bg max");
  integer("ALS_algorithm", kALSAlgorithm, "algorithm");
  // Without a preference the limits go back to 2000 and 8000, whereas the other fields keep what
  // they hold.
  if (!integer("ALS_TMIN", kTMin, "T min")) kTMin = 2000;
  if (!integer("ALS_TMAX", kTMax, "T max")) kTMax = 8000;
  integer("ALS_LONG_INTERVAL", kCompensateRetryCountReloadLong, "long interval");
  integer("ALS_SHORT_INTERVAL", kCompensateRetryCountReloadShort, "short interval");
}

// Gives the five polynomial coefficients for temperature t, linear between the two neighbouring
// table rows. Outside the table the nearest end row is used unchanged.
void ALSParameters::Interpolate_kTable(float out[5], float t) const {
  int first = -1;
  for (int i = 0; i < 4; ++i) {
    if (tTable[i] > t) {
      first = i;
      break;
    }
  }
  if (first == -1 || first == 0) {
    std::memcpy(out, kTable[first == -1 ? 3 : 0], sizeof(float) * 5);
    return;
  }
  const int k = first - 1;
  // The scan stopped at the first entry above t, so the one before is at most t and the divisor is
  // positive. Between 2500 and 4000, t = 3000 gives f = 1/3.
  const float f = (t - static_cast<float>(tTable[k])) / static_cast<float>(tTable[k + 1] - tTable[k]);
  for (int j = 0; j < 5; ++j) out[j] = kTable[k][j] + (f > 0 ? f * (kTable[k + 1][j] - kTable[k][j]) : 0);
}

// Without what main made (a fault, already logged) the analysis still runs, on the built-in
// tunables and the preferences, rather than reading through nothing.
AdaptiveLensShading::AdaptiveLensShading(std::shared_ptr<ALSParameters> parameters)
    : parameters_(parameters ? std::move(parameters) : std::make_shared<ALSParameters>()) {
  // Changes the object in place, so whoever shares these parameters sees the overrides too.
  parameters_->overrideALSParameters();
}

// Until a flag is set there is nothing to abort.
bool AdaptiveLensShading::aborted() const { return abort_ != nullptr && abort_->load(); }

// Bracketed and flash frames, and those with a nonzero context mode, are turned away before
// nextState, so they use up none of the countdown.
bool AdaptiveLensShading::shouldCompensate(const J58ISPFrameMetadata& m) {
  if (m.read<std::uint8_t>(2, kBracketing).value_or(0) || m.read<std::uint8_t>(0, kFlashCapture).value_or(0) ||
      m.read<std::uint32_t>(0, kContextMode).value_or(0) != 0) {
    return false;
  }
  return nextState(m);
}

// State 0 means nothing done yet, 1 that work has been asked for, 2 that a countdown runs. In
// state 1 each check answers yes until compensate moves on to 2, so a job that ended early is
// asked for again.
bool AdaptiveLensShading::nextState(const J58ISPFrameMetadata& m) {
  const bool stable = m.read<std::uint16_t>(4, kStable).value_or(0) != 0;
  const std::uint32_t rate = m.read<std::uint32_t>(0, field::kFrameRate).value_or(7680);
  bool answer = false;
  if (previousStable_ && !stable) {
    if (state_ == 0) {
      state_ = 1;
      answer = true;
    } else {
      state_ = 2;
      // White balance just lost its stability, so a fresh short wait replaces whatever countdown
      // was running.
      retryCountdown_ = waitFrames(2, rate);
    }
  } else if (state_ == 2) {
    // A countdown of 2 answers no twice and yes on the third check.
    if (retryCountdown_ <= 0) {
      state_ = 1;
      answer = true;
    } else {
      --retryCountdown_;
    }
  } else {
    state_ = 1;
    answer = true;
  }
  previousStable_ = stable;
  return answer;
}

bool AdaptiveLensShading::deferredInitialization(J58ISPDevice& device) {
  auto& p = *parameters_;
  std::uint8_t reply[56] = {};
  for (std::uint32_t index = 0; index < 4; ++index) {
    // The reply overwrites the buffer that carried the command, so header and index are written
    // anew for each row.
    J58ISPCommandHeader(reply, 2593, channel_);
    std::memcpy(reply + 12, &index, 4);
    const std::uint32_t rc = device.ISP_SendCommand(reply, sizeof(reply), 0, 0xFFFFFFFFu);
    if (rc != 0) {
      std::fprintf(stderr, "ERROR: %d, for CISP_CMD_CH_ALS_POLYNOMIAL_GET", static_cast<int>(rc));
      return false;
    }
    std::uint32_t count = 0;
    std::int32_t temperature = 0;
    std::memcpy(&count, reply + 16, 4);
    std::memcpy(&temperature, reply + 20, 4);
    p.tTable[index] = temperature;
    // The coefficients that fit in the reply: 4 of them after its 24-byte head.
    const std::uint32_t fits = std::min<std::uint32_t>({count, 5, (sizeof(reply) - 24) / 8});
    for (std::uint32_t j = 0; j < fits; ++j) {
      std::int64_t fixed = 0;
      std::memcpy(&fixed, reply + 24 + 8 * j, 8);
      // The divisor is 2 to the power 59: a fixed-point value of 2^58 becomes 0.5.
      p.kTable[index][j] = static_cast<float>(static_cast<double>(fixed) / 576460752303423488.0);
    }
  }
  // Returning false leaves needsDeferredInit_ set, so the tables are read again with the next job.
  if (aborted()) {
    std::printf("Aborting ALS deferred initialization\n");
    return false;
  }
  // The same command as in applyLensShading, with 4000 as the temperature until an analysis finds
  // one.
  device.sendSimpleCommand(2591, channel_, {1, 4000}, 20);
  return true;
}

std::uint32_t AdaptiveLensShading::applyLensShading(J58ISPDevice& device) {
  const auto& p = *parameters_;
  std::int32_t t = static_cast<std::int32_t>(currentTemperature_ + 0.5);
  // The limits apply when both are nonzero and in order; std::clamp is undefined for a lower limit
  // above the upper. With an upper limit of 5000, 6500 is sent as 5000.
  if (p.kTMax >= p.kTMin && p.kTMin != 0 && p.kTMax != 0) t = std::clamp(t, p.kTMin, p.kTMax);
  return device.sendSimpleCommand(2591, channel_, {1, static_cast<std::uint32_t>(t)}, 20);
}

// Fills lsStats_ with one white-balanced, shading-corrected colour sample per usable grid node.
// False means that the record or the frame's description does not fit; true can still leave the
// list empty.
bool AdaptiveLensShading::gatherStatistics(const std::uint8_t* frame, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                           const J58ISPFrameMetadata& m) {
  lsStats_.clear();
  LscChannel gr, r, b, gb;
  if (!lscChannel(record_, recordLength_, 0, &gr) || !lscChannel(record_, recordLength_, 1, &r) ||
      !lscChannel(record_, recordLength_, 2, &b) || !lscChannel(record_, recordLength_, 3, &gb)) {
    return false;
  }
  const std::int64_t hw = static_cast<std::int64_t>(width / 2), hh = static_cast<std::int64_t>(height / 2);
  // The gains are fixed point with 4096 as 1.0, which is also the value for a missing field.
  const double wbR = m.read<std::uint16_t>(4, kFirstWBGain).value_or(4096) / 4096.0;
  const double wbG = m.read<std::uint16_t>(4, kFirstWBGain + 2).value_or(4096) / 4096.0;
  const double wbB = m.read<std::uint16_t>(4, kFirstWBGain + 4).value_or(4096) / 4096.0;
  const float black = static_cast<float>(m.read<std::int32_t>(0, kBlackLevel).value_or(0));
  const std::int16_t format = m.read<std::int16_t>(0, kRawFormat).value_or(-1);
  // Formats 0 to 3 mean 8, 10, 12 and 14 bits. The shift then brings samples to the depth in the
  // metadata: 12 bits against 10 gives 2.
  const int bits = format >= 0 && format <= 3 ? 8 + 2 * format : 0;
  const int shift = bits - m.read<std::uint8_t>(0, kLinBits).value_or(0);
  if (shift < 0) return false;  // a depth the frame cannot have: nothing to measure
  const bool unpacked = m.read<std::int16_t>(0, kPackType).value_or(1) == 1;
  // Limited to 3 because it indexes a row of kFp2comp.
  const std::uint32_t firstPix = std::min<std::uint32_t>(m.read<std::uint32_t>(0, kFirstPix).value_or(0), 3);
  if (unpacked && bytesPerRow < width * 2) return false;
  const BayerArray view(reinterpret_cast<const std::uint16_t*>(frame), bytesPerRow / 2, static_cast<std::uint64_t>(hw),
                        static_cast<std::uint64_t>(hh), shift);
  // Margins, in cells, of a frame centred in the record's larger area: a record width of 4032 and
  // a frame width of 3840 give (2016 - 1920) / 2 = 48.
  const std::int64_t dx = (compensatorGet16(record_ + 14) / 2 - hw) / 2, dy = (compensatorGet16(record_ + 16) / 2 - hh) / 2;
  // Tables are row by row with 8192 as 1.0. A node that this channel's grid lacks gets 0, which
  // keeps the lookup inside the table.
  auto gain = [&](const LscChannel& ch, int i, int j) {
    if (i >= ch.countY || j >= ch.countX) return 0.0;
    return compensatorGet16(record_ + kLscGainTableOffset + 2 * (ch.tableOffset + static_cast<std::size_t>(i) * ch.countX + j)) / 8192.0;
  };
  // Walks the inner nodes of the blue grid and leaves out its border.
  for (int i = 1; i + 1 < b.countY; ++i) {
    for (int j = 1; j + 1 < b.countX; ++j) {
      const std::int64_t L = static_cast<std::int64_t>(b.spacingX) * j - dx, I = static_cast<std::int64_t>(b.spacingY) * i - dy;
      float sites[4] = {0, 0, 0, 0};
      // The window covers cells L - 1 to L + 2 and must lie wholly in the frame; otherwise the
      // sites stay 0.
      if (L >= 1 && I >= 1 && L + 3 <= hw && I + 3 <= hh) {
        if (unpacked) {
          BayerArray window;
          // Bounds were tested just above, hence no check here.
          view.DefineSubBayerArray(L - 1, I - 1, 4, 4, window, false);
          window.Average(sites[0], sites[1], sites[2], sites[3]);
        } else {
          std::uint64_t sums[4] = {};
          // The same 4x4 cells as 8x8 pixels: I = 10 reads rows 18 to 25. The start is even, so
          // the parity of row and column names the site.
          for (std::int64_t py = 2 * I - 2; py <= 2 * I + 5; ++py) {
            for (std::int64_t px = 2 * L - 2; px <= 2 * L + 5; ++px) {
              sums[(py % 2) * 2 + (px % 2)] += view.GetPackedPixel(static_cast<std::uint64_t>(px), static_cast<std::uint64_t>(py),
                                                                   static_cast<std::uint16_t>(bits), bytesPerRow);
            }
          }
          for (int s = 0; s < 4; ++s) sites[s] = static_cast<float>(sums[s] >> shift) / 16.0f;
        }
      }
      float ordered[4];
      // Puts the sites in the order R, Gr, Gb, B whatever the first pixel is, then takes off the
      // black level.
      for (int k = 0; k < 4; ++k) ordered[k] = sites[kFp2comp[firstPix][3 - k]] - black;
      const float R = ordered[0], Gr = ordered[1], Gb = ordered[2], B = ordered[3];
      // One colour too dark or too bright rejects the whole node, since ratios between colours are
      // what counts later.
      if (R > 50 && R < 907 && Gr > 50 && Gr < 907 && Gb > 50 && Gb < 907 && B > 50 && B < 907) {
        // White balance gain times shading gain: a red of 400 with gains 2.0 and 1.5 is stored as
        // 1200. Green is the mean of both green sites.
        lsStats_.push_back({static_cast<float>(wbR * R * gain(r, i, j)),
                            static_cast<float>((wbG * Gr * gain(gr, i, j) + wbG * Gb * gain(gb, i, j)) / 2),
                            static_cast<float>(wbB * B * gain(b, i, j)), L, I});
      }
    }
  }
  return true;
}

// Removes samples whose blue to green ratio is outside the limits, then works out each survivor's
// distance from the centre. distances_ and areas_ run parallel to lsStats_, so the list must not
// change after this.
bool AdaptiveLensShading::usable(const J58ISPFrameMetadata& m) {
  const auto& p = *parameters_;
  std::erase_if(lsStats_, [&](const LsData& e) {
    const float ratio = e.green != 0 ? e.blue / e.green : 0;
    // Both limits are exclusive, and the negated form also drops a ratio that is not a number.
    return !(ratio > p.bgMin && ratio < p.bgMax);
  });
  if (lsStats_.size() < p.sMin) return false;
  const std::int32_t bx = binFactor(m.read<std::int16_t>(0, kBinWidth).value_or(0));
  const std::int32_t by = binFactor(m.read<std::int16_t>(0, kBinHeight).value_or(0));
  // A quarter of the pixel size is the centre in cells: 4032 gives 1008.
  const std::int32_t cx = compensatorGet16(record_ + 14) / 4, cy = compensatorGet16(record_ + 16) / 4;
  distances_.clear();
  areas_.clear();
  for (const auto& e : lsStats_) {
    // Binning makes a cell cover more of the sensor, so offsets are scaled back: with code 1, 10
    // cells from the centre count as 20.
    const std::int32_t x = (static_cast<std::int32_t>(e.x) - cx) * bx, y = (static_cast<std::int32_t>(e.y) - cy) * by;
    // Squared in 64 bits, where 32 could overflow.
    const std::int64_t A = static_cast<std::int64_t>(x) * x + static_cast<std::int64_t>(y) * y;
    areas_.push_back(static_cast<double>(A));
    distances_.push_back(std::sqrt(static_cast<double>(A)));
  }
  return true;
}

// Picks the temperature whose correction makes red / blue most even over the frame, as one light
// source would show it.
float AdaptiveLensShading::analyzeVariance(const J58ISPFrameMetadata&) {
  const auto& p = *parameters_;
  double best = 0;
  bool haveBest = false, unique = false;
  std::int32_t bestT = -1;
  for (std::int32_t t : kTSet) {
    if (aborted()) {
      std::printf("Aborting ALS analyze\n");
      return -1;
    }
    float c[5];
    p.Interpolate_kTable(c, static_cast<float>(t));
    double sum = 0, squares = 0;
    for (std::size_t i = 0; i < lsStats_.size(); ++i) {
      const double A = areas_[i], d = distances_[i];
      // Fourth-degree polynomial in the distance d, with A = d * d: c[4] is the constant term and
      // c[0] belongs to d to the fourth.
      const double P = c[4] + c[3] * d + c[2] * A + c[1] * d * A + c[0] * A * A;
      const double v = lsStats_[i].red * P / lsStats_[i].blue;
      sum += v;
      squares += v * v;
    }
    const double n = static_cast<double>(lsStats_.size());
    // Mean of the squares minus the square of the mean: ratios 0.8, 1.0 and 1.2 score about 0.027,
    // three equal ones 0.
    const double score = squares / n - (sum / n) * (sum / n);
    if (!haveBest || score < best) {
      best = score, bestT = t, haveBest = true, unique = true;
    } else if (score == best) {
      unique = false;
    }
  }
  // A tie for the best score gives no answer.
  return haveBest && unique ? static_cast<float>(bestT) : -1;
}

// Scores each candidate by the determinant of the scatter matrix of red, green and blue; the
// smallest means the colours vary most nearly together. ratio receives best / largest, so a value
// near 1 says that the candidates hardly differ.
float AdaptiveLensShading::analyzeCovariance(const J58ISPFrameMetadata&, float* ratio, float lowest, float highest) {
  const auto& p = *parameters_;
  // largest starts just above zero so that the final ratio never divides by zero.
  double best = 0, largest = 1.1754944e-38;
  bool haveBest = false, unique = false;
  std::int32_t bestT = -1;
  const std::size_t n = lsStats_.size();
  std::vector<double> rs(n), gs(n), bs(n);
  for (int i = 0; i < 13; ++i) {
    const std::int32_t t = kTSet[i];
    const std::int32_t next = kTSet[std::min(i + 1, 12)], previous = kTSet[std::max(i - 1, 0)];
    // Keeps candidates whose half-way interval to their neighbours touches the window: 2000 to
    // 3000 leaves 2000, 2500 and 3000, because 3500 - 250 is above 3000.
    if (!(t + (next - t) / 2 > lowest && t - (t - previous) / 2 <= highest)) continue;
    if (aborted()) {
      std::printf("Aborting ALS analyze\n");
      return -1;
    }
    float c[5];
    p.Interpolate_kTable(c, static_cast<float>(t));
    double mr = 0, mg = 0, mb = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double A = areas_[k], d = distances_[k];
      const double P = c[4] + c[3] * d + c[2] * A + c[1] * d * A + c[0] * A * A;
      rs[k] = lsStats_[k].red * P / 1023, gs[k] = lsStats_[k].green / 1023.0, bs[k] = lsStats_[k].blue / 1023.0;
      mr += rs[k], mg += gs[k], mb += bs[k];
    }
    mr /= static_cast<double>(n), mg /= static_cast<double>(n), mb /= static_cast<double>(n);
    // Sums, not averages: the sample count is the same for every candidate, so neither the ranking
    // nor the ratio changes.
    double c00 = 0, c01 = 0, c02 = 0, c11 = 0, c12 = 0, c22 = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double a = rs[k] - mr, b = gs[k] - mg, e = bs[k] - mb;
      c00 += a * a, c01 += a * b, c02 += a * e, c11 += b * b, c12 += b * e, c22 += e * e;
    }
    // Closed-form eigenvalues of a symmetric 3x3 matrix, from its mean diagonal q and its spread
    // s. A diagonal of 1, 2, 6 gives q = 3 and s = 1.53, and l1, l2, l3 come out as 6, 2 and 1.
    const double q = (c00 + c11 + c22) / 3;
    const double pp = ((c00 - q) * (c00 - q) + (c11 - q) * (c11 - q) + (c22 - q) * (c22 - q) + 2 * (c01 * c01 + c02 * c02 + c12 * c12)) / 6;
    const double s = std::sqrt(pp);
    const double a00 = c00 - q, a11 = c11 - q, a22 = c22 - q;
    const double det = a00 * (a11 * a22 - c12 * c12) - c01 * (c01 * a22 - c12 * c02) + c02 * (c01 * c12 - a11 * c02);
    const double h = det / 2;
    // acos needs an argument within -1 to 1, which rounding can exceed, and s is 0 when the three
    // eigenvalues are equal; both cases use an angle of 0.
    double phi = std::fabs(h) <= std::fabs(s * pp) && s * pp != 0 ? std::acos(h / (s * pp)) / 3 : 0;
    if (phi < 0) phi += M_PI / 3;
    const double l1 = q + 2 * s * std::cos(phi);
    const double l2 = q - s * (std::cos(phi) - std::sqrt(3.0) * std::sin(phi));
    const double l3 = q - s * (std::cos(phi) + std::sqrt(3.0) * std::sin(phi));
    // A vanishing eigenvalue ends the whole analysis without an answer, not just this candidate.
    if (std::fabs(l1) <= 1e-12 || std::fabs(l2) <= 1e-12 || std::fabs(l3) <= 1e-12) return -1;
    const double score = l1 * l2 * l3;
    largest = std::max(largest, score);
    if (!haveBest || score < best) {
      best = score, bestT = t, haveBest = true, unique = true;
    } else if (score == best) {
      unique = false;
    }
  }
  // Past this point the answer is sure; before it the caller's ratio is left unwritten.
  if (!(haveBest && unique)) return -1;
  *ratio = static_cast<float>(best / largest);
  return static_cast<float>(bestT);
}

float AdaptiveLensShading::analyze(int algorithm, const std::uint8_t* frame, std::size_t width, std::size_t height,
                                   std::size_t bytesPerRow, const J58ISPFrameMetadata& m) {
  if (aborted()) {
    std::printf("Aborting ALS analyze\n");
    return -1;
  }
  if (algorithm < 1 || algorithm > 3) return -1;
  // Order matters: usable filters what gatherStatistics collected and prepares the distances that
  // both analyses read.
  if (!gatherStatistics(frame, width, height, bytesPerRow, m) || !usable(m)) return -1;
  float t = -1, ratio = 0;
  if (algorithm == 1) {
    t = analyzeVariance(m);
  } else if (algorithm == 2) {
    t = analyzeCovariance(m, &ratio, 2000, 8000);
    // Best and largest score within 15 percent means that no candidate stands out, so the result
    // is dropped: 0.9 is refused, 0.5 is kept.
    if (t > 0 && ratio > 0.85f && ratio < 1.15f) t = -1;
  } else {
    // Nothing feeds the ambient counters: the window of a ratio of 0.4, 2000 to 3000 K.
    const float rho = 0.4f;
    t = analyzeCovariance(m, &ratio, 2000, 3000);
    if (t > 0) {
      const float q = lastAmbientRatio_ / rho;
      // Once a result has been accepted here, q is 0.4 / 0.4 = 1, so from then on the flatness of
      // the scores alone decides.
      if (q > 0.85f && q < 1.15f && ratio > 0.85f && ratio < 1.15f) {
        t = -1;
      } else {
        lastAmbientRatio_ = rho;
      }
    }
  }
  if (t < 0) return t;
  const std::uint32_t lux = m.read<std::uint32_t>(2, kLux).value_or(0);
  // Bright scenes limit the temperature: 6500 at a lux value of 17000 becomes 5500. The last
  // value, 8000, is the highest candidate and so limits nothing.
  const float cap = lux >= 20000 ? 4500.f : lux >= 18000 ? 5000.f : lux >= 16000 ? 5500.f : 8000.f;
  return std::min(t, cap);
}

void AdaptiveLensShading::compensate(const std::uint8_t* frame, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                     J58ISPDevice& device, const J58ISPFrameMetadata& m, const std::uint8_t* record,
                                     std::size_t recordLength) {
  if (record == nullptr || recordLength < kLscGainTableOffset) return;
  // Borrowed, not copied: the record must stay in place while the analysis runs.
  record_ = record;
  recordLength_ = recordLength;
  // Must precede the initialization and applyLensShading, which address their commands to this
  // channel.
  std::memcpy(&channel_, record + 8, 4);
  lsStats_.reserve(static_cast<std::size_t>(compensatorGet16(record + 54 + 14)) * compensatorGet16(record + 54 + 16));
  // Returns with state_ untouched, so nextState goes on asking for a frame. The failed
  // initialization below does the same.
  if (m.read<std::uint8_t>(2, kBracketing).value_or(0) || m.read<std::uint8_t>(0, kFlashCapture).value_or(0)) return;
  if (needsDeferredInit_) {
    if (!deferredInitialization(device)) {
      std::fprintf(stderr, "ALS ERROR: deferredInitialization failed\n");
      return;
    }
    needsDeferredInit_ = false;
  }
  const auto& p = *parameters_;
  const std::uint32_t rate = m.read<std::uint32_t>(0, field::kFrameRate).value_or(7680);
  const float t = analyze(p.kALSAlgorithm, frame, width, height, bytesPerRow, m);
  // A result brings the long wait before the next attempt, no result the short one, both scaled to
  // the frame rate.
  if (t >= 0) {
    currentTemperature_ = static_cast<std::int32_t>(t);
    applyLensShading(device);
    retryCountdown_ = waitFrames(p.kCompensateRetryCountReloadLong, rate);
  } else {
    retryCountdown_ = waitFrames(p.kCompensateRetryCountReloadShort, rate);
  }
  state_ = 2;
}

J58ISPImageCompensator::J58ISPImageCompensator(J58ISPDevice* device, J58ISPFrameReceiver* receiver, std::uint32_t setfileIndex,
                                               std::uint32_t modeFlags)
    : device_(device), receiver_(receiver), setfileIndex_(setfileIndex), modeFlags_(modeFlags) {}

J58ISPImageCompensator::~J58ISPImageCompensator() {
  if (runState_ != 0) deactivate();
}

std::uint32_t J58ISPImageCompensator::activate() {
  if (runState_ != 0) return 0xE00002D5;
  {
    std::lock_guard lock(mutex_);
    // Clears what an earlier deactivate left behind; a remaining quit command would end the new
    // worker at once.
    abort_ = false;
    command_ = 0;
    metadata_.reset();
    raw_.reset();
  }
  thread_ = std::thread([this] { worker(); });
  runState_ = 1;
  return 0;
}

std::uint32_t J58ISPImageCompensator::deactivate() {
  if (runState_ == 0) return 0xE00002D7;
  // Set before taking the mutex, which the worker holds for the whole job, so that the analysis
  // can stop early.
  abort_ = true;
  for (;;) {
    std::unique_lock lock(mutex_);
    // A job that is queued but not yet taken must not be overwritten by the quit command;
    // unlocking and sleeping lets the worker pick it up.
    if (command_ != 1) {
      command_ = 2;
      cond_.notify_all();
      break;
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (thread_.joinable()) thread_.join();
  // After the join, because a finishing job sets runState_ to 1.
  runState_ = 0;
  return 0;
}

// Decides on the caller's thread whether this frame is wanted and, if so, passes both buffers to
// the worker. The busy test comes first, which keeps the lens shading state from being used by two
// threads at once.
std::uint32_t J58ISPImageCompensator::checkForWork(std::shared_ptr<SurfaceBuffer> metadata, std::shared_ptr<SurfaceBuffer> raw) {
  if (runState_ == 2) return 0xE00002D5;
  if (runState_ == 0) return 0xE00002D7;
  {
    J58ISPFrameMetadata record(metadata, platform::camera::kLockReadOnly);
    // Bit 0 of modeFlags_ turns lens shading on; bit 2 of pendingWork_ tells the worker that it is
    // due.
    if ((modeFlags_ & 1) && lensShading_.shouldCompensate(record)) pendingWork_ |= 4;
  }
  if (receiver_) receiver_->SetNumFramesUntilNextImageCompensatorCheckForWork(1);
  if (pendingWork_ == 0) return 0xE00002D8;
  if (abort_) return 0;
  std::lock_guard lock(mutex_);
  // A deactivation that got in first keeps its quit command.
  if (abort_ || command_ == 2) return 0;
  metadata_ = std::move(metadata);
  raw_ = std::move(raw);
  command_ = 1;
  // Set under the mutex: the worker sets it back to 1 at the end of the job, and a later write
  // here could undo that.
  runState_ = 2;
  cond_.notify_all();
  return 0;
}

void J58ISPImageCompensator::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The mutex is released only in this wait, so a job runs from start to end with it held.
    cond_.wait(lock, [&] { return command_ != 0; });
    if (command_ == 2) break;
    // The setfile is read with the first job and kept until the thread ends; if no record is
    // found, the next job tries again.
    if (record_ == nullptr) {
      std::uint32_t size = 0;
      std::uint32_t rc = device_->ISP_GetSetfileSize(setfileIndex_, &size);
      if (rc != 0) {
        std::printf("error: ISP_GetSetfileSize failed: 0x%08X\n", rc);
      } else {
        rc = device_->ISP_CopySetfile(setfileIndex_, size, &setfile_);
        if (rc != 0) std::printf("error: ISP_CopySetfile failed: 0x%08X\n", rc);
      }
      if (setfile_.size() >= 20) {
        std::uint32_t count = 0;
        std::memcpy(&count, setfile_.data() + 16, 4);
        std::size_t at = 20;
        // After a 20-byte head come entries of a 4-byte length and that many bytes: one of length
        // 100 at 20 puts the next at 124. An entry that runs past the end stops the search.
        for (std::uint32_t i = 0; i < count && at + 4 <= setfile_.size(); ++i) {
          std::uint32_t length = 0;
          std::memcpy(&length, setfile_.data() + at, 4);
          if (length > setfile_.size() - at - 4) break;
          // The length test makes sure that the two bytes compared, at offset 4 of the entry's
          // content, belong to it.
          if (length >= 6 && compensatorGet16(setfile_.data() + at + 8) == 0xC003) {
            // Points into setfile_, which must therefore stay unchanged as long as record_ is set.
            record_ = setfile_.data() + at + 4;
            recordLength_ = length;
            break;
          }
          at += 4 + length;
        }
      }
      if (record_ == nullptr) setfile_.clear();
    }
    {
      J58ISPFrameMetadata record(metadata_, platform::camera::kLockReadOnly);
      // Locked before the base address is read, and unlocked below with the same flags on both
      // paths.
      raw_->lockBaseAddress(platform::camera::kLockReadOnly);
      const std::uint8_t* base = raw_->planeBaseAddress(0);
      const std::size_t width = static_cast<std::size_t>(raw_->width()), height = static_cast<std::size_t>(raw_->height());
      const std::size_t row = raw_->planeBytesPerRow(0);
      if (base && width && height && row) {
        // Lets the analysis see a deactivation that arrives in the middle of the job.
        lensShading_.setAbortFlag(&abort_);
        if (!abort_ && (pendingWork_ & 4)) lensShading_.compensate(base, width, height, row, *device_, record, record_, recordLength_);
      } else {
        std::fprintf(stderr, "buffer not OK: pBuf = %p, w,h=%zu,%zu, bytesPerRow=%zu\n", static_cast<const void*>(base), width,
                     height, row);
      }
      raw_->unlockBaseAddress(platform::camera::kLockReadOnly);
    }
    pendingWork_ = 0;
    // Gives up the buffers before the job counts as finished, so an idle compensator holds no
    // frames.
    metadata_.reset();
    raw_.reset();
    if (receiver_) receiver_->SetNumFramesUntilNextImageCompensatorCheckForWork(1);
    // Without this the wait above would return at once and run the job again with the buffers
    // gone.
    command_ = 0;
    // Last, because it lets checkForWork in again, which reads and sets pendingWork_.
    runState_ = 1;
  }
  // Cleared together with record_, which would otherwise point into freed data when a new worker
  // starts.
  setfile_.clear();
  record_ = nullptr;
}

}  // namespace J58ISP
