// The home screen's hardware-button presses, as the application in front takes them: a
// consumer asks for the presses of one kind of button at a priority and keeps the handle; a
// press goes to the live consumer of the highest priority (the latest one among equals).
//
// Contract:
// - A consumption lasts until its handle is invalidated or destroyed, or its consumer is
//   gone; it then gets no press.
// - HSDeliverDoublePressUp calls the chosen consumer on the calling thread and answers
//   whether one took the press; with none the press is the system's (nothing happens here).
// - Thread-safe; a consumer is never called with the registry's lock held.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::homescreen {

enum HSHardwareButtonKind : long {
  HSHardwareButtonKindHome = 1,
  HSHardwareButtonKindSide = 2,
};

class HSHardwareButtonEventConsumer {
 public:
  virtual ~HSHardwareButtonEventConsumer() = default;
  virtual void consumeDoublePressUpForButtonKind(long kind) = 0;
};

class HSButtonConsumption {
 public:
  explicit HSButtonConsumption(std::uint64_t id) : id_(id) {}
  ~HSButtonConsumption();
  HSButtonConsumption(const HSButtonConsumption&) = delete;
  HSButtonConsumption& operator=(const HSButtonConsumption&) = delete;
  void invalidate();
  bool valid() const;

 private:
  const std::uint64_t id_;
};

std::shared_ptr<HSButtonConsumption> HSBeginConsumingPressesOfButtonKind(long kind,
                                                                          std::weak_ptr<HSHardwareButtonEventConsumer> consumer,
                                                                          long priority);
bool HSDeliverDoublePressUp(long kind);

}  // namespace platform::homescreen
