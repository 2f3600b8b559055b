// The camera view of the pairing start page: it runs the back camera, hands each frame's
// chroma plane (and up to two scaled copies of it) to the pattern decoder, paces the
// decoder, shows its progress and hands the decoded pairing text to its delegate.
//
// Contract:
// - Frames arrive on the serial queue "com.orvek.Qorrin"; the decoder, the level buffers
//   and the timing fields are touched only there (and in startRunning, which resets the
//   timing before the session delivers anything). receivedData() is called on that queue.
// - Decoding runs only while isScanningForCode(); it stops by itself after each payload,
//   so a second text never arrives before the page asks for one (setIsScanningForCode).
// - A capture runtime error fades the view out and then posts "TRVCameraHitRuntimeError"
//   on the main queue; the session is not used again.
// - The decoded text is never logged.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/decoder/HCImagePerspectiveReader.h"
#include "platform/base/Error.h"
#include "platform/camera/Capture.h"
#include "platform/ui/View.h"

namespace vazuda {

inline constexpr const char* kTRVCameraHitRuntimeError = "TRVCameraHitRuntimeError";
// The notice's user info: the camera's own words for why it stopped.
inline constexpr const char* kTRVCameraErrorDescriptionKey = "TRVCameraErrorDescription";
inline constexpr const char* kTRVMagicCodeDidDecodeNotification = "TRVMagicCodeDidDecodeNotification";
// Posted on the main queue with {"unreadable": true} when the camera has read no block of a
// pattern for kTRVReadingHintAfterSeconds while scanning (the pattern out of focus, too
// bright, out of view), or has read blocks for kTRVPayloadHintAfterSeconds without a
// payload (blocks of two devices that cannot be told apart); again with false once a
// block is read after the first, or a payload is taken, or scanning starts again: the page
// tells the user how to hold the phone meanwhile.
inline constexpr const char* kTRVMagicCodeReadingHintNotification = "TRVMagicCodeReadingHintNotification";
inline constexpr double kTRVReadingHintAfterSeconds = 6.0;
inline constexpr double kTRVPayloadHintAfterSeconds = 12.0;
inline constexpr const char* kTRVScannerErrorDomain = "com.orvek.Vazuda";
inline constexpr const char* kTRVScannerQueueLabel = "com.orvek.Qorrin";

class TRVMagicCodeScannerDelegate {
 public:
  virtual ~TRVMagicCodeScannerDelegate() = default;
  // The payload read as UTF-8 up to its first zero byte; none when it is not UTF-8.
  virtual void receivedData(const std::optional<std::string>& text) = 0;
};

class TRVMagicCodeScanner : public platform::ui::UIView {
 public:
  explicit TRVMagicCodeScanner(platform::ui::CGRect frame = {});
  ~TRVMagicCodeScanner() override;
  std::string className() const override { return "TRVMagicCodeScanner"; }

  void setDelegate(std::weak_ptr<TRVMagicCodeScannerDelegate> delegate) { delegate_ = std::move(delegate); }

  // None on success; else an error of kTRVScannerErrorDomain: 0 no camera, 1 only a front
  // camera, 2 no input. A failure leaves canUseCamera() as it was.
  std::optional<platform::Error> setupCameraSession();
  void startRunning();
  void stopRunning();
  bool canUseCamera() const { return canUseCamera_; }
  bool isScanningForCode() const { return scanning_.load(); }
  void setIsScanningForCode(bool scanning) { scanning_ = scanning; }
  void toggleDebugUI();
  void layoutSubviews() override;

  // The frame handler (the capture output's delegate), on the frame queue.
  void captureOutput(const std::shared_ptr<platform::camera::PixelBuffer>& frame);
  void handleRuntimeError(const platform::Error& error);

  // What the frame handler keeps, for tests.
  const std::vector<std::shared_ptr<platform::camera::PixelBuffer>>& levels() const { return levels_; }
  double nextFrameTime() const { return nextFrameTime_; }
  std::uint32_t missCount() const { return missWmCount_; }
  float lastProgress() const { return lastWmProgress_; }
  bool hinting() const { return hint_ != Hint::None; }
  std::uint64_t readerBuilds() const { return readerBuilds_; }
  const std::shared_ptr<platform::camera::CaptureSession>& session() const { return session_; }
  const std::shared_ptr<platform::ui::CALayer>& progressLayer() const { return progressLayer_; }
  // The live picture of the session (the first sublayer of the view): the latest frame,
  // turned upright for a phone held in portrait and covering the view. Empty until the
  // first frame has been shown.
  const std::shared_ptr<platform::ui::CALayer>& previewLayer() const { return previewLayer_; }

 private:
  void rebuildLevels(int width, int height);
  void showProgress(double value);
  // On the frame queue: a picture of the frame for the preview, at most every
  // kPreviewInterval and never while the last one is still on its way to the main queue.
  void showFrame(const std::shared_ptr<platform::camera::PixelBuffer>& frame);

  std::shared_ptr<platform::camera::CaptureSession> session_;
  std::shared_ptr<platform::camera::CaptureDevice> device_;
  std::shared_ptr<platform::camera::VideoDataOutput> output_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ui::CALayer> previewLayer_;
  std::unique_ptr<decoder::HCImagePerspectiveReader> reader_;
  std::uint64_t readerUVWidth_ = 0, readerUVHeight_ = 0, readerUVBytesPerRow_ = 0;
  std::vector<std::shared_ptr<platform::camera::PixelBuffer>> levels_;
  double lastWmTime_ = 0, lastFrameTime_ = 0, lastPayloadTime_ = 0, nextFrameTime_ = 0;
  float lastWmProgress_ = 0;
  std::uint32_t missWmCount_ = 0;
  // The time of the last block read, or of the start; of the first block read since the
  // start, the last payload or the last reset (negative: none); why the hint is up.
  double lastReadTime_ = 0;
  double firstReadTime_ = -1;
  enum class Hint { None, NothingRead, NoPayload };
  Hint hint_ = Hint::None;
  void postReadingHint(Hint hint);
  std::uint64_t readerBuilds_ = 0;
  bool canUseCamera_ = false;
  std::atomic<bool> scanning_{false};
  std::weak_ptr<TRVMagicCodeScannerDelegate> delegate_;
  std::shared_ptr<platform::ui::CALayer> progressBGLayer_, progressLayer_;
  std::atomic<bool> previewPending_{false};
  double lastPreviewTime_ = 0;  // frame queue only
};

}  // namespace vazuda
