/*
 * Turns camera frames into a pairing text on a serial frame queue, while the view's layers are
 * updated on the main queue. setupCameraSession must succeed before startRunning can begin
 * delivery and restart the timeouts. Each frame goes through captureOutput, which offers it to the
 * preview and, while scanning_ is set, looks for a pattern block in the frame and then in smaller
 * copies, until the decoder has a payload for the delegate. The times of the first and last block
 * and of the next allowed frame steer the pacing, the decoder resets and the user hints. From the
 * frame queue, layer changes and notifications are passed to the main queue.
 */
#include "apps/Vazuda/pairing/TRVMagicCodeScanner.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Utf8.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

using namespace platform::ui;
namespace camera = platform::camera;
using decoder::HCImagePerspectiveReader;

namespace {

constexpr double kBarHeight = 25;
constexpr double kResetAfterSeconds = 4.0;
// Decoder progress runs from 0 to 1, so this is a gain of 13 percentage points from one block.
// After such a gain captureOutput skips decoding for kBigStepPause seconds.
constexpr float kBigStep = 0.13f;
constexpr double kBigStepPause = 0.09;
constexpr std::uint32_t kMissesBeforeSlowing = 30;

double now() { return static_cast<double>(platform::dispatch::nowNanoseconds()) / 1e9; }

platform::Error scannerError(std::int64_t code) {
  static const char* const kDescriptions[] = {"Failed to get camera.", "Could only get front camera.",
                                              "failed to get input device."};
  // The code doubles as the index into the table, so the order of the descriptions must match the
  // codes setupCameraSession returns.
  const char* text = code >= 0 && code < 3 ? kDescriptions[code] : "Unknown Errror";
  return platform::Error::withDescription(kTRVScannerErrorDomain, code, text);
}

// The preview shows at most this many pictures a second; the decoder needs the frames more.
constexpr double kPreviewInterval = 0.1;

std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// The frame as the back camera shows it to a phone held upright: its landscape picture
// turned a quarter clockwise, one pixel per chroma sample (half the frame's size), in the
// full-range colours of the frame.
std::shared_ptr<UIImage> uprightPicture(camera::PixelBuffer& frame) {
  const int chromaWidth = frame.width() / 2, chromaHeight = frame.height() / 2;
  if (chromaWidth <= 0 || chromaHeight <= 0 || !frame.lockBaseAddress()) return nullptr;
  const std::uint8_t* luma = frame.planeBaseAddress(0);
  const std::uint8_t* chroma = frame.planeBaseAddress(1);
  const int lumaStride = frame.planeBytesPerRow(0), chromaStride = frame.planeBytesPerRow(1);
  // Width and height are swapped for the quarter turn: a 1920x1080 frame has 960x540 chroma
  // samples and gives a picture 540 wide and 960 high.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, chromaHeight, chromaWidth);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int oy = 0; oy < chromaWidth; ++oy) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(oy) * stride);
    for (int ox = 0; ox < chromaHeight; ++ox) {
      // An output row is a source column, and an output column is a source row counted from the
      // bottom. With 540 chroma rows, output pixel (0, 0) comes from source column 0, row 539, so
      // the bottom left corner lands at the top left.
      const int sx = oy, sy = chromaHeight - 1 - ox;
      const int y = luma[static_cast<std::ptrdiff_t>(2 * sy) * lumaStride + 2 * sx];
      // Plane 1 holds Cb and Cr as interleaved byte pairs, so sample sx starts at byte 2 * sx.
      // Subtracting 128 centres both on zero; the luma is taken from one pixel of each 2x2 block,
      // without averaging.
      const int cb = chroma[static_cast<std::ptrdiff_t>(sy) * chromaStride + 2 * sx] - 128;
      const int cr = chroma[static_cast<std::ptrdiff_t>(sy) * chromaStride + 2 * sx + 1] - 128;
      // Full-range BT.601, in 1/1024ths.
      const std::uint8_t r = clampByte(y + ((1436 * cr) >> 10));
      // The sums can leave the byte range, hence the clamp. With y = 200 and cr = 100, red is 200
      // + (143600 >> 10) = 340, stored as 255.
      const std::uint8_t g = clampByte(y - ((352 * cb + 731 * cr) >> 10));
      const std::uint8_t b = clampByte(y + ((1815 * cb) >> 10));
      row[ox] = (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | b;
    }
  }
  frame.unlockBaseAddress();
  // Cairo has to be told that the pixels were written directly, or it may go on using what it
  // cached for the surface.
  cairo_surface_mark_dirty(surface);
  auto image = std::make_shared<UIImage>(surface, 1);
  cairo_surface_destroy(surface);
  return image;
}

// Drops the fraction, then goes up to the next multiple of 16: 1477.4 becomes 1477 and then 1488,
// while 1136.6 becomes 1136 and stays there.
int roundUpTo16(double value) {
  const int v = static_cast<int>(value);
  return (v + 15) / 16 * 16;
}

}  // namespace

