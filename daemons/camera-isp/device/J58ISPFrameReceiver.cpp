/*
 * Runs one camera channel's traffic with the ISP firmware: it lends the firmware surfaces from a
 * set of buffer pools, takes them back on completion, and hands finished frames to the client's
 * callbacks. A real-time thread waits on the completion port and calls FrameDone, which swaps each
 * returned buffer for a fresh one, reads frame time and losses from the metadata buffer, and
 * attaches that metadata to the images. startReceive and stopReceive bracket the streaming; a
 * second thread publishes temperature and focus notifications. The pool list changes under
 * poolLock_ and then frameDoneLock_, taken in that order, because FrameDone holds only the second.
 * Records in outstanding_ keep lent surfaces alive and point at their pool by raw pointer, so a
 * pool has to outlive its records.
 */
#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"

#include "daemons/camera-isp/device/J58ISPCommands.h"
#include "daemons/camera-isp/device/J58ISPTrace.h"
#include "daemons/camera-isp/device/J58ISPMotionManager.h"
#include "daemons/camera-isp/device/J58ISPThreadPriority.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>

#include "daemons/camera-isp/device/J58ISPImageCompensator.h"
#include "daemons/camera-isp/device/J58ISPPreferences.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace J58ISP {

namespace isp = platform::ispdriver;
namespace camera = platform::camera;

namespace {

// These are the pool type numbers, and the same number travels to the client as the type of a
// delivered entry. Types 4 and 19 are also handled below, written as bare numbers.
constexpr std::uint32_t kRoleMain = 0, kRoleRaw = 1, kRoleMeta = 2, kRoleFace = 3, kRoleSpare = 5, kRoleVideo6 = 6,
                        kRoleStill = 7, kRoleCaptureMeta = 8, kRoleCapture2 = 9, kRoleVideo10 = 10;

// Shared by the receivers of the process, so that each new port number differs in its low byte
// until 256 receivers have been created.
std::atomic<std::uint32_t> gNextPort{1};

// Tells FrameDone whether a recycled buffer counts as a lost video frame, which keeps the video
// frame number moving even though no image is delivered.
bool isVideo(std::uint32_t type) { return type == 0 || type == 1 || type == 6 || type == 10; }

// Indexed by the table number from colourBars, then by bar: 0 is white, 3 green, 5 red, 6 blue and
// 7 black. Each entry is luma, Cb, Cr. The pattern writers pick bars by these positions, so the
// order within a row matters.
const BarValue kBars[8][8] = {
    // Rec709 75, Rec709 100, SMPTE170M 75, SMPTE170M 100, then the full-range four.
    {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52}, {63, 193, 204}, {51, 109, 212}, {28, 212, 120}, {16, 128, 128}},
    {{235, 128, 128}, {219, 16, 138}, {188, 154, 16}, {173, 42, 26}, {78, 214, 230}, {63, 102, 240}, {32, 240, 118}, {16, 128, 128}},
    {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58}, {84, 184, 198}, {65, 100, 212}, {35, 212, 114}, {16, 128, 128}},
    {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34}, {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128}},
    {{191, 128, 128}, {177, 32, 137}, {151, 150, 32}, {137, 54, 41}, {54, 202, 215}, {41, 106, 224}, {14, 224, 119}, {0, 128, 128}},
    {{255, 128, 128}, {236, 0, 139}, {201, 157, 0}, {182, 29, 12}, {73, 227, 244}, {54, 99, 255}, {18, 255, 116}, {0, 128, 128}},
    {{191, 128, 128}, {169, 32, 144}, {134, 160, 32}, {112, 64, 48}, {79, 192, 208}, {57, 96, 224}, {22, 224, 112}, {0, 128, 128}},
    {{255, 128, 128}, {226, 0, 149}, {179, 171, 0}, {150, 43, 21}, {105, 213, 235}, {76, 85, 255}, {29, 255, 107}, {0, 128, 128}},
};

// Maps step s, 0 to 31, onto the luma range. Full range truncates and video range rounds: step 16
// gives 255*16/31 = 131 in full range and 113.03 + 16 = 129 in video range. Steps 0 and 31 land
// exactly on the ends, 0 and 255 or 16 and 235.
std::uint8_t greyStep(int s, bool fullRange) {
  return fullRange ? static_cast<std::uint8_t>(255 * s / 31)
                   : static_cast<std::uint8_t>(std::lround(219.0 * s / 31 + 16));
}

// Linear blend from a (u = 0) to b (u = 1). u has to stay within 0 to 1 or the result can leave
// the byte range. mix(16, 235, 0.5) is 125.5, which rounds to 126.
std::uint8_t mix(std::uint8_t a, std::uint8_t b, double u) {
  return static_cast<std::uint8_t>(std::lround((1 - u) * a + u * b));
}

}  // namespace

// Builds the table number from three independent choices: full range adds 4, SMPTE 170M adds 2,
// 100% bars add 1. Full range, SMPTE 170M at 75% is 4 + 2 + 0 = 6. The result points at eight
// entries in static storage, so callers don't free it.
const BarValue* colourBars(bool rec709, bool fullRange, bool full100) {
  const int table = (fullRange ? 4 : 0) + (rec709 ? 0 : 2) + (full100 ? 1 : 0);
  return kBars[table];
}

// Draws over the top of a packed 4:2:2 image, four bytes (Y, Cb, Y, Cr) for two pixels, and leaves
// the rows below as they were. At height 1080 the bands take 3 * 45 + 4 * 22 = 223 rows. An odd
// last column is not touched, and rowBytes must cover at least words * 4 bytes.
void InsertTestPattern(std::uint8_t* base, int width, int height, std::size_t rowBytes, bool rec709, bool fullRange) {
  if (base == nullptr || width < 2 || height < 1) return;
  const int words = width / 2;
  const BarValue* bars100 = colourBars(rec709, fullRange, true);
  const BarValue* bars75 = colourBars(rec709, fullRange, false);
  int row = 0;
  // Has the callback draw one row, copies it into the rest of the band and moves row on, so the
  // bands stack downwards. Copying stops at the image's height. A band of zero rows is skipped, as
  // with height / 48 on an image under 48 rows.
  auto band = [&](int rows, const std::function<void(std::uint8_t*)>& first) {
    if (rows <= 0 || row >= height) return;
    std::uint8_t* start = base + static_cast<std::size_t>(row) * rowBytes;
    first(start);
    for (int r = 1; r < rows && row + r < height; ++r) std::memcpy(start + static_cast<std::size_t>(r) * rowBytes, start, static_cast<std::size_t>(words) * 4);
    row += rows;
  };
  auto barsRow = [&](const BarValue* bars) {
    // Captures by value because bars is a parameter of the enclosing lambda and is gone by the
    // time band calls the result.
    return [=](std::uint8_t* out) {
      for (int j = 0; j < words; ++j) {
        // Spreads eight bars over the width without a remainder to handle: with 960 words (1920
        // pixels) words 0 to 119 give bar 0 and word 959 gives bar 7.
        const BarValue& v = bars[8 * j / words];
        out[4 * j] = v.y, out[4 * j + 1] = v.cb, out[4 * j + 2] = v.y, out[4 * j + 3] = v.cr;
      }
    };
  };
  band(height / 24, barsRow(bars100));
  band(height / 24, barsRow(bars75));
  band(height / 24, [&](std::uint8_t* out) {
    for (int j = 0; j < words; ++j) {
      // A staircase of 32 greys. Chroma stays at 128, the neutral value, so only luma varies
      // across the row.
      const std::uint8_t y = greyStep(32 * j / words, fullRange);
      out[4 * j] = y, out[4 * j + 1] = 128, out[4 * j + 2] = y, out[4 * j + 3] = 128;
    }
  });
  // Four ramps from black at the left edge to white, red, green and blue at the right, all taken
  // from the 100% table.
  const BarValue ends[4] = {bars100[0], bars100[5], bars100[3], bars100[6]};
  for (const BarValue& end : ends) {
    band(height / 48, [&](std::uint8_t* out) {
      const BarValue& black = bars100[7];
      for (int j = 0; j < words; ++j) {
        // Dividing by words - 1 makes the last word reach the end colour exactly. An image one
        // word wide would divide by zero, so it stays at black.
        const double u = words > 1 ? static_cast<double>(j) / (words - 1) : 0;
        out[4 * j] = mix(black.y, end.y, u), out[4 * j + 1] = mix(black.cb, end.cb, u);
        out[4 * j + 2] = mix(black.y, end.y, u), out[4 * j + 3] = mix(black.cr, end.cr, u);
      }
    });
  }
}

// The same pattern for a luma plane with an interleaved Cb/Cr plane of half the height. Work goes
// in pairs of rows and pairs of pixels, since each chroma pair covers a 2 by 2 block. At height
// 1080 the bands take 3 * 46 + 4 * 22 = 226 rows.
void InsertTestPattern_YCbCr_420_Y_UV(std::uint8_t* luma, std::uint8_t* chroma, int width, int height, std::size_t lumaRowBytes,
                                      std::size_t chromaRowBytes, bool rec709, bool fullRange) {
  if (luma == nullptr || chroma == nullptr || width < 2 || height < 2) return;
  const BarValue* bars100 = colourBars(rec709, fullRange, true);
  const BarValue* bars75 = colourBars(rec709, fullRange, false);
  const int pairs = width / 2;
  int row = 0;  // luma rows, always even
  auto band = [&](int rows, const std::function<BarValue(int)>& pixelOfPair) {
    // An odd band would leave row odd, and the next band would then share a chroma row with this
    // one.
    rows &= ~1;
    for (int r = 0; r < rows && row + r + 1 < height + 1 && row + r < height; r += 2) {
      std::uint8_t* y0 = luma + static_cast<std::size_t>(row + r) * lumaRowBytes;
      // One chroma row serves two luma rows: luma rows 46 and 47 both use chroma row 23.
      std::uint8_t* c = chroma + static_cast<std::size_t>((row + r) / 2) * chromaRowBytes;
      for (int p = 0; p < pairs; ++p) {
        const BarValue v = pixelOfPair(p);
        y0[2 * p] = y0[2 * p + 1] = v.y;
        c[2 * p] = v.cb, c[2 * p + 1] = v.cr;
      }
      // With an odd image height the last pair has only one luma row, so the copy must not write a
      // second.
      if (row + r + 1 < height) std::memcpy(y0 + lumaRowBytes, y0, static_cast<std::size_t>(pairs) * 2);
    }
    row += rows;
  };
  // Rounds an odd count up to even and keeps an even one: 45 becomes 46 and 44 stays 44.
  const int barRows = (height / 24 + 1) & ~1;
  band(barRows, [&](int p) { return bars100[8 * p / pairs]; });
  band(barRows, [&](int p) { return bars75[8 * p / pairs]; });
  band(barRows, [&](int p) {
    const std::uint8_t y = greyStep(32 * p / pairs, fullRange);
    return BarValue{y, 128, 128};
  });
  // Two thirds of the height in 32nds, then made even: for 1080 that is 720 / 32 = 22 rows a
  // strip.
  const int stripRows = ((2 * height / 3) / 32 + 1) & ~1;
  const BarValue ends[4] = {bars100[0], bars100[5], bars100[3], bars100[6]};
  for (const BarValue& end : ends) {
    band(stripRows, [&](int p) {
      const double u = pairs > 1 ? static_cast<double>(p) / (pairs - 1) : 0;
      const BarValue& black = bars100[7];
      return BarValue{mix(black.y, end.y, u), mix(black.cb, end.cb, u), mix(black.cr, end.cr, u)};
    });
  }
}

