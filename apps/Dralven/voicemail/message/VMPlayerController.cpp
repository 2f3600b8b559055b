/*
 * Plays one decoded voicemail by the clock: a file is decoded whole into samples, play() notes
 * where and when a run starts, and ticks on the main queue follow it to its end. While playing,
 * the position is worked out from the clock; otherwise it is the stored one. The samples of a run
 * go to the sound output when it is paused, moved, replaced or finished, so each of these must
 * store the position, then flush, then change the playing state. play() takes the audio session;
 * the end and stop() try to give it back, while a plain pause keeps it.
 */
#include "apps/Dralven/voicemail/message/VMPlayerController.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Files.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/telephony/VMAudio.h"
#include "platform/ui/AVAudioSession.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/voicememos/RCPreview.h"

namespace dralven::vm {

namespace {
platform::log::Logger& vmLog() {
  return platform::log::Logger::get("com.orvek.voicemail", "ui");
}
}  // namespace

namespace ui = platform::ui;

// Succeeds only with the voicemail category in place and the session active. The category is read
// again after the attempt to set it, so a failed change ends here without activating the session
// under another category.
bool VMActivateVoicemailAudioSession() {
  auto& session = ui::AVAudioSession::sharedInstance();
  vmLog().info("%@ is activating an audio session.", std::string("AVAudioSession"));
  if (session.category() != ui::AVAudioSessionCategoryVoiceMail) {
    if (auto set = session.setCategory(ui::AVAudioSessionCategoryVoiceMail); !set)
      vmLog().error("Failed to set audio category to %@: %@", std::string(ui::AVAudioSessionCategoryVoiceMail), set.error().description());
  }
  if (session.category() != ui::AVAudioSessionCategoryVoiceMail) return false;
  auto active = session.setActive(true);
  if (!active) vmLog().error("Failed to activate voicemail audio session: %@", active.error().description());
  return active.ok();
}

// A busy error counts as success, so the caller drops its hold on the session; any other error
// answers false and the caller keeps it.
bool VMDeactivateVoicemailAudioSession() {
  vmLog().info("%@ is dectivating an audio session.", std::string("AVAudioSession"));
  auto done = ui::AVAudioSession::sharedInstance().setActive(false, ui::AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation);
  if (done) return true;
  if (done.error().code() == ui::kAVAudioSessionErrorCodeIsBusy) {
    vmLog().info("Audio session deactivation was unsucessful, but error code was %ld so treating as success",
                 static_cast<long>(done.error().code()));
    return true;
  }
  vmLog().error("Failed to deactivate voicemail audio session: %@", done.error().description());
  return false;
}

// The player has to be owned by a shared_ptr: its timers, notices and reports reach it through
// weak_from_this(), which would be empty otherwise.
std::shared_ptr<VMPlayerController> VMPlayerController::create() { return std::make_shared<VMPlayerController>(Private{}); }

// Queued ticks and notices hold weak references and find no player by now. The proximity switch
// belongs to the device and would stay on after the player, so it is turned off here if still
// held.
VMPlayerController::~VMPlayerController() {
  ++generation_;
  deactivateAudioSession();
  // A session whose deactivation was refused is still given up here.
  auto& center = ui::NSNotificationCenter::defaultCenter();
  for (auto token : sessionTokens_) center.removeObserver(token);
  if (proximityToken_) {
    center.removeObserver(proximityToken_);
    ui::UIDevice::currentDevice().setProximityMonitoringEnabled(false);
  }
}

void VMPlayerController::activateAudioSession() {
  if (audioSessionActive_) return;
  vmLog().info("The voicemail player is activating an audio session.");
  // The flag is set before the proximity update, which reads it. A failed activation leaves it
  // false, and play() then gives up.
  setAudioSessionActive(VMActivateVoicemailAudioSession());
  updateProximityMonitoring();
}

void VMPlayerController::deactivateAudioSession() {
  if (!audioSessionActive_) return;
  vmLog().info("The voicemail player is dectivating an audio session.");
  // A refused deactivation keeps the session held.
  setAudioSessionActive(!VMDeactivateVoicemailAudioSession());
  updateProximityMonitoring();
}

// Acts on a change only, so the four notice observers are registered once per hold of the session
// and removed with it.
void VMPlayerController::setAudioSessionActive(bool active) {
  if (active == audioSessionActive_) return;
  audioSessionActive_ = active;
  auto& center = ui::NSNotificationCenter::defaultCenter();
  if (!active) {
    for (auto token : sessionTokens_) center.removeObserver(token);
    sessionTokens_.clear();
    return;
  }
  std::weak_ptr<VMPlayerController> weak = weak_from_this();
  for (const char* name : {ui::AVAudioSessionInterruptionNotification, ui::AVAudioSessionRouteChangeNotification,
                           ui::AVAudioSessionMediaServicesWereLostNotification, ui::AVAudioSessionMediaServicesWereResetNotification}) {
    sessionTokens_.push_back(center.addObserverForName(name, nullptr, [weak](const ui::NSNotification& n) {
      // The session's notices may come on any thread; the player lives on the main queue.
      platform::dispatch::Queue::main()->async([weak, name = n.name, info = n.userInfo] {
        if (auto self = weak.lock()) self->handleSessionNotice(name, info);
      });
    }));
  }
}

void VMPlayerController::handleSessionNotice(const std::string& name, const platform::Dictionary& info) {
  vmLog().info("The voicemail player is handling <%@>", name);
  if (name == ui::AVAudioSessionInterruptionNotification) {
    if (info.empty()) return;
    const auto type = info.get(ui::AVAudioSessionInterruptionTypeKey).int64Value();
    if (type == 1) {
      // Pausing first stores the position and flushes what was heard while the session is still
      // held.
      pause();
      deactivateAudioSession();
    } else if (type == 0 && info.get(ui::AVAudioSessionInterruptionOptionKey).int64Value() == 1) {
      play();
    }
  } else if (name == ui::AVAudioSessionRouteChangeNotification) {
    const auto reason = info.get(ui::AVAudioSessionRouteChangeReasonKey).int64Value();
    // The outputs may differ after these reasons, so the built-in receiver is looked for again.
    if (reason >= 1 && reason <= 4) updateProximityMonitoring();
  } else if (name == ui::AVAudioSessionMediaServicesWereLostNotification) {
    stop();
  } else if (name == ui::AVAudioSessionMediaServicesWereResetNotification) {
    report(Event::kReset);
  } else if (name == ui::UIDeviceProximityStateDidChangeNotification) {
    // The notice was queued and may arrive after the session was given up; it must not start
    // playback then. Moving away from the ear pauses but keeps the session, so monitoring stays on
    // and raising the phone again resumes.
    if (!audioSessionActive_) return;
    const bool atEar = ui::UIDevice::currentDevice().proximityState();
    if (atEar && timeControl_ != kPlaying) play();
    else if (!atEar && timeControl_ == kPlaying) pause();
  }
}

bool VMPlayerController::shouldEnableProximityMonitoring() const {
  if (!audioSessionActive_) return false;
  for (const auto& port : ui::AVAudioSession::sharedInstance().currentRouteOutputs())
    if (port == ui::AVAudioSessionPortBuiltInReceiver) return true;
  return false;
}

// Brings the device's switch and the observer in line with the session and route. A zero token
// means no observer. Call it after either of them changes.
bool VMPlayerController::updateProximityMonitoring() {
  auto& device = ui::UIDevice::currentDevice();
  const bool want = shouldEnableProximityMonitoring();
  if (want != device.isProximityMonitoringEnabled()) {
    device.setProximityMonitoringEnabled(want);
    auto& center = ui::NSNotificationCenter::defaultCenter();
    if (want && !proximityToken_) {
      std::weak_ptr<VMPlayerController> weak = weak_from_this();
      proximityToken_ = center.addObserverForName(ui::UIDeviceProximityStateDidChangeNotification, &device, [weak](const ui::NSNotification& n) {
        platform::dispatch::Queue::main()->async([weak, name = n.name] {
          if (auto self = weak.lock()) self->handleSessionNotice(name, {});
        });
      });
    } else if (!want && proximityToken_) {
      center.removeObserver(proximityToken_);
      proximityToken_ = 0;
    }
  }
  return device.isProximityMonitoringEnabled();
}

// In seconds: 20000 samples at a rate of 8000 last 2.5. A rate of zero or less gives 0 instead of
// dividing.
double VMPlayerController::duration() const { return rate_ > 0 ? static_cast<double>(samples_.size()) / rate_ : 0; }

// A run started at 2 s and begun 1.5 s ago is at 3.5 s, or at 3 s if the audio is only 3 s long. A
// clock reading before the start counts as no time passed.
double VMPlayerController::currentTime() const {
  if (timeControl_ != kPlaying) return position_;
  const double elapsed = static_cast<double>(platform::dispatch::nowNanoseconds() - runClock_) / 1e9;
  return std::min(duration(), runStart_ + std::max(0.0, elapsed));
}

int VMPlayerController::addObserver(Observer observer) {
  observers_[nextToken_] = std::move(observer);
  return nextToken_++;
}

void VMPlayerController::removeObserver(int token) { observers_.erase(token); }

void VMPlayerController::report(Event event) {
  // Reports reach the screens on the main queue, after the state they describe.
  std::weak_ptr<VMPlayerController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, event] {
    auto self = weak.lock();
    if (!self) return;
    // Observers may add or remove others while being called, so a copy is walked; one removed
    // meanwhile is skipped, and one added waits for the next report. They see the player's state
    // at delivery, which may be later than at the report.
    auto observers = self->observers_;
    for (auto& [token, observer] : observers)
      if (self->observers_.count(token)) observer(*self, event);
  });
}