TRVMagicCodeScanner::TRVMagicCodeScanner(CGRect frame) : UIView(frame) {
  if (TRVAppBool("TRVEnableInternalUI")) {
    auto recognizer = std::make_shared<UITapGestureRecognizer>([this](UIGestureRecognizer&) { toggleDebugUI(); });
    recognizer->numberOfTapsRequired = 2;
    addGestureRecognizer(recognizer);
  }
  const CGRect screen = UIScreen::mainScreen().bounds();
  progressBGLayer_ = CALayer::layer();
  progressBGLayer_->backgroundColor = UIColor::whiteColor().colorWithAlphaComponent(0.25);
  progressBGLayer_->frame = {0, screen.height() - kBarHeight, screen.width(), kBarHeight};
  progressBGLayer_->hidden = true;
  progressLayer_ = CALayer::layer();
  progressLayer_->backgroundColor = UIColor::greenColor();
  progressLayer_->frame = {0, screen.height() - kBarHeight, 0, kBarHeight};
  progressLayer_->hidden = true;
  layer().addSublayer(progressBGLayer_);
  layer().addSublayer(progressLayer_);
}

TRVMagicCodeScanner::~TRVMagicCodeScanner() {
  if (session_) session_->stopRunning();
  // A frame handler still queued finds the view gone (it holds it weakly).
  output_.reset();
}

// Both layers start hidden and are flipped together, so they stay in step. showProgress keeps the
// bar's width current even while it is hidden.
void TRVMagicCodeScanner::toggleDebugUI() {
  progressBGLayer_->hidden = !progressBGLayer_->hidden;
  progressLayer_->hidden = !progressLayer_->hidden;
}

