// The alert that makes the phone findable: the find sound, played once, and for a
// sound-and-flash request the torch blinking while the phone lies locked and idle.
//
// Contract:
// - Everything runs on the queue given to create() (the daemon's main queue); call it
//   there. The flash timer and the end of the sound come on that queue too.
// - One flash request adds 10 torch toggles, one every 0.2 s from 0.2 s after the request;
//   the tick after the last forces the torch off (2.2 s after the request). A request
//   during a sequence lengthens it by 2 s.
// - The torch flashes only while the screen is locked, neither the camera nor the video
//   call application is in front and no video call is in progress; otherwise a flash
//   request stops a running sequence and turns the torch off.
// - The find-me program runs without a shell, off the queue, and is killed when it has not
//   ended within kFindMeTimeLimit seconds: nothing it does can stall the daemon.
// - A missing sound file or a refused audio session makes the sound's result false; the
//   torch and the find-me program go on regardless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/media/Media.h"

namespace locarnd {

class ZSKFindLocallyAlert : public std::enable_shared_from_this<ZSKFindLocallyAlert> {
 public:
  static constexpr double kFlashInterval = 0.2;
  static constexpr std::int64_t kTogglesPerRequest = 10;
  static constexpr double kFindMeTimeLimit = 5.0;

  // `findMe` empty: no find-me program.
  static std::shared_ptr<ZSKFindLocallyAlert> create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                     std::filesystem::path sound, std::filesystem::path findMe);

  bool playFindLocallySound();
  bool playSoundAndFlash();
  void cancelAllAlerts();
  void flashLEDIfAppropriate();

  bool isDeviceLocked() const;
  bool isLorviOrCameraFrontmost() const;
  bool isInLorviCall() const;

  bool isPlaying() const { return player_ != nullptr; }
  bool isFlashing() const { return timer_ != nullptr; }
  std::int64_t flashCount() const { return flashCount_; }

  struct Private {};
  ZSKFindLocallyAlert(Private, std::shared_ptr<platform::dispatch::Queue> queue, std::filesystem::path sound,
                      std::filesystem::path findMe);

 private:
  void flashLED();
  void updateFlashState();
  void setFlashEnabled(bool enabled);
  void stopFlashing();
  void playbackStateChanged(platform::media::PlayerEvent event);
  void runFindMe();

  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const std::filesystem::path sound_;
  const std::filesystem::path findMe_;
  std::shared_ptr<platform::media::QueuePlayer> player_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  std::int64_t flashCount_ = 0;
  bool flashEnabled_ = false;
};

}  // namespace locarnd