bool VMPlayerController::load(const std::filesystem::path& file) {
  // The old run is closed before the samples are cleared, since the flush reads them. The new
  // generation stops its pending tick.
  if (timeControl_ == kPlaying) {
    position_ = currentTime();
    flushHeard();
    timeControl_ = kPaused;
    ++generation_;
  }
  file_ = file;
  samples_.clear();
  position_ = 0;
  error_.reset();
  auto bytes = platform::files::readFile(file);
  if (!bytes.ok()) {
    error_ = bytes.error();
  } else {
    auto decoded = platform::telephony::VMDecodeAMR(*bytes);
    if (decoded.ok()) samples_ = std::move(*decoded);
    else error_ = decoded.error();
  }
  // A failed load leaves no samples and a status that play() refuses.
  status_ = error_ ? kStatusFailed : kStatusReady;
  if (error_) vmLog().error("The voicemail audio does not play: %{public}@", error_->description());
  report(Event::kStatusChanged);
  return !error_;
}

void VMPlayerController::playURL(const std::filesystem::path& file) {
  if (!load(file)) {
    // play() is not reached here, so the rate report is sent for it.
    report(Event::kRateChanged);
    return;
  }
  play();
}

bool VMPlayerController::loadURL(const std::filesystem::path& file) {
  const bool loaded = load(file);
  report(Event::kRateChanged);
  return loaded;
}

