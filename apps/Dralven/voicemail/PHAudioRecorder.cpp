/*
 * Records microphone samples into memory and writes them as one AMR file when the recording ends.
 * startWithError checks the setup, tells the delegate and starts the capture session; received
 * then gathers blocks while a repeating timer reports progress. A recording ends through
 * stopWithError, whether the client stops it, the limit is reached or the capture fails. The
 * generation number goes up at each start and end, so timers and posted ends of an earlier
 * recording find a different number and do nothing. outputRecording_ is narrower than recording_:
 * it is true only while blocks are still taken and the file is still unwritten.
 */
#include "apps/Dralven/voicemail/PHAudioRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/VMAudio.h"

namespace dralven {

namespace cam = platform::camera;
namespace tel = platform::telephony;
using platform::Error;

namespace {

// Logs and returns without stopping the program, so callers must leave by themselves.
void recorderAssert(const std::string& what) { PHDefaultLog().error("** TUAssertion failure: %@", what); }

const char* recorderErrorText(std::int64_t code) {
  switch (code) {
    case kPHAudioRecorderErrorCannotAddInput: return "Unable to add audio device input to capture session";
    case kPHAudioRecorderErrorCannotAddOutput: return "Unable to add audio capture file output to capture session";
    case kPHAudioRecorderErrorNoOutputFile: return "No output file specified";
    case kPHAudioRecorderErrorNoMaxDuration: return "No max duration specified";
    case kPHAudioRecorderErrorAlreadyRecording: return "Can't start recording, as we're already recording";
    case kPHAudioRecorderErrorPresetUnsupported: return "Audio capture device does not support voicemail greeting";
    case kPHAudioRecorderErrorInterrupted: return "Capture session was interrupted";
    case kPHAudioRecorderErrorSessionErrored: return "Capture session errored";
    default: return "";
  }
}

// The microphone's samples at the voicemail's 8 kHz: each output sample the mean of the
// input samples it covers.
std::vector<std::int16_t> recorderVoicemailRate(const std::vector<std::int16_t>& in, int rate) {
  // A rate of 0 would make the step below 0 and the loop endless, so such input is handed back as
  // it is.
  if (rate == tel::kVMSampleRate || rate <= 0) return in;
  std::vector<std::int16_t> out;
  // At 44100 Hz the step is 5.5125: the first output sample averages inputs 0 to 4, the second
  // inputs 5 to 10. The fraction stays in the running position, so the output does not drift from
  // the input.
  const double step = static_cast<double>(rate) / tel::kVMSampleRate;
  for (double at = 0; static_cast<std::size_t>(at) < in.size(); at += step) {
    const auto a = static_cast<std::size_t>(at);
    // At least one sample is covered and the end stays inside the input, so the division below
    // never has a divisor of 0.
    const auto b = std::min(in.size(), std::max(a + 1, static_cast<std::size_t>(at + step)));
    long sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += in[i];
    out.push_back(static_cast<std::int16_t>(sum / static_cast<long>(b - a)));
  }
  return out;
}

}  // namespace

Error PHAudioRecorderError(std::int64_t code) {
  return Error(kPHAudioRecorderErrorDomain, code, platform::Dictionary{{kPHLocalizedFailureReasonKey, platform::Value(std::string(recorderErrorText(code)))}});
}

std::shared_ptr<PHAudioRecorder> PHAudioRecorder::create() { return std::make_shared<PHAudioRecorder>(Private{}); }

PHAudioRecorder::~PHAudioRecorder() {
  ++generation_;
  if (session_) session_->stopRunning();
}

// The chain is built once and kept for later recordings. The members are set only when every step
// has succeeded, so a failed build leaves session_ empty and the next call tries again. Each false
// return has set buildError_, which startWithError relies on when it dereferences it.
bool PHAudioRecorder::buildCaptureSessionIfNecessary() {
  if (session_) return true;
  buildError_.reset();
  auto session = cam::CaptureSession::create();
  auto device = cam::AudioCaptureDevice::defaultAudioDevice();
  if (!device || !session->addAudioInput(device)) {
    buildError_ = PHAudioRecorderError(kPHAudioRecorderErrorCannotAddInput);
    return false;
  }
  auto output = std::make_shared<cam::AudioDataOutput>();
  if (!session->addAudioOutput(output)) {
    buildError_ = PHAudioRecorderError(kPHAudioRecorderErrorCannotAddOutput);
    return false;
  }
  // The capture's blocks and failures come on its own threads: each is taken on the main
  // queue, and only for the recording it belongs to.
  std::weak_ptr<PHAudioRecorder> weak = weak_from_this();
  output->setSampleBufferDelegate([weak](const cam::AudioSampleBuffer& block) {
    if (auto self = weak.lock()) self->received(block, self->generation_);
  }, platform::dispatch::Queue::main());
  session->setRuntimeErrorHandler([weak](const Error& error) {
    platform::dispatch::Queue::main()->async([weak, error] {
      if (auto self = weak.lock()) self->captureFailed(error, self->generation_);
    });
  });
  session_ = session;
  output_ = output;
  device_ = device;
  return true;
}

void PHAudioRecorder::setOutputFile(const std::string& path) {
  if (recording_) return recorderAssert("Already recording, cannot set output file");
  outputFile_ = path;
}

void PHAudioRecorder::setMaxRecordedDuration(double seconds) {
  if (recording_) return recorderAssert("Already recording, cannot set max duration");
  // The file output counts its limit in whole seconds.
  maxRecordedDuration_ = std::trunc(seconds);
  // The result is not needed here: startWithError builds again after a failure and reports the
  // error then.
  buildCaptureSessionIfNecessary();
}

double PHAudioRecorder::recordedDuration() const {
  // rate_ is 0 until the first start, and the check keeps that from dividing. With 24000 samples
  // at 16000 Hz the answer is 1.5.
  return rate_ > 0 ? static_cast<double>(samples_.size()) / rate_ : 0;
}

bool PHAudioRecorder::startWithError(Error* error) {
  auto refuse = [error](Error e) {
    if (error) *error = std::move(e);
    return false;
  };
  if (recording_) return refuse(PHAudioRecorderError(kPHAudioRecorderErrorAlreadyRecording));
  if (outputFile_.empty()) return refuse(PHAudioRecorderError(kPHAudioRecorderErrorNoOutputFile));
  // The limit was cut to whole seconds when set, so 0.9 arrives here as 0 and is refused, while
  // 1.5 counts as 1.
  if (maxRecordedDuration_ <= 0) return refuse(PHAudioRecorderError(kPHAudioRecorderErrorNoMaxDuration));
  if (!buildCaptureSessionIfNecessary()) return refuse(*buildError_);
  // The greeting is 8 kHz speech: a microphone below that cannot make one.
  if (!device_->source() || device_->source()->sampleRate() < tel::kVMSampleRate)
    return refuse(PHAudioRecorderError(kPHAudioRecorderErrorPresetUnsupported));
  // Set before the delegate is told, so that a stop from inside its report finds a recording to
  // end.
  recording_ = true;
  samples_.clear();
  rate_ = device_->source()->sampleRate();
  const std::uint64_t generation = ++generation_;
  if (delegate_) delegate_->audioRecorderStartedWithFile(outputFile_);
  // Both tests are needed: a delegate that stops and starts again inside the report leaves
  // recording_ true, but under a newer generation.
  if (!recording_ || generation != generation_) return true;  // ended inside the report
  session_->startRunning();
  outputRecording_ = true;
  scheduleProgress(generation);
  if (error) *error = Error();
  return true;
}

// Arms a single shot; updateRecordProgress arms the next one after its report, so reports never
// pile up.
void PHAudioRecorder::scheduleProgress(std::uint64_t generation) {
  std::weak_ptr<PHAudioRecorder> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(static_cast<double>(kProgressInterval), [weak, generation] {
    if (auto self = weak.lock()) self->updateRecordProgress(generation);
  });
}

void PHAudioRecorder::updateRecordProgress(std::uint64_t generation) {
  if (generation != generation_ || !recording_) return;  // the timer of an ended recording
  if (!output_) return recorderAssert("Update timer fired while capture file output was nil!  This shouldn't happen.");
  ++progressReports_;
  if (delegate_) delegate_->audioRecorderContinuedWithFile(outputFile_, recordedDuration());
  // The delegate may have ended the recording inside the report, so both conditions are tested
  // again before rearming.
  if (generation == generation_ && recording_) scheduleProgress(generation);
}

void PHAudioRecorder::received(const cam::AudioSampleBuffer& block, std::uint64_t generation) {
  if (generation != generation_ || !outputRecording_) return;
  samples_.insert(samples_.end(), block.samples.begin(), block.samples.end());
  // The limit in samples at the microphone's own rate: 60 seconds at 16000 Hz is 960000.
  const auto limit = static_cast<std::size_t>(maxRecordedDuration_ * rate_);
  if (samples_.size() < limit) return;
  // The file output stops itself at the limit: what fits is written, and the recording
  // ends with the capture's maximum-duration error.
  samples_.resize(limit);
  // From here further blocks are dropped, and stopWithError will not write the file a second time.
  outputRecording_ = false;
  auto written = writeFile();
  std::weak_ptr<PHAudioRecorder> weak = weak_from_this();
  Error reason = written ? Error(kPHCaptureErrorDomain, kPHAudioRecorderMaximumDurationReached,
                                 platform::Dictionary{{platform::kLocalizedDescriptionKey, platform::Value(std::string("Maximum duration reached"))}})
                         : written.error();
  // The end is posted rather than run inside the block's delivery. If the recording has ended by
  // other means before it runs, the generation differs and nothing is reported twice.
  platform::dispatch::Queue::main()->async([weak, generation, reason] {
    auto self = weak.lock();
    if (self && generation == self->generation_) self->stopWithError(reason);
  });
}

void PHAudioRecorder::captureFailed(const Error& error, std::uint64_t generation) {
  if (generation != generation_ || !recording_) return;
  stopWithError(PHAudioRecorderError(error.code() == cam::kCaptureErrorInterrupted ? kPHAudioRecorderErrorInterrupted
                                                                                                         : kPHAudioRecorderErrorSessionErrored));
}

platform::Status PHAudioRecorder::writeFile() const {
  // Encoding comes before the file is opened, so a failed encoding leaves an existing file
  // untouched.
  auto amr = tel::VMEncodeAMR(recorderVoicemailRate(samples_, rate_));
  if (!amr.ok()) return amr.error();
  // The client made the file under a name of its own: it is written in place, never
  // through a link.
  const int fd = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error::withDescription("NSPOSIXErrorDomain", errno, std::strerror(errno));
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from what was taken. An interrupted
  // call is repeated; any other failure leaves done short, which the check after the loop turns
  // into an error.
  while (done < amr->size()) {
    const ssize_t n = ::write(fd, amr->data() + done, amr->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Data the system accepted but could not flush to storage also counts as a failed write.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (done != amr->size() || !synced) return Error::withDescription("NSPOSIXErrorDomain", EIO, "The greeting could not be written");
  return platform::ok();
}

void PHAudioRecorder::stop() { stopWithError(std::nullopt); }

void PHAudioRecorder::stopWithError(std::optional<Error> error) {
  // The delegate is called below while this flag is set, so a stop from inside its end report
  // returns here.
  if (handlingStop_) return;
  handlingStop_ = true;
  ++generation_;  // the progress timer and late blocks end here
  if (recording_) {
    // False when the limit was reached, as received has already written the file, or when the
    // capture had not started yet.
    if (outputRecording_) {
      outputRecording_ = false;
      // Nothing heard is no greeting; a file that cannot be written is no success.
      if (!error && samples_.empty()) error = Error::withDescription(kPHAudioRecorderErrorDomain, kPHAudioRecorderErrorSessionErrored, "Nothing was recorded");
      // A capture failure arrives with its error already set, so its samples are not written.
      if (!error) {
        auto written = writeFile();
        if (!written) error = written.error();
      }
    }
    session_->stopRunning();
    // 0.3 seconds is reported as 1, 2.4 as 2 and 2.5 as 3.
    const double seconds = error ? 0 : std::max(1.0, std::round(recordedDuration()));
    // Cleared before the report, so the delegate may set a new path or limit, or start again, from
    // inside it.
    recording_ = false;
    if (delegate_) delegate_->audioRecorderEndedWithFile(outputFile_, seconds, error);
  }
  handlingStop_ = false;
}

}  // namespace dralven