// Builds the session on the first call and reuses it afterwards. The view must already be owned by
// a shared_ptr, since the handlers reach it through weak_from_this(); called from the constructor,
// they would find no view and drop every frame.
std::optional<platform::Error> TRVMagicCodeScanner::setupCameraSession() {
  if (!session_) {
    queue_ = platform::dispatch::Queue::serial(kTRVScannerQueueLabel);
    auto output = std::make_shared<camera::VideoDataOutput>();
    auto session = camera::CaptureSession::create();
    session->beginConfiguration();
    output->setAlwaysDiscardsLateVideoFrames(true);
    // uprightPicture and the decoder both count on this layout: luma in plane 0, interleaved
    // chroma in plane 1, full-range values.
    output->setVideoPixelFormat(camera::kPixelFormat420f);
    std::weak_ptr<UIView> weak = weak_from_this();
    output->setSampleBufferDelegate(
        [weak](std::shared_ptr<camera::PixelBuffer> frame) {
          if (auto self = std::static_pointer_cast<TRVMagicCodeScanner>(weak.lock())) self->captureOutput(frame);
        },
        queue_);
    if (!device_) device_ = camera::CaptureDevice::defaultVideoDevice();
    if (!device_) {
      mgb_vazuda_log().log("failed to get camera");
      return scannerError(0);
    }
    if (device_->position() == camera::DevicePosition::Front) {
      mgb_vazuda_log().log("could only get front camera");
      return scannerError(1);
    }
    if (!device_->source()) {
      mgb_vazuda_log().log(" failed to get input device");
      return scannerError(2);
    }
    session->addOutput(output);
    session->addInput(device_);
    session->setSessionPreset(session->canSetSessionPreset(camera::SessionPreset::Hd1920x1080)
                                  ? camera::SessionPreset::Hd1920x1080
                                  : camera::SessionPreset::Medium);
    session->commitConfiguration();
    session->setRuntimeErrorHandler([weak](const platform::Error& error) {
      if (auto self = std::static_pointer_cast<TRVMagicCodeScanner>(weak.lock())) self->handleRuntimeError(error);
    });
    // The members are set only once every check has passed. An early error return leaves session_
    // null, so a later call tries the set-up again.
    session_ = session;
    output_ = output;
    previewLayer_ = CALayer::layer();
    previewLayer_->backgroundColor = UIColor::blackColor();
    previewLayer_->contentsGravity = "resizeAspectFill";
    previewLayer_->masksToBounds = true;
  }
  // Index 0 keeps the picture beneath the progress layers that the constructor added.
  layer().insertSublayerAtIndex(previewLayer_, 0);
  previewLayer_->frame = {0, 0, bounds().width(), bounds().height()};
  mgb_vazuda_log().log("activeFormat: %@", device_->activeFormat());
  canUseCamera_ = true;
  return std::nullopt;
}

void TRVMagicCodeScanner::startRunning() {
  // canUseCamera_ stays true after a runtime error while session_ is cleared, so both have to be
  // tested here and in stopRunning.
  if (canUseCamera_ && session_) {
    session_->startRunning();
    scanning_ = true;
  }
  // All timeouts count from this moment, not from an earlier run. A negative firstReadTime_ means
  // no block has been read yet, and a zero nextFrameTime_ lets the next frame be decoded at once.
  lastPayloadTime_ = lastFrameTime_ = lastWmTime_ = lastReadTime_ = now();
  firstReadTime_ = -1;
  if (hint_ != Hint::None) postReadingHint(Hint::None);
  nextFrameTime_ = 0;
  lastWmProgress_ = 0;
  missWmCount_ = 0;
}

// Both reasons for a hint are sent as the same true value, so observers cannot tell them apart.
// The queued block captures only that flag, not the view, so the notice goes out even if the view
// is gone by then.
void TRVMagicCodeScanner::postReadingHint(Hint hint) {
  hint_ = hint;
  const bool unreadable = hint != Hint::None;
  platform::dispatch::Queue::main()->async([unreadable] {
    NSNotificationCenter::defaultCenter().postNotificationName(kTRVMagicCodeReadingHintNotification, nullptr,
                                                              {{"unreadable", platform::Value(unreadable)}});
  });
}

void TRVMagicCodeScanner::stopRunning() {
  mgb_vazuda_log().log("Stop Scanning");
  if (canUseCamera_ && session_) {
    session_->stopRunning();
    scanning_ = false;
  }
}

void TRVMagicCodeScanner::layoutSubviews() {
  UIView::layoutSubviews();
  // The preview layer is not laid out by the view hierarchy here, so its frame is set again
  // whenever the view's bounds are laid out.
  if (previewLayer_) previewLayer_->frame = {0, 0, bounds().width(), bounds().height()};
}

// Makes up to two smaller buffers, each about 1.3 times smaller than the one before. For a
// 1920x1080 frame they are 1488x832 and 1136x640.
void TRVMagicCodeScanner::rebuildLevels(int width, int height) {
  levels_.clear();
  double scale = 1.3;
  int w = roundUpTo16(width / scale + 0.5), h = roundUpTo16(height / scale + 0.5);
  // Rounding up can cancel the shrinking of a tiny frame: a width of 16 gives 12, which rounds
  // back to 16. Such a frame gets no levels and is searched at full size only.
  if (!(w < width && h < height && w >= 1 && h >= 1)) return;
  while (levels_.size() < 2 && std::min(w, h) >= 64) {
    // The last two arguments make up the difference to the full frame, 432 and 248 for the first
    // level of 1920x1080. captureOutput relies on this when it passes the full frame's chroma size
    // for every level.
    auto level = camera::PixelBuffer::create(w, h, width - w, height - h);
    if (!level) break;
    levels_.push_back(level);
    scale *= 1.3;
    const int nextW = roundUpTo16(width / scale + 0.5), nextH = roundUpTo16(height / scale + 0.5);
    if (!(nextW < w && nextH < h && nextW > 0 && nextH > 0)) break;
    w = nextW, h = nextH;
  }
}