void VMPlayerController::play() {
  if (status_ != kStatusReady || timeControl_ == kPlaying) return;
  activateAudioSession();
  if (!audioSessionActive_) return;
  // Playing again from the end starts over: at 10 s of 10 s the run begins at 0.
  if (position_ >= duration()) position_ = 0;
  runStart_ = position_;
  runClock_ = platform::dispatch::nowNanoseconds();
  timeControl_ = kPlaying;
  const std::uint64_t generation = ++generation_;
  report(Event::kRateChanged);
  if (!paced_) {
    // Without pacing the rest is heard at once within this call. The position must be put at the
    // end here, because finish() moves it only for a paced player.
    position_ = duration();
    finish();
    return;
  }
  std::weak_ptr<VMPlayerController> weak = weak_from_this();
  // Waits one tick or the time left, whichever is shorter, but at least a millisecond.
  platform::dispatch::Queue::main()->after(std::max(0.001, std::min(kTick, duration() - position_)), [weak, generation] {
    if (auto self = weak.lock()) self->tick(generation);
  });
}

void VMPlayerController::tick(std::uint64_t generation) {
  // A pause followed by a quick play would otherwise leave two chains of ticks running; the older
  // one carries an old generation and ends here.
  if (generation != generation_ || timeControl_ != kPlaying) return;
  const double now = currentTime();
  // Within a millisecond of the end counts as the end: a tick never waits for less.
  if (now >= duration() - 0.001) {
    position_ = duration();
    finish();
    return;
  }
  report(Event::kTimeChanged);
  std::weak_ptr<VMPlayerController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(std::max(0.001, std::min(kTick, duration() - now)), [weak, generation] {
    if (auto self = weak.lock()) self->tick(generation);
  });
}