// Records the pool's shape only. No surface memory exists until activatePool, and allocateBuffer
// fails with kIOReturnNoResources before that.
J58ISPFrameReceiverBufferPool::J58ISPFrameReceiverBufferPool(std::uint32_t type_, int width_, int height_, int bottom, int right,
                                                             std::uint32_t format_, bool fullRange_, int rowAlignment_,
                                                             int planeAlignment_, int poolSize_, std::uint32_t cacheMode_,
                                                             int queuedCount_, std::uint32_t flags_, std::string name_)
    : type(type_), width(width_), height(height_), bottomExtension(bottom), rightExtension(right), format(format_),
      fullRange(fullRange_), rowAlignment(rowAlignment_), planeAlignment(planeAlignment_), poolSize(poolSize_),
      cacheMode(cacheMode_), queuedCount(queuedCount_), flags(flags_), name(std::move(name_)) {}

bool J58ISPFrameReceiverBufferPool::active() const {
  std::lock_guard lock(lock_);
  return pool_ != nullptr;
}

// Creates the surface pool. A second call on an active pool succeeds and changes nothing. A failed
// creation leaves the pool inactive, so the call can be repeated.
std::uint32_t J58ISPFrameReceiverBufferPool::activatePool() {
  std::lock_guard lock(lock_);
  if (pool_) return 0;
  // Metadata and face pools hold plain bytes: a one-byte-a-pixel row of their size.
  const bool bytes = type == 2 || type == 3 || type == 8;
  auto pool = J58ISPCreateCVBufferPool(width, height, bottomExtension, rightExtension, bytes ? 6u : format, poolSize,
                                       bytes ? false : fullRange, rowAlignment, planeAlignment, cacheMode, false, flags, 0,
                                       0.0f, name, -1);
  if (!pool) return isp::kIOReturnError;
  // The surface size is known only from the created pool. startReceive sends it to the firmware
  // for the metadata pools, so activation has to come first.
  surfaceSize = pool->surfaceSize();
  threshold_ = poolSize;
  pool_ = std::move(pool);
  return 0;
}

// Drops this object's hold on the surface pool. An inactive pool answers kNotPermitted rather than
// success.
std::uint32_t J58ISPFrameReceiverBufferPool::deactivatePool() {
  std::lock_guard lock(lock_);
  if (!pool_) return kNotPermitted;
  pool_.reset();
  return 0;
}

// Hands out one buffer, with threshold_ as the limit passed to the surface pool. *buffer is
// written only on success. FrameDone relies on the failure return to recycle the buffer that just
// came back.
std::uint32_t J58ISPFrameReceiverBufferPool::allocateBuffer(std::shared_ptr<SurfaceBuffer>* buffer) {
  if (buffer == nullptr) return isp::kIOReturnBadArgument;
  std::lock_guard lock(lock_);
  if (!pool_) return isp::kIOReturnNoResources;
  // A count changed by ModifyBufferCount is picked up here, at the next allocation: going from 8
  // to 10 buffers raises the minimum at once, while threshold_ stays 8 until this point.
  if (thresholdChanged) {
    threshold_ = poolSize;
    thresholdChanged = false;
  }
  auto made = pool_->createBuffer(threshold_);
  if (!made) return isp::kIOReturnNoMemory;
  *buffer = std::move(made);
  return 0;
}

// Grows or shrinks an active pool by delta. A result of zero or fewer buffers is refused: size 4
// with delta -4 fails, -3 leaves 1. poolSize moves only after the surface pool has accepted the
// new minimum, so a failure leaves the old count in force.
std::uint32_t J58ISPFrameReceiverBufferPool::ModifyBufferCount(int delta) {
  std::lock_guard lock(lock_);
  if (!pool_) return isp::kIOReturnNoResources;
  if (delta == 0) return 0;
  if (poolSize + delta <= 0) return isp::kIOReturnBadArgument;
  if (!pool_->setMinimumBufferCount(poolSize + delta)) return isp::kIOReturnNoMemory;
  poolSize += delta;
  thresholdChanged = true;
  return 0;
}

// On success the caller owns the receiver and gives it back through DestroyJ58ISPFrameReceiver.
// Once the receiver argument has proved non-null, any failure leaves *params.receiver null.
std::uint32_t CreateJ58ISPFrameReceiver(const J58ISPFrameReceiverCreationParamsStruct& params) {
  if (params.receiver == nullptr) return isp::kIOReturnBadArgument;
  *params.receiver = nullptr;
  if (params.device == nullptr) return isp::kIOReturnError;
  auto receiver = std::make_unique<J58ISPFrameReceiver>(params.device, params);
  // The constructor has already started its threads here. Returning early destroys the unique_ptr,
  // and the destructor stops and joins them. Channels 0 to 4 are accepted.
  if (receiver->channel() > 4 || !receiver->valid()) return isp::kIOReturnError;
  *params.receiver = receiver.release();
  return 0;
}

std::uint32_t DestroyJ58ISPFrameReceiver(J58ISPFrameReceiver* receiver) {
  delete receiver;
  return 0;
}

// Copies the client's settings, then starts the poster thread, the completion port and the
// real-time thread in that order. The threads come last because their loops use members set above.
J58ISPFrameReceiver::J58ISPFrameReceiver(J58ISPDevice* device, const J58ISPFrameReceiverCreationParamsStruct& params)
    : device_(device), channel_(params.channel) {
  faceFlags_ = static_cast<std::uint32_t>(J58ISPGetCFPreferenceNumber("SmileAndBlinkFD", kPreferenceDomain, 0));
  tnrEnable_ = params.tnrEnable;
  tnrOption_ = params.tnrOption;
  frameCallback_ = params.frameCallback;
  frameUser_ = params.frameUser;
  messageCallback_ = params.messageCallback;
  messageUser_ = params.messageUser;
  maximumFrameRate_ = params.maximumFrameRate;
  minimumFrameRate_ = params.minimumFrameRate;
  compensatorMode_ = params.compensatorMode;
  // With mode 0 there is no compensator, and the later uses of compensator_ test for that.
  if (compensatorMode_ != 0) compensator_ = std::make_unique<J58ISPImageCompensator>(device, this, channel_, compensatorMode_);
  std::uint32_t frequency = 0;
  // A zero factor marks the ISP clock frequency as unknown. It is passed on wherever ISP times are
  // turned into host times.
  if (device_->GetISPCounterFrequency(&frequency, &clockFactor_) != 0) clockFactor_ = 0;
  // Channels above 4 have no slot entry. Position 0 matches none of the codes below, so such a
  // channel gets no notification names.
  const std::uint32_t position = channel_ < 5 ? device_->platformInfo().slots[channel_].position : 0;
  // A name left empty switches off its notifications: a front sensor publishes temperature but no
  // focus state, and an infrared one publishes neither but gets the watchdog commands.
  if (position == fourCC("frnt")) {
    temperatureName_ = "com.orvek.isp.frontsensortemperature";
  } else if (position == fourCC("rear")) {
    temperatureName_ = "com.orvek.isp.backsensortemperature";
    focusName_ = "com.orvek.isp.focusing";
  } else if (position == fourCC("retl")) {
    temperatureName_ = "com.orvek.isp.backtelesensortemperature";
    focusName_ = "com.orvek.isp.backtelefocusing";
  } else if (position == fourCC("firc")) {
    frontInfrared_ = true;
  }
  poster_ = std::thread([this] { posterLoop(); });
  // The low 20 bits of the process id sit above an 8-bit counter: process 1234 (0x4D2) with
  // counter 1 gives port 0x4D201.
  port_ = device_->ISP_CreateCompletionPort((static_cast<std::uint32_t>(::getpid()) & 0xFFFFFu) << 8 | (gNextPort++ & 0xFF));
  // run waits on port_ without testing it, so the thread starts only when the port exists.
  if (port_) realtime_ = std::thread([this] { run(realtimeStop_); });
}

// Teardown goes from the outside in. stopReceive needs the real-time thread alive to take
// returning buffers, so that thread is joined only afterwards. The compensator and poster follow,
// and the buffers and pools go last, when no thread of this object can reach them.
J58ISPFrameReceiver::~J58ISPFrameReceiver() {
  if (receiving_) stopReceive();
  realtimeStop_ = true;
  if (realtime_.joinable()) realtime_.join();
  // Frames still on the post-processing queue use this receiver.
  if (postProcessingQueue_) postProcessingQueue_->sync([] {});
  compensator_.reset();
  // Queued before posterStop_ is set. The poster loop empties its queue before leaving, so this
  // last focus state still goes out.
  if (!focusName_.empty()) post(focusName_, 0);
  {
    // The flag changes under the lock so that the poster cannot test it, miss the change and then
    // sleep through the wake-up.
    std::lock_guard lock(posterLock_);
    posterStop_ = true;
  }
  posterWake_.notify_all();
  if (poster_.joinable()) poster_.join();
  {
    std::lock_guard lock(frameDoneLock_);
    // Records go before the pools because each points at its pool.
    outstanding_.clear();
    savedFace_.reset();
    pools_.clear();
    removedPools_.clear();
  }
  // The driver keeps the mappings of the freed surfaces until asked to let them go.
  (void)device_->ISP_FlushInactiveDARTMappings();
}

