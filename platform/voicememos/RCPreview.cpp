/*
 * Plays a memo by the clock: each stretch that was heard is written afterwards as a WAV file by
 * RCSoundOutput. playWithTimeRange moves state_ from 0 (stopped) to 1 (preparing); a block on the
 * main queue then decodes the audio, moves state_ to 2 (playing) and starts tick, which posts
 * itself again until the range ends. A pause, a jump, a route change or the end closes the current
 * stretch through hearUntil. Every return to 0 goes through stop.
 */
#include "platform/voicememos/RCPreview.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "platform/base/Files.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/Media.h"
#include "platform/ui/Notifications.h"
#include "platform/voicememos/RCAudioRoutes.h"

namespace platform::voicememos {

namespace fs = std::filesystem;

namespace {
std::atomic<int> gHeard{0};
fs::path gLastHeard;
std::string gLastHeardRoute;
}  // namespace

fs::path RCSoundOutput::heardFolder() { return files::devicePath("/var/mobile/Library/Media/Heard"); }
fs::path RCSoundOutput::lastHeard() { return gLastHeard; }
std::string RCSoundOutput::lastHeardRoute() { return gLastHeardRoute; }

// With no samples, or when the write fails, the answer is an empty path and the last-heard file
// and route stay as they were.
fs::path RCSoundOutput::play(const std::vector<std::int16_t>& samples, int sampleRate, const std::string& context, const std::string& route) {
  if (samples.empty()) return {};
  std::error_code ec;
  // The counter starts at 0 in each process while older files may remain, so it only gives the
  // first number to try. With "1-memo.wav" and "2-memo.wav" in the folder, a first play as "memo"
  // lands on "3-memo.wav".
  int n = ++gHeard;
  fs::path file;
  do file = heardFolder() / (std::to_string(n++) + "-" + context + ".wav");
  while (fs::exists(file, ec));
  if (!RCWriteWAV(file, samples, sampleRate)) return {};
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(samples.size()) / sampleRate);
  media::recordTimelineEvent("voicememos played " + file.filename().string() + " " + seconds + " via " + route);
  gLastHeard = file;
  gLastHeardRoute = route;
  return file;
}

RCSavedRecordingPreviewController::RCSavedRecordingPreviewController() {
  RCAudioSessionRoutingController::sharedRouteController().setPlayerRouteHandler([this] { routeDidChange(); });
}

// The handler captures this, so it must not outlive the controller.
RCSavedRecordingPreviewController::~RCSavedRecordingPreviewController() {
  RCAudioSessionRoutingController::sharedRouteController().setPlayerRouteHandler({});
}

// Writes the stretch from playStart_ to `until`. At 8000 samples a second, 0.5 to 2.0 takes
// samples 4000 up to but not including 16000; an empty stretch writes nothing. It reads playStart_
// and route_, so callers move those only afterwards.
void RCSavedRecordingPreviewController::hearUntil(double until) {
  if (!audio_) return;
  const auto a = static_cast<std::size_t>(std::llround(playStart_ * audio_->sampleRate));
  const auto b = std::min(audio_->samples.size(), static_cast<std::size_t>(std::llround(until * audio_->sampleRate)));
  if (b > a)
    RCSoundOutput::play({audio_->samples.begin() + static_cast<std::ptrdiff_t>(a), audio_->samples.begin() + static_cast<std::ptrdiff_t>(b)},
                        audio_->sampleRate, context_, route_);
}

void RCSavedRecordingPreviewController::routeDidChange() {
  if (state_ != 2) return;
  const auto route = RCAudioSessionRoutingController::sharedRouteController().currentRoute().name;
  if (route == route_) return;
  // The sound moves mid-play: what played so far was heard on the old route.
  const double at = currentTime();
  hearUntil(at);
  playStart_ = at;
  startedAt_ = dispatch::nowNanoseconds();
  route_ = route;
}

RCSavedRecordingPreviewController& RCSavedRecordingPreviewController::sharedRecordingPreviewController() {
  static RCSavedRecordingPreviewController controller;
  return controller;
}

// The same controller again keeps the decoded audio and the playhead. For a new one, stop runs
// first because it still needs the old audio_ and sets time_, which is then reset.
void RCSavedRecordingPreviewController::setCompositionController(std::shared_ptr<RCCompositionController> controller) {
  if (controller == controller_) return;
  if (state_ != 0) stop(std::nullopt);
  controller_ = std::move(controller);
  audio_.reset();
  decodedFile_.clear();
  time_ = 0;
}

double RCSavedRecordingPreviewController::duration() const {
  if (audio_) return audio_->duration();
  return controller_ ? controller_->composedDuration() : 0;
}

double RCSavedRecordingPreviewController::currentTime() const {
  if (state_ != 2) return time_;
  const double elapsed = static_cast<double>(dispatch::nowNanoseconds() - startedAt_) / 1e9;
  // Ticks come late, so the time is capped: started at 3 with 2.5 seconds gone and a range ending
  // at 5, it is 5, not 5.5.
  return std::min(rangeEnd_, playStart_ + elapsed);
}

