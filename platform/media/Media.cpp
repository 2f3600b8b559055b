#include "platform/media/Media.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace platform::media {

namespace {

std::mutex gTimelineMutex;
std::vector<TimelineEvent> gTimeline;

std::filesystem::path timelinePath() { return files::devicePath("/var/mobile/Library/Media/timeline.log"); }

UserDefaults& settings() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kMediaSettingsDomain);
  return defaults;
}

bool setting(const char* key) { return settings().getAppBooleanValue(key, kMediaSettingsDomain); }

Error failure(std::string text) { return Error::withDescription(kMediaSettingsDomain, 1, std::move(text)); }

void record(const std::string& event) {
  std::lock_guard lock(gTimelineMutex);
  gTimeline.push_back({dispatch::nowNanoseconds(), event});
  const auto path = timelinePath();
  (void)files::createDirectory(path.parent_path(), files::Intermediates::Create);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.3f ", Date::now().unixTime());
  const std::string line = stamp + event + "\n";
  // One write per line: appends of several processes never interleave within a line.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

void recordTimelineEvent(const std::string& event) { record(event); }

std::vector<TimelineEvent> timeline() {
  std::lock_guard lock(gTimelineMutex);
  return gTimeline;
}

void clearTimeline() {
  std::lock_guard lock(gTimelineMutex);
  gTimeline.clear();
}

std::vector<std::string> readTimelineFile() {
  std::vector<std::string> out;
  auto data = files::readFile(timelinePath());
  if (!data.ok()) return out;
  std::string line;
  for (auto byte : *data) {
    if (byte != '\n') {
      line.push_back(static_cast<char>(byte));
      continue;
    }
    auto space = line.find(' ');
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    line.clear();
  }
  return out;
}

AudioSession& AudioSession::sharedInstance() {
  static AudioSession session("shared");
  return session;
}

std::shared_ptr<AudioSession> AudioSession::auxiliarySession(std::string name) {
  return std::make_shared<AudioSession>(std::move(name));
}

Status AudioSession::setCategory(const std::string& category) {
  if (setting("CategoryFails")) return failure("The audio session refused the category " + category);
  category_ = category;
  return platform::ok();
}

const char* playerEventName(PlayerEvent event) {
  switch (event) {
    case PlayerEvent::PlayedToEnd: return "PlayedToEnd";
    case PlayerEvent::FailedToPlayToEnd: return "FailedToPlayToEnd";
    case PlayerEvent::Interrupted: return "Interrupted";
  }
  return "Unknown";
}

std::shared_ptr<QueuePlayer> QueuePlayer::create(std::filesystem::path file, std::shared_ptr<dispatch::Queue> queue) {
  return std::make_shared<QueuePlayer>(Private{}, std::move(file), std::move(queue));
}

QueuePlayer::QueuePlayer(Private, std::filesystem::path file, std::shared_ptr<dispatch::Queue> queue)
    : file_(std::move(file)), queue_(std::move(queue)) {}

QueuePlayer::~QueuePlayer() {
  if (playing_) record("sound stop " + file_.filename().string());
}

void QueuePlayer::setEventHandler(EventHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void QueuePlayer::play() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    playing_ = true;
    generation = ++generation_;
  }
  record("sound start " + file_.filename().string() + " client=" + clientName_ + " priority=" +
         std::to_string(priority_) + (session_ ? " session=" + session_->category() : std::string()));
  bool present = false;
  double length = settings().getAppDoubleValue("SoundLength", kMediaSettingsDomain, &present);
  if (!present || length < 0) length = 1.0;
  std::weak_ptr<QueuePlayer> weak = weak_from_this();
  queue_->after(length, [weak, generation] {
    if (auto self = weak.lock()) self->ended(generation);
  });
}

void QueuePlayer::pause() {
  std::lock_guard lock(mutex_);
  if (!playing_) return;
  playing_ = false;
  ++generation_;
  record("sound stop " + file_.filename().string());
}

void QueuePlayer::ended(std::uint64_t generation) {
  EventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!playing_ || generation != generation_) return;
    playing_ = false;
    handler = handler_;
  }
  record("sound end " + file_.filename().string());
  if (handler) handler(PlayerEvent::PlayedToEnd);
}

void playSystemSound(std::int64_t soundID) { record("system-sound " + std::to_string(soundID)); }

CaptureDevice& CaptureDevice::defaultVideoDevice() {
  static CaptureDevice device;
  return device;
}

bool CaptureDevice::hasTorch() const { return !setting("NoTorch"); }

Status CaptureDevice::lockForConfiguration() {
  if (setting("TorchLockFails")) return failure("The device is in use by another client");
  std::lock_guard lock(mutex_);
  locked_ = true;
  return platform::ok();
}

void CaptureDevice::unlockForConfiguration() {
  std::lock_guard lock(mutex_);
  locked_ = false;
}

void CaptureDevice::setTorchMode(bool on) {
  {
    std::lock_guard lock(mutex_);
    on_ = on;
  }
  record(on ? "torch on" : "torch off");
}

bool CaptureDevice::torchOn() const {
  std::lock_guard lock(mutex_);
  return on_;
}

}  // namespace platform::media
