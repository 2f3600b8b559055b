#include "daemons/pairing-helpers/locarnd/alert/ZSKFindLocallyAlert.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemons/pairing-helpers/locarnd/ZSKDaemonLog.h"
#include "platform/base/Files.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/telephony/CTCallCenter.h"

extern char** environ;

namespace locarnd {

namespace media = platform::media;

namespace {
constexpr const char* kCameraApplication = "com.orvek.camera";
constexpr const char* kVideoCallApplication = "com.orvek.lorvi";
}  // namespace

std::shared_ptr<ZSKFindLocallyAlert> ZSKFindLocallyAlert::create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                                 std::filesystem::path sound,
                                                                 std::filesystem::path findMe) {
  return std::make_shared<ZSKFindLocallyAlert>(Private{}, std::move(queue), std::move(sound), std::move(findMe));
}

ZSKFindLocallyAlert::ZSKFindLocallyAlert(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                         std::filesystem::path sound, std::filesystem::path findMe)
    : queue_(std::move(queue)), sound_(std::move(sound)), findMe_(std::move(findMe)) {}

bool ZSKFindLocallyAlert::playFindLocallySound() {
  auto& log = ZSKDaemonLog();
  if (!platform::files::fileExists(sound_)) return false;
  auto session = media::AudioSession::auxiliarySession("find-locally");
  if (!session->setCategory(media::kAudioCategoryDeviceFinding).ok()) {
    log.error("Unable to Category AVAudioSessionCategorySeekwellPhone");
    return false;
  }
  // A player kept from an earlier sound goes: that sound stops, this one starts afresh.
  if (player_) player_->pause();
  player_ = media::QueuePlayer::create(sound_, queue_);
  player_->setClientName("LocatePhone");
  player_->setAudioSession(session);
  if (isInLorviCall()) {
    log.log("User is in a Lorvi Video Call.");
    player_->setClientPriority(9);
  } else {
    player_->setClientPriority(10);
  }
  std::weak_ptr<ZSKFindLocallyAlert> weak = weak_from_this();
  player_->setEventHandler([weak](media::PlayerEvent event) {
    if (auto self = weak.lock()) self->playbackStateChanged(event);
  });
  player_->play();
  return true;
}

void ZSKFindLocallyAlert::playbackStateChanged(media::PlayerEvent event) {
  ZSKDaemonLog().log("Playback state changed: %{public}@", std::string(media::playerEventName(event)));
  if (event == media::PlayerEvent::Interrupted && player_) player_->pause();
  player_.reset();
}

bool ZSKFindLocallyAlert::playSoundAndFlash() {
  auto& log = ZSKDaemonLog();
  const bool played = playFindLocallySound();
  if (played) {
    log.log("########### Played Sound");
  } else {
    log.error("########### Failed to play sound!");
  }
  flashLEDIfAppropriate();
  runFindMe();
  return played;
}

bool ZSKFindLocallyAlert::isDeviceLocked() const { return platform::homescreen::isScreenLocked(); }

bool ZSKFindLocallyAlert::isLorviOrCameraFrontmost() const {
  const std::string front = platform::homescreen::frontmostApplicationIdentifier();
  return front == kCameraApplication || front == kVideoCallApplication;
}

bool ZSKFindLocallyAlert::isInLorviCall() const {
  return platform::telephony::CTCallCenter::sharedCenter().videoCallsInProgress() > 0;
}

void ZSKFindLocallyAlert::flashLEDIfAppropriate() {
  if (isDeviceLocked() && !isLorviOrCameraFrontmost() && !isInLorviCall()) {
    flashLED();
    return;
  }
  if (flashEnabled_) {
    flashEnabled_ = false;
    setFlashEnabled(false);
  }
  stopFlashing();
}

void ZSKFindLocallyAlert::flashLED() {
  ZSKDaemonLog().log("########### Flash Torch");
  flashCount_ += kTogglesPerRequest;
  if (timer_) return;  // the new toggles lengthen the running sequence
  timer_ = platform::dispatch::TimerSource::create(queue_);
  std::weak_ptr<ZSKFindLocallyAlert> weak = weak_from_this();
  timer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->updateFlashState();
  });
  timer_->scheduleRepeating(kFlashInterval, kFlashInterval);
  timer_->start();
}

void ZSKFindLocallyAlert::updateFlashState() {
  auto& log = ZSKDaemonLog();
  if (flashCount_ <= 0) {
    log.log("########### Cleared Flash");
    stopFlashing();
    flashEnabled_ = false;
    setFlashEnabled(false);
    return;
  }
  log.log("########### Schedule Flash");
  flashEnabled_ = !flashEnabled_;
  setFlashEnabled(flashEnabled_);
  --flashCount_;
}

void ZSKFindLocallyAlert::stopFlashing() {
  if (timer_) timer_->cancel();
  timer_.reset();
  flashCount_ = 0;
}

void ZSKFindLocallyAlert::setFlashEnabled(bool enabled) {
  auto& log = ZSKDaemonLog();
  log.log("########### setFlashEnabled: %d", enabled ? 1 : 0);
  auto& device = media::CaptureDevice::defaultVideoDevice();
  if (!device.hasTorch()) {
    log.error("########### No Torch! (%{public}@)", device.name());
    return;
  }
  auto locked = device.lockForConfiguration();
  if (!locked.ok()) {
    log.error("########### Error adjusting flash: %{public}@ (For Device: %{public}@)", locked.error().description(),
              device.name());
    return;
  }
  device.setTorchMode(enabled);
  device.unlockForConfiguration();
}

void ZSKFindLocallyAlert::cancelAllAlerts() {
  if (player_) player_->pause();
  player_.reset();
  stopFlashing();
  flashEnabled_ = false;
  setFlashEnabled(false);
}

void ZSKFindLocallyAlert::runFindMe() {
  if (findMe_.empty()) return;
  // Off the daemon's queue and without a shell: the program is run as it stands, and one
  // that hangs is killed, so the sound, the torch and the messaging go on meanwhile.
  static const auto runner = platform::dispatch::Queue::serial("com.orvek.locarnd.findme");
  runner->async([program = findMe_] {
    auto& log = ZSKDaemonLog();
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
      log.error("The find-me program %{public}@ could not be started", path);
      return;
    }
    int status = 0;
    for (int waited = 0; waited < static_cast<int>(kFindMeTimeLimit * 100); ++waited) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      ::usleep(10 * 1000);
    }
    log.error("The find-me program did not end in time; stopped");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  });
}

}  // namespace locarnd
