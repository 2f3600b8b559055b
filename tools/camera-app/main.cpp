// camera-app: the stand-in of the phone's camera application ("com.orvek.camera") as far as
// the remote camera needs it. Opened by sanquid through the application-lifecycle service,
// it connects to "com.orvek.companion.camera", takes the daemon's commands, films with the
// platform's camera (a generated scene, or the raw frames of CAMERA_FRAMES) and hands
// libjpeg-turbo thumbnails of its photos to the daemon.
//
//   camera-app --install     installs itself as the application "com.orvek.camera"
//   camera-app               runs as the application (the lifecycle service starts it so)
//
// Settings of the domain "com.orvek.camera" make it misbehave, for tests and the demo:
//   "StateFetchHangs"   the state fetch is never answered
//   "ModeSwitchFails"   a capture-mode switch answers failure
//   "DiesRecording"     it ends (status 3) right after it reports a recording started
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/companion-camera/client/CCCameraService.h"
#include "platform/apps/RHVApplications.h"
#include "platform/base/UserDefaults.h"
#include "platform/camera/Capture.h"
#include "platform/camera/PixelBuffer.h"
#include "platform/dispatch/Queue.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/log/Log.h"
#include "platform/photos/PHJpeg.h"

namespace {

using namespace companioncamera;
namespace ipc = platform::ipc;
using P = CCCameraConnectionProtocol;
using S = CCCameraServerProtocol;

// Serves the daemon's camera commands and reports state back over one two-way connection. main
// either installs the program or builds a CameraApp on a serial queue and calls connect(), which
// exports the command handlers, resumes the connection and then checks in. The handlers change
// mode, zoom and capture state and send the matching notices. A photo, or the end of a recording,
// takes one frame from the source, scales it, encodes it as JPEG and sends it as a thumbnail. That
// state has no lock: the connection and the delayed work share the serial queue.
constexpr const char* kDomain = "com.orvek.camera";
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 360;
// A quarter of the frame's width and height, so the 16:9 shape is kept and one pixel stands for a
// block of 4 x 4.
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 90;

const platform::log::Logger& appLog() { return platform::log::Logger::get("com.orvek.camera", "remote"); }

bool setting(const char* key) {
  // The domain is synchronised before the read and nothing is kept here, so a setting can change
  // between two commands of the same run.
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kDomain);
  return defaults.getAppBooleanValue(key, kDomain);
}

// A scene that changes from frame to frame: a gradient with a moving bar.
std::shared_ptr<platform::camera::PixelBuffer> scene(std::uint64_t index) {
  auto frame = platform::camera::PixelBuffer::create(kFrameWidth, kFrameHeight);
  // A null frame is passed on to takePhoto(), which logs it and sends no thumbnail.
  if (!frame || !frame->lockBaseAddress()) return nullptr;
  std::uint8_t* luma = frame->planeBaseAddress(0);
  const int stride = frame->planeBytesPerRow(0);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      // The bar is 48 pixels wide and moves 16 to the left each frame, wrapping at the edge: at
      // index 1 it covers x 624 to 639 and 0 to 31. After 40 frames it is back where it began.
      const bool bar = ((x + static_cast<int>(index) * 16) % kFrameWidth) < 48;
      // The gradient runs from 16 to 215 (x + y is at most 998, and 998 * 200 / 1000 is 199), so
      // the bar at 235 stands out everywhere.
      luma[y * stride + x] = bar ? 235 : static_cast<std::uint8_t>(16 + (x + y) * 200 / (kFrameWidth + kFrameHeight));
    }
  }
  std::uint8_t* chroma = frame->planeBaseAddress(1);
  const int cstride = frame->planeBytesPerRow(1);
  for (int y = 0; y < frame->planeHeight(1); ++y) {
    for (int x = 0; x < frame->planeWidth(1); ++x) {
      // Cb and Cr lie interleaved, two bytes for each chroma sample, hence 2 * x. Cb stays within
      // 96 to 159 and Cr within 97 to 160.
      chroma[y * cstride + 2 * x] = static_cast<std::uint8_t>(96 + x % 64);
      chroma[y * cstride + 2 * x + 1] = static_cast<std::uint8_t>(160 - y % 64);
    }
  }
  frame->unlockBaseAddress();
  return frame;
}