void RCSavedRecordingPreviewController::setCurrentTime(double seconds) {
  const double t = std::clamp(seconds, 0.0, duration());
  if (state_ == 2) {
    // A jump while playing: what played so far is heard, the rest from the new place.
    hearUntil(currentTime());
    playStart_ = t;
    startedAt_ = dispatch::nowNanoseconds();
  }
  time_ = t;
  each([&](RCPreviewControllerObserver& o) { o.previewControllerTimeDidUpdate(*this, t); });
}

void RCSavedRecordingPreviewController::playWithTimeRange(RCTimeRange range, double startTime, const std::string& context) {
  if (!controller_) return;
  if (state_ != 0) stop(std::nullopt);
  error_.reset();
  context_ = context;
  state_ = 1;
  each([&](RCPreviewControllerObserver& o) { o.previewControllerDidChangePreparingState(*this); });
  const std::uint64_t generation = ++generation_;
  dispatch::Queue::main()->async([this, generation, range, startTime] {
    // A stop or a newer play before this block runs changes generation_; a pause made by an
    // observer during the notification above leaves state_ at 0. Either way the block must not
    // start playback.
    if (generation != generation_ || state_ != 1 || !controller_) return;
    auto r = controller_->recording();
    if (!r) return stop(RCError(kRCErrorNoSuchRecording, "The memo is no longer in the store"));
    if (!audio_ || decodedFile_ != r->path) {
      auto audio = RCDecodeAudioFile(r->path);
      if (!audio.ok()) return stop(RCError(kRCErrorAudio, audio.error().description()));
      audio_ = std::move(*audio);
      decodedFile_ = r->path;
    }
    const double length = audio_->duration();
    rangeEnd_ = std::min(length, range.end);
    playStart_ = std::clamp(startTime, std::max(0.0, range.start), rangeEnd_);
    // A start at the very end would stop at once, so it goes back to the range's start: for 2 to
    // 6, a start at 6 plays from 2.
    if (playStart_ >= rangeEnd_ - 1e-3) playStart_ = std::max(0.0, range.start);
    // The session's activation may claim a route, so the route is read after it.
    auto& routes = RCAudioSessionRoutingController::sharedRouteController();
    routes.activateAudioSession();
    route_ = routes.currentRoute().name;
    // Taken after decoding and activation, so that neither counts as time played.
    startedAt_ = dispatch::nowNanoseconds();
    state_ = 2;
    each([&](RCPreviewControllerObserver& o) { o.previewControllerDidChangePreparingState(*this); });
    each([&](RCPreviewControllerObserver& o) { o.previewControllerPlaybackDidBegin(*this); });
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kRCPreviewControllerDidBeginPlaybackNotification, this);
    dispatch::Queue::main()->after(kRCPreviewTick, [this, generation] { tick(generation); });
  });
}

void RCSavedRecordingPreviewController::tick(std::uint64_t generation) {
  if (generation != generation_ || state_ != 2) return;
  const double now = currentTime();
  if (now >= rangeEnd_ - 1e-6) {
    stop(std::nullopt);
    return;
  }
  each([&](RCPreviewControllerObserver& o) { o.previewControllerTimeDidUpdate(*this, now); });
  dispatch::Queue::main()->after(kRCPreviewTick, [this, generation] { tick(generation); });
}

void RCSavedRecordingPreviewController::pause() {
  if (state_ == 0) return;
  stop(std::nullopt);
}

// The position is read and the stretch written while state_ is still 2, since currentTime answers
// time_ otherwise. Raising generation_ turns pending ticks and prepare blocks into no-ops. A stop
// while preparing leaves the audio session alone, as it is activated only just before playing.
void RCSavedRecordingPreviewController::stop(std::optional<Error> error) {
  const bool wasPlaying = state_ == 2;
  const double at = wasPlaying ? currentTime() : time_;
  if (wasPlaying) hearUntil(at);
  ++generation_;
  state_ = 0;
  if (wasPlaying) RCAudioSessionRoutingController::sharedRouteController().deactivateAudioSession();
  // Played to the end, the playhead goes back to the start for the next play.
  time_ = at >= rangeEnd_ - 1e-6 && wasPlaying ? 0 : at;
  error_ = error;
  each([&](RCPreviewControllerObserver& o) { o.previewControllerPlaybackDidStop(*this, error); });
}

// Adding an observer twice keeps one entry. The list holds plain pointers, so an observer must be
// removed before it is destroyed.
void RCSavedRecordingPreviewController::addObserver(RCPreviewControllerObserver* o) {
  if (std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void RCSavedRecordingPreviewController::removeObserver(RCPreviewControllerObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

}  // namespace platform::voicememos