// Publishes queued name and state pairs one at a time, in the order post received them. The queue
// lock is held only while taking an entry, so post never waits for the notification calls.
void J58ISPFrameReceiver::posterLoop() {
  for (;;) {
    std::pair<std::string, std::uint64_t> next;
    {
      std::unique_lock lock(posterLock_);
      posterWake_.wait(lock, [&] { return posterStop_ || !posts_.empty(); });
      // An empty queue after waking means stop was requested. With entries left the loop carries
      // on, so nothing queued is dropped at shutdown.
      if (posts_.empty()) return;
      next = std::move(posts_.front());
      posts_.pop_front();
    }
    auto registration = platform::notify::registerCheck(next.first);
    if (registration.ok()) {
      // The state is set before the post so that a listener woken by the notification reads the
      // new value. setState needs a registration token, which is given back straight after.
      platform::notify::setState(registration.token, next.second);
      platform::notify::post(next.first);
      platform::notify::cancel(registration.token);
    }
  }
}

// Only queues the pair and wakes the poster thread, which keeps notification calls off the
// real-time thread that calls this for each temperature or focus change.
void J58ISPFrameReceiver::post(std::string name, std::uint64_t state) {
  {
    std::lock_guard lock(posterLock_);
    posts_.emplace_back(std::move(name), state);
  }
  posterWake_.notify_one();
}

// Steady clock, so changes to the wall clock do not disturb the no-data deadline or the
// temperature and watchdog intervals.
std::uint64_t J58ISPFrameReceiver::nowNanoseconds() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Calls the client on the calling thread, and does nothing when no message callback is set.
void J58ISPFrameReceiver::message(std::uint32_t code, std::uint32_t a, std::uint32_t b) {
  if (messageCallback_) messageCallback_(code, a, b, nullptr, nullptr, nullptr, messageUser_);
}

// A null fn turns delivery off: FrameDone tests the pointer before each call.
std::uint32_t J58ISPFrameReceiver::registerFrameReceiveCallback(J58ISPFrameReceiveCallback fn, void* user) {
  frameCallback_ = fn;
  frameUser_ = user;
  return 0;
}

std::uint32_t J58ISPFrameReceiver::registerMessageCallback(J58ISPMessageCallback fn, void* user) {
  messageCallback_ = fn;
  messageUser_ = user;
  return 0;
}

// Can succeed only once per receiver, since the queue's existence marks it as registered. From
// then on FrameDone sends deliveries through the serial queue, so the frame callback also moves
// from the real-time thread to that queue.
std::uint32_t J58ISPFrameReceiver::registerFramePostProcessingCallback(J58ISPFramePostProcessingCallback fn, void* user) {
  std::lock_guard lock(frameDoneLock_);
  if (postProcessingQueue_) return kNotPermitted;
  postProcessing_ = fn;
  postProcessingUser_ = user;
  postProcessingQueue_ = platform::dispatch::Queue::serial(kPostProcessingQueueName);
  return 0;
}

// Replaces the value read from the preferences. startReceive passes the flags on when it starts
// face detection.
std::uint32_t J58ISPFrameReceiver::SetFDFeatureFlags(std::uint32_t flags) {
  faceFlags_ = flags;
  return 0;
}

std::uint32_t J58ISPFrameReceiver::SetFDMode(std::uint8_t mode) {
  faceMode_ = mode;
  return 0;
}

// Accepts 0, 1 and 2. FrameDone tests only for non-zero, which makes it draw the test pattern over
// main frames.
std::uint32_t J58ISPFrameReceiver::setDiagnosticsMode(std::uint32_t mode) {
  if (mode > 2) return isp::kIOReturnBadArgument;
  diagnosticsMode_ = mode;
  return 0;
}

// Keeps a private copy of the caller's dictionary, so the caller may change or release its own
// afterwards. options_.dictionary points into that copy and optionsDictionary_ keeps it alive, so
// the two must change together under the lock.
std::uint32_t J58ISPFrameReceiver::SetMetaDataOptions(const J58ISPMetaDataOptionsStruct& options) {
  auto dictionary = options.dictionary ? std::make_shared<const platform::Dictionary>(*options.dictionary) : nullptr;
  std::lock_guard lock(optionsLock_);
  options_ = options;
  // Has to come before the move below, which leaves dictionary empty.
  options_.dictionary = dictionary.get();
  optionsDictionary_ = std::move(dictionary);
  return 0;
}

// When set, FrameDone builds and attaches the metadata dictionary itself, before the client sees
// the frame.
std::uint32_t J58ISPFrameReceiver::EnableMetaDataDictionaryCreationOnRealTimeThread(bool flag) {
  dictionaryOnRealTimeThread_ = flag;
  return 0;
}

// When set, startReceive starts the camera before it activates and queues the pools instead of
// after.
std::uint32_t J58ISPFrameReceiver::SendFWStartCmdBeforeDeliveringBuffers(bool flag) {
  startCameraFirst_ = flag;
  return 0;
}

// Times below two seconds are raised to it: 0.5 becomes 2.0. A deadline already running is moved
// to the new duration at once.
std::uint32_t J58ISPFrameReceiver::SetFrameDoneTimeoutDuration(double seconds) {
  timeout_ = std::max(seconds, 2.0);
  armNoDataTimer();
  return 0;
}

// FrameDone counts this down. With 3, two frames only lower the counter, the third sends the raw
// buffer out again and the fourth offers work to the compensator. Zero becomes 1 so that the raw
// buffer is sent before the next check.
std::uint32_t J58ISPFrameReceiver::SetNumFramesUntilNextImageCompensatorCheckForWork(std::uint32_t frames) {
  framesUntilCheck_ = frames == 0 ? 1 : frames;
  return 0;
}

// Where the camera's current configuration keeps its raw output: width, height and the
// firmware pool that takes raw buffers, 32-bit words from the record's start.
constexpr std::size_t kConfigRawWidth = 0, kConfigRawHeight = 4, kConfigRawPool = 8;

// Gives the compensator a raw buffer of its own, sized from the camera's current configuration. On
// false nothing has changed, and startReceive turns compensation off.
bool J58ISPFrameReceiver::makeCompensatorRawBuffer() {
  std::uint32_t mode = 0;
  std::array<std::uint8_t, 124> config{};
  if (GetCameraCurrentConfig(*device_, channel_, &mode, config) != 0) {
    std::printf("J58ISPFrameReceiver: Could not get Camera config, turning off image compensator\n");
    return false;
  }
  const auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    // The configuration is a byte array, so words are copied out rather than read through a cast
    // pointer.
    std::memcpy(&v, config.data() + at, 4);
    return v;
  };
  const std::uint32_t width = word(kConfigRawWidth), height = word(kConfigRawHeight);
  std::shared_ptr<SurfaceBuffer> raw;
  // Sizes of zero or above 8192 leave raw empty and take the same path as a failed allocation.
  if (width > 0 && height > 0 && width <= 8192 && height <= 8192) {
    raw = J58ISPCreateCVBuffer(static_cast<int>(width), static_cast<int>(height), 0, 0, 2, true, 64, 64, 0, false, 0, 0, 0, -1);
  }
  if (!raw) {
    std::printf("J58ISPFrameReceiver: Could not allocate image compensator buffer, turning off image compensator\n");
    return false;
  }
  // The buffer is made before the lock is taken, so the real-time thread isn't held up by the
  // allocation. The fields are then published together, because FrameDone recognises the buffer by
  // its surface id.
  std::lock_guard frameLock(frameDoneLock_);
  compensatorRawWidth_ = width;
  compensatorRawHeight_ = height;
  compensatorRawPoolId_ = static_cast<std::int32_t>(word(kConfigRawPool));
  compensatorRawFormat_ = fourCC("bgg4");
  compensatorRaw_ = std::move(raw);
  compensatorRawSurface_ = compensatorRaw_->surfaceId();
  compensatorRawWithFirmware_ = false;
  return true;
}

// Caller holds the frame-done lock.
std::uint32_t J58ISPFrameReceiver::sendCompensatorRaw() {
  // This buffer gets no record in outstanding_: compensatorRaw_ keeps it alive, and a flag tells
  // whether the firmware has it.
  J58ISPSendBufferArgsStruct entry;
  entry.surfaceId = compensatorRawSurface_;
  entry.width = compensatorRawWidth_;
  entry.height = compensatorRawHeight_;
  entry.format = compensatorRawFormat_;
  entry.poolId = compensatorRawPoolId_;
  entry.channel = channel_;
  entry.poolType = kRoleRaw;
  const std::uint32_t rc = device_->ISP_SendBuffers(&entry, 1, port_->number());
  // A failed send leaves the flag clear, so FrameDone can try again on a later frame.
  if (rc == 0) compensatorRawWithFirmware_ = true;
  return rc;
}

// Refused while stopReceive is collecting buffers, so that the raw buffer isn't lent out again in
// the middle of a stop.
std::uint32_t J58ISPFrameReceiver::sendImageCompensatorRawBufferToFirmware() {
  std::lock_guard frameLock(frameDoneLock_);
  if (!compensatorRaw_) return isp::kIOReturnError;
  if (stopping_) return kNotPermitted;
  return sendCompensatorRaw();
}

// Forgets a face buffer still waiting for a video frame. The pool pointer goes with it, as it only
// has meaning beside that buffer.
std::uint32_t J58ISPFrameReceiver::ClearFaceDetectSavedBuffer() {
  std::lock_guard lock(frameDoneLock_);
  savedFace_.reset();
  savedFacePool_ = nullptr;
  return 0;
}

// Moves a running deadline and does not start one: zero means disarmed, and only startReceive sets
// the first. After the timeout has fired the deadline stays put until the next start, so a silence
// is reported once.
void J58ISPFrameReceiver::armNoDataTimer() {
  std::lock_guard lock(timerLock_);
  if (noDataDeadline_ != 0 && !timerFired_) noDataDeadline_ = nowNanoseconds() + static_cast<std::uint64_t>(timeout_ * 1e9);
}

