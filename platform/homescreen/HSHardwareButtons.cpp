#include "platform/homescreen/HSHardwareButtons.h"

#include <mutex>
#include <vector>

namespace platform::homescreen {

namespace {

struct Consumption {
  std::uint64_t id;
  long kind;
  long priority;
  std::weak_ptr<HSHardwareButtonEventConsumer> consumer;
};

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Consumption>& registry() {
  static std::vector<Consumption> consumptions;
  return consumptions;
}
std::uint64_t nextID = 1;

}  // namespace

HSButtonConsumption::~HSButtonConsumption() { invalidate(); }

void HSButtonConsumption::invalidate() {
  std::lock_guard lock(registryMutex());
  std::erase_if(registry(), [this](const Consumption& c) { return c.id == id_; });
}

bool HSButtonConsumption::valid() const {
  std::lock_guard lock(registryMutex());
  for (const auto& c : registry())
    if (c.id == id_) return !c.consumer.expired();
  return false;
}

std::shared_ptr<HSButtonConsumption> HSBeginConsumingPressesOfButtonKind(long kind,
                                                                          std::weak_ptr<HSHardwareButtonEventConsumer> consumer,
                                                                          long priority) {
  std::lock_guard lock(registryMutex());
  const std::uint64_t id = nextID++;
  registry().push_back({id, kind, priority, std::move(consumer)});
  return std::make_shared<HSButtonConsumption>(id);
}

bool HSDeliverDoublePressUp(long kind) {
  std::shared_ptr<HSHardwareButtonEventConsumer> chosen;
  {
    std::lock_guard lock(registryMutex());
    long best = 0;
    for (const auto& c : registry()) {
      if (c.kind != kind) continue;
      auto live = c.consumer.lock();
      if (!live || (chosen && c.priority < best)) continue;
      chosen = std::move(live);
      best = c.priority;
    }
  }
  if (!chosen) return false;
  chosen->consumeDoublePressUpForButtonKind(kind);
  return true;
}

}  // namespace platform::homescreen
