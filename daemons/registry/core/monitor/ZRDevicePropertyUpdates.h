// Registrations for updates of the device-property query's answers.
//
// Contract:
// - registerForUpdates() calls the handler on the given queue with the query keys whose
//   answers were updated, until the token is cancelled. kNoToken means refused.
// - ZRNotifyDevicePropertyUpdates hears of an update of a key through a post (by name, no
//   state) of kZRDevicePropertyQueryUpdatedPrefix followed by the key, made by whatever
//   changed that answer. A key that is no valid notification name is logged and skipped;
//   a registration of which no key could be watched is refused. Used on one queue (the
//   registry daemon queue); it has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace quellind {

inline constexpr const char* kZRDevicePropertyQueryUpdatedPrefix = "com.orvek.devicepropertyquery.updated.";

// The device-property query's update registrations.
class ZRDevicePropertyUpdates {
 public:
  using Token = std::int64_t;
  static constexpr Token kNoToken = -1;
  // Called on the queue given with the query keys that were updated.
  using Handler = std::function<void(const std::vector<std::string>& queryKeys)>;
  virtual ~ZRDevicePropertyUpdates() = default;
  // kNoToken when refused.
  virtual Token registerForUpdates(const std::vector<std::string>& queryKeys,
                                   std::shared_ptr<platform::dispatch::Queue> queue, Handler handler) = 0;
  virtual void cancel(Token token) = 0;
};

class ZRNotifyDevicePropertyUpdates final : public ZRDevicePropertyUpdates {
 public:
  ~ZRNotifyDevicePropertyUpdates() override;
  Token registerForUpdates(const std::vector<std::string>& queryKeys, std::shared_ptr<platform::dispatch::Queue> queue,
                           Handler handler) override;
  void cancel(Token token) override;

 private:
  struct Registration {
    std::shared_ptr<platform::notify::Center> center;
    std::vector<platform::notify::Token> tokens;
  };
  std::map<Token, Registration> registrations_;
  Token nextToken_ = 1;
};

}  // namespace quellind
