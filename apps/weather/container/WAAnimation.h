// A progress animation whose progress follows a damped spring rather than a standard
// timing curve. Each frame of the display maps the elapsed fraction of the duration to a
// progress (progressForFraction) and hands it over (setProgress), which reports it to the
// delegate; a progress of 1 or more stops the animation. The last frame, at the duration,
// hands exactly 1, so a switch it drives always lands where it was going.
//
// Main queue only. The delegate is held weakly: one that goes away silences the reports but
// the animation still runs to its end and calls its completion.
#pragma once

#include <functional>
#include <memory>

namespace platform::ui {
class CADisplayLink;
}

namespace weather {

class WAAnimation;

class WAAnimationDelegate {
 public:
  virtual ~WAAnimationDelegate() = default;
  virtual void animationDidUpdateProgress(WAAnimation&, double) {}
};

class WAAnimation : public std::enable_shared_from_this<WAAnimation> {
 public:
  WAAnimation();
  ~WAAnimation();

  // The spring's progress at time t seconds from its start.
  float eval(float t) const;
  // eval of fraction × animationDuration (the product in double precision).
  float progressForFraction(float fraction) const;
  // Reports p to the delegate, then stops once p reaches 1.
  void setProgress(float p);

  void setDelegate(std::weak_ptr<WAAnimationDelegate> delegate) { delegate_ = std::move(delegate); }
  double animationDuration() const { return animationDuration_; }
  void setAnimationDuration(double seconds) { animationDuration_ = seconds; }

  // Runs on the display's frames from now for `duration` seconds; `completion` is called once
  // when it stops, by itself or through stopAnimation.
  void start(double duration, std::function<void()> completion);
  void stopAnimation();
  bool isRunning() const { return link_ != nullptr; }

 private:
  void frame(double now);
  double w0_, zeta_, wd_ = 0, A_ = 1, B_;
  double animationDuration_ = 0;
  std::weak_ptr<WAAnimationDelegate> delegate_;
  std::shared_ptr<platform::ui::CADisplayLink> link_;
  std::function<void()> completion_;
  double duration_ = 0, startTime_ = -1;
};

}  // namespace weather
