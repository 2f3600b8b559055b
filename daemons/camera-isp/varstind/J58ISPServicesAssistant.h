// varstind's service shell: opens the camera signal processor, loads its firmware, starts
// the firmware work processor, reads the persisted state, then serves its clients (the
// service "com.orvek.varstind") and the driver's launch and destroy events.
//
// Contract:
// - InitializeServices() runs the start-up on the calling thread: it opens the first
//   device that opens, waits in pollInterval steps while the camera reports power, loads
//   the firmware (inside a "com.orvek.varstind.firmware_loading" transaction) when none
//   is loaded, registers the work processor and loads the persisted state. 0, or the
//   failure's code after everything it made is torn down. No device at all is not a
//   failure: the daemon then serves without one.
// - Everything after start-up runs on the environment's queue.
// - setProperty answers 0 or a driver code; a property set shorter than its property
//   needs is refused with 0xE00002C2 before anything is read past it, and a calibration
//   that fails its check (size, version, finite values) replaces nothing.
// - A launch event adds one kernel client (a second one adds nothing); a destroy event
//   removes it. The "com.orvek.varstind.assistant_active" transaction lives while any
//   client does. When the last client leaves more than 600 s after the stored upload
//   time (or the stored time lies in the future), the projector statistics are reported
//   and the time stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemons/camera-isp/client/VarstindService.h"
#include "daemons/camera-isp/device/J58ISPDeviceController.h"
#include "daemons/camera-isp/varstind/J58ISPFirmwareWorkProcessor.h"
#include "daemons/camera-isp/varstind/J58ISPPersistentData.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/launch/Transaction.h"

namespace J58ISP {

inline constexpr const char* kLaunchEvent = "com.orvek.varstind.launch";
inline constexpr const char* kDestroyEvent = "com.orvek.varstind.destroy";
inline constexpr double kStatisticsInterval = 600.0;

struct J58ISPServicesAssistantClient {
  std::shared_ptr<platform::ipc::Connection> connection;
  std::uint32_t type = 0;  // 1: a client process; 0: the kernel client of a launch event
  std::int32_t activeStreams = 0;
  pid_t pid = 0;
};

class J58ISPServicesAssistant : public platform::ipc::ListenerDelegate,
                                public std::enable_shared_from_this<J58ISPServicesAssistant> {
 public:
  // What the shell is made of; main fills it from the device root and the real clock.
  struct Environment {
    std::shared_ptr<platform::dispatch::Queue> queue;
    std::filesystem::path persistPath;
    std::chrono::milliseconds pollInterval{100};
    // Absolute time in seconds since the reference date.
    std::function<double()> now;
    // Reports the projector statistics (the metric records).
    std::function<void(const J58ISPNacrelStatistics&)> reportStatistics;
    // Asked when a client process arrives and when the last one leaves: the light sensor's
    // flicker measurement lives in between.
    std::function<void(J58ISPDevice* device)> startPhotometer;
    std::function<void()> stopPhotometer;

    // The daemon's queue, the device root's persist file and the metric records.
    static Environment production();
  };

  explicit J58ISPServicesAssistant(Environment environment);
  ~J58ISPServicesAssistant() override;

  std::uint32_t InitializeServices();
  std::uint32_t DestroyServices();
  // Takes the service name; false when another process holds it.
  bool listen();

  // On the queue.
  void handleEvent(const std::string& name);
  std::int64_t handleRequest(J58ISPServicesAssistantClient* client, std::uint64_t type, const platform::Data& data);
  std::uint32_t setProperty(J58ISPServicesAssistantClient* client, const platform::Data& data);
  void addClient(std::unique_ptr<J58ISPServicesAssistantClient> client);
  void removeClient(J58ISPServicesAssistantClient* client);
  std::uint32_t updateOWDStatistics();
  std::size_t clientCount() const { return clients_.size(); }
  std::int32_t totalActiveStreams() const;
  J58ISPDevice* device() const { return device_; }

  using Service = platform::ipc::Service<VarstindService>;
  // The service of one connection; `request` answers each request.
  static std::shared_ptr<Service> makeService(
      std::function<std::int64_t(std::uint64_t type, const platform::Data& data)> request);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

 private:
  Environment env_;
  std::vector<std::unique_ptr<J58ISPServicesAssistantClient>> clients_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::shared_ptr<platform::launch::Transaction> transaction_;
  J58ISPDeviceController* deviceController_ = nullptr;
  J58ISPDevice* device_ = nullptr;
  J58ISPFirmwareWorkProcessor* workProcessor_ = nullptr;
  std::unique_ptr<J58ISPPersistentData> persistentData_;
  bool photometer_ = false;
};

}  // namespace J58ISP