void TRVMagicCodeScanner::showFrame(const std::shared_ptr<camera::PixelBuffer>& frame) {
  if (!frame) return;
  const double time = now();
  if (lastPreviewTime_ > 0 && time - lastPreviewTime_ < kPreviewInterval) return;
  // The flag is taken only after the interval test, so a frame skipped by that test cannot leave
  // it set. It is cleared once the main queue has shown the picture, which keeps at most one
  // picture waiting when that queue is slow.
  if (previewPending_.exchange(true)) return;
  lastPreviewTime_ = time;
  auto picture = uprightPicture(*frame);
  if (!picture) {
    // No block will reach the main queue to clear the flag in this case; left set, it would stop
    // the preview for good.
    previewPending_ = false;
    return;
  }
  std::weak_ptr<UIView> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, picture] {
    auto self = std::static_pointer_cast<TRVMagicCodeScanner>(weak.lock());
    if (!self) return;
    if (self->previewLayer_) self->previewLayer_->contents = picture;
    self->setNeedsDisplay();
    self->previewPending_ = false;
  });
}

void TRVMagicCodeScanner::captureOutput(const std::shared_ptr<camera::PixelBuffer>& frame) {
  // The camera's picture shows whether or not the page wants a code from it.
  showFrame(frame);
  if (!scanning_) return;
  const double time = now();
  auto finish = [this, time] { lastFrameTime_ = time; };
  // nextFrameTime_ paces the decoder alone: a frame that comes too early has already been offered
  // to the preview.
  if (time < nextFrameTime_ || !frame) return finish();
  if (!frame->isPlanar()) {
    mgb_vazuda_log().log("ImageBufer is not planar!");
    return finish();
  }
  const auto uvWidth = static_cast<std::uint64_t>(frame->planeWidth(1));
  const auto uvHeight = static_cast<std::uint64_t>(frame->planeHeight(1));
  const auto uvBytesPerRow = static_cast<std::uint64_t>(frame->planeBytesPerRow(1));
  // The reader is built for one chroma geometry, so any change of width, height or stride needs a
  // new one, and the blocks gathered in the old one are lost. The levels depend on the frame size
  // and are rebuilt with it.
  if (!reader_ || uvWidth != readerUVWidth_ || uvHeight != readerUVHeight_ || uvBytesPerRow != readerUVBytesPerRow_) {
    readerUVWidth_ = uvWidth, readerUVHeight_ = uvHeight, readerUVBytesPerRow_ = uvBytesPerRow;
    reader_ = std::make_unique<HCImagePerspectiveReader>(static_cast<std::uint32_t>(uvHeight),
                                                        static_cast<std::uint32_t>(uvWidth),
                                                        static_cast<std::uint32_t>(uvBytesPerRow), 1);
    ++readerBuilds_;
    if (const std::uint32_t result = reader_->Initialize(); result != 0) {
      mgb_vazuda_log().log("Unable to initialize decoding library (tResult is %d).", static_cast<std::int64_t>(result));
    }
    rebuildLevels(frame->width(), frame->height());
  }
  float progress = reader_->GetDecoderProgress();
  // Drops a partly gathered payload when no further block has come for four seconds. With no
  // progress there is nothing to drop, and setting lastWmProgress_ to 0 keeps this from firing
  // again until a new block is read.
  if (lastWmProgress_ > 0 && time - lastWmTime_ > kResetAfterSeconds) {
    mgb_vazuda_log().log("4 second timeout elapsed; resetting");
    lastWmTime_ = time;
    reader_->Reset();
    firstReadTime_ = -1;
    lastWmProgress_ = 0;
    progress = 0;
  }
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    // Each level is scaled from the one before it, so the order matters: level 1 from the frame,
    // level 2 from level 1.
    if (!camera::scalePixelBuffer(i == 0 ? *frame : *levels_[i - 1], *levels_[i])) break;
  }
  HCImagePerspectiveReader::SingleFrameDetectorResult detected;
  std::uint32_t result = 0;
  std::size_t level = 0;
  // Level 0 is the frame itself and level n is levels_[n - 1], hence the <=. The search stops at
  // the first hit or decoder error; a buffer that cannot be locked is passed over.
  for (; level <= levels_.size(); ++level) {
    camera::PixelBuffer& buffer = level == 0 ? *frame : *levels_[level - 1];
    if (!buffer.lockBaseAddress()) {
      result = 0;
    } else {
      result = reader_->ProcessUVFrame(buffer.planeBaseAddress(1), static_cast<std::uint32_t>(readerUVHeight_),
                                       static_cast<std::uint32_t>(readerUVWidth_),
                                       static_cast<std::uint32_t>(buffer.planeBytesPerRow(1)), &detected);
      buffer.unlockBaseAddress();
    }
    if (result != 0 || detected.found) break;
  }
  if (result != 0) {
    mgb_vazuda_log().log("ProcessUVFrame failure (tResult is %d).", static_cast<std::int64_t>(result));
    // A decoder error counts neither as a hit nor as a miss, so the pacing, the hints and the
    // progress bar stay as they were.
    return finish();
  }
  if (detected.found) {
    // The notification centre belongs to the main queue.
    const double percent = static_cast<double>(progress) * 100;
    platform::dispatch::Queue::main()->async([percent] {
      NSNotificationCenter::defaultCenter().postNotificationName(kTRVMagicCodeDidDecodeNotification, nullptr,
                                                                {{"progress", platform::Value(percent)}});
    });
    missWmCount_ = 0;
    const float after = reader_->GetDecoderProgress();
    const float delta = after - lastWmProgress_;
    mgb_vazuda_log().debug("Progress: %.2f%%  delta: %5.2f%%;  level: %d; frame %.2fms; wm %.2fms",
                           static_cast<double>(after) * 100, static_cast<double>(delta) * 100,
                           static_cast<std::int64_t>(level), (time - lastFrameTime_) * 1000,
                           (time - lastWmTime_) * 1000);
    lastWmProgress_ = after;
    lastWmTime_ = time;
    // Going from 0.20 to 0.35 is a step of 0.15, so decoding rests for 0.09 s; at 30 frames a
    // second that skips about two frames.
    if (delta >= kBigStep) nextFrameTime_ = time + kBigStepPause;
  } else if (++missWmCount_ > kMissesBeforeSlowing) {
    // The pause grows with each miss in a row past the thirtieth: 0.033 s at the 31st, 0.066 s at
    // the 32nd, and 0.1 s at most from the 34th. It counts from now(), after the decoding, so the
    // time spent on this frame is not taken off it.
    nextFrameTime_ = now() + std::min(0.033 * (missWmCount_ - kMissesBeforeSlowing), 0.1);
  }
  // A pattern the decoder cannot read at all (blurred, over-exposed, out of view), or whose
  // blocks never make a payload (two devices' that cannot be told apart), gets nowhere: the
  // user is told how to hold the phone until a block is read again or a payload taken.
  if (detected.found) {
    lastReadTime_ = time;
    if (firstReadTime_ < 0) firstReadTime_ = time;
    // A block ends only the NothingRead hint. NoPayload stays up until a payload is taken or
    // scanning starts again, and meanwhile neither hint can be posted anew.
    if (hint_ == Hint::NothingRead) postReadingHint(Hint::None);
    if (hint_ == Hint::None && !reader_->IsPayloadReady() && time - firstReadTime_ > kTRVPayloadHintAfterSeconds) {
      mgb_vazuda_log().log("Blocks read for %.0f s without a payload; asking the user to hold the phone over one watch",
                           kTRVPayloadHintAfterSeconds);
      postReadingHint(Hint::NoPayload);
    }
  } else if (hint_ == Hint::None && time - lastReadTime_ > kTRVReadingHintAfterSeconds) {
    mgb_vazuda_log().log("No block read for %.0f s; asking the user to hold the phone steadily", kTRVReadingHintAfterSeconds);
    postReadingHint(Hint::NothingRead);
  }
  // This is the progress read before the frame was decoded, so the bar can trail by one frame; a
  // finished payload fills it.
  double bar = progress;
  if (reader_->IsPayloadReady()) {
    const std::uint32_t n = reader_->GetNPayloadBytes();
    const std::uint8_t* bytes = reader_->GetPayloadBytePtr();
    // The text ends at the first zero byte, or at n when there is none: the four bytes 'a', 'b',
    // 0, 0 give "ab". It is copied into a string before Reset(), while the reader still holds the
    // payload.
    const std::size_t length = static_cast<std::size_t>(std::find(bytes, bytes + n, 0) - bytes);
    std::string text(reinterpret_cast<const char*>(bytes), length);
    // The payload is the pairing code with its key: only its length is logged.
    mgb_vazuda_log().log("Finished decoding payload of length %d bytes, elapsed %.2fms",
                         static_cast<std::int64_t>(n), (time - lastPayloadTime_) * 1000);
    lastPayloadTime_ = time;
    lastWmProgress_ = 1.0f;
    reader_->Reset();
    firstReadTime_ = -1;
    if (hint_ != Hint::None) postReadingHint(Hint::None);
    // Decoding has to be off before the delegate hears of the text. The page may turn it on again
    // in response, and clearing the flag afterwards would undo that.
    scanning_ = false;
    if (auto delegate = delegate_.lock()) {
      delegate->receivedData(platform::isValidUtf8(text) ? std::optional<std::string>(std::move(text)) : std::nullopt);
    }
    bar = 1;
  }
  showProgress(bar);
  finish();
}

