// The leash: the radio proximity between the phone and its paired wrist devices. The
// manager watches the advertisements of the devices paired with the messaging link
// service on this phone's radio and tells its delegate when the leash breaks (no paired
// device heard with a usable signal for kLeashTimeout seconds) and when it holds again.
//
// Contract:
// - Everything runs on the queue given to create(); the delegate (held weakly) and the
//   proximity handler are called there. Call the manager there too.
// - leashed() comes when the leash first holds after monitoring began and after every
//   break; leashBroke() only after it held: a phone whose wrist device was never near
//   does not warn.
// - The proximity handler hears the signal strength of every advertisement of a paired
//   device.
// - The paired devices are asked of the link service at every check (once a second), so
//   pairing and unpairing take effect without a restart.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "platform/bluetooth/CentralManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace platform::pairingsupport {

class ZSKLeashBreakDelegate {
 public:
  virtual ~ZSKLeashBreakDelegate() = default;
  virtual void leashed() = 0;
  virtual void leashBroke() = 0;
};

class ZSKLeashManager : public bluetooth::SJCentralManagerDelegate,
                        public std::enable_shared_from_this<ZSKLeashManager> {
 public:
  static constexpr double kLeashTimeout = 3.0;
  // Weaker advertisements count as not heard.
  static constexpr std::int64_t kLeashThreshold = -80;

  using ProximityHandler = std::function<void(double rssi)>;

  static std::shared_ptr<ZSKLeashManager> create(std::shared_ptr<dispatch::Queue> queue,
                                                 std::shared_ptr<bluetooth::Host> host = nullptr);
  ~ZSKLeashManager() override;

  void setDelegate(std::weak_ptr<ZSKLeashBreakDelegate> delegate) { delegate_ = std::move(delegate); }
  void setProximityChangeHandler(ProximityHandler handler) { proximity_ = std::move(handler); }
  void setLeashMode(std::int64_t mode) { mode_ = mode; }
  std::int64_t leashMode() const { return mode_; }
  void beginMonitoringLeash();
  void stopMonitoringLeash();
  bool isMonitoring() const { return monitoring_; }

  void centralManagerDidUpdateState(bluetooth::SJCentralManager& manager) override;
  void centralManagerDidDiscoverPeripheral(bluetooth::SJCentralManager& manager,
                                           const std::shared_ptr<bluetooth::SJPeripheral>& peripheral,
                                           const Dictionary& advertisementData, std::int64_t rssi) override;

  struct Private {};
  ZSKLeashManager(Private, std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<bluetooth::Host> host);

 private:
  enum class Leash { Unknown, Held, Broken };
  void startScan();
  void check();

  const std::shared_ptr<dispatch::Queue> queue_;
  const std::shared_ptr<bluetooth::Host> host_;
  std::shared_ptr<bluetooth::SJCentralManager> central_;
  std::shared_ptr<dispatch::TimerSource> timer_;
  std::weak_ptr<ZSKLeashBreakDelegate> delegate_;
  ProximityHandler proximity_;
  std::int64_t mode_ = 0;
  bool monitoring_ = false;
  Leash leash_ = Leash::Unknown;
  std::set<Uuid> paired_;
  std::map<Uuid, std::int64_t> lastHeard_;  // dispatch clock, nanoseconds
};

}  // namespace platform::pairingsupport

namespace platform::pairingsupport {

// The pipe endpoints the pairing support services register on the radio.
inline constexpr const char* kZSKUnlockIdentifier = "com.orvek.pairingsupport.unlock";
inline constexpr const char* kZSKFindKivraIdentifier = "com.orvek.pairingsupport.findkivra";

}  // namespace platform::pairingsupport
