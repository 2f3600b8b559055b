// Readers of one preference domain, shareable between threads.
//
// Contract:
// - Every operation of a reader runs in order on the reader's own serial queue; a read
//   issued after a domain change or a write sees it, although those are queued and return
//   at once. A read waits for the queue, so it must not be issued from a block on it.
// - ZRVolatilePreferences empties its domain on its first use after each boot of the
//   phone and stamps the boot time under "__BOOTTIME": its values never outlive a boot.
// - Readers are always held by shared pointers; queued work keeps its reader alive, so a
//   write made just before the last reference goes still reaches the store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRPreferences : public std::enable_shared_from_this<ZRPreferences> {
 public:
  // init: a reader with no domain yet.
  static std::shared_ptr<ZRPreferences> init(platform::UserDefaults& store = platform::UserDefaults::shared());
  static std::shared_ptr<ZRPreferences> initWithDomain(std::string domain,
                                                       platform::UserDefaults& store = platform::UserDefaults::shared());
  virtual ~ZRPreferences();
  ZRPreferences(const ZRPreferences&) = delete;
  ZRPreferences& operator=(const ZRPreferences&) = delete;

  void setDomain(std::string domain);
  // The key's value, or a null value when it has none (or no domain is set).
  platform::Value objectForKeyedSubscript(std::string_view key);
  // A null value removes the key.
  void setObjectForKeyedSubscript(platform::Value value, std::string key);
  // Writes pending changes and takes in those of other processes.
  void synchronize();
  std::optional<std::string> domain();

  struct Private {};
  ZRPreferences(Private, platform::UserDefaults& store);

 protected:
  // Only from blocks running on the reader's queue.
  virtual void _setDomain(std::string domain);
  platform::Value _objectForKeyedSubscript(std::string_view key);
  void _setObjectForKeyedSubscript(platform::Value value, std::string_view key);
  void _synchronize();
  void _clear();

  platform::UserDefaults& store_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  std::optional<std::string> domain_;
};

// The system's boot time as the kernel reports it.
struct ZRBootTime {
  std::int64_t seconds = 0;
  std::int64_t microseconds = 0;

  bool operator==(const ZRBootTime&) const = default;
};
using ZRBootTimeSource = std::function<std::optional<ZRBootTime>()>;

class ZRVolatilePreferences final : public ZRPreferences {
 public:
  static constexpr const char* kBootTimeKey = "__BOOTTIME";

  // The source defaults to the kernel's boot time.
  static std::shared_ptr<ZRVolatilePreferences> initWithDomain(
      std::string domain, platform::UserDefaults& store = platform::UserDefaults::shared(),
      ZRBootTimeSource bootTime = {});

  static std::optional<ZRBootTime> systemBootTime();
  // Seconds since the epoch, or -1 when the boot time cannot be read or its seconds are 0.
  static double bootTimeStamp(const std::optional<ZRBootTime>& bootTime);

  ZRVolatilePreferences(Private, platform::UserDefaults& store, ZRBootTimeSource bootTime);

 protected:
  void _setDomain(std::string domain) override;

 private:
  void _clearIfFirstAccessSinceBoot();

  const ZRBootTimeSource bootTime_;
};

}  // namespace quellind
