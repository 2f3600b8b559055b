// A timer in step with the screen's refresh: it calls its target once a frame, on the main
// queue, from the time it is added to the run loop until it is invalidated.
//
// Contract:
// - Frames come every 1/preferredFramesPerSecond seconds (60 by default) of
//   platform/dispatch's clock, so a test moves them with the virtual clock: advancing one
//   second gives 60 calls. A frame is never called twice for one moment, and a target
//   that is slower than a frame makes later frames come late, not pile up.
// - While paused, no calls. invalidate() stops it for good, also from inside the target;
//   the link holds no reference to the object whose target it calls (the target
//   captures what it needs, weakly).
// - Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::dispatch {
class TimerSource;
}

namespace platform::ui {

class CADisplayLink : public std::enable_shared_from_this<CADisplayLink> {
 public:
  using Target = std::function<void(CADisplayLink&)>;
  static std::shared_ptr<CADisplayLink> displayLinkWithTarget(Target target);
  ~CADisplayLink();
  // Starts the frames (the run loop's common modes: they keep coming while a view scrolls).
  void addToRunLoop();
  void invalidate();
  bool isValid() const { return valid_; }
  bool paused = false;
  long preferredFramesPerSecond = 60;
  // The time of the frame being shown (seconds of the dispatch clock) and of one frame.
  double timestamp() const { return timestamp_; }
  double duration() const { return 1.0 / static_cast<double>(preferredFramesPerSecond > 0 ? preferredFramesPerSecond : 60); }
  std::uint64_t frameCount() const { return frames_; }

  explicit CADisplayLink(Target target) : target_(std::move(target)) {}

 private:
  void frame();
  Target target_;
  std::shared_ptr<dispatch::TimerSource> timer_;
  bool valid_ = true;
  double timestamp_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace platform::ui