void TRVMagicCodeScanner::showProgress(double value) {
  std::weak_ptr<UIView> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, value] {
    auto self = std::static_pointer_cast<TRVMagicCodeScanner>(weak.lock());
    if (!self) return;
    const CGRect screen = UIScreen::mainScreen().bounds();
    // The value is a share of the screen's width: 0.5 on a screen 390 points wide gives a bar of
    // 195.
    self->progressLayer_->frame = {0, screen.height() - kBarHeight, screen.width() * value, kBarHeight};
  });
}

// The notice goes out only after the quarter-second fade, and only if the view still exists then.
void TRVMagicCodeScanner::handleRuntimeError(const platform::Error& error) {
  mgb_vazuda_log().log("Capture failed because of runtime error (%@)", error);
  std::weak_ptr<UIView> weak = weak_from_this();
  // What went wrong is the camera's, never what it filmed: it goes with the notice.
  platform::Dictionary info{{kTRVCameraErrorDescriptionKey, platform::Value(error.localizedDescription())}};
  platform::dispatch::Queue::main()->async([weak, info] {
    auto self = weak.lock();
    if (!self) return;
    UIView::animateWithDuration(
        0.25, [self] { self->setAlpha(0); },
        [weak, info](bool) {
          auto scanner = std::static_pointer_cast<TRVMagicCodeScanner>(weak.lock());
          if (!scanner) return;
          // With session_ empty, startRunning and stopRunning no longer touch a session, and
          // another setupCameraSession would build a new one with its own preview layer.
          scanner->session_.reset();
          if (scanner->previewLayer_) scanner->previewLayer_->removeFromSuperlayer();
          NSNotificationCenter::defaultCenter().postNotificationName(kTRVCameraHitRuntimeError, nullptr, info);
        });
  });
}

}  // namespace vazuda
