// Sound and torch for daemons that alert the user: audio sessions, a queue player, the
// system alert sounds and the camera torch. This system has no speaker or torch, so each
// is a recorder: what would be heard and seen goes on the media timeline.
//
// Contract:
// - The timeline: every sound started or stopped, every system sound and every torch
//   change is one event, kept in this process (timeline(), with the dispatch clock's time,
//   for tests on a virtual clock) and appended as a line "<seconds since 1970> <event>" to
//   the device root's "/var/mobile/Library/Media/timeline.log", which any process can read
//   (readTimelineFile()).
// - Failures come from the device settings of the domain "com.orvek.media", read when the
//   call is made: "CategoryFails" (setting an audio session's category fails), "NoTorch"
//   (the capture device has no torch), "TorchLockFails" (it cannot be locked for
//   configuration), "SoundLength" (seconds a sound plays, default 1).
// - A player's events run on the queue given to it, once per sound: the end of the sound,
//   or nothing when it was paused or the player went first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::media {

inline constexpr const char* kMediaSettingsDomain = "com.orvek.media";

struct TimelineEvent {
  std::int64_t nanoseconds = 0;  // dispatch clock
  std::string event;
};

std::vector<TimelineEvent> timeline();
void clearTimeline();
// The timeline file's events, without their times, in order.
std::vector<std::string> readTimelineFile();

class AudioSession {
 public:
  static AudioSession& sharedInstance();
  // An auxiliary session, apart from the process's main one.
  static std::shared_ptr<AudioSession> auxiliarySession(std::string name);
  Status setCategory(const std::string& category);
  const std::string& category() const { return category_; }
  const std::string& name() const { return name_; }

  explicit AudioSession(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
  std::string category_;
};

inline constexpr const char* kAudioCategoryPlayAndRecord = "PlayAndRecord";
inline constexpr const char* kAudioCategoryDeviceFinding = "DeviceFinding";

enum class PlayerEvent { PlayedToEnd, FailedToPlayToEnd, Interrupted };
const char* playerEventName(PlayerEvent event);

class QueuePlayer : public std::enable_shared_from_this<QueuePlayer> {
 public:
  using EventHandler = std::function<void(PlayerEvent)>;
  static std::shared_ptr<QueuePlayer> create(std::filesystem::path file, std::shared_ptr<dispatch::Queue> queue);
  ~QueuePlayer();

  void setClientName(std::string name) { clientName_ = std::move(name); }
  void setClientPriority(std::int64_t priority) { priority_ = priority; }
  void setAudioSession(std::shared_ptr<AudioSession> session) { session_ = std::move(session); }
  void setEventHandler(EventHandler handler);
  std::int64_t clientPriority() const { return priority_; }
  void play();
  void pause();

  struct Private {};
  QueuePlayer(Private, std::filesystem::path file, std::shared_ptr<dispatch::Queue> queue);

 private:
  void ended(std::uint64_t generation);

  const std::filesystem::path file_;
  const std::shared_ptr<dispatch::Queue> queue_;
  std::string clientName_;
  std::int64_t priority_ = 0;
  std::shared_ptr<AudioSession> session_;
  std::mutex mutex_;
  EventHandler handler_;
  bool playing_ = false;
  std::uint64_t generation_ = 0;
};

// The system alert sound with this number.
void playSystemSound(std::int64_t soundID);

// One event of the timeline, for the media facilities that are not sounds (the demo player).
void recordTimelineEvent(const std::string& event);

class CaptureDevice {
 public:
  // The default video capture device.
  static CaptureDevice& defaultVideoDevice();
  std::string name() const { return "Back Camera"; }
  bool hasTorch() const;
  Status lockForConfiguration();
  void unlockForConfiguration();
  // Records the change only (the torch stays as it is when set to what it was).
  void setTorchMode(bool on);
  bool torchOn() const;

 private:
  mutable std::mutex mutex_;
  bool locked_ = false;
  bool on_ = false;
};

}  // namespace platform::media
