/*
 * Simulates the coprocessor with one thread that wakes at a fixed period and passes a pair of
 * clock readings to the handler. create() reads the settings once and starts the thread last, so
 * run() can read those fields without the lock. lock_ guards handler_ and quit_, while fusion and
 * capture state are atomics.
 */
#include "platform/motion/MotionCoprocessor.h"

#include <chrono>

#include "platform/base/UserDefaults.h"

namespace platform::motion {

namespace {

constexpr const char* kDomain = "com.orvek.coremotion";

// The real steady clock, so a ManualClock does not move these events.
std::uint64_t nowNanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::unique_ptr<MotionCoprocessor> MotionCoprocessor::create() {
  auto& defaults = platform::UserDefaults::shared();
  auto flag = [&](const char* key) { return defaults.getAppBooleanValue(key, kDomain); };
  if (flag("CoprocessorFails")) return nullptr;
  auto made = std::unique_ptr<MotionCoprocessor>(new MotionCoprocessor());
  made->sideband_ = !flag("NoSidebandFusion");
  made->fusionFails_ = flag("SidebandFusionFails");
  made->timeSync_ = !flag("NoTimeSync");
  made->silent_ = flag("TimeSyncSilent");
  made->captureMode_ = !flag("NoCaptureMode");
  bool found = false;
  const double interval = defaults.getAppDoubleValue("TimeSyncIntervalSeconds", kDomain, &found);
  if (found && interval > 0) made->interval_ = interval;
  const double lag = defaults.getAppDoubleValue("TimeSyncLagSeconds", kDomain, &found);
  if (found && lag > 0) made->lag_ = lag;
  made->origin_ = nowNanoseconds();
  MotionCoprocessor* raw = made.get();
  // The raw pointer stays valid because the destructor joins the thread.
  made->thread_ = std::thread([raw] { raw->run(); });
  return made;
}

MotionCoprocessor::~MotionCoprocessor() {
  {
    std::lock_guard lock(lock_);
    // Set under the lock, so the thread cannot miss it between testing quit_ and going to sleep.
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool MotionCoprocessor::setSidebandFusionEnabled(bool enabled) {
  // Switching off still works when switching on is set to fail.
  if (!sideband_ || (enabled && fusionFails_)) return false;
  fusionOn_ = enabled;
  return true;
}

void MotionCoprocessor::setTimeSyncHandler(TimeSyncHandler handler) {
  if (!timeSync_ && handler) return;
  // A handler must not call this itself: run() holds this non-recursive lock during the call.
  std::lock_guard lock(lock_);
  handler_ = std::move(handler);
  wake_.notify_all();
}

void MotionCoprocessor::setCaptureMode(std::uint32_t mode) {
  if (captureMode_) mode_ = mode;
}

void MotionCoprocessor::setCaptureStarting() {
  if (captureMode_) ++starting_;
}

void MotionCoprocessor::run() {
  std::unique_lock lock(lock_);
  while (!quit_) {
    wake_.wait_for(lock, std::chrono::duration<double>(interval_), [&] { return quit_; });
    if (quit_) break;
    // Events flow only while fusion is enabled; otherwise the period passes unused.
    if (!handler_ || silent_ || !fusionOn_) continue;
    const std::uint64_t now = nowNanoseconds();
    const auto lag = static_cast<std::uint64_t>(lag_ * 1e9);
    // Both differences are clamped at 0, as unsigned values would wrap. With a 2 s lag, an event 1
    // s after creation reports coprocessor time 0.
    const std::uint64_t host = now > lag ? now - lag : 0;
    const std::uint64_t coprocessor = host > origin_ ? (host - origin_) / 1000 : 0;
    // The handler runs under the lock, so removing it waits for a call in progress.
    handler_(host, coprocessor);
  }
}

}  // namespace platform::motion
