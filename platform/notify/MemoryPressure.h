// Memory pressure: the system tells its processes when memory runs short. The level is the
// state of the system notification kMemoryPressureNotification, posted when it changes.
//
//   auto source = platform::notify::MemoryPressureSource::create(
//       kMemoryPressureWarning | kMemoryPressureCritical, queue, [](std::uint64_t level) { ... });
//
// Contract:
// - A source calls its handler on its queue with the level of each change whose level is
//   in its mask; posts of other levels, and posts before the source was made, are not told.
//   Posts carry no payload, so two posts in quick succession may both read the later level:
//   that level is told once (a post that finds the level the source last read is not told).
// - The source stops with cancel() or when it is destroyed; no handler call begins after.
// - postMemoryPressure() is the system's side (a tool or a test): it sets the level and posts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace platform::notify {

inline constexpr const char* kMemoryPressureNotification = "com.orvek.system.memorypressure";
inline constexpr std::uint64_t kMemoryPressureNormal = 1;
inline constexpr std::uint64_t kMemoryPressureWarning = 2;
inline constexpr std::uint64_t kMemoryPressureCritical = 4;

class MemoryPressureSource {
 public:
  using Handler = std::function<void(std::uint64_t level)>;
  // Nothing when the notification service cannot be reached.
  static std::unique_ptr<MemoryPressureSource> create(std::uint64_t mask, Queue queue, Handler handler);
  ~MemoryPressureSource();
  void cancel();

  explicit MemoryPressureSource(Token token) : token_(token) {}

 private:
  Token token_;
};

StatusCode postMemoryPressure(std::uint64_t level);

}  // namespace platform::notify