// The frame, scaled down to the thumbnail's size, as RGB.
platform::Data thumbnailRGB(platform::camera::PixelBuffer& frame) {
  platform::Data rgb(static_cast<std::size_t>(kThumbnailWidth) * kThumbnailHeight * 3);
  if (!frame.lockBaseAddress()) return {};
  const std::uint8_t* luma = frame.planeBaseAddress(0);
  const std::uint8_t* chroma = frame.planeBaseAddress(1);
  const int stride = frame.planeBytesPerRow(0);
  const int cstride = frame.planeBytesPerRow(1);
  for (int ty = 0; ty < kThumbnailHeight; ++ty) {
    for (int tx = 0; tx < kThumbnailWidth; ++tx) {
      // Nearest sample, multiplied before the integer division to keep precision. For a 640 x 360
      // frame the last thumbnail pixel (159, 89) reads (636, 356), still inside the frame.
      const int x = tx * frame.width() / kThumbnailWidth;
      const int y = ty * frame.height() / kThumbnailHeight;
      const double Y = luma[y * stride + x];
      // One chroma pair serves a block of 2 x 2 pixels, so both coordinates are halved: luma (636,
      // 356) takes row 178, bytes 636 and 637. Subtracting 128 centres the values on zero.
      const double Cb = chroma[(y / 2) * cstride + (x / 2) * 2] - 128.0;
      const double Cr = chroma[(y / 2) * cstride + (x / 2) * 2 + 1] - 128.0;
      // The conversion can leave the byte range: a luma of 235 with Cr at 32 gives a red of about
      // 280, which would wrap in the cast without the clamp.
      auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
      std::uint8_t* out = &rgb[(static_cast<std::size_t>(ty) * kThumbnailWidth + tx) * 3];
      out[0] = clamp(Y + 1.402 * Cr);
      out[1] = clamp(Y - 0.344136 * Cb - 0.714136 * Cr);
      out[2] = clamp(Y + 1.772 * Cb);
    }
  }
  frame.unlockBaseAddress();
  return rgb;
}

