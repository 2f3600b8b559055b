// Keeps hostrand's scheduled background activity ("com.orvek.dialmere.daemon-activity")
// registered, and its due time moving ahead, for as long as any named activity is open: an
// outgoing sync session asked for, a snapshot pass, the first 15 s after launch. The
// platform sees pending work and does not take the daemon for idle; the activity itself
// never comes due while the work lasts.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {
class TimerSource;
}
namespace platform::launch {
class BackgroundActivity;
}

namespace hostrand {

inline constexpr const char* kZTKDDaemonActivity = "com.orvek.dialmere.daemon-activity";

class ZTKDActivityTracker : public std::enable_shared_from_this<ZTKDActivityTracker> {
 public:
  // What sharedInstance() answers: each call goes to the tracker hostrand's daemon made, for
  // as long as the daemon holds it. A call before that, or after, is a logged fault that
  // opens and closes nothing.
  class Shared {
   public:
    void beginActivity(std::string name);
    void endActivity(std::string name);
    void checkin();
  };
  static Shared sharedInstance();
  static void setSharedInstance(const std::shared_ptr<ZTKDActivityTracker>& made);

  // Both return at once; a name opened twice is open once.
  void beginActivity(std::string name);
  void endActivity(std::string name);
  // Once, first thing of the daemon's start: checks the activity in and guards the first 15 s.
  void checkin();
  // For tests: waits for the tracker's queue, then whether the activity is registered.
  bool isActivityRegistered();

  // Held by a shared_ptr: the queued work and the timers reach it only while it lives.
  ZTKDActivityTracker();
  ~ZTKDActivityTracker();

 private:
  void setOrUpdateActivityAndTimer();

  std::shared_ptr<platform::dispatch::Queue> queue_;
  // On the queue.
  std::set<std::string> activities_;
  bool registered_ = false;
  std::shared_ptr<platform::launch::BackgroundActivity> activity_;
  std::shared_ptr<platform::launch::BackgroundActivity> checkedIn_;
  std::shared_ptr<platform::dispatch::TimerSource> adjustTimer_;
  std::shared_ptr<platform::dispatch::TimerSource> guardTimer_;
};

}  // namespace hostrand