// Registers a new pool under poolId and, when frames are already flowing, activates it and lends
// its buffers at once. The parameters without names are ignored.
std::uint32_t J58ISPFrameReceiver::addBufferPoolToFrameReceiver(std::uint32_t type, std::int32_t poolId, int width, int height,
                                                               int bottomExtension, int rightExtension, std::uint32_t format,
                                                               bool fullRange, int rowAlignment, int planeAlignment, int poolSize,
                                                               std::uint32_t cacheMode, int queuedCount, std::uint32_t flags,
                                                               std::uint32_t, float, const char* name, std::int32_t) {
  std::lock_guard lock(poolLock_);
  // An id may stand for one pool per channel, since FrameDone finds the pool of a resent buffer by
  // it.
  for (const auto& pool : pools_) {
    if (pool->poolIds[channel_] == poolId) return kNotPermitted;
  }
  auto pool = std::make_unique<J58ISPFrameReceiverBufferPool>(type, width, height, bottomExtension, rightExtension, format,
                                                              fullRange, rowAlignment, planeAlignment, poolSize, cacheMode,
                                                              queuedCount, flags, name ? name : "");
  pool->poolIds[channel_] = poolId;
  // The reference stays valid after the move into pools_: only ownership moves, not the heap
  // object.
  J58ISPFrameReceiverBufferPool& added = *pool;
  {
    // The real-time thread walks the pool list under the frame-done lock.
    std::lock_guard frameLock(frameDoneLock_);
    pools_.push_back(std::move(pool));
  }
  if (type == kRoleRaw) rawOutput_ = true;
  if (type == 4) ++type4Pools_;
  // Makes startReceive and stopReceive switch face detection on and off with the stream.
  if (type == kRoleFace) faceDetection_ = true;
  // startReceive has already been through its activation loop, so a late pool must be brought up
  // here.
  if (receiving_) {
    const std::uint32_t rc = added.activatePool();
    if (rc != 0) {
      std::printf("pNewBufferPool->activatePool() failed, result=0x%08X\n", rc);
      return rc;
    }
    message(7, type);
    // Flag bit 0 marks a one-shot pool. Its buffers are lent on request through
    // AllocateAndSendOneShotBuffers and are not replaced when they return.
    if (!(added.flags & 1)) {
      std::lock_guard frameLock(frameDoneLock_);
      return queuePoolBuffers(added);
    }
  }
  return 0;
}

// Adds a pool object that other owners may hold too. poolIds is indexed by channel, so each
// channel keeps its own id in it. Nothing here activates the pool: during streaming the caller has
// to pass an active one, or no buffer can be allocated from it.
std::uint32_t J58ISPFrameReceiver::addSharedBufferPoolToFrameReceiver(const std::shared_ptr<J58ISPFrameReceiverBufferPool>& pool,
                                                                     std::int32_t poolId) {
  std::lock_guard lock(poolLock_);
  for (const auto& existing : pools_) {
    if (existing->poolIds[channel_] == poolId) return kNotPermitted;
  }
  if (!pool) return isp::kIOReturnNoMemory;
  pool->poolIds[channel_] = poolId;
  {
    std::lock_guard frameLock(frameDoneLock_);
    pools_.push_back(pool);
  }
  if (pool->type == kRoleRaw) rawOutput_ = true;
  if (pool->type == 4) ++type4Pools_;
  if (pool->type == kRoleFace) faceDetection_ = true;
  if (receiving_ && !(pool->flags & 1)) {
    std::lock_guard frameLock(frameDoneLock_);
    return queuePoolBuffers(*pool);
  }
  return 0;
}

// Returns the first pool of the type, or null. The shared pointer keeps the pool alive for the
// caller even if it is taken off the list meanwhile.
std::shared_ptr<J58ISPFrameReceiverBufferPool> J58ISPFrameReceiver::bufferPool(std::uint32_t type) {
  std::lock_guard lock(poolLock_);
  for (const auto& pool : pools_) {
    if (pool->type == type) return pool;
  }
  return nullptr;
}

// Only a type 19 pool can be removed. Both locks are needed, as the list and the outstanding
// records are checked against each other.
std::uint32_t J58ISPFrameReceiver::removeBufferPoolFromFrameReceiver(std::uint32_t type) {
  if (type != 19) return isp::kIOReturnBadArgument;
  std::lock_guard lock(poolLock_);
  std::lock_guard frameLock(frameDoneLock_);
  auto found = std::find_if(pools_.begin(), pools_.end(), [](const auto& p) { return p->type == 19; });
  if (found == pools_.end()) return kNotFound;
  std::shared_ptr<J58ISPFrameReceiverBufferPool> pool = std::move(*found);
  pools_.erase(found);
  const J58ISPFrameReceiverBufferPool* removed = pool.get();
  // Lent buffers still point at this pool, so it is parked rather than destroyed. FrameDone
  // delivers those buffers without replacing them, and the destructor releases the pool.
  if (std::any_of(outstanding_.begin(), outstanding_.end(), [&](const Outstanding& r) { return r.pool == removed; })) {
    removedPools_.push_back(std::move(pool));
  }
  return 0;
}

bool J58ISPFrameReceiver::HasPool(std::uint32_t type) {
  std::lock_guard lock(poolLock_);
  for (const auto& pool : pools_) {
    if (pool->type == type) return true;
  }
  return false;
}

// Changes the size of the first pool of the type. queuedCount stays as it is, so the number of
// buffers lent at start does not follow.
std::uint32_t J58ISPFrameReceiver::ModifyPoolBufferCount(std::uint32_t type, int delta) {
  std::lock_guard lock(poolLock_);
  for (const auto& pool : pools_) {
    if (pool->type == type) return pool->ModifyBufferCount(delta);
  }
  return isp::kIOReturnNoResources;
}

// Reports the main pool's shape. Every pointer must be valid, as each is written through when a
// main pool exists; without one nothing is written.
std::uint32_t J58ISPFrameReceiver::getOutputSize(int* width, int* height, int* bottomExtension, int* rightExtension,
                                                 std::uint32_t* format, bool* fullRange) {
  std::lock_guard lock(poolLock_);
  for (const auto& pool : pools_) {
    if (pool->type != kRoleMain) continue;
    *width = pool->width, *height = pool->height, *bottomExtension = pool->bottomExtension;
    *rightExtension = pool->rightExtension, *format = pool->format, *fullRange = pool->fullRange;
    return 0;
  }
  return kNoMainOutputPool;
}

// Each call asks for one extra main-size buffer. FrameDone grants it when a main buffer comes
// back, delivering it as type 5 with pool id -1.
std::uint32_t J58ISPFrameReceiver::requestSpareBufferAllocation() {
  std::lock_guard lock(frameDoneLock_);
  ++spareRequests_;
  return 0;
}

// True from an accepted size change during streaming until the last old buffer is back or the
// stream stops.
bool J58ISPFrameReceiver::isNewOutputSizeChangePending() {
  std::lock_guard lock(frameDoneLock_);
  return pendingPool_ != nullptr;
}

// Replaces the main pool with one of a new size. While streaming the change is only prepared, and
// FrameDone completes it once the old buffers have returned. When stopped the pools are exchanged
// at once, provided no old buffer is still out.
std::uint32_t J58ISPFrameReceiver::setNewOutputSize(int width, int height, int cropX, int cropY, int cropWidth, int cropHeight) {
  std::lock_guard lock(poolLock_);
  std::lock_guard frameLock(frameDoneLock_);
  auto old = std::find_if(pools_.begin(), pools_.end(), [](const auto& p) { return p->type == kRoleMain; });
  if (old == pools_.end()) return kNoMainOutputPool;
  // One change at a time: the crop and the waiting pool have a single place each.
  if (pendingPool_) return isp::kIOReturnNotReady;
  const J58ISPFrameReceiverBufferPool& o = **old;
  // The bottom extension pads the height to a multiple of 16: 1080 gives 1088 - 1080 = 8, and 720
  // gives 0. The other settings, the pool id included, carry over from the old pool.
  auto pool = std::make_unique<J58ISPFrameReceiverBufferPool>(kRoleMain, width, height, (height + 15) / 16 * 16 - height, 0, o.format,
                                                              o.fullRange, o.rowAlignment, o.planeAlignment, o.poolSize, o.cacheMode,
                                                              o.queuedCount, o.flags, o.name);
  pool->poolIds[channel_] = o.poolIds[channel_];
  if (receiving_) {
    if (pool->activatePool() != 0) return isp::kIOReturnNoMemory;
    message(7, kRoleMain);
    // Set only after the new pool is active, so a failed allocation leaves the old size running. A
    // non-null pendingPool_ is what makes FrameDone stop replacing main buffers.
    crop_[0] = cropX, crop_[1] = cropY, crop_[2] = cropWidth, crop_[3] = cropHeight;
    pendingPool_ = std::move(pool);
    return 0;
  }
  // Buffers the driver still holds keep the old pool alive.
  const J58ISPFrameReceiverBufferPool* oldPool = old->get();
  if (std::any_of(outstanding_.begin(), outstanding_.end(), [&](const Outstanding& r) { return r.pool == oldPool; })) {
    return 0xE00002D5;
  }
  // poolsActivated_ stays set across stops, and the next startReceive then skips activation. The
  // new pool therefore has to be active before it joins the list.
  if (poolsActivated_) {
    if (pool->activatePool() != 0) return isp::kIOReturnNoMemory;
    message(7, kRoleMain);
  }
  pools_.erase(old);
  pools_.push_back(std::move(pool));
  return 0;
}

