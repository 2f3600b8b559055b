/*
 * Plays one voicemail file at a time through an inner player and turns that player's events into
 * notifications and timed callbacks. loadAudio() sets the file, play() begins the audio
 * interruption, and startNow() starts the sound, at once or after a wait for the phone to reach
 * the ear. Timers cannot be withdrawn, so two generation counters make outdated ones do nothing:
 * one for the wait, one for the ticks. lock_ covers file_ and duration_ where the length is
 * measured on a background queue.
 */
#include "apps/Dralven/voicemail/PHVoicemailPlayerController.h"

#include <cmath>
#include <mutex>
#include <thread>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/VMAudio.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;
using Event = vm::VMPlayerController::Event;

namespace {

// Set as the library loads, which is on the process's main thread.
const std::thread::id gPlayerMainThread = std::this_thread::get_id();

}  // namespace

std::shared_ptr<PHVoicemailPlayerController> PHVoicemailPlayerController::create(std::shared_ptr<PHAudioDeviceController> routes) {
  return std::shared_ptr<PHVoicemailPlayerController>(new PHVoicemailPlayerController(std::move(routes)));
}

PHVoicemailPlayerController::PHVoicemailPlayerController(std::shared_ptr<PHAudioDeviceController> routes)
    : routes_(std::move(routes)), player_(vm::VMPlayerController::create()) {
  player_->addObserver([this](vm::VMPlayerController&, Event event) { playerEvent(event); });
}

void PHVoicemailPlayerController::post(const char* name) { ui::NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr); }

void PHVoicemailPlayerController::playerEvent(Event event) {
  switch (event) {
    case Event::kStatusChanged:
      // A failed player leaves status_ as it was; in this switch only a media reset sets
      // kStatusFailed.
      status_ = player_->status() == vm::VMPlayerController::kStatusFailed ? status_
                : player_->status() == vm::VMPlayerController::kStatusReady ? kStatusReadyToPlay
                                                                            : kStatusUnknown;
      post(kPHVoicemailPlayerControllerStatusChangedNotification);
      break;
    case Event::kRateChanged:
      if (player_->isPlaying()) {
        // Resuming beyond kStartedAfter counts as already started, so the did-start notification
        // is not posted again. Playing from before that point lets it be posted once more.
        started_ = player_->currentTime() >= kStartedAfter;
        // A new number retires any tick still pending. Without it, a pause and resume within one
        // interval would leave two chains calling the block.
        const std::uint64_t generation = ++tickGeneration_;
        platform::dispatch::Queue::main()->after(interval_, [this, generation] { tick(generation); });
      }
      post(kPHVoicemailPlayerControllerRateChangedNotification);
      break;
    case Event::kTimeChanged:
      if (!started_ && player_->currentTime() >= kStartedAfter) {
        started_ = true;
        post(kPHVoicemailPlayerControllerDidStartPlayingNotification);
      }
      break;
    case Event::kPlayedToEnd:
      // The last tick may lie almost a whole interval back, so the block is given the final time
      // here.
      if (block_) block_(player_->currentTime());
      post(kPHVoicemailPlayerControllerDidPlayToEndNotification);
      player_->updateProximityMonitoring();
      // Ends the audio session that play() began.
      endInterruption();
      break;
    case Event::kReset:
      PHDefaultLog().log("The media services were reset: the voicemail player tells its clients");
      // Otherwise a start still waiting for the ear would go ahead after the reset.
      cancelWait();
      status_ = kStatusFailed;
      post(kPHVoicemailPlayerControllerMediaServicesResetNotification);
      post(kPHVoicemailPlayerControllerStatusChangedNotification);
      break;
  }
}

// Each tick schedules the next, so the chain ends by itself once playback stops or a newer chain
// has begun.
void PHVoicemailPlayerController::tick(std::uint64_t generation) {
  if (generation != tickGeneration_ || !player_->isPlaying()) return;
  if (block_) block_(player_->currentTime());
  platform::dispatch::Queue::main()->after(interval_, [this, generation] { tick(generation); });
}

void PHVoicemailPlayerController::loadAudio(const std::filesystem::path& file, double interval, TimeBlock block) {
  // An empty path is ignored and the file loaded before stays in place.
  if (file.empty()) return;
  PHDefaultLog().log("PHVoicemailPlayerController: Loading voicemail asset: %@", file.string());
  // Drops a start still waiting for the previous file, which would otherwise begin playing the new
  // one.
  cancelWait();
  ++loads_;
  {
    // The file and its length change together under the lock, so a reader never pairs the new file
    // with the old length.
    std::lock_guard<std::mutex> hold(lock_);
    file_ = file;
    duration_.reset();
  }
  // A zero or negative interval becomes 0.01 s; otherwise the ticks would be rescheduled with no
  // delay.
  interval_ = interval > 0 ? interval : 0.01;
  block_ = std::move(block);
  started_ = false;
  player_->loadURL(file);
  player_->seekToTime(0);
  status_ = player_->status() == vm::VMPlayerController::kStatusReady ? kStatusReadyToPlay : status_;
  post(kPHVoicemailPlayerControllerStatusChangedNotification);
}