// Must be owned by a shared_ptr before connect() runs, since the handlers take weak_from_this().
// They hold weak pointers because the app owns the connection that keeps them; strong ones would
// form a cycle and the app would never be freed.
class CameraApp : public std::enable_shared_from_this<CameraApp> {
 public:
  explicit CameraApp(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {
    std::shared_ptr<platform::camera::FrameSource> source;
    // CAMERA_FRAMES names a file of 640 x 360 frames. When it is not set, or the file does not
    // open, source stays null and the generated scene takes over.
    if (const char* file = std::getenv("CAMERA_FRAMES")) {
      auto opened = platform::camera::FileFrameSource::open(file, kFrameWidth, kFrameHeight, true);
      if (opened.ok()) source = std::move(*opened);
    }
    if (!source) source = std::make_shared<platform::camera::GeneratedFrameSource>(scene);
    source_ = std::move(source);
  }

  bool connect() {
    connection_ = ipc::Connection::create(kCCCameraServiceName);
    connection_->setQueue(queue_);
    server_ = ipc::Client<S>(connection_);
    // The command handlers are in place before resume(), so a command that follows the check-in at
    // once finds its handler.
    ipc::Service<P>::exportOn(*connection_, makeService());
    // The daemon ended (or restarted): checking in again reaches, or starts, its next run,
    // which takes this connection as a new one.
    std::weak_ptr<CameraApp> weak = weak_from_this();
    connection_->setInterruptionHandler([weak] {
      appLog().log("The remote camera service was interrupted; checking in again");
      auto self = weak.lock();
      if (!self) return;
      // The app is locked once to reach its queue and again after the 0.2 seconds, as it may have
      // gone meanwhile. This check-in takes a completion handler instead of waiting for its status
      // as connect() does.
      self->queue_->after(0.2, [weak] {
        if (auto again = weak.lock()) {
          again->server_.call(S::kCheckin, [](platform::Status status) {
            if (!status.ok()) appLog().error("Cannot check in again: %@", status.error());
          });
        }
      });
    });
    connection_->setInvalidationHandler([] {
      appLog().log("The remote camera service went away");
      // Ends the process at once with status 0, running no destructors or exit handlers.
      std::_Exit(0);
    });
    connection_->resume();
    auto checked = server_.call(S::kCheckin);
    if (!checked.ok()) {
      appLog().error("Cannot check in with the remote camera service: %@", checked.error());
      return false;
    }
    return true;
  }

 private:
  // Builds the handler for each command. Each handler that uses the app locks its weak pointer
  // first and copes with a null one, mostly by replying without touching any state.
  std::shared_ptr<ipc::Service<P>> makeService() {
    auto service = std::make_shared<ipc::Service<P>>();
    std::weak_ptr<CameraApp> weak = weak_from_this();
    service->on(P::kEnsureSwitchedToOneOfSupportedCaptureModes,
                [weak](ipc::RequestFor<P::kEnsureSwitchedToOneOfSupportedCaptureModes> request,
                       const std::vector<std::int64_t>& modes) {
                  if (auto self = weak.lock()) {
                    // The current mode stays when the list holds it or is empty. Otherwise the
                    // first listed mode that the app supports wins: from mode 0, a list of 2, 5, 1
                    // gives 5. With no match the mode does not change.
                    if (std::find(modes.begin(), modes.end(), self->mode_) == modes.end() && !modes.empty()) {
                      for (auto m : modes) {
                        if (std::find(self->supported_.begin(), self->supported_.end(), m) != self->supported_.end()) {
                          self->mode_ = m;
                          break;
                        }
                      }
                    }
                  }
                  request.reply();
                });
    service->on(P::kTakePhotoWithCountdown,
                [weak](ipc::RequestFor<P::kTakePhotoWithCountdown> request, std::uint64_t countdown) {
                  // The reply confirms the command, not the photo, so the daemon does not wait
                  // through the countdown.
                  request.reply();
                  if (auto self = weak.lock()) {
                    // Capped at 30 seconds while still an integer: 100 becomes 30, and 0 takes the
                    // photo without a wait.
                    const double wait = static_cast<double>(std::min<std::uint64_t>(countdown, 30));
                    self->queue_->after(wait, [weak] {
                      if (auto s = weak.lock()) s->takePhoto();
                    });
                  }
                });
    service->on(P::kBeginBurstCapture, [weak](ipc::RequestFor<P::kBeginBurstCapture> request) {
      if (auto self = weak.lock()) {
        // A burst is only announced, with a fixed count of three; no frame is taken for it.
        self->server_.send(S::kBurstCaptureWillStart);
        self->server_.send(S::kBurstCaptureNumberOfPhotosDidChange, std::uint64_t{3});
      }
      request.reply(true);
    });
    service->on(P::kEndBurstCapture, [weak](ipc::RequestFor<P::kEndBurstCapture> request) {
      request.reply(true);
      if (auto self = weak.lock()) self->server_.send(S::kBurstCaptureDidStop);
    });
    service->on(P::kSetCaptureMode, [weak](ipc::RequestFor<P::kSetCaptureMode> request, std::int64_t mode) {
      auto self = weak.lock();
      // A refused switch replies false and leaves mode_ as it was, so a later state fetch still
      // reports the old mode.
      if (!self || setting("ModeSwitchFails") ||
          std::find(self->supported_.begin(), self->supported_.end(), mode) == self->supported_.end()) {
        request.reply(false);
        return;
      }
      self->mode_ = mode;
      request.reply(true);
    });
    service->on(P::kStartCaptureWithMode, [weak](ipc::RequestFor<P::kStartCaptureWithMode> request, std::int64_t mode) {
      auto self = weak.lock();
      if (!self) return request.reply();
      self->mode_ = mode;
      self->capturing_ = true;
      // Stored before the notices go out, so the timer notice and any later state fetch carry the
      // same start date.
      self->startDate_ = platform::Date::now();
      self->server_.send(S::kWillStartCapturing);
      self->server_.send(S::kDidStartCaptureTimer, *self->startDate_);
      if (setting("DiesRecording")) {
        // The reports reach the daemon before the process goes.
        (void)self->server_.call(S::kCheckin);
        appLog().log("Dying while recording, as the settings ask");
        std::_Exit(3);
      }
      request.reply();
    });
    service->on(P::kStopCapture, [weak](ipc::RequestFor<P::kStopCapture> request) {
      if (auto self = weak.lock()) {
        // The capture state is cleared before the daemon hears of the stop. The recording is then
        // represented by the thumbnail of a single frame, marked as video.
        self->capturing_ = false;
        self->startDate_.reset();
        self->server_.send(S::kDidStopCapture);
        self->takePhoto(true);
      }
      request.reply();
    });
    service->on(P::kSetPreviewEndpoint, [](const std::optional<std::string>& endpoint) {
      appLog().log("Preview endpoint: %{public}@", endpoint.value_or("(none)"));
    });
    service->on(P::kSetFocusPoint, [](double x, double y) { appLog().log("Focus at %f, %f", x, y); });
    service->on(P::kFetchCurrentState, [weak](ipc::RequestFor<P::kFetchCurrentState> request, bool include) {
      auto self = weak.lock();
      if (!self) return;
      if (setting("StateFetchHangs")) {
        // Keeping a copy of the request holds it open without an answer for as long as the app
        // lives.
        self->hung_.push_back(std::make_shared<ipc::RequestFor<P::kFetchCurrentState>>(request));
        return;
      }
      // Stays without a value, which differs from an empty list, unless the daemon asked for the
      // modes.
      std::optional<std::vector<std::int64_t>> modes;
      if (include) modes = self->supported_;
      // The values are matched by position, and many share the type int64, so two swapped ones
      // would still compile. The literals are fixed answers; the members follow the commands
      // received.
      request.reply(modes, self->mode_, self->capturing_, self->startDate_, std::int64_t{1}, true, true, self->zoom_,
                    std::int64_t{2}, self->flash_, std::int64_t{3}, self->hdr_, std::int64_t{1}, self->lumento_, true,
                    true, std::int64_t{1});
    });
    service->on(P::kCancelCountdown, [] { appLog().log("Countdown cancelled"); });
    service->on(P::kSetZoom, [weak](ipc::RequestFor<P::kSetZoom> request, double amount) {
      auto self = weak.lock();
      if (!self) return request.reply(amount);
      // The lens reaches from 1 to 5 times.
      self->zoom_ = std::clamp(amount, 1.0, 5.0);
      request.reply(self->zoom_);
      self->server_.send(S::kZoomChanged, self->zoom_);
    });
    service->on(P::kSetFlashMode, [weak](std::int64_t mode) {
      if (auto self = weak.lock()) {
        // Stored as given and echoed in a notice, which is the daemon's confirmation, since this
        // handler has no request to reply to. The HDR and Lumento handlers work the same way.
        self->flash_ = mode;
        self->server_.send(S::kFlashModeDidChange, mode);
      }
    });
    service->on(P::kSetHDRMode, [weak](std::int64_t mode) {
      if (auto self = weak.lock()) {
        self->hdr_ = mode;
        self->server_.send(S::kHdrModeDidChange, mode);
      }
    });
    service->on(P::kSetLumentoMode, [weak](std::int64_t mode) {
      if (auto self = weak.lock()) {
        self->lumento_ = mode;
        self->server_.send(S::kLumentoModeDidChange, mode);
      }
    });
    service->on(P::kToggleCameraDevice, [weak] {
      if (auto self = weak.lock()) {
        self->front_ = !self->front_;
        self->server_.send(S::kCaptureDeviceDidChange);
      }
    });
    return service;
  }

  // Called on the queue by the countdown and by the stop of a recording. A failure at any step is
  // logged and ends the attempt, so the daemon then gets no thumbnail.
  void takePhoto(bool isVideo = false) {
    auto frame = source_->nextFrame();
    // Two cases: the source failed, or it succeeded with a null frame, as scene() returns when it
    // gets no buffer.
    if (!frame.ok() || !*frame) {
      appLog().error("The camera gave no frame");
      return;
    }
    const platform::Data rgb = thumbnailRGB(**frame);
    auto jpeg = platform::photos::encodeJpeg(rgb.data(), kThumbnailWidth, kThumbnailHeight, 80);
    if (!jpeg.ok()) {
      appLog().error("Cannot encode the thumbnail: %@", jpeg.error());
      return;
    }
    appLog().log("Took a %{public}@ of %d bytes", std::string(isVideo ? "video" : "photo"), static_cast<int>(jpeg->size()));
    server_.call(S::kDidUpdateThumbnail, *jpeg, isVideo, [](platform::Status status) {
      if (!status.ok()) appLog().error("The thumbnail did not reach the daemon: %@", status.error());
    });
  }

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<S> server_;
  std::shared_ptr<platform::camera::FrameSource> source_;
  // The modes this app accepts in a mode switch; mode_ starts as one of them.
  std::vector<std::int64_t> supported_{0, 1, 3, 5, 7};
  std::int64_t mode_ = 0;
  bool capturing_ = false;
  // Holds a value only between the start and the stop of a recording.
  std::optional<platform::Date> startDate_;
  double zoom_ = 1.0;
  std::int64_t flash_ = 2;
  std::int64_t hdr_ = 2;
  std::int64_t lumento_ = 1;
  bool front_ = false;
  std::vector<std::shared_ptr<ipc::RequestFor<P::kFetchCurrentState>>> hung_;
};

}  // namespace