// The last buffer of the old size is back: the firmware gets the crop, the new output
// configuration and buffers of the new size, and the new pool replaces the old.
void J58ISPFrameReceiver::switchOutputSize() {
  // Called by FrameDone with the frame-done lock held and pendingPool_ set. The reference outlives
  // the move at the end, since the pool object itself stays where it is.
  J58ISPFrameReceiverBufferPool& pool = *pendingPool_;
  // Crop and output configuration go out before any buffer of the new size. A failed command is
  // only logged and the switch goes on, because the old buffers are no longer with the firmware.
  std::uint32_t rc = device_->sendSimpleCommand(0x0801, channel_, {static_cast<std::uint32_t>(crop_[0]), static_cast<std::uint32_t>(crop_[1]),
                                                                   static_cast<std::uint32_t>(crop_[2]), static_cast<std::uint32_t>(crop_[3])}, 28);
  if (rc != 0) std::printf("J58ISPFrameReceiver::FrameDone -  Error sending sCIspCmdChCropSet command: 0x%08X\n", rc);
  // Rows are padded to 64 bytes. Format 1 has two bytes a pixel: width 1000 gives 2000, padded to
  // 2048. Other formats give 1024 for the same width and repeat it for the second plane, where
  // format 1 sends 0.
  const std::uint32_t stride = pool.format == 1 ? (2u * static_cast<std::uint32_t>(pool.width) + 63) / 64 * 64
                                                : (static_cast<std::uint32_t>(pool.width) + 63) / 64 * 64;
  rc = device_->sendSimpleCommand(0x0B01, channel_,
                                  {static_cast<std::uint32_t>(pool.width + pool.rightExtension), static_cast<std::uint32_t>(pool.height),
                                   pool.fullRange ? 0u : 1u, pool.format, stride, pool.format != 1 ? stride : 0u, 0,
                                   static_cast<std::uint32_t>(pool.bottomExtension)},
                                  44);
  if (rc != 0) std::printf("J58ISPFrameReceiver::FrameDone -  Error sending sCIspCmdChOutputConfigSet command: 0x%08X\n", rc);
  (void)queuePoolBuffers(pool);
  // The new pool isn't in the list yet, so the search can only meet the old one. Its last buffer
  // has come back, so no record points at it any more.
  auto old = std::find_if(pools_.begin(), pools_.end(), [](const auto& p) { return p->type == kRoleMain; });
  if (old != pools_.end()) pools_.erase(old);
  pools_.push_back(std::move(pendingPool_));
}

// Gives a buffer to the caller without recording or sending it, so the firmware and outstanding_
// know nothing of it.
std::uint32_t J58ISPFrameReceiver::AllocateOneShotBuffer(std::uint32_t type, std::shared_ptr<SurfaceBuffer>* buffer) {
  if (!receiving_) return kNotPermitted;
  std::lock_guard lock(poolLock_);
  for (const auto& pool : pools_) {
    if (pool->type == type) return pool->allocateBuffer(buffer);
  }
  return isp::kIOReturnNoResources;
}

namespace {

// What the firmware is told of one of a pool's buffers for the channel.
J58ISPSendBufferArgsStruct sendEntryFor(const J58ISPFrameReceiverBufferPool& pool, const SurfaceBuffer& buffer, std::uint32_t channel) {
  // Size, format and pool id come from the pool and only the surface id from the buffer. The
  // channel selects which of the pool's ids the firmware is told.
  J58ISPSendBufferArgsStruct entry;
  entry.surfaceId = buffer.surfaceId();
  entry.width = static_cast<std::uint32_t>(pool.width);
  entry.height = static_cast<std::uint32_t>(pool.height);
  entry.format = pool.format;
  entry.poolId = pool.poolIds[channel];
  entry.channel = channel;
  entry.poolType = pool.type;
  return entry;
}

}  // namespace

// count is the total the firmware should hold, not the number to add. Either all the missing
// buffers are sent or none are.
std::uint32_t J58ISPFrameReceiver::AllocateAndSendOneShotBuffers(std::uint32_t type, std::uint32_t count) {
  if (!receiving_) return kNotPermitted;
  if (count > kMaxOneShotBuffers) return isp::kIOReturnBadArgument;
  std::lock_guard lock(poolLock_);
  auto found = std::find_if(pools_.begin(), pools_.end(), [type](const auto& p) { return p->type == type; });
  if (found == pools_.end()) return isp::kIOReturnNoResources;
  J58ISPFrameReceiverBufferPool& pool = **found;
  std::lock_guard frameLock(frameDoneLock_);
  // With 5 asked for and 2 still held, 3 are made. When enough are already out, the call succeeds
  // without sending.
  const int n = static_cast<int>(count) - pool.withFirmware[channel_];
  if (n < 1) {
    std::printf("Warning: Not queuing any more single shot buffers to firmware\n");
    return 0;
  }
  // Allocation finishes before any record is made, so a failure halfway leaves outstanding_
  // untouched.
  std::vector<std::shared_ptr<SurfaceBuffer>> buffers;
  for (int i = 0; i < n; ++i) {
    std::shared_ptr<SurfaceBuffer> buffer;
    if (const std::uint32_t rc = pool.allocateBuffer(&buffer); rc != 0) return rc;  // those made go with `buffers`
    buffers.push_back(std::move(buffer));
  }
  std::vector<J58ISPSendBufferArgsStruct> entries;
  for (const auto& buffer : buffers) {
    const J58ISPSendBufferArgsStruct entry = sendEntryFor(pool, *buffer, channel_);
    entries.push_back(entry);
    outstanding_.push_back({buffer, entry.surfaceId, &pool});
  }
  // The lock is held from the records to the count below. FrameDone therefore cannot handle an
  // early return before both are in place.
  const std::uint32_t rc = device_->ISP_SendBuffers(entries.data(), static_cast<std::uint32_t>(entries.size()), port_->number());
  if (rc != 0) {
    std::printf("pJ58ISPDevice->ISP_SendBuffers failed, result=0x%08X\n", rc);
    // None of them reached the firmware: their records go, and the buffers with them.
    outstanding_.erase(std::remove_if(outstanding_.begin(), outstanding_.end(),
                                      [&](const Outstanding& r) {
                                        // Matching by surface id removes just this batch and
                                        // leaves records of earlier buffers alone.
                                        return std::any_of(entries.begin(), entries.end(),
                                                           [&](const auto& e) { return e.surfaceId == r.surfaceId; });
                                      }),
                       outstanding_.end());
    return rc;
  }
  pool.withFirmware[channel_] += n;
  return 0;
}

// Allocates and sends a pool's queued count of buffers; caller holds the frame-done lock.
std::uint32_t J58ISPFrameReceiver::queuePoolBuffers(J58ISPFrameReceiverBufferPool& pool) {
  std::vector<J58ISPSendBufferArgsStruct> entries;
  // Only the last allocation decides. With four buffers wanted, a failure on the second still
  // sends three, while a failure on the fourth sends none and returns 0. A queued count of zero
  // also sends nothing.
  bool lastSucceeded = false;
  for (int i = 0; i < pool.queuedCount; ++i) {
    std::shared_ptr<SurfaceBuffer> buffer;
    lastSucceeded = pool.allocateBuffer(&buffer) == 0;
    if (!lastSucceeded) continue;
    const J58ISPSendBufferArgsStruct entry = sendEntryFor(pool, *buffer, channel_);
    entries.push_back(entry);
    outstanding_.push_back({std::move(buffer), entry.surfaceId, &pool});
  }
  // Buffers that never reach the firmware keep no record: none would come back for it.
  const auto forget = [&] {
    outstanding_.erase(std::remove_if(outstanding_.begin(), outstanding_.end(),
                                      [&](const Outstanding& r) {
                                        return std::any_of(entries.begin(), entries.end(),
                                                           [&](const auto& e) { return e.surfaceId == r.surfaceId; });
                                      }),
                       outstanding_.end());
  };
  if (!lastSucceeded) {
    forget();
    return 0;
  }
  const std::uint32_t rc = device_->ISP_SendBuffers(entries.data(), static_cast<std::uint32_t>(entries.size()), port_->number());
  if (rc != 0) {
    std::printf("pJ58ISPDevice->ISP_SendBuffers failed, result=0x%08X\n", rc);
    forget();
    return rc;
  }
  // Set rather than added to: a pool is filled here when nothing of it is with the firmware, after
  // stopReceive cleared the count or when the pool is new.
  pool.withFirmware[channel_] = static_cast<int>(entries.size());
  // Counts main buffers lent, so that FrameDone can tell when the last one of an old size is back.
  if (pool.type == kRoleMain) outstandingMain_ += static_cast<std::int32_t>(entries.size());
  return 0;
}

// Brings the stream up: face detection, frame rates and noise reduction first, then the
// compensator, the pools and their buffers, and last the camera unless it was asked to go first.
// Failures in the optional features are logged, while a failed pool activation or buffer send ends
// the call.
std::uint32_t J58ISPFrameReceiver::startReceive() {
  const J58ISPTraceScope traced(trace::kStartReceive, channel_);
  std::lock_guard lock(poolLock_);
  if (receiving_) return kNotPermitted;
  receiving_ = true;
  // -1 means no frame seen yet. It keeps the first frame from counting as a gap, and lets
  // FrameDone deliver entries without an image until a video frame has been numbered.
  lastFrameNumber_ = -1;
  lastVideoFrameNumber_ = -1;
  lastFrameLoss_ = 1;
  timerFired_ = false;
  std::uint32_t status = 0;
  if (faceDetection_) {
    const std::uint32_t rc = StartFaceDetect(*device_, channel_, faceFlags_, static_cast<std::uint8_t>(faceMode_));
    if (rc != 0) {
      std::printf("J58ISPFrameReceiver::startReceive - StartFaceDetect error: 0x%08X\n", rc);
      if (compensatorMode_ != 0) {
        const std::uint32_t als = device_->sendSimpleCommand(0x0A1C, channel_, {1}, 16);
        if (als != 0) std::printf("J58ISPFrameReceiver::startReceive - EnableALS error: 0x%08X\n", als);
      }
    }
  }
  // A rate of zero sends no command. Only the low 16 bits of a rate are passed on.
  if (maximumFrameRate_) device_->sendSimpleCommand(0x0208, channel_, {maximumFrameRate_ & 0xFFFF}, 16);
  if (minimumFrameRate_) device_->sendSimpleCommand(0x020A, channel_, {minimumFrameRate_ & 0xFFFF}, 16);
  if (const std::uint32_t tnr = EnableTNR(*device_, channel_, tnrEnable_, tnrOption_); tnr != 0) {
    std::printf("J58ISPFrameReceiver::startReceive - EnableTNR error: 0x%08X\n", tnr);
  }
  cameraStarted_ = false;
  // If this early start fails, cameraStarted_ stays false and the start is tried again after the
  // buffers are queued.
  if (startCameraFirst_) {
    status = device_->StartCamera(channel_);
    if (status != 0) {
      std::printf("J58ISPFrameReceiver::startReceive - StartCamera error: 0x%08X\n", status);
    } else {
      cameraStarted_ = true;
    }
  }
  // A client raw pool already supplies raw frames to the compensator, so no private buffer is made
  // beside it.
  const bool rawPool = std::any_of(pools_.begin(), pools_.end(), [](const auto& pool) { return pool->type == kRoleRaw; });
  if (compensatorMode_ != 0 && !compensatorRaw_ && !rawPool && !makeCompensatorRawBuffer()) {
    // Stays at 0 for later starts too, so a channel whose raw buffer could not be made runs on
    // without compensation.
    compensatorMode_ = 0;
  }
  if (compensator_ && compensatorMode_ != 0) compensator_->activate();
  // Zero lets FrameDone offer work to the compensator from the first frame on.
  framesUntilCheck_ = 0;
  if (compensatorRaw_) {
    std::lock_guard frameLock(frameDoneLock_);
    if (!compensatorRawWithFirmware_) (void)sendCompensatorRaw();
  }
  // Activation happens on the first start only, since stopReceive leaves the pools active. The
  // client hears message 7 for the pools after all of them are up.
  if (!poolsActivated_) {
    for (auto& pool : pools_) {
      if (pool->activatePool() != 0) return isp::kIOReturnNoMemory;
    }
    poolsActivated_ = true;
    for (auto& pool : pools_) message(7, pool->type);
  }
  {
    std::lock_guard frameLock(frameDoneLock_);
    for (auto& pool : pools_) {
      // One-shot pools wait for an explicit request, so nothing is queued for them.
      if (pool->flags & 1) continue;
      if (pool->type == kRoleMeta && pool->queuedCount > 0) {
        // The firmware's metadata pools (0, and 8 for full-resolution captures) take this
        // pool's buffers.
        const auto size = static_cast<std::uint32_t>(pool->surfaceSize);
        const auto queued = static_cast<std::uint32_t>(pool->queuedCount);
        // The first command word packs the firmware pool in the low half and the buffer count in
        // the high half: pool 8 with 4 buffers is 0x00040008.
        const struct {
          std::uint32_t kind;
          const char* name;
        } kinds[] = {{0, "CISP_POOL_META"}, {8, "CISP_POOL_META_CAPTURE_FULL_RES"}};
        for (const auto& kind : kinds) {
          const std::uint32_t rc = device_->sendSimpleCommand(0x0117, channel_, {kind.kind | queued << 16, size, size}, 24);
          if (rc != 0) std::printf("J58ISPFrameReceiver::startReceive - SetBufferPoolConfiguration(%s) error: 0x%08X\n", kind.name, rc);
        }
      }
      status = queuePoolBuffers(*pool);
      if (status != 0) return status;
    }
  }
  // In the usual order the camera starts here, when the firmware already has buffers to fill.
  if (!cameraStarted_) {
    status = device_->StartCamera(channel_);
    cameraStarted_ = status == 0;
  }
  // The no-data deadline begins only with a running camera. Before this it is zero, and
  // armNoDataTimer leaves it alone.
  if (status == 0) {
    std::lock_guard timer(timerLock_);
    noDataDeadline_ = nowNanoseconds() + static_cast<std::uint64_t>(timeout_ * 1e9);
  }
  return status;
}

