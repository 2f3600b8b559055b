/*
 * Runs one capture from microphone to file: start() wires the camera session to take(), which
 * appends each block to the writer, adds its peaks and tells the observers the new duration. Every
 * block also rearms a timer that fails the session when the next one stays away. Finishing and
 * failing both go through end(), which closes the file and marks the session finished, after which
 * late blocks, timers and errors are ignored. The input device at the end just holds the active
 * session and announces a change of it.
 */
#include "platform/voicememos/RCCapture.h"

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace platform::voicememos {

namespace {
log::Logger& captureLog() { return log::Logger::get("com.orvek.voicememos", "capture"); }
}  // namespace

RCCaptureSession::RCCaptureSession(Private, Options options) : options_(std::move(options)) {
  if (!options_.queue) options_.queue = dispatch::Queue::main();
}

RCCaptureSession::~RCCaptureSession() {
  if (camera_) camera_->stopRunning();
}

Result<std::shared_ptr<RCCaptureSession>> RCCaptureSession::start(Options options) {
  if (RCSetting("CaptureFails")) return RCError(kRCErrorCaptureFailed, "The recording could not start (CaptureFails is set)");
  auto microphone = camera::AudioCaptureDevice::defaultAudioDevice();
  if (!microphone) return RCError(kRCErrorCaptureFailed, "This phone has no microphone");
  auto session = std::make_shared<RCCaptureSession>(Private{}, std::move(options));
  // The file takes the microphone's own rate, since take() appends the samples as they come,
  // without resampling.
  auto writer = RCAudioWriter::create(session->options_.destination, microphone->source()->sampleRate());
  if (!writer.ok()) return RCError(kRCErrorCaptureFailed, writer.error().description());
  session->writer_ = std::move(*writer);
  session->silent_ = RCSetting("CaptureSilent");
  session->camera_ = camera::CaptureSession::create();
  auto output = std::make_shared<camera::AudioDataOutput>();
  // The callbacks hold the session weakly: the session owns camera_, so strong pointers in
  // callbacks given to it could keep both alive for good.
  std::weak_ptr<RCCaptureSession> weak = session;
  output->setSampleBufferDelegate(
      [weak](const camera::AudioSampleBuffer& block) {
        if (auto self = weak.lock()) self->take(block);
      },
      session->options_.queue);
  session->camera_->addAudioInput(microphone);
  session->camera_->addAudioOutput(output);
  session->camera_->setAudioPaced(session->options_.paced);
  // Unpaced, nobody waits for a block: larger ones cost fewer hand-offs and fragments.
  if (!session->options_.paced) session->camera_->setAudioBlockInterval(1.0);
  session->camera_->setRuntimeErrorHandler([weak](const Error& error) {
    if (auto self = weak.lock()) self->fail(error);
  });
  const double lag = RCSettingSeconds("CaptureLagSeconds");
  if (lag > 0) {
    session->lagging_ = true;
    session->options_.queue->after(lag, [weak] {
      if (auto self = weak.lock(); self && !self->finished_) {
        self->lagging_ = false;
        // Paused during the lag, the microphone stays off here; lagging_ is now false, so
        // resumeCapturing() starts it instead.
        if (self->state_ == 2) self->camera_->startRunning();
      }
    });
  } else {
    session->camera_->startRunning();
  }
  session->armSilenceWatch();
  return session;
}

void RCCaptureSession::armSilenceWatch() {
  if (!options_.paced) return;
  // Timers are not cancelled but outdated: one armed as generation 5 finds 6 after the next block
  // and does nothing.
  const std::uint64_t generation = ++heardGeneration_;
  std::weak_ptr<RCCaptureSession> weak = weak_from_this();
  options_.queue->after(kRCSilenceTimeout + RCSettingSeconds("CaptureLagSeconds"), [weak, generation] {
    auto self = weak.lock();
    if (!self || self->finished_ || self->state_ != 2 || generation != self->heardGeneration_) return;
    self->fail(RCError(kRCErrorCaptureFailed, "The microphone gives no sound"));
  });
}

void RCCaptureSession::take(const camera::AudioSampleBuffer& block) {
  // Blocks dropped here do not rearm the watch, which is how a silent session comes to its
  // timeout. The state check drops blocks that were still queued when the pause came.
  if (finished_ || state_ != 2 || silent_) return;
  if (auto ok = writer_->append(block.samples); !ok) {
    fail(ok.error());
    return;
  }
  peakCarry_.insert(peakCarry_.end(), block.samples.begin(), block.samples.end());
  const std::size_t per = static_cast<std::size_t>(std::max(1, block.sampleRate / kRCPeaksPerSecond));
  // Whole peak spans are taken and the rest waits for the next block, so that block borders do not
  // shift the peaks. At 16000 Hz a span is 320 samples: of 1000 carried, 960 give three peaks and
  // 40 stay.
  const std::size_t whole = peakCarry_.size() / per * per;
  if (whole > 0) {
    auto peaks = RCWaveformPeaks(std::vector<std::int16_t>(peakCarry_.begin(), peakCarry_.begin() + static_cast<std::ptrdiff_t>(whole)), block.sampleRate);
    peaks_.insert(peaks_.end(), peaks.begin(), peaks.end());
    peakCarry_.erase(peakCarry_.begin(), peakCarry_.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  ++blocks_;
  if (files::testing::killPointsAvailable()) files::testing::killPoint("voicememos:capture:block-" + std::to_string(blocks_));
  captured_ = writer_->writtenSeconds();
  armSilenceWatch();
  notifyDuration();
}

void RCCaptureSession::notifyDuration() {
  const double d = captureDestinationComposedDuration();
  // Walks a copy, because an observer may remove itself while it is being told.
  for (auto* o : std::vector<RCCaptureSessionObserver*>(observers_)) o->captureSessionDestinationDurationDidChange(*this, d);
}

double RCCaptureSession::captureDestinationComposedDuration() const {
  // Captured audio replaces what lies after the insertion point and lengthens the memo only past
  // its end. Put in at 3 s of a 10 s memo, 4 s captured leave 10 s, and 9 s make 12 s.
  return std::max(options_.baseDuration, options_.insertionTime + captured_);
}

void RCCaptureSession::pauseCapturing() {
  if (finished_ || state_ != 2) return;
  state_ = 3;
  camera_->stopRunning();
  // Outdates the armed silence watch, so a pause longer than the timeout is no failure.
  ++heardGeneration_;
  for (auto* o : std::vector<RCCaptureSessionObserver*>(observers_)) o->captureSessionStateDidChange(*this);
}

void RCCaptureSession::resumeCapturing() {
  if (finished_ || state_ != 3) return;
  state_ = 2;
  if (!lagging_) camera_->startRunning();
  armSilenceWatch();
  for (auto* o : std::vector<RCCaptureSessionObserver*>(observers_)) o->captureSessionStateDidChange(*this);
}

void RCCaptureSession::fail(const Error& error) {
  if (finished_) return;
  captureLog().error("The recording failed: %{public}@", error);
  // Set before end(), which keeps the first failure if closing the file fails as well.
  failure_ = error;
  end(false, {});
}

void RCCaptureSession::finishCapturing(std::function<void(Result<double>)> done) {
  if (finished_) {
    if (done) {
      Result<double> r = failure_ ? Result<double>(*failure_) : Result<double>(captured_);
      done(r);
    }
    return;
  }
  end(true, std::move(done));
}

void RCCaptureSession::end(bool success, std::function<void(Result<double>)> done) {
  // Set first, so that a fail() or finishCapturing() reached from the calls below does not end the
  // session twice.
  finished_ = true;
  state_ = 0;
  camera_->stopRunning();
  auto written = writer_->finish();
  if (!written.ok() && !failure_) failure_ = written.error();
  captured_ = written.ok() ? *written : captured_;
  // Observers may drop the last other pointer to this session; self keeps it alive until done has
  // been called.
  auto self = shared_from_this();
  for (auto* o : std::vector<RCCaptureSessionObserver*>(observers_)) o->captureSessionDidFinish(*this, success && written.ok());
  if (done) {
    Result<double> r = failure_ ? Result<double>(*failure_) : Result<double>(captured_);
    done(r);
  }
}

void RCCaptureSession::addCaptureSessionObserver(RCCaptureSessionObserver* o) {
  if (std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void RCCaptureSession::removeCaptureSessionObserver(RCCaptureSessionObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

RCCaptureInputDevice& RCCaptureInputDevice::sharedCaptureDevice() {
  static RCCaptureInputDevice device;
  return device;
}

void RCCaptureInputDevice::setActiveCaptureSession(std::shared_ptr<RCCaptureSession> session) {
  if (session == active_) return;
  // Changed before the post, so observers who ask for the active session get the new one.
  active_ = std::move(session);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kRCCaptureInputDeviceCaptureSessionDidChangeNotification, this);
}

}  // namespace platform::voicememos