// Exit status 0 after an install, 1 when the install or the first check-in fails, 2 for wrong
// arguments.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--install") == 0) {
    std::error_code error;
    // The link names the running binary itself, whatever the working directory or argv[0] was.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    auto installed = platform::apps::RHVApplications::install(kCCCameraApplicationIdentifier, self);
    if (!installed.ok()) {
      std::fprintf(stderr, "camera-app: %s\n", installed.error().description().c_str());
      return 1;
    }
    std::printf("installed %s\n", kCCCameraApplicationIdentifier);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: camera-app [--install]\n");
    return 2;
  }
  // Opened in the foreground: the camera is what the user sees.
  platform::homescreen::setFrontmostApplication(kCCCameraApplicationIdentifier);
  // The app lives in a shared_ptr because connect() needs weak_from_this(); for a plain local
  // object that pointer would be empty and every handler would do nothing.
  auto app = std::make_shared<CameraApp>(platform::dispatch::Queue::serial("com.orvek.camera.remote"));
  if (!app->connect()) return 1;
  // Printed only after the check-in succeeded, so whoever started the program can wait for this
  // line. The flush matters because output to a pipe is buffered and runMain() comes next.
  std::printf("ready\n");
  std::fflush(stdout);
  platform::dispatch::runMain();
  return 0;
}