std::size_t J58ISPFrameReceiver::outstandingCount() {
  std::lock_guard lock(frameDoneLock_);
  return outstanding_.size();
}

// A failure is only logged, and where names the calling method in that message. FrameDone sends 5
// repeatedly while frames flow and stopReceive sends 0.
void J58ISPFrameReceiver::sendWatchdog(std::uint32_t value, const char* where) {
  const std::uint32_t rc = device_->sendSimpleCommand(0x0621, channel_, {value});
  if (rc != 0) std::printf("J58ISPFrameReceiver::%s -  Error sending sCIspCmdChProjectorWDTSet command: 0x%08X\n", where, rc);
}

// Stops the camera, asks for the lent buffers, waits for them and then clears the stream's state.
// The cleanup runs even when a command failed, and the command status is returned at the end.
std::uint32_t J58ISPFrameReceiver::stopReceive() {
  const J58ISPTraceScope traced(trace::kStopReceive, channel_);
  std::lock_guard lock(poolLock_);
  if (!receiving_) return kNotPermitted;
  {
    std::lock_guard timer(timerLock_);
    // Disarmed first, so the silence that follows a stop isn't reported as a timeout.
    noDataDeadline_ = 0;
  }
  {
    std::lock_guard frameLock(frameDoneLock_);
    // Set before the camera stops: from here on FrameDone drops returned buffers instead of
    // replacing and delivering them, so outstanding_ can run empty.
    stopping_ = true;
  }
  std::uint32_t status = device_->StopCamera(channel_);
  if (status != 0) {
    std::printf("J58ISPFrameReceiver::stopReceive - StopCamera error: 0x%08X\n", status);
  } else {
    // Each step runs only if those before it succeeded, so status ends up holding the first
    // failure.
    if (faceDetection_) {
      status = StopFaceDetect(*device_, channel_);
      if (status != 0) std::printf("J58ISPFrameReceiver::stopReceive - StopFaceDetect error: 0x%08X\n", status);
    }
    if (status == 0) {
      status = device_->ReturnAllUnusedBuffers(channel_);
      if (status != 0) std::printf("J58ISPFrameReceiver::stopReceive - ReturnAllUnusedBuffers error: 0x%08X\n", status);
    }
    if (status == 0 && compensatorMode_ != 0) {
      status = device_->sendSimpleCommand(0x0A1D, channel_, {}, 12);
      if (status != 0) std::printf("J58ISPFrameReceiver::stopReceive - DisableALS error: 0x%08X\n", status);
    }
    if (status == 0 && tnrEnable_) {
      status = EnableTNR(*device_, channel_, false, tnrOption_);
      if (status != 0) std::printf("J58ISPFrameReceiver::stopReceive - Stop TNR error: 0x%08X\n", status);
    }
  }
  // The real-time thread keeps taking completions meanwhile.
  for (int i = 0; i < 2000; ++i) {
    {
      // Waits through at most 2000 naps of a millisecond, about two seconds. The lock is released
      // between checks because FrameDone needs it to remove records.
      std::lock_guard frameLock(frameDoneLock_);
      if (outstanding_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Frames handed to the post-processing queue reach the client before the stop ends.
  if (postProcessingQueue_) postProcessingQueue_->sync([] {});
  {
    std::lock_guard frameLock(frameDoneLock_);
    if (!outstanding_.empty()) {
      std::printf("J58ISPFrameReceiver: Did not get all pending frames back from kernel. remaining: %d.\n",
                  static_cast<int>(outstanding_.size()));
      for (const auto& record : outstanding_) {
        std::printf("J58ISPFrameReceiver: Buffer with Tessaline ID 0x%08X was not returned\n", record.surfaceId);
      }
    }
    // Cleared together under the lock, as FrameDone tests these fields for each completion.
    stopping_ = false;
    receiving_ = false;
    // A size change still waiting at this point is dropped, and the old main pool stays in the
    // list for the next start.
    pendingPool_.reset();
    // Buffers the driver still holds stay recorded (and alive) until the receiver goes,
    // so their memory is never reused under the firmware.
    savedFace_.reset();
    savedFacePool_ = nullptr;
    // Reset even if some buffers did not return. FrameDone guards its decrement, so a late one
    // cannot push the count below zero.
    for (auto& pool : pools_) pool->withFirmware[channel_] = 0;
    outstandingMain_ = 0;
  }
  if (frontInfrared_) sendWatchdog(0, "StopReceive");
  if (compensator_) compensator_->deactivate();
  std::shared_ptr<SurfaceBuffer> raw;
  {
    std::lock_guard frameLock(frameDoneLock_);
    // Taken away under the lock so that FrameDone stops recognising the surface. The local pointer
    // keeps the buffer alive through the last request to the firmware and lets it go on return.
    raw = std::move(compensatorRaw_);
    compensatorRawSurface_ = 0xFFFFFFFFu;
    compensatorRawWithFirmware_ = false;
  }
  // The raw buffer is no pool's: the firmware is asked once more for whatever it still holds.
  if (raw) (void)device_->ReturnAllUnusedBuffers(channel_);
  return status;
}

// Handles one completion, called by the real-time thread with the surface ids that came back.
// Buffers are sorted and replaced first, then resent in one batch, and only then is the frame time
// worked out and the frame delivered. The frame-done lock is held to the end, including during a
// frame callback made directly from here.
void J58ISPFrameReceiver::FrameDone(std::uint32_t, const std::vector<std::uint32_t>& surfaces) {
  const J58ISPTraceScope traced(trace::kFrameDone, channel_);
  std::lock_guard lock(frameDoneLock_);
  std::vector<J58ISPFrameReceiverImageBufferStruct> delivery;
  std::vector<J58ISPSendBufferArgsStruct> sends;
  bool lost = false, lostVideo = false;
  std::vector<std::uint32_t> returnedMeta;
  // Finds the first delivered buffer of a type, or null. It looks at delivery as it stands, so
  // results change as entries are added.
  auto typed = [&](std::uint32_t type) -> std::shared_ptr<SurfaceBuffer> {
    for (const auto& entry : delivery) {
      if (entry.type == type) return entry.buffer;
    }
    return nullptr;
  };
  auto deliver = [&](std::shared_ptr<SurfaceBuffer> buffer, std::uint32_t type, std::int32_t poolId) {
    // A delivery holds at most 16 entries; a 17th buffer is released, not written past.
    if (delivery.size() < kMaxDeliveryEntries) delivery.push_back({std::move(buffer), type, poolId});
  };
  bool rawCameBack = false;
  for (std::uint32_t id : surfaces) {
    // The compensator's own raw buffer has no outstanding record, so it is recognised before the
    // search.
    if (compensatorRaw_ && id == compensatorRawSurface_) {
      compensatorRawWithFirmware_ = false;
      rawCameBack = true;
      continue;
    }
    // An id without a record is ignored.
    auto it = std::find_if(outstanding_.begin(), outstanding_.end(), [&](const Outstanding& o) { return o.surfaceId == id; });
    if (it == outstanding_.end()) continue;
    J58ISPFrameReceiverBufferPool& pool = *it->pool;
    // stopReceive may have zeroed the count already, so it isn't lowered past zero.
    if (pool.withFirmware[channel_] > 0) --pool.withFirmware[channel_];
    if (stopping_) {
      // Erasing the record drops its hold on the buffer, which the loop in stopReceive is waiting
      // for.
      outstanding_.erase(it);
      continue;
    }
    const bool removed = std::any_of(removedPools_.begin(), removedPools_.end(), [&](const auto& p) { return p.get() == &pool; });
    // One-shot and removed pools get no replacement, so the record ends here and the delivery
    // carries the buffer on.
    if ((pool.flags & 1) || removed) {
      deliver(it->buffer, pool.type, pool.poolIds[channel_]);
      outstanding_.erase(it);
      continue;
    }
    if (pool.type == kRoleMain && pendingPool_) {
      // Buffers of the old size are delivered, not replaced, until the last is back.
      deliver(it->buffer, pool.type, pool.poolIds[channel_]);
      outstanding_.erase(it);
      // With three old buffers out, the first two returns only lower the count and the third
      // starts the switch.
      if (--outstandingMain_ <= 0) {
        outstandingMain_ = 0;
        switchOutputSize();
      }
      continue;
    }
    std::shared_ptr<SurfaceBuffer> replacement;
    J58ISPSendBufferArgsStruct entry;
    entry.width = static_cast<std::uint32_t>(pool.width);
    entry.height = static_cast<std::uint32_t>(pool.height);
    entry.format = pool.format;
    entry.poolId = pool.poolIds[channel_];
    entry.channel = channel_;
    entry.poolType = pool.type;
    // The replacement is secured before the returned buffer is given away. On failure the record
    // stays as it is, because the same surface goes out again.
    if (pool.allocateBuffer(&replacement) != 0) {
      // The returned buffer goes straight back: the firmware never runs dry, the frame is lost.
      entry.surfaceId = id;
      sends.push_back(entry);
      lost = true;
      if (isVideo(pool.type)) lostVideo = true;
      // Remembered because this metadata isn't delivered, yet its capture time is still wanted for
      // the loss message.
      if (pool.type == kRoleMeta) returnedMeta.push_back(id);
      continue;
    }
    // A spare is tried only after the replacement, so the firmware is served first. If the pool
    // has none left, the request waits for the next main buffer.
    if (pool.type == kRoleMain && spareRequests_ > 0) {
      std::shared_ptr<SurfaceBuffer> spare;
      if (pool.allocateBuffer(&spare) == 0) {
        deliver(std::move(spare), kRoleSpare, -1);
        --spareRequests_;
      }
    }
    // Face data is held back to travel with the next video frame. A newer face buffer takes the
    // place of one still waiting.
    if (pool.type == kRoleFace) {
      savedFace_ = it->buffer;
      savedFacePool_ = &pool;
    } else {
      deliver(it->buffer, pool.type, pool.poolIds[channel_]);
    }
    // The record is reused for the new buffer, and id and buffer change together so the next
    // completion finds it. The old buffer lives on in delivery or savedFace_.
    it->buffer = std::move(replacement);
    it->surfaceId = it->buffer->surfaceId();
    entry.surfaceId = it->surfaceId;
    sends.push_back(entry);
  }
  // Has to run before the send below: a recycled metadata buffer may be overwritten as soon as the
  // firmware has it again.
  if (lost && messageCallback_) {
    std::shared_ptr<SurfaceBuffer> meta = typed(kRoleMeta);
    if (!meta) {
      for (const auto& o : outstanding_) {
        if (o.pool->type == kRoleMeta && std::find(returnedMeta.begin(), returnedMeta.end(), o.surfaceId) != returnedMeta.end()) meta = o.buffer;
      }
    }
    // Without any metadata the loss is stamped with the current time. With metadata whose header
    // or clock can't be read, the time sent is 0.
    std::uint64_t time = nowNanoseconds();
    if (meta) {
      std::uint64_t host = 0, counter = 0;
      J58ISPFrameMetadata record(meta, camera::kLockReadOnly);
      time = 0;
      if (record.header() && device_->ISP_GetCameraTime(&host, &counter) == 0) {
        time = hostTimeOfIspTime({host, counter, 0}, record.captureTime(), clockFactor_);
      }
    }
    messageTime(1, time);
  }
  if (!sends.empty()) {
    const std::uint32_t rc = device_->ISP_SendBuffers(sends.data(), static_cast<std::uint32_t>(sends.size()), port_->number());
    if (rc == 0) {
      // Raises the counts lowered above, but only once the firmware has accepted the batch. The
      // pool id ties each entry back to its pool.
      for (const auto& entry : sends) {
        for (auto& pool : pools_) {
          if (pool->poolIds[channel_] == entry.poolId) {
            ++pool->withFirmware[channel_];
            break;
          }
        }
      }
    } else {
      std::printf("pJ58ISPDevice->ISP_SendBuffers failed, result=0x%08X\n", rc);
    }
  }
  // The compensator gets a frame's raw and metadata buffers when it is ready for one.
  if (compensator_ && !stopping_ && compensator_->runState() != 2) {
    // The counter has three stages: above 1 it only counts down, at 1 the raw buffer goes out
    // again, and at 0 the compensator is offered this frame.
    const std::uint32_t until = framesUntilCheck_;
    if (until == 1) {
      if (compensatorRaw_ && !compensatorRawWithFirmware_) (void)sendCompensatorRaw();
      framesUntilCheck_ = 0;
    } else if (until > 1) {
      framesUntilCheck_ = until - 1;
    } else {
      auto rawBuffer = typed(kRoleRaw);
      // Without a raw pool entry in the delivery, the private buffer serves, but only if it came
      // back in this very completion and so belongs to this frame.
      if (!rawBuffer && rawCameBack) rawBuffer = compensatorRaw_;
      // Capture metadata is preferred only when both kinds arrived. Capture metadata alone leaves
      // metaBuffer empty, and no work is offered.
      auto metaBuffer = typed(kRoleCaptureMeta) && typed(kRoleMeta) ? typed(kRoleCaptureMeta) : typed(kRoleMeta);
      std::uint32_t taken = isp::kIOReturnError;
      // Completions carrying still images are left out. taken starts as an error, so a frame that
      // isn't offered also sends the raw buffer back.
      if (rawBuffer && metaBuffer && !typed(kRoleStill) && !typed(kRoleCapture2) && compensatorMode_ != 0) {
        taken = compensator_->checkForWork(metaBuffer, rawBuffer);
      }
      // A raw buffer the compensator did not take goes back to the firmware for a later frame.
      if (taken != 0 && framesUntilCheck_ < 2 && compensatorRaw_ && !compensatorRawWithFirmware_) (void)sendCompensatorRaw();
    }
  }
  std::uint64_t frameTime = 0;
  const auto main = typed(kRoleMain);
  const auto video6 = typed(kRoleVideo6);
  const auto video10 = typed(kRoleVideo10);
  const auto raw = typed(kRoleRaw);
  if (!delivery.empty()) {
    if (auto meta = typed(kRoleMeta)) {
      // A lost video frame counts as video here, so its number is still recorded although no image
      // was delivered.
      const bool video = lostVideo || main || raw || video6 || video10;
      ProcessFrameMetadata(meta, &frameTime, false, video);
      std::vector<SurfaceBuffer*> targets;
      if (main) targets.push_back(main.get());
      if (video6) targets.push_back(video6.get());
      // Raw frames get the metadata only when no main or other video image is present.
      if (video10) {
        targets.push_back(video10.get());
      } else if (!main && !video6 && raw) {
        targets.push_back(raw.get());
      }
      for (SurfaceBuffer* target : targets) {
        target->setAttachment(kRawMetaDataKey, meta, camera::Propagate::Yes);
        if (savedFace_) target->setAttachment(kRawFaceDetectDataKey, savedFace_, camera::Propagate::Yes);
      }
      // The time is in nanoseconds, hence the timescale of one thousand million. Raw buffers do
      // not get this attachment.
      platform::Dictionary timing{{"value", frameTime}, {"timescale", 1000000000}};
      for (const auto& buffer : {main, video6, video10}) {
        if (buffer) buffer->setAttachment(kPresentationTimeKey, platform::Value(timing), camera::Propagate::Yes);
      }
      if (dictionaryOnRealTimeThread_) {
        // The dictionary is built for one image, in the order main, type 10, type 6, raw. The
        // other images are passed along below, each left out when it is the primary itself.
        std::shared_ptr<SurfaceBuffer> primary = main ? main : video10 ? video10 : video6 ? video6 : raw;
        if (primary) {
          J58ISPCameraTimeStruct cameraTime;
          const bool haveTime = device_->ISP_GetCameraTime(&cameraTime.hostTime, &cameraTime.ispCounter) == 0;
          J58ISPPembleTimeSyncInfoStruct sync;
          J58ISPMotionManager* motion = device_->motionManager();
          const bool haveSync = motion && motion->GetPembleTimeSyncInfo(&sync) == 0;
          J58ISPMetaDataOptionsStruct options;
          std::shared_ptr<const platform::Dictionary> optionsDictionary;
          {
            std::lock_guard lock(optionsLock_);
            // Both are copied under the lock. The local shared pointer keeps the dictionary behind
            // options.dictionary alive even if SetMetaDataOptions replaces it meanwhile.
            options = options_;
            optionsDictionary = optionsDictionary_;
          }
          CaptureKeyInputs inputs;
          if (channel_ < 5 && device_->platformInfo().slots[channel_].present == 1) {
            inputs.optics = device_->platformInfo().slots[channel_].module;
          }
          // Missing time sync or camera time is passed as null, so the generator can tell it from
          // a real value.
          inputs.timeSync = haveSync ? &sync : nullptr;
          inputs.supported = device_->supportedMetadataProperties();
          GenerateAndAttachVistaluneMetaDataDictionary(*primary, options, clockFactor_, haveTime ? &cameraTime : nullptr,
                                                       (main || video10) && video6 && primary != video6 ? video6.get() : nullptr,
                                                       main && video10 ? video10.get() : nullptr, inputs);
        }
      }
    } else if (auto captureMeta = typed(kRoleCaptureMeta)) {
      // Asks for the time only, which leaves the frame numbering and gap detection of the video
      // stream untouched by captures.
      ProcessFrameMetadata(captureMeta, &frameTime, true, false);
      for (const auto& buffer : {typed(kRoleStill), typed(kRoleCapture2), raw}) {
        if (buffer) buffer->setAttachment(kRawMetaDataKey, captureMeta, camera::Propagate::Yes);
      }
    }
  }
  if (main && diagnosticsMode_ != 0) {
    // The pattern is written by the CPU, so the surface stays locked while its plane addresses are
    // in use.
    main->lockBaseAddress();
    const std::uint32_t format = main->pixelFormat();
    // Full-range formats get the SMPTE 170M bars and the others the Rec. 709 ones, because the
    // same flag feeds both arguments.
    const bool full = format == camera::kPixelFormatYuvf || format == camera::kPixelFormat420fCode;
    if (format == camera::kPixelFormatYuvs || format == camera::kPixelFormatYuvf) {
      InsertTestPattern(main->planeBaseAddress(0), main->width(), main->height(), main->planeBytesPerRow(0), !full, full);
    } else {
      InsertTestPattern_YCbCr_420_Y_UV(main->planeBaseAddress(0), main->planeBaseAddress(1), main->width(), main->height(),
                                       main->planeBytesPerRow(0), main->planeBytesPerRow(1), !full, full);
    }
    main->unlockBaseAddress();
  }
  // A waiting face buffer goes out with the first delivery that has video and no still. It is then
  // cleared, so it is delivered once.
  if (!typed(kRoleStill) && savedFace_ && (main || video6 || video10)) {
    deliver(savedFace_, kRoleFace, savedFacePool_ ? savedFacePool_->poolIds[channel_] : -1);
    savedFace_.reset();
    savedFacePool_ = nullptr;
  }
  // Entries without any image are passed on only until the first video frame number is known.
  // After that, lone metadata is dropped with the delivery.
  const bool deliverable = typed(kRoleStill) || typed(kRoleCapture2) || main || raw || video6 || video10 || lastVideoFrameNumber_ == -1;
  if (deliverable && !delivery.empty() && postProcessingQueue_) {
    // The lambda owns a copy of the entries, so the buffers stay alive after this call ends.
    // stopReceive and the destructor drain the queue, which keeps this valid.
    postProcessingQueue_->async([this, frameTime, entries = delivery]() mutable {
      auto count = static_cast<std::uint32_t>(entries.size());
      if (postProcessing_) postProcessing_(postProcessingUser_, this, frameTime, entries.data(), &count);
      // The post-processing callback may lower the count to hold entries back. A larger count is
      // cut to the real number, so the client can't be sent past the array.
      count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(entries.size()));
      if (frameCallback_ && count > 0) frameCallback_(frameUser_, frameTime, channel_, count, entries.data());
    });
  } else if (frameCallback_ && deliverable && !delivery.empty()) {
    frameCallback_(frameUser_, frameTime, channel_, static_cast<std::uint32_t>(delivery.size()), delivery.data());
  }
  delivery.clear();
  // Any completion pushes the no-data deadline out, even one that delivered nothing.
  armNoDataTimer();
  if (frontInfrared_) {
    const std::uint64_t now = nowNanoseconds();
    // Sent on the first completion and then once more than four seconds have passed, so the
    // firmware isn't sent a command per frame.
    if (lastWatchdog_ == 0 || now - lastWatchdog_ > 4000000000ull) {
      sendWatchdog(5, "FrameDone");
      lastWatchdog_ = now;
    }
  }
}

// Works out the frame's host time, then looks for missing frames, temperature and focus changes.
// It returns 0 in every case. *time is written only when both the camera clock and the metadata
// header can be read, so the caller should set it beforehand.
std::uint32_t J58ISPFrameReceiver::ProcessFrameMetadata(const std::shared_ptr<SurfaceBuffer>& buffer, std::uint64_t* time,
                                                        bool timeOnly, bool video) {
  std::uint64_t host = 0, counter = 0;
  const std::uint32_t rc = device_->ISP_GetCameraTime(&host, &counter);
  if (rc != 0) {
    std::printf("pJ58ISPDevice->ISP_GetCameraTime failed, result=0x%08X\n", rc);
    return 0;
  }
  J58ISPFrameMetadata record(buffer, camera::kLockReadOnly);
  if (record.header() == nullptr) return 0;
  const std::uint64_t frameTime = hostTimeOfIspTime({host, counter, 0}, record.captureTime(), clockFactor_);
  *time = frameTime;
  // Everything below changes the state kept from frame to frame, so time-only callers must leave
  // here.
  if (timeOnly) return 0;
  const auto mode = record.read<std::uint8_t>(0, field::kSensorMode);
  // 0xFF stands for an unreadable sensor mode and leads to its own branch in the gap handling.
  const std::uint8_t sensorMode = mode.value_or(0xFF);
  const std::uint8_t flag = record.read<std::uint8_t>(0, field::kFrameLossFlag).value_or(1);
  const std::uint32_t secondary = record.read<std::uint32_t>(0, field::kSecondaryMode).value_or(0xFF);
  const std::uint32_t kind = record.read<std::uint32_t>(0, field::kModeKind).value_or(0);
  const std::uint32_t rate = record.read<std::uint32_t>(0, field::kFrameRate).value_or(0);
  const auto number = static_cast<std::int32_t>(record.frameNumber());
  bool gap = false;
  // Frame numbers should rise by one. The first frame after a start has nothing to compare with.
  if (lastFrameNumber_ != -1 && number != lastFrameNumber_ + 1) {
    gap = true;
    std::uint64_t lostTime = nowNanoseconds();
    if (rate != 0 && mode) {
      const double missing = static_cast<double>(number) - lastFrameNumber_ - 1;
      // The rate counts 1/256 frames a second, so 256 / rate is the frame's length in seconds.
      // Going from frame 10 to 13 at rate 7680 (30 a second) means 2 missing frames, about 66.7 ms
      // back.
      const double back = missing * (256.0 / rate) * 1e9;
      // Stops at 0, since the time is unsigned and would wrap if the step back were longer than
      // the time itself.
      lostTime = back < static_cast<double>(frameTime) ? frameTime - static_cast<std::uint64_t>(back) : 0;
    }
    if (sensorMode == 0xFF) {
      // Loss is reported only when this frame and the one before carry the same non-zero flag.
      if (flag != 0 && flag == lastFrameLoss_) messageTime(5, lostTime);
    } else if (sensorMode == lastSensorMode_) {
      if (flag != 0 && (kind != 2 || sensorMode == (secondary & 0xFF)) && flag == lastFrameLoss_) messageTime(5, lostTime);
    } else {
      // A gap that comes with a new sensor mode is reported as message 3 instead of 5, as a mode
      // change rather than a loss.
      messageTime(3, lostTime);
    }
  }
  lastFrameNumber_ = number;
  // Follows video frames and, once one has been seen, any gap as well. FrameDone only tests
  // whether it is still -1.
  if (video || (lastVideoFrameNumber_ != -1 && gap)) lastVideoFrameNumber_ = number;
  lastFrameLoss_ = flag;
  if (mode) {
    lastSensorMode_ = *mode;
    const auto temperature = record.read<std::int16_t>(0, field::kSensorTemperature);
    const std::uint64_t now = nowNanoseconds();
    // Negative readings are skipped because the notification state is unsigned. Posts are more
    // than five seconds apart, apart from the first, which goes out at once.
    if (temperature && *temperature >= 0 && !temperatureName_.empty() &&
        (lastTemperaturePost_ == 0 || now - lastTemperaturePost_ > 5000000000ull)) {
      post(temperatureName_, static_cast<std::uint64_t>(*temperature));
      lastTemperaturePost_ = now;
    }
  }
  const auto valid = record.read<std::uint16_t>(3, field::kFocusValid);
  if (valid && *valid != 0) {
    // Any one of the three focus activities counts as moving, and an unreadable field counts as
    // idle.
    const bool moving = record.read<std::uint16_t>(3, field::kFocusOneShot).value_or(0) != 0 ||
                        record.read<std::uint16_t>(3, field::kFocusPeakTracking).value_or(0) != 0 ||
                        record.read<std::uint16_t>(3, field::kFocusPdaf).value_or(0) != 0;
    const std::uint32_t state = moving ? 2 : 4;
    // Posts 0xFFFF once, on leaving the settled state (4). Over settled, moving, moving, settled,
    // the listener gets 0xFFFF on the second frame and 4 on the last.
    if (moving && !focusName_.empty() && focusState_ == 4) {
      post(focusName_, 0xFFFF);
      lastPostedFocus_ = 0xFFFF;
    }
    focusState_ = state;
    if (!moving && focusMoving_) {
      // Sent once as a movement ends, with the final position. It doesn't depend on focusName_, so
      // channels without focus notifications still send it.
      message(2, 4, record.read<std::uint16_t>(3, field::kFocusPosition).value_or(0));
      focusMoving_ = false;
    } else if (moving) {
      focusMoving_ = true;
    }
    // lastPostedFocus_ keeps a lens that stays settled from posting 4 for every frame.
    if (!focusName_.empty() && focusState_ == 4 && lastPostedFocus_ != 4) post(focusName_, 4);
    if (focusState_ == 4) lastPostedFocus_ = 4;
  }
  return 0;
}

// Shorter periods for faster streams: 240 gives 4, 120 gives 8, and 60 or less gives 15. An unset
// rate of 0 also gets 15.
std::uint32_t J58ISPFrameReceiverTimeConstraintPeriod(std::uint32_t maximumFrameRate) {
  if (maximumFrameRate > 120) return 4;
  if (maximumFrameRate > 60) return 8;
  return 15;
}

// Body of the real-time thread: takes completions from the port, passes each to FrameDone and
// watches the no-data deadline.
void J58ISPFrameReceiver::run(std::atomic<bool>& stop) {
  // Frames are due once a period: the thread gets its share of each before other work.
  const double period = J58ISPFrameReceiverTimeConstraintPeriod(maximumFrameRate_);
  (void)J58ISPSetTimeConstraintPolicy(period, 2, 2 * period);
  J58ISPCompletion completion;
  while (!stop) {
    // The wait is bounded so that the stop flag and the deadline are looked at even when no frames
    // arrive.
    const std::uint32_t rc = port_->wait(50, &completion);
    if (rc == 0) {
      FrameDone(completion.result, completion.surfaces);
    } else if (rc != isp::kIOReturnTimeout) {
      // Keeps a port that fails at once from turning the loop into a busy spin. A timeout has
      // already waited and needs no pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool fire = false;
    {
      // The decision is made under the lock but the message is sent after it, so the client's
      // callback doesn't run with timerLock_ held. timerFired_ limits this to one message per
      // start.
      std::lock_guard lock(timerLock_);
      if (noDataDeadline_ != 0 && !timerFired_ && nowNanoseconds() >= noDataDeadline_) {
        timerFired_ = true;
        fire = true;
      }
    }
    if (fire) {
      std::printf("J58ISPFrameReceiver::NoDataTimeout!\n");
      std::fflush(stdout);
      message(6);
    }
  }
}

}  // namespace J58ISP
