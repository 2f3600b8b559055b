#include "apps/Dralven/voicemail/message/VMPlayerController.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Files.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/telephony/VMAudio.h"
#include "platform/voicememos/RCPreview.h"

namespace dralven::vm {

namespace {
platform::log::Logger& vmLog() {
  return platform::log::Logger::get("com.orvek.voicemail", "ui");
}
}  // namespace

std::shared_ptr<VMPlayerController> VMPlayerController::create() { return std::make_shared<VMPlayerController>(Private{}); }

VMPlayerController::~VMPlayerController() { ++generation_; }

double VMPlayerController::duration() const { return rate_ > 0 ? static_cast<double>(samples_.size()) / rate_ : 0; }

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
    auto observers = self->observers_;
    for (auto& [token, observer] : observers)
      if (self->observers_.count(token)) observer(*self, event);
  });
}

bool VMPlayerController::load(const std::filesystem::path& file) {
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
  status_ = error_ ? kStatusFailed : kStatusReady;
  if (error_) vmLog().error("The voicemail audio does not play: %{public}@", error_->description());
  report(Event::kStatusChanged);
  return !error_;
}

void VMPlayerController::playURL(const std::filesystem::path& file) {
  if (!load(file)) {
    report(Event::kRateChanged);
    return;
  }
  play();
}

void VMPlayerController::play() {
  if (status_ != kStatusReady || timeControl_ == kPlaying) return;
  if (position_ >= duration()) position_ = 0;
  runStart_ = position_;
  runClock_ = platform::dispatch::nowNanoseconds();
  timeControl_ = kPlaying;
  const std::uint64_t generation = ++generation_;
  report(Event::kRateChanged);
  if (!paced_) {
    position_ = duration();
    finish();
    return;
  }
  std::weak_ptr<VMPlayerController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(std::max(0.001, std::min(kTick, duration() - position_)), [weak, generation] {
    if (auto self = weak.lock()) self->tick(generation);
  });
}

void VMPlayerController::tick(std::uint64_t generation) {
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
  flushHeard();
  timeControl_ = kPaused;
  ++generation_;
  report(Event::kTimeChanged);
  report(Event::kRateChanged);
  report(Event::kPlayedToEnd);
}

void VMPlayerController::pause() {
  if (timeControl_ != kPlaying) return;
  position_ = currentTime();
  flushHeard();
  timeControl_ = kPaused;
  ++generation_;
  report(Event::kRateChanged);
}

void VMPlayerController::stop() {
  pause();
  position_ = 0;
  report(Event::kTimeChanged);
}

void VMPlayerController::seekToTime(double seconds) {
  if (std::isnan(seconds)) return;
  const double to = std::clamp(seconds, 0.0, duration());
  if (timeControl_ == kPlaying) {
    position_ = currentTime();
    flushHeard();
    runStart_ = to;
    runClock_ = platform::dispatch::nowNanoseconds();
  }
  position_ = to;
  report(Event::kTimeChanged);
}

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