void VMPlayerController::finish() {
  if (paced_) position_ = duration();
  // Must come before the state changes: once not playing, the flush takes the run as empty.
  flushHeard();
  timeControl_ = kPaused;
  ++generation_;
  report(Event::kTimeChanged);
  report(Event::kRateChanged);
  report(Event::kPlayedToEnd);
  // The reports above are queued, so observers normally hear of the end after this attempt to
  // release the session.
  deactivateAudioSession();
}

void VMPlayerController::pause() {
  if (timeControl_ != kPlaying) return;
  // Read while still playing; afterwards currentTime() would return the old stored position.
  position_ = currentTime();
  flushHeard();
  timeControl_ = kPaused;
  ++generation_;
  report(Event::kRateChanged);
}

// Works from a paused state too: pause() then does nothing, and the position still goes to 0 and
// is reported.
void VMPlayerController::stop() {
  pause();
  position_ = 0;
  report(Event::kTimeChanged);
  deactivateAudioSession();
}

void VMPlayerController::seekToTime(double seconds) {
  // clamp() would let a NaN through into the position. Other values are held within the audio:
  // with 10 s, 12 becomes 10 and -3 becomes 0.
  if (std::isnan(seconds)) return;
  const double to = std::clamp(seconds, 0.0, duration());
  if (timeControl_ == kPlaying) {
    position_ = currentTime();
    flushHeard();
    // Set after the flush, which overwrites the run's start with the old position. The tick chain
    // goes on, measuring from the new start and clock.
    runStart_ = to;
    runClock_ = platform::dispatch::nowNanoseconds();
  }
  position_ = to;
  report(Event::kTimeChanged);
}

// Sends the stretch from the run's start to the stored position: from 1 s to 2.5 s at a rate of
// 8000, samples 8000 up to but not including 20000. The start then moves to the position, so a
// second flush sends nothing twice.
void VMPlayerController::flushHeard() {
  const double until = timeControl_ == kPlaying ? position_ : runStart_;
  const auto a = static_cast<std::size_t>(std::max(0.0, runStart_) * rate_);
  const auto b = std::min(samples_.size(), static_cast<std::size_t>(until * rate_));
  if (b > a) {
    auto heard = platform::voicememos::RCSoundOutput::play(
        {samples_.begin() + static_cast<std::ptrdiff_t>(a), samples_.begin() + static_cast<std::ptrdiff_t>(b)}, rate_, "voicemail");
    if (!heard.empty()) lastHeard_ = heard;
  }
  runStart_ = position_;
}

}  // namespace dralven::vm