void PHVoicemailPlayerController::play() {
  if (file_.empty()) return;
  if (!interrupted()) beginInterruption();
  PHDefaultLog().log("PHVoicemailPlayerController: Starting voicemail playback");
  if (player_->url() != file_) player_->loadURL(file_);
  // Only the receiver route waits for the ear; any other route starts immediately.
  if (!routes_->receiverRouteIsPicked()) return startNow();
  // At the ear: the start waits for the phone to get there, or for the fallback.
  waiting_ = true;
  auto& device = ui::UIDevice::currentDevice();
  device.setProximityMonitoringEnabled(true);
  // If play() is called twice while waiting, the first timer holds the older number and does
  // nothing, so the second call gets its full wait.
  const std::uint64_t generation = ++waitGeneration_;
  platform::dispatch::Queue::main()->after(kProximityWait, [this, generation] {
    if (generation == waitGeneration_ && waiting_) startNow();
  });
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // Replaces the observer of an earlier wait, so that only one is registered at a time.
  if (proximityToken_) center.removeObserver(proximityToken_);
  proximityToken_ = center.addObserverForName(ui::UIDeviceProximityStateDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
    if (ui::UIDevice::currentDevice().proximityState()) startNow();
  });
}

void PHVoicemailPlayerController::cancelWait() {
  waiting_ = false;
  ++waitGeneration_;
  if (proximityToken_) {
    ui::NSNotificationCenter::defaultCenter().removeObserver(proximityToken_);
    proximityToken_ = 0;
  }
}

void PHVoicemailPlayerController::startNow() {
  // The timer and the proximity observer can both lead here. Cancelling first disarms the other
  // one, so playback is started once per wait.
  cancelWait();
  player_->play();
}

// On the main thread the pause takes effect before this returns; from another thread it is queued
// and happens later.
void PHVoicemailPlayerController::pause() {
  PHDefaultLog().log("PHVoicemailPlayerController: Pausing voicemail playback");
  auto main = platform::dispatch::Queue::main();
  auto work = [this] {
    // A start still waiting for the ear must go too, or the sound would begin after the pause.
    cancelWait();
    player_->pause();
  };
  if (main->isCurrent() || std::this_thread::get_id() == gPlayerMainThread) work();
  else main->async(work);
}

void PHVoicemailPlayerController::seekToTime(double seconds) {
  PHDefaultLog().log("PHVoicemailPlayerController: Seeking to time: %@", std::to_string(seconds));
  player_->seekToTime(seconds);
}

// Empty until currentAssetDurationWithBlock() has measured the loaded file. The lock is needed
// because that result is written on a background queue.
std::optional<double> PHVoicemailPlayerController::duration() const {
  std::lock_guard<std::mutex> hold(lock_);
  return duration_;
}

bool PHVoicemailPlayerController::isAtEnd() const {
  const double known = duration().value_or(0);
  // Compares whole seconds, so 12.1 s into a message of 12.9 s already counts as the end.
  return std::trunc(currentTime()) >= std::trunc(known);
}

// A known length is passed to the block at once on the caller's thread; otherwise the block runs
// later on a background queue. It is not called at all when no file is loaded, the file cannot be
// read, its length cannot be worked out, or another file has been loaded meanwhile.
void PHVoicemailPlayerController::currentAssetDurationWithBlock(std::function<void(double seconds)> block) {
  std::filesystem::path file;
  std::optional<double> known;
  {
    std::lock_guard<std::mutex> hold(lock_);
    known = duration_;
    file = file_;
  }
  if (known) return block(*known);
  if (file.empty()) return;
  // The file is read off the main queue: a long message does not hold the screen.
  platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)->async([this, file, block] {
    auto bytes = platform::files::readFile(file);
    if (!bytes.ok()) return;
    auto seconds = platform::telephony::VMAMRDuration(*bytes);
    if (!seconds.ok()) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (file_ != file) return;  // another item was loaded meanwhile
      duration_ = *seconds;
    }
    // Runs after the lock is released, so the block may itself call duration().
    block(*seconds);
  });
}

bool PHVoicemailPlayerController::beginInterruption() {
  if (interrupted()) return true;
  PHDefaultLog().log("INTERRUPT: PHVoicemailPlayerController: Begin interruption");
  player_->activateAudioSession();
  if (interrupted()) PHDefaultLog().log("INTERRUPT: PHVoicemailPlayerController: Successful interruption");
  else PHDefaultLog().error("INTERRUPT: PHVoicemailPlayerController: Failed to begin interruption: %@", std::string("the session was refused"));
  // Success is judged by the state after the attempt, so a refused session gives false.
  return interrupted();
}

// Returns true only if an interruption was active and has now ended; with none active it returns
// false and leaves the session alone.
bool PHVoicemailPlayerController::endInterruption() {
  PHDefaultLog().log("INTERRUPT: PHVoicemailPlayerController: End interruption");
  if (!interrupted()) return false;
  player_->deactivateAudioSession();
  return !interrupted();
}

}  // namespace dralven
